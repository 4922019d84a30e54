#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/memory.h"
#include "foundation/memory_mark.h"
#include "foundation/memory_room.h"
#include "test_support.h"

TEST(MemoryManager, AllocFreeBringTotalsBackAndZeroSizeAllocatesNothing) {
    int64_t bytes = MemoryManager::TotalBytes();
    int64_t blocks = MemoryManager::BlockCount();

    EXPECT_EQ(QV_ALLOC(0, true), nullptr);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);

    auto* p = static_cast<unsigned char*>(QV_ALLOC(100, true));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(MemoryManager::GetSize(p), 100);
    EXPECT_TRUE(MemoryManager::IsAllocated(p));
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes + 100);
    EXPECT_EQ(MemoryManager::BlockCount(), blocks + 1);

    uint32_t header[4];
    std::memcpy(header, p - 16, sizeof header);
    EXPECT_EQ(header[0], 100u);
    EXPECT_EQ(header[1], 0xdeadc0deu);
    EXPECT_EQ(header[2], 0xbaadb00bu);
    EXPECT_EQ(header[3], 0u);

    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
    EXPECT_EQ(MemoryManager::BlockCount(), blocks);
    EXPECT_EQ(MemoryManager::GetSize(nullptr), 0);
    EXPECT_FALSE(MemoryManager::IsAllocated(nullptr));
    MemoryManager::Free(nullptr);
}

TEST(MemoryManager, ReAllocGrowsWithZeroTailAndNeverShrinks) {
    auto* p = static_cast<char*>(QV_ALLOC(4, false));
    std::memcpy(p, "abcd", 4);
    EXPECT_EQ(QV_REALLOC(p, 3), p);
    EXPECT_EQ(MemoryManager::GetSize(p), 4);

    int64_t before = MemoryManager::TotalBytes();
    // The block may grow where it is or move: either way the old bytes stay and the tail is zero.
    auto* q = static_cast<char*>(QV_REALLOC(p, 10));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(std::memcmp(q, "abcd\0\0\0\0\0\0", 10), 0);
    EXPECT_EQ(MemoryManager::GetSize(q), 10);
    EXPECT_EQ(MemoryManager::TotalBytes(), before + 6);
    q = static_cast<char*>(QV_REALLOC(q, 100000));
    EXPECT_EQ(std::memcmp(q, "abcd\0\0\0\0\0\0", 10), 0);
    EXPECT_EQ(q[99999], 0);
    EXPECT_EQ(MemoryManager::TotalBytes(), before + 99996);
    MemoryManager::Free(q);
    EXPECT_EQ(MemoryManager::TotalBytes(), before - 4);

    // Room reserved up front is used in place; bytes once written there do not come back.
    auto* r = static_cast<char*>(MemoryManager::AllocWithRoom(4, 64, __FILE__, __LINE__));
    std::memset(r, 'x', 4);
    ASSERT_TRUE(MemoryManager::Resize(r, 2));
    EXPECT_EQ(QV_REALLOC(r, 32), r);
    EXPECT_EQ(std::memcmp(r, "xx\0\0", 4), 0);
    EXPECT_EQ(MemoryManager::GetSize(r), 32);
    MemoryManager::Free(r);

    EXPECT_EQ(QV_REALLOC(nullptr, 0), nullptr);
    void* var = nullptr;
    MemoryManager::SetLength(&var, 8, __FILE__, __LINE__);
    ASSERT_NE(var, nullptr);
    EXPECT_EQ(std::memcmp(var, "\0\0\0\0\0\0\0\0", 8), 0);
    MemoryManager::Free(var);
}

