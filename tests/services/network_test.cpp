// Networking on loopback: the engine's own client and server, raw peers, and hostile bytes.
#include <gtest/gtest.h>

#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../bindings/builtin_call.h"
#include "data/async_requests.h"
#include "data/buffer.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/memory.h"
#include "foundation/timing.h"
#include "free_port.h"
#include "net_peer.h"
#include "platform/net.h"
#include "platform/process_stats.h"
#include "platform/signals.h"
#include "runtime/run_state.h"
#include "services/async_pump.h"
#include "services/net_handshake.h"
#include "services/network.h"

namespace {

struct NetEvent {
    int type = 0, id = -1, socket = -1, port = -1, size = -1;
    std::string ip, payload;
};

std::vector<NetEvent> g_events;
std::function<void(const NetEvent&)> g_onEvent;

double MapReal(CDS_Map* map, const char* key) {
    VMValue k = MakeString(key);
    DsMapEntry* e = map->FindValue(&k);
    FreeValue(&k);
    return e ? ValueAsReal(e->value) : -999;
}

std::string MapText(CDS_Map* map, const char* key) {
    VMValue k = MakeString(key);
    DsMapEntry* e = map->FindValue(&k);
    FreeValue(&k);
    return e && VMValue_Kind(e->value) == VALUE_STRING && e->value.str ? e->value.str : "";
}

void Capture(bool) {
    CDS_Map* map = g_DsMapPool.Get(g_Run.asyncLoad);
    ASSERT_NE(map, nullptr);
    NetEvent e;
    e.type = static_cast<int>(MapReal(map, "type"));
    e.id = static_cast<int>(MapReal(map, "id"));
    e.port = static_cast<int>(MapReal(map, "port"));
    e.ip = MapText(map, "ip");
    if (e.type == 3) {
        e.size = static_cast<int>(MapReal(map, "size"));
        IBuffer* b = Buffer_Get(static_cast<int>(MapReal(map, "buffer")));
        EXPECT_NE(b, nullptr);
        if (b && e.size > 0) e.payload.assign(reinterpret_cast<char*>(b->m_pData), e.size);
    } else {
        e.socket = static_cast<int>(MapReal(map, "socket"));
    }
    g_events.push_back(e);
    if (g_onEvent) g_onEvent(e);
}

std::vector<uint8_t> Frame(const std::string& payload, uint32_t announced) {
    std::vector<uint8_t> f(12 + payload.size());
    const uint32_t words[3] = {kNetFrameMagic, kNetFrameHeader, announced};
    std::memcpy(f.data(), words, 12);
    std::memcpy(f.data() + 12, payload.data(), payload.size());
    return f;
}

std::vector<uint8_t> Frame(const std::string& payload) {
    return Frame(payload, static_cast<uint32_t>(payload.size()));
}

// A peer that speaks raw bytes to the engine's server.
struct RawPeer {
    NetHandle h = Net_Open(NetKind::Tcp);
    explicit RawPeer(int port) { EXPECT_EQ(Net_Connect(h, Loopback(), port), 0); }
    ~RawPeer() { Net_Close(h); }
    static uint32_t Loopback() {
        uint32_t a = 0;
        int e = 0;
        Net_Resolve("127.0.0.1", &a, &e);
        return a;
    }
    void Send(const void* data, size_t n) { ASSERT_EQ(Net_Send(h, data, n), static_cast<long>(n)); }
    void Send(const std::vector<uint8_t>& bytes) { Send(bytes.data(), bytes.size()); }
    std::string Read(size_t n) {
        std::string got;
        while (got.size() < n && Net_WaitReadable(h, 2000)) {
            char chunk[256];
            long r = Net_Receive(h, chunk, std::min(sizeof chunk, n - got.size()));
            if (r <= 0) break;
            got.append(chunk, static_cast<size_t>(r));
        }
        return got;
    }
    void Hello() {
        uint8_t hello[kNetHelloSize] = {};
        std::memcpy(hello, kNetHelloWords, 12);
        Send(hello, sizeof hello);
    }
};

class Network : public BuiltinCall {
protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        g_events.clear();
        g_onEvent = nullptr;
        Network_SetRaise(Capture);
    }
    void TearDown() override {
        CaptureStdout([] { Network_Shutdown(); });
        Network_SetRaise(nullptr);
        Network_SetHelloTimeout(0);
        Network_SetHeaderHold(0);
        Network_SetSendOffWait(0);
        Network_SetResolveWait(0);
        Network_SetSilenceTime(0);
        Network_SetPartPacketBound(0);
        Net_FailNextListen(0);
        AsyncRequests_FreeAll();
        AsyncPump_SetHooks({});
        g_onEvent = nullptr;
        g_CommandLine.networkDebug = false;
        Buffer_DeleteAll();
        DsPools_FreeAll();
        g_Run.asyncLoad = -1;
        BuiltinCall::TearDown();
    }

    int Buffer(const std::string& bytes) {
        int b = CreateBuffer(static_cast<int>(std::max<size_t>(bytes.size(), 1)), eBuffer_Fixed, 1);
        std::memcpy(Buffer_Get(b)->m_pData, bytes.data(), bytes.size());
        return b;
    }
    // Polls until at least `count` events came (loopback delivers at once, but a read may need another poll).
    void PumpFor(size_t count) {
        for (int i = 0; i < 200 && g_events.size() < count; ++i) {
            printed += CaptureStdout([] { Network_Update(); });
            if (g_events.size() < count) usleepShort();
        }
    }
    void Pump() { printed += CaptureStdout([] { Network_Update(); }); }
    // Loopback bytes are there at once, but another process on a loaded machine may need a moment.
    static void usleepShort() {
        struct timespec ts{0, 2000000};
        nanosleep(&ts, nullptr);
    }
    // A built-in called from inside an event: what it prints stays out of `printed`.
    static double Nested(const char* name, std::vector<Arg> args) {
        VMValue r = CallBuiltin(name, std::move(args));
        const double d = r.kind == VALUE_REAL ? r.val : -999999;
        FreeValue(&r);
        return d;
    }
    // Waits until the socket has bytes to read, so that one poll finds them all.
    static void AwaitReadable(int slot) {
        ASSERT_TRUE(Net_WaitReadable(Network_Slot(slot)->endpoint->m_handle, 2000));
    }
    // The far end of a game's raw socket: a loopback listener of the test's and the connection it took.
    struct FarEnd {
        NetHandle listener = kNoNetHandle, far = kNoNetHandle;
        ~FarEnd() { Close(); }
        void Close() {
            if (far != kNoNetHandle) Net_Close(far);
            if (listener != kNoNetHandle) Net_Close(listener);
            far = listener = kNoNetHandle;
        }
    };
    // A game's socket connected with network_connect_raw to a listener of the test's; answers its slot.
    int RawSocketTo(FarEnd* end) {
        end->listener = Net_Open(NetKind::Tcp);
        EXPECT_EQ(Net_BindTo(end->listener, RawPeer::Loopback(), 0), 0);
        EXPECT_EQ(Net_Listen(end->listener, 1), 0);
        const int slot = static_cast<int>(Real("network_create_socket", {0}));
        EXPECT_EQ(Real("network_connect_raw", {slot, "127.0.0.1", Net_LocalPort(end->listener)}), 0);
        int error = 0;
        end->far = Net_Accept(end->listener, &error);
        EXPECT_NE(end->far, kNoNetHandle);
        return slot;
    }
    // A TCP server on a free port and an engine client connected to it; answers {server, client, port}.
    void ServerAndClient(int* server, int* client, int* port, int limit = 4) {
        *port = FreePort(NetKind::Tcp);
        *server = static_cast<int>(Real("network_create_server", {0, *port, limit}));
        ASSERT_GE(*server, 0);
        *client = static_cast<int>(Real("network_create_socket", {0}));
        ASSERT_EQ(Real("network_connect", {*client, "127.0.0.1", *port}), 0);
    }
};

TEST_F(Network, HandshakeMessagesArePinned) {
    EXPECT_EQ(std::string(kNetGreeting, sizeof kNetGreeting), std::string("Quillvane-Net-1.0\0", 18));
    EXPECT_EQ(std::string(kNetRefusal, sizeof kNetRefusal), "QVFULL");
    uint8_t hello[12], answer[12];
    std::memcpy(hello, kNetHelloWords, 12);
    std::memcpy(answer, kNetAnswerWords, 12);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(hello), 12), std::string("QVNH\0\0\1\0Hell", 12));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(answer), 12), std::string("QVNA\0\0\1\0Acck", 12));
}

TEST_F(Network, AGameConnectsToItsOwnServerAndExchangesPackets) {
    int server, client, port;
    ServerAndClient(&server, &client, &port);
    EXPECT_TRUE(Reported("Socket Connected.\n"));
    // The connect event ran inside network_connect.
    ASSERT_EQ(g_events.size(), 1u);
    const NetEvent c = g_events[0];
    EXPECT_EQ(c.type, 1);
    EXPECT_EQ(c.id, server);
    EXPECT_EQ(c.port, port);
    EXPECT_EQ(c.ip, "127.0.0.1");
    const int accepted = c.socket;
    EXPECT_NE(accepted, client);
    EXPECT_NE(accepted, server);

    // Framed: one event with the frame stripped; raw: the bytes as they are.
    EXPECT_EQ(Real("network_send_packet", {client, Buffer("hello"), 5}), 17);
    PumpFor(2);
    EXPECT_EQ(Real("network_send_raw", {client, Buffer("abc"), 3}), 3);
    PumpFor(3);
    ASSERT_EQ(g_events.size(), 3u);
    EXPECT_EQ(g_events[1].type, 3);
    EXPECT_EQ(g_events[1].id, accepted);
    EXPECT_EQ(g_events[1].payload, "hello");
    EXPECT_EQ(g_events[1].port, port);
    EXPECT_EQ(g_events[2].payload, "abc");

    // Server to client: two packets in one write give two events; a packet split over writes gives one.
    std::vector<uint8_t> two = Frame("one");
    std::vector<uint8_t> second = Frame("two!");
    two.insert(two.end(), second.begin(), second.end());
    std::string twoText(two.begin(), two.end());
    EXPECT_EQ(Real("network_send_raw", {accepted, Buffer(twoText), static_cast<int>(two.size())}), two.size());
    PumpFor(5);
    ASSERT_EQ(g_events.size(), 5u);
    EXPECT_EQ(g_events[3].id, client);
    EXPECT_EQ(g_events[3].payload, "one");
    EXPECT_EQ(g_events[4].payload, "two!");

    std::vector<uint8_t> split = Frame("split payload");
    // The header whole in the first write (headers cut short are AHeaderCutAnywhereArrivesWhole's).
    std::string head(split.begin(), split.begin() + 15), tail(split.begin() + 15, split.end());
    Real("network_send_raw", {accepted, Buffer(head), 15});
    Pump();
    Pump();
    EXPECT_EQ(g_events.size(), 5u);
    Real("network_send_raw", {accepted, Buffer(tail), static_cast<int>(tail.size())});
    PumpFor(6);
    ASSERT_EQ(g_events.size(), 6u);
    EXPECT_EQ(g_events[5].payload, "split payload");

    // The client leaves: the server reports the disconnect with the slot it had.
    Real("network_destroy", {client});
    PumpFor(7);
    ASSERT_EQ(g_events.size(), 7u);
    EXPECT_EQ(g_events[6].type, 2);
    EXPECT_EQ(g_events[6].id, server);
    EXPECT_EQ(g_events[6].socket, accepted);
    EXPECT_TRUE(Reported("Disconnected: 127.0.0.1"));
    EXPECT_FALSE(Network_Slot(accepted)->used);
}

// What a debugger-mode server hands to the debugger, caught whole.
std::vector<std::string> g_debugPackets;
void CatchDebugPacket(nbSocket*, const uint8_t* data, size_t size) {
    g_debugPackets.emplace_back(reinterpret_cast<const char*>(data), size);
}

