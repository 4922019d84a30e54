#include "render_fixture.h"

#include "foundation/command_line.h"
#include "platform/gfx_gl.h"
#include "platform/gfx_quads.h"
#include "platform/live_objects.h"
#include "render/draw_settings.h"

#include <algorithm>
#include <cstring>
#include <vector>

// ---- on OpenGL ------------------------------------------------------------------------------------

TEST_F(GLTest, InitLogsItsStepsInOrder) {
    EXPECT_TRUE(m_ok);
    const char* lines[] = {
        "Create D3D9 interface\n",
        "Enumerate Adapters\n",
        "Selected Resolution: 640x480\n",
        "Get Current Desktop Display Mode\n",
        "Prepare to create device\n",
        "Creating D3D device - ARGB=32bit, D24S8, SwapEffect=Copy, Hardware vertex processing\n",
        "Creating screen render target\n",
        "Get Device Caps\n",
        "Graphics initialisation end...\n"};
    size_t at = 0;
    for (const char* line : lines) {
        size_t found = m_log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "in\n" << m_log;
        at = found + 1;
    }
    EXPECT_EQ(g_Display.backBufferWidth, 640);
    EXPECT_TRUE(GR_D3D_ShadersSupported());
}

TEST_F(GLTest, ClearFillsTheViewportOnly) {
    ASSERT_TRUE(GR_D3D_Start_Frame());
    GR_D3D_Clear(0xFF0000FF, 1.0f, 0, 7); // red, opaque
    ASSERT_TRUE(GR_D3D_Finish_Frame(true));
    EXPECT_EQ(Pixel(5, 5), 0xFFFF0000u);

    GR_D3D_Start_Frame();
    GR_D3D_SetViewport(10, 10, 20, 20);
    GR_D3D_Clear(0xFF00FF00, 1.0f, 0, 1); // green inside the viewport
    GR_D3D_Finish_Frame(false);
    EXPECT_EQ(Pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(Pixel(15, 15), 0xFF00FF00u);
    EXPECT_EQ(Pixel(30, 30), 0xFFFF0000u);
}

TEST_F(GLTest, TrianglesLandOnPixelsAndBlend) {
    GR_D3D_Start_Frame();
    GR_D3D_Clear(0xFFFFFFFF, 1.0f, 0, 7);
    // A rectangle from (10, 10) to (20, 20) covers pixels 10..19 exactly.
    Triangle(10, 10, 20, 10, 10, 20, 0xFF00FF00);
    Triangle(20, 10, 20, 20, 10, 20, 0xFF00FF00);
    // Half-transparent red over white, with the cache's default alpha blending.
    Triangle(100, 100, 200, 100, 100, 200, 0x80FF0000);
    GR_D3D_Flush();
    EXPECT_EQ(Pixel(15, 15), 0xFF00FF00u);
    EXPECT_EQ(Pixel(10, 10), 0xFF00FF00u);
    EXPECT_EQ(Pixel(19, 19), 0xFF00FF00u);
    EXPECT_EQ(Pixel(9, 15) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(Pixel(20, 15) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(Pixel(15, 20) & 0xFFFFFF, 0xFFFFFFu);

    uint32_t p = Pixel(110, 110);
    EXPECT_EQ((p >> 16) & 0xFF, 255u);
    EXPECT_NEAR(int((p >> 8) & 0xFF), 127, 1);
    EXPECT_NEAR(int(p & 0xFF), 127, 1);
    GR_D3D_Finish_Frame(true);
}

TEST_F(GLTest, ResetResizesTheBackBuffer) {
    g_Display.pendingResetWidth = 320;
    g_Display.pendingResetHeight = 200;
    std::string log = CaptureStdout([] { EXPECT_TRUE(GR_Display_Reset()); });
    EXPECT_NE(log.find("--Reset Begin\n"), std::string::npos);
    EXPECT_NE(log.find("--Reset End\n"), std::string::npos);
    EXPECT_EQ(g_Display.backBufferWidth, 320);
    EXPECT_EQ(g_Display.backBufferHeight, 200);
    uint32_t p;
    EXPECT_TRUE(GR_D3D_Device()->ReadBackBuffer(319, 199, 1, 1, &p));
    EXPECT_FALSE(GR_D3D_Device()->ReadBackBuffer(320, 0, 1, 1, &p));
}

// The back buffer with one sample per pixel (0) or multisampled (4, resolved when read or presented).
class BackBufferSamplesTest : public GLTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (IsSkipped() || GetParam() == 0) return;
        if (gfx::OpenGLMaxSamples() < GetParam()) GTEST_SKIP() << "the driver offers too few samples";
        GR_Display_SetAntialias(GetParam());
        bool reset = false;
        CaptureStdout([&] { reset = GR_Display_Reset(); });
        ASSERT_TRUE(reset);
        ASSERT_EQ(g_Display.multisample, uint32_t(GetParam()));
    }
};
INSTANTIATE_TEST_SUITE_P(Samples, BackBufferSamplesTest, ::testing::Values(0, 4));

// A whole texture copied over the back buffer reaches it only when something asks for its pixels;
// whatever happens to the texture afterwards (drawn into, uploaded to, deleted), the back buffer keeps
// the picture that was copied, and a later whole clear replaces it.
TEST_P(BackBufferSamplesTest, CopiedPictureStaysWhateverHappensToItsSource) {
    gfx::Device* d = GR_D3D_Device();
    gfx::Texture* texture = nullptr;
    ASSERT_EQ(d->CreateTexture(640, 480, gfx::kUsageRenderTarget, gfx::kFmtA8R8G8B8, gfx::kPoolDefault, &texture),
              gfx::kOk);
    gfx::Surface* level = nullptr;
    gfx::Surface* back = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(&level), gfx::kOk);
    ASSERT_EQ(d->GetRenderTarget(0, &back), gfx::kOk);
    auto fill = [&](gfx::Surface* target, uint32_t argb) {
        d->SetRenderTarget(0, target);
        d->Clear(gfx::kClearTarget, argb, 1.0f, 0);
    };

    fill(level, 0xFF0000FF);
    fill(back, 0xFFFF0000);
    ASSERT_EQ(d->StretchRect(level, back, false), gfx::kOk);
    EXPECT_EQ(d->Present(), gfx::kOk);
    fill(level, 0xFF00FF00); // drawn into after the copy
    EXPECT_EQ(Pixel(5, 5), 0xFF0000FFu);
    auto levelPixel = [&] {
        uint32_t p = 0;
        EXPECT_TRUE(d->ReadSurface(level, 5, 5, 1, 1, &p));
        return p;
    };
    EXPECT_EQ(levelPixel(), 0xFF00FF00u);
    // The same again, frame after frame: each picture reaches the back buffer and leaves the texture free.
    for (uint32_t argb : {0xFFFFFFFFu, 0xFF123456u}) {
        uint32_t before = levelPixel();
        ASSERT_EQ(d->StretchRect(level, back, false), gfx::kOk);
        EXPECT_EQ(d->Present(), gfx::kOk);
        fill(level, argb);
        EXPECT_EQ(Pixel(5, 5), before);
        EXPECT_EQ(levelPixel(), argb);
    }
    ASSERT_EQ(d->StretchRect(level, back, false), gfx::kOk);
    d->SetRenderTarget(0, level);
    d->SetViewport(gfx::Viewport{0, 0, 10, 10});
    d->Clear(gfx::kClearTarget, 0xFF00FF00, 1.0f, 0); // part of it only: the texture keeps the rest
    uint32_t rest = 0;
    EXPECT_TRUE(d->ReadSurface(level, 20, 20, 1, 1, &rest));
    EXPECT_EQ(rest, 0xFF123456u);
    EXPECT_EQ(levelPixel(), 0xFF00FF00u);
    EXPECT_EQ(Pixel(5, 5), 0xFF123456u);
    fill(level, 0xFF00FF00);

    d->SetRenderTarget(0, back);
    ASSERT_EQ(d->StretchRect(level, back, false), gfx::kOk);
    void* bits = nullptr;
    int pitch = 0;
    gfx::Rect corner{0, 0, 1, 1};
    ASSERT_EQ(texture->Lock(&bits, &pitch, &corner, 0), gfx::kOk);
    static_cast<uint32_t*>(bits)[0] = 0xFFFFFF00;
    texture->Unlock(); // uploaded to after the copy
    EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);

    ASSERT_EQ(d->StretchRect(level, back, false), gfx::kOk);
    level->Release();
    texture->Release(); // deleted after the copy
    EXPECT_EQ(Pixel(0, 0), 0xFFFFFF00u);
    EXPECT_EQ(Pixel(5, 5), 0xFF00FF00u);

    fill(back, 0xFF808080);
    EXPECT_EQ(d->Present(), gfx::kOk);
    EXPECT_EQ(Pixel(0, 0), 0xFF808080u);
    back->Release();
}

