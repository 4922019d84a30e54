// Shaders, their uniforms and texture stages.
#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "bindings/builtin_args.h"
#include "bindings/family.h"
#include "bindings/registry.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/device_textures.h"
#include "render/matrices.h"
#include "render/shader.h"
#include "render/texture_table.h"
#include "script/builtins.h"
#include "script/error.h"

namespace {

// Accepts only the plain real kind: int32, int64 and pointer values fail here, even when they hold
// a usable number. The shader and uniform arguments are checked this way; texture arguments go
// through IsNumberOrPointer instead.
bool KindIsReal(const VMValue& v) { return v.kind == VALUE_REAL; }

// A shader argument that names a table entry; reports the bad handle.
CShader* ShaderArg(const VMValue& v) {
    // The handle is truncated, not rounded, so 2.9 names shader 2.
    CShader* s = Shader_Get(Value_TruncInt32(v.val));
    // The report is made here, so a caller that gets null just returns, leaving its result as it
    // was.
    if (!s) ReportRuntimeError("Illegal shader handle", false);
    return s;
}

// The uniform functions act on the shader applied at the time of the call, so a pending request
// is applied first.
void PrepareUpload() {
    // Geometry already batched must be drawn before any uniform changes, or it would pick up the
    // new values.
    GR_D3D_Flush();
    if (Shader_Dirty) Shader_ApplyBuiltinUniforms();
}

// The first row of an array argument; null for an array without one.
const ArrayRow* FirstRow(const VMValue& v) {
    // Tests kind, array pointer and row count in that order, so any value may be passed. The row
    // found can still be empty, which is why callers also check its length.
    return v.kind == VALUE_ARRAY && v.arr && v.arr->rowCount > 0 ? &v.arr->rows[0] : nullptr;
}

// What a texture argument names for a texture stage.
enum class StageTexture { kNone, kTexture, kUnknown };
// The node is set only for kTexture. With 10 rows in the table, a freed row 4 gives kNone, while a
// stray 5000 that is no entry gives kUnknown. Callers treat the two differently: kNone clears a
// stage, kUnknown leaves it alone.
StageTexture ResolveTexture(VMValue* args, int i, TextureNode** node) {
    *node = nullptr;
    int64_t value = Code_GetArgNumberOrPointer(args, i);
    int index = -1;
    TPageEntry* entry = nullptr;
    if (GR_Texture_Resolve(value, &index, &entry)) {
        // Resolved, but to neither a row nor an entry: the value for "no texture".
        if (index < 0 && !entry) return StageTexture::kNone;
        if (!GR_Texture_Exists(index)) return StageTexture::kUnknown; // an entry whose texture is gone
        *node = GR_Texture_Get(index);
        return StageTexture::kTexture;
    }
    // A freed row, or any other value below the rows, is no texture; a value above them that is
    // no handed-out entry is nothing at all.
    return value < GR_Texture_Count() ? StageTexture::kNone : StageTexture::kUnknown;
}

QV_BUILTIN(F_ShaderSet) {
    if (argc != 1 || !KindIsReal(args[0])) {
        ReportRuntimeError("shader_set: Illegal argument count", false);
        return;
    }
    // -1 is the script's way to ask for no shader, so it must be caught before ShaderArg would
    // look it up as a handle.
    if (Value_TruncInt32(args[0].val) == -1) {
        Shader_Request(nullptr);
    } else {
        CShader* s = ShaderArg(args[0]);
        // A bad handle keeps the current shader and sets no result.
        if (!s) return;
        Shader_Request(s);
    }
    // Applied at once and not at the next draw, so uniform calls that follow reach the shader just
    // requested.
    if (Shader_Dirty) Shader_ApplyBuiltinUniforms();
    ReturnReal(result, -1);
}

QV_BUILTIN(F_ShaderReset) {
    if (argc != 0) {
        ReportRuntimeError("Illegal argument count", false);
        return;
    }
    // Draws what is batched while the outgoing shader is still in force.
    GR_D3D_Flush();
    Shader_Request(nullptr);
    if (Shader_Dirty) Shader_ApplyBuiltinUniforms();
    ReturnReal(result, -1);
}

// shader_get_uniform and shader_get_sampler_index: (shader, name).
template <int (*Lookup)(const CShader*, const char*)>
void GetByName(const char* function, VMValue& result, int argc, VMValue* args) {
    // The function name is used only for the count message; the lookup itself is fixed by the
    // template argument.
    if (argc != 2) {
        ReportRuntimeError((std::string(function) + ": Illegal argument count").c_str(), false);
        return;
    }
    if (!KindIsReal(args[0]) || args[1].kind != VALUE_STRING) {
        ReportRuntimeError("Illegal argument type", false);
        return;
    }
    CShader* s = ShaderArg(args[0]);
    if (!s) return;
    // A string value may carry a null pointer, which is looked up as an empty name.
    ReturnReal(result, Lookup(s, args[1].str ? args[1].str : ""));
}

QV_BUILTIN(F_ShaderGetUniform) { GetByName<Shader_GetUniformIndex>("shader_get_uniform", result, argc, args); }
QV_BUILTIN(F_ShaderGetSamplerIndex) {
    GetByName<Shader_GetSamplerIndex>("shader_get_sampler_index", result, argc, args);
}

// shader_set_uniform_i and _f: (uniform, value1 ... value4).
template <bool (*Upload)(int, int, const double[4])>
void SetValues(const char* function, VMValue& result, int argc, VMValue* args) {
    // The uniform plus one to four values.
    if (argc < 2 || argc > 5) {
        ReportRuntimeError((std::string(function) + ": Illegal argument count").c_str(), false);
        return;
    }
    // Every argument is checked before anything is flushed or uploaded, so one bad value leaves
    // the uniform untouched.
    for (int i = 0; i < argc; i++)
        if (!KindIsReal(args[i])) {
            ReportRuntimeError("Illegal argument type", false);
            return;
        }
    PrepareUpload();
    // Components not given stay 0. For (u, 1, 0.5) argc is 3, the values are {1, 0.5, 0, 0} and
    // the count passed is 2.
    double values[4] = {};
    for (int i = 1; i < argc; i++) values[i - 1] = args[i].val;
    // The upload's success flag is dropped; the script gets -1 either way.
    Upload(Value_TruncInt32(args[0].val), argc - 1, values);
    ReturnReal(result, -1);
}

QV_BUILTIN(F_ShaderSetUniformI) { SetValues<Shader_SetUniformInts>("shader_set_uniform_i", result, argc, args); }
QV_BUILTIN(F_ShaderSetUniformF) { SetValues<Shader_SetUniformFloats>("shader_set_uniform_f", result, argc, args); }

// The array forms: (uniform, array); the array's first row gives the values.
template <typename T, bool (*Upload)(int, int, const T*)>
void SetArray(VMValue& result, int argc, VMValue* args) {
    if (argc != 2) {
        ReportRuntimeError("Illegal argument count", false);
        return;
    }
    // Safe ahead of the kind check, since FirstRow answers null for anything but an array.
    const ArrayRow* row = FirstRow(args[1]);
    if (!KindIsReal(args[0]) || args[1].kind != VALUE_ARRAY) {
        ReportRuntimeError("Illegal argument type", false);
        return;
    }
    PrepareUpload();
    // Checked after PrepareUpload, so even an empty array causes the flush.
    if (!row || row->length <= 0) {
        ReportRuntimeError("Illegal array count", false);
        return;
    }
    // Script items are full values, so they are copied into a packed array of the element type
    // that the upload takes.
    std::vector<T> values(static_cast<size_t>(row->length));
    for (int i = 0; i < row->length; i++) {
        double v = ValueAsReal(row->items[i]);
        // Integer uniforms truncate each item, so 2.9 uploads as 2; float uniforms only lose
        // precision.
        values[static_cast<size_t>(i)] = std::is_integral_v<T> ? static_cast<T>(Value_TruncInt32(v)) : static_cast<T>(v);
    }
    // The count is in single elements, not in vectors.
    Upload(Value_TruncInt32(args[0].val), row->length, values.data());
    ReturnReal(result, -1);
}

QV_BUILTIN(F_ShaderSetUniformIArray) { SetArray<int32_t, Shader_SetUniformIntArray>(result, argc, args); }
QV_BUILTIN(F_ShaderSetUniformFArray) { SetArray<float, Shader_SetUniformFloatArray>(result, argc, args); }

QV_BUILTIN(F_ShaderSetUniformMatrix) {
    if (argc != 1) {
        ReportRuntimeError("Illegal argument count", false);
        return;
    }
    if (!KindIsReal(args[0])) {
        ReportRuntimeError("Illegal argument type", false);
        return;
    }
    PrepareUpload();
    // The matrix comes from the current device state, not from the script, so the transform has to
    // be set before this call.
    gfx::Matrix world = GR_D3D_GetMatrix(2);
    Shader_SetUniformMatrices(Value_TruncInt32(args[0].val), 1, world.m);
    ReturnReal(result, -1);
}

QV_BUILTIN(F_ShaderSetUniformMatrixArray) {
    if (argc != 2) {
        ReportRuntimeError("Illegal argument count", false);
        return;
    }
    const ArrayRow* row = FirstRow(args[1]);
    if (!KindIsReal(args[0]) || args[1].kind != VALUE_ARRAY) {
        ReportRuntimeError("Illegal argument type", false);
        return;
    }
    PrepareUpload();
    if (!row || row->length < 16) {
        ReportRuntimeError("Illegal array count", false);
        return;
    }
    // Integer division drops an incomplete last matrix: 40 items give 32, that is two matrices,
    // and the last 8 are ignored. The check above guarantees at least one.
    int length = row->length / 16 * 16;
    std::vector<float> values(static_cast<size_t>(length));
    for (int i = 0; i < length; i++) values[static_cast<size_t>(i)] = static_cast<float>(ValueAsReal(row->items[i]));
    Shader_SetUniformMatrices(Value_TruncInt32(args[0].val), length / 16, values.data());
    ReturnReal(result, -1);
}

QV_BUILTIN(F_ShaderIsCompiled) {
    if (argc != 1 || !KindIsReal(args[0])) {
        ReportRuntimeError("Illegal argument count", false);
        return;
    }
    CShader* s = ShaderArg(args[0]);
    // A shader counts as compiled when it has no error text. With a bad handle the result is left
    // alone.
    if (s) ReturnReal(result, s->errorText ? 0 : 1);
}

QV_BUILTIN(F_ShadersAreSupported) {
    if (argc != 0) {
        ReportRuntimeError("shaders_are_supported: Illegal argument count", false);
        return;
    }
    ReturnReal(result, GR_D3D_ShadersSupported() ? 1 : 0);
}

// Wider than KindIsReal because texture values also travel as pointers: ReturnTextureValue hands
// them to scripts with kind VALUE_PTR.
bool IsNumberOrPointer(const VMValue& v) {
    uint32_t k = v.kind;
    return k == VALUE_REAL || k == VALUE_INT64 || k == VALUE_INT32 || k == VALUE_PTR;
}

QV_BUILTIN(F_TextureSetStage) {
    if (argc != 2) {
        ReportRuntimeError("texture_set_stage: Illegal argument count", false);
        return;
    }
    if (!KindIsReal(args[0]) || !IsNumberOrPointer(args[1])) {
        ReportRuntimeError("Illegal argument type", false);
        return;
    }
    // Set first, so a stage out of range or an unknown texture still answers -1, without a report.
    ReturnReal(result, -1);
    int stage = Value_TruncInt32(args[0].val);
    if (stage < 0 || stage > 8) return;
    TextureNode* node = nullptr;
    // Only kUnknown stops here. kNone goes on with a null node, which is how a script empties a
    // stage.
    if (ResolveTexture(args, 1, &node) == StageTexture::kUnknown) return;
    // Batched geometry still belongs to the texture bound so far.
    GR_D3D_Flush();
    GR_D3D_SetTexture(stage, node);
}

// 1 / the device texture's width or height; 1 when the argument names no texture.
template <bool Width> void TexelSize(VMValue& result, int argc, VMValue* args) {
    // The fallback answer, replaced only when a live texture is found.
    ReturnReal(result, 1.0);
    TextureNode* node = nullptr;
    if (argc < 1 || ResolveTexture(args, 0, &node) != StageTexture::kTexture || !node) return;
    // A texture 1024 wide gives 1/1024, about 0.00098. The 1.0 makes this a floating-point
    // division.
    ReturnReal(result, 1.0 / (Width ? node->Width() : node->Height()));
}

QV_BUILTIN(F_TextureGetTexelWidth) { TexelSize<true>(result, argc, args); }
QV_BUILTIN(F_TextureGetTexelHeight) { TexelSize<false>(result, argc, args); }

// Each row holds the script name, its argument count and its routine. -1 marks a varying count, as
// for the two uniform setters that take 2 to 5 arguments. Keep the counts in step with the checks
// inside the routines.
constexpr BuiltinEntry kShaderFunctions[] = {
    {"shader_set", 1, F_ShaderSet},
    {"shader_reset", 0, F_ShaderReset},
    {"shader_get_uniform", 2, F_ShaderGetUniform},
    {"shader_get_sampler_index", 2, F_ShaderGetSamplerIndex},
    {"shader_set_uniform_i", -1, F_ShaderSetUniformI},
    {"shader_set_uniform_i_array", 2, F_ShaderSetUniformIArray},
    {"shader_set_uniform_f", -1, F_ShaderSetUniformF},
    {"shader_set_uniform_f_array", 2, F_ShaderSetUniformFArray},
    {"shader_set_uniform_matrix", 1, F_ShaderSetUniformMatrix},
    {"shader_set_uniform_matrix_array", 2, F_ShaderSetUniformMatrixArray},
    {"shader_is_compiled", 1, F_ShaderIsCompiled},
    {"shaders_are_supported", 0, F_ShadersAreSupported},
    {"texture_set_stage", 2, F_TextureSetStage},
    {"texture_get_texel_width", 1, F_TextureGetTexelWidth},
    {"texture_get_texel_height", 1, F_TextureGetTexelHeight},
};

} // namespace

// The table is a template argument, so it has to stay a constexpr array with static storage.
void InitShaderFunctions() { RegisterFamily<kShaderFunctions>(); }
