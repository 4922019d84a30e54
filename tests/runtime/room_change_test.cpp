// Room changes, persistent rooms and instances, game start, restart and end, played in-process.
#include <algorithm>

#include "room_game_fixture.h"
#include "runtime/event.h"
#include "script/variables.h"

using namespace room_game;
using gamepack::GameWriter;

namespace {

// Ids run on from here in order of placement across the rooms: two instances in the first room get
// 100001 and 100002, and one in the second gets 100003.
constexpr int kFirstId = 100001;
constexpr int kVariable = 100005;

// The code string is the key under which a test stores its handler in Handlers(). An empty one
// leaves the room without creation code.
gamepack::Room RoomWith(const std::string& name, std::vector<gamepack::RoomInstance> instances,
                        const std::string& code = "") {
    gamepack::Room room{name};
    room.instances = std::move(instances);
    room.code = code;
    return room;
}

gamepack::RoomInstance Placed(int object, int x, const std::string& code = "") {
    gamepack::RoomInstance i;
    i.object = object;
    i.x = x;
    i.code = code;
    return i;
}

// Builds the lines that handlers made by Logs write, such as "create 100001", one for each id in
// the order given.
std::vector<std::string> Ids(const char* what, std::initializer_list<int> ids) {
    std::vector<std::string> lines;
    for (int id : ids) lines.push_back(std::string(what) + " " + std::to_string(id));
    return lines;
}

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Walks the active list instead of looking the id up, since a lookup would hide a second instance
// with the same id.
int CountActive(CRoom* room, int id) {
    int n = 0;
    for (CInstance* i = room->Active()->first; i; i = i->next) n += i->i_id == id;
    return n;
}

} // namespace

// The handlers write to one log, and Take returns its lines and empties it, so each comparison
// sees just what came since the last. A move, restart or end asked for between frames is carried
// out by the next Frames(1).
TEST_F(NativeGame, EnteringChangingAndRestartingRoomsRunTheEventsInOrder) {
    GameWriter game;
    gamepack::Object a{"A"};
    a.events = {Event(ev_create, 0, "A.create"), Event(ev_other, 2, "A.gamestart"),
                Event(ev_other, 3, "A.gameend"), Event(ev_other, 4, "A.roomstart"),
                Event(ev_other, 5, "A.roomend"), Event(ev_step, 0, "A.step")};
    game.objects = {a};
    game.rooms = {RoomWith("first", {Placed(0, 10, "i.code"), Placed(0, 20, "i.code")}, "first.code"),
                  RoomWith("second", {Placed(0, 30, "i.code")}, "second.code")};
    Logs("A.create", "create");
    Logs("i.code", "code");
    Logs("A.gamestart", "game start");
    Logs("A.gameend", "game end");
    Logs("A.roomstart", "room start");
    Logs("A.roomend", "room end");
    Handlers()["first.code"] = [](CInstance*) { Log().push_back("first room code"); };
    Handlers()["second.code"] = [](CInstance*) { Log().push_back("second room code"); };
    bool gotoNext = false;
    // The first instance to step clears the flag, so the second asks for nothing.
    Handlers()["A.step"] = [&](CInstance*) {
        if (gotoNext) Command_GotoRoom(1);
        gotoNext = false;
    };

    ASSERT_TRUE(Start(game)) << m_out << m_err;
    int a1 = kFirstId, a2 = kFirstId + 1, b1 = kFirstId + 2;
    // Creation goes instance by instance, each create event followed at once by that instance's
    // code. Game start then runs over both instances, and the room's own code comes between it and
    // room start.
    std::vector<std::string> firstRoom = Join({{"create " + std::to_string(a1), "code " + std::to_string(a1),
                                                "create " + std::to_string(a2), "code " + std::to_string(a2)},
                                               Ids("game start", {a1, a2}),
                                               {"first room code"},
                                               Ids("room start", {a1, a2})});
    EXPECT_EQ(Take(), firstRoom);

    gotoNext = true;
    Frames(1);
    // The old room ends before anything in the new one is made, and game start is not repeated.
    EXPECT_EQ(Take(), Join({Ids("room end", {a1, a2}),
                            Ids("create", {b1}),
                            Ids("code", {b1}),
                            {"second room code"},
                            Ids("room start", {b1})}));
    EXPECT_EQ(g_Run.currentRoomIndex, 1);

    // Both are moved off their starting values, so the 0 and -1 checked below must come from the
    // restart.
    g_Run.score = 5;
    g_Run.lives = 3;
    Command_RestartGame();
    Frames(1);
    // A restart ends the room and the game, then plays the first room's whole start again, game
    // start included and with the same ids.
    EXPECT_EQ(Take(), Join({Ids("room end", {b1}), Ids("game end", {b1}), firstRoom}));
    EXPECT_EQ(g_Run.score, 0);
    EXPECT_EQ(g_Run.lives, -1);
    EXPECT_EQ(g_Run.currentRoomIndex, 0);

    Command_EndGame();
    Frames(1);
    EXPECT_FALSE(Run_Running);
    Finish();
    EXPECT_EQ(Take(), Join({Ids("room end", {a1, a2}), Ids("game end", {a1, a2})}));
    EXPECT_EQ(Entry_ExitCode(), 0);
}