std::string AsText(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An IDE command packet: the magic, the header word, the whole size and the command, then fields.
std::string IdePacket(uint32_t command, const std::string& fields) {
    const uint32_t words[4] = {kNetDebugMagic, kNetDebugHeader, static_cast<uint32_t>(16 + fields.size()), command};
    return std::string(reinterpret_cast<const char*>(words), 16) + fields;
}

// TCP may cut a stream at any byte. A packet whose header is cut, followed in the next write by its
// rest and a second packet, arrives whole and in order: at every cut point of the header, on a
// server's client, on a game's client socket and on the debugger's connection (cut inside the IDE's
// 16-byte command header).
TEST_F(Network, AHeaderCutAnywhereArrivesWhole) {
    int server, client, port;
    ServerAndClient(&server, &client, &port);
    const int accepted = g_events.at(0).socket;

    nbServer debug;
    debug.m_bindAddress = RawPeer::Loopback();
    debug.m_debugHooks.packet = CatchDebugPacket;
    ASSERT_EQ(debug.Open(0, 0, 1, true), 0);
    g_debugPackets.clear();
    RawPeer ide(Net_LocalPort(debug.m_listen->m_handle));
    auto pollDebug = [&] { printed += CaptureStdout([&] { debug.Poll(); }); };
    for (int i = 0; i < 200 && debug.m_clients.empty(); ++i) pollDebug(), usleepShort();
    ASSERT_EQ(ide.Read(18), std::string(kNetGreeting, 18));
    ide.Hello();
    for (int i = 0; i < 200 && debug.m_clients.front()->m_state != 2; ++i) pollDebug(), usleepShort();
    ASSERT_EQ(debug.m_clients.front()->m_state, 2);

    auto payloadsOf = [](int slot) {
        std::vector<std::string> got;
        for (const NetEvent& e : g_events)
            if (e.type == 3 && e.id == slot) got.push_back(e.payload);
        return got;
    };
    struct Way {
        const char* name;
        std::function<void(const std::string&)> send;
        std::function<NetHandle()> receiver;
        std::function<void()> poll;
        std::function<std::vector<std::string>()> received;
        // The packet sent for a cut point and what arrives of it.
        std::function<std::string(int cut, bool second)> packet, arrives;
        int header;
    };
    auto sendRaw = [&](int from) {
        return [&, from](const std::string& bytes) {
            ASSERT_EQ(Real("network_send_raw", {from, Buffer(bytes), static_cast<int>(bytes.size())}), bytes.size());
        };
    };
    auto framePayload = [](int cut, bool second) {
        return (second ? "second after " : "cut at ") + std::to_string(cut);
    };
    auto framed = [&](int cut, bool second) { return AsText(Frame(framePayload(cut, second))); };
    auto ideCommand = [](int cut, bool second) {
        return second ? IdePacket(3, "") : IdePacket(14, std::string(static_cast<size_t>(cut), 'f'));
    };
    const Way ways[] = {
        {"a server's client", sendRaw(client), [&] { return Network_Slot(accepted)->endpoint->m_handle; },
         [&] { Pump(); }, [&] { return payloadsOf(accepted); }, framed, framePayload, 12},
        {"a game's client socket", sendRaw(accepted), [&] { return Network_Slot(client)->endpoint->m_handle; },
         [&] { Pump(); }, [&] { return payloadsOf(client); }, framed, framePayload, 12},
        {"the debugger's connection", [&](const std::string& bytes) { ide.Send(bytes.data(), bytes.size()); },
         [&] { return debug.m_clients.front()->m_handle; }, pollDebug, [] { return g_debugPackets; }, ideCommand,
         ideCommand, 16},
    };
    for (const Way& way : ways) {
        for (int cut = 1; cut < way.header; ++cut) {
            SCOPED_TRACE(std::string(way.name) + ", cut after byte " + std::to_string(cut));
            const size_t before = way.received().size();
            const std::string first = way.packet(cut, false);
            way.send(first.substr(0, static_cast<size_t>(cut)));
            ASSERT_TRUE(Net_WaitReadable(way.receiver(), 2000));
            way.poll();
            EXPECT_EQ(way.received().size(), before) << "the cut header was handed on";
            way.send(first.substr(static_cast<size_t>(cut)) + way.packet(cut, true));
            for (int i = 0; i < 200 && way.received().size() < before + 2; ++i) way.poll(), usleepShort();
            const std::vector<std::string> got = way.received();
            ASSERT_EQ(got.size(), before + 2);
            EXPECT_EQ(got[before], way.arrives(cut, false));
            EXPECT_EQ(got[before + 1], way.arrives(cut, true));
        }
    }
    for (nbSocket* c : debug.m_clients) delete c;
    debug.m_clients.clear();
}

// Every start of a header the engine takes is held, whatever its size word; a size no packet may have
// (past the cap, or below the debugger's own header) is refused as soon as the bytes that came rule
// out every size the engine takes, so no absurd size is ever waited for.
TEST(NetworkHeader, EveryStartOfAHeaderIsHeldAndAnAbsurdSizeIsRefusedEarly) {
    const uint32_t cap = static_cast<uint32_t>(kNetMaxPacket);
    struct Row {
        uint32_t magic, size;
        bool taken;       // a packet of that size is assembled
        bool refusedAt11; // its low three bytes already rule it out
    };
    const Row rows[] = {
        {kNetFrameMagic, 0, true, false},          {kNetFrameMagic, 1, true, false},
        {kNetFrameMagic, cap - 12, true, false},   {kNetFrameMagic, cap - 11, false, true},
        {kNetFrameMagic, cap, false, false},       {kNetFrameMagic, 0xFFFFFFFFu, false, true},
        {kNetDebugMagic, 0, false, false},         {kNetDebugMagic, 15, false, true},
        {kNetDebugMagic, 16, true, false},         {kNetDebugMagic, cap, true, false},
        {kNetDebugMagic, cap + 1, false, true},    {kNetDebugMagic, 0xFFFFFFFFu, false, false},
    };
    for (const Row& r : rows) {
        const bool frame = r.magic == kNetFrameMagic;
        const uint32_t words[3] = {r.magic, frame ? kNetFrameHeader : kNetDebugHeader, r.size};
        const auto* p = reinterpret_cast<const uint8_t*>(words);
        SCOPED_TRACE(std::string(frame ? "frame" : "debugger") + " size " + std::to_string(r.size));
        for (size_t n = 1; n < 11; ++n) EXPECT_EQ(Network_HeaderSize(p, n), 0) << n << " bytes";
        EXPECT_EQ(Network_HeaderSize(p, 11), r.refusedAt11 ? -1 : 0);
        EXPECT_EQ(Network_HeaderSize(p, 12), r.taken ? int64_t(r.size) + (frame ? 12 : 0) : -1);
    }
    const uint8_t falseStart[4] = {0xDE, 0xC0, 0xAD, 0x00};
    EXPECT_EQ(Network_HeaderSize(falseStart, 3), 0);
    EXPECT_EQ(Network_HeaderSize(falseStart, 4), -1);
}

// Bytes held as the start of a header go on as unframed data once they cannot be one: when a byte
// differs, when the size word is one no packet has, and, from a raw peer, when the peer closes or once
// the connection has been silent for the hold time. What still may be a header waits, one byte a read if
// need be, and a header that trickles in is held for as long as its bytes keep coming. A framed peer's
// held bytes are the start of a packet: they wait past the hold, and a close cuts them off with the
// packet, the console saying so.
TEST_F(Network, HeldHeaderBytesGoOnOnlyOnceTheyCannotBeAHeader) {
    auto head = [](uint32_t size) {
        const uint32_t words[3] = {kNetFrameMagic, kNetFrameHeader, size};
        return std::string(reinterpret_cast<const char*>(words), 12);
    };
    const std::string abc = AsText(Frame("abc")), xyz = AsText(Frame("xyz"));
    const uint32_t debugWords[3] = {kNetDebugMagic, kNetDebugHeader, 5};
    const std::string debugHead(reinterpret_cast<const char*>(debugWords), 12);
    std::vector<std::string> oneByOne;
    for (char c : abc) oneByOne.emplace_back(1, c);
    const std::vector<std::string> threeBytes(oneByOne.begin(), oneByOne.begin() + 3);
    const char* silent = "3 bytes from 127.0.0.1 began a packet header, then the connection was silent for ";
    enum { Back, ToServer, Raw };
    struct Case {
        const char* name;
        std::vector<std::string> writes; // each read by a poll of its own
        int way;                         // sent by the game's client to its server's client, back, or by a
                                         // raw peer to a game's network_connect_raw socket
        bool closeAfter;                 // the sender leaves after its writes
        int holdMs;                      // 0: the default hold
        int gapMs;                       // between the writes
        std::vector<std::string> arrive;
        const char* line; // the console line up to the silence's length, which is at least the hold
    };
    const char* cutHeader = " bytes into a packet header; they are dropped\n";
    const Case cases[] = {
        {"one byte a read", oneByOne, ToServer, false, 0, 0, {"abc"}, nullptr},
        {"the cut in the second packet's header", {abc + xyz.substr(0, 5), xyz.substr(5)}, ToServer, false, 0, 0,
         {"abc", "xyz"}, nullptr},
        {"a false start: the magic's fourth byte differs", {"\xDE\xC0\xAD", "Xtail"}, ToServer, false, 0, 0,
         {"\xDE\xC0\xAD" "Xtail"}, nullptr},
        {"the debugger's header with a size below its own", {debugHead.substr(0, 8), debugHead.substr(8) + "abc"},
         ToServer, false, 0, 0, {debugHead + "abc"}, nullptr},
        {"size 0, cut inside the size", {head(0).substr(0, 9), head(0).substr(9) + abc}, ToServer, false, 0, 0,
         {"", "abc"}, nullptr},
        // Handed on as one chunk, from which delivery takes what follows the frame's header.
        {"size 2^32-1, cut inside the size", {head(0xFFFFFFFFu).substr(0, 10), head(0xFFFFFFFFu).substr(10) + "abc"},
         ToServer, false, 0, 0, {"abc"}, nullptr},
        {"a server's client: the peer closes after a header's start", {abc.substr(0, 6)}, ToServer, true, 0, 0, {},
         cutHeader},
        {"a game's client socket: the peer closes after a header's start", {abc.substr(0, 7)}, Back, true, 0, 0, {},
         cutHeader},
        {"a raw socket: the peer closes after a header's start", {abc.substr(0, 7)}, Raw, true, 0, 0,
         {abc.substr(0, 7)}, nullptr},
        {"a raw socket: a header's start and then nothing", {abc.substr(0, 3)}, Raw, false, 1, 0, {abc.substr(0, 3)},
         silent},
        {"a raw socket: the rest of a header past the hold", {abc.substr(0, 3), abc.substr(3)}, Raw, false, 1, 50,
         {abc.substr(0, 3), abc.substr(3)}, silent},
        {"a server's client: the rest of a header past the hold", {abc.substr(0, 3), abc.substr(3)}, ToServer, false, 1,
         50, {"abc"}, nullptr},
        {"a game's client socket: the rest of a header past the hold", {abc.substr(0, 3), abc.substr(3)}, Back, false,
         1, 50, {"abc"}, nullptr},
        // The whole packet takes far longer than the hold, but no gap between its bytes is that long.
        {"a raw socket: a header that trickles in, each byte within the hold", oneByOne, Raw, false, 400, 100,
         {"abc"}, nullptr},
        {"a raw socket: a trickled header's start, then nothing", threeBytes, Raw, false, 400, 100,
         {abc.substr(0, 3)}, silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_events.clear();
        printed.clear();
        int server, client, port;
        ServerAndClient(&server, &client, &port);
        const int accepted = g_events.at(0).socket;
        int from = c.way == ToServer ? client : accepted, to = c.way == ToServer ? accepted : client;
        FarEnd end;
        if (c.way == Raw) to = RawSocketTo(&end);
        Network_SetHeaderHold(c.holdMs);
        std::string pumped;
        for (const std::string& w : c.writes) {
            if (c.gapMs && &w != &c.writes.front()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
                Pump(); // a step in the silence
            }
            if (c.way == Raw)
                ASSERT_EQ(Net_Send(end.far, w.data(), w.size()), static_cast<long>(w.size()));
            else
                ASSERT_EQ(Real("network_send_raw", {from, Buffer(w), static_cast<int>(w.size())}), w.size());
            AwaitReadable(to);
            Pump();
            pumped += printed;
        }
        if (c.closeAfter && c.way == Raw) {
            end.Close();
        } else if (c.closeAfter) {
            Real("network_destroy", {from});
        }
        if (c.holdMs) usleepShort();
        std::vector<std::string> got;
        for (int i = 0; i < 1000 && got.size() < c.arrive.size(); ++i) {
            Pump(), usleepShort();
            got.clear();
            for (const NetEvent& e : g_events)
                if (e.type == 3 && e.id == to) got.push_back(e.payload);
        }
        EXPECT_EQ(got, c.arrive);
        pumped += printed;
        if (c.closeAfter) {
            for (int i = 0; i < 100 && g_events.back().type != 2; ++i) Pump(), usleepShort();
            pumped += printed;
            EXPECT_EQ(g_events.back().type, 2) << "the data came before the departure";
            EXPECT_EQ(g_events.back().socket, to);
        }
        if (c.line == cutHeader) {
            EXPECT_NE(pumped.find(c.line), std::string::npos) << pumped;
        } else if (c.line) {
            const size_t at = pumped.find(c.line);
            if (at == std::string::npos) {
                ADD_FAILURE() << "no line: " << pumped;
            } else {
                EXPECT_GE(std::atoi(pumped.c_str() + at + std::strlen(c.line)), c.holdMs) << pumped;
                EXPECT_NE(pumped.find(" ms; handed on as data\n", at), std::string::npos) << pumped;
            }
        }
        Network_SetHeaderHold(0);
        CaptureStdout([] { Network_Shutdown(); });
    }
}

TEST_F(Network, AFullServerRefusesAndAWrongHelloFailsLogin) {
    int server, client, port;
    ServerAndClient(&server, &client, &port, 1);
    // The second client gets the 6-byte refusal.
    RawPeer second(port);
    Pump();
    EXPECT_EQ(second.Read(6), "QVFULL");
    EXPECT_TRUE(Reported("Client Refused: 127.0.0.1\n"));
    const int other = static_cast<int>(Real("network_create_socket", {0}));
    EXPECT_EQ(Real("network_connect", {other, "127.0.0.1", port}), -1);

    // Destroying the first accepted client lowers the count: a raw peer is greeted, then fails its hello.
    const int accepted = g_events.at(0).socket;
    Real("network_destroy", {accepted});
    g_events.clear();
    RawPeer wrong(port);
    Pump();
    EXPECT_EQ(wrong.Read(18), std::string(kNetGreeting, 18));
    wrong.Send(std::vector<uint8_t>(16, 0x41));
    for (int i = 0; i < 20 && !Reported("ERROR: login failed\n"); ++i) Pump(), usleepShort();
    EXPECT_TRUE(Reported("ERROR: login failed\n"));
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(Net_WaitReadable(wrong.h, 2000), true); // closed by the server
}

TEST_F(Network, AHelloSplitOverReadsLogsIn) {
    const int port = FreePort(NetKind::Tcp);
    const int server = static_cast<int>(Real("network_create_server", {0, port, 2}));
    RawPeer peer(port);
    Pump();
    EXPECT_EQ(peer.Read(18), std::string(kNetGreeting, 18));
    uint8_t hello[kNetHelloSize] = {};
    std::memcpy(hello, kNetHelloWords, 12);
    // Cut inside the checked words, each piece read by its own poll; a packet follows the hello's end.
    peer.Send(hello, 7);
    for (int i = 0; i < 5; ++i) Pump(), usleepShort();
    EXPECT_FALSE(Reported("ERROR: login failed\n"));
    std::vector<uint8_t> rest(hello + 7, hello + sizeof hello);
    std::vector<uint8_t> packet = Frame("after");
    rest.insert(rest.end(), packet.begin(), packet.end());
    peer.Send(rest);
    PumpFor(2);
    EXPECT_FALSE(Reported("ERROR: login failed\n"));
    std::string answer(reinterpret_cast<const char*>(kNetAnswerWords), kNetAnswerSize);
    EXPECT_EQ(peer.Read(kNetAnswerSize), answer);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].type, 1);
    EXPECT_EQ(g_events[0].id, server);
    EXPECT_EQ(g_events[1].type, 3);
    EXPECT_EQ(g_events[1].payload, "after");
}

// The engine as a client: a server's greeting and answer may each come in pieces, as TCP may cut them.
TEST_F(Network, AGreetingAndAnswerSplitOverReadsConnect) {
    for (size_t cut : {size_t{1}, size_t{9}, size_t{17}}) {
        NetHandle listener = Net_Open(NetKind::Tcp);
        const int port = FreePort(NetKind::Tcp);
        ASSERT_EQ(Net_Bind(listener, port), 0);
        ASSERT_EQ(Net_Listen(listener, 1), 0);
        std::thread server([&] {
            ASSERT_TRUE(Net_WaitReadable(listener, 5000));
            int error = 0;
            NetHandle h = Net_Accept(listener, &error);
            ASSERT_NE(h, kNoNetHandle);
            auto sendInTwo = [&](const void* bytes, size_t size, size_t at) {
                Net_Send(h, bytes, at);
                struct timespec ts{0, 30000000};
                nanosleep(&ts, nullptr);
                Net_Send(h, static_cast<const uint8_t*>(bytes) + at, size - at);
            };
            sendInTwo(kNetGreeting, sizeof kNetGreeting, cut);
            std::string hello;
            while (hello.size() < kNetHelloSize && Net_WaitReadable(h, 5000)) {
                char chunk[kNetHelloSize];
                long r = Net_Receive(h, chunk, kNetHelloSize - hello.size());
                if (r <= 0) break;
                hello.append(chunk, static_cast<size_t>(r));
            }
            EXPECT_EQ(hello.substr(0, 12), std::string(reinterpret_cast<const char*>(kNetHelloWords), 12));
            sendInTwo(kNetAnswerWords, kNetAnswerSize, cut % kNetAnswerSize);
            Net_WaitReadable(h, 2000); // until the client closes
            Net_Close(h);
        });
        const int client = static_cast<int>(Real("network_create_socket", {0}));
        EXPECT_EQ(Real("network_connect", {client, "127.0.0.1", port}), 0) << "cut at " << cut;
        CallBuiltin("network_destroy", {client});
        server.join();
        Net_Close(listener);
    }
}

