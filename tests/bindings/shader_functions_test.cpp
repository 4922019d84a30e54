// Shaders from the game data, applied and fed through the script functions: pixels on the OpenGL
// device of an offscreen window, uploads and flushes on the recording device.
#include "../render/shader_corpus.h"
#include "draw_fixture.h"
#include "render/shader.h"

#include <vector>

using namespace draw_fixture;
using namespace shader_corpus;

namespace {

// SetHlsl takes both stages together, so an entry built here carries a vertex and a pixel source
// even when one of them is meant not to compile.
gamepack::Shader Pair(const char* name, const char* vertex, const char* pixel) {
    gamepack::Shader s;
    s.name = name;
    s.SetHlsl(vertex, pixel);
    return s;
}

// These values are passed to the script functions as shader indices, so their order must match the
// list in Corpus(): kTwoSamplers is 5 because "sh_samplers" is the sixth entry. Insert or move an
// entry in both places.
enum : int { kPass, kUniformColour, kRegisters, kVpos, kFace, kTwoSamplers, kLights, kNoHlsl, kBrokenVertex };

std::vector<gamepack::Shader> Corpus() {
    gamepack::Shader none;
    none.name = "sh_other_target";
    // Filling one source slot directly, without SetHlsl, gives the entry kNoHlsl stands for.
    none.sources[0] = "void main() {}";
    return {Pair("sh_pass", kPassVertex, kPassPixel),
            Pair("sh_uniform", kPlainVertex, kUniformColourPixel),
            Pair("sh_registers", kPlainVertex, kRegistersPixel),
            Pair("sh_vpos", kPlainVertex, kVposPixel),
            Pair("sh_face", kPlainVertex, kFacePixel),
            Pair("sh_samplers", kPassVertex, kTwoSamplersPixel),
            Pair("sh_lights", kLightsVertex, kColourPixel),
            none,
            Pair("sh_broken_vertex", kBroken, kColourPixel)};
}

// A one-row array of reals; the call it is handed to releases it.
VMValue MakeArrayOf(const std::vector<double>& items) {
    VMValue a{};
    a.kind = VALUE_ARRAY;
    for (size_t i = 0; i < items.size(); i++) {
        VMValue v = MakeReal(items[i]);
        ScriptArray_SetElement(&a, &v, static_cast<int>(i));
    }
    return a;
}

// Sprite 1: 4 x 4, a different colour in each quadrant, so that a turned or shifted picture shows.
gamepack::Sprite Quadrants() {
    gamepack::Sprite s;
    s.name = "spr_quadrants";
    // Pixels here are 0xRRGGBBAA, while those read back from the device are 0xAARRGGBB: opaque red
    // is 0xFF0000FF here and 0xFFFF0000 there. The bottom-right quadrant is white with alpha 0x80,
    // or 128, which the alpha test below relies on.
    gamepack::Image image = gamepack::Image::Filled(4, 4, 0xFF0000FF);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            image.Set(x, y, x < 2 ? (y < 2 ? 0xFF0000FF : 0x00FF00FF) : (y < 2 ? 0x0000FFFF : 0xFFFFFF80));
    s.frames.push_back(image);
    return s;
}

class ShaderDraw : public DrawCall {
protected:
    void AddToGame(gamepack::GameWriter& w) override {
        w.shaders = Corpus();
        w.sprites.push_back(Quadrants());
    }
    void TearDown() override {
        // Some tests end with a shader still set, so it is reset while the device still exists.
        // The check covers a test that has no device.
        if (GR_D3D_Device()) Do("shader_reset");
        DrawCall::TearDown();
    }
    // Rows follow one another without padding, so screen pixel (px, py) is at index (py - y) * w +
    // (px - x). A failed read is recorded as a test failure and the test goes on.
    std::vector<uint32_t> Region(int x, int y, int w, int h) {
        std::vector<uint32_t> pixels(size_t(w) * h);
        EXPECT_TRUE(GR_D3D_Device()->ReadBackBuffer(x, y, w, h, pixels.data()));
        return pixels;
    }
    int Uniform(int shader, const char* name) {
        return static_cast<int>(Real("shader_get_uniform", {shader, name}));
    }
};

TEST_F(ShaderDraw, PassThroughDrawsLikeFixedFunction) {
    EXPECT_EQ(Real("shader_is_compiled", {kPass}), 1);
    EXPECT_EQ(Real("shaders_are_supported"), 1);
    // Both runs use this same clear and drawing sequence, so the shader is the only thing that can
    // make the results differ.
    auto draw = [&] {
        GR_D3D_Clear(kBlack, 1.0f, 0, 7);
        Do("draw_sprite_ext", {1, 0, 101, 37, 3, 2, 0, 0xFFFFFF, 1});
        Do("draw_sprite", {0, 1, 20, 20});
        return Region(90, 30, 40, 30);
    };
    std::vector<uint32_t> fixed = draw();
    Do("shader_set", {kPass});
    std::vector<uint32_t> shaded = draw();
    Do("shader_reset");
    EXPECT_EQ(fixed, shaded);
    // The 4 x 4 sprite scaled by 3 and 2 covers 12 x 8 pixels, each quadrant 6 x 4. The origin is
    // at index 7 * 40 + 11 = 291; the next quadrant is 4 rows down or 6 columns right.
    EXPECT_EQ(fixed[(37 - 30) * 40 + (101 - 90)], kRed); // the top-left quadrant at the origin
    EXPECT_EQ(fixed[(37 + 4 - 30) * 40 + (101 - 90)], kGreen);
    EXPECT_EQ(fixed[(37 - 30) * 40 + (101 + 6 - 90)], kBlue);

    // The alpha test applies to the shader's colour as to the fixed pipeline's.
    Do("draw_set_alpha_test", {1});
    // The reference lies between the translucent quadrant's alpha of 128 and the 255 of the
    // others, so just that quadrant is dropped and the black clear shows through.
    Do("draw_set_alpha_test_ref_value", {200});
    std::vector<uint32_t> tested = draw();
    Do("shader_set", {kPass});
    std::vector<uint32_t> testedShaded = draw();
    Do("shader_reset");
    Do("draw_set_alpha_test", {0});
    EXPECT_EQ(tested, testedShaded);
    EXPECT_NE(fixed[(37 + 4 - 30) * 40 + (101 + 6 - 90)], kBlack); // the translucent quadrant
    EXPECT_EQ(tested[(37 + 4 - 30) * 40 + (101 + 6 - 90)], kBlack);
}

TEST_F(ShaderDraw, UniformsReachTheirRegisters) {
    Do("shader_set", {kUniformColour});
    Do("shader_set_uniform_f", {Uniform(kUniformColour, "u_colour"), 1, 0, 0, 1});
    Do("draw_rectangle", {10, 10, 20, 20, 0});
    EXPECT_EQ(Pixel(15, 15), kRed);

    // u_tint and u_alpha share a register: each upload writes only its own components.
    Do("shader_set", {kRegisters});
    // Alpha goes first on purpose: if the three-component tint upload also wrote the fourth
    // component, this 1 would be lost.
    Do("shader_set_uniform_f", {Uniform(kRegisters, "u_alpha"), 1});
    Do("shader_set_uniform_f", {Uniform(kRegisters, "u_tint"), 0, 1, 0});
    Do("draw_rectangle", {30, 10, 40, 20, 0});
    EXPECT_EQ(Pixel(35, 15), kGreen);
    Do("shader_set_uniform_i", {Uniform(kRegisters, "u_mode"), 2});
    Do("draw_rectangle", {50, 10, 60, 20, 0});
    EXPECT_EQ(Pixel(55, 15), kBlue);
    // Read in threes, the second group, 1, 0, 1, is the magenta expected below.
    VMValue list = MakeArrayOf({0, 0, 0, 1, 0, 1});
    Do("shader_set_uniform_f_array", {Uniform(kRegisters, "u_list"), list});
    Do("shader_set_uniform_i", {Uniform(kRegisters, "u_flag"), 1});
    Do("draw_rectangle", {70, 10, 80, 20, 0});
    EXPECT_EQ(Pixel(75, 15), 0xFFFF00FFu);
    EXPECT_EQ(printed, "");
}

TEST_F(ShaderDraw, ScreenPositionAndFacing) {
    Do("shader_set", {kVpos});
    Do("draw_rectangle", {0, 0, 60, 60, 0});
    // Red holds x and green holds y: 10 is 0x0A and 20 is 0x14. A vertical flip would change the
    // green byte.
    EXPECT_EQ(Pixel(10, 20), 0xFF0A1400u);
    EXPECT_EQ(Pixel(57, 3), 0xFF390300u);

    Do("shader_set", {kFace});
    Do("draw_triangle", {100, 100, 140, 100, 100, 140, 0}); // clockwise on screen: the front
    // Swapping the last two corners reverses the winding, and the pixel must still be drawn, so
    // back faces may not be culled.
    Do("draw_triangle", {200, 100, 200, 140, 240, 100, 0}); // the same seen from behind
    EXPECT_EQ(Pixel(105, 105), kGreen);
    EXPECT_EQ(Pixel(205, 105), kRed);
}

TEST_F(ShaderDraw, SecondSamplerSamplesTheStageTexture) {
    // The index found here is also the stage that texture_set_stage is given below.
    int sampler = static_cast<int>(Real("shader_get_sampler_index", {kTwoSamplers, "u_second"}));
    EXPECT_EQ(sampler, 1);
    EXPECT_EQ(Real("shader_get_sampler_index", {kTwoSamplers, "qv_BaseTexture"}), 0);
    EXPECT_EQ(Real("shader_get_sampler_index", {kTwoSamplers, "u_missing"}), -1);
    double surface = Real("surface_create", {16, 16});
    Do("surface_set_target", {surface});
    // Script colours keep blue in the high byte, 0xBBGGRR.
    Do("draw_clear", {0xFF0000}); // blue
    Do("surface_reset_target");
    VMValue texture = Call("surface_get_texture", {surface});
    Do("shader_set", {kTwoSamplers});
    Do("texture_set_stage", {sampler, texture});
    Do("draw_sprite", {0, 0, 20, 20}); // the red frame, sampled only for its alpha
    // Blue can come only from the surface on stage 1, since the sprite's own frame is red.
    EXPECT_EQ(Pixel(20, 20), kBlue);
    Do("shader_reset");
    Do("surface_free", {surface});
}

} // namespace
