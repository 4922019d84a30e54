/*
 * Reads, writes, copies and converts byte records in memory, and packs them with zlib. The typed
 * reads and writes go through ReadBuffer and WriteBuffer, which share one position; writes enlarge
 * the block through Grow. A stream either owns its block or borrows another stream's, and the
 * borrowed flag decides whether the block may be freed or written. Fresh data lies before the
 * position, so it has to be rewound before reading back. ZCompressStream and ZDecompressStream
 * wrap the chunked zlib loops in a record that starts with its length.
 */
#include "foundation/stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/file_write.h"
#include "foundation/memory.h"

namespace {

// Bytes passed to or taken from zlib per step; the loops below keep two such buffers on the stack.
constexpr int kChunk = 16384;
// The largest signed 32-bit value, so Wide leaves an accepted size unchanged.
constexpr int64_t kMaxStreamSize = 0x7fffffff;

// Sizes and positions are 32-bit quantities kept in 64-bit fields, sign-extended.
int64_t Wide(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// The product is computed in size_t, so two large 32-bit factors do not wrap on a 64-bit build.
voidpf Stream_ZAlloc(voidpf, uInt items, uInt size) {
    return QV_ALLOC(static_cast<size_t>(items) * size, true);
}

void Stream_ZFree(voidpf, voidpf address) { MemoryManager::Free(address); }

} // namespace

// A requested block counts as data at once, with the position at 0; a size of zero or below leaves
// the stream without a block.
CStream::CStream(int64_t initialSize) {
    int64_t n = Wide(initialSize);
    if (n > 0) {
        m_buffer = static_cast<unsigned char*>(QV_ALLOC(static_cast<size_t>(n), true));
        m_size = n;
    }
}

CStream::~CStream() {
    if (!m_borrowed) MemoryManager::Free(m_buffer);
}

// A borrowed block belongs to another stream, so it is let go of without being freed.
void CStream::FreeBuffer() {
    if (!m_borrowed) MemoryManager::Free(m_buffer);
    m_buffer = nullptr;
    m_borrowed = false;
    m_size = 0;
}

// No range check: 0x80000000 becomes -2147483648, a position where Remaining answers 0 and writes
// are refused.
void CStream::SetPosition(int64_t position) { m_position = Wide(position); }

// An unknown origin leaves the position as it is. With size 16, offset -4 and origin 2 give
// position 12.
int64_t CStream::Seek(int64_t offset, int origin) {
    switch (origin) {
    case 0:
        m_position = Wide(offset);
        break;
    case 1:
        m_position = Wide(m_position + offset);
        break;
    case 2:
        m_position = Wide(m_size + offset);
        break;
    default:
        break;
    }
    return m_position;
}

// ---- reading ----

int64_t CStream::ReadBuffer(void* destination, int64_t count) {
    if (!destination || count <= 0 || !m_buffer) return 0;
    // Short reads are allowed: with 3 bytes left, a request for 8 copies 3 and returns 3.
    int64_t n = std::min(count, Remaining());
    if (n <= 0) return 0;
    std::memcpy(destination, m_buffer + m_position, static_cast<size_t>(n));
    m_position = Wide(m_position + n);
    return n;
}

// A value that does not fit whole in what remains reads as the end of the data: the record is short.
int32_t CStream::ReadInteger() {
    unsigned char b[4];
    // Nothing is consumed on this path, so the position stays in front of the short tail.
    if (Remaining() < 4 || !m_buffer) return 0;
    ReadBuffer(b, 4);
    // Assembled by shifts, so the host's byte order does not matter: bytes 01 02 00 00 give 1 + 2
    // * 256 = 513.
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                uint32_t(b[3]) << 24);
}

