// Skeleton sprites from a file pair and from a sprite record, drawn into the recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../platform/skeleton_fixture.h"
#include "../render/render_fixture.h"
#include "../runtime/game_data_fixture.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "render/batcher.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/matrices.h"
#include "render/texture_table.h"
#include "runtime/skeleton_instance.h"
#include "test_support.h"

namespace {

gamepack::Image Page() {
    gamepack::Image page = gamepack::Image::Filled(64, 32, 0xFFFFFFFF);
    page.Set(0, 0, 0xFF0000FF);
    return page;
}

void WritePair(const std::string& dir, const std::string& name, const std::string& json) {
    WriteFileText(dir + "/" + name + ".atlas", skeleton_fixture::kAtlas);
    WriteFileText(dir + "/" + name + ".json", json);
    std::vector<uint8_t> png = gamepack::EncodePng(Page());
    WriteFileText(dir + "/hero.png", std::string(png.begin(), png.end()));
}

class SkeletonSprite : public RecorderTest {
protected:
    void SetUp() override {
        GameFile_ClearState();
        RecorderTest::SetUp();
        ASSERT_TRUE(Init());
        Skeleton_InstallHooks();
        GR_DrawState_Reset();
        WritePair(m_dir.path(), "hero", skeleton_fixture::kJson);
    }
    void TearDown() override {
        GR_D3D_Flush();
        Sprite_Clear();
        GameFile_ClearState();
        GR_Texture_Shutdown();
        RecorderTest::TearDown();
    }
    // The vertices of every draw since the last call.
    std::vector<Vertex24> Drawn() {
        GR_D3D_Flush();
        std::vector<Vertex24> out;
        for (const gfx::RecordedDraw& d : gfx::Recorder().draws) {
            size_t n = d.vertices.size() / sizeof(Vertex24);
            const auto* v = reinterpret_cast<const Vertex24*>(d.vertices.data());
            out.insert(out.end(), v, v + n);
        }
        gfx::Recorder().Clear();
        return out;
    }
    int AddPair(const std::string& name, std::string* log) {
        int index = -1;
        *log = CaptureStdout(
            [&] { index = Sprite_Add((m_dir.path() + "/" + name + ".json").c_str(), 1, false, false, false, true, 0, 0); });
        return index;
    }
    ScratchDir m_dir;
};

bool SameVertices(const std::vector<Vertex24>& a, const std::vector<Vertex24>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Vertex24)) == 0;
}

} // namespace

