// Games that reach outside the step: HTTP against the loopback server, buffer saves and loads in
// groups, secure saves, and surfaces read into buffers. Each prints json_encode(async_load) from its
// asynchronous events.
#include <gtest/gtest.h>

#include <algorithm>

#include "scenario.h"
#include "source_game.h"
#include "support/http_server.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

constexpr uint32_t kEventHttp = 62, kEventSaveLoad = 72;

// Prints async_load for every result (progress events say "status": 1) and ends after `results` of them.
gamepack::ObjectEvent PrintResults(uint32_t number, int results) {
    // string_pos gives 0 when the text is absent, so only events without "status": 1 are printed
    // and counted. The search matches a prefix, so 1.0 counts as progress too, while
    // "http_status": 100 does not match because the quote must stand right before status. A
    // finished save or load also reports status 1.0, which is why the save test has a handler of
    // its own. The object's create event must set global.results to 0 first.
    return On(kOther, number,
              "var j; j = json_encode(async_load);"
              "if (string_pos('\"status\": 1', j) == 0) {" +
                  Say("\"result \" + j") + "global.results += 1; if (global.results == " + std::to_string(results) +
                  ") game_end(); }");
}

// Two requests to the loopback server run to their events, and a third with a scheme other than
// HTTP is turned down at the call.
TEST(AsyncScenario, HttpResultsComeBackAsEvent62) {
    LoopbackHttpServer server;
    GameWriter game;
    game.objects = {Obj("Client", {On(kCreate, 0,
                                      "global.results = 0;"
                                      "a = http_get(\"" + server.Url("/fixed") + "\");"
                                      "b = http_get(\"" + server.Url("/empty") + "\");" +
                                          Say("\"ids \" + string(a) + \" \" + string(b) + \" \" + "
                                              "string(http_get(\"ftp://127.0.0.1/\"))") +
                                          Say("\"outside \" + string(async_load)")),
                                   PrintResults(kEventHttp, 2)})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    // The game ends only from its second result, so a lost event shows up here as a timeout.
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    // Ids count up from 0. The ftp address gets -1 and raises no event, so the handler waits for
    // two results, not three. Outside an asynchronous event async_load reads as -1.
    EXPECT_EQ(ChosenLines(run.out, {"ids ", "outside "}), (Lines{"ids 0 1 -1", "outside -1"}));
    Lines results = ChosenLines(run.out, {"result "});
    ASSERT_EQ(results.size(), 2u) << run.out;
    // Sorting makes the checks independent of which request finishes first: the line for id 0
    // comes to stand before the line for id 1.
    std::sort(results.begin(), results.end());
    // The keys in the map's own order; response_headers is the handle of the header map.
    EXPECT_NE(results[0].find("\"http_status\": 200"), std::string::npos) << results[0];
    EXPECT_NE(results[0].find("\"id\": 0"), std::string::npos) << results[0];
    EXPECT_NE(results[0].find("\"result\": \"hello loopback\""), std::string::npos) << results[0];
    EXPECT_NE(results[0].find("\"status\": 0"), std::string::npos) << results[0];
    EXPECT_NE(results[0].find("\"response_headers\": "), std::string::npos) << results[0];
    // The request for /empty ends with status -1 but still raises its event, which the count of
    // two relies on.
    EXPECT_NE(results[1].find("\"id\": 1"), std::string::npos) << results[1];
    EXPECT_NE(results[1].find("\"status\": -1"), std::string::npos) << results[1];
}

// Two saves in a group, then a load from a file shipped beside the game, then the secure save.
TEST(AsyncScenario, BufferGroupsAndSecureSaves) {
    GameWriter game;
    // Six bytes, the string with its closing zero. The script asks for "level.bin" without the
    // directory, and the load finds it under default/.
    game.sideFiles = {{"default/level.bin", {'l', 'e', 'v', 'e', 'l', 0}}};
    // Writing "saved" as a string takes six bytes with its zero, hence the save size of 6. The
    // buffer for the load starts at one byte and can grow, and size -1 asks for the whole file. It
    // is read only after both results, when the load has surely finished.
    game.objects = {Obj("Saver", {On(kCreate, 0,
                                     "global.results = 0;"
                                     "b = buffer_create(16, 1, 1); buffer_write(b, 11, \"saved\");"
                                     "buffer_async_group_begin(\"slots\");"
                                     "buffer_save_async(b, \"a.sav\", 0, 6); buffer_save_async(b, \"b.sav\", 0, 6);" +
                                         Say("\"group \" + string(buffer_async_group_end())") +
                                         "into = buffer_create(1, 1, 1);" +
                                         Say("\"load \" + string(buffer_load_async(into, \"level.bin\", 0, -1))") +
                                         "m = json_decode('{\"level\": 3}'); ds_map_secure_save(m, \"s.dat\");" +
                                         Say("\"secure \" + json_encode(ds_map_secure_load(\"s.dat\"))")),
                                  On(kOther, kEventSaveLoad,
                                     Say("\"result \" + json_encode(async_load)") +
                                         "global.results += 1; if (global.results == 2) {" +
                                         Say("\"read \" + buffer_read(into, 11)") + "game_end(); }")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    // The group's two saves share id 0 and one event, so with the load there are two results. The
    // secure line comes before them because it is printed inside the create event, and the load's
    // result arrives ahead of the group's.
    EXPECT_EQ(ChosenLines(run.out, {"group ", "load ", "result ", "read ", "secure "}),
              (Lines{"group 0", "load 1", "secure { \"level\": 3.0 }", "result { \"error\": 0.0, \"id\": 1.0, \"status\": 1.0 }",
                     "result { \"error\": 0.0, \"id\": 0.0, \"status\": 1.0 }", "read level"}));
}

// The script has no game_end, so only the error raised by the load inside the save group can end
// the run; a game that accepted the mix would time out.
TEST(AsyncScenario, MixingSavesAndLoadsInAGroupEndsTheGame) {
    GameWriter game;
    game.objects = {Obj("Mixer", {On(kCreate, 0,
                                     "b = buffer_create(4, 1, 1); buffer_async_group_begin(\"g\");"
                                     "buffer_save_async(b, \"x\", 0, 4); buffer_load_async(b, \"x\", 0, 4);")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE((run.out + run.err + run.log).find("mixing async save and loads in the same group"), std::string::npos)
        << run.out << run.err;
}

// The surface read-back is installed at start-up: a cleared surface lands in the buffer.
TEST(AsyncScenario, SurfacePixelsIntoABuffer) {
    GameWriter game;
    // A 4 by 2 surface at four bytes a pixel fills the 32-byte fixed buffer exactly. Offsets 0 and
    // 2 are the first pixel's blue and red, and offset 31 is the last pixel's alpha (7 * 4 + 3),
    // so the final peek shows that the copy reached the end.
    game.objects = {Obj("Grabber", {On(kCreate, 0,
                                       "s = surface_create(4, 2); surface_set_target(s); draw_clear(c_red);"
                                       "surface_reset_target(); b = buffer_create(32, 0, 1);"
                                       "buffer_get_surface(b, s, 0, 0, 0);" +
                                           Say("\"pixel \" + string(buffer_peek(b, 0, 1)) + \" \" + "
                                               "string(buffer_peek(b, 2, 1)) + \" \" + string(buffer_peek(b, 31, 1))") +
                                           "game_end();")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    // Blue, green, red, alpha in memory.
    EXPECT_EQ(ChosenLines(run.out, {"pixel "}), (Lines{"pixel 0 255 255"}));
}

} // namespace
