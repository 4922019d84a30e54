/*
 * Runs games built by GameWriter, or a path with no file, through RunGame and checks the exit code
 * and the log lines that mark each loading stage. ChosenLines cuts the log down to lines with the
 * given prefixes, so order and count are compared while other output is ignored. Each test uses
 * its own ScratchDir, which holds the files it needs.
 */
#include <gtest/gtest.h>

#include "scenario.h"

using gamepack::GameWriter;

TEST(LoadGame, AWriterMadeGameLoadsPreparesAndStopsWithoutItsFirstRoom) {
    ScratchDir dir;
    GameWriter game;
    // The order names room 0 but no room is added, so loading and preparing complete and the start
    // then finds nothing to enter, giving exit code 1.
    game.header.roomOrder = {0};
    game.options.constants = {{"LIMIT", "3"}};
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    std::vector<std::string> expected = {"IFF wad found", "Get Resolution", "Get Header Information"};
    for (const std::string& tag : game.Tags()) expected.push_back("Process Chunk: " + tag);
    for (const char* step : {"Extension_Prepare", "Code_Constant_Prepare", "Script_Prepare",
                             "TimeLine_Prepare", "Object_Prepare", "Room_Prepare", "Sound_Prepare"})
        expected.push_back(std::string(step) + "() ");
    expected.push_back("Finished PrepareGame() ");
    expected.push_back("Run_Start");
    expected.push_back("StartGame()");
    expected.push_back("There is no room 0 to start.");
    expected.push_back("StartGame() - DONE");
    expected.push_back("Entering main loop.");
    std::vector<std::string> prefixes = expected;
    // This prefix has no expected line, so a chunk the loader doesn't recognise makes the counts
    // differ and fails the test.
    prefixes.push_back("unknown Chunk");
    std::vector<std::string> lines = ChosenLines(run.log, prefixes);
    // Must stop the test on a mismatch, because the loop indexes expected by the position in
    // lines.
    ASSERT_EQ(lines.size(), expected.size()) << run.log;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
}

TEST(LoadGame, AnUnknownChunkOrAMissingFileStopsBeforeTheMainLoop) {
    ScratchDir dir;
    GameWriter game;
    game.options.constants = {{"LIMIT", "3"}};
    game.SetRawChunk("ABCD", {0, 0, 0, 0, 0, 0, 0, 0}, "OPTN"); // in the middle of the file
    ScenarioRun run = RunGame(dir, game);
    EXPECT_EQ(run.exitCode, 1);
    // Every chunk is walked: the unknown one is logged where it stands and the load fails at the end.
    std::vector<std::string> expected;
    for (const std::string& tag : game.Tags()) {
        expected.push_back("Process Chunk: " + tag);
        // The number is the tag's four bytes read as a little-endian integer: ABCD is 0x44434241,
        // or 1145258561.
        if (tag == "ABCD") expected.push_back("unknown Chunk ABCD:1145258561");
    }
    expected.push_back("Failed to load the game");
    std::vector<std::string> lines =
        ChosenLines(run.log, {"Process Chunk", "unknown Chunk", "Failed to load", "PrepareGame()", "Entering main loop."});
    ASSERT_EQ(lines.size(), expected.size()) << run.log;
    EXPECT_EQ(game.Tags()[2], "ABCD");
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];

    run = RunGame(dir.file("missing.win"));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("Unable to find game!!: " + dir.file("missing.win")), std::string::npos)
        << run.err;
    // Exactly one line may match, so a failure message followed by any IFF or chunk line fails
    // here.
    EXPECT_EQ(ChosenLines(run.log, {"FAILED to load File", "IFF", "Process Chunk"}).size(), 1u) << run.log;
}

TEST(LoadGame, SideFilesBesideTheGameAreRead) {
    ScratchDir dir;
    WriteFileText(dir.file("options.ini"), "[DEFAULT]\ndebugIP=127.0.0.1:6510\n");
    ScenarioRun run = RunGame(dir, GameWriter{});
    // "!!!!No INI" is selected but not expected, so its appearance fails the comparison.
    EXPECT_EQ(ChosenLines(run.log, {"Checking if INIFile", "debugIP=", "!!!!No INI"}),
              (std::vector<std::string>{"Checking if INIFile " + dir.file("options.ini") + " Exists",
                                        "debugIP=127.0.0.1 Port=6510"}))
        << run.log;
}