// A server that goes during the handshake ends network_connect at once with -1, not after the wait of
// 5 s for its words: one that accepts and closes, one that closes inside its greeting or after taking
// the hello, and the engine's own server when every network slot is taken (it drops the client
// unheard) or when it holds its client limit (it says QVFULL and closes).
TEST_F(Network, AConnectEndsAtOnceWhenTheServerGoes) {
    enum class Server { Raw, SlotsTaken, LimitReached };
    struct Row {
        const char* name;
        Server server;
        size_t greeting; // bytes of it the raw server sends
        bool takesHello;
    };
    const Row rows[] = {
        {"accepts, then closes", Server::Raw, 0, false},
        {"closes inside its greeting", Server::Raw, 9, false},
        {"greets, takes the hello, then closes", Server::Raw, sizeof kNetGreeting, true},
        {"an engine server with every slot taken", Server::SlotsTaken, 0, false},
        {"an engine server at its client limit", Server::LimitReached, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int client = static_cast<int>(Real("network_create_socket", {0}));
        NetHandle listener = kNoNetHandle;
        std::thread rawServer;
        std::unique_ptr<RawPeer> first;
        int port = 0;
        if (row.server == Server::Raw) {
            listener = Net_Open(NetKind::Tcp);
            ASSERT_EQ(Net_BindTo(listener, RawPeer::Loopback(), 0), 0);
            ASSERT_EQ(Net_Listen(listener, 4), 0);
            port = Net_LocalPort(listener);
            rawServer = std::thread([&] {
                if (!Net_WaitReadable(listener, 5000)) return;
                int error = 0;
                const NetHandle h = Net_Accept(listener, &error);
                if (h == kNoNetHandle) return;
                if (row.greeting) Net_Send(h, kNetGreeting, row.greeting);
                char hello[kNetHelloSize];
                for (size_t got = 0; row.takesHello && got < sizeof hello && Net_WaitReadable(h, 5000);) {
                    const long r = Net_Receive(h, hello + got, sizeof hello - got);
                    if (r <= 0) break;
                    got += static_cast<size_t>(r);
                }
                Net_Close(h);
            });
        } else {
            port = FreePort(NetKind::Tcp);
            ASSERT_GE(Real("network_create_server", {0, port, row.server == Server::LimitReached ? 1 : 8}), 0);
            if (row.server == Server::LimitReached) {
                first = std::make_unique<RawPeer>(port);
                Pump();
                ASSERT_EQ(first->Read(18).size(), 18u);
            } else {
                while (Real("network_create_socket", {0}) >= 0) {
                }
            }
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Real("network_connect", {client, "127.0.0.1", port}), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "waited for a server that went";
        if (rawServer.joinable()) rawServer.join();
        if (listener != kNoNetHandle) Net_Close(listener);
        CaptureStdout([] { Network_Shutdown(); });
    }
}

// Clients that connect in the same moment (a lobby sending everyone to the game's server, players coming
// back after a restart) are all answered within a few polls: the server listens with the system's
// largest queue and takes every client waiting in it at each poll; those past its client limit are told
// QVFULL at once.
TEST_F(Network, ClientsConnectingInOneMomentAreAllAnswered) {
    constexpr int kClients = 30;
    for (const int limit : {kClients, 20}) {
        SCOPED_TRACE("a limit of " + std::to_string(limit));
        const int port = FreePort(NetKind::Tcp);
        ASSERT_GE(Real("network_create_server", {0, port, limit}), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = RawPeer::Loopback();
        std::vector<NetHandle> clients;
        for (int i = 0; i < kClients; ++i) {
            const NetHandle h = Net_Open(NetKind::Tcp);
            ASSERT_EQ(Net_SetNonBlocking(h), 0);
            connect(h, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            clients.push_back(h);
        }
        using Clock = std::chrono::steady_clock;
        auto msLeft = [](Clock::time_point until) {
            return static_cast<int>(std::max<long>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count()));
        };
        // Made, as their side sees it, before the server's polls.
        const auto connected = Clock::now() + std::chrono::seconds(3);
        for (NetHandle h : clients) Net_WaitWritable(h, msLeft(connected));
        for (int i = 0; i < 3; ++i) Pump(), usleepShort();
        int greeted = 0, refused = 0;
        const auto read = Clock::now() + std::chrono::seconds(2);
        for (NetHandle h : clients) {
            std::string got;
            while (got.size() < sizeof kNetGreeting && Net_WaitReadable(h, msLeft(read))) {
                char chunk[sizeof kNetGreeting];
                const long r = Net_Receive(h, chunk, sizeof kNetGreeting - got.size());
                if (r <= 0) break;
                got.append(chunk, static_cast<size_t>(r));
            }
            greeted += got == std::string(kNetGreeting, sizeof kNetGreeting);
            refused += got == std::string(kNetRefusal, sizeof kNetRefusal);
            Net_Close(h);
        }
        EXPECT_EQ(greeted, limit);
        EXPECT_EQ(refused, kClients - limit);
        CaptureStdout([] { Network_Shutdown(); });
    }
}

// Resolvers put in the system's place. The silent one asks a port that never answers and waits for its
// answer until the test lets it go (then it answers the loopback address, as a slow resolver would).
std::atomic<int> g_lookUps{0};
std::atomic<int> g_resolverReleases{0};
std::atomic<int> g_silentPort{0};
std::atomic<bool> g_silentFinds{true}; // what the silent resolver answers once let go
std::atomic<bool> g_resolverGone{false}; // its test has ended: no lookup waits any more
std::atomic<int> g_lookUpsNow{0}, g_mostAtOnce{0}; // lookups running, and the most that ran together
std::atomic<bool> g_nameExists{true};    // what the flag resolver answers
std::atomic<bool> g_onGameThread{false}; // a lookup ran on the thread the tests run on
std::thread::id g_gameThread;

// Counts the lookup and where it ran; the count of those running together while it lives.
struct LookUpSeen {
    LookUpSeen() {
        ++g_lookUps;
        if (std::this_thread::get_id() == g_gameThread) g_onGameThread = true;
        const int now = ++g_lookUpsNow;
        for (int most = g_mostAtOnce; now > most && !g_mostAtOnce.compare_exchange_weak(most, now);) {
        }
    }
    ~LookUpSeen() { --g_lookUpsNow; }
};

bool QuickLookUp(const char*, uint32_t* address, int*) {
    LookUpSeen seen;
    *address = RawPeer::Loopback();
    return true;
}

// The loopback address while g_nameExists, else "no such name".
bool FlagLookUp(const char*, uint32_t* address, int* error) {
    LookUpSeen seen;
    *address = RawPeer::Loopback();
    *error = g_nameExists ? 0 : EAI_NONAME;
    return g_nameExists;
}

bool SilentLookUp(const char* host, uint32_t* address, int* error) {
    // Before the lookup counts as running: a release the test makes once it runs lets it go.
    const int released = g_resolverReleases;
    LookUpSeen seen;
    const NetHandle question = Net_Open(NetKind::Udp);
    Net_SendTo(question, host, std::strlen(host), RawPeer::Loopback(), g_silentPort);
    while (g_resolverReleases == released && !g_resolverGone && !g_QuitSignal) Net_WaitReadable(question, 10);
    Net_Close(question);
    *address = RawPeer::Loopback();
    *error = g_silentFinds ? 0 : EAI_NONAME;
    return g_silentFinds;
}

// Names that start with "live" are answered at once, the others as by the silent resolver.
bool LiveOrSilentLookUp(const char* host, uint32_t* address, int* error) {
    if (std::strncmp(host, "live", 4) == 0) return QuickLookUp(host, address, error);
    return SilentLookUp(host, address, error);
}

// Puts a resolver in place for one test and lets its lookups go at the end. A quit asked for after
// 5 s ends any wait that would otherwise hold the tests for good; the test checks it never came.
class TestResolver {
public:
    explicit TestResolver(NetLookUp lookUp) {
        g_lookUps = 0;
        g_mostAtOnce = 0;
        g_silentFinds = true;
        g_nameExists = true;
        g_onGameThread = false;
        g_resolverGone = false;
        g_gameThread = std::this_thread::get_id();
        m_port = Net_Open(NetKind::Udp);
        Net_BindTo(m_port, RawPeer::Loopback(), 0);
        g_silentPort = Net_LocalPort(m_port);
        Net_SetLookUp(lookUp);
        m_quit = std::thread([this] {
            for (int i = 0; i < 500 && !m_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!m_done) g_QuitSignal = SIGTERM;
        });
    }
    ~TestResolver() {
        Net_FailThreadStarts(false);
        Net_SetLookUpGrowth(0);
        Net_SetLookUpIdleLeave(0);
        Net_SetLookUp(nullptr);
        g_resolverGone = true;
        Release();
        m_done = true;
        m_quit.join();
        g_QuitSignal = 0;
        Net_Close(m_port);
    }
    static void Release() { ++g_resolverReleases; }
    // Lets the silent lookup go once it runs (a worker may not have taken it up yet).
    static void ReleaseRunning() {
        for (int i = 0; i < 5000 && g_lookUpsNow == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Release();
    }

private:
    NetHandle m_port;
    std::atomic<bool> m_done{false};
    std::thread m_quit;
};

// The threads of this process.
int Threads() { return ProcessStats_Read().threads; }

// A connect to a name counts the name's lookup inside the write time set before it: with a resolver
// that never answers, network_connect and network_connect_raw give up with EAI_AGAIN (what a resolver
// that times out answers) once that time has passed. The second joins the lookup the first began.
TEST_F(Network, AConnectToANameEndsWithinItsTimeBound) {
    TestResolver resolver(SilentLookUp);
    for (const char* connect : {"network_connect", "network_connect_raw"}) {
        SCOPED_TRACE(connect);
        const int client = static_cast<int>(Real("network_create_socket", {0}));
        EXPECT_EQ(Real("network_set_timeout", {client, 1000, 300}), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Real(connect, {client, "silent.test", 1}), EAI_AGAIN);
        EXPECT_FALSE(g_QuitSignal) << "ended by the quit, not by the write time";
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    }
    EXPECT_EQ(g_lookUps, 1);
}

// A game sending a datagram to a name at every step: the name is looked up once, and no step waits for
// the lookup. What is sent while it runs goes out, in order, at the first pump after the address came;
// when the name turns out not to exist, those datagrams are dropped with a console line, and the sends
// after answer the resolver's code at once.
TEST_F(Network, DatagramsToANameCostOneLookupAndNoStepWaits) {
    struct Row {
        const char* name;
        NetLookUp lookUp;
        int answerAt; // the step at which the resolver answers
        bool found;
    };
    const Row rows[] = {
        {"a resolver that answers at once", QuickLookUp, 0, true},
        {"a resolver that answers after 50 steps", SilentLookUp, 50, true},
        {"a resolver that says after 50 steps that the name does not exist", SilentLookUp, 50, false},
    };
    constexpr int kSteps = 100;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_events.clear();
        printed.clear();
        TestResolver resolver(row.lookUp);
        g_silentFinds = row.found;
        const int port = FreePort(NetKind::Udp);
        ASSERT_GE(Real("network_create_server", {1, port, 1}), 0);
        const int sender = static_cast<int>(Real("network_create_socket", {1}));
        std::vector<std::string> sent;
        std::string said;
        for (int step = 0; step < kSteps; ++step) {
            if (step == row.answerAt && row.answerAt > 0) {
                TestResolver::ReleaseRunning();
                uint32_t address = 0;
                int error = 0;
                Net_Resolve("peer.test", &address, &error); // joins the lookup, until it answers
            }
            sent.push_back(std::to_string(step));
            const int n = static_cast<int>(sent.back().size());
            const int answer = step < row.answerAt || row.found ? 0 : EAI_NONAME;
            ASSERT_EQ(Real("network_send_udp", {sender, "peer.test", port, Buffer(sent.back()), n}), answer) << step;
            said += printed;
            said += CaptureStdout([] { Network_Update(); });
        }
        if (row.found) PumpFor(kSteps);
        EXPECT_FALSE(g_QuitSignal) << "a send waited for the lookup";
        EXPECT_EQ(g_lookUps, 1);
        std::vector<std::string> got;
        for (const NetEvent& e : g_events) got.push_back(e.payload);
        EXPECT_EQ(got, row.found ? sent : std::vector<std::string>{});
        EXPECT_EQ(said.find("peer.test did not resolve; 50 datagrams to it were not sent\n") != std::string::npos,
                  !row.found)
            << said;
        CaptureStdout([] { Network_Shutdown(); });
    }
}

// New names in one step, more than the datagrams' share of the lookup pool: every send answers at once.
// Their lookups start on the pool's first few threads; once the names have waited the grow time the pool
// grows for them up to their share, never a thread for each name, and a name the game waits for still
// gets a thread beside them at once. All of them are looked up in the end, never on the game's thread,
// and every datagram arrives.
TEST_F(Network, ManyNewNamesInOneStepGrowTheLookupPoolUpToItsShare) {
    TestResolver resolver(LiveOrSilentLookUp);
    Net_SetLookUpGrowth(60000);
    const int threads = Threads();
    const int port = FreePort(NetKind::Udp);
    ASSERT_GE(Real("network_create_server", {1, port, 1}), 0);
    const int sender = static_cast<int>(Real("network_create_socket", {1}));
    constexpr int kNames = kNetDatagramLookUps + 6;
    for (int i = 0; i < kNames; ++i) {
        const std::string payload = std::to_string(i);
        EXPECT_EQ(Real("network_send_udp", {sender, "peer" + payload + ".test", port, Buffer(payload),
                                            static_cast<int>(payload.size())}),
                  0);
    }
    Pump();
    for (int i = 0; i < 2000 && g_lookUpsNow < kNetLookUpThreads; ++i) usleepShort();
    Pump();
    EXPECT_EQ(g_lookUps, kNetLookUpThreads) << "the pool grew before the names had waited";
    Net_PassTime(60000);
    Pump();
    for (int i = 0; i < 2000 && g_lookUpsNow < kNetDatagramLookUps; ++i) usleepShort();
    EXPECT_EQ(g_lookUpsNow, kNetDatagramLookUps);
    uint32_t address = 0;
    int error = 0;
    EXPECT_TRUE(Net_Resolve("live.test", &address, &error));
    EXPECT_EQ(g_mostAtOnce, kNetDatagramLookUps + 1);
    for (int i = 0; i < 2000 && g_events.size() < size_t(kNames); ++i) {
        TestResolver::Release();
        Pump();
        usleepShort();
    }
    std::set<std::string> got;
    for (const NetEvent& e : g_events) got.insert(e.payload);
    EXPECT_EQ(got.size(), size_t(kNames));
    EXPECT_EQ(g_lookUps, kNames + 1);
    EXPECT_EQ(g_mostAtOnce, kNetDatagramLookUps + 1);
    EXPECT_LE(Threads() - threads, kNetDatagramLookUps + 1);
    EXPECT_FALSE(g_onGameThread);
    EXPECT_FALSE(g_QuitSignal) << "a step waited for a lookup";
}

// A name the game waits for never queues behind names only datagrams wait for: after datagrams to names
// whose lookups never answer (or are held, hundreds of them), a connect to the game's own server by a
// name the resolver answers at once connects, with a write time or without one, and no send waits for
// a lookup. A name a datagram already waits for is taken up at once when a connect waits for it too.
// The held names are all looked up in the end, each once, and their datagrams arrive.
TEST_F(Network, ANameTheGameWaitsForNeverQueuesBehindDatagramNames) {
    struct Row {
        const char* name;
        int before, after; // names only datagrams wait for, sent before the connect and after it
        int writeMs;       // the write time set before the connect, 0 none
        bool sentFirst;    // a datagram to the connect's name went before it
        bool released;     // the held lookups are let go after the connect
    };
    const Row rows[] = {
        {"20 names that never answer, then a connect with a write time", 20, 0, 3000, true, false},
        {"20 names that never answer, then a connect without one", 20, 0, 0, false, false},
        {"300 held names with a connect among them", 150, 150, 0, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_events.clear();
        TestResolver resolver(LiveOrSilentLookUp);
        const int udpPort = FreePort(NetKind::Udp);
        ASSERT_GE(Real("network_create_server", {1, udpPort, 1}), 0);
        const int tcpPort = FreePort(NetKind::Tcp);
        ASSERT_GE(Real("network_create_server", {0, tcpPort, 4}), 0);
        const int sender = static_cast<int>(Real("network_create_socket", {1}));
        int sent = 0;
        auto send = [&](const std::string& host) {
            const std::string payload = std::to_string(sent++);
            EXPECT_EQ(Real("network_send_udp", {sender, host, udpPort, Buffer(payload), int(payload.size())}),
                      0)
                << host;
        };
        auto datagrams = [] {
            return std::count_if(g_events.begin(), g_events.end(),
                                 [](const NetEvent& e) { return e.type == 3; });
        };
        // Until every datagram sent so far came, letting the held lookups go.
        auto deliver = [&] {
            for (int i = 0; i < 5000 && datagrams() < sent; ++i) {
                TestResolver::Release();
                Pump();
                usleepShort();
            }
            EXPECT_EQ(datagrams(), sent);
        };
        for (int i = 0; i < row.before; ++i) send("held" + std::to_string(i) + ".test");
        Pump();
        if (row.sentFirst) {
            send("live.test");
            Pump();
        }
        const int client = static_cast<int>(Real("network_create_socket", {0}));
        if (row.writeMs) {
            EXPECT_EQ(Real("network_set_timeout", {client, 1000, row.writeMs}), 0);
        }
        EXPECT_EQ(Real("network_connect", {client, "live.test", tcpPort}), 0);
        EXPECT_FALSE(g_QuitSignal) << "the connect waited for the held names";
        if (row.released) {
            deliver();
            for (int i = 0; i < row.after; ++i) send("held" + std::to_string(row.before + i) + ".test");
            deliver();
            EXPECT_EQ(g_lookUps, row.before + row.after + 1);
        }
        EXPECT_FALSE(g_QuitSignal) << "a send waited for a lookup";
        EXPECT_FALSE(g_onGameThread);
        CaptureStdout([] { Network_Shutdown(); });
    }
}

// When no thread can be had for a lookup (a process at its thread limit), the name fails at once as a
// name that does not resolve, with the resolver's "try again": sends, connects and network_resolve
// answer so without waiting, and the lookup never runs on the game's thread. Once threads can be had
// again, the name is looked up as soon as its failure is no longer kept.
TEST_F(Network, WithNoThreadForALookupANameFailsAtOnce) {
    TestResolver resolver(SilentLookUp);
    Net_FailThreadStarts(true);
    const int port = FreePort(NetKind::Udp);
    ASSERT_GE(Real("network_create_server", {1, port, 1}), 0);
    const int sender = static_cast<int>(Real("network_create_socket", {1}));
    EXPECT_EQ(Real("network_send_udp", {sender, "peer.test", port, Buffer("a"), 1}), EAI_AGAIN);
    Pump();
    const int client = static_cast<int>(Real("network_create_socket", {0}));
    EXPECT_EQ(Real("network_set_timeout", {client, 1000, 1000}), 0);
    EXPECT_EQ(Real("network_connect", {client, "peer.test", port}), EAI_AGAIN);
    EXPECT_EQ(Real("network_connect_raw", {client, "other.test", port}), EAI_AGAIN);
    EXPECT_EQ(Text("network_resolve", {"third.test"}), "");
    EXPECT_EQ(g_lookUps, 0);
    EXPECT_FALSE(g_onGameThread);
    EXPECT_FALSE(g_QuitSignal) << "a call waited for a lookup";

    Net_FailThreadStarts(false);
    Net_PassTime(6000);
    g_silentFinds = true;
    EXPECT_EQ(Real("network_send_udp", {sender, "peer.test", port, Buffer("b"), 1}), 0);
    for (int i = 0; i < 2000 && g_events.empty(); ++i) {
        TestResolver::Release();
        Pump();
        usleepShort();
    }
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].payload, "b");
    EXPECT_FALSE(g_onGameThread);
}

// A name that stops existing stops being served: its address lives a minute, is served on while a
// lookup renews it and, when the renewal fails, for the grace after its life at most; then the
// datagram that waited for the next lookup is dropped with a console line, and later sends answer the
// resolver's code.
TEST_F(Network, AVanishedNameIsServedOnlyForItsLifeAndGrace) {
    TestResolver resolver(FlagLookUp);
    const int port = FreePort(NetKind::Udp);
    ASSERT_GE(Real("network_create_server", {1, port, 1}), 0);
    const int sender = static_cast<int>(Real("network_create_socket", {1}));
    std::string said;
    auto send = [&](const std::string& payload) {
        const double r = Real("network_send_udp", {sender, "peer.test", port, Buffer(payload), 1});
        said += printed;
        return r;
    };
    auto pumpFor = [&](size_t count) {
        for (int i = 0; i < 500 && g_events.size() < count; ++i) said += CaptureStdout([] { Network_Update(); }), usleepShort();
    };
    EXPECT_EQ(send("0"), 0);
    pumpFor(1);
    g_nameExists = false;
    Net_PassTime(60000 + 1000); // past its life: the next send renews it, and the renewal fails
    EXPECT_EQ(send("1"), 0);
    pumpFor(2);
    for (int i = 0; i < 500 && g_lookUps < 2; ++i) usleepShort();
    EXPECT_EQ(send("2"), 0); // within the grace
    pumpFor(3);
    Net_PassTime(kNetNameGraceMs + 1000);
    EXPECT_EQ(send("3"), 0); // waits for a new lookup, which fails
    for (int i = 0; i < 500 && said.find("did not resolve") == std::string::npos; ++i)
        said += CaptureStdout([] { Network_Update(); }), usleepShort();
    EXPECT_NE(said.find("peer.test did not resolve; 1 datagrams to it were not sent\n"), std::string::npos) << said;
    EXPECT_EQ(send("4"), EAI_NONAME);
    for (int i = 0; i < 5; ++i) Pump(), usleepShort();
    std::vector<std::string> got;
    for (const NetEvent& e : g_events) got.push_back(e.payload);
    EXPECT_EQ(got, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_FALSE(g_onGameThread);
}

// The scripted resolver's next answer: an address, or with g_scriptedError set that error.
std::atomic<uint32_t> g_scriptedAddress{0};
std::atomic<int> g_scriptedError{0};

bool ScriptedLookUp(const char*, uint32_t* address, int* error) {
    LookUpSeen seen;
    *address = g_scriptedAddress;
    *error = g_scriptedError;
    return g_scriptedError == 0;
}

std::atomic<bool> g_gateOpen{false};

// Holds every lookup until the gate opens (or the test ends), then finds the loopback address.
bool GateLookUp(const char*, uint32_t* address, int*) {
    LookUpSeen seen;
    while (!g_gateOpen && !g_resolverGone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *address = RawPeer::Loopback();
    return true;
}

// After a burst the pool goes back to its first few workers, not below: idle workers time out
// together, and only those past the first few leave.
TEST(NetworkNames, AfterABurstThePoolKeepsItsFirstWorkers) {
    g_gateOpen = false;
    TestResolver resolver(GateLookUp);
    Net_SetLookUpIdleLeave(50);
    uint32_t address = 0;
    int error = 0;
    constexpr int kNames = kNetLookUpThreads + 6;
    // Names a caller waits for each get a worker at once.
    for (int i = 0; i < kNames; ++i)
        EXPECT_FALSE(Net_Resolve(("burst" + std::to_string(i) + ".test").c_str(), &address, &error, nullptr, 1));
    for (int i = 0; i < 5000 && g_lookUpsNow < kNames; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(Net_LookUpWorkers(), kNames);
    g_gateOpen = true;
    Net_AwaitLookUps();
    for (int i = 0; i < 5000 && Net_LookUpWorkers() > kNetLookUpThreads; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Several idle times more: none of the first few leaves.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(Net_LookUpWorkers(), kNetLookUpThreads);
}

// While every worker holds a lookup, new names only datagrams wait for queue up to the bound; the name
// past it fails at once with the resolver's "try again", and is kept so for a failure's time, while a
// name a caller waits for still gets a worker. Once the lookups go on, every name that waited is looked
// up, on no more than the pool's threads, and the refused one is looked up once its failure is no longer
// kept.
TEST(NetworkNames, PastTheNamesThatMayWaitANewNameFailsAtOnce) {
    g_gateOpen = false;
    TestResolver resolver(GateLookUp);
    Net_SetLookUpGrowth(3600000); // the pool holds its first few workers
    const int threads = Threads();
    uint32_t address = 0;
    int error = 0;
    auto ask = [&](const std::string& host) { return Net_ResolveNow(host.c_str(), &address, &error); };
    for (int i = 0; i < kNetLookUpThreads; ++i) EXPECT_EQ(ask("held" + std::to_string(i) + ".test"), NetLookup::Running);
    for (int i = 0; i < 5000 && g_lookUpsNow < kNetLookUpThreads; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(g_lookUpsNow, kNetLookUpThreads);
    for (size_t i = 0; i < kNetNamesWaiting; ++i) {
        ASSERT_EQ(ask("waits" + std::to_string(i) + ".test"), NetLookup::Running) << i;
        EXPECT_EQ(error, EAI_AGAIN);
    }
    // A name a caller waits for is not refused: it has a worker of its own at once.
    EXPECT_FALSE(Net_Resolve("waited.test", &address, &error, nullptr, 20));
    EXPECT_EQ(error, EAI_AGAIN);
    for (int i = 0; i < 5000 && g_lookUpsNow <= kNetLookUpThreads; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_lookUpsNow, kNetLookUpThreads + 1);
    for (int again = 0; again < 2; ++again) {
        EXPECT_EQ(ask("refused.test"), NetLookup::Failed);
        EXPECT_EQ(error, EAI_AGAIN);
    }
    EXPECT_EQ(ask("held0.test"), NetLookup::Running); // a name that waits is not refused
    g_gateOpen = true;
    Net_AwaitLookUps();
    const int all = kNetLookUpThreads + 1 + static_cast<int>(kNetNamesWaiting);
    EXPECT_EQ(g_lookUps, all);
    EXPECT_LE(g_mostAtOnce, kNetLookUpThreads + 1);
    EXPECT_LE(Threads() - threads, kNetLookUpThreads + 1);
    EXPECT_EQ(ask("waits0.test"), NetLookup::Found);
    EXPECT_EQ(ask("refused.test"), NetLookup::Failed);
    Net_PassTime(6000);
    EXPECT_EQ(ask("refused.test"), NetLookup::Running);
    Net_AwaitLookUps();
    EXPECT_EQ(ask("refused.test"), NetLookup::Found);
    EXPECT_EQ(g_lookUps, all + 1);
    EXPECT_FALSE(g_onGameThread);
}

// The kept answers of a name against a model of their rules, over a random run of lookups that find an
// address, find another, or fail, and of time that passes: an address lives a minute and serves 10 s
// more while it is renewed or after its renewal failed, a failure is kept 5 s, and a name is looked up
// again only when neither its address lives nor its failure is kept. Time moves in steps of 5 s, so
// the run's own few seconds never cross a bound.
TEST(NetworkNames, KeptAnswersFollowTheirRules) {
    TestResolver resolver(ScriptedLookUp);
    std::mt19937 random(112);
    struct Model {
        bool found = false, failed = false;
        uint32_t address = 0;
        int error = 0;
        int64_t foundAt = 0, failedAt = 0;
    } m;
    int64_t now = 0; // seconds the test moved the clock on
    int lookUps = 0;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + " at " + std::to_string(now) + " s");
        const int pass = std::uniform_int_distribution<int>(0, 9)(random);
        const int seconds = pass < 4 ? 0 : pass < 7 ? 5 : pass < 9 ? 55 : 65;
        Net_PassTime(seconds * 1000);
        now += seconds;
        const int answer = std::uniform_int_distribution<int>(0, 2)(random);
        g_scriptedAddress = answer == 0 ? 0x0100007F : 0x0200007F;
        g_scriptedError = answer == 2 ? EAI_NONAME : 0;

        const bool lives = m.found && now - m.foundAt < 60;
        const bool serves = m.found && now - m.foundAt < 70;
        const bool kept = m.failed && now - m.failedAt < 5;
        const bool looks = !lives && !kept;
        uint32_t address = 0;
        int error = 0;
        const NetLookup got = Net_ResolveNow("model.test", &address, &error);
        if (serves) {
            ASSERT_EQ(got, NetLookup::Found);
            EXPECT_EQ(address, m.address);
        } else if (looks) {
            ASSERT_EQ(got, NetLookup::Running);
            EXPECT_EQ(error, EAI_AGAIN);
        } else {
            ASSERT_EQ(got, NetLookup::Failed);
            EXPECT_EQ(error, m.error);
        }
        if (looks) {
            ++lookUps;
            if (answer == 2) {
                m.failed = true;
                m.error = EAI_NONAME;
                m.failedAt = now;
            } else {
                m.found = true;
                m.failed = false;
                m.address = g_scriptedAddress;
                m.foundAt = now;
            }
        }
        Net_AwaitLookUps();
        ASSERT_EQ(g_lookUps, lookUps);
    }
    EXPECT_FALSE(g_onGameThread);
}

// network_resolve waits for a name no longer than a connect to it: the write time network_set_timeout
// last set, or without one the stated default (set short here); a silent resolver then answers "".
TEST_F(Network, NetworkResolveEndsWithinItsBound) {
    for (const bool timeSet : {true, false}) {
        SCOPED_TRACE(timeSet ? "the write time set" : "the default");
        TestResolver resolver(SilentLookUp);
        if (timeSet) {
            const int client = static_cast<int>(Real("network_create_socket", {0}));
            EXPECT_EQ(Real("network_set_timeout", {client, 1000, 300}), 0);
        } else {
            Network_SetResolveWait(300);
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Text("network_resolve", {timeSet ? "silent.test" : "other.test"}), "");
        EXPECT_FALSE(g_QuitSignal) << "ended by the quit, not by its bound";
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
        // The lookup goes on: its answer is there for the next call.
        TestResolver::ReleaseRunning();
        uint32_t address = 0;
        int error = 0;
        Net_Resolve(timeSet ? "silent.test" : "other.test", &address, &error);
        EXPECT_EQ(Text("network_resolve", {timeSet ? "silent.test" : "other.test"}), "127.0.0.1");
        CaptureStdout([] { Network_Shutdown(); });
    }
}

// network_resolve waits for a lookup once: polled again while the lookup it gave up on still runs (a
// game asking for its server's name while offline), it answers "" at once, however long it may wait
// (here longer than the test's quit). Once the lookup ends the answer is there, and the next lookup of
// the name, once its address has gone stale, is waited for again.
TEST_F(Network, NetworkResolvePolledWhileALookupRunsWaitsOnlyOnce) {
    TestResolver resolver(SilentLookUp);
    Network_SetResolveWait(300);
    EXPECT_EQ(Text("network_resolve", {"offline.test"}), "");
    Network_SetResolveWait(60000);
    for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(Text("network_resolve", {"offline.test"}), "") << poll;
    EXPECT_FALSE(g_QuitSignal) << "a poll waited for the lookup again";
    TestResolver::ReleaseRunning();
    Net_AwaitLookUps();
    EXPECT_EQ(Text("network_resolve", {"offline.test"}), "127.0.0.1");
    Net_PassTime(60000 + kNetNameGraceMs + 1000);
    std::thread release([] {
        for (int i = 0; i < 5000 && g_lookUps < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        TestResolver::ReleaseRunning();
    });
    EXPECT_EQ(Text("network_resolve", {"offline.test"}), "127.0.0.1");
    release.join();
    EXPECT_EQ(g_lookUps, 2);
    EXPECT_FALSE(g_QuitSignal);
}

// A name's lookup is abandoned once a quit is asked for; addresses need no lookup and still resolve.
TEST(NetworkResolve, ANameLookupGivesWayToAQuit) {
    // A resolver that never answers: no lookup of the system's is left running after the test (a process
    // forked while one runs finds its memory with no thread holding it).
    TestResolver resolver(SilentLookUp);
    uint32_t address = 0;
    int error = 0;
    auto quitting = [] { return true; };
    EXPECT_FALSE(Net_Resolve("quillvane-test.invalid", &address, &error, quitting));
    EXPECT_EQ(error, EAI_AGAIN);
    EXPECT_TRUE(Net_Resolve("127.0.0.1", &address, &error, quitting));
    EXPECT_EQ(Net_AddressText(address), "127.0.0.1");
}

// A connect to an address that never answers (here a listener whose queue is full) ends when a quit is
// asked for, instead of holding the run for the system's minutes-long connect time.
TEST_F(Network, AConnectThatIsNeverAnsweredEndsOnAQuit) {
    NetHandle listener = Net_Open(NetKind::Tcp);
    const int port = FreePort(NetKind::Tcp);
    ASSERT_EQ(Net_Bind(listener, port), 0);
    ASSERT_EQ(Net_Listen(listener, 0), 0);
    RawPeer filler(port); // takes the one place in the queue: the next connect is never answered
    const int client = static_cast<int>(Real("network_create_socket", {0}));
    std::thread quit([] {
        struct timespec ts{0, 200000000};
        nanosleep(&ts, nullptr);
        g_QuitSignal = SIGTERM;
    });
    EXPECT_LT(Real("network_connect", {client, "127.0.0.1", port}), 0);
    quit.join();
    g_QuitSignal = 0;
    Net_Close(listener);
}

TEST_F(Network, AClientThatNeverSaysHelloStillRaisesTheDisconnect) {
    const int port = FreePort(NetKind::Tcp);
    const int server = static_cast<int>(Real("network_create_server", {0, port, 2}));
    {
        RawPeer silent(port);
        Pump();
        EXPECT_EQ(silent.Read(18).size(), 18u);
        EXPECT_TRUE(g_events.empty());
    }
    PumpFor(1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].type, 2);
    EXPECT_EQ(g_events[0].id, server);
}

TEST_F(Network, HostilePeersLeaveTheGameRunning) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool closeAfter;
    };
    const uint32_t huge[3] = {kNetFrameMagic, 12, 0xFFFFFFF0u};
    const uint32_t shortDebug[3] = {kNetDebugMagic, 44, 5};
    const uint32_t overCap[3] = {kNetDebugMagic, 44, 0x7FFFFFFFu};
    auto words = [](const uint32_t (&w)[3], const std::string& tail) {
        std::vector<uint8_t> v(12 + tail.size());
        std::memcpy(v.data(), w, 12);
        std::memcpy(v.data() + 12, tail.data(), tail.size());
        return v;
    };
    const Case cases[] = {
        {"length word 0xFFFFFFF0", words(huge, "xyz"), false},
        {"debugger length below its header", words(shortDebug, "abc"), false},
        {"debugger length past the cap", words(overCap, "abc"), false},
        {"frame announcing more, then the peer closes", Frame("ten bytes!", 1000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_events.clear();
        const int port = FreePort(NetKind::Tcp);
        const int server = static_cast<int>(Real("network_create_server", {0, port, 2}));
        auto* peer = new RawPeer(port);
        Pump();
        peer->Read(18);
        peer->Hello();
        PumpFor(1);
        ASSERT_EQ(g_events.size(), 1u);
        const int slot = g_events[0].socket;
        peer->Send(c.bytes);
        if (c.closeAfter) {
            delete peer;
            peer = nullptr;
        }
        for (int i = 0; i < 10; ++i) Pump(), usleepShort();
        for (const NetEvent& e : g_events) EXPECT_LE(e.size, static_cast<int>(c.bytes.size()));
        if (NetworkSlot* s = Network_Slot(slot); s->used && s->endpoint) {
            EXPECT_LE(s->endpoint->m_block.size(), 1u << 16);
        }
        delete peer;
        Real("network_destroy", {server});
        Real("network_destroy", {slot});
    }
}

TEST_F(Network, DeliveryNeverReadsPastWhatCame) {
    nbSocket s(0);
    s.m_slot = -1;
    const std::vector<uint8_t> liar = Frame("ten bytes!", 1000);
    s.DeliverPacket(liar.data(), liar.size());
    const std::vector<uint8_t> empty = Frame("");
    s.DeliverPacket(empty.data(), empty.size());
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].size, 10);
    EXPECT_EQ(g_events[0].payload, "ten bytes!");
    EXPECT_EQ(g_events[1].size, 0); // an empty ping still arrives
}

TEST_F(Network, DestroyingThePolledSlotOrServerInsideTheEventIsSafe) {
    int server, client, port;
    ServerAndClient(&server, &client, &port);
    const int accepted = g_events.at(0).socket;
    // Two packets in one write: the first event destroys the receiving slot, the second never comes.
    g_onEvent = [&](const NetEvent& e) {
        if (e.type == 3) CallBuiltin("network_destroy", {e.id});
    };
    std::vector<uint8_t> two = Frame("a");
    std::vector<uint8_t> b = Frame("b");
    two.insert(two.end(), b.begin(), b.end());
    Real("network_send_raw", {client, Buffer(std::string(two.begin(), two.end())), static_cast<int>(two.size())});
    PumpFor(3);
    for (int i = 0; i < 5; ++i) Pump();
    // The connect, packet "a", and the game's own socket hearing that its peer (the slot) went.
    ASSERT_EQ(g_events.size(), 3u);
    EXPECT_EQ(g_events[1].payload, "a");
    EXPECT_EQ(g_events[2].type, 2);
    EXPECT_EQ(g_events[2].id, client);
    EXPECT_FALSE(Network_Slot(accepted)->used);

    // A UDP server destroyed by its own data event.
    const int udpPort = FreePort(NetKind::Udp);
    const int udp = static_cast<int>(Real("network_create_server", {1, udpPort, 1}));
    g_onEvent = [&](const NetEvent& e) {
        if (e.type == 3) CallBuiltin("network_destroy", {udp});
    };
    const int sender = static_cast<int>(Real("network_create_socket", {1}));
    EXPECT_EQ(Real("network_send_udp", {sender, "127.0.0.1", udpPort, Buffer("x"), 1}), 0);
    EXPECT_EQ(Real("network_send_udp", {sender, "127.0.0.1", udpPort, Buffer("y"), 1}), 0);
    PumpFor(4);
    for (int i = 0; i < 5; ++i) Pump();
    EXPECT_EQ(g_events.size(), 4u);
    EXPECT_FALSE(Network_Slot(udp)->used);
}

TEST_F(Network, UdpServersReportEachDatagramWithItsSender) {
    const int port = FreePort(NetKind::Udp);
    const int server = static_cast<int>(Real("network_create_server", {1, port, 1}));
    ASSERT_GE(server, 0);
    const int sock = static_cast<int>(Real("network_create_socket", {1}));
    EXPECT_EQ(Real("network_send_udp", {sock, "localhost", port, Buffer("framed"), 6}), 0);
    PumpFor(1);
    // An unframed datagram from another sender arrives whole.
    NetHandle raw = Net_Open(NetKind::Udp);
    Net_Bind(raw, 0);
    Net_SendTo(raw, "plain", 5, RawPeer::Loopback(), port);
    PumpFor(2);
    // A broadcast to the test address.
    setenv("QV_NET_BROADCAST", "127.255.255.255", 1);
    const double broadcast = Real("network_send_broadcast", {sock, port, Buffer("all"), 3});
    unsetenv("QV_NET_BROADCAST");
    EXPECT_EQ(broadcast, 0);
    PumpFor(3);
    ASSERT_EQ(g_events.size(), 3u);
    EXPECT_EQ(g_events[0].payload, "framed");
    EXPECT_EQ(g_events[0].id, server);
    EXPECT_EQ(g_events[0].ip, "127.0.0.1");
    EXPECT_EQ(g_events[1].payload, "plain");
    EXPECT_EQ(g_events[1].port, Net_LocalPort(raw));
    EXPECT_NE(g_events[0].port, g_events[1].port);
    EXPECT_EQ(g_events[2].payload, "all");
    Net_Close(raw);
}

// A datagram is read whole or not at all: one larger than what the step's budget has left waits for the
// next step, and the step ends (it used to take turns of nothing for ever).
TEST_F(Network, ADatagramLargerThanWhatTheStepHasLeftWaitsForTheNextStep) {
    const int port = FreePort(NetKind::Udp);
    const int server = static_cast<int>(Real("network_create_server", {1, port, 1}));
    ASSERT_GE(server, 0);
    NetHandle raw = Net_Open(NetKind::Udp);
    Net_Bind(raw, 0);
    const std::string big(5000, 'd');
    Net_SendTo(raw, big.data(), big.size(), RawPeer::Loopback(), port);
    const NetHandle listen = Network_Slot(server)->server->m_listen->m_handle;
    for (int i = 0; i < 2000 && Net_Available(listen) == 0; ++i) usleepShort();
    ASSERT_EQ(Net_Available(listen), big.size());
    {
        NetworkPollScope scope;
        NetworkStepBudget step;
        step.Spend(0, kNetBytesPerStep - 4000);
        Network_Slot(server)->server->Poll();
        step.TakeTurns();
    }
    EXPECT_TRUE(g_events.empty());
    PumpFor(1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].payload, big);
    Net_Close(raw);
}

TEST_F(Network, SlotsAndArgumentChecks) {
    for (int i = 0; i < kNetworkSlots; ++i) ASSERT_EQ(Real("network_create_socket", {0}), i);
    EXPECT_EQ(Real("network_create_socket", {0}), -1);
    EXPECT_EQ(Real("network_create_server", {0, FreePort(NetKind::Tcp), 1}), -1);
    for (int id : {-1, 64}) EXPECT_EQ(Real("network_destroy", {id}), -1);
    Real("network_destroy", {5});
    EXPECT_EQ(Real("network_destroy", {5}), -1);
    EXPECT_FALSE(Network_Slot(5)->used);
    // A free slot cannot connect.
    EXPECT_EQ(Real("network_connect", {5, "127.0.0.1", 1}), -1);
    EXPECT_EQ(Real("network_connect_raw", {5, "127.0.0.1", 1}), -1);
    for (int limit : {0, 1015}) {
        EXPECT_EQ(Real("network_create_server", {0, 1234, limit}), -1);
        EXPECT_TRUE(Reported("Illegal number of clients for server"));
    }
    EXPECT_EQ(Real("network_create_server", {0, 1}), -1);
    EXPECT_TRUE(Reported("Illegal argument count"));
    EXPECT_EQ(Text("network_resolve", {"localhost"}), "127.0.0.1");
    EXPECT_EQ(Text("network_resolve", {"10.1.2.3"}), "10.1.2.3");
    Real("network_receive_packet", {0, 999, 4});
    EXPECT_TRUE(Reported("Illegal Buffer ID"));
}

TEST_F(Network, SendsNeverPassTheBufferAndTheDumpIsPinned) {
    int server, client, port;
    ServerAndClient(&server, &client, &port);
    EXPECT_EQ(Real("network_send_raw", {client, Buffer("four"), 1000}), 4);
    PumpFor(2);
    EXPECT_EQ(g_events.back().payload, "four");
    g_CommandLine.networkDebug = true;
    Real("network_send_packet", {client, Buffer(std::string("AB\x01z-", 5)), 5});
    EXPECT_EQ(printed, "WRI : 00000000 ::  41 42 01 7a 2d\t A B . z .\n");
    PumpFor(3);
    EXPECT_NE(printed.find("RCV : 00000000 ::  de c0 ad de 0c 00 00 00 05 00 00 00 41 42 01 7a\t"
                           " . . . . . . . . . . . . A B . z\n00000010 ::  2d\t .\n"),
              std::string::npos)
        << printed;
}

// Accepting that fails (out of descriptors) prints its socket error once, not at every step while it
// goes on failing, and says with the count when it works again; the client that waited is then greeted.
TEST_F(Network, AFailingAcceptSaysSoOnceAndAgainWhenItWorks) {
    const int port = FreePort(NetKind::Tcp);
    const int server = static_cast<int>(Real("network_create_server", {0, port, 2}));
    Net_FailNextAccept(EMFILE, 20);
    RawPeer peer(port);
    ASSERT_TRUE(Net_WaitReadable(Network_Slot(server)->server->m_listen->m_handle, 2000));
    for (int i = 0; i < 20; ++i) Pump();
    const std::string line = "Error (WSAEMFILE): too many open files\r\n";
    const size_t first = printed.find(line);
    ASSERT_NE(first, std::string::npos) << printed;
    EXPECT_EQ(printed.find(line, first + 1), std::string::npos) << printed;
    EXPECT_FALSE(Reported("accepting again")) << printed;
    Pump();
    EXPECT_EQ(peer.Read(18), std::string(kNetGreeting, 18));
    EXPECT_TRUE(Reported("Network(" + std::to_string(server) + "): accepting again after 20 failed accepts\n"))
        << printed;
}

// The connect event runs inside network_connect's wait; destroying the connecting socket there must
// not free it under the wait.
TEST_F(Network, DestroyingTheConnectingSocketDuringTheHandshakeIsSafe) {
    const int port = FreePort(NetKind::Tcp);
    ASSERT_GE(Real("network_create_server", {0, port, 4}), 0);
    const int client = static_cast<int>(Real("network_create_socket", {0}));
    g_onEvent = [&](const NetEvent& e) {
        if (e.type == 1) CallBuiltin("network_destroy", {client});
    };
    EXPECT_EQ(Real("network_connect", {client, "127.0.0.1", port}), -1);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_FALSE(Network_Slot(client)->used);
    g_onEvent = nullptr;
    Pump();
}

// Connections that never say hello are closed once the hello time-out passes, freeing their slots.
TEST_F(Network, SilentConnectionsAreClosedAfterTheHelloTimeOut) {
    Network_SetHelloTimeout(60000);
    const int port = FreePort(NetKind::Tcp);
    const int server = static_cast<int>(Real("network_create_server", {0, port, 100}));
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < kNetworkSlots; ++i) {
        silent.push_back(std::make_unique<RawPeer>(port));
        Pump();
    }
    EXPECT_EQ(Real("network_create_socket", {0}), -1); // every slot taken
    EXPECT_TRUE(g_events.empty());

    Network_SetHelloTimeout(1);
    usleepShort();
    Pump();
    EXPECT_EQ(g_events.size(), size_t(kNetworkSlots - 1));
    for (const NetEvent& e : g_events) EXPECT_TRUE(e.type == 2 && e.id == server);

    Network_SetHelloTimeout(0);
    g_events.clear();
    const int client = static_cast<int>(Real("network_create_socket", {0}));
    ASSERT_GE(client, 0);
    EXPECT_EQ(Real("network_connect", {client, "127.0.0.1", port}), 0);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].type, 1);
}

