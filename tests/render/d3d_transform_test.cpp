// 3D mode, the world transform and its stack, script matrices, fog values, lights and the frustum,
// through the d3d built-ins on the recording device.
#include "../bindings/builtin_call.h"
#include "bindings/graphics_routines.h"
#include "render/d3d_state.h"
#include "render/d3d_transform.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/light_tables.h"
#include "render/matrices.h"
#include "render_fixture.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Calls built-ins by their script names and then checks what they left in the global draw state,
// the shader light tables and the recorder. Those globals outlive a single test, so SetUp and
// TearDown both reset them.
class D3DCalls : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        // On failure this returns from SetUp only; googletest then skips the test body but still
        // runs TearDown.
        ASSERT_TRUE(Init());
        // The function table is emptied before InitQVLFunctions fills it below, so each test
        // starts from one fresh registration.
        Code_Function_Free();
        Error_Reset();
        // Saved before it is overwritten, because TearDown puts this value back for the tests that
        // follow.
        m_errorDisplay = g_CommandLine.errorDisplay;
        g_CommandLine.errorDisplay = 0;
        CaptureStdout([] { InitQVLFunctions(); });
        GR_DrawState_Reset();
        GR_DrawSettings_Reset();
    }
    void TearDown() override {
        Code_Function_Free();
        Error_Reset();
        g_CommandLine.errorDisplay = m_errorDisplay;
        GR_DrawState_Reset();
        GR_DrawSettings_Reset();
        RecorderTest::TearDown();
    }

    // Calls a built-in and returns its real result. Any other kind gives -999999, a value no test
    // expects, so a wrong result type shows up as a failed comparison. The number is copied out
    // before FreeValue releases the result.
    double Real(const char* name, std::vector<Arg> args = {}) {
        VMValue r = CallBuiltin(name, std::move(args), nullptr, nullptr, &printed);
        double d = r.kind == VALUE_REAL ? r.val : -999999;
        FreeValue(&r);
        return d;
    }
    // The reals of a one-row array result (empty when the result is none).
    std::vector<double> Reals(const char* name, std::vector<Arg> args = {}) {
        VMValue r = CallBuiltin(name, std::move(args), nullptr, nullptr, &printed);
        std::vector<double> out;
        // Only row 0 is read, and each item's val is taken without a look at its kind, so this
        // suits arrays of numbers only. No array, or one without rows, leaves the list empty,
        // which ExpectNear then reports as a size mismatch.
        if (r.kind == VALUE_ARRAY && r.arr && r.arr->rowCount > 0)
            for (int i = 0; i < r.arr->rows[0].length; i++) out.push_back(r.arr->rows[0].items[i].val);
        FreeValue(&r);
        return out;
    }
    // A matrix argument: a one-row array of the given values.
    static VMValue ArrayOf(const std::vector<double>& values) {
        VMValue v = MakeReal(0);
        MakeRealArrayValue(v, static_cast<int>(values.size()), values.data());
        return v;
    }
    static void ExpectNear(const std::vector<double>& a, const std::vector<double>& b) {
        // Leaves this helper on a mismatch, so the loop never indexes past the shorter list; the
        // calling test itself goes on.
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i++) EXPECT_NEAR(a[i], b[i], 1e-5) << "element " << i;
    }
    bool Reported(const std::string& text) const { return printed.find(text) != std::string::npos; }

    // Real and Reals hand this to every call to receive the printed text; Reported searches it for
    // error messages.
    std::string printed;
    decltype(g_CommandLine.errorDisplay) m_errorDisplay{};
};

TEST_F(D3DCalls, ModeDepthAndHiddenSurfaces) {
    Real("d3d_set_depth", {50000});
    EXPECT_EQ(g_DrawState.depth, 0.0f);
    // Hidden surfaces asked for outside 3D mode wait for it.
    Real("d3d_set_hidden", {1});
    // State changes wait in the cache until a flush, so without this the recorder would still show
    // the old value.
    RenderStateCache::Flush();
    EXPECT_EQ(gfx::Recorder().renderStates[gfx::RS_ZENABLE], 0u);
    EXPECT_EQ(Real("d3d_start"), 1);
    RenderStateCache::Flush();
    EXPECT_EQ(gfx::Recorder().renderStates[gfx::RS_ZENABLE], 1u);
    EXPECT_TRUE(g_D3DState.perspective);
    Real("d3d_set_depth", {50000});
    // Inside 3D mode the depth is clamped to -16000..16000; the same call before d3d_start left it
    // at 0.
    EXPECT_EQ(g_DrawState.depth, 16000.0f);
    Real("d3d_set_depth", {-50000});
    EXPECT_EQ(g_DrawState.depth, -16000.0f);
    EXPECT_EQ(Real("d3d_end"), 1);
    RenderStateCache::Flush();
    EXPECT_EQ(gfx::Recorder().renderStates[gfx::RS_ZENABLE], 0u);
    // Ending 3D mode drops the request for hidden surfaces itself, not just the device state.
    EXPECT_FALSE(g_D3DState.hidden);
    EXPECT_FALSE(g_D3DState.perspective);
}

