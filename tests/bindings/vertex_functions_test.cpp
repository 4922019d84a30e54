// Vertex formats and script vertex buffers: bytes, declarations and draw calls on the recording device,
// pixels on the OpenGL device of an offscreen window.
#include "../render/render_fixture.h"
#include "../render/shader_corpus.h"
#include "builtin_call.h"
#include "data/buffer.h"
#include "draw_fixture.h"
#include "platform/gfx_declaration.h"
#include "render/vertex_buffer.h"
#include "render/vertex_format.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// Calls by name with a fresh error state, so that each fatal report is seen.
struct Calls {
    // Each call replaces this text: in the format test it is empty again after 32 accepted
    // elements, although an earlier call had reported an error. A Reported check must therefore
    // directly follow the call it is about.
    std::string printed;
    // The error state is cleared before the call, not after, so a fatal report of one call cannot
    // hide that of the next. A result that is not a real comes back as -999999, which matches none
    // of the expected ids or counts.
    double Real(const char* name, std::vector<Arg> args = {}) {
        Error_Reset();
        VMValue r = CallBuiltin(name, std::move(args), nullptr, nullptr, &printed);
        double d = r.kind == VALUE_REAL ? r.val : -999999;
        FreeValue(&r);
        return d;
    }
    bool Reported(const std::string& text) const { return printed.find(text) != std::string::npos; }
};

// A right triangle whose long side is the line x + y = 60. The pixel test relies on this: (15, 15)
// lies inside and (45, 45) outside.
constexpr double kCorners[3][2] = {{10, 10}, {50, 10}, {10, 50}};

// A fixed-function triangle in the batch, left open.
void Triangle16() { Triangle(0, 0, 1, 0, 0, 1, 0xFFFFFFFF); }

// The tables are shared by the whole process. Emptying them starts the numbering again, so a test
// can expect 16777216 for its first format and slot 0 for its first buffer.
void ClearVertexState() {
    VertexBuffer_FreeAll();
    VertexFormat_FreeAll();
}

class VertexRec : public RecorderTest, public Calls {
protected:
    // Real finds functions by name, so the function table is emptied and registered anew before a
    // test makes its first call. What the registration prints is captured to keep it out of the
    // test log.
    void SetUp() override {
        RecorderTest::SetUp();
        ClearVertexState();
        Code_Function_Free();
        Error_Reset();
        g_CommandLine.errorDisplay = 0;
        CaptureStdout([] { InitQVLFunctions(); });
        ASSERT_TRUE(Init());
    }
    // Undoes SetUp in reverse: the vertex tables and the function table go first, the base fixture
    // last.
    void TearDown() override {
        ClearVertexState();
        Code_Function_Free();
        Error_Reset();
        RecorderTest::TearDown();
    }
    // Position, colour, texture coordinate.
    int PosColTex() {
        // The order of the add calls fixes the layout: position at 0 (8 bytes), colour at 8 (4
        // bytes), texture coordinate at 12 (8 bytes), 20 bytes in all. The offsets used with Word
        // and Float below rest on this.
        Real("vertex_format_begin");
        Real("vertex_format_add_position");
        Real("vertex_format_add_colour");
        Real("vertex_format_add_textcoord");
        return static_cast<int>(Real("vertex_format_end"));
    }
    // Only for a live, unfrozen buffer: freezing sets data to null and an unknown id has no entry.
    // The pointer is fetched anew on each use because a write may grow the block.
    const uint8_t* Bytes(int buffer) { return VertexBuffer_Get(buffer)->data; }
    // Copies the bytes out instead of casting the pointer, so neither alignment nor the type of
    // the stored element matters.
    uint32_t Word(int buffer, int offset) {
        uint32_t w;
        std::memcpy(&w, Bytes(buffer) + offset, 4);
        return w;
    }
    float Float(int buffer, int offset) {
        float f;
        std::memcpy(&f, Bytes(buffer) + offset, 4);
        return f;
    }
    // One vertex of PosColTex written through the given calls.
    int Triangle(int format) {
        // Writes three whole vertices, 60 bytes, and ends the buffer, so it is ready to submit or
        // freeze. The colour 4294967295 is 0xFFFFFFFF, opaque white. Inside this class the member
        // hides the free Triangle function, which is why Triangle16 stands outside it.
        int b = static_cast<int>(Real("vertex_create_buffer"));
        Real("vertex_begin", {b, format});
        for (auto [x, y] : kCorners) {
            Real("vertex_position", {b, x, y});
            Real("vertex_argb", {b, 4294967295.0});
            Real("vertex_texcoord", {b, 0.5, 0.5});
        }
        Real("vertex_end", {b});
        return b;
    }
};