// A peer streaming small packets gets a bounded number of them handed on per poll; none are lost.
TEST_F(Network, APacketFloodIsDeliveredInBoundedPolls) {
    int server, client, port;
    ServerAndClient(&server, &client, &port);
    g_events.clear();
    constexpr int kPackets = 3000;
    std::string flood;
    for (int i = 0; i < kPackets; ++i) {
        std::vector<uint8_t> f = Frame(std::string(1, static_cast<char>('a' + i % 26)));
        flood.append(f.begin(), f.end());
    }
    ASSERT_EQ(Real("network_send_raw", {client, Buffer(flood), static_cast<int>(flood.size())}), flood.size());
    for (int i = 0; i < 200 && g_events.empty(); ++i) Pump(), usleepShort();
    EXPECT_LE(g_events.size(), size_t(kNetPacketsPerStep));
    PumpFor(kPackets);
    ASSERT_EQ(g_events.size(), size_t(kPackets));
    for (int i = 0; i < kPackets; ++i)
        ASSERT_EQ(g_events[i].payload, std::string(1, static_cast<char>('a' + i % 26))) << i;
}

TEST_F(Network, BindAndListenFailuresPrintTheirLines) {
    const int port = FreePort(NetKind::Tcp);
    ASSERT_GE(Real("network_create_server", {0, port, 2}), 0);
    EXPECT_EQ(Real("network_create_server", {0, port, 2}), -1);
    EXPECT_TRUE(Reported("Error: Can't bind port\ncannot bind port ")) << printed;
    Net_FailNextListen(EADDRINUSE);
    EXPECT_EQ(Real("network_create_server", {0, FreePort(NetKind::Tcp), 2}), -1);
    EXPECT_TRUE(Reported("Error: Can't listen to socket\ncannot listen on selected port")) << printed;
}

