// Colour conversions shared by the script functions and drawing, and two small text/byte helpers.
//
// A packed colour has red in the low byte, then green, then blue. HSV triples are three bytes (hue,
// saturation, value), the hue mapping 0-360 degrees onto 0-255.
#pragma once

#include <cstdint>

struct ColourTriple {
    unsigned char b[3];
};

ColourTriple Colour_ToHSV(uint32_t colour);
uint32_t Colour_FromHSV(ColourTriple hsv);
// Takes 0xRRGGBB (blue in the low byte).
ColourTriple Colour_RGBToHSV(uint32_t rgb);
// Answers the bytes blue, green, red in that order.
ColourTriple Colour_HSVToRGB(ColourTriple hsv);
uint32_t MergeColour(uint32_t a, uint32_t b, float t);

// A channel or alpha byte from a real meant to lie in 0 to 255, truncated: below 0 gives 0, 255 and
// above 255, NaN 0. Games hand any real to a colour or an alpha, and a NaN passes std::clamp.
inline unsigned char Colour_Byte(double v) {
    return v >= 255 ? 255 : v > 0 ? static_cast<unsigned char>(v) : 0;
}
// An alpha byte from a fraction (0 to 1) the same way: a NaN alpha draws nothing.
inline unsigned char Colour_AlphaByte(double fraction) { return Colour_Byte(fraction * 255); }
// The merged channels in packed byte order (red first).
ColourTriple Colour_MergeTriple(uint32_t a, uint32_t b, float t);

void ColourTriple_Set(ColourTriple* triple, unsigned char x, unsigned char y, unsigned char z);
void ColourTriple_SetReversed(ColourTriple* triple, unsigned char x, unsigned char y, unsigned char z);
void ColourTriple_Swap(ColourTriple* destination, const ColourTriple* source);
int ColourTriple_ToInt(const ColourTriple* triple);

// In place: "#" becomes a carriage return, "\#" a literal "#". Answers the characters (code points) kept.
int ConvertHashToNewline(char* text);

// Vertex data copied between buffers is never byte-swapped here.
constexpr bool Platform_IsBigEndian() { return false; }
