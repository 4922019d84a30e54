#include "foundation/memory.h"
#include "foundation/memory_mark.h"
#include "foundation/memory_room.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/console.h"
#include "platform/message_box.h"

namespace {

// Statistics only: relaxed atomics keep worker threads from racing the counters.
std::atomic<int64_t> g_totalBytes{0};
std::atomic<int64_t> g_blockCount{0};

constexpr uint32_t kAlignedMarkerBit = 0x80000000u;
constexpr uint32_t kAlignedMaxDistance = 8192;

// An atomic add costs far more than the test: a block resized in place leaves the count as it is.
void AddTotals(int64_t bytes, int64_t blocks) {
    if (bytes) g_totalBytes.fetch_add(bytes, std::memory_order_relaxed);
    if (blocks) g_blockCount.fetch_add(blocks, std::memory_order_relaxed);
}

__attribute__((no_sanitize("address"))) uint32_t ReadWord(const unsigned char* at) {
    uint32_t w;
    std::memcpy(&w, at, sizeof w);
    return w;
}

enum class Kind { Foreign, Tracked, Aligned };

// Reads the words in front of p to tell our blocks from others. For a foreign pointer this looks at
// bytes before its allocation, which the sanitizer would flag, hence the attribute.
__attribute__((no_sanitize("address"))) Kind Recognise(const void* p, const unsigned char** base) {
    auto* data = static_cast<const unsigned char*>(p);
    if (ReadWord(data - 12) == MemoryManager::kGuard1 && ReadWord(data - 8) == MemoryManager::kGuard2) {
        *base = data;
        return Kind::Tracked;
    }
    uint32_t m = ReadWord(data - 4);
    if ((m & kAlignedMarkerBit) && (m & ~kAlignedMarkerBit) < kAlignedMaxDistance) {
        const unsigned char* q = data - (m & ~kAlignedMarkerBit);
        if (ReadWord(q - 12) == MemoryManager::kGuard1 && ReadWord(q - 8) == MemoryManager::kGuard2) {
            *base = q;
            return Kind::Aligned;
        }
    }
    return Kind::Foreign;
}

uint32_t RecordedSize(const unsigned char* data) { return ReadWord(data - 16) & ~MemoryManager::kOwnerMarkBit; }

// The largest block: the header records 31 bits of size.
constexpr size_t kLargestBlock = 0x7fffffffu - MemoryManager::kHeaderSize;

// A tracked block of size bytes in use with room for capacity (0: just size). Without the memory the
// process ends, unless the caller can refuse (orFail): then null. A cleared block comes from calloc,
// whose large blocks are fresh zero pages: a big buffer costs nothing until it is written.
unsigned char* NewBlock(size_t size, size_t capacity, bool orFail = false, bool clear = false) {
    constexpr size_t kHeader = MemoryManager::kHeaderSize, kLargest = kLargestBlock;
    if (size > kLargest) {
        if (orFail) return nullptr;
        OutOfMemory_Handler();
    }
    // Room is a saving, never a need: without the memory for it the block is made just big enough.
    if (capacity > kLargest || capacity <= size || clear) capacity = 0;
    auto* raw = static_cast<unsigned char*>(clear ? std::calloc(1, size + kHeader)
                                                  : std::malloc((capacity ? capacity : size) + kHeader));
    if (!raw && capacity) {
        capacity = 0;
        raw = static_cast<unsigned char*>(std::malloc(size + kHeader));
    }
    if (!raw) {
        if (orFail) return nullptr;
        OutOfMemory_Handler();
    }
    const uint32_t header[4] = {static_cast<uint32_t>(size), MemoryManager::kGuard1, MemoryManager::kGuard2,
                                static_cast<uint32_t>(capacity)};
    std::memcpy(raw, header, sizeof header);
    AddTotals(static_cast<int64_t>(size), 1);
    return raw + kHeader;
}

} // namespace

