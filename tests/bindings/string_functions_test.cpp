// The string members through the built-in table, and the UTF-8 helpers under them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bindings/math_routines.h"
#include "bindings/utf8.h"
#include "builtin_call.h"
#include "script/ascii_text.h"
#include "test_support.h"

namespace {

struct TextCase {
    const char* name;
    std::vector<Arg> args;
    std::string expected;
};

struct StringRealCase {
    const char* name;
    std::vector<Arg> args;
    double expected;
};

class StringFunctions : public BuiltinCall {};

TEST_F(StringFunctions, TextResults) {
    const char* e = "\xC3\xA9"; // é
    std::vector<TextCase> cases = {
        {"string_copy", {"abc", 4, 1}, ""},
        {"string_copy", {"abc", 0, 2}, "ab"},
        {"string_copy", {"abc", 2.5, 1}, "b"}, // 2.5 rounds to 2
        {"string_copy", {"abc", 3.5, 9}, ""},  // 3.5 rounds to 4: just past the end
        {"string_copy", {std::string(e) + "ab", 1, 2}, std::string(e) + "a"},
        {"string_char_at", {"abc", 0}, "a"},
        {"string_char_at", {std::string("h") + e + "llo", 2}, e},
        {"string_char_at", {"abc", 9}, ""},
        {"string_delete", {"abcdef", 3, -1}, "abcdef"},
        {"string_delete", {"abcdef", 3, 99}, "ab"},
        {"string_delete", {"abc", 0, 1}, "abc"},
        {"string_delete", {std::string("h") + e + "llo", 2, 1}, "hllo"},
        {"string_insert", {"X", "abc", 0}, "Xabc"},
        {"string_insert", {"X", "abc", 99}, "abcX"},
        {"string_insert", {e, std::string(e) + "b", 2}, std::string(e) + e + "b"},
        {"string_replace_all", {"aaa", "aa", "b"}, "ba"},
        {"string_replace", {"abc", "", "x"}, "abc"},
        {"string_replace", {"a.b.c", ".", "--"}, "a--b.c"},
        {"string_replace_all", {std::string("x") + e + "y" + e, e, "."}, "x.y."},
        {"string", {0.1}, "0.10"},
        {"string", {-3}, "-3"},
        {"string", {1.0 / 3}, "0.33"},
        {"string", {-0.0}, "0"},
        {"string_format", {3.14159, 3, 2}, " 3.14"},
        {"string_format", {-2, 1, 1}, "-2.0"},
        {"string_format", {1.5, 3, -1}, " 2"}, // no decimals below 0; 1.5 rounds to even
        {"string_format", {"kept", 3, 2}, "kept"},
        {"chr", {233}, e},
        {"chr", {-1}, "\x7F"},
        {"chr", {0x10041}, "\xF0\x90\x81\x81"}, // beyond U+FFFF, four bytes
        {"chr", {0}, ""},
        {"ansi_char", {233}, "\xE9"},
        {"ansi_char", {65.5}, "B"},
        {"string_repeat", {"ab", 3}, "ababab"},
        {"string_repeat", {"ab", 0.5}, ""},
        {"string_letters", {std::string("a1b2-") + e}, "ab"},
        {"string_digits", {"a1b2"}, "12"},
        {"string_lettersdigits", {std::string("a1b2-") + e}, "a1b2"},
        {"string_upper", {"abc1"}, "ABC1"},
        {"string_lower", {"ABC1"}, "abc1"},
        {"string_set_byte_at", {"abc", 2, 65.9}, "aAc"}, // the byte truncates
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Text(cases[i].name, cases[i].args), cases[i].expected) << "case " << i;
        EXPECT_EQ(printed, "") << "case " << i;
    }
}

