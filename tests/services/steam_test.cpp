// The Steam layer over the scripted back end (and the absent one a player's machine has): start-up,
// the per-step pump, statistics, leaderboards, cloud files, workshop, screenshots and shutdown, reached
// through the steam_ built-ins as a game calls them.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <filesystem>

#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "games/scenario.h"
#include "games/source_game.h"
#include "runtime/game_file.h"
#include "services/async_fixture.h"
#include "services/steam.h"
#include "services/steam_fake.h"

namespace {

// A value of an event map by its text key.
VMValue MapValue(int map, const char* key) {
    // A missing map and a missing key both give -999, so an absent entry shows up as an odd number
    // instead of a crash. The temporary key is freed after the lookup. The value comes back as a
    // plain copy of the entry, so a string in it still belongs to the map and the caller must not
    // free it.
    CDS_Map* m = g_DsMapPool.Get(map);
    VMValue k = MakeString(key);
    DsMapEntry* e = m ? m->FindValue(&k) : nullptr;
    FreeValue(&k);
    return e ? e->value : MakeReal(-999);
}
std::string SteamMapText(int map, const char* key) {
    // The text is copied into a std::string, so it can be kept after the map itself has gone.
    VMValue v = MapValue(map, key);
    return VMValue_Kind(v) == VALUE_STRING && v.str ? v.str : "(not a string)";
}

// Steam started on the fake (a negative application id writes no steam_appid.txt beside the tests).
class SteamLayer : public AsyncBuiltinFixture, public BuiltinCalls {
protected:
    // The order matters: old Steam state is cleared, the built-ins register with the id at 0, then
    // the fake goes in, and only then is Steam started with a non-zero id.
    void SetUp() override {
        CaptureStdout([] { Steam_ResetForTests(); });
        g_GameHeader.steamAppId = 0; // Steam left alone while the built-ins register
        AsyncBuiltinFixture::SetUp();
        Steam_SetBackend(&fake);
        // The header field is unsigned, so -480 is stored as 4294966816 and counts as negative
        // once it is read back as signed.
        g_GameHeader.steamAppId = static_cast<uint32_t>(-480);
        // Being called from SetUp and not from a constructor, this reaches a derived fixture's
        // override, and what that changes in the fake is in place before Steam_Init looks at it.
        Prepare();
        startLog = CaptureStdout([] { Steam_Init(); });
        // The fields are read out while the event is being delivered, so a test can check them
        // after the step without touching the map.
        onEvent = [this](const DeliveredEvent& e) {
            Scores s;
            s.id = MapValue(e.map, "id").val;
            s.status = MapValue(e.map, "status").val;
            s.count = MapValue(e.map, "num_entries").val;
            VMValue name = MapValue(e.map, "lb_name");
            // The kind is kept in the text because a failed download carries a number where a name
            // would be. std::to_string prints six decimals, so a real 0 becomes "real 0.000000".
            s.name = VMValue_Kind(name) == VALUE_STRING ? SteamMapText(e.map, "lb_name")
                                                        : "real " + std::to_string(name.val);
            VMValue entries = MapValue(e.map, "entries");
            s.entries = VMValue_Kind(entries) == VALUE_STRING ? SteamMapText(e.map, "entries")
                                                              : "real " + std::to_string(entries.val);
            scores.push_back(s);
        };
    }
    void TearDown() override {
        // Steam is reset while the fake is still in place, and the back end is detached
        // afterwards. The fake is a member of the fixture, so a pointer left behind would dangle
        // once the test object is destroyed.
        CaptureStdout([] { Steam_ResetForTests(); });
        Steam_SetBackend(nullptr);
        g_GameHeader.steamAppId = 0;
        AsyncBuiltinFixture::TearDown();
    }
    // Set-up of the fake before Steam starts.
    virtual void Prepare() {}

    // One step: the Steam pump, then the asynchronous stage.
    std::string Step() {
        // The pump has to come first: an answer it turns into an event is then delivered in the
        // same step, as the missing board test expects.
        return CaptureStdout([] {
            Steam_Update();
            Run_AsyncEvents();
        });
    }
    // The statistics arrive.
    void ReceiveStats() {
        // The ASSERT leaves this helper only, not the test that called it, so a test goes on after
        // a failure here with the failure recorded.
        fake.DeliverStats();
        ASSERT_NE(Step().find("Received stats and achievements from Steam\n"), std::string::npos);
    }
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }


