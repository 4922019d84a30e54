#include "platform/start_heap.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr size_t kReserve = size_t(96) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

// The [heap] mapping's range from the process's map; false when there is none.
bool HeapRange(uintptr_t* start, uintptr_t* end) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return false;
    char line[512];
    bool found = false;
    unsigned long from = 0, to = 0;
    while (!found && std::fgets(line, sizeof line, maps)) {
        char name[64] = {};
        if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %63s", &from, &to, name) == 3 &&
            std::string_view(name) == "[heap]")
            found = true;
    }
    std::fclose(maps);
    *start = from;
    *end = to;
    return found;
}

} // namespace

void StartHeap_Prepare() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // Blocks up to 32 MB come from the heap rather than from mappings of their own (the top of glibc's
    // own sliding limit), and freed memory stays for reuse up to twice the reserve.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kReserve));
    // One block grows the heap by the reserve at once; freed, it goes back to the heap's top.
    mallopt(M_TOP_PAD, static_cast<int>(kReserve));
    void* volatile block = std::malloc(1 << 20); // volatile: the pair must not be optimised away
    std::free(block);
    mallopt(M_TOP_PAD, 128 << 10);
    uintptr_t start, end;
    if (!HeapRange(&start, &end)) return;
    start = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}