// An event that connects waits by polling every server, also the one whose poll raised the event: that
// wait may accept and greet, but the clients of the running poll are left to it, so another ready client
// is neither read inside the event nor taken for gone, and async_load is the event's map again after.
TEST_F(Network, AConnectInsideADataEventLeavesTheRunningPollsClientsAlone) {
    for (const bool sameServer : {false, true}) {
        SCOPED_TRACE(sameServer ? "connect to the server whose poll runs" : "connect to another server");
        g_events.clear();
        g_onEvent = nullptr;
        int server, a, port;
        ServerAndClient(&server, &a, &port);
        const int b = static_cast<int>(Real("network_create_socket", {0}));
        ASSERT_EQ(Real("network_connect", {b, "127.0.0.1", port}), 0);
        ASSERT_EQ(g_events.size(), 2u);
        const int fromA = g_events[0].socket, fromB = g_events[1].socket;
        const int otherPort = FreePort(NetKind::Tcp);
        const int other = static_cast<int>(Real("network_create_server", {0, otherPort, 4}));
        ASSERT_GE(other, 0);
        const int c = static_cast<int>(Real("network_create_socket", {0}));

        double connected = -2;
        int mapInEvent = -2, mapAfter = -2;
        double typeAfter = -1, idAfter = -1;
        std::vector<NetEvent> during;
        g_onEvent = [&](const NetEvent& e) {
            if (e.type != 3 || e.id != fromA || connected != -2) return;
            mapInEvent = g_Run.asyncLoad;
            const size_t before = g_events.size();
            connected = Nested("network_connect", {c, "127.0.0.1", sameServer ? port : otherPort});
            during.assign(g_events.begin() + static_cast<long>(before), g_events.end());
            mapAfter = g_Run.asyncLoad;
            CDS_Map* map = g_DsMapPool.Get(mapAfter);
            typeAfter = map ? MapReal(map, "type") : -1;
            idAfter = map ? MapReal(map, "id") : -1;
        };
        g_events.clear();
        EXPECT_EQ(Real("network_send_packet", {a, Buffer("from a"), 6}), 18);
        EXPECT_EQ(Real("network_send_packet", {b, Buffer("from b, whole"), 13}), 25);
        AwaitReadable(fromA);
        AwaitReadable(fromB);
        Pump(); // one poll reads both
        for (int i = 0; i < 5; ++i) Pump(), usleepShort();

        EXPECT_EQ(connected, 0);
        EXPECT_EQ(mapAfter, mapInEvent);
        EXPECT_EQ(typeAfter, 3);
        EXPECT_EQ(idAfter, fromA);
        for (const NetEvent& e : g_events) EXPECT_NE(e.type, 2) << "client " << e.socket << " taken for gone";
        EXPECT_FALSE(Reported("Disconnected")) << printed;
        EXPECT_TRUE(Network_Slot(fromB)->used);
        // Only the connect of the new client ran inside the event; b's packet came after it, whole.
        ASSERT_EQ(during.size(), 1u);
        EXPECT_EQ(during[0].type, 1);
        EXPECT_EQ(during[0].id, sameServer ? server : other);
        ASSERT_EQ(g_events.size(), 3u);
        EXPECT_EQ(g_events[0].payload, "from a");
        EXPECT_EQ(g_events[2].type, 3);
        EXPECT_EQ(g_events[2].id, fromB);
        EXPECT_EQ(g_events[2].payload, "from b, whole");
        g_onEvent = nullptr;
        CaptureStdout([] { Network_Shutdown(); });
    }
}

// The event of one packet connects while the next packet of the same client has only partly come: the
// rest of that packet, when it comes, completes it; nothing is delivered twice or read from mid-frame.
TEST_F(Network, APartPacketLeftWhileAnEventConnectsArrivesWhole) {
    int server, client, port;
    ServerAndClient(&server, &client, &port);
    const int accepted = g_events.at(0).socket;
    const int otherPort = FreePort(NetKind::Tcp);
    ASSERT_GE(Real("network_create_server", {0, otherPort, 4}), 0);
    const int c = static_cast<int>(Real("network_create_socket", {0}));
    bool once = false;
    g_onEvent = [&](const NetEvent& e) {
        if (e.type != 3 || once) return;
        once = true;
        EXPECT_EQ(Nested("network_connect", {c, "127.0.0.1", otherPort}), 0);
    };
    g_events.clear();
    std::vector<uint8_t> bytes = Frame("first");
    const std::vector<uint8_t> second = Frame("the second packet");
    bytes.insert(bytes.end(), second.begin(), second.begin() + 20);
    const std::string firstPart(bytes.begin(), bytes.end());
    Real("network_send_raw", {client, Buffer(firstPart), static_cast<int>(firstPart.size())});
    AwaitReadable(accepted);
    Pump();
    const std::string rest(second.begin() + 20, second.end());
    Real("network_send_raw", {client, Buffer(rest), static_cast<int>(rest.size())});
    for (int i = 0; i < 5; ++i) Pump(), usleepShort();
    std::vector<std::string> data;
    for (const NetEvent& e : g_events)
        if (e.type == 3) data.push_back(e.payload);
    EXPECT_EQ(data, (std::vector<std::string>{"first", "the second packet"}));
}

