// A writer-made game that edits its resources while it runs: a script called by index with more
// arguments than it can take and by indices that are not whole, a room given an instance of an object
// that does not exist, and a sprite from a picture beside the game.
#include <gtest/gtest.h>

#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

TEST(ResourceScenario, ScriptExecuteAndRoomInstancesOfMissingObjects) {
    GameWriter game;
    game.scripts = {{"show_args", Say("\"args \" + string(argument_count) + \" \" + string(argument14)") +
                                      "return argument0 + argument14;"},
                    {"hundred_more", "return 100 + argument0;"}};
    std::string calls = "var r; r = script_execute(show_args";
    for (int i = 1; i <= 15; i++) calls += ", " + std::to_string(i);
    calls += ");";
    // An index that is not whole rounds to the nearest, as every index argument does.
    for (const char* index : {"show_args + 0.4", "show_args + 0.6", "hundred_more - 0.4"})
        calls += Say("\"rounded \" + string(script_execute(" + std::string(index) + ", 7))");
    game.objects = {Obj("Driver", {On(kCreate, 0,
                                      "if (room == 0) {" + calls +
                                          Say("\"result \" + string(r) + \" count \" + string(argument_count)") +
                                          "room_instance_add(1, 5, 5, 99); room_instance_add(1, 6, 6, 0);"
                                          "room_goto(1); } else {" +
                                          Say("\"second room\"") + "game_end(); }")})};
    game.rooms = {MakeRoom("first", {Put(0, 10)}), MakeRoom("second", {})};
    // A picture beside the game, named the way the game's author wrote it.
    game.sideFiles.push_back({"Pics/Dot.png", gamepack::EncodePng(gamepack::Image::Filled(6, 2, 0xFF0000FF))});
    game.rooms[0].code = "var s; s = sprite_add(\"pics/dot.png\", 2, 0, 0, 0, 0);" +
                         Say("\"sprite \" + string(s) + \" \" + string(sprite_get_width(s)) + \" \" + "
                             "string(sprite_get_number(s))");

    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"sprite ", "args ", "result ", "rounded ", "second room", "Room instance"}),
              (Lines{"args 15 15", "args 1 0", "rounded 7", "rounded 107", "rounded 107", "result 16 count 0", "sprite 0 3 2",
                     "Room instance 100002 of non-existing object 99 skipped", "second room"}))
        << run.err << run.out;
}
