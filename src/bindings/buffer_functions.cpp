// Byte buffers: creation and deletion, typed access, files, copies, digests, base64, surfaces, vertex
// buffers, and asynchronous saves and loads in groups.
#include <initializer_list>
#include <string>

#include "bindings/check_args.h"
#include "bindings/family.h"
#include "bindings/registry.h"
#include "data/buffer.h"
#include "foundation/console.h"
#include "render/surface.h"
#include "script/error.h"
#include "services/buffer_async.h"

namespace {

// Kind shorthands for the lists given to Check and Checked. The comparison is exact, so a number
// held under any kind other than VALUE_REAL is refused.
constexpr uint32_t R = VALUE_REAL;
constexpr uint32_t S = VALUE_STRING;

// Handlers store their failure answer in result before the first check, so an early return after a
// report still leaves the script a defined value.
#define QV_BUFFER_ROUTINE(name) void name(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args)

// Returns void so that a handler can report and leave in one statement, return BufferError(...).
void BufferError(const std::string& text) { ReportRuntimeError(text.c_str(), false); }

// Count and kinds, with the messages prefixed for the built-ins that name themselves in them.
bool Check(const char* prefix, int argc, const VMValue* args, std::initializer_list<uint32_t> kinds) {
    // An empty prefix hands over to CheckArgs, which reports the same two texts unprefixed.
    if (!*prefix) return CheckArgs(argc, args, kinds);
    // The count must match before the loop below, which indexes args by position in kinds and
    // would otherwise read past the arguments given.
    if (argc != static_cast<int>(kinds.size())) {
        BufferError(std::string(prefix) + "Illegal argument count");
        return false;
    }
    int i = 0;
    for (uint32_t kind : kinds)
        if (args[i++].kind != kind) {
            BufferError(std::string(prefix) + "Illegal argument type");
            return false;
        }
    return true;
}

// Cuts toward zero, so 2.9 gives 2 and -0.5 gives 0. It reads val without looking at the kind, so
// the argument must already have passed a check for R.
int Int(const VMValue* args, int i) { return Value_TruncInt32(args[i].val); }

// The buffer named by argument i; reports prefix + "Illegal Buffer Index" when there is none.
IBuffer* Named(const VMValue* args, int i, const char* prefix = "") {
    // The pointer is borrowed: the buffer stays owned by the table behind Buffer_Get, and callers
    // here use it only within the one call.
    IBuffer* b = Buffer_Get(Int(args, i));
    if (!b) BufferError(std::string(prefix) + "Illegal Buffer Index");
    return b;
}

// Count, kinds and the buffer in argument 0.
IBuffer* Checked(int argc, const VMValue* args, std::initializer_list<uint32_t> kinds) {
    // Null means the error has already been reported, so callers just skip their work. The kinds
    // go first because Named reads argument 0 as a real; each list passed in therefore starts with
    // R.
    return Check("", argc, args, kinds) ? Named(args, 0) : nullptr;
}

// A new empty grow buffer filled by fill, kept in a free slot; deleted with the report on failure.
template <typename Fill> void NewFilledBuffer(VMValue& result, Fill&& fill) {
    // The buffer stays outside the table until fill succeeds, so a failure can delete it directly
    // and no handle ever refers to a half-filled buffer. result then keeps the -1 its caller
    // stored.
    auto* b = new Buffer_Standard();
    if (!fill(b)) {
        delete b;
        BufferError("Cannot load buffer file");
        return;
    }
    // From here the table owns the buffer and the script holds only its handle.
    result = MakeReal(Buffer_Add(b));
}

QV_BUFFER_ROUTINE(F_BufferCreate) {
    result = MakeReal(-1);
    if (!Check("buffer_create: ", argc, args, {R, R, R})) return;
    // Tested on the real before truncation: 0.5 is refused, while 1.9 passes and asks for 1 byte.
    if (args[0].val < 1) return BufferError("buffer_create: Illegal size");
    // Also tested before truncation, so 1024.5 is refused. Any value in the range passes, not just
    // powers of two.
    if (args[2].val < 1 || args[2].val > 1024) return BufferError("buffer_create: Illegal alignment size");
    result = MakeReal(CreateBuffer(Int(args, 0), Int(args, 1), Int(args, 2)));
}

QV_BUFFER_ROUTINE(F_BufferDelete) {
    result = MakeReal(0);
    if (!CheckArgs(argc, args, {R})) return;
    int handle = Int(args, 0);
    IBuffer* b = Buffer_Get(handle);
    // An unknown handle is ignored without a report, which is why this uses Buffer_Get and not
    // Named.
    if (!b) return;
    // A buffer with users is kept along with its handle, so the script can try again once m_InUse
    // is back to zero.
    if (b->m_InUse > 0) return BufferError("Cannot delete buffer, it's in use");
    Buffer_Delete(handle);
}

QV_BUFFER_ROUTINE(F_BufferWrite) {
    result = MakeReal(-1);
    // Checked cannot be used here: the kind wanted for argument 2 depends on the buffer type in
    // argument 1, so count, fixed kinds, buffer and value are checked in turn.
    if (argc != 3) return BufferError("Illegal argument count");
    if (args[0].kind != R || args[1].kind != R) return BufferError("Illegal argument type");
    IBuffer* b = Named(args, 0);
    if (!b) return;
    int type = Int(args, 1);
    // eBuffer_String takes a string and every other type a real; a number written as
    // eBuffer_String is refused before Write sees it.
    if (args[2].kind != (type == eBuffer_String ? S : R))
        return BufferError("Wrong qvl type for buffer type");
    result = MakeReal(b->Write(type, args[2]));
}

QV_BUFFER_ROUTINE(F_BufferRead) {
    result = MakeReal(0);
    // Read stores its value straight into result, replacing the 0 that stands when the arguments
    // or the buffer are bad.
    if (IBuffer* b = Checked(argc, args, {R, R})) b->Read(Int(args, 1), result);
}

QV_BUFFER_ROUTINE(F_BufferPoke) {
    result = MakeReal(0);
    // The fixed kind list admits only a real as the value, unlike F_BufferWrite, which also takes
    // strings.
    if (IBuffer* b = Checked(argc, args, {R, R, R, R})) b->Poke(Int(args, 1), Int(args, 2), args[3]);
}

QV_BUFFER_ROUTINE(F_BufferPeek) {
    result = MakeReal(0);
    if (IBuffer* b = Checked(argc, args, {R, R, R})) b->Peek(Int(args, 1), Int(args, 2), result);
}

QV_BUFFER_ROUTINE(F_BufferSeek) {
    result = MakeReal(-1);
    if (IBuffer* b = Checked(argc, args, {R, R, R})) result = MakeReal(b->Seek(Int(args, 1), Int(args, 2)));
}

QV_BUFFER_ROUTINE(F_BufferSave) {
    result = MakeReal(0);
    // Passes the fixed range 0, -1 where F_BufferSaveExt lets the script give both numbers.
    if (IBuffer* b = Checked(argc, args, {R, S})) b->Save(args[1].str, 0, -1);
}

QV_BUFFER_ROUTINE(F_BufferSaveExt) {
    result = MakeReal(0);
    if (IBuffer* b = Checked(argc, args, {R, S, R, R})) b->Save(args[1].str, Int(args, 2), Int(args, 3));
}

QV_BUFFER_ROUTINE(F_BufferLoad) {
    result = MakeReal(-1);
    if (!CheckArgs(argc, args, {S})) return;
    // Loads into a new buffer and answers its handle, whereas the two functions below load into a
    // buffer the script already has.
    NewFilledBuffer(result, [&](IBuffer* b) { return b->Load(args[0].str, 0, -1, 0); });
}

QV_BUFFER_ROUTINE(F_BufferLoadExt) {
    result = MakeReal(0);
    // What Load returns is not used, so the script gets 0 whether or not the file was read.
    if (IBuffer* b = Checked(argc, args, {R, S, R})) b->Load(args[1].str, 0, -1, Int(args, 2));
}

QV_BUFFER_ROUTINE(F_BufferLoadPartial) {
    result = MakeReal(0);
    if (IBuffer* b = Checked(argc, args, {R, S, R, R, R}))
        b->Load(args[1].str, Int(args, 2), Int(args, 3), Int(args, 4));
}

// The asynchronous pair reads its arguments with the typed readers, whose kind errors are fatal.
template <int (*Piece)(int, const char*, int, int)> void AsyncPiece(VMValue& result, int argc, VMValue* args) {
    // Piece is a template argument, so saving and loading share these checks and differ only in
    // the service function called at the end.
    result = MakeReal(-1);
    // The count comes first because the typed readers below index args directly.
    if (argc != 4) return BufferError("Illegal argument count");
    int handle = Code_GetArgInt32(args, 0);
    const char* name = Code_GetArgString(args, 1);
    int offset = Code_GetArgInt32(args, 2);
    int size = Code_GetArgInt32(args, 3);
    // A null name leaves -1 without a report.
    if (!name) return;
    // The lookup only proves that the handle is valid now; the service is given the handle, not
    // the pointer.
    if (!Buffer_Get(handle)) return BufferError("Illegal Buffer Index");
    result = MakeReal(Piece(handle, name, offset, size));
}

QV_BUFFER_ROUTINE(F_BufferSaveAsync) { AsyncPiece<BufferAsync_Save>(result, argc, args); }
QV_BUFFER_ROUTINE(F_BufferLoadAsync) { AsyncPiece<BufferAsync_Load>(result, argc, args); }

QV_BUFFER_ROUTINE(F_BufferAsyncGroupBegin) {
    result = MakeReal(0);
    if (argc != 1) return BufferError("Illegal argument count");
    const char* name = Code_GetArgString(args, 0);
    // A null name starts no group and reports nothing.
    if (name) BufferAsync_GroupBegin(name);
}

QV_BUFFER_ROUTINE(F_BufferAsyncGroupEnd) {
    (void)argc;
    (void)args;
    result = MakeReal(BufferAsync_GroupEnd());
}

QV_BUFFER_ROUTINE(F_BUFFER_Async_Group_Option) {
    result = MakeReal(0);
    if (argc != 2) return BufferError("Illegal argument count");
    const char* option = Code_GetArgString(args, 0);
    // The option's value goes on as a whole VMValue with its kind unchecked here, since only the
    // name in argument 0 is read as text.
    if (option) result = MakeReal(BufferAsync_GroupOption(option, args[1]));
}

QV_BUFFER_ROUTINE(F_BufferCopy) {
    result = MakeReal(0);
    if (!CheckArgs(argc, args, {R, R, R, R, R})) return;
    IBuffer* source = Buffer_Get(Int(args, 0));
    IBuffer* dest = Buffer_Get(Int(args, 3));
    // Two unknown handles both give null and would compare equal, so source is tested first; that
    // case falls through to the index error below.
    if (source && source == dest) return BufferError("Source and Destination buffers can't be the same");
    if (!source || !dest) return BufferError("Illegal Source Buffer Index");
    source->CopyTo(Int(args, 1), Int(args, 2), dest, Int(args, 4));
}

QV_BUFFER_ROUTINE(F_BufferFill) {
    result = MakeReal(0);
    // Fill takes the script's arguments in another order: 1, 4, 2, then 3. Argument 3 is passed as
    // a VMValue and not cut to an integer.
    if (IBuffer* b = Checked(argc, args, {R, R, R, R, R})) b->Fill(Int(args, 1), Int(args, 4), Int(args, 2), args[3]);
}

QV_BUFFER_ROUTINE(F_BufferGetSize) {
    result = MakeReal(-1);
    if (IBuffer* b = Checked(argc, args, {R})) result = MakeReal(b->m_Size);
}

QV_BUFFER_ROUTINE(F_BufferTell) {
    result = MakeReal(-1);
    if (IBuffer* b = Checked(argc, args, {R})) result = MakeReal(b->m_Position);
}

QV_BUFFER_ROUTINE(F_BufferResize) {
    result = MakeReal(0);
    IBuffer* b = Checked(argc, args, {R, R});
    // A failed resize is only a console line, not a runtime error, and the result is 0 either way.
    // A null b has already been reported by Checked.
    if (b && !b->Resize(Int(args, 1)))
        g_MainConsole->Output("buffer_resize: not enough memory for %d bytes\n", Int(args, 1));
}

QV_BUFFER_ROUTINE(F_BufferMD5) {
    // The failure answer is made as a string, so a script expecting digest text does not get a
    // number.
    result = MakeString(nullptr);
    if (IBuffer* b = Checked(argc, args, {R, R, R})) b->MD5(result, Int(args, 1), Int(args, 2));
}

QV_BUFFER_ROUTINE(F_BufferSHA1) {
    result = MakeString(nullptr);
    if (IBuffer* b = Checked(argc, args, {R, R, R})) b->SHA1(result, Int(args, 1), Int(args, 2));
}

QV_BUFFER_ROUTINE(F_BufferBase64Encode) {
    result = MakeReal(-1);
    if (IBuffer* b = Checked(argc, args, {R, R, R})) b->Base64Encode(result, Int(args, 1), Int(args, 2));
}

QV_BUFFER_ROUTINE(F_BufferBase64Decode) {
    result = MakeReal(-1);
    if (!CheckArgs(argc, args, {S})) return;
    // Decoding shares NewFilledBuffer with F_BufferLoad, so text that fails to decode is reported
    // as "Cannot load buffer file" too.
    NewFilledBuffer(result, [&](IBuffer* b) { return b->Base64Decode(args[0].str, 0, -1); });
}

QV_BUFFER_ROUTINE(F_BufferBase64DecodeExt) {
    result = MakeReal(0);
    if (IBuffer* b = Checked(argc, args, {R, S, R})) b->Base64Decode(args[1].str, Int(args, 2), -1);
}

QV_BUFFER_ROUTINE(F_BufferSizeof) {
    result = MakeReal(-1);
    // Argument 0 is a buffer type, not a handle, so no buffer is looked up.
    if (CheckArgs(argc, args, {R})) result = MakeReal(Buffer_SizeOf(Int(args, 0)));
}

QV_BUFFER_ROUTINE(F_BufferGetAddress) {
    // The kind is set by hand so that failure gives a null pointer value and not a real.
    result.kind = VALUE_PTR;
    result.ptr = nullptr;
    const char* prefix = "buffer_get_address: ";
    if (!Check(prefix, argc, args, {R})) return;
    // Hands out the buffer's own memory, not a copy, and does not raise m_InUse, so the address is
    // good only while the buffer keeps that block.
    if (IBuffer* b = Named(args, 0, prefix)) result.ptr = b->m_pData;
}

QV_BUFFER_ROUTINE(F_BufferGetSurface) {
    result = MakeReal(-1);
    const char* prefix = "Error in buffer_get_surface(): ";
    if (!Check(prefix, argc, args, {R, R, R, R, R})) return;
    IBuffer* b = Named(args, 0, prefix);
    if (!b) return;
    if (!GR_Surface_Exists(Int(args, 1))) return BufferError(std::string(prefix) + "surface does not exist");
    b->GetSurface(Int(args, 1), Int(args, 2), Int(args, 3), Int(args, 4));
}

QV_BUFFER_ROUTINE(F_BufferSetSurface) {
    (void)argc;
    (void)args;
    result = MakeReal(-1);
    BufferError("Error in buffer_set_surface(): Not yet implemented.");
}

// --- vertex buffers --------------------------------------------------------------------------------

constexpr const char* kNoVertexBuffer = "Specified vertex buffer doesn't exist.";

// The vertex buffer in argument 0 with the checks every vertex function makes; false after a report.
bool VertexSource(const char* prefix, const VMValue* args, const char* verb, const char* missing,
                  BufferVertexData* data) {
    // The source is a function that may not be set; with none, every handle counts as missing and
    // gets the same message.
    BufferVertexSource source = Buffer_VertexSource();
    if (!source || !source(Int(args, 0), data)) {
        BufferError(std::string(prefix) + missing);
        return false;
    }
    // verb completes the sentence: "copy from" gives "Can't copy from frozen vertex buffer."
    if (data->frozen) {
        BufferError(std::string(prefix) + "Can't " + verb + " frozen vertex buffer.");
        return false;
    }
    // After this, count and size are positive and bytes is not null, which the callers rely on
    // when they multiply and copy.
    if (data->vertexCount <= 0 || data->vertexSize <= 0 || !data->bytes) {
        BufferError(std::string(prefix) + "Can't " + verb + " empty vertex buffer.");
        return false;
    }
    return true;
}

// first and count checked against the vertex buffer; count cut to the vertices from first on.
bool VertexRange(const char* prefix, const BufferVertexData& data, int first, int* count) {
    if (*count <= 0) {
        BufferError(std::string(prefix) + "Specified number of verts invalid.");
        return false;
    }
    if (first < 0 || first >= data.vertexCount) {
        BufferError(std::string(prefix) + "Specified start vertex out of range.");
        return false;
    }
    // Subtracting avoids the overflow that first + count could reach. With 10 vertices, first 7
    // and count 5, the count becomes 3.
    if (*count > data.vertexCount - first) *count = data.vertexCount - first;
    return true;
}

void CreateFromVertices(VMValue& result, const char* prefix, const BufferVertexData& data, int kind, int alignment,
                        int first, int count) {
    // The alignment arrives already truncated, so 1024.5 passes here as 1024 although
    // F_BufferCreate refuses it.
    if (alignment < 1 || alignment > 1024) return BufferError(std::string(prefix) + "Illegal alignment size");
    // Multiplied in 64 bits so that a large count cannot wrap before the comparison with
    // kBufferMaxSize.
    int64_t bytes = static_cast<int64_t>(count) * data.vertexSize;
    // A size out of range becomes handle -1, which is expected to find no buffer, so both failures
    // meet in the one report below.
    int handle = bytes > 0 && bytes <= kBufferMaxSize ? CreateBuffer(static_cast<int>(bytes), kind, alignment) : -1;
    IBuffer* b = Buffer_Get(handle);
    if (!b) return BufferError("buffer_create_from_vertex_buffer: Error occurred created buffer");
    int64_t total = static_cast<int64_t>(data.vertexCount) * data.vertexSize;
    // For 24-byte vertices, first 2 and count 3 copy 72 bytes from source offset 48 to offset 0.
    // The new buffer has exactly that size, so neither growing nor wrapping is asked for.
    IBuffer::CopyData(b, data.bytes, static_cast<int>(total), first * data.vertexSize, static_cast<int>(bytes), 0,
                      false, false, false);
    result = MakeReal(handle);
}

QV_BUFFER_ROUTINE(F_BufferCreateFromVertexBuffer) {
    result = MakeReal(-1);
    const char* prefix = "buffer_create_from_vertex_buffer: ";
    BufferVertexData data;
    // The order matters: VertexSource reads argument 0 as a real, and data is filled only once it
    // succeeds.
    if (!Check(prefix, argc, args, {R, R, R}) || !VertexSource(prefix, args, "create buffer from", kNoVertexBuffer, &data)) return;
    CreateFromVertices(result, prefix, data, Int(args, 1), Int(args, 2), 0, data.vertexCount);
}

QV_BUFFER_ROUTINE(F_BufferCreateFromVertexBufferExt) {
    result = MakeReal(-1);
    const char* prefix = "buffer_create_from_vertex_buffer_ext: ";
    BufferVertexData data;
    if (!Check(prefix, argc, args, {R, R, R, R, R}) || !VertexSource(prefix, args, "create buffer from", kNoVertexBuffer, &data))
        return;
    int alignment = Int(args, 2);
    // Checked here as well as in CreateFromVertices so that a bad alignment is reported ahead of a
    // bad vertex range.
    if (alignment < 1 || alignment > 1024) return BufferError(std::string(prefix) + "Illegal alignment size");
    int first = Int(args, 3), count = Int(args, 4);
    // Passes count by address because a range running past the last vertex is shortened, not
    // refused.
    if (!VertexRange(prefix, data, first, &count)) return;
    CreateFromVertices(result, prefix, data, Int(args, 1), alignment, first, count);
}

QV_BUFFER_ROUTINE(F_BufferCopyFromVertexBuffer) {
    result = MakeReal(0);
    const char* prefix = "buffer_copy_from_vertex_buffer: ";
    BufferVertexData data;
    if (!Check(prefix, argc, args, {R, R, R, R, R}) || !VertexSource(prefix, args, "copy from", "Illegal Vertex Buffer Index", &data)) return;
    int first = Int(args, 1), count = Int(args, 2);
    if (!VertexRange(prefix, data, first, &count)) return;
    IBuffer* dest = Buffer_Get(Int(args, 3));
    if (!dest) return BufferError(std::string(prefix) + "Illegal Destination Buffer Index");
    int64_t total = static_cast<int64_t>(data.vertexCount) * data.vertexSize;
    // A grow buffer may be enlarged by the copy, and so may a buffer of any kind whose size is
    // still 0.
    bool grows = dest->m_Kind == eBuffer_Grow || dest->m_Size == 0;
    IBuffer::CopyData(dest, data.bytes, static_cast<int>(total), first * data.vertexSize, count * data.vertexSize,
                      Int(args, 4), grows, dest->m_Kind == eBuffer_Wrap, false);
}

// Each row gives the script name, the argument count and the handler. Keep the count equal to the
// one the handler checks. The three file saves go through WholeSave; the loads do not.
constexpr BuiltinEntry kBufferFunctions[] = {
    {"buffer_create", 3, F_BufferCreate},
    {"buffer_delete", 1, F_BufferDelete},
    {"buffer_write", 3, F_BufferWrite},
    {"buffer_read", 2, F_BufferRead},
    {"buffer_poke", 4, F_BufferPoke},
    {"buffer_peek", 3, F_BufferPeek},
    {"buffer_seek", 3, F_BufferSeek},
    {"buffer_save", 2, WholeSave<F_BufferSave>},
    {"buffer_save_ext", 4, WholeSave<F_BufferSaveExt>},
    {"buffer_load", 1, F_BufferLoad},
    {"buffer_load_ext", 3, F_BufferLoadExt},
    {"buffer_load_partial", 5, F_BufferLoadPartial},
    {"buffer_save_async", 4, WholeSave<F_BufferSaveAsync>},
    {"buffer_load_async", 4, F_BufferLoadAsync},
    {"buffer_async_group_begin", 1, F_BufferAsyncGroupBegin},
    {"buffer_async_group_end", 0, F_BufferAsyncGroupEnd},
    {"buffer_async_group_option", 2, F_BUFFER_Async_Group_Option},
    {"buffer_copy", 5, F_BufferCopy},
    {"buffer_fill", 5, F_BufferFill},
    {"buffer_get_size", 1, F_BufferGetSize},
    {"buffer_tell", 1, F_BufferTell},
    {"buffer_resize", 2, F_BufferResize},
    {"buffer_md5", 3, F_BufferMD5},
    {"buffer_sha1", 3, F_BufferSHA1},
    {"buffer_base64_encode", 3, F_BufferBase64Encode},
    {"buffer_base64_decode", 1, F_BufferBase64Decode},
    {"buffer_base64_decode_ext", 3, F_BufferBase64DecodeExt},
    {"buffer_sizeof", 1, F_BufferSizeof},
    {"buffer_get_address", 1, F_BufferGetAddress},
    {"buffer_get_surface", 5, F_BufferGetSurface},
    {"buffer_set_surface", 5, F_BufferSetSurface},
    {"buffer_create_from_vertex_buffer", 3, F_BufferCreateFromVertexBuffer},
    {"buffer_create_from_vertex_buffer_ext", 5, F_BufferCreateFromVertexBufferExt},
    {"buffer_copy_from_vertex_buffer", 5, F_BufferCopyFromVertexBuffer},
};

} // namespace

// The one function here visible to other files; everything above has internal linkage and is
// reached through the table.
void RegisterBufferFunctions() { RegisterFamily<kBufferFunctions>(); }

#undef QV_BUFFER_ROUTINE
