// A C library stream with the text mode of the platform games were made on: in text mode a lone LF
// written goes to the file as CR LF and a CR LF read comes back as one LF. Binary mode passes bytes
// as they are. Paths are final (already mapped); names from games never reach this layer unmapped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class SharedFile;

class FileStream {
public:
    // mode as for fopen ("w", "a+", "r+b", "rt" ...); a "b" makes it binary, anything else is text.
    // Null when the file cannot be opened.
    static FileStream* Open(const std::string& path, const char* mode);
    ~FileStream(); // closes
    // Written files replace the old file at the close of the last stream open on them, whole; false
    // (and a console line) when that failed and the old file was kept. Streams opened to write one
    // file share it (SharedFile): each keeps its own position and sees what the others wrote; one
    // opened to append writes in place, each Write whole or not at all. atRunEnd: the run ends with
    // the stream still open (see SharedFile::Leave).
    bool Close(bool atRunEnd = false);
    // Empties a file opened to write and starts it again at 0, still as the one copy that replaces
    // the old file at the close (a failed write before no longer counts). False for a file opened only
    // to read, or when the copy cannot be emptied (the close then keeps the old file).
    bool Rewrite();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool Write(const char* bytes, size_t count);
    bool Write(const std::string& text) { return Write(text.data(), text.size()); }
    bool Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Flush();

    // The next character (EOF at the end) and a look at it without taking it.
    int Get();
    int Peek();
    bool AtEnd() { return Peek() == EOF; }
    // Skips white space and reads a decimal number; false (and 0) when none stands there.
    bool ReadReal(double* out);

    int64_t Tell();
    bool Seek(int64_t position);
    int64_t Size();

    bool IsText() const { return m_text; }

private:
    FileStream(FILE* file, bool text) : m_file(file), m_text(text) {}
    bool OverShared(const char* mode);
    // With other streams open on the file: their bytes and ours reach it, our read-ahead goes.
    void Share();
    int RawGet();

    FILE* m_file;
    bool m_text;
    SharedFile* m_shared = nullptr; // the file being written, for a stream opened to write
    int64_t m_at = 0;               // this stream's position in it
    bool m_append = false;
    int m_pending = -2;       // a character read ahead by Peek; -2 for none
    int m_pendingBytes = 1;   // the file bytes it took (2 for a CR LF in text mode)
    bool m_lastWasRead = false;
    bool m_lastWasCr = false; // across writes, so "\r" then "\n" stays one line end
};
