// The platform-service family on a machine without stores, achievement services or ads: the in-app
// store machine with the null and fake stores, the achievement cache's file and poster, the service
// members' checks and fixed answers, opening web pages, push notifications and the Windows 8 names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "bindings/achievement_cache.h"
#include "bindings/iap_store.h"
#include "bindings/platform_services.h"
#include "builtin_call.h"
#include "data/async_requests.h"
#include "foundation/save_area_fixture.h"
#include "platform/os_shell.h"
#include "script/constants.h"

namespace {

// Joins the built-in call helpers to the store machine. A test calls members by name and reads
// what they report in printed. Replies from a store are queued, so they take effect only once Pump
// has run; a status read before that still shows the old state.
class PlatformServices : public BuiltinCall {
protected:
    void SetUp() override {
        // The store state is global to the process. Tests expect iap_status to start at -2, so
        // whatever an earlier test left is dropped first.
        IAP_Shutdown();
        BuiltinCall::SetUp();
    }
    void TearDown() override {
        // Test bodies hand over a store that is a local variable, and it is already gone when this
        // runs. The pointer is cleared before the shutdown so that nothing can reach the dead
        // object.
        IAP_SetStore(nullptr);
        IAP_Shutdown();
        BuiltinCall::TearDown();
    }
    // Runs one pass over the queued store events and returns what it printed. Output of the events
    // is found here, while the reports of a direct call are in printed.
    std::string Pump() {
        return CaptureStdout([] { IAP_ProcessEvents(); });
    }
    // A map of the given fields, as games build their product lists.
    int Map(const std::vector<std::pair<const char*, Arg>>& fields) {
        int map = static_cast<int>(Real("ds_map_create"));
        for (const auto& [key, value] : fields) Call("ds_map_add", {map, key, value});
        return map;
    }
    // Turns a map value into text that also shows its kind: a string comes back as it is, a real
    // as "#" and its whole part, and anything else, such as a missing key, as "undefined". So "#0"
    // is the number 0, while "0.99" can only have been stored as text.
    std::string Find(int map, const char* key) {
        VMValue v = Call("ds_map_find_value", {map, key});
        std::string text = VMValue_Kind(v) == VALUE_STRING ? std::string(v.str ? v.str : "")
                           : VMValue_Kind(v) == VALUE_REAL ? "#" + std::to_string(static_cast<int>(v.val))
                                                           : "undefined";
        // The text was copied above, so the value can be released before returning.
        FreeValue(&v);
        return text;
    }
    // Products "a" (price 0.99, "itemType" only) and "b" (price 3, "type" and "itemType").
    void ActivateWithProducts() {
        // The order of the list matters: "a" becomes product 0 and "b" product 1, and tests look
        // them up by these indices as well as by id.
        int list = static_cast<int>(Real("ds_list_create"));
        int a = Map({{"id", "a"}, {"price", 0.99}, {"itemType", "consumable"}});
        int b = Map({{"id", "b"}, {"price", 3.0}, {"type", "durable"}, {"itemType", "other"}});
        Call("ds_list_add", {list, a});
        Call("ds_list_add", {list, b});
        Call("iap_activate", {list});
    }
};

TEST_F(PlatformServices, NullStoreAnswersOnceThatItIsUnavailable) {
    // The status goes from -2 before activation to 0 while the answer is awaited, and the null
    // store's answer of -1 shows only after Pump.
    EXPECT_EQ(Real("iap_status"), -2);
    ActivateWithProducts();
    EXPECT_EQ(Real("iap_status"), 0);
    // Comes while the first activation is still unanswered, so it is put off instead of being
    // handled at once.
    Call("iap_activate", {std::string("{}")});
    EXPECT_TRUE(Reported("BILLING: Request deferred, store isn't available right now")) << printed;
    Pump();
    EXPECT_EQ(Real("iap_store_status"), -1);

    // An unknown product is refused before a slot is taken, which is why the acquire of "a" after
    // it still gets slot 0.
    EXPECT_EQ(Real("iap_acquire", {"nothing", ""}), -1);
    EXPECT_TRUE(Reported("BILLING(R): Error, product nothing does not exist")) << printed;
    // A known product still gets its purchase slot; the store then ignores the request.
    EXPECT_EQ(Real("iap_acquire", {"a", ""}), 0);
    EXPECT_TRUE(Reported("BILLING: Request ignored; Store is not available")) << printed;
    EXPECT_EQ(Real("iap_is_purchased", {"a"}), 0);
    // Wrong kinds are reported with the member's own message, whereas a wrong number of arguments,
    // as in the last call here, gives the general count message.
    Call("iap_acquire", {5.0, ""});
    EXPECT_TRUE(Reported("Illegal argument to iap_acquire() - product_id must be a string")) << printed;
    Call("iap_consume", {5.0});
    EXPECT_TRUE(Reported("Illegal argument to iap_consume() - product_id must be a string")) << printed;
    Call("iap_acquire", {"a"});
    EXPECT_TRUE(Reported("Illegal argument count")) << printed;
}

TEST_F(PlatformServices, ProductRecordsFromGameMaps) {
    ActivateWithProducts();
    int out = Map({});
    // A product is named by index or by id. Index 2 is one past the last of the two products and
    // gives 0.
    EXPECT_EQ(Real("iap_product_details", {0, out}), 1);
    EXPECT_EQ(Find(out, "id"), "a");
    // Prices are handed out as text with two decimals: 0.99 stays "0.99" and the 3.0 of product
    // "b" becomes "3.00".
    EXPECT_EQ(Find(out, "price"), "0.99");
    EXPECT_EQ(Find(out, "type"), "consumable"); // "itemType" stands in for a missing "type"
    EXPECT_EQ(Find(out, "title"), "undefined"); // absent texts are left out
    EXPECT_EQ(Find(out, "verified"), "#0");
    // The same map is filled again, so this also shows that the fields of "a" are replaced by
    // those of "b".
    EXPECT_EQ(Real("iap_product_details", {"b", out}), 1);
    EXPECT_EQ(Find(out, "price"), "3.00");
    EXPECT_EQ(Find(out, "type"), "durable");
    EXPECT_EQ(Real("iap_product_details", {2, out}), 0);

    int list = static_cast<int>(Real("ds_list_create"));
    Call("iap_enumerate_products", {list});
    EXPECT_EQ(Real("ds_list_size", {list}), 2);
    EXPECT_EQ(Text("ds_list_find_value", {list, 1}), "b");
}

TEST_F(PlatformServices, FakeStorePurchasesAndConsumesByToken) {
    IAPFakeStore store;
    // The store has to be in place before activation, since the request goes to whichever store is
    // set at that time.
    IAP_SetStore(&store);
    ActivateWithProducts();
    Pump();
    EXPECT_EQ(Real("iap_status"), 1);

    EXPECT_EQ(Real("iap_acquire", {"a", "first"}), 0);
    // Status 2 lasts as long as a purchase is waiting for its reply; it is back at 1 once both
    // purchases are answered.
    EXPECT_EQ(Real("iap_status"), 2);
    // The second purchase waits for the first reply.
    EXPECT_EQ(Real("iap_acquire", {"a", "second"}), 1);
    EXPECT_TRUE(Reported("BILLING: Request deferred")) << printed;
    // Two passes are needed. The first handles the reply to "first" and sends the deferred request
    // for slot 1; the second handles the reply to that one.
    std::string out = Pump();
    EXPECT_NE(out.find("BILLING: Executing deferred request=1"), std::string::npos) << out;
    Pump();
    EXPECT_EQ(Real("iap_status"), 1);
    EXPECT_EQ(Real("iap_is_purchased", {"a"}), 1);

    int map = Map({});
    ASSERT_EQ(Real("iap_purchase_details", {1, map}), 1);
    // The fake store numbers its tokens from 1 while slots count from 0, so slot 1 holds token-2
    // and the order id "order-1" leads to slot 0 with token-1.
    EXPECT_EQ(Find(map, "token"), "token-2");
    EXPECT_EQ(Find(map, "payload"), "second");
    EXPECT_EQ(Find(map, "status"), "#0");
    EXPECT_EQ(Find(map, "receipt"), ""); // all eight keys, absent texts as empty strings
    EXPECT_EQ(Real("ds_map_size", {map}), 8);
    EXPECT_EQ(Real("iap_purchase_details", {"order-1", map}), 1);
    EXPECT_EQ(Find(map, "token"), "token-1");

    // The store consumes the purchase holding token-1; the other purchase of "a" stays.
    Call("iap_consume", {"a"});
    out = Pump();
    EXPECT_NE(out.find("BILLING(R): Product a has been consumed"), std::string::npos) << out;
    EXPECT_NE(out.find("BILLING(R): Invalidating purchase 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("Invalidating purchase 1"), std::string::npos) << out;
    // Only slot 0 turns invalid. Slots are not moved up, so the remaining purchase is still found
    // at index 1, and "a" still counts as purchased because of it.
    EXPECT_EQ(Real("iap_purchase_details", {0, map}), 0);
    EXPECT_EQ(Real("iap_purchase_details", {1, map}), 1);
    EXPECT_EQ(Real("iap_is_purchased", {"a"}), 1);
    // The activation, two purchases and one consume make four requests. Index 2 is therefore the
    // purchase that was deferred, and it must have kept its own payload and slot while it waited.
    ASSERT_EQ(store.requests.size(), 4u);
    EXPECT_EQ(store.requests[2].payload, "second");
    EXPECT_EQ(store.requests[2].purchaseIndex, 1);
}

// Two slots can hold one order id (a store reply names its slot): the lookup by order id takes the first.
TEST_F(PlatformServices, PurchaseDetailsByOrderIdTakeTheFirstSlot) {
    IAPFakeStore store;
    IAP_SetStore(&store);
    ActivateWithProducts();
    Pump();
    // The first two replies name no slot and go to slots 0 and 1. The third names slot 1 and
    // overwrites "other" there, which leaves "dup" in both slots.
    for (const char* json : {R"({"productId": "a", "orderId": "dup", "purchaseToken": "t-a"})",
                             R"({"productId": "b", "orderId": "other", "purchaseToken": "t-b"})",
                             R"({"productId": "b", "orderId": "dup", "purchaseToken": "t-b2", "purchaseIndex": 1})"})
        ASSERT_TRUE(IAP_PostPurchase(json));
    Pump();
    int map = Map({});
    ASSERT_EQ(Real("iap_purchase_details", {1, map}), 1);
    EXPECT_EQ(Find(map, "token"), "t-b2"); // slot 1 now holds the order id too
    // Both slots match now; slot 0 wins, so the token is the one from the first reply.
    ASSERT_EQ(Real("iap_purchase_details", {"dup", map}), 1);
    EXPECT_EQ(Find(map, "token"), "t-a");
}

TEST_F(PlatformServices, MalformedStoreJsonIsDroppedWhenPosted) {
    // Pairs each posting function with the line it must print. All three get the same JSON, cut
    // off after the key, and the line quotes that text back.
    struct Case {
        bool (*post)(const char*);
        const char* line;
    } cases[] = {
        {IAP_PostPurchase, "BILLING: FATAL ERROR Purchase data malformed {\"productId\": "},
        {IAP_PostProductDetails, "BILLING: FATAL ERROR Product details data malformed {\"productId\": "},
        {IAP_PostConsume, "BILLING: FATAL ERROR Consume data malformed {\"productId\": "},
    };
    for (const Case& c : cases) {
        // Starts as true so that the false checked below can only come from the call.
        bool queued = true;
        std::string out = CaptureStdout([&] { queued = c.post("{\"productId\": "); });
        EXPECT_FALSE(queued);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    // Nothing was queued, so the pass has nothing to print and the status is still that of a store
    // never activated.
    EXPECT_EQ(Pump(), "");
    EXPECT_EQ(Real("iap_status"), -2);
}

TEST_F(PlatformServices, DeprecatedStoreNamesStopTheGame) {
    Call("iap_event_queue");
    EXPECT_TRUE(Reported("IAP routine has been deprecated")) << printed;
    // The report alone is not enough: the error must also have been raised as one that ends the
    // game.
    EXPECT_TRUE(g_ErrorsStopped);
}

// Achievement cache -----------------------------------------------------------------------------

std::string Record(int32_t type, const std::string& name, uint32_t value) {
    std::string r(reinterpret_cast<const char*>(&type), 4);
    r += name;
    r.push_back('\0');
    r.append(reinterpret_cast<const char*>(&value), 4);
    return r;
}

// Gives the bit pattern of a float, not its rounded value, because a record has one 32-bit field
// for whole numbers and floats alike. For example, 2.5f becomes 0x40200000.
uint32_t FloatBits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Gives each test an empty cache and its own save area. The list and the post hooks are global, so
// both are put back afterwards.
class AchievementCache : public testing::Test {
protected:
    void SetUp() override {
        AchievementCache_Reset();
        // Tests write the cache file themselves before anything is saved, so its folder must exist
        // already.
        LoadSave_CreateParentFolders(File().c_str());
    }
    void TearDown() override {
        AchievementCache_SetPostHooks({});
        AchievementCache_Reset();
    }
    std::string File() const { return area.save() + kAchievementCacheFile; }
    SaveAreaFixture area;
};

TEST_F(AchievementCache, FileRoundTripsByteForByteAndDropsACutRecord) {
    const std::string records = Record(1, "abcde", 100) + Record(2, "score", FloatBits(2.5f));
    // The whole third record would be 4 + 3 + 1 + 4 = 12 bytes. Nine of them leave the type, the
    // name, its zero and a single byte of the value.
    WriteFileText(File(), records + Record(3, "cut", 7).substr(0, 9)); // ends inside the value
    AchievementCache_Load();
    auto entries = AchievementCache_Entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "abcde");
    EXPECT_EQ(entries[0].value, 100u);
    EXPECT_EQ(entries[1].type, 2);
    // A run that ends before the game played a step leaves the file as it was.
    ShutdownNuboFunctions();
    EXPECT_EQ(ReadFileText(File()).size(), records.size() + 9);
    // One update counts as a played step. From then on the shutdown may write, and it writes just
    // the two whole records.
    AchievementCache_Update();
    ShutdownNuboFunctions();
    EXPECT_EQ(ReadFileText(File()), records);

    // A name without its terminator is dropped the same way.
    AchievementCache_Reset();
    // The length is given because the text contains zero bytes, at which a plain C string would
    // end.
    WriteFileText(File(), records + std::string("\x01\0\0\0abc", 7));
    AchievementCache_Load();
    EXPECT_EQ(AchievementCache_Entries().size(), 2u);
    // Saving directly, unlike the end of a run here, writes an empty list out as an empty file.
    AchievementCache_Reset();
    AchievementCache_Save();
    EXPECT_EQ(ReadFileText(File()), "");
}

// The end of a run writes the file only when the list is not what it holds (no file stands for an
// empty list): on a slow disk each write at the end counts.
TEST_F(AchievementCache, TheEndOfARunWritesTheFileOnlyWhenTheListChanged) {
    // Identifies the file itself rather than its content, as rewriting the same bytes would go
    // unnoticed by a comparison of text. The result is -1 when there is no file.
    auto inode = [&] {
        struct stat st {};
        return stat(File().c_str(), &st) == 0 ? static_cast<long>(st.st_ino) : -1L;
    };
    // No file and nothing cached: none is made.
    AchievementCache_Load();
    // Without this step the shutdown would leave the file alone for a different reason, and the
    // check would prove nothing about the list.
    AchievementCache_Update();
    ShutdownNuboFunctions();
    EXPECT_EQ(inode(), -1);

    // A file the list matches stays the very file it was (a write would replace it).
    const std::string records = Record(1, "abcde", 100);
    WriteFileText(File(), records);
    long before = inode();
    AchievementCache_Reset();
    AchievementCache_Load();
    AchievementCache_Update();
    ShutdownNuboFunctions();
    EXPECT_EQ(inode(), before);

    // A list that is not what the file holds (a record cut short was dropped) is written.
    WriteFileText(File(), records + "\x01");
    AchievementCache_Reset();
    AchievementCache_Load();
    AchievementCache_Update();
    ShutdownNuboFunctions();
    EXPECT_EQ(ReadFileText(File()), records);
}

// Shared by both post hooks, which capture nothing and so need a global to count in.
int g_posts = 0;

TEST_F(AchievementCache, PosterMovesAFailureToTheTailAndWaits) {
    AchievementCache_Add(1, "first", 1);
    AchievementCache_Add(3, "second", FloatBits(1.5f));
    g_posts = 0;
    // Each hook counts the call and answers false; the outcome of a post is then set by the test
    // through AchievementCache_SetState.
    AchievementCache_SetPostHooks({[](const char*, int) { return ++g_posts, false; },
                                   [](int, const char*, float) { return ++g_posts, false; }});
    // Disabled: nothing is posted.
    AchievementCache_Update();
    EXPECT_EQ(g_posts, 0);
    EXPECT_EQ(AchievementCache_State(), 0);

    // Once enabled, an update posts the head, "first". State 3 reports a failure, so the next
    // update moves it behind "second" and the wait begins.
    AchievementCache_SetEnabled(true);
    AchievementCache_Update();
    EXPECT_EQ(g_posts, 1);
    AchievementCache_SetState(3);
    AchievementCache_Update();
    EXPECT_EQ(AchievementCache_Entries()[1].name, "first");
    int steps = 0;
    // Runs until the second post. The bound of 1000 ends the loop if that post never comes, and
    // the check on steps then fails.
    while (g_posts == 1 && steps < 1000) {
        AchievementCache_Update();
        ++steps;
    }
    EXPECT_EQ(steps, 602); // 601 steps of waiting, then the post
    EXPECT_EQ(AchievementCache_State(), 1);
    // State 2 reports success, and the next update removes the posted head. That is "second" by
    // now, so the entry that failed earlier is the one left.
    AchievementCache_SetState(2);
    AchievementCache_Update();
    ASSERT_EQ(AchievementCache_Entries().size(), 1u);
    EXPECT_EQ(AchievementCache_Entries()[0].name, "first");
}

TEST_F(AchievementCache, UnknownTypeAtTheHeadIsDroppedAndTheLimitHolds) {
    AchievementCache_Add(7, "odd", 0);
    AchievementCache_Add(1, "kept", 2);
    AchievementCache_SetEnabled(true);
    AchievementCache_Update();
    // The drop takes a single update, ends in state 4 and writes the file right away, without
    // waiting for the shutdown.
    EXPECT_EQ(AchievementCache_State(), 4);
    EXPECT_EQ(ReadFileText(File()), Record(1, "kept", 2));

    // Loading goes through the same limit: of 2,050 records 2,049 are kept, and more are refused.
    AchievementCache_Reset();
    std::string file;
    // The value counts up from 0 so that the last entry kept tells where loading stopped: 2,049
    // entries end with the value 2048.
    for (int i = 0; i < 2050; ++i) file += Record(1, "a", i);
    WriteFileText(File(), file);
    AchievementCache_Load();
    EXPECT_EQ(AchievementCache_Entries().size(), 2049u);
    EXPECT_EQ(AchievementCache_Entries().back().value, 2048u);
    EXPECT_FALSE(AchievementCache_Add(1, "b", 0));
    AchievementCache_Reset();
    EXPECT_TRUE(AchievementCache_Add(1, "b", 0));
}

// Service members ---------------------------------------------------------------------------------

TEST_F(PlatformServices, ServiceMembersCheckTheirArgumentsAndGiveFixedAnswers) {
    // Slot 5 is refused and slot 4 is accepted without output, so 4 is the highest slot; ads_move
    // below shows that negative slots are refused too.
    Call("ads_disable", {5});
    EXPECT_TRUE(Reported("Illegal advertising slot number")) << printed;
    Call("ads_disable", {4});
    EXPECT_EQ(printed, "");
    Call("Nubo_DisableAds");
    EXPECT_TRUE(Reported("Illegal argument count")) << printed;
    Call("ads_move", {1, 2, -1});
    EXPECT_TRUE(Reported("Illegal advertising slot number")) << printed;
    Call("shop_leave_rating", {"a", "b", "c", 4});
    EXPECT_TRUE(Reported("Illegal argument type")) << printed;
    Call("achievement_post", {3, 3});
    EXPECT_TRUE(Reported("Illegal argument type")) << printed;

    // With valid arguments the members stay silent and give a constant answer, which lets games
    // run on without the service.
    EXPECT_EQ(Real("achievement_available"), 0);
    EXPECT_EQ(Real("achievement_post", {"name", 3}), 0);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Text("facebook_status"), "IDLE");
    EXPECT_EQ(Text("url_get_domain", {"x"}), "localhost");
    EXPECT_EQ(Text("openfeint_accept_challenge"), "");
    EXPECT_EQ(Real("facebook_request_read_permissions", {"x"}), -1);
    EXPECT_EQ(Real("device_ios_get_image"), -1);
    EXPECT_EQ(Real("ps4_share_video_enable", {1}), -1);
    EXPECT_EQ(Real("cloud_string_save", {"data", "desc"}), AsyncRequests_NextId());
    EXPECT_EQ(Real("cloud_synchronise"), AsyncRequests_NextId());
    // A file that cannot be opened gives 0 and a report instead of a request id.
    EXPECT_EQ(Real("cloud_file_save", {"no such file", "desc"}), 0);
    EXPECT_TRUE(Reported("ERROR!!! :: Failed to open file: no such file")) << printed;

    EXPECT_EQ(Real("winphone_tile_title", {3}), 0);
    // The text is compared in full. Note that the colour member's message below spells its name
    // with "color".
    EXPECT_EQ(printed, "incorrect arguments to winphone_tile_title( title )\n");
    Call("winphone_tile_background_colour", {"red"});
    EXPECT_EQ(printed, "incorrect arguments to winphone_tile_background_color( color )\n");
    Call("winphone_tile_front_image_wide", {"a.png"});
    EXPECT_EQ(printed, "Windows Phone functionality not supported on this platform\n");
    // After the event name the arguments are read as pairs of string and number. Here the pair is
    // the wrong way round, 1 and then "a", so it is reported.
    EXPECT_EQ(Text("analytics_event_ext", {"event", 1, "a"}), "");
    EXPECT_TRUE(Reported("malformed analytics parameter must be string, number pair")) << printed;
    EXPECT_EQ(Text("analytics_event_ext", {"event", "a", 1, 5}), ""); // the unpaired last argument is not read
    EXPECT_EQ(printed, "");
    Call("immersion_play_effect");
    EXPECT_TRUE(Reported("Too few arguments to immersion_play()")) << printed;
}

TEST_F(PlatformServices, OnlyWebAndMailAddressesReachTheOpener) {
    ScratchDir dir;
    const std::string log = dir.file("opened.txt"), opener = dir.file("opener.sh");
    WriteRecordingOpener(opener, log);
    // A script that notes each address in the log takes the place of the desktop's opener, so no
    // browser is started.
    Shell_SetOpener(opener.c_str());
    // The first four addresses must not get through, whatever the case of their scheme; the last
    // three must. The answer is 0 for all seven, so only the log tells them apart.
    for (const char* url : {"FILE:/x", "/x/y.txt", "javascript:x", "file:///etc/passwd", "http://a.example/",
                            "HTTPS://b.example/?q=1;x", "mailto:c@example.org"})
        EXPECT_EQ(Real("url_open", {url}), 0) << url;
    Call("url_open_ext", {"https://d.example/", "_blank"});
    Call("url_open", {5});
    EXPECT_TRUE(Reported("Illegal argument type")) << printed;

    std::string opened;
    // The opener runs on its own after the call returns, so the log is polled for the four
    // expected lines, for at most 200 waits of 50 ms, or 10 seconds.
    for (int i = 0; i < 200 && std::count(opened.begin(), opened.end(), '\n') < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened = ReadFileText(log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // nothing more arrives
    opened = ReadFileText(log);
    // The setting is global and the script goes away with the scratch folder, so the usual opener
    // is put back.
    Shell_SetOpener("xdg-open");
    std::vector<std::string> lines;
    for (size_t at = 0, nl; (nl = opened.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(opened.substr(at, nl - at));
    // The openers may finish in any order, so the lines are sorted before comparing. Capitals sort
    // first, which puts "HTTPS" ahead of "http".
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"HTTPS://b.example/?q=1;x", "http://a.example/",
                                               "https://d.example/", "mailto:c@example.org"}));
}

TEST_F(PlatformServices, PushAndWindows8MembersSayTheyAreNotSupported) {
    EXPECT_EQ(Real("push_local_notification", {1, 2, "title", "text"}), 0);
    EXPECT_EQ(printed, "Push notification functionality not supported on this platform\n");
    for (const char* name :
         {"push_get_first_local_notification", "push_get_next_local_notification", "push_cancel_local_notification"})
        EXPECT_EQ(Real(name, {1}), -1) << name;
    // The queue outlives a test. Clearing it before and after makes the count of 1 exact and
    // leaves nothing for later tests.
    PushEvents_Clear();
    std::string out = CaptureStdout([] { QueuePushEvent(1, 42, "hello"); });
    EXPECT_EQ(out, "Queue PushEvent: type=42\n");
    EXPECT_EQ(PushEvents_Count(), 1);
    PushEvents_Clear();

    int win8 = 0;
    // Walks the whole registry instead of naming the members, so a newly added win8_ row is
    // checked as well. The total below fails if rows go missing or the prefix stops matching.
    for (int id = 0; id < Builtin_Count(); ++id) {
        BuiltinFunctionRow* row = Builtin_Row(id);
        if (!row || std::strncmp(row->name, "win8_", 5) != 0) continue;
        ++win8;
        EXPECT_EQ(Real(row->name, {1, "x"}), 0) << row->name;
        EXPECT_EQ(printed, "Windows8 functionality not supported\n") << row->name;
    }
    EXPECT_EQ(win8, 33);
    // Saying that something is not supported must not raise a script error.
    EXPECT_FALSE(g_ErrorOccurred);
    EXPECT_EQ(Platform_GetType(), 0);
}

TEST_F(PlatformServices, PlayerRunReportsWrongCallsAndRefusesQuotes) {
    SaveAreaFixture area;
    // Three arguments are reported and still switch, with the first two.
    Call("player_run", {"b.win", "bsave", 0});
    EXPECT_TRUE(Reported("Incorrect arguments to player_run()")) << printed;
    EXPECT_TRUE(Entry_GameSwitchPending());
    // Drops the switch requested above. Otherwise the second half would find it still pending and
    // could not show that the quote prevented one.
    Entry_ClearState();
    // A quote would split the restart line: reported, and no switch.
    Call("player_run", {"b\"x.win", "bsave", 0, 0});
    EXPECT_TRUE(Reported("Incorrect arguments to player_run()")) << printed;
    EXPECT_FALSE(Entry_GameSwitchPending());
    EXPECT_EQ(Real("player_restarted"), 0);
    EXPECT_EQ(Text("player_launch_args"), "");
}

TEST(PlatformConstants, ValuesGamesTestAgainst) {
    struct Case {
        const char* name;
        double value;
    } cases[] = {{"os_llvm_winphone", 65543}, {"device_tablet", 2}, {"os_windows", 0}, {"os_linux", 6}};
    // The constant table is global, so it is emptied before registering and again at the end.
    Code_Constant_Free();
    RegisterBuiltinConstants();
    for (const Case& c : cases) {
        // The preset -99 is none of the expected values, so a lookup that succeeds without storing
        // a result is noticed.
        VMValue v = MakeReal(-99);
        ASSERT_TRUE(ResolveConstantName(c.name, &v)) << c.name;
        EXPECT_EQ(v.val, c.value) << c.name;
    }
    Code_Constant_Free();
}

} // namespace
