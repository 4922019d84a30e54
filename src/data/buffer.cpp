/*
 * Implements byte buffers addressed by handle: typed, text and raw access through a moving cursor,
 * and the table that owns the buffers. A typed write aligns the cursor, encodes the value as
 * little-endian bytes and stores them, and at the end of the data it grows, wraps or refuses
 * according to the kind; a typed read decodes the same layout. Resize replaces the memory block,
 * so a copy of m_pData must not be kept across a call that may grow. The saved-value writer and
 * reader use the same typed calls, and the reader checks the used size first.
 */
#include "data/buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "data/buffer_internal.h"
#include "data/buffer_network.h"
#include "foundation/console.h"
#include "foundation/memory.h"

namespace buffer_detail {

const char* ValueText(const VMValue& value) {
    if (VMValue_Kind(value) == VALUE_STRING && value.str != nullptr) return value.str;
    return "";
}

void SetReal(VMValue& out, double d) {
    FreeValue(&out);
    out.val = d;
    out.kind = VALUE_REAL;
}

// Takes over the text without copying it: the value frees it later, so the caller must hand in an
// allocated block and not use it as its own afterwards.
void SetText(VMValue& out, char* text) {
    FreeValue(&out);
    out.str = text;
    out.kind = VALUE_STRING;
}

// Converting a finite double beyond the float range is undefined in C++, so those values are
// settled by hand. 3.5e38 lies past the rounding limit of about 3.4028236e38 and gives infinity,
// while a value just above the largest float gives the largest float. NaN and infinities take the
// plain cast.
float ToFloat(double d) {
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (std::isfinite(d) && std::fabs(d) > kLargest) {
        // Round to nearest: from half a step (2^103) past the largest float on, the result is infinite.
        bool infinite = std::fabs(d) >= kLargest + std::ldexp(1.0, 103);
        return std::copysign(infinite ? HUGE_VALF : std::numeric_limits<float>::max(),
                             static_cast<float>(d > 0 ? 1 : -1));
    }
    return static_cast<float>(d);
}

// Shifting instead of copying memory fixes the byte order whatever the processor: 0x1234 in two
// bytes is stored as 34 12. Bits above n bytes are dropped, which is how a value too large for its
// type wraps round.
static void PutLE(uint8_t* bytes, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

static uint64_t GetLE(const uint8_t* bytes, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return v;
}

// Turns a value into the bytes to store, and returns false for a type it cannot encode or a text
// that is too long. For a text, out->data points at the value's own characters, so the value must
// outlive the Encoded. The length counts the terminator: "ab" takes 3 bytes.
bool EncodeLE(int type, const VMValue& value, Encoded* out) {
    out->data = out->bytes;
    if (type == eBuffer_String) {
        const char* text = ValueText(value);
        size_t length = std::strlen(text) + 1;
        if (length > static_cast<size_t>(kBufferMaxSize)) return false;
        out->data = reinterpret_cast<const uint8_t*>(text);
        out->length = static_cast<int>(length);
        return true;
    }
    double d = ValueAsReal(value);
    switch (type) {
    case eBuffer_U8:
    case eBuffer_S8:
        PutLE(out->bytes, static_cast<uint32_t>(Value_TruncInt32(d)), 1);
        break;
    case eBuffer_U16:
    case eBuffer_S16:
        PutLE(out->bytes, static_cast<uint32_t>(Value_TruncInt32(d)), 2);
        break;
    case eBuffer_U32:
        // Goes through 64 bits because the upper half of the unsigned range does not fit an int32:
        // 4294967295 is stored as FF FF FF FF.
        PutLE(out->bytes, static_cast<uint64_t>(Value_TruncInt64(d)), 4);
        break;
    case eBuffer_S32:
        PutLE(out->bytes, static_cast<uint32_t>(Value_TruncInt32(d)), 4);
        break;
    case eBuffer_F32: {
        float f = ToFloat(d);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        PutLE(out->bytes, bits, 4);
        break;
    }
    case eBuffer_F64:
    // Both types carry the bit pattern of the double, and DecodeLE treats them alike, so a number
    // written as one reads back the same as the other.
    case eBuffer_U64: {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        PutLE(out->bytes, bits, 8);
        break;
    }
    case eBuffer_Bool:
        out->bytes[0] = d > 0.5 ? 1 : 0;
        break;
    default:
        return false;
    }
    out->length = Buffer_SizeOf(type);
    return true;
}

// The cast to the exact width restores the sign: the byte FF gives 255 as U8 and -1 as S8. The
// caller must supply as many bytes as Buffer_SizeOf names; an unknown type gives 0.
double DecodeLE(int type, const uint8_t* bytes) {
    switch (type) {
    case eBuffer_U8:
    case eBuffer_Bool:
        return bytes[0];
    case eBuffer_S8:
        return static_cast<int8_t>(bytes[0]);
    case eBuffer_U16:
        return static_cast<uint16_t>(GetLE(bytes, 2));
    case eBuffer_S16:
        return static_cast<int16_t>(GetLE(bytes, 2));
    case eBuffer_U32:
        return static_cast<uint32_t>(GetLE(bytes, 4));
    case eBuffer_S32:
        return static_cast<int32_t>(GetLE(bytes, 4));
    case eBuffer_F32: {
        uint32_t bits = static_cast<uint32_t>(GetLE(bytes, 4));
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case eBuffer_F64:
    case eBuffer_U64: {
        uint64_t bits = GetLE(bytes, 8);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    default:
        return 0.0;
    }
}

} // namespace buffer_detail

using namespace buffer_detail;

// Answers 0 for a text, whose length depends on its content, and for an unknown type. Read and
// Peek use that 0 to recognise types they cannot decode as numbers.
int Buffer_SizeOf(int type) {
    switch (type) {
    case eBuffer_U8:
    case eBuffer_S8:
    case eBuffer_Bool:
        return 1;
    case eBuffer_U16:
    case eBuffer_S16:
    case eBuffer_F16:
        return 2;
    case eBuffer_U32:
    case eBuffer_S32:
    case eBuffer_F32:
        return 4;
    case eBuffer_F64:
    case eBuffer_U64:
        return 8;
    default:
        return 0;
    }
}

// Rounds up to a power of two, which the mask in AlignUp relies on, and gives at least 1, so the
// divisions by the alignment cannot hit zero. 0 gives 1, 3 gives 4 and 300 gives 512.
int Buffer_Alignment(int requested) {
    int low = requested & 511;
    int alignment = 1;
    while (alignment < low) alignment <<= 1;
    return alignment;
}

static int ClampSize(int size) { return std::clamp(size, 0, kBufferMaxSize); }

static int ClampPosition(int64_t p) {
    return static_cast<int>(std::clamp<int64_t>(p, 0, std::numeric_limits<int>::max()));
}

// Works for powers of two: with an alignment of 16, address 0x1003 becomes 0x1010. The address
// moves by at most alignment - 1 bytes, which is why blocks are allocated with m_Alignment bytes
// to spare.
static uint8_t* AlignUp(uint8_t* p, int alignment) {
    uintptr_t a = static_cast<uintptr_t>(alignment);
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + a - 1) & ~(a - 1));
}

// ---------------------------------------------------------------------------------------------------
// Creation

IBuffer::IBuffer(int size, int kind, int alignment) {
    // Clamped first so that adding the alignment below cannot overflow. The spare bytes also make
    // the request larger than zero for an empty buffer, so a null m_pRawData means that the
    // allocation failed.
    size = ClampSize(size);
    m_Alignment = Buffer_Alignment(alignment);
    m_Kind = kind;
    // A size a game asked for: without the memory the buffer is left empty (CreateBuffer refuses it).
    m_pRawData = static_cast<uint8_t*>(QV_TRY_ALLOC(static_cast<size_t>(size + m_Alignment), true));
    if (m_pRawData) {
        m_RawSize = size + m_Alignment;
        m_pData = AlignUp(m_pRawData, m_Alignment);
        m_Size = size;
        m_UsedSize = size;
    }
    m_Scratch = MakeUndefined();
}

IBuffer::IBuffer() { m_Scratch = MakeUndefined(); }

// Uses the caller's block in place, without moving its start to the alignment. A null block gives
// an empty buffer whatever the size says. With ownsData the block must come from MemoryManager,
// because the destructor frees it there.
IBuffer::IBuffer(void* block, int size, int kind, int alignment, bool ownsData) {
    m_pRawData = static_cast<uint8_t*>(block);
    m_pData = m_pRawData;
    m_Size = block != nullptr ? ClampSize(size) : 0;
    m_RawSize = m_Size;
    m_Alignment = Buffer_Alignment(alignment);
    m_Kind = kind;
    m_UsedSize = m_Size;
    m_OwnsData = ownsData;
    m_Scratch = MakeUndefined();
}

IBuffer::~IBuffer() {
    FreeValue(&m_Scratch);
    // Frees the raw pointer, since m_pData may have been moved forward inside the block.
    if (m_OwnsData && m_pRawData != nullptr) MemoryManager::Free(m_pRawData);
}

// ---------------------------------------------------------------------------------------------------
// Cursor helpers

void IBuffer::AlignPosition() {
    if (m_Alignment <= 1) return;
    // Rounds position plus base up to a multiple of the alignment, then takes the base off again.
    // With alignment 4 and base 0, position 5 becomes 8; with base 2 it becomes 6, because 6 + 2
    // is the multiple. The negative branch rounds towards minus infinity, which plain division
    // would not.
    int64_t a = m_Alignment;
    int64_t p = static_cast<int64_t>(m_Position) + m_AlignmentBase + a - 1;
    p = (p >= 0 ? p / a : -((-p + a - 1) / a)) * a - m_AlignmentBase;
    m_Position = ClampPosition(p);
}

void IBuffer::WrapPosition() { MoveWrapped(m_Position); }

// Brings a position past the end back into the data and records in m_AlignmentBase what the wrap
// did to the alignment. With size 10 and alignment 4, position 12 becomes 2 and the base becomes
// 2, so the sum is still a multiple of 4, as 12 was. A negative position is clamped to 0, so Seek
// must add whole turns before it calls this.
void IBuffer::MoveWrapped(int64_t position) {
    if (m_Size <= 0 || position < m_Size) {
        m_Position = ClampPosition(position);
        return;
    }
    int64_t wraps = position / m_Size;
    m_Position = static_cast<int>(position - wraps * m_Size);
    m_AlignmentBase = static_cast<int>((m_AlignmentBase + wraps * (m_Size % m_Alignment)) % m_Alignment);
}

// Needs m_Size above 0, which the callers check before they get here. The remainder of a negative
// offset is negative in C++, hence the correction: -1 in 10 bytes gives 9.
int IBuffer::ReduceOffset(int64_t offset) const {
    int64_t r = offset % m_Size;
    return static_cast<int>(r < 0 ? r + m_Size : r);
}

// Doubles the size until it holds the limit, so a run of small writes does not copy the data each
// time: 100 bytes that must hold 250 become 400. Past the largest size it asks for just the limit,
// and if the doubled block cannot be had it tries once more with the limit alone.
bool IBuffer::GrowFor(int64_t needed, bool strictlyAbove) {
    int64_t limit = strictlyAbove ? needed + 1 : needed;
    if (limit > kBufferMaxSize) return false;
    int64_t size = m_Size > 0 ? m_Size : limit;
    while (size < limit) size *= 2;
    if (size > kBufferMaxSize) size = limit;
    return Resize(static_cast<int>(size)) || (size > limit && Resize(static_cast<int>(limit)));
}

// The used size can rise here but not fall, and it stays within m_Size.
void IBuffer::NoteUsed(int64_t end) {
    m_UsedSize = static_cast<int>(std::min<int64_t>(std::max<int64_t>(end, m_UsedSize), m_Size));
}

// The offset must already lie inside the data. A value that crosses the end goes on at the start:
// 4 bytes at offset 8 of 10 land at 8, 9, 0 and 1.
void IBuffer::StoreWrapped(int offset, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        m_pData[offset] = bytes[i];
        if (++offset >= m_Size) offset = 0;
    }
}

