/*
 * Exercises file handles that work on a buffer in memory: opening loads or empties it, reads and
 * writes move a position through it, and closing a writable handle puts the result in the save
 * area. The game folder is searched before the save folder, yet its files are never changed. Each
 * test makes its own SaveArea, puts files there, and checks the disk after LoadSave_fclose, since
 * written data is not there earlier.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "data/file_handles.h"
#include "foundation/save_area_fixture.h"
#include "test_support.h"

namespace {

// With the save folder made, so tests can put files there first.
struct SaveArea : SaveAreaFixture {
    // The results of mkdir are not checked. In the paths below, save() is joined to file names
    // directly, while game() needs a slash.
    SaveArea() {
        mkdir((root() + "/data").c_str(), 0755);
        mkdir(save().c_str(), 0755);
    }
};

// LoadSave_feof is true as soon as the position reaches the end, without a failed read first, so
// this loop adds no stray byte and gives an empty string for an empty file.
std::string ReadAll(LoadSaveFile* f) {
    std::string s;
    while (!LoadSave_feof(f)) s.push_back(static_cast<char>(LoadSave_fgetc(f)));
    return s;
}

TEST(FileHandles, WriteModeStartsEmptyAndWritesLinesWithCrLfOnClose) {
    SaveArea area;
    WriteFileText(area.save() + "out.txt", "old contents");
    LoadSaveFile* f = LoadSave_fopen("out.txt", "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->buffer->m_Size, 0);
    // The count is of bytes after line ends are expanded: "a", CR, LF and "b" make 4. An existing
    // CR LF is not expanded again, so the next call gives 5.
    EXPECT_EQ(LoadSave_fprintf(f, "a\nb"), 4);
    EXPECT_EQ(LoadSave_fprintf(f, "\n%s\r\n", "c"), 5);
    EXPECT_EQ(LoadSave_fprintf(f, "%s", ""), 0);
    EXPECT_EQ(ReadFileText(area.save() + "out.txt"), "old contents"); // nothing touches the disk before close
    LoadSave_fclose(f);
    EXPECT_EQ(ReadFileText(area.save() + "out.txt"), "a\r\nb\r\nc\r\n");

    f = LoadSave_fopen("long.txt", "wt");
    std::string longLine(5000, 'x');
    // 5000 characters plus CR LF, so long output must not be cut.
    EXPECT_EQ(LoadSave_fprintf(f, "%s\n", longLine.c_str()), 5002);
    LoadSave_fclose(f);
    EXPECT_EQ(ReadFileText(area.save() + "long.txt"), longLine + "\r\n");
}

TEST(FileHandles, ReadModeTakesTheGamesCopyFirstAndSkipsTheTextMark) {
    SaveArea area;
    WriteFileText(area.game() + "/both.txt", "\xEF\xBB\xBFgame\r\nx");
    WriteFileText(area.save() + "both.txt", "save");
    LoadSaveFile* f = LoadSave_fopen("both.txt", "rt");
    ASSERT_NE(f, nullptr);
    // The game's copy has 10 bytes: the mark at 0 to 2, "game" at 3 to 6, CR at 7, LF at 8 and "x"
    // at 9. Text mode starts after the mark.
    EXPECT_EQ(LoadSave_ftell(f), 3);
    EXPECT_FALSE(LoadSave_feoln(f));
    EXPECT_EQ(LoadSave_fseek(f, 4, 1), 7);
    EXPECT_TRUE(LoadSave_feoln(f));
    // From the end, the offset counts backwards: 10 - 1 = 9.
    EXPECT_EQ(LoadSave_fseek(f, 1, 2), 9);
    EXPECT_EQ(LoadSave_fseek(f, 0, 9), 9); // unknown origin
    EXPECT_EQ(LoadSave_fgetc(f), 'x');
    EXPECT_TRUE(LoadSave_feof(f));
    EXPECT_TRUE(LoadSave_feoln(f));
    // Reading at the end gives 0xFF and still advances the position, so callers need LoadSave_feof
    // to tell the end from data.
    EXPECT_EQ(LoadSave_fgetc(f), 0xFF);
    EXPECT_EQ(LoadSave_ftell(f), 11);
    LoadSave_fclose(f);

    f = LoadSave_fopen("both.txt", "rb"); // the mark stays in binary mode
    EXPECT_EQ(LoadSave_ftell(f), 0);
    LoadSave_fclose(f);

    WriteFileText(area.save() + "saved.txt", "only here");
    f = LoadSave_fopen("saved.txt", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ReadAll(f), "only here");
    LoadSave_fclose(f);

    WriteFileText(area.game() + "/empty.txt", "");
    f = LoadSave_fopen("empty.txt", "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->buffer->m_Size, 0);
    EXPECT_TRUE(LoadSave_feof(f));
    LoadSave_fclose(f);

    EXPECT_EQ(LoadSave_fopen("missing.txt", "r"), nullptr);
    EXPECT_EQ(LoadSave_fopen("missing.txt", "t"), nullptr);
    EXPECT_EQ(ReadFileText(area.game() + "/both.txt"), "\xEF\xBB\xBFgame\r\nx"); // read handles write nothing
}

TEST(FileHandles, UpdateAndAppendModesReadFirstAndWriteEverythingBack) {
    SaveArea area;
    WriteFileText(area.save() + "log.txt", "abcdef");
    LoadSaveFile* f = LoadSave_fopen("log.txt", "r+");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(LoadSave_ftell(f), 0);
    // "r+" starts at 0 and overwrites in place, so the remaining "cdef" is kept.
    EXPECT_EQ(LoadSave_fwrite("XY", 1, 2, f), 2);
    LoadSave_fclose(f);
    EXPECT_EQ(ReadFileText(area.save() + "log.txt"), "XYcdef");

    f = LoadSave_fopen("log.txt", "a");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(LoadSave_ftell(f), 6);
    LoadSave_fprintf(f, "%d", 42);
    LoadSave_fclose(f);
    EXPECT_EQ(ReadFileText(area.save() + "log.txt"), "XYcdef42");

    // The game's own copy is read and the result goes to the save area.
    WriteFileText(area.game() + "/shipped.txt", "base");
    f = LoadSave_fopen("shipped.txt", "a");
    LoadSave_fprintf(f, "+");
    LoadSave_fclose(f);
    EXPECT_EQ(ReadFileText(area.save() + "shipped.txt"), "base+");
    EXPECT_EQ(ReadFileText(area.game() + "/shipped.txt"), "base");
}

TEST(FileHandles, NumbersAndRawReads) {
    SaveArea area;
    WriteFileText(area.game() + "/nums.txt", "  12.5e1,-3 x 0x10");
    LoadSaveFile* f = LoadSave_fopen("nums.txt", "r");
    ASSERT_NE(f, nullptr);
    double d = 0;
    // The returned length leaves out the two skipped spaces: "12.5e1" has 6 characters.
    EXPECT_EQ(LoadSave_freadreal(f, &d), 6);
    EXPECT_EQ(d, 125);
    EXPECT_EQ(LoadSave_fgetc(f), ',');
    EXPECT_EQ(LoadSave_freadreal(f, &d), 2);
    EXPECT_EQ(d, -3);
    EXPECT_EQ(LoadSave_freadreal(f, &d), 0); // "x" is no number
    EXPECT_EQ(d, 0);
    // The failed read skipped the space but stopped at "x", so this takes the "x" and lets the
    // next number be reached.
    LoadSave_fgetc(f);
    EXPECT_EQ(LoadSave_freadreal(f, &d), 1); // decimal syntax only: the "0" of "0x10"
    EXPECT_EQ(d, 0);
    char out[8] = {};
    // A short read returns what was left, 3 of the 8 bytes asked for.
    EXPECT_EQ(LoadSave_fread(out, 1, 8, f), 3);
    EXPECT_EQ(std::string(out, 3), "x10");
    EXPECT_EQ(LoadSave_fread(out, 1, 8, f), 0);
    EXPECT_EQ(LoadSave_freadreal(f, &d), 0);
    LoadSave_fclose(f);
}

} // namespace