// A clear of the depth or stencil buffer to the value it already holds everywhere may be skipped; a
// draw that wrote either, or a clear of only part of it, means the next clear must be done.
TEST_F(GLTest, DepthAndStencilClearsAfterWritesAreDone) {
    using namespace gfx;
    auto rect = [](uint32_t argb) {
        Triangle(10, 10, 20, 10, 10, 20, argb);
        Triangle(20, 10, 20, 20, 10, 20, argb);
        GR_D3D_Flush();
    };
    auto state = [](uint32_t s, uint32_t v) { GR_D3D_Device()->SetRenderState(s, v); };
    const uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF;
    GR_D3D_Start_Frame();
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 6); // nothing new: may be skipped

    // Stencil: a draw writes 1, a stencil-only clear back to 0 lets a test for 0 pass again.
    state(RS_STENCILENABLE, 1);
    state(RS_STENCILFUNC, 8);
    state(RS_STENCILPASS, 3);
    state(RS_STENCILREF, 1);
    rect(red);
    GR_D3D_Clear(0, 1.0f, 0, 4);
    state(RS_STENCILFUNC, 3);
    state(RS_STENCILPASS, 1);
    state(RS_STENCILREF, 0);
    rect(green);
    EXPECT_EQ(Pixel(15, 15), green);
    state(RS_STENCILENABLE, 0);

    // Depth: a draw writes its depth, a depth-only clear back to 1 lets the same depth pass "less" again.
    state(RS_ZENABLE, 1);
    state(RS_ZWRITEENABLE, 1);
    state(RS_ZFUNC, 2);
    GR_D3D_Clear(0, 1.0f, 0, 2);
    rect(red);
    GR_D3D_Clear(0, 1.0f, 0, 2);
    rect(blue);
    EXPECT_EQ(Pixel(15, 15), blue);

    // A clear of part of the buffer to another value: a whole clear to that value is still done.
    GR_D3D_Clear(0, 1.0f, 0, 2);
    GR_D3D_SetViewport(0, 0, 5, 5);
    GR_D3D_Clear(0, 0.0f, 0, 2);
    GR_D3D_SetViewport(0, 0, 640, 480);
    GR_D3D_Clear(0, 0.0f, 0, 2);
    rect(green); // nothing passes "less" than 0
    EXPECT_EQ(Pixel(15, 15), blue);
    state(RS_ZENABLE, 0);
    GR_D3D_Finish_Frame(false);
}