TEST_F(StringFunctions, RealResults) {
    const char* e = "\xC3\xA9";
    std::vector<StringRealCase> cases = {
        {"string_length", {std::string("h") + e + "llo"}, 5},
        {"string_byte_length", {std::string("h") + e + "llo"}, 6},
        {"string_pos", {"b", "abc"}, 2},
        {"string_pos", {"", "abc"}, 0},
        {"string_pos", {"a", ""}, 0},
        {"string_pos", {"c", std::string(e) + "c"}, 2},
        {"string_pos", {"bd", "abcbd"}, 4},
        {"string_count", {"aa", "aaaa"}, 3},
        {"string_count", {"", "aaaa"}, 0},
        {"ord", {e}, 233},
        {"ord", {""}, 0},
        {"string_ord_at", {"abc", 4}, -1},
        {"string_ord_at", {std::string("a") + e, 2}, 233},
        {"string_byte_at", {e, 1}, -61},
        {"string_byte_at", {"abc", 99}, 'c'},
        {"string_byte_at", {"", 1}, 0},
        {"real", {"  12.5e1xyz "}, 125},
        {"real", {std::string(e) + "5"}, 5},
        {"real", {""}, 0},
        {"real", {"abc"}, 0},
        {"real", {7.25}, 7.25},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Real(cases[i].name, cases[i].args), cases[i].expected) << "case " << i;
}

TEST_F(StringFunctions, OutOfRangeReportsAndKeepsGoing) {
    EXPECT_EQ(Text("string_copy", {"abc", 5, 1}), "");
    EXPECT_TRUE(Reported("string_copy(abc, 5, 1): Index is out of bounds")) << printed;
    EXPECT_EQ(Text("string_set_byte_at", {"abc", 4, 65}), "abc");
    EXPECT_TRUE(Reported("string_set_byte_at : index beyond end of string")) << printed;
    // Failed kind checks give the preset result without a report.
    EXPECT_EQ(Text("string_copy", {"abc", "1", 2}), "");
    EXPECT_EQ(Real("string_ord_at", {"abc"}), -1);
    EXPECT_EQ(Text("string_upper", {5}), "");
    EXPECT_EQ(Text("string_digits", {"1", "2"}), "");
    EXPECT_EQ(printed, "");
}

TEST_F(StringFunctions, NumbersGivenForTextAreReadAsTheirText) {
    EXPECT_EQ(Real("string_length", {12345}), 5);
    EXPECT_EQ(Real("string_pos", {2, "a2"}), 2);
    EXPECT_EQ(Real("string_count", {1, 1.5}), 1); // "1" in "1.50"
    EXPECT_EQ(Real("ord", {65}), '6');
    EXPECT_EQ(Text("string_replace_all", {123, 2, 9}), "193");
    EXPECT_EQ(Text("string_insert", {1, 23, 1}), "123");
    EXPECT_EQ(Text("string_delete", {12345, 2, 2}), "145");
    EXPECT_EQ(Text("string_repeat", {7, 2}), "77");
    EXPECT_EQ(Text("string_lettersdigits", {MakeUndefined()}), "undefined");
    EXPECT_EQ(Real("real", {MakeUndefined()}), 0);
    // Missing arguments read as nothing.
    EXPECT_EQ(Text("string_insert", {}), "");
    EXPECT_EQ(Real("string_length", {}), 0);
}

TEST_F(StringFunctions, FormatIsSizedFromItsResult) {
    EXPECT_EQ(Text("string_format", {1e300, 3, 2}).size(), 304u);
    std::string wide = Text("string_format", {1, 500, 2});
    EXPECT_EQ(wide.size(), 502u);
    EXPECT_EQ(wide.substr(498), "1.00");
    EXPECT_EQ(Text("string_format", {1, -8, 2}), "1.00  "); // a negative width pads on the right
}

