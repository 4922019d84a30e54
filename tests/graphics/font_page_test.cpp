// Fonts added at run time, drawn on the OpenGL device and compared pixel for pixel with FreeType's own
// rendering of each glyph at its place from the pen: however many characters a frame uses, whatever
// their size, and whatever happens between a draw and the batcher's flush (measuring, a page emptied,
// the font deleted or replaced, the device's textures freed).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../foundation/save_area_fixture.h"
#include "../render/render_fixture.h"
#include "foundation/load_save.h"
#include "foundation/utf8_codec.h"
#include "graphics/font.h"
#include "graphics/text_layout.h"
#include "render/device_textures.h"
#include "render/draw_state.h"
#include "render/png_write.h"
#include "render/texture_table.h"
#include "support/freetype_reference.h"
#include "support/made_fonts.h"

namespace {

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kMicroHei = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr int kW = 640, kH = 480;

// The first 60 characters of the Thousand Character Classic (no two alike), then ideographs spread
// over the block: a screen of 228 distinct characters.
std::vector<std::string> HanziLines() {
    std::string all = "天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕"
                      "调阳云腾致雨露结为霜金生丽水玉出昆冈剑号巨阙珠称夜光果珍李柰菜重";
    all.resize(60 * 3);
    for (uint32_t c = 0x4E05; all.size() < 228 * 3; c += 61) {
        char bytes[4] = {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 63)), char(0x80 | (c & 63)), 0};
        if (all.find(bytes) == std::string::npos) all += bytes;
    }
    std::vector<std::string> lines;
    for (size_t at = 0; at < all.size(); at += 19 * 3) lines.push_back(all.substr(at, 19 * 3));
    return lines;
}

std::u32string Decode(const std::string& text) {
    std::u32string out;
    for (const char* p = text.c_str(); *p;) out += char32_t(Utf8DecodeChar(&p));
    return out;
}

// A line of text as it should come out: FreeType's glyphs from the pen at (x, y), the line's top.
struct Line {
    std::string file; // in the game folder
    int size;
    int x, y;
    std::string text;
};

class FontPages : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (IsSkipped()) return;
        Font_Reset();
        for (const char* path : {kDejaVu, kMicroHei})
            std::filesystem::copy_file(path, m_area.game() + "/" + std::filesystem::path(path).filename().string());
        WriteFileText(m_area.game() + "/layers.ttf", made_fonts::WideLayerFont());
        WriteFileText(m_area.game() + "/colour.ttf", made_fonts::ColourFont());
        WriteFileText(m_area.game() + "/mono.bdf", made_fonts::BdfFont(1));
        WriteFileText(m_area.game() + "/ring.ttf", ring_font::RingFont(0x4E00, 0x4E03));
        GR_DrawState_Reset();
        GR_Draw_SetColour(0xFFFFFF);
        StartFrame();
    }
    void TearDown() override {
        if (GR_D3D_Device()) GR_D3D_Finish_Frame(false);
        GR_Text_SetFont(-1);
        GR_DrawState_Reset();
        Font_Reset();
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        GLTest::TearDown();
    }
    void StartFrame() {
        GR_D3D_Start_Frame();
        GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    }
    void NextFrame() {
        GR_D3D_Finish_Frame(false);
        StartFrame();
    }
    int Add(const std::string& file, int size) {
        std::string out;
        int index = -1;
        out = CaptureStdout([&] { index = Font_Add(file.c_str(), size, false, false, 32, 127); });
        EXPECT_EQ(out, "") << file;
        return index;
    }
    // The screen FreeType's glyphs make, white over black, each composited over what is under it.
    std::vector<uint8_t> Expected(const std::vector<Line>& lines) {
        std::vector<uint8_t> rgb(size_t(kW) * kH * 3, 0);
        for (const Line& line : lines) {
            freetype_reference::Reference ref(m_area.game() + "/" + line.file, line.size);
            int pen = line.x;
            for (char32_t c : Decode(line.text)) {
                freetype_reference::RefGlyph g;
                if (!ref.Render(uint32_t(c), &g)) continue;
                const int left = pen + g.left, top = line.y + ref.ascender - g.top;
                for (int y = 0; y < g.rows; y++)
                    for (int x = 0; x < g.width; x++) {
                        const int sx = left + x, sy = top + y;
                        if (sx < 0 || sy < 0 || sx >= kW || sy >= kH) continue;
                        uint8_t* p = &rgb[(size_t(sy) * kW + sx) * 3];
                        const int a = g.At(x, y, 3);
                        for (int ch = 0; ch < 3; ch++) p[ch] = uint8_t(g.At(x, y, ch) + (p[ch] * (255 - a) + 127) / 255);
                    }
                pen += g.advance;
            }
        }
        return rgb;
    }
    // Every pixel of the screen against FreeType's; the frame is written as a PNG when they differ.
    void Compare(const std::vector<Line>& lines, const std::string& name) {
        GR_D3D_Flush();
        std::vector<uint32_t> screen(size_t(kW) * kH);
        ASSERT_TRUE(GR_D3D_Device()->ReadBackBuffer(0, 0, kW, kH, screen.data()));
        const std::vector<uint8_t> want = Expected(lines);
        int wrong = 0, inked = 0;
        std::string first;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++) {
                const uint32_t p = screen[size_t(y) * kW + x];
                const uint8_t* w = &want[(size_t(y) * kW + x) * 3];
                inked += w[0] | w[1] | w[2] ? 1 : 0;
                for (int ch = 0; ch < 3; ch++) {
                    const int got = int(p >> (16 - 8 * ch) & 255);
                    if (std::abs(got - w[ch]) > 2 && wrong++ == 0)
                        first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " channel " + std::to_string(ch) +
                                " is " + std::to_string(got) + ", FreeType's " + std::to_string(w[ch]);
                }
            }
        EXPECT_GT(inked, 50) << name;
        EXPECT_EQ(wrong, 0) << name << ": " << first;
        if (wrong) {
            std::vector<uint8_t> rgba;
            for (uint32_t p : screen) rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
            const std::string png = "/tmp/qv_font_page_" + std::to_string(::getpid()) + ".png";
            PickedFiles_Add(&PickedSaveFiles, png.c_str());
            write_png_file(png.c_str(), rgba.data(), kW, kH);
            PickedFiles_Clear(&PickedSaveFiles);
            ADD_FAILURE() << "the frame is " << png;
        }
    }
    void Draw(const Line& line) { GR_Text_Draw(float(line.x), float(line.y), line.text.c_str(), -1, -1); }
    SaveAreaFixture m_area;
};

