#include "foundation/file_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

#include "foundation/file_write.h"

namespace {
constexpr size_t kWholeFileBuffer = 64 * 1024;
} // namespace

FileStream* FileStream::Open(const std::string& path, const char* mode) {
    if (path.empty() || !mode) return nullptr;
    // The C library here has no text mode of its own: drop the letter and do it ourselves.
    std::string m;
    for (const char* c = mode; *c; ++c)
        if (*c != 't') m.push_back(*c);
    bool text = std::strchr(mode, 'b') == nullptr;
    if (m.find_first_of("wa+") == std::string::npos) {
        FILE* f = std::fopen(File_CurrentPath(path).c_str(), m.c_str());
        return f ? new FileStream(f, text) : nullptr;
    }
    SharedFile::Use use = m[0] == 'w' ? SharedFile::kCreate : m[0] == 'a' ? SharedFile::kAppend : SharedFile::kUpdate;
    SharedFile* shared = SharedFile::Join(path, use);
    if (!shared) return nullptr;
    auto* stream = new FileStream(nullptr, text);
    stream->m_shared = shared;
    stream->m_append = use == SharedFile::kAppend;
    // Reading and updating start at the beginning, appending at the end.
    stream->m_at = stream->m_append ? shared->Size() : 0;
    if (!stream->OverShared(m.c_str())) {
        delete stream; // leaves the file as it was
        return nullptr;
    }
    return stream;
}

bool FileStream::OverShared(const char* mode) {
    cookie_io_functions_t io{};
    io.read = [](void* c, char* bytes, size_t count) -> ssize_t {
        auto* s = static_cast<FileStream*>(c);
        ssize_t n = s->m_shared->Read(s->m_at, bytes, count);
        if (n > 0) s->m_at += n;
        return n;
    };
    io.write = [](void* c, const char* bytes, size_t count) -> ssize_t {
        auto* s = static_cast<FileStream*>(c);
        if (s->m_append) s->m_at = s->m_shared->Size();
        // A failure answers 0: the C library takes a negative answer for a huge count.
        if (!s->m_shared->Write(s->m_at, bytes, count)) return 0;
        s->m_at += static_cast<int64_t>(count);
        return static_cast<ssize_t>(count);
    };
    io.seek = [](void* c, off64_t* offset, int whence) -> int {
        auto* s = static_cast<FileStream*>(c);
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->m_at : s->m_shared->Size();
        if (base + *offset < 0) {
            errno = EINVAL;
            return -1;
        }
        s->m_at = base + *offset;
        *offset = s->m_at;
        return 0;
    };
    m_file = fopencookie(this, mode, io);
    if (!m_file) return false;
    // Each appending Write goes to the file in one piece, so a failed one can be taken back whole. A
    // file written whole changes only at its close: its writes gather in a large buffer, so a save
    // written a line at a time costs a write call per 64 KiB, not per line (a slow disk, a USB stick).
    // Whatever reads the file meanwhile flushes the buffer first (SharedFile::FlushAll).
    if (m_append)
        std::setvbuf(m_file, nullptr, _IONBF, 0);
    else
        std::setvbuf(m_file, nullptr, _IOFBF, kWholeFileBuffer);
    m_shared->Attach(m_file);
    return true;
}

void FileStream::Share() {
    if (m_shared && m_shared->Users() > 1) m_shared->FlushAll();
}

bool FileStream::Rewrite() {
    if (!m_shared || !m_file) return false;
    // What the old stream still holds belongs to the content being thrown away.
    m_shared->Detach(m_file);
    std::fclose(m_file);
    m_file = nullptr;
    bool emptied = m_shared->Empty();
    m_at = 0;
    m_append = false;
    if (!OverShared("w+")) {
        m_shared->MarkFailed(); // the old file stays
        m_shared->Leave();
        m_shared = nullptr;
        return false;
    }
    m_pending = -2;
    m_pendingBytes = 1;
    m_lastWasRead = false;
    m_lastWasCr = false;
    if (!emptied) m_shared->MarkFailed();
    return emptied;
}

FileStream::~FileStream() { Close(); }

bool FileStream::Close(bool atRunEnd) {
    bool ok = true;
    if (m_file) {
        ok = std::fflush(m_file) == 0 && !std::ferror(m_file);
        if (m_shared) m_shared->Detach(m_file);
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_shared) return ok;
    if (!ok) m_shared->MarkFailed();
    ok = m_shared->Leave(atRunEnd) && ok;
    m_shared = nullptr;
    return ok;
}

bool FileStream::Write(const char* bytes, size_t count) {
    if (!m_file) return false;
    Share();
    if (m_pending != -2) {
        // Reading ahead moved the stream on: go back before writing.
        if (m_pending != EOF) fseeko(m_file, -m_pendingBytes, SEEK_CUR);
        m_pending = -2;
    } else if (m_lastWasRead) {
        fseeko(m_file, 0, SEEK_CUR); // a C stream needs a seek between reading and writing
    }
    m_lastWasRead = false;
    std::string out;
    if (m_text && count > 0) {
        // Text without a line end (most writes of a save written a line at a time) goes as it is.
        if (std::memchr(bytes, '\n', count)) {
            out.reserve(count + count / 8);
            for (size_t i = 0; i < count; ++i) {
                if (bytes[i] == '\n' && !m_lastWasCr) out.push_back('\r');
                out.push_back(bytes[i]);
                m_lastWasCr = bytes[i] == '\r';
            }
            bytes = out.data();
            count = out.size();
        } else {
            m_lastWasCr = bytes[count - 1] == '\r';
        }
    }
    int64_t length = m_append ? m_shared->Size() : 0;
    if (std::fwrite(bytes, 1, count, m_file) == count) return true;
    if (m_append) {
        // No part of a failed append stays, and the stream goes on for the next one.
        std::clearerr(m_file);
        m_shared->CutBack(length);
    }
    return false;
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

void FileStream::Flush() {
    if (m_file) std::fflush(m_file);
}

int FileStream::RawGet() {
    Share();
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
    Share();
    int64_t at = ftello(m_file);
    return m_pending != -2 && m_pending != EOF ? at - m_pendingBytes : at;
}

bool FileStream::Seek(int64_t position) {
    Share();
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
