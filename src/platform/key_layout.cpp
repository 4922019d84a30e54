#include "platform/key_layout.h"

#include <SDL.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "platform/window.h"
#include "platform/x_display.h"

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

// The codes Windows gives keys of the punctuation range, then codes Windows leaves unassigned, for keys
// whose own codes are taken.
constexpr uint8_t kSpareCodes[] = {
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE1, 0xE2, 0xE3, 0xE4,
    0xE6, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xC1, 0xC2,
    0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0, 0xD1, 0xD2,
    0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F};

// The spare codes in the order they are given: the list above, then any code that is no key's place's
// code, nor a mouse button's or the generic Shift's, Control's or Alt's.
const std::vector<uint8_t>& SpareCodes() {
    static const std::vector<uint8_t> codes = [] {
        std::vector<uint8_t> list(std::begin(kSpareCodes), std::end(kSpareCodes));
        bool taken[256] = {};
        for (int sc = 0; sc < kKeyScancodes; ++sc) taken[Window_VirtualKey(sc)] = true;
        for (int c : {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x10, 0x11, 0x12}) taken[c] = true;
        for (uint8_t c : kSpareCodes) taken[c] = true;
        for (int c = 1; c < 255; ++c)
            if (!taken[c]) list.push_back(static_cast<uint8_t>(c));
        return list;
    }();
    return codes;
}

// The keys that type characters, in the rows of a US keyboard from the top left: the order in which
// letters that no key types find a key.
constexpr SDL_Scancode kRows[] = {SDL_SCANCODE_GRAVE,
                                  SDL_SCANCODE_1,
                                  SDL_SCANCODE_2,
                                  SDL_SCANCODE_3,
                                  SDL_SCANCODE_4,
                                  SDL_SCANCODE_5,
                                  SDL_SCANCODE_6,
                                  SDL_SCANCODE_7,
                                  SDL_SCANCODE_8,
                                  SDL_SCANCODE_9,
                                  SDL_SCANCODE_0,
                                  SDL_SCANCODE_MINUS,
                                  SDL_SCANCODE_EQUALS,
                                  SDL_SCANCODE_INTERNATIONAL3,
                                  SDL_SCANCODE_Q,
                                  SDL_SCANCODE_W,
                                  SDL_SCANCODE_E,
                                  SDL_SCANCODE_R,
                                  SDL_SCANCODE_T,
                                  SDL_SCANCODE_Y,
                                  SDL_SCANCODE_U,
                                  SDL_SCANCODE_I,
                                  SDL_SCANCODE_O,
                                  SDL_SCANCODE_P,
                                  SDL_SCANCODE_LEFTBRACKET,
                                  SDL_SCANCODE_RIGHTBRACKET,
                                  SDL_SCANCODE_BACKSLASH,
                                  SDL_SCANCODE_A,
                                  SDL_SCANCODE_S,
                                  SDL_SCANCODE_D,
                                  SDL_SCANCODE_F,
                                  SDL_SCANCODE_G,
                                  SDL_SCANCODE_H,
                                  SDL_SCANCODE_J,
                                  SDL_SCANCODE_K,
                                  SDL_SCANCODE_L,
                                  SDL_SCANCODE_SEMICOLON,
                                  SDL_SCANCODE_APOSTROPHE,
                                  SDL_SCANCODE_NONUSBACKSLASH,
                                  SDL_SCANCODE_Z,
                                  SDL_SCANCODE_X,
                                  SDL_SCANCODE_C,
                                  SDL_SCANCODE_V,
                                  SDL_SCANCODE_B,
                                  SDL_SCANCODE_N,
                                  SDL_SCANCODE_M,
                                  SDL_SCANCODE_COMMA,
                                  SDL_SCANCODE_PERIOD,
                                  SDL_SCANCODE_SLASH,
                                  SDL_SCANCODE_INTERNATIONAL1};

// The letter (0 for A) a key types, -1 for anything but a Latin letter.
int LatinLetter(int32_t key) {
    if (key >= 'a' && key <= 'z') return key - 'a';
    if (key >= 'A' && key <= 'Z') return key - 'A';
    return -1;
}
// The letter of a letter key's place, -1 for other keys.
int PlaceLetter(int sc) { return sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z ? sc - SDL_SCANCODE_A : -1; }

int32_t g_keyOf[kKeyScancodes];
bool g_fromDisplay[kKeyScancodes]; // read from the display's keymap: key events do not change them
uint8_t g_code[kKeyScancodes];
bool g_loaded = false, g_stale = true;
int g_group = -1; // the display's keyboard group when the keys were read (-1 without a display)

