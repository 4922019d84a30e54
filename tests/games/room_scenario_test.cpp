// Writer-made games run headless: room changes, restart, persistent instances and rooms, the fatal
// move past the last room, and a compiled game whose header asks for the debugger server.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <filesystem>

#include "bytecode_game.h"
#include "scenario.h"
#include "source_game.h"
#include "test_support.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

// A handler that prints its name and the instance id.
gamepack::ObjectEvent Logs(int type, uint32_t number, const std::string& what) {
    return On(type, number, Say("\"" + what + " \" + string(id)"));
}

} // namespace

TEST(RoomScenario, RoomChangesAndARestartRunTheirEventsInOrder) {
    const std::string roomCode = Say("\"room code \" + room_get_name(room) + \" \" + string(score) + \" \" + "
                                     "string(lives)");
    std::vector<gamepack::ObjectEvent> common = {
        Logs(kCreate, 0, "create"), Logs(kOther, kGameStart, "game start"),
        Logs(kOther, kGameEnd, "game end"), Logs(kOther, kRoomStart, "room start"),
        Logs(kOther, kRoomEnd, "room end")};
    gamepack::Object a = Obj("A", common), b = Obj("B", common);
    // Room numbers are rounded, not truncated: 0.6 names the second room.
    a.events.push_back(On(kStep, 0, "room_goto(0.6);"));
    // The first time the game restarts, the second time it ends.
    b.events.push_back(On(kStep, 0, "global.n += 1; if (global.n < 2) game_restart(); else game_end();"));
    GameWriter game;
    game.objects = {a, b};
    const std::string instanceCode = Say("\"code \" + string(id)");
    game.rooms = {MakeRoom("first", {Put(0, 10, instanceCode), Put(0, 20, instanceCode)}, roomCode),
                  MakeRoom("second", {Put(1, 30, instanceCode)}, roomCode + "score = 5;")};

    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    const Lines start = {"create 100001",        "code 100001",       "create 100002",
                         "code 100002",          "game start 100001", "game start 100002",
                         "room code first 0 -1", "room start 100001", "room start 100002"};
    const Lines toSecond = {"room end 100001", "room end 100002",       "create 100003",
                            "code 100003",     "room code second 0 -1", "room start 100003"};
    Lines expected;
    for (int round = 0; round < 2; ++round) {
        expected.insert(expected.end(), start.begin(), start.end());
        expected.insert(expected.end(), toSecond.begin(), toSecond.end());
        expected.insert(expected.end(), {"room end 100003", "game end 100003"});
    }
    EXPECT_EQ(ChosenLines(run.out, {"create ", "code ", "game ", "room "}), expected) << run.err;
}

// A persistent instance goes from persistent room A to B and back: no second create, the same id and
// its variables kept, and one instance of it when A comes back.
TEST(RoomScenario, APersistentInstanceTravelsBetweenRooms) {
    gamepack::Object keeper =
        Obj("Keeper", {
                          On(kCreate, 0, Say("\"create \" + string(id)") + "v = 7;"),
                          On(kOther, kRoomStart,
                             "var c; c = 0; with (Keeper) c += 1;" +
                                 Say("\"in \" + room_get_name(room) + \" \" + string(id) + \" v \" + "
                                     "string(v) + \" count \" + string(c)") +
                                 "v += 1;"),
                      });
    keeper.persistent = true;
    // The driver lives in both rooms: first to B, then back to A, then the end.
    gamepack::Object driver =
        Obj("Driver", {
                          On(kOther, kGameStart, "global.hops = 0;"),
                          On(kStep, 0,
                             "global.hops += 1; if (global.hops == 1) room_goto(1); "
                             "else if (global.hops == 2) room_goto(0); else game_end();"),
                      });
    GameWriter game;
    game.objects = {keeper, driver};
    gamepack::Room roomA = MakeRoom("A", {Put(0, 10), Put(1, 0)});
    roomA.persistent = true;
    game.rooms = {roomA, MakeRoom("B", {Put(1, 0)})};

    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"create ", "in "}),
              (Lines{"create 100001", "in A 100001 v 7 count 1", "in B 100001 v 8 count 1",
                     "in A 100001 v 9 count 1"}))
        << run.err;
}

