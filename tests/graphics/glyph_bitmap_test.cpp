// The one expansion of FreeType glyph bitmaps that the atlas and the game data writer share, checked
// against FreeType's own conversion (FT_Bitmap_Convert) over every coverage mode, widths that end
// anywhere in a byte, padded rows and rows stored bottom up; colour bitmaps against their own bytes.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H

#include <cstring>

#include "graphics/glyph_bitmap.h"

namespace {

struct Library {
    FT_Library lib = nullptr;
    Library() { FT_Init_FreeType(&lib); }
    ~Library() { FT_Done_FreeType(lib); }
};

// FreeType's own reading of a bitmap: one byte a pixel, 0 to num_grays - 1, rows top first.
std::vector<uint8_t> Converted(FT_Library lib, const FT_Bitmap& b, int levels) {
    FT_Bitmap to;
    FT_Bitmap_Init(&to);
    EXPECT_EQ(FT_Bitmap_Convert(lib, &b, &to, 1), 0);
    std::vector<uint8_t> out;
    for (unsigned y = 0; y < to.rows; y++) {
        const uint8_t* row = to.pitch >= 0 ? to.buffer + size_t(y) * to.pitch
                                           : to.buffer + size_t(to.rows - 1 - y) * size_t(-to.pitch);
        for (unsigned x = 0; x < to.width; x++) out.push_back(uint8_t(row[x] * 255 / (levels - 1)));
    }
    FT_Bitmap_Done(lib, &to);
    return out;
}

} // namespace

TEST(GlyphBitmap, EveryCoverageModeReadsAsFreeTypeReadsIt) {
    Library freetype;
    struct Mode {
        FT_Pixel_Mode mode;
        int bits, levels;
    };
    const Mode modes[] = {{FT_PIXEL_MODE_MONO, 1, 2},
                          {FT_PIXEL_MODE_GRAY2, 2, 4},
                          {FT_PIXEL_MODE_GRAY4, 4, 16},
                          {FT_PIXEL_MODE_GRAY, 8, 256}};
    uint32_t seed = 12345;
    for (const Mode& m : modes)
        for (int width = 1; width <= 19; width++)
            for (int pad : {0, 1, 3})
                for (int sign : {1, -1}) {
                    SCOPED_TRACE(testing::Message() << "bits " << m.bits << " width " << width << " pad " << pad
                                                    << (sign < 0 ? " bottom up" : ""));
                    const int rows = 5, stride = (width * m.bits + 7) / 8 + pad;
                    std::vector<uint8_t> buffer(size_t(stride) * rows);
                    for (uint8_t& byte : buffer) byte = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
                    FT_Bitmap b;
                    FT_Bitmap_Init(&b);
                    b.rows = rows;
                    b.width = unsigned(width);
                    b.pitch = sign * stride;
                    b.buffer = buffer.data();
                    b.pixel_mode = m.mode;
                    b.num_grays = uint16_t(m.levels);
                    GlyphPixels px;
                    ASSERT_TRUE(GlyphBitmap_Expand(b, &px));
                    ASSERT_EQ(px.width, width);
                    ASSERT_EQ(px.rows, rows);
                    EXPECT_FALSE(px.colour);
                    const std::vector<uint8_t> expected = Converted(freetype.lib, b, m.levels);
                    std::vector<uint8_t> alpha;
                    for (int y = 0; y < rows; y++)
                        for (int x = 0; x < width; x++) {
                            alpha.push_back(px.Alpha(x, y));
                            const uint8_t* p = &px.rgba[(size_t(y) * width + x) * 4];
                            ASSERT_EQ(p[0] & p[1] & p[2], 255); // coverage is white
                        }
                    EXPECT_EQ(alpha, expected);
                }
}

TEST(GlyphBitmap, ColourBitmapsKeepTheirColoursUnpremultipliedAndOtherModesAreRefused) {
    // Two rows bottom up of premultiplied blue, green, red, alpha.
    std::vector<uint8_t> buffer = {
        0, 0, 0, 0,      40, 80, 120, 128, // bottom row: clear, a half-covered (240, 160, 80)
        10, 20, 30, 255, 255, 0, 0, 255,   // top row: opaque (30, 20, 10), opaque blue
    };
    FT_Bitmap b;
    FT_Bitmap_Init(&b);
    b.rows = 2;
    b.width = 2;
    b.pitch = -8;
    b.buffer = buffer.data();
    b.pixel_mode = FT_PIXEL_MODE_BGRA;
    GlyphPixels px;
    ASSERT_TRUE(GlyphBitmap_Expand(b, &px));
    EXPECT_TRUE(px.colour);
    EXPECT_EQ(px.rgba, (std::vector<uint8_t>{30, 20, 10, 255, 0, 0, 255, 255, //
                                             255, 255, 255, 0, 239, 159, 80, 128}));

    // A pitch shorter than a row's pixels, and modes that hold no picture.
    b.pitch = 4;
    EXPECT_FALSE(GlyphBitmap_Expand(b, &px));
    b.pitch = 8;
    b.pixel_mode = FT_PIXEL_MODE_NONE;
    EXPECT_FALSE(GlyphBitmap_Expand(b, &px));
    EXPECT_TRUE(px.rgba.empty());
    // An empty glyph (a space) is a bitmap of nothing.
    b.pixel_mode = FT_PIXEL_MODE_GRAY;
    b.width = 0;
    b.rows = 0;
    b.buffer = nullptr;
    ASSERT_TRUE(GlyphBitmap_Expand(b, &px));
    EXPECT_EQ(px.width, 0);
}

// Sizes are worked out in 64 bits: a bitmap whose rows or whole would not fit is refused, never
// expanded from an overflowed size (before, a colour width of 2^29 and a 1-bit width near 2^31
// overflowed int, and a width of 2^31 read as an empty glyph). Nothing is read from the buffer.
TEST(GlyphBitmap, BitmapsPastTheLargestSideAreRefused) {
    std::vector<uint8_t> buffer(2 * 8192, 0x5A);
    struct Case {
        FT_Pixel_Mode mode;
        unsigned width, rows;
        int pitch;
        bool expands;
    } cases[] = {
        {FT_PIXEL_MODE_BGRA, 1u << 29, 1, INT32_MAX, false},
        {FT_PIXEL_MODE_MONO, 0x7FFFFFF9u, 1, 0x10000000, false},
        {FT_PIXEL_MODE_GRAY4, 0xFFFFFFFFu, 1, INT32_MIN, false},
        {FT_PIXEL_MODE_GRAY, 0x80000000u, 1, INT32_MAX, false},
        {FT_PIXEL_MODE_GRAY, 8193, 1, 8193, false},
        {FT_PIXEL_MODE_GRAY2, 4, 0x80000000u, 1, false},
        {FT_PIXEL_MODE_GRAY, 8192, 2, 8192, true},
        {FT_PIXEL_MODE_GRAY, 1, 8192, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " " << c.width << " x " << c.rows);
        FT_Bitmap b;
        FT_Bitmap_Init(&b);
        b.pixel_mode = c.mode;
        b.width = c.width;
        b.rows = c.rows;
        b.pitch = c.pitch;
        b.buffer = buffer.data();
        GlyphPixels px;
        EXPECT_EQ(GlyphBitmap_Expand(b, &px), c.expands);
        EXPECT_EQ(px.rgba.size(), c.expands ? size_t(c.width) * c.rows * 4 : 0u);
        if (c.expands) {
            EXPECT_EQ(px.Alpha(int(c.width) - 1, int(c.rows) - 1), 0x5A);
        }
    }
}
