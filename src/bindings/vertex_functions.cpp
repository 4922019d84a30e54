// Script vertex buffers.
#include "bindings/family.h"
#include "bindings/registry.h"

namespace {

constexpr BuiltinEntry kFunctions[] = {
    {"vertex_create_buffer", 0},
    {"vertex_create_buffer_ext", 1},
    {"vertex_delete_buffer", 1},
    {"vertex_begin", 2},
    {"vertex_end", 1},
    {"vertex_position", 3},
    {"vertex_position_3d", 4},
    {"vertex_colour", 3},
    {"vertex_argb", 2},
    {"vertex_texcoord", 3},
    {"vertex_normal", 4},
    {"vertex_float1", 2},
    {"vertex_float2", 3},
    {"vertex_float3", 4},
    {"vertex_float4", 5},
    {"vertex_ubyte4", 5},
    {"vertex_submit", 3},
    {"vertex_freeze", 1},
    {"vertex_get_number", 1},
    {"vertex_create_buffer_from_buffer", 2},
    {"vertex_create_buffer_from_buffer_ext", 4},
};

} // namespace

void InitVertexFunctions() { RegisterFamily<kFunctions>(); }
