// Vector sprites: the block as the writer makes it and the reader takes it, damaged and hostile
// blocks, ".nbs" files and sprite records, masks, and frames drawn with clip layers, fills and fringes.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../foundation/save_area_fixture.h"
#include "../render/render_fixture.h"
#include "foundation/memory.h"
#include "graphics/sprite.h"
#include "graphics/vector_sprite.h"
#include "render/d3d_state.h"
#include "render/device_textures.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/matrices.h"
#include "render/readback.h"
#include "render/surface.h"
#include "render/texture_table.h"
#include "sprite_fixture.h"
#include "vector_writer.h"

using namespace gamepack;

namespace {

VectorData* Read(const std::vector<uint8_t>& bytes, const char** why = nullptr) {
    const char* text = nullptr;
    VectorData* v = VectorData_Read(bytes.data(), bytes.size(), &text);
    if (why) *why = text;
    return v;
}

uint32_t WordAt(const std::vector<uint8_t>& b, size_t at) { return sprite_fixture::Word(b, uint32_t(at)); }

// Where the fill point count of the one-triangle block lies: head and version, item count, kind and
// id, 4 bounds, sub-shape count, 3 counts, the solid fill, then 3 words before the count.
constexpr uint32_t kPointCountAt = 8 + 4 + 8 + 16 + 4 + 12 + 8 + 12;

// A rectangle of two triangles in file units, filled with fill style 0.
VectorTriangles Rect(float l, float t, float r, float b) {
    VectorTriangles rec;
    rec.fill = 0;
    rec.points = {l, t, r, t, r, b, l, b};
    rec.triangles = {0, 1, 2, 0, 2, 3};
    return rec;
}

gamepack::VectorItem Shape(int id, std::vector<VectorTriangles> records, VectorFillStyle fill) {
    gamepack::VectorItem item;
    item.id = id;
    gamepack::VectorSubShape sub;
    sub.fills = {fill};
    sub.records = std::move(records);
    item.shapes = {sub};
    return item;
}

VectorFillStyle Solid(uint32_t rgba) {
    VectorFillStyle f;
    f.colour = rgba;
    return f;
}

VectorPlacement Place(int item, int depth, int clipDepth = 0) {
    VectorPlacement p;
    p.item = item;
    p.depth = depth;
    p.clipDepth = clipDepth;
    return p;
}

// A block with one of everything: gradient, bitmaps, lines, fringes, two frames and masks.
VectorBlock FullBlock() {
    VectorBlock v;
    v.jpegTables = {1, 2, 3};
    gamepack::VectorItem raw;
    raw.kind = 2, raw.id = 7, raw.format = 6, raw.width = 2, raw.height = 1;
    raw.parts[0] = {255, 0, 0, 255, 0, 0, 255, 255};
    gamepack::VectorItem palette;
    palette.kind = 2, palette.id = 8, palette.format = 5, palette.width = 3, palette.height = 2;
    palette.parts[0] = {0, 1, 0, 0, 1, 0, 0, 0};
    palette.parts[2] = {0, 255, 0, 255, 0, 0, 255, 128};
    VectorFillStyle gradient;
    gradient.kind = 2;
    gradient.stops = {{0, 0xFF0000FF}, {255, 0x0000FFFF}};
    VectorFillStyle bitmap;
    bitmap.kind = 3, bitmap.bitmapId = 7;
    VectorTriangles rec = Rect(0, 0, 200, 200);
    rec.linePoints = {0, 0, 10, 0, 0, 10};
    rec.lineTriangles = {0, 1, 2};
    rec.line = 0;
    rec.edges = {0, 1};
    rec.vectors = {0, -1, 0, -1, 0, 0, 0, 0};
    rec.lineEdges = {1, 2};
    rec.lineVectors = {1, 0, 1, 0, 0, 0};
    rec.pairs = {0, 1};
    gamepack::VectorItem shape = Shape(1, {rec, Rect(0, 0, 5, 5)}, gradient);
    shape.shapes[0].fills.push_back(bitmap);
    shape.shapes[0].lineColours = {0x00FF00FF};
    gamepack::VectorItem odd;
    odd.kind = 9;
    v.items = {raw, palette, shape, odd};
    v.bounds[1] = 200, v.bounds[3] = 100;
    gamepack::VectorFrame f;
    f.objects = {Place(2, 1), Place(2, 2, 3)};
    v.frames = {f, f};
    v.maskWidth = 10, v.maskHeight = 5;
    std::vector<uint8_t> cells(50, 0);
    cells[12] = cells[13] = 1;
    v.maskRuns = {VectorMaskRuns(cells), VectorMaskRuns(std::vector<uint8_t>(50, 1))};
    return v;
}

} // namespace

