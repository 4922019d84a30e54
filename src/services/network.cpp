// The 64 network slots, the per-step pump and the network event (other event 68).
#include "services/network.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/timing.h"
#include "runtime/run_state.h"
#include "runtime/step_events.h"

namespace {

constexpr int kNetworkEvent = 68;

NetworkSlot g_slots[kNetworkSlots];
// The event map of each depth of nesting, each kept for the run: [0] is the map of every event that no
// other network event encloses, and an event raised inside one (a connect's wait polls the servers)
// fills its own, so the enclosing event's map is whole again when it goes on. Each is known by its
// identity: a game that destroys async_load may make a map of its own in the same slot.
std::vector<DsRef> g_eventMaps;
int g_raiseDepth = 0;
NetworkRaise g_raise = nullptr;
int g_pollDepth = 0;
constexpr int kDefaultHelloTimeoutMs = 5000;
int g_helloTimeoutMs = kDefaultHelloTimeoutMs;
std::vector<nbSocket*> g_retiredSockets;
std::vector<nbServer*> g_retiredServers;

// Connections the game closed with bytes still on their way: they stay open, with no slot, until the
// peer has them all or has taken none of them for the send-off wait. Closed sooner, a connection whose
// peer reads slowly would leave the last of them to the system, which may drop them.
struct SendingOff {
    nbSocket* socket;
    size_t left;       // bytes queued or not yet acknowledged at the last look
    uint64_t lastTook; // Timing_Time when the peer last took some
};

size_t OnTheirWay(const nbSocket* s) {
    return s->m_kind == 0 && s->m_handle != kNoNetHandle ? s->Outgoing() + Net_Unsent(s->m_handle) : 0;
}
std::vector<SendingOff> g_sendingOff;
int g_sendOffMs = kNetSendOffMs;
int g_resolveWaitMs = kNetResolveWaitMs;
int g_writeTimeMs = 0; // the write time the game last set, 0 none
constexpr uint64_t kEndSendOffUs = 10000000; // all of them together at the end of a run

thread_local NetworkStepBudget* t_budget = nullptr; // the innermost running
thread_local size_t t_rounds = 0;                   // moves the start of each round of turns
NetStepWork g_lastStepWork;

// The network console's last line and how many more times it came since it was said (any thread may
// say a line: the debugger's server is polled on its own thread at times).
std::mutex g_sayLock;
std::string g_lastSaid;
long long g_repeats = 0;

void SayRepeatsLocked() {
    if (g_repeats == 1)
        g_MainConsole->Output("Network: the line above came once more\n");
    else if (g_repeats > 1)
        g_MainConsole->Output("Network: the line above came %lld more times\n", g_repeats);
    g_repeats = 0;
}

// What came in is read first: a socket closed with unread bytes resets the connection, and the peer
// would lose what the system still had to send it. Answers the bytes the system held for the peer at the
// close: they go on after it, unless the close reset the connection (*lost).
size_t DrainAndClose(nbSocket* s, bool* lost = nullptr) {
    size_t held = 0;
    if (s->m_kind == 0 && s->m_handle != kNoNetHandle) {
        char scrap[4096];
        for (int i = 0; i < 256 && Net_Available(s->m_handle) > 0; ++i)
            if (Net_Receive(s->m_handle, scrap, sizeof scrap) <= 0) break;
        held = Net_Unsent(s->m_handle);
        if (lost) *lost = Net_Available(s->m_handle) > 0 || Net_Failed(s->m_handle);
    }
    s->Close();
    return held;
}

void FreeRetired() {
    // Freeing can retire nothing new, but take the lists first all the same.
    std::vector<nbSocket*> sockets;
    sockets.swap(g_retiredSockets);
    std::vector<nbServer*> servers;
    servers.swap(g_retiredServers);
    for (nbSocket* s : sockets) delete s;
    for (nbServer* s : servers) delete s;
}

// The map made ready for one event at this depth: made on the first, cleared after. A game that destroyed
// it gets a new one.
int ReadyEventMap() {
    if (g_eventMaps.size() <= static_cast<size_t>(g_raiseDepth)) g_eventMaps.resize(g_raiseDepth + 1);
    DsRef& kept = g_eventMaps[g_raiseDepth];
    if (CDS_Map* map = g_DsMapPool.Get(kept)) {
        map->Clear();
        return kept.handle;
    }
    auto* map = new CDS_Map();
    map->InitSized(8);
    kept = g_DsMapPool.Ref(g_DsMapPool.Insert(map));
    return kept.handle;
}

// async_load is what it was before once the event ends: an event raised inside another asynchronous
// event (network or not) leaves that one its map.
void RaiseNetwork(int map, bool perInstance) {
    const int enclosing = g_Run.asyncLoad;
    g_Run.asyncLoad = map;
    ++g_raiseDepth;
    if (g_raise)
        g_raise(perInstance);
    else if (perInstance)
        Run_RaiseAsyncEventPerInstance(kNetworkEvent);
    else
        Run_RaiseAsyncEvent(kNetworkEvent);
    --g_raiseDepth;
    g_Run.asyncLoad = enclosing;
}

// Sends what waits on the connections being sent off; closes those done, failed or stuck (all of them,
// with giveUp). What the console says was not sent is counted as the connection closes: the bytes still
// in its queue, which are dropped, and those the system held for the peer only when they are lost with
// it (a failed or reset connection); the system's bytes that go on after a close are said apart.
void SendOff(bool giveUp) {
    const uint64_t now = Timing_Time();
    for (size_t i = 0; i < g_sendingOff.size();) {
        SendingOff& off = g_sendingOff[i];
        nbSocket* s = off.socket;
        const char* why = nullptr;
        const size_t queued = s->Outgoing();
        size_t notSent = 0;
        bool failed = false;
        // A reset connection keeps counting what it had not had acknowledged: it is over all the same.
        if (!s->FlushOutgoing() || Net_Failed(s->m_handle)) {
            why = "the connection failed";
            failed = true;
            notSent = queued + Net_Unsent(s->m_handle);
        } else if (const size_t left = OnTheirWay(s); left < off.left) {
            off.left = left;
            off.lastTook = now;
        }
        if (!why && off.left > 0) {
            if (now - off.lastTook > static_cast<uint64_t>(g_sendOffMs) * 1000)
                why = "the peer took none of them for a while";
            else if (giveUp)
                why = "the run's end could wait no longer";
            else {
                ++i;
                continue;
            }
        }
        bool lost = false;
        if (!failed) notSent = s->Outgoing();
        size_t held = DrainAndClose(s, &lost);
        if (failed) {
            held = 0;
        } else if (lost) {
            notSent += held;
            held = 0;
        }
        if (why && notSent > 0)
            Network_Say("Network(%d): %zu bytes for %s were not sent: %s", s->m_slot, notSent, s->m_address.c_str(), why);
        if (why && held > 0)
            Network_Say("Network(%d): %zu bytes for %s were left to the system to deliver after the close: %s", s->m_slot,
                        held, s->m_address.c_str(), why);
        g_retiredSockets.push_back(s);
        g_sendingOff.erase(g_sendingOff.begin() + static_cast<long>(i));
    }
}

} // namespace

