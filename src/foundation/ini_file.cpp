#include "foundation/ini_file.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"

namespace {

bool IsBlankClass(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == ';'; }

char* CopyRange(const char* from, int length) {
    auto* s = static_cast<char*>(QV_ALLOC(static_cast<size_t>(length) + 1, true));
    if (length > 0) std::memcpy(s, from, static_cast<size_t>(length));
    return s;
}

void FreeKey(IniKey* key) {
    MemoryManager::Free(key->name);
    MemoryManager::Free(key->value);
    MemoryManager::Free(key);
}

void FreeSection(IniSection* section) {
    for (IniKey* key = section->firstKey; key;) {
        IniKey* next = key->next;
        FreeKey(key);
        key = next;
    }
    MemoryManager::Free(section->name);
    MemoryManager::Free(section);
}

IniSection* NewSection(char* name) {
    auto* section = static_cast<IniSection*>(QV_ALLOC(sizeof(IniSection), true));
    section->name = name;
    return section;
}

IniKey* NewKey(char* name, char* value, bool quoted) {
    auto* key = static_cast<IniKey*>(QV_ALLOC(sizeof(IniKey), true));
    key->name = name;
    key->value = value;
    key->quoted = quoted;
    return key;
}

// The quote a value is written between: none when it reads back as it is without one. A value read
// from between quotes (a comment sign, blanks at an end, a leading quote, or nothing) keeps them.
char QuoteFor(const IniKey* key) {
    const char* v = key->value;
    const size_t n = std::strlen(v);
    bool needed = key->quoted || n == 0 || v[0] == '"' || v[0] == '\'' || v[0] == ' ' || v[0] == '\t' ||
                  v[n - 1] == ' ' || v[n - 1] == '\t' || std::strpbrk(v, "#;") != nullptr;
    if (!needed) return 0;
    return std::strchr(v, '"') && !std::strchr(v, '\'') ? '\'' : '"';
}

} // namespace

IniFile::IniFile() = default;

IniFile::~IniFile() {
    for (IniSection* section = m_firstSection; section;) {
        IniSection* next = section->next;
        FreeSection(section);
        section = next;
    }
    MemoryManager::Free(m_fileName);
    FreeText();
}

void IniFile::FreeText() {
    MemoryManager::Free(m_text);
    m_text = nullptr;
    m_textLength = 0;
}

void IniFile::LoadText() {
    if (m_text || !m_fileName) return;
    int size = 0;
    char* text = nullptr;
    if (LoadSave_SaveFileExists(m_fileName))
        text = static_cast<char*>(LoadSave_ReadSaveFile(m_fileName, &size));
    else
        text = static_cast<char*>(LoadSave_ReadBundleFile(m_fileName, &size));
    if (!text) return;
    // Keep the text zero-terminated for the log line; the parser goes by the length.
    m_text = static_cast<char*>(QV_ALLOC(static_cast<size_t>(size) + 1, true));
    std::memcpy(m_text, text, static_cast<size_t>(size));
    m_textLength = size;
    MemoryManager::Free(text);
}

IniFile* IniFile::Open(const char* fileName, bool log) {
    MemoryManager::Free(m_fileName);
    m_fileName = QV_STRDUP(fileName);
    if (log) {
        LoadText();
        g_MainConsole->Output("%s file contents: %s\n", fileName ? fileName : "", m_text ? m_text : "");
    }
    Parse();
    return this;
}

bool IniFile::OpenFromString(const char* text) {
    if (!text) return false;
    FreeText();
    m_textLength = static_cast<int>(std::strlen(text));
    m_text = CopyRange(text, m_textLength);
    return Parse();
}

bool IniFile::Parse() {
    LoadText();
    if (!m_text) return false;
    ParseText();
    FreeText();
    return true;
}

void IniFile::SkipBlanks() {
    while (m_position < m_textLength && IsBlankClass(m_text[m_position])) {
        char c = m_text[m_position];
        if (c == '#' || c == ';') {
            while (m_position < m_textLength && m_text[m_position] != '\r' && m_text[m_position] != '\n')
                ++m_position;
        } else {
            if (c == '\n') ++m_line;
            ++m_position;
        }
    }
}

bool IniFile::ReadSectionHeader() {
    // At "[": the name is everything up to the next "]", untrimmed.
    int start = m_position + 1;
    int close = start;
    while (close < m_textLength && m_text[close] != ']') ++close;
    if (close >= m_textLength) {
        m_position = m_textLength;
        return false;
    }
    IniSection* section = NewSection(CopyRange(m_text + start, close - start));
    section->next = m_firstSection;
    m_firstSection = section;
    m_position = close + 1;
    return true;
}

IniKey* IniFile::ReadKey() {
    SkipBlanks();
    if (m_position >= m_textLength || m_text[m_position] == '[') return nullptr;
    int start = m_position;
    int equals = start;
    while (equals < m_textLength && m_text[equals] != '=') ++equals;
    if (equals >= m_textLength) {
        m_position = m_textLength;
        return nullptr;
    }
    int nameEnd = equals;
    while (nameEnd > start && IsBlankClass(m_text[nameEnd - 1])) --nameEnd;
    m_position = equals + 1;

    int line = m_line;
    SkipBlanks();
    if (m_line != line) return nullptr; // nothing on the key's own line: no key

    int valueStart = m_position;
    int valueEnd = valueStart;
    char quote = m_position < m_textLength ? m_text[m_position] : '\0';
    if (quote == '"' || quote == '\'') {
        valueStart = ++m_position;
        valueEnd = valueStart;
        while (valueEnd < m_textLength && m_text[valueEnd] != quote && m_text[valueEnd] != '\r' &&
               m_text[valueEnd] != '\n')
            ++valueEnd;
        m_position = valueEnd;
        if (m_position < m_textLength && m_text[m_position] == quote) {
            // The rest of the line after a closing quote is ignored.
            while (m_position < m_textLength && m_text[m_position] != '\r' && m_text[m_position] != '\n')
                ++m_position;
        }
    } else {
        while (valueEnd < m_textLength && m_text[valueEnd] != '#' && m_text[valueEnd] != ';' &&
               m_text[valueEnd] != '\r' && m_text[valueEnd] != '\n')
            ++valueEnd;
        m_position = valueEnd;
    }
    int trimmed = valueEnd;
    while (trimmed > valueStart && (m_text[trimmed - 1] == ' ' || m_text[trimmed - 1] == '\t')) --trimmed;
    return NewKey(CopyRange(m_text + start, nameEnd - start),
                  CopyRange(m_text + valueStart, trimmed - valueStart), false);
}