TEST(VectorBlock, HeadWordsVersionsAndCountWords) {
    for (int version : {4, 5, 6}) {
        VectorBlock block = FullBlock();
        block.version = version;
        if (version == 4) block.jpegTables.clear();
        if (version == 6) block.jpegTables = {9, 9, 9, 9, 9};
        std::vector<uint8_t> bytes = EncodeVectorBlock(block);
        if (version == 4) {
            EXPECT_EQ(WordAt(bytes, 0), 0u); // no version word: the next word is the item count
            EXPECT_EQ(WordAt(bytes, 4), 4u);
        }
        if (version == 6) {
            EXPECT_EQ(WordAt(bytes, 0), 0x80000005u);
            EXPECT_EQ(WordAt(bytes, 4), 6u);
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 13, bytes.begin() + 16), std::vector<uint8_t>(3, 0));
            EXPECT_EQ(WordAt(bytes, 16), 4u); // the item count after three padding bytes
        }
        const char* why = nullptr;
        VectorData* v = Read(bytes, &why);
        ASSERT_NE(v, nullptr) << version << ": " << why;
        EXPECT_EQ(v->version, version);
        ASSERT_EQ(v->items.size(), 4u);
        // The record's count words (8, 10 or 12) decide what follows; the timeline still lines up.
        const VectorRecord& r = v->items[2].shapes[0].records[0];
        EXPECT_EQ(r.points.size(), 8u);
        EXPECT_EQ(r.triangles.size(), 6u);
        EXPECT_EQ(r.lineTriangles.size(), 3u);
        EXPECT_EQ(r.edges.size(), version >= 5 ? 2u : 0u);
        EXPECT_EQ(r.vectors.size(), version >= 5 ? 8u : 0u);
        EXPECT_EQ(r.lineEdges.size(), version >= 6 ? 2u : 0u);
        EXPECT_EQ(v->items[2].shapes[0].records[1].points.size(), 8u);
        EXPECT_EQ(v->items[2].shapes[0].fills[1].bitmapItem, 0);
        EXPECT_EQ(v->items[3].kind, 9); // an unknown kind keeps only its kind and id
        ASSERT_EQ(v->frames.size(), 2u);
        EXPECT_EQ(v->frames[1].objects[1].clipDepth, 3);
        EXPECT_FLOAT_EQ(v->bounds[1], 10.0f);
        EXPECT_EQ(v->maskRuns.size(), 2u);
        delete v;
    }
}

TEST(VectorBlock, IndexWordsKeepTheirLow16BitsAndIndicesPastTheirListAreDropped) {
    VectorBlock block = VectorTriangleBlock(2000, 1000, 0xFF0000FF);
    VectorTriangles& rec = block.items[0].shapes[0].records[0];
    rec.triangles = {0, 1, 65538, 0, 1, 7, 2, 1, 0};
    rec.edges = {0, 65537, 3, 0};
    rec.vectors = {1, 1, 2, 2, 3, 3, 4, 4, 5, 5}; // one vector more than points
    VectorData* v = Read(EncodeVectorBlock(block));
    ASSERT_NE(v, nullptr);
    const VectorRecord& r = v->items[0].shapes[0].records[0];
    EXPECT_EQ(r.triangles, (std::vector<uint16_t>{0, 1, 2, 2, 1, 0}));
    EXPECT_EQ(r.edges, (std::vector<uint16_t>{0, 1}));
    EXPECT_EQ(r.vectors.size(), 6u); // one per point
    delete v;
}

