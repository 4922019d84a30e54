#include "platform/key_layout.h"

#include <SDL.h>

#include <algorithm>
#include <iterator>

#include "platform/window.h"

namespace {

// A key that types a character (not a control character, the space or a key SDL names by its place).
bool TypesCharacter(int32_t key) { return key > 0x20 && key != 0x7F && (key & SDLK_SCANCODE_MASK) == 0; }

bool DigitRow(int scancode) { return scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0; }

// The code of the US key that types this character unshifted (0 for a letter, digit or other).
int UsCode(int32_t key) {
    switch (key) {
    case ';':
        return 0xBA;
    case '=':
        return 0xBB;
    case ',':
        return 0xBC;
    case '-':
        return 0xBD;
    case '.':
        return 0xBE;
    case '/':
        return 0xBF;
    case '`':
        return 0xC0;
    case '[':
        return 0xDB;
    case '\\':
        return 0xDC;
    case ']':
        return 0xDD;
    case '\'':
        return 0xDE;
    default:
        return 0;
    }
}

// The codes Windows gives keys of the punctuation range, for keys whose own codes are taken.
constexpr uint8_t kSpareCodes[] = {0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD,
                                   0xDE, 0xDF, 0xE1, 0xE2, 0xE3, 0xE4, 0xE6, 0xE9, 0xEA, 0xEB,
                                   0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5};

int32_t g_keyOf[kKeyScancodes];
uint8_t g_code[kKeyScancodes];
bool g_loaded = false, g_stale = true;

void LoadIfNeeded() {
    if (!g_loaded) KeyLayout_Reload();
    if (g_stale) {
        KeyLayout_Assign(g_keyOf, g_code);
        g_stale = false;
    }
}

} // namespace

void KeyLayout_Assign(const int32_t* keyOf, uint8_t* code) {
    bool used[256] = {};
    bool open[kKeyScancodes] = {}; // typing a character that is neither a letter nor on the digit row
    auto take = [&](int sc, int c) {
        code[sc] = static_cast<uint8_t>(c);
        if (c) used[c] = true;
    };
    for (int sc = 0; sc < kKeyScancodes; ++sc) {
        int32_t key = keyOf[sc];
        code[sc] = 0;
        if (DigitRow(sc) || !TypesCharacter(key))
            take(sc, Window_VirtualKey(sc));
        else if (key >= 'a' && key <= 'z')
            take(sc, 'A' + (key - 'a'));
        else
            open[sc] = true;
    }
    // The rest in three rounds, each code to the first key that asks: the US key's code for the
    // character, the place's code, a spare code.
    for (int sc = 0; sc < kKeyScancodes; ++sc) {
        int c = open[sc] ? UsCode(keyOf[sc]) : 0;
        if (c && !used[c]) {
            take(sc, c);
            open[sc] = false;
        }
    }
    for (int sc = 0; sc < kKeyScancodes; ++sc) {
        int c = open[sc] ? Window_VirtualKey(sc) : 0;
        if (c && !used[c]) {
            take(sc, c);
            open[sc] = false;
        }
    }
    for (int sc = 0; sc < kKeyScancodes; ++sc) {
        if (!open[sc]) continue;
        const uint8_t* spare =
            std::find_if(std::begin(kSpareCodes), std::end(kSpareCodes), [&](uint8_t c) { return !used[c]; });
        if (spare != std::end(kSpareCodes)) take(sc, *spare);
    }
}

int KeyLayout_Code(int scancode) {
    if (scancode < 0 || scancode >= kKeyScancodes) return 0;
    LoadIfNeeded();
    return g_code[scancode];
}

void KeyLayout_Observe(int scancode, int32_t key) {
    if (scancode < 0 || scancode >= kKeyScancodes || key == 0) return;
    if (!g_loaded) KeyLayout_Reload();
    if (g_keyOf[scancode] == key) return;
    g_keyOf[scancode] = key;
    g_stale = true;
}

void KeyLayout_Reload() {
    // Without video SDL has no keymap: every key keeps its place.
    bool video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    for (int sc = 0; sc < kKeyScancodes; ++sc)
        g_keyOf[sc] = video ? SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc)) : 0;
    g_loaded = true;
    g_stale = true;
}
