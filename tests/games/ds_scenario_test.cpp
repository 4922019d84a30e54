// A game keeps a list and a map as text and reads them back into new containers; a grid resized to
// nothing ends it.
#include <gtest/gtest.h>

#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

TEST(DsScenario, ListAndMapTextsComeBackAndAnEmptyGridResizeEndsTheGame) {
    const std::string code = R"(
        l = ds_list_create();
        ds_list_add(l, 1, "two", 3.5);
        m = ds_map_create();
        ds_map_add(m, "name", "Quill");
        ds_map_add(m, "hp", 100);
        lt = ds_list_write(l);
        mt = ds_map_write(m);
        show_debug_message("list " + lt);
        show_debug_message("map " + mt);
        l2 = ds_list_create();
        ds_list_read(l2, lt);
        m2 = ds_map_create();
        ds_map_read(m2, mt);
        show_debug_message("list2 " + string(ds_list_size(l2)) + " " + string(ds_list_find_value(l2, 0)) + " "
                           + ds_list_find_value(l2, 1) + " " + string(ds_list_find_value(l2, 2)));
        show_debug_message("map2 " + string(ds_map_size(m2)) + " " + ds_map_find_value(m2, "name") + " "
                           + string(ds_map_find_value(m2, "hp")));
        g = ds_grid_create(2, 2);
        ds_grid_resize(g, 0, 5);
    )";
    GameWriter game;
    game.objects = {Obj("Keeper", {On(kCreate, 0, code)})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};

    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255) << run.err << run.out;
    // Record 301, three cells: real 1, the string "two", real 3.5.
    EXPECT_EQ(ChosenLines(run.out, {"list"}),
              (Lines{"list 2D0100000300000000000000000000000000F03F010000000300000074776F000000000000000000000C40",
                     "list2 3 1 two 3.50"}));
    Lines maps = ChosenLines(run.out, {"map"});
    ASSERT_EQ(maps.size(), 2u) << run.out;
    EXPECT_TRUE(maps[0] == "map 3:6E616D65:5175696C6C,1:6870:4059" ||
                maps[0] == "map 1:6870:4059,3:6E616D65:5175696C6C")
        << maps[0];
    EXPECT_EQ(maps[1], "map2 2 Quill 100");
    EXPECT_NE((run.out + run.err).find("Error: Can not resize a grid with a dimension of 0"), std::string::npos)
        << run.out << run.err;
}