    // What a delivered event 69 carried.
    struct Scores {
        // A status of 0 comes with scores and -1 with a failed download, whose count is 0.
        double id = 0, status = 0, count = 0;
        std::string name, entries; // "real <value>" when not a string
    };
    // Filled in delivery order, one element for each event handled, so scores[0] belongs to
    // events[0].
    std::vector<Scores> scores;

    FakeSteam fake;
    std::string startLog;
};

TEST_F(SteamLayer, StartsOnTheBackEndAndAnswersItsQueries) {
    // Start-up ran in SetUp, so its output has to be looked up in the captured log.
    EXPECT_NE(startLog.find("Steam_Init\n"), std::string::npos) << startLog;
    EXPECT_EQ(startLog.find("steamfile:"), std::string::npos) << "a negative id writes no file";
    EXPECT_TRUE(fake.hooked);
    EXPECT_EQ(Real("steam_initialised"), 1);
    EXPECT_EQ(Text("steam_get_persona_name"), "Player One");
    EXPECT_EQ(Real("steam_get_quota_total"), 1000000);
    EXPECT_EQ(Real("steam_get_quota_free"), 999000);
    // A double cannot hold this id exactly: at this size neighbouring values lie 16 apart, so the
    // literal itself becomes 76561197960287936. The comparison is between rounded values and does
    // not prove the last digits.
    EXPECT_EQ(Real("steam_get_user_steam_id"), 76561197960287930.0);
    fake.ownedDlc = {1234};
    EXPECT_EQ(Real("steam_user_owns_dlc", {1233.6}), 1); // rounded
    // Owning and being installed are separate answers: 1234 was added to the owned list alone.
    EXPECT_EQ(Real("steam_user_installed_dlc", {1234}), 0);

    // The overlay page is truncated; pages outside 0 to 5 open nothing.
    EXPECT_EQ(Real("steam_activate_overlay", {2.9}), 1);
    EXPECT_EQ(Real("steam_activate_overlay", {6}), 0);
    EXPECT_EQ(Real("steam_activate_overlay", {-1}), 0);
    // One entry after three calls: 2.9 became page 2, "Players", while 6 and -1 never reached the
    // back end.
    EXPECT_EQ(fake.overlayPages, std::vector<std::string>{"Players"});
    SteamResult overlay;
    overlay.id = kSteamOverlayActivated;
    overlay.flag = true;
    // Posting just queues the result in the fake. The layer's own flag changes when Steam_Update
    // handles it, hence the 0 before the step and the 1 after it.
    fake.Post(overlay);
    EXPECT_EQ(Real("steam_is_overlay_activated"), 0) << "callbacks wait for the pump";
    EXPECT_EQ(Step(), "Steam overlay now active\n");
    EXPECT_EQ(Real("steam_is_overlay_activated"), 1);

    // A second start-up while started only says so.
    std::string again = CaptureStdout([] { Steam_Init(); });
    EXPECT_EQ(again, "Steam already initialised\n");

    // Wrong arguments: the checker's report and the preset answer.
    VMValue r = Call("steam_file_read", {5});
    EXPECT_TRUE(Reported("Illegal argument type")) << printed;
    EXPECT_EQ(VMValue_Kind(r), VALUE_STRING);
    EXPECT_STREQ(r.str ? r.str : "", "");
    // The string returned by Call belongs to the test, so it is released here.
    FreeValue(&r);
    // The preset answer depends on the built-in: an empty string for the file read above, -1 for
    // this one.
    EXPECT_EQ(Real("steam_upload_score", {"board"}), -1);
    EXPECT_TRUE(Reported("Illegal argument count")) << printed;
}

// Runs the same start-up with two names withheld. Prepare is called before Steam_Init, so the
// failure is already in startLog when the test body begins.
class SteamMissingEntryPoints : public SteamLayer {
    void Prepare() override { fake.missingEntryPoints = {"SteamUtils", "SteamAPI_UnregisterCallResult"}; }
};

