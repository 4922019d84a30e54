// Surfaces and read-back: ids, the set/reset stack and its limit, pixels read from the screen, from
// surfaces and textures, copies between surfaces, and the screen saved as PNG.
#include "render_fixture.h"

#include "../foundation/save_area_fixture.h"
#include "foundation/id_space.h"
#include "foundation/memory.h"
#include "render/bitmap.h"
#include "render/device_textures.h"
#include "render/draw_state.h"
#include "render/matrices.h"
#include "render/readback.h"
#include "render/render_targets.h"
#include "render/surface.h"
#include "render/texture_table.h"
#include "script/error.h"

#include <climits>
#include <cstring>
#include <functional>
#include <png.h>
#include <vector>

namespace {

// Works over either graphics set-up. The base is a template parameter, so its members are found
// only through this-> or Base::.
template <class Base> class SurfaceFixture : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        // The base may have skipped for want of OpenGL; the return in its SetUp does not end this
        // one.
        if (this->IsSkipped()) return;
        Surfaces_ClearState();
    }
    // Surfaces go first, then the texture rows and the device textures, and the base clears the
    // device last.
    void TearDown() override {
        Surfaces_ClearState();
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        Error_Reset();
        Base::TearDown();
    }
};

class SurfaceRecorderTest : public SurfaceFixture<RecorderTest> {
protected:
    void SetUp() override {
        SurfaceFixture<RecorderTest>::SetUp();
        ASSERT_TRUE(Init());
    }
};

class SurfaceGLTest : public SurfaceFixture<GLTest> {
protected:
    void SetUp() override {
        SurfaceFixture<GLTest>::SetUp();
        if (IsSkipped()) return;
        // Drawing starts from a known state: a reset draw state and an open frame cleared to
        // opaque black, the colour a later test expects on the untouched back buffer.
        GR_DrawState_Reset();
        GR_D3D_Start_Frame();
        GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    }
    void TearDown() override {
        // TearDown also runs after a skip, when there may be no device and no frame to finish.
        if (GR_D3D_Device()) GR_D3D_Finish_Frame(false);
        SurfaceFixture<GLTest>::TearDown();
    }
    // Both corners are included: (0, 0) to (2, 2) covers 3 x 3 pixels. The flush puts the
    // rectangle on the target before a test reads it back.
    static void Fill(float x1, float y1, float x2, float y2, uint32_t colour) {
        GR_Draw_SetColour(colour);
        GR_Draw_Rectangle(x1, y1, x2, y2, false);
        GR_D3D_Flush();
    }
};

// Opaque colours as read back (0xAARRGGBB) for a script colour (red in the low byte).
constexpr uint32_t kRed = 0x0000FF, kGreen = 0x00FF00, kBlue = 0xFF0000;
constexpr uint32_t kRedArgb = 0xFFFF0000u, kGreenArgb = 0xFF00FF00u, kBlueArgb = 0xFF0000FFu;

} // namespace

TEST_F(SurfaceRecorderTest, IdsCountUpAndAreNotReused) {
    EXPECT_EQ(GR_Surface_Create(32, 32, -1), 0);
    EXPECT_EQ(GR_Surface_Create(32, 32, -1), 1);
    EXPECT_TRUE(GR_Surface_Free(0, false));
    EXPECT_FALSE(GR_Surface_Exists(0));
    // Id 0 is free again by now, yet the counter goes on to 2.
    EXPECT_EQ(GR_Surface_Create(16, 8, -1), 2);
    EXPECT_EQ(GR_Surface_GetWidth(2), 16);
    EXPECT_EQ(GR_Surface_GetHeight(2), 8);
    EXPECT_EQ(GR_Surface_GetWidth(7), -1);
    EXPECT_EQ(GR_Surface_Create(16, 8, 7), -1); // a given id must exist

    // The application surface is freed only by force; its size follows a resize.
    GR_AppSurface_SetId(1);
    EXPECT_FALSE(GR_Surface_Free(1, false));
    EXPECT_TRUE(GR_Surface_Resize(1, 64, 48));
    EXPECT_EQ(GR_AppSurface_Width(), 64);
    EXPECT_EQ(GR_Surface_GetHeight(1), 48);
    EXPECT_TRUE(GR_Surface_Free(1, true));
}

