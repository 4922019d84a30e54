// libFuzzer entry for the send side of a TCP connection: the game's sends, the connection's queue and
// its flushes at the pumps, against a peer that reads in pieces, stalls, sends, shuts its sending side
// or leaves, in the order the input gives. The engine's end is a server's client (the peer logged in
// with the hello) or a game's client socket (network_connect_raw to a loopback listener).
// Invariant: every byte of every send answered as sent reaches the peer, in order, and nothing else:
// the stream the peer reads is the answered sends, whole frames only, up to the engine's close. A peer
// that leaves for good reads no more; what it read before must still be a start of that stream.
// Input: [flags][op, its bytes]... Flags bit 0 picks the game's client socket; bits 1-2 the bytes a
// connection keeps waiting (8 KiB, 64 KiB, 256 KiB or the engine's own bound); bit 3 the engine's send
// buffer at the system's smallest; bit 4 a send-off wait of 1 ms, after which the engine gives up a connection whose
// peer takes nothing (the stream may then end anywhere). Ops (byte % 10): 0 a packet, 1 a raw send of a framed packet (two bytes of size
// each); 2 a pump; 3 the peer reads up to (byte + 1) * 64 bytes; 4 the peer reads all that came; 5 the
// peer shuts its sending side; 6 the game destroys the connection; 7 the peer leaves with a reset; 8 the
// peer sends a packet of (byte) bytes; 9 the engine's send buffer becomes (byte + 1) KiB.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "data/buffer.h"
#include "fuzz_support.h"
#include "net_connect.h"
#include "net_payload.h"

namespace {

constexpr size_t kLargestSend = 65535;

// The peer's end, checking what it reads against what the game was answered as sent, as it comes.
struct Peer {
    NetHandle handle = kNoNetHandle;
    bool left = false;     // gone with a reset: it reads no more
    bool halfShut = false; // its sending side shut
    bool ended = false;    // the engine's side closed (or reset) the connection
    std::string unread;    // answered as sent, not read yet
    size_t read = 0;