TEST(VectorBlock, MaskRunsAndGradients) {
    uint8_t cells[12];
    std::memset(cells, 9, sizeof cells);
    const uint8_t runs[] = {0x85, 0x02, 0xFF};
    VectorMask_Expand(runs, 3, cells, sizeof cells);
    const uint8_t want[12] = {1, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1}; // the last run is cut at the end
    EXPECT_EQ(0, std::memcmp(cells, want, sizeof want));

    VectorFill fill;
    fill.kind = kVectorFillGradient;
    fill.stops = {{0, 0xFFFF0000u}, {255, 0xFF0000FFu}};
    EXPECT_EQ(VectorGradient_ColourAt(fill, 128), 0xFE7F007Fu); // each half rounds down on its own
    EXPECT_EQ(VectorGradient_ColourAt(fill, -5), 0xFFFF0000u);
    EXPECT_EQ(VectorGradient_ColourAt(fill, 300), 0xFF0000FFu);
    int w = 0, h = 0;
    EXPECT_EQ(VectorGradient_Texels(fill, &w, &h).size(), 256u);
    EXPECT_EQ(h, 1);
    fill.gradientType = 1;
    std::vector<uint32_t> radial = VectorGradient_Texels(fill, &w, &h);
    ASSERT_EQ(w * h, 64 * 64);
    EXPECT_EQ(radial[31 * 64 + 31], 0xFFFF0000u);
    EXPECT_EQ(radial[31 * 64 + 0], 0xFF0000FFu);
    fill.gradientType = 2;
    EXPECT_TRUE(VectorGradient_Texels(fill, &w, &h).empty());
}

TEST(VectorBlock, DamagedAndHostileBlocksAreRefused) {
    std::vector<uint8_t> bytes = EncodeVectorBlock(FullBlock());
    VectorData* whole = Read(bytes);
    ASSERT_NE(whole, nullptr);
    delete whole;
    // Every cut short of the end fails inside the block.
    for (size_t cut = 0; cut < bytes.size(); cut++) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + long(cut));
        VectorData* v = Read(part);
        EXPECT_EQ(v, nullptr) << cut;
        delete v;
    }
    // Counts far past the block: items, points, frames, objects, masks too large.
    VectorBlock big = VectorTriangleBlock(20, 20, 0xFF0000FF);
    std::vector<uint8_t> b = EncodeVectorBlock(big);
    const size_t itemCount = 8, pointCount = kPointCountAt;
    for (size_t at : {itemCount, pointCount}) {
        std::vector<uint8_t> hostile = b;
        sprite_fixture::SetWord(hostile, uint32_t(at), 0x7FFFFFFF);
        const char* why = nullptr;
        EXPECT_EQ(Read(hostile, &why), nullptr) << at;
        EXPECT_NE(why, nullptr);
    }
    big.maskWidth = 100000, big.maskHeight = 100000;
    big.maskRuns = {{0x7F}};
    EXPECT_EQ(Read(EncodeVectorBlock(big)), nullptr);

    // Pictures read nothing outside their parts: palette indices past the palette and short pixel
    // parts leave clear pixels.
    const uint8_t indices[] = {0, 5, 1, 0}, palette[] = {10, 20, 30, 255, 1, 2, 3, 4};
    int w = 0, h = 0;
    std::vector<uint32_t> px = VectorBitmap_Pixels(5, 3, 2, indices, 4, nullptr, 0, palette, 8, nullptr, 0, &w, &h);
    ASSERT_EQ(px.size(), 6u);
    EXPECT_EQ(px[0], 0xFF0A141Eu);
    EXPECT_EQ(px[1], 0u);
    EXPECT_EQ(px[2], 0x04010203u);
    EXPECT_EQ(px[3], 0u); // the second row's indices lie past the part
    const uint8_t rgba[] = {1, 2, 3, 4, 5, 6};
    px = VectorBitmap_Pixels(7, 2, 2, rgba, 6, nullptr, 0, nullptr, 0, nullptr, 0, &w, &h);
    EXPECT_EQ(px, (std::vector<uint32_t>{0x04010203u, 0, 0, 0}));
    EXPECT_TRUE(VectorBitmap_Pixels(10, 2, 2, rgba, 6, nullptr, 0, nullptr, 0, nullptr, 0, &w, &h).empty());
}

