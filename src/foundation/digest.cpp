/*
 * Computes table-driven CRC-32 values, MD5 and SHA-1 digests and base64 text, and narrows 64-bit
 * file positions to 32 bits. The CRC functions run in one call over the shared table g_Crc32Table.
 * MD5 and SHA-1 keep their progress in a caller's context: initialise it, feed it bytes in pieces
 * of any size, finish it, then turn the digest into lowercase hex. Both gather input in 64-byte
 * blocks and fold each full block into the running state, so how the input was split does not
 * change the result.
 */
#include "foundation/digest.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;

// Runs one byte value through eight shift steps, low bit first, folding the polynomial in whenever
// a 1 bit drops out. For i = 128 seven plain shifts leave 1, and the eighth gives 0xEDB88320.
constexpr uint32_t CrcEntry(uint32_t i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
    return c;
}

constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) table[i] = CrcEntry(i);
    return table;
}

} // namespace

// Constant-initialised, so hashes taken by other static initialisers are already right.
std::array<uint32_t, 256> g_Crc32Table = MakeCrcTable();

// Writes the same values the table starts with, so calling it again changes no hash. The table is
// writable and read without a lock.
void Crc32_BuildTable() {
    for (uint32_t i = 0; i < 256; ++i) g_Crc32Table[i] = CrcEntry(i);
}

namespace {
// Needs g_Crc32Table filled; the low byte of crc mixed with b picks the entry.
inline uint32_t CrcStep(uint32_t crc, unsigned char b) { return (crc >> 8) ^ g_Crc32Table[(crc ^ b) & 0xFF]; }
} // namespace

// Hashes up to the terminating zero, which is not included, so it agrees with Crc32_Buffer over
// the same bytes. The final value is returned without the closing inversion that common CRC-32
// tools apply; null and empty text both give 0xFFFFFFFF.
uint32_t Crc32_String(const char* text) {
    uint32_t crc = 0xFFFFFFFFu;
    if (!text) return crc;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        crc = CrcStep(crc, *p);
    return crc;
}

// A null pointer, or a zero or negative length, gives the starting value 0xFFFFFFFF.
uint32_t Crc32_Buffer(const void* data, int length) {
    uint32_t crc = 0xFFFFFFFFu;
    if (!data) return crc;
    auto* p = static_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i) crc = CrcStep(crc, p[i]);
    return crc;
}

// ---- MD5 ----

