// Operations over ranges of a buffer: fill, copies, files, base64, digests and surface read-back.
#include <algorithm>
#include <cstring>
#include <vector>

#include "data/buffer.h"
#include "data/buffer_internal.h"
#include "foundation/console.h"
#include "foundation/digest.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"

using namespace buffer_detail;

namespace {

// Both hooks stay null until installed. GetSurface tests its hook before use, and users of
// Buffer_VertexSource have to do the same.
BufferSurfaceReadback g_SurfaceReadback = nullptr;
BufferVertexSource g_VertexSource = nullptr;

// The C++ remainder takes the sign of the dividend, so a negative one is shifted up by m: -3 with
// m 10 gives 7. m must be above 0 and within int range.
int ModPositive(int64_t v, int64_t m) {
    int64_t r = v % m;
    return static_cast<int>(r < 0 ? r + m : r);
}

// Shared by CopyData and CopyToMemory: dest is either a buffer (may grow, keeps its used size) or a plain
// block of destLength bytes.
int CopyRange(IBuffer* destBuffer, uint8_t* destMem, int destLength, const uint8_t* src, int srcLength,
              int srcOffset, int size, int destOffset, bool mayGrow, bool destWraps, bool srcWraps) {
    if ((destBuffer == nullptr && destMem == nullptr) || src == nullptr || srcLength <= 0) return -1;
    // A negative size stands for the whole source length.
    int64_t n = size < 0 ? srcLength : size;
    int64_t a = srcOffset;
    if (srcWraps) {
        // The start is reduced and the count left as it is, so a wrapping source can repeat:
        // length 10, offset -2 and size 5 read bytes 8, 9, 0, 1, 2. A range that ends before the
        // wrap drops the flag and can take the single-move path.
        a = ModPositive(a, srcLength);
        if (a + n <= srcLength) srcWraps = false;
    } else {
        // An offset past the end is pulled back to the last byte instead of failing: length 10,
        // offset 50 and size 4 copy the one byte at 9.
        a = std::clamp<int64_t>(a, 0, srcLength - 1);
        n = std::min<int64_t>(n, srcLength - a);
    }

    int64_t c = destOffset;
    int destSize = destBuffer != nullptr ? destBuffer->m_Size : destLength;
    std::vector<uint8_t> staged;
    if (!mayGrow) {
        if (destSize <= 0) return -1;
        // A wrapping destination does not shorten the count, so a copy longer than the destination
        // overwrites its own earlier bytes. Without wrapping the count is cut at the end.
        if (destWraps) {
            c = ModPositive(c, destSize);
        } else {
            c = std::max<int64_t>(c, 0);
            if (c >= destSize) return -1;
            n = std::min<int64_t>(n, destSize - c);
        }
    } else {
        c = std::max<int64_t>(c, 0);
        if (c + n > destSize) {
            // A plain block cannot be resized, and the size limit is tested in 64 bits before the
            // sum is narrowed for Resize.
            if (destBuffer == nullptr || c + n > kBufferMaxSize) return -1;
            // Growing frees the old block, which may be the source.
            const uint8_t* raw = destBuffer->m_pRawData;
            if (raw != nullptr && src >= raw && src < raw + destBuffer->m_RawSize) {
                // The whole source is staged, not just the range, so that a and the wrap at
                // srcLength still index it correctly.
                staged.assign(src, src + srcLength);
                src = staged.data();
            }
            if (!destBuffer->Resize(static_cast<int>(c + n))) return -1;
            destSize = destBuffer->m_Size;
        }
    }
    // Copying nothing still answers an offset, so callers that test for 0 or more count it as
    // success.
    if (n <= 0) return static_cast<int>(c);
    // The data address is fetched after any growth, because Resize may have replaced the block.
    uint8_t* dest = destBuffer != nullptr ? destBuffer->m_pData : destMem;
    // The used size is raised to the end of the copy, never lowered, and capped at the buffer's
    // size.
    auto noteUsed = [&](int64_t end) {
        if (destBuffer != nullptr)
            destBuffer->m_UsedSize = static_cast<int>(
                std::min<int64_t>(std::max<int64_t>(end, destBuffer->m_UsedSize), destBuffer->m_Size));
    };
    if (!destWraps && !srcWraps) {
        std::memmove(dest + c, src + a, static_cast<size_t>(n));
        noteUsed(c + n);
        return static_cast<int>(c + n);
    }
    while (n > 0) {
        // A chunk stops at whichever comes first: the bytes left, the end of the destination or
        // the end of the source. With a destination of 8, offset 6 and 5 bytes from a long enough
        // source, 2 bytes land at 6 and 3 at 0, and the answer is 3.
        int64_t chunk = std::min({n, destSize - c, srcLength - a});
        std::memmove(dest + c, src + a, static_cast<size_t>(chunk));
        noteUsed(c + chunk);
        c = (c + chunk) % destSize;
        a = (a + chunk) % srcLength;
        n -= chunk;
    }
    return static_cast<int>(c);
}

} // namespace

