/*
 * Walks zero-terminated text one character at a time through Utf8DecodeChar, which moves the
 * pointer it is given. Positions come from scripts as character indexes, so the search, cut and
 * replace helpers first turn them into byte offsets and then copy or move bytes. Results are
 * gathered in place or in a std::string and leave through NewBlock, which puts them in an
 * allocated block with a terminator. Only the length count uses the block-wise ASCII skip.
 */
#include "bindings/utf8.h"

#include <cstdint>
#include <cstring>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/memory.h"

namespace {

#if defined(__SSE2__)
// Whole aligned blocks are read, past the terminator too: an aligned block never reaches into another
// page, but the sanitizers would flag the bytes after the text.

// Bytes at the 16-byte aligned p before the first zero or byte above 127 (16: none).
__attribute__((no_sanitize("address", "thread"))) int AsciiPrefix16(const char* p) {
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    // The mask takes each byte's top bit, so v itself flags bytes above 127, and the comparison
    // sets all bits of a byte that is zero. The lowest set bit is the first stop: "abc" and its
    // terminator give 3.
    unsigned stop = static_cast<unsigned>(_mm_movemask_epi8(v) |
                                          _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    // The count of trailing zeros is undefined for 0, hence the separate answer of 16.
    return stop ? __builtin_ctz(stop) : 16;
}

// True when the 64 bytes at the 16-byte aligned p (all in one page) hold no zero and no byte above 127.
__attribute__((no_sanitize("address", "thread"))) bool AsciiBlock64(const char* p) {
    const auto* q = reinterpret_cast<const __m128i*>(p);
    __m128i a = _mm_load_si128(q), b = _mm_load_si128(q + 1), c = _mm_load_si128(q + 2),
            d = _mm_load_si128(q + 3);
    // The unsigned minimum is zero in a lane exactly when one of the four blocks has a zero there,
    // and the OR below keeps any top bit, so two tests cover 64 bytes.
    __m128i least = _mm_min_epu8(_mm_min_epu8(a, b), _mm_min_epu8(c, d));
    __m128i high = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    return (_mm_movemask_epi8(high) | _mm_movemask_epi8(_mm_cmpeq_epi8(least, _mm_setzero_si128()))) == 0;
}
#endif

char* NewBlock(const char* bytes, size_t n) {
    // One byte more than the text, for the terminator.
    auto* block = static_cast<char*>(QV_ALLOC(n + 1, false));
    if (n) std::memcpy(block, bytes, n);
    block[n] = 0;
    return block;
}

} // namespace

int Utf8CharBytes(const char* text) {
    const char* p = text;
    Utf8DecodeChar(&p);
    return static_cast<int>(p - text);
}

const char* Utf8SkipAscii(const char* text, int64_t most) {
    const char* p = text;
#if defined(__SSE2__)
    // Aligned loads need a 16-byte boundary; the caller steps by single characters until it
    // reaches one.
    if (reinterpret_cast<uintptr_t>(p) & 15) return p;
    for (;;) {
        int64_t left = most - (p - text);
        // p & 4095 is the offset in a 4096-byte page: at 4032 the 64 bytes just fit, at 4048 they
        // would reach into the next page, so the 16-byte step takes over.
        if (left >= 64 && (reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 64 && AsciiBlock64(p)) {
            p += 64;
            continue;
        }
        int run = AsciiPrefix16(p);
        // The block may run past the limit, so the answer is cut to what is left of it.
        if (run >= left) return p + left;
        p += run;
        if (run < 16) return p;
    }
#else
    (void)most;
    return p;
#endif
}

int Utf8Length(const char* text) {
    if (!text) return 0;
    // Text at an odd address goes through the single step below until the skip can start, and
    // again after a multi-byte character that ends off a boundary.
    int n = 0;
    for (;;) {
        // Plain ASCII, the common case, is one byte a character.
        const char* p = Utf8SkipAscii(text, INT64_MAX);
        n += static_cast<int>(p - text);
        text = p;
        unsigned char c = static_cast<unsigned char>(*text);
        if (!c) return n;
        text += c < 0x80 ? 1 : Utf8CharBytes(text);
        ++n;
    }
}

int Utf8ByteOffset(const char* text, int index) {
    if (!text) return 0;
    const char* p = text;
    // A negative index never enters the loop and gives 0.
    for (int i = 0; i < index && *p; ++i) p += static_cast<unsigned char>(*p) < 0x80 ? 1 : Utf8CharBytes(p);
    return static_cast<int>(p - text);
}

int Utf8CompareN(const char* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        const char *aFrom = a, *bFrom = b;
        // Decoding moves a and b on, so the starts are kept above for the byte comparison.
        int ca = static_cast<int>(Utf8DecodeChar(&a));
        int cb = static_cast<int>(Utf8DecodeChar(&b));
        if (ca != cb) return ca - cb;
        if (ca == 0) return 0; // both ended
        if (ca == static_cast<int>(kReplacementChar)) {
            // A find or replace must not take one malformed byte for another.
            size_t la = static_cast<size_t>(a - aFrom), lb = static_cast<size_t>(b - bFrom);
            // Bytes FE and FF both decode to U+FFFD but differ here; when one sequence begins the
            // other, the shorter sorts first.
            if (int d = std::memcmp(aFrom, bFrom, la < lb ? la : lb)) return d;
            if (la != lb) return la < lb ? -1 : 1;
        }
    }
    return 0;
}

int Utf8Find(const char* needle, const char* text) {
    if (!needle || !*needle || !text || !*text) return -1;
    int n = Utf8Length(needle);
    int index = 0;
    for (const char* p = text; *p; p += Utf8CharBytes(p), ++index)
        if (Utf8CompareN(needle, p, n) == 0) return index;
    return -1;
}

char* Utf8Substring(const char* text, int start, int count) {
    if (!text || start < 0 || count <= 0) return NewBlock("", 0);
    int from = Utf8ByteOffset(text, start);
    const char* p = text + from;
    // For "héllo", 1, 2 the start is byte 1 and p moves 2 + 1 bytes, giving "él".
    for (int i = 0; i < count && *p; ++i) p += Utf8CharBytes(p);
    return NewBlock(text + from, static_cast<size_t>(p - (text + from)));
}

void Utf8DeleteRange(char* text, int position, int count) {
    if (!text || count <= 0) return;
    // Widened first, so that the lowest int does not overflow when 1 is taken off.
    int64_t i = static_cast<int64_t>(position) - 1;
    int length = Utf8Length(text);
    if (i < 0 || i >= length) return;
    int from = Utf8ByteOffset(text, static_cast<int>(i));
    char* p = text + from;
    for (int k = 0; k < count && *p; ++k) p += Utf8CharBytes(p);
    // The ranges can overlap, hence memmove; the extra byte carries the terminator. "abcd" with 2,
    // 2 moves "d" to byte 1 and leaves "ad".
    std::memmove(text + from, p, std::strlen(p) + 1);
}

char* Utf8StripNonAscii(const char* text) {
    if (!text || !*text) return nullptr;
    std::string kept;
    for (const char* p = text; *p;) {
        uint32_t c = Utf8DecodeChar(&p);
        // Malformed bytes decode to U+FFFD and are dropped too. Text with nothing kept gives an
        // empty block, not null.
        if (c < 128) kept += static_cast<char>(c);
    }
    return NewBlock(kept.data(), kept.size());
}

char* ValueToNewString(const VMValue* value) {
    std::string text = ValueToString(*value);
    return NewBlock(text.data(), text.size());
}

char* StringReplace(const char* text, const char* find, const char* replacement, bool all) {
    if (!text) return NewBlock("", 0);
    if (!find || !*find) return NewBlock(text, std::strlen(text));
    int findLength = Utf8Length(find);
    std::string result;
    const char* rest = text;
    while (*rest) {
        int d = Utf8Find(find, rest);
        if (d < 0) break;
        // Utf8Find answers in characters, while appending and stepping need bytes.
        int before = Utf8ByteOffset(rest, d);
        result.append(rest, static_cast<size_t>(before));
        if (replacement) result += replacement;
        rest += before;
        // Steps over the match in the source only, so inserted text is never searched: "aaa" with
        // "aa" to "b" gives "ba".
        rest += Utf8ByteOffset(rest, findLength);
        if (!all) break;
    }
    result += rest;
    return NewBlock(result.data(), result.size());
}