void IBuffer::LoadWrapped(int offset, uint8_t* bytes, int count) const {
    for (int i = 0; i < count; ++i) {
        bytes[i] = m_pData[offset];
        if (++offset >= m_Size) offset = 0;
    }
}

// Returns a new block that the caller owns. The consumed count includes the terminator if one was
// found: "ab" with its zero consumes 3, while two characters that run up to the end of the data
// consume 2. When wrapping, the scan covers the whole buffer at most once.
char* IBuffer::ReadText(int offset, bool wrap, int* consumed) const {
    // Peer data need not hold a terminator: never look past the data.
    int limit = wrap ? m_Size : m_Size - offset;
    int length = 0;
    int at = offset;
    while (length < limit && m_pData[at] != 0) {
        ++length;
        if (++at >= m_Size) at = 0;
    }
    // Nothing below writes the last byte, so the block has to arrive cleared for the text to be
    // terminated.
    char* text = static_cast<char*>(QV_ALLOC(static_cast<size_t>(length) + 1, true));
    if (wrap) {
        LoadWrapped(offset, reinterpret_cast<uint8_t*>(text), length);
    } else if (length > 0) {
        std::memcpy(text, m_pData + offset, static_cast<size_t>(length));
    }
    *consumed = length < limit ? length + 1 : length;
    return text;
}

