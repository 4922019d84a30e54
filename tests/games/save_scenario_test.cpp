// Games that save and load themselves: the queued load, persistent rooms, damaged records and the
// fatal save of a physics room.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <cstdint>
#include <cstdlib>

#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

GameWriter OneObject(const std::string& create, const std::string& step) {
    GameWriter game;
    game.objects = {Obj("Player", {On(kCreate, 0, create), On(kStep, 0, step)})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    return game;
}

const std::string kReport =
    Say("\"state \" + string(x) + \" \" + string(y) + \" \" + string(score) + \" \" + string(global.g) + \" [\" + "
        "caption_score + \"] \" + string(instance_number(Player)) + \" \" + string(alarm[0])");

} // namespace

// Saved, changed and loaded in one step: the next step sees the state of the save, and a second load
// in the same step is refused.
TEST(SaveScenario, SaveThenLoadInOneStepContinuesFromTheSave) {
    GameWriter game = OneObject(
        "x = 10; y = 20; score = 5; global.g = 1; alarm[0] = 40; caption_score = \"\";",
        "if (!file_exists(\"s.sav\")) {"
        "  x = 100; score = 50; global.g = 7;"
        "  game_save(\"s.sav\");"
        "  x = 999; y = 999; score = 999; global.g = 999; caption_score = \"changed\";"
        "  instance_create(0, 0, Player);"
        "  game_load(\"s.sav\"); game_load(\"s.sav\");"
        "  game_load(\"missing.sav\");"
        "} else {" +
            kReport + "game_end(); }");
    ScratchDir dir;
    ScenarioRun run = RunGameInSaveArea(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    // The alarm (the object has no alarm event, so it stands still) comes back with the instance.
    EXPECT_EQ(ChosenLines(run.out, {"state "}), (Lines{"state 100 20 50 7 [] 1 40"})) << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"WARNING: "}),
              (Lines{"WARNING: Load game being ignored due to load game already queued",
                     "WARNING: Game load failed, missing.sav not found"}))
        << run.out;
}

// A view stored at the edge of the 32-bit range is saved as the whole-number conversion gives it, not
// through an undefined conversion (a mutated game found this).
TEST(SaveScenario, AViewFarOutsideTheIntegerRangeIsSaved) {
    GameWriter game = OneObject("game_save(\"v.sav\"); show_debug_message(\"saved \" + string(file_exists(\"v.sav\")));"
                                "game_end();",
                                "");
    // The largest stored word becomes the float 2^31, one past the integer range.
    game.rooms[0].views[0].xview = INT32_MAX;
    game.rooms[0].views[1].yview = INT32_MIN;
    ScratchDir dir;
    ScenarioRun run = RunGameInSaveArea(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"saved "}), (Lines{"saved 1"})) << run.out;
}

// Two rooms, the first persistent: after a save in the second room and a load, the first room keeps
// its moved instance, and only the current room's instances take part.
TEST(SaveScenario, PersistentRoomsComeBackAndOnlyTheCurrentRoomIsRegistered) {
    GameWriter game;
    game.objects = {
        Obj("Keeper", {On(kStep, 0,
                          "if (global.phase == 0) { x = 77; global.phase = 1; room_goto(room1); }"
                          "else if (global.phase == 3) {" +
                              Say("\"back \" + string(x) + \" \" + string(instance_number(Keeper))") +
                              "game_end(); }")}),
        Obj("Visitor",
            {On(kStep, 0,
                "if (global.phase == 1) { global.phase = 2; game_save(\"p.sav\"); global.phase = 9; "
                "game_load(\"p.sav\"); }"
                "else if (global.phase == 2) {" +
                    Say("\"loaded \" + string(instance_number(Keeper)) + \" \" + string(instance_number(Visitor)) + "
                        "\" \" + string(room)") +
                    "global.phase = 3; room_goto(room0); }")}),
        Obj("Boot", {On(kCreate, 0, "global.phase = 0;")})};
    gamepack::Room first = MakeRoom("room0", {Put(2, 0), Put(0, 5)});
    first.persistent = true;
    game.rooms = {first, MakeRoom("room1", {Put(1, 3)})};
    ScratchDir dir;
    ScenarioRun run = RunGameInSaveArea(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"loaded ", "back "}), (Lines{"loaded 0 1 1", "back 77 1"})) << run.out;
}

