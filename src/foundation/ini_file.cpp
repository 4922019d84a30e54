#include "foundation/ini_file.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <unordered_map>

#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"

// One header of a section in the text, or a section the game added (start -1).
struct IniPart {
    std::string name;
    int start = -1;     // its "["
    int headerEnd = 0;  // after its "]"
    int contentEnd = 0; // the end of the header's line, before the line break
    int lineEnd = 0;
    std::vector<IniKey*> keys;  // read from the text, in order
    std::vector<IniKey*> added; // added by the game, in order
    bool deleted = false;
};

struct IniSection {
    std::vector<IniPart*> parts; // in the order of the text, then the one added
    // The keys of each name not deleted, in the order of the text, then added: the last one answers.
    std::unordered_map<std::string, std::vector<IniKey*>> keys;
};

// How the text ends, for what is added after its last byte: the reader may be inside a key's name
// that has no "=" yet, inside a header that has no "]" yet, or just past a key whose value is empty
// because the text ends there (a line break after it would make it no key).
enum class IniTail { kClean, kOpenName, kOpenHeader, kEmptyValue };

struct IniDocument {
    std::string text;
    int bomEnd = 0;
    std::string eol = "\r\n"; // the text's own line break
    std::deque<IniKey> keys;
    std::deque<IniPart> parts; // those of the text in its order, then those added
    std::unordered_map<std::string, IniSection> sections;
    IniTail tail = IniTail::kClean;
    int openAt = 0; // where the open name or header begins
    const IniKey* emptyAtEnd = nullptr;
    bool edited = false;

    void Load(std::string from);
    std::string Render(std::string* closedHeader) const;
    std::string RenderPlain() const;
    // Every section and what reads answer in it.
    std::map<std::string, std::map<std::string, std::string>> Reads() const;
    // Whether reads of the key's name in the section answer from this key.
    bool Visible(const std::string& section, const IniKey* key) const;

private:
    int LineStartOf(int pos) const;
    void RangeOf(int start, int contentEnd, int lineEnd, int* from, int* to) const;
    int InsertAt(const IniPart& p, int nextStart) const;
};

namespace {

bool IsBlankClass(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == ';'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }
bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

bool AnyLive(const std::vector<IniKey*>& keys) {
    for (const IniKey* k : keys)
        if (!k->deleted) return true;
    return false;
}

// The reading rules: see the header for what they add to the plain form (quoted values in parts).
class Parser {
public:
    explicit Parser(IniDocument& d) : m_d(d), m_t(d.text.data()), m_n(static_cast<int>(d.text.size())) {}

    void Run() {
        if (m_n > 2 && static_cast<unsigned char>(m_t[0]) == 0xEF &&
            static_cast<unsigned char>(m_t[1]) == 0xBB && static_cast<unsigned char>(m_t[2]) == 0xBF)
            m_pos = m_d.bomEnd = 3;
        SkipBlanks();
        // Anything before the first section header is ignored.
        while (m_pos < m_n && m_t[m_pos] != '[') ++m_pos;
        if (m_pos >= m_n || !Header()) return;
        while (m_pos < m_n) {
            if (IniKey* key = Key()) {
                m_part->keys.push_back(key);
                m_d.sections[m_part->name].keys[key->name].push_back(key);
            } else if (m_pos < m_n && m_t[m_pos] == '[') {
                if (!Header()) return;
            }
        }
    }

private:
    // Lines end in CR, LF or CR LF alike: files from older editors end theirs in a lone CR.
    void SkipBlanks() {
        while (m_pos < m_n && IsBlankClass(m_t[m_pos])) {
            char c = m_t[m_pos];
            if (c == '#' || c == ';') {
                while (m_pos < m_n && !IsLineBreak(m_t[m_pos])) ++m_pos;
            } else {
                if (c == '\n' || (c == '\r' && (m_pos + 1 >= m_n || m_t[m_pos + 1] != '\n'))) ++m_line;
                ++m_pos;
            }
        }
    }

