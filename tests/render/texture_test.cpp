/*
 * Drives the texture loader, the texture table, render targets, matrices and draw settings against
 * a recording device, and judges them by three things: the pixels and sizes of the returned nodes,
 * the calls and render states the recorder has kept, and the text printed to stdout. A test calls
 * Init first, then creates textures or sets state, and in several cases clears the recorder just
 * before the step under test so that only that step's calls are searched. The display, draw
 * settings and recorder are global, so tests that change the settings put them back at the end.
 * Images are built in memory, as raw blocks, PNGs or a small game file.
 */
#include "render_fixture.h"

#include "../runtime/game_data_fixture.h"
#include "image_writers.h"

#include "render/d3d_state.h"
#include "render/device_textures.h"
#include "render/draw_settings.h"
#include "render/matrices.h"
#include "render/render_targets.h"
#include "render/texture_table.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Teardown runs from the top layer down: the texture table goes first, then the textures still
// held on the device, and the base fixture's own teardown last.
class TextureTest : public RecorderTest {
protected:
    void TearDown() override {
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        RecorderTest::TearDown();
    }
};

// Builds a 16-byte header of tag, width, height and kind, four bytes each in the host's byte
// order, followed by the pixels. The pixel count is not checked against the size, which lets a
// test build data that is too short. In the tests kind 0 carries four bytes per pixel and kind 1
// two; kind 2 is refused.
std::vector<uint8_t> Raw(uint32_t w, uint32_t h, uint32_t kind, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out(16);
    std::memcpy(out.data(), "RAW ", 4);
    std::memcpy(out.data() + 4, &w, 4);
    std::memcpy(out.data() + 8, &h, 4);
    std::memcpy(out.data() + 12, &kind, 4);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// Reads one 32-bit pixel with no range check. Rows are as long as the node, not the source image:
// in a 512-wide node pixel (299,199) starts at byte (199 * 512 + 299) * 4 = 408748. A 16-bit node
// must not be read through this.
uint32_t PixelAt(const TextureNode* node, int x, int y) {
    uint32_t p;
    std::memcpy(&p, node->pixels + (size_t(y) * node->Width() + x) * 4, 4);
    return p;
}

} // namespace

TEST_F(TextureTest, RawDataBecomesAPowerOfTwoNodeAndStaysUntouched) {
    ASSERT_TRUE(Init());
    std::vector<uint8_t> pixels(300 * 200 * 4);
    // Red and blue differ, so a missing or doubled swap of the two shows in the result.
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 0x11; // red
        pixels[i + 1] = 0x22;
        pixels[i + 2] = 0x33; // blue
        pixels[i + 3] = 0xFF;
    }
    std::vector<uint8_t> raw = Raw(300, 200, 0, pixels);
    const std::vector<uint8_t> before = raw;
    // Loading twice from one buffer exposes a swap done in place: the second load would then come
    // out with red and blue exchanged.
    for (int load = 0; load < 2; load++) {
        ImageInfo info{};
        TextureNode* node = GR_D3D_LoadTexture(raw.data(), int(raw.size()), &info, 6);
        ASSERT_NE(node, nullptr);
        // Each side grows to the next power of two by itself: 300 to 512 and 200 to 256. The info
        // structure still reports the image's own width.
        EXPECT_EQ(node->Width(), 512);
        EXPECT_EQ(node->Height(), 256);
        EXPECT_EQ(info.width, 300);
        // Blue, green, red, alpha in the copy, rows 512 apart; the margins transparent black.
        EXPECT_EQ(PixelAt(node, 299, 199), 0xFF112233u) << "load " << load;
        // These are the first column right of the image and the first row below it, where an error
        // of one in the copy would show.
        EXPECT_EQ(PixelAt(node, 300, 0), 0u);
        EXPECT_EQ(PixelAt(node, 0, 200), 0u);
        GR_D3D_FreeTexture(node);
    }
    EXPECT_EQ(raw, before);

    // 16-bit pixels have their four fields reversed.
    std::vector<uint8_t> raw16 = Raw(1, 1, 1, {0x34, 0x12});
    // The bytes 0x34, 0x12 read as 0x1234 in little-endian order; reversing its four 4-bit fields
    // gives 0x4321.
    TextureNode* node = GR_D3D_LoadTexture(raw16.data(), int(raw16.size()), nullptr, 6);
    ASSERT_NE(node, nullptr);
    uint16_t p;
    std::memcpy(&p, node->pixels, 2);
    EXPECT_EQ(p, 0x4321);
    GR_D3D_FreeTexture(node);
}