// A datagram's event that connects must not have the rest of the datagrams delivered inside it.
TEST_F(Network, AConnectInsideADatagramEventLeavesTheOtherDatagramsToThePoll) {
    const int udpPort = FreePort(NetKind::Udp);
    const int udp = static_cast<int>(Real("network_create_server", {1, udpPort, 1}));
    const int tcpPort = FreePort(NetKind::Tcp);
    ASSERT_GE(Real("network_create_server", {0, tcpPort, 4}), 0);
    const int c = static_cast<int>(Real("network_create_socket", {0}));
    std::vector<NetEvent> during;
    g_onEvent = [&](const NetEvent& e) {
        if (e.type != 3 || e.payload != "one") return;
        const size_t before = g_events.size();
        EXPECT_EQ(Nested("network_connect", {c, "127.0.0.1", tcpPort}), 0);
        during.assign(g_events.begin() + static_cast<long>(before), g_events.end());
    };
    const int sender = static_cast<int>(Real("network_create_socket", {1}));
    EXPECT_EQ(Real("network_send_udp", {sender, "127.0.0.1", udpPort, Buffer("one"), 3}), 0);
    EXPECT_EQ(Real("network_send_udp", {sender, "127.0.0.1", udpPort, Buffer("two"), 3}), 0);
    ASSERT_TRUE(Net_WaitReadable(Network_Slot(udp)->server->m_listen->m_handle, 2000));
    PumpFor(3);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].type, 1);
    ASSERT_EQ(g_events.size(), 3u);
    EXPECT_EQ(g_events[2].payload, "two");
}

// A connect inside another asynchronous event (here one from the pending list, as HTTP results come):
// the network event it raises gives async_load back, so the outer map is still read and then freed.
TEST_F(Network, ANetworkEventInsideAnotherAsyncEventGivesAsyncLoadBack) {
    const int port = FreePort(NetKind::Tcp);
    ASSERT_GE(Real("network_create_server", {0, port, 4}), 0);
    const int c = static_cast<int>(Real("network_create_socket", {0}));
    const int posted = CreateDsMap({{"id", 7, nullptr}});
    AsyncEvent_Post(posted, 62);
    static int s_client, s_port, s_seen;
    static double s_connected;
    s_client = c;
    s_port = port;
    s_seen = -2;
    AsyncPumpHooks hooks;
    hooks.raise = [](int) {
        s_connected = Nested("network_connect", {s_client, "127.0.0.1", s_port});
        s_seen = g_Run.asyncLoad;
    };
    AsyncPump_SetHooks(hooks);
    Run_AsyncEvents();
    EXPECT_EQ(s_connected, 0);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].type, 1);
    EXPECT_EQ(s_seen, posted);
    EXPECT_EQ(g_DsMapPool.Get(posted), nullptr); // freed after its event, not left behind
    EXPECT_EQ(g_Run.asyncLoad, -1);
}

// A connection waiting to be accepted when the poll began may be taken by the wait of a connect in an
// event of that poll; the poll then finds none left, which is no failed accept.
TEST_F(Network, AConnectionAcceptedByANestedWaitIsNoFailedAccept) {
    Network_SetHelloTimeout(60000);
    const int port = FreePort(NetKind::Tcp);
    ASSERT_GE(Real("network_create_server", {0, port, 8}), 0);
    RawPeer silent(port);
    Pump();
    ASSERT_EQ(silent.Read(18).size(), 18u);
    RawPeer waiting(port); // not accepted yet
    const int c = static_cast<int>(Real("network_create_socket", {0}));
    g_onEvent = [&](const NetEvent& e) {
        if (e.type != 2) return;
        Network_SetHelloTimeout(0);
        EXPECT_EQ(Nested("network_connect", {c, "127.0.0.1", port}), 0);
    };
    Network_SetHelloTimeout(1);
    usleepShort();
    Pump(); // the silent client times out; its event connects
    EXPECT_EQ(waiting.Read(18), std::string(kNetGreeting, 18));
    EXPECT_EQ(printed.find("Error ("), std::string::npos) << printed;
}

// A peer whose receive window stays small: it reads nothing until told to (or until a fallback time has
// passed), then everything until the engine's side closes.
class StalledPeer {
public:
    // A TCP socket with a small receive buffer; an accepted socket takes its listener's.
    static NetHandle SmallWindow() {
        NetHandle h = Net_Open(NetKind::Tcp);
        const int size = 4096;
        setsockopt(h, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        return h;
    }
    ~StalledPeer() { Finish(); }
    void Start(NetHandle h, int fallbackMs) {
        m_handle = h;
        m_thread = std::thread([this, fallbackMs] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fallbackMs);
            while (!m_go && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            m_reading = true;
            // A wider window once reading: the stream need not crawl through the small one.
            const int size = 1 << 20;
            setsockopt(m_handle, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            ReadUntilClosed(m_handle, 30000, [this](const char* bytes, size_t n) {
                m_bytes.append(bytes, n);
                m_count += n;
            });
        });
    }
    void Read() { m_go = true; }
    bool Reading() const { return m_reading; }
    size_t Count() const { return m_count; }
    // Everything read, once the engine's side has closed.
    const std::string& Finish() {
        m_go = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_handle != kNoNetHandle) Net_Close(m_handle);
        m_handle = kNoNetHandle;
        return m_bytes;
    }

private:
    NetHandle m_handle = kNoNetHandle;
    std::thread m_thread;
    std::atomic<bool> m_go{false}, m_reading{false};
    std::atomic<size_t> m_count{0};
    std::string m_bytes;
};

// The bytes of send number seq: its number, then a pattern that shifts with it.
void FillSend(uint8_t* p, size_t size, uint32_t seq) {
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(seq * 7 + i);
    std::memcpy(p, &seq, 4);
}

// Checks that the stream holds sends 0 .. count-1 of the given size, each whole and in order (framed:
// each behind its 12-byte frame).
void ExpectWholeSends(const std::string& got, size_t size, bool framed, uint32_t count) {
    std::vector<uint8_t> want(size);
    size_t at = 0;
    for (uint32_t seq = 0; seq < count; ++seq) {
        if (framed) {
            ASSERT_GE(got.size(), at + 12) << "frame " << seq << " missing";
            const std::vector<uint8_t> head = Frame("", static_cast<uint32_t>(size));
            ASSERT_EQ(got.compare(at, 12, AsText(head)), 0) << "frame " << seq << " has no whole header";
            at += 12;
        }
        ASSERT_GE(got.size(), at + size) << "send " << seq << " cut short";
        FillSend(want.data(), size, seq);
        ASSERT_EQ(std::memcmp(got.data() + at, want.data(), size), 0) << "send " << seq << " is not whole";
        at += size;
    }
    EXPECT_EQ(got.size(), at) << "bytes past the last send that was answered";
}

// A game's server on a free port with one client that has said its hello from a socket with a small
// receive window; answers the client's slot, with the peer's socket in *peer.
int GreetedSmallWindowClient(BuiltinCalls& calls, const std::function<void()>& pump, NetHandle* peer) {
    const int port = FreePort(NetKind::Tcp);
    EXPECT_GE(calls.Real("network_create_server", {0, port, 2}), 0);
    *peer = StalledPeer::SmallWindow();
    EXPECT_EQ(Net_Connect(*peer, RawPeer::Loopback(), port), 0);
    for (int i = 0; i < 200 && !Net_WaitReadable(*peer, 0); ++i) pump();
    char greeting[sizeof kNetGreeting];
    EXPECT_EQ(Net_Receive(*peer, greeting, sizeof greeting), static_cast<long>(sizeof greeting));
    uint8_t hello[kNetHelloSize] = {};
    std::memcpy(hello, kNetHelloWords, sizeof kNetHelloWords);
    EXPECT_EQ(Net_Send(*peer, hello, sizeof hello), kNetHelloSize);
    const size_t before = g_events.size();
    for (int i = 0; i < 200 && g_events.size() == before; ++i) pump();
    if (g_events.size() == before) return -1;
    char answer[kNetAnswerSize];
    EXPECT_TRUE(Net_WaitReadable(*peer, 2000));
    EXPECT_EQ(Net_Receive(*peer, answer, sizeof answer), kNetAnswerSize);
    return g_events.back().socket;
}

// A peer with a small receive window stops reading while the game sends 64 KiB at a time: every send
// is answered with its whole count until the connection's queue is full, then with -1 and a console
// line; once the peer reads, it finds every answered send whole and in order. One row per kind of
// endpoint, each ending its connection another way: drained by the pumps and destroyed, destroyed with
// the queue still full, and left to the network's shutdown with the queue still full.
TEST_F(Network, AStalledPeerGetsEveryAnsweredSendWholeAndInOrder) {
    enum class End { Drained, Destroyed, Shutdown, PeerHalfCloses };
    struct Row {
        const char* name;
        int endpoint; // 0 a server's client, 1 a game's client socket, 2 a raw client socket
        End end;
    };
    const Row rows[] = {
        {"a server's client", 0, End::Drained},
        {"a game's client socket", 1, End::Destroyed},
        {"raw mode", 2, End::Shutdown},
        {"a server's client whose peer shuts its sending side and reads on", 0, End::PeerHalfCloses},
    };
    constexpr size_t kSize = 65536;
    // A peer that reads takes every byte however slowly it is scheduled (the give-up has a test of its own).
    Network_SetSendOffWait(30000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_events.clear();
        printed.clear();
        const bool framed = row.endpoint != 2;
        const size_t sendSize = kSize + (framed ? 12 : 0);
        StalledPeer peer;
        uint32_t answered = 0;
        [&] {
            int slot = -1;
            NetHandle peerHandle = kNoNetHandle;
            if (row.endpoint == 0) {
                slot = GreetedSmallWindowClient(*this, [this] { Pump(), usleepShort(); }, &peerHandle);
                ASSERT_GE(slot, 0);
            } else {
                NetHandle listener = StalledPeer::SmallWindow();
                ASSERT_EQ(Net_BindTo(listener, RawPeer::Loopback(), 0), 0);
                ASSERT_EQ(Net_Listen(listener, 1), 0);
                const int port = Net_LocalPort(listener);
                slot = static_cast<int>(Real("network_create_socket", {0}));
                int error = 0;
                if (row.endpoint == 1) {
                    // The server's side of the handshake, while network_connect waits for it.
                    std::thread server([&] {
                        if (!Net_WaitReadable(listener, 5000)) return;
                        peerHandle = Net_Accept(listener, &error);
                        Net_Send(peerHandle, kNetGreeting, sizeof kNetGreeting);
                        char hello[kNetHelloSize];
                        for (size_t got = 0; got < sizeof hello && Net_WaitReadable(peerHandle, 5000);) {
                            const long r = Net_Receive(peerHandle, hello + got, sizeof hello - got);
                            if (r <= 0) break;
                            got += static_cast<size_t>(r);
                        }
                        Net_Send(peerHandle, kNetAnswerWords, kNetAnswerSize);
                    });
                    EXPECT_EQ(Real("network_connect", {slot, "127.0.0.1", port}), 0);
                    server.join();
                } else {
                    EXPECT_EQ(Real("network_connect_raw", {slot, "127.0.0.1", port}), 0);
                    peerHandle = Net_Accept(listener, &error);
                }
                Net_Close(listener);
                ASSERT_NE(peerHandle, kNoNetHandle);
            }
            peer.Start(peerHandle, 8000);

            const int buffer = CreateBuffer(static_cast<int>(kSize), eBuffer_Fixed, 1);
            uint8_t* bytes = Buffer_Get(buffer)->m_pData;
            const char* send = framed ? "network_send_packet" : "network_send_raw";
            bool refused = false, refusedWhileStalled = false;
            std::string refusal;
            for (uint32_t seq = 0; seq < 1024 && !refused; ++seq) {
                FillSend(bytes, kSize, seq);
                const double r = Real(send, {slot, buffer, static_cast<int>(kSize)});
                if (r == -1) {
                    refused = true;
                    refusedWhileStalled = !peer.Reading();
                    refusal = printed;
                    break;
                }
                ASSERT_EQ(r, static_cast<double>(sendSize)) << "send " << seq << " was answered in part";
                ++answered;
                Pump();
            }
            EXPECT_TRUE(refused) << "no send was refused in " << answered << " sends";
            EXPECT_TRUE(refusedWhileStalled) << "the peer had begun reading";
            EXPECT_NE(refusal.find("refused"), std::string::npos) << refusal;
            // Still full: refused again, and the stream stays whole.
            EXPECT_EQ(Real(send, {slot, buffer, static_cast<int>(kSize)}), -1);
            // The server takes the end of the peer's input for its going: it raises the disconnect, and
            // what it answered as sent still reaches the peer.
            if (row.end == End::PeerHalfCloses) {
                ASSERT_EQ(shutdown(peerHandle, SHUT_WR), 0);
            }
            peer.Read();
            const size_t total = answered * sendSize;
            if (row.end == End::Drained) {
                for (int i = 0; i < 5000 && peer.Count() < total; ++i) Pump(), usleepShort();
                ASSERT_EQ(peer.Count(), total);
                // Room again: the next send goes.
                FillSend(bytes, kSize, answered);
                EXPECT_EQ(Real(send, {slot, buffer, static_cast<int>(kSize)}), static_cast<double>(sendSize));
                ++answered;
                Real("network_destroy", {slot});
            } else if (row.end == End::PeerHalfCloses) {
                for (int i = 0; i < 5000 && (peer.Count() < total || g_events.back().type != 2); ++i)
                    Pump(), usleepShort();
                EXPECT_EQ(g_events.back().type, 2) << "no disconnect";
                EXPECT_FALSE(Network_Slot(slot)->used);
            } else if (row.end == End::Destroyed) {
                Real("network_destroy", {slot});
                // The slot is free at once; its bytes still go out at the pumps.
                EXPECT_FALSE(Network_Slot(slot)->used);
                for (int i = 0; i < 5000 && peer.Count() < total; ++i) Pump(), usleepShort();
            } else {
                printed += CaptureStdout([] { Network_Shutdown(); });
            }
        }();
        printed += CaptureStdout([] { Network_Shutdown(); });
        EXPECT_FALSE(Reported("were not sent")) << printed;
        ExpectWholeSends(peer.Finish(), kSize, framed, answered);
    }
}

// A connection its peer reset is over: the bytes it still counts as unacknowledged will never go out,
// so it is let go at the next pump with a console line saying so, not held for the send-off wait as if
// its peer were only slow. Destroyed by the game, or taken for the client's going.
TEST_F(Network, AResetConnectionIsLetGoAtOnce) {
    Network_SetSendOffWait(60000);
    for (const bool destroyed : {true, false}) {
        SCOPED_TRACE(destroyed ? "destroyed by the game" : "the reset taken for the client's going");
        g_events.clear();
        NetHandle peer = kNoNetHandle;
        const int slot = GreetedSmallWindowClient(*this, [this] { Pump(), usleepShort(); }, &peer);
        ASSERT_GE(slot, 0);
        // More than the peer's window: the system takes it all, and keeps what the peer has not acknowledged.
        const std::string bytes(8192, 'x');
        ASSERT_EQ(Real("network_send_raw", {slot, Buffer(bytes), static_cast<int>(bytes.size())}), bytes.size());
        ASSERT_EQ(Network_Slot(slot)->endpoint->Outgoing(), 0u);
        Net_Close(peer); // with bytes unread: a reset
        if (destroyed) Real("network_destroy", {slot});
        std::string said;
        for (int i = 0; i < 200 && said.find("were not sent") == std::string::npos; ++i)
            said += CaptureStdout([] { Network_Update(); }), usleepShort();
        EXPECT_NE(said.find("bytes for 127.0.0.1 were not sent: the connection failed"), std::string::npos) << said;
        EXPECT_EQ(g_events.back().type, destroyed ? 1 : 2);
        CaptureStdout([] { Network_Shutdown(); });
    }
}

