// Tracked blocks that grow in place. The header's last word, 0 for every other block, holds the bytes
// really there; size stays the bytes in use, so sizes, totals and GetSize see exactly what Alloc's
// blocks of the same sizes would show.
#pragma once

#include <cstddef>

namespace MemoryManager {

// A block of size bytes that can later take up to room bytes in place (room below size counts as size).
void* AllocWithRoom(size_t size, size_t room, const char* file, int line);
// Makes a tracked block size bytes long in place when its room (or its size) allows, counted in the
// totals as if a new block of that size replaced it; false, and nothing changed, otherwise.
bool Resize(void* p, size_t size);

} // namespace MemoryManager
