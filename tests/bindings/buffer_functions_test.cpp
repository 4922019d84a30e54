// The buffer built-ins through the built-in table: their checks and messages, files, vertex buffers
// through a fake source, and asynchronous saves and loads in groups delivered by the pump.
#include <filesystem>

#include "../services/async_fixture.h"

namespace {

// Checks the buffer built-ins by calling them through the table and looking at the buffers and
// files behind them. Small helpers make a buffer from text, read its whole contents back and
// unpack a result by its kind, while the messages collect in printed. Asynchronous saves and loads
// only queue work: nothing is read, written or reported until Run_AsyncEvents pumps the queue,
// after which the delivered events are found in events. The vertex tests put a fake source in a
// global hook, which TearDown removes.
class BufferFunctions : public AsyncBuiltinFixture {
protected:
    void TearDown() override {
        Buffer_SetVertexSource(nullptr);
        AsyncBuiltinFixture::TearDown();
    }
    VMValue Call(const char* name, std::vector<Arg> args = {}) {
        return CallBuiltin(name, std::move(args), nullptr, nullptr, &printed);
    }
    double Real(const char* name, std::vector<Arg> args = {}) {
        VMValue r = Call(name, std::move(args));
        EXPECT_EQ(r.kind, VALUE_REAL) << name;
        return r.val;
    }
    // Copies the text before freeing the result, so the caller has nothing to release. A result of
    // another kind becomes a marker that no test expects.
    std::string Text(const char* name, std::vector<Arg> args) {
        VMValue r = Call(name, std::move(args));
        std::string s = r.kind == VALUE_STRING && r.str ? r.str : "<not a text>";
        FreeValue(&r);
        return s;
    }
    // Writes the bytes one at a time as unsigned values, so those above 127 do not turn negative,
    // and then moves the position back to 0 so that a test reads from the start.
    int Bytes(const std::string& bytes, int kind = eBuffer_Grow) {
        int b = CreateBuffer(static_cast<int>(bytes.size()), kind, 1);
        for (char ch : bytes) Buffer_Get(b)->Write(eBuffer_U8, MakeReal(static_cast<uint8_t>(ch)));
        Buffer_Get(b)->m_Position = 0;
        return b;
    }
    // Takes all m_Size bytes whatever the position. A growing buffer can be larger than the data
    // put in it, which is why some tests compare only the first few characters.
    static std::string Contents(int handle) {
        IBuffer* b = Buffer_Get(handle);
        return b ? std::string(reinterpret_cast<char*>(b->m_pData), b->m_Size) : "<none>";
    }