void Network_SetResolveWait(int ms) { g_resolveWaitMs = ms > 0 ? ms : kNetResolveWaitMs; }

void Network_NoteWriteTime(int ms) { g_writeTimeMs = ms > 0 ? ms : 0; }

int Network_ResolveWait() { return g_writeTimeMs > 0 ? g_writeTimeMs : g_resolveWaitMs; }

void Network_SetSendOffWait(int ms) { g_sendOffMs = ms > 0 ? ms : kNetSendOffMs; }

void Network_SetHelloTimeout(int ms) { g_helloTimeoutMs = ms > 0 ? ms : kDefaultHelloTimeoutMs; }

int Network_HelloTimeout() { return g_helloTimeoutMs; }

NetworkPollScope::NetworkPollScope() { ++g_pollDepth; }

NetworkPollScope::~NetworkPollScope() {
    if (--g_pollDepth == 0) FreeRetired();
}

void Network_RetireSocket(nbSocket* s) {
    if (!s) return;
    s->m_state = 3;
    s->m_closing = true;
    s->DropPartPacket(); // read no more: a part can never come whole
    // What the game was told is sent goes on being sent, once its slot is free.
    if (const size_t left = OnTheirWay(s); left > 0) {
        g_sendingOff.push_back({s, left, Timing_Time()});
        return;
    }
    DrainAndClose(s);
    if (g_pollDepth > 0)
        g_retiredSockets.push_back(s);
    else
        delete s;
}