int IBuffer::CopyData(IBuffer* dest, const void* src, int srcLength, int srcOffset, int size, int destOffset,
                      bool mayGrow, bool destWraps, bool srcWraps) {
    if (dest == nullptr) return -1;
    return CopyRange(dest, nullptr, 0, static_cast<const uint8_t*>(src), srcLength, srcOffset, size,
                     destOffset, mayGrow, destWraps, srcWraps);
}

int IBuffer::CopyToMemory(void* dest, int destLength, const void* src, int srcLength, int srcOffset, int size,
                          int destOffset, bool destWraps, bool srcWraps) {
    if (dest == nullptr) return -1;
    return CopyRange(nullptr, static_cast<uint8_t*>(dest), destLength, static_cast<const uint8_t*>(src),
                     srcLength, srcOffset, size, destOffset, false, destWraps, srcWraps);
}

void IBuffer::CopyTo(int srcOffset, int size, IBuffer* dest, int destOffset) {
    if (dest == nullptr) return;
    // An empty destination may grow whatever its kind, since a size of 0 without growth makes the
    // copy fail.
    bool mayGrow = dest->m_Kind == eBuffer_Grow || dest->m_Size == 0;
    CopyData(dest, m_pData, m_Size, srcOffset, size, destOffset, mayGrow, dest->Wraps(), Wraps());
}

bool IBuffer::CopyOut(uint8_t** outBlock, int* outLength, int offset, int size, bool wrap) {
    *outBlock = nullptr;
    *outLength = 0;
    // The caller owns the new block and frees it through MemoryManager, as Save and Base64Encode
    // do. An empty range still yields a block, with length 0.
    int64_t n = size < 0 ? m_Size : size;
    if (wrap && Wraps() && m_Size > 0) {
        offset = ReduceOffset(offset);
    } else {
        // The inner maximum keeps the upper bound at 0 for an empty buffer; the next line then
        // brings the count to 0.
        offset = std::clamp(offset, 0, std::max(m_Size - 1, 0));
        n = std::min<int64_t>(n, m_Size - offset);
        wrap = false;
    }
    n = std::max<int64_t>(n, 0);
    auto* block = static_cast<uint8_t*>(QV_ALLOC(static_cast<size_t>(std::max<int64_t>(n, 1)), true));
    if (wrap) {
        LoadWrapped(offset, block, static_cast<int>(n));
    } else if (n > 0) {
        std::memcpy(block, m_pData + offset, static_cast<size_t>(n));
    }
    *outBlock = block;
    *outLength = static_cast<int>(n);
    return true;
}

bool IBuffer::CopyIn(const void* bytes, int length, int srcOffset, int size, int destOffset) {
    bool mayGrow = m_Kind == eBuffer_Grow || m_Size == 0;
    return CopyData(this, bytes, length, srcOffset, size, destOffset, mayGrow, Wraps(), false) >= 0;
}