// Truncated and damaged records, a wrong tag, too many virtual buttons and a buffer deleted before the
// step: every load is refused and the game goes on as it was.
TEST(SaveScenario, DamagedSavesLeaveTheGameAsItWas) {
    GameWriter game = OneObject(
        "x = 10; score = 5; global.g = 1; global.k = 0; caption_score = \"\";"
        "whole = buffer_create(1, 1, 1); game_save_buffer(whole); len = buffer_tell(whole);"
        // A changed copy of the whole record, or its first n bytes.
        "global.cuts = ds_list_create();"
        // The record ends in the virtual buttons (5,640 bytes) and the 12 bytes of its highest id.
        "ds_list_add(global.cuts, 0, 3, 4, 60, len div 2, len - 5653, len - 13);"
        "x = 11;",
        "var b, n;"
        "if (global.k > 0) {" +
            kReport +
            "}"
            "if (global.k == ds_list_size(global.cuts) + 3) { game_end(); exit; }"
            "if (global.k < ds_list_size(global.cuts)) {"
            "  n = ds_list_find_value(global.cuts, global.k);"
            "  b = buffer_create(max(n, 1), 1, 1); buffer_copy(whole, 0, n, b, 0);"
            "  buffer_seek(b, 0, 0); game_load_buffer(b);"
            "} else if (global.k == ds_list_size(global.cuts)) {"
            "  b = buffer_create(len, 1, 1); buffer_copy(whole, 0, len, b, 0); buffer_poke(b, 0, 6, 852);"
            "  buffer_seek(b, 0, 0); game_load_buffer(b);"
            "} else if (global.k == ds_list_size(global.cuts) + 1) {"
            "  b = buffer_create(len, 1, 1); buffer_copy(whole, 0, len, b, 0); buffer_poke(b, len - 5648, 6, 129);"
            "  buffer_seek(b, 0, 0); game_load_buffer(b);"
            "} else {"
            "  b = buffer_create(len, 1, 1); buffer_copy(whole, 0, len, b, 0);"
            "  buffer_seek(b, 0, 0); game_load_buffer(b); buffer_delete(b);"
            "}"
            "global.k += 1;");
    ScratchDir dir;
    ScenarioRun run = RunGameInSaveArea(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    Lines states = ChosenLines(run.out, {"state "});
    ASSERT_EQ(states.size(), 10u) << run.out;
    for (const std::string& s : states) EXPECT_EQ(s, "state 11 0 5 1 [] 1 -1") << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"WARNING: Load game skipped"}).size(), 1u) << run.out;
}

