// The game's shaders: one record per entry of the shader chunk, compiled once at load from its HLSL
// pair; the table of each program's uniforms and samplers with the lookups by name; the uploads into
// the applied shader; and which shader the game asked for and which one the device draws with.
#pragma once

#include "platform/gfx.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ChunkView;

// One constant of either stage. Its position in the table is the uniform index scripts get.
struct ShaderUniform {
    std::string name;
    bool isVertex = true;
    gfx::RegisterSet set = gfx::kRegisterFloat;
    uint32_t registerIndex = 0, registerCount = 0;
    uint32_t component = 0; // first component in the first register
    uint32_t width = 4;     // components of each register that belong to this constant
    uint32_t parameterClass = 0, parameterType = 0;
    uint32_t bytes = 0, columns = 0, rows = 0, elementsPerRegisterBlock = 0, elements = 0;
};

struct CompiledShader {
    gfx::Shader* program = nullptr; // the linked pair; null without a device
    std::vector<ShaderUniform> uniforms; // the vertex stage's constants first
    ~CompiledShader();
};

struct CShader {
    int32_t index = 0;
    const char* name = "";
    int32_t type = 0;
    const char* sources[8] = {}; // four (vertex, fragment) pairs; 4 and 5 are the HLSL pair
    const uint8_t* blobs[4] = {};
    const uint8_t* blobsV2[2] = {};
    uint32_t blobSizes[4] = {};
    std::optional<std::string> errorText; // none while the shader is usable
    bool errorInFragment = false;
    std::vector<const char*> attributeNames;
    std::unique_ptr<CompiledShader> compiled;
    int32_t baseTextureSampler = -1;
    int32_t matricesUniform = -1;
    int32_t lightsDirectionUniform = -1;
    int32_t lightsPosRangeUniform = -1;
    int32_t lightsColourUniform = -1;
    int32_t ambientColourUniform = -1;
    int32_t lightingEnabledUniform = -1;
};

bool Shader_Compile(CShader* shader);
int Shader_GetUniformIndex(const CShader* shader, const char* name);
int Shader_GetSamplerIndex(const CShader* shader, const char* name);

// Uploads into the applied shader; false when none is applied, it did not compile, or the uniform
// index is not one of its uniforms. Values go to the register set the uniform lives in, converted
// to it.
bool Shader_SetUniformInts(int uniform, int count, const double values[4]);
bool Shader_SetUniformFloats(int uniform, int count, const double values[4]);
bool Shader_SetUniformBools(int uniform, int count, const double values[4]);
bool Shader_SetUniformIntArray(int uniform, int count, const int32_t* values);
bool Shader_SetUniformFloatArray(int uniform, int count, const float* values);
bool Shader_SetUniformMatrices(int uniform, int matrixCount, const float* values);

// The shader table, filled from the shader chunk.
// False when an entry lies outside the game data.
bool Shader_Load(const ChunkView& chunk);
CShader* Shader_Add(const char* name, int32_t type, const char* const sources[8], const uint8_t* const blobs[4],
                    const uint32_t blobSizes[4], const uint8_t* const blobsV2[2], int32_t attributeCount,
                    const char* const* attributeNames);
int Shader_Count();
CShader* Shader_Get(int index); // null outside the table
// Frees every shader (the game's data goes with them).
void Shader_FreeAll();
// The device is going: every compiled program is released; the records stay.
void Shader_ReleasePrograms();

// Application.
extern CShader* Shader_Wanted;
extern CShader* Shader_Current;
extern bool Shader_Dirty;
void Shader_Request(CShader* shader);
void Shader_ApplyBuiltinUniforms();
void Shader_Set(CShader* shader);
// The matrix block into the applied shader's matrix uniform (after a matrix change).
void Shader_SendMatrices();
