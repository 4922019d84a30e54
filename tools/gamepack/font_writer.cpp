// Fonts for the font chunk rendered from font files: each character's glyph box is the full line
// height, white with the glyph's coverage in alpha, laid out in rows on one picture.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

#include "game_writer.h"

namespace gamepack {

namespace {

int RoundUp(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }

} // namespace

bool FontFromFile(const std::string& path, int size, int first, int last, Font* out, std::string* error) {
    auto fail = [&](const char* what) {
        if (error) *error = std::string(what) + " " + path;
        return false;
    };
    if (size <= 0 || first < 0 || last > 0xFFFF || last < first) return fail("bad size or range for");
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib)) return fail("cannot start FreeType for");
    FT_Face face = nullptr;
    if (FT_New_Face(lib, path.c_str(), 0, &face) || FT_Set_Char_Size(face, 0, FT_F26Dot6(size) * 64, 0, 0) ||
        FT_Select_Charmap(face, FT_ENCODING_UNICODE)) {
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(lib);
        return fail("cannot open font file");
    }
    const int ascender = RoundUp(face->size->metrics.ascender);
    const int lineHeight = RoundUp(face->size->metrics.height);
    constexpr int kRowWidth = 512;
    struct Rendered {
        FontGlyphRecord record;
        std::vector<uint8_t> alpha; // w x lineHeight
    };
    std::vector<Rendered> rendered;
    int x = 0, y = 0, width = 1;
    for (int code = first; code <= last; code++) {
        FT_UInt index = FT_Get_Char_Index(face, FT_ULong(code));
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
            continue;
        const FT_Bitmap& b = face->glyph->bitmap;
        Rendered r;
        int w = std::max(int(b.width), 1);
        r.alpha.assign(size_t(w) * lineHeight, 0);
        int top = ascender - face->glyph->bitmap_top;
        for (unsigned row = 0; row < b.rows; row++)
            for (unsigned k = 0; k < b.width; k++) {
                int ty = top + int(row);
                if (ty < 0 || ty >= lineHeight) continue;
                r.alpha[size_t(ty) * w + k] = b.buffer[ptrdiff_t(row) * b.pitch + k];
            }
        if (x + w > kRowWidth) {
            x = 0;
            y += lineHeight + 2;
        }
        r.record.code = uint16_t(code);
        r.record.x = int16_t(x);
        r.record.y = int16_t(y);
        r.record.w = int16_t(w);
        r.record.h = int16_t(lineHeight);
        r.record.shift = int16_t(RoundUp(face->glyph->advance.x));
        r.record.offset = int16_t(face->glyph->bitmap_left);
        x += w + 2;
        width = std::max(width, x);
        rendered.push_back(std::move(r));
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    out->faceName = path.substr(path.find_last_of("/\\") + 1);
    out->size = size;
    out->first = first;
    out->last = last;
    out->image = Image::Filled(width, y + lineHeight, 0xFFFFFF00u);
    out->glyphs.clear();
    for (const Rendered& r : rendered) {
        for (int gy = 0; gy < r.record.h; gy++)
            for (int gx = 0; gx < r.record.w; gx++)
                out->image.rgba[(size_t(r.record.y + gy) * width + r.record.x + gx) * 4 + 3] =
                    r.alpha[size_t(gy) * r.record.w + gx];
        out->glyphs.push_back(r.record);
    }
    return true;
}

} // namespace gamepack
