// libFuzzer entry for what arrives at a UDP server slot: datagrams from a loopback peer, as
// network_create_server opens the slot (bound to the loopback address here), go through the server's
// poll into the data event read as a game would, every byte of its payload.
// Input: repeated [n: two bytes, little-endian][n bytes], each group one datagram; a poll follows each.
#include <cstddef>
#include <cstdint>

#include "net_payload.h"
#include "platform/net.h"
#include "services/network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    static const uint32_t loopback = fuzz::Loopback();
    NetHandle peer = Net_Open(NetKind::Udp);
    if (peer == kNoNetHandle) return 0;
    Network_SetRaise(fuzz::ReadPayload);
    const int slot = Network_AllocSlot();
    auto* server = new nbServer();
    server->m_bindAddress = loopback;
    if (slot >= 0 && server->Open(1, 0, 1, false) == 0) {
        server->SetSlot(slot);
        Network_Slot(slot)->server = server;
        const int port = Net_LocalPort(server->m_listen->m_handle);
        for (size_t at = 0; at < size;) {
            size_t n = data[at++];
            if (at < size) n |= size_t(data[at++]) << 8;
            if (n > size - at) n = size - at;
            Net_SendTo(peer, data + at, n, loopback, port);
            at += n;
            Net_WaitReadable(server->m_listen->m_handle, 100);
            Network_PollServers();
        }
    } else {
        delete server;
    }
    Net_Close(peer);
    fuzz::EndInput();
    return 0;
}