TEST_F(TextureTest, RawDataTooLargeOrTooShortIsHandledSafely) {
    ASSERT_TRUE(Init());
    // The same byte fills the whole image, so the expected pixel is 0x7F7F7F7F whatever the
    // channel order. Pixel (4095,1) is the last one left after the cut, so the second row is
    // checked as well as the width.
    std::vector<uint8_t> wide = Raw(5000, 2, 0, std::vector<uint8_t>(5000 * 2 * 4, 0x7F));
    TextureNode* node = nullptr;
    std::string log =
        CaptureStdout([&] { node = GR_D3D_LoadTexture(wide.data(), int(wide.size()), nullptr, 6); });
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Width(), 4096);
    EXPECT_EQ(PixelAt(node, 4095, 1), 0x7F7F7F7Fu);
    EXPECT_NE(log.find("cut to 4096x2"), std::string::npos);
    GR_D3D_FreeTexture(node);

    // A 64 x 64 image of kind 0 needs 16384 bytes of pixels and gets 100. The loader must return
    // null here, not the 1 x 1 placeholder used for oversized images.
    std::vector<uint8_t> shortData = Raw(64, 64, 0, std::vector<uint8_t>(100));
    CaptureStdout(
        [&] { EXPECT_EQ(GR_D3D_LoadTexture(shortData.data(), int(shortData.size()), nullptr, 6), nullptr); });
    // Four bytes are enough for one 32-bit pixel, so it is the kind and not the length that makes
    // this load fail.
    std::vector<uint8_t> badKind = Raw(1, 1, 2, {0, 0, 0, 0});
    EXPECT_EQ(GR_D3D_LoadTexture(badKind.data(), int(badKind.size()), nullptr, 6), nullptr);
}

// An image past the 8192 limit becomes a 1 x 1 node without a texture, as before, but says so: a game's
// page of that size otherwise drew its pictures as plain boxes without a word. A PNG's size is taken
// from its header, so one that claims more than memory holds is not decoded at all.
TEST_F(TextureTest, AnImagePastTheLimitIsNamedByALine) {
    ASSERT_TRUE(Init());
    auto grey = [](int w) {
        return image_writers::MakePng(w, 1, 8, PNG_COLOR_TYPE_GRAY, {std::vector<uint8_t>(size_t(w), 0x80)});
    };
    std::vector<uint8_t> claiming = grey(1);
    // A PNG's header holds the width at byte 16 and the height at byte 20, highest byte first.
    // 100000 is 0x000186A0, so each field becomes 00 01 86 A0, while the image data still
    // describes a single pixel.
    for (size_t at : {16, 20})
        for (int b = 0; b < 4; ++b) claiming[at + b] = uint8_t(100000 >> (24 - 8 * b));
    // The first two rows sit on either side of the limit: 8192 is still loaded at full width, 8193
    // is not.
    const struct {
        std::vector<uint8_t> png;
        int width;        // of the node
        const char* line; // in the log; null: none
    } rows[] = {
        {grey(8192), 8192, nullptr},
        {grey(8193), 1, "Texture of 8193x1 is past the texture limit of 8192x8192 and is not loaded\n"},
        {claiming, 1, "Texture of 100000x100000 is past the texture limit of 8192x8192 and is not loaded\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.width);
        TextureNode* node = nullptr;
        std::string log = CaptureStdout(
            [&] { node = GR_D3D_LoadTexture(row.png.data(), int(row.png.size()), nullptr, 6); });
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Width(), row.width);
        // Both sides are booleans: the texture must be missing exactly when a line is expected.
        EXPECT_EQ(node->texture == nullptr, row.line != nullptr);
        if (row.line)
            EXPECT_NE(log.find(row.line), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("texture limit"), std::string::npos) << log;
        GR_D3D_FreeTexture(node);
    }
}