TEST_F(SteamMissingEntryPoints, LogsEveryMissingNameAndStaysUnstarted) {
    // The match stops before the error number, which is left unchecked. Looking for both names
    // shows that the lookup carries on after the first miss instead of stopping there.
    EXPECT_NE(startLog.find("ERROR: Failed to find function SteamUtils error "), std::string::npos)
        << startLog;
    EXPECT_NE(startLog.find("ERROR: Failed to find function SteamAPI_UnregisterCallResult error "),
              std::string::npos);
    EXPECT_NE(startLog.find("SteamInit failed: Failed to find steam api functions\n"), std::string::npos);
    // steam_initialised gives a plain 0 here, whereas other queries give their preset -1 when
    // Steam did not start.
    EXPECT_EQ(Real("steam_initialised"), 0);
    EXPECT_EQ(Real("steam_is_user_logged_on"), -1);
    // The failure is for the whole process.
    EXPECT_EQ(CaptureStdout([] { Steam_Init(); }), "Steam already initialised\n");
}

TEST_F(SteamLayer, StatisticsWaitForTheirArrivalAndAreStoredEachStepUntilAccepted) {
    // Until the statistics arrive a change is refused with 0 and is not remembered for later: the
    // fake has no achievement and the next step stores nothing.
    EXPECT_EQ(Real("steam_set_achievement", {"WIN"}), 0);
    EXPECT_EQ(Real("steam_reset_all_stats"), 0);
    EXPECT_EQ(Real("steam_stats_ready"), 0);
    EXPECT_TRUE(fake.achieved.empty());
    EXPECT_EQ(Step(), "") << "nothing changed: nothing stored";

    // A received callback for another game is not ours.
    SteamResult other;
    // The result is a success and differs from ours in the game id alone, so a silent step shows
    // that the id is checked before the statistics count as ready.
    other.id = kSteamUserStatsReceived;
    other.gameId = 999;
    other.result = 1;
    fake.Post(other);
    EXPECT_EQ(Step(), "");
    ReceiveStats();
    EXPECT_EQ(Real("steam_stats_ready"), 1);

    EXPECT_EQ(Real("steam_set_achievement", {"WIN"}), 1);
    EXPECT_EQ(Real("steam_get_achievement", {"WIN"}), 1);
    // The change marks the statistics as unsaved and the pump sends them. An accepted store clears
    // the mark, so the following step is silent.
    EXPECT_EQ(Step(), "StoreStats called\n");
    EXPECT_EQ(Step(), "") << "stored: clean again";

    // A refused store is tried again every step until it is accepted.
    fake.storeRefusals = 2;
    struct Case {
        double value;
        int32_t stored;
    } cases[] = {{3.5, 4}, {2.5, 2}, {-2.5, -2}, {7.49, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(Real("steam_set_stat_int", {"kills", c.value}), 1);
        EXPECT_EQ(fake.intStats["kills"], c.stored) << c.value;
    }
    EXPECT_EQ(Real("steam_get_stat_int", {"kills"}), 7);
    // Four values were set without a step in between, yet each step makes a single store call,
    // because the mark covers the statistics as a whole.
    EXPECT_EQ(Step(), "StoreStats called\n");
    EXPECT_EQ(Step(), "StoreStats called\n");
    EXPECT_EQ(Step(), "StoreStats called\n");
    EXPECT_EQ(Step(), "");
    EXPECT_EQ(fake.storeCalls, 4);

    EXPECT_EQ(Real("steam_set_stat_float", {"speed", 1.25}), 1);
    // 1.25 has an exact binary form, so it survives a trip through a float and can be compared for
    // equality.
    EXPECT_EQ(Real("steam_get_stat_float", {"speed"}), 1.25);
    EXPECT_EQ(Real("steam_get_stat_float", {"unknown"}), 0);
    // The average is the amount over the length of the session: 10 / 4 = 2.5.
    EXPECT_EQ(Real("steam_set_stat_avg_rate", {"rate", 10, 4}), 1);
    EXPECT_EQ(Real("steam_get_stat_avg_rate", {"rate"}), 2.5);
    EXPECT_EQ(Real("steam_clear_achievement", {"WIN"}), 1);
    EXPECT_EQ(Real("steam_get_achievement", {"WIN"}), 0);
    EXPECT_EQ(Real("steam_reset_all_stats_achievements"), 1);
    EXPECT_EQ(fake.resets, 1);

    SteamResult stored;
    stored.id = kSteamUserStatsStored;
    // This id is accepted as ours, unlike 999 above, so the result code is looked at. It is not 1,
    // the value used for success, and the validation message follows.
    stored.gameId = 480;
    stored.result = 8;
    fake.Post(stored);
    EXPECT_NE(Step().find("StoreStats - some failed to validate\n"), std::string::npos);
}

TEST_F(SteamLayer, UploadsToAnUnknownBoardWaitForOneFindAndGoOutNewestFirst) {
    fake.boards["hiscores"] = 7;
    fake.boardEntries[7] = 2;
    // The score is sent as an integer, 10 in the log below. Truncating and rounding halves to even
    // both give 10, so this value does not tell them apart.
    EXPECT_EQ(Real("steam_upload_score", {"hiscores", 10.5}), 1);
    EXPECT_EQ(Real("steam_upload_score", {"hiscores", 20}), 1);
    double id = Real("steam_download_scores", {"hiscores", 1, 10});
    EXPECT_GE(id, 0);
    // The first use starts the find and the other two requests join the same queue. Nothing is
    // uploaded yet because the board's handle is still unknown.
    EXPECT_EQ(fake.findCalls, 1);
    EXPECT_TRUE(fake.uploads.empty());

    std::string log = Step();
    // The find is answered in this step and the queue is then emptied from its newest end: the
    // download asked for last, then 20, then 10.
    EXPECT_EQ(ChosenLines(log, {"found", "Sending"}),
              (std::vector<std::string>{
                  "found leaderboard: hiscores",
                  "Sending queued LB get: hiscores, " + std::to_string(static_cast<int>(id)) + ", 0, 1, 10 ",
                  "Sending queued LB post: hiscores, 20 ", "Sending queued LB post: hiscores, 10 "}))
        << log;
    EXPECT_TRUE(events.empty()) << "the scores come at the next step";
    log = Step();
    EXPECT_NE(log.find("uploaded score 20 to lb hiscores\n"), std::string::npos) << log;
    EXPECT_NE(log.find("got scores for lb:hiscores 2 entries\n"), std::string::npos) << log;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number, 69);
    // The id returned when the download was requested comes back in the event, which lets a game
    // match answers to requests.
    EXPECT_EQ(scores[0].id, id);
    EXPECT_EQ(scores[0].status, 0);
    EXPECT_EQ(scores[0].count, 2);
    EXPECT_EQ(scores[0].name, "hiscores");
    EXPECT_EQ(fake.uploads.size(), 2u);

    // Now known: the next upload goes out at once, without a find.
    EXPECT_EQ(Real("steam_upload_score", {"hiscores", 30}), 1);
    EXPECT_EQ(fake.findCalls, 1);
    EXPECT_EQ(ChosenLines(Step(), {"uploaded"}),
              std::vector<std::string>{"uploaded score 30 to lb hiscores"});
}

