// Tracked blocks that grow in place. The header's last word, 0 for every other block, holds the bytes
// really there; size stays the bytes in use, so sizes, totals and GetSize see exactly what Alloc's
// blocks of the same sizes would show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/memory_mark.h"

namespace MemoryManager {

// A block of size bytes that can later take up to room bytes in place (room below size counts as size).
void* AllocWithRoom(size_t size, size_t room, const char* file, int line);
// The same, null when not even size bytes can be had (for sizes a game asks for).
void* TryAllocWithRoom(size_t size, size_t room, const char* file, int line);
// Makes a tracked block size bytes long in place when its room (or its size) allows, counted in the
// totals as if a new block of that size replaced it; false, and nothing changed, otherwise.
bool Resize(void* p, size_t size);

// Adds bytes grown (negative: given up) in place to the totals, for ResizeMarked.
void AddResizedBytes(int64_t bytes);

// Resize for a block whose mark MarkedSize has just found (markedSize its answer): the header is then
// known to be a tracked block's, so the look Resize takes is spared. The mark stays where keepMark is
// set and is cleared otherwise, as Resize clears it.
inline bool ResizeMarked(void* p, int markedSize, size_t size, bool keepMark) {
    auto* data = static_cast<unsigned char*>(p);
    uint32_t room, old = static_cast<uint32_t>(markedSize);
    std::memcpy(&room, data - 4, 4);
    uint32_t capacity = room > old ? room : old;
    if (size == 0 || size > capacity) return false;
    uint32_t header[2] = {static_cast<uint32_t>(size) | (keepMark ? kOwnerMarkBit : 0u), capacity > size ? capacity : 0};
    std::memcpy(data - kHeaderSize, &header[0], 4);
    std::memcpy(data - 4, &header[1], 4);
    AddResizedBytes(static_cast<int64_t>(size) - old);
    return true;
}

} // namespace MemoryManager