// Checks the layout twice: first in the format itself, then in the declaration the device receives
// when a buffer of that format is drawn. The error cases at the end depend on their order, since
// each one starts from the state the last one left.
TEST_F(VertexRec, FormatsLayOutElementsAndReportTheirErrors) {
    int f = PosColTex();
    EXPECT_EQ(f, 16777216);
    VertexFormat* format = VertexFormat_Get(f);
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->stride, 20);
    ASSERT_EQ(format->elementCount, 3);
    EXPECT_EQ(format->elements[1].offset, 8u);
    EXPECT_EQ(format->elements[2].offset, 12u);

    // Usage indices count per usage code: two texture coordinates 0 and 1, blend weights 5 then 6
    // both index 0.
    Real("vertex_format_begin");
    Real("vertex_format_add_position");
    Real("vertex_format_add_textcoord");
    Real("vertex_format_add_textcoord");
    // The first argument is the type, the second the usage. Type 1 is a single float, which is why
    // these two elements are written with vertex_float1 and appear as kDeclFloat1.
    Real("vertex_format_add_custom", {1, 5});
    Real("vertex_format_add_custom", {1, 6});
    int g = static_cast<int>(Real("vertex_format_end"));
    // Ids count up from 16777216, so the second format gets the next number.
    EXPECT_EQ(g, 16777217);
    int b = static_cast<int>(Real("vertex_create_buffer"));
    Real("vertex_begin", {b, g});
    // Three whole vertices are needed for one triangle, because without a draw there is no
    // recorded declaration to look at. The two vertex_float2 calls fill the two texture
    // coordinates in turn.
    for (int i = 0; i < 3; i++) {
        Real("vertex_position", {b, i, 0});
        Real("vertex_float2", {b, 0, 0});
        Real("vertex_float2", {b, 0, 0});
        Real("vertex_float1", {b, 0});
        Real("vertex_float1", {b, 0});
    }
    Real("vertex_end", {b});
    Real("vertex_submit", {b, 4, -1});
    // An unfrozen submit only adds to the batch; the flush makes the device record the draw.
    GR_D3D_Flush();
    ASSERT_EQ(gfx::Recorder().draws.size(), 1u);
    const auto& d = gfx::RecordedDeclaration(0);
    ASSERT_EQ(d.size(), 5u);
    EXPECT_EQ(d[1].usage, gfx::kUsageTexcoord);
    EXPECT_EQ(d[1].usageIndex, 0);
    EXPECT_EQ(d[2].usageIndex, 1);
    // Position and the first texture coordinate take 8 bytes each, so the second one starts at 16.
    EXPECT_EQ(d[2].offset, 16);
    EXPECT_EQ(d[3].usage, gfx::kUsageBlendWeight);
    EXPECT_EQ(d[4].usage, gfx::kUsageBlendWeight);
    EXPECT_EQ(d[3].usageIndex, 0);
    EXPECT_EQ(d[4].usageIndex, 0);
    EXPECT_EQ(d[4].type, gfx::kDeclFloat1);

    // A refused element is reported but leaves the format open and adds nothing to it, as the 32
    // normals that still fit afterwards show.
    Real("vertex_format_begin");
    Real("vertex_format_add_custom", {6, 15});
    EXPECT_TRUE(Reported("vertex_format_add_custom(): illegal usage")) << printed;
    Real("vertex_format_add_custom", {0, 1});
    EXPECT_TRUE(Reported("vertex_format_add_custom(): illegal types")) << printed;
    // 32 elements is the limit. The empty output belongs to the 32nd call, and the next one is
    // refused.
    for (int i = 0; i < 32; i++) Real("vertex_format_add_normal");
    EXPECT_EQ(printed, "");
    Real("vertex_format_add_normal");
    EXPECT_TRUE(Reported("vertex_format_add_normal(): Too many elements")) << printed;
    // The format with 32 normals is still open here, so a second begin is refused. The first end
    // below closes it and the second finds nothing to close.
    Real("vertex_format_begin");
    EXPECT_TRUE(Reported("vertex_format_begin(): Can't start a new format, still creating another one.")) << printed;
    Real("vertex_format_end");
    Real("vertex_format_end");
    EXPECT_TRUE(Reported("vertex_format_end(): Can't end format, you haven't started one yet.")) << printed;
    Real("vertex_format_add_colour");
    EXPECT_TRUE(Reported("vertex_format_add_colour(): haven't started a new format.")) << printed;

    // An empty format has stride 0.
    Real("vertex_format_begin");
    EXPECT_EQ(VertexFormat_Get(static_cast<int>(Real("vertex_format_end")))->stride, 0);
}