TEST(VectorSpriteFiles, SpriteAddReadsNbsFilesAndRefusesDamagedOnes) {
    SaveAreaFixture area;
    Sprite_Clear();
    std::vector<uint8_t> file = EncodeVectorBlock(VectorTriangleBlock(2000, 1000, 0xFF0000FF));
    WriteFileText(area.game() + "/tri.nbs", std::string(file.begin(), file.end()));
    int index = Sprite_Add("tri.nbs", 1, true, true, false, true, 3, 4);
    ASSERT_GE(index, 0);
    CSprite* s = Sprite_Get(index);
    EXPECT_EQ(s->type, kSpriteVector);
    EXPECT_EQ(s->width, 100);
    EXPECT_EQ(s->height, 50);
    EXPECT_FALSE(s->precise);
    EXPECT_EQ(s->frameCount, 1);
    EXPECT_EQ(s->bboxRight, 100);
    EXPECT_EQ(s->xOrigin, 3);
    EXPECT_EQ(s->boundRadius, 107); // to the far corner (100, 50) from (3, 4), truncated

    // With masks: precise, masks from the runs, and the collision tests read them.
    VectorBlock masked = VectorTriangleBlock(200, 100, 0xFF0000FF);
    masked.maskWidth = 4, masked.maskHeight = 2;
    masked.maskRuns = {VectorMaskRuns({0, 1, 1, 0, 0, 0, 0, 1})};
    file = EncodeVectorBlock(masked);
    WriteFileText(area.game() + "/masked.nbs", std::string(file.begin(), file.end()));
    s = Sprite_Get(Sprite_Add("masked.nbs", 1, false, true, false, true, 0, 0));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->precise);
    EXPECT_EQ(s->width, 4);
    ASSERT_TRUE(s->masksBuilt);
    const int box[4] = {0, 0, 3, 1};
    EXPECT_TRUE(s->CollisionPoint(0, box, 0, 0, 1, 1, 0, 1, 0));
    EXPECT_FALSE(s->CollisionPoint(0, box, 0, 0, 1, 1, 0, 0, 0));
    EXPECT_TRUE(s->CollisionPoint(0, box, 0, 0, 1, 1, 0, 3, 1));

    // Cut short, or with a count past its end: -1 and no slot taken.
    const int count = Sprite_Count();
    file.resize(file.size() - 6);
    WriteFileText(area.game() + "/cut.nbs", std::string(file.begin(), file.end()));
    EXPECT_EQ(Sprite_Add("cut.nbs", 1, false, true, false, true, 0, 0), -1);
    std::vector<uint8_t> hostile = EncodeVectorBlock(VectorTriangleBlock(20, 20, 0xFF0000FF));
    sprite_fixture::SetWord(hostile, kPointCountAt, 70000);
    WriteFileText(area.save() + "over.nbs", std::string(hostile.begin(), hostile.end()));
    EXPECT_EQ(Sprite_Add("over.nbs", 1, false, true, false, true, 0, 0), -1);
    EXPECT_EQ(Sprite_Count(), count);
    Sprite_Clear();
}

TEST(VectorBlock, BoundsAndStopsPastTheIntegersAreHeldInside) {
    VectorBlock block = VectorTriangleBlock(20, 20, 0xFF0000FF);
    block.bounds[0] = -1e20f, block.bounds[1] = 1e20f, block.bounds[2] = std::nanf(""), block.bounds[3] = 5e12f;
    std::vector<uint8_t> bytes = EncodeVectorBlock(block);
    CSprite s;
    std::string why;
    ASSERT_TRUE(s.LoadVectorData(bytes.data(), bytes.size(), 0, 0, &why)) << why;
    EXPECT_EQ(s.bboxLeft, INT32_MIN);
    EXPECT_EQ(s.bboxTop, 0);
    EXPECT_GT(s.width, 2000000000);
    EXPECT_GT(s.boundRadius, 2000000000);
    VectorFill fill;
    fill.stops = {{INT32_MIN, 0xFF000000u}, {INT32_MAX, 0xFFFFFFFFu}};
    EXPECT_EQ(VectorGradient_ColourAt(fill, 255), 0xFE7F7F7Fu); // 255 lies half way between the stops
}

