/*
 * Checks the way from a bytecode offset to a debug entry, and from the entry's source position to
 * a line number, a script name and the line's text. Block and At write entries by hand as raw
 * bytes, so the two steps are tested apart and no script has to be compiled.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "script/line_info.h"

namespace {

// A debug block built from (offset, position) pairs.
struct Block {
    explicit Block(std::vector<std::pair<uint32_t, int32_t>> entries) {
        for (auto& [o, p] : entries) {
            bytes.resize(bytes.size() + 8);
            WriteU32(bytes.data() + bytes.size() - 8, o);
            WriteU32(bytes.data() + bytes.size() - 4, static_cast<uint32_t>(p));
        }
        // The pointer is taken after the loop because resize may move the bytes.
        buffer.data = bytes.data();
        buffer.size = static_cast<int>(bytes.size());
    }
    std::vector<uint8_t> bytes;
    VMBuffer buffer;
};

DebugEntry At(int32_t position) {
    DebugEntry e{};
    WriteU32(e.raw + 4, static_cast<uint32_t>(position));
    return e;
}

} // namespace

TEST(LineInfo, FindsTheLastEntryAtOrBeforeTheOffset) {
    Block b({{4, 10}, {12, 20}, {40, 30}});
    EXPECT_EQ(VM_FindDebugEntry(&b.buffer, 0), nullptr);
    EXPECT_EQ(VM_FindDebugEntry(nullptr, 8), nullptr);
    EXPECT_EQ(VM_FindDebugEntry(&b.buffer, 4)->Position(), 10);
    EXPECT_EQ(VM_FindDebugEntry(&b.buffer, 11)->Position(), 10);
    EXPECT_EQ(VM_FindDebugEntry(&b.buffer, 39)->Position(), 20);
    EXPECT_EQ(VM_FindDebugEntry(&b.buffer, 1000)->Position(), 30);
    // A block whose size is not a whole number of entries reads only the whole ones.
    b.buffer.size = 12;
    // Twelve bytes hold one entry and a half, so the entry for offset 12 is out of reach and
    // position 10 is found.
    EXPECT_EQ(VM_FindDebugEntry(&b.buffer, 1000)->Position(), 10);
}

TEST(LineInfo, DebugBlockFromFileIsCutToTheBytesPresent) {
    uint8_t raw[4 + 16] = {};
    WriteU32(raw, 1000); // claims 1000 words, only 4 follow
    size_t used = 0;
    VMBuffer* block = DebugInfo_MakeBlock(raw, sizeof raw, &used);
    // A count of 1000 words would need 4000 bytes, but 20 less the 4 of the count leaves 16. With
    // a count of 2 the block takes 8 bytes and used is 4 + 8 = 12.
    EXPECT_EQ(block->size, 16);
    EXPECT_EQ(used, sizeof raw);
    delete block;
    WriteU32(raw, 2);
    block = DebugInfo_MakeBlock(raw, sizeof raw, &used);
    EXPECT_EQ(block->size, 8);
    EXPECT_EQ(used, 12u);
    delete block;
}

TEST(LineInfo, LineNumbersAndMarkers) {
    struct Case {
        const char* source;
        int position;
        int line;
        const char* name;
    };
    const char* plain = "a = 1;\r\nb = 2;\r\nc = 3;\r\n";
    const char* marked = "\r\n#line scr_move 10\r\nx = 1;\r\ny = 2;";
    const Case cases[] = {
        {plain, 0, 1, nullptr},
        {plain, 18, 3, nullptr},  // inside the third line
        {plain, 500, 4, nullptr}, // beyond the end: the last character (a newline) counts
        {plain, -3, -1, nullptr},
        {marked, 23, 10, "scr_move"},
        {marked, 31, 11, "scr_move"},
        {"#line top 5\r\nz = 1;", 15, 2, nullptr}, // a marker on the first line is not one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " @" << c.position);
        DebugEntry e = At(c.position);
        char* name = nullptr;
        EXPECT_EQ(VM_SourceLine(&e, c.source, &name), c.line);
        EXPECT_STREQ(name, c.name);
        // The caller frees the name; without a marker it stays null, which free accepts.
        std::free(name);
    }
    EXPECT_EQ(VM_SourceLine(nullptr, plain, nullptr), -1);
}

TEST(LineInfo, LineText) {
    const char* text = "a = 1;\r\nb = \xC3\xA9t\xC3\xA9;\r\nc = 3;";
    DebugEntry e = At(12); // character 12 lies in the second line
    EXPECT_STREQ(VM_SourceLineText(&e, text), "b = \xC3\xA9t\xC3\xA9;");
    e = At(0);
    EXPECT_STREQ(VM_SourceLineText(&e, text), "a = 1;");
    e = At(999);
    EXPECT_STREQ(VM_SourceLineText(&e, text), "c = 3;");
    EXPECT_STREQ(VM_SourceLineText(nullptr, text), "<unknown source line>");

    // The line is 307 characters long, and the returned text stops at 255.
    std::string longLine = "x = \"" + std::string(300, 'q') + "\";";
    e = At(3);
    EXPECT_EQ(std::string(VM_SourceLineText(&e, longLine.c_str())), longLine.substr(0, 255));
}