// Letters map whatever the player's locale: beyond ASCII as Unicode maps them by default, also where the
// character type is not UTF-8 ("C" and "POSIX", as launchers and services start programs), and the ASCII
// letters as in every other locale under a Turkish one (where "I" lowers to a dotless i). The program's
// own locale stays "C".
TEST_F(StringFunctions, CaseMappingIsTheSameInEveryLocale) {
    if (std::string missing = MissingLocale("tr_TR.UTF-8"); !missing.empty()) GTEST_SKIP() << missing;
    LocaleVariables variables;
    const std::string text = "h\xC3\xA9llo \xE2\x98\x83 \xC3\x80\xC3\x89\xC3\x8E";  // héllo ☃ ÀÉÎ
    const std::string upper = "H\xC3\x89LLO \xE2\x98\x83 \xC3\x80\xC3\x89\xC3\x8E"; // HÉLLO ☃ ÀÉÎ
    const std::string lower = "h\xC3\xA9llo \xE2\x98\x83 \xC3\xA0\xC3\xA9\xC3\xAE"; // héllo ☃ àéî
    for (const char* locale : {"C", "POSIX", "C.UTF-8", "qv-no-such-locale", "tr_TR.UTF-8", ""}) {
        variables.Set(*locale ? std::vector<std::string>{std::string("LC_ALL=") + locale}
                              : std::vector<std::string>{});
        String_ForgetCaseLocale();
        EXPECT_EQ(Text("string_upper", {text}), upper) << "LC_ALL=" << locale;
        EXPECT_EQ(Text("string_lower", {text}), lower) << "LC_ALL=" << locale;
        EXPECT_EQ(Text("string_upper", {"\xC3\xA9t\xC3\xA9"}), "\xC3\x89T\xC3\x89") << "LC_ALL=" << locale;
        EXPECT_EQ(Text("string_lower", {"QUIT"}), "quit") << "LC_ALL=" << locale;
        EXPECT_EQ(Text("string_upper", {"quit"}), "QUIT") << "LC_ALL=" << locale;
        EXPECT_EQ(Text("string_lower", {Text("filename_ext", {"SAVE.INI"})}), ".ini") << "LC_ALL=" << locale;
        // The Turkish letters themselves map as Unicode's default does: İ to i, ı to I.
        EXPECT_EQ(Text("string_lower", {"\xC4\xB0"}), "i") << "LC_ALL=" << locale;
        EXPECT_EQ(Text("string_upper", {"\xC4\xB1"}), "I") << "LC_ALL=" << locale;
    }
    String_ForgetCaseLocale();
    EXPECT_EQ(Text("string", {1.5}), "1.50");
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

// Texts that end inside a character: every block is exactly the text's size, so a read past the
// terminator is caught by the address sanitizer.
TEST_F(StringFunctions, TruncatedCharactersStopAtTheTerminator) {
    const char* lone2 = "ab\xC3";    // two-byte lead with nothing after it
    const char* lone3 = "a\xE2\x82"; // three-byte lead with one continuation byte
    EXPECT_EQ(Real("string_length", {lone2}), 3);
    EXPECT_EQ(Real("string_length", {lone3}), 2);
    EXPECT_EQ(Text("string_copy", {lone2, 3, 5}), "\xC3");
    EXPECT_EQ(Text("string_char_at", {lone3, 2}), "\xE2\x82");
    EXPECT_EQ(Real("string_pos", {"x", lone3}), 0);
    EXPECT_EQ(Real("string_pos", {lone3, lone3}), 1);
    EXPECT_EQ(Real("ord", {"\xC3"}), 0xFFFD);
    EXPECT_EQ(Text("string_delete", {lone3, 2, 1}), "a");
    EXPECT_EQ(Text("string_replace_all", {lone2, "\xC3", "!"}), "ab!");
    EXPECT_EQ(Real("real", {"7\xE2"}), 7);
    // ansi_char makes such a text on its own.
    VMValue raw = Call("ansi_char", {200});
    EXPECT_EQ(Real("string_length", {raw}), 1);
    VMValue cut = Call("string_set_byte_at", {"ab", 2, 0xE3});
    EXPECT_EQ(Real("string_pos", {"b", cut}), 0);

    char block[3] = {'\xE2', '\x82', 0};
    const char* cursor = block;
    EXPECT_EQ(Utf8DecodeChar(&cursor), 0xFFFDu);
    EXPECT_EQ(cursor, block + 2); // on the terminator, not past it
    EXPECT_EQ(Utf8DecodeChar(&cursor), 0);
    EXPECT_EQ(cursor, block + 2); // and it stays there
}

// With the end in hand the decoder never reads at or past it, wherever a sequence is cut: walkers of
// counted text (no terminator) rely on it.
TEST_F(StringFunctions, DecoderStopsAtTheEndItIsGiven) {
    struct Case {
        std::string bytes; // read up to its size only
        std::vector<uint32_t> chars;
    } cases[] = {
        {"a\xE2\x82", {'a', 0xFFFD}},
        {"\xE2", {0xFFFD}},
        {"\xE0" "AB", {0xFFFD, 'A', 'B'}}, // a cut sequence never takes an ASCII byte
        {"\xF0\x9F\x98\x80", {0x1F600}},
        {"\xF0\x9F\x98", {0xFFFD}},
        {"\xF0\x9F", {0xFFFD}},
    };
    for (const Case& c : cases) {
        // An exact heap block: a read past the end is an error the sanitizer sees.
        std::unique_ptr<char[]> block(new char[c.bytes.size()]);
        std::memcpy(block.get(), c.bytes.data(), c.bytes.size());
        const char* cursor = block.get();
        const char* end = cursor + c.bytes.size();
        std::vector<uint32_t> got;
        while (cursor < end) got.push_back(Utf8DecodeChar(&cursor, end));
        EXPECT_EQ(got, c.chars);
        EXPECT_EQ(cursor, end);
        EXPECT_EQ(Utf8DecodeChar(&cursor, end), 0u);
        EXPECT_EQ(cursor, end);
    }
}

TEST_F(StringFunctions, Utf8HelpersRoundTripEveryPlane) {
    // Every code point a text can hold, in both encodings.
    for (uint32_t c = 1; c <= 0x10FFFF; c = c == 0xD7FF ? 0xE000 : c + 1) {
        char bytes[kUtf8Longest];
        char* out = bytes;
        Utf8EncodeChar(&out, c);
        const char* in = bytes;
        uint16_t units[3] = {};
        Utf16EncodeChar(units, c);
        const uint16_t* at = units;
        if (Utf8DecodeChar(&in, out) != c || in != out || Utf16DecodeChar(&at) != c) {
            ADD_FAILURE() << std::hex << c;
            break;
        }
    }
    for (uint32_t c : {0x41u, 0xE9u, 0x7FFu, 0x800u, 0x20ACu, 0xFFFFu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
        char buffer[kUtf8Longest] = {};
        char* out = buffer;
        Utf8EncodeChar(&out, c);
        EXPECT_EQ(out - buffer, Utf8EncodedSize(c));
        const char* in = buffer;
        EXPECT_EQ(Utf8DecodeChar(&in), c);
        EXPECT_EQ(in, out);
        uint16_t units[2] = {};
        int n = Utf16EncodeChar(units, c);
        EXPECT_EQ(n, c > 0xFFFF ? 2 : 1);
        const uint16_t terminated[3] = {units[0], n == 2 ? units[1] : uint16_t(0), 0};
        const uint16_t* at = terminated;
        EXPECT_EQ(Utf16DecodeChar(&at), c);
        EXPECT_EQ(at, terminated + n);
    }
    // Numbers that name no character are written as U+FFFD.
    for (uint32_t c : {0xD800u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
        char buffer[kUtf8Longest] = {};
        char* out = buffer;
        Utf8EncodeChar(&out, c);
        EXPECT_EQ(std::string(buffer, out), "\xEF\xBF\xBD") << c;
        EXPECT_EQ(Utf8EncodedSize(c), 3);
    }
    // A lone unit of a pair is U+FFFD and leaves the next unit alone.
    const uint16_t lone[] = {0xD83D, 'x', 0xDE00, 0};
    const uint16_t* at = lone;
    EXPECT_EQ(Utf16DecodeChar(&at), 0xFFFDu);
    EXPECT_EQ(Utf16DecodeChar(&at), uint32_t('x'));
    EXPECT_EQ(Utf16DecodeChar(&at), 0xFFFDu);
    EXPECT_EQ(Utf16DecodeChar(&at), 0u);
    EXPECT_EQ(at, lone + 3);
    EXPECT_LT(Utf8CompareN("ab", "ac", 2), 0);
    EXPECT_EQ(Utf8CompareN("ab", "abc", 2), 0);
    EXPECT_EQ(Utf8CompareN("ab", "a", 2), 'b');
    EXPECT_EQ(Utf8StripNonAscii(""), nullptr);
}

// Every sequence of up to four bytes from an alphabet of each kind of byte (ASCII, continuation bytes
// at the edges of every lead's range, every kind of lead), followed by "b": the decoder cuts it into
// characters that each start with its only byte that is no continuation byte, a character whose bytes
// are not the encoding of its code point is U+FFFD (the round trip above has every encoding decode to
// its code point), and the b always comes out last.
TEST_F(StringFunctions, EveryShortSequenceDecodesIntoWholeCharacters) {
    const unsigned char kBytes[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2,
                                    0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF7, 0xF8, 0xFF};
    const size_t k = sizeof kBytes;
    auto continuation = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    std::string text;
    for (size_t length = 1; length <= 4; ++length) {
        size_t total = 1;
        for (size_t i = 0; i < length; ++i) total *= k;
        for (size_t n = 0; n < total; ++n) {
            text.clear();
            for (size_t i = 0, m = n; i < length; ++i, m /= k) text += static_cast<char>(kBytes[m % k]);
            text += 'b';
            const char* p = text.c_str();
            const char* end = p + text.size();
            uint32_t last = 0;
            int count = 0;
            bool ok = true;
            while (p < end && ok) {
                const char* from = p;
                last = Utf8DecodeChar(&p, end);
                ++count;
                ok = p > from;
                for (const char* q = from + 1; ok && q < p; ++q) ok = continuation(static_cast<unsigned char>(*q));
                char again[kUtf8Longest];
                char* out = again;
                Utf8EncodeChar(&out, last);
                bool canonical = std::string(from, p) == std::string(again, out);
                ok = ok && (canonical || last == kReplacementChar);
            }
            ok = ok && last == 'b' && p == end && Utf8Length(text.c_str()) == count;
            if (!ok) {
                std::string hex;
                for (unsigned char c : text) hex += " " + std::to_string(c);
                ADD_FAILURE() << "bytes" << hex;
                return;
            }
        }
    }
}

// A character beyond U+FFFF (four bytes) is one character to every string member: "a😀b" is three
// characters and the b stays where it is.
TEST_F(StringFunctions, FourByteCharactersAreOneCharacter) {
    const std::string g = "\xF0\x9F\x98\x80";      // U+1F600
    const std::string d = "\xF0\x90\x90\xA8";      // U+10428, a small letter of a script beyond U+FFFF
    const std::string D = "\xF0\x90\x90\x80";      // U+10400, its capital
    const std::string agb = "a" + g + "b";
    std::vector<TextCase> texts = {
        {"string_char_at", {agb, 2}, g},
        {"string_char_at", {agb, 3}, "b"},
        {"string_copy", {agb, 2, 2}, g + "b"},
        {"string_copy", {g + g + g, 2, 1}, g},
        {"string_insert", {"X", agb, 3}, "a" + g + "Xb"},
        {"string_insert", {g, "ab", 2}, agb},
        {"string_delete", {agb, 2, 1}, "ab"},
        {"string_delete", {g + "b" + g, 1, 2}, g},
        {"string_replace_all", {g + "a" + g, g, "-"}, "-a-"},
        {"string_replace", {agb, "b", g}, "a" + g + g},
        {"string_upper", {"a" + g + d + "b"}, "A" + g + D + "B"},
        {"string_lower", {"A" + g + D}, "a" + g + d},
        {"string_lettersdigits", {"a" + g + "1"}, "a1"},
        {"chr", {0x1F600}, g},
        {"chr", {0x10FFFF}, "\xF4\x8F\xBF\xBF"},
        {"chr", {0x110000}, "\xEF\xBF\xBD"}, // no character: U+FFFD
        {"chr", {0xD83D}, "\xEF\xBF\xBD"},
    };
    for (const TextCase& c : texts) {
        EXPECT_EQ(Text(c.name, c.args), c.expected) << c.name << " " << c.expected;
        EXPECT_EQ(printed, "") << c.name;
    }
    std::vector<StringRealCase> numbers = {
        {"string_length", {agb}, 3},
        {"string_length", {g + g}, 2},
        {"string_byte_length", {agb}, 6},
        {"string_pos", {"b", agb}, 3},
        {"string_pos", {g, agb}, 2},
        {"string_pos", {g + "b", "a" + g + g + "b"}, 3},
        {"string_ord_at", {agb, 2}, 0x1F600},
        {"string_ord_at", {agb, 3}, 'b'},
        {"ord", {g}, 0x1F600},
        {"ord", {Text("chr", {0x1F600})}, 0x1F600},
        {"string_count", {g, g + "a" + g}, 2},
        {"string_byte_at", {agb, 2}, -16}, // 0xF0
        {"real", {g + "5"}, 5},
    };
    for (const StringRealCase& c : numbers) EXPECT_EQ(Real(c.name, c.args), c.expected) << c.name;
}

// A malformed sequence is one character, U+FFFD, and never takes in the character after it; each
// character keeps its own bytes, so the pieces put together give the text back.
TEST_F(StringFunctions, AMalformedSequenceIsOneReplacementCharacter) {
    constexpr uint32_t R = 0xFFFD;
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<uint32_t> chars;
    } cases[] = {
        {"stray continuation", "a\x80" "b", {'a', R, 'b'}},
        {"two strays", "\x80\xBF", {R, R}},
        {"cut by the end", "a\xC3", {'a', R}},
        {"cut three-byte", "a\xE2\x82" "b", {'a', R, 'b'}},
        {"cut four-byte", "a\xF0\x9F\x98" "b", {'a', R, 'b'}},
        {"cut four-byte at the end", "a\xF0\x9F\x98", {'a', R}},
        {"cut by a lead", "a\xE2\xC3\x97", {'a', R, 0xD7}},
        {"overlong two-byte", "a\xC0\x80" "b", {'a', R, 'b'}},
        {"overlong three-byte", "a\xE0\x80\xAF" "b", {'a', R, 'b'}},
        {"overlong four-byte", "a\xF0\x80\x80\xAF" "b", {'a', R, 'b'}},
        {"surrogate", "a\xED\xA0\x80" "b", {'a', R, 'b'}},
        {"surrogate pair", "a\xED\xA0\xBD\xED\xB8\x80" "b", {'a', R, R, 'b'}},
        {"beyond U+10FFFF", "a\xF4\x90\x80\x80" "b", {'a', R, 'b'}},
        {"lead F5", "a\xF5\x80\x80\x80" "b", {'a', R, 'b'}},
        {"lead FF", "a\xFF" "b", {'a', R, 'b'}},
        {"lead FE then a stray", "a\xFE\x80" "b", {'a', R, R, 'b'}},
        {"U+FFFD itself", "\xEF\xBF\xBD" "b", {R, 'b'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = static_cast<int>(c.chars.size());
        EXPECT_EQ(Real("string_length", {c.bytes}), n);
        std::string joined;
        for (int i = 1; i <= n; ++i) {
            EXPECT_EQ(Real("string_ord_at", {c.bytes, i}), c.chars[size_t(i - 1)]) << i;
            joined += Text("string_char_at", {c.bytes, i});
        }
        EXPECT_EQ(joined, c.bytes);
        EXPECT_EQ(Text("string_copy", {c.bytes, 1, n}), c.bytes);
        EXPECT_EQ(Real("ord", {c.bytes}), c.chars[0]);
        if (c.chars.back() == 'b') {
            EXPECT_EQ(Real("string_pos", {"b", c.bytes}), n);
        }
        // Case mapping keeps what it does not map byte for byte.
        std::string upper = c.bytes;
        if (upper[0] == 'a') upper[0] = 'A';
        if (upper.back() == 'b') upper.back() = 'B';
        EXPECT_EQ(Text("string_upper", {c.bytes}), upper);
    }
    // Finding and replacing tell malformed sequences apart by their bytes.
    EXPECT_EQ(Real("string_pos", {"\x80", "\xFF\x80"}), 2);
    EXPECT_EQ(Real("string_pos", {"\xEF\xBF\xBD", "\x80"}), 0);
    EXPECT_EQ(Text("string_replace_all", {"\xFF\x80\x80", "\x80", "x"}), "\xFFxx");
}

// A text known to be plain ASCII (its block marked) answers as any text does, and the pieces and
// repeats made of it are known as such in turn. (Where the heap put the argument's block at the start
// of a page its mark is not read, and what is made of it is not known either.)
TEST_F(StringFunctions, PlainAsciiTextsAnswerAsAnyTextAndPassTheMarkOn) {
    bool known = false; // the argument's mark was read
    auto text = [&known](const char* t, bool mark) {
        VMValue v = MakeString(t);
        if (mark) String_NoteAscii(v.str, std::strlen(t));
        EXPECT_EQ(String_KnownAsciiLength(v.str), mark ? ExpectedKnownLength(v.str, static_cast<int>(std::strlen(t))) : -1) << t;
        known = String_KnownAsciiLength(v.str) >= 0;
        return Arg(v);
    };
    struct Case {
        const char* name;
        const char* text;
        std::vector<double> numbers;
        std::string expected; // a text, or a number's digits
        const char* report = nullptr;
    };
    const Case cases[] = {
        {"string_copy", "abcdef", {2, 3}, "bcd"},
        {"string_copy", "abcdef", {0, 99}, "abcdef"},
        {"string_copy", "abcdef", {7, 4}, ""},
        {"string_copy", "abc", {5, 1}, "", "string_copy(abc, 5, 1): Index is out of bounds"},
        {"string_repeat", "ab", {3}, "ababab"},
        {"string_repeat", "ab", {1}, "ab"},
        {"string_repeat", "ab", {0}, ""},
        {"string_ord_at", "abc", {1}, "97"},
        {"string_ord_at", "abc", {-4}, "97"},
        {"string_ord_at", "abc", {3}, "99"},
        {"string_ord_at", "abc", {4}, "-1"},
        {"string_ord_at", "", {1}, "-1"},
    };
    for (const Case& c : cases) {
        for (bool mark : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + "(" + c.text + ")" + (mark ? " marked" : ""));
            std::vector<Arg> args{text(c.text, mark)};
            for (double d : c.numbers) args.emplace_back(d);
            VMValue r = Call(c.name, args);
            if (r.kind == VALUE_REAL) {
                EXPECT_EQ(ValueToString(r), c.expected);
            } else {
                ASSERT_EQ(r.kind, VALUE_STRING);
                EXPECT_EQ(std::string(r.str), c.expected);
                if (known && !c.expected.empty()) {
                    EXPECT_EQ(String_KnownAsciiLength(r.str), ExpectedKnownLength(r.str, static_cast<int>(c.expected.size())));
                }
            }
            if (c.report) {
                EXPECT_TRUE(Reported(c.report)) << printed;
            }
            FreeValue(&r);
        }
    }
}

// The walkers step over plain ASCII a whole aligned block at a time: from every alignment, with a
// character of two to four bytes or a malformed one anywhere, or one cut short by the end, they count
// and find characters exactly as a walk of one character at a time does.
TEST_F(StringFunctions, AsciiBlocksAreWalkedAsSingleCharacters) {
    auto walkLength = [](const char* t) {
        int n = 0;
        for (; *t; ++n) t += Utf8CharBytes(t);
        return n;
    };
    auto walkAt = [](const char* t, int64_t k) {
        for (int64_t i = 0; i < k && *t; ++i) t += Utf8CharBytes(t);
        return std::string(t, static_cast<size_t>(Utf8CharBytes(t)));
    };
    alignas(64) static char buffer[512];
    struct Insert {
        const char* bytes;
        bool whole; // false: a sequence cut short, put only at the end where the terminator cuts it
    };
    const Insert kInserts[] = {{"", false},          {"\xC3\xA9", true},         {"\xE2\x82\xAC", true},
                               {"\xF0\x9F\x98\x80", true}, {"\x80", true},             {"\xED\xA0\x80", true},
                               {"\xC3", false},       {"\xE2\x82", false},        {"\xF0\x9F\x98", false}};
    for (size_t offset : {0, 1, 7, 15, 16, 48}) {
        for (size_t length : {0, 1, 15, 16, 17, 63, 64, 65, 127, 130, 200}) {
            for (const Insert& insert : kInserts) {
                for (size_t at : {size_t{0}, length / 2, length ? length - 1 : 0, length}) {
                    if (!insert.whole && at != length) continue;
                    std::string text(length, 'a');
                    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
                    text.insert(at, insert.bytes);
                    std::memcpy(buffer + offset, text.c_str(), text.size() + 1);
                    const char* p = buffer + offset;
                    std::string where = "offset " + std::to_string(offset) + " length " +
                                        std::to_string(length) + " at " + std::to_string(at) + " insert " +
                                        std::to_string(std::strlen(insert.bytes));
                    ASSERT_EQ(Utf8Length(p), walkLength(p)) << where;
                    for (int64_t k : {0, 1, 15, 16, 17, 47, 63, 64, 65, 100, 199, 200, 201, 250}) {
                        VMValue args[2] = {MakeReal(0), MakeReal(static_cast<double>(k + 1))};
                        args[0].kind = VALUE_STRING;
                        args[0].str = const_cast<char*>(p);
                        char scratch[8];
                        ASSERT_EQ(StringCharAtText(2, args, scratch), walkAt(p, k)) << where << " k " << k;
                    }
                }
            }
        }
    }
    // Where the skip stops: at the count, the terminator, a byte above 127, or at once when not aligned.
    std::memset(buffer, 'a', 130);
    buffer[130] = 0;
    struct Skip {
        size_t start;
        int64_t most;
        size_t stop;
    };
    const Skip skips[] = {{0, 0, 0},     {0, 20, 20},    {0, 64, 64}, {0, 65, 65},     {0, 129, 129},
                          {0, 999, 130}, {16, 999, 130}, {3, 999, 3}, {112, 999, 130}, {128, 1, 129}};
    for (const Skip& k : skips)
        EXPECT_EQ(Utf8SkipAscii(buffer + k.start, k.most) - buffer, static_cast<ptrdiff_t>(k.stop))
            << k.start << " " << k.most;
    buffer[70] = '\xC3';
    EXPECT_EQ(Utf8SkipAscii(buffer, 999) - buffer, 70);
}

// A text that ends on the last byte of a page, before one that cannot be read: the block reads stay
// inside the page.
TEST_F(StringFunctions, TextsEndingAtAPageEndAreWalkedInsideIt) {
    long page = sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
    for (int length : {0, 1, 15, 16, 31, 63, 64, 65, 100, 127, 128}) {
        char* text = pages + page - length - 1;
        std::memset(text, 'x', static_cast<size_t>(length));
        text[length] = 0;
        EXPECT_EQ(Utf8Length(text), length);
        VMValue args[2] = {MakeReal(0), MakeReal(length + 5)};
        args[0].kind = VALUE_STRING;
        args[0].str = text;
        char scratch[8];
        EXPECT_STREQ(StringCharAtText(2, args, scratch), "");
    }
    munmap(pages, 2 * page);
}

} // namespace