TEST_F(TextureTest, TableReusesRowsAndAnswersTheCoveredShare) {
    ASSERT_TRUE(Init());
    EXPECT_EQ(GR_Texture_White(), 0);
    std::vector<uint32_t> pixels(100 * 60, 0xFFFFFFFF);
    // The white texture holds row 0, so this picture takes row 1.
    int picture = GR_Texture_CreateFromData(100, 60, pixels.data(), 100 * 60 * 4);
    // The answer is the share of the enlarged texture that the picture covers: 100 / 128 = 0.78125
    // and 60 / 64 = 0.9375. An index without a texture answers 1.0, as the checks for -1 and the
    // freed row 3 show.
    EXPECT_FLOAT_EQ(GR_Texture_GetWidth(picture), 0.78125f);
    EXPECT_FLOAT_EQ(GR_Texture_GetHeight(picture), 0.9375f);
    EXPECT_EQ(GR_Texture_GetWidth(-1), 1.0f);

    int ids[4];
    // Rows 0 and 1 are taken, so these four get 2 to 5 and ids[1] is 3.
    for (int& id : ids) id = GR_Texture_Create(16, 16, false);
    EXPECT_EQ(ids[1], 3);
    GR_Texture_Free(3);
    EXPECT_FALSE(GR_Texture_Exists(3));
    EXPECT_EQ(GR_Texture_GetWidth(3), 1.0f);
    EXPECT_EQ(GR_Texture_Create(8, 8, false), 3);
    // Rows 0 to 5 make six. A new row for the 8 x 8 texture, in place of the freed one, would have
    // made seven.
    EXPECT_EQ(GR_Texture_Count(), 6);

    // A surface keeps its size; one byte too many means image data, not pixels.
    int surface = GR_Texture_Create(100, 60, true);
    EXPECT_EQ(GR_Texture_Get(surface)->Width(), 100);
    int odd = GR_Texture_CreateFromData(100, 60, pixels.data(), 100 * 60 * 4 + 1);
    EXPECT_EQ(GR_Texture_Get(odd)->texture, nullptr);
}

TEST_F(TextureTest, ScriptTextureValuesAreIndicesOrKnownHandles) {
    ASSERT_TRUE(Init());
    TPageEntry e{};
    e.texture = static_cast<int16_t>(GR_Texture_White());
    // Handles lie above 65536, clear of the small numbers used as indices, and asking again for
    // the same entry gives the same handle.
    int64_t handle = GR_TPage_Handle(&e);
    EXPECT_GT(handle, 65536);
    EXPECT_EQ(GR_TPage_Handle(&e), handle);
    int index;
    TPageEntry* entry;
    EXPECT_TRUE(GR_Texture_Resolve(handle, &index, &entry));
    EXPECT_EQ(entry, &e);
    // The value -1 is accepted as an index and passed through, unlike other negative numbers such
    // as -2 below.
    EXPECT_TRUE(GR_Texture_Resolve(-1, &index, &entry));
    EXPECT_EQ(index, -1);
    for (int64_t bad : {int64_t(5), int64_t(-2), handle + 1, int64_t(0x7FFF12345678)})
        EXPECT_FALSE(GR_Texture_Resolve(bad, &index, &entry)) << bad;
    // Resolving a handle yields the entry's own address, and this entry lives on the stack, so its
    // handle has to be forgotten before the test returns.
    GR_TPage_ForgetHandle(&e);
    EXPECT_FALSE(GR_Texture_Resolve(handle, &index, &entry));
}

TEST_F(TextureTest, FreeingTheBatchTextureDrawsThePendingVerticesWithout) {
    ASSERT_TRUE(Init());
    int t = GR_Texture_Create(4, 4, false);
    TextureNode* node = GR_Texture_Get(t);
    // The vertices stay queued with the node as their texture until the flush, so the free below
    // happens while the batch still refers to it.
    GR_D3D_AllocVerts(gfx::kTriangleList, node, 24, 3);
    GR_Texture_Free(t);
    GR_D3D_Flush();
    // The queued vertices are still drawn, once, but the draw must not carry the freed texture.
    ASSERT_EQ(gfx::Recorder().draws.size(), 1u);
    EXPECT_EQ(gfx::Recorder().draws[0].texture0, nullptr);
}

