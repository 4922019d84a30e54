/*
 * Checks the shared helpers: the random generator, string joining and trimming, wide text
 * conversion, message display and the table of embedded images. Several of them keep process-wide
 * state, such as a seed, a hook, a caption or a table pointer, so the tests put that state back
 * before they end. Where a helper returns or replaces a heap block, the test frees it through
 * MemoryManager, which also shows who owns the result.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/common.h"
#include "foundation/memory.h"
#include "platform/message_box.h"
#include "test_support.h"

namespace {

// Restores the process generator's sequence for tests that follow.
struct SeedGuard {
    // Being a destructor, this also runs when a failed ASSERT leaves the test early.
    ~SeedGuard() { Random_SetSeed(0); }
};

} // namespace

// Golden values from an independent model of the seeding and the WELL512 step.
TEST(Random, SequencesMatchTheReferenceModel) {
    SeedGuard guard;
    struct Case {
        uint32_t seed;
        std::vector<uint32_t> first;
    };
    const Case cases[] = {
        {0, {0x27c5f82d, 0x15b1730f, 0xb48c6b74, 0x6de81c14, 0xa6e448cd}},
        {12345, {0xd240f5c2, 0x6fb53c88, 0xe7913336, 0x41100c7c, 0xf628d27b}},
        {0xffffffffu, {0x231cf9d9, 0x6cd802e6, 0x08b06007, 0x96e8d832, 0x153056e3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Random_SetSeed(c.seed), c.seed);
        EXPECT_EQ(Random_GetSeed(), c.seed);
        std::vector<uint32_t> got;
        for (size_t i = 0; i < c.first.size(); ++i) got.push_back(Random_Next());
        EXPECT_EQ(got, c.first) << "seed " << c.seed;
    }
}

TEST(Random, RealAndIntStayInRange) {
    SeedGuard guard;
    Random_SetSeed(7);
    // Checking d < 6 alone would pass for a generator that stops at 4. Seeing a 5 proves that the
    // top value can occur. The negative argument counts by its size, so -6 gives 0 to 5.
    bool sawFive = false;
    for (int i = 0; i < 2000; ++i) {
        double r = Random_Real(1.0);
        EXPECT_GE(r, 0.0);
        EXPECT_LT(r, 1.0);
        uint32_t d = Random_Int(-6);
        EXPECT_LT(d, 6u);
        sawFive |= d == 5;
    }
    EXPECT_TRUE(sawFive);
    EXPECT_EQ(Random_Int(0), 0u);
}

TEST(ConcatStrings, JoinsNonEmptyTextsAndMayReadItsOwnTarget) {
    // The first argument is the target block and the rest are the pieces. A null piece is skipped
    // and does not end the list, since "c" after it is still joined.
    char* s = ConcatStrings(nullptr, "ab", "", nullptr, "c");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "abc");
    EXPECT_TRUE(MemoryManager::IsAllocated(s));

    // With nothing to join the result is null and the target stays as it was, so storing this
    // result in s would lose the block.
    EXPECT_EQ(ConcatStrings(s, "", nullptr), nullptr);
    EXPECT_STREQ(s, "abc");

    // The target is also read twice as a piece, so its old text must stay readable until the
    // pieces are copied. Afterwards s is the one pointer left to free.
    s = ConcatStrings(s, s, "-", s, "-", "long enough to move the block");
    EXPECT_STREQ(s, "abc-abc-long enough to move the block");
    MemoryManager::Free(s);
}

TEST(Trim, DropsLowAndHighBytesAtBothEnds) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Control bytes and 0xE9 go from the ends, but 0x7F and blanks inside the text stay. Text with
    // nothing left gives an empty string, not null.
    const Case cases[] = {
        {"  a b  ", "a b"}, {"\t\n", ""}, {"", ""}, {"x\xe9", "x"}, {"\x01yes\x7f", "yes\x7f"},
    };
    for (const Case& c : cases) {
        char* holder = QV_STRDUP("previous contents");
        Trim(&holder, c.in);
        ASSERT_NE(holder, nullptr);
        EXPECT_STREQ(holder, c.out) << "in: " << c.in;
        MemoryManager::Free(holder);
    }

    char* small = QV_STRDUP("a");
    Trim(&small, "  longer than the block  "); // replaced: the old block is too small
    EXPECT_STREQ(small, "longer than the block");
    Trim(&small, small); // the text may be the holder's own
    EXPECT_STREQ(small, "longer than the block");
    // A null text leaves a null holder, unlike blank text, so there is nothing to free here.
    Trim(&small, nullptr);
    EXPECT_EQ(small, nullptr);
}

TEST(WideText, BytesWidenAsSignedAndComeBackAsLowBytes) {
    uint16_t* wide = AsciiToWide("A\xe9");
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide[0], 0x0041);
    // 0xE9 as a signed char is -23, which in 16 bits is 0xFFE9. Going back takes the low byte,
    // 0xE9 again.
    EXPECT_EQ(wide[1], 0xFFE9);
    EXPECT_EQ(wide[2], 0);
    char* back = WideToAscii(wide);
    EXPECT_STREQ(back, "A\xe9");
    MemoryManager::Free(wide);
    MemoryManager::Free(back);
    EXPECT_EQ(AsciiToWide(nullptr), nullptr);
}

namespace {
// The hooks are plain function pointers and cannot capture locals, so what they record goes into
// globals.
int g_prepared = 0;
std::string g_box;
int RecordBox(const char* caption, const char* text) {
    g_box = std::string(caption) + "|" + text;
    return 1;
}
} // namespace

TEST(ShowMessage, PreparesTheDisplayAndCaptionsWithTheGameName) {
    Platform_SetMessageBoxHook(&RecordBox);
    ShowMessage_SetPrepareHook([] { ++g_prepared; });
    ShowMessage_SetCaption("My Game");
    EXPECT_EQ(ShowMessage("Hello"), 1);
    EXPECT_EQ(g_box, "My Game|Hello");
    EXPECT_EQ(g_prepared, 1);
    ShowMessage_SetCaption(nullptr);
    ShowMessage_SetPrepareHook(nullptr);
    Platform_SetMessageBoxHook(nullptr);
    // With no hook and no caption the message goes to standard error as caption, colon and text,
    // hence the leading colon.
    EXPECT_EQ(CaptureStderr([] { ShowMessage("headless"); }), ": headless\n");
}

namespace {
const void* g_loadedData = nullptr;
uint32_t g_loadedSize = 99;
void* FakeLoader(const void* data, uint32_t size) {
    g_loadedData = data;
    g_loadedSize = size;
    // The address only serves as a recognisable non-null texture result for the caller to compare.
    return &g_loadedSize;
}
} // namespace

TEST(EmbeddedImages, TableGivesEachImageAndNothingPastTheCount) {
    // count 2; image 0 is "PNG!" at offset 20, image 1 is "xy" at offset 24.
    const uint32_t header[5] = {2, 4, 20, 2, 24};
    unsigned char block[26];
    std::memcpy(block, header, sizeof header);
    std::memcpy(block + 20, "PNG!xy", 6);
    EmbeddedImages_SetTable(nullptr); // an earlier test in this process may have set one
    EXPECT_EQ(EmbeddedImages_GetData(0), nullptr);
    EmbeddedImages_SetTable(block);
    EXPECT_EQ(EmbeddedImages_GetData(0), block + 20);
    EXPECT_EQ(EmbeddedImages_GetSize(1), 2u);
    EXPECT_EQ(EmbeddedImages_GetData(1), block + 24);
    EXPECT_EQ(EmbeddedImages_GetData(2), nullptr);
    EXPECT_EQ(EmbeddedImages_GetSize(2), 0u);
    EXPECT_EQ(EmbeddedImages_GetData(-1), nullptr);

    EXPECT_EQ(EmbeddedImages_LoadTexture(1), nullptr); // rendering has not installed a loader
    EmbeddedImages_SetTextureLoader(&FakeLoader);
    EXPECT_EQ(EmbeddedImages_LoadTexture(1), &g_loadedSize);
    EXPECT_EQ(g_loadedData, block + 24);
    // An index past the count still reaches the loader, with null data and size 0. The recorded
    // pointer changing to null proves the call was made.
    EmbeddedImages_LoadTexture(5);
    EXPECT_EQ(g_loadedData, nullptr);
    EXPECT_EQ(g_loadedSize, 0u);
    EmbeddedImages_SetTextureLoader(nullptr);
    // The module refers to the local block and does not copy it, so the table must be unset before
    // the block goes out of scope.
    EmbeddedImages_SetTable(nullptr);
}
