// Particles in a played game: systems stepped by the game and drawn between instances by depth, and
// the effect systems behind and in front of everything.
#include <gtest/gtest.h>

#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

std::string Pixels(std::initializer_list<std::pair<int, int>> points) {
    std::string e = "\" ";
    for (auto [x, y] : points)
        e += "\" + string(surface_getpixel(application_surface, " + std::to_string(x) + ", " + std::to_string(y) +
             ")) + \" ";
    return e + "\"";
}

} // namespace

TEST(ParticleScenario, SystemsAndEffectsDrawnByDepth) {
    GameWriter game;
    auto rect = [](const char* colour, const char* box) {
        return "draw_set_colour(" + std::string(colour) + "); draw_rectangle(" + box + ", false);";
    };
    const std::string create =
        "sys = part_system_create(); part_system_depth(sys, 10);"
        "t = part_type_create(); part_type_shape(t, pt_shape_square); part_type_size(t, 0.5, 0.5, 0, 0);"
        "part_type_colour1(t, c_lime); part_particles_create(sys, 36, 20, t, 1); steps = 0;";
    const std::string step =
        "steps += 1;"
        "if (steps == 3) {" +
        Say("\"px\" + " + Pixels({{10, 20}, {25, 20}, {45, 20}, {75, 20}})) +
        Say("\"count \" + string(part_particles_count(sys))") +
        "effect_create_below(ef_explosion, 50, 100, 2, c_white);"
        "effect_create_above(ef_explosion, 150, 100, 2, c_white); }"
        "if (steps == 4) {" +
        Say("\"fx\" + " + Pixels({{50, 100}, {150, 100}})) +
        "effect_clear();" + Say("\"cleared \" + string(part_particles_count(1)) + \" \" + string(part_particles_count(2))") +
        "game_end(); }";
    game.objects = {Obj("Back", {On(kDraw, 0, rect("c_red", "0, 0, 39, 39"))}, 20),
                    Obj("Front", {On(kDraw, 0, rect("c_blue", "30, 0, 69, 39") + rect("c_blue", "40, 90, 160, 110"))}, 0),
                    Obj("Ctl", {On(kCreate, 0, create), On(kStep, 0, step)}, -50)};
    game.rooms = {MakeRoom("room", {Put(0, 0), Put(1, 0), Put(2, 0)})};
    game.rooms[0].colour = 0;

    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    // red alone; the system (depth 10) over red (20); blue (0) over the system; the room's colour
    EXPECT_EQ(ChosenLines(run.out, {"px", "count ", "cleared "}),
              (Lines{"px 255 65280 16711680 0 ", "count 1", "cleared 0 0"}))
        << run.out;
    Lines fx = ChosenLines(run.out, {"fx"});
    ASSERT_EQ(fx.size(), 1u) << run.out;
    // The effect below stays behind the depth-0 rectangle; the one above lightens it.
    EXPECT_EQ(fx[0].substr(0, 12), "fx 16711680 ") << fx[0];
    EXPECT_NE(fx[0], "fx 16711680 16711680 ");
}
