// The 3D primitive builder, the solids and the graphics recorder, on the recording device.
#include "render_fixture.h"

#include "render/device_textures.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/graphics_recorder.h"
#include "render/primitive3d.h"
#include "render/texture_table.h"

#include <cstring>
#include <vector>

namespace {

// The recorder keeps vertices as raw bytes. Copying them avoids reading floats through a byte
// pointer, and the division drops an incomplete vertex at the end.
std::vector<Vertex3D> VerticesOf(const gfx::RecordedDraw& d) {
    std::vector<Vertex3D> out(d.vertices.size() / sizeof(Vertex3D));
    if (!out.empty()) std::memcpy(out.data(), d.vertices.data(), out.size() * sizeof(Vertex3D));
    return out;
}

// The triangles of a strip or fan as vertex x values, each turned to the winding of the first.
std::vector<std::vector<float>> Triangles(int type, const std::vector<float>& x) {
    std::vector<std::vector<float>> out;
    // Written as i + 2 < size so that fewer than three vertices give no triangles; size() - 2
    // would wrap round, being unsigned.
    for (size_t i = 0; i + 2 < x.size(); i++) {
        // Fan triangles share vertex 0. In a strip the winding flips with each step, so odd
        // triangles are listed backwards: 0, 1, 2, 3 gives {0, 1, 2} and {3, 2, 1}.
        if (type == gfx::kTriangleFan)
            out.push_back({x[0], x[i + 1], x[i + 2]});
        else if (i % 2 == 0)
            out.push_back({x[i], x[i + 1], x[i + 2]});
        else
            out.push_back({x[i + 2], x[i + 1], x[i]});
    }
    return out;
}

std::vector<float> Xs(const std::vector<Vertex3D>& v) {
    std::vector<float> out;
    for (const Vertex3D& p : v) out.push_back(p.x);
    return out;
}

class Primitive3D : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        ASSERT_TRUE(Init());
        GR_DrawState_Reset();
        GR_DrawSettings_Reset();
    }
    // Textures are released while the recording device is still selected; the base TearDown then
    // puts the OpenGL backend back, so it has to come last.
    void TearDown() override {
        GR_3D_Reset();
        GR_DrawState_Reset();
        GR_DrawSettings_Reset();
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        RecorderTest::TearDown();
    }
    // The draws that reached the device since the last call, with their vertices.
    std::vector<gfx::RecordedDraw> Draws() {
        // Primitives may still wait in the batch, so the flush comes first. The draws are copied
        // out before Clear empties the log.
        GR_D3D_Flush();
        std::vector<gfx::RecordedDraw> out = gfx::Recorder().draws;
        gfx::Recorder().Clear();
        return out;
    }
};

