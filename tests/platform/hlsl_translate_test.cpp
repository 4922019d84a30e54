// The HLSL translation on its own: every idiom of our corpus translates, and each constant is
// described where its register lies.
#include <gtest/gtest.h>

#include "../render/shader_corpus.h"
#include "platform/gfx_hlsl.h"

#include <cstring>

using namespace gfx;

namespace {

// A failed translation is reported with the compiler's messages but does not stop the test: the
// caller still gets the stage, in whatever state the translator left it, so later checks may fail
// as a consequence.
TranslatedStage Stage(ShaderStage stage, const char* source) {
    TranslatedStage out;
    std::string messages;
    EXPECT_TRUE(TranslateHlslStage(stage, source, std::strlen(source), &out, &messages)) << messages;
    return out;
}

// Accepts the HLSL name or the same name behind one underscore, and returns the first match or
// null. The pointer points into s.constants, so the stage must outlive it: keep the stage in a
// variable rather than passing a temporary.
const ShaderConstant* Find(const TranslatedStage& s, const std::string& name) {
    for (const ShaderConstant& k : s.constants)
        if (k.name == name || k.name == "_" + name) return &k;
    return nullptr;
}

} // namespace

TEST(HlslTranslate, CorpusPairsTranslateAndJoin) {
    using namespace shader_corpus;
    // One vertex shader stands against four different pixel shaders, so linking is tried with the
    // same vertex outputs and varying pixel inputs.
    const struct {
        const char* vertex;
        const char* pixel;
    } pairs[] = {{kPassVertex, kPassPixel},         {kPlainVertex, kUniformColourPixel},
                 {kPlainVertex, kRegistersPixel},   {kPlainVertex, kVposPixel},
                 {kPlainVertex, kFacePixel},        {kPassVertex, kTwoSamplersPixel},
                 {kLightsVertex, kColourPixel}};
    for (const auto& p : pairs) {
        TranslatedStage v = Stage(kVertexStage, p.vertex), f = Stage(kPixelStage, p.pixel);
        ShaderProgramSource program;
        std::string error;
        ShaderStage failed;
        // Not fatal, so one pair that fails to link does not hide the result of the pairs after
        // it.
        EXPECT_TRUE(LinkHlslStages(v, f, &program, &error, &failed)) << error;
    }
}

TEST(HlslTranslate, ConstantsLandInTheirRegisters) {
    TranslatedStage v = Stage(kVertexStage, shader_corpus::kLightsVertex);
    const struct {
        const char* name;
        RegisterSet set;
        // reg and count are in whole registers; component is the first component used within a
        // register and width how many are used. The float rows run on without a gap: 0 + 20 = 20,
        // 20 + 8 = 28, 28 + 8 = 36, 36 + 8 = 44. The bool is numbered in its own set, so it starts
        // at 0 again.
        uint32_t reg, count, component, width;
    } vertexCases[] = {
        {"qv_Matrices", kRegisterFloat, 0, 20, 0, 4},
        {"qv_Lights_Direction", kRegisterFloat, 20, 8, 0, 4},
        {"qv_Lights_PosRange", kRegisterFloat, 28, 8, 0, 4},
        {"qv_Lights_Colour", kRegisterFloat, 36, 8, 0, 4},
        {"qv_AmbientColour", kRegisterFloat, 44, 1, 0, 4},
        {"qv_LightingEnabled", kRegisterBool, 0, 1, 0, 1},
    };
    for (const auto& c : vertexCases) {
        const ShaderConstant* k = Find(v, c.name);
        // Fatal, because the checks below dereference k.
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(k->set, c.set) << c.name;
        EXPECT_EQ(k->registerIndex, c.reg) << c.name;
        EXPECT_EQ(k->registerCount, c.count) << c.name;
        EXPECT_EQ(k->component, c.component) << c.name;
        EXPECT_EQ(k->width, c.width) << c.name;
    }
    // Five elements over the 20 registers checked above make four registers for each matrix. Find
    // needs no null check here, since the loop has already asserted both names.
    EXPECT_EQ(Find(v, "qv_Matrices")->elements, 5u);
    EXPECT_EQ(Find(v, "qv_LightingEnabled")->parameterType, kTypeBool);

    TranslatedStage p = Stage(kPixelStage, shader_corpus::kRegistersPixel);
    const struct {
        const char* name;
        RegisterSet set;
        // u_tint and u_alpha share float register 2: the first takes components 0 to 2, the second
        // component 3. Only component and width tell them apart, so a wrong offset would show
        // here.
        uint32_t reg, count, component, width, type;
    } pixelCases[] = {
        {"u_list", kRegisterFloat, 0, 2, 0, 3, kTypeFloat},
        {"u_tint", kRegisterFloat, 2, 1, 0, 3, kTypeFloat},
        {"u_alpha", kRegisterFloat, 2, 1, 3, 1, kTypeFloat},
        {"u_mode", kRegisterInt, 0, 1, 0, 1, kTypeInt},
        {"u_flag", kRegisterBool, 0, 1, 0, 1, kTypeBool},
    };
    for (const auto& c : pixelCases) {
        const ShaderConstant* k = Find(p, c.name);
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(k->set, c.set) << c.name;
        EXPECT_EQ(k->registerIndex, c.reg) << c.name;
        EXPECT_EQ(k->registerCount, c.count) << c.name;
        EXPECT_EQ(k->component, c.component) << c.name;
        EXPECT_EQ(k->width, c.width) << c.name;
        EXPECT_EQ(k->parameterType, c.type) << c.name;
    }

    TranslatedStage s = Stage(kPixelStage, shader_corpus::kTwoSamplersPixel);
    ASSERT_NE(Find(s, "u_second"), nullptr);
    EXPECT_EQ(Find(s, "u_second")->set, kRegisterSampler);
    EXPECT_EQ(Find(s, "u_second")->registerIndex, 1u);
    EXPECT_EQ(Find(s, "qv_BaseTexture")->registerIndex, 0u);
}

