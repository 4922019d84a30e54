/*
 * Compiles the game's HLSL shaders, keeps them in a table and sends their constants to the device.
 * Shader_Load reads the entries of the game data, adds each with Shader_Add and compiles it.
 * Shader_Request only notes the wanted shader; Shader_ApplyBuiltinUniforms makes it current, binds
 * it and sends the matrices and lights. The uniform setters take an index into the current
 * shader's uniform list, so a shader must be applied before its uniforms are set. Their values
 * travel as doubles to Put, which converts them to the uniform's register set.
 */
#include "render/shader.h"

#include "foundation/console.h"
#include "foundation/game_data_view.h"
#include "platform/gfx_hlsl.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/light_tables.h"
#include "script/error.h"
#include "script/value.h"

#include <algorithm>
#include <cstring>

CShader* Shader_Wanted = nullptr;
CShader* Shader_Current = nullptr;
bool Shader_Dirty = false;

namespace {

std::vector<std::unique_ptr<CShader>> g_shaders;

constexpr uint32_t kMaxRegisters = gfx::ShaderConstants::kMaxComponents / 4;

// Null for an index outside the current shader's list. That covers the -1 of a name not found, so
// the setters can be called with it and return false without sending anything.
const ShaderUniform* AppliedUniform(int uniform) {
    CShader* s = Shader_Current;
    if (!s || !s->compiled || uniform < 0 || uniform >= static_cast<int>(s->compiled->uniforms.size()))
        return nullptr;
    return &s->compiled->uniforms[static_cast<size_t>(uniform)];
}

// count values into the uniform's stage and register set from component first on, converted to
// the set's kind: booleans are the values truncated and compared with 0.
void Put(const ShaderUniform& u, uint32_t first, const double* values, uint32_t count) {
    gfx::Device* device = GR_D3D_Device();
    if (!device || count == 0) return;
    gfx::ShaderStage stage = u.isVertex ? gfx::kVertexStage : gfx::kPixelStage;
    if (u.set == gfx::kRegisterFloat) {
        std::vector<float> f(values, values + count);
        device->SetShaderConstantF(stage, first, f.data(), count);
        return;
    }
    std::vector<int32_t> n(count);
    for (uint32_t k = 0; k < count; k++) {
        n[k] = Value_TruncInt32(values[k]);
        if (u.set == gfx::kRegisterBool) n[k] = n[k] != 0;
    }
    if (u.set == gfx::kRegisterInt)
        device->SetShaderConstantI(stage, first, n.data(), count);
    else if (u.set == gfx::kRegisterBool)
        device->SetShaderConstantB(stage, first, n.data(), count);
}

// Whole registers of four values each; only the components that belong to the uniform are
// written, so a constant sharing a register with it keeps its value.
void PutRegisters(const ShaderUniform& u, uint32_t firstRegister, uint32_t registers, const double* image) {
    if (firstRegister >= kMaxRegisters) return;
    registers = std::min(registers, kMaxRegisters - firstRegister);
    if (u.width >= 4 && u.component == 0) {
        Put(u, firstRegister * 4, image, registers * 4);
        return;
    }
    // Example: width 2 at component 2 of register 5 writes components 22 and 23 and leaves 20 and
    // 21 alone. The image still has four values per register, and the uniform's own start at
    // image[r * 4], whatever the component. A component of 4 or more gives width 0, which Put
    // ignores.
    uint32_t width = std::min(u.width, 4 - std::min(u.component, 4u));
    for (uint32_t r = 0; r < registers; r++) Put(u, (firstRegister + r) * 4 + u.component, image + r * 4, width);
}

template <typename T> bool SetArray(int uniform, int count, const T* values) {
    const ShaderUniform* u = AppliedUniform(uniform);
    if (!u || count <= 0 || !values) return false;
    uint32_t n = static_cast<uint32_t>(count);
    std::vector<double> image;
    uint32_t registers;
    if (u->columns == 4 && n % 4 == 0) {
        registers = std::min(n / 4, u->registerCount);
        image.assign(values, values + registers * 4);
    } else {
        // Register by register: each group of `columns` values starts a register.
        uint32_t columns = std::clamp(u->columns, 1u, 4u), rows = std::max(u->rows, 1u);
        // Example: 4 values for a uniform of 3 rows and 3 columns make 2 groups and 1 block, so
        // the image has 3 registers if the uniform has as many: values 0 to 2 and a 0, value 3 and
        // three 0s, then four 0s. A block once begun is sent whole, and what the call leaves out
        // becomes 0.
        uint32_t groups = (n + columns - 1) / columns;
        uint32_t blocks = (n + rows * columns - 1) / (rows * columns);
        registers = std::min(std::max(blocks * rows, groups), u->registerCount);
        image.assign(size_t(registers) * 4, 0.0);
        for (uint32_t g = 0; g < std::min(groups, registers); g++)
            for (uint32_t c = 0; c < columns && g * columns + c < n; c++) image[g * 4 + c] = values[g * columns + c];
    }
    PutRegisters(*u, u->registerIndex, registers, image.data());
    return true;
}

// One register from up to four values, the rest 0.
bool SetRegister(int uniform, int count, const double values[4], bool truncate) {
    const ShaderUniform* u = AppliedUniform(uniform);
    if (!u || count < 1 || count > 4) return false;
    double image[4] = {};
    // Put converts again by register set: with truncate, 2.7 reaches a float uniform as 2.0,
    // without it as 2.7, and an integer uniform gets 2 either way.
    for (int k = 0; k < count; k++) image[k] = truncate ? Value_TruncInt32(values[k]) : values[k];
    PutRegisters(*u, u->registerIndex, 1, image);
    return true;
}

int FindUniform(const CShader* shader, const char* name) {
    if (!shader || !shader->compiled || !name) return -1;
    const std::vector<ShaderUniform>& all = shader->compiled->uniforms;
    // Compilers that rename globals put an underscore in front: that name is tried first.
    const std::string prefixed = std::string("_") + name;
    // Each spelling is looked for through the whole list before the next. Vertex uniforms come
    // first in it, so a name both stages declare gives the vertex one.
    for (const std::string& wanted : {prefixed, std::string(name)})
        for (size_t i = 0; i < all.size(); i++)
            if (all[i].name == wanted) return static_cast<int>(i);
    return -1;
}

void AddUniforms(std::vector<ShaderUniform>* out, const std::vector<gfx::ShaderConstant>& constants, bool vertex) {
    for (const gfx::ShaderConstant& k : constants) {
        ShaderUniform u;
        u.name = k.name;
        u.isVertex = vertex;
        u.set = k.set;
        u.registerIndex = k.registerIndex;
        u.registerCount = k.registerCount;
        u.component = k.component;
        u.width = k.width;
        u.parameterClass = k.parameterClass;
        u.parameterType = k.parameterType;
        u.bytes = k.bytes;
        u.columns = k.columns;
        u.rows = k.rows;
        u.elementsPerRegisterBlock = k.rows * k.columns;
        u.elements = k.elements;
        out->push_back(u);
    }
}

// Stores the message without stopping the game; Shader_Set reports it if this shader is set later.
bool VertexFailure(CShader* s, const std::string& text) {
    s->errorText = text;
    s->errorInFragment = false;
    g_MainConsole->Output("Error in vertex shader \"%s\":\n\n %s\n", s->name, text.c_str());
    return false;
}

// A pixel stage that does not compile stops the game at once.
bool FragmentFailure(CShader* s, const std::string& text) {
    s->errorText = text;
    s->errorInFragment = true;
    g_MainConsole->Output("Error in fragment shader \"%s\"\n\n %s\n", s->name, text.c_str());
    ReportShaderError(s->name, true, text.c_str(), true);
    return false;
}

} // namespace