TEST_F(SteamLayer, FailedFindsAndUploadsAreRetriedUntilTheyGoThrough) {
    fake.boards["b"] = 3;
    // One failure of each kind gives four steps: the find fails and is repeated, the board is
    // found and the score sent, the upload is rejected and sent again, the upload succeeds.
    fake.findIoFailures = 1;
    fake.uploadRejections = 1;
    Real("steam_upload_score", {"b", 5});
    EXPECT_EQ(Step(), "IO Error finding leaderboard \"b\" - retrying\n");
    // The second find is made within the step that reported the error, so the retry does not wait
    // for another step.
    EXPECT_EQ(fake.findCalls, 2);
    std::string log = Step();
    EXPECT_NE(log.find("Sending queued LB post: b, 5 \n"), std::string::npos) << log;
    log = Step();
    EXPECT_EQ(log, "Failed to upload score 5 to \"b\"\nRetrying upload...\n");
    EXPECT_EQ(Step(), "uploaded score 5 to lb b\n");
}

TEST_F(SteamLayer, CreatingTwiceMakesOneCallAndEveryLeaderboardNeedsALogOn) {
    EXPECT_EQ(Real("steam_create_leaderboard", {"new", 1, 0}), 1);
    // The first create is still unanswered here. The repeat reports success but joins the pending
    // request, and the create after the board is found makes no call either.
    EXPECT_EQ(Real("steam_create_leaderboard", {"new", 1, 0}), 1);
    EXPECT_EQ(fake.findOrCreateCalls, 1);
    EXPECT_NE(Step().find("found leaderboard: new\n"), std::string::npos);
    EXPECT_EQ(Real("steam_create_leaderboard", {"new", 1, 0}), 1);
    EXPECT_EQ(fake.findOrCreateCalls, 1);

    fake.loggedOn = false;
    EXPECT_EQ(Real("steam_create_leaderboard", {"x", 1, 0}), 0);
    EXPECT_TRUE(Reported("Create leaderboard failed: must be logged on\n"));
    EXPECT_EQ(Real("steam_upload_score", {"x", 1}), 0);
    EXPECT_TRUE(Reported("Upload score failed: must be logged on\n"));
    // A refused download gives -1 and not the 0 of the other two, since its normal result is a
    // request id and those start from 0.
    EXPECT_EQ(Real("steam_download_friends_scores", {"x"}), -1);
    EXPECT_TRUE(Reported("Download scores failed: must be logged on\n"));
}