TEST_F(TextureTest, TargetStackRestoresTheBackBufferAndHoldsEightLevels) {
    ASSERT_TRUE(Init());
    int t = GR_Texture_Create(64, 32, true);
    TextureNode* node = GR_Texture_Get(t);
    ASSERT_TRUE(GR_D3D_PushTargets());
    ASSERT_TRUE(GR_D3D_SetTarget(0, node));
    EXPECT_EQ(GR_D3D_CurrentTarget(0), node);
    node->flags &= ~kTextureContentChanged;
    gfx::Recorder().Clear();
    ASSERT_TRUE(GR_D3D_PopTargets());
    // This is a reference to the recorder's own list, so it follows every later Clear and needs no
    // fetching again.
    const auto& calls = gfx::Recorder().calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetRenderTarget 0 0"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "SetDepthStencilSurface -1"), calls.end());
    EXPECT_EQ(GR_D3D_CurrentTarget(0), nullptr);
    EXPECT_FALSE(GR_D3D_PopTargets());

    // Drawing into the target marks it. A plain target is drawn straight into its texture: binding
    // copies nothing. A multisampled one copies its drawing into the texture first.
    GR_D3D_SetTarget(0, node);
    gfx::Recorder().Clear();
    GR_D3D_SetTexture(0, node);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.rfind("StretchRect", 0) == 0; }),
              0);
    EXPECT_FALSE(node->flags & kTextureContentChanged);
    // The sample count matters while the surface is created, so it is raised for that one call and
    // put back at once; the display settings are global.
    g_Display.multisample = 4;
    int sampled = GR_Texture_Create(64, 32, true);
    g_Display.multisample = 0;
    TextureNode* sampledNode = GR_Texture_Get(sampled);
    GR_D3D_SetTarget(0, sampledNode);
    gfx::Recorder().Clear();
    GR_D3D_SetTexture(0, sampledNode);
    ASSERT_FALSE(calls.empty());
    // The copy has to come before anything else the bind sends, or the texture would be sampled
    // without the latest drawing.
    EXPECT_EQ(calls[0].rfind("StretchRect", 0), 0u);
    EXPECT_FALSE(sampledNode->flags & kTextureContentChanged);
    GR_D3D_PopAllTargets();
    GR_Texture_Free(sampled);

    // The stack was emptied above, so exactly kTargetStackLevels pushes fit and the next one is
    // refused.
    for (int i = 0; i < kTargetStackLevels; i++) EXPECT_TRUE(GR_D3D_PushTargets());
    EXPECT_FALSE(GR_D3D_PushTargets());
    // A saved surface's texture freed: the pop binds the saved surface but records no node.
    GR_Texture_Free(t);
    GR_D3D_PopAllTargets();
    EXPECT_EQ(GR_D3D_TargetDepth(), 0);
    EXPECT_EQ(GR_D3D_CurrentTarget(0), nullptr);
}

TEST_F(TextureTest, OneTargetSlotDevicesRefuseTheSecondSlot) {
    // Set before Init, so that the device starts up with a single target slot.
    gfx::Recorder().renderTargets = 1;
    ASSERT_TRUE(Init());
    int t = GR_Texture_Create(8, 8, true);
    EXPECT_FALSE(GR_D3D_SetTarget(1, GR_Texture_Get(t)));
    EXPECT_TRUE(GR_D3D_SetTarget(0, GR_Texture_Get(t)));
}