// ---- on the recorder ------------------------------------------------------------------------------

TEST_F(RecorderTest, NoAdapterFailsTheStartAndLeavesEveryCallHarmless) {
    gfx::Recorder().adapterCount = 0;
    bool ok = true;
    std::string err = CaptureStderr([&] { CaptureStdout([&] { ok = GR_D3D_Init(nullptr, 640, 480, 0); }); });
    EXPECT_FALSE(ok);
    EXPECT_NE(err.find("Failed to create Direct3D 9 device"), std::string::npos);
    EXPECT_EQ(GR_D3D_Device(), nullptr);
    EXPECT_FALSE(GR_D3D_Start_Frame());
    GR_D3D_Clear(0, 1.0f, 0, 7);
    GR_D3D_SetViewport(0, 0, 10, 10);
    RenderStateCache::SetRenderState(12, 0);
    GR_D3D_Flush();
    EXPECT_FALSE(GR_D3D_Finish_Frame(true));
    EXPECT_FALSE(CaptureStdout([] { EXPECT_FALSE(GR_Display_Reset()); }).empty());
}

TEST_F(RecorderTest, ManualClearsFollowTheAdapterNameUnlessVanilla) {
    // The recording adapter's name has no "intel": only -intel switches.
    ASSERT_TRUE(Init());
    EXPECT_FALSE(g_Display.manualClears);
    GR_D3D_ClearState();
    g_CommandLine.intelAdapter = true;
    ASSERT_TRUE(Init());
    EXPECT_TRUE(g_Display.manualClears);
    EXPECT_TRUE(g_Display.separateBatches);
    g_CommandLine.intelAdapter = false;
}

