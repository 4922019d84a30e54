#include "render_fixture.h"

#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "render/bitmap32.h"
#include "render/device_textures.h"
#include "render/draw_settings.h"
#include "render/d3d_transform.h"
#include "render/draw_state.h"
#include "render/matrices.h"
#include "render/quads.h"
#include "render/readback.h"
#include "render/render_targets.h"
#include "render/texture_table.h"
#include "script/error.h"

#include <cmath>
#include <cstring>
#include <png.h>
#include <string>
#include <vector>

namespace {

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// An RGBA PNG of w x h pixels given as 0xAARRGGBB.
std::vector<uint8_t> MakePng(int w, int h, const std::vector<uint32_t>& pixels) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngWrite, nullptr);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(w) * 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint32_t p = pixels[size_t(y) * w + x];
            row[x * 4] = uint8_t(p >> 16);
            row[x * 4 + 1] = uint8_t(p >> 8);
            row[x * 4 + 2] = uint8_t(p);
            row[x * 4 + 3] = uint8_t(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

class DrawGLTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (IsSkipped()) return;
        GR_DrawState_Reset();
        GR_D3D_Start_Frame();
        GR_D3D_Clear(0xFF000000, 1.0f, 0, 7);
    }
    void TearDown() override {
        if (GR_D3D_Device()) GR_D3D_Finish_Frame(false);
        GR_Draw_SetBlendMode(0);
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        GLTest::TearDown();
    }
};

class DrawRecorderTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        GR_DrawState_Reset();
        ASSERT_TRUE(Init());
        white = GR_Texture_White();
    }
    void TearDown() override {
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        RecorderTest::TearDown();
    }
    // The vertices of every draw so far (the batch is flushed first).
    std::vector<Vertex24> Drawn24() {
        GR_D3D_Flush();
        std::vector<Vertex24> out;
        for (const gfx::RecordedDraw& d : gfx::Recorder().draws) {
            void* data = nullptr;
            auto* buffer = const_cast<gfx::VertexBuffer*>(d.buffer);
            buffer->Lock(d.streamOffset, 0, &data, 0);
            int n = d.type == gfx::kTriangleList ? int(d.primitiveCount) * 3 : int(d.primitiveCount) + 2;
            auto* v = static_cast<Vertex24*>(data);
            out.insert(out.end(), v, v + n);
        }
        return out;
    }
    int white = -1;
};

} // namespace

// ---- pixels --------------------------------------------------------------------------------------

TEST_F(DrawGLTest, TexturePageTexelsLandOnTheirPixels) {
    std::vector<uint32_t> texels(16);
    for (int i = 0; i < 16; i++)
        texels[i] = 0xFF000000u | uint32_t(i * 16) << 16 | uint32_t(255 - i * 8) << 8 | (i * 5);
    std::vector<uint8_t> png = MakePng(4, 4, texels);
    int page = GR_Texture_CreateFromFileData(png.data(), uint32_t(png.size()), false);
    ASSERT_TRUE(GR_Texture_Exists(page));
    TPageEntry e{1, 1, 2, 2, 0, 0, 2, 2, 2, 2, static_cast<int16_t>(page)};
    ASSERT_TRUE(GR_TPage_Draw(&e, 10, 10));
    ASSERT_TRUE(GR_Texture_Draw(page, 20, 30));
    GR_D3D_Flush();
    EXPECT_EQ(Pixel(10, 10), texels[5]);
    EXPECT_EQ(Pixel(11, 10), texels[6]);
    EXPECT_EQ(Pixel(10, 11), texels[9]);
    EXPECT_EQ(Pixel(11, 11), texels[10]);
    EXPECT_EQ(Pixel(12, 12), 0xFF000000u);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) EXPECT_EQ(Pixel(20 + x, 30 + y), texels[y * 4 + x]) << x << "," << y;
}

