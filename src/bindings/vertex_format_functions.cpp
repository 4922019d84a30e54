// Vertex formats.
#include <string>

#include "bindings/builtin_args.h"
#include "bindings/family.h"
#include "bindings/registry.h"
#include "render/vertex_format.h"
#include "script/error.h"

namespace {

// Returns nothing, so that a builtin can report and leave in one statement.
void Fail(const char* name, const char* what) {
    ReportRuntimeError((std::string(name) + "(): " + what).c_str(), false);
}

// The checks every add makes, in their order, then the add itself.
void Add(const char* name, int argc, int wantArgs, uint32_t type, uint32_t usage) {
    if (argc != wantArgs) return Fail(name, "Illegal argument count");
    if (!VertexFormat_Building) return Fail(name, "haven't started a new format.");
    // NextBit has one bit set while a format has room. The shift after each add finally pushes
    // that bit out, and the 0 left behind means full.
    if (VertexFormat_NextBit == 0) return Fail(name, "Too many elements");
    VertexFormat_AddElement(VertexFormat_Building, type, usage, VertexFormat_NextBit);
    VertexFormat_NextBit <<= 1;
}

// The result stays -1 on success as well; the script gets its handle from vertex_format_end.
QV_BUILTIN(F_VertexFormatBegin) {
    ReturnReal(result, -1);
    if (argc != 0) return Fail("vertex_format_begin", "Illegal argument count");
    if (VertexFormat_Building)
        return Fail("vertex_format_begin", "Can't start a new format, still creating another one.");
    // One format is under construction at a time, shared by all the add functions until
    // vertex_format_end clears it.
    VertexFormat_Building = new VertexFormat;
    VertexFormat_NextBit = 1;
}

QV_BUILTIN(F_VertexFormatEnd) {
    ReturnReal(result, -1);
    if (argc != 0) return Fail("vertex_format_end", "Illegal argument count");
    if (!VertexFormat_Building) return Fail("vertex_format_end", "Can't end format, you haven't started one yet.");
    // Finish needs the pointer, so it runs before the state is cleared. Its answer replaces the -1
    // and is the handle vertex_begin looks up.
    ReturnReal(result, VertexFormat_Finish(VertexFormat_Building));
    // With the pointer null, further adds and a second end are refused until the next begin.
    VertexFormat_Building = nullptr;
    VertexFormat_NextBit = 0;
}

// The last two numbers are type and usage. They must stay the pair that vertex_position writes
// with, and likewise for the other fixed adds, or the checked writers would not find their
// element.
QV_BUILTIN(F_VertexFormatAddPosition) {
    ReturnReal(result, -1);
    Add("vertex_format_add_position", argc, 0, 2, 1);
}
QV_BUILTIN(F_VertexFormatAddPosition3d) {
    ReturnReal(result, -1);
    Add("vertex_format_add_position_3d", argc, 0, 3, 1);
}
QV_BUILTIN(F_VertexFormatAddColour) {
    ReturnReal(result, -1);
    Add("vertex_format_add_colour", argc, 0, 5, 2);
}
QV_BUILTIN(F_VertexFormatAddNormal) {
    ReturnReal(result, -1);
    Add("vertex_format_add_normal", argc, 0, 3, 3);
}
QV_BUILTIN(F_VertexFormatAddTextcoord) {
    ReturnReal(result, -1);
    Add("vertex_format_add_textcoord", argc, 0, 2, 4);
}

QV_BUILTIN(F_VertexFormatAddCustom) {
    ReturnReal(result, -1);
    const char* name = "vertex_format_add_custom";
    if (argc != 2) return Fail(name, "Illegal argument count");
    if (VMValue_Kind(args[0]) != VALUE_REAL || VMValue_Kind(args[1]) != VALUE_REAL) Fail(name, "incorrect formats.");
    if (!VertexFormat_Building) return Fail(name, "haven't started a new format.");
    if (VertexFormat_NextBit == 0) return Fail(name, "Too many elements");
    // Fractions are cut off: 2.9 counts as type 2.
    int64_t type = Value_TruncInt64(ValueAsReal(args[0])), usage = Value_TruncInt64(ValueAsReal(args[1]));
    if (type < 1 || type > 6) return Fail(name, "illegal types");
    if (usage < 1 || usage > 14) return Fail(name, "illegal usage");
    // The range checks above come before these casts, so no negative number can wrap into a large
    // unsigned one.
    Add(name, argc, 2, static_cast<uint32_t>(type), static_cast<uint32_t>(usage));
}

// The number in each row is the argument count, the same one the function itself checks.
constexpr BuiltinEntry kVertexFormatFunctions[] = {
    {"vertex_format_begin", 0, F_VertexFormatBegin},
    {"vertex_format_end", 0, F_VertexFormatEnd},
    {"vertex_format_add_position", 0, F_VertexFormatAddPosition},
    {"vertex_format_add_position_3d", 0, F_VertexFormatAddPosition3d},
    {"vertex_format_add_colour", 0, F_VertexFormatAddColour},
    {"vertex_format_add_normal", 0, F_VertexFormatAddNormal},
    {"vertex_format_add_textcoord", 0, F_VertexFormatAddTextcoord},
    {"vertex_format_add_custom", 2, F_VertexFormatAddCustom},
};

} // namespace

void InitVertexFormatFunctions() { RegisterFamily<kVertexFormatFunctions>(); }