TEST_F(SkeletonSprite, AFilePairLoadsLogsAndDrawsTheSameAsASpriteRecord) {
    std::string log;
    int index = AddPair("hero", &log);
    ASSERT_GE(index, 0) << log;
    EXPECT_NE(log.find("First region name: body, x: 0, y: 0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("First page name: hero.png, size: 64, 32\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Default skin name: default\n"), std::string::npos) << log;
    CSprite* s = Sprite_Get(index);
    EXPECT_EQ(s->type, kSpriteSkeleton);
    EXPECT_EQ(s->frameCount, 2147483647);
    s->skeletonSet->DrawAnimation("walk", nullptr, 20, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    std::vector<Vertex24> fromFiles = Drawn();
    ASSERT_FALSE(fromFiles.empty());

    // The same set stored in a sprite record, texts scrambled.
    gamepack::GameWriter w;
    gamepack::Sprite rec;
    rec.name = "spr_hero";
    rec.skeletonJson = skeleton_fixture::kJson;
    rec.skeletonAtlas = skeleton_fixture::kAtlas;
    rec.skeletonPage = Page();
    gamepack::Sprite plain;
    plain.name = "spr_plain";
    plain.frames = {gamepack::Image::Filled(4, 4, 0xFF0000FF)};
    w.sprites = {rec, plain};
    LoadResult r = LoadGameBytes(w.Build());
    ASSERT_TRUE(r.ok) << r.log;
    CSprite* stored = Sprite_Get(0);
    ASSERT_TRUE(stored && stored->skeletonSet);
    EXPECT_EQ(stored->type, kSpriteSkeleton);
    ASSERT_TRUE(stored->skeletonSet->IsValid());
    EXPECT_EQ(Sprite_Get(1)->frameCount, 1); // the next record reads on after the block
    stored->skeletonSet->DrawAnimation("walk", nullptr, 20, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(SameVertices(Drawn(), fromFiles));
}

TEST_F(SkeletonSprite, ABrokenSkeletonTextLogsItsErrorAndAddsNothing) {
    WritePair(m_dir.path(), "bad", R"({"bones": [{"name": "root"}], "slots": [{"name": "s", "bone": "nobody"}]})");
    std::string log;
    EXPECT_EQ(AddPair("bad", &log), -1);
    EXPECT_NE(log.find("Error: Slot bone not found: nobody\n"), std::string::npos) << log;
    WritePair(m_dir.path(), "cut", "{\"bones\": [");
    EXPECT_EQ(AddPair("cut", &log), -1);
    EXPECT_NE(log.find("Error: Invalid JSON"), std::string::npos) << log;
    EXPECT_EQ(AddPair("missing", &log), -1);
    EXPECT_EQ(log.find("First region name"), std::string::npos) << log;
    EXPECT_EQ(log.find("Error: "), std::string::npos) << log;
}

TEST_F(SkeletonSprite, VertexColoursMixSlotAndDrawingAndMirrorWithNegativeScale) {
    std::string log;
    CSprite* s = Sprite_Get(AddPair("hero", &log));
    ASSERT_TRUE(s) << log;
    SkeletonSet& set = *s->skeletonSet;
    // The body slot (alpha 7f) comes first in the draw order: a quad at the root, 16 wide.
    set.DrawAnimation(nullptr, nullptr, 0, 100, 100, 1, 1, 0, 0x0000FF, 0.5f);
    std::vector<Vertex24> v = Drawn();
    ASSERT_GE(v.size(), 6u);
    EXPECT_EQ(v[0].colour >> 24, 63u);
    EXPECT_EQ(v[0].colour & 0xFFFFFF, 0xFF0000u); // red from the low byte of the drawing colour
    // Top-left, top-right, bottom-right, bottom-right, bottom-left, top-left.
    EXPECT_FLOAT_EQ(v[0].x, 92);
    EXPECT_FLOAT_EQ(v[0].y, 92);
    EXPECT_FLOAT_EQ(v[2].x, 108);
    EXPECT_FLOAT_EQ(v[2].y, 108);
    EXPECT_FLOAT_EQ(v[0].u, 0);
    EXPECT_FLOAT_EQ(v[2].u, 0.25f);
    set.DrawAnimation(nullptr, nullptr, 0, 100, 100, -1, 1, 0, 0xFFFFFF, 1);
    std::vector<Vertex24> mirrored = Drawn();
    ASSERT_GE(mirrored.size(), 6u);
    EXPECT_FLOAT_EQ(mirrored[0].x, 108);
    EXPECT_FLOAT_EQ(mirrored[2].x, 92);
    // The arm mesh lies to the right of the root, mirrored to the left.
    EXPECT_GT(v.back().x, 100);
    EXPECT_LT(mirrored.back().x, 100);
}

// A time and an alpha of any size from the script, over an animation of any length from the file: the
// frame saturates, and the vertex alpha keeps the low byte of its integer part.
TEST_F(SkeletonSprite, TimesAlphasAndLengthsOfAnySizeDrawWithinRange) {
    std::string json = skeleton_fixture::kJson;
    size_t at = json.find(R"("time": 1.5)");
    ASSERT_NE(at, std::string::npos);
    json.replace(at, 11, R"("time": 1e30)");
    WritePair(m_dir.path(), "long", json);
    std::string log;
    CSprite* s = Sprite_Get(AddPair("long", &log));
    ASSERT_TRUE(s) << log;
    SkeletonSet& set = *s->skeletonSet;
    for (float time : {1e30f, -1e30f, 3e38f}) {
        set.DrawAnimationTime("walk", nullptr, time, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_FALSE(Drawn().empty()) << time;
    }
    struct Case {
        float alpha;
        uint32_t byte; // of the body slot, itself at alpha 7f: 317.5 gives 61, -317.5 gives 195
    } cases[] = {{2.5f, 61}, {-2.5f, 195}, {1e30f, 0}, {-1e30f, 0}, {NAN, 0}, {INFINITY, 0}};
    for (const Case& c : cases) {
        set.DrawAnimation(nullptr, nullptr, 0, 100, 100, 1, 1, 0, 0xFFFFFF, c.alpha);
        std::vector<Vertex24> v = Drawn();
        ASSERT_FALSE(v.empty());
        EXPECT_EQ(v[0].colour >> 24, c.byte) << c.alpha;
    }
}

// A mesh of more points than 16 bits count: its triangle indices keep their size, so the triangle
// (0, 1, 65536) ends at point 65536, 7 units right of point 0, not back at point 0.
TEST_F(SkeletonSprite, MeshesOfMorePointsThanSixteenBitsDrawTheirOwnTriangles) {
    constexpr int kPoints = 65540;
    std::string vertices, uvs;
    for (int k = 0; k < kPoints; ++k) {
        vertices += k == 65536 ? "7,0," : "0,0,";
        uvs += "0,0,";
    }
    vertices.pop_back();
    uvs.pop_back();
    std::string json = R"({"bones": [{"name": "root"}], "slots": [{"name": "arm", "bone": "root", "attachment": "arm"}],
        "skins": {"default": {"arm": {"arm": {"type": "mesh", "vertices": [)" +
                       vertices + R"(], "uvs": [)" + uvs + R"(], "triangles": [0, 1, 65536]}}}}})";
    WritePair(m_dir.path(), "wide", json);
    std::string log;
    CSprite* s = Sprite_Get(AddPair("wide", &log));
    ASSERT_TRUE(s) << log;
    s->skeletonSet->DrawAnimation(nullptr, nullptr, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1);
    std::vector<Vertex24> v = Drawn();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[2].x - v[0].x, 7);
    EXPECT_EQ(v[2].y, v[0].y);
}

// The sprite's size is the file's skeleton size, whatever number it holds: into the int range, at
// least 1.
TEST_F(SkeletonSprite, ASkeletonSizeOfAnyNumberIsASpriteSize) {
    struct Case {
        const char* width;
        const char* height;
        int w, h;
    } cases[] = {{"1e20", "-1e20", INT32_MAX, 1}, {"1e39", "-1e39", INT32_MAX, 1}, {"2147483648", "0.5", INT32_MAX, 1}};
    for (const Case& c : cases) {
        std::string json = skeleton_fixture::kJson, from = R"("width": 40, "height": 40)";
        json.replace(json.find(from), from.size(), std::string(R"("width": )") + c.width + R"(, "height": )" + c.height);
        WritePair(m_dir.path(), "sized", json);
        std::string log;
        CSprite* s = Sprite_Get(AddPair("sized", &log));
        ASSERT_TRUE(s) << log;
        EXPECT_EQ(s->width, c.w) << c.width;
        EXPECT_EQ(s->height, c.h) << c.height;
        EXPECT_EQ(s->boundRadius, INT32_MAX) << c.width;
    }
}

TEST_F(SkeletonSprite, AnUnknownAnimationDrawsTheFirst) {
    std::string log;
    CSprite* s = Sprite_Get(AddPair("hero", &log));
    ASSERT_TRUE(s) << log;
    SkeletonSet& set = *s->skeletonSet;
    set.DrawAnimation("walk", nullptr, 22, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
    std::vector<Vertex24> walk = Drawn();
    set.DrawAnimation("nope", nullptr, 22, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(SameVertices(Drawn(), walk));
    set.DrawAnimation("idle", nullptr, 22, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_FALSE(SameVertices(Drawn(), walk));
    // By time: 22/30 s of walk is frame 22 at room speed 30.
    set.DrawAnimationTime("walk", nullptr, 22.0f / 30.0f, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
    EXPECT_TRUE(SameVertices(Drawn(), walk));
}

// Parts of kinds the reader does not know are left out with a line each, and the rest loads.
TEST_F(SkeletonSprite, AFileWithUnknownKindsLoadsWithALineForEach) {
    WritePair(m_dir.path(), "rig", skeleton_fixture::kRig);
    std::string log;
    int index = AddPair("rig", &log);
    ASSERT_GE(index, 0) << log;
    for (const char* kind : {"attachment kind \"clipping\"", "slot timeline kind \"dark\"",
                             "bone timeline kind \"shear\"", "animation timeline kind \"transform\""})
        EXPECT_NE(log.find(std::string("Skeleton: skipped unknown ") + kind + "\n"), std::string::npos) << log;
}

// The additive slot draws with additive blending in a batch of its own; the game's mode comes back.
TEST_F(SkeletonSprite, AdditiveSlotsBlendAdditivelyAndRestoreTheGamesMode) {
    WritePair(m_dir.path(), "rig", skeleton_fixture::kRig);
    std::string log;
    CSprite* s = Sprite_Get(AddPair("rig", &log));
    ASSERT_TRUE(s) << log;
    GR_Draw_SetBlendMode(3);
    gfx::Recorder().Clear();
    s->skeletonSet->DrawAnimation("move", nullptr, 0, 50, 50, 1, 1, 0, 0xFFFFFF, 1);
    GR_D3D_Flush();
    EXPECT_EQ(gfx::Recorder().draws.size(), 2u); // the glow quad, then the cloth mesh
    const std::vector<std::string>& calls = gfx::Recorder().calls;
    auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    std::ptrdiff_t additive = at("SetRenderState 20 2"), back = at("SetRenderState 20 4");
    EXPECT_LT(additive, std::ptrdiff_t(calls.size()));
    EXPECT_LT(additive, back);
    EXPECT_LT(back, std::ptrdiff_t(calls.size()));
    EXPECT_EQ(g_DrawSettings.blendSource, 1u);
    EXPECT_EQ(g_DrawSettings.blendDest, 4u);
    GR_Draw_SetBlendMode(0);
}

// Through the sprite path a skeleton wholly outside the visible area is not drawn nor posed.
TEST_F(SkeletonSprite, TheSpritePathCullsSkeletonsOutsideTheView) {
    std::string log;
    CSprite* s = Sprite_Get(AddPair("hero", &log));
    ASSERT_TRUE(s) << log;
    g_VisibleBounds = VisibleBounds{0, 0, 200, 200};
    struct Case {
        float x, y;
        bool drawn;
    } cases[] = {{100, 100, true}, {-100, 100, false}, {100, 400, false}, {210, 100, true}};
    for (const Case& c : cases) {
        s->Draw(0, c.x, c.y, 1, 1, 0, 0xFFFFFF, 1);
        EXPECT_EQ(!Drawn().empty(), c.drawn) << c.x << "," << c.y;
        s->DrawSimple(0, c.x, c.y);
        EXPECT_EQ(!Drawn().empty(), c.drawn) << c.x << "," << c.y;
    }
}
