// 3D models: the text file, the per-texture draw cache and recolouring, on the recording device.
#include "render_fixture.h"

#include "render/d3d_model.h"
#include "render/device_textures.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/primitive3d.h"
#include "render/texture_table.h"

#include <clocale>
#include <cstring>
#include <locale>
#include <string>
#include <vector>

namespace {

class D3DModel : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        ASSERT_TRUE(Init());
        GR_DrawState_Reset();
        GR_DrawSettings_Reset();
        m_model = D3D_ModelCreate();
    }
    void TearDown() override {
        D3D_ModelFreeAll();
        GR_3D_Reset();
        GR_DrawState_Reset();
        GR_DrawSettings_Reset();
        GR_Texture_Shutdown();
        GR_D3D_FreeAllTextures();
        RecorderTest::TearDown();
    }
    void Add(int kind, std::vector<double> values) {
        D3D_ModelAddCommand(m_model, kind, values.data(), static_cast<int>(values.size()));
    }
    // The colours of every vertex drawn since the last call.
    std::vector<uint32_t> DrawnColours() {
        std::vector<uint32_t> out;
        for (const gfx::RecordedDraw& d : gfx::Recorder().draws) {
            for (size_t at = 0; at + sizeof(Vertex3D) <= d.vertices.size(); at += sizeof(Vertex3D)) {
                Vertex3D v;
                std::memcpy(&v, d.vertices.data() + at, sizeof v);
                out.push_back(v.colour);
            }
        }
        gfx::Recorder().Clear();
        return out;
    }
    int m_model = -1;
};

// Numbers written with a comma would break files shared between players.
struct CommaLocale {
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    CommaLocale() : saved(std::locale()) {
        std::setlocale(LC_ALL, "de_DE.UTF-8"); // where installed
        std::locale::global(std::locale(std::locale::classic(), new Comma));
    }
    ~CommaLocale() {
        std::locale::global(saved);
        std::setlocale(LC_ALL, "C");
    }
    std::locale saved;
};

