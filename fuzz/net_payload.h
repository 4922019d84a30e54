// Shared by the network targets: the data event read as a game would, every byte of its payload.
#pragma once

#include <cstdint>

#include "data/buffer.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "platform/net.h"
#include "runtime/run_state.h"
#include "services/network.h"

namespace fuzz {

// The loopback address, as the targets' sockets are bound to it.
inline uint32_t Loopback() {
    uint32_t address = 0;
    int error = 0;
    Net_Resolve("127.0.0.1", &address, &error);
    return address;
}

inline void ReadPayload(bool) {
    static volatile uint8_t sink; // keeps the reads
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

// After each input: the slots, the buffers and the data event's maps are gone, so a leak is a finding.
inline void EndInput() {
    Network_SetRaise(nullptr);
    Network_Shutdown();
    Buffer_DeleteAll();
    DsPools_FreeAll();
}

} // namespace fuzz
