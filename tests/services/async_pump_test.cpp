// The pending list and the pump: delivery order, maps living only through their event, completions
// that raise nothing, progress events, and events posted while the pump runs.
#include "../runtime/instance_fixture.h"
#include "async_fixture.h"
#include "data/ds_map.h"

namespace {

using AsyncPump = AsyncFixture;

int MapOf(std::initializer_list<DsMapField> fields) { return CreateDsMap(fields); }

TEST_F(AsyncPump, PostedEventsArriveNewestFirstEachMapGoneAfterItsEvent) {
    int first = MapOf({{"n", 1, nullptr}});
    int second = MapOf({{"n", 2, nullptr}});
    int a = AsyncEvent_Post(first, 75);
    int b = AsyncEvent_Post(second, 72);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(AsyncRequests_NextId(), b + 1);

    std::vector<bool> firstAliveDuringEvent;
    onEvent = [&](const DeliveredEvent&) { firstAliveDuringEvent.push_back(g_DsMapPool.Get(first) != nullptr); };
    EXPECT_EQ(g_Run.asyncLoad, -1);
    Run_AsyncEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].number, 72);
    EXPECT_EQ(events[0].map, second);
    EXPECT_EQ(events[0].json, "{ \"n\": 2.0 }");
    EXPECT_EQ(events[1].number, 75);
    EXPECT_EQ(events[1].json, "{ \"n\": 1.0 }");
    EXPECT_EQ(firstAliveDuringEvent, (std::vector<bool>{true, true}));
    EXPECT_EQ(g_DsMapPool.Get(first), nullptr);
    EXPECT_EQ(g_DsMapPool.Get(second), nullptr);
    EXPECT_EQ(g_Run.asyncLoad, -1);
    EXPECT_EQ(AsyncRequests_Head(), nullptr);
}

TEST_F(AsyncPump, PostWithBufferDeletesTheBufferAfterItsEvent) {
    int buffer = CreateBuffer(8, eBuffer_Fixed, 1);
    AsyncEvent_PostWithBuffer(MapOf({{"buffer", static_cast<double>(buffer), nullptr}}), buffer, 73);
    bool aliveDuringEvent = false;
    onEvent = [&](const DeliveredEvent&) { aliveDuringEvent = Buffer_Get(buffer) != nullptr; };
    Run_AsyncEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(aliveDuringEvent);
    EXPECT_EQ(Buffer_Get(buffer), nullptr);
}

// A completion may answer any number: only 60-64, 67 and 69-75 are raised, and its map goes either way.
TEST_F(AsyncPump, CompletionsThatAnswerNoRaisedEventStillLoseTheirMaps) {
    const std::vector<int> numbers = {0, 59, 60, 64, 65, 66, 67, 68, 69, 75, 76};
    std::vector<int> maps;
    for (int n : numbers) maps.push_back(MapOf({{"n", static_cast<double>(n), nullptr}}));
    for (size_t i = 0; i < numbers.size(); ++i) AsyncEvent_Post(maps[i], numbers[i]);
    Run_AsyncEvents();
    std::vector<int> raised;
    for (auto& e : events) raised.push_back(e.number);
    EXPECT_EQ(raised, (std::vector<int>{75, 69, 67, 64, 60}));
    for (int map : maps) EXPECT_EQ(g_DsMapPool.Get(map), nullptr);
    EXPECT_EQ(AsyncRequests_Head(), nullptr);
}

TEST_F(AsyncPump, AnEventPostedDuringTheStageWaitsForTheNextStep) {
    AsyncEvent_Post(MapOf({{"step", 1, nullptr}}), 63);
    onEvent = [&](const DeliveredEvent&) { AsyncEvent_Post(MapOf({{"step", 2, nullptr}}), 63); };
    Run_AsyncEvents();
    ASSERT_EQ(events.size(), 1u);
    Run_AsyncEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].json, "{ \"step\": 2.0 }");
}