TEST(RoomScenario, GoingPastTheLastRoomEndsTheGameWithAnError) {
    GameWriter game;
    game.objects = {Obj("A", {On(kStep, 0, "room_goto_next();")})};
    game.rooms = {MakeRoom("only", {Put(0, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255); // a fatal error's exit
    EXPECT_NE((run.log + run.err).find("Moving to next room after the last room."), std::string::npos)
        << run.log << run.err;
}

// A fatal stop exits from inside the step and leaves the game's tables in memory. The leak check must
// look at them before the exit empties them: the script table, emptied by its static destructor at
// exit, was reported as a leak (the kept mutation finding: an execution error in a game with scripts).
TEST(RoomScenario, AFatalStopOfAGameWithScriptsReportsNoLeak) {
    GameWriter game;
    game.scripts = {{"scr_one", "return 1;"}};
    game.objects = {Obj("A", {On(kStep, 0, "x = scr_one() + \"text\";")})}; // an execution error
    game.rooms = {MakeRoom("only", {Put(0, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255) << run.err;
    EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
}

// A fatal stop with strings still on the value stack (operands below the failing one, a script's
// argument, a caller's pending value): the stack is the run's, not leaked memory.
TEST(RoomScenario, AFatalOperatorErrorWithStringsOnTheStackReportsNoLeak) {
    const char* const codes[] = {
        "s = chr(65); x = s + (s + (chr(66) + (chr(67) + (chr(68) - 1))));",
        "x = chr(65) + scr_fail(chr(66) + chr(67), chr(68));",
    };
    for (const char* code : codes) {
        GameWriter game;
        game.scripts = {{"scr_fail", "var t; t = argument0 + argument1; return t + (argument1 - 1);"}};
        game.objects = {Obj("A", {On(kStep, 0, code)})};
        game.rooms = {MakeRoom("only", {Put(0, 0)})};
        ScratchDir dir;
        ScenarioRun run = RunGame(dir, game);
        ASSERT_FALSE(run.timedOut) << code;
        EXPECT_EQ(run.exitCode, 255) << code << run.err;
        EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << code << run.err;
    }
}

// The kept mutation finding itself (a compiled game whose room word sends its create event into an
// execution error): ended by that error, with nothing reported as leaked.
TEST(RoomScenario, TheKeptFatalStopFindingEndsWithoutALeakReport) {
    ScratchDir dir;
    std::filesystem::copy_file(std::string(QV_TESTS_DIR) + "/fuzz/mutate/finding_fatal_stop_with_scripts.win",
                               dir.file("data.win"));
    ProcessResult run = RunEngine({"-game", dir.file("data.win")}, dir.path(), {"QV_ERROR_ANSWER=abort"});
    EXPECT_EQ(run.exitCode, 255) << run.err;
    EXPECT_EQ(run.err.find("LeakSanitizer"), std::string::npos) << run.err;
}

// A compiled game (code chunk, no source text) also runs its code. (A game that leaves the debugger on
// waits for one: the debugger's own tests cover that.)
TEST(RoomScenario, ACompiledGameRunsItsCode) {
    BytecodeGame code;
    BytecodeWriter end;
    CallBuiltin(end, "game_end");
    int endIndex = code.Add("end", std::move(end));
    GameWriter game;
    game.header.debugDisable = 1;
    gamepack::Object a{"A"};
    gamepack::ObjectEvent roomStart;
    roomStart.type = kOther;
    roomStart.number = kRoomStart;
    roomStart.codeIndex = endIndex;
    a.events = {roomStart};
    game.objects = {a};
    gamepack::RoomInstance at;
    at.codeIndex = -1;
    game.rooms = {MakeRoom("only", {at})};
    code.WriteInto(game);
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ChosenLines(run.out, {"Start debug server", "...Waiting"}), Lines{}) << run.log;
}