// ---------------------------------------------------------------------------------------------------
// Typed access

int IBuffer::Write(int type, const VMValue& value) {
    AlignPosition();
    if (Wraps()) {
        if (m_Size <= 0) return kBufferNoRoom;
        WrapPosition();
    }
    // The cursor may stand beyond the end after a Seek. A grow buffer extends itself to reach it;
    // the other kinds that do not wrap refuse here.
    if (m_Position >= m_Size && m_Kind != eBuffer_Grow) return kBufferNoRoom;

    Encoded e;
    if (!EncodeLE(type, value, &e)) return kBufferBadType;

    int64_t end = static_cast<int64_t>(m_Position) + e.length;
    if (end > m_Size) {
        if (m_Kind == eBuffer_Grow) {
            // With 16 bytes and the cursor at 14, an S32 ends at 18 and the buffer doubles to 32.
            // This replaces m_pData, so the store below must read the member afresh.
            if (!GrowFor(end, false)) return kBufferNoRoom;
        } else if (!Wraps()) {
            return kBufferNoRoom;
        }
    }
    if (Wraps()) {
        StoreWrapped(m_Position, e.data, e.length);
        MoveWrapped(end);
    } else {
        std::memcpy(m_pData + m_Position, e.data, static_cast<size_t>(e.length));
        m_Position = static_cast<int>(end);
    }
    NoteUsed(m_Position);
    return kBufferOk;
}