TEST_F(SteamLayer, BoardNamesAreTheirFirst128Bytes) {
    const std::string name(200, 'L');
    fake.boards[name.substr(0, 128)] = 5;
    Real("steam_upload_score", {name, 1});
    // Both names agree in their first 128 bytes and differ after that, so they lead to the same
    // queue: one find, then two posts.
    Real("steam_upload_score", {name.substr(0, 128) + "other", 2});
    EXPECT_EQ(fake.findCalls, 1);
    std::string log = Step();
    EXPECT_EQ(ChosenLines(log, {"Sending"}).size(), 2u) << log;
}

TEST_F(SteamLayer, AMissingBoardFailsItsQueuedDownloadsAtTheNextStep) {
    double id = Real("steam_download_scores_around_user", {"nowhere", -5, 5});
    Real("steam_upload_score", {"nowhere", 1});
    EXPECT_TRUE(events.empty());
    // One step is enough here: the pump handles the failed find and queues the events, and the
    // asynchronous stage of the same step delivers them.
    std::string log = Step();
    EXPECT_NE(log.find("Failed to find leaderboard \"nowhere\"\n"), std::string::npos) << log;
    // The queued upload is dropped without an event of its own. Only the download reports its
    // failure.
    EXPECT_EQ(log.find("Sending"), std::string::npos) << log;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].number, 69);
    EXPECT_EQ(scores[0].id, id);
    EXPECT_EQ(scores[0].status, -1);
    EXPECT_EQ(scores[0].count, 0);
    // On failure the name and the entries are the number 0, not empty strings, so a game has to
    // check the status before using them as text.
    EXPECT_EQ(scores[0].name, "real 0.000000");
    EXPECT_EQ(scores[0].entries, "real 0.000000");
    // The entry is gone: a new use finds again.
    Real("steam_upload_score", {"nowhere", 1});
    EXPECT_EQ(fake.findCalls, 2);
}

