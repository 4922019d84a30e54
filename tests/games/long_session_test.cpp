// Games that run for days: a count of instance ids near 2^31 - 1 goes on past it, ids come round only
// over ids nothing in the game names any more, and a count that has no id left ends the run as a quit
// request does, with its end events.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "foundation/id_space.h"
#include "in_process.h"
#include "runtime/instance.h"
#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using Lines = std::vector<std::string>;

namespace {

// The instance count's last id as a test narrowed it, put back however the test ends.
struct WholeInstanceCount {
    ~WholeInstanceCount() { Instance_IdSpace().SetLast(INT_MAX); }
};

// Plays the game in one room holding its first object as instance 2,147,483,000: the count starts there.
ScenarioRun RunNearTheLastId(const ScratchDir& dir, gamepack::GameWriter game) {
    gamepack::RoomInstance first = Put(0, 0);
    first.id = 2147483000;
    game.rooms = {MakeRoom("only", {first})};
    return RunGame(dir, game);
}

} // namespace

// A room's instance placed with id 2,147,483,000 (so the count starts there) and 1,000 instances
// made a step, all but one destroyed at once: the count passes 2^31 - 1 in the first step and comes
// round, and the game plays its five steps and its end.
TEST(LongSession, InstanceIdsGoOnPastTheIntLimit) {
    gamepack::GameWriter game;
    const std::string step =
        "global.steps += 1; first = -1; last = -1; bad = 0;"
        "for (k = 0; k < 1000; k += 1) {"
        "  i = instance_create(0, 0, 1); if (i < 100000 || i > 2147483647) bad += 1;"
        "  if (k == 0) { ds_list_add(global.kept, i); first = i; } else with (i) instance_destroy();"
        "  last = i; }" +
        Say("'step ' + string(global.steps) + ' first ' + string(first) + ' last ' + string(last) + ' bad ' + "
            "string(bad)") +
        "if (global.steps == 5) game_end();";
    const std::string end = "alive = 0; for (k = 0; k < ds_list_size(global.kept); k += 1)"
                            "  if (instance_exists(ds_list_find_value(global.kept, k))) alive += 1;" +
                            Say("'game end alive ' + string(alive) + ' dots ' + string(instance_number(1))");
    game.objects = {Obj("maker", {On(kCreate, 0, "global.kept = ds_list_create(); global.steps = 0;"),
                                  On(kStep, 0, step), On(kOther, kGameEnd, end)}),
                    Obj("dot", {})};
    ScratchDir dir;
    ScenarioRun run = RunNearTheLastId(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"step ", "game end "}),
              (Lines{"step 1 first 2147483001 last 100352 bad 0", "step 2 first 100353 last 101352 bad 0",
                     "step 3 first 101353 last 102352 bad 0", "step 4 first 102353 last 103352 bad 0",
                     "step 5 first 103353 last 104352 bad 0", "game end alive 5 dots 5"}))
        << run.out << run.err;
}

// Ids of destroyed instances that the game still holds (in a global, a list, an instance's array, the
// built-in score, lives and health), and those of live instances, are not handed out again when the
// count comes round; the id of a destroyed instance that nothing holds is.
TEST(LongSession, IdsTheGameHoldsAreNotHandedOutAgain) {
    gamepack::GameWriter game;
    const std::string step =
        "global.step += 1;"
        "if (global.step == 1) {"
        "  var e; a = instance_create(0, 0, 1); b = instance_create(0, 0, 1); c = instance_create(0, 0, 1);"
        "  d = instance_create(0, 0, 1); e = instance_create(0, 0, 1);"
        "  score = instance_create(0, 0, 1); lives = instance_create(0, 0, 1); health = instance_create(0, 0, 1);"
        "  global.held = a; ds_list_add(global.list, b); arr[3] = c;"
        "  with (a) instance_destroy(); with (b) instance_destroy(); with (c) instance_destroy();"
        "  with (e) instance_destroy(); with (score) instance_destroy(); with (lives) instance_destroy();"
        "  with (health) instance_destroy();" +
        Say("'made ' + string(a) + ' ' + string(b) + ' ' + string(c) + ' ' + string(d) + ' ' + string(e) + ' ' + "
            "string(score) + ' ' + string(lives) + ' ' + string(health)") +
        "}"
        "if (global.step == 3) { s = 'new'; repeat (8) s += ' ' + string(instance_create(0, 0, 1));" +
        Say("s") + "game_end(); }";
    game.objects = {Obj("maker", {On(kCreate, 0, "global.list = ds_list_create(); global.step = 0;"),
                                  On(kStep, 0, step)}),
                    Obj("dot", {})};
    game.rooms = {MakeRoom("only", {Put(0, 0)})};
    ScratchDir dir;
    // Between the first two steps the count is moved near its end, as after a long session.
    InProcessRun run = PlayInProcess(dir, game, [](int frame) {
        if (frame == 1) Instance_SetLastId(INT_MAX - 3);
        return true;
    });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ChosenLines(run.out, {"made ", "new "}),
              (Lines{"made 100002 100003 100004 100005 100006 100007 100008 100009",
                     "new 2147483645 2147483646 2147483647 100000 100006 100010 100011 100012"}))
        << run.out;
}