TEST(VectorSpriteFiles, SpriteRecordsCarryTheBlockAndADamagedOneFailsTheLoad) {
    GameFile_ClearState();
    GameWriter w;
    Sprite s;
    s.name = "spr_vector";
    s.width = 7, s.height = 8, s.precise = false;
    s.bboxLeft = 1, s.bboxTop = 2, s.bboxRight = 3, s.bboxBottom = 4;
    s.vector = EncodeVectorBlock(VectorTriangleBlock(2000, 1000, 0xFF0000FF));
    w.sprites = {s};
    LoadResult r = LoadGameBytes(w.Build());
    ASSERT_TRUE(r.ok) << r.log;
    CSprite* sprite = Sprite_Get(0);
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->type, kSpriteVector);
    EXPECT_TRUE(sprite->vectorFromData);
    EXPECT_EQ(sprite->frameCount, 1);
    EXPECT_EQ(sprite->width, 100);
    EXPECT_EQ(sprite->bboxRight, 3); // not precise: the record's box stays
    ASSERT_NE(sprite->vector, nullptr);

    s.vector.resize(s.vector.size() / 2);
    w.sprites = {s};
    r = LoadGameBytes(w.Build());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.log.find("vector data"), std::string::npos) << r.log;
    Sprite_Clear();
    GameFile_ClearState();
}

// --- drawing ---------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kBlack = 0xFF000000, kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

// Solid colours pass through two products shifted by 8 bits and alpha blending: a full channel
// reads back a little under 255.
::testing::AssertionResult Near(uint32_t got, uint32_t want) {
    for (int k = 0; k < 32; k += 8) {
        int a = int((got >> k) & 0xFF), b = int((want >> k) & 0xFF);
        if (a - b > 3 || b - a > 3)
            return ::testing::AssertionFailure() << std::hex << "0x" << got << " is not near 0x" << want;
    }
    return ::testing::AssertionSuccess();
}

class VectorDraw : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (IsSkipped()) return;
        GR_DrawState_Reset();
        // Drawing settings other tests may have left behind.
        GR_Draw_SetBlendMode(0);
        GR_Draw_SetAlphaTest(false);
        GR_Draw_SetColourWriteEnable(1, 1, 1, 1);
        GR_Texture_SetInterpolation(false);
        GR_Texture_SetRepeat(false);
        GR_Texture_SetBlending(true);
        GR_D3D_SetFog(false, 0, 0, 0);
        GR_DrawSettings_Reset();
        GR_D3D_Start_Frame();
        GR_D3D_Clear(kBlack, 1.0f, 0, 7);
        g_VisibleBounds = {0, 0, 640, 480};
        g_VectorAntialias = VectorAntialias{};
    }
    void TearDown() override {
        if (GR_D3D_Device()) GR_D3D_Finish_Frame(false);
        g_VectorAntialias = VectorAntialias{};
        sprite.Clear();
        Surfaces_ClearState();
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        GLTest::TearDown();
    }
    void Load(const VectorBlock& block) {
        std::vector<uint8_t> bytes = EncodeVectorBlock(block);
        std::string why;
        ASSERT_TRUE(sprite.LoadVectorData(bytes.data(), bytes.size(), 0, 0, &why)) << why;
    }
    uint32_t At(int x, int y) {
        GR_D3D_Flush();
        return Pixel(x, y);
    }
    CSprite sprite;
};

// Clip layer (depth 1, clip depth 3) over the left half of three bars: the bars at depths 2 and 3
// are cut to it, the one at depth 4 is not. In file units of 20 per pixel, bars 40 wide and 10 high.
VectorBlock ClipBlock() {
    VectorBlock v;
    v.items = {Shape(1, {Rect(0, 0, 400, 600)}, Solid(0xFFFFFFFF)),
               Shape(2, {Rect(0, 0, 800, 200)}, Solid(0xFF0000FF)),
               Shape(3, {Rect(0, 200, 800, 400)}, Solid(0x00FF00FF)),
               Shape(4, {Rect(0, 400, 800, 600)}, Solid(0x0000FFFF))};
    v.bounds[1] = 800, v.bounds[3] = 600;
    gamepack::VectorFrame f;
    f.objects = {Place(0, 1, 3), Place(1, 2), Place(2, 3), Place(3, 4)};
    v.frames = {f};
    return v;
}

} // namespace

