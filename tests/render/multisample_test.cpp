// Multisampling on the OpenGL device: the sample counts it offers, a multisampled back buffer and
// surfaces (smooth edges that survive read-back, copies and drawing a surface), and a driver that
// offers none.
#include "render_fixture.h"

#include "foundation/memory.h"
#include "platform/gfx_gl.h"
#include "render/device_textures.h"
#include "render/draw_state.h"
#include "render/matrices.h"
#include "render/readback.h"
#include "render/surface.h"
#include "render/texture_table.h"
#include "script/error.h"

#include <cstdlib>
#include <vector>

namespace {

// A game window on OpenGL, with the driver's sample limit capped at kLimit (negative: no cap) from
// before the device is made.
template <int kLimit> class SamplesFixture : public GLTest {
protected:
    void SetUp() override {
        gfx::OpenGLLimitSamples(kLimit);
        GLTest::SetUp();
        if (IsSkipped()) return;
        Surfaces_ClearState();
        GR_DrawState_Reset();
    }
    void TearDown() override {
        if (GR_D3D_Device() && m_inFrame) GR_D3D_Finish_Frame(false);
        Surfaces_ClearState();
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        Error_Reset();
        GLTest::TearDown();
        gfx::OpenGLLimitSamples(-1);
    }
    // display_reset(aa, 1): the settings, then the reset the next frame makes.
    bool ResetWith(int samples) {
        if (m_inFrame) GR_D3D_Finish_Frame(false);
        m_inFrame = false;
        GR_Display_SetAntialias(samples);
        GR_Display_SetVSync(true);
        bool ok = false;
        CaptureStdout([&] { ok = GR_Display_Reset(); });
        GR_DrawState_Reset();
        GR_D3D_Start_Frame();
        m_inFrame = true;
        GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
        GR_D3D_SetViewProjection(0, 0, 640, 480, 0); // as a room's drawing sets it each frame
        return ok;
    }
    // A white triangle whose long side runs diagonally from (x, y + size) to (x + size, y).
    static void Diagonal(float x, float y, float size) {
        Triangle(x, y, x + size, y, x, y + size, 0xFFFFFFFF);
        GR_D3D_Flush();
    }
    // Pixels that are neither black nor white.
    static int Between(const std::vector<uint32_t>& block) {
        int count = 0;
        for (uint32_t p : block) {
            uint32_t red = p >> 16 & 0xFF;
            if (red > 8 && red < 247) count++;
        }
        return count;
    }
    // Pixels of the current target, (x, y) to (x + n, y + n).
    static std::vector<uint32_t> Read(int x, int y, int n) {
        int w = n, h = n;
        uint32_t* block = GR_D3D_ReadScreenPixels(8192, 8192, x, y, &w, &h); // cut to the target
        std::vector<uint32_t> pixels;
        if (block && w == n && h == n) pixels.assign(block, block + n * n);
        MemoryManager::Free(block);
        return pixels;
    }
    bool m_inFrame = false;
};

using MultisampleGLTest = SamplesFixture<-1>;
using NoSamplesGLTest = SamplesFixture<0>;

bool Near(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance) {
    if (a.size() != b.size() || a.empty()) return false;
    for (size_t i = 0; i < a.size(); i++)
        for (int shift : {0, 8, 16, 24})
            if (std::abs(int(a[i] >> shift & 0xFF) - int(b[i] >> shift & 0xFF)) > tolerance) return false;
    return true;
}

} // namespace