int IBuffer::Read(int type, VMValue& out) {
    SetReal(out, 0.0);
    AlignPosition();
    if (Wraps()) WrapPosition();
    // Also catches an empty wrapping buffer, so the wrapped loads below are not reached with a
    // size of 0. Running out of data is reported through the value, with the status still
    // kBufferOk.
    if (m_Position >= m_Size) {
        SetReal(out, kBufferNoData);
        return kBufferOk;
    }
    if (type == eBuffer_String) {
        int consumed = 0;
        SetText(out, ReadText(m_Position, Wraps(), &consumed));
        if (Wraps()) {
            MoveWrapped(static_cast<int64_t>(m_Position) + consumed);
        } else {
            m_Position += consumed;
        }
        return kBufferOk;
    }
    int n = Buffer_SizeOf(type);
    if (!Wraps() && static_cast<int64_t>(m_Position) + n > m_Size) {
        SetReal(out, kBufferNoData);
        return kBufferOk;
    }
    uint8_t bytes[8] = {};
    if (Wraps()) {
        LoadWrapped(m_Position, bytes, n);
    } else if (n > 0) {
        std::memcpy(bytes, m_pData + m_Position, static_cast<size_t>(n));
    }
    // The cursor moves before the type is refused, so an F16 is stepped over by its 2 bytes
    // although its value stays 0.
    m_Position += n;
    if (Wraps()) WrapPosition();
    if (type == eBuffer_F16 || n == 0) return kBufferBadType;
    SetReal(out, DecodeLE(type, bytes));
    return kBufferOk;
}

// Leaves the cursor alone and applies no alignment. A negative offset, a range past the end, a
// text or another type it does not decode gives 0.
void IBuffer::Peek(int offset, int type, VMValue& out) {
    SetReal(out, 0.0);
    if (offset < 0) return;
    if (Wraps()) {
        if (m_Size <= 0) return;
        if (offset >= m_Size) offset = ReduceOffset(offset);
    }
    int n = Buffer_SizeOf(type);
    if (n == 0 || type == eBuffer_F16 || type == eBuffer_U64) return;
    uint8_t bytes[8] = {};
    if (Wraps()) {
        LoadWrapped(offset, bytes, n);
    } else {
        if (static_cast<int64_t>(offset) + n > m_Size) return;
        std::memcpy(bytes, m_pData + offset, static_cast<size_t>(n));
    }
    SetReal(out, DecodeLE(type, bytes));
}