TEST_F(SteamLayer, DownloadedScoresAreAtMostAHundredWithTheirNamesEscaped) {
    fake.boards["big"] = 9;
    fake.boardEntries[9] = 250;
    const std::string longName(1000, 'n');
    // Users 1000 and 1001 are the first two entries of the list. One name needs its quotes and
    // backslash escaped, and the other is long enough to show that names are not cut.
    fake.friendNames[1000] = "say \"hi\" \\ o/";
    fake.friendNames[1001] = longName;
    // Creating the board and taking a step makes it known beforehand, so the download goes out
    // directly and its answer arrives in the very next step.
    Real("steam_create_leaderboard", {"big", 0, 0});
    Step();
    Real("steam_download_scores", {"big", 1, 250});
    EXPECT_NE(Step().find("got scores for lb:big 100 entries\n"), std::string::npos);
    ASSERT_EQ(scores.size(), 1u);
    EXPECT_EQ(scores[0].name, "big");
    EXPECT_EQ(scores[0].count, 100);
    const std::string& entries = scores[0].entries;
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // text begins with this prefix.
    ASSERT_EQ(entries.rfind(
                  "{\n\"entries\": [\n{ \"name\":\"say \\\"hi\\\" \\\\ o/\" , \"score\":500 , \"rank\":1 },\n"
                  "{ \"name\":\"" +
                      longName + "\" , \"score\":499 , \"rank\":2 },\n",
                  0),
              0u)
        << entries.substr(0, 200);
    EXPECT_EQ(Count(entries, "{ \"name\""), 100u);
    // Scores fall by one for each rank, 501 - rank, so rank 100 has 401. The last entry has no
    // comma after it, and a user without a known name gets an empty one.
    const std::string last = "},\n{ \"name\":\"\" , \"score\":401 , \"rank\":100 }\n]}";
    // Without this check a shorter text would make the subtraction below wrap around, and substr
    // would throw instead of the test failing cleanly.
    ASSERT_GT(entries.size(), last.size());
    EXPECT_EQ(entries.substr(entries.size() - last.size()), last);
}

TEST_F(SteamLayer, CloudFilesAreWrittenClampedReadAndSynced) {
    // The third argument limits the length: 3 keeps "abc", 99 is cut down to the 6 bytes there
    // are, and -1 is refused without creating a file.
    EXPECT_EQ(Real("steam_file_write", {"f", "abcdef", 3}), 1);
    EXPECT_EQ(fake.cloud["f"], "abc");
    EXPECT_EQ(fake.synced, std::vector<std::string>{"f:-1"});
    EXPECT_EQ(Real("steam_file_write", {"g", "abcdef", 99}), 1);
    EXPECT_EQ(fake.cloud["g"], "abcdef");
    EXPECT_EQ(Real("steam_file_write", {"h", "abcdef", -1}), 0);
    EXPECT_EQ(fake.cloud.count("h"), 0u);
    EXPECT_EQ(Real("steam_file_size", {"g"}), 6);
    EXPECT_EQ(Real("steam_file_exists", {"g"}), 1);
    EXPECT_EQ(Text("steam_file_read", {"g"}), "abcdef");

    // Empty and missing files both read as "", so the printed message is what tells them apart.
    fake.cloud["empty"] = "";
    EXPECT_EQ(Text("steam_file_read", {"empty"}), "");
    EXPECT_EQ(printed, "") << "an empty file reads without a word";
    EXPECT_EQ(Text("steam_file_read", {"none"}), "");
    EXPECT_EQ(printed, "File read failed: file does not exist\n");
    EXPECT_EQ(Real("steam_file_delete", {"g"}), 1);
    EXPECT_EQ(Real("steam_file_exists", {"g"}), 0);

    // A local file: from the save area first, else beside the game.
    WriteFileText(area.game() + "/local.txt", "from the game");
    EXPECT_EQ(Real("steam_file_write_file", {"c", "local.txt"}), 1);
    EXPECT_EQ(fake.cloud["c"], "from the game");
    EXPECT_EQ(Real("steam_file_write_file", {"c", "absent.txt"}), 0);
    // The whole output is compared, which works because printed holds just what the latest call
    // wrote.
    EXPECT_EQ(printed, "Failed to find local file absent.txt\n");
}