// Each row in a frame of its own, every font alive at once. Before, every glyph's space on the one page
// was as large as the font's largest glyph: DejaVu Sans at 96 px had 9 places, so a score drew its first
// characters with later ones' pixels; a screen of hanzi at 32 px overran WenQuanYi Micro Hei's 143
// places (Noto Sans CJK has 42); at 400 px no glyph had a place and "AB" drew nothing; and colour layers
// reaching past their base glyph were cut.
TEST_F(FontPages, EveryGlyphIsFreeTypesOwnHoweverManyAndHoweverLarge) {
    const std::string wide = "\xE4\xB8\x81\xE4\xB8\x80\xE4\xB8\x83"; // U+4E01 U+4E00 U+4E03
    struct Row {
        std::string name;
        std::vector<Line> lines;
    };
    std::vector<Line> hanzi;
    for (const std::string& text : HanziLines()) hanzi.push_back({"wqy-microhei.ttc", 32, 4, 4 + 39 * int(hanzi.size()), text});
    const std::vector<Row> rows = {
        {"DejaVu Sans 96 px, a score", {{"DejaVuSans.ttf", 96, 0, 20, "Score: 1234567890"}}},
        {"a screen of 228 distinct hanzi at 32 px", hanzi},
        {"DejaVu Sans 400 px", {{"DejaVuSans.ttf", 400, 0, 0, "AB"}}},
        {"DejaVu Sans 700 px: a glyph larger than a page", {{"DejaVuSans.ttf", 700, 20, -200, "g"}}},
        {"colour layers past their base glyph at 64 px", {{"layers.ttf", 64, 20, 20, wide}}},
        {"colour bitmaps, a 1-bit bitmap font, a character past U+FFFF",
         {{"colour.ttf", 20, 10, 10, "\xE4\xB8\x80\xE4\xB8\x81"},
          {"mono.bdf", 13, 10, 60, "AgW_"},
          {"DejaVuSans.ttf", 24, 10, 100, "a\xF0\x9F\x98\x80" "b"}}},
    };
    std::map<std::pair<std::string, int>, int> fonts;
    for (const Row& row : rows)
        for (const Line& l : row.lines)
            if (!fonts.count({l.file, l.size})) fonts[{l.file, l.size}] = Add(l.file, l.size);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const Line& l : row.lines) {
            GR_Text_SetFont(fonts[{l.file, l.size}]);
            Draw(l);
        }
        Compare(row.lines, row.name);
        NextFrame();
    }
}

