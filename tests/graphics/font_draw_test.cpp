#include <gtest/gtest.h>

#include "../render/render_fixture.h"
#include "../runtime/game_data_fixture.h"
#include "bindings/dialog_functions.h"
#include "foundation/load_save.h"
#include "graphics/font.h"
#include "graphics/sprite.h"
#include "graphics/text_layout.h"
#include "render/device_textures.h"
#include "render/draw_state.h"
#include "render/png_write.h"
#include "render/texture_table.h"
#include "runtime/high_score.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

// Font 0: glyphs A and B, solid 8 x 8 blocks with a clear top row, clear texels around them; font 1
// the same at x scale 2.
gamepack::Font SolidFont(float scaleX) {
    gamepack::Font f;
    f.name = "fnt_solid";
    f.scaleX = scaleX;
    f.image = gamepack::Image::Filled(20, 9, 0xFFFFFFFF);
    for (int x = 0; x < 20; x++) f.image.Set(x, 0, 0xFFFFFF00), f.image.Set(x, 8, 0xFFFFFF00);
    for (int y = 0; y < 9; y++)
        for (int x : {0, 9, 10, 19}) f.image.Set(x, y, 0xFFFFFF00);
    f.glyphs = {{'A', 1, 0, 8, 8, 8, 0}, {'B', 11, 0, 8, 8, 8, 0}, {'Z', 1, 0, 8, 8, 0, 0}};
    return f;
}

class TextDraw : public GLTest {
protected:
    void SetUp() override {
        GameFile_ClearState();
        Font_Reset();
        GLTest::SetUp();
        if (IsSkipped()) return;
        gamepack::GameWriter w;
        w.fonts = {SolidFont(1), SolidFont(2)};
        LoadResult r = LoadGameBytes(w.Build());
        ASSERT_TRUE(r.ok) << r.log;
        GR_DrawState_Reset();
        GR_Draw_SetColour(0xFFFFFF);
        GR_D3D_Start_Frame();
        GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    }
    void TearDown() override {
        if (GR_D3D_Device()) GR_D3D_Finish_Frame(false);
        GR_DrawState_Reset();
        Font_Reset();
        GameFile_ClearState();
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        GLTest::TearDown();
    }
    bool Lit(int x, int y) { return (Pixel(x, y) & 0xFF) > 128 || (Pixel(x, y) >> 16 & 0xFF) > 128; }
    // Lit pixels in the rectangle.
    int Count(int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += Lit(x, y);
        return n;
    }
    int FirstLitRow(int x) {
        for (int y = 0; y < 480; y++)
            if (Lit(x, y)) return y;
        return -1;
    }
};

