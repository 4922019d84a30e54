/*
 * Builds small game files in memory, damages or varies them at known offsets, and loads them
 * through the fixture to check the log, the resulting tables and the verdict. FindTag turns a
 * chunk tag into a file offset, PutU32 overwrites a word there, and LoadGameBytes runs both passes
 * over the result. A chunk is a four-byte tag, a four-byte little-endian length and then the
 * payload, so payload fields sit at the tag's offset plus 8. The texture test also installs a
 * callback that records what the loader hands it, and the last test goes through the game's own
 * file lookup instead of LoadGameBytes.
 */
#include <gtest/gtest.h>
#include "test_paths.h"

#include <string>
#include <vector>

#include "app/entry.h"
#include "game_data_fixture.h"
#include "platform/os_process.h"
#include "script/code.h"

using gamepack::GameWriter;

namespace {

// Lays each word out low byte first, the order the file format uses: 0x01020304 becomes 04 03 02
// 01.
std::vector<uint8_t> U32Bytes(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) out.push_back((w >> (8 * i)) & 0xff);
    return out;
}

// Overwrites four bytes in place and never grows the vector, so at + 3 must already be a valid
// index.
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xff;
}

// Walks from chunk to chunk instead of searching the bytes, so a payload that happens to contain
// the tag's letters can't match. The walk starts at 8, past FORM and its length, and trusts each
// length, so it is meant for files straight from the writer. It returns npos if no chunk has the
// tag.
size_t FindTag(const std::vector<uint8_t>& b, const char* tag) {
    for (size_t at = 8; at + 8 <= b.size();) {
        if (std::memcmp(b.data() + at, tag, 4) == 0) return at;
        // The top byte is widened to unsigned first, because shifting a value of 128 or more by 24
        // would not fit a signed int.
        at += 8 + (b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24);
    }
    return std::string::npos;
}

} // namespace

TEST_F(GameData, ChunksAreLoggedInFileOrderAndHandedToTheirOwners) {
    GameWriter w;
    w.header.roomOrder = {0};
    w.options.constants = {{"LIMIT", "10"}};
    w.scripts = {{"scr_hello", "show_debug_message(\"hi\")"}};
    std::vector<uint8_t> bytes = w.Build();
    LoadResult r = LoadGameBytes(bytes);
    ASSERT_TRUE(r.ok) << r.log;

    // These lines come ahead of the first chunk line, so the exact comparison below also fixes the
    // order of the early header and string work.
    std::string expected = "Get Header Information\nInitQVLFunctions\nID_STRG\ninitialise everything!\n";
    for (const std::string& tag : w.Tags()) {
        size_t at = FindTag(bytes, tag.c_str());
        expected += "Process Chunk: " + tag + "   " +
                    std::to_string(bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16) + "\n";
    }
    EXPECT_EQ(r.log, expected);
    EXPECT_EQ(w.Tags(), (std::vector<std::string>{"GEN8", "OPTN", "SCPT", "STRG"}));

    ASSERT_EQ(Script_Count(), 1);
    EXPECT_STREQ(Script_GetName(0), "scr_hello");
    EXPECT_EQ(Option_ConstantCount(), 1);
    EXPECT_STREQ(Option_ConstantValue(0), "10");
    EXPECT_EQ(Process_ProjectName(), "Game");
}

TEST_F(GameData, UnknownChunksFailTheLoadUnlessEmpty) {
    GameWriter w;
    w.SetRawChunk("ABCD", {1, 2, 3, 4});
    LoadResult r = LoadGameBytes(w.Build());
    EXPECT_FALSE(r.ok);
    // The number is the tag read as a little-endian word: A, B, C, D are 0x41 to 0x44, giving
    // 0x44434241, or 1145258561.
    EXPECT_NE(r.log.find("Process Chunk: ABCD   4\nunknown Chunk ABCD:1145258561\n"), std::string::npos)
        << r.log;
    // The other chunks were still handled.
    EXPECT_NE(r.log.find("Process Chunk: STRG"), std::string::npos);

    GameWriter empty;
    empty.SetRawChunk("ABCD", {});
    r = LoadGameBytes(empty.Build());
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_NE(r.log.find("Process Chunk: ABCD   0\n"), std::string::npos);
}