double CStream::ReadReal() {
    unsigned char b[8];
    if (Remaining() < 8 || !m_buffer) return 0.0;
    ReadBuffer(b, 8);
    uint64_t bits = 0;
    // The last byte is the most significant, so it enters first and is shifted up by the others.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | b[i];
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool CStream::ReadBoolean() { return ReadInteger() != 0; }

int64_t CStream::ReadString(char** out) {
    *out = nullptr;
    int64_t length = ReadInteger();
    if (length <= 0) return 0;
    // The stored length may lie: never allocate or read more than the stream still holds.
    length = std::min(length, Remaining());
    // The extra byte is for the terminator, which the stored form does not include.
    auto* text = static_cast<char*>(QV_ALLOC(static_cast<size_t>(length) + 1, true));
    int64_t n = ReadBuffer(text, length);
    *out = text;
    return n;
}

char* CStream::ReadStringNew() {
    char* text = nullptr;
    ReadString(&text);
    return text;
}

// The caller owns the result, which is an empty stream, not null, when the length is zero or
// negative.
CStream* CStream::ReadSubStream() {
    int64_t length = ReadInteger();
    auto* sub = new CStream(0);
    if (length > 0) sub->CopyFrom(this, length, false);
    // Copying leaves the position behind the last byte; without the rewind the first read would
    // find nothing.
    sub->m_position = 0;
    return sub;
}

// ---- writing ----

bool CStream::Grow(int64_t needed) {
    int64_t end = m_position + needed;
    if (m_position < 0 || end > kMaxStreamSize) return false;
    // Doubling keeps runs of small writes cheap. Three integers written to an empty stream give
    // sizes 4, 8 and 16 with the position at 12. Near the limit, where doubling would exceed it,
    // the exact end is used.
    int64_t newSize = end < 2 * m_size ? 2 * m_size : end;
    if (newSize > kMaxStreamSize) newSize = end;
    // The block may move here, so a stream that borrowed it earlier must not be read afterwards.
    m_buffer = static_cast<unsigned char*>(QV_REALLOC(m_buffer, static_cast<size_t>(newSize)));
    // The block may already have been longer than the size (after FromHexString); keep the tail zero.
    std::memset(m_buffer + m_size, 0, static_cast<size_t>(newSize - m_size));
    m_size = newSize;
    return true;
}

// Writes all of the bytes or none, unlike ReadBuffer, and refuses a borrowed block because its
// bytes belong to another stream.
int64_t CStream::WriteBuffer(const void* source, int64_t count) {
    if (!source || count <= 0 || m_borrowed || m_position < 0) return 0;
    if (m_size - m_position < count && !Grow(count)) return 0;
    std::memcpy(m_buffer + m_position, source, static_cast<size_t>(count));
    m_position = Wide(m_position + count);
    return count;
}

void CStream::WriteInteger(int32_t value) {
    auto v = static_cast<uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    WriteBuffer(b, 4);
}

void CStream::WriteReal(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    unsigned char b[8];
    // Byte i takes bits 8 * i to 8 * i + 7, the order that ReadReal puts back together.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(bits >> (8 * i));
    WriteBuffer(b, 8);
}

void CStream::WriteBoolean(bool value) { WriteInteger(value ? 1 : 0); }

// Null and an empty text are both stored as length 0, so ReadString gives null for either.
void CStream::WriteString(const char* text) {
    int32_t length = text ? static_cast<int32_t>(std::strlen(text)) : 0;
    WriteInteger(length);
    if (length > 0) WriteBuffer(text, length);
}

// Bytes land at this stream's position, and other's position moves past what was taken. A stream
// cannot copy from itself.
int64_t CStream::CopyFrom(CStream* other, int64_t count, bool borrow) {
    CStream* into = this;
    if (!other || other == into) return 0;
    if (count != 0 && borrow) {
        // Point into other's block; a lying count must not reach past its end.
        if (!into->m_borrowed) MemoryManager::Free(into->m_buffer);
        int64_t n = std::max<int64_t>(0, std::min(count, other->Remaining()));
        into->m_borrowed = true;
        // No bytes are copied, so other has to keep its block in place for as long as this stream
        // uses it.
        into->m_buffer = n > 0 ? other->m_buffer + other->m_position : nullptr;
        // The position ends behind the data, as after a real copy, so a borrower must rewind
        // before reading.
        into->m_size = into->m_position = n;
        other->m_position = Wide(other->m_position + n);
        return n;
    }
    if (into->m_borrowed) {
        // Copies land in a block of this stream's own, never in the one it borrowed.
        into->m_buffer = nullptr;
        into->m_size = 0;
        into->m_borrowed = false;
    }
    if (count == 0) {
        other->m_position = 0;
        // Other's position plays no part here, and the block is copied up to its size, zero tail
        // included.
        int64_t n = other->m_buffer ? into->WriteBuffer(other->m_buffer, other->m_size) : 0;
        other->m_position = other->m_size;
        return n;
    }
    // A negative count survives the minimum and is turned away by the next test.
    int64_t n = std::min(count, other->Remaining());
    if (n <= 0) return 0;
    int64_t written = into->WriteBuffer(other->m_buffer + other->m_position, n);
    other->m_position = Wide(other->m_position + n);
    return written;
}

// ---- text forms and files ----

int64_t CStream::ToHexString(char** out) {
    *out = nullptr;
    if (m_position <= 0) return m_position;
    // A position sought past the block has no bytes behind it.
    int64_t n = std::min(m_position, m_size);
    if (n <= 0 || !m_buffer) return 0;
    static const char kDigits[] = "0123456789ABCDEF";
    // Two digits per byte and a terminator. The result counts bytes, not digits: 1F A0 gives
    // "1FA0" and returns 2.
    auto* text = static_cast<char*>(QV_ALLOC(static_cast<size_t>(2 * n + 1), true));
    for (int64_t i = 0; i < n; ++i) {
        text[2 * i] = kDigits[m_buffer[i] >> 4];
        text[2 * i + 1] = kDigits[m_buffer[i] & 15];
    }
    *out = text;
    return n;
}

void CStream::FromHexString(const char* text) {
    if (!text || !*text) return;
    auto isHex = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    };
    size_t length = std::strlen(text);
    int64_t count = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        if (isHex(text[i]) && isHex(text[i + 1])) ++count;
    count = std::min(count, kMaxStreamSize);
    if (m_borrowed) {
        // The borrowed pointer is dropped first, since the reallocation below would otherwise
        // resize another stream's block.
        m_buffer = nullptr;
        m_borrowed = false;
    }
    if (count > 0) m_buffer = static_cast<unsigned char*>(QV_REALLOC(m_buffer, static_cast<size_t>(count)));
    m_size = count;
    m_position = 0;
    // Letters of either case have bit 0x40 set: 'A' is 0x41, so 1 + 9 = 10, while '7' is 0x37 and
    // gives 7.
    auto digit = [](char c) { return (c & 0x0F) + ((c & 0x40) ? 9 : 0); };
    for (int64_t k = 0; k < count; ++k)
        m_buffer[k] = static_cast<unsigned char>(16 * digit(text[2 * k]) + digit(text[2 * k + 1]));
}