TEST_F(NativeGame, APersistentInstanceTravelsAndComesBackAsOne) {
    // Both rounds must look the same from outside. A persistent first room is kept with its Q; the
    // other is rebuilt from its data and has to leave out the P that has come back.
    for (bool persistentRoom : {true, false}) {
        SCOPED_TRACE(persistentRoom ? "persistent first room" : "first room made anew");
        GameWriter game;
        gamepack::Object p{"P"};
        p.persistent = true;
        p.events = {Event(ev_create, 0, "P.create")};
        game.objects = {p, gamepack::Object{"Q"}};
        game.rooms = {RoomWith("a", {Placed(0, 5, "p.code"), Placed(1, 6)}), RoomWith("b", {})};
        game.rooms[0].persistent = persistentRoom;
        Logs("P.create", "create");
        Handlers()["p.code"] = [](CInstance* self) {
            VMValue seven = MakeReal(7);
            self->variables->Set(kVariable, kNoArrayIndex, &seven);
        };
        ASSERT_TRUE(Start(game)) << m_out << m_err;
        EXPECT_EQ(Take(), Ids("create", {kFirstId}));

        Command_GotoRoom(1);
        Frames(1);
        CInstance* moved = Instance_FindById(kFirstId);
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(CountActive(Run_CurrentRoom(), kFirstId), 1);
        EXPECT_FLOAT_EQ(moved->i_x, 5);
        ASSERT_NE(moved->variables->Find(kVariable), nullptr);
        EXPECT_EQ(moved->variables->Find(kVariable)->value.val, 7);
        // The room left behind keeps its other instance only while it is persistent.
        EXPECT_EQ(Instance_FindById(kFirstId + 1), nullptr);

        Command_GotoRoom(0);
        Frames(1);
        EXPECT_EQ(CountActive(Run_CurrentRoom(), kFirstId), 1);
        EXPECT_EQ(CountActive(Run_CurrentRoom(), kFirstId + 1), 1);
        // A newly made P would also hold 7, from its creation code. It is the empty log checked
        // next that shows P was not made again.
        EXPECT_EQ(Instance_FindById(kFirstId)->variables->Find(kVariable)->value.val, 7);
        EXPECT_TRUE(Take().empty()); // no create event anywhere after the first

        Finish();
        // gtest runs SetUp and TearDown once per test, so the second round needs them called by
        // hand, along with the two flags.
        TearDown();
        SetUp();
        m_started = m_finished = false;
    }
}

// The only room is also the last, so the move has no target. The run stops with a nonzero exit
// code, and the room index stays at 0.
TEST_F(NativeGame, GoingPastTheLastRoomIsFatal) {
    GameWriter game;
    gamepack::Object a{"A"};
    a.events = {Event(ev_step, 0, "A.step")};
    game.objects = {a};
    game.rooms = {RoomWith("only", {Placed(0, 0)})};
    Handlers()["A.step"] = [](CInstance*) { Command_NextRoom(); };
    ASSERT_TRUE(Start(game));
    Frames(3);
    EXPECT_FALSE(Run_Running);
    EXPECT_NE((m_out + m_err).find("Moving to next room after the last room."), std::string::npos)
        << m_out << m_err;
    EXPECT_NE(Entry_ExitCode(), 0);
    EXPECT_EQ(g_Run.currentRoomIndex, 0);
}