CompiledShader::~CompiledShader() {
    if (program) program->Release();
}

bool Shader_Compile(CShader* s) {
    const char* vertexSource = s->sources[4];
    const char* pixelSource = s->sources[5];
    // No errorText is set here, which is how Shader_Load tells a shader without sources from one
    // that failed to compile.
    if (!vertexSource || !*vertexSource || !pixelSource || !*pixelSource) return false;
    gfx::TranslatedStage vertex, pixel;
    std::string messages;
    if (!gfx::TranslateHlslStage(gfx::kVertexStage, vertexSource, std::strlen(vertexSource), &vertex, &messages))
        return VertexFailure(s, messages);
    if (!gfx::TranslateHlslStage(gfx::kPixelStage, pixelSource, std::strlen(pixelSource), &pixel, &messages))
        return FragmentFailure(s, messages);
    gfx::ShaderProgramSource program;
    // Preset to the pixel stage, so a failure that names no stage is handled by FragmentFailure.
    gfx::ShaderStage failed = gfx::kPixelStage;
    auto compiled = std::make_unique<CompiledShader>();
    bool ok = gfx::LinkHlslStages(vertex, pixel, &program, &messages, &failed);
    if (ok && GR_D3D_Device() &&
        GR_D3D_Device()->CreateShader(program, &compiled->program, &messages, &failed) != gfx::kOk)
        ok = false;
    if (!ok) return failed == gfx::kVertexStage ? VertexFailure(s, messages) : FragmentFailure(s, messages);
    AddUniforms(&compiled->uniforms, vertex.constants, true);
    AddUniforms(&compiled->uniforms, pixel.constants, false);
    // The lookups below search s->compiled, so the new list must be in place before them.
    s->compiled = std::move(compiled);
    s->baseTextureSampler = Shader_GetSamplerIndex(s, "qv_BaseTexture");
    s->matricesUniform = Shader_GetUniformIndex(s, "qv_Matrices");
    s->lightsDirectionUniform = Shader_GetUniformIndex(s, "qv_Lights_Direction");
    s->lightsPosRangeUniform = Shader_GetUniformIndex(s, "qv_Lights_PosRange");
    s->lightsColourUniform = Shader_GetUniformIndex(s, "qv_Lights_Colour");
    s->ambientColourUniform = Shader_GetUniformIndex(s, "qv_AmbientColour");
    s->lightingEnabledUniform = Shader_GetUniformIndex(s, "qv_LightingEnabled");
    return true;
}