// Like Peek it ignores cursor and alignment, but it does accept a text, terminator included. A
// value that does not fit is dropped whole, and the buffer does not grow for it, whatever its
// kind.
void IBuffer::Poke(int offset, int type, const VMValue& value) {
    if (offset < 0) return;
    if (type == eBuffer_F16 || type == eBuffer_U64) return;
    Encoded e;
    if (!EncodeLE(type, value, &e)) return;
    if (Wraps()) {
        if (m_Size <= 0) return;
        if (offset >= m_Size) offset = ReduceOffset(offset);
        NoteUsed(static_cast<int64_t>(offset) + e.length);
        StoreWrapped(offset, e.data, e.length);
        return;
    }
    if (static_cast<int64_t>(offset) + e.length > m_Size) return;
    NoteUsed(static_cast<int64_t>(offset) + e.length);
    std::memmove(m_pData + offset, e.data, static_cast<size_t>(e.length));
}

// Base 0 counts from the start, 1 from the cursor and 2 backwards from the end, so offset 3 from
// the end of 10 bytes gives 7. Another base just answers the current position.
int IBuffer::Seek(int base, int offset) {
    switch (base) {
    case 0:
        m_Position = std::max(offset, 0);
        m_AlignmentBase = 0;
        break;
    case 1: {
        int64_t p = static_cast<int64_t>(m_Position) + offset;
        if (Wraps() && m_Size > 0) {
            if (p < 0) {
                // Adds as many whole turns as make the position non-negative and corrects the base
                // to match. With size 10, alignment 4 and the cursor at 3, an offset of -5 gives
                // -2, then 8 with base 2: the sum 10 leaves the same remainder by 4 as -2.
                int64_t adds = (-p + m_Size - 1) / m_Size;
                p += adds * m_Size;
                int64_t step = m_Alignment - m_Size % m_Alignment;
                m_AlignmentBase = static_cast<int>((m_AlignmentBase + adds * step) % m_Alignment);
            }
            MoveWrapped(p);
        } else {
            m_Position = ClampPosition(p);
        }
        break;
    }
    case 2:
        m_Position = m_Size - std::min(m_Size, std::max(offset, 0));
        m_AlignmentBase = 0;
        break;
    default:
        break;
    }
    return m_Position;
}

// A null text is stored as the single character 4, so that ReadString can tell it from an empty
// one. A real text made of just that character therefore reads back as null.
int IBuffer::WriteString(const char* text) {
    FreeValue(&m_Scratch);
    m_Scratch = MakeString(text != nullptr ? text : "\x04");
    int result = Write(eBuffer_String, m_Scratch);
    FreeValue(&m_Scratch);
    return result;
}

char* IBuffer::ReadString() {
    Read(eBuffer_String, m_Scratch);
    char* text = nullptr;
    if (VMValue_Kind(m_Scratch) == VALUE_STRING && m_Scratch.str != nullptr &&
        std::strcmp(m_Scratch.str, "\x04") != 0) {
        text = m_Scratch.str;
        // Clearing the pointer moves ownership to the caller; otherwise the FreeValue below would
        // release the text being returned.
        m_Scratch.str = nullptr;
    }
    FreeValue(&m_Scratch);
    return text;
}

// ---------------------------------------------------------------------------------------------------
// Raw ranges

