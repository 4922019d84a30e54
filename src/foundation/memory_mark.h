// A mark for a tracked block's owner: one bit of the block's header (the size word's top bit, which no
// size reaches), so that the owner can note a fact about the block's contents that lasts while the
// block stays as it is. Resize, ReAlloc and Free clear it.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/memory.h"

namespace MemoryManager {

constexpr uint32_t kOwnerMarkBit = 0x80000000u;

// Sets the mark; nothing for a pointer that is not a tracked block.
void SetMark(void* p);
void ClearMark(void* p);

// The size of p when it is a tracked block with its mark set, else -1: for null, and for any other
// readable pointer. A pointer of another allocator has its bytes in front read as Free reads them
// (hence the attribute), but never those before its page, which may not be mapped; tracked blocks
// are word-aligned, so an unaligned pointer is not one.
__attribute__((no_sanitize("address", "thread"))) inline int MarkedSize(const void* p) {
    auto at = reinterpret_cast<uintptr_t>(p);
    if ((at & 3) || (at & 4095) < kHeaderSize) return -1; // null too
    using Word = uint32_t __attribute__((may_alias));
    const auto* header = reinterpret_cast<const Word*>(at - kHeaderSize);
    uint32_t size = header[0];
    if (!(size & kOwnerMarkBit) || header[1] != kGuard1 || header[2] != kGuard2) return -1;
    return static_cast<int>(size & ~kOwnerMarkBit);
}
inline bool HasMark(const void* p) { return MarkedSize(p) >= 0; }

// GetSize of a tracked block other than null, inline: a growing array row asks on every new element.
inline int TrackedSize(const void* p) {
    uint32_t size;
    std::memcpy(&size, static_cast<const unsigned char*>(p) - kHeaderSize, 4);
    return static_cast<int>(size & ~kOwnerMarkBit);
}

} // namespace MemoryManager