// A game that destroys a map the engine keeps for an event and makes a map of its own, which takes the
// freed slot: async_load destroyed in its event, the response headers of an HTTP record destroyed in
// its event, a posted event's map destroyed by a stale handle before delivery. The engine knows its maps
// by identity: the game's map keeps "gold", and an event whose map is gone is dropped, not raised with
// the game's map.
TEST_F(AsyncPump, AMapTheGameMakesInAFreedEventMapSlotStaysTheGames) {
    enum Kept { kAsyncLoad, kHeaders, kPostedMap };
    for (Kept kept : {kAsyncLoad, kHeaders, kPostedMap}) {
        SCOPED_TRACE(kept);
        if (kept != kAsyncLoad) { // a fresh pump for each row
            TearDown();
            SetUp();
            events.clear();
            onEvent = nullptr;
        }
        int mine = -1;
        auto makeMine = [&] {
            mine = MapOf({{"gold", 5, nullptr}});
        };
        if (kept == kHeaders) {
            auto completion = [](HTTP_REQ_CONTEXT* r, void*, int* asyncLoad) {
                *asyncLoad = MapOf({{"response_headers", static_cast<double>(r->m_headerMap.handle), nullptr}});
                return 62;
            };
            auto* record = new HTTP_REQ_CONTEXT("http://example.invalid/", completion, nullptr, nullptr);
            record->m_headerMap = g_DsMapPool.Ref(MapOf({{"Content-Type", 0, "text/plain"}}));
            record->m_state = eRequest_Done;
            onEvent = [&, headers = record->m_headerMap.handle](const DeliveredEvent&) {
                g_DsMapPool.Destroy(headers);
                makeMine();
                EXPECT_EQ(mine, headers);
            };
        } else {
            int posted = MapOf({{"n", 1, nullptr}});
            AsyncEvent_Post(posted, 72);
            if (kept == kPostedMap) {
                g_DsMapPool.Destroy(posted);
                makeMine();
                EXPECT_EQ(mine, posted);
            } else {
                onEvent = [&](const DeliveredEvent& e) {
                    g_DsMapPool.Destroy(e.map);
                    makeMine();
                    EXPECT_EQ(mine, e.map);
                };
            }
        }
        std::string printed = CaptureStdout([] { Run_AsyncEvents(); });
        EXPECT_EQ(events.size(), kept == kPostedMap ? 0u : 1u);
        std::string json;
        EXPECT_TRUE(DsMapToJsonText(mine, &json));
        EXPECT_EQ(json, "{ \"gold\": 5.0 }");
        EXPECT_EQ(printed.find("dropped") != std::string::npos, kept == kPostedMap) << printed;
        EXPECT_EQ(AsyncRequests_Head(), nullptr);
    }
}

// A record receiving its body raises a progress event at every pump; a record in another state is left
// alone; the poll routine runs first.
TEST_F(AsyncPump, ReceivingRecordsReportProgressEveryStep) {
    auto completion = [](HTTP_REQ_CONTEXT*, void*, int*) { return 62; };
    auto* receiving = new HTTP_REQ_CONTEXT("http://example.invalid/file", completion, nullptr, nullptr);
    auto* waiting = new HTTP_REQ_CONTEXT("http://example.invalid/other", completion, nullptr, nullptr);
    receiving->m_state = eRequest_Receiving;
    receiving->m_contentLength = 300;
    waiting->m_state = eRequest_Waiting;
    static int polls;
    polls = 0;
    receiving->m_poll = [](HTTP_REQ_CONTEXT* r) {
        ++polls;
        r->m_received = 100 * polls;
    };
    Run_AsyncEvents();
    Run_AsyncEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].number, 62);
    // The keys in the map's iteration order.
    EXPECT_EQ(events[0].json, "{ \"sizeDownloaded\": 100.0, \"id\": 0.0, \"url\": \"http:\\/\\/example.invalid\\/file\", "
                              "\"status\": 1.0, \"contentLength\": 300.0 }");
    EXPECT_NE(events[1].json.find("\"sizeDownloaded\": 200"), std::string::npos);
    EXPECT_EQ(g_DsMapPool.Get(events[0].map), nullptr);
    EXPECT_EQ(AsyncRequests_Head(), waiting);
    receiving->m_active = false; // inactive records are never looked at
    Run_AsyncEvents();
    EXPECT_EQ(events.size(), 2u);
}

// Through the room: every instance with the event gets it, also while a room change is pending, and
// async_load is the map only while the event runs.
class AsyncRoomEvents : public instance_fixture::RuntimeWorld {
protected:
    void SetUp() override {
        RuntimeWorld::SetUp();
        ResetAsyncState();
    }
    void TearDown() override {
        ResetAsyncState();
        RuntimeWorld::TearDown();
    }
};

TEST_F(AsyncRoomEvents, RaisedInEveryInstanceEvenWithARoomChangePending) {
    using namespace instance_fixture;
    int listener = AddObject("listener");
    std::vector<std::string> log;
    On(listener, ev_other, 62, [&](CInstance* self, CInstance*) {
        std::string json;
        DsMapToJsonText(g_Run.asyncLoad, &json);
        log.push_back(std::to_string(self->i_id) + " " + json);
    });
    Object_RebuildEventLists();
    CInstance* a = Room_AddInstance(0, 0, listener);
    CInstance* b = Room_AddInstance(0, 0, listener);
    g_Run.pendingRoom = 3;
    AsyncEvent_Post(CreateDsMap({{"k", 7, nullptr}}), 62);
    Run_AsyncEvents();
    EXPECT_EQ(log, (std::vector<std::string>{std::to_string(a->i_id) + " { \"k\": 7.0 }",
                                             std::to_string(b->i_id) + " { \"k\": 7.0 }"}));
    EXPECT_EQ(g_Run.asyncLoad, -1);
}

} // namespace