int IBuffer::WriteBytes(const void* bytes, int count, int elementSize) {
    // Multiplied in 64 bits, since count times elementSize can exceed an int. The result of the
    // method is in bytes, not elements.
    int64_t n = static_cast<int64_t>(count) * elementSize;
    if (n <= 0 || bytes == nullptr) return 0;
    const auto* src = static_cast<const uint8_t*>(bytes);
    if (m_Kind == eBuffer_Grow) {
        if (m_Position < 0) m_Position = 0;
        int64_t end = static_cast<int64_t>(m_Position) + n;
        if (end > kBufferMaxSize) return 0;
        // Grows to the exact end, without the doubling that typed writes use, and writes nothing
        // if the memory is refused.
        if (end > m_Size && !Resize(static_cast<int>(end))) return 0;
    } else if (m_Size <= 0) {
        return 0;
    }
    if (Wraps()) {
        m_Position = ReduceOffset(m_Position);
        int64_t left = n;
        int at = m_Position;
        // Copies in runs up to the end of the data. With size 10, cursor 7 and 12 bytes, the runs
        // are 3 and 9, and the cursor ends at 9; data longer than the buffer overwrites its own
        // beginning.
        while (left > 0) {
            int chunk = static_cast<int>(std::min<int64_t>(left, m_Size - at));
            std::memmove(m_pData + at, src, static_cast<size_t>(chunk));
            NoteUsed(static_cast<int64_t>(at) + chunk);
            src += chunk;
            left -= chunk;
            at += chunk;
            if (at >= m_Size) at = 0;
        }
        m_Position = ReduceOffset(static_cast<int64_t>(m_Position) + n);
        return static_cast<int>(n);
    }
    if (m_Position < 0 || m_Position >= m_Size) return 0;
    // Without wrapping, the part that does not fit is cut off: 5 bytes at position 8 of 10 store
    // 2, and 2 is returned.
    n = std::min<int64_t>(n, m_Size - m_Position);
    std::memmove(m_pData + m_Position, src, static_cast<size_t>(n));
    m_Position += static_cast<int>(n);
    NoteUsed(m_Position);
    return static_cast<int>(n);
}

// Mirrors WriteBytes. A wrapping buffer delivers the full count, repeating its data if the count
// exceeds the size; the other kinds stop at the end and return the shorter number of bytes.
int IBuffer::ReadBytes(void* out, int count, int elementSize) {
    int64_t n = static_cast<int64_t>(count) * elementSize;
    if (n <= 0 || out == nullptr || m_Size <= 0) return 0;
    auto* dst = static_cast<uint8_t*>(out);
    if (Wraps()) {
        m_Position = ReduceOffset(m_Position);
        int64_t left = n;
        int at = m_Position;
        while (left > 0) {
            int chunk = static_cast<int>(std::min<int64_t>(left, m_Size - at));
            std::memcpy(dst, m_pData + at, static_cast<size_t>(chunk));
            dst += chunk;
            left -= chunk;
            at += chunk;
            if (at >= m_Size) at = 0;
        }
        m_Position = ReduceOffset(static_cast<int64_t>(m_Position) + n);
        return static_cast<int>(n);
    }
    if (m_Position < 0 || m_Position >= m_Size) return 0;
    n = std::min<int64_t>(n, m_Size - m_Position);
    std::memcpy(dst, m_pData + m_Position, static_cast<size_t>(n));
    m_Position += static_cast<int>(n);
    return static_cast<int>(n);
}

