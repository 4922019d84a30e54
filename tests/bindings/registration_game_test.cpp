/*
 * Runs small generated games to see whether the built-ins they name can be bound while the game
 * loads. GameCalling writes the names into the function chunk, and RunGame starts the player and
 * collects its output and exit code. Names from many families must bind with the registration
 * steps logged in order, while a name that is not registered must end the run with code 1.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "games/scenario.h"

using gamepack::ChunkContext;
using gamepack::GameWriter;

namespace {

// A game whose function chunk names the given built-ins (with no call sites).
GameWriter GameCalling(const std::vector<std::string>& names) {
    GameWriter game;
    game.header.roomOrder = {0};
    // The names are copied into the callback, so it does not depend on the caller's vector staying
    // alive.
    game.SetChunk("FUNC", [names](ChunkContext& c) {
        for (const std::string& name : names) {
            c.StringRef(name);
            c.U32(0);
            c.U32(0);
        }
    });
    return game;
}

} // namespace

TEST(RegistrationGame, BuiltInsOfEveryFamilyBindAndTheStepsAreLogged) {
    ScratchDir dir;
    ScenarioRun run = RunGame(
        dir, GameCalling({"show_debug_message", "ds_list_create", "network_create_socket",
                          "steam_initialised", "iap_status", "physics_world_create", "vertex_format_begin",
                          "win8_livetile_tile_clear", "external_define", "buffer_create", "d3d_start"}));
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ((run.log + run.err).find("Unable to find function"), std::string::npos) << run.log << run.err;
    std::vector<std::string> steps = {
        "InitQVLFunctions", "HighScore..", "Game..",       "Math..",        "Graphic..",
        "Action..",         "File..",      "Resource..",   "Interaction..", "3D..",
        "Particle..",       "Misc..",      "DS..",         "Sound..",       "Physics..",
        "Gamepad..",        "Buffers..",   "Networking..", "Shaders..",     "InitPushFunctions...",
        "Nubo..",           "Fini"};
    std::vector<std::string> logged;
    // "Fini" is also how "Finished PrepareGame()" begins, so those lines are taken out before the
    // order is compared.
    for (const std::string& line : ChosenLines(run.log, steps))
        if (line.rfind("Finished", 0) != 0) logged.push_back(line);
    EXPECT_EQ(logged, steps) << run.log;
    EXPECT_FALSE(ChosenLines(run.log, {"Finished PrepareGame()"}).empty()) << run.log << run.err;
}

TEST(RegistrationGame, AnUnknownNameOrANativeCallInSteamModeFailsTheLoad) {
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, GameCalling({"show_debug_message", "no_such_function"}));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE((run.log + run.err).find("Unable to find function no_such_function"), std::string::npos)
        << run.log << run.err;

    // The native call names are registered only outside Steam mode: external_define binds in the
    // test above, which runs without this switch.
    run = RunGame(dir, GameCalling({"external_call"}), {"-steam"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE((run.log + run.err).find("Unable to find function external_call"), std::string::npos)
        << run.log << run.err;
}