// Past 2^31 - 1 surface ids come round to 0, over the surfaces that exist and the numbers the game
// holds (0 and 1 are everywhere); a freed surface's id that nothing holds is taken again.
TEST_F(SurfaceRecorderTest, IdsComeRoundPastTheIntLimitOverIdsNothingNames) {
    EXPECT_EQ(GR_Surface_Create(8, 8, -1), 0);
    EXPECT_EQ(GR_Surface_Create(8, 8, -1), 1);
    EXPECT_EQ(GR_Surface_Create(8, 8, -1), 2);
    EXPECT_EQ(GR_Surface_Create(8, 8, -1), 3);
    EXPECT_TRUE(GR_Surface_Free(0, false));
    EXPECT_TRUE(GR_Surface_Free(2, false));
    EXPECT_TRUE(GR_Surface_Free(3, false));
    // Stands in for the scan of the numbers a game holds. 3 is reported although its surface has
    // been freed, which keeps that id from being given out.
    IdSpace_SetHeldNumbersScan([](const HeldNumbersVisit& visit) {
        const double numbers[] = {0.0, 1.0, 3.0};
        visit(numbers, 3);
    });
    GR_Surface_IdSpace().Start(INT_MAX - 1);
    EXPECT_EQ(GR_Surface_Create(8, 8, -1), INT_MAX - 1);
    EXPECT_EQ(GR_Surface_Create(8, 8, -1), INT_MAX);
    // After INT_MAX the search restarts at 0. 0 is held and 1 exists, so 2 is taken, being freed
    // and held by nothing. Next, 3 is passed over because it is held, which leaves 4.
    EXPECT_EQ(GR_Surface_Create(8, 8, -1), 2);
    EXPECT_EQ(GR_Surface_Create(8, 8, -1), 4);
    for (int id : {1, 2, 4, INT_MAX - 1, INT_MAX}) EXPECT_TRUE(GR_Surface_Exists(id)) << id;
    // The scan is global; left in place it would affect the ids of later tests.
    IdSpace_SetHeldNumbersScan(nullptr);
}

TEST_F(SurfaceRecorderTest, TheNinthNestedSetFailsWithItsMessageAndTheStackStaysPaired) {
    int ids[9];
    for (int& id : ids) id = GR_Surface_Create(8, 8, -1);
    for (int i = 0; i < 8; i++) ASSERT_TRUE(GR_Surface_SetTarget(0, ids[i])) << i;
    // Setting the current surface again pushes nothing.
    EXPECT_TRUE(GR_Surface_SetTarget(0, ids[7]));
    std::string log = CaptureStdout([&] { EXPECT_FALSE(GR_Surface_SetTarget(0, ids[8])); });
    EXPECT_NE(log.find("surface stack is full - ensure surface_reset_target() is called for each "
                       "surface_set_target()."),
              std::string::npos)
        << log;
    // The refused ninth set left both the depth and the current target as they were.
    EXPECT_EQ(GR_Surface_StackDepth(), 8);
    EXPECT_EQ(GR_Surface_CurrentTarget(0), ids[7]);
    for (int i = 7; i >= 0; i--) {
        ASSERT_TRUE(GR_Surface_ResetTarget());
        // Each reset uncovers the surface below; after the last one -1 means the screen.
        EXPECT_EQ(GR_Surface_CurrentTarget(0), i > 0 ? ids[i - 1] : -1);
    }
    EXPECT_FALSE(GR_Surface_ResetTarget());
    // The device keeps a target stack of its own, which has to come back to 0 along with the
    // surface stack.
    EXPECT_EQ(GR_D3D_TargetDepth(), 0);
}

TEST_F(SurfaceRecorderTest, AResetRestoresTheViewAsWholeNumbersAndFreeingTheTargetResetsIt) {
    GR_D3D_SetViewport(0, 0, 640, 480);
    GR_D3D_SetViewProjection(10.5f, 20.0f, 320, 240, 0);
    int id = GR_Surface_Create(64, 32, -1);
    ASSERT_TRUE(GR_Surface_SetTarget(0, id));
    // Setting a target also switches the viewport and the view to the surface's size, so the reset
    // has something to restore.
    EXPECT_EQ(g_Viewport[2], 64);
    EXPECT_EQ(g_ViewRect.width, 64.0f);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    // The view started at 10.5; the fraction is lost when it is saved and restored.
    EXPECT_EQ(g_ViewRect.x, 10.0f);
    EXPECT_EQ(g_ViewRect.width, 320.0f);
    EXPECT_EQ(g_Viewport[2], 640);

    ASSERT_TRUE(GR_Surface_SetTarget(0, id));
    // Allowed without force although it is the current target; the stack is unwound as part of the
    // free.
    EXPECT_TRUE(GR_Surface_Free(id, false));
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
    EXPECT_EQ(GR_Surface_CurrentTarget(0), -1);
}