// One size cap on both ends: a packet's payload may be as large as a receiver takes (16 MiB less the
// 12-byte frame), a datagram's as large as UDP carries with the frame; a byte more is refused with -1
// and a console line, and nothing of it goes out: the next packet arrives as itself.
TEST_F(Network, APacketPastTheSizeCapIsRefusedWhole) {
    int server, client, port;
    ServerAndClient(&server, &client, &port);
    const int accepted = g_events.at(0).socket;
    const int udpPort = FreePort(NetKind::Udp);
    ASSERT_GE(Real("network_create_server", {1, udpPort, 1}), 0);
    const int udp = static_cast<int>(Real("network_create_socket", {1}));
    constexpr int kPacketCap = 16 * 1024 * 1024 - 12, kDatagramCap = 65507 - 12;
    const int big = CreateBuffer(kPacketCap + 1, eBuffer_Fixed, 1);
    FillSend(Buffer_Get(big)->m_pData, kPacketCap + 1, 9);
    const std::string bigText(reinterpret_cast<const char*>(Buffer_Get(big)->m_pData), kPacketCap + 1);
    struct Row {
        const char* name;
        bool udp;
        int size;
        const char* refusal; // the console line's start, or null when the packet goes
    };
    const Row rows[] = {
        {"a packet at the cap", false, kPacketCap, nullptr},
        {"a packet a byte past the cap", false, kPacketCap + 1, "a packet of 16777205 bytes is past"},
        {"a datagram at UDP's limit", true, kDatagramCap, nullptr},
        {"a datagram a byte past UDP's limit", true, kDatagramCap + 1, "a datagram of 65496 bytes is past"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_events.clear();
        auto send = [&](int buffer, int size) {
            return row.udp ? Real("network_send_udp", {udp, "127.0.0.1", udpPort, buffer, size})
                           : Real("network_send_packet", {accepted, buffer, size});
        };
        const double r = send(big, row.size);
        if (row.refusal) {
            EXPECT_EQ(r, -1);
            EXPECT_TRUE(Reported(row.refusal)) << printed;
        } else {
            EXPECT_EQ(r, row.udp ? 0 : row.size + 12);
        }
        EXPECT_EQ(send(Buffer("after"), 5), row.udp ? 0 : 17);
        const size_t want = row.refusal ? 1 : 2;
        for (int i = 0; i < 2000 && g_events.size() < want; ++i) Pump(), usleepShort();
        for (int i = 0; i < 5; ++i) Pump();
        ASSERT_EQ(g_events.size(), want);
        if (!row.refusal) {
            EXPECT_EQ(g_events[0].size, row.size);
            EXPECT_TRUE(g_events[0].payload == bigText.substr(0, static_cast<size_t>(row.size)));
        }
        EXPECT_EQ(g_events.back().payload, "after");
    }
}

// Bytes still queued for a peer that takes none of them do not hold a closed connection, nor the run's
// end, past the send-off wait: the connection is closed and the console says what was not sent.
TEST_F(Network, QueuedBytesForAPeerThatTakesNoneAreGivenUpAfterTheWait) {
    Network_SetSendOffWait(200);
    const int size = 1 << 20;
    const int buffer = CreateBuffer(size, eBuffer_Fixed, 1);
    for (const bool atTheEnd : {false, true}) {
        SCOPED_TRACE(atTheEnd ? "at the network's shutdown" : "destroyed, then the pumps");
        NetHandle listener = StalledPeer::SmallWindow();
        ASSERT_EQ(Net_BindTo(listener, RawPeer::Loopback(), 0), 0);
        ASSERT_EQ(Net_Listen(listener, 1), 0);
        const int slot = static_cast<int>(Real("network_create_socket", {0}));
        ASSERT_EQ(Real("network_connect_raw", {slot, "127.0.0.1", Net_LocalPort(listener)}), 0);
        int error = 0;
        NetHandle peer = Net_Accept(listener, &error);
        // Past what the system holds, so some wait in the queue.
        for (int i = 0; i < 12; ++i) ASSERT_EQ(Real("network_send_raw", {slot, buffer, size}), size);
        std::string said;
        const auto start = std::chrono::steady_clock::now();
        if (atTheEnd) {
            said = CaptureStdout([] { Network_Shutdown(); });
        } else {
            Real("network_destroy", {slot});
            EXPECT_FALSE(Network_Slot(slot)->used);
            for (int i = 0; i < 1000 && said.find("not sent") == std::string::npos; ++i)
                said += CaptureStdout([] { Network_Update(); }), usleepShort();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_NE(said.find("bytes for 127.0.0.1 were not sent: the peer took none of them for a while"),
                  std::string::npos)
            << said;
        // Closed: the peer, reading at last, comes to the end of what it was sent.
        std::vector<char> chunk(1 << 16);
        long r = 1;
        for (int i = 0; i < 10000 && Net_WaitReadable(peer, 2000) && r > 0; ++i)
            r = Net_Receive(peer, chunk.data(), chunk.size());
        EXPECT_LE(r, 0);
        Net_Close(peer);
        Net_Close(listener);
    }
}

// The write time set before a connect bounds its wait, as a system connect with a send time-out: a
// listener whose queue is full never answers, and the connect gives up after that time.
TEST_F(Network, TheWriteTimeSetBeforeAConnectBoundsItsWait) {
    NetHandle listener = Net_Open(NetKind::Tcp);
    ASSERT_EQ(Net_BindTo(listener, RawPeer::Loopback(), 0), 0);
    ASSERT_EQ(Net_Listen(listener, 0), 0);
    const int port = Net_LocalPort(listener);
    RawPeer filler(port); // takes the one place in the queue
    // A quit ends the wait in any case, so a fault here cannot hold the tests for the system's minutes.
    std::atomic<bool> done{false};
    std::thread quit([&] {
        for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) g_QuitSignal = SIGTERM;
    });
    for (const char* connect : {"network_connect", "network_connect_raw"}) {
        SCOPED_TRACE(connect);
        const int client = static_cast<int>(Real("network_create_socket", {0}));
        EXPECT_EQ(Real("network_set_timeout", {client, 1000, 300}), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_LT(Real(connect, {client, "127.0.0.1", port}), 0);
        EXPECT_FALSE(g_QuitSignal) << "ended by the quit, not by the write time";
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
    }
    done = true;
    quit.join();
    g_QuitSignal = 0;
    Net_Close(listener);
}

// The end of a run names what its peers will not get: with a peer that takes nothing for the send-off
// wait, the console counts, as the connection closes, the bytes still in its queue, which are dropped;
// the bytes the system holds go on after the close and are said apart. The peer, reading at last, gets
// every answered byte but those said not sent, and every send whole up to there.
TEST_F(Network, TheEndsCountOfUnsentBytesIsWhatThePeerNeverGets) {
    Network_SetSendOffWait(200);
    NetHandle peerHandle = kNoNetHandle;
    const int slot = GreetedSmallWindowClient(*this, [this] { Pump(), usleepShort(); }, &peerHandle);
    ASSERT_GE(slot, 0);
    constexpr size_t kSize = 65536, kSendSize = kSize + 12;
    const int buffer = CreateBuffer(static_cast<int>(kSize), eBuffer_Fixed, 1);
    uint32_t answered = 0;
    for (; answered < 128; ++answered) {
        FillSend(Buffer_Get(buffer)->m_pData, kSize, answered);
        ASSERT_EQ(Real("network_send_packet", {slot, buffer, static_cast<int>(kSize)}), kSendSize);
        Pump();
    }
    ASSERT_GT(Network_Slot(slot)->endpoint->Outgoing(), 0u);
    const std::string said = CaptureStdout([] { Network_Shutdown(); });
    size_t notSent = 0;
    const size_t at = said.find(" bytes for 127.0.0.1 were not sent: the peer took none of them for a while");
    ASSERT_NE(at, std::string::npos) << said;
    notSent = std::stoul(said.substr(said.rfind(' ', at - 1) + 1));
    EXPECT_NE(said.find(" bytes for 127.0.0.1 were left to the system to deliver after the close"), std::string::npos)
        << said;
    StalledPeer peer;
    peer.Start(peerHandle, 0);
    const std::string got = peer.Finish();
    EXPECT_EQ(got.size() + notSent, answered * kSendSize) << said;
    const uint32_t whole = static_cast<uint32_t>(got.size() / kSendSize);
    ExpectWholeSends(got.substr(0, whole * kSendSize), kSize, true, whole);
}

// Sends all of bytes through a non-blocking socket, pumping the engine while the socket is full.
void SendPumping(NetHandle h, const uint8_t* bytes, size_t n, const std::function<void()>& pump) {
    Net_SetNonBlocking(h);
    for (size_t at = 0; at < n;) {
        const long sent = Net_Send(h, bytes + at, n - at);
        if (sent > 0)
            at += static_cast<size_t>(sent);
        else
            pump();
    }
}

// A peer of the game's server that has said its hello.
std::unique_ptr<RawPeer> GreetedPeer(int port, const std::function<void()>& pump) {
    auto peer = std::make_unique<RawPeer>(port);
    for (int i = 0; i < 200 && !Net_WaitReadable(peer->h, 0); ++i) pump();
    EXPECT_EQ(peer->Read(sizeof kNetGreeting).size(), sizeof kNetGreeting);
    peer->Hello();
    return peer;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(); // the sanitizers' allocator's count
#endif

// Bytes the allocator holds for the process.
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

const uint8_t* g_largeExpected = nullptr;
size_t g_largeSize = 0;
bool g_largeWhole = false;
int g_largeEvents = 0;
size_t g_allocatedInEvent = 0;

// The data event of the large packet: checks its bytes, and what the allocator holds while it runs.
void LargeRaise(bool) {
    g_allocatedInEvent = AllocatedBytes();
    CDS_Map* map = g_DsMapPool.Get(g_Run.asyncLoad);
    IBuffer* b = map ? Buffer_Get(static_cast<int>(MapReal(map, "buffer"))) : nullptr;
    if (map && MapReal(map, "type") == 3) {
        ++g_largeEvents;
        g_largeWhole = b && static_cast<size_t>(MapReal(map, "size")) == g_largeSize &&
                       std::memcmp(b->m_pData, g_largeExpected, g_largeSize) == 0;
    }
}

// The largest packet a peer may send, written as fast as the peer can, reaches the game whole as the
// one copy of its bytes: read from the socket into a block of its own, which is the buffer the data
// event hands over, with no second or third block of its size beside it. (What its steps cost is
// measured by bench/net_steps.)
TEST_F(Network, ALargePacketReachesTheGameAsItsOneCopy) {
    constexpr size_t kSize = kNetMaxPayload;
    std::vector<uint8_t> packet = Frame("", static_cast<uint32_t>(kSize));
    packet.resize(12 + kSize);
    FillSend(packet.data() + 12, kSize, 7);
    const int port = FreePort(NetKind::Tcp);
    ASSERT_GE(Real("network_create_server", {0, port, 2}), 0);
    auto peer = GreetedPeer(port, [this] { Pump(), usleepShort(); });
    PumpFor(1);
    ASSERT_EQ(g_events.size(), 1u);
    g_largeExpected = packet.data() + 12;
    g_largeSize = kSize;
    g_largeEvents = 0;
    Network_SetRaise(LargeRaise);
    const size_t before = AllocatedBytes();
    std::thread writer([&] {
        for (size_t at = 0; at < packet.size();) {
            const long n = Net_Send(peer->h, packet.data() + at, packet.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
    });
    int steps = 0;
    for (; steps < 20000 && g_largeEvents == 0; ++steps) {
        Pump();
        if (g_largeEvents == 0) usleepShort();
    }
    writer.join();
    Network_SetRaise(Capture);
    EXPECT_EQ(g_largeEvents, 1);
    EXPECT_TRUE(g_largeWhole);
    EXPECT_LT(g_allocatedInEvent - before, kSize + kSize / 2)
        << "held beside the packet's " << kSize << " bytes as it reached the game: " << g_allocatedInEvent - before;
    // A connection reads a bounded share a step: the packet came over several.
    EXPECT_GE(steps, static_cast<int>(kSize / kNetBytesPerStep));
}

// A peer that sends a packet's header and part of its body and then falls silent is let go once the
// silence time is up, with a console line and the disconnect, and the memory the part held is given
// back: peers that send all but a byte and fall silent, and the server a game's socket connected to that
// falls silent so (the game's socket hears the disconnect too). A peer that keeps sending a byte at a
// time is never cut, however long its packet takes.
TEST_F(Network, APeerSilentInsideAPacketIsLetGoAndOneThatCrawlsIsKept) {
    Network_SetSilenceTime(60000); // until all the parts are in
    const int port = FreePort(NetKind::Tcp);
    const int server = static_cast<int>(Real("network_create_server", {0, port, 8}));
    ASSERT_GE(server, 0);
    auto pump = [this] { Pump(), usleepShort(); };
    const int64_t before = MemoryManager::TotalBytes();
    constexpr size_t kPart = 256 * 1024;
    std::vector<std::unique_ptr<RawPeer>> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(GreetedPeer(port, pump));
    PumpFor(3);
    ASSERT_EQ(g_events.size(), 3u);
    std::vector<uint8_t> most = Frame(std::string(kPart - 1, 'm'), kPart);
    for (auto& p : silent) SendPumping(p->h, most.data(), most.size(), pump);
    for (int i = 0; i < 500 && MemoryManager::TotalBytes() - before < int64_t(3 * (kPart - 1)); ++i) pump();
    EXPECT_GE(MemoryManager::TotalBytes() - before, int64_t(3 * (kPart - 1)));
    Network_SetSilenceTime(300);

    auto crawler = GreetedPeer(port, pump);
    PumpFor(4);
    const int crawling = g_events.back().socket;
    const std::vector<uint8_t> header = Frame("", 65536);
    crawler->Send(header);
    // The game's own socket, to a server that sends it part of a packet and falls silent.
    FarEnd end;
    const int client = RawSocketTo(&end);
    const std::vector<uint8_t> part = Frame("part", 1000);
    ASSERT_EQ(Net_Send(end.far, part.data(), part.size()), static_cast<long>(part.size()));

    auto disconnects = [] {
        int n = 0;
        for (const NetEvent& e : g_events) n += e.type == 2;
        return n;
    };
    std::string said;
    for (int i = 0; i < 2000 && (disconnects() < 4 || Network_Slot(client)->endpoint->m_handle != kNoNetHandle);
         ++i) {
        const uint8_t byte = 'c';
        Net_Send(crawler->h, &byte, 1); // a byte a step: never silent
        said += CaptureStdout([] { Network_Update(); });
        usleepShort();
    }
    // A while longer for the crawler, which would have been cut by now for its speed.
    for (int i = 0; i < 200; ++i) {
        const uint8_t byte = 'c';
        Net_Send(crawler->h, &byte, 1);
        said += CaptureStdout([] { Network_Update(); });
        usleepShort();
    }
    EXPECT_EQ(disconnects(), 4) << said;
    int letGo = 0;
    for (size_t at = 0; (at = said.find("; let go\n", at)) != std::string::npos; ++at) ++letGo;
    EXPECT_EQ(letGo, 4) << said;
    EXPECT_NE(said.find("sent 16 of a packet's 1012 bytes, then nothing for"), std::string::npos) << said;
    for (const NetEvent& e : g_events) EXPECT_FALSE(e.type == 2 && e.socket == crawling) << "the crawler was cut";
    EXPECT_TRUE(Network_Slot(crawling)->used);
    const NetEvent& own = g_events.back();
    EXPECT_TRUE(own.type == 2 && own.id == client && own.socket == client) << "the game's socket heard nothing";
    EXPECT_EQ(Network_Slot(client)->endpoint->m_handle, kNoNetHandle);
    EXPECT_EQ(Real("network_send_raw", {client, Buffer("late"), 4}), -1);
    char scrap[16];
    EXPECT_EQ(Net_WaitReadable(end.far, 2000) ? Net_Receive(end.far, scrap, sizeof scrap) : -1, 0); // closed
    EXPECT_LT(MemoryManager::TotalBytes() - before, int64_t(kPart)) << "the parts' memory was not given back";
}

// A clock that moves only when a test says so, and a microsecond at every look, so that no wait on it
// stands still.
std::atomic<int64_t> g_fakeUs{0};
int64_t FakeClock() { return g_fakeUs.fetch_add(1) + 1; }

struct FakeTime {
    FakeTime() {
        g_fakeUs = int64_t{1} << 40;
        Timing_SetClockForTest(FakeClock);
        Timing_Init();
    }
    ~FakeTime() {
        Timing_SetClockForTest(nullptr);
        Timing_Init();
    }
};

// Real links are slow and stall: a packet that crawls in at 16 KB/s, or whose bytes stop for 12 s (a 3 s
// outage that TCP's back-off stretches) or for 2.5 s inside its header, reaches the game whole, on every
// kind of connection; the header's hold hands a raw peer's bytes on as data, never a framed one's. A
// connection silent inside a packet for longer than a link that recovers is let go, and the game hears
// it: the disconnect, for a server's client and for a game's own socket alike. (On the engine's clock.)
TEST_F(Network, ASlowOrStalledPeerIsKeptAndOnlyASilentOneLetGo) {
    enum Kind { ServerClient, ClientSocket, RawSocket };
    enum Script { Crawl, SilentMidBody, SilentMidHeader };
    struct Row {
        const char* name;
        Kind kind;
        Script script;
        int silenceMs;
        bool letGo;
    };
    const Row rows[] = {
        {"a server's client: 256 KiB at 16 KB/s", ServerClient, Crawl, 0, false},
        {"a game's socket: 256 KiB at 16 KB/s", ClientSocket, Crawl, 0, false},
        {"a raw socket: 256 KiB at 16 KB/s", RawSocket, Crawl, 0, false},
        {"a server's client: 12 s silent mid-body", ServerClient, SilentMidBody, 12000, false},
        {"a game's socket: 12 s silent mid-body", ClientSocket, SilentMidBody, 12000, false},
        {"a raw socket: 12 s silent mid-body", RawSocket, SilentMidBody, 12000, false},
        {"a server's client: 2.5 s silent mid-header", ServerClient, SilentMidHeader, 2500, false},
        {"a game's socket: 2.5 s silent mid-header", ClientSocket, SilentMidHeader, 2500, false},
        {"a raw socket: 2.5 s silent mid-header", RawSocket, SilentMidHeader, 2500, false},
        {"a server's client: 61 s silent mid-body", ServerClient, SilentMidBody, 61000, true},
        {"a game's socket: 61 s silent mid-body", ClientSocket, SilentMidBody, 61000, true},
        {"a raw socket: 61 s silent mid-body", RawSocket, SilentMidBody, 61000, true},
        {"a server's client: 61 s silent mid-header", ServerClient, SilentMidHeader, 61000, true},
        {"a game's socket: 61 s silent mid-header", ClientSocket, SilentMidHeader, 61000, true},
        // A raw peer's bytes that began like a header went on as data after 2 s: nothing is pending.
        {"a raw socket: 61 s silent mid-header", RawSocket, SilentMidHeader, 61000, false},
    };
    FakeTime clock;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_events.clear();
        printed.clear();
        int receiver = -1, server = -1, accepted = -1;
        std::unique_ptr<RawPeer> peer;
        FarEnd end;
        std::function<void(const std::string&)> send;
        if (row.kind == ServerClient) {
            const int port = FreePort(NetKind::Tcp);
            server = static_cast<int>(Real("network_create_server", {0, port, 4}));
            peer = GreetedPeer(port, [this] { Pump(), usleepShort(); });
            PumpFor(1);
            ASSERT_EQ(g_events.size(), 1u);
            receiver = g_events[0].socket;
            send = [&](const std::string& b) { Net_Send(peer->h, b.data(), b.size()); }; // let go: may fail
        } else if (row.kind == ClientSocket) {
            int port;
            ServerAndClient(&server, &receiver, &port);
            accepted = g_events.at(0).socket;
            send = [&](const std::string& b) {
                ASSERT_EQ(Real("network_send_raw", {accepted, Buffer(b), static_cast<int>(b.size())}), b.size());
            };
        } else {
            receiver = RawSocketTo(&end);
            send = [&](const std::string& b) { ASSERT_EQ(Net_Send(end.far, b.data(), b.size()), long(b.size())); };
        }
        g_events.clear();
        const bool framed = row.kind != RawSocket;
        // Each piece is read by a step of its own; steps of 250 ms of the engine's clock pass after it.
        auto deliver = [&](const std::string& piece, int afterMs) {
            send(piece);
            // The connection may have been let go already.
            if (NetworkSlot* s = Network_Slot(receiver); s->used && s->endpoint)
                Net_WaitReadable(s->endpoint->m_handle, 2000);
            Pump();
            for (int passed = 0; passed < afterMs; passed += 250) {
                g_fakeUs += 250000;
                Pump();
            }
        };
        std::string payload;
        std::vector<std::string> arrive;
        if (row.script == Crawl) {
            payload.resize(256 * 1024);
            for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + i / 4096);
            const std::string packet = AsText(Frame(payload));
            for (size_t at = 0; at < packet.size(); at += 4096) deliver(packet.substr(at, 4096), 250);
            arrive = {payload};
        } else {
            payload = std::string(64, 'q');
            const std::string packet = AsText(Frame(payload));
            const size_t cut = row.script == SilentMidBody ? 40 : 6;
            deliver(packet.substr(0, cut), row.silenceMs);
            if (!row.letGo) deliver(packet.substr(cut), 0);
            if (row.letGo)
                arrive = {};
            else if (framed || row.script == SilentMidBody)
                arrive = {payload};
            else
                arrive = {packet.substr(0, cut), packet.substr(cut)}; // held 2 s, then data
        }
        for (int i = 0; i < 3; ++i) Pump(), usleepShort();
        std::vector<std::string> got;
        bool gone = false;
        for (const NetEvent& e : g_events) {
            if (e.type == 3 && e.id == receiver) got.push_back(e.payload);
            if (e.type == 2 && e.socket == receiver) {
                gone = true;
                EXPECT_EQ(e.id, row.kind == ServerClient ? server : receiver);
            }
        }
        // Sizes first: a 256 KiB payload is no message to print.
        auto sizes = [](const std::vector<std::string>& v) {
            std::vector<size_t> n;
            for (const std::string& x : v) n.push_back(x.size());
            return n;
        };
        EXPECT_EQ(sizes(got), sizes(arrive));
        EXPECT_TRUE(got == arrive) << "the bytes differ";
        EXPECT_EQ(gone, row.letGo) << printed;
        if (row.letGo) {
            EXPECT_TRUE(Reported("then nothing for")) << printed;
            EXPECT_TRUE(Reported("; let go\n")) << printed;
        }
        end.Close();
        peer.reset();
        CaptureStdout([] { Network_Shutdown(); });
    }
}

// The parts of packets being assembled hold at most the bound across all of a game's connections (a
// server's clients and its own sockets alike): past it, the connection holding the most is let go, and
// both ends hear the disconnect; the others go on and complete their packets.
TEST_F(Network, PartPacketsPastTheMemoryBoundLetTheLargestHolderGo) {
    constexpr size_t kBound = 1 << 20, kPart = 150 * 1024, kWhole = 2 * kPart;
    Network_SetPartPacketBound(kBound);
    const int port = FreePort(NetKind::Tcp);
    const int server = static_cast<int>(Real("network_create_server", {0, port, 8}));
    ASSERT_GE(server, 0);
    auto pump = [this] { Pump(), usleepShort(); };
    std::string whole(kWhole, 'p');
    for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>('a' + i % 23);
    const std::vector<uint8_t> packet = Frame(whole);
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(GreetedPeer(port, pump));
    PumpFor(3);
    ASSERT_EQ(g_events.size(), 3u);
    for (auto& p : peers) SendPumping(p->h, packet.data(), 12 + kPart, pump);
    // A game's raw socket holds part of a packet too.
    FarEnd end;
    RawSocketTo(&end);
    SendPumping(end.far, packet.data(), 12 + kPart, pump);
    for (int i = 0; i < 500 && Network_PartPacketBytes() < 4 * kPart; ++i) pump();
    EXPECT_GE(Network_PartPacketBytes(), 4 * kPart);

    // The game's own socket sends its server the largest part: it is the one let go.
    const int big = static_cast<int>(Real("network_create_socket", {0}));
    ASSERT_EQ(Real("network_connect", {big, "127.0.0.1", port}), 0);
    const int bigAtServer = g_events.back().socket;
    const std::string most = AsText(Frame(std::string(800 * 1024, 'b'), 900 * 1024));
    ASSERT_EQ(Real("network_send_raw", {big, Buffer(most), static_cast<int>(most.size())}), most.size());
    auto goneEvent = [](int id, int socket) {
        for (const NetEvent& e : g_events)
            if (e.type == 2 && e.id == id && e.socket == socket) return true;
        return false;
    };
    size_t most_held = 0;
    for (int i = 0; i < 1000 && !(goneEvent(server, bigAtServer) && goneEvent(big, big)); ++i) {
        pump();
        most_held = std::max(most_held, Network_PartPacketBytes());
    }
    EXPECT_TRUE(goneEvent(server, bigAtServer)) << printed;
    EXPECT_TRUE(goneEvent(big, big)) << printed;
    EXPECT_LE(most_held, kBound);
    EXPECT_TRUE(Reported("past the 1048576 bytes all connections may hold")) << printed;

    // The others lost nothing: each packet completes whole (one after the other: all four at once
    // would pass the bound).
    auto wholeOnes = [&] {
        int n = 0;
        for (const NetEvent& e : g_events) n += e.type == 3 && e.payload == whole;
        return n;
    };
    std::vector<NetHandle> senders{end.far};
    for (auto& p : peers) senders.push_back(p->h);
    for (size_t k = 0; k < senders.size(); ++k) {
        SendPumping(senders[k], packet.data() + 12 + kPart, packet.size() - 12 - kPart, pump);
        for (int i = 0; i < 1000 && wholeOnes() < static_cast<int>(k + 1); ++i) pump();
    }
    EXPECT_EQ(wholeOnes(), 4);
    int gone = 0;
    for (const NetEvent& e : g_events) gone += e.type == 2;
    EXPECT_EQ(gone, 2) << printed;
}

// The bound counts what part-packets hold now: a part's memory leaves the count however its connection
// ends (the game destroys one end, and the other sees its peer close mid-packet and says what was cut;
// the run ends), and a single packet larger than the whole bound lets its own connection go.
TEST_F(Network, APartPacketsMemoryLeavesTheBoundHoweverItsConnectionEnds) {
    enum End { DestroyClient, DestroySocket, RunEnds, PastTheBound };
    struct Row {
        const char* name;
        End end;
    };
    const Row rows[] = {
        {"the game destroys the server's client", DestroyClient},
        {"the game destroys its own socket", DestroySocket},
        {"the run ends", RunEnds},
        {"one packet larger than the bound", PastTheBound},
    };
    constexpr size_t kPart = 100 * 1024;
    const std::vector<uint8_t> part = Frame(std::string(kPart, 'h'), 4 * kPart);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        g_events.clear();
        printed.clear();
        Network_SetPartPacketBound(row.end == PastTheBound ? 2 * kPart : 0);
        int server, client, port;
        ServerAndClient(&server, &client, &port);
        const int accepted = g_events.at(0).socket;
        // Both ends hold a part: the client's from its server's slot, the slot's from the client.
        const std::string bytes = AsText(part);
        ASSERT_EQ(Real("network_send_raw", {client, Buffer(bytes), static_cast<int>(bytes.size())}), bytes.size());
        if (row.end != PastTheBound) {
            ASSERT_EQ(Real("network_send_raw", {accepted, Buffer(bytes), static_cast<int>(bytes.size())}),
                      bytes.size());
        }
        const size_t held = row.end == PastTheBound ? kPart : 2 * kPart;
        for (int i = 0; i < 500 && Network_PartPacketBytes() < held; ++i) Pump(), usleepShort();
        EXPECT_EQ(Network_PartPacketBytes(), held);
        switch (row.end) {
        case DestroyClient: Real("network_destroy", {accepted}); break;
        case DestroySocket: Real("network_destroy", {client}); break;
        case RunEnds: CaptureStdout([] { Network_Shutdown(); }); break;
        case PastTheBound: {
            // The rest of the packet: twice the bound by itself.
            const std::string rest(3 * kPart, 'r');
            ASSERT_EQ(Real("network_send_raw", {client, Buffer(rest), static_cast<int>(rest.size())}), rest.size());
            break;
        }
        }
        for (int i = 0; i < 500 && Network_PartPacketBytes() > 0; ++i) Pump(), usleepShort();
        EXPECT_EQ(Network_PartPacketBytes(), 0u) << printed;
        for (int i = 0; i < 5; ++i) Pump(); // a connection let go in a later turn of a step goes at the next
        if (row.end == DestroyClient || row.end == DestroySocket) {
            EXPECT_TRUE(Reported("ended 102412 bytes into a packet of 409612 bytes; the part is dropped")) << printed;
        }
        if (row.end == PastTheBound) {
            EXPECT_TRUE(Reported("past the 204800 bytes all connections may hold")) << printed;
            bool gone = false;
            for (const NetEvent& e : g_events) gone = gone || (e.type == 2 && e.socket == accepted);
            EXPECT_TRUE(gone);
        }
        CaptureStdout([] { Network_Shutdown(); });
    }
}

// Clients that write packets flat out share each step's work: a step hands on at most the step's packets
// and copies at most its bytes, every connection with packets waiting gets its turn's share at every step,
// and what a step leaves waits, in order, for the next.
TEST_F(Network, FloodingClientsShareEachStepsBoundedWork) {
    constexpr int kClients = 32, kEach = 100;
    const int port = FreePort(NetKind::Tcp);
    ASSERT_GE(Real("network_create_server", {0, port, 40}), 0);
    auto pump = [this] { Pump(), usleepShort(); };
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < kClients; ++i) peers.push_back(GreetedPeer(port, pump));
    PumpFor(kClients);
    ASSERT_EQ(g_events.size(), size_t(kClients));
    std::vector<int> slots;
    for (const NetEvent& e : g_events) slots.push_back(e.socket);
    for (int i = 0; i < kClients; ++i) {
        std::string flood;
        for (int seq = 0; seq < kEach; ++seq) flood += AsText(Frame(std::string{char(i), char(seq)}));
        peers[i]->Send(flood.data(), flood.size());
    }
    // Every byte is at the server before its first step: the steps' shares do not hang on timing.
    for (int slot : slots)
        for (int i = 0; i < 1000 && Net_Available(Network_Slot(slot)->endpoint->m_handle) < kEach * 14u; ++i)
            usleepShort();
    g_events.clear();
    std::vector<int> next(kClients, 0);
    for (int step = 0; step < 50 && g_events.size() < size_t(kClients * kEach); ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const size_t before = g_events.size();
        const std::vector<int> waiting = next;
        Pump();
        const size_t taken = g_events.size() - before;
        EXPECT_LE(taken, size_t(kNetPacketsPerStep));
        if (step == 0) {
            EXPECT_EQ(taken, size_t(kNetPacketsPerStep)) << "the step's budget was not used whole";
        }
        EXPECT_EQ(Network_LastStepWork().packets, static_cast<int>(taken));
        for (size_t k = before; k < g_events.size(); ++k) {
            const NetEvent& e = g_events[k];
            ASSERT_EQ(e.type, 3);
            ASSERT_EQ(e.size, 2);
            const int i = static_cast<unsigned char>(e.payload[0]);
            ASSERT_LT(i, kClients);
            ASSERT_EQ(static_cast<unsigned char>(e.payload[1]), next[i]) << "client " << i << " out of order";
            ++next[i];
        }
        for (int i = 0; i < kClients; ++i)
            EXPECT_GE(next[i] - waiting[i], std::min(kEach - waiting[i], kNetPacketsPerTurn)) << "client " << i;
    }
    for (int i = 0; i < kClients; ++i) EXPECT_EQ(next[i], kEach) << "client " << i;

    // Large packets: no step copies more than its bytes.
    constexpr size_t kLarge = 1 << 20;
    std::vector<uint8_t> large = Frame(std::string(kLarge, 'L'));
    std::vector<std::thread> writers;
    for (int i = 0; i < 8; ++i)
        writers.emplace_back([&large, h = peers[i]->h] {
            for (size_t at = 0; at < large.size();) {
                const long n = Net_Send(h, large.data() + at, large.size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
        });
    g_events.clear();
    size_t mostBytes = 0;
    for (int i = 0; i < 5000 && g_events.size() < 8; ++i) {
        pump();
        mostBytes = std::max(mostBytes, Network_LastStepWork().bytes);
    }
    for (std::thread& w : writers) w.join();
    ASSERT_EQ(g_events.size(), 8u);
    for (const NetEvent& e : g_events) EXPECT_EQ(e.size, static_cast<int>(kLarge));
    EXPECT_LE(mostBytes, kNetBytesPerStep);
    EXPECT_GT(mostBytes, 0u);
}

// Every network console line ends its line, and a line said again and again is said once, then how many
// more times, when another line comes or at the step's end: connections that reset before their greeting,
// and clients past the limit, in one step.
TEST_F(Network, ARepeatedConsoleLineIsSaidOnceWithItsCount) {
    const std::string said = CaptureStdout([] {
        Network_Say("a %d", 1);
        Network_Say("a %d", 1);
        Network_Say("a %d\n", 1);
        Network_Say("b");
        Network_Say("b");
        Network_SayRepeats();
        Network_Say("b");
        Network_SayRepeats();
    });
    EXPECT_EQ(said, "a 1\nNetwork: the line above came 2 more times\nb\nNetwork: the line above came once more\nb\n");

    struct Row {
        const char* name;
        int limit;
        const char* line;
    };
    const Row rows[] = {
        {"connections reset before their greeting", 30, "send error"},
        {"clients past the limit", 1, "Client Refused: 127.0.0.1\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int port = FreePort(NetKind::Tcp);
        const int server = static_cast<int>(Real("network_create_server", {0, port, row.limit}));
        ASSERT_GE(server, 0);
        std::unique_ptr<RawPeer> first;
        if (row.limit == 1) {
            first = GreetedPeer(port, [this] { Pump(), usleepShort(); });
            PumpFor(1);
        }
        constexpr int kConnections = 20;
        std::vector<NetHandle> hs;
        for (int i = 0; i < kConnections; ++i) {
            NetHandle h = Net_Open(NetKind::Tcp);
            ASSERT_EQ(Net_Connect(h, RawPeer::Loopback(), port), 0);
            if (row.limit != 1) {
                const linger reset{1, 0};
                setsockopt(h, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                Net_Close(h);
            } else {
                hs.push_back(h);
            }
        }
        usleepShort();
        printed.clear();
        Pump();
        size_t count = 0;
        for (size_t at = 0; (at = printed.find(row.line, at)) != std::string::npos; ++at) ++count;
        EXPECT_EQ(count, 1u) << printed;
        EXPECT_TRUE(Reported("Network: the line above came ")) << printed;
        EXPECT_TRUE(printed.empty() || printed.back() == '\n') << printed;
        for (size_t at = 0; (at = printed.find("send error", at)) != std::string::npos; ++at)
            EXPECT_NE(printed.find('\n', at), std::string::npos);
        EXPECT_EQ(printed.find("send errorC"), std::string::npos) << printed;
        for (NetHandle h : hs) Net_Close(h);
        CaptureStdout([] { Network_Shutdown(); });
    }
}

} // namespace
