// Networking: endpoints with the engine's packet framing, servers with their handshake, and the 64
// slots through which scripts hold them. Main thread only: delivery runs script events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/net.h"

class nbServer;

constexpr int kNetworkSlots = 64;
// The reading one step does, across all of a game's connections (at most one a slot): the packets
// handed on and the bytes read from the sockets. What a step leaves waits, in order, in the socket.
constexpr int kNetPacketsPerStep = 1024;
constexpr size_t kNetBytesPerStep = size_t{4} << 20;
// One turn's share of them: every connection has a turn before any has a second, so each with bytes
// waiting takes at least this much a step however many others flood.
constexpr int kNetPacketsPerTurn = kNetPacketsPerStep / kNetworkSlots;
constexpr size_t kNetBytesPerTurn = kNetBytesPerStep / kNetworkSlots;

class nbSocket {
public:
    explicit nbSocket(int kind);
    nbSocket(NetHandle handle, int kind, bool withBlock);
    ~nbSocket();
    nbSocket(const nbSocket&) = delete;
    nbSocket& operator=(const nbSocket&) = delete;

    void AllocReceiveBlock(size_t size);
    bool CreateHandle();
    int Close();
    // The listening socket of a server; the caller checks m_handle.
    int Create();
    int SetTimeouts(int receiveMs, int sendMs);
    int Connect(const char* host, int port);
    int ConnectToServer(const char* host, int port);
    // One send call, as the system answers it (the debugger's replies and the handshake's first words).
    long Write(const void* data, size_t length);
    // The game's sends on a TCP connection never wait and never cut what they send: what the socket
    // does not take now waits in the connection's queue, which goes first at every pump, and the answer
    // is the whole count. A send that would pass the queue's bound (kNetMaxOutgoing) is refused whole
    // with -1 and a console line; so is a packet larger than a peer takes. -1 too without a connection.
    long SendRaw(const void* data, size_t length);
    long SendPacket(const void* data, size_t length);
    // The pieces, in order, through the queue; unbounded for the handshake's own words.
    long Send(const NetBytes* pieces, int count, bool bounded);
    // Sends what waits as far as the socket takes it; false when the connection failed (what waited is
    // dropped).
    bool FlushOutgoing();
    size_t Outgoing() const { return m_outgoingBytes; }
    int SendPacketTo(const char* host, int port, const void* data, size_t length);
    // A datagram to a name whose lookup is under way waits for it (kNetDatagramsWaiting at most, then
    // EAI_AGAIN) and counts as sent; it goes out, in order with the others to that name, at the first
    // pump after the address came.
    int SendTo(const char* host, int port, const void* data, size_t length);
    // Sends the datagrams whose names' addresses have come; drops, with a console line, those whose names
    // did not resolve.
    void SendWaitingDatagrams();
    int SendBroadcast(int port, const void* data, size_t length);
    // Reads what has arrived and hands on every complete packet, within one turn of the running step's
    // share (see NetworkStepBudget; without one, within a whole step's); true when anything was read.
    // m_more tells that the turn ended on its share and more may wait.
    bool Receive(nbServer* server);
    void DeliverPacket(const uint8_t* data, size_t size);
    size_t WaitForData(int ms);
    // Waits up to ms until size bytes have come into the block's start, reading on after what came;
    // ends early once the bytes differ from message (when given). Answers the bytes read.
    size_t WaitForMessage(const uint8_t* message, size_t size, int ms);
    // Reads what has arrived into the block from at on; answers the bytes read.
    size_t ReadAvailable(size_t at = 0);
    // True once the engine has let the peer go: it was silent inside a packet for the silence time (see
    // Network_SetSilenceTime), or held the most when part-packets reached their bound. The console said
    // why and the part is dropped; the owner then ends the connection and raises the disconnect.
    bool LetGo();
    // True when nothing is left to read and the peer has closed or reset the connection.
    bool PeerEnded();
    // The end of a connection: a packet cut by it is dropped, and the console says so.
    void DropCutPacket();
    // The part of a packet being assembled, and its place in the bound of all of them, let go of.
    void DropPartPacket();
    // The connection (handle, queue and peer) moves to another endpoint; this one is left without one.
    void MoveConnectionTo(nbSocket& to);
    // The memory the packet being assembled holds (the receive block and a payload's own block).
    size_t HeldBytes() const { return m_block.size() + m_payloadRoom; }