TEST_F(SurfaceGLTest, ScreenReadsAreCutToTheTargetAndOutsideReadsGiveZero) {
    Fill(0, 0, 639, 479, kBlue);
    Fill(0, 0, 2, 2, kRed);
    int w = 10, h = 10;
    // The size goes in as asked and comes back as read: 10 x 10 from (-5, -5) leaves the 5 x 5
    // block from (0, 0).
    uint32_t* block = GR_D3D_ReadScreenPixels(640, 480, -5, -5, &w, &h);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 5);
    EXPECT_EQ(block[0], kRedArgb);
    // Rows are as wide as the returned w, so pixel (2, 2) is at 2 x 5 + 2. It is the last red one;
    // (3, 3) is already blue.
    EXPECT_EQ(block[2 * 5 + 2], kRedArgb);
    EXPECT_EQ(block[3 * 5 + 3], kBlueArgb);
    // The caller owns the block and returns it through MemoryManager.
    MemoryManager::Free(block);

    w = h = 4;
    // x = 640 is one past the last column, so nothing is left to read.
    EXPECT_EQ(GR_D3D_ReadScreenPixels(640, 480, 640, 0, &w, &h), nullptr);
    w = -1; // far left and negative: nothing, whatever the sum
    EXPECT_EQ(GR_D3D_ReadScreenPixels(640, 480, INT32_MIN, 0, &w, &h), nullptr);
    EXPECT_EQ(GR_Draw_GetPixel(1, 1), 0xFF0000FFu); // program colour: red in the low byte
    EXPECT_EQ(GR_Draw_GetPixel(700, 10), 0u);
    EXPECT_EQ(GR_Draw_GetPixel(10, 480), 0u);
    EXPECT_EQ(GR_Draw_GetPixel(-1, 5), 0u);
}

TEST_F(SurfaceGLTest, DrawingIntoASurfaceIsReadFromTheSurfaceAndCopiesClipTheirSource) {
    int a = GR_Surface_Create(16, 16, -1), b = GR_Surface_Create(16, 16, -1);
    ASSERT_TRUE(GR_Surface_SetTarget(0, a));
    GR_D3D_Clear(0xFF000000 | kGreen, 1.0f, 0, 7);
    Fill(0, 0, 3, 3, kRed);
    int w = 16, h = 16;
    // Reads the target that is set at the moment, here surface a, not the screen.
    uint32_t* block = GR_D3D_ReadScreenPixels(16, 16, 0, 0, &w, &h);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], kRedArgb);
    EXPECT_EQ(block[15 * 16 + 15], kGreenArgb);
    MemoryManager::Free(block);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    EXPECT_EQ(GR_Draw_GetPixel(0, 0), 0xFF000000u); // the back buffer is untouched

    ASSERT_TRUE(GR_Surface_SetTarget(0, b));
    GR_D3D_Clear(0xFF000000 | kBlue, 1.0f, 0, 7);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    // A source rectangle starting 2 left of the surface moves the destination 2 to the right.
    ASSERT_TRUE(GR_Surface_CopyPart(b, 4, 4, a, -2, 0, 6, 4));
    EXPECT_EQ(GR_Surface_GetPixel(b, 5, 4), kBlue | 0xFF000000u);
    // Columns -2 and -1 do not exist, which leaves 4 of the 6. They land at 4 + 2, so columns 6 to
    // 9 and rows 4 to 7 turn red and their neighbours stay blue.
    EXPECT_EQ(GR_Surface_GetPixel(b, 6, 4), kRed | 0xFF000000u);
    EXPECT_EQ(GR_Surface_GetPixel(b, 9, 7), kRed | 0xFF000000u);
    EXPECT_EQ(GR_Surface_GetPixel(b, 10, 4), kBlue | 0xFF000000u);
    EXPECT_EQ(GR_Surface_GetPixel(b, 9, 8), kBlue | 0xFF000000u);
}

