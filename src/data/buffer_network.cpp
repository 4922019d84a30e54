/*
 * Gives two buffer kinds their own typed operations on the data block, size and position they
 * inherit. In the network kind, a value is encoded into a small staging record first and copied
 * into the data afterwards, while reads decode straight from the data. Text, single bytes and
 * booleans go through the shared little-endian coder, as byte order makes no difference to them.
 * The fast kind skips the staging and moves single bytes. In both, Write and Read advance the
 * position, while Peek and Poke work at a given offset and leave it alone.
 */
#include "data/buffer_network.h"

#include <algorithm>
#include <cstring>

#include "data/buffer_internal.h"

using namespace buffer_detail;

namespace {

void PutBE32(uint8_t* bytes, uint32_t v) {
    bytes[0] = static_cast<uint8_t>(v >> 24);
    bytes[1] = static_cast<uint8_t>(v >> 16);
    bytes[2] = static_cast<uint8_t>(v >> 8);
    bytes[3] = static_cast<uint8_t>(v);
}

uint32_t GetBE32(const uint8_t* bytes) {
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

// Two big-endian words, the low-order word first.
void PutWords64(uint8_t* bytes, uint64_t v) {
    // The 64-bit value 0x1122334455667788 is stored as 55 66 77 88 11 22 33 44.
    PutBE32(bytes, static_cast<uint32_t>(v));
    PutBE32(bytes + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t GetWords64(const uint8_t* bytes) {
    return GetBE32(bytes) | (static_cast<uint64_t>(GetBE32(bytes + 4)) << 32);
}

bool EncodeNetwork(int type, const VMValue& value, Encoded* out) {
    if (type == eBuffer_String || type == eBuffer_U8 || type == eBuffer_S8 || type == eBuffer_Bool)
        return EncodeLE(type, value, out);
    out->data = out->bytes;
    double d = ValueAsReal(value);
    switch (type) {
    case eBuffer_U16:
    case eBuffer_S16: {
        // One conversion serves both signs, because just the low 16 bits are stored: -2 becomes
        // the bytes FF FE.
        auto v = static_cast<uint32_t>(Value_TruncInt32(d));
        out->bytes[0] = static_cast<uint8_t>(v >> 8);
        out->bytes[1] = static_cast<uint8_t>(v);
        break;
    }
    case eBuffer_U32:
        // Truncated through 64 bits, since unsigned values from 2147483648 up do not fit a signed
        // 32-bit integer.
        PutBE32(out->bytes, static_cast<uint32_t>(Value_TruncInt64(d)));
        break;
    case eBuffer_S32:
        PutBE32(out->bytes, static_cast<uint32_t>(Value_TruncInt32(d)));
        break;
    case eBuffer_F32: {
        float f = ToFloat(d);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        PutBE32(out->bytes, bits);
        break;
    }
    case eBuffer_F64: {
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        PutWords64(out->bytes, bits);
        break;
    }
    case eBuffer_U64:
        PutWords64(out->bytes, static_cast<uint64_t>(Value_TruncInt64(d)));
        break;
    // Type 7 and unknown types end here, before a length is set, so callers must not use the
    // record after false.
    default:
        return false;
    }
    out->length = Buffer_SizeOf(type);
    return true;
}

double DecodeNetwork(int type, const uint8_t* bytes) {
    switch (type) {
    case eBuffer_U16:
        return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
    case eBuffer_S16:
        // The bytes are joined as unsigned 16 bits first and reinterpreted after that: FF FE is
        // 65534, then -2.
        return static_cast<int16_t>(static_cast<uint16_t>((bytes[0] << 8) | bytes[1]));
    case eBuffer_U32:
        return GetBE32(bytes);
    case eBuffer_S32:
        return static_cast<int32_t>(GetBE32(bytes));
    case eBuffer_F32: {
        uint32_t bits = GetBE32(bytes);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    case eBuffer_F64: {
        uint64_t bits = GetWords64(bytes);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    case eBuffer_U64:
        return static_cast<double>(static_cast<int64_t>(GetWords64(bytes)));
    default:
        return DecodeLE(type, bytes);
    }
}

} // namespace

int Buffer_Network::Write(int type, const VMValue& value) {
    AlignPosition();
    Encoded e;
    // Encoding comes before growing, so an unsupported type leaves the size unchanged, though the
    // position has already been aligned.
    if (!EncodeNetwork(type, value, &e)) return kBufferBadType;
    int64_t end = static_cast<int64_t>(m_Position) + e.length;
    // An exact fit grows as well.
    if (end >= m_Size && !GrowFor(end, true)) return kBufferNoRoom;
    std::memcpy(m_pData + m_Position, e.data, static_cast<size_t>(e.length));
    m_Position = static_cast<int>(end);
    NoteUsed(m_Position);
    return kBufferOk;
}

int Buffer_Network::Read(int type, VMValue& out) {
    SetReal(out, 0.0);
    if (m_Position >= m_Size) return kBufferNoRoom;
    AlignPosition();
    if (type == eBuffer_String) {
        // Aligning can carry the position to the end after the first check passed. That case
        // answers Ok with the no-data value, while a read that starts at the end answers NoRoom.
        if (m_Position >= m_Size) {
            SetReal(out, kBufferNoData);
            return kBufferOk;
        }
        int consumed = 0;
        SetText(out, ReadText(m_Position, false, &consumed));
        m_Position += consumed;
        return kBufferOk;
    }
    int n = Buffer_SizeOf(type);
    if (n == 0 || type == eBuffer_F16) return kBufferBadType;
    int64_t end = static_cast<int64_t>(m_Position) + n;
    if (end > m_Size) {
        SetReal(out, kBufferNoData);
    } else {
        SetReal(out, DecodeNetwork(type, m_pData + m_Position));
    }
    // The position advances even when the value did not fit. With size 6 and position 4, a 4-byte
    // read yields -3 and leaves the position at 8, so the next read answers NoRoom.
    m_Position = static_cast<int>(std::min<int64_t>(end, 0x7FFFFFFF));
    return kBufferOk;
}

void Buffer_Network::Peek(int offset, int type, VMValue& out) {
    SetReal(out, 0.0);
    int n = Buffer_SizeOf(type);
    // Text has size 0, so peeking it leaves the real 0 in out, as does an offset where the value
    // would not fit whole.
    if (n == 0 || type == eBuffer_F16) return;
    if (offset < 0 || offset >= m_Size || static_cast<int64_t>(offset) + n > m_Size) return;
    SetReal(out, DecodeNetwork(type, m_pData + offset));
}

void Buffer_Network::Poke(int offset, int type, const VMValue& value) {
    if (offset < 0 || offset >= m_Size) return;
    Encoded e;
    if (!EncodeNetwork(type, value, &e)) return;
    // Poke does not grow the buffer: a value that would cross the end is dropped whole rather than
    // cut.
    if (static_cast<int64_t>(offset) + e.length > m_Size) return;
    NoteUsed(static_cast<int64_t>(offset) + e.length);
    // An encoded text points at the value's own characters, and memmove stays defined should they
    // overlap the target.
    std::memmove(m_pData + offset, e.data, static_cast<size_t>(e.length));
}

int Buffer_Fast::Write(int type, const VMValue& value) {
    // The type is tested before the position, so a wrong type answers -4 even at the end of the
    // data.
    if (type != eBuffer_U8) return kBufferFastBadType;
    if (m_Position < 0 || m_Position >= m_Size) return kBufferNoRoom;
    // The cast keeps the low eight bits: 300 is stored as 44 and -1 as 255.
    m_pData[m_Position++] = static_cast<uint8_t>(Value_TruncInt32(ValueAsReal(value)));
    return kBufferOk;
}

int Buffer_Fast::Read(int type, VMValue& out) {
    SetReal(out, 0.0);
    if (type != eBuffer_U8) return kBufferFastBadType;
    if (m_Position < 0 || m_Position >= m_Size) return kBufferNoRoom;
    SetReal(out, m_pData[m_Position++]);
    return kBufferOk;
}

void Buffer_Fast::Peek(int offset, int type, VMValue& out) {
    SetReal(out, 0.0);
    if (type == eBuffer_U8 && offset >= 0 && offset < m_Size) SetReal(out, m_pData[offset]);
}

void Buffer_Fast::Poke(int offset, int type, const VMValue& value) {
    if (type == eBuffer_U8 && offset >= 0 && offset < m_Size)
        m_pData[offset] = static_cast<uint8_t>(Value_TruncInt32(ValueAsReal(value)));
}
