// libFuzzer entry for what a peer sends: byte streams, cut into writes at points the input chooses, go
// through reassembly and delivery of a script socket over an in-process socket pair. Nothing may crash,
// read outside what came, or allocate what a length word merely announces.
// Input: repeated [n: one byte][n bytes], each group one write followed by one poll.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "net_payload.h"
#include "platform/net.h"
#include "services/network.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0; // stays within the socket pair's own buffer
    NetHandle ours = kNoNetHandle, peer = kNoNetHandle;
    if (!Net_Pair(&ours, &peer)) return 0;
    Network_SetRaise(fuzz::ReadPayload);
    {
        nbSocket socket(ours, 0, true);
        for (size_t at = 0; at < size;) {
            size_t n = data[at++];
            if (n > size - at) n = size - at;
            if (n) Net_Send(peer, data + at, n);
            at += n;
            NetworkPollScope scope;
            socket.Receive(nullptr);
        }
        Net_Close(peer);
        NetworkPollScope scope;
        socket.Receive(nullptr);
        // Grown past what came: a length word was trusted.
        if (socket.m_block.size() > std::max<size_t>(4096, 2 * size)) __builtin_trap();
    }
    fuzz::EndInput();
    return 0;
}
