// A game reads a file shipped beside it, keeps its own copy in the save area, writes an INI and reads
// its command line and the clock; wrong arguments to ini_open and a date before 1970 end it.
#include <gtest/gtest.h>

#include <cstdlib>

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