// Copy rectangles anywhere in the int range clip within both surfaces: moving the destination by a
// source at the range's low end (or the other way) passed it.
TEST_F(SurfaceGLTest, CopiesOfRectanglesAtTheIntEndsClipWithinBothSurfaces) {
    int a = GR_Surface_Create(16, 16, -1), b = GR_Surface_Create(16, 16, -1);
    ASSERT_TRUE(GR_Surface_SetTarget(0, a));
    GR_D3D_Clear(0xFF000000 | kRed, 1.0f, 0, 7);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    // INT32_MIN + INT32_MAX is -1, so a rectangle starting at the low end stops short of column 0
    // even at full width. With dx = -4 the source start moves to 4 and (0, 0) is covered; from
    // (12, 12) a 4 x 4 corner remains.
    struct Case {
        int dx, dy, sx, sy, w, h;
        bool copied; // whether (0, 0) of the destination turns red
    } cases[] = {
        {0, 0, INT32_MIN, 0, 10, 10, false},          {0, 0, 0, INT32_MIN, INT32_MAX, INT32_MAX, false},
        {INT32_MIN, 0, 0, 0, INT32_MAX, INT32_MAX, false}, {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN, 16, 16, false},
        {-4, 0, 0, 0, INT32_MAX, INT32_MAX, true},    {0, 0, 0, 0, INT32_MIN, 16, false},
        {0, 0, 12, 12, INT32_MAX, INT32_MAX, true},
    };
    for (const Case& c : cases) {
        // The destination is painted blue again for each case, otherwise red from an earlier copy
        // would count as copied.
        ASSERT_TRUE(GR_Surface_SetTarget(0, b));
        GR_D3D_Clear(0xFF000000 | kBlue, 1.0f, 0, 7);
        ASSERT_TRUE(GR_Surface_ResetTarget());
        // Returns true even when clipping leaves nothing to copy, so the pixel decides.
        ASSERT_TRUE(GR_Surface_CopyPart(b, c.dx, c.dy, a, c.sx, c.sy, c.w, c.h));
        EXPECT_EQ(GR_Surface_GetPixel(b, 0, 0), (c.copied ? kRed : kBlue) | 0xFF000000u)
            << c.dx << " " << c.dy << " " << c.sx << " " << c.sy << " " << c.w << " " << c.h;
    }
}

TEST_F(SurfaceGLTest, TextureReadsKeepTheAskedSizeAndZeroWhatLiesBeyond) {
    std::vector<uint32_t> texels(64 * 64, 0xFF123456u);
    TextureNode* node = GR_D3D_CreateTextureFromPixels(texels.data(), 64, 64, nullptr);
    ASSERT_NE(node, nullptr);
    uint32_t* block = GR_D3D_ReadTexturePixels(node, 60, 60, 10, 10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0xFF123456u);
    EXPECT_EQ(block[3 * 10 + 3], 0xFF123456u);
    // From (60, 60) only 4 x 4 texels exist. The block keeps rows of 10, so column 4 of row 3 and
    // the whole of row 4 lie beyond and read as 0.
    EXPECT_EQ(block[3 * 10 + 4], 0u);
    EXPECT_EQ(block[4 * 10], 0u);
    MemoryManager::Free(block);
    GR_D3D_FreeTexture(node);
}

TEST_F(SurfaceGLTest, TheSavedScreenMatchesTheReadBack) {
    SaveAreaFixture area;
    Fill(0, 0, 639, 479, kBlue);
    Fill(100, 50, 200, 120, kRed);
    ASSERT_TRUE(GR_Screen_Save("shot.png"));
    int w = 640, h = 480;
    uint32_t* block = GR_D3D_ReadScreenPixels(640, 480, 0, 0, &w, &h);
    ASSERT_NE(block, nullptr);

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, (area.save() + "shot.png").c_str()));
    image.format = PNG_FORMAT_BGRA; // the device's byte order
    // The size macro counts bytes, and a BGRA pixel takes four, one uint32_t.
    std::vector<uint32_t> saved(PNG_IMAGE_SIZE(image) / 4);
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, saved.data(), 0, nullptr));
    ASSERT_EQ(image.width, 640u);
    ASSERT_EQ(image.height, 480u);
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), block));
    // Column 150 of row 60 lies in the red rectangle; this rules out two equally empty pictures
    // passing the comparison.
    EXPECT_EQ(saved[60 * 640 + 150], kRedArgb);
    MemoryManager::Free(block);
}

