// Fonts for the font chunk rendered from font files: each character's glyph box runs from the top of
// the font's line box (the face's ascender, or the highest packed glyph where one reaches above it) to
// its bottom (the face's line height, or the lowest packed glyph below it), so no row of a glyph is
// lost; the boxes are laid out in rows on one picture no larger than the engine's texture limit, with
// clear space between them and around the picture. Glyphs come in whatever pixel mode the face gives
// them (outlines, 1, 2, 4 and 8-bit bitmap strikes, colour bitmaps and colour layers), read by the
// engine's own expansion.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "game_writer.h"
#include "graphics/glyph_bitmap.h"

namespace gamepack {

namespace {

int RoundUp(FT_Pos v) { return static_cast<int>((v + 63) >> 6); }

// Between glyph boxes and around the picture: the engine draws a packed glyph half a texel beyond
// its box, and the page puts a border of copies of the picture's edge pixels around it, so neither
// a neighbour nor that border may come within reach of a box.
constexpr int kGap = 2;
constexpr int64_t kMaxSide = kMaxTextureSide;

// A rendered glyph: its record, and its pixels, kept in one shared store: one alpha byte a pixel for
// coverage, four (RGBA) for a glyph in colour.
struct Rendered {
    FontGlyphRecord record;
    int top = 0;            // rows above the baseline to the glyph's first row (FreeType's bitmap top)
    int rows = 0, width = 0;
    bool colour = false;
    size_t at = 0;          // where the pixels start in the store
};

// Glyph boxes of one height in rows of at most width pixels, in code order, with kGap around each
// row and the picture: the picture's size, and each box's place when places is given.
struct Layout {
    int width = 0, height = 0;
};
Layout LayOut(const std::vector<Rendered>& glyphs, int boxHeight, int width,
              std::vector<std::pair<int, int>>* places = nullptr) {
    Layout l;
    int x = kGap, y = kGap;
    for (const Rendered& g : glyphs) {
        const int w = g.record.w;
        if (x > kGap && x + w + kGap > width) {
            x = kGap;
            y += boxHeight + kGap;
        }
        if (places) places->push_back({x, y});
        l.width = std::max(l.width, x + w + kGap);
        x += w + kGap;
    }
    l.height = y + boxHeight + kGap;
    l.width = std::max(l.width, 1);
    return l;
}

// FreeType's own text for its error codes (its build here keeps no strings of its own), from the
// list its header declares.
std::string FreeTypeReason(FT_Error e) {
#undef FTERRORS_H_
#define FT_ERRORDEF(code, value, text) {value, text},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST }
    static const struct {
        int code;
        const char* text;
    } texts[] =
#include FT_ERRORS_H
        ;
    for (const auto& t : texts)
        if (t.code == e) return t.text;
    return "FreeType error " + std::to_string(e);
}

// What the first bytes of a file say it is, when they are a font's: a file that starts as one but
// that FreeType cannot read is damaged or cut short.
const char* FontKind(const std::string& bytes) {
    static const struct {
        const char* tag;
        size_t size;
        const char* kind;
    } kinds[] = {{"\0\1\0\0", 4, "TrueType"}, {"true", 4, "TrueType"}, {"OTTO", 4, "OpenType"},
                 {"ttcf", 4, "font collection"}, {"wOFF", 4, "WOFF"}, {"wOF2", 4, "WOFF2"},
                 {"STARTFONT", 9, "BDF"}, {"\1fcp", 4, "PCF"}};
    for (const auto& k : kinds)
        if (bytes.size() >= k.size && bytes.compare(0, k.size, k.tag, k.size) == 0) return k.kind;
    return nullptr;
}

std::string SizesText(const FT_Face face) {
    std::vector<int> sizes;
    for (int i = 0; i < face->num_fixed_sizes; i++) sizes.push_back(int((face->available_sizes[i].y_ppem + 32) >> 6));
    std::sort(sizes.begin(), sizes.end());
    sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
    std::string text;
    for (size_t i = 0; i < sizes.size(); i++)
        text += (i == 0 ? "" : i + 1 == sizes.size() ? " and " : ", ") + std::to_string(sizes[i]);
    return text + " px";
}

} // namespace

bool FontFromFile(const std::string& path, int size, int first, int last, Font* out, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    const std::string range = "characters " + std::to_string(first) + " to " + std::to_string(last);
    if (size <= 0)
        return fail("size " + std::to_string(size) + " for " + path + ": a font's size is its height in pixels, from 1");
    if (first < 0 || last < first)
        return fail(range + " for " + path + ": a range runs from its first character up to its last, from 0");
    if (last > 0xFFFF)
        return fail(range + " for " + path +
                    ": the font chunk keeps 16-bit character codes, so a range ends at 65535 (0xFFFF) at most; "
                    "characters past it are drawn by a font the game adds at run time (font_add)");
    // Read here, so that a file that is missing or unreadable says so and any other is FreeType's to judge.
    std::string bytes;
    {
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(path, ec);
        if (status.type() == std::filesystem::file_type::not_found)
            return fail("cannot open font file " + path + ": there is no such file");
        if (ec) return fail("cannot open font file " + path + ": " + ec.message());
        if (status.type() == std::filesystem::file_type::directory)
            return fail("cannot open font file " + path + ": it is a folder");
        errno = 0;
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            bytes = all.str();
        }
        if (!in) return fail("cannot open font file " + path + ": " + std::strerror(errno ? errno : EIO));
    }
    if (bytes.empty()) return fail("cannot open font file " + path + ": the file is empty");
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib)) return fail("cannot start FreeType for " + path);
    FT_Face face = nullptr;
    std::string fault;
    if (FT_Error e = FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(bytes.data()), FT_Long(bytes.size()), 0, &face)) {
        face = nullptr;
        const char* kind = FontKind(bytes);
        fault = "cannot open font file " + path + ": " +
                (kind ? std::string("it starts as a ") + kind + " font but is damaged or cut short"
                      : std::string("it is not a font FreeType reads")) +
                " (FreeType says: " + FreeTypeReason(e) + ")";
    } else if (FT_Select_Charmap(face, FT_ENCODING_UNICODE))
        fault = "cannot open font file " + path + ": it has no Unicode character map";
    else if (FT_Set_Char_Size(face, 0, FT_F26Dot6(size) * 64, 0, 0))
        fault = "cannot render the font file " + path + " at " + std::to_string(size) + " px" +
                (!FT_IS_SCALABLE(face) && face->num_fixed_sizes > 0
                     ? std::string(": it is a ") + (FT_HAS_COLOR(face) ? "colour " : "") +
                           "bitmap font drawn only at " + SizesText(face)
                     : "");
    if (!fault.empty()) {
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(lib);
        return fail(fault);
    }
    // Colour layers drawn in the text's colour are made white, so that the colour text is drawn in
    // reaches them as it reaches every other glyph.
    if (FT_HAS_COLOR(face)) FT_Palette_Set_Foreground_Color(face, FT_Color{255, 255, 255, 255});
    const int ascender = RoundUp(face->size->metrics.ascender);
    const int lineHeight = std::max(RoundUp(face->size->metrics.height), 1);
    // The pixels are kept only while the boxes could still fit on one picture: past that the font is
    // refused, and only the boxes' widths and the line box are needed to say how large its picture
    // would be. The line box only grows as glyphs come, so the estimate never shrinks.
    std::vector<Rendered> rendered;
    std::vector<uint8_t> store;
    bool keep = true;
    int top = ascender, bottom = lineHeight - ascender; // the line box: rows above and below the baseline
    int64_t widths = 0;
    GlyphPixels pixels;
    for (int code = first; code <= last; code++) {
        FT_UInt index = FT_Get_Char_Index(face, FT_ULong(code));
        if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_COLOR) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
            continue;
        // A bitmap past the picture's limit is not expanded: its size alone refuses the font.
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        const bool huge = int64_t(bitmap.width) + 2 * kGap > kMaxSide || int64_t(bitmap.rows) + 2 * kGap > kMaxSide;
        if (huge) {
            pixels = GlyphPixels{};
            pixels.width = int(std::min<int64_t>(bitmap.width, INT16_MAX));
            pixels.rows = int(std::min<int64_t>(bitmap.rows, INT16_MAX));
        } else if (!GlyphBitmap_Expand(bitmap, &pixels)) {
            continue;
        }
        Rendered r;
        const int w = std::max(pixels.width, 1);
        r.record.code = uint16_t(code);
        r.record.w = int16_t(std::min<int64_t>(w, INT16_MAX));
        r.record.shift = int16_t(std::clamp<int64_t>(RoundUp(face->glyph->advance.x), INT16_MIN, INT16_MAX));
        r.record.offset = int16_t(std::clamp<int64_t>(face->glyph->bitmap_left, INT16_MIN, INT16_MAX));
        r.top = face->glyph->bitmap_top;
        r.rows = pixels.rows;
        r.width = pixels.width;
        r.colour = pixels.colour;
        if (pixels.rows > 0) {
            top = std::max(top, r.top);
            bottom = std::max(bottom, pixels.rows - r.top);
        }
        widths += w + kGap;
        const int64_t boxHeight = int64_t(top) + bottom;
        keep = keep && !huge && w + 2 * kGap <= kMaxSide && boxHeight + 2 * kGap <= kMaxSide &&
               widths * (boxHeight + kGap) <= (kMaxSide - kGap) * (kMaxSide - kGap);
        if (!keep && !store.empty()) std::vector<uint8_t>().swap(store);
        if (keep) {
            r.at = store.size();
            if (r.colour)
                store.insert(store.end(), pixels.rgba.begin(), pixels.rgba.end());
            else
                for (size_t k = 3; k < pixels.rgba.size(); k += 4) store.push_back(pixels.rgba[k]);
        }
        rendered.push_back(r);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    const int boxHeight = int(std::min<int64_t>(int64_t(top) + bottom, INT16_MAX));

    // As square as the glyphs allow, then as wide as it takes for the height to stay within the limit
    // (a row wider than the glyphs before it never needs more rows).
    int widest = 1;
    for (const Rendered& r : rendered) widest = std::max<int>(widest, r.record.w + 2 * kGap);
    int width = int(std::clamp<int64_t>(int64_t(std::ceil(std::sqrt(double(widths) * (boxHeight + kGap)))),
                                        std::min<int64_t>(widest, kMaxSide), kMaxSide));
    Layout layout = LayOut(rendered, boxHeight, width);
    if (layout.height > kMaxSide && width < kMaxSide) {
        int low = width, high = int(kMaxSide); // too short at low; high is tried last
        while (high - low > 1) {
            const int mid = low + (high - low) / 2;
            (LayOut(rendered, boxHeight, mid).height > kMaxSide ? low : high) = mid;
        }
        width = high;
        layout = LayOut(rendered, boxHeight, width);
    }
    if (!keep || layout.width > kMaxSide || layout.height > kMaxSide)
        return fail(path + " at " + std::to_string(size) + " px, " + range + ": its " +
                    std::to_string(rendered.size()) + (rendered.size() == 1 ? " glyph needs" : " glyphs need") +
                    " a picture of " + std::to_string(layout.width) + "x" + std::to_string(layout.height) +
                    " pixels, past the engine's texture limit of " + std::to_string(kMaxSide) +
                    " on either side; give it a smaller size or a shorter range");

    std::vector<std::pair<int, int>> places;
    LayOut(rendered, boxHeight, width, &places);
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
        r.record.h = int16_t(boxHeight);
        const int firstRow = r.record.y + top - r.top;
        for (int row = 0; row < r.rows; row++) {
            uint8_t* line = &out->image.rgba[(size_t(firstRow + row) * layout.width + r.record.x) * 4];
            if (r.colour) {
                const uint8_t* in = &store[r.at + size_t(row) * r.width * 4];
                std::copy(in, in + size_t(r.width) * 4, line);
            } else {
                const uint8_t* in = &store[r.at + size_t(row) * r.width];
                for (int col = 0; col < r.width; col++) line[size_t(col) * 4 + 3] = in[col];
            }
        }
        out->glyphs.push_back(r.record);
    }
    return true;
}

} // namespace gamepack
