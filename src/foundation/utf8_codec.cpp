/*
 * Converts text one character at a time between code points and UTF-8 bytes or UTF-16 units. The
 * decoders move the caller's cursor by what they consumed, at least one byte or unit unless they
 * answer 0, so a walking loop moves on even through damaged text. Both directions put U+FFFD in
 * place of values that Utf8IsCodePoint refuses.
 */
#include "foundation/utf8_codec.h"

namespace {

bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

} // namespace

uint32_t Utf8DecodeChar(const char** cursor, const char* end) {
    const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
    const auto* stop = reinterpret_cast<const unsigned char*>(end);
    if ((stop && p >= stop) || !p[0]) return 0;
    unsigned lead = p[0];
    if (lead < 0x80) {
        *cursor += 1;
        return lead;
    }
    // The length the lead byte announces; 1 for a byte that leads nothing.
    int length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 1;
    // Keeps the payload bits of the lead byte. For E2 82 AC the length is 3 and the mask 0x0F, so
    // code starts at 2, then becomes 0x82 and 0x20AC.
    uint32_t code = lead & (0x7F >> length);
    int used = 1;
    // A terminating zero is no continuation byte, so the loop also stops there when no end is
    // given.
    for (; used < length && (!stop || p + used < stop) && IsContinuation(p[used]); ++used)
        code = (code << 6) | (p[used] & 0x3F);
    *cursor += used;
    if (length == 1 || used < length) return kReplacementChar;
    // Smallest code point that needs each length: C0 80 decodes to 0, below 0x80, so it is refused
    // as overlong.
    static constexpr uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || !Utf8IsCodePoint(code)) return kReplacementChar;
    return code;
}

// Makes the same substitution as Utf8EncodeChar so that sizes agree: 0xD800 counts as 3 bytes.
int Utf8EncodedSize(uint32_t codePoint) {
    if (!Utf8IsCodePoint(codePoint)) codePoint = kReplacementChar;
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

void Utf8EncodeChar(char** cursor, uint32_t codePoint) {
    uint32_t c = Utf8IsCodePoint(codePoint) ? codePoint : kReplacementChar;
    char* out = *cursor;
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    *cursor = out;
}

uint32_t Utf16DecodeChar(const uint16_t** cursor) {
    const uint16_t* p = *cursor;
    uint32_t unit = p[0];
    if (!unit) return 0;
    // p[1] is read only after a non-zero lead, so the text must end in a zero unit.
    if (Utf16IsLead(unit) && Utf16IsTrail(p[1])) {
        *cursor += 2;
        return 0x10000 + ((unit - 0xD800) << 10) + (p[1] - 0xDC00u);
    }
    *cursor += 1;
    return Utf16IsLead(unit) || Utf16IsTrail(unit) ? kReplacementChar : unit;
}

int Utf16EncodeChar(uint16_t* out, uint32_t codePoint) {
    uint32_t c = Utf8IsCodePoint(codePoint) ? codePoint : kReplacementChar;
    if (c < 0x10000) {
        out[0] = static_cast<uint16_t>(c);
        return 1;
    }
    // The remaining 20 bits split in halves: 0x1F600 leaves 0xF600, giving D83D and DE00.
    c -= 0x10000;
    out[0] = static_cast<uint16_t>(0xD800 + (c >> 10));
    out[1] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
    return 2;
}