void IniFile::ParseText() {
    m_position = 0;
    m_line = 0;
    if (m_textLength > 2 && static_cast<unsigned char>(m_text[0]) == 0xEF &&
        static_cast<unsigned char>(m_text[1]) == 0xBB && static_cast<unsigned char>(m_text[2]) == 0xBF)
        m_position = 3;
    SkipBlanks();
    // Anything before the first section header is ignored.
    while (m_position < m_textLength && m_text[m_position] != '[') ++m_position;
    if (m_position >= m_textLength || !ReadSectionHeader()) return;
    while (m_position < m_textLength) {
        if (IniKey* key = ReadKey()) {
            key->next = m_firstSection->firstKey;
            m_firstSection->firstKey = key;
        } else if (m_position < m_textLength && m_text[m_position] == '[') {
            if (!ReadSectionHeader()) return;
        }
    }
}

IniSection* IniFile::FindSection(const char* name) const {
    if (!name) return nullptr;
    for (IniSection* section = m_firstSection; section; section = section->next)
        if (std::strcmp(section->name, name) == 0) return section;
    return nullptr;
}

IniKey* IniFile::FindKey(const char* section, const char* key) const {
    IniSection* s = FindSection(section);
    if (!s || !key) return nullptr;
    for (IniKey* k = s->firstKey; k; k = k->next)
        if (std::strcmp(k->name, key) == 0) return k;
    return nullptr;
}

const char* IniFile::ReadString(const char* section, const char* key, const char* defaultValue) const {
    IniKey* k = FindKey(section, key);
    return k ? k->value : defaultValue;
}

int IniFile::ReadInt(const char* section, const char* key, int defaultValue) const {
    IniKey* k = FindKey(section, key);
    if (!k) return defaultValue;
    long v = std::strtol(k->value, nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

bool IniFile::WriteString(const char* section, const char* key, const char* value) {
    m_changed = true;
    if (section && std::strcmp(section, "SYSTEM_COMMAND") == 0) {
        if (key && value && std::strcmp(key, "INI_FILE_FLUSH") == 0 && std::strcmp(value, "NOW") == 0)
            MemoryManager::Free(Serialise());
        return true;
    }
    if (!section || !key) return false;
    IniKey* k = FindKey(section, key);
    if (!k) {
        IniSection* s = FindSection(section);
        if (!s) {
            s = NewSection(QV_STRDUP(section));
            s->next = m_firstSection;
            m_firstSection = s;
        }
        k = NewKey(QV_STRDUP(key), nullptr, true);
        k->next = s->firstKey;
        s->firstKey = k;
    }
    MemoryManager::Free(k->value);
    // Held bare so the game reads back what it wrote; the file form gets the quotes.
    k->value = QV_STRDUP(value ? value : "");
    k->quoted = true;
    return true;
}

bool IniFile::DeleteKey(const char* section, const char* key) {
    IniSection* s = FindSection(section);
    if (!s || !key) return false;
    for (IniKey** link = &s->firstKey; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->name, key) == 0) {
            IniKey* k = *link;
            *link = k->next;
            FreeKey(k);
            m_changed = true;
            return true;
        }
    }
    return false;
}

bool IniFile::DeleteSection(const char* name) {
    if (!name) return false;
    for (IniSection** link = &m_firstSection; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->name, name) == 0) {
            IniSection* s = *link;
            *link = s->next;
            FreeSection(s);
            m_changed = true;
            return true;
        }
    }
    return false;
}

char* IniFile::Serialise() {
    size_t length = 0;
    for (IniSection* s = m_firstSection; s; s = s->next) {
        length += std::strlen(s->name) + 4;
        for (IniKey* k = s->firstKey; k; k = k->next)
            length += std::strlen(k->name) + std::strlen(k->value) + 5;
    }
    auto* text = static_cast<char*>(QV_ALLOC(length + 1, true));
    char* at = text;
    auto put = [&at](const char* s) {
        size_t n = std::strlen(s);
        std::memcpy(at, s, n);
        at += n;
    };
    for (IniSection* s = m_firstSection; s; s = s->next) {
        put("[");
        put(s->name);
        put("]\r\n");
        for (IniKey* k = s->firstKey; k; k = k->next) {
            const char quote[2] = {QuoteFor(k), 0};
            put(k->name);
            put("=");
            put(quote);
            put(k->value);
            put(quote);
            put("\r\n");
        }
    }
    length = static_cast<size_t>(at - text);
    if (m_changed) {
        // The write mapping puts the file in the save area and makes its folders there.
        if (m_fileName) LoadSave_WriteSaveFile(m_fileName, text, static_cast<int>(length));
        m_changed = false;
    }
    return text;
}
