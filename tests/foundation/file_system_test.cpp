/*
 * Checks path splitting, directory creation and deletion, and the process's temp directory against
 * a real file system. Each test that touches the disk works inside its own ScratchDir, and strings
 * handed back by the file functions go through Take, which frees them. The temp directory's name
 * is state shared by the whole process, so TMPDIR has to be redirected before File_Init runs, and
 * the directory is deleted again before a test ends. The exit test does its setup in a forked
 * child instead, leaving the parent's state alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "foundation/file_system.h"
#include "foundation/memory.h"
#include "test_support.h"

namespace {

// Takes ownership of the block. Null becomes "<null>", because building a std::string from a null
// pointer is undefined and a failed call should show up as a plain mismatch.
std::string Take(char* block) {
    std::string s = block ? block : "<null>";
    MemoryManager::Free(block);
    return s;
}

// Points TMPDIR somewhere for one test.
struct TempBase {
    explicit TempBase(const std::string& dir) {
        const char* old = std::getenv("TMPDIR");
        had = old != nullptr;
        // Copied before setenv, which may invalidate the pointer getenv returned.
        if (had) previous = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TempBase() {
        if (had)
            setenv("TMPDIR", previous.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    bool had;
    std::string previous;
};

} // namespace

TEST(Paths, SplittingAcceptsBothSeparators) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    };
    // The extension keeps its dot and starts at the last one in the name, so "archive.tar.gz"
    // gives ".gz", while the dot in "dir.d/file" belongs to the directory and gives none.
    const Case cases[] = {
        {"a/b\\c/d", "a/b", "c/d", ""}, // the last backslash wins over a later slash
        {"name.txt", "", "name.txt", ".txt"},
        {"\\x", "", "x", ""},
        {"C:\\x\\y.txt", "C:\\x", "y.txt", ".txt"},
        {"/home/me/archive.tar.gz", "/home/me", "archive.tar.gz", ".gz"},
        {"dir.d/file", "dir.d", "file", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Take(File_ExtractDir(c.path)), c.dir) << c.path;
        EXPECT_EQ(Take(File_ExtractName(c.path)), c.name) << c.path;
        EXPECT_EQ(Take(File_ExtractExt(c.path)), c.ext) << c.path;
        // The drive is expected empty even for "C:\x\y.txt".
        EXPECT_EQ(Take(File_ExtractDrive(c.path)), "") << c.path;
    }

    // At most one trailing separator goes: two backslashes after "a" leave one, and a lone
    // backslash stays.
    const char* strip[][2] = {{"\\", "\\"}, {"a\\", "a"}, {"a/b/", "a/b"}, {"ab", "ab"}, {"a\\\\", "a\\"}};
    for (auto& s : strip) {
        std::string text = s[0];
        EXPECT_STREQ(File_StripTrailingBackslash(text.data()), s[1]) << s[0];
    }
}

TEST(Directories, CreateMakesEveryMissingParent) {
    ScratchDir scratch;
    std::string a = scratch.file("a");
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    EXPECT_TRUE(File_DirectoryCreate((a + "\\b\\c\\").c_str()));
    EXPECT_TRUE(File_DirectoryExists((a + "/b/c").c_str()));
    EXPECT_TRUE(File_DirectoryExists((a + "\\b").c_str()));
    EXPECT_TRUE(File_DirectoryCreate(a.c_str())); // already there

    WriteFileText(scratch.file("file"), "x");
    EXPECT_TRUE(File_Exists(scratch.file("file").c_str()));
    EXPECT_FALSE(File_Exists(a.c_str()));
    // It exists, but is a device and not a regular file.
    EXPECT_FALSE(File_Exists("/dev/null"));
    EXPECT_FALSE(File_DirectoryExists(scratch.file("file").c_str()));
    EXPECT_FALSE(File_DirectoryCreate(scratch.file("file/sub").c_str()));
    EXPECT_FALSE(File_DirectoryCreate(""));
    EXPECT_FALSE(File_DirectoryCreate("no_separator_here"));
    EXPECT_FALSE(File_Exists(nullptr));
}

TEST(Directories, DeleteRemovesReadOnlyEntriesAndNeverFollowsLinks) {
    ScratchDir scratch;
    std::string outside = scratch.file("outside");
    ASSERT_TRUE(File_DirectoryCreate((outside + "/kept").c_str()));
    WriteFileText(outside + "/kept/precious", "keep me");

    std::string tree = scratch.file("tree");
    ASSERT_TRUE(File_DirectoryCreate((tree + "/sub/locked").c_str()));
    WriteFileText(tree + "/sub/readonly", "r");
    chmod((tree + "/sub/readonly").c_str(), 0444);
    WriteFileText(tree + "/sub/locked/inner", "i");
    // Without write permission on the directory, an ordinary user cannot unlink "inner", so the
    // delete has to restore access first.
    chmod((tree + "/sub/locked").c_str(), 0500);
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/link").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/kept/precious").c_str(), (tree + "/sub/filelink").c_str()), 0);

    // A link named as the directory itself is refused, and leaves both sides alone.
    std::string alias = scratch.file("alias");
    ASSERT_EQ(symlink(tree.c_str(), alias.c_str()), 0);
    EXPECT_FALSE(File_DirectoryDelete(alias.c_str()));
    // A trailing slash makes the system resolve the link to its target, so this form could slip
    // past a link check made on the unstripped path.
    EXPECT_FALSE(File_DirectoryDelete((alias + "/").c_str()));
    EXPECT_TRUE(File_DirectoryExists(tree.c_str()));

    EXPECT_TRUE(File_DirectoryDelete((tree + "\\").c_str()));
    struct stat st {};
    // lstat looks at the entry itself, so even a dangling link left under this name would be
    // noticed.
    EXPECT_NE(lstat(tree.c_str(), &st), 0);
    EXPECT_EQ(ReadFileText(outside + "/kept/precious"), "keep me");

    EXPECT_FALSE(File_DirectoryDelete(tree.c_str())); // gone already
    File_DirectoryDeleteA(nullptr);
}

TEST(TempDirectory, PrivateFreshAndRemoved) {
    ScratchDir scratch;
    TempBase base(scratch.path());
    // With no umask to clear bits, the 0700 checked below must come from the mode the code itself
    // asks for.
    mode_t oldMask = umask(0);
    ASSERT_TRUE(File_Init());
    umask(oldMask);
    std::string dir = Take(File_GetTempDirectory());
    EXPECT_EQ(dir.rfind(scratch.path() + "/qv_ttt_", 0), 0u) << dir;
    // Skips the 8 characters of "/qv_ttt_" to reach the number.
    int n = std::atoi(dir.c_str() + scratch.path().size() + 8);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 100000);
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    WriteFileText(dir + "/unpacked.dll", "x");
    chmod((dir + "/unpacked.dll").c_str(), 0400);
    EXPECT_TRUE(File_TempDirDelete());
    EXPECT_NE(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(File_GetTempDirectory(), nullptr);
    EXPECT_FALSE(File_TempDirDelete());
}

TEST(TempDirectory, TakenNamesAreNeverUsedAndFailureKeepsNoName) {
    ScratchDir scratch;
    // Every possible name but one is taken by someone else, some by links pointing elsewhere.
    const int freeDraw = 12345;
    // Maps a draw of 0 to 32767 onto 0 to 100000; 12345 gives 37675. Neighbouring draws lie about
    // 3 apart, so no two share a name and each mkdir below succeeds.
    auto nameOf = [&](int r) {
        return scratch.file("qv_ttt_" + std::to_string(static_cast<int>(r / 32767.0 * 100000.0)));
    };
    for (int r = 0; r < 32768; ++r) {
        if (r == freeDraw) continue;
        if (r % 1000 == 0)
            ASSERT_EQ(symlink(scratch.path().c_str(), nameOf(r).c_str()), 0);
        else
            ASSERT_EQ(mkdir(nameOf(r).c_str(), 0777), 0);
    }
    // Succeeds only by drawing again until the single free name comes up.
    ASSERT_TRUE(File_TempDirCreate(scratch.path().c_str()));
    EXPECT_EQ(Take(File_GetTempDirectory()), nameOf(freeDraw));
    EXPECT_TRUE(File_TempDirDelete());

    // Here the parent is missing, so no other draw could help: the call must give up and leave no
    // name behind.
    EXPECT_FALSE(File_TempDirCreate(scratch.file("missing/base").c_str()));
    EXPECT_EQ(File_GetTempDirectory(), nullptr);
}

// The child's exit also runs the destructors of this process's long-lived objects: a scratch folder
// made once per process (as the sound fixtures keep theirs) stays for the later tests.
TEST(TempDirectory, RemovedAtExitWhenShutdownNeverRan) {
    ScratchDir scratch;
    static ScratchDir madeOnce;
    WriteFileText(madeOnce.file("kept"), "kept");
    TempBase base(scratch.path());
    // Forked where it stands, so the child writes into this test's scratch folder.
    std::string style = testing::GTEST_FLAG(death_test_style);
    // The "threadsafe" style would run the test again from the start in a new process, with a
    // different scratch folder.
    testing::GTEST_FLAG(death_test_style) = "fast";
    EXPECT_EXIT(
        {
            File_Init();
            char* dir = File_GetTempDirectory();
            WriteFileText(scratch.file("name"), dir);
            MemoryManager::Free(dir);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
    testing::GTEST_FLAG(death_test_style) = style;
    // The child's memory is separate, so the name comes back through a file.
    std::string dir = ReadFileText(scratch.file("name"));
    // An empty name would let the next check pass without proving any cleanup.
    ASSERT_FALSE(dir.empty());
    EXPECT_FALSE(File_DirectoryExists(dir.c_str()));
    EXPECT_EQ(ReadFileText(madeOnce.file("kept")), "kept");
}

TEST(Directories, CurrentDirectory) {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(Take(File_GetCurrentDirectory()), here);
}
