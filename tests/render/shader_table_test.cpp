// The shader table from the game data, compile failures, and what the shader functions send to
// the recording device: uploads, flushes and texture stages.
#include "../bindings/builtin_call.h"
#include "../runtime/game_data_fixture.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/light_tables.h"
#include "render/matrices.h"
#include "render/shader.h"
#include "render/surface.h"
#include "render/texture_table.h"
#include "render_fixture.h"
#include "shader_corpus.h"

#include <cstring>

using namespace shader_corpus;

namespace {

gamepack::Shader Pair(const char* name, const char* vertex, const char* pixel) {
    gamepack::Shader s;
    s.name = name;
    s.SetHlsl(vertex, pixel);
    return s;
}

class ShaderTable : public RecorderTest {
protected:
    // Game data, errors and light tables are global, so they are reset before the device starts.
    // The base SetUp comes first because it selects the recording backend that Init needs.
    void SetUp() override {
        RecorderTest::SetUp();
        GameFile_ClearState();
        Error_Reset();
        g_CommandLine.errorDisplay = 0;
        GR_ShaderLights_Reset();
        ASSERT_TRUE(Init());
    }
    void TearDown() override {
        Code_Function_Free();
        Error_Reset();
        GR_ShaderLights_Reset();
        GR_DrawState_Reset();
        GR_DrawSettings_Reset();
        GameFile_ClearState();
        Surfaces_ClearState(); // surface ids count from 0 again, as in a new process
        RecorderTest::TearDown();
    }
    // Loads a game of these shaders and a 4 x 4 sprite, and registers the built-ins.
    std::string Load(std::vector<gamepack::Shader> shaders) {
        gamepack::GameWriter w;
        w.shaders = std::move(shaders);
        gamepack::Sprite s;
        s.name = "spr";
        s.frames.push_back(gamepack::Image::Filled(4, 4, 0xFF0000FF));
        w.sprites = {s};
        LoadResult r = LoadGameBytes(w.Build());
        EXPECT_TRUE(r.ok) << r.log;
        // Registering the built-ins prints text that no test looks at, so it is swallowed.
        CaptureStdout([] { InitQVLFunctions(); });
        g_CommandLine.errorDisplay = 0; // reports go to the console only
        GR_DrawState_Reset();
        GR_DrawSettings_Reset();
        // Tests count draws and calls from zero: the frame is opened first, then the log is
        // cleared of what loading and opening it recorded.
        GR_D3D_Start_Frame();
        gfx::Recorder().Clear();
        return r.log;
    }
    VMValue Call(const char* name, std::vector<Arg> args = {}) {
        return CallBuiltin(name, std::move(args), nullptr, nullptr, &printed);
    }
    // A result that is not a real gives -999999, which no test expects, so a wrong kind of value
    // shows up as a failed comparison. The value is released here.
    double Real(const char* name, std::vector<Arg> args = {}) {
        VMValue r = Call(name, std::move(args));
        double d = r.kind == VALUE_REAL ? r.val : -999999;
        FreeValue(&r);
        return d;
    }
    int Uniform(int shader, const char* name) {
        return static_cast<int>(Real("shader_get_uniform", {shader, name}));
    }
    // Four floats of a register of the pixel or vertex stage.
    std::vector<float> Register(gfx::ShaderStage stage, uint32_t reg) {
        const std::vector<float>& bank = gfx::Recorder().constants.Floats(stage);
        std::vector<float> r(4, -99.0f);
        // Register n starts at float 4 x n of the bank. Components beyond the bank's end keep -99,
        // which tells a register that was never reached from one holding zeros.
        for (uint32_t k = 0; k < 4 && reg * 4 + k < bank.size(); k++) r[k] = bank[reg * 4 + k];
        return r;
    }
    size_t Draws() const { return gfx::Recorder().draws.size(); }
    void Rectangle() { Real("draw_rectangle", {10, 10, 20, 20, 0}); }