TEST_F(RecorderTest, SizesAreClampedToTheScreenAndFullscreenTakesTheDesktop) {
    std::string log = CaptureStdout([] { EXPECT_TRUE(GR_D3D_Init(nullptr, 4000, 3000, 0)); });
    EXPECT_NE(log.find("Selected Resolution: 1024x768\n"), std::string::npos);
    EXPECT_FALSE(g_Display.fullscreenWanted);
    GR_D3D_ClearState();

    log = CaptureStdout([] { GR_D3D_Init(nullptr, 640, 480, kDisplayFullscreen); });
    EXPECT_NE(log.find("Selected Resolution: 1024x768\n"), std::string::npos);
    EXPECT_EQ(g_Display.backBufferWidth, 1024);
    EXPECT_TRUE(g_Display.fullscreenWanted);
    EXPECT_EQ(g_ExclusiveFullscreen, 1);
}

TEST_F(RecorderTest, ResetSendsSamplerStatesAgain) {
    ASSERT_TRUE(Init());
    GR_Texture_SetInterpolation(true); // linear filtering (the start-up chose point)
    GR_D3D_Flush();
    auto sent = [] {
        int n = 0;
        for (const std::string& c : gfx::Recorder().calls) n += c == "SetSamplerState 0 5 2";
        return n;
    };
    EXPECT_EQ(sent(), 1);
    gfx::Recorder().Clear();
    CaptureStdout([] { EXPECT_TRUE(GR_Display_Reset()); });
    // The reset device forgot it; the re-application must reach it.
    EXPECT_GE(sent(), 1);
    EXPECT_EQ(gfx::Recorder().resets, 1);
}

// 0xFFFFFFFF is a real value of many states (opaque white, full masks): with the device-side copy
// forgotten, as at start-up and after the application-surface blit, each must still be sent.
TEST_F(RecorderTest, AllOnesValuesReachTheDeviceWhenItsCopyIsUnknown) {
    ASSERT_TRUE(Init());
    using namespace gfx;
    const struct {
        int number;
        uint32_t d3dState, sent;
    } renderCases[] = {
        {15, RS_FOGCOLOR, 0xFFFFFFFF},      {30, RS_STENCILREF, 0xFFFFFFFF}, {32, RS_STENCILWRITEMASK, 0xFFFFFFFF},
        {10, RS_ALPHAREF, 0xFFFFFFFF},      {6, RS_SRCBLEND, 1},             {7, RS_DESTBLEND, 1},
        {24, RS_COLORWRITEENABLE, 15},
    };
    for (const auto& c : renderCases) {
        SCOPED_TRACE(c.number);
        RenderStateCache::SetRenderState(c.number, 0); // known to the cache as something else first
        RenderStateCache::Flush();
        GR_D3D_InvalidateRenderStateCopy();
        Recorder().Clear();
        RenderStateCache::SetRenderState(c.number, 0xFFFFFFFF);
        RenderStateCache::Flush();
        const std::string line = "SetRenderState " + std::to_string(c.d3dState) + " " + std::to_string(c.sent);
        EXPECT_EQ(std::count(Recorder().calls.begin(), Recorder().calls.end(), line), 1) << line;
        EXPECT_EQ(Recorder().renderStates[c.d3dState], c.sent);
    }
    const struct {
        int state;
        uint32_t type, sent;
    } samplerCases[] = {{0, SAMP_MAGFILTER, 1}, {1, SAMP_MINFILTER, 1}, {2, SAMP_ADDRESSU, 3}, {3, SAMP_ADDRESSV, 3}};
    for (const auto& c : samplerCases) {
        SCOPED_TRACE(c.state);
        RenderStateCache::SetSamplerState(1, c.state, 0);
        RenderStateCache::Flush();
        GR_D3D_InvalidateSamplerCopy();
        Recorder().Clear();
        RenderStateCache::SetSamplerState(1, c.state, 0xFFFFFFFF);
        RenderStateCache::Flush();
        const std::string line = "SetSamplerState 1 " + std::to_string(c.type) + " " + std::to_string(c.sent);
        EXPECT_EQ(std::count(Recorder().calls.begin(), Recorder().calls.end(), line), 1) << line;
    }
}