TEST(SaveScenario, SavingAPhysicsRoomIsFatal) {
    GameWriter game;
    game.objects = {Obj("Saver", {On(kCreate, 0, "game_save(\"p.sav\");")})};
    gamepack::Room room = MakeRoom("room", {Put(0, 0)});
    room.physics = true;
    game.rooms = {room};
    ScratchDir dir;
    ScenarioRun run = RunGameInSaveArea(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE((run.out + run.err).find("ERROR: game_save unavailable for rooms using physics"), std::string::npos)
        << run.out << run.err;
}

// The save file of a tiny game, byte for byte: the run state (851 first), no globals, one room with one
// instance in the stored field order, the 128 virtual-button records, and the highest id given.
TEST(SaveScenario, TinySaveFileEqualsTheGoldenFile) {
    GameWriter game;
    game.objects = {Obj("Dot", {On(kCreate, 0, "image_speed = 0.5; direction = 90; alarm[3] = 7;"),
                                On(kStep, 0, "game_save(\"tiny.sav\"); game_end();")})};
    game.rooms = {MakeRoom("room", {Put(0, 12, "", 34)})};
    ScratchDir dir;
    ScenarioRun run = RunGameInSaveArea(dir, game);
    ASSERT_FALSE(run.timedOut);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    std::string saved = ReadFileText(dir.file("data/Game/tiny.sav"));
    std::string golden = ReadFileText(std::string(QV_TESTS_DIR) + "/games/golden/tiny_save.bin");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(saved.size(), golden.size());
    EXPECT_TRUE(saved == golden) << "the save differs from tests/games/golden/tiny_save.bin";
}

// A save made in the step of an activation holds the instance in the list it is leaving; loaded, the
// instance is in exactly the lists its state names. A save takes no instance id.
TEST(SaveScenario, ASaveInTheStepOfAnActivationLoadsWhole) {
    GameWriter game;
    game.objects = {
        Obj("Boss", {On(kStep, 0,
                        "if (!file_exists(\"a.sav\")) {"
                        "  if (global.phase == 0) { instance_deactivate_object(Thing); global.phase = 1; }"
                        "  else { instance_activate_object(Thing); game_save(\"a.sav\"); game_load(\"a.sav\"); }"
                        "} else {"
                        "  var c, a, o, again; c = instance_count; a = 0; with (all) a += 1;"
                        "  o = 0; with (Thing) o += 1;"
                        "  instance_activate_object(Thing); again = 0; with (Thing) again += 1;" +
                            Say("\"counts \" + string(c) + \" \" + string(a) + \" \" + string(o) + \" \" + "
                                "string(again) + \" \" + string(instance_number(Thing))") +
                            "game_save(\"b.sav\");" + Say("\"next \" + string(instance_create(0, 0, Thing))") +
                            "game_end(); }")}),
        Obj("Thing", {})};
    game.rooms = {MakeRoom("room", {Put(0, 0), Put(1, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGameInSaveArea(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"counts ", "next "}), (Lines{"counts 2 2 1 1 1", "next 100003"})) << run.out;
}

// After a load the count goes on from the saved one, and skips what the game still holds only where
// ids past it may have been given before: by this run (a list kept over the load) or by the run that
// saved (the save says how far its ids went). Ids never given come in order, whatever numbers the game
// holds. A record of an earlier engine (without that) is taken as having given every id.
TEST(SaveScenario, ALoadSkipsHeldIdsOnlyWhereIdsWereGivenBefore) {
    GameWriter game;
    const std::string kept = // a save, three ids given and kept in a list, the save loaded
        "global.list = ds_list_create(); game_save(\"k.sav\");"
        "for (i = 0; i < 3; i += 1) { t = instance_create(0, 0, Thing); ds_list_add(global.list, t);"
        "  with (t) instance_destroy(); }"
        "game_load(\"k.sav\");";
    const std::string late = // one of those ids, past the count, held in a global and saved again
        "global.held = ds_list_find_value(global.list, 1); global.fresh = 0; game_save(\"late.sav\");";
    game.objects = {
        Obj("Thing", {}),
        Obj("Player",
            {On(kCreate, 0, "global.fresh = 1;"), On(kStep, 0,
                "if (!file_exists(\"q.sav\")) {"
                "  a = instance_create(0, 0, Thing); global.made = a + 1;" // the next id, never given
                "  game_save(\"q.sav\"); game_load(\"q.sav\");"
                "} else if (!file_exists(\"k.sav\")) {"
                "  b = instance_create(0, 0, Thing); " +
                    Say("\"made \" + string(b - global.made)") + kept +
                    "} else if (!file_exists(\"late.sav\")) {" +
                    late + "c = instance_create(0, 0, Thing); " +
                    Say("\"kept \" + string(c - ds_list_find_value(global.list, 2))") + "game_end();" +
                    "} else if (global.fresh) {"
                    "  game_load(\"late.sav\");" // a new run goes on from the late save
                    "} else {"
                    "  s = \"\"; repeat (3) s += \" \" + string(instance_create(0, 0, Thing) - global.held);" +
                    Say("\"brought\" + s") + "game_end(); }")})};
    game.rooms = {MakeRoom("room", {Put(1, 0)})};
    ScratchDir dir;
    ScenarioRun first = RunGameInSaveArea(dir, game);
    ASSERT_FALSE(first.timedOut);
    ASSERT_EQ(first.exitCode, 0) << first.err << first.out;
    // The made-up number names nothing: the next id is its own. The ids given past the save's count and
    // kept in the list are skipped.
    EXPECT_EQ(ChosenLines(first.out, {"made ", "kept "}), (Lines{"made 0", "kept 1"})) << first.out;

    // A new run loads the late save: the held id, given by the run that saved past its count, is
    // skipped; so it is when the record is an earlier engine's, with or without bytes after it.
    const std::string lateFile = dir.file("data/Game/late.sav");
    const std::string record = ReadFileText(lateFile);
    ASSERT_GT(record.size(), 12u);
    const std::string earlier = record.substr(0, record.size() - 12);
    for (const std::string& saved : {record, earlier, earlier + std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c", 12)}) {
        WriteFileText(lateFile, saved);
        ScenarioRun next = RunGameInSaveArea(dir, game);
        ASSERT_FALSE(next.timedOut);
        ASSERT_EQ(next.exitCode, 0) << next.err << next.out;
        EXPECT_EQ(ChosenLines(next.out, {"brought", "Load game"}), (Lines{"brought -1 1 2"})) << next.out;
    }
}
