// The heap warm-up thread faults pages in while the loading thread writes them: every page ends
// resident and keeps what was written. (It runs in the thread build's suites as well.)
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "foundation/heap_warm.h"

TEST(HeapWarm, PagesComeInWithoutLosingWhatTheLoadWrites) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = 2048; // more than one of the thread's steps
    const size_t bytes = pages * page;
    void* map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* block = static_cast<unsigned char*>(map);
#ifdef MADV_POPULATE_WRITE
    bool kernelPopulates = madvise(block, page, MADV_POPULATE_WRITE) == 0;
#else
    bool kernelPopulates = false;
#endif
    if (!kernelPopulates) {
        munmap(map, bytes);
        GTEST_SKIP() << "this kernel cannot fault pages in ahead";
    }
    // Started a few bytes into the first page: the whole pages from the next one on are the thread's.
    ASSERT_TRUE(Heap_WarmPages(block + 8, bytes - 8));
    for (size_t i = 1; i < pages; i += 3) block[i * page + i % page] = static_cast<unsigned char>(i);

    std::vector<unsigned char> resident(pages);
    auto allIn = [&] {
        if (mincore(map, bytes, resident.data()) != 0) return false;
        for (unsigned char r : resident) if (!(r & 1)) return false;
        return true;
    };
    // A hang guard only: the thread needs a few milliseconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!allIn() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(allIn());
    for (size_t i = 1; i < pages; ++i) {
        unsigned char want = i % 3 == 1 ? static_cast<unsigned char>(i) : 0;
        ASSERT_EQ(block[i * page + i % page], want) << "page " << i;
    }
    munmap(map, bytes);
}

