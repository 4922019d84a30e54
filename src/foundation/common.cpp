/*
 * Holds independent helpers that share little beyond the tracked allocator. The random functions
 * all work on one g_random state, so any draw shifts the sequence seen by later callers. The
 * message box uses a caption and a hook set beforehand, and the embedded images are read straight
 * from a table block that other code hands over. Returned text blocks come from the tracked
 * allocator, so they are released with MemoryManager::Free.
 */
#include "foundation/common.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/memory.h"
#include "platform/message_box.h"

char* ConcatStrings(char* target, const char* s1, const char* s2, const char* s3, const char* s4,
                    const char* s5, const char* s6, const char* s7, const char* s8, const char* s9,
                    const char* s10) {
    // Joined into a side buffer first, so a text that is the target reads its old contents.
    std::string joined;
    for (const char* s : {s1, s2, s3, s4, s5, s6, s7, s8, s9, s10})
        if (s && *s) joined += s;
    // The target is still allocated in this case, so a caller that stores the null without a check
    // loses the block.
    if (joined.empty()) return nullptr;
    auto* out = static_cast<char*>(QV_REALLOC(target, joined.size() + 1));
    std::memcpy(out, joined.c_str(), joined.size() + 1);
    return out;
}

namespace {

// words is a ring that index walks backwards through. seed is kept only for Random_GetSeed and
// plays no part in the draws.
struct RandomState {
    uint32_t words[16];
    uint32_t index;
    uint32_t seed;
};
RandomState g_random;

} // namespace

uint32_t Random_SetSeed(uint32_t seed) {
    g_random.seed = seed;
    int32_t x = static_cast<int32_t>(seed);
    for (uint32_t& w : g_random.words) {
        // Signed 32-bit wrap-around and an arithmetic shift, as the generator was first seeded.
        x = static_cast<int32_t>(static_cast<uint32_t>(x) * 214013u + 2531011u);
        // The shortened 15-bit value is also the input of the next round. Seed 0 gives 2531011,
        // whose upper half is 38, and 38 then leads to 162. Carrying on with the full 32 bits
        // would change every seeded sequence.
        x = (x >> 16) & 0x7fff;
        w = static_cast<uint32_t>(x);
    }
    g_random.index = 0;
    return seed;
}

uint32_t Random_Next() {
    uint32_t* s = g_random.words;
    uint32_t i = g_random.index;
    uint32_t a = s[i];
    uint32_t c = s[(i + 13) & 15];
    uint32_t b = a ^ c ^ (a << 16) ^ (c << 15);
    c = s[(i + 9) & 15];
    c ^= c >> 11;
    a = s[i] = b ^ c;
    uint32_t d = a ^ ((a & 0xfed22169u) << 5);
    // Adding 15 modulo 16 steps back by one. From index 0 a draw reads words 0, 13, 9 and 15,
    // rewrites words 0 and 15, and returns word 15.
    i = (i + 15) & 15;
    a = s[i];
    s[i] = a ^ b ^ d ^ (a << 2) ^ (b << 18) ^ (c << 28);
    g_random.index = i;
    return s[i];
}

double Random_Real(double x) { return x * (Random_Next() / 4294967296.0); }

uint32_t Random_Int(int n) {
    // Negating as unsigned keeps the lowest int valid, where -n would overflow. The result is
    // never negative: both 6 and -6 give 0 to 5. A zero range returns without advancing the
    // generator.
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    // A zero range would trap in the division; it has only one sensible answer.
    if (m == 0) return 0;
    return Random_Next() % m;
}

uint32_t Random_GetSeed() { return g_random.seed; }

uint16_t* AsciiToWide(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    // The loop writes no terminator; the zero at the end relies on the true passed to the
    // allocation.
    auto* out = static_cast<uint16_t*>(QV_ALLOC((n + 1) * sizeof(uint16_t), true));
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(text[i])));
    return out;
}

