// Shared by the network targets: the data event read as a game would, every byte of its payload.
#pragma once

#include <cstdint>
#include <vector>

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

// The payloads of the data events, in order, while set (else they are only read).
inline std::vector<std::vector<uint8_t>>* g_payloads = nullptr;

inline void ReadPayload(bool) {
    static volatile uint8_t sink; // keeps the reads
    CDS_Map* map = g_DsMapPool.Get(g_Run.asyncLoad);
    if (!map) return;
    VMValue typeKey = MakeString("type"), bufferKey = MakeString("buffer"), sizeKey = MakeString("size");
    DsMapEntry* t = map->FindValue(&typeKey);
    DsMapEntry* b = map->FindValue(&bufferKey);
    DsMapEntry* n = map->FindValue(&sizeKey);
    if (b && n) {
        IBuffer* buffer = Buffer_Get(static_cast<int>(ValueAsReal(b->value)));
        const int size = static_cast<int>(ValueAsReal(n->value));
        if (buffer)
            for (int i = 0; i < size; ++i) sink = buffer->m_pData[i];
        if (g_payloads && t && ValueAsReal(t->value) == 3) {
            g_payloads->emplace_back();
            if (buffer && size > 0) g_payloads->back().assign(buffer->m_pData, buffer->m_pData + size);
        }
    }
    FreeValue(&typeKey);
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
