/*
 * Calls the sprite and background drawing built-ins by name and reads single pixels back to see
 * where each picture landed. The fixture supplies Do, Pixel, Reported and the pictures; sprite 0
 * has a red, a green and a blue frame, each 4 by 4 with its origin at (1, 2), and background 0 is
 * blue. Tests that draw repeatedly at one place clear the screen between rounds, since old pixels
 * would otherwise answer for the new call.
 */
#include "draw_fixture.h"
#include "runtime/room_draw.h"

using namespace draw_fixture;

namespace {

using DrawSprites = DrawCall;

// A pixel inside an edge is paired with one just past it, so a shift by one pixel fails. With the
// origin at (1, 2), drawing at (11, 12) fills x 10 to 13, hence red at 13 and black at 14.
TEST_F(DrawSprites, SpritesLandWhereTheTransformSays) {
    CInstance self(0, 0, 100001, -1, false);
    self.i_imageindex = 1.7f;                      // frame 1 (green) stands in for a negative sub-image
    Do("draw_sprite", {0, 0, 11, 12}, &self);      // red, top-left at (10, 10)
    Do("draw_sprite", {0, -1, 31, 12}, &self);     // the caller's frame
    Do("draw_sprite", {0.9, -0.5, 51, 12}, &self); // sprite truncated; floor(-0.5) is -1
    Do("draw_sprite", {0, 2.9, 71, 12}, &self);    // sub-image floored: blue
    Do("draw_sprite_ext", {0, 0, 101, 102, 2, 2, 0, 0xFFFFFF, 1}, &self); // (99, 98)-(107, 106)
    // Script colours keep blue in the high byte, so 0xFF0000 is blue; multiplied with pure red it
    // leaves nothing in any channel.
    Do("draw_sprite_ext", {0, 0, 201, 102, 1, 1, 0, 0xFF0000, 1}, &self); // red tinted blue: black
    Do("draw_sprite_stretched", {0, 2, 300, 100, 8, 2}, &self);           // no origin
    Do("draw_sprite_part", {0, 1, 1, 1, 2, 2, 400, 100}, &self);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Pixel(10, 10), kRed);
    EXPECT_EQ(Pixel(13, 13), kRed);
    EXPECT_EQ(Pixel(14, 13), kBlack);
    EXPECT_EQ(Pixel(30, 10), kGreen);
    EXPECT_EQ(Pixel(50, 10), kGreen);
    EXPECT_EQ(Pixel(70, 10), kBlue);
    EXPECT_EQ(Pixel(99, 98), kRed);
    EXPECT_EQ(Pixel(106, 105), kRed);
    EXPECT_EQ(Pixel(107, 105), kBlack);
    EXPECT_EQ(Pixel(98, 98), kBlack);
    EXPECT_EQ(Pixel(201, 101), kBlack);
    EXPECT_EQ(Pixel(307, 101), kBlue);
    EXPECT_EQ(Pixel(308, 101), kBlack);
    EXPECT_EQ(Pixel(401, 101), kGreen);
    EXPECT_EQ(Pixel(402, 101), kBlack);
}

TEST_F(DrawSprites, DrawSelfUsesTheCallersSpriteFrameAndTransform) {
    CInstance self(0, 0, 100001, -1, false);
    self.i_spriteindex = 0;
    self.i_imageindex = 2.5f;
    self.i_x = 51;
    self.i_y = 52;
    self.i_imagescalex = 2;
    self.i_imagealpha = 1;
    Do("draw_self", {}, &self);
    EXPECT_EQ(printed, "");
    // self is a local of this test, so the global must not still point at it once the call
    // returns.
    EXPECT_EQ(g_DrawingInstance, nullptr);
    EXPECT_EQ(Pixel(49, 50), kBlue); // origin scaled: 51 - 2
    EXPECT_EQ(Pixel(56, 53), kBlue);
    EXPECT_EQ(Pixel(57, 53), kBlack);

    self.i_spriteindex = -1;
    Do("draw_self", {}, &self);
    EXPECT_TRUE(Reported("Trying to draw non-existing sprite.")) << printed;
    // With no calling instance the same message is expected as for an instance whose sprite is -1.
    Do("draw_self");
    EXPECT_TRUE(Reported("Trying to draw non-existing sprite.")) << printed;
}

// The offsets are positive, yet (0, 0) must be covered too: tiling runs left and up from the given
// point as well as right and down.
TEST_F(DrawSprites, TiledFormsCoverTheView) {
    for (const char* name : {"draw_sprite_tiled", "draw_background_tiled"}) {
        GR_D3D_Clear(kBlack, 1.0f, 0, 7);
        // Character 5 is the first one after "draw_", so 's' picks the sprite form, which takes a
        // sub-image that the background form lacks.
        if (name[5] == 's')
            Do(name, {0, 0, 1, 2});
        else
            Do(name, {0, 0, 100});
        uint32_t colour = name[5] == 's' ? kRed : kBlue;
        EXPECT_EQ(Pixel(0, 0), colour) << name;
        EXPECT_EQ(Pixel(63, 47), colour) << name;
        EXPECT_EQ(Pixel(301, 302), colour) << name;
    }
}

