/*
 * Calls the colour and drawing-state built-ins by name and compares what they return, or leave in
 * g_DrawState, with fixed values. Script colours pack red in the low byte, green in the middle and
 * blue on top. The state tests reset g_DrawState at both ends, because it is shared and outlives a
 * test.
 */
#include "builtin_call.h"
#include "render/draw_state.h"

namespace {

using DrawColours = BuiltinCall;

TEST_F(DrawColours, ColourArithmetic) {
    // Hue, saturation and value are scaled to 0 to 255, so a hue of 85 is 120 degrees, pure green,
    // and 240 degrees comes back as 240 * 255 / 360 = 170.
    struct Case {
        const char* name;
        std::vector<Arg> args;
        double want;
    } cases[] = {
        {"make_colour_rgb", {300, 0, 0}, 300}, // no clamping: red spills into green
        {"make_color", {1.9, 0, 0}, 1},        // truncated
        {"make_colour", {255, 128, 1}, 255 + 128 * 256 + 65536},
        {"make_color_hsv", {0, 255, 255}, 0x0000FF},
        {"make_colour_hsv", {256 + 85, 255, 255}, 0x00FF00}, // low byte of the hue only
        {"colour_get_red", {-1}, -1},                        // the remainder keeps the sign
        {"color_get_red", {255.5}, 0},                       // 256 after rounding halves to even
        {"colour_get_green", {0x123456}, 0x34},
        {"color_get_blue", {0x123456}, 0x12},
        {"colour_get_hue", {0xFF0000}, 170}, // blue: 240 degrees
        {"color_get_saturation", {0x808080}, 0},
        {"colour_get_value", {0x0000FF}, 255},
        {"merge_colour", {0, 0xFFFFFF, 0.5}, 0x808080}, // 127.5 rounds up
        {"merge_color", {0x0000FF, 0xFF0000, 0}, 0x0000FF},
        {"merge_color", {0x0000FF, 0xFF0000, 1}, 0xFF0000},
    };
    for (Case& c : cases) EXPECT_EQ(Real(c.name, c.args), c.want) << c.name;
}

TEST_F(DrawColours, DrawColourAndAlphaState) {
    GR_DrawState_Reset();
    Call("draw_set_colour", {0x123456});
    EXPECT_EQ(Real("draw_get_colour"), 0x123456);
    EXPECT_EQ(Real("draw_get_color"), 0x123456);
    Call("draw_set_alpha", {2});
    EXPECT_EQ(Real("draw_get_alpha"), 1);
    Call("draw_set_alpha", {-1});
    EXPECT_EQ(Real("draw_get_alpha"), 0);
    Call("draw_set_alpha", {0.5});
    // 0.5 * 255 = 127.5 is no whole step, so the answer may be off by up to 1/255.
    EXPECT_NEAR(Real("draw_get_alpha"), 0.5, 1.0 / 255);
    EXPECT_EQ(Real("draw_get_colour"), 0x123456); // the alpha leaves the colour alone
    // The expected values stay within 4 to 64 and drop to a multiple of four: 30 gives 28.
    for (auto [asked, set] : {std::pair{30, 28}, {2, 4}, {100, 64}, {64, 64}}) {
        Call("draw_set_circle_precision", {asked});
        EXPECT_EQ(g_DrawState.circlePrecision, set) << asked;
    }
    GR_DrawState_Reset();
}

TEST_F(DrawColours, CornerIdsTakeOneRealAndAlwaysAnswerMinusOne) {
    GR_DrawState_Reset();
    EXPECT_EQ(Real("shader_enable_corner_id", {1}), -1);
    EXPECT_TRUE(g_DrawState.cornerIds);
    // The string is refused before the flag is written; taken as 0 it would have cleared it.
    EXPECT_EQ(Real("shader_enable_corner_id", {"0"}), -1);
    EXPECT_TRUE(Reported("draw_enable_corner_id: Illegal argument type")) << printed;
    EXPECT_TRUE(g_DrawState.cornerIds);
    EXPECT_EQ(Real("shader_enable_corner_id", {0.5}), -1);
    EXPECT_FALSE(g_DrawState.cornerIds);
    EXPECT_EQ(Real("shader_enable_corner_id", {1, 1}), -1);
    EXPECT_TRUE(Reported("draw_enable_corner_id: Illegal argument count")) << printed;
    GR_DrawState_Reset();
}

} // namespace