TEST(HlslTranslate, ErrorsFailButWarningsDoNot) {
    TranslatedStage out;
    std::string messages;
    const char* broken = shader_corpus::kBroken;
    EXPECT_FALSE(TranslateHlslStage(kPixelStage, broken, std::strlen(broken), &out, &messages));
    // The text must name the undeclared identifier, so a bare failure without the compiler's
    // diagnosis does not pass.
    EXPECT_NE(messages.find("undefined_thing"), std::string::npos) << messages;
    // An implicit truncation is a warning in the HLSL compilers, not an error.
    const char* truncating = "float4 main(float4 c : COLOR0) : COLOR0 { float2 t = c; return float4(t, 0, 1); }";
    EXPECT_TRUE(TranslateHlslStage(kPixelStage, truncating, std::strlen(truncating), &out, &messages)) << messages;
}

// glslang's front end dereferences null on these argument shapes of mul (one-component vectors, and
// matrices of one row or column, against other shapes): each fails as a compile error, and a shader
// after them still translates.
TEST(HlslTranslate, ShapesThatCrashTheFrontEndFailLikeAnyError) {
    const char* const calls[] = {"mul(m44, f1)", "mul(f1, m44)", "mul(f2, m41)", "mul(m14, f3)", "mul(m41, m44)"};
    for (const char* call : calls) {
        // The shader around the call stays the same and declares every operand, so only the mul
        // expression differs between cases.
        const std::string source = std::string("uniform float4x4 m44; uniform float4x1 m41; uniform float1x4 m14;\n"
                                               "uniform float1 f1; uniform float2 f2; uniform float3 f3;\n"
                                               "float4 main() : POSITION { float4 r = 0; r += ") +
                                   call + "; return r; }\n";
        // Fresh for each call, so the text searched below cannot be left over from an earlier
        // failure.
        TranslatedStage out;
        std::string messages;
        EXPECT_FALSE(TranslateHlslStage(kVertexStage, source.c_str(), source.size(), &out, &messages)) << call;
        EXPECT_NE(messages.find("translator failed"), std::string::npos) << call << ": " << messages;
    }
    // Runs in the same process after the five failures, so it shows that they left the translator
    // usable.
    EXPECT_FALSE(Stage(kVertexStage, shader_corpus::kPassVertex).glsl.empty());
}

TEST(HlslTranslate, SemanticsSplitIntoUsageAndIndex) {
    const struct {
        const char* semantic;
        const char* usage;
        uint32_t index;
    } cases[] = {{"TEXCOORD1", "TEXCOORD", 1}, {"color", "COLOR", 0}, {"SV_Target2", "COLOR", 2},
                 {"SV_Position", "POSITION", 0}, {"VPOS", "VPOS", 0}};
    for (const auto& c : cases) {
        std::string usage;
        // Starts at a value no case expects, so the cases with index 0 pass only if ParseSemantic
        // writes the index even when the semantic has no digits.
        uint32_t index = 99;
        ParseSemantic(c.semantic, &usage, &index);
        // The usage comes back in upper case and with system-value names mapped to the older ones:
        // "SV_Target2" gives "COLOR" and 2.
        EXPECT_EQ(usage, c.usage) << c.semantic;
        EXPECT_EQ(index, c.index) << c.semantic;
    }
}