bool IBuffer::Resize(int newSize) {
    newSize = ClampSize(newSize);
    int rawSize = newSize + m_Alignment;
    auto* raw = static_cast<uint8_t*>(QV_TRY_ALLOC(static_cast<size_t>(rawSize), true));
    // The old block is still in place here, so a failed resize leaves the buffer as it was.
    if (!raw) return false;
    uint8_t* data = AlignUp(raw, m_Alignment);
    if (m_pData != nullptr) std::memcpy(data, m_pData, static_cast<size_t>(std::min(m_Size, newSize)));
    if (m_OwnsData && m_pRawData != nullptr) MemoryManager::Free(m_pRawData);
    m_pRawData = raw;
    m_RawSize = rawSize;
    m_pData = data;
    m_Size = newSize;
    // The new block belongs to the buffer even if the old one was borrowed; a borrowed block is
    // not freed and stays with its owner.
    m_OwnsData = true;
    if (m_Position >= newSize) {
        m_Position = 0;
        m_AlignmentBase = 0;
    }
    m_UsedSize = std::min(std::max(m_Position, m_UsedSize), newSize);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// The table

static IBuffer** g_Buffers = nullptr;
// The capacity of the table, not the number of live buffers: free slots hold null.
static int g_BufferSlots = 0;

// Finds the lowest free slot but does not reserve it, so two calls without a store between them
// give the same number. A full table of 32 grows to 64 and answers 32, the first new slot. The new
// slots are set to null because lookups take anything else for a live buffer.
int Buffer_FindFreeSlot() {
    for (int i = 0; i < g_BufferSlots; ++i) {
        if (g_Buffers[i] == nullptr) return i;
    }
    int first = g_BufferSlots;
    int slots = g_BufferSlots == 0 ? 32 : g_BufferSlots * 2;
    g_Buffers = static_cast<IBuffer**>(QV_REALLOC(g_Buffers, sizeof(IBuffer*) * static_cast<size_t>(slots)));
    for (int i = first; i < slots; ++i) g_Buffers[i] = nullptr;
    g_BufferSlots = slots;
    return first;
}

IBuffer* Buffer_Get(int handle) {
    if (handle < 0 || handle >= g_BufferSlots) return nullptr;
    return g_Buffers[handle];
}

// The table takes ownership; Buffer_Delete destroys the object. Slots are filled again from the
// lowest, so an old handle may later name a different buffer.
int Buffer_Add(IBuffer* buffer) {
    int slot = Buffer_FindFreeSlot();
    g_Buffers[slot] = buffer;
    return slot;
}

int CreateBuffer(int size, int kind, int alignment) {
    IBuffer* buffer;
    if (kind == eBuffer_Fast) {
        buffer = new Buffer_Fast(size, alignment);
    } else if (kind == eBuffer_Network) {
        buffer = new Buffer_Network(size, alignment);
    } else {
        buffer = new Buffer_Standard(size, kind, alignment);
    }
    // The constructor cannot return a failure, so the missing block is tested here, before a
    // handle exists.
    if (!buffer->m_pRawData) {
        g_MainConsole->Output("Not enough memory for a buffer of %d bytes\n", size);
        delete buffer;
        return -1;
    }
    return Buffer_Add(buffer);
}

int Buffer_CreateFromData(void* block, int size, bool ownsData) {
    return Buffer_Add(new Buffer_Standard(block, size, eBuffer_Fixed, 1, ownsData));
}

void Buffer_Delete(int handle) {
    IBuffer* buffer = Buffer_Get(handle);
    if (buffer == nullptr) return;
    // The slot is emptied before the object is destroyed, so a lookup during the destructor finds
    // null.
    g_Buffers[handle] = nullptr;
    delete buffer;
}

void Buffer_DeleteAll() {
    for (int i = 0; i < g_BufferSlots; ++i) Buffer_Delete(i);
}

int Buffer_SlotCount() { return g_BufferSlots; }

// ---------------------------------------------------------------------------------------------------
// Saved values

void BufferValueWriter::WriteS32(int32_t v) { m_buffer->Write(eBuffer_S32, MakeReal(v)); }

void BufferValueWriter::WriteF64(double v) { m_buffer->Write(eBuffer_F64, MakeReal(v)); }

void BufferValueWriter::WriteString(const char* text) { m_buffer->WriteString(text); }

int64_t BufferValueReader::Remaining() const {
    // What was written (or loaded), not the room a grow buffer keeps behind it.
    return std::max<int64_t>(0, static_cast<int64_t>(m_buffer->m_UsedSize) - m_buffer->m_Position);
}

// The length is tested first because Read reports missing data as an ordinary number with an ok
// status, which could not be told from a saved value. On false, *out is left untouched.
static bool ReadNumber(IBuffer* buffer, int type, int64_t remaining, double* out) {
    if (remaining < Buffer_SizeOf(type)) return false;
    VMValue v = MakeUndefined();
    buffer->Read(type, v);
    *out = ValueAsReal(v);
    FreeValue(&v);
    return true;
}

bool BufferValueReader::ReadS32(int32_t* v) {
    double d;
    if (!ReadNumber(m_buffer, eBuffer_S32, Remaining(), &d)) return false;
    *v = static_cast<int32_t>(d);
    return true;
}

bool BufferValueReader::ReadF64(double* v) { return ReadNumber(m_buffer, eBuffer_F64, Remaining(), v); }

// Requires a terminator within the used bytes; without this test ReadText would accept a cut-off
// text that runs to the end of the data. True with a null *text means that a null was saved. The
// caller owns the text.
bool BufferValueReader::ReadString(char** text) {
    int64_t remaining = Remaining();
    if (remaining <= 0 ||
        std::memchr(m_buffer->m_pData + m_buffer->m_Position, 0, static_cast<size_t>(remaining)) == nullptr)
        return false;
    *text = m_buffer->ReadString();
    return true;
}
