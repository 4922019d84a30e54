/*
 * Pins the colour conversions, blends and triple helpers to fixed results. In the packed integers
 * red is the low byte and blue is bits 16 to 23, while hue, saturation and value each run from 0
 * to 255. Triple turns a three-byte result into text in memory order, so one comparison covers all
 * three bytes and a failure prints them. The last test covers text instead: the in-place rewriting
 * of hash marks.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/colour.h"

namespace {

std::string Triple(ColourTriple t) {
    return std::to_string(t.b[0]) + "," + std::to_string(t.b[1]) + "," + std::to_string(t.b[2]);
}

} // namespace

TEST(Colour, ToHSV) {
    // Hue is degrees * 255 / 360, rounded: 300 degrees gives 212.5, hence 213. For 0x336699 red is
    // 153, green 102 and blue 51, so the hue is 60 * 51 / 102 = 30 degrees, or 21, and the
    // saturation is 102 / 153 of 255, or 170.
    const std::pair<uint32_t, const char*> cases[] = {
        {0x0000FF, "0,255,255"},   // red
        {0xFF0000, "170,255,255"}, // blue: 240 degrees
        {0x00FF00, "85,255,255"},  // green
        {0x00FFFF, "43,255,255"},  // yellow: 42.5 rounds up
        {0x000000, "0,0,0"},       {0x808080, "0,0,128"},
        {0x336699, "21,170,153"},  // red 0x99 is the largest channel
        {0xFF00FF, "213,255,255"}, // magenta: 300 degrees
    };
    for (const auto& [colour, hsv] : cases)
        EXPECT_EQ(Triple(Colour_ToHSV(colour)), hsv) << std::hex << colour;
}

TEST(Colour, FromHSV) {
    const std::pair<ColourTriple, uint32_t> cases[] = {
        {{{0, 255, 255}}, 0x0000FF},   {{{85, 255, 255}}, 0x00FF00},
        {{{170, 255, 255}}, 0xFF0000}, {{{255, 255, 255}}, 0x0000FF}, // the top of the hue range wraps to red
        {{{123, 0, 77}}, 0x4D4D4D},                                   // no saturation: grey of the value
        {{{0, 0, 0}}, 0x000000},
    };
    for (const auto& [hsv, colour] : cases) EXPECT_EQ(Colour_FromHSV(hsv), colour) << Triple(hsv);
    // This triple has blue first, so pure red reads 0,0,255.
    ColourTriple bgr = Colour_HSVToRGB({{0, 255, 255}});
    EXPECT_EQ(Triple(bgr), "0,0,255");
}

TEST(Colour, MergeRoundsHalvesToEven) {
    // The exact blends are 127.5, 2.5 and 3.5, and each goes to the even neighbour: 128, 2 and 4.
    EXPECT_EQ(MergeColour(0x000000, 0x0000FF, 0.5f), 0x000080u);
    EXPECT_EQ(MergeColour(0x000000, 0x000005, 0.5f), 0x000002u);
    EXPECT_EQ(MergeColour(0x000000, 0x000007, 0.5f), 0x000004u);
    EXPECT_EQ(MergeColour(0x123456, 0xABCDEF, 0.0f), 0x123456u);
    EXPECT_EQ(MergeColour(0x123456, 0xABCDEF, 1.0f), 0xABCDEFu);
    EXPECT_EQ(MergeColour(0x102030, 0x302010, 0.25f), 0x182028u);
    // Here the low byte comes first, the reverse of the triple from Colour_HSVToRGB: 0x182028
    // reads 40,32,24.
    EXPECT_EQ(Triple(Colour_MergeTriple(0x102030, 0x302010, 0.25f)), "40,32,24");
}

TEST(Colour, TripleHelpers) {
    ColourTriple t;
    ColourTriple_Set(&t, 1, 2, 3);
    EXPECT_EQ(ColourTriple_ToInt(&t), 0x010203);
    ColourTriple_SetReversed(&t, 1, 2, 3);
    EXPECT_EQ(Triple(t), "3,2,1");
    // Source and target are the same triple, so the swap must not overwrite a byte it still has to
    // read.
    ColourTriple_Swap(&t, &t);
    EXPECT_EQ(Triple(t), "1,2,3");
    EXPECT_FALSE(Platform_IsBigEndian());
}

TEST(Colour, ConvertHashToNewline) {
    // The count is in characters of the result, not bytes: the two-byte UTF-8 letter, the line
    // break and x make 3. A backslash keeps the hash mark after it and is itself removed.
    const struct {
        const char* in;
        const char* out;
        int count;
    } cases[] = {{"a#b", "a\rb", 3}, {"a\\#b", "a#b", 3},  {"#", "\r", 1},
                 {"\\#", "#", 1},    {"a\\##", "a#\r", 3}, {"\xC3\xA9#x", "\xC3\xA9\rx", 3},
                 {"", "", 0}};
    for (const auto& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(ConvertHashToNewline(text.data()), c.count) << c.in;
        // The rewrite may shorten the text without the std::string knowing, so the comparison
        // stops at the terminator rather than at size().
        EXPECT_STREQ(text.c_str(), c.out) << c.in;
    }
    EXPECT_EQ(ConvertHashToNewline(nullptr), 0);
}
