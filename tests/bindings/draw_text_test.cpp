/*
 * Checks text measuring and drawing through the script built-ins. Widths are exact, because the
 * built-in font gives each character 8 pixels, while drawn text is judged by counting lit pixels
 * in a rectangle. Alignment and font stay set in g_TextState between calls, so the order of the
 * calls in a test matters.
 */
#include "draw_fixture.h"
#include "graphics/text_layout.h"

using namespace draw_fixture;

namespace {

class DrawText : public DrawCall {
protected:
    double Real(const char* name, std::vector<Arg> args) {
        VMValue r = Call(name, std::move(args));
        EXPECT_EQ(r.kind, VALUE_REAL) << name;
        return r.val;
    }
    // The top byte is masked off, so alpha alone does not make a pixel count as lit.
    bool Lit(int x, int y) { return (Pixel(x, y) & 0xFFFFFF) != 0; }
    // The right and bottom edges are excluded, so neighbouring rectangles never count a pixel
    // twice.
    int Count(int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += Lit(x, y);
        return n;
    }
};

// The built-in font is 8 pixels a character.
TEST_F(DrawText, MeasuresTakeAnyValueAsItsText) {
    struct Case {
        Arg value;
        double width;
    } cases[] = {{"Hello", 40}, {3, 8}, {0.5, 32} /* 0.50 */, {-12, 24}, {"", 0}};
    for (Case& c : cases) EXPECT_EQ(Real("string_width", {c.value}), c.width);
    double line = Real("string_height", {"A"});
    EXPECT_GT(line, 0);
    EXPECT_EQ(Real("string_height", {"A#B"}), 2 * line);
    // Separation and width are narrowed, then rounded halves to even: 2.5 is 2, 100.5 is 100.
    EXPECT_EQ(Real("string_height_ext", {"A#B#C", 30.5, 100.5}),
              Real("string_height_ext", {"A#B#C", 30, 100}));
    EXPECT_NE(Real("string_height_ext", {"A#B#C", 31.5, 100}), Real("string_height_ext", {"A#B#C", 30, 100}));
    // The 72 pixel text breaks at the space into two lines of 4 characters, 4 * 8 = 32.
    EXPECT_EQ(Real("string_width_ext", {"aaaa aaaa", -1, 40.5}), 32); // wrapped at 40
    EXPECT_EQ(Real("string_width_ext", {"aaaa aaaa", -1, 100}), 72);
}

TEST_F(DrawText, DrawTextFormsAndAlignment) {
    Do("draw_set_colour", {0xFFFFFF});
    Do("draw_text", {10, 10, 0.5});
    Do("draw_text", {10, 40, "0.50"});
    // Each window starts 10 rows above its text, so equal counts mean that 0.5 was drawn as
    // "0.50".
    int number = Count(0, 0, 100, 30), text = Count(0, 30, 100, 60);
    EXPECT_GT(number, 20);
    EXPECT_EQ(number, text);

    Do("draw_set_halign", {1}); // centred on x
    Do("draw_text", {200, 100, "AB"});
    // "AB" is 16 pixels wide, so centred on 200 it covers 192 to 207: something left of 200 and
    // nothing from 217 on.
    EXPECT_GT(Count(184, 100, 200, 120), 0);
    EXPECT_EQ(Count(217, 100, 240, 120), 0);
    Do("draw_set_halign", {7}); // anything else is left
    EXPECT_EQ(g_TextState.halign, 0);
    Do("draw_set_valign", {2.4f});
    EXPECT_EQ(g_TextState.valign, 2);
    // Put back to 0, because the draws below expect their text to start at the given y.
    Do("draw_set_valign", {0});

    Do("draw_text_colour", {300, 10, "AB", 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, 1});
    Do("draw_text_transformed", {300, 40, "A", 2, 2, 0});
    EXPECT_GT(Count(300, 10, 316, 30), 0);
    EXPECT_EQ(Pixel(300, 10) & 0x00FFFF, 0u); // red only, where lit
    EXPECT_GT(Count(308, 40, 316, 70), 0);    // the second half of a doubled glyph
    EXPECT_EQ(printed, "");
}

TEST_F(DrawText, FontsThatDoNotExist) {
    Do("draw_set_font", {42});
    EXPECT_EQ(g_TextState.font, -1);
    // With the font fallen back to -1 the built-in one measures: 2 * 8 = 16.
    EXPECT_EQ(Real("string_width", {"ab"}), 16);
    for (const char* name : {"font_get_texture", "font_get_uvs"}) {
        VMValue r = Call(name, {42, 0});
        EXPECT_EQ(r.kind, VALUE_REAL);
        EXPECT_TRUE(Reported("trying to get texture from non-existing font")) << name << printed;
    }
}

} // namespace