// A loaded page sends its texels straight to the device, with no shadow copy until one is needed:
// changes before and after the first read-back, the read-backs and the drawing all see the same texels.
TEST_F(DrawGLTest, PageTexelsChangedBeforeAndAfterAReadBackAreWhatIsReadAndDrawn) {
    std::vector<uint32_t> texels(8 * 4);
    for (int i = 0; i < 32; i++)
        texels[i] = 0xFF000000u | uint32_t(i * 8) << 16 | uint32_t(200 - i * 3) << 8 | uint32_t(i * 7);
    std::vector<uint8_t> png = MakePng(8, 4, texels);
    int page = GR_Texture_CreateFromFileData(png.data(), uint32_t(png.size()), false);
    TextureNode* node = GR_Texture_Get(page);
    ASSERT_NE(node, nullptr);
    auto* copy = reinterpret_cast<uint32_t*>(node->pixels);
    auto readBack = [&] {
        uint32_t* block = GR_D3D_ReadTexturePixels(node, 0, 0, 8, 4);
        std::vector<uint32_t> out = block ? std::vector<uint32_t>(block, block + 32) : std::vector<uint32_t>{};
        MemoryManager::Free(block);
        return out;
    };
    struct Change {
        int x, y;
        uint32_t texel;
    };
    for (Change c : {Change{1, 0, 0xFF00FF00u}, Change{5, 2, 0xFF123456u}, Change{7, 3, 0xFFFFFFFFu}}) {
        copy[c.y * 8 + c.x] = texels[c.y * 8 + c.x] = c.texel;
        ASSERT_TRUE(GR_D3D_UpdateTextureRect(node, c.x, c.y, 1, 1));
        EXPECT_EQ(readBack(), texels) << c.x << "," << c.y;
    }
    ASSERT_TRUE(GR_Texture_Draw(page, 20, 30));
    GR_D3D_Flush();
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(Pixel(20 + x, 30 + y), texels[y * 8 + x]) << x << "," << y;
}

TEST_F(DrawGLTest, RectanglesCoverTheirLastPixelAndOutlinesLightTheirCorners) {
    GR_Draw_SetColour(0xFFFFFF);
    GR_Draw_Rectangle(10, 10, 20, 20, false);
    GR_Draw_Rectangle(40, 10, 50, 20, true);
    GR_D3D_Flush();
    for (int i : {10, 15, 20}) {
        EXPECT_EQ(Pixel(i, 10), 0xFFFFFFFFu) << i;
        EXPECT_EQ(Pixel(10, i), 0xFFFFFFFFu) << i;
        EXPECT_EQ(Pixel(20, i), 0xFFFFFFFFu) << i;
    }
    EXPECT_EQ(Pixel(9, 15), 0xFF000000u);
    EXPECT_EQ(Pixel(21, 15), 0xFF000000u);
    EXPECT_EQ(Pixel(15, 21), 0xFF000000u);
    EXPECT_EQ(Pixel(15, 9), 0xFF000000u);
    for (auto [x, y] : {std::pair{40, 10}, {50, 10}, {50, 20}, {40, 20}}) EXPECT_EQ(Pixel(x, y), 0xFFFFFFFFu);
    EXPECT_EQ(Pixel(45, 15), 0xFF000000u);
}

TEST_F(DrawGLTest, AdditiveBlendAddsSourceToDestination) {
    GR_D3D_Clear(0xFF283C50, 1.0f, 0, 7); // red 0x50, green 0x3C, blue 0x28
    GR_Draw_SetBlendMode(1);
    GR_Draw_SetColour(0x001E0A); // red 0x0A, green 0x1E
    GR_Draw_Rectangle(0, 0, 9, 9, false);
    GR_D3D_Flush();
    EXPECT_EQ(Pixel(5, 5) & 0xFFFFFF, 0x5A5A28u);
}

TEST_F(DrawGLTest, DrawingIntoATargetAndBackToTheBackBuffer) {
    int surface = GR_Texture_Create(16, 16, true);
    TextureNode* node = GR_Texture_Get(surface);
    ASSERT_NE(node, nullptr);
    ASSERT_TRUE(GR_D3D_PushTargets());
    ASSERT_TRUE(GR_D3D_SetTarget(0, node));
    GR_D3D_SetViewport(0, 0, 16, 16);
    GR_D3D_SetViewProjection(0, 0, 16, 16, 0);
    GR_D3D_Clear(0xFF0000FF, 1.0f, 0, 7); // red
    GR_Draw_SetColour(0x00FF00);
    GR_Draw_Rectangle(0, 0, 7, 15, false); // left half green
    ASSERT_TRUE(GR_D3D_PopTargets());
    GR_D3D_SetViewport(0, 0, 640, 480);
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
    EXPECT_EQ(Pixel(100, 100), 0xFF000000u); // the back buffer was not drawn on
    ASSERT_TRUE(GR_Texture_Draw(surface, 100, 100));
    GR_D3D_Flush();
    EXPECT_EQ(Pixel(100, 100), 0xFF00FF00u);
    EXPECT_EQ(Pixel(115, 115), 0xFFFF0000u);
    EXPECT_EQ(Pixel(116, 100), 0xFF000000u);
}