TEST_F(NativeGame, StepPassesSeeCreationOrderNewcomersAndAlarms) {
    GameWriter game;
    gamepack::Object a{"A"};
    a.events = {Event(ev_create, 0, "A.create"), Event(ev_step, 0, "A.step"), Event(ev_alarm, 3, "A.alarm")};
    game.objects = {a};
    game.rooms = {RoomWith("r", {Placed(0, 0), Placed(0, 0), Placed(0, 0)})};
    int made = 0;
    // The alarm is counted down before each frame's step event, so from 3 the steps read 2, 1, 0
    // and -1. The alarm event comes in the third frame, ahead of the step that reads 0.
    Handlers()["A.create"] = [&](CInstance* self) {
        if (self->i_id == kFirstId) self->SetAlarm(3, 3);
    };
    Handlers()["A.step"] = [&](CInstance* self) {
        Log().push_back("step " + std::to_string(self->i_id));
        if (self->i_id == kFirstId) {
            Log().push_back("alarm reads " + std::to_string(self->GetAlarm(3)));
            // made is 0 only in the first instance's first step, so a single newcomer is added.
            // Its create event is raised by hand, and having another id it sets no alarm.
            if (made++ == 0) {
                CInstance* inst = Run_CurrentRoom()->AddInstance(0, 0, 0);
                PerformEvent_Instance(inst, inst, ev_create, 0);
            }
        }
    };
    Logs("A.alarm", "alarm");
    ASSERT_TRUE(Start(game));
    Take();
    int a1 = kFirstId, a2 = a1 + 1, a3 = a1 + 2, late = a1 + 3;
    Frames(1); // the instance made in this pass gets no step from it
    EXPECT_EQ(Take(), (std::vector<std::string>{"step " + std::to_string(a1), "alarm reads 2",
                                                "step " + std::to_string(a2), "step " + std::to_string(a3)}));
    Frames(1); // equal depths: in the order they were made
    EXPECT_EQ(Take(), (std::vector<std::string>{"step " + std::to_string(a1), "alarm reads 1",
                                                "step " + std::to_string(a2), "step " + std::to_string(a3),
                                                "step " + std::to_string(late)}));
    Frames(1);
    std::vector<std::string> third = Take();
    ASSERT_GE(third.size(), 2u);
    EXPECT_EQ(third[0], "alarm " + std::to_string(a1));
    // Entry 1 is the first instance's step line, which puts its alarm reading at 2.
    EXPECT_EQ(third[2], "alarm reads 0");
    Frames(1);
    EXPECT_EQ(Take()[1], "alarm reads -1");
}

TEST_F(NativeGame, TheFirstMoveWinsAndARoomLeftIsMadeAnew) {
    GameWriter game;
    gamepack::Object a{"A"};
    a.events = {Event(ev_create, 0, "A.create"), Event(ev_other, 5, "A.roomend")};
    game.objects = {a};
    game.rooms = {RoomWith("a", {Placed(0, 0)}), RoomWith("b", {}), RoomWith("c", {})};
    Logs("A.create", "create");
    // A move asked for while the room ends loses to the move that is ending it.
    Handlers()["A.roomend"] = [](CInstance*) { Command_GotoRoom(2); };
    ASSERT_TRUE(Start(game));
    EXPECT_EQ(Take(), Ids("create", {kFirstId}));
    // Room 1 is asked for first; the room end handler then asks for 2 while the move is under way.
    // That request is dropped and not kept for later, so pendingRoom is empty afterwards.
    Command_GotoRoom(1);
    Frames(1);
    EXPECT_EQ(g_Run.currentRoomIndex, 1);
    EXPECT_EQ(g_Run.pendingRoom, kRoomNone);
    // Room b has no instances, so no handler interferes on the way back. A second create event
    // with the same id shows that the room was rebuilt.
    Command_GotoRoom(0);
    Frames(1);
    EXPECT_EQ(Take(), Ids("create", {kFirstId}));
    // The rebuilt room takes its old place in the array; as an added entry it would make four.
    EXPECT_EQ(Run_RoomArraySize(), 3);
}
