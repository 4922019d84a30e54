// The process's last run leaves its memory, device and window to the system. Everything seen outside
// the process stays as when the run frees them: the console, a file the game left open and the score
// table.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "app/entry.h"
#include "app/startup.h"
#include "foundation/memory.h"
#include "in_process.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;

namespace {

struct Ending {
    std::string out, left;
    int exitCode = -1;
    bool scoresSaved = false;
    int64_t bytesAfter = 0, bytesFreed = 0; // after the run; after freeing what it left
};

Ending Play(bool processEnds) {
    ScratchDir dir;
    GameWriter game;
    game.header.projectName = "LastRun";
    game.objects = {Obj("Ender", {On(kCreate, 0,
                                     "f = file_text_open_write(\"left.txt\"); file_text_write_string(f, \"kept\");"
                                     "highscore_add(\"ann\", 100);" +
                                         Say("\"bye\"") + "game_end();")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    Entry_SetProcessEndsWithRuns(processEnds);
    InProcessRun run = PlayInProcess(dir, game, [](int) { return true; }, 30);
    Ending ending;
    // The same lines whatever the scratch folder and where the tables lie.
    // The frame rates of the one frame that ran depend on how fast the build is.
    std::regex varying(dir.path() + "|0x[0-9a-f]+|^-?[0-9]+, -?[0-9]+, -?[0-9]+$");
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Total memory used", 0) != 0) ending.out += std::regex_replace(line, varying, "*") + "\n";
    ending.exitCode = run.exitCode;
    ending.left = ReadFileText(dir.file("data/LastRun/left.txt"));
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("data/LastRun"), missing))
        ending.scoresSaved |= entry.path().filename() != "left.txt" && entry.file_size() > 0;
    ending.bytesAfter = MemoryManager::TotalBytes();
    if (processEnds) StartUp_FreeRunMemory();
    ending.bytesFreed = MemoryManager::TotalBytes();
    return ending;
}

} // namespace

TEST(LastRun, LeavesItsMemoryButEndsAsARunThatFreesIt) {
    Ending freed = Play(false);
    Ending left = Play(true);
    for (const Ending* e : {&freed, &left}) {
        EXPECT_EQ(e->exitCode, 0);
        EXPECT_EQ(e->left, "kept"); // flushed and closed though the game never closed it
        EXPECT_TRUE(e->scoresSaved);
        EXPECT_NE(e->out.find("minFPS, maxFPS, avgFPS"), std::string::npos);
    }
    EXPECT_EQ(left.out, freed.out);
    // The tables, code and window were still there, and went with the freeing the process skips.
    EXPECT_GT(left.bytesAfter, freed.bytesAfter);
    EXPECT_EQ(left.bytesFreed, freed.bytesFreed);
}
