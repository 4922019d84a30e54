// Writer-made games whose code is source text, run headless out of process: instance order, alarms,
// collisions of solid instances, the event nesting limit, and a corpus of statements under both the
// bytecode machine and the tree interpreter (-oldexec).
#include <gtest/gtest.h>

#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

gamepack::Sprite Box(int size, uint32_t rgba) {
    gamepack::Sprite s;
    s.name = "box";
    s.frames = {gamepack::Image::Filled(size, size, rgba)};
    s.MasksFromAlpha(true);
    return s;
}

} // namespace

// Equal depths draw in creation order across objects; an alarm set to 3 fires in the third step; two
// solid instances moving into each other are put back and both get their collision event.
TEST(SourceScenario, DrawOrderAlarmsAndSolidCollisions) {
    GameWriter game;
    game.sprites = {Box(16, 0xFF0000FF)};
    const std::string drawTag = Say("\"draw \" + tag");
    gamepack::Object mover =
        Obj("Mover", {On(kCollision, 0, Say("\"hit \" + string(id) + \" \" + string(x)") + "hspeed = 0;")});
    mover.sprite = 0;
    mover.solid = true;
    gamepack::Object clock = Obj(
        "Clock",
        {
            On(kCreate, 0, "alarm[3] = 3; steps = 0;"),
            On(kStep, kBeginStep, "steps += 1;"),
            On(kAlarm, 3, Say("\"alarm \" + string(steps) + \" \" + string(alarm[3])")),
            On(kStep, 0,
               Say("\"step \" + string(steps) + \" \" + string(alarm[3])") + "if (steps == 5) game_end();"),
            On(kStep, kEndStep, "if (steps == 1) with (Mover) " + Say("\"at \" + string(x)")),
        });
    game.objects = {mover, Obj("Tag", {On(kDraw, 0, drawTag)}, 5), Obj("Tag2", {On(kDraw, 0, drawTag)}, 5),
                    Obj("Front", {On(kDraw, 0, Say("\"draw front\""))}, -5), clock};
    game.rooms = {MakeRoom("room", {Put(3, 0), Put(1, 0, "tag = \"a\";"), Put(2, 0, "tag = \"b\";"),
                                    Put(1, 0, "tag = \"c\";"), Put(4, 0), Put(0, 100, "hspeed = 8;"),
                                    Put(0, 124, "hspeed = -8;")})};

    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    Lines draws = ChosenLines(run.out, {"draw "});
    ASSERT_GE(draws.size(), 8u) << run.out;
    EXPECT_EQ(Lines(draws.begin(), draws.begin() + 8), (Lines{"draw a", "draw b", "draw c", "draw front",
                                                              "draw a", "draw b", "draw c", "draw front"}));
    EXPECT_EQ(ChosenLines(run.out, {"step ", "alarm "}),
              (Lines{"step 1 2", "step 2 1", "alarm 3 0", "step 3 0", "step 4 -1", "step 5 -1"}));
    // Mover ids follow the five instances placed before them.
    EXPECT_EQ(ChosenLines(run.out, {"hit ", "at "}),
              (Lines{"hit 100006 100", "hit 100007 124", "at 100", "at 124"}));
}

