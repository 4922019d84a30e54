// Fonts for the font chunk rendered from font files: each character's glyph box is the full line
// height, white with the glyph's coverage in alpha, laid out in rows on one picture no larger than
// the engine's texture limit.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>

#include "game_writer.h"

namespace gamepack {

namespace {

int RoundUp(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }

constexpr int kGap = 2; // between glyph boxes, so that filtering never reaches a neighbour
constexpr int64_t kMaxSide = kMaxTextureSide;

// A rendered glyph: its record, and its coverage rows that fall inside the line (the rest of its box
// is empty), kept in one shared store.
struct Rendered {
    FontGlyphRecord record;
    int top = 0, rows = 0, width = 0; // first box row of the coverage, its rows and columns
    size_t at = 0;                    // where the coverage starts in the store
};

// Glyph boxes in rows of at most width pixels, in code order: the picture's size, and each box's
// place when places is given.
struct Layout {
    int width = 0, height = 0;
};
Layout LayOut(const std::vector<Rendered>& glyphs, int lineHeight, int width,
              std::vector<std::pair<int, int>>* places = nullptr) {
    Layout l;
    int x = 0, y = 0;
    for (const Rendered& g : glyphs) {
        const int w = g.record.w;
        if (x > 0 && x + w > width) {
            x = 0;
            y += lineHeight + kGap;
        }
        if (places) places->push_back({x, y});
        l.width = std::max(l.width, x + w);
        x += w + kGap;
    }
    l.height = glyphs.empty() ? lineHeight : y + lineHeight;
    l.width = std::max(l.width, 1);
    return l;
}

} // namespace

bool FontFromFile(const std::string& path, int size, int first, int last, Font* out, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    if (size <= 0 || first < 0 || last > 0xFFFF || last < first) return fail("bad size or range for " + path);
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib)) return fail("cannot start FreeType for " + path);
    FT_Face face = nullptr;
    std::string fault;
    if (FT_New_Face(lib, path.c_str(), 0, &face) || FT_Select_Charmap(face, FT_ENCODING_UNICODE))
        fault = "cannot open font file " + path;
    else if (FT_Set_Char_Size(face, 0, FT_F26Dot6(size) * 64, 0, 0))
        fault = "cannot render the font file " + path + " at " + std::to_string(size) + " px";
    if (!fault.empty()) {
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(lib);
        return fail(fault);
    }
    const int ascender = RoundUp(face->size->metrics.ascender);
    const int lineHeight = std::max(RoundUp(face->size->metrics.height), 1);
    // The coverage is kept only while the boxes could still fit on one picture: past that the font is
    // refused, and only the boxes' widths are needed to say how large its picture would be.
    std::vector<Rendered> rendered;
    std::vector<uint8_t> store;
    bool keep = true;
    int64_t area = 0;
    for (int code = first; code <= last; code++) {
        FT_UInt index = FT_Get_Char_Index(face, FT_ULong(code));
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) ||
            FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
            continue;
        const FT_Bitmap& b = face->glyph->bitmap;
        Rendered r;
        const int w = std::max(int(b.width), 1);
        r.record.code = uint16_t(code);
        r.record.w = int16_t(std::min<int64_t>(w, INT16_MAX));
        r.record.h = int16_t(std::min<int64_t>(lineHeight, INT16_MAX));
        r.record.shift = int16_t(std::clamp<int64_t>(RoundUp(face->glyph->advance.x), INT16_MIN, INT16_MAX));
        r.record.offset = int16_t(std::clamp<int64_t>(face->glyph->bitmap_left, INT16_MIN, INT16_MAX));
        area += int64_t(w + kGap) * (lineHeight + kGap);
        keep =
            keep && w <= kMaxSide && lineHeight <= kMaxSide && area <= (kMaxSide + kGap) * (kMaxSide + kGap);
        if (!keep && !store.empty()) std::vector<uint8_t>().swap(store);
        if (keep) {
            // Rows above the line's top or below its bottom are cut, as the box is one line high.
            const int top = ascender - face->glyph->bitmap_top;
            const int from = std::max(0, -top), to = std::min(int(b.rows), lineHeight - top);
            r.top = top + from;
            r.rows = b.width ? std::max(to - from, 0) : 0;
            r.width = int(b.width);
            r.at = store.size();
            for (int row = from; row < to; row++) {
                const uint8_t* line = b.buffer + ptrdiff_t(row) * b.pitch;
                store.insert(store.end(), line, line + b.width);
            }
        }
        rendered.push_back(r);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);

    // As square as the glyphs allow, then as wide as it takes for the height to stay within the limit
    // (a row wider than the glyphs before it never needs more rows).
    int widest = 1;
    for (const Rendered& r : rendered) widest = std::max<int>(widest, r.record.w);
    int width = int(std::clamp<int64_t>(int64_t(std::ceil(std::sqrt(double(area)))),
                                        std::min<int64_t>(widest, kMaxSide), kMaxSide));
    Layout layout = LayOut(rendered, lineHeight, width);
    if (layout.height > kMaxSide && width < kMaxSide) {
        int low = width, high = int(kMaxSide); // too short at low; high is tried last
        while (high - low > 1) {
            const int mid = low + (high - low) / 2;
            (LayOut(rendered, lineHeight, mid).height > kMaxSide ? low : high) = mid;
        }
        width = high;
        layout = LayOut(rendered, lineHeight, width);
    }
    if (!keep || layout.width > kMaxSide || layout.height > kMaxSide)
        return fail(path + " at " + std::to_string(size) + " px, characters " + std::to_string(first) +
                    " to " + std::to_string(last) + ": its " + std::to_string(rendered.size()) +
                    (rendered.size() == 1 ? " glyph needs" : " glyphs need") + " a picture of " +
                    std::to_string(layout.width) + "x" + std::to_string(layout.height) +
                    " pixels, past the engine's texture limit of " + std::to_string(kMaxSide) +
                    " on either side; give it a smaller size or a shorter range");

    std::vector<std::pair<int, int>> places;
    LayOut(rendered, lineHeight, width, &places);
    out->faceName = path.substr(path.find_last_of("/\\") + 1);
    out->size = size;
    out->first = first;
    out->last = last;
    out->image = Image::Filled(layout.width, layout.height, 0xFFFFFF00u);
    out->glyphs.clear();
    for (size_t k = 0; k < rendered.size(); k++) {
        Rendered& r = rendered[k];
        r.record.x = int16_t(places[k].first);
        r.record.y = int16_t(places[k].second);
        for (int row = 0; row < r.rows; row++) {
            const uint8_t* in = &store[r.at + size_t(row) * r.width];
            uint8_t* line =
                &out->image.rgba[(size_t(r.record.y + r.top + row) * layout.width + r.record.x) * 4];
            for (int col = 0; col < r.width; col++) line[size_t(col) * 4 + 3] = in[col];
        }
        out->glyphs.push_back(r.record);
    }
    return true;
}

} // namespace gamepack
