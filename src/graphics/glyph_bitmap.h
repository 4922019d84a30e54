// A FreeType glyph bitmap in every pixel mode it comes in, as straight (not premultiplied) RGBA:
// coverage modes give white with the coverage in alpha, colour glyphs keep their colours. Shared by
// the engine's glyph atlas and the game data writer's font pictures, so that both read a bitmap alike.
// Header only: the writer does not link the engine.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct GlyphPixels {
    int width = 0, rows = 0;
    bool colour = false;       // the glyph has colours of its own (a colour bitmap or colour layers)
    std::vector<uint8_t> rgba; // rows top first, width * 4 bytes each
    uint8_t Alpha(int x, int y) const { return rgba[(size_t(y) * size_t(width) + size_t(x)) * 4 + 3]; }
};

// The widest and tallest glyph bitmap expanded: the largest texture side any reader of ours makes.
constexpr int64_t kGlyphBitmapMaxSide = 8192;

// False for a pixel mode that holds no picture this engine draws, for rows shorter than their pixels
// need, and for a bitmap wider or taller than kGlyphBitmapMaxSide; out is then empty. A negative pitch
// means the rows are stored bottom up: the top row is the last one in the buffer. Sizes are worked out
// in 64 bits, so no width FreeType can give overflows them.
inline bool GlyphBitmap_Expand(const FT_Bitmap& b, GlyphPixels* out) {
    *out = GlyphPixels{};
    const int64_t width = int64_t(b.width), rows = int64_t(b.rows);
    int64_t bytesPerRow = 0; // what one row of width pixels needs, at most |pitch|
    switch (b.pixel_mode) {
    case FT_PIXEL_MODE_MONO:
        bytesPerRow = (width + 7) / 8;
        break;
    case FT_PIXEL_MODE_GRAY2:
        bytesPerRow = (width + 3) / 4;
        break;
    case FT_PIXEL_MODE_GRAY4:
        bytesPerRow = (width + 1) / 2;
        break;
    case FT_PIXEL_MODE_GRAY:
    case FT_PIXEL_MODE_LCD: // three coverage columns a pixel: each drawn as its own texel
    case FT_PIXEL_MODE_LCD_V:
        bytesPerRow = width;
        break;
    case FT_PIXEL_MODE_BGRA:
        bytesPerRow = width * 4;
        break;
    default:
        return false;
    }
    const int64_t pitch = b.pitch;
    const size_t stride = size_t(pitch < 0 ? -pitch : pitch);
    if (width == 0 || rows == 0 || !b.buffer) return true; // an empty glyph: nothing to draw
    if (width > kGlyphBitmapMaxSide || rows > kGlyphBitmapMaxSide || int64_t(stride) < bytesPerRow) return false;
    out->width = int(width);
    out->rows = int(rows);
    out->colour = b.pixel_mode == FT_PIXEL_MODE_BGRA;
    out->rgba.assign(size_t(width) * size_t(rows) * 4, 0);
    for (int y = 0; y < out->rows; y++) {
        const uint8_t* row =
            pitch >= 0 ? b.buffer + size_t(y) * stride : b.buffer + size_t(out->rows - 1 - y) * stride;
        uint8_t* to = &out->rgba[size_t(y) * size_t(width) * 4];
        for (int x = 0; x < out->width; x++, to += 4) {
            uint8_t alpha = 0;
            switch (b.pixel_mode) {
            case FT_PIXEL_MODE_MONO:
                alpha = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
                break;
            case FT_PIXEL_MODE_GRAY2:
                alpha = uint8_t(((row[x >> 2] >> (6 - 2 * (x & 3))) & 3) * 85);
                break;
            case FT_PIXEL_MODE_GRAY4:
                alpha = uint8_t(((row[x >> 1] >> (4 - 4 * (x & 1))) & 15) * 17);
                break;
            case FT_PIXEL_MODE_BGRA: {
                // Premultiplied blue, green, red, alpha: the colours are divided back out. A clear
                // texel is clear white, as the rest of the picture around the glyph.
                const uint8_t* p = row + size_t(x) * 4;
                alpha = p[3];
                for (int c = 0; c < 3; c++) {
                    const unsigned v = alpha ? (unsigned(p[2 - c]) * 255 + alpha / 2) / alpha : 255;
                    to[c] = uint8_t(v > 255 ? 255 : v);
                }
                to[3] = alpha;
                continue;
            }
            default:
                alpha = row[x];
                break;
            }
            to[0] = to[1] = to[2] = 255;
            to[3] = alpha;
        }
    }
    return true;
}