TEST_F(RecorderTest, VertexBufferThatCannotBeMadeEndsTheProcessWithFailure) {
    ASSERT_TRUE(Init());
    EXPECT_EXIT(
        {
            gfx::Recorder().failVertexBuffers = true;
            GR_D3D_AllocVerts(gfx::kTriangleList, nullptr, 24, 3);
        },
        ::testing::ExitedWithCode(255), "Can not create vertex buffer of size 393216 bytes");
}

namespace {
struct DeviceVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};

// A texture of w x h texels that the batcher's draws bind through the device; null if none is made.
gfx::Texture* BatchTexture(uint32_t w, uint32_t h, const uint32_t* texels) {
    gfx::Texture* texture = nullptr;
    if (GR_D3D_Device()->CreateTexture(w, h, 0, gfx::kFmtA8R8G8B8, gfx::kPoolManaged, &texture) != gfx::kOk)
        return nullptr;
    void* bits;
    int pitch;
    texture->Lock(&bits, &pitch);
    std::memcpy(bits, texels, size_t(w) * h * 4);
    texture->Unlock();
    BatchHooks hooks;
    hooks.setTexture = [](int stage, TextureNode* node) {
        GR_D3D_Device()->SetTexture(stage, reinterpret_cast<gfx::Texture*>(node));
    };
    GR_SetBatchHooks(hooks);
    return texture;
}

// Two triangles covering (x0, y0)-(x1, y1) with the whole texture, opaque white.
void WhiteQuad(DeviceVertex* v, float x0, float y0, float x1, float y1) {
    v[0] = {x0, y0, 0, 0xFFFFFFFF, 0, 0};
    v[1] = {x1, y0, 0, 0xFFFFFFFF, 1, 0};
    v[2] = {x0, y1, 0, 0xFFFFFFFF, 0, 1};
    v[3] = {x1, y0, 0, 0xFFFFFFFF, 1, 0};
    v[4] = {x1, y1, 0, 0xFFFFFFFF, 1, 1};
    v[5] = {x0, y1, 0, 0xFFFFFFFF, 0, 1};
}

void ReleaseBatchTexture(gfx::Texture* texture) {
    GR_SetBatchHooks(BatchHooks{});
    GR_D3D_Device()->SetTexture(0, nullptr);
    texture->Release();
}
} // namespace

TEST_F(GLTest, PointSampledTexelsLandOnWholePixels) {
    const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
    gfx::Texture* texture = BatchTexture(2, 2, texels);
    ASSERT_TRUE(texture);
    RenderStateCache::SetSamplerState(0, 0, 1);
    RenderStateCache::SetSamplerState(0, 1, 1);

    GR_D3D_Start_Frame();
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    auto quad = [&](float x0, float y0, float x1, float y1) {
        WhiteQuad(static_cast<DeviceVertex*>(
                      GR_D3D_AllocVerts(gfx::kTriangleList, reinterpret_cast<TextureNode*>(texture), 24, 6)),
                  x0, y0, x1, y1);
    };
    quad(10, 10, 12, 12); // one pixel per texel
    quad(20, 20, 24, 24); // two by two pixels per texel
    GR_D3D_Flush();
    EXPECT_EQ(Pixel(10, 10), texels[0]);
    EXPECT_EQ(Pixel(11, 10), texels[1]);
    EXPECT_EQ(Pixel(10, 11), texels[2]);
    EXPECT_EQ(Pixel(11, 11), texels[3]);
    EXPECT_EQ(Pixel(12, 12), 0xFF000000u);
    EXPECT_EQ(Pixel(21, 21), texels[0]);
    EXPECT_EQ(Pixel(22, 21), texels[1]);
    EXPECT_EQ(Pixel(23, 23), texels[3]);
    GR_D3D_Finish_Frame(false);
    ReleaseBatchTexture(texture);
}

