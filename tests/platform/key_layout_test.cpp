// The key codes of a keyboard layout, checked against the rules they must keep on real layouts and
// on random ones: letters read as their label, the digit row and the keys typing nothing keep their
// place, a US keyboard reads as before, and no two keys of a layout share a code.
#include <gtest/gtest.h>

#include <SDL.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/key_layout.h"
#include "platform/window.h"

namespace {

using Layout = std::vector<int32_t>; // the key each scan code types

// What a US keyboard types, by hand: SDL's own keymap is there only with video.
Layout UsLayout() {
    Layout keys(kKeyScancodes);
    for (int sc = 0; sc < kKeyScancodes; ++sc) keys[sc] = SDL_SCANCODE_TO_KEYCODE(sc);
    for (int i = 0; i < 26; ++i) keys[SDL_SCANCODE_A + i] = 'a' + i;
    for (int i = 0; i < 9; ++i) keys[SDL_SCANCODE_1 + i] = '1' + i;
    const std::map<int, int32_t> rest = {{SDL_SCANCODE_0, '0'},
                                         {SDL_SCANCODE_RETURN, SDLK_RETURN},
                                         {SDL_SCANCODE_ESCAPE, SDLK_ESCAPE},
                                         {SDL_SCANCODE_BACKSPACE, '\b'},
                                         {SDL_SCANCODE_TAB, '\t'},
                                         {SDL_SCANCODE_SPACE, ' '},
                                         {SDL_SCANCODE_MINUS, '-'},
                                         {SDL_SCANCODE_EQUALS, '='},
                                         {SDL_SCANCODE_LEFTBRACKET, '['},
                                         {SDL_SCANCODE_RIGHTBRACKET, ']'},
                                         {SDL_SCANCODE_BACKSLASH, '\\'},
                                         {SDL_SCANCODE_SEMICOLON, ';'},
                                         {SDL_SCANCODE_APOSTROPHE, '\''},
                                         {SDL_SCANCODE_GRAVE, '`'},
                                         {SDL_SCANCODE_COMMA, ','},
                                         {SDL_SCANCODE_PERIOD, '.'},
                                         {SDL_SCANCODE_SLASH, '/'},
                                         {SDL_SCANCODE_DELETE, SDLK_DELETE},
                                         {SDL_SCANCODE_NONUSBACKSLASH, '\\'}};
    for (auto [sc, key] : rest) keys[sc] = key;
    return keys;
}

Layout With(std::map<int, int32_t> keys) {
    Layout layout = UsLayout();
    for (auto [sc, key] : keys) layout[sc] = key;
    return layout;
}

Layout German() {
    return With({{SDL_SCANCODE_Y, 'z'},
                 {SDL_SCANCODE_Z, 'y'},
                 {SDL_SCANCODE_MINUS, 0xDF},
                 {SDL_SCANCODE_EQUALS, 0xB4},
                 {SDL_SCANCODE_LEFTBRACKET, 0xFC},
                 {SDL_SCANCODE_RIGHTBRACKET, '+'},
                 {SDL_SCANCODE_SEMICOLON, 0xF6},
                 {SDL_SCANCODE_APOSTROPHE, 0xE4},
                 {SDL_SCANCODE_GRAVE, '^'},
                 {SDL_SCANCODE_BACKSLASH, '#'},
                 {SDL_SCANCODE_NONUSBACKSLASH, '<'},
                 {SDL_SCANCODE_SLASH, '-'}});
}

Layout French() {
    return With({{SDL_SCANCODE_Q, 'a'},           {SDL_SCANCODE_W, 'z'},
                 {SDL_SCANCODE_A, 'q'},           {SDL_SCANCODE_Z, 'w'},
                 {SDL_SCANCODE_SEMICOLON, 'm'},   {SDL_SCANCODE_M, ','},
                 {SDL_SCANCODE_COMMA, ';'},       {SDL_SCANCODE_PERIOD, ':'},
                 {SDL_SCANCODE_SLASH, '!'},       {SDL_SCANCODE_1, '&'},
                 {SDL_SCANCODE_2, 0xE9},          {SDL_SCANCODE_3, '"'},
                 {SDL_SCANCODE_4, '\''},          {SDL_SCANCODE_5, '('},
                 {SDL_SCANCODE_6, '-'},           {SDL_SCANCODE_7, 0xE8},
                 {SDL_SCANCODE_8, '_'},           {SDL_SCANCODE_9, 0xE7},
                 {SDL_SCANCODE_0, 0xE0},          {SDL_SCANCODE_MINUS, ')'},
                 {SDL_SCANCODE_LEFTBRACKET, '^'}, {SDL_SCANCODE_RIGHTBRACKET, '$'},
                 {SDL_SCANCODE_APOSTROPHE, 0xF9}, {SDL_SCANCODE_BACKSLASH, '*'},
                 {SDL_SCANCODE_GRAVE, 0xB2},      {SDL_SCANCODE_NONUSBACKSLASH, '<'}});
}

Layout Dvorak() {
    const char* rows[] = {"q'", "w,", "e.", "rp", "ty", "yf", "ug", "ic", "or", "pl", "ao", "se", "du",
                          "fi", "hd", "jh", "kt", "ln", "z;", "xq", "cj", "vk", "bx", "nb", "mm"};
    std::map<int, int32_t> keys;
    for (const char* r : rows) keys[SDL_SCANCODE_A + (r[0] - 'a')] = r[1];
    for (auto [sc, key] : std::map<int, int32_t>{{SDL_SCANCODE_LEFTBRACKET, '/'},
                                                 {SDL_SCANCODE_RIGHTBRACKET, '='},
                                                 {SDL_SCANCODE_SEMICOLON, 's'},
                                                 {SDL_SCANCODE_APOSTROPHE, '-'},
                                                 {SDL_SCANCODE_COMMA, 'w'},
                                                 {SDL_SCANCODE_PERIOD, 'v'},
                                                 {SDL_SCANCODE_SLASH, 'z'},
                                                 {SDL_SCANCODE_MINUS, '['},
                                                 {SDL_SCANCODE_EQUALS, ']'}})
        keys[sc] = key;
    return With(keys);
}

// Cyrillic letters on the letter keys and on five punctuation keys: no key types a Latin letter.
Layout Russian() {
    std::map<int, int32_t> keys;
    for (int i = 0; i < 26; ++i) keys[SDL_SCANCODE_A + i] = 0x430 + i;
    int next = 0x430 + 26;
    for (int sc : {SDL_SCANCODE_LEFTBRACKET, SDL_SCANCODE_RIGHTBRACKET, SDL_SCANCODE_SEMICOLON,
                   SDL_SCANCODE_APOSTROPHE, SDL_SCANCODE_COMMA, SDL_SCANCODE_PERIOD, SDL_SCANCODE_GRAVE})
        keys[sc] = next++;
    keys[SDL_SCANCODE_SLASH] = '.';
    return With(keys);
}

// The dotless i on the I key and the i on the quote key.
Layout TurkishQ() {
    return With({{SDL_SCANCODE_I, 0x131},
                 {SDL_SCANCODE_APOSTROPHE, 'i'},
                 {SDL_SCANCODE_LEFTBRACKET, 0x11F},
                 {SDL_SCANCODE_RIGHTBRACKET, 0xFC},
                 {SDL_SCANCODE_SEMICOLON, 0x15F},
                 {SDL_SCANCODE_COMMA, 0xF6},
                 {SDL_SCANCODE_PERIOD, 0xE7},
                 {SDL_SCANCODE_SLASH, '.'},
                 {SDL_SCANCODE_MINUS, '*'},
                 {SDL_SCANCODE_EQUALS, '-'}});
}

// The keys that type characters on a keyboard, and characters to deal out over them.
std::vector<int> TypingKeys() {
    std::vector<int> keys;
    for (int sc = SDL_SCANCODE_A; sc <= SDL_SCANCODE_0; ++sc) keys.push_back(sc);
    for (int sc = SDL_SCANCODE_MINUS; sc <= SDL_SCANCODE_SLASH; ++sc) keys.push_back(sc);
    keys.push_back(SDL_SCANCODE_NONUSBACKSLASH);
    return keys;
}

Layout Shuffled(std::mt19937& random) {
    std::vector<int32_t> characters;
    for (int32_t c = 'a'; c <= 'z'; ++c) characters.push_back(c);
    for (int32_t c : std::u32string(U"0123456789-=[];'`,./\\!$*&éèçàßüöäñøåæ")) characters.push_back(c);
    std::shuffle(characters.begin(), characters.end(), random);
    Layout layout = UsLayout();
    std::vector<int> keys = TypingKeys();
    for (size_t i = 0; i < keys.size(); ++i) layout[keys[i]] = characters[i];
    return layout;
}

bool TypesCharacter(int32_t key) { return key > 0x20 && key != 0x7F && (key & SDLK_SCANCODE_MASK) == 0; }

bool IsLetter(int32_t key) { return key >= 'a' && key <= 'z'; }

// Every rule, on one layout; the names of the keys that break one.
std::string Broken(const Layout& layout) {
    uint8_t code[kKeyScancodes];
    KeyLayout_Assign(layout.data(), code);
    std::string broken;
    auto fail = [&](int sc, const char* rule) {
        broken += std::string(SDL_GetScancodeName(static_cast<SDL_Scancode>(sc))) + "(" + std::to_string(sc) +
                  ")=" + std::to_string(code[sc]) + ": " + rule + "\n";
    };
    auto keptByPlace = [&](int sc) {
        return (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0) || !TypesCharacter(layout[sc]);
    };
    std::map<int, std::vector<int>> readers; // code -> the keys that read as it
    for (int sc = 0; sc < kKeyScancodes; ++sc) {
        const int32_t key = layout[sc];
        const int place = Window_VirtualKey(sc);
        if (keptByPlace(sc) && code[sc] != place) fail(sc, "digit row or no character: its place");
        if (!keptByPlace(sc) && IsLetter(key) && code[sc] != 'A' + (key - 'a'))
            fail(sc, "a letter: its label");
        if (place && !code[sc]) fail(sc, "lost its code");
        if (code[sc]) readers[code[sc]].push_back(sc);
    }
    // A code is shared only by keys typing the same letter, or by keys kept by their place (both Enter
    // keys).
    for (const auto& [c, keys] : readers) {
        bool allKept = true, sameLetter = IsLetter(layout[keys[0]]);
        for (int sc : keys) {
            allKept = allKept && keptByPlace(sc);
            sameLetter = sameLetter && !keptByPlace(sc) && layout[sc] == layout[keys[0]];
        }
        if (keys.size() > 1 && !allKept && !sameLetter) fail(keys[1], "shares its code");
    }
    return broken;
}

} // namespace

