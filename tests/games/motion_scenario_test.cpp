// A game stored as source text, run headless: a motion grid routed into the game's path, the path
// followed to its end event, a timeline moment that ends the game, and the placement built-ins.
#include <gtest/gtest.h>

#include "scenario.h"

// The create script does the setup at run time: it routes across a grid into an empty path, starts
// the timeline, then follows the path. The moment at step 3 calls game_end, so the path has to end
// before it.
TEST(MotionScenario, GridPathTimelineAndPlacementFromScript) {
    gamepack::GameWriter game;
    game.paths = {{"pth", 0, false, 4, {}}};
    game.timelines = {{"tl", {{3, "show_debug_message(\"moment \" + string(x)); game_end();"}}}};
    gamepack::Object a, b;
    a.name = "A";
    b.name = "B";
    gamepack::ObjectEvent create;
    create.type = 0;
    // Cells are 32 pixels wide, so (16,16) and (80,16) are the centres of columns 0 and 2 in the
    // top row. With column 1 blocked there, the route has to dip into the row below. A speed of
    // 1000 is longer than that whole route.
    create.source = R"(
        g = mp_grid_create(0, 0, 10, 10, 32, 32);
        mp_grid_add_cell(g, 1, 0);
        show_debug_message("route " + string(mp_grid_path(g, 0, 16, 16, 80, 16, 1)));
        show_debug_message("blocked " + string(mp_grid_get_cell(g, 1, 0)) + " free " + string(mp_grid_get_cell(g, 0, 1)));
        show_debug_message("made " + string(instance_create(5, 5, 1) > 0) + " " + string(instance_number(1)));
        show_debug_message("snapped " + string(place_snapped(16, 16)));
        timeline_index = 0;
        timeline_running = true;
        path_start(0, 1000, 0, 1);
    )";
    gamepack::ObjectEvent pathEnd;
    pathEnd.type = 7;
    pathEnd.number = 8;
    pathEnd.source = R"(show_debug_message("path end " + string(x) + "," + string(y));)";
    a.events = {create, pathEnd};
    // The order fixes the object indices: B is 1, the one the script creates and counts.
    game.objects = {a, b};
    gamepack::Room room;
    room.name = "r";
    room.instances.resize(1);
    game.rooms = {room};

    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    std::vector<std::string> lines =
        ChosenLines(run.out, {"route ", "blocked ", "made ", "snapped ", "path end ", "moment "});
    // The moment prints 80 because x stays at the path's last point.
    EXPECT_EQ(lines, (std::vector<std::string>{"route 1", "blocked -1 free 0", "made 1 1", "snapped 1",
                                               "path end 80,16", "moment 80"}))
        << run.out << run.err;
}
