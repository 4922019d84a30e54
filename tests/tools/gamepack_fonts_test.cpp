// Fonts as gamepack packs them and the engine draws them, glyph by glyph against FreeType's own
// rendering: outline fonts with 1-bit strikes, bitmap-only fonts of 1, 2, 4 and 8 bits a pixel, a colour
// font and a font of colour layers, and real fonts whose glyphs reach below the line box or above it;
// and the refusals, which say why.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "../games/in_process.h"
#include "../games/scenario.h"
#include "support/freetype_reference.h"
#include "support/made_fonts.h"

namespace {

using freetype_reference::RefGlyph;
using freetype_reference::Reference;
using made_fonts::BdfFont;
using made_fonts::ColourFont;
using made_fonts::StrikeFont;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kFreeSerif = "/usr/share/fonts/truetype/freefont/FreeSerif.ttf";

// The font files of the rows: made here, or installed ones.
struct FontFile {
    std::string name;
    std::string bytes; // empty: an installed file at name
};

std::string Rgba(const gamepack::Image& im, int x, int y) {
    const uint8_t* p = &im.rgba[(size_t(y) * im.width + x) * 4];
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + "," + std::to_string(p[3]);
}

} // namespace

// Every glyph of each font is on the picture as FreeType draws it, whole, in its box, with clear texels
// around the box and around the picture (where the page's border of copies of the edge pixels goes).
// Before, a 1-bit glyph was read as 8-bit coverage eight times too wide (past FreeType's buffer), the
// bitmap fonts packed as blobs, the colour font packed white, DejaVu Sans at 12 px lost the bottom row of
// g, j, p and @ and drew _ as nothing, FreeSerif at 24 px lost the top 2 rows of À and Å and the bottom
// 2 of ฐ, and glyphs at the picture's left edge drew the page's border as an extra column.
TEST(GamepackFonts, EveryPackedGlyphIsFreeTypesOwnWithClearTexelsAroundIt) {
    struct Row {
        std::string name;
        FontFile file;
        int size, first, last;
    };
    const std::string strike = StrikeFont();
    const Row rows[] = {
        {"1-bit strike of an outline font at its size", {"strike.ttf", strike}, 16, 0x4E00, 0x4E05},
        {"the same font's outlines at another size", {"strike.ttf", strike}, 17, 0x4E00, 0x4E05},
        {"bitmap-only font, 1 bit a pixel", {"mono.bdf", BdfFont(1)}, 13, 32, 255},
        {"bitmap-only font, 2 bits a pixel", {"grey2.bdf", BdfFont(2)}, 13, 32, 255},
        {"bitmap-only font, 4 bits a pixel", {"grey4.bdf", BdfFont(4)}, 13, 32, 255},
        {"bitmap-only font, 8 bits a pixel", {"grey8.bdf", BdfFont(8)}, 13, 32, 255},
        {"colour bitmap font", {"colour.ttf", ColourFont()}, 20, 0x4E00, 0x4E03},
        {"colour layers", {"layers.ttf", made_fonts::LayerFont()}, 16, 0x4E00, 0x4E03},
        {"DejaVu Sans 12 px: g, j, p, @ and _", {kDejaVu, ""}, 12, 32, 127},
        {"FreeSerif 24 px: accented capitals", {kFreeSerif, ""}, 24, 0xC0, 0xC5},
        {"FreeSerif 24 px: Thai", {kFreeSerif, ""}, 24, 0x0E00, 0x0E7F},
    };
    ScratchDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = row.file.name;
        if (!row.file.bytes.empty()) {
            path = dir.file(row.file.name);
            WriteFileText(path, row.file.bytes);
        }
        gamepack::Font font;
        std::string error;
        ASSERT_TRUE(gamepack::FontFromFile(path, row.size, row.first, row.last, &font, &error)) << error;
        Reference ref(path, row.size);
        const auto [above, height] = ref.LineBox(row.first, row.last);
        const gamepack::Image& im = font.image;
        // Nothing on the picture's outermost texels.
        int edge = 0;
        for (int x = 0; x < im.width; x++) edge += (im.Alpha(x, 0) | im.Alpha(x, im.height - 1)) != 0;
        for (int y = 0; y < im.height; y++) edge += (im.Alpha(0, y) | im.Alpha(im.width - 1, y)) != 0;
        EXPECT_EQ(edge, 0) << "texels on the picture's edge";
        size_t rendered = 0, inked = 0;
        RefGlyph g;
        for (int c = row.first; c <= row.last; c++) rendered += ref.Render(uint32_t(c), &g);
        ASSERT_EQ(font.glyphs.size(), rendered);
        for (const gamepack::FontGlyphRecord& r : font.glyphs) {
            SCOPED_TRACE(testing::Message() << "U+" << std::hex << r.code);
            ASSERT_TRUE(ref.Render(r.code, &g));
            EXPECT_EQ(r.w, std::max(g.width, 1));
            EXPECT_EQ(r.h, height);
            EXPECT_EQ(r.offset, g.left);
            EXPECT_EQ(r.shift, g.advance);
            // The box and one texel around it: the bitmap where FreeType puts it from the line's top,
            // clear elsewhere (compared premultiplied, so a clear texel's colour does not count).
            const int firstRow = r.y + above - g.top;
            int mismatches = 0;
            std::string first;
            for (int y = r.y - 1; y <= r.y + r.h; y++)
                for (int x = r.x - 1; x <= r.x + r.w; x++) {
                    const bool in = x >= r.x && x < r.x + g.width && y >= firstRow && y < firstRow + g.rows;
                    const bool onPicture = x >= 0 && y >= 0 && x < im.width && y < im.height;
                    for (int ch = 0; ch < 4 && onPicture; ch++) {
                        const int a = im.Alpha(x, y), v = ch == 3 ? a : (im.rgba[(size_t(y) * im.width + x) * 4 + ch] * a + 127) / 255;
                        const int want = in ? g.At(x - r.x, y - firstRow, ch) : 0;
                        if (std::abs(v - want) > 1 && mismatches++ == 0)
                            first = "texel " + std::to_string(x - r.x) + "," + std::to_string(y - r.y) + " of the box is " +
                                    Rgba(im, x, y) + ", FreeType's (premultiplied) channel " + std::to_string(ch) +
                                    " is " + std::to_string(want);
                    }
                }
            EXPECT_EQ(mismatches, 0) << first;
            inked += g.rows > 0 && g.width > 0;
            if (row.file.name == "layers.ttf" && r.code % 2) {
                // The layer in the text's colour is white (so the drawing colour reaches it), the other
                // keeps its palette's red.
                int white = 0, red = 0;
                for (int y = r.y; y < r.y + r.h; y++)
                    for (int x = r.x; x < r.x + r.w; x++) {
                        white += Rgba(im, x, y) == "255,255,255,255";
                        red += Rgba(im, x, y) == "200,0,0,255";
                    }
                EXPECT_GT(white, 10);
                EXPECT_GT(red, 10);
            }
        }
        EXPECT_GT(inked, 0u);
    }
}

