// Games that use the platform services from script: the in-app store with the null store players get
// and with the fake store, callbacks a platform posts between steps, and a launcher that runs a second
// game from its save area and gets control back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "bindings/iap_store.h"
#include "bindings/platform_services.h"
#include "in_process.h"
#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

constexpr uint32_t kEventIap = 66;

// Gives script text, not a value: Field("type") is string(ds_map_find_value(iap_data, "type")),
// which the game evaluates when the event runs.
std::string Field(const char* key) { return "string(ds_map_find_value(iap_data, \"" + std::string(key) + "\"))"; }

// iap_activate is called twice, yet one event comes. The status goes from -2 before the first call
// to 0 after it and to -1 in the event. Waiting until step 3 puts the acquire after that event, as
// the expected order of the lines requires.
TEST(ServicesScenario, NullStoreAnswersUnavailableOnceThenIgnoresRequests) {
    GameWriter game;
    game.objects = {Obj("Shop", {On(kCreate, 0,
                                    "global.steps = 0;" + Say("\"before \" + string(iap_status())") +
                                        "iap_activate(ds_list_create());" + Say("\"after \" + string(iap_status())") +
                                        "iap_activate(ds_list_create());"),
                                 On(kOther, kEventIap,
                                    Say("\"event \" + " + Field("type") + " + \" \" + " + Field("status") +
                                        " + \" status \" + string(iap_status())")),
                                 On(kStep, 0,
                                    "global.steps += 1; if (global.steps == 3) {" +
                                        Say("\"acquire \" + string(iap_acquire(\"none\", \"\"))") +
                                        "iap_event_queue(); }")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    InProcessRun run = PlayInProcess(dir, game, [](int) { return true; }, 20);
    EXPECT_EQ(ChosenLines(run.out, {"before ", "after ", "event ", "acquire "}),
              (Lines{"before -2", "after 0", "event 0 -1 status -1", "acquire -1"}))
        << run.out;
    EXPECT_NE(run.out.find("BILLING: Request deferred, store isn't available right now"), std::string::npos);
    EXPECT_NE(run.out.find("BILLING(R): Error, product none does not exist"), std::string::npos);
    // The deprecated name stops the game in the step it is called.
    EXPECT_NE((run.out + run.err).find("IAP routine has been deprecated"), std::string::npos) << run.out << run.err;
    // Neither the callback nor the scripts end this game by themselves, so a count below 6 shows
    // that the error in step 3 did.
    EXPECT_LT(run.frames, 6);
}

TEST(ServicesScenario, FakeStorePurchaseReachesInstancesThatExistedAndCallbacksRun) {
    GameWriter game;
    game.scripts = {{"cb", Say("\"callback \" + string(argument0) + \" \" + string(argument1) + \" \" + "
                               "string(argument_count)")}};
    // On event 0 the Shop makes object 1, the Listener, and then requests the purchase. The
    // Listener did not exist when event 0 went out, so its first line is for event 2. global.made
    // keeps a second event 0 from buying again, and ending at step 8 leaves time for the purchase
    // and for the callback posted at frame 3.
    game.objects = {
        Obj("Shop",
            {On(kCreate, 0,
                "global.steps = 0; global.made = false;"
                "l = ds_list_create(); m = ds_map_create(); ds_map_add(m, \"id\", \"gem\"); ds_list_add(l, m);"
                "iap_activate(l);" +
                    Say("\"push \" + string(push_local_notification(0, 0, \"a\", \"b\")) + \" \" + "
                        "string(push_get_first_local_notification(0))")),
             On(kOther, kEventIap,
                "t = ds_map_find_value(iap_data, \"type\");" + Say("\"shop \" + string(t)") +
                    "if (t == 0 && !global.made) { global.made = true; instance_create(0, 0, 1);"
                    "iap_acquire(\"gem\", \"p\"); }"
                    "if (t == 2) " +
                    Say("\"purchase \" + " + Field("index") + " + \" \" + " + Field("response") +
                        " + \" \" + string(iap_is_purchased(\"gem\"))")),
             On(kStep, 0, "global.steps += 1; if (global.steps == 8) game_end();")}),
        Obj("Listener", {On(kOther, kEventIap, Say("\"listener \" + " + Field("type")))}),
    };
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    IAPFakeStore store;
    IAP_SetStore(&store);
    InProcessRun run = PlayInProcess(dir, game, [](int frame) {
        if (frame == 3) {
            // A stray value ahead of the request is dropped; the request still runs, once.
            VMValue values[] = {MakeString("junk"), MakeReal(0), MakeReal(2), MakeReal(10), MakeString("s")};
            // After the junk the values read as script index 0, which is cb, then the argument
            // count 2, then the arguments 10 and "s"; hence the line "callback 10 s 2". The 5 has
            // to match the length of the array.
            PostScriptCallbackValues(5, values);
            for (VMValue& v : values) FreeValue(&v);
        }
        return true;
    });
    // The store is a local object, so it has to be taken out before the function ends. This stands
    // ahead of the checks because a failing ASSERT returns from the test at once.
    IAP_SetStore(nullptr);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(ChosenLines(run.out, {"push ", "shop ", "purchase ", "listener ", "callback "}),
              (Lines{"push 0 -1", "shop 0", "shop 2", "purchase 0 0 1", "listener 2", "callback 10 s 2"}))
        << run.out;
    EXPECT_NE(run.out.find("Push notification functionality not supported on this platform"), std::string::npos);
    // One request comes from iap_activate and one from iap_acquire. The size is asserted first
    // because the next line indexes the second.
    ASSERT_EQ(store.requests.size(), 2u);
    EXPECT_EQ(store.requests[1].payload, "p");
}

// Game A launches game B from its save area; B ends and A runs again.
TEST(ServicesScenario, LauncherRunsASecondGameFromTheSaveAreaAndComesBack) {
    ScratchDir dir;
    GameWriter b;
    b.header.projectName = "B";
    b.objects = {Obj("Run", {On(kCreate, 0,
                                Say("\"B restarted \" + string(player_restarted()) + \" args '\" + "
                                    "player_launch_args() + \"'\"") +
                                    "game_end();")})};
    b.rooms = {MakeRoom("room", {Put(0, 0)})};
    std::filesystem::create_directories(dir.file("data/Game"));
    ASSERT_TRUE(b.WriteFile(dir.file("data/Game/b.win")));

    GameWriter a;
    // The first run launches B and the run after B ends; without the branch on player_restarted()
    // the two games would start each other without end.
    a.objects = {Obj("Launcher",
                     {On(kCreate, 0,
                         Say("\"A restarted \" + string(player_restarted()) + \" args '\" + player_launch_args() + "
                             "\"'\"") +
                             "if (player_restarted()) game_end(); else "
                             "show_debug_message(\"run \" + string(player_run(\"b.win\", \"bsave\", 0, 0)));")})};
    a.rooms = {MakeRoom("room", {Put(0, 0)})};
    InProcessRun run = PlayInProcess(dir, a, [](int) { return true; }, 60, {"qvplayer://start/"});
    // "run 0" comes before B's line because player_run returns and lets the event finish before
    // the switch. The launch argument has lost its scheme and closing slash, and the remaining
    // "start" reaches B and then A again. B reports itself as restarted too, although this is its
    // first run.
    EXPECT_EQ(ChosenLines(run.out, {"A restarted", "B restarted", "run "}),
              (Lines{"A restarted 0 args 'start'", "run 0", "B restarted 1 args 'start'", "A restarted 1 args 'start'"}))
        << run.out << run.err;
    Lines restart = ChosenLines(run.out, {"-game "});
    // One such command line is printed, for the switch to B, and none for the way back. It names
    // B's file in A's save area and, after -exit, A's own data.win as the game to return to.
    ASSERT_EQ(restart.size(), 1u) << run.out;
    EXPECT_NE(restart[0].find("/data/Game/b.win\" -exit \""), std::string::npos) << restart[0];
    EXPECT_NE(restart[0].find("/data.win\""), std::string::npos) << restart[0];
}

} // namespace