TEST_F(VectorDraw, TheTriangleLandsWhereTheTransformSays) {
    Load(VectorTriangleBlock(2000, 1000, 0xFF0000FF)); // (0, 0), (100, 0), (0, 50) in pixels
    // Scale 2 and 90 degrees about (200, 200): (100, 0) goes to (200, 0) and (0, 50) to (300, 200).
    sprite.Draw(0, 200, 200, 2, 2, 90, 0xFFFFFF, 1);
    EXPECT_TRUE(Near(At(205, 190), kRed));
    EXPECT_TRUE(Near(At(205, 20), kRed));
    EXPECT_TRUE(Near(At(280, 195), kRed));
    EXPECT_TRUE(Near(At(195, 190), kBlack));
    EXPECT_TRUE(Near(At(205, 205), kBlack));
    EXPECT_TRUE(Near(At(260, 60), kBlack)); // beyond the long side
    // Scale 1 without turning, with the origin: the triangle starts at (x - 10, y - 10).
    sprite.xOrigin = sprite.yOrigin = 10;
    sprite.Draw(0, 400, 100, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Near(At(391, 91), kRed));
    EXPECT_TRUE(Near(At(388, 91), kBlack));
    EXPECT_TRUE(Near(At(485, 91), kRed));
    EXPECT_TRUE(Near(At(391, 138), kRed));
}

TEST_F(VectorDraw, ShapesLargerThanOneBatchAreDrawnWhole) {
    // 90,000 vertices go out in pieces the batcher holds; the last piece draws the lower triangle.
    VectorTriangles rec = Rect(0, 0, 200, 200);
    rec.triangles.clear();
    for (int i = 0; i < 15000; i++) rec.triangles.insert(rec.triangles.end(), {0, 1, 2, 0, 2, 2});
    rec.triangles.insert(rec.triangles.end(), {0, 2, 3});
    VectorBlock v = VectorTriangleBlock(200, 200, 0xFF0000FF);
    v.items[0].shapes[0].records = {rec};
    Load(v);
    sprite.DrawVectorFrame(0, 0, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Near(At(108, 101), kRed));
    EXPECT_TRUE(Near(At(101, 108), kRed));
}