bool CStream::LoadFromFile(const char* fileName, int skip) {
    // The old block goes before the file is looked up, so a failed load leaves the stream without
    // data.
    if (!m_borrowed) MemoryManager::Free(m_buffer);
    m_buffer = nullptr;
    m_borrowed = false;
    m_size = 0;
    int size = 0;
    void* image = nullptr;
    if (LoadSave_SaveFileExists(fileName))
        image = LoadSave_ReadSaveFile(fileName, &size);
    else if (LoadSave_BundleFileExists(fileName))
        image = LoadSave_ReadBundleFile(fileName, &size);
    if (!image) return false;
    // A skip past the end is cut to the file's size; the load then succeeds with an empty stream.
    skip = std::clamp(skip, 0, size);
    if (size - skip > 0) {
        m_buffer = static_cast<unsigned char*>(QV_ALLOC(static_cast<size_t>(size - skip), false));
        std::memcpy(m_buffer, static_cast<unsigned char*>(image) + skip, static_cast<size_t>(size - skip));
        m_size = size - skip;
    }
    MemoryManager::Free(image);
    return true;
}

void CStream::SaveToFile(const char* path) {
    if (!m_buffer || !path) return;
    // The position marks the end of what is saved, which keeps the grown tail out of the file.
    // Save before rewinding.
    int64_t n = std::clamp<int64_t>(m_position, 0, m_size);
    File_WriteWhole(path, m_buffer, static_cast<size_t>(n));
}

// ---- compression ----