    NetHandle m_handle = kNoNetHandle;
    NetHandle m_broadcast = kNoNetHandle;
    int m_kind = 0;
    int m_state = 0; // 0 idle, 1 waiting for the hello, 2 connected, 3 closed
    bool m_debugger = false;
    bool m_closing = false; // destroyed by its owner; freed once the poll that runs it returns
    bool m_held = false;    // a client that a running poll of its server reads; other polls leave it be
    // The peer speaks the framed protocol (network_connect's socket once its handshake is done, a server's
    // greeted client): bytes that begin a header are always the start of a packet.
    bool m_framed = false;
    bool m_letGo = false; // see LetGo
    bool m_more = false;  // see Receive
    std::vector<uint8_t> m_block;
    std::vector<uint8_t> m_delivery;
    std::vector<uint8_t> m_pending; // bytes read with the handshake's answer, not yet reassembled
    int m_slot = -1;
    std::string m_address;
    int m_port = 0;
    int m_receiveTimeout = 120;
    int m_sendTimeout = 120;
    bool m_timeoutsSet = false; // by the game: they then hold for the next connect too
    int64_t m_expected = 0; // 0 none (or a header's start held), -1 unknown, else the packet's whole size
    size_t m_have = 0;
    bool m_holding = false; // m_have bytes that may begin a header wait for the rest
    uint64_t m_lastByte = 0; // Timing_Time when the last byte of the packet being assembled came
    uint64_t m_acceptedAt = 0; // Timing_Time when a server accepted it

private:
    int ApplyTimeouts();
    void Refuse(size_t size);
    void DropOutgoing();
    bool ReadHeader();
    bool ReadHello(nbServer* server);
    long ReadSome(void* data, size_t length);
    size_t Waiting();
    void HandOn(nbServer* server, size_t size);
    // A raw peer's held header bytes go on as data once the peer closed or was silent for the hold;
    // a framed peer's stay part of their packet.
    void ReleaseHeldHeader(nbServer* server);
    // Room for `more` bytes of part-packets within their bound, letting the largest holders go; false
    // when this connection holds the most (it is then let go itself).
    bool MakeRoom(size_t more);
    // This connection's part-packet bytes, counted again after they changed.
    void CountPart();
    void LetGoForRoom(size_t total);
    // A frame's payload is read into a block of its own, grown as its bytes come, which becomes the
    // game's buffer as it is: the bytes are copied once, from the socket.
    bool PayloadOwnBlock() const;
    bool ReadPayload();
    void HandOnPayload();

    uint8_t* m_payload = nullptr; // tracked block
    size_t m_payloadRoom = 0;     // its size, the bytes it holds (more may come in place)
    size_t m_partCounted = 0;     // in the bound of all part-packets
    int m_turnPackets = 0;        // left of the running turn's share
    size_t m_turnBytes = 0;

    struct WaitingDatagram {
        int port;
        std::vector<uint8_t> bytes;
    };
    // Datagrams for names whose lookups run, by name, each name's in the order sent.
    using DatagramsByName = std::map<std::string, std::deque<WaitingDatagram>>;
    DatagramsByName m_datagrams;
    size_t m_datagramCount = 0;      // in all of them
    bool m_datagramsRefused = false; // told once a stall
    // Sends a name's waiting datagrams once its address came, or drops them when it did not resolve,
    // saying so; answers the next name.
    DatagramsByName::iterator SendWaiting(DatagramsByName::iterator name, bool found, uint32_t address);

    std::deque<std::vector<uint8_t>> m_outgoing; // waiting to be sent, in order
    size_t m_outgoingFront = 0;                   // bytes of the first piece already sent
    size_t m_outgoingBytes = 0;                   // waiting in all of them
    int m_refused = 0;                            // sends refused since the queue last emptied
};