void Network_RetireServer(nbServer* s) {
    if (!s) return;
    s->m_closing = true;
    if (s->m_listen) s->m_listen->Close();
    if (g_pollDepth > 0)
        g_retiredServers.push_back(s);
    else
        delete s;
}

NetworkSlot* Network_Slot(int id) { return id >= 0 && id < kNetworkSlots ? &g_slots[id] : nullptr; }

int Network_AllocSlot() {
    for (int i = 0; i < kNetworkSlots; ++i) {
        if (g_slots[i].used) continue;
        g_slots[i] = NetworkSlot{};
        g_slots[i].used = true;
        return i;
    }
    return -1;
}

int Network_FreeSlotOfSocket(nbSocket* endpoint) {
    for (int i = 0; i < kNetworkSlots; ++i) {
        NetworkSlot& s = g_slots[i];
        if (!s.used || s.endpoint != endpoint) continue;
        nbServer* server = s.server;
        s = NetworkSlot{};
        Network_RetireSocket(endpoint);
        Network_RetireServer(server);
        return i;
    }
    return -1;
}

void Network_DestroySlot(int id) {
    NetworkSlot* s = Network_Slot(id);
    if (!s || !s->used) return;
    NetworkSlot taken = *s;
    *s = NetworkSlot{};
    // Clients it accepted keep their slots.
    Network_RetireServer(taken.server);
    if (taken.endpoint) {
        for (NetworkSlot& other : g_slots)
            if (other.used && other.server) other.server->RemoveClient(taken.endpoint);
        Network_RetireSocket(taken.endpoint);
    }
}

NetworkStepBudget::NetworkStepBudget() : m_outer(t_budget) { t_budget = this; }

NetworkStepBudget::~NetworkStepBudget() { t_budget = m_outer; }

NetworkStepBudget* NetworkStepBudget::Running() { return t_budget; }

int NetworkStepBudget::TurnPackets() const { return std::max(0, std::min(kNetPacketsPerTurn, m_packets)); }

size_t NetworkStepBudget::TurnBytes() const { return std::min(kNetBytesPerTurn, m_bytes); }

void NetworkStepBudget::Spend(int packets, size_t bytes) {
    m_packets -= std::min(std::max(packets, 0), m_packets);
    m_bytes -= std::min(bytes, m_bytes);
}

void NetworkStepBudget::MoreWaiting(nbServer* server, nbSocket* socket) { m_more.push_back({server, socket}); }

// Rounds of turns, each from a start that moves, so that no connection is always last when the budget
// runs out. Everything read here is still inside the poll scope of the budget's owner: what an event
// destroys is only retired, never freed, so each connection is asked whether it still reads.
void NetworkStepBudget::TakeTurns() {
    while (!Spent() && !m_more.empty()) {
        std::vector<Waiting> round;
        round.swap(m_more);
        const size_t start = t_rounds++ % round.size();
        for (size_t k = 0; k < round.size() && !Spent(); ++k) {
            const Waiting w = round[(start + k) % round.size()];
            nbServer* server = w.server;
            nbSocket* s = w.socket;
            if (server && (server->m_closing || !server->m_listen)) continue;
            if (server && s == server->m_listen) {
                if (server->m_polling) continue; // a poll of its own runs (this is inside one of its events)
                server->m_polling = true;
                const bool more = server->ReadDatagrams();
                server->m_polling = false;
                if (more) m_more.push_back(w);
                continue;
            }
            if (s->m_closing || s->m_held || s->m_handle == kNoNetHandle) continue;
            if (server && std::find(server->m_clients.begin(), server->m_clients.end(), s) == server->m_clients.end())
                continue;
            // Held as in a poll of its server, so that a poll nested in one of its events leaves it alone.
            s->m_held = true;
            s->Receive(server);
            s->m_held = false;
            if (s->m_more) m_more.push_back(w);
        }
    }
    m_more.clear();
}