TEST_F(D3DCalls, TransformStackHoldsFiftyOneMatrices) {
    EXPECT_EQ(Real("d3d_transform_stack_empty"), 1);
    EXPECT_EQ(Real("d3d_transform_stack_pop"), 0);
    EXPECT_EQ(Real("d3d_transform_stack_top"), 0);
    EXPECT_EQ(Real("d3d_transform_stack_discard"), 0);
    // Pushes translations by x = 0 to 50, so each entry can be told apart by where it moves the
    // origin. The 52nd push, after the loop, must be refused.
    for (int i = 0; i < 51; i++) {
        Real("d3d_transform_set_translation", {i, 0, 0});
        ASSERT_EQ(Real("d3d_transform_stack_push"), 1) << i;
    }
    EXPECT_EQ(Real("d3d_transform_stack_push"), 0);
    // Replaces the world matrix, so that the 50 seen below can only have come off the stack.
    Real("d3d_transform_set_identity");
    EXPECT_EQ(Real("d3d_transform_stack_top"), 1);
    ExpectNear(Reals("d3d_transform_vertex", {0, 0, 0}), {50, 0, 0});
    // Top left its entry in place, so discard removes 50 and the pop then loads 49.
    EXPECT_EQ(Real("d3d_transform_stack_discard"), 1);
    EXPECT_EQ(Real("d3d_transform_stack_pop"), 1);
    ExpectNear(Reals("d3d_transform_vertex", {0, 0, 0}), {49, 0, 0});
    Real("d3d_transform_stack_clear");
    EXPECT_EQ(Real("d3d_transform_stack_empty"), 1);
}

TEST_F(D3DCalls, AddedTransformsApplyAfterTheWorld) {
    Real("d3d_transform_set_scaling", {2, 2, 2});
    Real("d3d_transform_add_translation", {10, 0, 0});
    // Scaled first, then moved: 1 * 2 + 10 = 12. With the order swapped below, (1 + 10) * 2 = 22.
    ExpectNear(Reals("d3d_transform_vertex", {1, 0, 0}), {12, 0, 0});
    Real("d3d_transform_set_translation", {10, 0, 0});
    Real("d3d_transform_add_scaling", {2, 2, 2});
    ExpectNear(Reals("d3d_transform_vertex", {1, 0, 0}), {22, 0, 0});

    // All rotations turn the same way: about z by 90 takes x to -y in this left-handed frame.
    Real("d3d_transform_set_rotation_z", {90});
    // Kept as the reference for the axis rotations: turning about (0, 0, 1) must agree with the z
    // rotation, sign included.
    std::vector<double> z = Reals("d3d_transform_vertex", {1, 0, 0});
    Real("d3d_transform_set_rotation_axis", {0, 0, 1, 90});
    ExpectNear(Reals("d3d_transform_vertex", {1, 0, 0}), z);
    Real("d3d_transform_set_rotation_axis", {0, 0, 5, 90}); // the axis is normalised
    ExpectNear(Reals("d3d_transform_vertex", {1, 0, 0}), z);
    // A zero axis names no rotation.
    Real("d3d_transform_set_translation", {3, 0, 0});
    Real("d3d_transform_add_rotation_axis", {0, 0, 0, 45});
    ExpectNear(Reals("d3d_transform_vertex", {1, 2, 3}), {4, 2, 3});
}

TEST_F(D3DCalls, ScriptMatrices) {
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ExpectNear(Reals("matrix_build", {0, 0, 0, 0, 0, 0, 1, 1, 1}), identity);
    // Scales sit on the diagonal and the translation in the last row, elements 12 to 14.
    ExpectNear(Reals("matrix_build", {5, 6, 7, 0, 0, 0, 2, 3, 4}),
               {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1});
    Real("d3d_transform_set_rotation_z", {90});
    ExpectNear(Reals("matrix_build", {0, 0, 0, 0, 0, 90, 1, 1, 1}), Reals("matrix_get", {2}));

    // Three different angles and scales make the matrix unsymmetric, so a transposed copy would
    // not pass the comparisons below.
    std::vector<double> m = Reals("matrix_build", {1, 2, 3, 10, 20, 30, 1, 2, 3});
    ExpectNear(Reals("matrix_multiply", {ArrayOf(m), ArrayOf(identity)}), m);
    Real("matrix_set", {2, ArrayOf(m)});
    ExpectNear(Reals("matrix_get", {2}), m);

    struct Bad {
        std::vector<Arg> args;
        const char* message;
    };
    // One value fewer and one more than the 16 a matrix needs.
    std::vector<double> fifteen(15, 0.0), seventeen(17, 0.0);
    Bad cases[] = {
        {{2, ArrayOf(fifteen)}, "Illegal matrix"},
        {{2, ArrayOf(seventeen)}, "Illegal matrix"},
        {{3, ArrayOf(identity)}, "Illegal matrix type"},
        {{"2", ArrayOf(identity)}, "Illegal argument type"},
        {{2}, "Illegal argument count"},
    };
    for (Bad& c : cases) {
        // The arguments are moved out of the case, which is why the loop takes it by non-const
        // reference.
        Real("matrix_set", std::move(c.args));
        EXPECT_TRUE(Reported(c.message)) << c.message << ": " << printed;
        Error_Reset();
    }
    // Nothing reached the world matrix.
    ExpectNear(Reals("matrix_get", {2}), m);
    Real("matrix_get", {-1});
    EXPECT_TRUE(Reported("Illegal matrix type"));
    Error_Reset();
    Real("matrix_build", {0, 0, 0});
    EXPECT_TRUE(Reported("Illegal argument count or type"));
}