TEST_F(SteamLayer, SharesAndWorkshopPublishesWaitForTheirAnswers) {
    fake.cloud["level"] = "data";
    fake.cloud["shot"] = "png";
    EXPECT_EQ(Real("steam_file_share", {"missing"}), 0);
    EXPECT_EQ(printed, "File share failed: \"missing\" does not exist, must write first\n");
    // The 1 means that the request was accepted. Whether the share worked is known at the next
    // step.
    EXPECT_EQ(Real("steam_file_share", {"level"}), 1);
    EXPECT_EQ(Step(), "File share success\n");

    // An empty preview shares one file; a second publish is refused until the first is answered.
    fake.shares.clear();
    EXPECT_EQ(Real("steam_publish_workshop_file", {"level", "", "My level", "A level"}), 1);
    EXPECT_EQ(fake.shares, std::vector<std::string>{"level"});
    EXPECT_EQ(Real("steam_publish_workshop_file", {"level", "", "Again", ""}), 0);
    EXPECT_EQ(printed, "Workshop publish already in progress...\n");
    // Publishing takes two steps: the first receives the share's answer and sends the publish, the
    // second receives the publish's answer. The empty part in the recorded text is the absent
    // preview.
    EXPECT_EQ(Step(), "File share success\n");
    EXPECT_EQ(fake.publishes, std::vector<std::string>{"level||My level"});
    EXPECT_EQ(Step(), "workshop publish success\n");

    // One failed share of two: no publish, and a new publish is accepted.
    fake.failingShares = {"shot"};
    EXPECT_EQ(Real("steam_publish_workshop_file", {"level", "shot", "T", "D"}), 1);
    std::string log = Step();
    EXPECT_NE(log.find("File share failed with error: 2\n"), std::string::npos) << log;
    // Still the one publish from before: a single failed share is enough to give this one up, even
    // though the other file was shared.
    EXPECT_EQ(fake.publishes.size(), 1u);
    EXPECT_EQ(Real("steam_publish_workshop_file", {"level", "", "T", "D"}), 1);
    // The preview does not exist either, but the check for a publish in progress comes first and
    // decides the message.
    EXPECT_EQ(Real("steam_publish_workshop_file", {"level", "nope", "T", "D"}), 0);
    EXPECT_EQ(printed, "Workshop publish already in progress...\n");
    // One step answers the share and the next the publish. After both, the same call gets past the
    // busy check and reports the missing file.
    Step();
    Step();
    EXPECT_EQ(Real("steam_publish_workshop_file", {"level", "nope", "T", "D"}), 0);
    EXPECT_EQ(printed, "Write file \"nope\" to remote storage first\n");
}

TEST_F(SteamLayer, ScreenshotsAreRequestedByTheCallbackAndSentFromTheSaveArea) {
    EXPECT_EQ(Real("steam_is_screenshot_requested"), 0);
    SteamResult request;
    request.id = kSteamScreenshotRequested;
    fake.Post(request);
    Step();
    EXPECT_EQ(Real("steam_is_screenshot_requested"), 1);
    // Reading the request clears it, so a game sees each request once and must act on the first 1.
    EXPECT_EQ(Real("steam_is_screenshot_requested"), 0);

    std::filesystem::create_directories(area.save());
    // The save path already ends in a separator, so the name is appended directly, unlike the game
    // path in the cloud file test.
    WriteFileText(area.save() + "shot.png", "png");
    EXPECT_EQ(Real("steam_send_screenshot", {"shot.png", 640, 480}), 1);
    ASSERT_EQ(fake.screenshots.size(), 1u);
    EXPECT_EQ(fake.screenshots[0], area.save() + "shot.png");
    EXPECT_EQ(Real("steam_send_screenshot", {"none.png", 640, 480}), -1);
    EXPECT_EQ(printed, "steam_send_screenshot: failed to find file none.png\n");
}

// No step is taken before the shutdown, so an upload, a download, a create and a publish are all
// still waiting when it happens.
TEST_F(SteamLayer, ShutdownFreesQueuedRequestsAndAGameSwitchStartsAgain) {
    fake.boards["q"] = 4;
    Real("steam_upload_score", {"q", 1});
    Real("steam_download_scores", {"q", 1, 5});
    Real("steam_create_leaderboard", {"other", 0, 0});
    fake.cloud["f"] = "x";
    Real("steam_publish_workshop_file", {"f", "", "t", "d"});
    EXPECT_EQ(CaptureStdout([] { Steam_Shutdown(); }), "Steam_Shutdown\n");
    EXPECT_EQ(fake.shutdowns, 1);
    EXPECT_EQ(Real("steam_initialised"), 0);
    // After shutdown the answer is the preset -1, not the 0 given by a running layer whose user is
    // logged off.
    EXPECT_EQ(Real("steam_upload_score", {"q", 1}), -1);
    EXPECT_EQ(Step(), "") << "answers after shutdown reach nobody";
    EXPECT_TRUE(events.empty()) << "queued downloads stay undelivered";

    // The next game of the process asks for Steam again.
    std::string log = CaptureStdout([] { InitQVLFunctions(); });
    EXPECT_NE(log.find("Steam_Init\n"), std::string::npos) << log;
    EXPECT_EQ(Real("steam_initialised"), 1);
}

