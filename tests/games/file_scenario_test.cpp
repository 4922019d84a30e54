// A game reads a file shipped beside it, keeps its own copy in the save area, writes an INI and reads
// its command line and the clock; wrong arguments to ini_open and a date before 1970 end it.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

// Runs the game with its save area inside dir ("<dir>/data/Game/").
ScenarioRun RunWithSaveArea(const ScratchDir& dir, const GameWriter& game, const std::vector<std::string>& args = {}) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::string old = dataHome ? dataHome : "";
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    ScenarioRun run = RunGame(dir, game, args);
    dataHome ? setenv("XDG_DATA_HOME", old.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    return run;
}

GameWriter OneObject(const std::string& code) {
    GameWriter game;
    game.objects = {Obj("Files", {On(kCreate, 0, code)})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    return game;
}

} // namespace

TEST(FileScenario, ShippedFilesSaveAreaIniAndParameters) {
    GameWriter game = OneObject(
        "f = file_text_open_read(\"levels/one.txt\");" + Say("\"read \" + file_text_read_string(f)") +
        "file_text_close(f);"
        "f = file_text_open_append(\"levels/one.txt\"); file_text_write_string(f, \"more\"); file_text_close(f);"
        "ini_open(\"settings.ini\"); ini_write_real(\"audio\", \"volume\", 0.5); ini_close();"
        "ini_open(\"settings.ini\");" + Say("\"volume \" + string(ini_read_real(\"audio\", \"volume\", 0))") +
        "ini_close();" + Say("\"md5 \" + md5_file(\"levels/one.txt\")") +
        Say("\"param \" + parameter_string(parameter_count() - 1)") +
        Say("\"time \" + string(date_create_time(10, 30, 0))") +
        "date_create_datetime(1969, 12, 31, 0, 0, 0);" + Say("\"not reached\""));
    game.sideFiles = {{"levels/one.txt", {'f', 'i', 'r', 's', 't', '\r', '\n'}}};

    ScratchDir dir;
    ScenarioRun run = RunWithSaveArea(dir, game, {"extra-argument"});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"read ", "volume ", "md5 ", "param ", "time ", "not reached"}),
              (Lines{"read first", "volume 0.50", "md5 1e44231b98e0d061d108a84dc5092023",
                     "param extra-argument", "time 0.44"}));
    EXPECT_NE((run.out + run.err).find("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(ReadFileText(dir.file("levels/one.txt")), "first\r\n");
    EXPECT_EQ(ReadFileText(dir.file("data/Game/levels/one.txt")), "first\r\nmore");
    EXPECT_EQ(ReadFileText(dir.file("data/Game/settings.ini")), "[audio]\r\nvolume=\"0.500000\"\r\n");
}

TEST(FileScenario, IniOpenWithANumberEndsTheGame) {
    ScratchDir dir;
    ScenarioRun run = RunWithSaveArea(dir, OneObject("ini_open(5);" + Say("\"not reached\"")));
    ASSERT_FALSE(run.timedOut);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE((run.out + run.err).find("invalid parameter"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(ChosenLines(run.out, {"not reached"}), Lines{});
}

// A run killed while it updates its save leaves the old save whole and a temporary file beside it;
// the next run neither lists that file nor keeps it. The killed game is no seed of the mutation runs
// (every mutant of it would end by the same signal); the next one is.
TEST(FileScenario, TheRunAfterAKilledOneRemovesWhatItLeft) {
    ScratchDir dir, seeds;
    const char* seedsBefore = std::getenv("QV_FUZZ_SEEDS");
    std::string oldSeeds = seedsBefore ? seedsBefore : "";
    setenv("QV_FUZZ_SEEDS", seeds.path().c_str(), 1);
    ASSERT_EQ(system(("mkdir -p '" + dir.file("data/Game") + "'").c_str()), 0);
    WriteFileText(dir.file("data/Game/save.bin"), "old!");
    auto left = [&] {
        int count = 0;
        if (DIR* d = opendir(dir.file("data/Game").c_str())) {
            while (dirent* e = readdir(d)) count += e->d_name[0] == '\\';
            closedir(d);
        }
        return count;
    };
    ScenarioRun killed = RunWithSaveArea(
        dir, OneObject("f = file_bin_open(\"save.bin\", 2); file_bin_write_byte(f, 78); file_bin_rewrite(f);"
                       "file_bin_write_byte(f, 78); execute_program(\"sh\", \"-c 'kill -9 $PPID'\", 1);" +
                       Say("\"not reached\"")));
    ASSERT_FALSE(killed.timedOut);
    EXPECT_EQ(killed.exitCode, 128 + 9) << killed.out << killed.err;
    EXPECT_EQ(ReadFileText(dir.file("data/Game/save.bin")), "old!");
    EXPECT_EQ(left(), 1);

    ScenarioRun next = RunWithSaveArea(
        dir, OneObject("for (n = file_find_first(\"*\", 0); n != \"\"; n = file_find_next())" +
                       Say("\"found \" + n") + "f = file_bin_open(\"save.bin\", 0);" +
                       Say("\"size \" + string(file_bin_size(f))") + "game_end();"));
    ASSERT_FALSE(next.timedOut);
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    std::vector<std::string> found = ChosenLines(next.out, {"found ", "size "});
    EXPECT_NE(std::find(found.begin(), found.end(), "found save.bin"), found.end()) << next.out;
    EXPECT_NE(std::find(found.begin(), found.end(), "size 4"), found.end()) << next.out;
    for (const std::string& line : found) EXPECT_EQ(line.find('\\'), std::string::npos) << line;
    EXPECT_EQ(left(), 0);

    seedsBefore ? setenv("QV_FUZZ_SEEDS", oldSeeds.c_str(), 1) : unsetenv("QV_FUZZ_SEEDS");
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(seeds.path()))
        kept.push_back(ReadFileText(entry.path().string()));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].find("file_find_first"), std::string::npos); // the second game's code
}