TEST(KeyLayout, EveryLayoutKeepsTheRules) {
    const std::pair<const char*, Layout> layouts[] = {{"US", UsLayout()},     {"German", German()},
                                                      {"French", French()},   {"Dvorak", Dvorak()},
                                                      {"Russian", Russian()}, {"Turkish Q", TurkishQ()}};
    for (const auto& [name, layout] : layouts) EXPECT_EQ(Broken(layout), "") << name;
    std::mt19937 random(110);
    for (int i = 0; i < 300; ++i) {
        Layout layout = Shuffled(random);
        ASSERT_EQ(Broken(layout), "") << "shuffle " << i;
    }
}

// A US keyboard reads every key as it always did: by its place.
TEST(KeyLayout, AUsKeyboardReadsAsItsPlaces) {
    uint8_t code[kKeyScancodes];
    KeyLayout_Assign(UsLayout().data(), code);
    for (int sc = 0; sc < kKeyScancodes; ++sc) EXPECT_EQ(code[sc], Window_VirtualKey(sc)) << sc;
}

// The keys players name: German Z and Y, French A, Q, Z, W and M, Dvorak's S, and the ones that type a
// character only: French 1 (&), the comma on French M's place, Russian letters by their place.
TEST(KeyLayout, LettersByLabelDigitsByPlace) {
    struct Case {
        const char* layout;
        Layout keys;
        SDL_Scancode sc;
        int code;
    } cases[] = {
        {"German", German(), SDL_SCANCODE_Y, 'Z'},         {"German", German(), SDL_SCANCODE_Z, 'Y'},
        {"German", German(), SDL_SCANCODE_SLASH, 0xBD}, // '-': the US code of its character
        {"French", French(), SDL_SCANCODE_Q, 'A'},         {"French", French(), SDL_SCANCODE_A, 'Q'},
        {"French", French(), SDL_SCANCODE_W, 'Z'},         {"French", French(), SDL_SCANCODE_Z, 'W'},
        {"French", French(), SDL_SCANCODE_SEMICOLON, 'M'}, {"French", French(), SDL_SCANCODE_M, 0xBC}, // ','
        {"French", French(), SDL_SCANCODE_1, '1'},         {"French", French(), SDL_SCANCODE_0, '0'},
        {"Dvorak", Dvorak(), SDL_SCANCODE_SEMICOLON, 'S'}, {"Dvorak", Dvorak(), SDL_SCANCODE_Q, 0xDE}, // '\''
        {"Russian", Russian(), SDL_SCANCODE_F, 'F'}};
    for (const Case& c : cases) {
        uint8_t code[kKeyScancodes];
        KeyLayout_Assign(c.keys.data(), code);
        EXPECT_EQ(code[c.sc], c.code) << c.layout << " " << SDL_GetScancodeName(c.sc);
    }
}