    void LineEnds(int from, int* contentEnd, int* lineEnd) const {
        int at = from;
        while (at < m_n && !IsLineBreak(m_t[at])) ++at;
        *contentEnd = at;
        if (at < m_n) at += (m_t[at] == '\r' && at + 1 < m_n && m_t[at + 1] == '\n') ? 2 : 1;
        *lineEnd = at;
    }

    // At "[": the name is everything up to the next "]", untrimmed, over line ends too.
    bool Header() {
        int start = m_pos;
        int close = start + 1;
        while (close < m_n && m_t[close] != ']') ++close;
        if (close >= m_n) {
            m_d.tail = IniTail::kOpenHeader;
            m_d.openAt = start;
            m_pos = m_n;
            return false;
        }
        IniPart& p = m_d.parts.emplace_back();
        p.name.assign(m_t + start + 1, static_cast<size_t>(close - start - 1));
        p.start = start;
        p.headerEnd = close + 1;
        LineEnds(close + 1, &p.contentEnd, &p.lineEnd);
        m_d.sections[p.name].parts.push_back(&p);
        m_part = &p;
        m_pos = close + 1;
        return true;
    }

    IniKey* Key() {
        SkipBlanks();
        if (m_pos >= m_n || m_t[m_pos] == '[') return nullptr;
        int start = m_pos;
        int equals = start;
        while (equals < m_n && m_t[equals] != '=') ++equals;
        if (equals >= m_n) {
            m_d.tail = IniTail::kOpenName;
            m_d.openAt = start;
            m_pos = m_n;
            return nullptr;
        }
        int nameEnd = equals;
        while (nameEnd > start && IsBlankClass(m_t[nameEnd - 1])) --nameEnd;
        m_pos = equals + 1;
        int line = m_line;
        SkipBlanks();
        if (m_line != line) return nullptr; // nothing on the key's own line: no key

        IniKey& k = m_d.keys.emplace_back();
        k.name.assign(m_t + start, static_cast<size_t>(nameEnd - start));
        k.start = start;
        if (m_pos >= m_n) {
            // At the very end of the text an empty value is kept.
            k.valueStart = k.valueEnd = equals + 1;
            k.contentEnd = k.lineEnd = m_n;
            m_d.tail = IniTail::kEmptyValue;
            m_d.emptyAtEnd = &k;
            return &k;
        }
        k.valueStart = m_pos;
        if (IsQuote(m_t[m_pos])) {
            k.quoted = true;
            int parts = 0;
            for (char quote = m_t[m_pos];;) {
                int from = ++m_pos;
                while (m_pos < m_n && m_t[m_pos] != quote && !IsLineBreak(m_t[m_pos])) ++m_pos;
                k.value.append(m_t + from, static_cast<size_t>(m_pos - from));
                ++parts;
                if (m_pos >= m_n || m_t[m_pos] != quote)
                    break; // no closing quote: the value ends with its line
                ++m_pos;
                if (m_pos >= m_n || !IsQuote(m_t[m_pos])) break;
                quote = m_t[m_pos]; // another part follows
            }
            k.valueEnd = m_pos;
            if (parts == 1)
                while (!k.value.empty() && (k.value.back() == ' ' || k.value.back() == '\t'))
                    k.value.pop_back();
            // The rest of the line after a closing quote is ignored.
            while (m_pos < m_n && !IsLineBreak(m_t[m_pos])) ++m_pos;
        } else {
            int end = m_pos;
            while (end < m_n && m_t[end] != '#' && m_t[end] != ';' && !IsLineBreak(m_t[end])) ++end;
            int trimmed = end;
            while (trimmed > m_pos && (m_t[trimmed - 1] == ' ' || m_t[trimmed - 1] == '\t')) --trimmed;
            k.value.assign(m_t + m_pos, static_cast<size_t>(trimmed - m_pos));
            k.valueEnd = trimmed;
            m_pos = end; // a "#" or ";" here starts a comment for the next skip
        }
        LineEnds(k.valueEnd, &k.contentEnd, &k.lineEnd);
        return &k;
    }