char* WideToAscii(const uint16_t* text) {
    if (!text) return nullptr;
    size_t n = 0;
    while (text[n]) ++n;
    auto* out = static_cast<char*>(QV_ALLOC(n + 1, true));
    // A unit such as 0x0100 has a zero low byte and so ends the narrow text early. Units made by
    // AsciiToWide come back unchanged: 0xFFE9 gives 0xE9.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(text[i] & 0xff);
    return out;
}

void Trim(char** holder, const char* text) {
    if (!text) {
        MemoryManager::Free(*holder);
        *holder = nullptr;
        return;
    }
    auto blank = [](char ch) { return static_cast<signed char>(ch) <= 32; };
    const char* begin = text;
    const char* end = text + std::strlen(text);
    while (begin < end && blank(*begin)) ++begin;
    while (end > begin && blank(end[-1])) --end;
    size_t n = static_cast<size_t>(end - begin);
    if (n == 0) {
        MemoryManager::Free(*holder);
        *holder = static_cast<char*>(QV_ALLOC(1, true));
        return;
    }
    // The existing block is reused when it can hold the text and its terminator, so *holder often
    // keeps its address.
    if (*holder && static_cast<size_t>(MemoryManager::GetSize(*holder)) >= n + 1) {
        // The text may live inside the holder's own block.
        std::memmove(*holder, begin, n);
        (*holder)[n] = '\0';
        return;
    }
    // Copy first and free afterwards, because text may point into the block that is about to go.
    auto* fresh = static_cast<char*>(QV_ALLOC(n + 1, false));
    std::memcpy(fresh, begin, n);
    fresh[n] = '\0';
    MemoryManager::Free(*holder);
    *holder = fresh;
}

namespace {
// The display name before a game header names the game.
std::string g_displayName = "Made with Quillvane: Loft";
void (*g_prepareForDialog)() = nullptr;
} // namespace

void ShowMessage_SetCaption(const char* displayName) { g_displayName = displayName ? displayName : ""; }
void ShowMessage_SetPrepareHook(void (*prepare)()) { g_prepareForDialog = prepare; }
ShowMessagePrepareHook ShowMessage_PrepareHook() { return g_prepareForDialog; }

int ShowMessage(const char* text) {
    // Runs before the box opens, as the display may have to change first.
    if (g_prepareForDialog) g_prepareForDialog();
    return Platform_MessageBox(g_displayName.c_str(), text ? text : "");
}

namespace {
const unsigned char* g_images = nullptr;
EmbeddedTextureLoader g_textureLoader = nullptr;

uint32_t ReadU32(const unsigned char* at) {
    uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

// The order matters: the table must exist before its count is read, and a negative i has to be
// rejected before the cast turns it into a huge index.
bool ImageInRange(int i) { return g_images && i >= 0 && static_cast<uint32_t>(i) < ReadU32(g_images); }
} // namespace

// Only the pointer is kept, so the block must stay in place for as long as images are asked for.
void EmbeddedImages_SetTable(const void* block) { g_images = static_cast<const unsigned char*>(block); }

const void* EmbeddedImages_GetData(int i) {
    if (!ImageInRange(i)) return nullptr;
    // Pairs start after the 4-byte count and take 8 bytes each, size first. For i = 2 the size is
    // at byte 20 and the offset at byte 24.
    return g_images + ReadU32(g_images + 4 + 8 * i + 4);
}

uint32_t EmbeddedImages_GetSize(int i) {
    if (!ImageInRange(i)) return 0;
    return ReadU32(g_images + 4 + 8 * i);
}

void EmbeddedImages_SetTextureLoader(EmbeddedTextureLoader loader) { g_textureLoader = loader; }

void* EmbeddedImages_LoadTexture(int i) {
    if (!g_textureLoader) return nullptr;
    return g_textureLoader(EmbeddedImages_GetData(i), EmbeddedImages_GetSize(i));
}

void VCL_Shutdown() {}