void LoadIfNeeded() {
    // A switch between the layouts of one keyboard reaches SDL as no event: the display's group tells.
    if (!g_loaded || XDisplay_KeyboardGroup() != g_group) KeyLayout_Reload();
    if (g_stale) {
        KeyLayout_Assign(g_keyOf, g_code);
        g_stale = false;
    }
}

} // namespace

void KeyLayout_Assign(const int32_t* keyOf, uint8_t* code) {
    bool used[256] = {};
    bool open[kKeyScancodes] = {}; // still without a code
    auto take = [&](int sc, int c) {
        code[sc] = static_cast<uint8_t>(c);
        if (c) used[c] = true;
        open[sc] = false;
    };
    // The letters some key reads as its label (the digit row reads its digits whatever it types).
    bool typed[26] = {};
    for (int sc = 0; sc < kKeyScancodes; ++sc)
        if (!DigitRow(sc) && LatinLetter(keyOf[sc]) >= 0) typed[LatinLetter(keyOf[sc])] = true;
    for (int sc = 0; sc < kKeyScancodes; ++sc) {
        int32_t key = keyOf[sc];
        int place = PlaceLetter(sc);
        code[sc] = 0;
        if (DigitRow(sc))
            take(sc, Window_VirtualKey(sc));
        else if (LatinLetter(key) >= 0)
            take(sc, 'A' + LatinLetter(key));
        else if (!TypesCharacter(key) && (place < 0 || !typed[place])) // a letter typed elsewhere is not kept
            take(sc, Window_VirtualKey(sc));
        else
            open[sc] = true;
    }
    // A letter no key types: the key of its place, when that types no Latin letter; else the first key
    // left over, letter keys first, each group in the rows of a US keyboard.
    std::vector<int> leftOver;
    for (bool letterKeys : {true, false}) {
        for (SDL_Scancode sc : kRows)
            if (open[sc] && (PlaceLetter(sc) >= 0) == letterKeys) leftOver.push_back(sc);
    }
    for (int sc = 0; sc < kKeyScancodes; ++sc)
        if (open[sc] && std::find(std::begin(kRows), std::end(kRows), sc) == std::end(kRows))
            leftOver.push_back(sc);
    for (int letter = 0; letter < 26; ++letter) {
        int own = SDL_SCANCODE_A + letter;
        if (!typed[letter] && open[own]) take(own, 'A' + letter);
    }
    size_t next = 0;
    for (int letter = 0; letter < 26; ++letter) {
        if (used['A' + letter]) continue;
        while (next < leftOver.size() && !open[leftOver[next]]) ++next;
        if (next < leftOver.size()) take(leftOver[next], 'A' + letter);
    }
    // The rest in three rounds, each code to the first key that asks: the US key's code for the
    // character, the place's code, a spare code.
    for (int sc = 0; sc < kKeyScancodes; ++sc) {
        int c = open[sc] ? UsCode(keyOf[sc]) : 0;
        if (c && !used[c]) take(sc, c);
    }
    for (int sc = 0; sc < kKeyScancodes; ++sc) {
        int c = open[sc] ? Window_VirtualKey(sc) : 0;
        if (c && !used[c]) take(sc, c);
    }
    const std::vector<uint8_t>& spares = SpareCodes();
    auto spare = spares.begin();
    for (int sc = 0; sc < kKeyScancodes; ++sc) {
        if (!open[sc]) continue;
        spare = std::find_if(spare, spares.end(), [&](uint8_t c) { return !used[c]; });
        if (spare != spares.end()) take(sc, *spare);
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
    // SDL's key events name the keys of its own keymap, which misses group switches.
    if (g_fromDisplay[scancode] || g_keyOf[scancode] == key) return;
    g_keyOf[scancode] = key;
    g_stale = true;
}

void KeyLayout_Reload() {
    // Without video SDL has no keymap: every key keeps its place.
    bool video = SDL_WasInit(SDL_INIT_VIDEO) != 0;
    for (int sc = 0; sc < kKeyScancodes; ++sc) {
        g_keyOf[sc] = video ? SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(sc)) : 0;
        g_fromDisplay[sc] = false;
    }
    // Under X the keys that type characters come from the display, in the keyboard's present group.
    XDisplay_LayoutKeys(g_keyOf, g_fromDisplay, kKeyScancodes);
    g_group = XDisplay_KeyboardGroup();
    g_loaded = true;
    g_stale = true;
}