// What a debugger-mode server hands to the remote debugger in place of the network events.
struct DebugPeerHooks {
    void (*hello)() = nullptr; // the peer's hello was accepted
    void (*packet)(nbSocket* client, const uint8_t* data, size_t size) = nullptr;
    void (*gone)() = nullptr; // a peer that had said hello left
};

class nbServer {
public:
    nbServer();
    ~nbServer();
    nbServer(const nbServer&) = delete;
    nbServer& operator=(const nbServer&) = delete;

    int Open(int kind, int port, int clientLimit, bool debugger);
    void SetSlot(int slot);
    void Poll();
    bool RemoveClient(nbSocket* client);
    void HandlePacket(nbSocket* client, const uint8_t* data, size_t size);
    void Close();

    nbSocket* m_listen = nullptr;
    std::vector<nbSocket*> m_clients;
    std::vector<uint8_t> m_block;
    int m_slot = -1;
    int m_kind = 0;
    int m_clientLimit = 1014;
    int m_clientCount = 0;
    bool m_closing = false;
    bool m_polling = false;     // a poll runs; events it raises may poll again
    uint32_t m_bindAddress = 0; // network byte order; 0 every interface
    std::string m_onlyPeer;     // when set, the one peer address accepted
    DebugPeerHooks m_debugHooks;
    int m_failedAccepts = 0; // in a row, told when accepting works again

    // Reads datagrams within one turn of the running step's share; true when the turn ended on its
    // share, with more maybe waiting.
    bool ReadDatagrams();

private:
    void PollTcp();
    void PollUdp();
    // Takes every client waiting to be accepted (a bounded number a poll).
    void AcceptWaiting();
    // False once nothing more is to be accepted now.
    bool Accept();
    void AcceptFailed(int error);
    void ClientGone(nbSocket* client);
    void DropClient(nbSocket* client, bool sendOff = false);
    // Debugger clients of this poll that said no hello within a few seconds and sent nothing in it.
    void DropSilentClients(const std::vector<nbSocket*>& clients, const std::vector<nbSocket*>& ready);
};

struct NetworkSlot {
    bool used = false;
    bool serverOwned = false;
    nbSocket* endpoint = nullptr;
    nbServer* server = nullptr;
};

NetworkSlot* Network_Slot(int id); // null outside 0..63
int Network_AllocSlot();
int Network_FreeSlotOfSocket(nbSocket* endpoint);
void Network_DestroySlot(int id);
void Network_Update();
void Network_PollServers();
void Network_Shutdown();
void Network_InitWinsock();
void Network_PrintSocketError(int error);
// The -networkdebug dump of a packet, its first line after the prefix ("RCV : ", "WRI : ").
void Network_HexDump(const char* prefix, const uint8_t* data, size_t length);
// A network console line: it ends its line (a newline is added when the text has none). A line said
// again and again is said once, and then how many more times, when another line comes or at the step's
// end (Network_SayRepeats); only the last line is kept.
void Network_Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Network_SayRepeats();
bool Network_DebugDump();

// The address broadcasts go to: the setting QV_NET_BROADCAST, else 255.255.255.255.
std::string Network_BroadcastAddress();

void PostNetworkConnectEvent(int serverId, int clientId, int port, const char* address, bool connected);
void PostNetworkDataEvent(int slot, int buffer, int size);
// The network event map (kept for the run), -1 before the first event and once the game destroyed it.
int Network_EventMap();

// How event 68 reaches the instances: perInstance for connects and disconnects. Null: the rooms' own.
using NetworkRaise = void (*)(bool perInstance);
void Network_SetRaise(NetworkRaise raise);

