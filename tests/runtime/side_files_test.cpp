/*
 * Tests how a game's side files are named, read and looked up. Options arrive through a key reader
 * backed by a map, and debug information comes from a file image built in memory. The lookups are
 * then tried with good, missing and damaged entries, which must give null instead of reading
 * outside a table.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "game_data_fixture.h"
#include "runtime/side_files.h"

namespace {

std::map<std::string, std::string> g_keys;
// The pointer returned belongs to g_keys and lasts until the map is next assigned. An absent key
// gives null.
const char* ReadKey(const char* key) {
    auto it = g_keys.find(key);
    return it == g_keys.end() ? nullptr : it->second.c_str();
}

class SideFiles : public GameData {};

} // namespace

TEST_F(SideFiles, OptionsFileKeys) {
    g_keys = {{"debugIP", "host:6510"}, {"OrientPortrait", "0"}, {"Trace", "1"}};
    std::string log = CaptureStdout([] { Options_Apply(ReadKey); });
    EXPECT_EQ(log, "debugIP=host Port=6510\n");
    EXPECT_STREQ(g_SideOptions.debugHost, "host");
    EXPECT_EQ(g_SideOptions.debugPort, 6510);
    // A port in the address selects the new debugger. The address without one, further down, logs
    // port 0 and leaves it off.
    EXPECT_TRUE(g_SideOptions.newDebugger);
    EXPECT_FALSE(g_SideOptions.orientation.portrait);
    EXPECT_TRUE(g_SideOptions.orientation.landscape && g_SideOptions.orientation.landscapeFlipped &&
                g_SideOptions.orientation.portraitFlipped);
    EXPECT_TRUE(g_CommandLine.trace);
    EXPECT_FALSE(g_CommandLine.debugMode); // absent keys change nothing

    SideFiles_Free();
    g_keys = {{"debugIP", "10.0.0.2"}, {"Debug", "1"}};
    log = CaptureStdout([] { Options_Apply(ReadKey); });
    EXPECT_EQ(log, "debugIP=10.0.0.2 Port=0\n");
    EXPECT_FALSE(g_SideOptions.newDebugger);
    EXPECT_TRUE(g_CommandLine.debugMode);
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 2u);
}

TEST_F(SideFiles, NamesOfTheSideFiles) {
    EXPECT_EQ(SideFiles_OptionsPath("/games/a/data.win"), "/games/a/options.ini");
    // Only the part after the last separator is replaced, so the backslash before it becomes a
    // slash and the earlier one stays.
    EXPECT_EQ(SideFiles_OptionsPath("C:\\games\\data.win"), "C:\\games/options.ini");
    EXPECT_EQ(SideFiles_OptionsPath("data.win"), "");
    EXPECT_EQ(SideFiles_DebugPath("/games/a/data.win"), "/games/a/data.nbdebug");
    EXPECT_EQ(SideFiles_DebugPath("/games/v1.2/game"), ""); // the dot of a folder does not count
    EXPECT_EQ(SideFiles_DebugPath("/games/game"), "");
}

TEST_F(SideFiles, DebugInformationLookupsStayInsideTheirTables) {
    // Two code entries with source text and line tables, one instance creation code.
    gamepack::GameWriter w;
    w.writeHeader = w.writeOptions = w.writeScripts = false;
    w.AddString("x = 1;");
    w.AddString("y = 2;");
    uint32_t lines = 0;
    w.SetChunk("DBGI", [&](gamepack::ChunkContext& c) {
        // Reserves two offset slots, which are patched as soon as the position of each entry is
        // known.
        uint32_t table = c.OffsetTable(2);
        c.Patch32(table, c.Position());
        lines = c.Position();
        c.U32(2);
        c.U32(0);
        c.U32(1);
        c.Patch32(table + 4, 0xfffffff0); // past the end of the file
    });
    w.SetChunk("SCPT", [&](gamepack::ChunkContext& c) {
        uint32_t table = c.OffsetTable(2);
        c.Patch32(table, c.Position());
        c.StringRef("x = 1;");
        c.Patch32(table + 4, c.Position());
        c.U32(0); // no source
    });
    w.SetChunk("INST", [&](gamepack::ChunkContext& c) {
        uint32_t table = c.OffsetTable(1);
        c.Patch32(table, c.Position());
        c.StringRef("y = 2;");
    });
    std::vector<uint8_t> bytes = w.Build();
    auto load = [](const std::vector<uint8_t>& b) {
        // The image is allocated with the engine's allocator and handed to DebugFile_Load. The
        // test does not free it.
        uint8_t* image = static_cast<uint8_t*>(QV_ALLOC(b.size(), false));
        std::memcpy(image, b.data(), b.size());
        return CaptureStdout([&] { DebugFile_Load(image, static_cast<uint32_t>(b.size())); });
    };
    std::string log = load(bytes);
    EXPECT_NE(log.find("Process Chunk: DBGI   "), std::string::npos);
    EXPECT_STREQ(DebugFile_Source(0), "x = 1;");
    EXPECT_EQ(DebugFile_Source(1), nullptr);
    // Index 2 equals the number of entries, so it is the first one out of range.
    EXPECT_EQ(DebugFile_Source(2), nullptr);
    EXPECT_EQ(DebugFile_Source(-1), nullptr);
    EXPECT_STREQ(DebugFile_InstanceSource(0), "y = 2;");
    EXPECT_EQ(DebugFile_InstanceSource(1), nullptr);
    uint32_t n = 0;
    const uint32_t* words = DebugFile_LineTable(0, &n);
    ASSERT_NE(words, nullptr);
    // The count word comes back through n, and the returned pointer starts at the words behind it,
    // 0 and 1.
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(DebugFile_LineTable(1, &n), nullptr);
    EXPECT_EQ(DebugFile_LineTable(5, &n), nullptr);

    // A wrong length word: the file is ignored.
    bytes[4] ^= 1;
    load(bytes);
    EXPECT_EQ(DebugFile_Source(0), nullptr);
    EXPECT_EQ(DebugFile_InstanceCount(), 0);
    SideFiles_Free();
}