TEST_F(GameData, DamagedFilesFailCleanly) {
    GameWriter w;
    w.options.constants = {{"A", "1"}};
    w.scripts = {{"s", "x = 1"}};
    w.SetRawChunk("TPAG", U32Bytes({0}));
    const std::vector<uint8_t> good = w.Build();
    // These offsets hold for every case below, since each edit starts from a fresh copy of the
    // same bytes.
    const size_t header = FindTag(good, "GEN8"), options = FindTag(good, "OPTN"),
                 scripts = FindTag(good, "SCPT");

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    // Takes the copy by reference into fn, so one case's damage never reaches the next.
    auto edit = [&](const char* what, auto fn) {
        std::vector<uint8_t> b = good;
        fn(b);
        cases.push_back({what, b});
    };
    edit("empty file", [](auto& b) { b.clear(); });
    edit("not FORM", [](auto& b) { b[0] = 'X'; });
    // The correct value is the file size minus 8, so this is one too small and the next case is
    // eight too large.
    edit("FORM length too small", [&](auto& b) { PutU32(b, 4, uint32_t(b.size() - 9)); });
    edit("FORM length too large", [&](auto& b) { PutU32(b, 4, uint32_t(b.size())); });
    // The FORM length is made to agree with the shortened file, so this case gets past the FORM
    // check that the two cases above aim at.
    edit("truncated", [&](auto& b) {
        b.resize(b.size() - 6);
        PutU32(b, 4, uint32_t(b.size() - 8));
    });
    edit("chunk length past the end", [&](auto& b) { PutU32(b, header + 4, 0x7ffffff0); });
    edit("header string offset past the end", [&](auto& b) { PutU32(b, header + 8 + 0x28, 0x7fffff00); });
    // The string starts at the last byte of the file, and that byte is made non-zero, so no
    // terminator comes before the end.
    edit("header string without an end", [&](auto& b) {
        PutU32(b, header + 8 + 0x28, uint32_t(b.size() - 1));
        b.back() = 'x';
    });
    // 0x80 is where a version 14 header keeps the count of its room order, as
    // HeaderVersionsPlaceTheRoomOrder checks.
    edit("huge room order count", [&](auto& b) { PutU32(b, header + 8 + 0x80, 0xffffffff); });
    // Four times 0x40000000 is 2^32, which wraps to 0 in 32 bits, so a size check done by 32-bit
    // multiplication would let this count through.
    edit("huge constant count", [&](auto& b) { PutU32(b, options + 8 + 0x3C, 0x40000000); });
    // Close enough to 2^32 that adding 16 wraps to 0, so a check of the form offset + length <=
    // size is not enough in 32 bits.
    edit("constant name past the end", [&](auto& b) { PutU32(b, options + 8 + 0x40, 0xfffffff0); });
    edit("huge script count", [&](auto& b) { PutU32(b, scripts + 8, 0xffffffff); });
    // The file size is the smallest offset that is out of range. The word at +8 is the script
    // count, and the first offset follows it at +12.
    edit("script offset past the end", [&](auto& b) { PutU32(b, scripts + 12, uint32_t(b.size())); });
    GameWriter shortHeader;
    shortHeader.writeHeader = false;
    // The second byte says version 14, but the payload is 32 bytes long and ends well before that
    // version's room order at 0x80.
    std::vector<uint8_t> v14(0x20, 0);
    v14[1] = 14;
    shortHeader.SetRawChunk("GEN8", v14);
    cases.push_back({"header shorter than its version", shortHeader.Build()});

    for (const Case& c : cases) {
        LoadResult r = LoadGameBytes(c.bytes);
        EXPECT_FALSE(r.ok) << c.what << "\n" << r.log;
    }
}