    std::string printed;
};

// A one-row array of reals; the call it is handed to releases it.
VMValue MakeArrayOf(int count, double first = 1) {
    VMValue a{};
    // The kind is set by hand so that a count of 0 still gives an array, one without elements. The
    // array error case in NameLookups relies on this.
    a.kind = VALUE_ARRAY;
    for (int i = 0; i < count; i++) {
        VMValue v = MakeReal(first + i);
        ScriptArray_SetElement(&a, &v, i);
    }
    return a;
}

TEST_F(ShaderTable, LoadingKeepsFailuresForLater) {
    gamepack::Shader other;
    other.name = "sh_other";
    // Only the first source is filled and there is no HLSL pair, which is what makes the loader
    // report it as incompatible.
    other.sources[0] = "void main() {}";
    gamepack::Shader gap;
    gap.exists = false;
    gamepack::Shader extended = Pair("sh_extended", kPlainVertex, kColourPixel);
    // Version 2 brings a second set of program blocks. One block of each set is filled to check
    // that they land in separate members.
    extended.version = 2;
    extended.programs[1] = {1, 2, 3};
    extended.programsV2[0] = {4, 5};
    std::string log = Load({Pair("sh_pass", kPassVertex, kPassPixel), gap, other,
                            Pair("sh_bad_vertex", kBroken, kColourPixel), extended});
    ASSERT_EQ(Shader_Count(), 4); // the gap takes no position
    EXPECT_STREQ(Shader_Get(1)->name, "sh_other");
    EXPECT_NE(log.find("Invalid shader (is it marked as incompatible type for this target?) \"sh_other\":\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Error in vertex shader \"sh_bad_vertex\":\n\n "), std::string::npos) << log;
    EXPECT_FALSE(g_ErrorsStopped); // a vertex stage's failure waits until the shader is used
    // Positions after the gap move up by one: sh_pass 0, sh_other 1, sh_bad_vertex 2, sh_extended
    // 3.
    CShader* ext = Shader_Get(3);
    ASSERT_NE(ext->blobs[1], nullptr);
    EXPECT_EQ(ext->blobSizes[1], 3u);
    EXPECT_EQ(ext->blobs[1][2], 3);
    ASSERT_NE(ext->blobsV2[0], nullptr);
    EXPECT_EQ(ext->blobsV2[0][1], 5);

    const struct {
        int shader;
        double compiled;
    } cases[] = {{0, 1}, {1, 0}, {2, 0}, {3, 1}};
    for (const auto& c : cases) EXPECT_EQ(Real("shader_is_compiled", {c.shader}), c.compiled) << c.shader;
    // kPassPixel binds qv_BaseTexture to s0, hence 0. The extended pair has no sampler, hence -1,
    // and qv_Matrices is its only uniform, hence index 0.
    EXPECT_EQ(Shader_Get(0)->baseTextureSampler, 0);
    EXPECT_EQ(Shader_Get(3)->baseTextureSampler, -1);
    EXPECT_EQ(Shader_Get(3)->matricesUniform, 0);

    // Applying the shader is the use that turns the kept vertex failure into a fatal error.
    Real("shader_set", {2});
    EXPECT_NE(printed.find("FATAL ERROR in Vertex Shader compilation\n\nShaderName: sh_bad_vertex\n"),
              std::string::npos)
        << printed;
    EXPECT_TRUE(g_ErrorsStopped);
}

TEST_F(ShaderTable, BrokenPixelStageStopsTheGameAtLoad) {
    std::string log;
    // Unlike a vertex failure, this one is fatal during loading. Load itself still expects the
    // result to be ok, so the stop shows in g_ErrorsStopped and the log, not in a failed load.
    // Stderr is captured to keep the report out of the test output.
    CaptureStderr([&] { log = Load({Pair("sh_bad_pixel", kPlainVertex, kBroken)}); });
    EXPECT_NE(log.find("Error in fragment shader \"sh_bad_pixel\"\n\n "), std::string::npos) << log;
    EXPECT_NE(log.find("FATAL ERROR in Fragment Shader compilation\n\nShaderName: sh_bad_pixel\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(g_ErrorsStopped);
}

TEST_F(ShaderTable, ApplyingFlushesOnlyOnAChange) {
    Load({Pair("sh_a", kPlainVertex, kColourPixel)});
    Real("shader_set", {0});
    // The device's handles count from 1, with 0 meaning no shader, so table position 0 appears as
    // 1.
    EXPECT_EQ(gfx::Recorder().shader, 1);
    Rectangle();
    Real("shader_set", {0}); // already applied: the batch stays
    EXPECT_EQ(Draws(), 0u);
    Real("shader_reset");
    ASSERT_EQ(Draws(), 1u);
    // The waiting rectangle was drawn with the shader it was issued under: the flush comes before
    // the change.
    EXPECT_EQ(gfx::Recorder().draws[0].shader, 1);
    EXPECT_EQ(gfx::Recorder().shader, 0);
    Rectangle();
    Real("shader_reset"); // none applied: still flushed
    EXPECT_EQ(Draws(), 2u);
    Real("shader_set", {-1});
    // Nothing was waiting after the last reset, so the count stays at 2.
    EXPECT_EQ(Draws(), 2u);
    EXPECT_EQ(printed, "");
}

TEST_F(ShaderTable, UploadsWriteOnlyTheUniformsComponents) {
    Load({Pair("sh_registers", kPlainVertex, kRegistersPixel)});
    Real("shader_set", {0});
    using V = std::vector<float>;
    Real("shader_set_uniform_f_array", {Uniform(0, "u_list"), MakeArrayOf(6)});
    // u_list takes registers 0 and 1, one float3 in each. Six values fill three components per
    // register and leave the fourth at 0.
    EXPECT_EQ(Register(gfx::kPixelStage, 0), V({1, 2, 3, 0}));
    EXPECT_EQ(Register(gfx::kPixelStage, 1), V({4, 5, 6, 0}));
    // u_alpha shares register 2 with u_tint, as its fourth component. It is set first so that the
    // check below shows the later tint upload leaving it alone.
    Real("shader_set_uniform_f", {Uniform(0, "u_alpha"), 0.5});
    Real("shader_set_uniform_f", {Uniform(0, "u_tint"), 7, 8, 9});
    EXPECT_EQ(Register(gfx::kPixelStage, 2), V({7, 8, 9, 0.5}));
    // Integers are cut, not rounded: 2.7 arrives as 2. A bool uniform arrives as 1 for any
    // non-zero number, here 5.
    Real("shader_set_uniform_i", {Uniform(0, "u_mode"), 2.7});
    EXPECT_EQ(gfx::Recorder().constants.Ints(gfx::kPixelStage, gfx::kRegisterInt)[0], 2);
    Real("shader_set_uniform_i", {Uniform(0, "u_flag"), 5});
    EXPECT_EQ(gfx::Recorder().constants.Ints(gfx::kPixelStage, gfx::kRegisterBool)[0], 1);

    // A float3 array laid register by register, capped at its two registers.
    Real("shader_set_uniform_f_array", {Uniform(0, "u_list"), MakeArrayOf(8, 10)});
    // The values are 10 to 17: register 0 gets 10 to 12, register 1 gets 13 to 15, and 16 and 17
    // are dropped. Without the cap they would run into u_tint in register 2.
    EXPECT_EQ(Register(gfx::kPixelStage, 1), V({13, 14, 15, 0}));
    EXPECT_EQ(Register(gfx::kPixelStage, 2), V({7, 8, 9, 0.5}));

    // A matrix takes 16 floats, so 15 is refused.
    Real("shader_set_uniform_matrix_array", {Uniform(0, "u_list"), MakeArrayOf(15)});
    EXPECT_NE(printed.find("Illegal array count"), std::string::npos);
    // An index past the table writes nothing.
    Real("shader_set_uniform_f", {Uniform(0, "u_flag") + 1, 1, 1, 1, 1});
    // Still the values of the eight-element upload, which shows that neither the refused matrix
    // array nor the bad index wrote anything.
    EXPECT_EQ(Register(gfx::kPixelStage, 0), V({10, 11, 12, 0}));
}

TEST_F(ShaderTable, BuiltinUniformsFollowMatricesAndLights) {
    Load({Pair("sh_lights", kLightsVertex, kColourPixel)});
    ShaderLightTables& lights = GR_ShaderLights();
    lights.ambientColour = 0xFF0000FF; // red
    lights.colour[2][1] = 1;
    lights.colour[3][1] = 1;
    lights.enabled[2] = 1;
    lights.direction[1][2] = -1;
    lights.lighting = true;
    Real("shader_set", {0});
    using V = std::vector<float>;
    gfx::Matrix wvp = GR_D3D_GetMatrix(4);
    // Registers follow the declaration order in kLightsVertex: five matrices of four registers
    // take 0 to 19, so matrix 4 starts at 16. Directions start at 20, positions with range at 28,
    // colours at 36, and the ambient colour is 44. Light n is n registers after its start, so
    // light 1's direction is 21.
    EXPECT_EQ(Register(gfx::kVertexStage, 16), V(wvp.m, wvp.m + 4));
    EXPECT_EQ(Register(gfx::kVertexStage, 21), V({0, 0, -1, 0}));
    EXPECT_EQ(Register(gfx::kVertexStage, 38), V({0, 1, 0, 0})); // enabled
    // Lights 2 and 3 have the same green; only light 2 is enabled, so the colour of light 3 is
    // uploaded as zeros.
    EXPECT_EQ(Register(gfx::kVertexStage, 39), V({0, 0, 0, 0})); // defined but off
    EXPECT_EQ(Register(gfx::kVertexStage, 44), V({1, 0, 0, 1}));
    EXPECT_EQ(gfx::Recorder().constants.Ints(gfx::kVertexStage, gfx::kRegisterBool)[0], 1);

    gfx::Matrix world;
    world.m[0] = world.m[5] = world.m[10] = world.m[15] = 1;
    world.m[12] = 5;
    GR_D3D_SetMatrix(2, world); // the applied shader gets the new block at once
    EXPECT_EQ(Register(gfx::kVertexStage, 8), V({1, 0, 0, 0}));
    // Matrix 2 covers registers 8 to 11, four floats each, so m[12], the x translation, is the
    // first float of register 11.
    EXPECT_EQ(Register(gfx::kVertexStage, 11), V({5, 0, 0, 1}));
}

TEST_F(ShaderTable, NameLookups) {
    Load({Pair("sh_pass", kPassVertex, kPassPixel)});
    EXPECT_EQ(Uniform(0, "qv_Matrices"), 0);
    // A name far longer than any uniform must simply not be found.
    EXPECT_EQ(Uniform(0, std::string(4000, 'q').c_str()), -1);
    // A compiler-renamed "_x" is found by "x", and wins over a plain "x".
    CShader* s = Shader_Get(0);
    s->compiled->uniforms.push_back(ShaderUniform{"x"});
    s->compiled->uniforms.push_back(ShaderUniform{"_x"});
    // "_x" was added last, so its index is the size less one.
    EXPECT_EQ(Shader_GetUniformIndex(s, "x"), static_cast<int>(s->compiled->uniforms.size()) - 1);

    // The messages depend on the function: shader_set reports a string argument as a wrong count,
    // while shader_get_uniform reports a number given as a name as a wrong type.
    const struct {
        const char* function;
        std::vector<Arg> args;
        const char* message;
    } errors[] = {
        {"shader_set", {"0"}, "shader_set: Illegal argument count"},
        {"shader_set", {7}, "Illegal shader handle"},
        {"shader_get_uniform", {0}, "shader_get_uniform: Illegal argument count"},
        {"shader_get_uniform", {0, 1}, "Illegal argument type"},
        {"shader_get_sampler_index", {9, "x"}, "Illegal shader handle"},
        {"shader_set_uniform_f", {0}, "shader_set_uniform_f: Illegal argument count"},
        {"shader_set_uniform_i", {0, "1"}, "Illegal argument type"},
        {"shader_set_uniform_f_array", {0, MakeArrayOf(0)}, "Illegal array count"},
        {"shaders_are_supported", {1}, "shaders_are_supported: Illegal argument count"},
        {"texture_set_stage", {0}, "texture_set_stage: Illegal argument count"},
    };
    for (const auto& e : errors) {
        Real(e.function, e.args);
        EXPECT_NE(printed.find(e.message), std::string::npos) << e.function << ": " << printed;
    }
}

TEST_F(ShaderTable, TextureStagesAndTexelSizes) {
    Load({});
    double surface = Real("surface_create", {256, 64});
    VMValue texture = Call("surface_get_texture", {surface});
    EXPECT_EQ(Real("texture_get_texel_width", {texture}), 0.00390625);
    EXPECT_EQ(Real("texture_get_texel_height", {texture}), 1.0 / 64);
    VMValue sprite = Call("sprite_get_texture", {0, 0});
    // The sprite's texture page: its 4 x 4 picture inside a one-pixel border.
    EXPECT_EQ(Real("texture_get_texel_width", {sprite}), 1.0 / 6);
    // A value above the texture rows that was never handed out names nothing.
    EXPECT_EQ(Real("texture_get_texel_width", {123456789.0}), 1);
    EXPECT_EQ(Real("texture_get_texel_height", {-1}), 1);

    // Cleared so that the empty check below covers these three calls alone: two stages out of
    // range and a texture value that names nothing. None of them may reach the device.
    gfx::Recorder().calls.clear();
    Real("texture_set_stage", {9, texture});
    Real("texture_set_stage", {-1, texture});
    Real("texture_set_stage", {1, 123456789.0});
    EXPECT_TRUE(gfx::Recorder().calls.empty());
    EXPECT_EQ(gfx::Recorder().textures[1], nullptr);
    Real("texture_set_stage", {1, texture});
    EXPECT_NE(gfx::Recorder().textures[1], nullptr);
    // -1 is the value that empties a stage, unlike the unknown number above, which is ignored.
    Real("texture_set_stage", {1, -1});
    EXPECT_EQ(gfx::Recorder().textures[1], nullptr);
    EXPECT_EQ(printed, "");
    Real("surface_free", {surface});
}

} // namespace