// A texture drawn with opaque white vertices takes the texture's value alone; one vertex of another
// colour anywhere in the batch (first, middle, last; colour or alpha) still tints its corner.
TEST_F(GLTest, OneTintedVertexInABatchStillTints) {
    const uint32_t texel = 0xFFFFFFFF;
    gfx::Texture* texture = BatchTexture(1, 1, &texel);
    ASSERT_TRUE(texture);
    struct Case {
        int vertex;      // of the 18 in the batch
        uint32_t colour; // that vertex's
        int x, y;        // a pixel near it
    };
    // Quads of 16 pixels at x = 0, 20, 40 (from y = 0); vertex 2 of a quad is its lower left corner, 5
    // the same corner in its second triangle.
    const Case cases[] = {
        {0, 0xFF000000, 0, 0}, {8, 0xFF000000, 20, 13}, {17, 0xFF000000, 41, 15}, {17, 0x00FFFFFF, 41, 15}};
    for (const Case& c : cases) {
        GR_D3D_Start_Frame();
        GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
        auto* v = static_cast<DeviceVertex*>(
            GR_D3D_AllocVerts(gfx::kTriangleList, reinterpret_cast<TextureNode*>(texture), 24, 18));
        for (int q = 0; q < 3; q++) WhiteQuad(v + q * 6, 20.0f * q, 0, 20.0f * q + 16, 16);
        v[c.vertex].colour = c.colour;
        GR_D3D_Flush();
        uint32_t p = Pixel(c.x, c.y);
        EXPECT_LT((p >> 16) & 0xFF, 0x80u) << "vertex " << c.vertex << " colour " << std::hex << c.colour;
        // The same place in the next quad, all white, shows the texel unchanged.
        int q = c.vertex / 6;
        EXPECT_EQ(Pixel(c.x - 20 * q + 20 * ((q + 1) % 3), c.y), 0xFFFFFFFFu) << "vertex " << c.vertex;
        GR_D3D_Finish_Frame(false);
    }
    ReleaseBatchTexture(texture);
}