    // Reads up to most bytes of what has come; false when nothing came.
    bool Read(size_t most) {
        if (left || ended) return false;
        char chunk[65536];
        bool any = false;
        while (most > 0) {
            const long n = recv(handle, chunk, std::min(most, sizeof chunk), MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                ended = true;
                break;
            }
            // A byte past what was answered, or another than was answered, is the finding.
            if (static_cast<size_t>(n) > unread.size() || std::memcmp(chunk, unread.data(), static_cast<size_t>(n)) != 0)
                __builtin_trap();
            unread.erase(0, static_cast<size_t>(n));
            read += static_cast<size_t>(n);
            most -= static_cast<size_t>(n);
            any = true;
        }
        // Acknowledged at once, so the engine's side has room again without the system's delay.
        const int now = 1;
        if (any) setsockopt(handle, IPPROTO_TCP, TCP_QUICKACK, &now, sizeof now);
        return any;
    }
};

// A send's bytes: its number, then a pattern that shifts with it.
void Fill(uint8_t* p, size_t size, uint32_t seq) {
    for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(seq * 131 + i);
    std::memcpy(p, &seq, std::min<size_t>(size, 4));
}

void PutFrame(uint8_t* p, size_t payload) {
    const uint32_t words[3] = {kNetFrameMagic, kNetFrameHeader, static_cast<uint32_t>(payload)};
    std::memcpy(p, words, sizeof words);
}

// A server's client logged in over loopback; answers its slot, -1 when none could be made. The peer
// has read the greeting and the answer.
int ServerClient(NetHandle peer, uint32_t loopback) {
    const int serverSlot = Network_AllocSlot();
    if (serverSlot < 0) return -1;
    auto* server = new nbServer();
    server->m_bindAddress = loopback;
    Network_Slot(serverSlot)->server = server;
    if (server->Open(0, 0, 4, false) != 0) return -1;
    server->SetSlot(serverSlot);
    if (Net_Connect(peer, loopback, Net_LocalPort(server->m_listen->m_handle)) != 0) return -1;
    for (int i = 0; i < 100 && server->m_clients.empty(); ++i) {
        Net_WaitReadable(server->m_listen->m_handle, 10);
        Network_Update();
    }
    char greeting[sizeof kNetGreeting];
    if (server->m_clients.empty() || !Net_WaitReadable(peer, 1000) ||
        Net_Receive(peer, greeting, sizeof greeting) != static_cast<long>(sizeof greeting))
        return -1;
    uint8_t hello[kNetHelloSize] = {};
    std::memcpy(hello, kNetHelloWords, sizeof kNetHelloWords);
    if (Net_Send(peer, hello, sizeof hello) != kNetHelloSize) return -1;
    nbSocket* client = server->m_clients.front();
    for (int i = 0; i < 100 && client->m_state != 2; ++i) {
        Net_WaitReadable(client->m_handle, 10);
        Network_Update();
    }
    char answer[kNetAnswerSize];
    if (client->m_state != 2 || !Net_WaitReadable(peer, 1000) ||
        Net_Receive(peer, answer, sizeof answer) != kNetAnswerSize)
        return -1;
    return client->m_slot;
}

// A game's client socket connected to the shared listener; the peer is the accepted end.
int GameClient(NetHandle* peer) {
    NetHandle listener = kNoNetHandle;
    const int port = fuzz::ListenerPort(&listener);
    if (port <= 0) return -1;
    const int slot = static_cast<int>(fuzz::Real("network_create_socket", {fuzz::Num(0)}));
    if (slot < 0 ||
        fuzz::Real("network_connect_raw", {fuzz::Num(slot), fuzz::Str("127.0.0.1"), fuzz::Num(port)}) != 0)
        return -1;
    int error = 0;
    if (!Net_WaitReadable(listener, 1000)) return -1;
    *peer = Net_Accept(listener, &error);
    return *peer == kNoNetHandle ? -1 : slot;
}

nbSocket* Endpoint(int slot) {
    NetworkSlot* s = Network_Slot(slot);
    return s && s->used ? s->endpoint : nullptr;
}

void Run(fuzz::Input& in, uint8_t flags) {
    static const uint32_t loopback = fuzz::Loopback();
    static const size_t limits[4] = {8192, 65536, 262144, 0};
    Network_SetOutgoingLimit(limits[(flags >> 1) & 3]);
    const bool givesUp = (flags & 16) != 0;
    // Else the peer always reads in the end: a connection is never given up for a slow one.
    Network_SetSendOffWait(givesUp ? 1 : 600000);
    Peer peer;
    int slot = -1;
    if (flags & 1) {
        slot = GameClient(&peer.handle);
    } else {
        peer.handle = Net_Open(NetKind::Tcp);
        if (peer.handle != kNoNetHandle) slot = ServerClient(peer.handle, loopback);
    }
    if (slot < 0 || peer.handle == kNoNetHandle) {
        if (peer.handle != kNoNetHandle) Net_Close(peer.handle);
        return;
    }
    Net_SetNoLinger(peer.handle); // a reset on leaving: thousands of connections leave no ports waiting
    Net_SetNonBlocking(peer.handle);
    if (nbSocket* end = Endpoint(slot); end && (flags & 8)) {
        const int least = 1; // the system's smallest
        setsockopt(end->m_handle, SOL_SOCKET, SO_SNDBUF, &least, sizeof least);
    }
    const int buffer = CreateBuffer(static_cast<int>(kLargestSend + kNetFrameHeader), eBuffer_Fixed, 1);
    uint8_t* bytes = Buffer_Get(buffer)->m_pData;
    uint32_t seq = 0;
    while (!in.Empty()) {
        const int op = in.Byte() % 10;
        switch (op) {
        case 0:
        case 1: {
            // A raw send carries a packet the game framed itself, so the stream stays whole frames.
            const size_t size = (in.Byte() | size_t(in.Byte()) << 8) % (kLargestSend + 1);
            const size_t whole = size + kNetFrameHeader;
            std::string sent(whole, '\0');
            auto* p = reinterpret_cast<uint8_t*>(sent.data());
            PutFrame(p, size);
            Fill(p + kNetFrameHeader, size, seq++);
            double answer = 0;
            if (op == 1) {
                std::memcpy(bytes, p, whole);
                answer = fuzz::Real("network_send_raw", {fuzz::Num(slot), fuzz::Num(buffer), fuzz::Num(double(whole))});
            } else {
                std::memcpy(bytes, p + kNetFrameHeader, size);
                answer = fuzz::Real("network_send_packet", {fuzz::Num(slot), fuzz::Num(buffer), fuzz::Num(double(size))});
            }
            if (answer == static_cast<double>(whole))
                peer.unread += sent;
            else if (answer != -1)
                __builtin_trap(); // answered in part
            break;
        }
        case 2:
            Network_Update();
            break;
        case 3:
            peer.Read((size_t(in.Byte()) + 1) * 64);
            break;
        case 4:
            peer.Read(SIZE_MAX);
            break;
        case 5:
            if (!peer.left && !peer.halfShut) shutdown(peer.handle, SHUT_WR);
            peer.halfShut = true;
            break;
        case 6:
            fuzz::Real("network_destroy", {fuzz::Num(slot)});
            break;
        case 7:
            if (!peer.left) Net_Close(peer.handle);
            peer.left = true;
            break;
        case 8: {
            const size_t size = in.Byte();
            if (peer.left || peer.halfShut) break;
            std::vector<uint8_t> packet(kNetFrameHeader + size);
            PutFrame(packet.data(), size);
            Fill(packet.data() + kNetFrameHeader, size, 0);
            send(peer.handle, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            break;
        }
        case 9:
            if (nbSocket* end = Endpoint(slot); end && end->m_handle != kNoNetHandle) {
                const int size = (in.Byte() + 1) * 1024;
                setsockopt(end->m_handle, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            }
            break;
        }
    }
    if (!peer.left) {
        // The peer reads on: everything answered comes, then, once the game lets the connection go, the end.
        for (int quiet = 0; quiet < 200 && !peer.ended;) {
            Network_Update();
            if (peer.unread.empty() && Endpoint(slot)) fuzz::Real("network_destroy", {fuzz::Num(slot)});
            if (peer.Read(SIZE_MAX))
                quiet = 0;
            else
                ++quiet, Net_WaitReadable(peer.handle, 5);
        }
        // A connection given up for a peer that took nothing for the (short) wait may end anywhere.
        if (!peer.ended || (!givesUp && !peer.unread.empty())) __builtin_trap();
        Net_Close(peer.handle);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    if (!fuzz::Prepare()) return 0;
    fuzz::Input in{data, size};
    const uint8_t flags = in.Byte();
    Network_SetRaise(fuzz::ReadPayload);
    Run(in, flags);
    Network_SetOutgoingLimit(0);
    Network_SetSendOffWait(0);
    fuzz::EndInput();
    return 0;
}