// The reading of one step (Network_Update), or of one poll of the servers outside it, shared by the
// connections in turns: each has a turn of kNetPacketsPerTurn packets and kNetBytesPerTurn bytes in
// the pass over the slots, and those whose turn ended on its share have more turns, round and round
// from a start that moves every round, while the step's budget lasts. Live on the stack, innermost
// first; a server polled with none running (the debugger's) runs one of its own.
class NetworkStepBudget {
public:
    NetworkStepBudget();
    ~NetworkStepBudget();
    NetworkStepBudget(const NetworkStepBudget&) = delete;
    NetworkStepBudget& operator=(const NetworkStepBudget&) = delete;
    static NetworkStepBudget* Running();
    // This turn's share: the smaller of a turn's and what the budget has left.
    int TurnPackets() const;
    size_t TurnBytes() const;
    bool Spent() const { return m_packets <= 0 || m_bytes == 0; }
    void Spend(int packets, size_t bytes);
    // A connection (a server's client, a UDP server's listening endpoint, or a game's socket with no
    // server) whose turn ended on its share.
    void MoreWaiting(nbServer* server, nbSocket* socket);
    // The further turns, while the budget lasts.
    void TakeTurns();
    int PacketsTaken() const { return kNetPacketsPerStep - m_packets; }
    size_t BytesTaken() const { return kNetBytesPerStep - m_bytes; }

private:
    struct Waiting {
        nbServer* server;
        nbSocket* socket;
    };
    int m_packets = kNetPacketsPerStep;
    size_t m_bytes = kNetBytesPerStep;
    std::vector<Waiting> m_more;
    NetworkStepBudget* m_outer;
};
// What the last Network_Update read: packets handed on and bytes taken from the sockets.
struct NetStepWork {
    int packets = 0;
    size_t bytes = 0;
};
NetStepWork Network_LastStepWork();

// Endpoints and servers destroyed while a poll runs are freed when the outermost poll returns.
struct NetworkPollScope {
    NetworkPollScope();
    ~NetworkPollScope();
};
void Network_RetireSocket(nbSocket* s);
void Network_RetireServer(nbServer* s);

// How long an accepted client has to say its hello before it is closed; 0 restores the default (5 s).
void Network_SetHelloTimeout(int ms);
int Network_HelloTimeout();
// Datagrams one endpoint keeps for names whose lookups run.
constexpr size_t kNetDatagramsWaiting = 256;

// What the first n bytes of a packet say: the whole size a header announces (above 0), 0 while they
// may still begin a header the engine knows, -1 when they cannot (unframed data).
int64_t Network_HeaderSize(const uint8_t* p, size_t n);
// How long the start of a header from a raw peer is held for its rest before it goes on as unframed
// data (a peer that closes ends the wait at once); 0 restores the default. A framed peer's is held as
// part of its packet.
constexpr int kNetHeaderHoldMs = 2000;
void Network_SetHeaderHold(int ms);
// A connection silent inside a packet (its header begun or its body) for this long is let go; however
// slowly its bytes come, it is never cut while they come. TCP doubles its wait after each lost try, so a
// link back from an outage of T seconds sends again within about T seconds more: 60 s keeps a link that
// recovers from an outage of half a minute (a tunnel, a lift, a handover), as web servers' body reads
// do. 0 restores the default.
constexpr int kNetSilenceMs = 60000;
void Network_SetSilenceTime(int ms);
// The most memory the parts of packets being assembled hold, all of a game's connections together
// (eight packets of the largest size); past it the connection holding the most is let go. 0 restores
// the default.
constexpr size_t kNetPartPacketBytes = size_t{128} << 20;
void Network_SetPartPacketBound(size_t bytes);
// Tests: what part-packets hold now.
size_t Network_PartPacketBytes();
// How long a connection the game has closed (or the run's end) waits for a peer that takes none of the
// bytes still on their way to it; 0 restores the default. At the end of a run all of them wait 10 s at
// most (or this wait, when longer).
constexpr int kNetSendOffMs = 2000;
void Network_SetSendOffWait(int ms);
// Fuzzing: the bytes a connection keeps waiting, in place of kNetMaxOutgoing; 0 restores it.
void Network_SetOutgoingLimit(size_t bytes);
// How long network_resolve waits for a name: the write time network_set_timeout last set (above 0),
// else kNetResolveWaitMs. A lookup not done by then answers as a failed one and goes on, so a later call
// finds its answer.
constexpr int kNetResolveWaitMs = 5000;
int Network_ResolveWait();
void Network_NoteWriteTime(int ms);
// Tests: the wait without a write time; 0 restores kNetResolveWaitMs.
void Network_SetResolveWait(int ms);