TEST(SourceScenario, AHandlerThatPerformsItselfStopsAtTheNestingLimit) {
    GameWriter game;
    game.objects = {Obj("Deep", {On(kCreate, 0, "global.d = 0; event_user(0);"),
                                 On(kOther, kUser0,
                                    "global.d += 1;" + Say("\"depth \" + string(global.d)") +
                                        "event_perform(ev_other, ev_user0);")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255); // a fatal error's exit
    Lines depths = ChosenLines(run.out, {"depth "});
    ASSERT_FALSE(depths.empty()) << run.out;
    // The create event is the first nesting: the 33rd is the 32nd user event, which fails.
    EXPECT_EQ(depths.back(), "depth 31");
    EXPECT_NE((run.err + run.log)
                  .find("PerformEvent recursion depth failure - check for infinite loops, "
                        "check objects for parenting"),
              std::string::npos)
        << run.err;
}

// One game whose scripts go through the statement forms, run by the bytecode machine and by the tree
// interpreter.
TEST(SourceScenario, StatementCorpusUnderBothRunners) {
    GameWriter game;
    game.scripts = {
        {"loops", R"(
var s, i;
s = ""; i = 0;
while (i < 6) { i += 1; if (i == 2) continue; if (i == 5) break; s += string(i); }
show_debug_message("while " + s);
s = ""; i = 0;
do { s += string(i); i += 2; } until (i > 6);
show_debug_message("do " + s);
s = "";
for (i = 0; i < 10; i += 1) { if (i mod 2 == 0) continue; if (i > 7) break; s += string(i); }
show_debug_message("for " + s);
s = ""; i = 0;
repeat (6) { i += 1; if (i == 3) continue; if (i == 5) break; s += string(i); }
show_debug_message("repeat " + s);
i = 0;
repeat (2.5) i += 1;
show_debug_message("repeat 2.5 " + string(i));
s = "";
for (i = 0; i < 4; i += 1) {
    switch (i) { case 0: s += "a"; case 1: s += "b"; break; case 2: s += "c"; break; default: s += "d"; }
}
show_debug_message("switch " + s);
show_debug_message("string switch " + letter("red") + letter("blue") + letter("green"));
global.bumps = 0;
if (0 && bump()) {}
if (1 || bump()) {}
show_debug_message("short " + string(global.bumps));
)"},
        {"letter", R"(
var r;
switch (argument0) { case "red": r = "R"; break; case "blue": r = "B"; break; default: r = "?"; }
return r;
)"},
        {"bump", "global.bumps += 1; return 1;"},
    };
    gamepack::Object parent = Obj("Parent", {On(kOther, kUser0, Say("\"parent event \" + string(v)"))});
    gamepack::Object child =
        Obj("Child", {On(kOther, kUser0, "event_inherited();" + Say("\"child event \" + string(v)"))});
    child.parent = 1;
    gamepack::Object control = Obj("Control", {On(kOther, kRoomStart, R"(
loops();
var total; total = 0;
with (Parent) total += v;
show_debug_message("with parent " + string(total));
total = 0;
with (Child) { total += v; other.seen += 1; }
show_debug_message("with child " + string(total) + " " + string(seen));
with (Parent) event_user(0);
game_end();
)")});
    game.objects = {control, parent, child};
    game.rooms = {MakeRoom(
        "room", {Put(1, 0, "v = 1;"), Put(2, 0, "v = 2;"), Put(2, 0, "v = 3;"), Put(0, 0, "seen = 0;")})};
    ScratchDir dir;
    game.WriteFile(dir.file("data.win"));
    // Code compiled at run time evaluates both operands of && and || under either runner.
    Lines common = {"while 134",    "do 0246",           "for 1357", "repeat 124",    "repeat 2.5 2",
                    "switch abbcd", "string switch RB?", "short 2",  "with child 5 2"};
    const Lines commonPrefixes = {"while ",         "do ",    "for ",       "repeat ", "switch ",
                                  "string switch ", "short ", "with child "};
    ScenarioRun run = RunGame(dir.file("data.win"));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, commonPrefixes), common) << run.err;
    // A with statement over an object visits its descendants too, three or more instances newest first.
    EXPECT_EQ(ChosenLines(run.out, {"with parent ", "parent event ", "child event "}),
              (Lines{"with parent 6", "parent event 3", "child event 3", "parent event 2", "child event 2",
                     "parent event 1"}));

    // The tree interpreter walks a with statement's instances differently, so only the rest is compared.
    run = RunGame(dir.file("data.win"), {"-oldexec"});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, commonPrefixes), common) << run.err;
}

// An instance created during the step pass gets no step event in that pass; two instances changing
// object in one stage are in their new objects' lists once the stage ends.
TEST(SourceScenario, InstancesCreatedOrChangedDuringAStage) {
    GameWriter game;
    game.objects = {
        Obj("Clock", {On(kCreate, 0, "global.steps = 0;"), On(kStep, kBeginStep, "global.steps += 1;"),
                      On(kStep, kEndStep,
                         "if (global.steps == 1) " +
                             Say("\"counts \" + string(instance_number(Changer)) + \" \" + "
                                 "string(instance_number(IntoB)) + \" \" + string(instance_number(IntoC))") +
                             "if (global.steps == 3) game_end();")}),
        Obj("Spawner",
            {On(kStep, 0,
                "if (global.steps == 1) { instance_create(0, 0, Child); " + Say("\"spawned\"") + " }")}),
        Obj("Child", {On(kCreate, 0, Say("\"child create\"")),
                      On(kStep, 0, Say("\"child step \" + string(global.steps)"))}),
        Obj("Changer", {On(kStep, 0,
                           "if (global.steps == 1) { if (which == 0) instance_change(IntoB, false); "
                           "else instance_change(IntoC, false); }")}),
        Obj("IntoB", {}),
        Obj("IntoC", {}),
    };
    game.rooms = {MakeRoom("room", {Put(0, 0), Put(1, 0), Put(3, 0, "which = 0;"), Put(3, 0, "which = 1;")})};

    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"child ", "spawned"}),
              (Lines{"child create", "spawned", "child step 2", "child step 3"}));
    EXPECT_EQ(ChosenLines(run.out, {"counts "}), (Lines{"counts 0 1 1"}));
}