TEST_F(Primitive3D, RecorderTurnsStripsAndFansIntoLists) {
    std::vector<Vertex3D> v(5);
    for (int i = 0; i < 5; i++) v[i] = Vertex3D{float(i), 0, 0, 0, 0, 0, 0, 0, 0};
    bool flags[5] = {};
    // list picks the recorder's output list: 0 for triangles, 1 for lines, 2 for points. Too few
    // vertices for one primitive must leave that list empty.
    struct Case {
        int type, count, list;
        std::vector<float> expected;
    } cases[] = {
        {gfx::kTriangleStrip, 5, 0, {0, 1, 2, 3, 2, 1, 2, 3, 4}},
        {gfx::kTriangleFan, 4, 0, {0, 1, 2, 0, 2, 3}},
        {gfx::kLineStrip, 4, 1, {0, 1, 1, 2, 2, 3}},
        {gfx::kTriangleStrip, 2, 0, {}},
        {gfx::kLineStrip, 1, 1, {}},
        {gfx::kPointList, 3, 2, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, since its lists would otherwise still hold the vertices of
        // the case before.
        GraphicsRecorder r(-1, 0);
        r.Record(c.type, c.count, v.data(), flags);
        EXPECT_EQ(Xs(r.Lists(c.list).vertices), c.expected) << c.type << " of " << c.count;
    }
}

TEST_F(Primitive3D, LongPrimitivesDrawInPiecesThatJoin) {
    for (int type : {gfx::kTriangleStrip, gfx::kTriangleFan}) {
        GR_3D_PrimitiveBegin(type, -1);
        std::vector<float> all;
        for (int i = 0; i < 2500; i++) {
            GR_3D_Vertex(float(i), float(i % 7), 0);
            all.push_back(float(i));
        }
        GR_3D_PrimitiveEnd();
        std::vector<gfx::RecordedDraw> draws = Draws();
        ASSERT_EQ(draws.size(), 3u) << type;
        std::vector<std::vector<float>> pieces;
        for (const gfx::RecordedDraw& d : draws) {
            EXPECT_EQ(d.type, type);
            // Nine fields of four bytes: position, normal, colour, u and v.
            EXPECT_EQ(d.stride, 36u);
            for (auto& t : Triangles(type, Xs(VerticesOf(d)))) pieces.push_back(t);
        }
        // Strict equality also checks the joins. Triangles takes the first triangle of a piece as
        // unflipped, so a strip piece that started on an odd triangle would come out reversed
        // here, and a fan piece has to start with vertex 0 again.
        EXPECT_EQ(pieces, Triangles(type, all)) << type;
    }
    // A triangle list keeps whole triangles: a piece of 999, then the rest.
    GR_3D_PrimitiveBegin(gfx::kTriangleList, -1);
    for (int i = 0; i < 1002; i++) GR_3D_Vertex(float(i), 0, 0);
    GR_3D_PrimitiveEnd();
    size_t vertices = 0;
    for (const gfx::RecordedDraw& d : Draws()) vertices += VerticesOf(d).size();
    EXPECT_EQ(vertices, 1002u);
    // A second end draws the same vertices again.
    GR_3D_PrimitiveBegin(gfx::kLineList, -1);
    GR_3D_Vertex(0, 0, 0);
    GR_3D_Vertex(1, 0, 0);
    GR_3D_PrimitiveEnd();
    GR_3D_PrimitiveEnd();
    size_t lines = 0;
    for (const gfx::RecordedDraw& d : Draws()) lines += d.primitiveCount;
    EXPECT_EQ(lines, 2u);
}

TEST_F(Primitive3D, SolidsTessellate) {
    // Type and vertex count of each draw since the last call. It goes through Draws, which empties
    // the log, so every solid is judged alone.
    auto sizes = [this] {
        std::vector<std::pair<int, size_t>> out;
        for (const gfx::RecordedDraw& d : Draws()) out.push_back({d.type, VerticesOf(d).size()});
        return out;
    };
    using P = std::vector<std::pair<int, size_t>>;
    GR_3D_DrawCylinder(0, 0, 0, 10, 10, 10, -1, 1, 1, true, 4);
    // Four steps need five rim points because the first is repeated to close the circle: each cap
    // is a centre plus 5, the side is 2 x 5.
    EXPECT_EQ(sizes(), (P{{gfx::kTriangleFan, 6}, {gfx::kTriangleStrip, 10}, {gfx::kTriangleFan, 6}}));
    GR_3D_DrawCylinder(0, 0, 0, 10, 10, 10, -1, 1, 1, false, 2);
    // Two steps are raised to three, as 8 = 2 x (3 + 1), and without caps the side strip is the
    // only draw.
    EXPECT_EQ(sizes(), (P{{gfx::kTriangleStrip, 8}}));
    GR_3D_DrawCone(0, 0, 0, 10, 10, 10, -1, 1, 1, true, 500);
    // 500 steps are cut to 128: the side has 2 x 129 vertices, the base a centre plus 129.
    EXPECT_EQ(sizes(), (P{{gfx::kTriangleStrip, 258}, {gfx::kTriangleFan, 130}}));
    GR_3D_DrawEllipsoid(0, 0, 0, 10, 10, 10, -1, 1, 1, 24);
    P bands = sizes();
    // 24 steps give half as many bands, each a strip of 2 x 25 vertices.
    EXPECT_EQ(bands, P(12, {gfx::kTriangleStrip, 50}));
    GR_3D_DrawEllipsoid(0, 0, 0, 10, 10, 10, -1, 1, 1, 3);
    EXPECT_EQ(sizes().size(), 2u);

    GR_3D_DrawBlock(0, 0, 0, 10, 10, 10, -1, 1, 1);
    std::vector<gfx::RecordedDraw> block = Draws();
    ASSERT_EQ(block.size(), 1u);
    std::vector<Vertex3D> v = VerticesOf(block[0]);
    // Six faces of two triangles with three vertices each, so index 6 is where the second face
    // starts.
    ASSERT_EQ(v.size(), 36u);
    EXPECT_EQ(v[6].nz, 1.0f); // the second face is the top one
    EXPECT_EQ(v[6].z, 10.0f);

    // A wall of no length draws nothing and leaves texture repeat as it was.
    GR_Texture_SetRepeat(false);
    GR_3D_DrawWall(5, 5, 0, 5, 5, 10, -1, 1, 1);
    EXPECT_TRUE(Draws().empty());
    EXPECT_FALSE(GR_Texture_GetRepeat());
    GR_3D_DrawWall(0, 0, 0, 10, 0, 10, -1, 2, 3);
    std::vector<gfx::RecordedDraw> wall = Draws();
    ASSERT_EQ(wall.size(), 1u);
    v = VerticesOf(wall[0]);
    ASSERT_EQ(v.size(), 4u);
    // A wall running along +x faces -y. Its third vertex carries the full repeat counts, 2 across
    // and 3 down.
    EXPECT_EQ(v[0].ny, -1.0f);
    EXPECT_EQ(v[2].u, 2.0f);
    EXPECT_EQ(v[2].v, 3.0f);
    // Also holds after a wall that was really drawn: repeat was off before the call and is off
    // again after it.
    EXPECT_FALSE(GR_Texture_GetRepeat());
}

TEST_F(Primitive3D, ColourMarksAndPageEntries) {
    g_DrawState.colour = 0xFF00FF01u; // green, with a low bit that the mark clears
    GR_3D_PrimitiveBegin(gfx::kPointList, -1);
    GR_3D_Vertex(0, 0, 0);
    GR_3D_VertexColour(1, 0, 0, 255, 0.5);
    GR_3D_VertexColour(2, 0, 0, 254, 2);
    GR_3D_VertexColour(3, 0, 0, 0xFF0000, -1);
    GR_3D_PrimitiveEnd();
    std::vector<gfx::RecordedDraw> draws = Draws();
    ASSERT_EQ(draws.size(), 1u);
    std::vector<Vertex3D> v = VerticesOf(draws[0]);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].colour, 0xFF00FF00u);
    // Colours go in with red in the low byte and come out as ARGB. Points 1 to 3 have red's lowest
    // bit set, so 254 becomes 0xFF and pure blue gains 0x01 in red. Alpha is limited to 0..1 and
    // cut to a whole number: 0.5 gives 127 (0x7F), 2 gives 0xFF, -1 gives 0.
    EXPECT_EQ(v[1].colour, 0x7FFF0000u);
    EXPECT_EQ(v[2].colour, 0xFFFF0000u);
    EXPECT_EQ(v[3].colour, 0x000100FFu);

    // u and v map into the entry's place on its page; unknown values draw untextured.
    int page = GR_Texture_Create(256, 256, false);
    TPageEntry entry{};
    entry.x = 64;
    entry.y = 128;
    entry.cropWidth = 32;
    entry.cropHeight = 64;
    entry.texture = static_cast<int16_t>(page);
    int64_t handle = GR_TPage_Handle(&entry);
    GR_3D_PrimitiveBegin(gfx::kPointList, handle);
    GR_3D_VertexTexture(0, 0, 0, 0.5f, 0.5f);
    GR_3D_PrimitiveEnd();
    GR_3D_PrimitiveBegin(gfx::kPointList, 12345678);
    GR_3D_VertexTexture(0, 0, 0, 0.5f, 0.5f);
    GR_3D_PrimitiveEnd();
    draws = Draws();
    ASSERT_EQ(draws.size(), 2u);
    v = VerticesOf(draws[0]);
    // u = (64 + 0.5 x 32) / 256 = 0.3125 and v = (128 + 0.5 x 64) / 256 = 0.625.
    EXPECT_FLOAT_EQ(v[0].u, 0.3125f);
    EXPECT_FLOAT_EQ(v[0].v, 0.625f);
    EXPECT_NE(draws[0].texture0, nullptr);
    EXPECT_EQ(draws[1].texture0, nullptr);
    EXPECT_FLOAT_EQ(VerticesOf(draws[1])[0].u, 0.5f);
    // The entry is a local variable, so its handle must not stay registered after the test
    // returns.
    GR_TPage_ForgetHandle(&entry);
}

} // namespace
