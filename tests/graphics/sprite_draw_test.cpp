#include <gtest/gtest.h>

#include "../render/render_fixture.h"
#include "graphics/sprite_draw.h"
#include "render/bitmap32.h"
#include "render/d3d_state.h"
#include "render/device_textures.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/matrices.h"
#include "render/quads.h"
#include "render/render_targets.h"
#include "render/texture_table.h"
#include "sprite_fixture.h"

using namespace sprite_fixture;

namespace {

constexpr uint32_t kBlack = 0xFF000000;
// Frame colours as the back buffer reads them (ARGB) and as the writer takes them (RGBA).
constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// Sprite 0: three 4 x 4 frames, red, green, blue, with a white top-left texel, origin (1, 2).
// Background 0: 6 x 2 blue; background 1 without an image.
class SpriteDraw : public GLTest {
protected:
    void SetUp() override {
        GameFile_ClearState();
        GLTest::SetUp();
        if (IsSkipped()) return;
        gamepack::GameWriter w;
        gamepack::Sprite s;
        s.name = "spr_rgb";
        s.xOrigin = 1;
        s.yOrigin = 2;
        for (uint32_t c : {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu}) {
            s.frames.push_back(gamepack::Image::Filled(4, 4, c));
            s.frames.back().Set(0, 0, 0xFFFFFFFF);
        }
        w.sprites = {s};
        gamepack::Background bg;
        bg.name = "bg";
        bg.image = gamepack::Image::Filled(6, 2, 0x0000FFFF);
        gamepack::Background none;
        none.name = "none";
        w.backgrounds = {bg, none};
        LoadResult r = LoadGameBytes(w.Build());
        ASSERT_TRUE(r.ok) << r.log;
        GR_DrawState_Reset();
        GR_D3D_Start_Frame();
        GR_D3D_Clear(kBlack, 1.0f, 0, 7);
        g_VisibleBounds = {0, 0, 640, 480};
        sprite = Sprite_Get(0);
        ASSERT_NE(sprite, nullptr);
    }
    void TearDown() override {
        if (GR_D3D_Device()) GR_D3D_Finish_Frame(false);
        g_D3DState = D3DState{};
        Sprite_Clear();
        Background_Clear();
        GameFile_ClearState();
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        GLTest::TearDown();
    }
    CSprite* sprite = nullptr;
};

} // namespace

