// 3D drawing on pixels: lights, fog, culling, flat shading and models, through the d3d built-ins on
// the OpenGL device.
#include "draw_fixture.h"

#include "../foundation/save_area_fixture.h"
#include "app/startup_input.h"
#include "render/d3d_lights.h"
#include "render/d3d_model.h"
#include "render/primitive3d.h"
#include "services/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace draw_fixture;

namespace {

// White as vertices that take the drawing colour carry it: the low bit of blue marks them.
constexpr uint32_t kMarkedWhite = 0xFFFFFFFE;

int Red(uint32_t p) { return static_cast<int>(p >> 16 & 0xFF); }
int Green(uint32_t p) { return static_cast<int>(p >> 8 & 0xFF); }

// A camera at the origin looking along +z, 90 degrees high: a point (x, y, z) lands on pixel
// (320 + 240 x / z, 240 - 240 y / z).
class Draw3D : public DrawCall {
protected:
    void SetUp() override {
        DrawCall::SetUp();
        if (IsSkipped()) return;
        Do("d3d_start");
        Do("d3d_set_projection_ext", {0, 0, 0, 0, 0, 1, 0, 1, 0, 90, 4.0 / 3, 1, 32000});
        Do("draw_set_colour", {kWhiteScript});
    }
    void TearDown() override {
        if (GR_D3D_Device()) {
            for (const char* name : {"d3d_set_lighting", "d3d_set_culling"}) Do(name, {0});
            Do("d3d_set_shading", {1});
            Do("d3d_set_fog", {0, 0, 0, 1});
            Do("d3d_light_define_ambient", {-1});
            for (int i = 0; i < 8; i++) Do("d3d_light_enable", {i, 0});
            Do("d3d_end");
        }
        D3D_ModelFreeAll();
        GR_3D_Reset();
        D3D_LightsReset();
        DrawCall::TearDown();
    }
    // A square of half size h around (x, y, z) with one normal for its four corners.
    void Square(float x, float y, float z, float h, float nx, float ny, float nz) {
        Do("d3d_primitive_begin", {kTriangleFan});
        const float corners[4][2] = {{-h, -h}, {-h, h}, {h, h}, {h, -h}};
        for (const auto& c : corners) Do("d3d_vertex_normal", {x + c[0], y + c[1], z, nx, ny, nz});
        Do("d3d_primitive_end");
    }
    uint32_t At(float x, float y, float z) {
        return Pixel(static_cast<int>(std::lround(320 + 240 * x / z)), static_cast<int>(std::lround(240 - 240 * y / z)));
    }
};

TEST_F(Draw3D, DirectionalLightAndAmbient) {
    Do("d3d_set_lighting", {1});
    Do("d3d_light_define_ambient", {0});
    Do("d3d_light_define_direction", {0, 0, 0, 1, kWhiteScript}); // shining away from the camera
    Do("d3d_light_enable", {0, 1});
    Square(-50, 0, 100, 10, 0, 0, -1); // facing the camera and the light
    Square(50, 0, 100, 10, 0, 0, 1);   // facing away
    EXPECT_EQ(printed, "");
    EXPECT_EQ(At(-50, 0, 100), kMarkedWhite);
    EXPECT_EQ(At(50, 0, 100), kBlack);

    // A disabled light leaves only the ambient light, the same on both sides.
    Do("d3d_light_enable", {0, 0});
    Do("d3d_light_define_ambient", {0x808080});
    Square(-50, 0, 100, 10, 0, 0, -1);
    Square(50, 0, 100, 10, 0, 0, 1);
    EXPECT_NEAR(Red(At(-50, 0, 100)), 0x80, 1);
    EXPECT_EQ(At(-50, 0, 100), At(50, 0, 100));
}

TEST_F(Draw3D, PointLightFadesWithDistance) {
    Do("d3d_set_lighting", {1});
    Do("d3d_light_define_ambient", {0});
    Do("d3d_light_define_point", {3, 0, 0, 0, 1000, kWhiteScript});
    Do("d3d_light_enable", {3, 1});
    // Small squares straight ahead of the light: 1 / (1 + d / range) of white.
    struct Case {
        float x, z, h;
    } cases[] = {{-100, 200, 4}, {100, 600, 12}, {0, 1500, 30}};
    for (const Case& c : cases) Square(c.x, 0, c.z, c.h, 0, 0, -1);
    for (const Case& c : cases) {
        float d = std::sqrt(c.x * c.x + c.z * c.z), lit = c.z / d; // the light meets the square aslant
        int expected = d > 1000 ? 0 : static_cast<int>(std::lround(255 * lit / (1 + d / 1000)));
        EXPECT_NEAR(Red(At(c.x, 0, c.z)), expected, 3) << c.z;
    }
}

TEST_F(Draw3D, LinearFogOnDepth) {
    Do("d3d_set_fog", {1, kRedScript, 100, 200});
    Square(-60, 0, 150, 10, 0, 0, -1);
    Square(60, 0, 250, 10, 0, 0, -1);
    uint32_t half = At(-60, 0, 150);
    EXPECT_EQ(Red(half), 255);
    EXPECT_NEAR(Green(half), 128, 2);
    EXPECT_EQ(At(60, 0, 250), kRed); // beyond the end
    Do("d3d_set_fog", {0, kRedScript, 100, 200});
    Square(-60, 0, 150, 10, 0, 0, -1);
    EXPECT_EQ(At(-60, 0, 150), kMarkedWhite);

    // A device with vertex fog only fogs by the distance from the eye (range fog).
    uint32_t caps = g_Display.caps.rasterCaps;
    g_Display.caps.rasterCaps = gfx::kRasterFogVertex;
    RenderStateCache::SetRenderState(16, 0); // such a device never had a table fog mode
    Do("d3d_set_fog", {1, kRedScript, 100, 200});
    Square(-60, 0, 150, 10, 0, 0, -1);
    g_Display.caps.rasterCaps = caps;
    RenderStateCache::SetRenderState(16, 3);
    double kept = (200 - std::sqrt(60.0 * 60 + 150 * 150)) / 100;
    EXPECT_NEAR(Green(At(-60, 0, 150)), kept * 254, 3);
}

TEST_F(Draw3D, VirtualButtonsDrawInWindowPixelsAndLeaveTheSceneAsItWas) {
    StartUp_SetButtonOverlay(DebugOverlay_BeginDraw, DebugOverlay_EndDraw);
    Do("d3d_set_fog", {1, kRedScript, 100, 200});
    gfx::Matrix before[3];
    for (int i = 0; i < 3; i++) before[i] = GR_D3D_GetMatrix(i);
    int32_t viewport[4];
    std::memcpy(viewport, g_Viewport, sizeof viewport);
    const float quad[] = {10, 10, 30, 10, 30, 30, 30, 30, 10, 30, 10, 10};
    StartUp_DrawButtonTriangles(quad, 6);
    StartUp_SetButtonOverlay(nullptr, nullptr);
    EXPECT_EQ(Pixel(20, 20), kWhite); // unfogged, at its window pixels
    EXPECT_EQ(Pixel(35, 20), kBlack);
    for (int i = 0; i < 3; i++) {
        gfx::Matrix after = GR_D3D_GetMatrix(i);
        EXPECT_EQ(std::memcmp(before[i].m, after.m, sizeof after.m), 0) << i;
    }
    EXPECT_EQ(std::memcmp(viewport, g_Viewport, sizeof viewport), 0);
    // The next draw of the game is fogged and placed as before.
    Square(-60, 0, 150, 10, 0, 0, -1);
    EXPECT_EQ(Red(At(-60, 0, 150)), 255);
    EXPECT_NEAR(Green(At(-60, 0, 150)), 128, 2);
}

// A game shader that passes position and colour through: the device's fog must still fall on it.
class Draw3DShaded : public Draw3D {
protected:
    void AddToGame(gamepack::GameWriter& w) override {
        gamepack::Shader s;
        s.name = "sh_plain";
        s.SetHlsl(R"(
struct VertexIn { float4 position : POSITION; float4 colour : COLOR0; };
struct VertexOut { float4 position : POSITION; float4 colour : COLOR0; };
uniform float4x4 qv_Matrices[5];
VertexOut main(VertexIn v) {
    VertexOut o;
    o.position = mul(qv_Matrices[4], v.position);
    o.colour = v.colour;
    return o;
}
)",
                  "float4 main(float4 colour : COLOR0) : COLOR0 { return colour; }\n");
        w.shaders = {s};
    }
    void TearDown() override {
        if (GR_D3D_Device()) Do("shader_reset");
        Draw3D::TearDown();
    }
};

