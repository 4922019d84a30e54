// Growable in-memory byte stream with one read/write position.
//
// Carries the binary records behind the data-structure text forms and zlib-compressed sub-streams.
// Every multi-byte value is little-endian. Size is the block length, not the bytes written: grown tails
// are zero, so after writes the size is usually past the position.
#pragma once

#include <cstdint>

class CStream {
public:
    explicit CStream(int64_t initialSize = 0);
    ~CStream();
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    void FreeBuffer();
    unsigned char* GetBuffer() const { return m_buffer; }
    int64_t GetSize() const { return m_size; }
    int64_t GetPosition() const { return m_position; }
    bool IsBorrowed() const { return m_borrowed; }
    void SetPosition(int64_t position);
    // origin 0: from the start, 1: from the position, 2: from the size. Not clamped.
    int64_t Seek(int64_t offset, int origin);

    int64_t ReadBuffer(void* destination, int64_t count);
    int64_t Read(void* destination, int64_t count) { return ReadBuffer(destination, count); }
    int32_t ReadInteger();
    double ReadReal();
    bool ReadBoolean();
    // A 32-bit length, then that many bytes into a new tracked, zero-terminated block (null for length 0).
    int64_t ReadString(char** out);
    char* ReadStringNew();
    CStream* ReadSubStream();

    int64_t WriteBuffer(const void* source, int64_t count);
    int64_t Write(const void* source, int64_t count) { return WriteBuffer(source, count); }
    void WriteInteger(int32_t value);
    void WriteReal(double value);
    void WriteBoolean(bool value);
    void WriteString(const char* text);
    // count 0 copies the whole of other; with borrow set this stream points into other's block.
    int64_t CopyFrom(CStream* other, int64_t count, bool borrow);
    int64_t CopyFromStream(CStream* other, int64_t count) { return CopyFrom(other, count, false); }

    // Upper-case hex of bytes 0 .. position - 1 into a new tracked block (null when nothing was written).
    int64_t ToHexString(char** out);
    void FromHexString(const char* text);
    // Replaces the block by a file's bytes from offset skip on (save area first, then beside the game).
    bool LoadFromFile(const char* fileName, int skip);
    void SaveToFile(const char* path);

private:
    bool Grow(int64_t needed);
    int64_t Remaining() const { return m_size > m_position && m_position >= 0 ? m_size - m_position : 0; }

    bool m_borrowed = false;
    int64_t m_size = 0;
    int64_t m_position = 0;
    unsigned char* m_buffer = nullptr;
};

// Appends a length word and the zlib form of source's whole block to target; answers source's position.
int64_t ZCompressStream(CStream* target, CStream* source);
// Reads one compressed sub-stream; a new stream at position 0, or null when it does not inflate.
CStream* ZDecompressStream(CStream* stream);

int Stream_Inflate(CStream* source, CStream* target);
int Stream_Deflate(CStream* source, CStream* target, int level);
