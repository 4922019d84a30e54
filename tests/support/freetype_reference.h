// FreeType's own rendering of a font file's glyphs, which tests compare packed and atlas glyphs with:
// loaded in colour where the face has colour (colour layers in the text's colour as white), expanded
// by FreeType's own conversion.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BITMAP_H
#include FT_COLOR_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace freetype_reference {

// A glyph as FreeType draws it: where its bitmap lies from the pen and the baseline, and its pixels
// as premultiplied RGBA (coverage as white), from FreeType's own conversion.
struct RefGlyph {
    int left = 0, top = 0, width = 0, rows = 0, advance = 0;
    std::vector<uint8_t> premultiplied;
    int At(int x, int y, int c) const { return premultiplied[(size_t(y) * width + x) * 4 + c]; }
};

struct Reference {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    int ascender = 0, lineHeight = 0;
    Reference(const std::string& path, int size) {
        FT_Init_FreeType(&lib);
        EXPECT_EQ(FT_New_Face(lib, path.c_str(), 0, &face), 0) << path;
        FT_Select_Charmap(face, FT_ENCODING_UNICODE);
        EXPECT_EQ(FT_Set_Char_Size(face, 0, size * 64, 0, 0), 0) << path;
        FT_Palette_Set_Foreground_Color(face, FT_Color{255, 255, 255, 255});
        ascender = int((face->size->metrics.ascender + 63) >> 6);
        lineHeight = int((face->size->metrics.height + 63) >> 6);
    }
    ~Reference() {
        FT_Done_Face(face);
        FT_Done_FreeType(lib);
    }
    bool Render(uint32_t code, RefGlyph* g) {
        const FT_UInt index = FT_Get_Char_Index(face, code);
        if (!index || FT_Load_Glyph(face, index, FT_LOAD_COLOR) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
            return false;
        const FT_Bitmap& b = face->glyph->bitmap;
        *g = RefGlyph{face->glyph->bitmap_left, face->glyph->bitmap_top, int(b.width), int(b.rows),
                      int((face->glyph->advance.x + 63) >> 6), {}};
        auto row = [](const FT_Bitmap& m, unsigned y) {
            return m.pitch >= 0 ? m.buffer + size_t(y) * m.pitch : m.buffer + size_t(m.rows - 1 - y) * size_t(-m.pitch);
        };
        if (b.pixel_mode == FT_PIXEL_MODE_BGRA) {
            for (unsigned y = 0; y < b.rows; y++)
                for (unsigned x = 0; x < b.width; x++) {
                    const uint8_t* p = row(b, y) + 4 * x;
                    g->premultiplied.insert(g->premultiplied.end(), {p[2], p[1], p[0], p[3]});
                }
            return true;
        }
        FT_Bitmap grey;
        FT_Bitmap_Init(&grey);
        EXPECT_EQ(FT_Bitmap_Convert(lib, &b, &grey, 1), 0);
        const int levels = grey.num_grays; // what the conversion gives: 2, 4, 16 or 256
        for (unsigned y = 0; y < grey.rows; y++)
            for (unsigned x = 0; x < grey.width; x++) {
                const uint8_t v = uint8_t(row(grey, y)[x] * 255 / (levels - 1));
                g->premultiplied.insert(g->premultiplied.end(), {v, v, v, v});
            }
        FT_Bitmap_Done(lib, &grey);
        return true;
    }
    // The packed font's line box over characters first to last: rows above the baseline (the
    // ascender, or the highest glyph) and its height (down to the line's bottom or the lowest glyph).
    std::pair<int, int> LineBox(int first, int last) {
        int above = ascender, below = lineHeight - ascender;
        RefGlyph g;
        for (int c = first; c <= last; c++)
            if (Render(uint32_t(c), &g) && g.rows > 0) {
                above = std::max(above, g.top);
                below = std::max(below, g.rows - g.top);
            }
        return {above, above + below};
    }
};

} // namespace freetype_reference