namespace MemoryManager {

void* Alloc(size_t size, const char* /*file*/, int /*line*/, bool clear) {
    if (size == 0) return nullptr;
    return NewBlock(size, 0, false, clear);
}

void* TryAlloc(size_t size, const char* /*file*/, int /*line*/, bool clear) {
    if (size == 0) return nullptr;
    return NewBlock(size, 0, true, clear);
}

void* AllocWithRoom(size_t size, size_t room, const char* /*file*/, int /*line*/) {
    if (size == 0) return nullptr;
    return NewBlock(size, room > size ? room : 0);
}

void* TryAllocWithRoom(size_t size, size_t room, const char* /*file*/, int /*line*/) {
    if (size == 0) return nullptr;
    return NewBlock(size, room > size ? room : 0, true);
}

bool Resize(void* p, size_t size) {
    const unsigned char* base = nullptr;
    if (!p || size == 0 || Recognise(p, &base) != Kind::Tracked) return false;
    auto* data = static_cast<unsigned char*>(p);
    uint32_t old = RecordedSize(data), room = ReadWord(data - 4);
    uint32_t capacity = room > old ? room : old;
    if (size > capacity) return false;
    // The room keeps what the block really holds once its size is below it.
    const uint32_t header[2] = {static_cast<uint32_t>(size), capacity > size ? capacity : 0};
    std::memcpy(data - 16, &header[0], 4);
    std::memcpy(data - 4, &header[1], 4);
    AddTotals(static_cast<int64_t>(size) - old, 0);
    return true;
}

void AddResizedBytes(int64_t bytes) { AddTotals(bytes, 0); }

void Free(void* p) {
    if (!p) return;
    const unsigned char* base = nullptr;
    switch (Recognise(p, &base)) {
    case Kind::Tracked: {
        auto* data = static_cast<unsigned char*>(p);
        AddTotals(-static_cast<int64_t>(RecordedSize(data)), -1);
        // Wipe the guards so a second Free of the same pointer is not taken for a live block.
        std::memset(data - 12, 0, 8);
        std::free(data - kHeaderSize);
        return;
    }
    case Kind::Aligned:
        // Release the tracked block the aligned pointer lives in, rather than leak it.
        Free(const_cast<unsigned char*>(base));
        return;
    case Kind::Foreign:
        std::free(p);
        return;
    }
}

namespace {

void* Grow(void* p, size_t size, const char* file, int line, bool orFail, bool clear = true) {
    using namespace MemoryManager;
    if (!p)
        return size == 0 ? nullptr
               : orFail  ? TryAlloc(size, file, line, clear)
                         : Alloc(size, file, line, clear);
    const unsigned char* base = nullptr;
    Kind kind = Recognise(p, &base);
    if (kind == Kind::Foreign) {
        std::fprintf(stderr, "MemoryManager::ReAlloc of a block it does not own (%s:%d)\n", file, line);
        std::abort();
    }
    if (kind == Kind::Aligned) {
        // Its alignment is not recorded, so it cannot move: it grows only within its block.
        size_t usable = RecordedSize(base) - size_t(static_cast<unsigned char*>(p) - base);
        if (size <= usable) return p;
        std::fprintf(stderr, "MemoryManager::ReAlloc cannot grow an aligned block (%s:%d)\n", file, line);
        std::abort();
    }
    if (RecordedSize(static_cast<unsigned char*>(p)) >= size) {
        ClearMark(p); // the caller may write the block anew
        return p;
    }
    auto* data = static_cast<unsigned char*>(p);
    uint32_t oldSize = RecordedSize(data);
    if (size > kLargestBlock) {
        if (orFail) return nullptr;
        OutOfMemory_Handler();
    }
    // Room reserved beforehand, else the allocator's own growth in place: a block grown step by step
    // is then not copied on every step.
    if (!Resize(p, size)) {
        auto* raw = static_cast<unsigned char*>(std::realloc(data - kHeaderSize, size + kHeaderSize));
        if (!raw) {
            if (orFail) return nullptr; // the block stays as it was
            OutOfMemory_Handler();
        }
        data = raw + kHeaderSize;
        const uint32_t header[2] = {static_cast<uint32_t>(size), 0};
        std::memcpy(data - 16, &header[0], 4);
        std::memcpy(data - 4, &header[1], 4);
        AddTotals(static_cast<int64_t>(size) - oldSize, 0);
    }
    if (clear) std::memset(data + oldSize, 0, size - oldSize);
    return data;
}

} // namespace

void* ReAlloc(void* p, size_t size, const char* file, int line) { return Grow(p, size, file, line, false); }
void* TryReAlloc(void* p, size_t size, const char* file, int line) { return Grow(p, size, file, line, true); }
void* TryGrowUncleared(void* p, size_t size, const char* file, int line) {
    return Grow(p, size, file, line, true, false);
}

void* SetLength(void** var, size_t size, const char* file, int line) {
    *var = ReAlloc(*var, size, file, line);
    return *var;
}

void SetMark(void* p) {
    const unsigned char* base = nullptr;
    if (!p || Recognise(p, &base) != Kind::Tracked) return;
    auto* data = static_cast<unsigned char*>(p);
    uint32_t word = ReadWord(data - 16) | kOwnerMarkBit;
    std::memcpy(data - 16, &word, 4);
}

void ClearMark(void* p) {
    if (!HasMark(p)) return;
    auto* data = static_cast<unsigned char*>(p);
    uint32_t word = ReadWord(data - 16) & ~kOwnerMarkBit;
    std::memcpy(data - 16, &word, 4);
}

int GetSize(const void* p) {
    if (!p) return 0;
    return static_cast<int>(RecordedSize(static_cast<const unsigned char*>(p)));
}

bool IsAllocated(const void* p) {
    if (!p) return false;
    const unsigned char* base = nullptr;
    return Recognise(p, &base) != Kind::Foreign;
}

void* AllocAligned(size_t size, size_t alignment, const char* file, int line, bool clear) {
    if (size == 0) return nullptr;
    if (alignment == 0) alignment = 1;
    // Always past a marker, even where the block itself falls aligned: the pointer is then known as
    // aligned whatever address the allocator gave.
    auto* data = static_cast<unsigned char*>(Alloc(size + alignment + 3, file, line, false));
    auto addr = reinterpret_cast<uintptr_t>(data);
    uintptr_t aligned = (addr + 4 + alignment - 1) & ~(uintptr_t)(alignment - 1);
    auto* out = reinterpret_cast<unsigned char*>(aligned);
    uint32_t marker = static_cast<uint32_t>(aligned - addr) | kAlignedMarkerBit;
    std::memcpy(out - 4, &marker, sizeof marker);
    if (clear) std::memset(out, 0, size);
    return out;
}

void DumpMemory() {
    int64_t total = g_totalBytes.load(std::memory_order_relaxed);
    g_MainConsole->Output("Total memory used = %d(0x%08lx) bytes\n", static_cast<int>(total),
                          static_cast<unsigned long>(static_cast<uint32_t>(total)));
}

int64_t TotalBytes() { return g_totalBytes.load(std::memory_order_relaxed); }
int64_t BlockCount() { return g_blockCount.load(std::memory_order_relaxed); }

char* Strdup(const char* text, const char* file, int line) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(Alloc(n, file, line, false));
    std::memcpy(copy, text, n);
    return copy;
}

} // namespace MemoryManager

void OutOfMemory_Handler() {
    Platform_MessageBox("Fatal Memory Error", "Out of Memory!");
    std::_Exit(-1);
}

void OutOfMemory_Install() {
    std::set_new_handler([] { OutOfMemory_Handler(); });
}

// Installed before any engine global is constructed.
__attribute__((constructor(101))) static void InstallOutOfMemoryHandlerEarly() { OutOfMemory_Install(); }
