// Vertex formats.
#include "bindings/family.h"
#include "bindings/registry.h"

namespace {

constexpr BuiltinEntry kFunctions[] = {
    {"vertex_format_begin", 0},           {"vertex_format_end", 0},        {"vertex_format_add_position", 0},
    {"vertex_format_add_position_3d", 0}, {"vertex_format_add_colour", 0}, {"vertex_format_add_normal", 0},
    {"vertex_format_add_textcoord", 0},   {"vertex_format_add_custom", 2},
};

} // namespace

void InitVertexFormatFunctions() { RegisterFamily<kFunctions>(); }
