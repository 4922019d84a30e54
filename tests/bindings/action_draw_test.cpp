// The drawing actions on the OpenGL device of an offscreen window, read back: the health bar's colour
// tables, the high-score box, sprite frames, relative shapes and the snapshot.
#include <cstdio>
#include <vector>

#include "../foundation/save_area_fixture.h"
#include "bindings/builtin_variables.h"
#include "draw_fixture.h"
#include "runtime/event.h"
#include "runtime/high_score.h"
#include "runtime/run_state.h"

using namespace draw_fixture;

namespace {

class ActionDraw : public DrawCall {
protected:
    void TearDown() override {
        g_ActionRelative = 0;
        g_Run.health = 100;
        DrawCall::TearDown();
    }
    static int Red(uint32_t argb) { return int(argb >> 16 & 0xFF); }
    static int Green(uint32_t argb) { return int(argb >> 8 & 0xFF); }
    static int Blue(uint32_t argb) { return int(argb & 0xFF); }
};

TEST_F(ActionDraw, HealthBarColoursFollowTheTables) {
    struct Bar {
        double health;
        int back, bar;
        int y;
        uint32_t inside, beyond; // the bar at x 12, the rest of the box at x 95
    } bars[] = {
        {50, 0, 0, 10, 0xFFFFFF00u, kBlack}, // yellow half way; back 0 draws no back
        {100, 0, 0, 30, kGreen, kGreen},     // lime when full
        {50, 4, 0, 50, 0xFFFFFF00u, kWhite}, // back 4: white
        {30, 1, 14, 70, 0xFFFFFF00u, kBlack}, // bar 14: yellow whatever the health
        {30, 14, 1, 90, 0xFF4D4D4Du, kBlue},  // bar 1: black to gray to white; back 14: blue
    };
    for (const Bar& b : bars) {
        g_Run.health = b.health;
        Do("action_draw_health", {10, b.y, 110, b.y + 10, b.back, b.bar});
    }
    EXPECT_EQ(printed, "");
    for (const Bar& b : bars) {
        uint32_t in = Pixel(12, b.y + 5), out = Pixel(95, b.y + 5);
        EXPECT_NEAR(Red(in), Red(b.inside), 2) << b.y;
        EXPECT_NEAR(Green(in), Green(b.inside), 2) << b.y;
        EXPECT_NEAR(Blue(in), Blue(b.inside), 2) << b.y;
        EXPECT_EQ(out, b.beyond) << b.y;
    }
    // Red at the empty end of the three-colour bar.
    g_Run.health = 2;
    Do("action_draw_health", {10, 110, 210, 120, 0, 0});
    uint32_t low = Pixel(12, 115);
    EXPECT_EQ(Red(low), 255);
    EXPECT_LT(Green(low), 20);
}

TEST_F(ActionDraw, HighscoreTableStaysInTheCentredBox) {
    InstanceRoom_SetDefaultSize(640, 480, 30);
    HighScore_Clear();
    Do("action_colour", {0xFFFFFF});
    Do("action_highscore_show", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    std::vector<uint32_t> pixels(640 * 480);
    ASSERT_TRUE(GR_D3D_Device()->ReadBackBuffer(0, 0, 640, 480, pixels.data()));
    int inside = 0, outside = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            if (pixels[size_t(y) * 640 + size_t(x)] == kBlack) continue;
            bool in = x >= 220 && x <= 420 && y >= 140 && y <= 340;
            (in ? inside : outside)++;
        }
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);
}

TEST_F(ActionDraw, SpriteFramesRoundDownAndNegativeMeansTheInstancesOwn) {
    CInstance self(0, 0, 100001, -1, false);
    self.i_imageindex = 1.6f;
    Do("action_draw_sprite", {0, 20, 20, 2.7}, &self);
    Do("action_draw_sprite", {0, 40, 20, -1}, &self);
    Do("action_draw_sprite", {0, 60, 20, 0.9}, &self);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Pixel(20, 20), kBlue);
    EXPECT_EQ(Pixel(40, 20), kGreen);
    EXPECT_EQ(Pixel(60, 20), kRed);
    // Frames no int holds draw a frame like any other, from the argument or from the instance.
    Do("action_draw_sprite", {0, 80, 20, 1e20}, &self);
    self.i_imageindex = 1e20f;
    Do("action_draw_sprite", {0, 100, 20, -1}, &self);
    EXPECT_EQ(printed, "");
    Do("action_draw_sprite", {7, 0, 0, 0}, &self);
    EXPECT_TRUE(Reported("Trying to draw a non-existing sprite.")) << printed;
    Do("action_draw_background", {9, 0, 0, 0}, &self);
    EXPECT_TRUE(Reported("Trying to draw a non-existing background.")) << printed;

    // Relative shapes are placed around the instance.
    self.i_x = 200;
    self.i_y = 100;
    g_ActionRelative = 1;
    Do("action_colour", {0x0000FF});
    Do("action_draw_rectangle", {0, 0, 10, 10, 0}, &self);
    Do("action_draw_gradient_hor", {20, 0, 30, 10, 0x00FF00, 0x00FF00}, &self);
    g_ActionRelative = 0;
    EXPECT_EQ(Pixel(205, 105), kRed);
    EXPECT_EQ(Pixel(5, 5), kBlack);
    EXPECT_EQ(Pixel(225, 105), kGreen);
}

TEST_F(ActionDraw, SnapshotWritesAPngIntoTheSaveArea) {
    SaveAreaFixture area;
    Do("action_snapshot", {"snap.png"});
    EXPECT_EQ(printed, "");
    std::string bytes = ReadFileText(area.save() + "snap.png");
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    Do("action_snapshot", {3});
    EXPECT_TRUE(Reported("Trying to save screen to empty image file name.")) << printed;
}

} // namespace
