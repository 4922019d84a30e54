// The stand-in for Direct3D's shader compiler: a game's HLSL pair (shader model 2 and 3, Direct3D 9
// style) goes through glslang to SPIR-V and through SPIRV-Cross to GLSL 330 for the OpenGL device.
//
// Global uniforms become register files like Direct3D's constant registers: one vec4 array per stage
// for floats (a float4x4[5] takes 20 registers), arrays of their own for integers and booleans;
// register(sN) becomes texture unit N. Each stage's entry is wrapped by a main of ours that feeds its
// inputs and takes its outputs: vertex inputs and the links between the stages are matched by
// semantic, a POSITION output becomes gl_Position with the same half-pixel and depth conventions as
// the fixed-function program, VPOS reads gl_FragCoord − 0.5 and VFACE gl_FrontFacing.
#pragma once

#include "platform/gfx.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gfx {

// Direct3D's parameter classes and types, as its constant descriptions give them.
enum ParameterClass : uint32_t {
    kClassScalar = 0,
    kClassVector = 1,
    kClassMatrixRows = 2,
    kClassMatrixColumns = 3,
    kClassObject = 4,
};
enum ParameterType : uint32_t {
    kTypeBool = 1,
    kTypeInt = 2,
    kTypeFloat = 3,
    kTypeSampler1D = 11,
    kTypeSampler2D = 12,
    kTypeSampler3D = 13,
    kTypeSamplerCube = 14,
};

// One constant of a stage: where its values live and how Direct3D would describe it.
struct ShaderConstant {
    std::string name;
    RegisterSet set = kRegisterFloat;
    uint32_t registerIndex = 0; // first register; for a sampler its texture unit
    uint32_t registerCount = 0;
    uint32_t component = 0; // first component in the first register: small constants may share one
    uint32_t width = 4;     // components this constant uses in each of its registers
    uint32_t parameterClass = kClassVector, parameterType = kTypeFloat;
    uint32_t rows = 1, columns = 4, elements = 1, bytes = 16;
};

// An input or output of a stage, named by its semantic (usage and index, "TEXCOORD" 1 for
// TEXCOORD1; VPOS and VFACE keep their names).
struct ShaderStageVariable {
    std::string glsl; // the variable in the translated code
    std::string usage;
    uint32_t index = 0;
    int components = 4;
    char base = 'f'; // 'f' float, 'i' int, 'u' uint, 'b' bool
};

// One stage translated on its own, before the pair is joined.
struct TranslatedStage {
    ShaderStage stage = kVertexStage;
    std::string glsl; // entry renamed, inputs and outputs demoted to plain globals
    std::vector<ShaderStageVariable> inputs, outputs;
    bool writesPosition = false; // the entry writes gl_Position itself
    std::vector<ShaderConstant> constants;
    std::vector<ShaderRegisterArray> arrays;
    std::vector<ShaderSamplerUnit> samplers;
};

// Splits a semantic into usage and index ("TEXCOORD1" → "TEXCOORD", 1; "COLOR" → "COLOR", 0),
// upper case, with the SV_ names of later shader models mapped to their older ones.
void ParseSemantic(const std::string& semantic, std::string* usage, uint32_t* index);
// The vertex-declaration usage of a semantic's usage name; false for names that are none.
bool SemanticUsage(const std::string& usage, uint32_t* declUsage);

// Compiles one stage from HLSL source (entry "main"). False with the compiler's messages, or with
// a line of ours naming what could not be translated.
bool TranslateHlslStage(ShaderStage stage, const char* source, size_t length, TranslatedStage* out,
                        std::string* messages);
// The same with the front end run in the calling process, as the translating process runs it: for the
// fuzz build, whose coverage must see it. A shader the front end crashes on ends the caller, so the
// engine never calls this.
bool TranslateHlslStageInProcess(ShaderStage stage, const char* source, size_t length, TranslatedStage* out,
                                 std::string* messages);

// Joins a vertex and a pixel stage: wraps both entries and fills the program the device links.
// False with a reason and the stage at fault when the pair cannot be joined.
bool LinkHlslStages(const TranslatedStage& vertex, const TranslatedStage& pixel, ShaderProgramSource* out,
                    std::string* error, ShaderStage* failedStage);

} // namespace gfx
