// A game builds a scene whose children nest their root, saves the game, takes a child out and destroys
// it, loads the saved game and goes on: the structures are no part of a saved game, so the load brings
// back the game's variables but neither the destroyed child nor any loss; the root and the other
// children answer in the steps after, and clearing the root's list leaves only what the game holds.
#include <gtest/gtest.h>

#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;

TEST(DsNestScenario, TheRootStaysThroughAGameSaveAndLoadAndACutSubtreeGoes) {
    const std::string live = "var i, n; n = 0;"
                             "for (i = 0; i < 64; i += 1) n += ds_exists(i, ds_type_map) + ds_exists(i, ds_type_list);"
                             "return n;";
    // Children 0 and 2 get their parent mark before they go in the list, child 1 after; each has a
    // list of its own holding one grandchild that nests it.
    const std::string create =
        "global.K = ds_map_create(); ds_map_add(global.K, \"n\", 0);"
        "global.R = ds_map_create(); ds_map_add(global.R, \"hp\", 100);"
        "global.L = ds_list_create(); ds_map_add_list(global.R, \"kids\", global.L);"
        "for (i = 0; i < 3; i += 1) {"
        "  c = ds_map_create(); ds_map_add(c, \"hp\", i); k = ds_list_create(); ds_map_add_list(c, \"kids\", k);"
        "  g = ds_map_create(); ds_map_add_map(g, \"parent\", c); ds_list_add(k, g); ds_list_mark_as_map(k, 0);"
        "  if (i != 1) ds_map_add_map(c, \"parent\", global.R);"
        "  ds_list_add(global.L, c); ds_list_mark_as_map(global.L, i);"
        "  if (i == 1) ds_map_add_map(c, \"parent\", global.R);"
        "}"
        "show_debug_message(\"built \" + string(live()));"
        "game_save(\"scene.sav\");";
    const std::string step =
        "n = ds_map_find_value(global.K, \"n\") + 1; ds_map_replace(global.K, \"n\", n);"
        "if (n == 1) { c = ds_list_find_value(global.L, 1); ds_list_delete(global.L, 1); ds_map_destroy(c);"
        "  show_debug_message(\"cut \" + string(live())); game_load(\"scene.sav\"); }"
        "if (n == 3) show_debug_message(\"loaded \" + string(ds_map_find_value(global.R, \"hp\")) + \" \" +"
        "  string(ds_list_size(global.L)) + \" \" + string(ds_map_find_value(ds_list_find_value(global.L, 1), \"hp\")) +"
        "  \" \" + string(live()));"
        "if (n == 4) { ds_list_clear(global.L); show_debug_message(\"cleared \" + string(live()));"
        "  ds_map_destroy(global.R); ds_map_destroy(global.K); show_debug_message(\"end \" + string(live())); game_end(); }";
    GameWriter game;
    game.scripts = {{"live", live}};
    game.objects = {Obj("Scene", {On(kCreate, 0, create), On(kStep, 0, step)})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGameInSaveArea(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    // 1 counter + root and its list + 3 children, each with a list and a grandchild.
    const std::vector<std::string> expected = {"built 12", "cut 9", "loaded 100 2 2 9", "cleared 3", "end 0"};
    EXPECT_EQ(ChosenLines(run.out, {"built ", "cut ", "loaded ", "cleared ", "end "}), expected) << run.out << run.err;
    EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
}