NetStepWork Network_LastStepWork() { return g_lastStepWork; }

namespace {

// A game's own socket whose connection is over: the peer closed or reset it, or the engine let it go.
// The part of a packet it cut is dropped, what the game queued goes on being sent as after
// network_destroy (the peer may still read), and the game hears the disconnect; the slot stays the
// game's, and sends on it answer -1 until it connects again.
void EndGameSocket(int slot, nbSocket* s) {
    s->DropCutPacket();
    const std::string address = s->m_address;
    const int port = s->m_port;
    auto* off = new nbSocket(s->m_kind);
    s->MoveConnectionTo(*off);
    s->Close();
    Network_RetireSocket(off);
    PostNetworkConnectEvent(slot, slot, port, address.c_str(), false);
}

// After a game's socket has read: whether its connection is over, and why.
void CheckGameSocket(int slot, nbSocket* s) {
    if (s->LetGo()) {
        EndGameSocket(slot, s); // the console said why
    } else if (s->PeerEnded()) {
        if (Net_Failed(s->m_handle))
            Network_Say("Network(%d): the connection with %s failed", slot, s->m_address.c_str());
        else
            Network_Say("Network(%d): %s closed the connection", slot, s->m_address.c_str());
        EndGameSocket(slot, s);
    }
}

// Every connection's queue goes first, so a peer that reads gets what waited before anything new; once
// more at the end for what the events queued. Datagrams that waited for their names' addresses go too.
void FlushSlots() {
    for (NetworkSlot& s : g_slots) {
        if (!s.used) continue;
        if (s.endpoint) s.endpoint->FlushOutgoing();
        if (nbSocket* sender = s.endpoint ? s.endpoint : (s.server ? s.server->m_listen : nullptr))
            sender->SendWaitingDatagrams();
    }
}

} // namespace

void Network_Update() {
    NetworkPollScope scope;
    NetworkStepBudget step;
    SendOff(false);
    FlushSlots();
    for (int i = 0; i < kNetworkSlots; ++i) {
        NetworkSlot& s = g_slots[i];
        if (!s.used) continue;
        if (s.server) {
            s.server->Poll();
            continue;
        }
        nbSocket* e = s.endpoint;
        if (!e || s.serverOwned || e->m_kind != 0 || e->m_block.empty() || e->m_handle == kNoNetHandle) continue;
        e->Receive(nullptr);
        // The events may have freed the slot or put another endpoint in it.
        if (!s.used || s.endpoint != e || e->m_closing || e->m_handle == kNoNetHandle) continue;
        if (e->m_more)
            step.MoreWaiting(nullptr, e);
        else
            CheckGameSocket(i, e);
    }
    step.TakeTurns();
    FlushSlots();
    g_lastStepWork = {step.PacketsTaken(), step.BytesTaken()};
    Network_SayRepeats();
}

void Network_PollServers() {
    NetworkPollScope scope;
    NetworkStepBudget budget;
    for (NetworkSlot& s : g_slots)
        if (s.used && s.server) s.server->Poll();
    budget.TakeTurns();
}