// Packed by the gamepack command and drawn by the engine: each chosen glyph on the screen is FreeType's
// bitmap at its place from the pen, with nothing in the two pixels around its box: no row cut, no
// column of a neighbour or of the page's border (before, ต of FreeSerif over 32 to 0x0E7F drew one).
TEST(GamepackFonts, DrawnGlyphsAreFreeTypesOwnWithNothingBesideThem) {
    struct Drawn {
        std::string font, file;
        int size, first, last;
        std::vector<int> codes;
    };
    const std::vector<Drawn> fonts = {
        {"fnt_serif", "FreeSerif.ttf", 24, 32, 0x0E7F, {0x0E01, 0x0E0E, 0x0E1A, 0x0E27, 0x0E15, 0x0E10, 0xC0, 0xC5}},
        {"fnt_thai", "FreeSerif.ttf", 24, 0x0E00, 0x0E7F, {0x0E01, 0x0E0E, 0x0E1A, 0x0E27}},
        {"fnt_sans", "DejaVuSans.ttf", 12, 32, 127, {'g', 'j', 'p', '@', '_', 'A'}},
        {"fnt_strike", "strike.ttf", 16, 0x4E00, 0x4E01, {0x4E00, 0x4E01}},
        {"fnt_colour", "colour.ttf", 20, 0x4E00, 0x4E01, {0x4E00, 0x4E01}},
        {"fnt_layers", "layers.ttf", 16, 0x4E00, 0x4E01, {0x4E00, 0x4E01}},
        {"fnt_bdf", "mono.bdf", 13, 32, 255, {'A', 'g', 0xC0, '_', 'W'}},
    };
    ScratchDir dir;
    std::filesystem::copy_file(kFreeSerif, dir.file("FreeSerif.ttf"));
    std::filesystem::copy_file(kDejaVu, dir.file("DejaVuSans.ttf"));
    WriteFileText(dir.file("strike.ttf"), StrikeFont());
    WriteFileText(dir.file("colour.ttf"), ColourFont());
    WriteFileText(dir.file("layers.ttf"), made_fonts::LayerFont());
    WriteFileText(dir.file("mono.bdf"), BdfFont(1));
    std::string entries, draw = "draw_set_colour(c_white);\n";
    for (size_t f = 0; f < fonts.size(); f++) {
        const Drawn& d = fonts[f];
        entries += std::string(f ? ", " : "") + R"({"name": ")" + d.font + R"(", "file": ")" + d.file + R"(", "size": )" +
                   std::to_string(d.size) + R"(, "first": )" + std::to_string(d.first) + R"(, "last": )" + std::to_string(d.last) + "}";
        draw += "draw_set_font(" + d.font + ");\n";
        for (size_t i = 0; i < d.codes.size(); i++)
            draw += "draw_text(" + std::to_string(20 + 60 * i) + ", " + std::to_string(20 + 60 * f) + ", chr(" +
                    std::to_string(d.codes[i]) + "));\n";
    }
    draw += "screen_save(\"shot.png\"); game_end();\n";
    WriteFileText(dir.file("draw.qvs"), draw);
    WriteFileText(dir.file("game.json"), R"({"fonts": [)" + entries + R"(],
        "objects": [{"name": "o", "events": [{"type": 8, "number": 0, "file": "draw.qvs"}]}],
        "rooms": [{"name": "r", "width": 640, "height": 480, "colour": 0, "instances": [{"object": "o"}]}]})");
    ScenarioRun pack = RunProgram(QV_GAMEPACK_BINARY, {dir.path(), "-o", dir.file("data.win")}, dir.path());
    ASSERT_EQ(pack.exitCode, 0) << pack.err;
    EXPECT_EQ(pack.err, "");
    InProcessRun run = PlayFileInProcess(dir, dir.file("data.win"), [](int) { return true; }, 10);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    SavedPicture shot;
    ASSERT_TRUE(shot.Load(dir.file("data/Game/shot.png"))) << run.out;

    for (size_t f = 0; f < fonts.size(); f++) {
        const Drawn& d = fonts[f];
        Reference ref(dir.file(d.file), d.size);
        const int above = ref.LineBox(d.first, d.last).first;
        for (size_t i = 0; i < d.codes.size(); i++) {
            SCOPED_TRACE(testing::Message() << d.font << " U+" << std::hex << d.codes[i]);
            RefGlyph g;
            ASSERT_TRUE(ref.Render(uint32_t(d.codes[i]), &g));
            const int x0 = 20 + 60 * int(i) + g.left, y0 = 20 + 60 * int(f) + above - g.top;
            int mismatches = 0;
            std::string first;
            for (int y = y0 - 2 - (above - g.top); y < y0 + g.rows + 2; y++)
                for (int x = x0 - 2; x < x0 + g.width + 2; x++) {
                    const bool in = x >= x0 && x < x0 + g.width && y >= y0 && y < y0 + g.rows;
                    const long rgb = shot.Rgb(x, y);
                    for (int ch = 0; ch < 3; ch++) {
                        const int v = int(rgb >> (16 - 8 * ch) & 255), want = in ? g.At(x - x0, y - y0, ch) : 0;
                        if (std::abs(v - want) > 2 && mismatches++ == 0)
                            first = "pixel " + std::to_string(x - x0) + "," + std::to_string(y - y0) + " of the bitmap is " +
                                    std::to_string(v) + " in channel " + std::to_string(ch) + ", FreeType's " + std::to_string(want);
                    }
                }
            EXPECT_EQ(mismatches, 0) << first;
        }
    }
}

