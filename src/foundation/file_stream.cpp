#include "foundation/file_stream.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

#include "foundation/file_write.h"

FileStream* FileStream::Open(const std::string& path, const char* mode) {
    if (path.empty() || !mode) return nullptr;
    // The C library here has no text mode of its own: drop the letter and do it ourselves.
    std::string m;
    for (const char* c = mode; *c; ++c)
        if (*c != 't') m.push_back(*c);
    bool text = std::strchr(mode, 'b') == nullptr;
    if (m.find_first_of("wa+") == std::string::npos) {
        FILE* f = std::fopen(path.c_str(), m.c_str());
        return f ? new FileStream(f, text) : nullptr;
    }
    // A file written replaces the old one only when it is closed whole: the game writes a copy.
    if (m[0] == 'r' && ::access(path.c_str(), F_OK) != 0) return nullptr;
    auto* whole = new WholeFile;
    if (!whole->Open(path, m[0] != 'w')) {
        delete whole;
        return nullptr;
    }
    // Reading and updating start at the beginning of the copy, appending at its end.
    if (m[0] != 'a') ::lseek(whole->Descriptor(), 0, SEEK_SET);
    FILE* f = OverWhole(whole, m.c_str());
    if (!f) {
        delete whole;
        return nullptr;
    }
    auto* stream = new FileStream(f, text);
    stream->m_whole = whole;
    return stream;
}

FILE* FileStream::OverWhole(WholeFile* whole, const char* mode) {
    cookie_io_functions_t io{};
    io.read = [](void* c, char* bytes, size_t count) -> ssize_t {
        return ::read(static_cast<WholeFile*>(c)->Descriptor(), bytes, count);
    };
    io.write = [](void* c, const char* bytes, size_t count) -> ssize_t {
        return static_cast<WholeFile*>(c)->Write(bytes, count) ? static_cast<ssize_t>(count) : -1;
    };
    io.seek = [](void* c, off64_t* offset, int whence) -> int {
        off64_t at = ::lseek64(static_cast<WholeFile*>(c)->Descriptor(), *offset, whence);
        if (at < 0) return -1;
        *offset = at;
        return 0;
    };
    return fopencookie(whole, mode, io);
}

bool FileStream::Rewrite() {
    if (!m_whole || !m_file) return false;
    // What the old stream still holds belongs to the content being thrown away.
    std::fclose(m_file);
    m_file = nullptr;
    bool emptied = m_whole->Restart();
    m_file = OverWhole(m_whole, "w+");
    if (!m_file) {
        delete m_whole; // abandons the copy: the old file stays
        m_whole = nullptr;
        return false;
    }
    m_pending = -2;
    m_pendingBytes = 1;
    m_lastWasRead = false;
    m_lastWasCr = false;
    if (!emptied) m_whole->MarkFailed();
    return emptied;
}

FileStream::~FileStream() { Close(); }

bool FileStream::Close() {
    if (!m_file) return true;
    bool ok = std::fflush(m_file) == 0 && !std::ferror(m_file);
    std::fclose(m_file);
    m_file = nullptr;
    if (!m_whole) return ok;
    if (!ok) m_whole->MarkFailed();
    ok = m_whole->Commit();
    delete m_whole;
    m_whole = nullptr;
    return ok;
}

bool FileStream::Write(const char* bytes, size_t count) {
    if (m_pending != -2) {
        // Reading ahead moved the stream on: go back before writing.
        if (m_pending != EOF) fseeko(m_file, -m_pendingBytes, SEEK_CUR);
        m_pending = -2;
    } else if (m_lastWasRead) {
        fseeko(m_file, 0, SEEK_CUR); // a C stream needs a seek between reading and writing
    }
    m_lastWasRead = false;
    if (!m_text) return std::fwrite(bytes, 1, count, m_file) == count;
    std::string out;
    out.reserve(count + count / 8);
    for (size_t i = 0; i < count; ++i) {
        if (bytes[i] == '\n' && !m_lastWasCr) out.push_back('\r');
        out.push_back(bytes[i]);
        m_lastWasCr = bytes[i] == '\r';
    }
    return std::fwrite(out.data(), 1, out.size(), m_file) == out.size();
}

bool FileStream::Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return false;
    }
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    return Write(text.data(), static_cast<size_t>(length));
}

void FileStream::Flush() { std::fflush(m_file); }

int FileStream::RawGet() {
    m_pendingBytes = 1;
    if (!m_lastWasRead) std::fflush(m_file); // and a flush between writing and reading
    m_lastWasRead = true;
    int c = std::fgetc(m_file);
    if (c == '\r' && m_text) {
        int d = std::fgetc(m_file);
        if (d == '\n') {
            m_pendingBytes = 2;
            return '\n';
        }
        if (d != EOF) std::ungetc(d, m_file);
    }
    return c;
}

int FileStream::Get() {
    if (m_pending != -2) {
        int c = m_pending;
        m_pending = -2;
        return c;
    }
    return RawGet();
}

int FileStream::Peek() {
    if (m_pending == -2) m_pending = RawGet();
    return m_pending;
}

bool FileStream::ReadReal(double* out) {
    *out = 0;
    while (Peek() != EOF && std::strchr(" \t\n\v\f\r", Peek()) && Peek() != 0) Get();
    std::string run;
    while (Peek() != EOF && Peek() != 0 && std::strchr("0123456789+-.eE", Peek())) run.push_back(static_cast<char>(Get()));
    if (run.empty()) return false;
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    double value = strtod_l(run.c_str(), &end, cLocale);
    if (end == run.c_str()) return false;
    *out = value;
    return true;
}

int64_t FileStream::Tell() {
    int64_t at = ftello(m_file);
    return m_pending != -2 && m_pending != EOF ? at - m_pendingBytes : at;
}

bool FileStream::Seek(int64_t position) {
    m_pending = -2;
    m_lastWasCr = false;
    return fseeko(m_file, position, SEEK_SET) == 0;
}

int64_t FileStream::Size() {
    int64_t at = Tell();
    std::fflush(m_file);
    fseeko(m_file, 0, SEEK_END);
    int64_t size = ftello(m_file);
    Seek(at);
    return size;
}