TEST_F(Draw3DShaded, FogFallsOnShaderOutputAsOnTheBuiltInPipeline) {
    // Pure white first: a fog colour of all ones once went unsent.
    Do("draw_set_colour", {kRedScript});
    Do("d3d_set_fog", {1, kWhiteScript, 100, 200});
    auto scene = [&] {
        GR_D3D_Clear(kBlack, 1.0f, 0, 7);
        Square(-60, 0, 120, 10, 0, 0, -1);
        Square(0, 0, 170, 10, 0, 0, -1);
        Square(60, 0, 250, 10, 0, 0, -1);
        GR_D3D_Flush();
        std::vector<uint32_t> strip(640 * 20);
        EXPECT_TRUE(GR_D3D_Device()->ReadBackBuffer(0, 230, 640, 20, strip.data()));
        return strip;
    };
    std::vector<uint32_t> builtIn = scene();
    EXPECT_NEAR(Green(At(-60, 0, 120)), 51, 2); // a fifth of the way into the fog
    EXPECT_NEAR(Green(At(0, 0, 170)), 179, 2);
    EXPECT_EQ(At(60, 0, 250) & 0xFFFFFF, 0xFFFFFFu); // beyond the end: all fog
    Do("shader_set", {0});
    std::vector<uint32_t> shaded = scene();
    Do("shader_reset");
    ASSERT_EQ(printed, "");
    int worst = 0;
    for (size_t i = 0; i < builtIn.size(); i++)
        for (int shift : {0, 8, 16})
            worst = std::max(worst, std::abs(int(builtIn[i] >> shift & 0xFF) - int(shaded[i] >> shift & 0xFF)));
    EXPECT_LE(worst, 2);
    EXPECT_NEAR(Green(shaded[(240 - 230) * 640 + 320]), 179, 2);
}