// The engine by itself: no library, so every built-in answers as on a machine without Steam.
TEST(SteamAbsent, AGameFromTheStoreRunsWithoutSteamAndWritesItsAppId) {
    using namespace source_game;
    ScratchDir dir;
    std::string engine = dir.file("quillvane");
    // The engine, its data file and the working directory share the scratch folder, so
    // steam_appid.txt is written there and not into the source tree.
    std::filesystem::copy_file(QV_ENGINE_BINARY, engine);
    gamepack::GameWriter game;
    game.header.steamAppId = 480;
    // The object prints the answers as it is created and then calls game_end, so the program
    // finishes by itself and does not run into the time limit.
    game.objects = {
        Obj("Probe", {On(kCreate, 0,
                         Say("\"init \" + string(steam_initialised())") +
                             Say("\"quota \" + string(steam_get_quota_total())") +
                             Say("\"persona [\" + steam_get_persona_name() + \"]\"") +
                             Say("\"ach \" + string(steam_set_achievement(\"A\"))") + "game_end();")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    game.WriteFile(dir.file("data.win"));
    ScenarioRun run = RunProgram(engine, {"-game", dir.file("data.win")}, dir.path());
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(ReadFileText(dir.file("steam_appid.txt")), "480");
    // The lines are compared in order: the id file is written before the library is loaded, and
    // the game starts despite the failure. The "Steam" pattern picks up both Steam_Init and
    // SteamInit failed.
    EXPECT_EQ(ChosenLines(run.out, {"steamfile:", "Steam", "ERROR: Failed to load", "init ", "quota ",
                                    "persona ", "ach "}),
              (std::vector<std::string>{"steamfile:" + dir.file("steam_appid.txt"), "Steam_Init",
                                        "ERROR: Failed to load steam_api.dll error 2",
                                        "SteamInit failed: Error loading steam_api.dll", "init 0", "quota -1",
                                        "persona []", "ach -1"}))
        << run.out;

    // A negative id asks for Steam without writing the file.
    std::filesystem::remove(dir.file("steam_appid.txt"));
    game.header.steamAppId = static_cast<uint32_t>(-480);
    game.WriteFile(dir.file("data.win"));
    run = RunProgram(engine, {"-game", dir.file("data.win")}, dir.path());
    EXPECT_FALSE(std::filesystem::exists(dir.file("steam_appid.txt")));
    EXPECT_NE(run.out.find("SteamInit failed: Error loading steam_api.dll\n"), std::string::npos) << run.out;
}

// In one process: after a failed start-up a game switch only says Steam was tried.
TEST(SteamAbsent, AFailedStartIsNotTriedAgainInTheProcess) {
    // Start-up is remembered for the whole process, so whatever earlier tests did has to be
    // cleared before a first attempt can be seen.
    CaptureStdout([] { Steam_ResetForTests(); });
    g_GameHeader.steamAppId = static_cast<uint32_t>(-7);
    std::string first = CaptureStdout([] { Steam_Init(); });
    EXPECT_NE(
        first.find(
            "ERROR: Failed to load steam_api.dll error 2\nSteamInit failed: Error loading steam_api.dll\n"),
        std::string::npos)
        << first;
    // Even with the id at 0 the second call answers that Steam was started, so the remembered
    // attempt is checked before the id. IsInitialised still says false, which keeps having tried
    // apart from having succeeded.
    g_GameHeader.steamAppId = 0;
    EXPECT_EQ(CaptureStdout([] { Steam_Init(); }), "Steam already initialised\n");
    EXPECT_FALSE(Steam_IsInitialised());
    // The reset forgets the failed attempt, and with the id at 0 the last call then has no reason
    // to start Steam or print anything.
    CaptureStdout([] { Steam_ResetForTests(); });
    // Without an id and never asked for, Steam is left alone.
    EXPECT_EQ(CaptureStdout([] { Steam_Init(); }), "");
}

} // namespace