TEST_F(GLTest, ManualClearsDrawOverTheViewport) {
    g_Display.manualClears = true;
    GR_D3D_Start_Frame();
    GR_D3D_Clear(0xFFFF0000, 1.0f, 0, 7); // blue
    EXPECT_EQ(Pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(Pixel(639, 479), 0xFF0000FFu);
    GR_D3D_Clear(0xFF00FF00, 1.0f, 0, 2); // depth only: the colours stay
    EXPECT_EQ(Pixel(320, 240), 0xFF0000FFu);
    // The states drawing code wanted are back.
    EXPECT_EQ(RenderStateCache::GetRenderState(24), 15u);
    EXPECT_EQ(RenderStateCache::GetRenderState(12), 1u);
    GR_D3D_Finish_Frame(false);
}

TEST_F(GLTest, DeviceOutlivingItsWindowStaysHarmless) {
    Window_Destroy();
    uint32_t p;
    EXPECT_FALSE(GR_D3D_Device()->ReadBackBuffer(0, 0, 1, 1, &p));
    GR_D3D_Start_Frame();
    Triangle(0, 0, 10, 0, 0, 10, 0xFFFFFFFF);
    EXPECT_TRUE(GR_D3D_Finish_Frame(true));
    GR_D3D_Shutdown();
    EXPECT_EQ(GR_D3D_Device(), nullptr);
}

// More quads in one draw than the shared 16-bit index list reaches: every quad lands with its own
// colour, those past the list's end too (they go out as further pieces from their own first vertex).
TEST_F(GLTest, QuadListsDrawEveryQuadPastOneIndexList) {
    const int quads = int(gfx::kQuadListQuads) + 16, perRow = 160; // 4 x 4 pixels each
    auto colour = [](int q) { return 0xFF000000u | ((uint32_t(q) * 2654435761u) >> 8); };
    GR_D3D_Start_Frame();
    GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    auto* v = static_cast<Vertex16*>(GR_D3D_AllocVerts(gfx::kQuadList, nullptr, 16, 4 * quads));
    ASSERT_NE(v, nullptr);
    for (int q = 0; q < quads; q++) {
        float x = float(q % perRow * 4), y = float(q / perRow * 4);
        const float cx[4] = {x, x + 4, x + 4, x}, cy[4] = {y, y, y + 4, y + 4};
        for (int k = 0; k < 4; k++) v[4 * q + k] = Vertex16{cx[k], cy[k], 0, colour(q)};
    }
    GR_D3D_Flush();
    const int rows = (quads + perRow - 1) / perRow;
    std::vector<uint32_t> screen(size_t(640) * size_t(rows * 4));
    ASSERT_TRUE(GR_D3D_Device()->ReadBackBuffer(0, 0, 640, rows * 4, screen.data()));
    int wrong = 0, firstWrong = -1;
    for (int q = 0; q < quads; q++)
        for (int corner : {0, 3 * 640 + 3}) // the quad's first and last pixel: both triangles
            if (screen[size_t((q / perRow * 4) * 640 + q % perRow * 4 + corner)] != colour(q) && wrong++ == 0)
                firstWrong = q;
    EXPECT_EQ(wrong, 0) << "first at quad " << firstWrong;
    // Past the last quad the row stays black.
    EXPECT_EQ(screen[size_t((quads / perRow * 4) * 640 + quads % perRow * 4 + 1)], 0xFF000000u);
    GR_D3D_Finish_Frame(false);
}

// Every texture, render target, buffer, framebuffer, sampler and program the device makes is deleted
// again: once the resources and the device are gone the count is back where it started.
TEST_F(GLTest, LiveObjectCountReturnsWhenTheDeviceAndItsResourcesGo) {
    GR_D3D_Shutdown();
    int64_t before = live_objects::GLCount();
    CaptureStdout([] { ASSERT_TRUE(GR_D3D_Init(Window_Handle(), 640, 480, 0)); });
    gfx::Device* d = GR_D3D_Device();
    ASSERT_NE(d, nullptr);
    int64_t started = live_objects::GLCount();
    EXPECT_GT(started, before);

    gfx::Texture* texture = nullptr;
    ASSERT_EQ(d->CreateTexture(64, 64, gfx::kUsageRenderTarget, gfx::kFmtA8R8G8B8, gfx::kPoolDefault, &texture),
              gfx::kOk);
    gfx::Surface* level = nullptr;
    gfx::Surface* back = nullptr;
    gfx::Surface* target = nullptr;
    gfx::Surface* depth = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(&level), gfx::kOk);
    ASSERT_EQ(d->GetRenderTarget(0, &back), gfx::kOk);
    ASSERT_EQ(d->CreateRenderTarget(32, 32, gfx::kFmtA8R8G8B8, 0, &target), gfx::kOk);
    ASSERT_EQ(d->CreateDepthStencilSurface(32, 32, gfx::kFmtD24S8, 0, &depth), gfx::kOk);
    gfx::VertexBuffer* buffer = nullptr;
    ASSERT_EQ(d->CreateVertexBuffer(3 * sizeof(Vertex16), 0, gfx::kFvfXyz | gfx::kFvfDiffuse, gfx::kPoolManaged,
                                    &buffer),
              gfx::kOk);
    void* bytes = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &bytes, 0), gfx::kOk);
    Vertex16 triangle[3] = {{0, 0, 0, 0xFFFFFFFF}, {10, 0, 0, 0xFFFFFFFF}, {0, 10, 0, 0xFFFFFFFF}};
    std::memcpy(bytes, triangle, sizeof triangle);
    buffer->Unlock();
    d->BeginScene();
    d->SetFVF(gfx::kFvfXyz | gfx::kFvfDiffuse);
    d->SetStreamSource(0, buffer, 0, sizeof(Vertex16));
    d->DrawPrimitive(gfx::kTriangleList, 0, 1);
    d->EndScene();
    ASSERT_EQ(d->StretchRect(level, target, false), gfx::kOk);
    ASSERT_EQ(d->StretchRect(target, back, false), gfx::kOk);
    EXPECT_EQ(d->Present(), gfx::kOk);
    EXPECT_GE(live_objects::GLCount(), started + 4);

    for (gfx::Surface* s : {level, back, target, depth}) s->Release();
    texture->Release();
    buffer->Release();
    GR_D3D_Shutdown();
    EXPECT_EQ(live_objects::GLCount(), before);
}