// with over an instance id passes a deactivated instance by; over a parent object the machine also
// visits the children's instances, the tree interpreter (-oldexec) only the object's own.
TEST(SourceScenario, WithSkipsDeactivatedInstancesAndOldExecVisitsOnlyTheObjectsOwn) {
    GameWriter game;
    gamepack::Object child = Obj("Child", {});
    child.parent = 0;
    game.objects = {Obj("Parent", {}), child,
                    Obj("Run", {On(kCreate, 0,
                                   "instance_deactivate_object(100003);"
                                   "with (100003) " + Say("\"visited\"") +
                                   "with (100002) " + Say("\"active\"") +
                                   "with (Parent) " + Say("\"in \" + string(id)") + "game_end();")})};
    game.rooms = {MakeRoom("room", {Put(0, 0), Put(1, 0), Put(1, 0), Put(2, 0)})};
    for (bool oldExec : {false, true}) {
        ScratchDir dir;
        ScenarioRun run = RunGame(dir, game, oldExec ? std::vector<std::string>{"-oldexec"} : std::vector<std::string>{});
        EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
        Lines expected = oldExec ? Lines{"active", "in 100001"} : Lines{"active", "in 100001", "in 100002"};
        EXPECT_EQ(ChosenLines(run.out, {"visited", "active", "in "}), expected) << oldExec << run.out;
    }
}

// Steam mode (-steam, or the game header's flag) leaves out the external-call conventions: the names
// are then plain variables.
TEST(SourceScenario, SteamModeHasNoExternalCallConstants) {
    GameWriter game;
    game.objects = {Obj("Probe", {On(kCreate, 0, Say("\"stdcall \" + string(dll_stdcall)") + "game_end();")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    for (bool steam : {false, true}) {
        ScratchDir dir;
        ScenarioRun run = RunGame(dir, game, steam ? std::vector<std::string>{"-steam"} : std::vector<std::string>{});
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
        EXPECT_EQ(ChosenLines(run.out, {"stdcall "}), Lines{steam ? "stdcall 0" : "stdcall 1"});
    }
}

// A four-byte character written in a game's source or made by chr is one character to the string
// members under both runners: reversed with string_char_at, compared as one character, measured.
TEST(SourceScenario, FourByteCharactersInScripts) {
    GameWriter game;
    game.objects = {Obj("Text", {On(kOther, kRoomStart, R"(
var s, r, i;
s = "a😀b";
show_debug_message("len " + string(string_length(s)) + " " + string(string_length("a" + chr(128512) + "b")));
r = "";
for (i = string_length(s); i >= 1; i -= 1) r += string_char_at(s, i);
show_debug_message("rev " + r);
if (string_char_at(s, 2) == "😀") show_debug_message("same"); else show_debug_message("differs");
if (string_char_at(s, 3) == "b") show_debug_message("b third");
show_debug_message("ord " + string(ord(string_char_at(s, 2))) + " " + string(string_ord_at(s, 3)));
show_debug_message("copy " + string_copy(s, 2, 2) + " pos " + string(string_pos("b", s)));
show_debug_message("width " + string(string_width(s)) + " " + string(string_width("ab")));
game_end();
)")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    game.WriteFile(dir.file("data.win"));
    const Lines expected = {"len 3 3", "rev b😀a", "same", "b third", "ord 128512 98", "copy 😀b pos 3",
                            "width 16 16"};
    const Lines prefixes = {"len ", "rev ", "same", "differs", "b third", "ord ", "copy ", "width "};
    for (bool oldExec : {false, true}) {
        std::vector<std::string> options;
        if (oldExec) options.push_back("-oldexec");
        ScenarioRun run = RunGame(dir.file("data.win"), options);
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
        EXPECT_EQ(ChosenLines(run.out, prefixes), expected) << (oldExec ? "-oldexec" : "bytecode") << run.err;
    }
}