TEST_F(MultisampleGLTest, FourSamplesSmoothEdgesOnTheScreenAndInSurfacesReadOrDrawn) {
    int most = gfx::OpenGLMaxSamples();
    if (most < 4) GTEST_SKIP() << "the driver offers " << most << " samples";
    // display_aa: each of 2, 4, 8, 16 the driver can do.
    uint32_t mask = 0;
    for (uint32_t n : {2u, 4u, 8u, 16u})
        if (int(n) <= most) mask |= n;
    EXPECT_EQ(g_Display.multisampleMask, mask);

    // One sample: a hard edge; four: coverage in between along the whole diagonal.
    ASSERT_TRUE(ResetWith(0));
    Diagonal(10, 10, 64);
    EXPECT_EQ(Between(Read(10, 10, 64)), 0);
    ASSERT_TRUE(ResetWith(4));
    EXPECT_EQ(g_Display.multisample, 4u);
    Diagonal(10, 10, 64);
    std::vector<uint32_t> screen = Read(10, 10, 64);
    ASSERT_FALSE(screen.empty());
    EXPECT_GT(Between(screen), 20);
    uint32_t shown = 0;
    EXPECT_TRUE(GR_D3D_Device()->ReadBackBuffer(10, 10, 1, 1, &shown));
    EXPECT_EQ(shown, 0xFFFFFFFFu);

    // The same drawing in a surface, read while it is the target and from the surface afterwards.
    int a = GR_Surface_Create(64, 64, -1), b = GR_Surface_Create(64, 64, -1);
    ASSERT_TRUE(GR_Surface_SetTarget(0, a));
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    Diagonal(0, 0, 64);
    std::vector<uint32_t> inSurface = Read(0, 0, 64);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    EXPECT_TRUE(Near(inSurface, screen, 0));
    EXPECT_EQ(GR_Surface_GetPixel(a, 1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(GR_Surface_GetPixel(a, 62, 62), 0xFF000000u);

    // Copied into another multisampled surface (drawn as a quad), then drawn on the screen.
    ASSERT_TRUE(GR_Surface_SetTarget(0, b));
    GR_D3D_Clear(0xFF0000FF, 1.0f, 0, 7);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    ASSERT_TRUE(GR_Surface_CopyPart(b, 0, 0, a, 0, 0, 64, 64));
    ASSERT_TRUE(GR_Surface_SetTarget(0, b));
    EXPECT_TRUE(Near(Read(0, 0, 64), screen, 0));
    ASSERT_TRUE(GR_Surface_ResetTarget());
    ASSERT_TRUE(GR_Surface_Draw(b, 200, 100));
    GR_D3D_Flush();
    EXPECT_TRUE(Near(Read(200, 100, 64), screen, 1));

    // A part copied to a place of its own keeps its place, and the game's drawing state is as it was
    // after the copy: a half-transparent red rectangle blends over the whole screen's viewport.
    ASSERT_TRUE(GR_Surface_CopyPart(b, 0, 0, a, 32, 32, 32, 32)); // black but its corner
    EXPECT_EQ(GR_Surface_GetPixel(b, 5, 5), 0xFF000000u);
    EXPECT_EQ(GR_Surface_GetPixel(b, 40, 5), 0xFFFFFFFFu);
    EXPECT_EQ(GR_Surface_GetPixel(b, 5, 40), 0xFFFFFFFFu);
    GR_Draw_SetAlpha(0.5f);
    GR_Draw_SetColour(0x0000FF);
    GR_Draw_Rectangle(300, 300, 320, 320, false);
    GR_D3D_Flush();
    std::vector<uint32_t> blended = Read(310, 310, 1);
    ASSERT_EQ(blended.size(), 1u);
    EXPECT_NEAR(int(blended[0] >> 16 & 0xFF), 128, 2);
    EXPECT_EQ(blended[0] & 0xFFFF, 0u);
}

TEST_F(NoSamplesGLTest, WithoutDriverSamplesTheAnswersSayNoneAndNothingBreaks) {
    EXPECT_EQ(g_Display.multisampleMask, 0u);
    gfx::Surface* target = nullptr;
    EXPECT_NE(GR_D3D_Device()->CreateRenderTarget(16, 16, gfx::kFmtA8R8G8B8, 4, &target), gfx::kOk);
    EXPECT_EQ(target, nullptr);

    ASSERT_TRUE(ResetWith(4));
    EXPECT_EQ(g_Display.multisample, 0u);
    Diagonal(10, 10, 64);
    EXPECT_EQ(Between(Read(10, 10, 64)), 0);
    int a = GR_Surface_Create(32, 32, -1);
    ASSERT_TRUE(GR_Surface_SetTarget(0, a));
    GR_D3D_Clear(0xFF00FF00, 1.0f, 0, 7);
    ASSERT_TRUE(GR_Surface_ResetTarget());
    EXPECT_EQ(GR_Surface_GetPixel(a, 5, 5), 0xFF00FF00u);
}