TEST_F(VertexRec, CheckedWritersPlaceElementsInFormatOrderAndGrow) {
    int f = PosColTex();
    // A request for 10 bytes still gets a block of 256, the starting size for the growth check
    // further down.
    int b = static_cast<int>(Real("vertex_create_buffer_ext", {10}));
    EXPECT_EQ(VertexBuffer_Get(b)->capacity, 256u);
    Real("vertex_begin", {b, f});
    // The elements are written as colour, texture coordinate, position, yet each lands at its own
    // offset in the format. The vertex counts once the last of the three is in.
    Real("vertex_colour", {b, 0x0000FF, 0.5});
    Real("vertex_texcoord", {b, 0.25, 0.75});
    Real("vertex_position", {b, 3, 4});
    EXPECT_EQ(Real("vertex_get_number", {b}), 1);
    EXPECT_EQ(Float(b, 0), 3.0f);
    EXPECT_EQ(Float(b, 4), 4.0f);
    // The script colour 0x0000FF has red in its lowest byte, while the stored word has alpha on
    // top and red below it. Alpha 0.5 gives 127.5, cut to 0x7F, so the word is 0x7FFF0000.
    EXPECT_EQ(Word(b, 8), 0x7FFF0000u);
    EXPECT_EQ(Float(b, 12), 0.25f);
    EXPECT_EQ(Float(b, 16), 0.75f);

    // vertex_float2 on position and texture coordinate fills the position first.
    Real("vertex_float2", {b, 7, 8});
    // 4278190335 is 0xFF0000FF; unlike vertex_colour, vertex_argb stores the word as given. This
    // second vertex starts at byte 20, so its colour lies at 28 and its texture coordinate at 32.
    Real("vertex_argb", {b, 4278190335.0});
    Real("vertex_float2", {b, 9, 10});
    EXPECT_EQ(Float(b, 20), 7.0f);
    EXPECT_EQ(Word(b, 28), 0xFF0000FFu);
    EXPECT_EQ(Float(b, 32), 9.0f);

    // Writing an element twice is fatal and writes nothing.
    Real("vertex_position", {b, 1, 1});
    Real("vertex_position", {b, 2, 2});
    EXPECT_TRUE(Reported("VERTEX BUILDER: element already written, must write the whole vertex first")) << printed;
    // The third vertex starts at byte 40, and 1.0 there is the value of the first write.
    EXPECT_EQ(Float(b, 40), 1.0f);
    Real("vertex_normal", {b, 1, 1, 1});
    EXPECT_TRUE(Reported("VERTEX BUILDER: Vertex format does not contain selected type.")) << printed;
    // The third vertex has only its position, so ending is refused.
    Real("vertex_end", {b});
    EXPECT_TRUE(Reported("vertex_end: Must finish writing vertex before end.")) << printed;

    // 256 bytes with stride 20 grow at the 13th vertex to 256 + 128 + 20.
    Real("vertex_begin", {b, f});
    for (int i = 0; i < 13; i++) {
        Real("vertex_position", {b, i, i});
        Real("vertex_argb", {b, 0});
        // Looked at in the middle of the vertex on purpose. Twelve vertices take 240 bytes and the
        // 13th would end at 260, so the block must already have grown before that vertex is
        // complete.
        EXPECT_EQ(VertexBuffer_Get(b)->capacity, i < 12 ? 256u : 404u);
        Real("vertex_texcoord", {b, 0, 0});
    }
    Real("vertex_end", {b});
    EXPECT_EQ(Real("vertex_get_number", {b}), 13);
    EXPECT_EQ(Float(b, 12 * 20), 12.0f);

    // vertex_end closes the buffer to further writes until the next vertex_begin.
    Real("vertex_position", {b, 1, 1});
    EXPECT_TRUE(Reported("VERTEX BUILDER: Must use vertex_begin() before writing to buffer")) << printed;
    // The buffer is still closed here, yet the wrong argument count is what gets reported.
    Real("vertex_position", {b, 1});
    EXPECT_TRUE(Reported("VERTEX BUILDER: Illegal argument count")) << printed;
    Real("vertex_get_number", {99});
    EXPECT_TRUE(Reported("vertex_get_number: specified vertex buffer doesn't exists")) << printed;
}