void Network_Shutdown() {
    for (int i = 0; i < kNetworkSlots; ++i) Network_DestroySlot(i);
    if (g_pollDepth == 0) {
        // The end of a run waits for queued bytes as long as their peers keep taking them, within a bound.
        for (const uint64_t start = Timing_Time(); !g_sendingOff.empty();) {
            SendOff(Timing_Time() - start > std::max<uint64_t>(kEndSendOffUs, uint64_t(g_sendOffMs) * 1000));
            if (g_sendingOff.empty()) break;
            const nbSocket* first = g_sendingOff.front().socket;
            if (first->Outgoing() > 0)
                Net_WaitWritable(first->m_handle, 5);
            else
                Timing_Sleep(1000); // only the peer's acknowledgements are awaited
        }
        FreeRetired();
    }
    g_eventMaps.clear();
    g_writeTimeMs = 0;
    Network_SayRepeats();
}

void Network_InitWinsock() {}

void Network_PrintSocketError(int error) {
    int code = 0;
    const char *name = nullptr, *text = nullptr;
    if (Net_ErrorText(error, &code, &name, &text)) Network_Say("Error (%s): %s\r\n", name, text);
}

void Network_Say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line(static_cast<size_t>(std::max(n, 0)), '\0');
    std::vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    if (line.empty() || line.back() != '\n') line += '\n';
    std::lock_guard<std::mutex> hold(g_sayLock);
    if (line == g_lastSaid) {
        ++g_repeats;
        return;
    }
    SayRepeatsLocked();
    g_MainConsole->Output("%s", line.c_str());
    g_lastSaid.swap(line);
}

void Network_SayRepeats() {
    std::lock_guard<std::mutex> hold(g_sayLock);
    SayRepeatsLocked();
    g_lastSaid.clear();
}

bool Network_DebugDump() { return g_CommandLine.networkDebug; }

void Network_HexDump(const char* prefix, const uint8_t* data, size_t length) {
    if (length == 0) Network_Say("%s(no bytes)", prefix);
    for (size_t line = 0; line < length; line += 16) {
        const size_t end = line + 16 < length ? line + 16 : length;
        char piece[16];
        std::snprintf(piece, sizeof piece, "%08x :: ", static_cast<unsigned>(line));
        std::string text = line == 0 ? prefix : "";
        text += piece;
        for (size_t i = line; i < end; ++i) {
            std::snprintf(piece, sizeof piece, " %02x", data[i]);
            text += piece;
        }
        text += '\t';
        for (size_t i = line; i < end; ++i) {
            const unsigned char c = data[i];
            const bool shown = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            text += ' ';
            text += shown ? static_cast<char>(c) : '.';
        }
        Network_Say("%s", text.c_str());
    }
}

std::string Network_BroadcastAddress() {
    const char* setting = std::getenv("QV_NET_BROADCAST");
    return setting && *setting ? setting : "255.255.255.255";
}

void PostNetworkConnectEvent(int serverId, int clientId, int port, const char* address, bool connected) {
    int map = ReadyEventMap();
    DsMapAddReal(map, "type", connected ? 1 : 2);
    DsMapAddReal(map, "id", serverId);
    DsMapAddReal(map, "socket", clientId);
    DsMapAddReal(map, "port", port);
    DsMapAddString(map, "ip", address);
    RaiseNetwork(map, true);
}

void PostNetworkDataEvent(int slot, int buffer, int size) {
    const char* address = "";
    int port = 0;
    if (NetworkSlot* s = Network_Slot(slot); s && s->used) {
        const nbSocket* from = s->endpoint ? s->endpoint : (s->server ? s->server->m_listen : nullptr);
        if (from) {
            address = from->m_address.c_str();
            port = from->m_port;
        }
    }
    const std::string ip = address;
    int map = ReadyEventMap();
    DsMapAddReal(map, "type", 3);
    DsMapAddReal(map, "id", slot);
    DsMapAddReal(map, "buffer", buffer);
    DsMapAddReal(map, "size", size);
    DsMapAddString(map, "ip", ip.c_str());
    DsMapAddReal(map, "port", port);
    RaiseNetwork(map, false);
}

int Network_EventMap() { return g_eventMaps.empty() || !g_DsMapPool.Get(g_eventMaps[0]) ? -1 : g_eventMaps[0].handle; }

void Network_SetRaise(NetworkRaise raise) { g_raise = raise; }
