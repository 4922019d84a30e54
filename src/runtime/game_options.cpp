/*
 * Turns the payload of an options chunk into one shared options record, a tracked list of named
 * constants and two version numbers. Option_Load checks the layout, the constant table and the
 * text offsets before it changes any of that state, then decodes the flags, copies the values,
 * replaces the constants and ends with Apply and the loaded hook. Option_Defaults and Option_Free
 * put the same state back without a chunk. Two tables of byte offsets let one body of code read
 * both layouts.
 */
#include "runtime/game_options.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/memory.h"
#include "runtime/game_file.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/variables.h"

namespace {

GameOptions g_options;
bool g_storedFlag23 = false; // keeps its value over the defaults, as the old loader did
void (*g_windowColourHook)(uint32_t) = nullptr;
void (*g_loadedHook)() = nullptr;

// The options the error report and the variable layer obey.
void Apply() {
    // Both settings are pushed out as copies, so a later write through Option_Edit does not reach
    // them by itself.
    g_EveryErrorFatal = g_options.fatalErrors;
    Variable_SetUnsetReadError(g_options.unsetIsError);
}

struct Constants {
    int count = 0;
    char** names = nullptr; // tracked arrays of tracked strings
    char** values = nullptr;
};
Constants g_constants;
int g_versionMajor = 0, g_versionMinor = 0;

// Frees the strings before the arrays that hold them. The reset to an empty list at the end keeps
// a second call from freeing the same pointers again.
void FreeConstants() {
    for (int i = 0; i < g_constants.count; ++i) {
        MemoryManager::Free(g_constants.names[i]);
        MemoryManager::Free(g_constants.values[i]);
    }
    MemoryManager::Free(g_constants.names);
    MemoryManager::Free(g_constants.values);
    g_constants = Constants{};
}

// Old layout: one word per option. Words not listed here are not read.
struct OldWord {
    uint32_t offset;
    int bit;
};
// A non-zero word at an offset sets the paired bit, so the old layout ends up as the same flags
// word as the new one: the word at 0x18 gives bit 5, the one at 0x7C bit 20. Bit 19 has no old
// word.
constexpr OldWord kOldFlagWords[] = {{0x00, 0},  {0x04, 1},  {0x08, 2},  {0x0C, 3},  {0x10, 4},  {0x18, 5},
                                     {0x1C, 6},  {0x24, 7},  {0x34, 8},  {0x3C, 9},  {0x40, 10}, {0x44, 11},
                                     {0x48, 12}, {0x4C, 13}, {0x50, 14}, {0x58, 15}, {0x5C, 16}, {0x6C, 17},
                                     {0x74, 18}, {0x7C, 20}, {0x80, 21}, {0x84, 22}, {0x88, 23}};

// Byte offsets from the start of the payload. The constants' count lies behind the other fields in
// both layouts, which is why one length check up to its end covers them all.
struct Layout {
    uint32_t value10, windowColour, depth, resolution, frequency, value24, value28, text, value38, constants;
};
constexpr Layout kNewLayout{0x10, 0x14, 0x18, 0x1C, 0x20, 0x24, 0x28, 0x34, 0x38, 0x3C};
constexpr Layout kOldLayout{0x14, 0x20, 0x28, 0x2C, 0x30, 0x38, 0x54, 0x68, 0x70, 0x8C};

// Bits with a field of their own become bools, the other known bits stay at their positions in
// storedFlags. Flags 0x200005 have bits 0, 2 and 21 set: full screen, new audio and fatal errors
// on, the other bools off.
void SetFromFlags(uint32_t flags, int headerVersion) {
    GameOptions& o = g_options;
    auto bit = [&](int n) { return ((flags >> n) & 1) != 0; };
    o.fullScreen = bit(0);
    o.newAudio = bit(2);
    o.cursorShown = bit(4);
    o.setDisplayMode = bit(7);
    o.altEnterFullScreen = bit(9);
    o.freezeWhenInactive = bit(15);
    o.fatalErrors = bit(21);
    o.unsetIsError = bit(22);
    // Below version 5 the bit in the file is ignored and the value from an earlier load stays.
    if (headerVersion >= 5) g_storedFlag23 = bit(23);
    uint32_t stored = flags & (0x2u | 0x8u | 0x20u | 0x40u | 0x100u | 0x7C00u | 0x10000u | 0x20000u |
                               0x40000u | 0x100000u | 0x1000000u | 0x2000000u);
    o.storedFlags = stored | (g_storedFlag23 ? 0x800000u : 0u);
}

} // namespace

void Option_Defaults() {
    g_options = GameOptions{};
    FreeConstants();
    g_versionMajor = g_versionMinor = 0;
    Code_Constant_SetGameConstants(0, nullptr, nullptr);
    g_options.storedFlags = 0x7C00u | 0x10000u | 0x40000u | (g_storedFlag23 ? 0x800000u : 0u);
    g_CommandLine.errorDisplay = 1;
    Apply();
}

