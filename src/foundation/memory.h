// Tracking allocator behind the engine's own records, strings and tables.
//
// Every block carries a 16-byte header {size, 0xdeadc0de, 0xbaadb00b, room} (memory_room.h) in front of
// the caller's data, so any pointer can be asked whether it is ours and how large it is. Exhaustion never
// reaches a caller: the out-of-memory handler shows a box and ends the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace MemoryManager {

constexpr uint32_t kGuard1 = 0xdeadc0de;
constexpr uint32_t kGuard2 = 0xbaadb00b;
constexpr size_t kHeaderSize = 16;

void* Alloc(size_t size, const char* file, int line, bool clear);
void Free(void* p);
void* ReAlloc(void* p, size_t size, const char* file, int line);
// For sizes a game asks for: null when the memory cannot be had (the process goes on, the caller
// refuses the request), where Alloc and ReAlloc would end it. TryReAlloc leaves p as it was then.
void* TryAlloc(size_t size, const char* file, int line, bool clear);
void* TryReAlloc(void* p, size_t size, const char* file, int line);
// TryReAlloc that leaves the new tail as it comes, for a block the caller fills at once (bytes from a
// socket, say): a large block then grows where it lies without a pass over its new bytes.
void* TryGrowUncleared(void* p, size_t size, const char* file, int line);
void* SetLength(void** var, size_t size, const char* file, int line);
int GetSize(const void* p);
bool IsAllocated(const void* p);
void* AllocAligned(size_t size, size_t alignment, const char* file, int line, bool clear);
void DumpMemory();

// Running totals: bytes in live tracked blocks and their count. Statistics only.
int64_t TotalBytes();
int64_t BlockCount();

// A tracked, zero-terminated copy of text (null for null).
char* Strdup(const char* text, const char* file, int line);

} // namespace MemoryManager

// Shows "Out of Memory!" titled "Fatal Memory Error" and ends the process with code -1.
[[noreturn]] void OutOfMemory_Handler();
void OutOfMemory_Install();

#define QV_ALLOC(size, clear) MemoryManager::Alloc((size), __FILE__, __LINE__, (clear))
#define QV_REALLOC(p, size) MemoryManager::ReAlloc((p), (size), __FILE__, __LINE__)
#define QV_TRY_ALLOC(size, clear) MemoryManager::TryAlloc((size), __FILE__, __LINE__, (clear))
#define QV_TRY_REALLOC(p, size) MemoryManager::TryReAlloc((p), (size), __FILE__, __LINE__)
#define QV_TRY_GROW_UNCLEARED(p, size) MemoryManager::TryGrowUncleared((p), (size), __FILE__, __LINE__)
#define QV_STRDUP(text) MemoryManager::Strdup((text), __FILE__, __LINE__)
