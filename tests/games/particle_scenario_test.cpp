// Particles in a played game: systems stepped by the game and drawn between instances by depth, and
// the effect systems behind and in front of everything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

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

// Eight systems asked for 16 million particles each (a gigabyte of records apiece), half through
// part_particles_create and half through emitter bursts, under a particle memory of 64 MiB: each ask
// is refused with a console line, asks that fit are made until the memory is full, the game goes on,
// and the engine's resident memory (a stats line each frame) grows by no more than the limit.
TEST(ParticleScenario, EightSystemsAskingSixteenMillionEachRunOnWithinTheParticleMemory) {
    GameWriter game;
    const std::string create =
        "t = part_type_create(); steps = 0;"
        "for (i = 0; i < 8; i += 1) { s[i] = part_system_create(); part_system_automatic_draw(s[i], false);"
        "  e = part_emitter_create(s[i]);"
        "  part_emitter_region(s[i], e, 0, 10, 0, 10, ps_shape_rectangle, ps_distr_linear); }";
    const std::string step =
        "steps += 1;"
        "if (steps == 4) { for (i = 0; i < 8; i += 1) {"
        "  if (i mod 2 == 0) part_particles_create(s[i], 0, 0, t, 16000000);"
        "  else part_emitter_burst(s[i], 0, t, 16000000); } }"
        "if (steps == 5) for (i = 0; i < 8; i += 1) part_particles_create(s[i], 0, 0, t, 200000);"
        "if (steps == 8) { total = 0; for (i = 0; i < 8; i += 1) total += part_particles_count(s[i]);" +
        Say("\"made \" + string(total)") + "game_end(); }";
    game.objects = {Obj("Ctl", {On(kCreate, 0, create), On(kStep, 0, step)})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};

    ScratchDir dir;
    setenv("QV_PARTICLE_MEMORY_MB", "64", 1);
    setenv("QV_STATS", "0.001", 1);
    ScenarioRun run = RunGame(dir, game);
    unsetenv("QV_PARTICLE_MEMORY_MB");
    unsetenv("QV_STATS");
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    // 200,000 records are 12.2 MiB: five systems get them.
    Lines refused = ChosenLines(run.out, {"part_"});
    ASSERT_EQ(refused.size(), 11u) << run.out;
    EXPECT_EQ(refused[0], "part_particles_create :: 16000000 particles would pass the particle memory of 64 MiB; none created");
    EXPECT_EQ(refused[1], "part_emitter_burst :: 16000000 particles would pass the particle memory of 64 MiB; none created");
    EXPECT_EQ(refused[8], "part_particles_create :: 200000 particles would pass the particle memory of 64 MiB; none created");
    EXPECT_EQ(ChosenLines(run.out, {"made "}), Lines{"made 1000000"}) << run.out;
    long long low = -1, high = -1;
    for (const std::string& line : ChosenLines(run.err, {"stats: "})) {
        size_t at = line.find("rss_kib=");
        ASSERT_NE(at, std::string::npos) << line;
        long long kib = std::atoll(line.c_str() + at + 8);
        low = low < 0 ? kib : std::min(low, kib);
        high = std::max(high, kib);
    }
    ASSERT_GT(low, 0) << run.err;
    EXPECT_LE(high - low, (64 + 32) * 1024) << run.err;
}
