// Shaders, their uniforms and texture stages.
#include "bindings/family.h"
#include "bindings/registry.h"

namespace {

constexpr BuiltinEntry kFunctions[] = {
    {"shader_set", 1},
    {"shader_reset", 0},
    {"shader_get_uniform", 2},
    {"shader_get_sampler_index", 2},
    {"shader_set_uniform_i", -1},
    {"shader_set_uniform_i_array", 2},
    {"shader_set_uniform_f", -1},
    {"shader_set_uniform_f_array", 2},
    {"shader_set_uniform_matrix", 1},
    {"shader_set_uniform_matrix_array", 2},
    {"shader_is_compiled", 1},
    {"shaders_are_supported", 0},
    {"texture_set_stage", 2},
    {"texture_get_texel_width", 1},
    {"texture_get_texel_height", 1},
};

} // namespace

void InitShaderFunctions() { RegisterFamily<kFunctions>(); }