int Stream_Inflate(CStream* source, CStream* target) {
    z_stream zs{};
    zs.zalloc = Stream_ZAlloc;
    zs.zfree = Stream_ZFree;
    int ret = inflateInit(&zs);
    if (ret != Z_OK) return ret;
    unsigned char in[kChunk];
    unsigned char out[kChunk];
    do {
        int64_t got = source->ReadBuffer(in, kChunk);
        // Input ended before the zlib data did, so ret is not Z_STREAM_END and the final line
        // reports Z_DATA_ERROR.
        if (got == 0) break;
        zs.avail_in = static_cast<uInt>(got);
        zs.next_in = in;
        // A full output buffer may mean more is waiting, so inflate runs again until it leaves
        // room. If the output ended exactly at the edge, the extra round yields 0 bytes and the
        // write check still holds.
        do {
            zs.avail_out = kChunk;
            zs.next_out = out;
            ret = inflate(&zs, Z_NO_FLUSH);
            // No preset dictionary is ever supplied, so a request for one counts as bad data.
            if (ret == Z_NEED_DICT) ret = Z_DATA_ERROR;
            if (ret == Z_DATA_ERROR || ret == Z_MEM_ERROR || ret == Z_STREAM_ERROR) {
                inflateEnd(&zs);
                return ret;
            }
            int64_t have = kChunk - zs.avail_out;
            if (target->WriteBuffer(out, have) != have) {
                inflateEnd(&zs);
                return -1;
            }
        } while (zs.avail_out == 0);
    } while (ret != Z_STREAM_END);
    inflateEnd(&zs);
    return ret == Z_STREAM_END ? Z_OK : Z_DATA_ERROR;
}

int Stream_Deflate(CStream* source, CStream* target, int level) {
    z_stream zs{};
    if (deflateInit(&zs, level) != Z_OK) return -1;
    unsigned char in[kChunk];
    unsigned char out[kChunk];
    int flush;
    do {
        int64_t got = source->ReadBuffer(in, kChunk);
        // The last chunk carries Z_FINISH. An empty read finishes too, so a negative position
        // cannot keep the loop going.
        flush = source->GetPosition() >= source->GetSize() || got == 0 ? Z_FINISH : Z_NO_FLUSH;
        zs.avail_in = static_cast<uInt>(got);
        zs.next_in = in;
        do {
            zs.avail_out = kChunk;
            zs.next_out = out;
            deflate(&zs, flush);
            int64_t have = kChunk - zs.avail_out;
            if (target->WriteBuffer(out, have) != have) {
                deflateEnd(&zs);
                return -1;
            }
        } while (zs.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&zs);
    return 0;
}

int64_t ZCompressStream(CStream* target, CStream* source) {
    int64_t position = source->GetPosition();
    // The whole block is compressed wherever the position stands; it is put back at the end.
    source->SetPosition(0);
    CStream compressed(0);
    Stream_Deflate(source, &compressed, Z_DEFAULT_COMPRESSION);
    // The length word is the block length; the bytes after the zlib data are zero.
    target->WriteInteger(static_cast<int32_t>(compressed.GetSize()));
    // The deflate loop left the position behind the packed bytes, and CopyFrom reads from the
    // position.
    compressed.SetPosition(0);
    target->CopyFrom(&compressed, compressed.GetSize(), false);
    source->SetPosition(position);
    return position;
}

CStream* ZDecompressStream(CStream* stream) {
    int32_t length = stream->ReadInteger();
    CStream packed(0);
    // Borrowing saves a copy and moves the outer stream past the whole record, however few of its
    // bytes inflate needs. It also cuts a length that exceeds the remaining data.
    if (length > 0) packed.CopyFrom(stream, length, true);
    packed.SetPosition(0);
    g_MainConsole->Output("ZDecompressStream %d\n", length);
    auto* result = new CStream(0);
    // A length of zero or below leaves packed empty, which fails here as well.
    if (Stream_Inflate(&packed, result) != Z_OK) {
        delete result;
        return nullptr;
    }
    g_MainConsole->Output("Done ZDecompressStream\n");
    result->SetPosition(0);
    return result;
}