// Compares the two ways a submit can go: an unfrozen buffer is copied into the shared batch, a
// frozen one is drawn from its device copy. The bytes of the first way are kept and must come out
// of the second unchanged.
TEST_F(VertexRec, SubmitBatchesOrDrawsTheFrozenCopyOnce) {
    int f = PosColTex();
    int b = Triangle(f);
    auto& log = gfx::Recorder();
    Real("vertex_submit", {b, 4, -1});
    Real("vertex_submit", {b, 4, -1});
    GR_D3D_Flush();
    // Two submits of one format and texture share the batch.
    ASSERT_EQ(log.draws.size(), 1u);
    // Primitive 4 is a list of separate triangles: 2 x 3 vertices give 2 primitives and 6 x 20 =
    // 120 bytes.
    EXPECT_EQ(log.draws[0].primitiveCount, 2u);
    EXPECT_EQ(log.draws[0].stride, 20u);
    ASSERT_EQ(log.draws[0].vertices.size(), 120u);
    EXPECT_EQ(std::memcmp(log.draws[0].vertices.data(), Bytes(b), 60), 0);
    // A copy of the first submit's 60 bytes, taken now because Clear below drops the recorded
    // draws.
    std::vector<uint8_t> unfrozen(log.draws[0].vertices.begin(), log.draws[0].vertices.begin() + 60);

    Real("vertex_submit", {b, 6, -1});
    EXPECT_TRUE(Reported("vertex_submit: Primitive type error.")) << printed;

    Real("vertex_freeze", {b});
    // Freezing gives up the bytes in main memory, but the vertex count must survive it.
    EXPECT_EQ(VertexBuffer_Get(b)->data, nullptr);
    EXPECT_EQ(Real("vertex_get_number", {b}), 3);
    log.Clear();
    int calls = g_BatchStats.drawCalls;
    Triangle16();
    Real("vertex_submit", {b, 4, -1});
    // The open batch is drawn first, then the frozen copy in one call of its own.
    ASSERT_EQ(log.draws.size(), 2u);
    EXPECT_EQ(g_BatchStats.drawCalls, calls + 2);
    EXPECT_EQ(log.draws[1].vertices, unfrozen);
    EXPECT_EQ(gfx::RecordedDeclaration(1).size(), 3u);
    // Freezing is final: the buffer can be neither frozen again nor begun again.
    Real("vertex_freeze", {b});
    EXPECT_TRUE(Reported("vertex_freeze: Illegal vertex buffer specified.")) << printed;
    Real("vertex_begin", {b, f});
    EXPECT_TRUE(Reported("vertex_begin: Illegal vertex buffer specified.")) << printed;

    // A frozen list of 2 vertices draws nothing but still ends the open batch.
    int two = static_cast<int>(Real("vertex_create_buffer"));
    Real("vertex_begin", {two, f});
    for (int i = 0; i < 2; i++) {
        Real("vertex_position", {two, i, i});
        Real("vertex_argb", {two, 0});
        Real("vertex_texcoord", {two, 0, 0});
    }
    Real("vertex_end", {two});
    Real("vertex_freeze", {two});
    log.Clear();
    Triangle16();
    Real("vertex_submit", {two, 4, -1});
    // The one draw is the waiting triangle from Triangle16; two vertices make no whole triangle.
    EXPECT_EQ(log.draws.size(), 1u);

    // Never ended: nothing to freeze.
    int open = static_cast<int>(Real("vertex_create_buffer"));
    Real("vertex_freeze", {open});
    EXPECT_TRUE(Reported("vertex_freeze: must end the vertex builder first")) << printed;
    // The refused freeze must leave the buffer unfrozen, so that it can still be built.
    EXPECT_FALSE(VertexBuffer_Get(open)->frozen);
    Real("vertex_submit", {open, 4, -1});
    EXPECT_TRUE(Reported("vertex_submit: Must finish with vertex_end() before submitting.")) << printed;
}

