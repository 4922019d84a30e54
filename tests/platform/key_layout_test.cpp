// The key codes of a keyboard layout, checked against README's rule on every layout and variant of the
// system's keyboard data and on random ones: letters read as their label, the digit row and the keys
// typing nothing keep their place, every letter A to Z is on some key, a US keyboard reads as before,
// and no two keys of a layout share a code.
#include <gtest/gtest.h>

#include <SDL.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/key_layout.h"
#include "platform/window.h"
#include "test_support.h"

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
    const char* rows[] = {"q'", "w,", "e.", "rp", "ty", "yf", "ug", "ic", "or", "pl", "so", "de", "fu",
                          "gi", "hd", "jh", "kt", "ln", "z;", "xq", "cj", "vk", "bx", "nb", "mm"};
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

// The Latin letter a key types, as its code ('A' to 'Z'), or 0.
int Letter(int32_t key) {
    if (key >= 'a' && key <= 'z') return 'A' + (key - 'a');
    return key >= 'A' && key <= 'Z' ? key : 0;
}

// The keys of a US keyboard's rows, from the top left.
const std::vector<int>& UsRows() {
    static const std::vector<int> rows = [] {
        std::vector<int> keys = {SDL_SCANCODE_GRAVE};
        for (int sc = SDL_SCANCODE_1; sc <= SDL_SCANCODE_0; ++sc) keys.push_back(sc);
        keys.insert(keys.end(), {SDL_SCANCODE_MINUS, SDL_SCANCODE_EQUALS, SDL_SCANCODE_INTERNATIONAL3});
        for (char c : std::string("qwertyuiop")) keys.push_back(SDL_SCANCODE_A + (c - 'a'));
        keys.insert(keys.end(),
                    {SDL_SCANCODE_LEFTBRACKET, SDL_SCANCODE_RIGHTBRACKET, SDL_SCANCODE_BACKSLASH});
        for (char c : std::string("asdfghjkl")) keys.push_back(SDL_SCANCODE_A + (c - 'a'));
        keys.insert(keys.end(),
                    {SDL_SCANCODE_SEMICOLON, SDL_SCANCODE_APOSTROPHE, SDL_SCANCODE_NONUSBACKSLASH});
        for (char c : std::string("zxcvbnm")) keys.push_back(SDL_SCANCODE_A + (c - 'a'));
        keys.insert(keys.end(), {SDL_SCANCODE_COMMA, SDL_SCANCODE_PERIOD, SDL_SCANCODE_SLASH,
                                 SDL_SCANCODE_INTERNATIONAL1});
        return keys;
    }();
    return rows;
}

// The US key's code for a character it types unshifted.
int UsKeyCode(int32_t key) {
    static const Layout us = UsLayout();
    for (int sc = 0; sc < kKeyScancodes; ++sc)
        if (TypesCharacter(key) && us[sc] == key && !Letter(key) &&
            !(sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0))
            return Window_VirtualKey(sc);
    return 0;
}