void IBuffer::Fill(int offset, int size, int type, const VMValue& value) {
    int d = m_Size;
    if (d <= 0) return;
    // These two types cannot be used for filling; the buffer stays untouched.
    if (type == eBuffer_F16 || type == eBuffer_U64) return;
    Encoded e;
    if (!EncodeLE(type, value, &e)) return;
    // The value's text could live in this buffer: keep a copy while the range is overwritten.
    std::vector<uint8_t> bytes(e.data, e.data + e.length);
    // For a wrap buffer the count is not limited to the size, so a longer fill goes round and
    // overwrites its beginning.
    int64_t left = size < 0 ? d : size;
    int64_t at;
    if (Wraps()) {
        at = ReduceOffset(offset);
    } else {
        if (offset < 0 || offset >= d) return;
        at = offset;
        left = std::min<int64_t>(left, d - offset);
    }
    bool first = true;
    while (left > 0) {
        bool stored = false;
        // A start off the alignment is not written to: with alignment 4 and offset 1, bytes 1 to 3
        // become zero and the first value lands at 4. From an aligned start, 16-bit values over 10
        // bytes land at 0, 4 and 8, with zeros between them.
        if (e.length <= left && (!first || at % m_Alignment == 0)) {
            NoteUsed(at + e.length);
            if (Wraps()) {
                StoreWrapped(static_cast<int>(at), bytes.data(), e.length);
            } else {
                std::memcpy(m_pData + at, bytes.data(), static_cast<size_t>(e.length));
            }
            at += e.length;
            left -= e.length;
            stored = true;
        }
        first = false;
        if (Wraps()) at %= d;
        // The outer remainder turns a full step into 0, so an aligned position gets no padding.
        // The padding is also held to the bytes left.
        int64_t pad = std::min<int64_t>((m_Alignment - at % m_Alignment) % m_Alignment, left);
        for (int64_t i = 0; i < pad; ++i) {
            m_pData[at] = 0;
            ++at;
            if (Wraps() && at >= d) at = 0;
        }
        // Padding that stops exactly at the end of a wrap buffer has already set the position to
        // 0, so the full size is noted instead.
        if (pad > 0) NoteUsed(Wraps() && at == 0 ? d : at);
        left -= pad;
        // A remainder too short for another value, with nothing to pad, would loop forever. It is
        // left as it was.
        if (!stored && pad == 0) break;
    }
}

bool IBuffer::Save(const char* fileName, int offset, int size) {
    if (fileName == nullptr) return false;
    uint8_t* block;
    int length;
    // The range is taken without wrapping, so a wrap buffer's range is also cut at the end of its
    // data.
    CopyOut(&block, &length, offset, size, false);
    bool ok = LoadSave_WriteSaveFile(fileName, block, length);
    MemoryManager::Free(block);
    return ok;
}

bool IBuffer::Load(const char* fileName, int srcOffset, int size, int destOffset) {
    if (fileName == nullptr) return false;
    // Web addresses are refused here instead of being looked up as file names.
    if (std::strncmp(fileName, "http://", 7) == 0 || std::strncmp(fileName, "https://", 8) == 0) return false;
    int length = 0;
    uint8_t* block = nullptr;
    // A save file takes precedence over a bundled file of the same name.
    if (LoadSave_SaveFileExists(fileName)) {
        block = static_cast<uint8_t*>(LoadSave_ReadSaveFile(fileName, &length));
    } else if (LoadSave_BundleFileExists(fileName)) {
        block = static_cast<uint8_t*>(LoadSave_ReadBundleFile(fileName, &length));
    }
    if (block == nullptr || length <= 0) { // an empty file loads nothing: a failure, not a 0-byte buffer
        MemoryManager::Free(block);
        return false;
    }
    CopyIn(block, length, srcOffset, size, destOffset);
    MemoryManager::Free(block);
    return true;
}

void IBuffer::Base64Encode(VMValue& out, int offset, int size) {
    uint8_t* block;
    int length;
    CopyOut(&block, &length, offset, size, false);
    // Four characters per started group of three bytes, plus the terminator: 4 bytes need 4 * 2 +
    // 1 = 9.
    size_t textSize = 4 * ((static_cast<size_t>(length) + 2) / 3) + 1;
    auto* text = static_cast<char*>(QV_ALLOC(textSize, true));
    Base64_Encode(block, length, text);
    MemoryManager::Free(block);
    SetText(out, text);
}

bool IBuffer::Base64Decode(const char* text, int destOffset, int size) {
    if (text == nullptr) return false;
    size_t textLength = std::strlen(text);
    // Bounds the text so that the decoded length plus its 4 extra bytes stays below kBufferMaxSize
    // and fits an int.
    if (textLength > static_cast<size_t>(kBufferMaxSize - 16) / 3 * 4) return false;
    // Decoded bytes followed by zeros up to this length.
    int length = static_cast<int>(textLength * 3 / 4 + 4);
    auto* block = static_cast<uint8_t*>(QV_ALLOC(static_cast<size_t>(length), true));
    Base64_Decode(text, length, block, false);
    // A negative size copies the whole block with its trailing zeros: 8 characters hold at most 6
    // bytes, but length is 10.
    CopyIn(block, length, 0, size, destOffset);
    MemoryManager::Free(block);
    return true;
}