    IniDocument& m_d;
    const char* m_t;
    int m_n;
    int m_pos = 0;
    int m_line = 0;
    IniPart* m_part = nullptr;
};

// The text form of a value. Bare when the key stood bare and the value reads back so; else between
// the quote it does not hold, in parts when it holds both, with an empty second part when its blanks at
// the end would otherwise be cut.
std::string Encode(const std::string& v, bool bare) {
    const size_t n = v.size();
    if (bare && n > 0 && !IsBlankClass(v[0]) && !IsQuote(v[0]) && v[n - 1] != ' ' && v[n - 1] != '\t' &&
        v.find_first_of("#;\r\n") == std::string::npos)
        return v;
    std::string out;
    int parts = 0;
    for (size_t at = 0; at < n || parts == 0; ++parts) {
        // The quote whose next use is farther: a part runs up to it.
        size_t d = v.find('"', at), s = v.find('\'', at);
        char quote = (d == std::string::npos || (s != std::string::npos && s < d)) ? '"' : '\'';
        size_t end = std::min(quote == '"' ? d : s, n);
        out += quote;
        out.append(v, at, end - at);
        out += quote;
        at = end;
    }
    if (parts == 1 && n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\t')) out += "\"\"";
    return out;
}

// Why the text cannot hold the key, or null.
const char* Refusal(const char* section, const char* key, const char* value) {
    if (std::strpbrk(value, "\r\n")) return "a value cannot hold a line break";
    if (std::strpbrk(section, "]\r\n")) return "a section name cannot hold \"]\" or a line break";
    size_t n = std::strlen(key);
    if (std::strpbrk(key, "=\r\n") ||
        (n > 0 && (IsBlankClass(key[0]) || key[0] == '[' || IsBlankClass(key[n - 1]))))
        return "a key name cannot hold \"=\" or a line break, begin with a blank, \"#\", \";\" or \"[\", "
               "or end with a blank, \"#\" or \";\"";
    return nullptr;
}

bool LoadText(const char* fileName, std::string* text) {
    if (!fileName) return false;
    int size = 0;
    void* bytes = LoadSave_SaveFileExists(fileName) ? LoadSave_ReadSaveFile(fileName, &size)
                                                    : LoadSave_ReadBundleFile(fileName, &size);
    if (!bytes) return false;
    text->assign(static_cast<const char*>(bytes), static_cast<size_t>(std::max(size, 0)));
    MemoryManager::Free(bytes);
    return true;
}

} // namespace

// ---- the document ---------------------------------------------------------------------------------

void IniDocument::Load(std::string from) {
    text = std::move(from); // a game's text and a file's size both fit an int
    size_t brk = text.find_first_of("\r\n");
    if (brk != std::string::npos)
        eol = text[brk] == '\n' ? "\n" : (brk + 1 < text.size() && text[brk + 1] == '\n') ? "\r\n" : "\r";
    Parser(*this).Run();
}

bool IniDocument::Visible(const std::string& section, const IniKey* key) const {
    auto s = sections.find(section);
    if (s == sections.end()) return false;
    auto found = s->second.keys.find(key->name);
    return found != s->second.keys.end() && found->second.back() == key;
}

int IniDocument::LineStartOf(int pos) const {
    while (pos > bomEnd && !IsLineBreak(text[static_cast<size_t>(pos - 1)])) --pos;
    return pos;
}

// The bytes an element of the text takes when it is removed: its whole lines when only blanks stand
// before it on its first line, else from its start to its last line's break.
void IniDocument::RangeOf(int start, int contentEnd, int lineEnd, int* from, int* to) const {
    int lineStart = LineStartOf(start);
    bool whole = true;
    for (int i = lineStart; i < start; ++i)
        if (text[static_cast<size_t>(i)] != ' ' && text[static_cast<size_t>(i)] != '\t') whole = false;
    *from = whole ? lineStart : start;
    *to = whole ? lineEnd : contentEnd;
}

// Where keys added to a header of the text go: after the line of its last key, or after the header's
// line; right after the "]" when something that is no comment follows it on its line.
int IniDocument::InsertAt(const IniPart& p, int nextStart) const {
    if (!p.keys.empty()) return p.keys.back()->lineEnd;
    int at = p.headerEnd;
    while (at < p.contentEnd &&
           (text[static_cast<size_t>(at)] == ' ' || text[static_cast<size_t>(at)] == '\t'))
        ++at;
    bool clean =
        at == p.contentEnd || text[static_cast<size_t>(at)] == '#' || text[static_cast<size_t>(at)] == ';';
    return clean && nextStart >= p.contentEnd ? p.lineEnd : p.headerEnd;
}

std::string IniDocument::Render(std::string* closedHeader) const {
    const int n = static_cast<int>(text.size());
    auto nextStartOf = [&](size_t i) {
        return i + 1 < parts.size() && parts[i + 1].start >= 0 ? parts[i + 1].start : n;
    };
    bool atEnd = false; // something is added after the last byte
    for (size_t i = 0; i < parts.size(); ++i) {
        const IniPart& p = parts[i];
        if (!p.deleted && (p.start < 0 || (AnyLive(p.added) && InsertAt(p, nextStartOf(i)) == n)))
            atEnd = true;
    }

    std::string out;
    out.reserve(text.size() + 256);
    int at = 0;
    auto copyTo = [&](int to) {
        if (to > at) out.append(text, static_cast<size_t>(at), static_cast<size_t>(to - at));
        at = std::max(at, to);
    };
    auto newLine = [&] {
        if (!out.empty() && !IsLineBreak(out.back())) out += eol;
    };
    auto keyLines = [&](const std::vector<IniKey*>& keys) {
        newLine();
        for (const IniKey* k : keys) {
            if (k->deleted) continue;
            out += k->name;
            out += '=';
            out += Encode(k->value, false);
            out += eol;
        }
    };
    bool tailGone = false; // the open name or header the text ends in is removed
    auto skip = [&](int from, int to) {
        copyTo(from);
        if (from <= openAt && openAt < to) tailGone = true;
        at = std::max(at, to);
    };
    bool ended = false;
    auto reachEnd = [&] {
        copyTo(n);
        if (ended || tailGone) return;
        ended = true;
        if (tail == IniTail::kOpenName) {
            // The name the text ends in gets its "=" on a line of its own, which makes it no key.
            newLine();
            out += '=';
            out += eol;
        } else if (tail == IniTail::kOpenHeader) {
            // The header the text ends in is closed: what follows would be part of its name.
            size_t open = out.size() - static_cast<size_t>(n - openAt);
            newLine();
            if (closedHeader) *closedHeader = out.substr(open + 1);
            out += ']';
            out += eol;
        }
    };

    bool liveBefore = false; // a header of the text stays before this point
    for (size_t i = 0; i < parts.size(); ++i) {
        const IniPart& p = parts[i];
        if (p.start < 0) continue;
        int from, to;
        if (p.deleted) {
            const int next = nextStartOf(i);
            if (p.keys.empty()) {
                RangeOf(p.start, p.contentEnd, p.lineEnd, &from, &to);
                // Another header on the same line stays. What is no comment after the "]" begins a name
                // that runs on to an "=", which made no key: all of it goes, up to the next header.
                to = InsertAt(p, next) == p.headerEnd ? next : std::min(to, next);
            } else {
                const IniKey* last = p.keys.back();
                RangeOf(p.start, last->contentEnd, last->lineEnd, &from, &to);
            }
            skip(from, to);
            // With no header before it any more, what follows up to the next header comes before the
            // first section, where the reader takes any "[" for a header: it holds only comments and
            // lines that were no keys of the section removed, and goes with it when it holds a "[".
            if (!liveBefore && at < next &&
                std::memchr(text.data() + at, '[', static_cast<size_t>(next - at)))
                skip(at, next);
            continue;
        }
        liveBefore = true;
        for (const IniKey* k : p.keys) {
            if (k->deleted) {
                RangeOf(k->start, k->contentEnd, k->lineEnd, &from, &to);
                skip(from, to);
            } else if (k->written || (k == emptyAtEnd && atEnd)) {
                copyTo(k->valueStart);
                out += Encode(k->value, !k->quoted);
                at = std::max(at, k->valueEnd);
            }
        }
        if (AnyLive(p.added)) {
            int where = InsertAt(p, nextStartOf(i));
            if (where == n)
                reachEnd();
            else
                copyTo(where);
            keyLines(p.added);
        }
    }
    if (atEnd)
        reachEnd();
    else
        copyTo(n);
    for (const IniPart& p : parts) {
        if (p.start >= 0 || p.deleted) continue;
        newLine();
        out += '[';
        out += p.name;
        out += ']';
        out += eol;
        keyLines(p.added);
    }
    return out;
}

// Sections and keys one after another, for a text whose own layout cannot be kept.
std::string IniDocument::RenderPlain() const {
    std::string out = text.substr(0, static_cast<size_t>(bomEnd));
    std::vector<std::string> done;
    for (const IniPart& first : parts) {
        if (first.deleted || std::find(done.begin(), done.end(), first.name) != done.end()) continue;
        done.push_back(first.name);
        out += '[' + first.name + ']' + eol;
        for (const IniPart& p : parts) {
            if (p.deleted || p.name != first.name) continue;
            for (const auto* list : {&p.keys, &p.added})
                for (const IniKey* k : *list)
                    if (!k->deleted && Visible(p.name, k))
                        out += k->name + '=' + Encode(k->value, false) + eol;
        }
    }
    return out;
}

std::map<std::string, std::map<std::string, std::string>> IniDocument::Reads() const {
    std::map<std::string, std::map<std::string, std::string>> reads;
    for (const auto& [name, section] : sections) {
        auto& keysRead = reads[name];
        for (const auto& [key, list] : section.keys) keysRead[key] = list.back()->value;
    }
    return reads;
}

// ---- the file ---------------------------------------------------------------------------------------

IniFile::IniFile() : m_doc(std::make_unique<IniDocument>()) {}

IniFile::~IniFile() { MemoryManager::Free(m_fileName); }

IniFile* IniFile::Open(const char* fileName, bool log) {
    MemoryManager::Free(m_fileName);
    m_fileName = QV_STRDUP(fileName);
    std::string text;
    bool found = LoadText(m_fileName, &text);
    if (log)
        g_MainConsole->Output("%s file contents: %s\n", fileName ? fileName : "", found ? text.c_str() : "");
    m_doc = std::make_unique<IniDocument>();
    if (found) m_doc->Load(std::move(text));
    return this;
}

bool IniFile::OpenFromString(const char* text) {
    if (!text) return false;
    m_doc = std::make_unique<IniDocument>();
    m_doc->Load(text);
    return true;
}

bool IniFile::FindSection(const char* name) const { return name && m_doc->sections.count(name) != 0; }

const IniKey* IniFile::FindKey(const char* section, const char* key) const {
    if (!section || !key) return nullptr;
    auto s = m_doc->sections.find(section);
    if (s == m_doc->sections.end()) return nullptr;
    auto k = s->second.keys.find(key);
    return k == s->second.keys.end() ? nullptr : k->second.back();
}

const char* IniFile::ReadString(const char* section, const char* key, const char* defaultValue) const {
    const IniKey* k = FindKey(section, key);
    return k ? k->value.c_str() : defaultValue;
}

int IniFile::ReadInt(const char* section, const char* key, int defaultValue) const {
    const IniKey* k = FindKey(section, key);
    if (!k) return defaultValue;
    long v = std::strtol(k->value.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

bool IniFile::WriteString(const char* section, const char* key, const char* value) {
    if (section && std::strcmp(section, "SYSTEM_COMMAND") == 0) {
        m_changed = true;
        if (key && value && std::strcmp(key, "INI_FILE_FLUSH") == 0 && std::strcmp(value, "NOW") == 0)
            MemoryManager::Free(Serialise());
        return true;
    }
    if (!section || !key) return false;
    if (!value) value = "";
    if (const char* why = Refusal(section, key, value)) {
        g_MainConsole->Output("Cannot write key \"%s\" of section \"%s\" to an INI file: %s\n", key, section,
                              why);
        return false;
    }
    IniDocument& d = *m_doc;
    IniSection& s = d.sections[section];
    if (s.parts.empty()) {
        IniPart& p = d.parts.emplace_back();
        p.name = section;
        s.parts.push_back(&p);
    }
    std::vector<IniKey*>& list = s.keys[key];
    if (list.empty()) {
        IniKey& k = d.keys.emplace_back();
        k.name = key;
        s.parts.back()->added.push_back(&k);
        list.push_back(&k);
    }
    list.back()->value = value;
    list.back()->written = true;
    d.edited = true;
    m_changed = true;
    return true;
}

bool IniFile::DeleteKey(const char* section, const char* key) {
    if (!section || !key) return false;
    auto s = m_doc->sections.find(section);
    if (s == m_doc->sections.end()) return false;
    auto k = s->second.keys.find(key);
    if (k == s->second.keys.end()) return false;
    for (IniKey* each : k->second) each->deleted = true;
    s->second.keys.erase(k);
    m_doc->edited = true;
    m_changed = true;
    return true;
}

bool IniFile::DeleteSection(const char* name) {
    if (!name) return false;
    auto s = m_doc->sections.find(name);
    if (s == m_doc->sections.end()) return false;
    for (IniPart* p : s->second.parts) p->deleted = true;
    m_doc->sections.erase(s);
    m_doc->edited = true;
    m_changed = true;
    return true;
}

char* IniFile::Serialise() {
    m_keptLayout = true;
    if (m_doc->edited) {
        std::string closedHeader;
        std::string text = m_doc->Render(&closedHeader);
        auto fresh = std::make_unique<IniDocument>();
        fresh->Load(text);
        auto reads = fresh->Reads();
        auto expected = m_doc->Reads();
        if (!closedHeader.empty() && !expected.count(closedHeader)) reads.erase(closedHeader);
        if (reads != expected) {
            m_keptLayout = false;
            g_MainConsole->Output(
                "%s: the edited INI text would not read back as written; its sections and keys "
                "are written plainly\n",
                m_fileName ? m_fileName : "INI text");
            fresh = std::make_unique<IniDocument>();
            fresh->Load(m_doc->RenderPlain());
        }
        m_doc = std::move(fresh);
    }
    const std::string& text = m_doc->text;
    if (m_changed) {
        // The write mapping puts the file in the save area and makes its folders there.
        if (m_fileName) LoadSave_WriteSaveFile(m_fileName, text.data(), static_cast<int>(text.size()));
        m_changed = false;
    }
    auto* copy = static_cast<char*>(QV_ALLOC(text.size() + 1, true));
    std::memcpy(copy, text.data(), text.size());
    return copy;
}

IniContents IniFile::Contents() const {
    IniContents contents;
    for (const IniPart& p : m_doc->parts) {
        if (p.deleted || !m_doc->sections.count(p.name)) continue;
        auto it =
            std::find_if(contents.begin(), contents.end(), [&](const auto& e) { return e.first == p.name; });
        if (it == contents.end()) it = contents.insert(contents.end(), {p.name, {}});
        for (const auto* list : {&p.keys, &p.added})
            for (const IniKey* k : *list)
                if (!k->deleted && m_doc->Visible(p.name, k)) it->second.push_back({k->name, k->value});
    }
    return contents;
}