TEST_F(Draw3D, CullingAndFlatShading) {
    Do("d3d_end");
    Do("d3d_set_projection_ortho", {0, 0, 640, 480, 0});
    Do("d3d_set_culling", {1});
    auto triangle = [this](std::initializer_list<std::pair<float, float>> points) {
        Do("d3d_primitive_begin", {kTriangleList});
        for (auto [x, y] : points) Do("d3d_vertex", {x, y, 0});
        Do("d3d_primitive_end");
    };
    triangle({{10, 10}, {50, 10}, {10, 50}});    // clockwise on screen: kept
    triangle({{110, 10}, {110, 50}, {150, 10}}); // counter-clockwise: removed
    EXPECT_EQ(Pixel(20, 20), kMarkedWhite);
    EXPECT_EQ(Pixel(120, 20), kBlack);
    Do("d3d_set_culling", {0});
    triangle({{110, 10}, {110, 50}, {150, 10}});
    EXPECT_EQ(Pixel(120, 20), kMarkedWhite);

    // Flat shading takes the first vertex's colour.
    Do("d3d_set_shading", {0});
    Do("d3d_primitive_begin", {kTriangleList});
    Do("d3d_vertex_colour", {200, 10, 0, kRedScript, 1});
    Do("d3d_vertex_colour", {260, 10, 0, 0xFF0000, 1});
    Do("d3d_vertex_colour", {200, 70, 0, 0x00FF00, 1});
    Do("d3d_primitive_end");
    EXPECT_EQ(Pixel(240, 20), kRed);
    EXPECT_EQ(Pixel(205, 60), kRed);
}

TEST_F(Draw3D, SavedModelDrawsTheSamePixels) {
    SaveAreaFixture area;
    double model = 0;
    {
        VMValue r = Call("d3d_model_create");
        model = r.val;
    }
    Do("d3d_model_block", {model, -10, -10, 90, 10, 10, 110, 1, 1});
    Do("d3d_model_ellipsoid", {model, 30, -10, 90, 50, 10, 110, 1, 1, 16});
    Do("d3d_model_draw", {model, 0, 0, 0, -1});
    std::vector<uint32_t> before;
    for (int x = 200; x < 460; x += 7) before.push_back(Pixel(x, 240));
    EXPECT_EQ(Pixel(320, 240), kMarkedWhite);
    VMValue saved = Call("d3d_model_save", {model, "models/shape.d3d"});
    EXPECT_EQ(saved.val, -1);

    GR_D3D_Clear(kBlack, 1.0f, 0, 7);
    VMValue copy = Call("d3d_model_create");
    VMValue loaded = Call("d3d_model_load", {copy.val, "models/shape.d3d"});
    EXPECT_EQ(loaded.val, 1);
    Do("d3d_model_draw", {copy.val, 0, 0, 0, -1});
    std::vector<uint32_t> after;
    for (int x = 200; x < 460; x += 7) after.push_back(Pixel(x, 240));
    EXPECT_EQ(after, before);

    VMValue missing = Call("d3d_model_load", {copy.val, "models/none.d3d"});
    EXPECT_EQ(missing.val, 0);
    EXPECT_TRUE(Reported("d3d_model_load - unable to find file models/none.d3d")) << printed;
    EXPECT_EQ(D3D_ModelCommandCount(static_cast<int>(copy.val)), 2); // unchanged
}

} // namespace