namespace {

// n must lie between 1 and 31: with 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Folds one 64-byte block into state. The words are assembled byte by byte as little-endian, so
// neither the host's byte order nor the alignment of block matters.
void Md5Transform(uint32_t state[4], const unsigned char block[64]) {
    static constexpr uint32_t kT[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    static constexpr int kS[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                   5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                   4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                   6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = uint32_t(block[i * 4]) | uint32_t(block[i * 4 + 1]) << 8 | uint32_t(block[i * 4 + 2]) << 16 |
               uint32_t(block[i * 4 + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Four rounds of 16 steps, each round with its own mixing function f and its own order g of
    // reading the words. The multipliers 5, 3 and 7 are odd, so a round still visits each of the
    // 16 words once; step 16, for example, reads word (5 * 16 + 1) & 15 = 1.
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        // Computed before the shuffle below, since it needs the old a and b.
        uint32_t next = b + Rotl(a + f + kT[i] + x[g], kS[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // The block's result is added to the earlier state, not stored over it; this chains the blocks
    // together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void MD5Init(MD5Context* context) {
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
}

void MD5Update(MD5Context* context, const unsigned char* bytes, unsigned int length) {
    // The bytes already waiting in the buffer, derived from the bit count, so it must be read
    // before the count grows.
    unsigned int index = (context->count[0] >> 3) & 0x3F;
    uint32_t bitsLow = length << 3;
    context->count[0] += bitsLow;
    // A sum smaller than what was added means the low word wrapped, so carry one. The three bits
    // that length << 3 pushes out are added to the high word separately: a length of 0x20000000
    // adds 0 to the low word and 1 to the high one.
    if (context->count[0] < bitsLow) context->count[1]++;
    context->count[1] += length >> 29;
    unsigned int i = 0;
    unsigned int room = 64 - index;
    // Once the buffer can be filled it is hashed first, then whole blocks straight from the input;
    // the remainder is kept for the next call. Shorter input is just appended.
    if (length >= room) {
        std::memcpy(context->buffer + index, bytes, room);
        Md5Transform(context->state, context->buffer);
        for (i = room; i + 63 < length; i += 64) Md5Transform(context->state, bytes + i);
        index = 0;
    }
    if (length > i) std::memcpy(context->buffer + index, bytes + i, length - i);
}

void MD5Final(MD5Context* context) {
    unsigned char bits[8];
    // The message length is saved before padding, because MD5Update counts the padding too.
    for (int i = 0; i < 8; ++i) bits[i] = static_cast<unsigned char>(context->count[i / 4] >> ((i % 4) * 8));
    static const unsigned char kPadding[64] = {0x80};
    unsigned int index = (context->count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, so the eight length bytes complete the last block. At least one
    // byte is needed for the 0x80 marker: index 10 takes 46 bytes, index 56 takes 64.
    unsigned int padLength = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLength);
    MD5Update(context, bits, 8);
    for (int i = 0; i < 16; ++i)
        context->digest[i] = static_cast<unsigned char>(context->state[i / 4] >> ((i % 4) * 8));
}

// Meaningful after MD5Final, which fills digest. Each snprintf's terminator is overwritten by the
// next pair; the last one takes the 33rd character.
std::string MD5_DigestText(const MD5Context& context) {
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + i * 2, 3, "%02x", context.digest[i]);
    return std::string(text, 32);
}

// ---- SHA-1 ----

namespace {

// Folds the full block into digest and empties it by resetting blockIndex, which both the input
// and padding code rely on. Words are read big-endian, unlike in MD5.
void Sha1ProcessBlock(SHA1Context* context) {
    static constexpr uint32_t kK[4] = {0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6};
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(context->block[t * 4]) << 24 | uint32_t(context->block[t * 4 + 1]) << 16 |
               uint32_t(context->block[t * 4 + 2]) << 8 | uint32_t(context->block[t * 4 + 3]);
    // Stretches the 16 message words to 80, each new one built from four earlier ones.
    for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    uint32_t a = context->digest[0], b = context->digest[1], c = context->digest[2], d = context->digest[3],
             e = context->digest[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        if (t < 20)
            f = (b & c) | (~b & d);
        else if (t < 40)
            f = b ^ c ^ d;
        else if (t < 60)
            f = (b & c) | (b & d) | (c & d);
        else
            f = b ^ c ^ d;
        uint32_t temp = Rotl(a, 5) + f + e + w[t] + kK[t / 20];
        e = d;
        d = c;
        c = Rotl(b, 30);
        b = a;
        a = temp;
    }
    context->digest[0] += a;
    context->digest[1] += b;
    context->digest[2] += c;
    context->digest[3] += d;
    context->digest[4] += e;
    context->blockIndex = 0;
}

void Sha1PadMessage(SHA1Context* context) {
    context->block[context->blockIndex++] = 0x80;
    // The last eight bytes are reserved for the length. A 55-byte tail plus the marker ends at 56
    // and fits; a 56-byte tail reaches 57, so this block is filled with zeros and hashed, and the
    // length goes into another.
    if (context->blockIndex > 56) {
        while (context->blockIndex < 64) context->block[context->blockIndex++] = 0;
        Sha1ProcessBlock(context);
    }
    while (context->blockIndex < 56) context->block[context->blockIndex++] = 0;
    for (int i = 0; i < 4; ++i) {
        context->block[56 + i] = static_cast<unsigned char>(context->lengthHigh >> (24 - 8 * i));
        context->block[60 + i] = static_cast<unsigned char>(context->lengthLow >> (24 - 8 * i));
    }
    Sha1ProcessBlock(context);
}

} // namespace

void SHA1Reset(SHA1Context* context) {
    context->lengthLow = context->lengthHigh = 0;
    context->blockIndex = 0;
    context->computed = context->corrupted = false;
    context->digest[0] = 0x67452301;
    context->digest[1] = 0xEFCDAB89;
    context->digest[2] = 0x98BADCFE;
    context->digest[3] = 0x10325476;
    context->digest[4] = 0xC3D2E1F0;
}

// Bytes arriving after SHA1Result has finished the digest mark the context corrupted, and it stays
// so until SHA1Reset. Empty input is ignored even then.
void SHA1Input(SHA1Context* context, const unsigned char* bytes, unsigned int length) {
    if (length == 0) return;
    if (context->computed || context->corrupted) {
        context->corrupted = true;
        return;
    }
    for (unsigned int i = 0; i < length; ++i) {
        context->block[context->blockIndex++] = bytes[i];
        context->lengthLow += 8;
        // The low word reaching 0 means it wrapped, as it counts up in steps of 8; the carry goes
        // to the high word.
        if (context->lengthLow == 0 && ++context->lengthHigh == 0) {
            context->corrupted = true; // message longer than 2^64 bits
            return;
        }
        if (context->blockIndex == 64) Sha1ProcessBlock(context);
    }
}

// Pads at the first call only, so asking again leaves the digest unchanged. False means the digest
// must not be used.
bool SHA1Result(SHA1Context* context) {
    if (context->corrupted) return false;
    if (!context->computed) {
        Sha1PadMessage(context);
        context->computed = true;
    }
    return true;
}

std::string SHA1_DigestText(const SHA1Context& context) {
    char text[41];
    for (int i = 0; i < 5; ++i) std::snprintf(text + i * 8, 9, "%08x", context.digest[i]);
    return std::string(text, 40);
}

// ---- base64 ----

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kBase64Alphabet, 0 to 63; -1 for any other character, including "=" and the
// terminating zero.
int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

void Base64_Encode(const void* data, int length, char* out) {
    if (!data || !out || length <= 0) return;
    auto* p = static_cast<const unsigned char*>(data);
    int i = 0;
    for (; i + 2 < length; i += 3) {
        uint32_t v = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        *out++ = kBase64Alphabet[(v >> 18) & 63];
        *out++ = kBase64Alphabet[(v >> 12) & 63];
        *out++ = kBase64Alphabet[(v >> 6) & 63];
        *out++ = kBase64Alphabet[v & 63];
    }
    int rest = length - i;
    if (rest == 0) return;
    // One or two bytes remain and the absent ones count as zero bits. Bytes 0x4D 0x61 give "TWE=",
    // while a single byte gives two characters and "==".
    uint32_t v = uint32_t(p[i]) << 16 | (rest == 2 ? uint32_t(p[i + 1]) << 8 : 0);
    *out++ = kBase64Alphabet[(v >> 18) & 63];
    *out++ = kBase64Alphabet[(v >> 12) & 63];
    if (rest == 2) {
        *out++ = kBase64Alphabet[(v >> 6) & 63];
    } else {
        *out++ = '=';
    }
    *out++ = '=';
    *out = '\0';
}

// Answers the number of bytes stored, at most outSize - 1; decoded bytes beyond that are dropped
// and not counted. Line breaks and spaces end the data as well.
int Base64_Decode(const char* text, int outSize, unsigned char* out, bool terminate) {
    if (!text || !out || outSize <= 0) return 0;
    unsigned char* at = out;
    unsigned char* limit = out + outSize - 1;
    auto put = [&](unsigned char b) {
        if (at < limit) *at++ = b;
    };
    int group[4];
    int n = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        int v = Base64Value(*p);
        if (v < 0) break; // "=" or any character outside the alphabet ends the data
        group[n++] = v;
        if (n == 4) {
            put(static_cast<unsigned char>(group[0] << 2 | group[1] >> 4));
            put(static_cast<unsigned char>(group[1] << 4 | group[2] >> 2));
            put(static_cast<unsigned char>(group[2] << 6 | group[3]));
            n = 0;
        }
    }
    // A cut-off group still yields its complete bytes: two characters give one, three give two,
    // and a lone character's six bits are dropped. "TWE=" stops with n = 3 and gives 0x4D 0x61.
    if (n >= 2) put(static_cast<unsigned char>(group[0] << 2 | group[1] >> 4));
    if (n == 3) put(static_cast<unsigned char>(group[1] << 4 | group[2] >> 2));
    int count = static_cast<int>(at - out);
    if (terminate && at < limit) *at = '\0';
    return count;
}

// Keeps the low 32 bits: 0x100000005 becomes 5, and positions from 2 GiB up to 4 GiB come out
// negative.
int32_t FPos_ToInt(int64_t position) { return static_cast<int32_t>(static_cast<uint32_t>(position)); }