// A block with room grows and shrinks in place; sizes and totals always read as Alloc's block of the
// size in use would, and a resize the room cannot take changes nothing.
TEST(MemoryManager, BlocksWithRoomResizeInPlaceCountedAsNewBlocks) {
    int64_t bytes = MemoryManager::TotalBytes(), blocks = MemoryManager::BlockCount();
    auto* p = static_cast<char*>(MemoryManager::AllocWithRoom(4, 40, __FILE__, __LINE__));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemoryManager::GetSize(p), 4);
    EXPECT_TRUE(MemoryManager::IsAllocated(p));
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes + 4);
    EXPECT_EQ(MemoryManager::BlockCount(), blocks + 1);

    struct Step {
        size_t size;
        bool fits;
        int64_t sizeAfter;
    };
    const Step steps[] = {
        {40, true, 40}, {41, false, 40}, {10, true, 10}, {40, true, 40}, {0, false, 40}, {1, true, 1},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(MemoryManager::Resize(p, step.size), step.fits) << step.size;
        EXPECT_EQ(MemoryManager::GetSize(p), step.sizeAfter) << step.size;
        EXPECT_EQ(MemoryManager::TotalBytes(), bytes + step.sizeAfter) << step.size;
        EXPECT_EQ(MemoryManager::BlockCount(), blocks + 1) << step.size;
    }
    std::memset(p, 'x', 40); // all the room is there to write
    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
    EXPECT_EQ(MemoryManager::BlockCount(), blocks);

    // A plain block takes its own size and less, and may grow back to what it had.
    auto* q = static_cast<char*>(QV_ALLOC(8, false));
    EXPECT_TRUE(MemoryManager::Resize(q, 3));
    EXPECT_TRUE(MemoryManager::Resize(q, 8));
    EXPECT_FALSE(MemoryManager::Resize(q, 9));
    EXPECT_EQ(MemoryManager::GetSize(q), 8);
    MemoryManager::Free(q);
    // Room below the size is no room, nor is room beyond what a header can record.
    for (size_t room : {size_t{2}, size_t{0x7fffffffu}}) {
        auto* r = static_cast<char*>(MemoryManager::AllocWithRoom(8, room, __FILE__, __LINE__));
        uint32_t header[4];
        std::memcpy(header, r - 16, sizeof header);
        EXPECT_EQ(header[0], 8u);
        EXPECT_EQ(header[3], 0u);
        EXPECT_FALSE(MemoryManager::Resize(r, 9));
        MemoryManager::Free(r);
    }
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);

    // Blocks that are not ours are never resized.
    void* foreign = std::malloc(64);
    EXPECT_FALSE(MemoryManager::Resize(foreign, 1));
    std::free(foreign);
    EXPECT_FALSE(MemoryManager::Resize(nullptr, 1));
    EXPECT_EQ(MemoryManager::AllocWithRoom(0, 8, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
}

TEST(MemoryManager, OwnerMarkLeavesSizesAloneAndGoesWithAnyChangeOfTheBlock) {
    int64_t bytes = MemoryManager::TotalBytes();
    // The mark of a block whose header would start its page is never read (the page before may be
    // unmapped): take one that does not, wherever the heap puts blocks.
    std::vector<void*> skipped;
    auto* p = static_cast<char*>(MemoryManager::AllocWithRoom(8, 64, __FILE__, __LINE__));
    while ((reinterpret_cast<uintptr_t>(p) & 4095) < 16) {
        skipped.push_back(p);
        p = static_cast<char*>(MemoryManager::AllocWithRoom(8, 64, __FILE__, __LINE__));
    }
    for (void* s : skipped) MemoryManager::Free(s);
    EXPECT_FALSE(MemoryManager::HasMark(p));
    MemoryManager::SetMark(p);
    EXPECT_TRUE(MemoryManager::HasMark(p));
    EXPECT_EQ(MemoryManager::MarkedSize(p), 8);
    EXPECT_EQ(MemoryManager::GetSize(p), 8);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes + 8);
    MemoryManager::ClearMark(p);
    EXPECT_EQ(MemoryManager::MarkedSize(p), -1);

    // Each change of the block drops the mark, whether or not the block moves or grows.
    using Change = char* (*)(char*);
    const Change changes[] = {
        [](char* b) { return MemoryManager::Resize(b, 30) ? b : nullptr; },
        [](char* b) { return MemoryManager::Resize(b, 30) ? b : nullptr; }, // to the size it has
        [](char* b) { return static_cast<char*>(QV_REALLOC(b, 4)); },       // keeps the block as it is
        [](char* b) { return static_cast<char*>(QV_REALLOC(b, 4000)); },
    };
    for (size_t n = 0; n < std::size(changes); ++n) {
        MemoryManager::SetMark(p);
        p = changes[n](p);
        ASSERT_NE(p, nullptr) << n;
        EXPECT_FALSE(MemoryManager::HasMark(p)) << n;
    }
    EXPECT_EQ(MemoryManager::GetSize(p), 4000);
    MemoryManager::SetMark(p);
    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);

    // Pointers that are not tracked blocks are never marked.
    void* foreign = std::malloc(64);
    MemoryManager::SetMark(foreign);
    EXPECT_FALSE(MemoryManager::HasMark(foreign));
    std::free(foreign);
    void* aligned = MemoryManager::AllocAligned(100, 64, __FILE__, __LINE__, false);
    MemoryManager::SetMark(aligned);
    EXPECT_FALSE(MemoryManager::HasMark(aligned));
    MemoryManager::Free(aligned);
    MemoryManager::SetMark(nullptr);
    EXPECT_FALSE(MemoryManager::HasMark(nullptr));
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
}

TEST(MemoryManager, ForeignPointersAreReleasedWithoutTouchingTotals) {
    int64_t bytes = MemoryManager::TotalBytes();
    void* plain = std::malloc(32);
    EXPECT_FALSE(MemoryManager::IsAllocated(plain));
    MemoryManager::Free(plain);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes);
}

TEST(MemoryManager, AlignedBlockIsRecognised) {
    void* p = MemoryManager::AllocAligned(100, 64, __FILE__, __LINE__, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
    EXPECT_TRUE(MemoryManager::IsAllocated(p));
    EXPECT_EQ(QV_REALLOC(p, 100), p); // within its block
    int64_t bytes = MemoryManager::TotalBytes();
    MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::TotalBytes(), bytes - 167); // the size, the alignment and the marker's room
    EXPECT_EQ(MemoryManager::AllocAligned(0, 64, __FILE__, __LINE__, true), nullptr);
}

TEST(MemoryManager, DumpMemoryPrintsTheTotalLine) {
    std::string out = CaptureStdout([] { MemoryManager::DumpMemory(); });
    int64_t total = MemoryManager::TotalBytes();
    char expected[128];
    std::snprintf(expected, sizeof expected, "Total memory used = %d(0x%08lx) bytes\n",
                  static_cast<int>(total), static_cast<unsigned long>(static_cast<uint32_t>(total)));
    EXPECT_EQ(out, expected);
}

TEST(MemoryManagerDeathTest, ReAllocOfForeignPointerStops) {
    alignas(16) static unsigned char foreign[64] = {};
    EXPECT_DEATH(QV_REALLOC(foreign + 32, 100), "does not own");
}

TEST(MemoryManagerDeathTest, GrowingAnAlignedBlockStops) {
    // Handing back the same block for a larger size would let the caller write past it.
    void* p = MemoryManager::AllocAligned(100, 64, __FILE__, __LINE__, true);
    EXPECT_DEATH(QV_REALLOC(p, 1000), "cannot grow an aligned block");
    MemoryManager::Free(p);
}