// README's rule, key by key, on one layout; the names of the keys that break it.
std::string Broken(const Layout& layout) {
    uint8_t code[kKeyScancodes];
    KeyLayout_Assign(layout.data(), code);
    std::string broken;
    auto fail = [&](int sc, const std::string& rule) {
        broken += std::string(SDL_GetScancodeName(static_cast<SDL_Scancode>(sc))) + "(" + std::to_string(sc) +
                  ")=" + std::to_string(code[sc]) + ": " + rule + "\n";
    };
    auto digitRow = [](int sc) { return sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0; };
    auto placeLetter = [](int sc) {
        return sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z ? 'A' + (sc - SDL_SCANCODE_A) : 0;
    };
    // The letters keys read as their labels.
    std::vector<bool> typed(256, false);
    for (int sc = 0; sc < kKeyScancodes; ++sc)
        if (!digitRow(sc) && Letter(layout[sc])) typed[Letter(layout[sc])] = true;
    auto labelled = [&](int sc) { return !digitRow(sc) && Letter(layout[sc]) != 0; };
    auto keptByPlace = [&](int sc) {
        return digitRow(sc) || (!TypesCharacter(layout[sc]) && !(placeLetter(sc) && typed[placeLetter(sc)]));
    };
    std::map<int, std::vector<int>> readers; // code -> the keys that read as it
    for (int sc = 0; sc < kKeyScancodes; ++sc)
        if (code[sc]) readers[code[sc]].push_back(sc);
    auto readBy = [&](int c, int other) {
        auto it = readers.find(c);
        return it != readers.end() &&
               std::any_of(it->second.begin(), it->second.end(), [&](int k) { return k != other; });
    };
    // Letters no key types: their place's key when it types no Latin letter, else the keys left over
    // (letter keys first, each in the US rows) in the letters' order.
    std::map<int, int> given; // key -> letter
    std::vector<int> missing;
    for (int l = 'A'; l <= 'Z'; ++l) {
        if (typed[l]) continue;
        int own = SDL_SCANCODE_A + (l - 'A');
        if (!labelled(own))
            given[own] = l;
        else
            missing.push_back(l);
    }
    std::vector<int> leftOver;
    for (bool letterKeys : {true, false})
        for (int sc : UsRows())
            if (!labelled(sc) && !keptByPlace(sc) && !given.count(sc) && (placeLetter(sc) != 0) == letterKeys)
                leftOver.push_back(sc);
    for (size_t i = 0; i < missing.size() && i < leftOver.size(); ++i) given[leftOver[i]] = missing[i];
    for (int sc = 0; sc < kKeyScancodes; ++sc) {
        const int32_t key = layout[sc];
        const int place = Window_VirtualKey(sc);
        if (labelled(sc)) {
            if (code[sc] != Letter(key)) fail(sc, "a letter: its label");
        } else if (keptByPlace(sc)) {
            if (code[sc] != place) fail(sc, "digit row or no character: its place");
        } else if (given.count(sc)) {
            if (code[sc] != given[sc]) fail(sc, std::string("a letter no key types: ") + char(given[sc]));
        } else if (!code[sc]) {
            fail(sc, "lost its code");
        } else {
            // Its character's US code where free, else its place's code where free, else a spare.
            int us = UsKeyCode(key);
            if (us && code[sc] != us && !readBy(us, sc)) fail(sc, "its character's US code was free");
            if (code[sc] != us && place && code[sc] != place && !readBy(place, sc))
                fail(sc, "its place's code was free");
            if (code[sc] >= 'A' && code[sc] <= 'Z') fail(sc, "a letter code it has no claim to");
        }
        if (place && !code[sc]) fail(sc, "lost its code");
    }
    for (int l = 'A'; l <= 'Z'; ++l)
        if (!readers.count(l)) broken += std::string("no key reads ") + char(l) + "\n";
    // A code is shared only by keys typing the same letter, or by keys kept by their place (both Enter
    // keys).
    for (const auto& [c, keys] : readers) {
        bool allKept = true, sameLetter = labelled(keys[0]);
        for (int sc : keys) {
            allKept = allKept && keptByPlace(sc);
            sameLetter = sameLetter && labelled(sc) && Letter(layout[sc]) == Letter(layout[keys[0]]);
        }
        if (keys.size() > 1 && !allKept && !sameLetter) fail(keys[1], "shares its code");
    }
    return broken;
}

// The system's keyboard data (xkb-data): every layout and variant its rules list, read through
// xkbcommon as the display would compile them; each key as SDL names it and what it types unshifted
// (a dead key and a key with no symbol type nothing).
constexpr const char* kXkbRoot = "/usr/share/X11/xkb";

struct NamedLayout {
    std::string name;
    Layout keys;
};

// The (layout, variant) pairs of a rules file's list; variant "" is the layout itself.
std::vector<std::pair<std::string, std::string>> RulesLayouts(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    std::vector<std::pair<std::string, std::string>> out;
    std::string layout;
    for (size_t at = 0;;) {
        size_t l = t.find("<layout>", at), v = t.find("<variant>", at), open = std::min(l, v);
        if (open == std::string::npos) break;
        size_t name = t.find("<name>", open), end = t.find("</name>", name);
        if (name == std::string::npos || end == std::string::npos) break;
        std::string value = t.substr(name + 6, end - name - 6);
        if (l < v) layout = value;
        out.emplace_back(layout, l < v ? "" : value);
        at = end;
    }
    return out;
}