TEST_F(D3DCalls, FogValuesAreCutToSixteenBits) {
    Real("d3d_set_fog", {1, 0x0000FF, 100.9, 70000});
    // The fraction is dropped, 100.9 to 100, and the end wraps: 70000 - 65536 = 4464. The colour
    // has its red and blue bytes swapped and full alpha added.
    EXPECT_EQ(g_DrawSettings.fogStart, 100.0f);
    EXPECT_EQ(g_DrawSettings.fogEnd, 4464.0f);
    EXPECT_EQ(g_DrawSettings.fogColour, 0xFFFF0000u);
    // Under the orthographic 2D projection the device takes the distances in depth units.
    Real("d3d_set_projection_ortho", {0, 0, 640, 480, 0});
    Real("d3d_set_fog", {1, 0, 1, 32000});
    RenderStateCache::Flush();
    float start, end;
    // The device takes these distances as float bits in a 32-bit state, so the bytes are copied
    // rather than the integer converted.
    std::memcpy(&start, &gfx::Recorder().renderStates[gfx::RS_FOGSTART], 4);
    std::memcpy(&end, &gfx::Recorder().renderStates[gfx::RS_FOGEND], 4);
    // Start 1 becomes depth 0 and end 32000 becomes depth 1.
    EXPECT_FLOAT_EQ(start, 0.0f);
    EXPECT_FLOAT_EQ(end, 1.0f);
    EXPECT_EQ(gfx::Recorder().renderStates[gfx::RS_FOGENABLE], 1u);
    Real("d3d_set_fog", {0, 0, 1, 32000});
    RenderStateCache::Flush();
    EXPECT_EQ(gfx::Recorder().renderStates[gfx::RS_FOGENABLE], 0u);
}

TEST_F(D3DCalls, LightsReachTheDeviceAndTheShaderTables) {
    Real("d3d_light_define_ambient", {0x204080});
    // The shader table keeps the script's byte order, while the device gets red and blue swapped:
    // 0x204080 becomes 0x804020.
    EXPECT_EQ(GR_ShaderLights().ambientColour, 0x204080u);
    EXPECT_EQ(gfx::Recorder().renderStates[gfx::RS_AMBIENT], 0x804020u);
    EXPECT_EQ(gfx::Recorder().material.diffuse[0], 1.0f);

    // The result is -1 here and for a bad index below alike, so only the printed text tells
    // success from failure.
    EXPECT_EQ(Real("d3d_light_define_direction", {1, 0, 0, 2, 255}), -1);
    EXPECT_EQ(printed, "");
    const ShaderLightTables& t = GR_ShaderLights();
    // The direction (0, 0, 2) is normalised and stored negated for shaders; the device light keeps
    // it pointing along +z. A point light holds its range, 200, in the fourth element instead.
    EXPECT_EQ(std::vector<float>(t.direction[1], t.direction[1] + 4), (std::vector<float>{0, 0, -1, 1}));
    EXPECT_EQ(std::vector<float>(t.colour[1], t.colour[1] + 4), (std::vector<float>{1, 0, 0, 1}));
    EXPECT_EQ(gfx::Recorder().lights[1].type, gfx::kLightDirectional);
    EXPECT_EQ(gfx::Recorder().lights[1].direction[2], 1.0f);

    Real("d3d_light_define_point", {2, 10, 20, 30, 200, 0xFFFFFF});
    EXPECT_EQ(std::vector<float>(t.position[2], t.position[2] + 4), (std::vector<float>{10, 20, 30, 200}));
    EXPECT_EQ(gfx::Recorder().lights[2].type, gfx::kLightPoint);
    EXPECT_FLOAT_EQ(gfx::Recorder().lights[2].attenuation1, 1.0f / 200);

    Real("d3d_light_enable", {2, 1});
    EXPECT_EQ(t.enabled[2], 1.0f);
    EXPECT_TRUE(gfx::Recorder().lightOn[2]);
    Real("d3d_set_lighting", {1});
    EXPECT_TRUE(t.lighting);

    // The nearest indices outside 0 to 7 on either side.
    for (int index : {8, -1}) {
        EXPECT_EQ(Real("d3d_light_define_direction", {index, 0, 0, 1, 255}), -1);
        EXPECT_TRUE(Reported("Light index out of range - must be between 0 and 7 (inclusive)")) << index;
        Error_Reset();
    }
}