OptionLoad Option_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize,
                       int headerVersion) {
    GameDataView chunk{payload, length};
    GameDataView file{image, imageSize};
    if (!chunk.Has(0, 4)) return OptionLoad::Malformed;
    // The sign of the first word picks the layout: 0xFFFFFFFF reads as -1 and means the new one.
    // In the old layout this word is the option for bit 0.
    bool newLayout = chunk.I32(0) < 0;
    const Layout& at = newLayout ? kNewLayout : kOldLayout;
    if (!chunk.Has(0, at.constants + 4)) return OptionLoad::Malformed;
    if (newLayout && chunk.U32(4) != 2) return OptionLoad::WrongLayoutVersion;

    uint32_t count = chunk.U32(at.constants);
    // Multiplied in 64 bits, since a count of 0x20000000 would wrap to 0 in 32 bits and pass the
    // check below.
    uint64_t entries = static_cast<uint64_t>(count) * 8;
    // The subtraction cannot wrap after the length check above. A new-layout payload of 0x50 bytes
    // leaves 16 behind the count, room for two entries.
    if (entries > length - at.constants - 4) return OptionLoad::Malformed;
    const char* text = nullptr;
    if (!file.StringAt(chunk.U32(at.text), &text)) return OptionLoad::Malformed;
    // The texts are collected first, so a bad offset in the last entry still leaves the old
    // constants whole.
    std::vector<const char*> names(count), values(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t e = at.constants + 4 + 8 * i;
        if (!file.StringAt(chunk.U32(e), &names[i]) || !file.StringAt(chunk.U32(e + 4), &values[i]))
            return OptionLoad::Malformed;
    }

    GameOptions& o = g_options;
    if (newLayout) {
        SetFromFlags(chunk.U32(8), headerVersion);
    } else {
        uint32_t flags = 0;
        for (const OldWord& w : kOldFlagWords)
            if (chunk.U32(w.offset) != 0) flags |= 1u << w.bit;
        SetFromFlags(flags, headerVersion);
    }
    o.storedValue10 = chunk.I32(at.value10);
    o.windowColour = chunk.U32(at.windowColour);
    o.colourDepth = chunk.I32(at.depth);
    o.resolution = chunk.I32(at.resolution);
    o.frequency = chunk.I32(at.frequency);
    o.storedValue24 = chunk.I32(at.value24);
    o.storedValue28 = chunk.I32(at.value28);
    o.storedText = text;
    o.storedValue38 = chunk.U32(at.value38) != 0 ? 1 : 0;

    // The command line wins over the file, so this has to follow SetFromFlags.
    if (g_CommandLine.inAWindow) o.fullScreen = false;
    if (g_windowColourHook) g_windowColourHook(o.windowColour | 0xFF000000u);

    FreeConstants();
    g_versionMajor = g_versionMinor = 0;
    if (count) {
        g_constants.names = static_cast<char**>(QV_ALLOC(sizeof(char*) * count, true));
        g_constants.values = static_cast<char**>(QV_ALLOC(sizeof(char*) * count, true));
        g_constants.count = static_cast<int>(count);
    }
    for (uint32_t i = 0; i < count; ++i) {
        g_constants.names[i] = QV_STRDUP(names[i]);
        g_constants.values[i] = QV_STRDUP(values[i]);
        if (!names[i] || !values[i]) continue;
        // Of two constants with the same name the later one counts; text that does not start with
        // a number gives 0.
        if (std::strcmp(names[i], "VersionMajor") == 0) g_versionMajor = std::atoi(values[i]);
        if (std::strcmp(names[i], "VersionMinor") == 0) g_versionMinor = std::atoi(values[i]);
    }
    Code_Constant_SetGameConstants(g_constants.count, g_constants.names, g_constants.values);
    Apply();
    // Last, so that the hook finds options and constants complete.
    if (g_loadedHook) g_loadedHook();
    return OptionLoad::Loaded;
}

const GameOptions& Option_Get() { return g_options; }
GameOptions& Option_Edit() { return g_options; }

int Option_ConstantCount() { return g_constants.count; }
const char* Option_ConstantName(int i) {
    return i >= 0 && i < g_constants.count ? g_constants.names[i] : nullptr;
}
const char* Option_ConstantValue(int i) {
    return i >= 0 && i < g_constants.count ? g_constants.values[i] : nullptr;
}
int Option_VersionMajor() { return g_versionMajor; }
int Option_VersionMinor() { return g_versionMinor; }

void Option_SetWindowColourHook(void (*hook)(uint32_t)) { g_windowColourHook = hook; }
void Option_SetLoadedHook(void (*hook)()) { g_loadedHook = hook; }
OptionWindowColourHook Option_WindowColourHook() { return g_windowColourHook; }
OptionLoadedHook Option_LoadedHook() { return g_loadedHook; }

// Also forgets bit 23, which Option_Defaults keeps; the two hooks stay set.
void Option_Free() {
    FreeConstants();
    g_options = GameOptions{};
    g_storedFlag23 = false;
    g_versionMajor = g_versionMinor = 0;
    Apply();
}