TEST_F(TextDraw, BuiltInFontDrawsLegibleText) {
    GR_Text_SetFont(-1);
    GR_Text_Draw(10, 10, "Hello, world!", -1, -1);
    GR_D3D_Flush();
    std::vector<uint32_t> row(200 * 30);
    ASSERT_TRUE(GR_D3D_Device()->ReadBackBuffer(0, 0, 200, 30, row.data()));
    std::vector<uint8_t> rgba;
    for (uint32_t p : row) rgba.insert(rgba.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
    PickedFiles_Add(&PickedSaveFiles, "/tmp/qv_builtin_font.png");
    EXPECT_TRUE(write_png_file("/tmp/qv_builtin_font.png", rgba.data(), 200, 30));
    PickedFiles_Clear(&PickedSaveFiles);
    // The H's two stems and nothing left of the text or between the lines.
    int stems = 0;
    for (int x = 10; x < 18; x++) stems += Lit(x, 15);
    EXPECT_GE(stems, 2);
    EXPECT_GT(Count(10, 10, 114, 25), 60);
    EXPECT_EQ(Count(0, 0, 10, 30), 0);
    EXPECT_EQ(Count(0, 26, 200, 30), 0);
    EXPECT_EQ(GR_Text_Width("Hello", -1, -1), 40);
    EXPECT_EQ(GR_Text_Height("A#B", -1, -1), 30);
}

TEST_F(TextDraw, ScaleRotationAndAlignment) {
    GR_Text_SetFont(0);
    GR_Text_Draw(20, 20, "A", -1, -1);
    GR_Text_SetFont(1); // x scale 2 in the font itself
    GR_Text_Draw(20, 40, "A", -1, -1);
    GR_Text_DrawTransformed(20, 60, "A", -1, -1, 1, 1, 0); // the given scales win
    GR_Text_SetFont(0);
    GR_Text_DrawTransformed(200, 200, "AB", -1, -1, 1, 1, 90);
    GR_Text_SetHAlign(5);
    EXPECT_EQ(g_TextState.halign, 0);
    GR_Text_SetVAlign(1);
    GR_Text_Draw(300, 100, "A#A#A", 15, -1);
    GR_Text_SetHAlign(2);
    GR_Text_SetVAlign(0);
    GR_Text_Draw(400, 20, "AB", -1, -1);
    GR_D3D_Flush();

    EXPECT_EQ(Count(15, 20, 40, 28), 8 * 7);
    int wide = Count(15, 40, 60, 48);
    EXPECT_NEAR(wide, 16 * 7, 7);
    EXPECT_EQ(Count(15, 60, 60, 68), 8 * 7);
    // At 90 degrees the glyphs stand above the pen, the second above the first.
    EXPECT_NEAR(Count(195, 180, 215, 215), 2 * 8 * 7, 16); // the half-texel border shifts a turned quad
    EXPECT_EQ(Count(195, 200, 215, 215), 0);
    EXPECT_TRUE(Lit(203, 195));
    EXPECT_TRUE(Lit(203, 187));
    // Alignment 5 is left; three lines of separation 15 in the middle start 22 above y.
    EXPECT_EQ(FirstLitRow(302), 100 - 22 + 1);
    EXPECT_TRUE(Lit(300, 100 - 22 + 1));
    EXPECT_FALSE(Lit(299, 100 - 22 + 1));
    // Right alignment ends the line at x.
    EXPECT_TRUE(Lit(399, 25));
    EXPECT_FALSE(Lit(400, 25));
    EXPECT_TRUE(Lit(400 - 16, 25));
}

TEST_F(TextDraw, GradientFromRedToBlueMeetsInPurple) {
    GR_Text_SetFont(0);
    GR_Text_DrawColour(50, 50, "AB", -1, -1, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 1.0);
    GR_D3D_Flush();
    auto red = [&](int x) { return int(Pixel(x, 52) >> 16 & 0xFF); };
    auto blue = [&](int x) { return int(Pixel(x, 52) & 0xFF); };
    EXPECT_GT(red(50), 200);
    EXPECT_LT(blue(50), 60);
    EXPECT_NEAR(red(58), blue(58), 40); // where the glyphs meet
    EXPECT_GT(red(58), 90);
    EXPECT_GT(blue(65), 200);
    EXPECT_LT(red(65), 60);
    // A line that measures 0 has nothing to spread the gradient over: it takes the first colours.
    GR_Text_DrawColour(100, 100, "Z", -1, -1, 0x0000FF, 0xFF0000, 0xFF0000, 0x0000FF, 1.0);
    GR_D3D_Flush();
    EXPECT_EQ(Pixel(104, 104), 0xFFFF0000u);
}

TEST_F(TextDraw, HighScoreTableAlignsValuesRight) {
    HighScore_Init();
    HighScore_Add("ann", 20000);
    HighScore_Add("bo", 5);
    GR_Text_SetFont(-1);
    // draw_highscore(20, 10, 320, 310): ten rows of 30 pixels, values ending at x 320.
    VMValue args[4] = {MakeReal(20), MakeReal(10), MakeReal(320), MakeReal(310)};
    VMValue result = MakeReal(0);
    F_DrawHighscore(result, nullptr, nullptr, 4, args);
    GR_D3D_Flush();
    auto lastLit = [&](int y0) {
        for (int x = 400; x >= 0; x--)
            if (Count(x, y0, x + 1, y0 + 20)) return x;
        return -1;
    };
    for (int row = 0; row < 10; row++) {
        int y0 = 10 + 30 * row;
        EXPECT_GE(lastLit(y0), 312) << "row " << row + 1;
        EXPECT_LT(lastLit(y0), 320) << "row " << row + 1;
        EXPECT_GT(Count(20, y0, 100, y0 + 20), 20) << "row " << row + 1; // a name, "<nobody>" when empty
    }
    EXPECT_GT(Count(280, 10, 300, 30), 10);    // "20000" is five characters wide
    EXPECT_EQ(Count(280, 70, 310, 90), 0);     // "0" only one
    EXPECT_EQ(Count(0, 310, 640, 340), 0);     // nothing below the tenth row
    EXPECT_EQ(Count(0, 0, 20, 310), 0);        // nor left of x
    HighScore_Init();
}

// Splitting and measuring need no pixels; a recording device is enough.
class TextLayout : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        ASSERT_TRUE(Init());
        GR_DrawState_Reset();
    }
    void TearDown() override {
        GR_DrawState_Reset();
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        RecorderTest::TearDown();
    }
    static std::vector<std::u32string> Lines(const char* text, int width) {
        // An exact heap copy, so a read past the terminator is seen.
        size_t size = std::strlen(text) + 1;
        std::unique_ptr<char[]> copy(new char[size]);
        std::memcpy(copy.get(), text, size);
        TextLines lines;
        GR_Text_SplitLines(copy.get(), width, &lines);
        std::vector<std::u32string> out;
        for (size_t i = 0; i < lines.Count(); i++)
            out.emplace_back(reinterpret_cast<const char32_t*>(lines.Line(i)));
        return out;
    }
};