TEST_F(D3DCalls, LightsOutliveADeviceReset) {
    Real("d3d_light_define_direction", {1, 0, 0, 2, 255});
    Real("d3d_light_define_point", {5, 1, 2, 3, 400, 0x00FF00});
    // Only light 5 is switched on, so the checks after the reset cover both a light that must come
    // back on and one that must stay off.
    Real("d3d_light_enable", {5, 1});
    CaptureStdout([] { GR_Display_Reset(); });
    gfx::RecorderLog& log = gfx::Recorder();
    EXPECT_EQ(log.lights[1].type, gfx::kLightDirectional);
    EXPECT_FLOAT_EQ(log.lights[1].direction[2], 1.0f);
    EXPECT_FLOAT_EQ(log.lights[1].diffuse[0], 1.0f);
    EXPECT_FALSE(log.lightOn[1]);
    EXPECT_EQ(log.lights[5].type, gfx::kLightPoint);
    EXPECT_FLOAT_EQ(log.lights[5].range, 400.0f);
    EXPECT_FLOAT_EQ(log.lights[5].diffuse[1], 1.0f);
    EXPECT_TRUE(log.lightOn[5]);
    // No ambient light was defined: the device keeps its own.
    EXPECT_EQ(log.renderStates[gfx::RS_AMBIENT], 0u);
    Real("d3d_light_define_ambient", {0x102030});
    // Cleared by hand so that the value sent by the define call cannot satisfy the check; the
    // reset has to send it again.
    log.renderStates[gfx::RS_AMBIENT] = 0; // as the reset leaves it
    CaptureStdout([] { GR_Display_Reset(); });
    EXPECT_EQ(log.renderStates[gfx::RS_AMBIENT], 0x302010u);
}

TEST_F(D3DCalls, FrustumOfTheTwoDimensionalView) {
    // Before any build every plane is zero, so every sphere passes.
    EXPECT_EQ(Real("frustum_test_sphere", {-100000, 0, 0, 0}), 1);
    GR_D3D_SetViewProjection(0, 0, 640, 480, 0);
    // The planes come from a build, so it follows the change of view; until then the zero planes
    // let everything pass.
    Real("frustum_build");
    EXPECT_EQ(Real("frustum_test_sphere", {320, 240, 0, 1}), 1);
    EXPECT_EQ(Real("frustum_test_sphere", {-5000, 240, 0, 1}), 0);
    // Spans x from -15 to 5, so it overlaps the view although its centre lies outside.
    EXPECT_EQ(Real("frustum_test_sphere", {-5, 240, 0, 10}), 1); // reaches into the view
    EXPECT_EQ(Real("frustum_test_sphere", {320, 2000, 0, 1}), 0);
}

TEST_F(D3DCalls, ProjectionsSetViewAndProjection) {
    // Eye at z = -100 looking at the origin, y up, 60 degree angle, aspect 4:3, near 1, far 1000.
    Real("d3d_set_projection_ext", {0, 0, -100, 0, 0, 0, 0, 1, 0, 60, 4.0 / 3, 1, 1000});
    EXPECT_FALSE(g_D3DState.orthographic);
    EXPECT_EQ(g_D3DState.zfar, 1000.0f);
    // Looking along +z: a point ahead is in front, at its distance from the eye.
    Matrix4 view = D3D_FromDevice(GR_D3D_GetMatrix(0));
    // The view's translation row puts the origin 100 units in front of the eye.
    EXPECT_NEAR(view.m[3][2], 100.0f, 1e-3);
    Real("d3d_set_projection_ortho", {0, 0, 640, 480, 0});
    EXPECT_TRUE(g_D3DState.orthographic);
    EXPECT_TRUE(g_D3DState.scriptOrthographic);
    Real("d3d_set_projection_perspective", {0, 0, 640, 480, 0});
    EXPECT_FALSE(g_D3DState.scriptOrthographic);
    Matrix4 projection = D3D_FromDevice(GR_D3D_GetMatrix(1));
    // This element copies the eye-space z into w, which is what makes the later division by w a
    // perspective one.
    EXPECT_EQ(projection.m[2][3], 1.0f); // divides by the eye distance
}

} // namespace
