// Writer-made games with bytecode, run headless: room changes, restart, the fatal move past the last
// room, and a game whose header asks for the debugger server.
#include <gtest/gtest.h>

#include "bytecode_game.h"
#include "scenario.h"

using gamepack::GameWriter;

namespace {

constexpr uint32_t kSelf = kVarRefSelectorInField | kVarRefNoIndex;

int Printing(BytecodeGame& code, const std::string& name, double value) {
    BytecodeWriter w;
    PrintNumber(w, value);
    return code.Add(name, std::move(w));
}

int Calling(BytecodeGame& code, const std::string& name, const std::string& builtin) {
    BytecodeWriter w;
    CallBuiltin(w, builtin);
    return code.Add(name, std::move(w));
}

gamepack::ObjectEvent On(int type, uint32_t number, int code) {
    gamepack::ObjectEvent e;
    e.type = type;
    e.number = number;
    e.codeIndex = code;
    return e;
}

gamepack::RoomInstance At(int object, int x, int code = -1) {
    gamepack::RoomInstance i;
    i.object = object;
    i.x = x;
    i.codeIndex = code;
    return i;
}

// The lines that are exactly one of the given texts.
std::vector<std::string> Only(const std::string& log, const std::vector<std::string>& texts) {
    std::vector<std::string> found;
    for (const std::string& line : ChosenLines(log, texts))
        for (const std::string& t : texts)
            if (line == t) found.push_back(line);
    return found;
}

std::vector<std::string> Split(const std::string& words) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < words.size()) {
        size_t end = words.find(' ', at);
        out.push_back(words.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

} // namespace

TEST(RoomScenario, RoomChangesAndARestartRunTheirEventsInOrder) {
    BytecodeGame code;
    int create = Printing(code, "create", 11), instanceCode = Printing(code, "instance", 12);
    int gameStart = Printing(code, "game_start", 13), roomStart = Printing(code, "room_start", 15);
    int roomEnd = Printing(code, "room_end", 16), gameEnd = Printing(code, "game_end", 17);
    BytecodeWriter first;
    PrintNumber(first, 14);
    PrintVariable(first, "score");
    PrintVariable(first, "lives");
    int firstCode = code.Add("first_room", std::move(first));
    BytecodeWriter second;
    PrintNumber(second, 24);
    second.PushDouble(5);
    second.PopVar("score", -1, kSelf, eVMT_Double);
    int secondCode = code.Add("second_room", std::move(second));
    int gotoSecond = code.Add("goto", [] {
        BytecodeWriter w;
        w.PushInt(1);
        w.Op(eOp_Conv, eVMT_Int, eVMT_Variable);
        w.Call("room_goto", 1);
        w.Op(eOp_Popz, eVMT_Variable);
        return w;
    }());
    // global.n += 1; the first time the game restarts, the second time it ends.
    int restartOnce = code.Add("restart_once", [] {
        BytecodeWriter w;
        w.PushVar("n", -5, kSelf);
        w.PushInt(1);
        w.Op(eOp_Add, eVMT_Int, eVMT_Variable);
        w.PopVar("n", -5, kSelf);
        w.PushVar("n", -5, kSelf);
        w.PushInt(2);
        w.Op(eOp_Slt, eVMT_Int, eVMT_Variable);
        w.Branch(eOp_Bf, "end");
        CallBuiltin(w, "game_restart");
        w.Branch(eOp_B, "done");
        w.Label("end");
        CallBuiltin(w, "game_end");
        w.Label("done");
        return w;
    }());

    GameWriter game;
    game.options.flags |= gamepack::opt::kUnsetAsZero;
    std::vector<gamepack::ObjectEvent> common = {On(0, 0, create), On(7, 2, gameStart), On(7, 3, gameEnd),
                                                 On(7, 4, roomStart), On(7, 5, roomEnd)};
    gamepack::Object a{"A"}, b{"B"};
    a.events = common;
    a.events.push_back(On(3, 0, gotoSecond));
    b.events = common;
    b.events.push_back(On(3, 0, restartOnce));
    game.objects = {a, b};
    gamepack::Room r0{"first"}, r1{"second"};
    r0.instances = {At(0, 10, instanceCode), At(0, 20, instanceCode)};
    r0.codeIndex = firstCode;
    r1.instances = {At(1, 30, instanceCode)};
    r1.codeIndex = secondCode;
    game.rooms = {r0, r1};
    code.WriteInto(game);

    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.log;
    std::string start = "11 12 11 12 13 13 14 0 -1 15 15";
    std::string toSecond = "16 16 11 12 24 15";
    std::string expected = start + " " + toSecond + " 16 17 " + start + " " + toSecond + " 16 17";
    EXPECT_EQ(Only(run.out, Split("11 12 13 14 15 16 17 24 0 -1")), Split(expected)) << run.out;
}

TEST(RoomScenario, GoingPastTheLastRoomEndsTheGameWithAnError) {
    BytecodeGame code;
    int next = Calling(code, "next", "room_goto_next");
    GameWriter game;
    gamepack::Object a{"A"};
    a.events = {On(3, 0, next)};
    game.objects = {a};
    gamepack::Room only{"only"};
    only.instances = {At(0, 0)};
    game.rooms = {only};
    code.WriteInto(game);
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE((run.log + run.err).find("Moving to next room after the last room."), std::string::npos)
        << run.log << run.err;
}

TEST(RoomScenario, AHeaderAskingForTheDebuggerDoesNotHoldTheGameWithoutAServer) {
    BytecodeGame code;
    int end = Calling(code, "end", "game_end");
    GameWriter game;
    game.header.debugDisable = 0;
    gamepack::Object a{"A"};
    a.events = {On(7, 4, end)};
    game.objects = {a};
    gamepack::Room only{"only"};
    only.instances = {At(0, 0)};
    game.rooms = {only};
    code.WriteInto(game);
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ChosenLines(run.out, {"Start debug server", "Failed to create debug server", "...Waiting"}),
              (std::vector<std::string>{"Start debug server", "Failed to create debug server"}))
        << run.log;
}