int Shader_GetUniformIndex(const CShader* shader, const char* name) { return FindUniform(shader, name); }

// Gives the register the sampler sits in, not its position in the uniform list as
// Shader_GetUniformIndex does; -1 when the name is not found.
int Shader_GetSamplerIndex(const CShader* shader, const char* name) {
    int i = FindUniform(shader, name);
    return i < 0 ? -1 : static_cast<int>(shader->compiled->uniforms[static_cast<size_t>(i)].registerIndex);
}

bool Shader_SetUniformInts(int uniform, int count, const double values[4]) {
    return SetRegister(uniform, count, values, true);
}

bool Shader_SetUniformFloats(int uniform, int count, const double values[4]) {
    return SetRegister(uniform, count, values, false);
}

// Sends the values one by one, since they may spread over several registers, and clears the places
// left over, up to four in all. Example: width 1, 3 registers and count 2 give 3 slots: the two
// values go to registerIndex and registerIndex + 1, and the third register gets 0. With width 4
// all four places lie in the first register.
bool Shader_SetUniformBools(int uniform, int count, const double values[4]) {
    const ShaderUniform* u = AppliedUniform(uniform);
    if (!u || count < 1 || count > 4) return false;
    uint32_t width = std::max(u->width, 1u);
    uint32_t slots = std::min(4u, u->registerCount * width);
    for (uint32_t k = 0; k < slots; k++) {
        double v = k < static_cast<uint32_t>(count) ? Value_TruncInt32(values[k]) : 0.0;
        uint32_t reg = u->registerIndex + k / width;
        if (reg < kMaxRegisters) Put(*u, reg * 4 + u->component + k % width, &v, 1);
    }
    return true;
}

bool Shader_SetUniformIntArray(int uniform, int count, const int32_t* values) {
    return SetArray(uniform, count, values);
}

bool Shader_SetUniformFloatArray(int uniform, int count, const float* values) {
    return SetArray(uniform, count, values);
}

bool Shader_SetUniformMatrices(int uniform, int matrixCount, const float* values) {
    const ShaderUniform* u = AppliedUniform(uniform);
    if (!u || matrixCount <= 0 || !values) return false;
    // Checked before the subtraction below, which is unsigned and would wrap to a huge register
    // count.
    if (u->registerIndex >= kMaxRegisters) return true;
    // matrixCount is limited before the multiplication by 4, which could overflow for a huge
    // count; the second limit stops at the last register there is. Only the values of the
    // registers sent are read from the caller's array, 16 for each whole matrix.
    uint32_t registers = std::min(static_cast<uint32_t>(std::min(matrixCount, static_cast<int>(kMaxRegisters))) * 4,
                                  kMaxRegisters - u->registerIndex);
    std::vector<double> image(values, values + size_t(registers) * 4);
    PutRegisters(*u, u->registerIndex, registers, image.data());
    return true;
}