TEST_F(TextLayout, LinesBreakOnHashesLineEndsAndWidth) {
    using L = std::vector<std::u32string>;
    // The built-in font is 8 pixels a character.
    struct Case {
        const char* text;
        int width;
        L lines;
    } cases[] = {
        {"A#B", -1, {U"A", U"B"}},
        {"A\\#B", -1, {U"A#B"}},
        {"A\r\nB", -1, {U"A", U"", U"B"}},
        {"aa bbbbbbbbbb cc", 40, {U"aa", U"bbbbbbbbbb", U"cc"}},
        {"abc def", 24, {U"abc", U"def"}},
        {"  ab", 16, {U"  ab"}},
        {"abc", 7, {}},
        {"abc", 0, {}},
        {"", -1, {}},
        // A sequence cut short by the end or by an ASCII byte is one U+FFFD and takes no ASCII byte.
        {"x\xE2\x82", -1, {U"x\uFFFD"}},
        {"ab\xE0" "AB", -1, {U"ab\uFFFDAB"}},
        // A character beyond U+FFFF is one unit; without a glyph it measures 0.
        {"a\xF0\x9F\x98\x80" "b#c", -1, {U"a\U0001F600b", U"c"}},
        {"\xF0\x9F\x98\x80" "ab cd", 16, {U"\U0001F600ab", U"cd"}},
        {"a\xED\xA0\x80" "b", -1, {U"a\uFFFDb"}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lines(c.text, c.width), c.lines) << c.text << " / " << c.width;
    EXPECT_EQ(GR_Text_Width("", -1, -1), 0);
    EXPECT_EQ(GR_Text_Width("ab#abc", -1, -1), 24);
    // The character after a four-byte or malformed one is measured: the built-in font has no glyph
    // for either (nor for what a Z taken into a sequence would make).
    for (const char* text : {"a\xF0\x9F\x98\x80Z", "a\x80Z", "a\xF0\x9F\x98Z", "a\xF4\x90\x80\x80Z"})
        EXPECT_EQ(GR_Text_Width(text, -1, -1), 16) << text;
    EXPECT_EQ(GR_Text_Height("a", -1, -1), 15);
    EXPECT_EQ(GR_Text_Height("a#b#c", 20, -1), 15 + 40);
}

} // namespace