    std::string printed;
};

// Each row: a call, the result it answers, and the message it reports ("" for none).
TEST_F(BufferFunctions, ChecksAndMessages) {
    int b = Bytes("abcd", eBuffer_Fixed);
    int other = Bytes("wxyz");
    // Marks the buffer as busy by hand, the way a pending operation would, so that the delete row
    // has something to refuse.
    Buffer_Get(other)->m_InUse = 1;
    WriteFileText(area.save() + "empty.bin", "");
    struct Row {
        const char* name;
        std::vector<Arg> args;
        double result;
        const char* message;
    };
    // The rows share the buffer b and depend on their order: the seek moves to position 3, the
    // read after it gets the last byte, 'd', and the next one finds the end. A row placed between
    // them that moves the position would break this.
    const std::vector<Row> rows = {
        {"buffer_create", {0, 1, 1}, -1, "buffer_create: Illegal size"},
        {"buffer_create", {16, 1, 0}, -1, "buffer_create: Illegal alignment size"},
        {"buffer_create", {16, 1}, -1, "buffer_create: Illegal argument count"},
        {"buffer_create", {16, "1", 1}, -1, "buffer_create: Illegal argument type"},
        {"buffer_write", {b, 11, 5}, -1, "Wrong qvl type for buffer type"},
        {"buffer_write", {b, 1, "x"}, -1, "Wrong qvl type for buffer type"},
        {"buffer_write", {99, 1, 5}, -1, "Illegal Buffer Index"},
        {"buffer_copy", {b, 0, 4, b, 8}, 0, "Source and Destination buffers can't be the same"},
        {"buffer_copy", {b, 0, 4, 99, 0}, 0, "Illegal Source Buffer Index"},
        {"buffer_delete", {99}, 0, ""},
        {"buffer_delete", {other}, 0, "Cannot delete buffer, it's in use"},
        {"buffer_sizeof", {11}, 0, ""},
        {"buffer_sizeof", {9}, 8, ""},
        {"buffer_get_size", {b}, 4, ""},
        {"buffer_get_size", {"b"}, -1, "Illegal argument type"},
        {"buffer_tell", {}, -1, "Illegal argument count"},
        {"buffer_seek", {b, 0, 3}, 3, ""},
        {"buffer_read", {b, 1}, 'd', ""},
        {"buffer_read", {b, 1}, -3, ""}, // a fixed buffer at its end
        {"buffer_load", {"missing.bin"}, -1, "Cannot load buffer file"},
        {"buffer_load", {"empty.bin"}, -1, "Cannot load buffer file"},
        {"buffer_base64_decode", {5}, -1, "Illegal argument type"},
        {"buffer_set_surface", {b, 0, 0, 0, 0}, -1, "Error in buffer_set_surface(): Not yet implemented."},
        {"buffer_get_surface", {b, 7, 0, 0, 0}, -1, "Error in buffer_get_surface(): surface does not exist"},
        {"buffer_get_surface", {99, 7, 0, 0, 0}, -1, "Error in buffer_get_surface(): Illegal Buffer Index"},
        {"buffer_save_async", {99, "f", 0, 4}, -1, "Illegal Buffer Index"},
        {"buffer_load_async", {99, "f", 0, 4}, -1, "Illegal Buffer Index"},
        {"buffer_async_group_option", {"subtitle", "Saving"}, 1, ""},
        {"buffer_async_group_option", {"showdialog", 1}, 1, ""},
        {"buffer_async_group_option", {"saveslotsize", 4}, 0, ""},
        {"buffer_async_group_option", {"colour", 1}, 0, "unknown option colour passed to F_BUFFER_Async_Group_Option"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both the messages and the error state are cleared for each row, so a report from one row
        // cannot satisfy or upset the next.
        printed.clear();
        Error_Reset();
        EXPECT_EQ(Real(row.name, row.args), row.result);
        if (*row.message)
            EXPECT_NE(printed.find(row.message), std::string::npos) << printed;
        else
            EXPECT_EQ(printed, "");
    }
    // The refused delete answers 0 just as a successful one does, so only looking the buffer up
    // tells them apart.
    EXPECT_NE(Buffer_Get(other), nullptr);
    Buffer_Get(other)->m_InUse = 0;
    EXPECT_EQ(Real("buffer_delete", {other}), 0);
    EXPECT_EQ(Buffer_Get(other), nullptr);
}

TEST_F(BufferFunctions, FilesTextsAndDigests) {
    int b = Bytes("abc");
    // The folder dir does not exist yet; saving has to make it.
    Real("buffer_save", {b, "dir/abc.bin"});
    EXPECT_EQ(ReadFileText(area.save() + "dir/abc.bin"), "abc");
    int loaded = static_cast<int>(Real("buffer_load", {"dir/abc.bin"}));
    EXPECT_EQ(Contents(loaded), "abc");
    // A length of -1 means up to the end, so it covers the same three bytes as the explicit 3 in
    // the next line.
    EXPECT_EQ(Text("buffer_md5", {b, 0, -1}), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Text("buffer_sha1", {b, 0, 3}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(Text("buffer_base64_encode", {b, 0, -1}), "YWJj");
    int decoded = static_cast<int>(Real("buffer_base64_decode", {"QUJD"}));
    EXPECT_EQ(Contents(decoded).substr(0, 3), "ABC");
    // The text decodes to "xy" and is written at offset 1, over the b and c, while the a before it
    // stays.
    Real("buffer_base64_decode_ext", {b, "eHk=", 1});
    EXPECT_EQ(Contents(b).substr(0, 3), "axy");
    VMValue address = Call("buffer_get_address", {b});
    EXPECT_EQ(address.kind, VALUE_PTR);
    // The address is that of the buffer's own memory, not a copy, so it is not for the test to
    // free.
    EXPECT_EQ(address.ptr, Buffer_Get(b)->m_pData);
    VMValue none = Call("buffer_get_address", {99});
    EXPECT_EQ(none.kind, VALUE_PTR);
    EXPECT_EQ(none.ptr, nullptr);
    EXPECT_NE(printed.find("buffer_get_address: Illegal Buffer Index"), std::string::npos);
}

// The source is a plain function without a context argument, so what it answers from is static and
// the tests change it between calls. Only vertex buffer 3 exists. The bytes are lent, not copied,
// and the count is a whole division: 16 bytes at 4 each make 4 vertices.
struct FakeVertices {
    static inline std::string bytes;
    static inline bool frozen = false;
    static inline int size = 4;
    static bool Get(int vb, BufferVertexData* out) {
        if (vb != 3) return false;
        out->bytes = reinterpret_cast<const uint8_t*>(bytes.data());
        out->vertexSize = size;
        out->vertexCount = static_cast<int>(bytes.size()) / size;
        out->frozen = frozen;
        return true;
    }
};

TEST_F(BufferFunctions, VertexBuffersThroughTheirSource) {
    // No source is set yet, so even number 3 does not exist.
    EXPECT_EQ(Real("buffer_create_from_vertex_buffer", {3, eBuffer_Grow, 1}), -1);
    EXPECT_NE(printed.find("buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist."),
              std::string::npos);

    Buffer_SetVertexSource(FakeVertices::Get);
    FakeVertices::bytes = "AAAABBBBCCCCDDDD";
    int all = static_cast<int>(Real("buffer_create_from_vertex_buffer", {3, eBuffer_Fixed, 1}));
    EXPECT_EQ(Contents(all), "AAAABBBBCCCCDDDD");
    // Vertices 2 and 3 are all that is left from the start given, so the count of 9 becomes 2 and
    // the new buffer has 8 bytes.
    int part = static_cast<int>(Real("buffer_create_from_vertex_buffer_ext", {3, eBuffer_Fixed, 1, 2, 9}));
    EXPECT_EQ(Contents(part), "CCCCDDDD"); // the count is cut to the vertices left
    int dest = Bytes("........");
    // One vertex from index 1 goes to byte offset 2: the start counts vertices, the destination
    // counts bytes.
    Real("buffer_copy_from_vertex_buffer", {3, 1, 1, dest, 2});
    EXPECT_EQ(Contents(dest), "..BBBB..");

    struct Row {
        const char* name;
        std::vector<Arg> args;
        const char* message;
    };
    // With four vertices the valid starts are 0 to 3, so 4 is the first one out of range. Each row
    // breaks one argument and leaves the others valid, so the message can come only from that
    // check.
    const std::vector<Row> rows = {
        {"buffer_create_from_vertex_buffer", {4, 1, 1}, "buffer_create_from_vertex_buffer: Specified vertex buffer doesn't exist."},
        {"buffer_create_from_vertex_buffer", {3, 1, 2000}, "buffer_create_from_vertex_buffer: Illegal alignment size"},
        {"buffer_create_from_vertex_buffer_ext", {3, 1, 1, 4, 1}, "buffer_create_from_vertex_buffer_ext: Specified start vertex out of range."},
        {"buffer_create_from_vertex_buffer_ext", {3, 1, 1, 0, 0}, "buffer_create_from_vertex_buffer_ext: Specified number of verts invalid."},
        {"buffer_copy_from_vertex_buffer", {4, 0, 1, dest, 0}, "buffer_copy_from_vertex_buffer: Illegal Vertex Buffer Index"},
        {"buffer_copy_from_vertex_buffer", {3, 0, 1, 99, 0}, "buffer_copy_from_vertex_buffer: Illegal Destination Buffer Index"},
    };
    for (const Row& row : rows) {
        printed.clear();
        Call(row.name, row.args);
        EXPECT_NE(printed.find(row.message), std::string::npos) << row.name << ": " << printed;
    }
    FakeVertices::frozen = true;
    Call("buffer_copy_from_vertex_buffer", {3, 0, 1, dest, 0});
    EXPECT_NE(printed.find("buffer_copy_from_vertex_buffer: Can't copy from frozen vertex buffer."), std::string::npos);
    // Frozen is static and would outlast this check, so it is cleared before the empty buffer is
    // tried.
    FakeVertices::frozen = false;
    FakeVertices::bytes.clear();
    Call("buffer_create_from_vertex_buffer", {3, 1, 1});
    EXPECT_NE(printed.find("buffer_create_from_vertex_buffer: Can't create buffer from empty vertex buffer."),
              std::string::npos);
}

// Two saves in a group are one request and one event; the files are written newest first, so of two
// pieces for one file the older one stays.
TEST_F(BufferFunctions, AGroupOfSavesIsOneRequestAndOneEvent) {
    int a = Bytes("first piece"), b = Bytes("second piece");
    Real("buffer_async_group_begin", {"slots"});
    // The number the next request will get. Inside a group each save answers -1, and only the end
    // of the group hands out this one number.
    int before = AsyncRequests_NextId();
    EXPECT_EQ(Real("buffer_save_async", {a, "one.sav", 0, -1}), -1);
    // From offset 7 only the five bytes "piece" are left. They go to one.sav before the first save
    // does, so the file ends up with "first piece".
    EXPECT_EQ(Real("buffer_save_async", {b, "one.sav", 7, 100}), -1); // cut at the end of the data
    EXPECT_EQ(Real("buffer_save_async", {b, "two.sav", 0, 6}), -1);
    int id = static_cast<int>(Real("buffer_async_group_end"));
    EXPECT_EQ(id, before);
    EXPECT_EQ(AsyncRequests_NextId(), before + 1);
    // The buffer is gone before anything is written, so the expected file contents can come only
    // from data copied when the save was asked for.
    Buffer_Delete(a); // the pieces hold copies
    Run_AsyncEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number, 72);
    EXPECT_EQ(events[0].json, "{ \"error\": 0.0, \"id\": " + std::to_string(id) + ".0, \"status\": 1.0 }");
    EXPECT_EQ(ReadFileText(area.save() + "slots/one.sav"), "first piece");
    EXPECT_EQ(ReadFileText(area.save() + "slots/two.sav"), "second");

    // After the group, a load outside any group is a request of its own; the save area comes first,
    // the game's folder after it.
    int into = Bytes("0123456789");
    // A request outside a group uses the folder "default". The file is put only in the game's
    // folder, so loading it shows the step from the save area to the game's files.
    std::filesystem::create_directories(area.game() + "/default");
    WriteFileText(area.game() + "/default/bundled.bin", "game");
    std::string longName(1100, 'n');
    EXPECT_EQ(Real("buffer_load_async", {into, "bundled.bin", 2, -1}), id + 1);
    Real("buffer_async_group_begin", {"slots"});
    // At most three bytes of "second" go to offset 6. Together with "game" at offset 2 this turns
    // 0123456789 into 01gamesec9.
    Real("buffer_load_async", {into, "two.sav", 6, 3});
    Real("buffer_load_async", {into, longName, 0, -1});
    EXPECT_EQ(Real("buffer_async_group_end"), id + 2);
    events.clear();
    Run_AsyncEvents();
    // One event for the group and one for the single load, the newer request first. The group
    // reports failure as soon as one of its pieces fails, yet the piece that could be read is
    // still delivered, as the contents below show.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_NE(events[0].json.find("\"status\": 0"), std::string::npos); // the name too long to use
    EXPECT_NE(events[1].json.find("\"status\": 1"), std::string::npos);
    EXPECT_EQ(Contents(into), "01gamesec9");
}

TEST_F(BufferFunctions, ALoadPieceFindsItsBufferWhenTheFileIsRead) {
    int b = Bytes("abc");
    Real("buffer_save_async", {b, "kept.bin", 0, -1});
    Run_AsyncEvents();
    int into = Bytes("...");
    Real("buffer_load_async", {into, "kept.bin", 0, -1});
    // The request keeps only the handle, so the buffer can be deleted while the load waits. The
    // file is still read and the event reports success; the bytes simply have nowhere to go.
    Buffer_Delete(into);
    events.clear();
    Run_AsyncEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].json.find("\"status\": 1"), std::string::npos);
}

} // namespace
