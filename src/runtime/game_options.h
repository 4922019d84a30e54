// The game's options from the OPTN chunk (old fixed-word layout or the newer flags-word layout) and
// its list of named constants.
#pragma once

#include <cstdint>

struct GameOptions {
    bool fullScreen = false;
    bool newAudio = false;
    bool cursorShown = true;
    bool setDisplayMode = false;
    int32_t colourDepth = 0; // index: 1 16 bits, 2 32 bits
    int32_t resolution = 0;  // index: 1 320 x 240 ... 6 1600 x 1200
    int32_t frequency = 0;   // index: 1 60 Hz ... 5 120 Hz
    uint32_t windowColour = 0xFFFFFF;
    bool altEnterFullScreen = true;
    bool freezeWhenInactive = false;
    bool fatalErrors = false;      // every error is fatal (to the error report)
    bool unsetIsError = false;     // reading a variable that was never set is an error (else it gives 0)

    // Options kept for the script side and never read here, by their bit in the flags word.
    uint32_t storedFlags = 0;
    int32_t storedValue10 = 100;
    int32_t storedValue24 = 0;
    int32_t storedValue28 = 0;
    uint8_t storedValue38 = 1;        // stored as 0 or 1
    const char* storedText = nullptr; // points into the game data
};

// Every option to its default; also turns error display back on (so "-noerrors" only lasts until
// the game data is read).
void Option_Defaults();

enum class OptionLoad {
    Loaded,
    WrongLayoutVersion, // a new-layout chunk of a version other than 2: the defaults stay
    Malformed,          // the chunk does not hold what its words say
};
// Reads an OPTN payload; offsets are counted from image. headerVersion decides whether bit 23 is read.
OptionLoad Option_Load(const uint8_t* payload, uint32_t length, const uint8_t* image, uint32_t imageSize,
                       int headerVersion);

const GameOptions& Option_Get();
GameOptions& Option_Edit();

// The game's constants, as name and value texts (tracked; an entry may be null).
int Option_ConstantCount();
const char* Option_ConstantName(int i);
const char* Option_ConstantValue(int i);
// "VersionMajor" and "VersionMinor" read as integers (for the debug overlay's version line).
int Option_VersionMajor();
int Option_VersionMinor();

// Hands the window colour to the window layer when the chunk is read.
void Option_SetWindowColourHook(void (*hook)(uint32_t colour));
using OptionWindowColourHook = void (*)(uint32_t colour);
OptionWindowColourHook Option_WindowColourHook();
// Runs once a chunk has been read, for the options that act at once (the display mode).
void Option_SetLoadedHook(void (*hook)());
using OptionLoadedHook = void (*)();
OptionLoadedHook Option_LoadedHook();

void Option_Free();