// The screen rectangle is cut in room units (the visible bounds), the target has only its pixels: a
// view wider than its port must give a bitmap of what was read (a 2e9-wide view wrote past a bitmap
// of room units, a 24000 one asked for 2.3 GB). A surface rectangle is cut to the surface before it
// is read (30000 x 30000 of a 64 x 64 surface was a 3.6 GB block).
TEST_F(SurfaceGLTest, PicturesTakeTheSizeOfThePixelsRead) {
    Fill(0, 0, 639, 479, kBlue);
    struct Screen {
        const char* name;
        float viewW, viewH;
        int x, y, w, h;
        // Expected sizes come from the 640 x 480 target: a start at (630, 470) leaves 10 x 10, and
        // x = 1000 leaves nothing. A negative start is moved to 0 with the size kept, so the int
        // range case still covers the full target.
        int width, height; // of the bitmap, 0: none
    } screens[] = {
        {"2e9 wide view", 2e9f, 480, 0, 0, 2000000000, 480, 640, 480},
        {"24000 square view", 24000, 24000, 0, 0, 24000, 24000, 640, 480},
        {"far corner", 24000, 24000, 630, 470, 24000, 24000, 10, 10},
        {"past the pixels", 24000, 24000, 1000, 0, 50, 50, 0, 0},
        {"int range", 2e9f, 2e9f, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 640, 480},
        {"normal", 640, 480, 600, 470, 100, 100, 40, 10},
    };
    for (const Screen& c : screens) {
        GR_D3D_SetViewProjection(0, 0, c.viewW, c.viewH, 0);
        TBitmap* grab = GR_Screen_GrabBitmap(c.x, c.y, c.w, c.h);
        if (c.width == 0) {
            EXPECT_EQ(grab, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(grab, nullptr) << c.name;
        EXPECT_EQ(grab->GetWidth(), c.width) << c.name;
        EXPECT_EQ(grab->GetHeight(), c.height) << c.name;
        uint8_t* row = nullptr;
        // The last pixel of the last row must hold picture data, which shows the bitmap was filled
        // to its end.
        grab->GetScanLine(c.height - 1, &row, nullptr);
        uint32_t last = 0;
        std::memcpy(&last, row + size_t(c.width - 1) * 4, 4);
        EXPECT_EQ(last, kBlueArgb) << c.name;
        delete grab;
    }
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);

    int s = GR_Surface_Create(64, 64, -1);
    struct Part {
        int x, y, w, h;
        // A surface of 64 x 64 cut from (60, 50) leaves 4 x 14. The start of -30000 moves to 0 and
        // keeps its width, giving 64; x = 64 or a width of 0 gives no bitmap.
        int width, height;
    } parts[] = {{0, 0, 30000, 30000, 64, 64},     {60, 50, 30000, 30000, 4, 14},
                 {-30000, 0, 30000, 8, 64, 8},     {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 64, 64},
                 {64, 0, 8, 8, 0, 0},              {0, 0, 0, 8, 0, 0}};
    for (const Part& p : parts) {
        TBitmap* bitmap = GR_Surface_ToBitmap(s, p.x, p.y, p.w, p.h);
        if (p.width == 0) {
            EXPECT_EQ(bitmap, nullptr) << p.x << " " << p.w;
            continue;
        }
        ASSERT_NE(bitmap, nullptr) << p.x << " " << p.w;
        EXPECT_EQ(bitmap->GetWidth(), p.width) << p.x << " " << p.w;
        EXPECT_EQ(bitmap->GetHeight(), p.height) << p.x << " " << p.w;
        delete bitmap;
    }
}

TEST_F(SurfaceGLTest, ScreenAndSurfaceRectanglesBecomeBitmaps) {
    Fill(0, 0, 639, 479, kBlue);
    Fill(0, 0, 1, 1, kRed);
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
    // Unlike GR_D3D_ReadScreenPixels, a negative x does not shorten the rectangle: it starts at 0
    // and stays 4 wide. Columns 0 and 1 are red, so p[2] is the first blue one.
    TBitmap* grab = GR_Screen_GrabBitmap(-3, 0, 4, 3);
    ASSERT_NE(grab, nullptr);
    EXPECT_EQ(grab->GetWidth(), 4);
    uint8_t* row = nullptr;
    grab->GetScanLine(1, &row, nullptr);
    uint32_t p[4];
    std::memcpy(p, row, sizeof p);
    EXPECT_EQ(p[1], kRedArgb);
    EXPECT_EQ(p[2], kBlueArgb);
    delete grab;
    // A view of negative width leaves no target to cut a far rectangle from.
    GR_D3D_SetViewProjection(0, 0, -2e9f, 480, 0);
    EXPECT_EQ(GR_Screen_GrabBitmap(2000000000, 0, 4, 3), nullptr);
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);

    int s = GR_Surface_Create(8, 8, -1);
    ASSERT_TRUE(GR_Surface_SetTarget(0, s));
    GR_D3D_Clear(0xFF000000 | kGreen, 1.0f, 0, 7);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    TBitmap* bitmap = GR_Surface_ToBitmap(s, 2, 2, 4, 4);
    ASSERT_NE(bitmap, nullptr);
    // Row 3 and column 3 are the far corner of the 4 x 4 part.
    bitmap->GetScanLine(3, &row, nullptr);
    std::memcpy(p, row, sizeof p);
    EXPECT_EQ(p[3], kGreenArgb);
    delete bitmap;
    // No surface has id 99, so there is no bitmap.
    EXPECT_EQ(GR_Surface_ToBitmap(99, 0, 0, 4, 4), nullptr);
}
