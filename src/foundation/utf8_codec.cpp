#include "foundation/utf8_codec.h"

uint32_t Utf8Decode(const char** cursor, const char* end, int longest) {
    const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
    const auto* stop = reinterpret_cast<const unsigned char*>(end);
    if ((stop && p >= stop) || !p[0]) return 0;
    unsigned lead = p[0];
    int length = !(lead & 0x80) ? 1 : !(lead & 0x20) ? 2 : (longest < 4 || !(lead & 0x10)) ? 3 : 4;
    uint32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    int used = 1;
    for (; used < length && (!stop || p + used < stop) && p[used]; ++used) code = (code << 6) | (p[used] & 0x3F);
    // Missing bytes count as zero bits.
    code <<= 6 * (length - used);
    *cursor += used;
    return code;
}

int Utf8EncodedSize(uint32_t codePoint) {
    codePoint &= 0xFFFF;
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : 3;
}

void Utf8EncodeChar(char** cursor, uint32_t codePoint) {
    uint32_t c = codePoint & 0xFFFF;
    char* out = *cursor;
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | ((c >> 6) & 0x1F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | ((c >> 12) & 0x0F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    *cursor = out;
}
