// Script vertex buffers. The writers, vertex_submit and vertex_freeze come in two forms: the checked
// ones registered first, and the fast ones qvl_release_mode binds in their place, which skip the
// argument checks but still refuse, silently, a handle that is not a live buffer in the right state.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "bindings/builtin_args.h"
#include "bindings/family.h"
#include "bindings/registry.h"
#include "bindings/vertex_routines.h"
#include "data/buffer.h"
#include "render/quads.h"
#include "render/vertex_buffer.h"
#include "render/vertex_format.h"
#include "script/builtins.h"
#include "script/error.h"

namespace {

// Always answers false, so that a check can report and fail in one statement; builtins, which
// return nothing, cast the answer away.
bool Fatal(const std::string& text) {
    ReportRuntimeError(text.c_str(), true);
    return false;
}

// True for an empty argument list.
bool AllReal(int argc, const VMValue* args) {
    for (int i = 0; i < argc; i++)
        if (VMValue_Kind(args[i]) != VALUE_REAL) return false;
    return true;
}

// The count and kind checks of the functions that take only reals.
bool CheckReals(const char* name, int argc, const VMValue* args, int want) {
    // The count comes first: once this passes, a caller may read args[0] to args[want - 1] without
    // looking at argc again.
    if (argc != want) return Fatal(std::string(name) + ": Illegal argument count");
    if (!AllReal(argc, args)) return Fatal(std::string(name) + ": Illegal argument type");
    return true;
}

// Fractions are cut off, so 3.7 names buffer 3.
int64_t Handle(const VMValue& v) { return Value_TruncInt64(ValueAsReal(v)); }
float FloatAt(const VMValue* args, int i) { return static_cast<float>(ValueAsReal(args[i])); }

// A buffer that can be begun, ended or written: there and not frozen.
Buffer_Vertex* Unfrozen(const VMValue& v) {
    Buffer_Vertex* b = VertexBuffer_Get(Handle(v));
    // A dead handle and a frozen buffer both give null, so callers report them with the same
    // message.
    return b && !b->frozen ? b : nullptr;
}

// ---- element data of the writers -------------------------------------------------------------------

struct Element {
    uint32_t usage; // 0: any
    uint32_t type;
    // How many of the bytes below are in use; the rest stay zero.
    uint32_t size;
    // Room for the largest element, the four floats of vertex_float4.
    uint8_t bytes[16];
};

// The type number equals the float count in each call below. args[0] is the buffer, so the values
// start at args[1]: with n = 3 the arguments 1 to 3 fill bytes 0 to 11 and size is 12.
Element Floats(uint32_t usage, uint32_t type, const VMValue* args, int n) {
    Element e{usage, type, uint32_t(4 * n), {}};
    for (int i = 0; i < n; i++) {
        float f = FloatAt(args, 1 + i);
        // Copied as raw bytes, since the array has no float alignment.
        std::memcpy(e.bytes + 4 * i, &f, 4);
    }
    return e;
}

// Usage 2 with type 5 is the pair vertex_format_add_colour puts into a format.
Element Word(uint32_t value) {
    Element e{2, 5, 4, {}};
    std::memcpy(e.bytes, &value, 4);
    return e;
}

Element PositionElement(const VMValue* a) { return Floats(1, 2, a, 2); }
Element Position3d(const VMValue* a) { return Floats(1, 3, a, 3); }
Element ColourElement(const VMValue* a) {
    auto colour = static_cast<uint32_t>(Value_TruncInt64(ValueAsReal(a[1])));
    // The third argument stays a real, while the colour is cut to its low 32 bits.
    return Word(Colour_MakeARGB(colour, ValueAsReal(a[2])));
}
// Goes through 64 bits because a full word such as 4294967295 does not fit a signed 32-bit
// integer.
Element Argb(const VMValue* a) { return Word(static_cast<uint32_t>(Value_TruncInt64(ValueAsReal(a[1])))); }
Element Texcoord(const VMValue* a) { return Floats(4, 2, a, 2); }
Element Normal(const VMValue* a) { return Floats(3, 3, a, 3); }
// Usage 0 lets the float and ubyte writers fill an element of the right type whatever its usage,
// such as one made by vertex_format_add_custom.
Element Float1(const VMValue* a) { return Floats(0, 1, a, 1); }
Element Float2(const VMValue* a) { return Floats(0, 2, a, 2); }
Element Float3(const VMValue* a) { return Floats(0, 3, a, 3); }
Element Float4(const VMValue* a) { return Floats(0, 4, a, 4); }
Element Ubyte4(const VMValue* a) {
    Element e{0, 6, 4, {}};
    // Only the low 8 bits are kept: 256 becomes 0, 300 becomes 44 and -1 becomes 255.
    for (int i = 0; i < 4; i++) e.bytes[i] = static_cast<uint8_t>(Value_TruncInt64(ValueAsReal(a[1 + i])));
    return e;
}

// Make turns the script arguments into an element; Args counts the buffer as well as the values.
// Both are template parameters, so each writer becomes a plain function that fits the builtin
// table.
template <Element (*Make)(const VMValue*), int Args> void WriteChecked(VMValue& result, int argc, VMValue* args) {
    // The result is 0 whether the write succeeds or not; errors show only through the report.
    ReturnReal(result, 0);
    if (argc != Args) return (void)Fatal("VERTEX BUILDER: Illegal argument count");
    if (!AllReal(argc, args)) return (void)Fatal("VERTEX BUILDER: Illegal argument type");
    Buffer_Vertex* b = Unfrozen(args[0]);
    if (!b) return (void)Fatal("VERTEX BUILDER: Illegal vertex buffer specified.");
    // writingFormat is set only between vertex_begin and vertex_end, so a finished buffer must be
    // begun again before it takes more vertices.
    if (!b->writingFormat) return (void)Fatal("VERTEX BUILDER: Must use vertex_begin() before writing to buffer");
    // Make reads its arguments unchecked and relies on the count and kind checks above.
    Element e = Make(args);
    // The buffer compares usage and type with its format. Both failures are reported here, not in
    // the buffer code.
    switch (VertexBuffer_WriteChecked(b, e.usage, e.type, e.bytes, e.size)) {
    case VertexWrite::kNoSuchElement:
        Fatal("VERTEX BUILDER: Vertex format does not contain selected type.\n\n");
        break;
    case VertexWrite::kAlreadyWritten:
        Fatal("VERTEX BUILDER: element already written, must write the whole vertex first\n\n");
        break;
    case VertexWrite::kOk:
        break;
    }
}

// Arguments missing from a fast call read as 0, never past the array.
template <Element (*Make)(const VMValue*), int Args> void WriteFast(VMValue& result, int argc, VMValue* args) {
    ReturnReal(result, 0);
    // Five places fit the longest writers, vertex_float4 and vertex_ubyte4; a writer with more
    // arguments needs a larger array.
    VMValue a[5] = {};
    // vertex_position called with a buffer and one value gets 0 as its second coordinate.
    // Arguments past Args are ignored.
    for (int i = 0; i < Args; i++) a[i] = i < argc ? args[i] : MakeReal(0);
    Element e = Make(a);
    // Only bytes and size go along. Usage and type are dropped, so the write is not matched
    // against the format by them.
    VertexBuffer_WriteFast(Handle(a[0]), e.bytes, e.size);
}

// Makes the checked builtin and, with Release added to its name, the fast one from the same Make
// function, so both always encode a value alike. n is the number of values plus one for the
// buffer.
#define QV_WRITER(name, make, n)                                                                           \
    QV_BUILTIN(name) { WriteChecked<make, n>(result, argc, args); }                                         \
    QV_BUILTIN(name##Release) { WriteFast<make, n>(result, argc, args); }

QV_WRITER(F_VertexPosition, PositionElement, 3)
QV_WRITER(F_VertexPosition3d, Position3d, 4)
QV_WRITER(F_VertexColour, ColourElement, 3)
QV_WRITER(F_VertexArgb, Argb, 2)
QV_WRITER(F_VertexTexcoord, Texcoord, 3)
QV_WRITER(F_VertexNormal, Normal, 4)
QV_WRITER(F_VertexFloat1, Float1, 2)
QV_WRITER(F_VertexFloat2, Float2, 3)
QV_WRITER(F_VertexFloat3, Float3, 4)
QV_WRITER(F_VertexFloat4, Float4, 5)
QV_WRITER(F_VertexUbyte4, Ubyte4, 5)

// ---- buffers ----------------------------------------------------------------------------------------

QV_BUILTIN(F_VertexCreateBuffer) {
    // Set first, so that each early return below leaves -1 as the answer.
    ReturnReal(result, -1);
    if (argc != 0) return (void)Fatal("vertex_create_buffer: Illegal argument count");
    // The starting size in bytes.
    ReturnReal(result, VertexBuffer_Create(32768));
}

QV_BUILTIN(F_VertexCreateBufferExt) {
    ReturnReal(result, -1);
    if (!CheckReals("vertex_create_buffer_ext", argc, args, 1)) return;
    int64_t size = Value_TruncInt64(ValueAsReal(args[0]));
    // Clamped while still 64 bits wide: 5000000000 becomes 2147483647 and -5 becomes 256, where
    // narrowing first would wrap them.
    ReturnReal(result, VertexBuffer_Create(static_cast<uint32_t>(std::clamp<int64_t>(size, 256, INT32_MAX))));
}

QV_BUILTIN(F_VertexDeleteBuffer) {
    ReturnReal(result, -1);
    if (!CheckReals("vertex_delete_buffer", argc, args, 1)) return;
    // The result stays -1 after a successful delete too.
    if (!VertexBuffer_Free(Handle(args[0]))) Fatal("vertex_delete_buffer: Invalid vertex buffer specified");
}

QV_BUILTIN(F_VertexBegin) {
    ReturnReal(result, 0);
    if (!CheckReals("vertex_begin", argc, args, 2)) return;
    // Needs no earlier vertex_end, but a frozen buffer can't be begun again.
    Buffer_Vertex* b = Unfrozen(args[0]);
    if (!b) return (void)Fatal("vertex_begin: Illegal vertex buffer specified.");
    // Looked up before the buffer is touched, so a bad format leaves the buffer as it was.
    VertexFormat* f = VertexFormat_Get(Handle(args[1]));
    if (!f) return (void)Fatal("vertex_begin: Illegal vertex format specified.");
    VertexBuffer_Begin(b, f);
}

QV_BUILTIN(F_VertexEnd) {
    ReturnReal(result, 0);
    if (!CheckReals("vertex_end", argc, args, 1)) return;
    Buffer_Vertex* b = Unfrozen(args[0]);
    if (!b) return (void)Fatal("vertex_end: Illegal vertex buffer specified.");
    // A mask other than 0 means that some elements of the current vertex are written and others
    // are not. Ending there would leave part of a vertex in the data.
    if (b->writtenMask != 0) return (void)Fatal("vertex_end: Must finish writing vertex before end.");
    // Moving the format across is what marks the buffer as finished: submit and freeze look at
    // format, the checked writers at writingFormat.
    b->format = b->writingFormat;
    b->writingFormat = nullptr;
}

QV_BUILTIN(F_VertexSubmit) {
    ReturnReal(result, -1);
    if (argc != 3) return (void)Fatal("vertex_submit: Illegal argument count");
    // The texture may be a number or a pointer, so it can't go through CheckReals, which takes
    // reals only.
    int textureKind = VMValue_Kind(args[2]);
    if (VMValue_Kind(args[0]) != VALUE_REAL || VMValue_Kind(args[1]) != VALUE_REAL ||
        (textureKind != VALUE_REAL && textureKind != VALUE_INT64 && textureKind != VALUE_INT32 &&
         textureKind != VALUE_PTR))
        return (void)Fatal("vertex_submit: Illegal argument type");
    // A frozen buffer is fine here, so this uses the plain lookup and not Unfrozen.
    Buffer_Vertex* b = VertexBuffer_Get(Handle(args[0]));
    if (!b) return (void)Fatal("vertex_submit: Illegal vertex buffer specified.");
    if (!b->format) return (void)Fatal("vertex_submit: Must finish with vertex_end() before submitting.");
    int64_t primitive = Value_TruncInt64(ValueAsReal(args[1]));
    // Checked at 64 bits, so a huge number can't be narrowed into the range by the cast below.
    if (primitive < 1 || primitive > 5) return (void)Fatal("vertex_submit: Primitive type error.");
    VertexBuffer_Submit(b, static_cast<int>(primitive), Code_GetArgNumberOrPointer(args, 2));
}

QV_BUILTIN(F_VertexSubmitRelease) {
    ReturnReal(result, -1);
    // This count check remains because args[2] is read below. Extra arguments are let through,
    // unlike in the checked form.
    if (argc < 3) return;
    Buffer_Vertex* b = VertexBuffer_Get(Handle(args[0]));
    int64_t primitive = Value_TruncInt64(ValueAsReal(args[1]));
    // The same state and range conditions as in vertex_submit, without a report.
    if (!b || !b->format || primitive < 1 || primitive > 5) return;
    VertexBuffer_Submit(b, static_cast<int>(primitive), Code_GetArgNumberOrPointer(args, 2));
}

// A buffer ready to freeze: finished, not being written, not frozen yet.
bool Freezable(const Buffer_Vertex* b) { return b && !b->frozen && b->format && !b->writingFormat; }

QV_BUILTIN(F_VertexFreeze) {
    ReturnReal(result, -1);
    if (!CheckReals("vertex_freeze", argc, args, 1)) return;
    Buffer_Vertex* b = VertexBuffer_Get(Handle(args[0]));
    // Missing and frozen buffers are sorted out first, so that the check below can only fail for a
    // buffer that is not finished and its message fits.
    if (!b || b->frozen) return (void)Fatal("vertex_freeze: Illegal vertex buffer specified.");
    // Never ended (no format) or begun again: there is nothing finished to freeze.
    if (!Freezable(b)) return (void)Fatal("vertex_freeze: must end the vertex builder first");
    VertexBuffer_Freeze(b);
}

QV_BUILTIN(F_VertexFreezeRelease) {
    ReturnReal(result, -1);
    // A call without arguments gives null, which Freezable turns down like a dead handle.
    Buffer_Vertex* b = argc > 0 ? VertexBuffer_Get(Handle(args[0])) : nullptr;
    if (Freezable(b)) VertexBuffer_Freeze(b);
}

QV_BUILTIN(F_VertexGetNumber) {
    ReturnReal(result, 0);
    if (!CheckReals("vertex_get_number", argc, args, 1)) return;
    Buffer_Vertex* b = VertexBuffer_Get(Handle(args[0]));
    if (!b) return (void)Fatal("vertex_get_number: specified vertex buffer doesn't exists");
    // Replaces the 0 set above, which is also what a failed call answers.
    ReturnReal(result, b->vertexCount);
}

// The byte buffer and format of the two conversions; null after a report.
bool ConversionSources(const char* name, int argc, VMValue* args, int want, IBuffer** bytes, VertexFormat** f) {
    // Fills bytes and f only as far as the checks get: after a false answer bytes may be set and f
    // null, so callers must leave at once. The count wanted differs because the ext form takes two
    // more arguments.
    if (!CheckReals(name, argc, args, want)) return false;
    *bytes = Buffer_Get(Value_TruncInt32(ValueAsReal(args[0])));
    if (!*bytes) return Fatal(std::string(name) + ": specified buffer doesn't exists");
    *f = VertexFormat_Get(Handle(args[1]));
    if (!*f) return Fatal(std::string(name) + ": specified vertex format doesn't exist");
    return true;
}

QV_BUILTIN(F_VertexCreateBufferFromBuffer) {
    ReturnReal(result, -1);
    const char* name = "vertex_create_buffer_from_buffer";
    IBuffer* bytes = nullptr;
    VertexFormat* f = nullptr;
    if (!ConversionSources(name, argc, args, 2, &bytes, &f)) return;
    // A format without elements has no vertex size to count by.
    if (f->stride <= 0) return (void)Fatal(std::string(name) + ": could not create vertex buffer");
    // Keeps the copy length between 0 and the size of the source, whatever m_UsedSize says.
    auto used = static_cast<uint32_t>(std::clamp(bytes->m_UsedSize, 0, bytes->m_Size));
    // At least 256 bytes, the same lower limit as vertex_create_buffer_ext: a source with 100 used
    // bytes still gets a buffer of 256.
    int handle = VertexBuffer_Create(std::max<uint32_t>(used, 256));
    Buffer_Vertex* b = VertexBuffer_Get(handle);
    // The buffer could not be made; the script sees only the -1.
    if (!b) return;
    // Skipped for an empty source, since memcpy needs valid pointers even for a length of 0.
    if (used) std::memcpy(b->data, bytes->m_pData, used);
    // The division rounds down, so an incomplete vertex at the end is copied but not counted: 100
    // bytes at a stride of 12 make 8 vertices. The buffer is left finished, ready to submit
    // without vertex_begin and vertex_end.
    VertexBuffer_SetFinished(b, f, used, static_cast<int32_t>(used / uint32_t(f->stride)));
    // Only now does the handle replace the -1, once the buffer is filled and finished.
    ReturnReal(result, handle);
}

QV_BUILTIN(F_VertexCreateBufferFromBufferExt) {
    ReturnReal(result, -1);
    const char* name = "vertex_create_buffer_from_buffer_ext";
    IBuffer* bytes = nullptr;
    VertexFormat* f = nullptr;
    if (!ConversionSources(name, argc, args, 4, &bytes, &f)) return;
    // The fourth argument counts vertices, not bytes.
    int64_t count = Value_TruncInt64(ValueAsReal(args[3]));
    // The count comes from the script: a negative one, a size past what a buffer holds, or a format
    // without size would leave a buffer smaller than the vertices it claims.
    if (f->stride <= 0 || count < 0 || count > std::numeric_limits<int32_t>::max() / f->stride)
        return (void)Fatal(std::string(name) + ": could not create vertex buffer");
    // Can't overflow after the check above: at a stride of 12 the largest count is 178956970,
    // which makes 2147483640 bytes.
    auto n = static_cast<uint32_t>(count * f->stride);
    int handle = VertexBuffer_Create(n);
    Buffer_Vertex* b = VertexBuffer_Get(handle);
    if (!b) return;
    IBuffer::CopyToMemory(b->data, static_cast<int>(n), bytes->m_pData, bytes->m_Size,
                          Value_TruncInt32(ValueAsReal(args[2])), static_cast<int>(n), 0, false, bytes->m_Kind == eBuffer_Wrap);
    // The script's count is taken as it is, because n was worked out from it.
    VertexBuffer_SetFinished(b, f, n, static_cast<int32_t>(count));
    ReturnReal(result, handle);
}

// Holds the checked forms only; the fast ones come in through kSwitched. It is constexpr at
// namespace scope because RegisterFamily takes it as a template argument.
constexpr BuiltinEntry kVertexFunctions[] = {
    {"vertex_create_buffer", 0, F_VertexCreateBuffer},
    {"vertex_create_buffer_ext", 1, F_VertexCreateBufferExt},
    {"vertex_delete_buffer", 1, F_VertexDeleteBuffer},
    {"vertex_begin", 2, F_VertexBegin},
    {"vertex_end", 1, F_VertexEnd},
    {"vertex_position", 3, F_VertexPosition},
    {"vertex_position_3d", 4, F_VertexPosition3d},
    {"vertex_colour", 3, F_VertexColour},
    {"vertex_argb", 2, F_VertexArgb},
    {"vertex_texcoord", 3, F_VertexTexcoord},
    {"vertex_normal", 4, F_VertexNormal},
    {"vertex_float1", 2, F_VertexFloat1},
    {"vertex_float2", 3, F_VertexFloat2},
    {"vertex_float3", 4, F_VertexFloat3},
    {"vertex_float4", 5, F_VertexFloat4},
    {"vertex_ubyte4", 5, F_VertexUbyte4},
    {"vertex_submit", 3, F_VertexSubmit},
    {"vertex_freeze", 1, F_VertexFreeze},
    {"vertex_get_number", 1, F_VertexGetNumber},
    {"vertex_create_buffer_from_buffer", 2, F_VertexCreateBufferFromBuffer},
    {"vertex_create_buffer_from_buffer_ext", 4, F_VertexCreateBufferFromBufferExt},
};

// The two forms of one script function. The name must match its row in kVertexFunctions, since
// rebinding goes by name.
struct Binding {
    const char* name;
    BuiltinFn checked, fast;
};
// Creating, deleting, beginning, ending, counting and converting are not listed, so they keep
// their full checks in both modes. A new writer needs a row here as well as in the table above.
constexpr Binding kSwitched[] = {
    {"vertex_position", F_VertexPosition, F_VertexPositionRelease},
    {"vertex_position_3d", F_VertexPosition3d, F_VertexPosition3dRelease},
    {"vertex_colour", F_VertexColour, F_VertexColourRelease},
    {"vertex_argb", F_VertexArgb, F_VertexArgbRelease},
    {"vertex_texcoord", F_VertexTexcoord, F_VertexTexcoordRelease},
    {"vertex_normal", F_VertexNormal, F_VertexNormalRelease},
    {"vertex_float1", F_VertexFloat1, F_VertexFloat1Release},
    {"vertex_float2", F_VertexFloat2, F_VertexFloat2Release},
    {"vertex_float3", F_VertexFloat3, F_VertexFloat3Release},
    {"vertex_float4", F_VertexFloat4, F_VertexFloat4Release},
    {"vertex_ubyte4", F_VertexUbyte4, F_VertexUbyte4Release},
    {"vertex_submit", F_VertexSubmit, F_VertexSubmitRelease},
    {"vertex_freeze", F_VertexFreeze, F_VertexFreezeRelease},
};

} // namespace

void InitVertexFunctions() { RegisterFamily<kVertexFunctions>(); }

// Only the value 1 binds the checked forms; any other, 0 and 2 alike, binds the fast ones. Each
// call rebinds the whole list, so the mode can be switched back and forth.
void InitVertexFastFunctions(int validating) {
    for (const Binding& b : kSwitched) RebindBuiltinFunction(b.name, validating == 1 ? b.checked : b.fast);
}

#undef QV_WRITER
