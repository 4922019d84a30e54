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
    // Reads what has arrived and hands on every complete packet; true when anything was read.
    bool Receive(nbServer* server);
    void DeliverPacket(const uint8_t* data, size_t size);
    size_t WaitForData(int ms);
    // Waits up to ms until size bytes have come into the block's start, reading on after what came;
    // ends early once the bytes differ from message (when given). Answers the bytes read.
    size_t WaitForMessage(const uint8_t* message, size_t size, int ms);
    // Reads what has arrived into the block from at on; answers the bytes read.
    size_t ReadAvailable(size_t at = 0);
    // The first bytes of a header wait for the rest of it; see Network_SetHeaderHold.
    bool HoldsHeader() const;
    void ReleaseHeldHeader(nbServer* server);
    // A packet whose header came whose body stopped coming, or comes too slowly (see
    // Network_SetBodyTime): the console says so and the part that came is dropped; the owner then lets
    // the connection go. False while it may still come whole.
    bool BodyOverdue();
    // The memory the packet being assembled holds (the receive block and a payload's own block).
    size_t HeldBytes() const { return m_block.size() + m_payloadRoom; }

    NetHandle m_handle = kNoNetHandle;
    NetHandle m_broadcast = kNoNetHandle;
    int m_kind = 0;
    int m_state = 0; // 0 idle, 1 waiting for the hello, 2 connected, 3 closed
    bool m_debugger = false;
    bool m_closing = false; // destroyed by its owner; freed once the poll that runs it returns
    bool m_held = false;    // a client that a running poll of its server reads; other polls leave it be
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
    bool m_holding = false;      // m_have bytes that may begin a header wait for the rest
    uint64_t m_holdingSince = 0; // Timing_Time when the last of them came
    size_t m_pollBytes = 0;      // read in the poll that runs
    uint64_t m_bodyStart = 0;    // Timing_Time when the header of the packet being assembled came
    uint64_t m_bodyLastByte = 0; // ... and when the last of its bytes came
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
    // A frame's payload is read into a block of its own, grown as its bytes come, which becomes the
    // game's buffer as it is: the bytes are copied once, from the socket.
    bool PayloadOwnBlock() const;
    bool ReadPayload();
    void HandOnPayload();
    void DropPartPacket();

    uint8_t* m_payload = nullptr; // tracked block
    size_t m_payloadRoom = 0;     // its size, the bytes it holds (more may come in place)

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

constexpr int kNetworkSlots = 64;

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
void Network_HexDump(const uint8_t* data, size_t length);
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
// Packets one TCP endpoint hands on in one poll, and bytes it reads in one; the rest wait for the next
// (a large packet from a fast peer comes over several steps, never in one long one).
constexpr int kNetPacketsPerPoll = 1024;
constexpr size_t kNetBytesPerPoll = size_t{4} << 20;

// What the first n bytes of a packet say: the whole size a header announces (above 0), 0 while they
// may still begin a header the engine knows, -1 when they cannot (unframed data).
int64_t Network_HeaderSize(const uint8_t* p, size_t n);
// How long the start of a header is held for its rest before it goes on as unframed data (a peer that
// closes ends the wait at once); 0 restores the default.
constexpr int kNetHeaderHoldMs = 2000;
void Network_SetHeaderHold(int ms);
// A packet whose header came must then come whole: its connection is let go once none of its bytes came
// for the body time, or once it has taken the body time and a tenth of it for every 64 KiB the header
// announced (10 s, and 1 s a 64 KiB, by default); 0 restores the default.
constexpr int kNetBodyTimeMs = 10000;
void Network_SetBodyTime(int ms);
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