// SDL's scan codes of the keys that layouts give characters, by XKB's names for them.
const std::map<std::string, int>& XkbKeyNames() {
    static const std::map<std::string, int> names = [] {
        std::map<std::string, int> n = {
            {"TLDE", SDL_SCANCODE_GRAVE},       {"AE11", SDL_SCANCODE_MINUS},
            {"AE12", SDL_SCANCODE_EQUALS},      {"AE13", SDL_SCANCODE_INTERNATIONAL3},
            {"AD11", SDL_SCANCODE_LEFTBRACKET}, {"AD12", SDL_SCANCODE_RIGHTBRACKET},
            {"BKSL", SDL_SCANCODE_BACKSLASH},   {"AC10", SDL_SCANCODE_SEMICOLON},
            {"AC11", SDL_SCANCODE_APOSTROPHE},  {"LSGT", SDL_SCANCODE_NONUSBACKSLASH},
            {"AB08", SDL_SCANCODE_COMMA},       {"AB09", SDL_SCANCODE_PERIOD},
            {"AB10", SDL_SCANCODE_SLASH},       {"AB11", SDL_SCANCODE_INTERNATIONAL1},
            {"SPCE", SDL_SCANCODE_SPACE}};
        auto row = [&](const char* prefix, const std::string& keys) {
            for (size_t i = 0; i < keys.size(); ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "%s%02zu", prefix, i + 1);
                n[name] = keys[i] >= 'a'
                              ? SDL_SCANCODE_A + (keys[i] - 'a')
                              : (keys[i] == '0' ? SDL_SCANCODE_0 : SDL_SCANCODE_1 + (keys[i] - '1'));
            }
        };
        row("AE", "1234567890");
        row("AD", "qwertyuiop");
        row("AC", "asdfghjkl");
        row("AB", "zxcvbnm");
        return n;
    }();
    return names;
}

// Every layout and variant of the system, four to a compiled keymap (a keymap holds four groups), as
// lines "name character..." (the characters in XkbKeyNames' order) or "- name" for one that does not
// compile.
void WriteSystemLayouts(FILE* out) {
    std::vector<std::pair<std::string, std::string>> all;
    for (const char* list : {"evdev.xml", "evdev.extras.xml"}) {
        auto some = RulesLayouts(std::string(kXkbRoot) + "/rules/" + list);
        all.insert(all.end(), some.begin(), some.end());
    }
    xkb_context* context = xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    xkb_context_include_path_append(context, kXkbRoot);
    xkb_context_set_log_level(context, XKB_LOG_LEVEL_CRITICAL);
    auto compile = [&](size_t first, size_t count) {
        std::string layouts, variants;
        for (size_t i = first; i < first + count; ++i) {
            layouts += (i > first ? "," : "") + all[i].first;
            variants += (i > first ? "," : "") + all[i].second;
        }
        xkb_rule_names names{"evdev", "pc105", layouts.c_str(), variants.c_str(), ""};
        xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!keymap) return false;
        for (size_t i = first; i < first + count; ++i) {
            std::fprintf(out, "%s%s", all[i].first.c_str(),
                         all[i].second.empty() ? "" : ("(" + all[i].second + ")").c_str());
            for (const auto& [keyName, sc] : XkbKeyNames()) {
                xkb_keycode_t key = xkb_keymap_key_by_name(keymap, keyName.c_str());
                xkb_layout_index_t groups = key ? xkb_keymap_num_layouts_for_key(keymap, key) : 0;
                const xkb_keysym_t* syms = nullptr;
                int n = groups ? xkb_keymap_key_get_syms_by_level(keymap, key, (i - first) % groups, 0, &syms)
                               : 0;
                std::fprintf(out, " %u", n > 0 ? xkb_keysym_to_utf32(syms[0]) : 0u);
            }
            std::fputc('\n', out);
        }
        xkb_keymap_unref(keymap);
        return true;
    };
    for (size_t first = 0; first < all.size(); first += 4) {
        size_t count = std::min<size_t>(4, all.size() - first);
        if (compile(first, count)) continue;
        for (size_t i = first; i < first + count; ++i) // one of the four names no symbols file
            if (!compile(i, 1)) std::fprintf(out, "- %s(%s)\n", all[i].first.c_str(), all[i].second.c_str());
    }
    xkb_context_unref(context);
}

