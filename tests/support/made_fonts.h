// Small fonts made in memory for the font tests: an outline font with an embedded strike, a colour
// bitmap font, and bitmap-only BDF fonts, each with glyphs that reach past the line box.
#pragma once

#include <string>
#include <vector>

#include "game_writer.h"
#include "support/bdf_font.h"
#include "support/ring_font.h"

namespace made_fonts {

// A 1-bit strike at 16 px in an outline font: the ring reaches two rows above the strike's ascender,
// the square four below its descender, and rows of 9 and 13 pixels take two bytes each.
inline ring_font::Strike StrikeOf(int bitDepth, int ppem) {
    ring_font::Strike s;
    s.ppem = ppem;
    s.bitDepth = bitDepth;
    const int sizes[2][4] = {{9, 19, 1, 15}, {13, 17, 0, 10}}; // width, height, bearing x, bearing y
    for (int g = 0; g < 2; g++) {
        ring_font::StrikeBitmap& b = s.glyphs[g];
        b.width = sizes[g][0], b.height = sizes[g][1], b.bearingX = sizes[g][2], b.bearingY = sizes[g][3];
        b.advance = 15;
        b.levels = bdf_font::Pattern(b.width, b.height, bitDepth == 32 ? 1 : bitDepth, g + 7 * bitDepth);
    }
    return s;
}

// An outline font of characters U+4E00 to U+4E05 with that 1-bit strike at 16 px.
inline std::string StrikeFont() {
    const ring_font::Strike s = StrikeOf(1, 16);
    return ring_font::RingFont(0x4E00, 0x4E05, &s);
}

// An outline font of characters U+4E00 to U+4E03 whose squares (odd codes) have colour layers: a dark
// red square under a ring in the text's colour.
inline std::string LayerFont() { return ring_font::RingFont(0x4E00, 0x4E03, nullptr, true, true); }

// The same, but the square is a narrow bar whose colour layers (a wide square under the ring) reach a
// fifth of an em past the ring on either side: its colour picture is wider than any glyph's outline.
inline std::string WideLayerFont() { return ring_font::RingFont(0x4E00, 0x4E03, nullptr, true, true, true); }

// A bitmap-only colour font at 20 px: each glyph a PNG of colours that vary by pixel, some half clear.
inline std::string ColourFont() {
    ring_font::Strike s = StrikeOf(32, 20);
    for (ring_font::StrikeBitmap& b : s.glyphs) {
        gamepack::Image image = gamepack::Image::Filled(b.width, b.height, 0);
        for (int y = 0; y < b.height; y++)
            for (int x = 0; x < b.width; x++)
                image.Set(x, y, uint32_t(40 + 11 * x) << 24 | uint32_t(200 - 9 * y) << 16 | uint32_t(x * y % 256) << 8 |
                                    ((x + y) % 3 == 0 ? 0 : (x + y) % 3 == 1 ? 128 : 255));
        const std::vector<uint8_t> png = gamepack::EncodePng(image);
        b.png.assign(png.begin(), png.end());
    }
    return ring_font::RingFont(0x4E00, 0x4E03, &s, false);
}

// A BDF font at 13 px (ascent 11, descent 2) of bpp bits a pixel: a plain glyph, one below the line box
// and one above it, one a row below the descent, and one 17 pixels wide.
inline std::string BdfFont(int bpp) {
    std::vector<bdf_font::Glyph> glyphs;
    const int boxes[][5] = {{'A', 9, 11, 0, 0}, {'g', 8, 14, 0, -4}, {0xC0, 7, 15, 1, 0}, {'_', 11, 1, -1, -3}, {'W', 17, 11, 0, 0}};
    for (const auto& b : boxes)
        glyphs.push_back({uint32_t(b[0]), b[1], b[2], b[3], b[4], b[1] + 1, bdf_font::Pattern(b[1], b[2], bpp, b[0] + bpp)});
    return bdf_font::Font(13, 11, 2, bpp, glyphs);
}

} // namespace made_fonts
