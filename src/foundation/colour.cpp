/*
 * Converts between packed colours and HSV bytes, blends two colours channel by channel, and
 * rewrites "#" line breaks in text. The work is done in floats and comes back to bytes through
 * Colour_Byte, which clamps. Byte order is the thing to watch: Colour_RGBToHSV takes red in the
 * high byte, packed colours hold red in the low byte, and Colour_HSVToRGB answers blue first. The
 * wrappers around these functions do the reordering.
 */
#include "foundation/colour.h"

#include <algorithm>
#include <cmath>

namespace {

// Halves up.
unsigned char ToByte(float x) { return Colour_Byte(x + 0.5f); }

// Round to nearest, halves to even, kept inside a byte.
unsigned char MergeChannel(uint32_t a, uint32_t b, int shift, float t) {
    float u = 1.0f - t;
    float v = static_cast<float>((a >> shift) & 0xFF) * u + static_cast<float>((b >> shift) & 0xFF) * t;
    // A t outside 0 to 1 extrapolates, and Colour_Byte then clamps the result. Ties go to the even
    // value in the default rounding mode: merging 0 and 5 at t = 0.5 gives 2.5 and so 2, where
    // ToByte would give 3.
    return Colour_Byte(std::nearbyint(v));
}

} // namespace

ColourTriple Colour_ToHSV(uint32_t colour) {
    uint32_t swapped = (colour & 0xFF) << 16 | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
    return Colour_RGBToHSV(swapped);
}

ColourTriple Colour_RGBToHSV(uint32_t rgb) {
    float r = static_cast<float>((rgb >> 16) & 0xFF) / 255.0f;
    float g = static_cast<float>((rgb >> 8) & 0xFF) / 255.0f;
    float b = static_cast<float>(rgb & 0xFF) / 255.0f;
    float max = std::max({r, g, b});
    float min = std::min({r, g, b});
    float h = 0.0f, s = 0.0f;
    // Black would divide by a zero max and a grey by a zero delta, so both skip those steps and
    // keep hue 0.
    if (max != 0.0f) {
        float delta = max - min;
        s = delta / max;
        if (s != 0.0f) {
            if (r == max)
                h = (g - b) * 60.0f / delta;
            else if (g == max)
                h = (b - r) * 60.0f / delta + 120.0f;
            else
                h = (r - g) * 60.0f / delta + 240.0f;
            // The red sector runs from -60 to 60 degrees. Magenta (255, 0, 255) gives -60, becomes
            // 300, and is stored as 300 * 255 / 360 = 212.5, rounded up to 213.
            if (h < 0.0f) h += 360.0f;
        }
    }
    return ColourTriple{{ToByte(h * 255.0f / 360.0f), ToByte(s * 255.0f), ToByte(max * 255.0f)}};
}

ColourTriple Colour_HSVToRGB(ColourTriple hsv) {
    float s = static_cast<float>(hsv.b[1]) / 255.0f;
    float v = static_cast<float>(hsv.b[2]) / 255.0f;
    float r = v, g = v, b = v;
    if (s != 0.0f) {
        float h = static_cast<float>(hsv.b[0]) * 360.0f / 255.0f;
        // Hue byte 255 is 360 degrees, the same red as byte 0. Without the wrap it would be sector
        // 6 and fall into the default case, which gives magenta at full saturation.
        if (h == 360.0f) h = 0.0f;
        h /= 60.0f;
        // The whole part picks one of six 60-degree sectors and f is the way through it. Hue byte
        // 85 is 120 degrees, so i = 2 and f = 0; with full saturation p and t are both 0, leaving
        // pure green.
        int i = static_cast<int>(h);
        float f = h - static_cast<float>(i);
        float p = (1.0f - s) * v;
        float q = (1.0f - f * s) * v;
        float t = (1.0f - (1.0f - f) * s) * v;
        switch (i) {
        case 0:
            r = v, g = t, b = p;
            break;
        case 1:
            r = q, g = v, b = p;
            break;
        case 2:
            r = p, g = v, b = t;
            break;
        case 3:
            r = p, g = q, b = v;
            break;
        case 4:
            r = t, g = p, b = v;
            break;
        default:
            r = v, g = p, b = q;
            break;
        }
    }
    return ColourTriple{{ToByte(b * 255.0f), ToByte(g * 255.0f), ToByte(r * 255.0f)}};
}

uint32_t Colour_FromHSV(ColourTriple hsv) {
    ColourTriple bgr = Colour_HSVToRGB(hsv);
    return uint32_t(bgr.b[0]) << 16 | uint32_t(bgr.b[1]) << 8 | bgr.b[2];
}

uint32_t MergeColour(uint32_t a, uint32_t b, float t) {
    ColourTriple m = Colour_MergeTriple(a, b, t);
    return uint32_t(m.b[0]) | uint32_t(m.b[1]) << 8 | uint32_t(m.b[2]) << 16;
}

ColourTriple Colour_MergeTriple(uint32_t a, uint32_t b, float t) {
    return ColourTriple{{MergeChannel(a, b, 0, t), MergeChannel(a, b, 8, t), MergeChannel(a, b, 16, t)}};
}

void ColourTriple_Set(ColourTriple* triple, unsigned char x, unsigned char y, unsigned char z) {
    triple->b[0] = x;
    triple->b[1] = y;
    triple->b[2] = z;
}

void ColourTriple_SetReversed(ColourTriple* triple, unsigned char x, unsigned char y, unsigned char z) {
    ColourTriple_Set(triple, z, y, x);
}

void ColourTriple_Swap(ColourTriple* destination, const ColourTriple* source) {
    ColourTriple copy = *source; // destination may be the source
    ColourTriple_Set(destination, copy.b[2], copy.b[1], copy.b[0]);
}

int ColourTriple_ToInt(const ColourTriple* triple) {
    // The first byte ends up highest: {1, 2, 3} gives 0x010203. MergeColour packs its triple the
    // other way round.
    return triple->b[0] << 16 | triple->b[1] << 8 | triple->b[2];
}

int ConvertHashToNewline(char* text) {
    if (!text) return 0;
    // Multi-byte UTF-8 sequences hold no ASCII bytes, so working on bytes keeps them intact; only lead
    // bytes are counted as characters.
    int count = 0;
    char* out = text;
    for (const char* in = text; *in; ++in) {
        char c = *in;
        if (c == '#') {
            // The backslash was already copied and counted, so overwriting it needs no new count:
            // "a\#b#" becomes "a#b" plus a carriage return, 4 characters. The output never gets
            // ahead of the input, which is what allows working in place.
            if (out > text && out[-1] == '\\') {
                out[-1] = '#';
                continue;
            }
            *out++ = '\r';
            ++count;
        } else {
            *out++ = c;
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
        }
    }
    *out = '\0';
    return count;
}