// ---- the table -------------------------------------------------------------------------------------

CShader* Shader_Add(const char* name, int32_t type, const char* const sources[8], const uint8_t* const blobs[4],
                    const uint32_t blobSizes[4], const uint8_t* const blobsV2[2], int32_t attributeCount,
                    const char* const* attributeNames) {
    auto s = std::make_unique<CShader>();
    s->index = static_cast<int32_t>(g_shaders.size());
    s->name = name ? name : "";
    s->type = type;
    // Only pointers are copied, so the texts and programs they lead to must outlive the shader.
    std::copy(sources, sources + 8, s->sources);
    std::copy(blobs, blobs + 4, s->blobs);
    std::copy(blobSizes, blobSizes + 4, s->blobSizes);
    std::copy(blobsV2, blobsV2 + 2, s->blobsV2);
    if (attributeCount > 0) s->attributeNames.assign(attributeNames, attributeNames + attributeCount);
    g_shaders.push_back(std::move(s));
    return g_shaders.back().get();
}

int Shader_Count() { return static_cast<int>(g_shaders.size()); }

CShader* Shader_Get(int index) {
    return index >= 0 && index < Shader_Count() ? g_shaders[static_cast<size_t>(index)].get() : nullptr;
}

// Offsets in the chunk count from the start of the whole game data, not of the chunk. An entry
// holds its name at 0, kind at 4, eight sources from 8, the attribute count at 0x28 and the
// attribute names from 0x2C. A bad offset among these ends the load with false, and the shaders
// added before it stay in the table.
bool Shader_Load(const ChunkView& chunk) {
    Shader_FreeAll();
    GameDataView c{chunk.payload, chunk.length};
    GameDataView file = g_GameImage.View();
    // Multiplied in 64 bits: a count of 0x40000000 would wrap to 0 bytes in 32 and pass the check.
    if (!c.Has(0, 4) || !c.Has(4, uint64_t(c.U32(0)) * 4)) return false;
    auto text = [&file](uint32_t offset, const char** out) { return file.StringAt(offset, out); };
    // Programs of the extended entries are kept, never run: one that lies outside the data is none.
    auto blob = [&file](uint32_t offset, uint32_t size) {
        return offset && file.Has(offset, size) ? file.data + offset : nullptr;
    };
    uint32_t count = c.U32(0);
    for (uint32_t i = 0; i < count; i++) {
        uint32_t at = c.U32(4 + 4 * i);
        if (at == 0) continue;
        if (!file.Has(at, 0x2C)) return false;
        const char* name = nullptr;
        const char* sources[8] = {};
        if (!text(file.U32(at), &name)) return false;
        for (uint32_t k = 0; k < 8; k++)
            if (!text(file.U32(at + 8 + 4 * k), &sources[k])) return false;
        uint32_t kind = file.U32(at + 4);
        uint32_t attributes = file.U32(at + 0x28);
        // Checked before the vector is made, so a damaged count cannot ask for a huge allocation.
        if (!file.Has(at + 0x2C, uint64_t(attributes) * 4)) return false;
        std::vector<const char*> attributeNames(attributes);
        for (uint32_t k = 0; k < attributes; k++)
            if (!text(file.U32(at + 0x2C + 4 * k), &attributeNames[k])) return false;
        const uint8_t* blobs[4] = {};
        uint32_t sizes[4] = {};
        const uint8_t* blobsV2[2] = {};
        uint32_t extended = at + 0x2C + 4 * attributes;
        // The top bit of kind marks further data after the attribute names; the other 31 bits are
        // the type. That data starts with a version, then four pairs of program offset and size
        // from 4 up to 0x24; from version 2 on, two more offsets are read at 0x24 and 0x2C.
        if ((kind & 0x80000000u) && file.Has(extended, 4)) {
            uint32_t version = file.U32(extended);
            if (version >= 1 && file.Has(extended + 4, 32))
                for (uint32_t k = 0; k < 4; k++) {
                    sizes[k] = file.U32(extended + 8 + 8 * k);
                    blobs[k] = blob(file.U32(extended + 4 + 8 * k), sizes[k]);
                }
            if (version >= 2 && file.Has(extended, 0x30)) {
                blobsV2[0] = blob(file.U32(extended + 0x24), 0);
                blobsV2[1] = blob(file.U32(extended + 0x2C), 0);
            }
        }
        CShader* s = Shader_Add(name, static_cast<int32_t>(kind & 0x7FFFFFFFu), sources, blobs, sizes, blobsV2,
                                static_cast<int32_t>(attributes), attributeNames.data());
        if (!Shader_Compile(s) && !s->errorText) {
            // Made for other targets only.
            g_MainConsole->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                                  s->name);
            s->errorText = "Invalid shader";
        }
    }
    return true;
}