// Whatever comes between a draw and the flush leaves the queued glyphs as they were drawn: measuring
// other characters (before, string_width rendered them over the drawn ones), characters enough to empty
// the page the queued ones are on, within one line too (what it holds is drawn first), and the other
// forms of draw_text.
TEST_F(FontPages, QueuedGlyphsKeepTheirPixelsWhateverComesBeforeTheFlush) {
    const int font = Add("DejaVuSans.ttf", 96);
    Font_Get(font)->cache.texelBudget = GlyphCache::kPageSide * GlyphCache::kPageSide; // one page
    GR_Text_SetFont(font);
    const std::string many = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ567890";
    const Line score{"DejaVuSans.ttf", 96, 0, 0, "Score: 1234"}, overflowing{"DejaVuSans.ttf", 96, 0, 120, many},
        turned{"DejaVuSans.ttf", 96, 0, 240, "Score: 1234"}, coloured{"DejaVuSans.ttf", 96, 0, 360, "Score: 1234"};
    Draw(score);
    EXPECT_GT(GR_Text_Width("abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ", -1, -1), 0);
    // More glyphs than the page holds in one line: the page is emptied while the line is drawn.
    Draw(overflowing);
    GR_Text_DrawTransformed(float(turned.x), float(turned.y), turned.text.c_str(), -1, -1, 1, 1, 0);
    GR_Text_Draw(0, 600, many.c_str(), -1, -1); // below the screen
    GR_Text_DrawColour(float(coloured.x), float(coloured.y), coloured.text.c_str(), -1, -1, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF,
                       0xFFFFFF, 1.0);
    Compare({score, overflowing, turned, coloured}, "one page");
}

// A font deleted or replaced while its glyphs wait in the batcher: they are drawn with their pixels
// (before, the batch went on without a texture: white boxes). Textures the device freed under a font's
// pages are not used again: the glyphs are rendered onto new pages.
TEST_F(FontPages, QueuedGlyphsOutliveTheirFontAndPagesOutliveTheDevicesTextures) {
    const Line first{"DejaVuSans.ttf", 48, 10, 10, "Deleted"}, second{"DejaVuSans.ttf", 48, 10, 100, "Replaced"};
    const int a = Add("DejaVuSans.ttf", 48), b = Add("DejaVuSans.ttf", 48);
    GR_Text_SetFont(a);
    Draw(first);
    EXPECT_TRUE(Font_Delete(a));
    GR_Text_SetFont(b);
    Draw(second);
    EXPECT_TRUE(Font_Replace(b, "DejaVuSans.ttf", 20, false, false, 32, 127));
    Compare({first, second}, "font_delete and font_replace");
    NextFrame();

    // The texture table emptied and started again, as a new device does: the pages' indices may name
    // other textures now.
    GR_Text_SetFont(b);
    const Line small{"DejaVuSans.ttf", 20, 10, 10, "Replaced"};
    Draw(small);
    GR_D3D_Flush();
    GR_Texture_Shutdown();
    GR_Texture_Start();
    const int other = GR_Texture_Create(512, 512, false); // takes a freed index
    ASSERT_GE(other, 0);
    NextFrame();
    Draw(small);
    Compare({small}, "after the textures were freed");
    EXPECT_NE(Font_Get(b)->GetTexture(), other);
}

// A glyph past the texture limit draws nothing, and says so once; the pen goes on past it.
TEST_F(FontPages, GlyphsPastTheTextureLimitSaySoOnceAndDrawNothing) {
    const int huge = Add("ring.ttf", 6000);
    GR_Text_SetFont(huge);
    std::string out = CaptureStdout([] {
        GR_Text_Draw(0, 0, "\xE4\xB8\x80\xE4\xB8\x81", -1, -1);
        GR_Text_Draw(0, 0, "\xE4\xB8\x80", -1, -1);
    });
    EXPECT_EQ(out,
              "FreeType :: font ring.ttf at 6000 px: the glyph of U+4E00 is 4800x4800 pixels, past the texture limit "
              "of 4096: glyphs this large are not drawn\n");
    EXPECT_EQ(GR_Text_Width("\xE4\xB8\x80\xE4\xB8\x81", -1, -1), 12000);
    GR_Text_SetFont(Add("DejaVuSans.ttf", 24));
    const Line after{"DejaVuSans.ttf", 24, 10, 10, "after"};
    Draw(after);
    Compare({after}, "nothing but the line after");
}

} // namespace