// Each owner reads its chunk into a table of its own: a second chunk of the same kind (a mutated or
// spliced file) would replace a table without freeing it, or bind code a second time. The file is
// refused before either pass. The kept finding had a second font chunk.
TEST_F(GameData, AChunkThatAppearsTwiceIsRefused) {
    GameWriter w;
    w.options.constants = {{"A", "1"}};
    w.scripts = {{"s", "x = 1"}};
    const std::vector<uint8_t> good = w.Build();
    struct Case {
        std::string tag;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    for (const char* tag : {"GEN8", "OPTN", "SCPT", "STRG"}) {
        // The chunk copied to the end of the file.
        std::vector<uint8_t> b = good;
        size_t at = FindTag(b, tag);
        uint32_t length = b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t(b[at + 7]) << 24;
        // The range is read from good, not from b, because a vector may not insert a range of its
        // own elements.
        b.insert(b.end(), good.begin() + long(at), good.begin() + long(at + 8 + length));
        // Without the new FORM length the file would be refused for its size, and the repeated
        // chunk would not be what is tested.
        PutU32(b, 4, uint32_t(b.size() - 8));
        cases.push_back({tag, b});
    }
    std::string kept = ReadFileText(std::string(QV_TESTS_DIR) + "/fuzz/gamedata/finding_font_chunk_twice.win");
    cases.push_back({"FONT", std::vector<uint8_t>(kept.begin(), kept.end())});

    for (const Case& c : cases) {
        LoadResult r = LoadGameBytes(c.bytes);
        EXPECT_FALSE(r.ok) << c.tag;
        EXPECT_NE(r.log.find("Bad game data: chunk " + c.tag + " appears twice\n"), std::string::npos)
            << c.tag << "\n" << r.log;
        // No chunk line at all shows that the refusal came before any chunk was handed to its
        // owner, not when the second copy was reached.
        EXPECT_EQ(r.log.find("Process Chunk"), std::string::npos) << c.tag << "\n" << r.log;
    }
}

TEST_F(GameData, HeaderVersionsPlaceTheRoomOrder) {
    struct Case {
        uint8_t version;
        uint32_t at;
    };
    // Each version adds fields ahead of the room order, which moves it. Version 13, for example,
    // has the display name and feature flags but not the debugger port, so its port must stay
    // 6502.
    for (Case c : {Case{7, 0x24}, Case{8, 0x64}, Case{9, 0x64}, Case{10, 0x68}, Case{11, 0x70},
                   Case{12, 0x78}, Case{13, 0x7C}, Case{14, 0x80}}) {
        GameWriter w;
        w.header.version = c.version;
        w.header.roomOrder = {3, 1, 2};
        w.header.displayName = "Shown";
        w.header.debuggerPort = 7000;
        w.header.featureFlags = 0;
        std::vector<uint8_t> bytes = w.Build();
        size_t header = FindTag(bytes, "GEN8") + 8;
        // Checks the writer before the loader: the low byte of the count, 3 rooms, must stand at
        // the expected place.
        ASSERT_EQ(bytes[header + c.at], 3) << int(c.version);
        LoadResult r = LoadGameBytes(bytes);
        ASSERT_TRUE(r.ok) << int(c.version) << r.log;
        EXPECT_EQ(GameHeader_RoomOrderOffset(c.version), c.at);
        EXPECT_EQ(g_GameHeader.roomOrder, (std::vector<int32_t>{3, 1, 2})) << int(c.version);
        // Fields newer than the version keep their defaults.
        EXPECT_STREQ(g_GameHeader.displayName, c.version >= 10 ? "Shown" : "Made with Quillvane: Loft")
            << int(c.version);
        EXPECT_EQ(g_GameHeader.debuggerPort, c.version == 14 ? 7000u : 6502u) << int(c.version);
        EXPECT_EQ(g_GameHeader.featureFlags, c.version >= 12 ? 0u : ~0ull) << int(c.version);
        EXPECT_EQ(g_GameHeader.windowWidth, c.version >= 8 ? 640u : 800u);
    }
}

TEST_F(GameData, WithoutAHeaderTheDefaultsStay) {
    GameWriter w;
    w.writeHeader = false;
    LoadResult r = LoadGameBytes(w.Build());
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_FALSE(g_GameHeader.present);
    EXPECT_EQ(g_GameHeader.windowWidth, 800u);
    EXPECT_EQ(g_GameHeader.windowHeight, 480u);
    EXPECT_EQ(g_GameHeader.displayFlags, 2u);
    EXPECT_EQ(r.log.find("InitQVLFunctions"), std::string::npos);
}

TEST_F(GameData, HeaderFlagsAndOlderHeaderTags) {
    GameWriter w;
    w.header.flags = 0x1000 | 0x2000;
    w.header.gameId = 77;
    std::vector<uint8_t> bytes = w.Build();
    // The fourth tag character changes from 8 to 7, and the payload stays as written.
    bytes[FindTag(bytes, "GEN8") + 3] = '7'; // the older tag is read by the same rules
    LoadResult r = LoadGameBytes(bytes);
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_NE(r.log.find("Process Chunk: GEN7"), std::string::npos);
    EXPECT_TRUE(g_CommandLine.steamMode);
    EXPECT_EQ(Process_HeaderFlags(), 0x3000u);
    EXPECT_EQ(g_Run.gameId, 77);
    EXPECT_EQ(g_GameHeader.builtinDataVersion, 700);
    // Set back by hand, so the flags and name from this load do not carry over to later tests.
    Process_SetHeaderFlags(0);
    Process_SetProjectName("");
}

namespace {
std::vector<std::pair<uint32_t, uint32_t>> g_created; // data offset in the image, size
// The id tells which call made it and with which flag: the first call gives 41 and the second 42,
// plus 100 if the flag is set. The data pointer must lie inside g_GameImage for the subtraction to
// be valid.
int CreateTexture(const uint8_t* data, uint32_t size, bool flag) {
    g_created.emplace_back(static_cast<uint32_t>(data - g_GameImage.data), size);
    return 40 + static_cast<int>(g_created.size()) + (flag ? 100 : 0);
}
} // namespace

TEST_F(GameData, TexturesSpanUpToTheNextImageAndRenumberThePages) {
    GameWriter w;
    uint32_t pageEntries[3] = {};
    w.SetChunk("TPAG", [&](gamepack::ChunkContext& c) {
        uint32_t table = c.OffsetTable(3);
        for (uint16_t i = 0; i < 3; ++i) {
            c.Patch32(table + 4 * i, c.Position());
            pageEntries[i] = c.Position();
            c.Zeros(20);
            c.U16(i == 2 ? 9 : 1 - i); // texture 1, texture 0, and one out of range
        }
    });
    uint32_t images[2] = {};
    w.SetChunk("TXTR", [&](gamepack::ChunkContext& c) {
        uint32_t table = c.OffsetTable(2);
        uint32_t entries = c.Position();
        // Two entries of two words, flag and image offset, left zero until the image positions are
        // known.
        c.Zeros(16);
        c.Patch32(table, entries);
        c.Patch32(table + 4, entries + 8);
        images[1] = c.Position(); // the second entry's image comes first in the file
        // Entries hold no image size. The size has to come from where the next image starts, here
        // images[0] - images[1] = 6.
        c.Bytes("BBBBBB", 6);
        images[0] = c.Position();
        c.Bytes("AAAAAAAAAA", 10);
        c.Patch32(entries, 1);
        c.Patch32(entries + 4, images[0]);
        c.Patch32(entries + 8, 0);
        c.Patch32(entries + 12, images[1]);
    });
    // Must be empty before the load, since CreateTexture derives its ids from the number of
    // records.
    g_created.clear();
    GameFile_SetTextureCreator(CreateTexture);
    std::vector<uint8_t> bytes = w.Build();
    size_t txtr = FindTag(bytes, "TXTR");
    uint32_t chunkEnd = uint32_t(txtr + 8 + (bytes[txtr + 4] | bytes[txtr + 5] << 8));
    LoadResult r = LoadGameBytes(bytes);
    ASSERT_TRUE(r.ok) << r.log;
    // The first image runs to the chunk end; the second up to the first.
    EXPECT_EQ(g_created, (std::vector<std::pair<uint32_t, uint32_t>>{{images[0], chunkEnd - images[0]},
                                                                     {images[1], 6}}));
    // Reads the loaded image, not the local bytes, because the loader writes the texture ids into
    // its own copy.
    auto texture = [&](int i) {
        const uint8_t* f = g_GameImage.data + pageEntries[i] + kTexturePageTextureField;
        return f[0] | f[1] << 8;
    };
    EXPECT_EQ(texture(0), 42);  // texture 1's id
    EXPECT_EQ(texture(1), 141); // texture 0's id (with its flag)
    // Index 9 names neither of the two textures, so the field stays as it was and the load still
    // succeeds.
    EXPECT_EQ(texture(2), 9);
    EXPECT_NE(r.log.find("what!!!!\n"), std::string::npos);
}

TEST_F(GameData, AGameStartedFromTheSaveAreaIsFoundThere) {
    ScratchDir saves;
    GameWriter().WriteFile(saves.file("next.win"));
    // A game switch names the save folder; the game itself is named beside the first game.
    Entry_RequestGameSwitch("/nowhere/next.win", (saves.path() + "/").c_str(), nullptr);
    PrepareRestart();
    // The file exists in the scratch folder and not at this path, so a successful load proves that
    // the save folder was tried.
    g_GamePath = QV_STRDUP("/nowhere/next.win");
    // Starts as a failure, so a result that was never assigned can't pass for Loaded.
    GameLoad result = GameLoad::Unreadable;
    std::string log = CaptureStdout([&] { result = VelmorLoadGame(); });
    EXPECT_EQ(result, GameLoad::Loaded) << log;
    EXPECT_STREQ(g_GamePath, saves.file("next.win").c_str());
    EXPECT_NE(log.find("Loaded File " + saves.file("next.win") + "("), std::string::npos) << log;
    EXPECT_NE(log.find("IFF wad found\n"), std::string::npos);
    Entry_ClearState();
}
