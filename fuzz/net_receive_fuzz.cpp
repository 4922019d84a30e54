// libFuzzer entry for what a peer sends: byte streams, cut into writes at points the input chooses, go
// through reassembly and delivery of a script socket over an in-process socket pair. Nothing may crash,
// read outside what came, or allocate what a length word merely announces.
// Input: repeated [n: one byte][n bytes], each group one write followed by one poll.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "foundation/buffer.h"
#include "foundation/ds_map.h"
#include "foundation/ds_pool.h"
#include "platform/net.h"
#include "runtime/run_state.h"
#include "services/network.h"

namespace {

// The event as a game would read it: every byte of the payload it was given.
void ReadPayload(bool) {
    static volatile uint8_t sink;
    CDS_Map* map = g_DsMapPool.Get(g_Run.asyncLoad);
    if (!map) return;
    VMValue bufferKey = MakeString("buffer"), sizeKey = MakeString("size");
    DsMapEntry* b = map->FindValue(&bufferKey);
    DsMapEntry* n = map->FindValue(&sizeKey);
    if (b && n)
        if (IBuffer* buffer = Buffer_Get(static_cast<int>(ValueAsReal(b->value))))
            for (int i = 0; i < static_cast<int>(ValueAsReal(n->value)); ++i) sink = buffer->m_pData[i];
    FreeValue(&bufferKey);
    FreeValue(&sizeKey);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0; // stays within the socket pair's own buffer
    NetHandle ours = kNoNetHandle, peer = kNoNetHandle;
    if (!Net_Pair(&ours, &peer)) return 0;
    Network_SetRaise(ReadPayload);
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
    Network_SetRaise(nullptr);
    Network_Shutdown();
    Buffer_DeleteAll();
    DsPools_FreeAll();
    return 0;
}