TEST_F(D3DModel, FileTextIsExactInAnyLocale) {
    CommaLocale comma;
    Add(10, {0, 0, 0, 10, 10, 10, 1, 1});
    const std::string expected = "100\r\n1\r\n10     0.0000     0.0000     0.0000    10.0000    10.0000    10.0000"
                                 "     1.0000     1.0000     0.0000     0.0000\r\n";
    EXPECT_EQ(D3D_ModelToText(m_model), expected);

    D3D_ModelClear(m_model);
    Add(11, {0, 0, 0, 1, 1, 1, 1, 1, 1, 24});
    Add(3, {1.5, -2.25, 3, 16711680, 0.5});
    Add(42, {7});
    std::string text = D3D_ModelToText(m_model);
    EXPECT_NE(text.find("     1.0000    24.0000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" 16711680.0000"), std::string::npos) << text;

    int copy = D3D_ModelCreate();
    ASSERT_TRUE(D3D_ModelFromText(copy, text.data(), text.size()));
    ASSERT_EQ(D3D_ModelCommandCount(copy), 3);
    EXPECT_EQ(D3D_ModelCommand(copy, 0)->values[8], 1);
    EXPECT_EQ(D3D_ModelCommand(copy, 0)->values[9], 24);
    EXPECT_EQ(D3D_ModelCommand(copy, 1)->values[1], -2.25);
    EXPECT_EQ(D3D_ModelCommand(copy, 1)->values[3], 16711680);
    EXPECT_EQ(D3D_ModelCommand(copy, 2)->kind, 42); // kept, drawn as nothing
    EXPECT_EQ(D3D_ModelToText(copy), text);
}

TEST_F(D3DModel, ReaderRules) {
    struct Case {
        const char* text;
        bool loads;
        int commands;
    } cases[] = {
        {"100 \r\n1\r\n2 1 2 3\r\n", false, 0},
        {"", false, 0},
        {"\r\n\n100\n1\n2 1 2 3", true, 1},            // empty lines first, no line end last
        {"100\r2\r2 1 2 3\r\r2 4\r", true, 2},           // CR alone ends lines too
        {"100\n1000000000\n2 1 2 3\n2 4 5 6\n1\n", true, 3}, // a count beyond the data
        {"100\n-5\n2 1 2 3\n", true, 0},
        {"100\nabc\n2 1 2 3\n", true, 0},
    };
    for (const Case& c : cases) {
        Add(2, {9, 9, 9});
        EXPECT_EQ(D3D_ModelFromText(m_model, c.text, std::strlen(c.text)), c.loads) << c.text;
        EXPECT_EQ(D3D_ModelCommandCount(m_model), c.commands) << c.text;
    }
    // A short line keeps the values the line before it read.
    const char* shortLine = "100\n2\n2 1 2 3\n2 4\n";
    ASSERT_TRUE(D3D_ModelFromText(m_model, shortLine, std::strlen(shortLine)));
    const ModelCommand* second = D3D_ModelCommand(m_model, 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->values[0], 4);
    EXPECT_EQ(second->values[1], 2);
    EXPECT_EQ(second->values[2], 3);
}

TEST_F(D3DModel, DrawCachePerTextureAndRecolouring) {
    int a = GR_Texture_Create(16, 16, false), b = GR_Texture_Create(16, 16, false);
    Add(0, {4});
    Add(2, {0, 0, 0});
    Add(3, {1, 0, 0, 255, 1});
    Add(2, {0, 1, 0});
    Add(1, {});
    g_DrawState.colour = 0xFF00FF00u;
    D3D_ModelDraw(m_model, 0, 0, 0, a);
    EXPECT_EQ(DrawnColours(), (std::vector<uint32_t>{0xFF00FF00u, 0xFFFF0000u, 0xFF00FF00u}));
    D3D_ModelDraw(m_model, 0, 0, 0, b);
    EXPECT_EQ(D3D_ModelCacheNodes(m_model), 2);
    DrawnColours();

    // Later commands reach a new texture's recording only.
    Add(0, {1});
    Add(2, {5, 5, 5});
    Add(1, {});
    g_DrawState.colour = 0xFF0000FFu; // the mark clears the low bit
    D3D_ModelDraw(m_model, 0, 0, 0, a);
    EXPECT_EQ(D3D_ModelCacheNodes(m_model), 2);
    EXPECT_EQ(DrawnColours(), (std::vector<uint32_t>{0xFF0000FEu, 0xFFFF0000u, 0xFF0000FEu}));
    D3D_ModelDraw(m_model, 0, 0, 0, -1);
    EXPECT_EQ(DrawnColours().size(), 4u);

    // The texture is looked up at each draw: once freed it draws untextured.
    GR_Texture_Free(a);
    D3D_ModelDraw(m_model, 0, 0, 0, a);
    ASSERT_FALSE(gfx::Recorder().draws.empty());
    EXPECT_EQ(gfx::Recorder().draws[0].texture0, nullptr);
    DrawnColours();

    // Every vertex with its own colour: the stamp is 0 and nothing changes colour.
    int own = D3D_ModelCreate();
    std::vector<double> begin = {4}, vertex = {0, 0, 0, 255, 1};
    D3D_ModelAddCommand(own, 0, begin.data(), 1);
    for (int i = 0; i < 3; i++) D3D_ModelAddCommand(own, 3, vertex.data(), 5);
    D3D_ModelAddCommand(own, 1, nullptr, 0);
    D3D_ModelDraw(own, 0, 0, 0, -1);
    g_DrawState.colour = 0xFFFFFFFFu;
    DrawnColours();
    D3D_ModelDraw(own, 0, 0, 0, -1);
    EXPECT_EQ(DrawnColours(), std::vector<uint32_t>(3, 0xFFFF0000u));

    // The destroyed model's index is taken again.
    D3D_ModelDestroy(own);
    EXPECT_FALSE(D3D_ModelExists(own));
    EXPECT_EQ(D3D_ModelCreate(), own);
}

TEST_F(D3DModel, ThreeDrawCallsAtTheGivenPlace) {
    Add(10, {0, 0, 0, 1, 1, 1, 1, 1});
    Add(0, {2});
    Add(2, {0, 0, 0});
    Add(2, {1, 0, 0});
    Add(1, {});
    D3D_ModelDraw(m_model, 100, 0, 0, -1);
    ASSERT_EQ(gfx::Recorder().draws.size(), 2u); // triangles and lines; no points
    EXPECT_EQ(gfx::Recorder().draws[0].primitiveCount, 12u);
    EXPECT_EQ(gfx::Recorder().draws[1].type, gfx::kLineList);
    EXPECT_EQ(GR_D3D_GetMatrix(2).m[12], 0.0f); // the world matrix is back as it was
    gfx::Recorder().Clear();
    // A device that refuses buffers skips the lists with a line on the console.
    gfx::Recorder().failVertexBuffers = true;
    D3D_ModelReleaseBuffers();
    std::string out = CaptureStdout([&] { D3D_ModelDraw(m_model, 0, 0, 0, -1); });
    gfx::Recorder().failVertexBuffers = false;
    EXPECT_TRUE(gfx::Recorder().draws.empty());
    EXPECT_NE(out.find("vertex buffer"), std::string::npos) << out;
}

} // namespace