// The digests' range: offset reduced or clamped, a wrap buffer's range continuing at its start.
static std::vector<uint8_t> DigestRange(const IBuffer& b, bool wraps, int offset, int size) {
    std::vector<uint8_t> bytes;
    if (b.m_Size <= 0) return bytes;
    int64_t n = size < 0 ? b.m_Size : size;
    int64_t at;
    if (wraps) {
        at = ModPositive(offset, b.m_Size);
    } else {
        at = std::clamp(offset, 0, b.m_Size - 1);
        n = std::min<int64_t>(n, b.m_Size - at);
    }
    bytes.resize(static_cast<size_t>(n));
    // After the first chunk the copy restarts at offset 0, as often as needed. With size 10,
    // offset 7 and 12 bytes wanted, the chunks are 3 and 9. A range that does not wrap is done in
    // one chunk.
    for (int64_t i = 0; i < n;) {
        int64_t chunk = std::min<int64_t>(n - i, b.m_Size - at);
        std::memcpy(bytes.data() + i, b.m_pData + at, static_cast<size_t>(chunk));
        i += chunk;
        at = 0;
    }
    return bytes;
}

void IBuffer::MD5(VMValue& out, int offset, int size) {
    // An empty buffer leaves out untouched, whereas SHA1 goes on and digests zero bytes.
    if (m_Size <= 0) return;
    std::vector<uint8_t> bytes = DigestRange(*this, Wraps(), offset, size);
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, bytes.data(), static_cast<unsigned int>(bytes.size()));
    MD5Final(&context);
    SetText(out, QV_STRDUP(MD5_DigestText(context).c_str()));
}

void IBuffer::SHA1(VMValue& out, int offset, int size) {
    std::vector<uint8_t> bytes = DigestRange(*this, Wraps(), offset, size);
    SHA1Context context;
    SHA1Reset(&context);
    SHA1Input(&context, bytes.data(), static_cast<unsigned int>(bytes.size()));
    SHA1Result(&context);
    SetText(out, QV_STRDUP(SHA1_DigestText(context).c_str()));
}

void Buffer_SetSurfaceReadback(BufferSurfaceReadback readback) { g_SurfaceReadback = readback; }
BufferSurfaceReadback Buffer_SurfaceReadback() { return g_SurfaceReadback; }

void Buffer_SetVertexSource(BufferVertexSource source) { g_VertexSource = source; }
BufferVertexSource Buffer_VertexSource() { return g_VertexSource; }

bool IBuffer::GetSurface(int surface, int /*mode*/, int offset, int rowGap) {
    if (g_SurfaceReadback == nullptr) {
        g_MainConsole->Output("buffer_get_surface: surfaces are not available yet\n");
        return false;
    }
    int width = 0;
    int height = 0;
    uint8_t* pixels = nullptr;
    // Tested before the read-back, while there is no pixel block to free.
    if (offset < 0 || rowGap < 0) return false;
    if (!g_SurfaceReadback(surface, &width, &height, &pixels)) return false;
    // Gaps lie between rows, with none after the last: a 2 by 2 surface at offset 0 with gap 4 has
    // rows of 8 bytes and ends at 12 + 8 = 20.
    int64_t row = static_cast<int64_t>(width) * 4;
    // Every row, gaps included, must land inside the data before anything is copied.
    int64_t last = height > 0 ? offset + (height - 1) * (row + rowGap) + row : offset;
    bool fits = width >= 0 && height >= 0 && offset + row * height <= m_Size && last <= m_Size;
    if (fits) {
        int64_t at = offset;
        for (int y = 0; y < height; ++y) {
            std::memcpy(m_pData + at, pixels + y * row, static_cast<size_t>(row));
            at += row + rowGap;
        }
        NoteUsed(last);
    }
    // The read-back handed over the block, so it is freed whether or not the pixels fitted.
    MemoryManager::Free(pixels);
    return fits;
}