// A count with no id left (narrowed here to five ids, all live or held): the run ends as on a quit
// request, its end events whole, and the process with 0. A save the step was writing when it came stays
// as it was.
TEST(LongSession, RunningOutOfIdsEndsTheRunWithItsEndEvents) {
    WholeInstanceCount whole;
    gamepack::GameWriter game;
    game.objects = {Obj("maker", {On(kCreate, 0, "global.f = file_text_open_write(\"log.txt\");"),
                                  On(kStep, 0,
                                     "i = instance_create(0, 0, 1);" + Say("'made ' + string(i)") +
                                         "file_text_write_string(global.f, string(i)); file_text_writeln(global.f);"),
                                  On(kOther, kRoomEnd, Say("'room end'")), On(kOther, kGameEnd, Say("'game end'"))}),
                    Obj("dot", {})};
    game.rooms = {MakeRoom("only", {Put(0, 0)})};
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("data/Game"));
    WriteFileText(dir.file("data/Game/log.txt"), "the old log");
    InProcessRun run = PlayInProcess(dir, game, [](int frame) {
        if (frame == 1) Instance_IdSpace().SetLast(100004);
        return true;
    });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(ChosenLines(run.out, {"made ", "Out of instance ids", "room end", "game end"}),
              (Lines{"made 100002", "made 100003", "made 100004", "made 100000",
                     "Out of instance ids: every id from 100000 to 100004 is in use or held by the game; the game "
                     "ends",
                     "made -1", "room end", "game end"}))
        << run.out;
    EXPECT_EQ(ReadFileText(dir.file("data/Game/log.txt")), "the old log");
    EXPECT_NE(run.out.find("log.txt was being written when the game was asked to quit"), std::string::npos) << run.out;
}

// The last id, 2^31 - 1, names its instance wherever an id is taken, as any other id does, while the
// id below it (destroyed) names nothing: every look-up keeps an id's whole range.
TEST(LongSession, TheLastIdNamesItsInstanceEverywhere) {
    gamepack::GameWriter game;
    const std::string step =
        "t = -1; for (k = 0; k < 1000 && t < 0; k += 1) { i = instance_create(0, 0, 1);"
        "  if (i == 2147483647) t = i; else with (i) instance_destroy(); }"
        "t.hp = 5; global.n = 0; with (t) global.n += 1; below = 2147483646;"
        "s = 'top ' + string(t) + ' exists ' + string(instance_exists(t)) + ' ' + string(instance_exists(below)) +"
        "  ' find ' + string(instance_find(t, 0)) + ' ' + string(instance_find(below, 0)) +"
        "  ' number ' + string(instance_number(t)) + ' ' + string(instance_number(below)) +"
        "  ' with ' + string(global.n) + ' hp ' + string(t.hp) +"
        "  ' distance ' + string(distance_to_object(t));"
        "instance_deactivate_object(t); s += ' off ' + string(instance_exists(t));"
        "instance_activate_object(t); s += ' on ' + string(instance_exists(t));" +
        Say("s") + "game_end();";
    game.objects = {Obj("maker", {On(kStep, 0, step)}), Obj("dot", {})};
    ScratchDir dir;
    ScenarioRun run = RunNearTheLastId(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"top "}),
              (Lines{"top 2147483647 exists 1 0 find 2147483647 -4 number 1 0 with 1 hp 5 distance 0 off 0 on 1"}))
        << run.out << run.err;
}
