// libFuzzer entry for what a client sends to a server: the server, in a network slot as a game opens
// it, with one client accepted over an in-process socket pair (a game client, or a debugger client when
// the first byte is odd). The client's bytes, cut into writes at points the input chooses, go through
// the server's poll: the hello, the packet frames and the debugger header, delivery (a debugger
// client's packets to the debugger's command reader), and the client's departure on a failed hello or
// a closed connection.
// With flags bit 1 the input is what a server says to the engine's client instead: the first group in
// place of the greeting, the second as the answer to its hello (with whatever follows it), each later
// group one write followed by one poll of the client, whose data events must be those the README's
// framing gives (fuzz/net_framing_model.h).
// Input: [flags][n: one byte][n bytes] repeated, each group one write followed by one poll.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "net_connect.h"
#include "net_payload.h"
#include "platform/net.h"
#include "services/debugger_internal.h"
#include "services/network.h"

namespace {

// A server as network_create_server leaves it, its listening end a socket that never has a caller.
bool OpenServer(bool debugger, NetHandle ours) {
    NetHandle quietA = kNoNetHandle, quietB = kNoNetHandle;
    if (!Net_Pair(&quietA, &quietB)) return false;
    Net_Close(quietB);
    const int serverSlot = Network_AllocSlot();
    auto* server = new nbServer();
    server->m_listen = new nbSocket(quietA, 0, false);
    server->m_listen->m_debugger = debugger;
    server->m_debugHooks.packet = ProcessDebugPacket;
    server->m_listen->m_port = 6510;
    NetworkSlot* s = Network_Slot(serverSlot);
    s->server = server;
    server->SetSlot(serverSlot);
    // What the accept does for a client that has just been sent the greeting.
    auto* client = new nbSocket(ours, 0, true);
    client->m_debugger = debugger;
    client->m_state = 1;
    client->m_port = 6510;
    client->m_address = "127.0.0.1";
    if (!debugger) {
        client->m_slot = Network_AllocSlot();
        Network_Slot(client->m_slot)->serverOwned = true;
        Network_Slot(client->m_slot)->endpoint = client;
    }
    server->m_clients.push_back(client);
    ++server->m_clientCount;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0; // stays within the socket pair's own buffer
    if (data[0] & 2) {
        std::vector<fuzz::Bytes> groups;
        for (size_t at = 1; at < size;) {
            size_t n = data[at++];
            if (n > size - at) n = size - at;
            groups.emplace_back(data + at, data + at + n);
            at += n;
        }
        groups.resize(std::max<size_t>(groups.size(), 2));
        Network_SetRaise(fuzz::ReadPayload);
        fuzz::ConnectAndReceive(groups[0], groups[1], std::vector<fuzz::Bytes>(groups.begin() + 2, groups.end()));
        fuzz::EndInput();
        return 0;
    }
    NetHandle ours = kNoNetHandle, peer = kNoNetHandle;
    if (!Net_Pair(&ours, &peer)) return 0;
    Network_SetRaise(fuzz::ReadPayload);
    if (OpenServer((data[0] & 1) != 0, ours)) {
        for (size_t at = 1; at < size;) {
            size_t n = data[at++];
            if (n > size - at) n = size - at;
            if (n) Net_Send(peer, data + at, n);
            at += n;
            Network_PollServers();
        }
        Net_Close(peer);
        Network_PollServers();
        Network_PollServers();
    } else {
        Net_Close(ours);
        Net_Close(peer);
    }
    fuzz::EndInput();
    return 0;
}
