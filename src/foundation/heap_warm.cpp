#include "foundation/heap_warm.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <system_error>
#include <thread>

bool Heap_WarmPages(void* start, size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
    constexpr uintptr_t kPage = 4096;
    constexpr size_t kStep = size_t(2) << 20; // a huge page at a time: the address space is never held long
    auto begin = reinterpret_cast<uintptr_t>(start);
    uintptr_t from = (begin + kPage - 1) & ~(kPage - 1);
    uintptr_t to = bytes > UINTPTR_MAX - begin ? UINTPTR_MAX : begin + bytes;
    if (to <= from) return false;
    try {
        std::thread([from, to] {
            for (uintptr_t at = from; at < to; at += kStep) {
                size_t length = to - at < kStep ? to - at : kStep;
                if (madvise(reinterpret_cast<void*>(at), length, MADV_POPULATE_WRITE) != 0) return;
            }
        }).detach();
        return true;
    } catch (const std::system_error&) {
        // No thread to spare: the pages come in when they are first written, as they always did.
    }
#else
    (void)start;
    (void)bytes;
#endif
    return false;
}

void Heap_WarmAhead(size_t bytes) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    struct mallinfo2 info = mallinfo2();
    auto end = reinterpret_cast<uintptr_t>(sbrk(0));
    if (bytes == 0 || info.keepcost == 0 || info.keepcost > end) return;
    // The top chunk runs from end - keepcost to the heap's end: memory the allocator has not handed out.
    uintptr_t from = end - info.keepcost;
    Heap_WarmPages(reinterpret_cast<void*>(from), bytes < end - from ? bytes : end - from);
#else
    (void)bytes;
#endif
}