TEST_F(SpriteDraw, FramesLandLessTheirOrigin) {
    Sprite_Draw(0, 0, 11, 12);      // top-left at (10, 10)
    sprite->DrawSimple(-1, 31, 12); // the last frame
    sprite->DrawSimple(3, 51, 12);  // frame count wraps to frame 0
    GR_D3D_Flush();
    EXPECT_EQ(Pixel(10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(11, 10), kRed);
    EXPECT_EQ(Pixel(13, 13), kRed);
    EXPECT_EQ(Pixel(14, 13), kBlack);
    EXPECT_EQ(Pixel(9, 10), kBlack);
    EXPECT_EQ(Pixel(32, 12), kBlue);
    EXPECT_EQ(Pixel(52, 12), kRed);
}

TEST_F(SpriteDraw, TransformedFormsLandWhereTheTransformSays) {
    // Scaled by 2 about the origin: covers (100 - 2, 100 - 4) to (106, 104).
    sprite->Draw(1, 100, 100, 2, 2, 0, 0xFFFFFF, 1);
    // Turned 90 degrees counter-clockwise about the origin at (200, 100): the frame's x runs up.
    sprite->Draw(0, 200, 100, 1, 1, 90, 0xFFFFFF, 1);
    // Half alpha over black, tinted: red 255 x 0.5.
    sprite->Draw(0, 300, 100, 1, 1, 0, 0xFFFFFF, 0.5);
    sprite->DrawStretched(2, 400, 100, 8, 2, 0xFFFFFF, 1); // origin not applied
    sprite->DrawPart(0, 1, 1, 2, 2, 500, 100, 1, 1, 0xFFFFFF, 1);
    GR_D3D_Flush();
    EXPECT_EQ(Pixel(99, 97), 0xFFFFFFFFu); // the white texel, two by two
    EXPECT_EQ(Pixel(100, 97), kGreen);
    EXPECT_EQ(Pixel(105, 103), kGreen);
    EXPECT_EQ(Pixel(106, 100), kBlack);
    EXPECT_EQ(Pixel(97, 100), kBlack);
    // Frame pixel (u, v) goes to (200 + (v - 2), 100 - (u - 1)) - 1 in x: sample inside the quad.
    EXPECT_EQ(Pixel(199, 97), kRed);
    EXPECT_EQ(Pixel(195, 97), kBlack);
    EXPECT_EQ(Pixel(204, 97), kBlack);
    uint32_t half = Pixel(301, 99);
    EXPECT_NEAR(int((half >> 16) & 0xFF), 128, 1);
    EXPECT_EQ(half & 0xFFFF, 0u);
    EXPECT_EQ(Pixel(401, 100), kBlue);
    EXPECT_EQ(Pixel(407, 101), kBlue);
    EXPECT_EQ(Pixel(408, 101), kBlack);
    EXPECT_EQ(Pixel(500, 100), kRed);
    EXPECT_EQ(Pixel(501, 101), kRed);
    EXPECT_EQ(Pixel(502, 100), kBlack);
}

TEST_F(SpriteDraw, CullingAndEmptyBackgrounds) {
    // Wholly left of the view: culled by the transformed form, drawn in 3D mode.
    g_VisibleBounds = {100, 0, 640, 480};
    sprite->Draw(0, 10, 20, 1, 1, 0, 0xFFFFFF, 1);
    GR_D3D_Flush();
    EXPECT_EQ(Pixel(10, 20), kBlack);
    g_D3DState.mode3D = true;
    sprite->Draw(0, 10, 20, 1, 1, 0, 0xFFFFFF, 1);
    GR_D3D_Flush();
    EXPECT_EQ(Pixel(10, 20), kRed);
    g_D3DState.mode3D = false;
    g_VisibleBounds = {0, 0, 640, 480};

    Background_Get(0)->Draw(20, 40);
    Background_Get(1)->Draw(40, 40); // 0 x 0: nothing
    Background_Get(1)->DrawStretched(40, 40, 0, 5, 0xFFFFFF, 1);
    Background_Get(0)->DrawTiled(0, 60, 1, 1, true, false, 0, 0, 640, 480, 0xFFFFFF, 1);
    GR_D3D_Flush();
    EXPECT_EQ(Pixel(20, 40), kBlue);
    EXPECT_EQ(Pixel(25, 41), kBlue);
    EXPECT_EQ(Pixel(26, 41), kBlack);
    EXPECT_EQ(Pixel(40, 40), kBlack);
    EXPECT_EQ(Pixel(300, 61), kBlue);
    EXPECT_EQ(Pixel(300, 62), kBlack);
}

TEST_F(SpriteDraw, FramesHeldAsBitmapsDrawFromTheirOwnTextures) {
    CSprite own;
    own.width = own.height = 2;
    own.frameCount = own.bitmapCount = 1;
    own.bitmaps = static_cast<CBitmap32**>(QV_ALLOC(sizeof(CBitmap32*), true));
    own.bitmaps[0] = CBitmap32::CreateFilled(2, 2, 0x00FF00); // green in script colour
    own.InitTexture();
    own.InitLocalTPE();
    ASSERT_EQ(own.textureCount, 1);
    EXPECT_GE(own.textures[0], 0);
    EXPECT_EQ(own.GetTexture(-1), own.textures[0]);
    own.DrawSimple(0, 300, 300);
    GR_D3D_Flush();
    EXPECT_EQ(Pixel(301, 301), kGreen);
    EXPECT_EQ(Pixel(302, 301), kBlack);
    // Frames on the game data's pages answer entry handles.
    EXPECT_GT(sprite->GetTexture(2), 16384);
}

TEST_F(SpriteDraw, ThePlainFormIsNotCulledOnASurface) {
    int surface = GR_Texture_Create(16, 16, true);
    ASSERT_TRUE(GR_D3D_PushTargets());
    ASSERT_TRUE(GR_D3D_SetTarget(0, GR_Texture_Get(surface)));
    GR_D3D_SetViewport(0, 0, 16, 16);
    GR_D3D_SetViewProjection(0, 0, 16, 16, 0);
    GR_D3D_Clear(kBlack, 1.0f, 0, 7);
    g_VisibleBounds = {200, 200, 640, 480};        // the sprites lie far outside
    sprite->DrawSimple(0, 3, 4);                   // red over (2, 2)-(5, 5)
    sprite->Draw(1, 11, 12, 1, 1, 0, 0xFFFFFF, 1); // green, culled
    ASSERT_TRUE(GR_D3D_PopTargets());
    GR_D3D_SetViewport(0, 0, 640, 480);
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
    ASSERT_TRUE(GR_Texture_Draw(surface, 100, 100));
    GR_D3D_Flush();
    EXPECT_EQ(Pixel(104, 104), kRed);
    EXPECT_EQ(Pixel(111, 111), kBlack);
}
