// A game that asks for more than the process's memory holds: surfaces, backgrounds, strings and a
// particle system are refused (their failure value, or a draw skipped with a console line) and the
// game goes on to its end.
//
// The release build runs the engine under an address-space limit (prlimit --as), the way a full
// machine refuses memory. AddressSanitizer reserves terabytes of address space for its shadow, so
// under it such a limit cannot even start the engine: there the allocator refuses every single block
// past a size instead (allocator_may_return_null, max_allocation_size_mb), which takes the engine
// down the same refusing paths, and the particle memory is set low enough for a system to pass the
// draw's share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "scenario.h"
#include "source_game.h"
#include "test_paths.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Each loop asks until it is refused (a bound stops a machine that holds everything) and says how
// many it got and what the refusal answered.
const char* const kGreedyStep = R"(
steps += 1;
if (steps == 2) {
    n = 0; sf = 0;
    while (n < 64) { sf = surface_create(8192, 8192); if (sf < 0) break; kept[n] = sf; n += 1; }
    small = surface_create(16, 16);
    resized = surface_resize(small, 8192, 8192);
    show_debug_message("surfaces " + string(n < 64) + " " + string(sf) + " resize " + string(resized) + " "
                       + string(surface_get_width(small)));
    for (i = 0; i < n; i += 1) surface_free(kept[i]);
    surface_free(small);

    n = 0; b = 0;
    while (n < 256) { b = background_create_colour(4096, 4096, c_red); if (b < 0) break; backs[n] = b; n += 1; }
    g = background_create_gradient(4096, 4096, c_red, c_blue, 0);
    show_debug_message("backgrounds " + string(n < 256) + " " + string(b) + " gradient " + string(g));
    for (i = 0; i < n; i += 1) background_delete(backs[i]);

    // Two copies of s fit beside it (the operands pushed); a join of both does not.
    s = string_repeat(string_repeat("a", 1048576), real(environment_get_variable("QV_TEST_STRING_MB")));
    t = s + s;
    show_debug_message("join " + string(string_length(t)) + " " + string(string_length(s) > 0));
    t = string_insert(s, s, 2);
    show_debug_message("insert " + string(string_length(t)));
    s = ""; t = "";

    sys = part_system_create();
    pt = part_type_create();
    part_type_shape(pt, pt_shape_pixel);
    part_type_life(pt, 1000, 1000);
    asks[0] = 4000000; asks[1] = 1000000; asks[2] = 400000;
    for (i = 0; i < 3 && part_particles_count(sys) == 0; i += 1) part_particles_create(sys, 10, 10, pt, asks[i]);
    show_debug_message("particles " + string(part_particles_count(sys) > 0));
}
if (steps == 5) { show_debug_message("the end"); game_end(); }
)";

} // namespace

TEST(MemoryLimit, WhatTheMemoryCannotHoldIsRefusedAndTheGameGoesOn) {
    GameWriter game;
    game.objects = {Obj("Ctl", {On(kCreate, 0, "steps = 0;"), On(kStep, 0, kGreedyStep)})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    std::string path = dir.file("data.win");
    game.WriteFile(path);
    std::string log = dir.file("log");
    std::vector<std::string> engine = {QV_ENGINE_BINARY, "-game", path, "-debugoutput", log};
    ScenarioRun run;
    if (kAddressSanitizer) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        std::string options = std::string(asan ? asan : "") + ":allocator_may_return_null=1:max_allocation_size_mb=48";
        run = RunProgram(engine[0], {engine.begin() + 1, engine.end()}, dir.path(), 120000,
                         {"ASAN_OPTIONS=" + options, "QV_PARTICLE_MEMORY_MB=32", "QV_TEST_STRING_MB=32"});
    } else {
        std::vector<std::string> args = {"--as=" + std::to_string(int64_t(4) << 30), "--"};
        args.insert(args.end(), engine.begin(), engine.end());
        run = RunProgram("/usr/bin/prlimit", args, dir.path(), 300000, {"QV_TEST_STRING_MB=650"});
    }
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"surfaces ", "backgrounds ", "join ", "insert ", "particles ", "the end"}),
              (Lines{"surfaces 1 -1 resize 0 16", "backgrounds 1 -1 gradient -1", "join 0 1", "insert 0",
                     "particles 1", "the end"}))
        << run.out << run.err;
    // Each refusal says so on the console; the particle draw once, not every frame.
    // A surface is refused by the pixel copy's allocation or, under the address-space limit, by the
    // device itself (its out-of-video-memory code).
    EXPECT_TRUE(run.out.find("CreateTexture failed - out of memory for 8192x8192") != std::string::npos ||
                run.out.find("CreateTexture failed - 8876017c") != std::string::npos)
        << run.out;
    for (const char* line : {"background_create_gradient: out of memory for 4096x4096",
                             "Out of memory joining strings of ", "string_insert: out of memory for "})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    Lines skipped = ChosenLines(run.out, {"part_system_drawit :: "});
    ASSERT_EQ(skipped.size(), 1u) << run.out;
    EXPECT_NE(skipped[0].find("particles would pass the "), std::string::npos) << skipped[0];
}