// qvl_release_mode binds the same function names to writers without checks. They may skip the
// reports but must not touch memory through a bad handle.
TEST_F(VertexRec, ReleaseModeBindsTheFastFormsWhichRefuseBadHandles) {
    int f = PosColTex();
    int b = static_cast<int>(Real("vertex_create_buffer"));
    Real("qvl_release_mode", {1});
    Real("vertex_begin", {b, f});
    Real("vertex_position", {b, 1, 2});
    Real("vertex_argb", {b, double(0xFF00FF00u)});
    Real("vertex_end", {b}); // half a vertex: the fast writers keep no mask
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Float(b, 4), 2.0f);
    EXPECT_EQ(Word(b, 8), 0xFF00FF00u);

    // Fast writes in format order fill whole vertices, growing the block as they go.
    int fast = static_cast<int>(Real("vertex_create_buffer_ext", {0}));
    Real("vertex_begin", {fast, f});
    for (int i = 0; i < 20; i++) {
        Real("vertex_position", {fast, i, 0});
        Real("vertex_argb", {fast, 0});
        Real("vertex_texcoord", {fast, 0, 0});
    }
    Real("vertex_end", {fast});
    EXPECT_EQ(Real("vertex_get_number", {fast}), 20);
    EXPECT_EQ(Float(fast, 19 * 20), 19.0f);

    // A deleted, frozen, never begun or unknown handle changes nothing and reports nothing.
    int idle = static_cast<int>(Real("vertex_create_buffer"));
    int gone = static_cast<int>(Real("vertex_create_buffer"));
    // Deleted only after all buffers of this test are made. A later create would take the free
    // slot, and the handle would be valid again.
    Real("vertex_delete_buffer", {gone});
    Real("vertex_freeze", {fast});
    EXPECT_TRUE(VertexBuffer_Get(fast)->frozen);
    // Five kinds of bad handle: deleted, frozen, created but never begun, negative, and 1e12,
    // which does not fit a 32-bit integer.
    for (double handle : {double(gone), double(fast), double(idle), -1.0, 1e12}) {
        Real("vertex_position", {handle, 5, 5});
        Real("vertex_float4", {handle, 1, 2, 3, 4});
        Real("vertex_submit", {handle, 4, -1});
        Real("vertex_freeze", {handle});
    }
    Real("vertex_position", {idle}); // too few arguments read as 0
    EXPECT_EQ(printed, "");
    EXPECT_EQ(VertexBuffer_Get(idle)->writePosition, 0u);
    EXPECT_EQ(VertexBuffer_Get(gone), nullptr);
    EXPECT_EQ(Real("vertex_get_number", {fast}), 20);
    // Sends out and forgets whatever is still waiting, so that the empty log below speaks for the
    // bad primitive alone.
    GR_D3D_Flush();
    gfx::Recorder().Clear();
    Real("vertex_submit", {b, 7, -1}); // a bad primitive draws nothing
    GR_D3D_Flush();
    EXPECT_TRUE(gfx::Recorder().draws.empty());

    // Mode 0 binds the checked forms again: the same write to the same idle buffer that was silent
    // above is now reported.
    Real("qvl_release_mode", {0});
    Real("vertex_position", {idle, 1, 1});
    EXPECT_TRUE(Reported("VERTEX BUILDER: Must use vertex_begin() before writing to buffer")) << printed;
}