TEST_F(TextureTest, ViewProjectionOfTheWindowAndOfATurnedView) {
    ASSERT_TRUE(Init());
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
    EXPECT_EQ(g_VisibleBounds.left, 0);
    EXPECT_EQ(g_VisibleBounds.top, 0);
    EXPECT_EQ(g_VisibleBounds.right, 640);
    EXPECT_EQ(g_VisibleBounds.bottom, 480);
    // The view moves the centre of the window, (320,240), to the origin. The projection maps 640
    // units to a width of 2 and flips y; one pixel is then 2 / 640 wide, so the offsets of -1 /
    // 640 and 1 / 480 are half a pixel.
    gfx::Matrix view = GR_D3D_GetMatrix(0), projection = GR_D3D_GetMatrix(1);
    EXPECT_FLOAT_EQ(view.m[12], -320.0f);
    EXPECT_FLOAT_EQ(view.m[13], -240.0f);
    EXPECT_FLOAT_EQ(view.m[14], 16000.0f);
    EXPECT_FLOAT_EQ(projection.m[0], 2.0f / 640);
    EXPECT_FLOAT_EQ(projection.m[5], -2.0f / 480);
    EXPECT_FLOAT_EQ(projection.m[10], 1.0f / 31999);
    EXPECT_FLOAT_EQ(projection.m[12], -1.0f / 640);
    EXPECT_FLOAT_EQ(projection.m[13], 1.0f / 480);
    EXPECT_FLOAT_EQ(projection.m[15], 1.0f);
    EXPECT_TRUE(g_D3DState.orthographic);

    // Turned by 90 degrees about its centre (100,50), the 200 x 100 view covers 100 across and 200
    // down: x from 50 to 150 and y from -50 to 150. The tolerance allows for rounding.
    GR_D3D_SetViewProjection(0, 0, 200, 100, 90);
    EXPECT_NEAR(g_VisibleBounds.left, 50, 1);
    EXPECT_NEAR(g_VisibleBounds.right, 150, 1);
    EXPECT_NEAR(g_VisibleBounds.top, -50, 1);
    EXPECT_NEAR(g_VisibleBounds.bottom, 150, 1);

    // The products follow the block.
    gfx::Matrix world;
    // Matrix 3 is the world matrix times the view. With a shift of 5 along x, its m[12] is the
    // view's own plus 5 times the view's m[0]; the view is still the turned one.
    world.m[12] = 5;
    GR_D3D_SetMatrix(2, world);
    EXPECT_FLOAT_EQ(GR_D3D_GetMatrix(3).m[12], GR_D3D_GetMatrix(0).m[12] + 5 * GR_D3D_GetMatrix(0).m[0]);
}

TEST_F(TextureTest, SettingsComeBackAfterAReset) {
    ASSERT_TRUE(Init());
    GR_Draw_SetBlendMode(1);
    GR_Draw_SetAlphaTest(true);
    GR_Draw_SetAlphaTestRef(40);
    GR_Draw_SetColourWriteEnable(1, 1, 0, 1);
    GR_Texture_SetInterpolation(true);
    GR_Texture_SetRepeat(true);
    GR_Texture_SetBlending(false);
    GR_D3D_Flush();
    // The flush has already sent the settings once. Wiping the recorded states and calls means
    // that whatever is found afterwards was sent by the reset.
    std::memset(gfx::Recorder().renderStates, 0, sizeof gfx::Recorder().renderStates);
    gfx::Recorder().Clear();
    CaptureStdout([] { EXPECT_TRUE(GR_Display_Reset()); });
    const uint32_t* rs = gfx::Recorder().renderStates;
    EXPECT_EQ(rs[gfx::RS_SRCBLEND], 5u);
    EXPECT_EQ(rs[gfx::RS_DESTBLEND], 2u);
    EXPECT_EQ(rs[gfx::RS_ALPHATESTENABLE], 1u);
    EXPECT_EQ(rs[gfx::RS_ALPHAREF], 40u);
    // The write mask adds red 1, green 2 and alpha 8; blue, worth 4, is off, which leaves 11.
    EXPECT_EQ(rs[gfx::RS_COLORWRITEENABLE], 11u);
    const auto& calls = gfx::Recorder().calls;
    auto sent = [&](const std::string& c) {
        return std::find(calls.rbegin(), calls.rend(), c) != calls.rend();
    };
    // Interpolation and repeat were set without naming a stage, so all eight stages must get them
    // back.
    for (int stage = 0; stage < 8; stage++) {
        EXPECT_TRUE(sent("SetSamplerState " + std::to_string(stage) + " 5 2")) << stage; // linear
        EXPECT_TRUE(sent("SetSamplerState " + std::to_string(stage) + " 1 1")) << stage; // wrap
    }
    EXPECT_TRUE(sent("SetTextureStageState 0 1 2")); // the texture alone

    GR_Draw_SetBlendMode(7);
    EXPECT_EQ(RenderStateCache::GetRenderState(6), 5u);
    EXPECT_EQ(RenderStateCache::GetRenderState(7), 6u);
    // Stages run from 0 to 7, so a call for stage 9 must change nothing.
    GR_Texture_SetInterpolationExt(9, false);
    EXPECT_TRUE(GR_Texture_GetInterpolation());

    // The draw settings outlive the test: give the next one the defaults back.
    GR_Draw_SetBlendMode(0);
    GR_Draw_SetAlphaTest(false);
    GR_Draw_SetAlphaTestRef(0);
    GR_Draw_SetColourWriteEnable(1, 1, 1, 1);
    GR_Texture_SetInterpolation(false);
    GR_Texture_SetRepeat(false);
    GR_Texture_SetBlending(true);
    GR_D3D_Flush();
}