// 0.5 and -0.4 round to background 0, while 1.5 and 2.5 both round to 2, which does not exist.
TEST_F(DrawSprites, BackgroundsRoundTheirIndexHalvesToEven) {
    struct Case {
        double index;
        bool drawn;
    } cases[] = {{0, true}, {0.5, true}, {-0.4, true}, {1.5, false}, {2.5, false}, {-1, false}};
    for (const Case& c : cases) {
        GR_D3D_Clear(kBlack, 1.0f, 0, 7);
        Do("draw_background", {c.index, 20, 40});
        EXPECT_EQ(Pixel(20, 40), c.drawn ? kBlue : kBlack) << c.index;
        EXPECT_EQ(Reported("Trying to draw non-existing background."), !c.drawn) << c.index << printed;
    }
    // The background is 6 pixels wide: scaled by 2 from x 100 it ends before 112. Stretching to 3
    // ends before 203, and a part 2 wide ends before 302.
    Do("draw_background_ext", {0, 100, 100, 2, 3, 0, 0xFFFFFF, 1});
    Do("draw_background_stretched", {0, 200, 100, 3, 3});
    Do("draw_background_part", {0, 1, 0, 2, 1, 300, 100});
    EXPECT_EQ(Pixel(111, 105), kBlue);
    EXPECT_EQ(Pixel(112, 105), kBlack);
    EXPECT_EQ(Pixel(202, 102), kBlue);
    EXPECT_EQ(Pixel(203, 102), kBlack);
    EXPECT_EQ(Pixel(301, 100), kBlue);
    EXPECT_EQ(Pixel(302, 100), kBlack);
}

TEST_F(DrawSprites, MisuseIsReportedAndDrawsNothing) {
    struct Case {
        const char* name;
        std::vector<Arg> args;
        const char* text;
    } cases[] = {
        {"draw_sprite", {-1, 0, 10, 10}, "Trying to draw non-existing sprite."},
        {"draw_sprite_ext", {5, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1}, "Trying to draw non-existing sprite."},
        {"draw_sprite_pos", {1, 0, 10, 10, 20, 10, 20, 20, 10, 20, 1}, "Trying to draw non-existing sprite."},
        {"draw_background", {2, 10, 10}, "Trying to draw non-existing background."},
    };
    for (Case& c : cases) {
        Do(c.name, c.args);
        EXPECT_TRUE(Reported(c.text)) << c.name << ": " << printed;
    }
    // Tiles of no size would have to be counted by dividing by it: nothing is drawn.
    Do("draw_sprite_tiled_ext", {0, 0, 0, 0, 0, 1, 0xFFFFFF, 1});
    // One zero scale is enough to draw nothing, even with the other at 1.
    Do("draw_background_tiled_ext", {0, 0, 0, 1, 0, 0xFFFFFF, 1});
    EXPECT_EQ(Pixel(10, 10), kBlack);
}

TEST_F(DrawSprites, PartAndGeneralFormsRefuseVectorAndSkeletonSprites) {
    struct Member {
        const char* name;
        int argc;
    } members[] = {{"draw_sprite_part", 8},
                   {"draw_sprite_part_ext", 12},
                   {"draw_sprite_general", 16},
                   {"draw_sprite_pos", 11}};
    for (int type : {kSpriteVector, kSpriteSkeleton}) {
        Sprite_Get(0)->type = type;
        for (const Member& m : members) {
            std::vector<Arg> args(size_t(m.argc), Arg(1.0));
            // Sprite 0 has to exist, or the missing-sprite report would come before the one about
            // its type.
            args[0] = Arg(0);
            Do(m.name, args);
            std::string want =
                std::string(m.name) + (type == kSpriteVector ? ": not supported for vector sprites"
                                                             : ": not supported for skeleton based sprites");
            EXPECT_TRUE(Reported(want)) << printed;
        }
    }
    // The type was changed on the sprite itself, so it is put back for whatever draws sprite 0
    // next.
    Sprite_Get(0)->type = kSpriteBitmap;
}

// Frame numbers far outside the sprite wrap into it instead of reading past the frame table.
TEST_F(DrawSprites, FramesOutsideTheSpriteWrap) {
    Do("draw_sprite", {0, 4, 11, 12});                                 // 4 wraps to 1
    Do("draw_sprite", {0, 1e12, 31, 12});                              // beyond any int
    Do("draw_sprite_pos", {0, -2, 60, 10, 64, 10, 64, 14, 60, 14, 1}); // -2 wraps to 1
    EXPECT_EQ(Pixel(10, 10), kGreen);
    // Only "something was drawn" is checked, because the frame that such a huge number ends on is
    // left open.
    EXPECT_NE(Pixel(30, 10), kBlack);
    EXPECT_EQ(Pixel(61, 11), kGreen);
}

} // namespace