TEST_F(VertexRec, ByteBuffersConvertUnchangedAndBadCountsAreRefused) {
    int f = PosColTex();
    int bytes = static_cast<int>(Real("buffer_create", {64, 0, 1}));
    IBuffer* source = Buffer_Get(bytes);
    ASSERT_NE(source, nullptr);
    for (int i = 0; i < 64; i++) source->m_pData[i] = static_cast<uint8_t>(i);
    // Used size and block size differ on purpose. The conversion takes the 50 used bytes, not 64:
    // two whole vertices of 20, with the remaining 10 bytes kept but not counted.
    source->m_UsedSize = 50;
    int v = static_cast<int>(Real("vertex_create_buffer_from_buffer", {bytes, f}));
    ASSERT_GE(v, 0);
    EXPECT_EQ(Real("vertex_get_number", {v}), 2);
    EXPECT_EQ(VertexBuffer_Get(v)->writePosition, 50u);
    EXPECT_EQ(VertexBuffer_Get(v)->capacity, 256u);
    EXPECT_EQ(Bytes(v)[49], 49);

    // Two vertices from offset 40 need 40 bytes, but the source has only 24 left, bytes 40 to 63.
    // They fill positions 0 to 23 of the new buffer.
    int w = static_cast<int>(Real("vertex_create_buffer_from_buffer_ext", {bytes, f, 40, 2}));
    ASSERT_GE(w, 0);
    EXPECT_EQ(Real("vertex_get_number", {w}), 2);
    EXPECT_EQ(Bytes(w)[0], 40);
    EXPECT_EQ(Bytes(w)[23], 63);
    EXPECT_EQ(Bytes(w)[24], 0); // past the byte buffer's end stays zero

    // And back: the byte-buffer functions read the vertex bytes as they are.
    int back = static_cast<int>(Real("buffer_create_from_vertex_buffer", {v, 0, 1}));
    ASSERT_NE(Buffer_Get(back), nullptr);
    // Only whole vertices come back: 2 x 20 = 40 bytes, although the write position stands at 50.
    EXPECT_EQ(Buffer_Get(back)->m_Size, 40);
    EXPECT_EQ(Buffer_Get(back)->m_pData[39], 39);

    Real("vertex_format_begin");
    int empty = static_cast<int>(Real("vertex_format_end"));
    // Remembered to show that the refused conversions below do not enlarge the table.
    int tables = VertexBuffer_TableLength();
    struct Case {
        double format, count;
        const char* text;
    } cases[] = {
        {double(f), -1, "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
        {double(f), 2147483647.0, "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
        {double(empty), 2, "vertex_create_buffer_from_buffer_ext: could not create vertex buffer"},
        {12345, 2, "vertex_create_buffer_from_buffer_ext: specified vertex format doesn't exist"},
    };
    // Covers a negative count, a count whose size in bytes (2147483647 x 20) does not fit 32 bits,
    // a format with stride 0 and an unknown format id.
    for (const Case& c : cases) {
        EXPECT_EQ(Real("vertex_create_buffer_from_buffer_ext", {bytes, c.format, 0, c.count}), -1);
        EXPECT_TRUE(Reported(c.text)) << c.count << printed;
    }
    EXPECT_EQ(Real("vertex_create_buffer_from_buffer", {bytes, empty}), -1);
    EXPECT_TRUE(Reported("vertex_create_buffer_from_buffer: could not create vertex buffer")) << printed;
    int made = 0;
    for (int i = 0; i < VertexBuffer_TableLength(); i++) made += VertexBuffer_Get(i) != nullptr;
    // Only v and w exist: a refused conversion must not leave a half-made buffer in the table.
    EXPECT_EQ(made, 2);
    EXPECT_EQ(VertexBuffer_TableLength(), tables);
    Real("buffer_delete", {bytes});
    Real("buffer_delete", {back});
}

TEST_F(VertexRec, TheTableTakesTheLowestFreeSlotAndDoublesFrom32) {
    // Ids 0 to 31 fill the first 32 slots, and the 33rd buffer doubles the table to 64.
    for (int i = 0; i < 33; i++) EXPECT_EQ(Real("vertex_create_buffer_ext", {256}), i);
    EXPECT_EQ(VertexBuffer_TableLength(), 64);
    Real("vertex_delete_buffer", {5});
    // Slot 33 is free as well, but the lower slot 5 is taken first.
    EXPECT_EQ(Real("vertex_create_buffer"), 5);
    // Slot 40 lies within the table but holds no buffer, so deleting it is reported like any bad
    // handle.
    Real("vertex_delete_buffer", {40});
    EXPECT_TRUE(Reported("vertex_delete_buffer: Invalid vertex buffer specified")) << printed;
}

TEST_F(VertexRec, AFrozenCopyThatCannotBeMadeEndsTheProcessWithFailure) {
    int b = Triangle(PosColTex());
    // The statement runs in a child process, so the failing device does not affect this one. The
    // function is called directly because Real would collect the output in printed, where the
    // death test cannot see it. The size in the message is 3 vertices x 20 bytes.
    EXPECT_EXIT(
        {
            gfx::Recorder().failVertexBuffers = true;
            dup2(2, 1); // the console's report, where the death test reads
            int id = -1;
            FindFunction("vertex_freeze", &id);
            VMValue r = MakeReal(0);
            VMValue handle = MakeReal(b);
            Builtin_Row(id)->fn(r, nullptr, nullptr, 1, &handle);
        },
        ::testing::ExitedWithCode(255), "Can not create vertex buffer of size 60 bytes");
}

// Shutting the device down frees the device's buffer but keeps the table entry and its deviceCopy,
// whose pointer must then be null and not dangling.
TEST_F(VertexRec, ShutdownReleasesFrozenCopies) {
    int b = Triangle(PosColTex());
    Real("vertex_freeze", {b});
    ASSERT_NE(VertexBuffer_Get(b)->deviceCopy->buffer, nullptr);
    GR_D3D_Shutdown();
    EXPECT_EQ(VertexBuffer_Get(b)->deviceCopy->buffer, nullptr);
}

// ---- pixels ---------------------------------------------------------------------------------------

class VertexDraw : public draw_fixture::DrawCall {
protected:
    // Puts one shader into the test game; it is the first, so shader_set selects it with 0.
    void AddToGame(gamepack::GameWriter& w) override {
        gamepack::Shader s;
        s.name = "sh_pass";
        s.SetHlsl(shader_corpus::kPassVertex, shader_corpus::kPassPixel);
        w.shaders = {s};
    }
    void SetUp() override {
        ClearVertexState();
        DrawCall::SetUp();
    }
    void TearDown() override {
        // Without a device, for instance when no window could be made, there is nothing to reset.
        // Otherwise shader and release mode must go back, as both would carry over into the next
        // test.
        if (GR_D3D_Device()) {
            Do("shader_reset");
            Do("qvl_release_mode", {0});
        }
        ClearVertexState();
        DrawCall::TearDown();
    }
    double Real(const char* name, std::vector<Arg> args = {}) {
        VMValue r = Call(name, std::move(args));
        double d = r.kind == VALUE_REAL ? r.val : -999999;
        FreeValue(&r);
        return d;
    }
    // Reads the top left 60 x 60 pixels, which hold the whole triangle. Pixel (x, y) is at index y
    // * 60 + x.
    std::vector<uint32_t> Region() {
        std::vector<uint32_t> pixels(60 * 60);
        EXPECT_TRUE(GR_D3D_Device()->ReadBackBuffer(0, 0, 60, 60, pixels.data()));
        return pixels;
    }
};

// The first picture is the reference. Every other path, shaded, fast or frozen, has to match it
// pixel for pixel, not just at the two sampled points.
TEST_F(VertexDraw, OneTriangleDrawsAlikeUnfrozenFrozenFastAndShaded) {
    // White vertices over the middle of the red sprite frame: a red triangle when the page is bound.
    VMValue uvs = Call("sprite_get_uvs", {0, 0});
    ASSERT_EQ(uvs.kind, VALUE_ARRAY);
    // Entries 0 and 2 are the left and right edge of the frame, 1 and 3 its top and bottom. All
    // three vertices get the middle point, so the triangle has one even colour.
    double u = (uvs.arr->rows[0].items[0].val + uvs.arr->rows[0].items[2].val) / 2;
    double v = (uvs.arr->rows[0].items[1].val + uvs.arr->rows[0].items[3].val) / 2;
    FreeValue(&uvs);
    VMValue texture = Call("sprite_get_texture", {0, 0});

    Real("vertex_format_begin");
    Real("vertex_format_add_position");
    Real("vertex_format_add_colour");
    Real("vertex_format_add_textcoord");
    int f = static_cast<int>(Real("vertex_format_end"));
    // Calls the writers by name, so the same code builds with the checked or the fast forms,
    // depending on the release mode at that moment.
    auto build = [&] {
        int b = static_cast<int>(Real("vertex_create_buffer"));
        Real("vertex_begin", {b, f});
        for (auto [x, y] : kCorners) {
            Real("vertex_position", {b, x, y});
            Real("vertex_colour", {b, 0xFFFFFF, 1});
            Real("vertex_texcoord", {b, u, v});
        }
        Real("vertex_end", {b});
        return b;
    };
    // Clears first, so that nothing of the previous picture can make a missing draw look right.
    auto draw = [&](int b) {
        GR_D3D_Clear(draw_fixture::kBlack, 1.0f, 0, 7);
        Real("vertex_submit", {b, 4, Arg(texture)});
        return Region();
    };
    int b = build();
    std::vector<uint32_t> unfrozen = draw(b);
    EXPECT_EQ(unfrozen[15 * 60 + 15], draw_fixture::kRed);
    EXPECT_EQ(unfrozen[45 * 60 + 45], draw_fixture::kBlack);

    Do("shader_set", {0});
    EXPECT_EQ(draw(b), unfrozen) << printed;
    Do("shader_reset");

    Do("qvl_release_mode", {1});
    // A second buffer is needed here, since b was filled by the checked writers.
    int fast = build();
    EXPECT_EQ(draw(fast), unfrozen);
    Real("vertex_freeze", {fast});
    EXPECT_EQ(draw(fast), unfrozen);
    Do("qvl_release_mode", {0});

    // b is frozen only now, after its unfrozen pictures were taken, because freezing cannot be
    // undone.
    Real("vertex_freeze", {b});
    EXPECT_EQ(draw(b), unfrozen);
    Do("shader_set", {0});
    EXPECT_EQ(draw(b), unfrozen);
    Do("shader_reset");

    // An unknown texture value draws untextured: the white of the vertices.
    GR_D3D_Clear(draw_fixture::kBlack, 1.0f, 0, 7);
    Real("vertex_submit", {b, 4, 123456789.0});
    EXPECT_EQ(Region()[15 * 60 + 15], draw_fixture::kWhite);
    FreeValue(&texture);
}

} // namespace