TEST_F(VectorDraw, ClipLayersClipTheirDepthsOnlyAndLeaveTheStencilAsFound) {
    Load(ClipBlock());
    auto check = [&](int x0, int y0) {
        EXPECT_TRUE(Near(At(x0 + 5, y0 + 5), kRed));
        EXPECT_TRUE(Near(At(x0 + 30, y0 + 5), kBlack));
        EXPECT_TRUE(Near(At(x0 + 5, y0 + 15), kGreen));
        EXPECT_TRUE(Near(At(x0 + 30, y0 + 15), kBlack));
        EXPECT_TRUE(Near(At(x0 + 5, y0 + 25), kBlue));
        EXPECT_TRUE(Near(At(x0 + 30, y0 + 25), kBlue)); // depth 4 closed the layer first
    };
    sprite.DrawVectorFrame(0, 0, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    check(100, 100);
    // The states are back and the stencil holds 0 again: an EQUAL 0 test passes everywhere.
    EXPECT_EQ(RenderStateCache::GetRenderState(25), 0u);
    EXPECT_EQ(RenderStateCache::GetRenderState(24), 15u);
    RenderStateCache::SetRenderState(25, 1);
    RenderStateCache::SetRenderState(29, 3);
    Triangle(90, 90, 200, 90, 90, 200, 0xFFFFFFFF);
    EXPECT_TRUE(Near(At(105, 105), 0xFFFFFFFFu));
    RenderStateCache::SetRenderState(25, 0);
    RenderStateCache::SetRenderState(29, 8);

    // A frame whose layer is still open at its end leaves the stencil as found too.
    VectorBlock open = ClipBlock();
    open.frames[0].objects.pop_back();
    Load(open);
    sprite.DrawVectorFrame(0, 0, 0, 300, 100, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Near(At(305, 105), kRed));
    EXPECT_TRUE(Near(At(330, 105), kBlack));
    RenderStateCache::SetRenderState(25, 1);
    RenderStateCache::SetRenderState(29, 3);
    Triangle(290, 90, 400, 90, 290, 200, 0xFFFFFFFF);
    EXPECT_TRUE(Near(At(305, 105), 0xFFFFFFFFu));
    RenderStateCache::SetRenderState(25, 0);
    RenderStateCache::SetRenderState(29, 8);

    // Into a surface the same way.
    Load(ClipBlock());
    int id = GR_Surface_Create(64, 64, -1);
    ASSERT_TRUE(GR_Surface_SetTarget(0, id));
    GR_D3D_Clear(kBlack, 1.0f, 0, 7);
    sprite.DrawVectorFrame(0, 0, 0, 10, 10, 1, 1, 0, 0xFFFFFF, 1);
    GR_D3D_Flush();
    int w = 64, h = 64;
    uint32_t* block = GR_D3D_ReadScreenPixels(64, 64, 0, 0, &w, &h);
    ASSERT_NE(block, nullptr);
    auto px = [&](int x, int y) { return block[y * 64 + x]; };
    EXPECT_TRUE(Near(px(15, 15), kRed));
    EXPECT_TRUE(Near(px(40, 15), kBlack));
    EXPECT_TRUE(Near(px(15, 25), kGreen));
    EXPECT_TRUE(Near(px(40, 35), kBlue));
    MemoryManager::Free(block);
    ASSERT_TRUE(GR_Surface_ResetTarget());
}

TEST_F(VectorDraw, BitmapFillsRepeatOrClampAndColoursFollowTheDrawAlpha) {
    // A 2 x 1 bitmap, red then blue, one texel per pixel (20 file units), over a bar 8 pixels wide.
    gamepack::VectorItem bitmap;
    bitmap.kind = 2, bitmap.id = 5, bitmap.format = 6, bitmap.width = 2, bitmap.height = 1;
    bitmap.parts[0] = {255, 0, 0, 255, 0, 0, 255, 255};
    for (int fillType : {0, 1}) {
        VectorFillStyle fill;
        fill.kind = 3, fill.bitmapId = 5, fill.fillType = fillType;
        fill.matrix[0] = fill.matrix[4] = 1.0f / 20.0f;
        VectorBlock v;
        v.items = {bitmap, Shape(1, {Rect(0, 0, 160, 40)}, fill)};
        v.bounds[1] = 160, v.bounds[3] = 40;
        gamepack::VectorFrame f;
        f.objects = {Place(1, 1)};
        v.frames = {f};
        Load(v);
        const int y = 100 + 40 * fillType;
        sprite.DrawVectorFrame(0, 0, 0, 100, float(y), 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_TRUE(Near(At(100, y), kRed)) << fillType;
        EXPECT_TRUE(Near(At(101, y), kBlue)) << fillType;
        EXPECT_TRUE(Near(At(102, y), fillType == 0 ? kRed : kBlue)) << fillType;
        EXPECT_TRUE(Near(At(104, y + 1), fillType == 0 ? kRed : kBlue)) << fillType;
        EXPECT_TRUE(Near(At(109, y), kBlack));
    }
    // A missing bitmap skips the fill.
    VectorFillStyle lost;
    lost.kind = 3, lost.bitmapId = 99;
    VectorBlock v = VectorTriangleBlock(200, 200, 0xFF0000FF);
    v.items[0].shapes[0].fills = {lost};
    Load(v);
    sprite.DrawVectorFrame(0, 0, 0, 300, 300, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Near(At(301, 301), kBlack));

    // Fill alpha 255 under a draw alpha byte of 128 gives 127.
    Load(VectorTriangleBlock(400, 400, 0xFF0000FF));
    sprite.DrawVectorFrame(0, 0, 0, 400, 300, 1, 1, 0, 0xFFFFFF, 128.5 / 255.0); // alpha byte 128
    uint32_t p = At(402, 302);
    EXPECT_NEAR(double((p >> 16) & 0xFF), 127, 1);
}

TEST_F(VectorDraw, FringesAppearOnlyWithTheSwitch) {
    // A 10-pixel square whose right edge carries outward vectors 3 units long; the object adds
    // alpha so its fringe is opaque. Level 1 makes a unit one pixel: the fringe is 3 pixels wide.
    VectorBlock v = VectorTriangleBlock(200, 200, 0xFF0000FF);
    VectorTriangles rec = Rect(0, 0, 200, 200);
    rec.edges = {1, 2};
    rec.vectors = {0, 0, 3, 0, 3, 0, 0, 0};
    v.items[0].shapes[0].records = {rec};
    v.frames[0].objects[0].add[3] = 255;
    Load(v);
    sprite.DrawVectorFrame(0, 0, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Near(At(105, 105), kRed));
    EXPECT_TRUE(Near(At(111, 105), kBlack));
    g_VectorAntialias.on = true;
    sprite.DrawVectorFrame(0, 0, 0, 200, 100, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(Near(At(205, 105), kRed));
    EXPECT_TRUE(Near(At(211, 105), kRed));
    EXPECT_TRUE(Near(At(215, 105), kBlack));
}

TEST_F(VectorDraw, TilingCoversTheViewAndAZeroWideSpriteReturnsAtOnce) {
    Load(VectorTriangleBlock(200, 200, 0xFF0000FF)); // 10 x 10
    sprite.DrawTiled(0, 3, 3, 1, 1, false, false, 0, 0, 40, 40, 0xFFFFFF, 1);
    EXPECT_TRUE(Near(At(4, 4), kRed));
    EXPECT_TRUE(Near(At(34, 24), kRed));
    EXPECT_TRUE(Near(At(0, 3), kRed)); // the tile left of (3, 3)
    // The rectangle of a room 2e9 wide and high: the tiles that can be seen, in the same phase.
    GR_D3D_Clear(kBlack, 1.0f, 0, 7);
    g_VisibleBounds = {0, 0, 40, 40};
    sprite.DrawTiled(0, 3, 3, 1, 1, true, true, 0, 0, 2e9f, 2e9f, 0xFFFFFF, 1);
    EXPECT_TRUE(Near(At(0, 3), kRed));
    EXPECT_TRUE(Near(At(34, 24), kRed));
    g_VisibleBounds = {0, 0, 640, 480};
    Load(VectorTriangleBlock(0, 200, 0xFF0000FF));
    EXPECT_EQ(sprite.width, 0);
    sprite.DrawTiled(0, 0, 0, 1, 1, true, true, 0, 0, 640, 480, 0xFFFFFF, 1);
    EXPECT_TRUE(Near(At(300, 300), kBlack));
}

TEST_F(VectorDraw, GradientsRunAcrossTheirSquare) {
    // The gradient square spans the 10-pixel bar: red at its left end, blue at its right.
    VectorFillStyle fill;
    fill.kind = 2;
    fill.stops = {{0, 0xFF0000FF}, {255, 0x0000FFFF}};
    fill.matrix[0] = 32768.0f / 200.0f, fill.matrix[2] = -16384.0f;
    VectorBlock v;
    v.items = {Shape(1, {Rect(0, 0, 200, 40)}, fill)};
    v.bounds[1] = 200, v.bounds[3] = 40;
    gamepack::VectorFrame f;
    f.objects = {Place(0, 1)};
    v.frames = {f};
    Load(v);
    sprite.DrawVectorFrame(0, 0, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    uint32_t left = At(100, 100), middle = At(105, 100), right = At(109, 100);
    EXPECT_GT((left >> 16) & 0xFF, 200u) << std::hex << left;
    EXPECT_LT(left & 0xFF, 40u) << std::hex << left;
    EXPECT_GT(right & 0xFF, 200u) << std::hex << right;
    EXPECT_NEAR(double((middle >> 16) & 0xFF), double(middle & 0xFF), 40) << std::hex << middle;
    EXPECT_TRUE(Near(At(111, 100), kBlack));
}

TEST_F(VectorDraw, ClipLayersDeeperThanTheStencilCountsAreIgnored) {
    // 256 nested layers over the whole bar, then a bar drawn inside them: the last layer finds the
    // stencil full, is left out with one console line, and the bar draws inside the other 255.
    VectorBlock v = ClipBlock();
    gamepack::VectorFrame f;
    for (int i = 0; i < 256; i++) f.objects.push_back(Place(1, 1 + i, 1000));
    f.objects.push_back(Place(1, 300));
    v.frames = {f};
    Load(v);
    std::string log = CaptureStdout([&] { sprite.DrawVectorFrame(0, 0, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1); });
    EXPECT_TRUE(Near(At(130, 105), kRed));
    EXPECT_NE(log.find("clip layers nested too deep"), std::string::npos) << log;
    EXPECT_EQ(CaptureStdout([&] { sprite.DrawVectorFrame(0, 0, 0, 100, 200, 1, 1, 0, 0xFFFFFF, 1); }), "");
}