// The layouts, read in a child process: xkbcommon 1.5 leaks a little compiling some variants (Sun's
// Japanese type 6), which the leak checker would lay at this program's door. The names of those that
// do not compile go to *failed.
std::vector<NamedLayout> SystemLayouts(std::string* failed) {
    std::vector<NamedLayout> out;
    std::string text = ForkedOutput([](int fd) {
        if (FILE* stream = fdopen(fd, "w")) {
            WriteSystemLayouts(stream);
            std::fclose(stream);
        }
    });
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        NamedLayout layout{"", UsLayout()};
        fields >> layout.name;
        if (layout.name == "-") {
            std::string name;
            fields >> name;
            *failed += name + " ";
            continue;
        }
        for (const auto& [keyName, sc] : XkbKeyNames()) {
            uint32_t character = 0;
            fields >> character;
            layout.keys[sc] = character ? static_cast<int32_t>(character) : SDL_SCANCODE_TO_KEYCODE(sc);
        }
        out.push_back(std::move(layout));
    }
    return out;
}

} // namespace

TEST(KeyLayout, EveryLayoutKeepsTheRules) {
    // A dead key on the Q key while another key types q; a keyboard whose 80 extra keys type
    // characters of their own (more than the punctuation range's spare codes).
    Layout deadQ = With({{SDL_SCANCODE_Q, SDLK_SCANCODE_MASK}, {SDL_SCANCODE_GRAVE, 'q'}});
    Layout crowded = UsLayout();
    for (int sc = 0, extra = 0; sc < kKeyScancodes && extra < 80; ++sc)
        if (!Window_VirtualKey(sc) && !TypesCharacter(crowded[sc])) crowded[sc] = 0x400 + extra++;
    const std::pair<const char*, Layout> layouts[] = {
        {"US", UsLayout()},     {"German", German()},      {"French", French()}, {"Dvorak", Dvorak()},
        {"Russian", Russian()}, {"Turkish Q", TurkishQ()}, {"dead Q", deadQ},    {"crowded", crowded}};
    for (const auto& [name, layout] : layouts) EXPECT_EQ(Broken(layout), "") << name;
    std::mt19937 random(110);
    for (int i = 0; i < 300; ++i) {
        Layout layout = Shuffled(random);
        ASSERT_EQ(Broken(layout), "") << "shuffle " << i;
    }
}

// Every layout and variant of the system's keyboard data; WASD where the letter keys type another
// script and Latin letters stand elsewhere.
TEST(KeyLayout, EverySystemLayoutKeepsTheRules) {
    std::string failed;
    std::vector<NamedLayout> layouts = SystemLayouts(&failed);
    if (layouts.empty()) GTEST_SKIP() << "no keyboard data under " << kXkbRoot;
    EXPECT_GT(layouts.size(), 500u) << "the rules' lists were not read whole";
    for (const NamedLayout& layout : layouts) EXPECT_EQ(Broken(layout.keys), "") << layout.name;
    struct Case {
        const char* layout;
        SDL_Scancode sc;
        int code;
    } cases[] = {{"il", SDL_SCANCODE_W, 'W'},          {"il", SDL_SCANCODE_A, 'A'},
                 {"il", SDL_SCANCODE_S, 'S'},          {"il", SDL_SCANCODE_D, 'D'},
                 {"il", SDL_SCANCODE_Q, 'Q'},          {"bg", SDL_SCANCODE_Q, 'Q'},
                 {"bg", SDL_SCANCODE_W, 'W'},          {"gr", SDL_SCANCODE_Q, 'Q'},
                 {"th", SDL_SCANCODE_W, 'W'},          {"ara", SDL_SCANCODE_D, 'D'},
                 {"jp(kana)", SDL_SCANCODE_W, 'W'},    {"fr", SDL_SCANCODE_Q, 'A'},
                 {"fr", SDL_SCANCODE_SEMICOLON, 'M'},  {"fr", SDL_SCANCODE_M, 0xBC},
                 {"de", SDL_SCANCODE_Y, 'Z'},          {"us(dvorak)", SDL_SCANCODE_SEMICOLON, 'S'},
                 {"us(colemak)", SDL_SCANCODE_S, 'R'}, {"ba(unicode)", SDL_SCANCODE_Z, 'Y'}};
    for (const Case& c : cases) {
        auto it = std::find_if(layouts.begin(), layouts.end(),
                               [&](const NamedLayout& l) { return l.name == c.layout; });
        ASSERT_NE(it, layouts.end()) << c.layout;
        uint8_t code[kKeyScancodes];
        KeyLayout_Assign(it->keys.data(), code);
        EXPECT_EQ(code[c.sc], c.code) << c.layout << " " << SDL_GetScancodeName(c.sc);
    }
    EXPECT_TRUE(failed.empty() || failed == "custom() ") << "layouts that did not compile: " << failed;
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