// ---- vertices ------------------------------------------------------------------------------------

TEST_F(DrawRecorderTest, ColoursAndTheDrawingState) {
    struct Case {
        uint32_t colour;
        double alpha;
        uint32_t argb;
    };
    for (const Case& c : {Case{0x0000FF, 1.0, 0xFFFF0000}, Case{0x123456, 0.5, 0x7F563412},
                          Case{0xFFFFFF, -1, 0x00FFFFFF}, Case{0, 2, 0xFF000000}})
        EXPECT_EQ(Colour_MakeARGB(c.colour, c.alpha), c.argb) << c.colour << " " << c.alpha;
    for (auto [asked, got] : {std::pair{30, 28}, {2, 4}, {100, 64}}) {
        GR_Draw_SetCirclePrecision(asked);
        EXPECT_EQ(g_DrawState.circlePrecision, got);
    }
    GR_Draw_SetAlpha(0.5);
    EXPECT_EQ(g_DrawState.alpha, 127);
    EXPECT_FLOAT_EQ(GR_Draw_GetAlpha(), 127 / 255.0f);
    EXPECT_EQ(GR_Colour_Merge(0x000000, 0x0000FF, 0.5), 0x000080u);
}

TEST_F(DrawRecorderTest, EntriesPlaceTheirCropAndCarryCornerIds) {
    TPageEntry e{0, 0, 24, 28, 4, 2, 24, 28, 32, 32, static_cast<int16_t>(white)};
    GR_TPage_Draw(&e, 100, 50);
    g_DrawState.cornerIds = true;
    GR_TPage_Draw(&e, 100, 50);
    std::vector<Vertex24> v = Drawn24();
    ASSERT_EQ(v.size(), 12u);
    EXPECT_EQ(v[0].x, 104);
    EXPECT_EQ(v[0].y, 52);
    EXPECT_EQ(v[2].x, 128);
    EXPECT_EQ(v[2].y, 80);
    const uint32_t ids[6] = {0xFFFEFFFE, 0xFFFEFFFF, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFEFFFE};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(v[i].colour, 0xFFFFFFFFu);
        EXPECT_EQ(v[6 + i].colour, ids[i]) << i;
    }
}

TEST_F(DrawRecorderTest, TwoSpritesOfOnePageAreOneDrawAndOneUploadOfTheirVertices) {
    TPageEntry e{0, 0, 24, 28, 4, 2, 24, 28, 32, 32, static_cast<int16_t>(white)};
    gfx::Recorder().Clear();
    GR_TPage_Draw(&e, 100, 50);
    GR_TPage_Draw(&e, 140, 50);
    GR_D3D_Flush();
    ASSERT_EQ(gfx::Recorder().draws.size(), 1u);
    EXPECT_EQ(gfx::Recorder().draws[0].primitiveCount, 4u);
    EXPECT_EQ(gfx::Recorder().vertexUploads, std::vector<uint32_t>{12 * sizeof(Vertex24)});

    // The next batch in the same buffer uploads only its own vertices.
    gfx::Recorder().Clear();
    GR_TPage_Draw(&e, 100, 90);
    GR_D3D_Flush();
    EXPECT_EQ(gfx::Recorder().vertexUploads, std::vector<uint32_t>{6 * sizeof(Vertex24)});
}

TEST_F(DrawRecorderTest, TextureChangesUploadOnlyTheirRectangle) {
    int page = GR_Texture_Create(64, 64, false);
    TextureNode* node = GR_Texture_Get(page);
    gfx::Recorder().Clear();
    ASSERT_TRUE(GR_D3D_UpdateTextureRect(node, 8, 16, 10, 12));
    ASSERT_EQ(gfx::Recorder().textureUploads.size(), 1u);
    const gfx::Rect& r = gfx::Recorder().textureUploads[0];
    EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{8, 16, 18, 28}));
    // Reading pixels back locks for reading only: nothing goes up.
    gfx::Recorder().Clear();
    MemoryManager::Free(GR_D3D_ReadTexturePixels(node, 0, 0, 4, 4));
    EXPECT_TRUE(gfx::Recorder().textureUploads.empty());
    GR_Texture_Free(page);
}

