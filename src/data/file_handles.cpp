/*
 * Keeps a file in memory while a script works on it. Opening copies the bytes into a grow buffer,
 * the read and write functions move that buffer's position along, and closing saves the buffer if
 * the handle was opened for writing. Until then, written data exists only in the buffer. Apart
 * from LoadSave_fclose, the functions that take a handle use it without a null test, so callers
 * must pass an open one.
 */
#include "data/file_handles.h"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "foundation/load_save.h"
#include "foundation/memory.h"

LoadSaveFile* LoadSave_fopen(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) return nullptr;
    bool text = std::strchr(mode, 't') != nullptr;
    bool append = std::strchr(mode, 'a') != nullptr;
    // Append counts as reading too, because the old content must be loaded before it can be
    // extended. A plain "w" loads nothing and starts from an empty buffer, while "r+" works on the
    // loaded bytes.
    bool read = append || std::strchr(mode, 'r') != nullptr;
    bool write = append || std::strchr(mode, 'w') != nullptr || std::strchr(mode, '+') != nullptr;

    LoadSaveFile* file = nullptr;
    if (read) {
        int size = 0;
        auto* bytes = static_cast<uint8_t*>(LoadSave_ReadBundleFile(name, &size));
        if (bytes == nullptr) bytes = static_cast<uint8_t*>(LoadSave_ReadSaveFile(name, &size));
        if (bytes != nullptr) {
            file = LoadSave_OpenBytes(bytes, size, text);
            MemoryManager::Free(bytes);
        }
    }
    if (write) {
        if (file == nullptr) {
            file = new LoadSaveFile{new Buffer_Standard(0, eBuffer_Grow, 1), false, nullptr, false};
        } else if (append) {
            file->buffer->m_Position = file->buffer->m_Size;
        }
        file->name = QV_STRDUP(name);
        file->writeBack = true;
    }
    if (file != nullptr) file->textMode = text;
    return file;
}

LoadSaveFile* LoadSave_OpenBytes(const void* bytes, int size, bool text) {
    auto* file = new LoadSaveFile{new Buffer_Standard(size, eBuffer_Grow, 1), text, nullptr, false};
    auto* b = static_cast<const uint8_t*>(bytes);
    if (size > 0) std::memcpy(file->buffer->m_pData, b, static_cast<size_t>(size));
    // The mark is stepped over but stays in the buffer, so a seek to 0 makes it readable again.
    // The size test comes first so that a shorter file is not indexed past its end.
    if (text && size > 2 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) file->buffer->m_Position = 3;
    return file;
}

LoadSaveFile* LoadSave_OpenLoaded(const char* path, bool text) {
    int size = 0;
    void* bytes = LoadSave_ReadFile(path, &size);
    if (!bytes) return nullptr;
    LoadSaveFile* file = LoadSave_OpenBytes(bytes, size, text);
    MemoryManager::Free(bytes);
    return file;
}

void LoadSave_fclose(LoadSaveFile* file) {
    // The save must come before the name and buffer are released. Handles from LoadSave_OpenBytes
    // and LoadSave_OpenLoaded have no name and writeBack false, so closing them saves nothing.
    if (file == nullptr) return;
    // A failed write-back is not reported: the game only learns of it by reading the file again.
    if (file->writeBack && file->name != nullptr) file->buffer->Save(file->name, 0, file->buffer->m_UsedSize);
    MemoryManager::Free(file->name);
    delete file->buffer;
    delete file;
}

int LoadSave_ftell(LoadSaveFile* file) { return file->buffer->m_Position; }

int LoadSave_fseek(LoadSaveFile* file, int offset, int origin) {
    if (origin >= 0 && origin <= 2) file->buffer->Seek(origin, offset);
    return file->buffer->m_Position;
}

bool LoadSave_feof(LoadSaveFile* file) { return file->buffer->m_Position >= file->buffer->m_Size; }

bool LoadSave_feoln(LoadSaveFile* file) {
    // The end of the file counts as the end of a line; testing it first also keeps the index below
    // inside the data.
    if (LoadSave_feof(file)) return true;
    uint8_t c = file->buffer->m_pData[file->buffer->m_Position];
    return c == '\r' || c == '\n';
}

int LoadSave_fgetc(LoadSaveFile* file) {
    IBuffer* b = file->buffer;
    int position = b->m_Position;
    // Stops at the largest int instead of overflowing when a script keeps reading past the end. A
    // stored 0xFF byte looks the same as the end, so only LoadSave_feof tells them apart.
    if (position < 0x7FFFFFFF) b->m_Position = position + 1;
    if (position < 0 || position >= b->m_Size) return 0xFF;
    return b->m_pData[position];
}

int LoadSave_freadreal(LoadSaveFile* file, double* out) {
    *out = 0.0;
    IBuffer* b = file->buffer;
    // strchr also finds the terminator of its list, so a zero byte would pass as white space
    // without the extra test.
    while (!LoadSave_feof(file) && std::strchr(" \t\n\v\f\r", b->m_pData[b->m_Position]) != nullptr &&
           b->m_pData[b->m_Position] != 0)
        ++b->m_Position;
    // Only the characters a decimal or exponent number can hold; the data has no terminator of its own.
    std::string run;
    for (int at = b->m_Position; at < b->m_Size; ++at) {
        char c = static_cast<char>(b->m_pData[at]);
        if (c == 0 || std::strchr("0123456789+-.eE", c) == nullptr) break;
        run.push_back(c);
    }
    if (run.empty()) return 0;
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* end = nullptr;
    // The run may hold more than one number: "12-3" converts as 12 with used = 2, and "-3" is left
    // for the next read. The fixed "C" locale keeps the decimal separator a point whatever locale
    // the process has set.
    double value = strtod_l(run.c_str(), &end, cLocale);
    int used = static_cast<int>(end - run.c_str());
    if (used > 0) *out = value;
    b->m_Position += used;
    return used;
}

int LoadSave_fread(void* dest, int size, int count, LoadSaveFile* file) {
    // The buffer call takes the count before the size, the reverse of this function's own order.
    return file->buffer->ReadBytes(dest, count, size);
}

int LoadSave_fwrite(const void* src, int size, int count, LoadSaveFile* file) {
    return file->buffer->WriteBytes(src, count, size);
}

int LoadSave_fprintf(LoadSaveFile* file, const char* format, ...) {
    char area[4096];
    char* text = area;
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(area, sizeof area, format, args);
    va_end(args);
    if (length <= 0) return length;
    // The terminator needs a byte as well, so 4095 characters still fit in area and 4096 do not.
    // The argument list is started again because the first vsnprintf used it up.
    if (length >= static_cast<int>(sizeof area)) {
        text = static_cast<char*>(QV_ALLOC(static_cast<size_t>(length) + 1, false));
        va_start(args, format);
        std::vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
        va_end(args);
    }
    // Text files on disk end their lines in CR LF.
    std::string converted;
    converted.reserve(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        // "a\nb\r\n" grows from 5 to 6 bytes: only the first LF lacks its CR. A CR written by an
        // earlier call is not seen here, so an LF at the start of the text gets one of its own.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) converted.push_back('\r');
        converted.push_back(text[i]);
    }
    if (text != area) MemoryManager::Free(text);
    file->buffer->WriteBytes(converted.data(), static_cast<int>(converted.size()), 1);
    return static_cast<int>(converted.size());
}