TEST_F(TextureTest, FogWithoutDeviceSupportStaysOff) {
    ASSERT_TRUE(Init());
    g_Display.caps.rasterCaps = 0;
    GR_D3D_SetFog(true, 0xFF, 0, 100);
    EXPECT_FALSE(g_DrawSettings.fog);
    EXPECT_EQ(RenderStateCache::GetRenderState(13), 0u);
    g_Display.caps.rasterCaps = gfx::kRasterFogTable;
    GR_D3D_SetFog(true, 0xFF, 100, 70000);
    EXPECT_TRUE(g_DrawSettings.fog);
    // The colour comes in with red in its lowest byte and is stored as alpha, red, green, blue
    // with full alpha, so 0xFF becomes 0xFFFF0000.
    EXPECT_EQ(g_DrawSettings.fogColour, 0xFFFF0000u);
    // Only the low 16 bits of the distance are kept, as a signed number: 70000 - 65536 = 4464.
    EXPECT_EQ(g_DrawSettings.fogEnd, float(int16_t(70000 & 0xFFFF)));
    GR_D3D_SetFog(false, 0, 0, 0); // fog is process-wide: the next test's drawing must not be fogged
}

TEST_F(TextureTest, GameDataTexturesAndPagesAreTakenOver) {
    GameFile_ClearState();
    ASSERT_TRUE(Init()); // installs the texture creator
    std::vector<uint8_t> raw = Raw(2, 1, 0, {1, 2, 3, 255, 4, 5, 6, 255});
    gamepack::GameWriter w;
    // Filled in while the TPAG chunk is written, and used after loading to look the entry up by
    // its file offset.
    uint32_t entryAt = 0;
    w.SetChunk("TPAG", [&](gamepack::ChunkContext& c) {
        uint32_t table = c.OffsetTable(1);
        c.Patch32(table, c.Position());
        entryAt = c.Position();
        for (int16_t v : {0, 0, 2, 1, 0, 0, 2, 1, 2, 1, 0}) c.U16(static_cast<uint16_t>(v));
    });
    w.SetChunk("TXTR", [&](gamepack::ChunkContext& c) {
        uint32_t table = c.OffsetTable(1);
        uint32_t entry = c.Position();
        // The texture's entry is eight bytes; its second word is patched below with the position
        // where the image data begins.
        c.Zeros(8);
        c.Patch32(table, entry);
        c.Patch32(entry + 4, c.Position());
        c.Bytes(raw.data(), raw.size());
    });
    LoadResult r = LoadGameBytes(w.Build());
    ASSERT_TRUE(r.ok) << r.log;
    TPageEntry* e = GR_TPage_FromOffset(entryAt);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->texture, 1); // after the white texture
    TextureNode* node = GR_Texture_Get(e->texture);
    ASSERT_NE(node, nullptr);
    // The second pixel's bytes 4, 5, 6, 255 are red, green, blue, alpha, which read as 0xFF040506
    // once red and blue are swapped. The node is 2 wide, so one texel is 1 / 2 of it.
    EXPECT_EQ(PixelAt(node, 1, 0), 0xFF040506u);
    EXPECT_FLOAT_EQ(GR_Texture_Entry(e->texture)->texelWidth, 0.5f);
    GameFile_ClearState();
}