TEST_F(DrawRecorderTest, TiledTexturesStartLeftOfTheViewAndStopAtItsEnd) {
    int t = GR_Texture_Create(32, 32, false);
    EXPECT_TRUE(GR_Texture_DrawTiled(t, 0, 0, 70, 0, 1, 1, true, false, 0, 0, 100, 100, 0xFFFFFF, 1));
    std::vector<Vertex24> v = Drawn24();
    ASSERT_EQ(v.size(), 16u);
    const float columns[4] = {-26, 6, 38, 70};
    for (int i = 0; i < 4; i++) EXPECT_EQ(v[i * 4].x, columns[i]);
    EXPECT_FALSE(GR_Texture_DrawTiled(t, 0, 0, 70, 0, 0.02f, 1, true, false, 0, 0, 100, 100, 0xFFFFFF, 1));
}

TEST_F(DrawRecorderTest, TinyTiledEntriesStayWithinWhatCanBeSeen) {
    TPageEntry e{0, 0, 32, 32, 0, 0, 32, 32, 32, 32, static_cast<int16_t>(white)};
    g_VisibleBounds = VisibleBounds{0, 0, 640, 4};
    EXPECT_TRUE(GR_TPage_DrawTiled(&e, 0, 0, 0, 0, 0.001f, 0.001f, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    GR_D3D_Flush();
    int64_t vertices = 0;
    for (const gfx::RecordedDraw& d : gfx::Recorder().draws) {
        EXPECT_LE(d.primitiveCount * 3, 65536u);
        vertices += d.primitiveCount * 3;
    }
    // One-pixel tiles: the 640 x 4 view and a tile more on each side.
    EXPECT_EQ(vertices, int64_t(642) * 6 * 6);
    gfx::Recorder().draws.clear();
    EXPECT_TRUE(GR_TPage_DrawTiled(&e, 0, 0, 5, 5, 1, 1, false, false, 0, 0, 0, 0, 0xFFFFFF, 1));
    EXPECT_EQ(Drawn24().size(), 6u);
}

// 8 x 8 tiles at (3, 3) under a view on the 640 x 480 port, drawn as a room background is: from a
// page entry and from a texture of its own. A normal view keeps its grid; views whose edges lie
// further apart than an int holds, or that shrink a tile far below a pixel, lay no more tiles than
// the port has pixels across and tiles down.
TEST_F(DrawRecorderTest, TiledDrawsKeepNormalGridsAndStayWithinWhatThePortShows) {
    TPageEntry e{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, static_cast<int16_t>(white)};
    int t = GR_Texture_Create(8, 8, false);
    struct Case {
        const char* name;
        float xview, wview;
        size_t pageTiles, ownTiles; // exact for the normal view, else at most
        float pageFirst, ownFirst;  // the first tile's left, normal view only
    } cases[] = {
        {"normal", 0, 640, 82 * 62, 81 * 61, -5, -5},
        {"edges 2^32 apart", -2147483648.0f, 2147483647.0f, 645 * 63, 645 * 63, 0, 0},
        {"two thousand million wide", 0, 2e9f, 645 * 63, 645 * 63, 0, 0},
    };
    for (const Case& c : cases) {
        GR_D3D_SetViewProjection(c.xview, 0, c.wview, 480, 0);
        const VisibleBounds& b = g_VisibleBounds;
        gfx::Recorder().Clear();
        EXPECT_TRUE(GR_TPage_DrawTiled(&e, 0, 0, 3, 3, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1)) << c.name;
        std::vector<Vertex24> page = Drawn24();
        gfx::Recorder().Clear();
        EXPECT_TRUE(GR_Texture_DrawTiled(t, 0, 0, 3, 3, 1, 1, true, true, float(b.left), float(b.top),
                                         float(b.right - b.left), float(b.bottom - b.top), 0xFFFFFF, 1))
            << c.name;
        std::vector<Vertex24> own = Drawn24();
        ASSERT_FALSE(page.empty() || own.empty()) << c.name;
        if (c.wview == 640) {
            EXPECT_EQ(page.size(), c.pageTiles * 6) << c.name;
            EXPECT_EQ(own.size(), c.ownTiles * 4) << c.name;
            EXPECT_EQ(page[1].x, c.pageFirst); // the first tile's top-left vertex
            EXPECT_EQ(page[1].y, c.pageFirst);
            EXPECT_EQ(own[0].x, c.ownFirst);
            EXPECT_EQ(own[0].y, c.ownFirst);
            EXPECT_EQ(page.back().x, c.pageFirst + 81 * 8); // bottom-left of the last
            EXPECT_EQ(own.back().x, c.ownFirst + 80 * 8);
        } else {
            EXPECT_LE(page.size(), c.pageTiles * 6) << c.name;
            EXPECT_LE(own.size(), c.ownTiles * 4) << c.name;
        }
    }
    // Zoomed out to over three units a pixel, 1 x 1 tiles step by three and grow with the step: they
    // still meet, as the one-unit tiles did.
    GR_D3D_SetViewport(0, 0, 64, 48);
    GR_D3D_SetViewProjection(0, 0, 200, 150, 0);
    TPageEntry one{0, 0, 1, 1, 0, 0, 1, 1, 1, 1, static_cast<int16_t>(white)};
    int unit = GR_Texture_Create(1, 1, false);
    gfx::Recorder().Clear();
    EXPECT_TRUE(GR_TPage_DrawTiled(&one, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    std::vector<Vertex24> page = Drawn24();
    gfx::Recorder().Clear();
    EXPECT_TRUE(GR_Texture_DrawTiled(unit, 0, 0, 0, 0, 1, 1, true, true, 0, 0, 200, 150, 0xFFFFFF, 1));
    std::vector<Vertex24> own = Drawn24();
    ASSERT_GE(page.size(), 12u);
    ASSERT_GE(own.size(), 8u);
    EXPECT_GT(page[7].x - page[1].x, 1);                // the step across
    EXPECT_EQ(page[2].x - page[1].x, page[7].x - page[1].x); // is the tile's width
    EXPECT_GT(own[4].y - own[0].y, 1);                  // the step down
    EXPECT_EQ(own[3].y - own[0].y, own[4].y - own[0].y); // is the tile's height
    GR_Texture_Free(unit);
    // Turned by 45 degrees and stretched 2e9 : 480, room x and y both fall on nearly the same screen
    // direction, so no step along them reaches a pixel: the grid still ends at the cap (a small port's
    // floor of 65,536 tiles), not at the billions of tiles in the view's box.
    GR_D3D_SetViewProjection(0, 0, 2e9f, 480, 45);
    const VisibleBounds& b = g_VisibleBounds;
    gfx::Recorder().Clear();
    EXPECT_TRUE(GR_TPage_DrawTiled(&e, 0, 0, 3, 3, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1));
    size_t pageVertices = Drawn24().size();
    gfx::Recorder().Clear();
    EXPECT_TRUE(GR_Texture_DrawTiled(t, 0, 0, 3, 3, 1, 1, true, true, float(b.left), float(b.top),
                                     float(b.right - b.left), float(b.bottom - b.top), 0xFFFFFF, 1));
    size_t ownVertices = Drawn24().size();
    EXPECT_GT(pageVertices, 0u);
    EXPECT_LE(pageVertices, 65536u * 6);
    EXPECT_GT(ownVertices, 0u);
    EXPECT_LE(ownVertices, 65536u * 4);
    GR_Texture_Free(t);
}

// A world scaled to 1e-39 or a projection 3e38 wide makes a pixel 1e39 room units or more: the pixel
// step must not become infinite (the counts NaN, the first frame never ending). Scales of 0, NaN and
// infinity, a turned projection and a huge view under a tiny scale too: every draw ends within the cap.
TEST_F(DrawRecorderTest, TiledDrawsEndUnderTransformsOfAnySize) {
    TPageEntry e{0, 0, 8, 8, 0, 0, 8, 8, 8, 8, static_cast<int16_t>(white)};
    int t = GR_Texture_Create(8, 8, false);
    const float inf = INFINITY;
    struct Case {
        const char* name;
        float scale;     // the world's x and y scale
        float ortho;     // the side of a script ortho projection, 0 for none
        float angle;     // of the projection
        float viewWidth; // of the view set first
    } cases[] = {
        {"scaled 1e-39", 1e-39f, 0, 0, 640},
        {"scaled 1e-45", 1e-45f, 0, 0, 640},
        {"scaled -1e-39", -1e-39f, 0, 0, 640},
        {"scaled 0", 0, 0, 0, 640},
        {"scaled NaN", NAN, 0, 0, 640},
        {"scaled inf", inf, 0, 0, 640},
        {"scaled 1e20", 1e20f, 0, 0, 640},
        {"ortho 3e38", 1, 3e38f, 0, 640},
        {"ortho 3e38 turned", 1, 3e38f, 30, 640},
        {"ortho -3e38", 1, -3e38f, 0, 640},
        {"ortho 3e38 scaled 1e-39", 1e-39f, 3e38f, 0, 640},
        {"ortho inf", 1, inf, 0, 640},
        {"view 2e9 scaled 1e-39", 1e-39f, 0, 0, 2e9f},
        {"view 3e38 scaled 1e-39", 1e-39f, 0, 0, 3e38f},
    };
    GR_D3D_SetViewport(0, 0, 64, 48); // a small port's floor of 65,536 tiles keeps the capped rows short
    for (const Case& c : cases) {
        GR_D3D_SetViewProjection(0, 0, c.viewWidth, 480, 0);
        if (c.ortho != 0) D3D_SetProjectionOrtho(0, 0, c.ortho, c.ortho, c.angle);
        D3D_TransformSet(D3D_Scaling(c.scale, c.scale, 1));
        const VisibleBounds& b = g_VisibleBounds;
        gfx::Recorder().Clear();
        GR_TPage_DrawTiled(&e, 0, 0, 3, 3, 1, 1, true, true, 0, 0, 0, 0, 0xFFFFFF, 1);
        EXPECT_LE(Drawn24().size(), size_t(GR_TiledDraw_MaxTiles() * 6)) << c.name;
        gfx::Recorder().Clear();
        GR_Texture_DrawTiled(t, 0, 0, 3, 3, 1, 1, true, true, float(b.left), float(b.top), float(b.right - b.left),
                             float(b.bottom - b.top), 0xFFFFFF, 1);
        EXPECT_LE(Drawn24().size(), size_t(GR_TiledDraw_MaxTiles() * 4)) << c.name;
    }
    D3D_TransformSet(D3D_Identity());
    GR_D3D_SetViewport(0, 0, 640, 480);
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
    GR_Texture_Free(t);
}

TEST_F(DrawRecorderTest, PrimitivesTakeIndicesAndHandlesAndRefuseAnythingElse) {
    GR_Draw_PrimitiveBegin(gfx::kPointList, -1);
    for (int i = 0; i < 1002; i++) GR_Draw_Vertex(float(i), 0);
    EXPECT_EQ(g_DrawState.builder.count, 1001);

    TPageEntry e{16, 8, 8, 8, 0, 0, 8, 8, 8, 8, 0};
    std::vector<uint32_t> pixels(32 * 32, 0xFFFFFFFF);
    e.texture = static_cast<int16_t>(GR_Texture_CreateFromData(32, 32, pixels.data(), 32 * 32 * 4));
    GR_Draw_PrimitiveBegin(gfx::kTriangleList, GR_TPage_Handle(&e));
    GR_Draw_VertexTexture(0, 0, 1, 1);
    EXPECT_FLOAT_EQ(g_DrawState.builder.vertices[0].u, 24.0f / 32);
    EXPECT_FLOAT_EQ(g_DrawState.builder.vertices[0].v, 16.0f / 32);

    static std::string shown;
    // The report's dialog is looked at: other fixtures leave error display off behind them.
    const uint8_t display = g_CommandLine.errorDisplay;
    g_CommandLine.errorDisplay = 1;
    for (int64_t bad : {int64_t(5), int64_t(0x7FFFFFFF12)}) {
        shown.clear();
        Error_Reset();
        g_ErrorHooks.dialog = [](const char* text, bool) {
            shown = text;
            return static_cast<int>(eErrorIgnore);
        };
        CaptureStderr([&] { CaptureStdout([&] { GR_Draw_PrimitiveBegin(gfx::kTriangleList, bad); }); });
        EXPECT_NE(shown.find("Illegal texture supplied."), std::string::npos) << bad;
        EXPECT_EQ(g_DrawState.builder.textureIndex, -1);
    }
    g_CommandLine.errorDisplay = display;
    Error_Reset();
}

// ---- bitmaps -------------------------------------------------------------------------------------

TEST(Bitmap32, BuildingAndPixelOperations) {
    CBitmap32* one = CBitmap32::CreateFilled(0, -5, 0x0000FF);
    EXPECT_EQ(one->width, 1);
    EXPECT_EQ(one->pixels[0], 0xFFFF0000u);
    delete one;

    // Eight transparent pixels round an opaque one: seven steps of 0x20, the eighth finds 0x1F.
    CBitmap32* b = CBitmap32::CreateFilled(3, 3, 0xFFFFFF);
    for (int i = 0; i < 9; i++)
        if (i != 4) b->pixels[i] = 0;
    b->SmoothEdges();
    EXPECT_EQ(b->pixels[4] >> 24, 0x1Fu);
    delete b;

    // The key colour goes wherever it is; the bottom-left pixel takes its right neighbour's colour.
    CBitmap32* k = CBitmap32::CreateFilled(2, 2, 0x00FF00);
    k->pixels[2] = 0xFF000001; // bottom-left: the key
    k->pixels[1] = 0xFF000001; // elsewhere, same colour bits
    k->pixels[3] = 0xFF0000FF;
    k->RemoveBackground();
    EXPECT_EQ(k->pixels[2], 0x000000FFu);
    EXPECT_EQ(k->pixels[1] >> 24, 0u);
    delete k;

    CBitmap32* r = CBitmap32::CreateFilled(3, 1, 0);
    r->pixels[0] = 1, r->pixels[1] = 2, r->pixels[2] = 3;
    r->Resize(2, 1);
    EXPECT_EQ(r->pixels[0], 1u);
    EXPECT_EQ(r->pixels[1], 2u);
    r->Resize(4, 1);
    EXPECT_EQ(std::vector<uint32_t>(r->pixels, r->pixels + 4), (std::vector<uint32_t>{1, 1, 2, 2}));
    delete r;

    CBitmap32* clear = CBitmap32::CreateFilled(10, 8, 0);
    std::memset(clear->pixels, 0, 10 * 8 * 4);
    BitmapBounds* bounds = clear->GetOpaqueBounds();
    EXPECT_EQ(bounds->left, 9);
    EXPECT_EQ(bounds->top, 7);
    EXPECT_EQ(bounds->right, 0);
    MemoryManager::Free(bounds);
    clear->pixels[0] = 0x80FF0000;
    uint8_t* rgba = clear->ToBitmap32();
    EXPECT_EQ(std::vector<uint8_t>(rgba, rgba + 4), (std::vector<uint8_t>{0xFF, 0, 0, 0x80}));
    MemoryManager::Free(rgba);
    delete clear;

    CBitmap32* g = CBitmap32::CreateGradient(4, 1, 0x000000, 0x0000FF, 0);
    EXPECT_EQ(g->pixels[3], 0xFFBF0000u); // t = 0.75: the last column is not colour 2
    delete g;
}

TEST(Bitmap32, EllipseGradientMatchesPaintingEachEllipseInTurn) {
    for (auto [w, h] : {std::pair{9, 7}, {6, 6}, {13, 4}}) {
        CBitmap32* g = CBitmap32::CreateGradient(w, h, 0x102030, 0xF0E0D0, 3);
        std::vector<uint32_t> want(size_t(w) * h, 0xFF000000u | 0x302010);
        double f = std::min(w, h) / 2.0;
        for (int i = 0; i < f; i++) {
            double rx = (w - 2.0 * i) / 2, ry = (h - 2.0 * i) / 2;
            uint32_t c = Bitmap32_MergeColour(0x102030, 0xF0E0D0, i / f);
            for (int y = i; y <= h - 1 - i; y++)
                for (int x = i; x <= w - 1 - i; x++) {
                    double dx = x - w / 2.0, dy = y - h / 2.0;
                    if (dx * dx / (rx * rx) + dy * dy / (ry * ry) <= 1)
                        want[size_t(y) * w + x] =
                            0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
                }
        }
        EXPECT_EQ(std::vector<uint32_t>(g->pixels, g->pixels + w * h), want) << w << "x" << h;
        delete g;
    }
}
