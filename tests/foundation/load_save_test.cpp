/*
 * Checks how file names become paths, and what is then read or written there, by running the calls
 * on folders that SaveAreaFixture supplies. InDirectory sets the current directory, which decides
 * how relative names resolve, and the small helpers turn the C-style results into strings to
 * compare. A write lands in the save area unless the player picked the path elsewhere, while a
 * mapped read points at the game's folder. The fixture is declared before InDirectory, so the
 * previous directory is restored before the fixture is destroyed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "foundation/stream.h"
#include "save_area_fixture.h"
#include "test_support.h"

namespace {

// True for a folder as well as a file, since stat succeeds on both. The spelling is passed on as
// given, which lets the case tests tell two spellings apart on a case-sensitive file system.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Runs the test body from another current directory.
class InDirectory {
public:
    explicit InDirectory(const std::string& dir) {
        char area[PATH_MAX];
        // If the current directory can't be read, the destructor goes back to the root instead.
        m_previous = getcwd(area, sizeof area) ? area : "/";
        // The result is ignored because the folder may already exist; a real failure shows up in
        // the chdir check below. One level is made, so the parent must be there.
        mkdir(dir.c_str(), 0755);
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    ~InDirectory() { EXPECT_EQ(chdir(m_previous.c_str()), 0); }

private:
    std::string m_previous;
};

// Whether path lies in folder, as whole components.
bool UnderFolderForTest(const std::string& path, const std::string& folder) {
    // The added slash keeps "/a/gameX/f" from counting as inside "/a/game". The root needs its own
    // case because adding a slash would give "//", which no ordinary path starts with.
    return folder == "/" || path.compare(0, folder.size() + 1, folder + "/") == 0;
}

// Gives the mapped path, or "" when the name is refused or too long.
std::string MapRead(const std::string& name) {
    char out[2048];
    LoadSave_MapReadPath(out, sizeof out, name.c_str());
    return out;
}

std::string MapWrite(const std::string& name) {
    char out[2048];
    LoadSave_MapWritePath(out, sizeof out, name.c_str());
    return out;
}

std::string ReadSave(const char* name) {
    int size = -1;
    void* block = LoadSave_ReadSaveFile(name, &size);
    // Building the string from the size rather than up to a terminator keeps an empty file, "",
    // distinct from a failed read, "(none)". The text is copied before the block goes back to
    // MemoryManager.
    std::string s = block ? std::string(static_cast<char*>(block), size) : "(none)";
    MemoryManager::Free(block);
    return s;
}

// Same as ReadSave but through the bundle reader, which gives the game folder's copy even when a
// saved one exists.
std::string ReadBundle(const char* name) {
    int size = -1;
    void* block = LoadSave_ReadBundleFile(name, &size);
    std::string s = block ? std::string(static_cast<char*>(block), size) : "(none)";
    MemoryManager::Free(block);
    return s;
}

} // namespace

TEST(LoadSave, RelativeNamesAreWrittenIntoTheSaveArea) {
    SaveAreaFixture area;
    InDirectory cwd(area.game());
    EXPECT_TRUE(LoadSave_WriteSaveFile("scores.txt", "10", 2));
    // The backslash counts as a separator, and the missing folders sub and sub/deeper are created
    // by the write.
    EXPECT_TRUE(LoadSave_WriteSaveFile("sub\\deeper/f.txt", "x", 1));
    EXPECT_EQ(ReadFileText(area.save() + "scores.txt"), "10");
    EXPECT_EQ(ReadFileText(area.save() + "sub/deeper/f.txt"), "x");
    EXPECT_FALSE(Exists(area.game() + "/scores.txt"));
    EXPECT_EQ(ReadSave("scores.txt"), "10");
    EXPECT_TRUE(LoadSave_SaveFileExists("scores.txt"));
    EXPECT_EQ(LoadSave_SaveFileSize("scores.txt"), 2);
    // A name under the game file's folder, and a name already inside the save area, land there too.
    EXPECT_EQ(MapWrite(area.game() + "/g.txt"), area.save() + "g.txt");
    EXPECT_EQ(MapWrite(area.save() + "s.txt"), area.save() + "s.txt");
}

// A name maps to one place whatever the current directory: the game's folder, the home folder (which
// holds the save area), the root, the save area itself or a folder in it, or somewhere else. Mapped
// paths map to themselves, and names outside the save area stay refused unless the current directory
// holds them (they are then rooted in the save area, never written where they lie).
TEST(LoadSave, NamesMapToOnePlaceFromEveryCurrentDirectory) {
    SaveAreaFixture area;
    std::string save = area.save(), game = area.game();
    // mkdir makes one level at a time, so the outer folders come first.
    mkdir((area.root() + "/data").c_str(), 0755);
    mkdir(save.c_str(), 0755);
    mkdir((save + "sub").c_str(), 0755);
    const struct {
        const char* label;
        std::string cwd;
    } folders[] = {{"game", game}, {"home", area.root()}, {"root", "/"}, {"save area", save},
                   {"save area/sub", save + "sub"}, {"other", area.root() + "/other"}};
    for (const auto& folder : folders) {
        SCOPED_TRACE(folder.label);
        InDirectory cwd(folder.cwd);
        const std::pair<std::string, std::string> writes[] = {
            {"a.txt", save + "a.txt"},
            {save + "a.txt", save + "a.txt"},
            {"sub\\b.txt", save + "sub/b.txt"},
            {save + "sub/b.txt", save + "sub/b.txt"},
            {game + "/g.txt", save + "g.txt"},
            {"x/../c.txt", save + "c.txt"},
        };
        for (const auto& [name, path] : writes) {
            EXPECT_EQ(MapWrite(name), path) << name;
            // Mapping a result again must change nothing, so a path that is already mapped can be
            // passed back in.
            EXPECT_EQ(MapWrite(path), path) << name;
        }
        // Reads are rooted in the game's folder even when the current directory is somewhere else.
        EXPECT_EQ(MapRead("a.txt"), game + "/a.txt");
        EXPECT_EQ(MapRead("sub/a.txt"), game + "/sub/a.txt");
        EXPECT_EQ(MapRead(game + "/a.txt"), game + "/a.txt");
        // The captured output is dropped; this test compares just the mapped paths.
        CaptureStdout([&] {
            for (const std::string& outside : {std::string("/etc/x"), area.root() + "/gameX/f"}) {
                bool held = UnderFolderForTest(outside, folder.cwd);
                // Strips the current directory and its slash. From "/", "/etc/x" leaves "etc/x"
                // and maps to etc/x in the save area; from the home folder, the gameX file leaves
                // "gameX/f". The root is already one slash long, hence the 1.
                std::string rest = held ? outside.substr(folder.cwd == "/" ? 1 : folder.cwd.size() + 1) : "";
                EXPECT_EQ(MapWrite(outside), held ? save + rest : "") << outside;
            }
        });
    }
}

TEST(LoadSave, WritesOutsideTheFoldersAreRefused) {
    SaveAreaFixture area;
    InDirectory cwd(area.game());
    std::string outside = area.root() + "/elsewhere.txt";
    const std::pair<std::string, std::string> cases[] = {
        {"/etc/x", "/etc/x"},
        {outside, outside},
        {"../elsewhere.txt", outside},                        // ".." cannot climb out
        {area.root() + "/gameX/f", area.root() + "/gameX/f"}, // a sibling whose name extends the folder's
    };
    for (const auto& [name, full] : cases) {
        // Starts as true so that the false checked below has to come from the call.
        bool written = true;
        const std::string& file = name; // clang 14 lambdas cannot capture a structured binding
        std::string printed = CaptureStdout([&] { written = LoadSave_WriteSaveFile(file.c_str(), "x", 1); });
        EXPECT_FALSE(written) << name;
        // The message carries the resolved path, so "../elsewhere.txt" is reported as the full
        // path beside the game's folder.
        EXPECT_EQ(printed, "Error! not allowing save with filename '" + full + "'\n");
    }
    // A refusal must leave nothing behind, neither the file nor a newly made gameX folder.
    EXPECT_FALSE(Exists(outside));
    EXPECT_FALSE(Exists(area.root() + "/gameX"));
    EXPECT_EQ(ReadSave("/etc/x").substr(0, 6), "(none)");
}

TEST(LoadSave, PickedSaveFilesAreWrittenWhereThePlayerChose) {
    SaveAreaFixture area;
    InDirectory cwd(area.game());
    std::string chosen = area.root() + "/Chosen.txt";
    // Picking the path is what permits a write here, outside both the game's folder and the save
    // area. The write below spells it differently, and the file gets the spelling used in the
    // write.
    PickedFiles_Add(&PickedSaveFiles, chosen.c_str());
    std::string printed = CaptureStdout(
        [&] { EXPECT_TRUE(LoadSave_WriteSaveFile((area.root() + "/chosen.TXT").c_str(), "p", 1)); });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(ReadFileText(area.root() + "/chosen.TXT"), "p"); // picked paths compare without regard to case

    // Picked inside the current directory: still redirected into the save area, with a warning.
    std::string inGame = area.game() + "/picked.txt";
    // The current directory's redirection outranks the pick, so the game's folder stays untouched
    // even by a chosen file.
    PickedFiles_Add(&PickedSaveFiles, inGame.c_str());
    printed = CaptureStdout([&] { EXPECT_TRUE(LoadSave_WriteSaveFile(inGame.c_str(), "q", 1)); });
    EXPECT_EQ(printed, "Warning! Save location - redirected to: '" + area.save() + "picked.txt'\n");
    EXPECT_EQ(ReadFileText(area.save() + "picked.txt"), "q");
}

TEST(LoadSave, ReadMappingLooksInTheGameFolder) {
    SaveAreaFixture area;
    {
        InDirectory cwd(area.game());
        EXPECT_EQ(MapRead("scores.txt"), area.game() + "/scores.txt");
    }
    InDirectory cwd(area.root() + "/other");
    EXPECT_EQ(MapRead("scores.txt"), area.game() + "/scores.txt");
    EXPECT_EQ(MapRead("a\\b.txt"), area.game() + "/a/b.txt");
    EXPECT_EQ(MapRead(area.game() + "/w.txt"), area.game() + "/w.txt"); // under the working directory
    EXPECT_EQ(MapRead(area.root() + "/gameX/f"), "");
    EXPECT_EQ(MapRead("/etc/passwd"), "");
    // The same path was refused just above; adding it to the picked files is what lets it map to
    // itself.
    PickedFiles_Add(&PickedOpenFiles, "/etc/passwd");
    EXPECT_EQ(MapRead("/etc/passwd"), "/etc/passwd");
    EXPECT_EQ(MapRead(std::string(3000, 'n')), ""); // too long to map
}

TEST(LoadSave, WholeFileReadersPreferTheSavedCopy) {
    SaveAreaFixture area;
    InDirectory cwd(area.game());
    // The bundled and saved copies are both six bytes long, so it is the text that tells which one
    // was read.
    WriteFileText(area.game() + "/data.txt", "bundle");
    WriteFileText(area.game() + "/empty.txt", "");
    ASSERT_TRUE(LoadSave_WriteSaveFile("data.txt", "saved!", 6));

    CStream stream(0);
    // The second argument skips bytes at the start: offset 1 of the six-byte "saved!" leaves the
    // five bytes "aved!".
    ASSERT_TRUE(stream.LoadFromFile("data.txt", 1));
    EXPECT_EQ(stream.GetSize(), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream.GetBuffer()), 5), "aved!");
    EXPECT_EQ(ReadBundle("data.txt"), "bundle");
    EXPECT_EQ(LoadSave_BundleFileSize("data.txt"), 6);

    EXPECT_FALSE(stream.LoadFromFile("missing.txt", 0));
    // A failed load also drops the five bytes held from the load before.
    EXPECT_EQ(stream.GetSize(), 0);
    EXPECT_EQ(ReadBundle("missing.txt"), "(none)");
    // Missing is -1, because 0 is a valid size for an empty file.
    EXPECT_EQ(LoadSave_BundleFileSize("missing.txt"), -1);
    EXPECT_FALSE(LoadSave_BundleFileExists(""));

    // An empty file still gives a block; a folder is not a file.
    int size = -1;
    void* block = LoadSave_ReadBundleFile("empty.txt", &size);
    // Null means the read failed, so an empty file has to give a real block, which the caller
    // still frees.
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(size, 0);
    MemoryManager::Free(block);
    mkdir((area.game() + "/folder").c_str(), 0755);
    EXPECT_FALSE(LoadSave_BundleFileExists("folder"));
    EXPECT_EQ(LoadSave_ReadFile((area.game() + "/folder").c_str(), &size), nullptr);
}

TEST(LoadSave, NamesAreFoundWithoutRegardToCase) {
    SaveAreaFixture area;
    InDirectory cwd(area.game());
    mkdir((area.game() + "/Sub").c_str(), 0755);
    WriteFileText(area.game() + "/Data.TXT", "upper");
    WriteFileText(area.game() + "/Sub/Level.Dat", "level");
    EXPECT_TRUE(LoadSave_BundleFileExists("data.txt"));
    EXPECT_EQ(ReadBundle("data.txt"), "upper");
    // Folder names are matched without regard to case too, not just the last part of the name.
    EXPECT_EQ(ReadBundle("SUB\\level.dat"), "level");
    EXPECT_EQ(LoadSave_BundleFileSize("sub/LEVEL.DAT"), 5);

    // A later write of another spelling replaces the one file rather than adding a second.
    ASSERT_TRUE(LoadSave_WriteSaveFile("Notes.txt", "one", 3));
    ASSERT_TRUE(LoadSave_WriteSaveFile("NOTES.TXT", "two", 3));
    // The second write finds Notes.txt and overwrites it, so the first spelling stays on disk.
    EXPECT_EQ(ReadFileText(area.save() + "Notes.txt"), "two");
    EXPECT_FALSE(Exists(area.save() + "NOTES.TXT"));
}

TEST(LoadSave, PlainWriteReportsFailure) {
    ScratchDir dir;
    EXPECT_TRUE(_WriteFile(dir.file("plain.bin").c_str(), "abc", 3));
    EXPECT_EQ(ReadFileText(dir.file("plain.bin")), "abc");
    bool ok = true;
    // Unlike LoadSave_WriteSaveFile, this plain write does not create missing folders, so the
    // absent "no/such" makes it fail.
    std::string err = CaptureStderr([&] { ok = _WriteFile(dir.file("no/such/dir.bin").c_str(), "abc", 3); });
    EXPECT_FALSE(ok);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(err.rfind("_WriteFile: ", 0), 0u) << err;
}