void Shader_ReleasePrograms() {
    // Unbound first, so that no program is released while it is the device's shader. The uniform
    // lists stay, so lookups by name go on working.
    if (GR_D3D_Device()) GR_D3D_Device()->SetShader(nullptr);
    for (auto& s : g_shaders)
        if (s->compiled && s->compiled->program) {
            s->compiled->program->Release();
            s->compiled->program = nullptr;
        }
}

void Shader_FreeAll() {
    Shader_ReleasePrograms();
    g_shaders.clear();
    Shader_Wanted = Shader_Current = nullptr;
    Shader_Dirty = false;
    GR_BaseTextureStage = 0;
}

// ---- application -----------------------------------------------------------------------------------

void Shader_Request(CShader* shader) {
    if (shader == Shader_Wanted) return;
    Shader_Wanted = shader;
    // Asking for another shader and then for the current one again, with nothing applied in
    // between, clears the flag, so no change is left to make.
    Shader_Dirty = shader != Shader_Current;
}

void Shader_Set(CShader* shader) {
    gfx::Device* device = GR_D3D_Device();
    if (shader && shader->errorText) {
        ReportShaderError(shader->name, shader->errorInFragment, shader->errorText->c_str(), true);
        return;
    }
    if (device) device->SetShader(shader && shader->compiled ? shader->compiled->program : nullptr);
}

void Shader_SendMatrices() {
    CShader* s = Shader_Current;
    if (!s || s->matricesUniform < 0) return;
    float block[80];
    for (int m = 0; m < 5; m++) std::memcpy(block + 16 * m, GR_D3D_GetMatrix(m).m, sizeof(float) * 16);
    Shader_SetUniformMatrices(s->matricesUniform, 5, block);
}

void Shader_ApplyBuiltinUniforms() {
    // Vertices already batched were meant for the old shader, so they are drawn before it changes.
    GR_D3D_Flush();
    // Set before any uniform is sent, since the setters work on Shader_Current.
    Shader_Current = Shader_Wanted;
    Shader_Dirty = false;
    Shader_Set(Shader_Current);
    CShader* s = Shader_Current;
    if (!s) {
        GR_BaseTextureStage = 0;
        return;
    }
    Shader_SendMatrices();
    GR_BaseTextureStage = s->baseTextureSampler;
    const ShaderLightTables& lights = GR_ShaderLights();
    float ambient[4];
    // The low byte goes to the first component: 0x000080FF gives 1.0, about 0.5, 0 and 0.
    for (int k = 0; k < 4; k++) ambient[k] = static_cast<float>((lights.ambientColour >> (8 * k)) & 0xFF) / 255.0f;
    Shader_SetUniformFloatArray(s->ambientColourUniform, 4, ambient);
    float values[32];
    std::memcpy(values, lights.direction, sizeof values);
    Shader_SetUniformFloatArray(s->lightsDirectionUniform, 32, values);
    // A light that is off sends black.
    for (int l = 0; l < 8; l++)
        for (int k = 0; k < 4; k++) values[l * 4 + k] = lights.colour[l][k] * lights.enabled[l];
    Shader_SetUniformFloatArray(s->lightsColourUniform, 32, values);
    std::memcpy(values, lights.position, sizeof values);
    Shader_SetUniformFloatArray(s->lightsPosRangeUniform, 32, values);
    const double lighting[4] = {lights.lighting ? 1.0 : 0.0};
    Shader_SetUniformBools(s->lightingEnabledUniform, 1, lighting);
}