// Fonts that cannot be packed are refused with the reason: a range past the font chunk's 16-bit codes,
// a bitmap font or a colour bitmap font at a size it has not, naming the sizes it has, a glyph past the
// picture's limit, and a file FreeType cannot open, with FreeType's reason (before, each of these said
// only "cannot open font file", as for a missing one).
TEST(GamepackFonts, RefusalsSayWhy) {
    ScratchDir dir;
    WriteFileText(dir.file("mono.bdf"), BdfFont(1));
    WriteFileText(dir.file("colour.ttf"), ColourFont());
    WriteFileText(dir.file("ring.ttf"), ring_font::RingFont(0x4E00, 0x4E00));
    WriteFileText(dir.file("empty.ttf"), "");
    WriteFileText(dir.file("notes.ttf"), "not a font\n");
    WriteFileText(dir.file("cut.ttf"), ReadFileText(kDejaVu).substr(0, 2000));
    std::filesystem::create_directories(dir.file("folder.ttf"));
    struct Row {
        std::string file;
        int size, first, last;
        std::string message;
    };
    const Row rows[] = {
        {kDejaVu, 12, 32, 70000,
         "characters 32 to 70000 for " + std::string(kDejaVu) +
             ": the font chunk keeps 16-bit character codes, so a range ends at 65535 (0xFFFF) at most"},
        {dir.file("mono.bdf"), 16, 32, 127,
         "cannot render the font file " + dir.file("mono.bdf") + " at 16 px: it is a bitmap font drawn only at 13 px"},
        {dir.file("colour.ttf"), 16, 0x4E00, 0x4E01,
         "cannot render the font file " + dir.file("colour.ttf") +
             " at 16 px: it is a colour bitmap font drawn only at 20 px"},
        {kDejaVu, 0, 32, 127, "size 0 for " + std::string(kDejaVu) + ": a font's size is its height in pixels"},
        {kDejaVu, 12, 127, 32, "characters 127 to 32 for " + std::string(kDejaVu) + ": a range runs from its first"},
        {dir.file("ring.ttf"), 11000, 0x4E00, 0x4E00,
         dir.file("ring.ttf") + " at 11000 px, characters 19968 to 19968: its 1 glyph needs a picture of 8804x11004 "
                                "pixels, past the engine's texture limit of 8192"},
        {dir.file("missing.ttf"), 12, 32, 127, "cannot open font file " + dir.file("missing.ttf") + ": there is no such file"},
        {dir.file("folder.ttf"), 12, 32, 127, "cannot open font file " + dir.file("folder.ttf") + ": it is a folder"},
        {dir.file("empty.ttf"), 12, 32, 127, "cannot open font file " + dir.file("empty.ttf") + ": the file is empty"},
        {dir.file("notes.ttf"), 12, 32, 127,
         "cannot open font file " + dir.file("notes.ttf") + ": it is not a font FreeType reads (FreeType says: "},
        {dir.file("cut.ttf"), 12, 32, 127,
         "cannot open font file " + dir.file("cut.ttf") +
             ": it starts as a TrueType font but is damaged or cut short (FreeType says: unknown file format)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        gamepack::Font font;
        std::string error;
        EXPECT_FALSE(gamepack::FontFromFile(row.file, row.size, row.first, row.last, &font, &error));
        EXPECT_NE(error.find(row.message), std::string::npos) << error;
    }
}
