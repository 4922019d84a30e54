#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "foundation/ini_file.h"
#include "foundation/memory.h"
#include "player_settings.h"
#include "save_area_fixture.h"
#include "test_support.h"

namespace {

std::string SerialiseText(IniFile& ini) {
    char* text = ini.Serialise();
    std::string s = text;
    MemoryManager::Free(text);
    return s;
}

// Every section and every key reads find, with its value. A header the text ended in is closed when
// something is added after it: a section with a line break in its name and no keys is left out.
IniContents ReadsOf(const IniFile& ini) {
    IniContents reads = ini.Contents();
    std::erase_if(reads, [](const auto& s) {
        return s.second.empty() && s.first.find_first_of("\r\n") != std::string::npos;
    });
    return reads;
}

const char kFixture[] = "\xEF\xBB\xBF"
                        "before=ignored\r\n"
                        "[a]\r\n"
                        "x=1\r\n"
                        "; a comment line\n"
                        "y = 1 ; note\r\n"
                        "z = 'a b'  # c\r\n"
                        "q=\"  p q  \" trailing\r\n"
                        "empty=\r\n"
                        "hashed=#not a value\r\n"
                        "x=2\r\n"
                        "#c\n"
                        "w=3\r\n"
                        "[b]\r\n"
                        "n = -12abc\r\n"
                        "last=";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(IniFile, ParsesCommentsQuotesAndDuplicates) {
    IniFile ini;
    ASSERT_TRUE(ini.OpenFromString(kFixture));
    struct Case {
        const char* section;
        const char* key;
        const char* value; // null: no such key
    } cases[] = {{"a", "x", "2"},         {"a", "y", "1"},          {"a", "z", "a b"},  {"a", "q", "  p q"},
                 {"a", "empty", nullptr}, {"a", "hashed", nullptr}, {"a", "w", "3"},    {"b", "n", "-12abc"},
                 {"b", "last", ""},       {"a", "before", nullptr}, {"A", "x", nullptr}};
    for (const auto& c : cases) {
        const char* got = ini.ReadString(c.section, c.key, nullptr);
        if (c.value)
            EXPECT_STREQ(got, c.value) << c.section << "." << c.key;
        else
            EXPECT_EQ(got, nullptr) << c.section << "." << c.key;
    }
    EXPECT_EQ(ini.ReadInt("b", "n", 5), -12);
    EXPECT_EQ(ini.ReadInt("b", "missing", 5), 5);
    EXPECT_EQ(ini.ReadInt("a", "z", 5), 0);
    ini.WriteString("b", "big", "99999999999");
    EXPECT_EQ(ini.ReadInt("b", "big", 0), 2147483647);
}

// Quoted values a person wrote read as they always did; only a closing quote followed at once by
// another quote, which no one writes on purpose, now goes on with a second part.
TEST(IniFile, HandWrittenQuotesReadAsBefore) {
    struct Case {
        const char* line;
        const char* value;
    } cases[] = {
        {"k = \"a b  \"", "a b"},
        {"k = '  lead'", "  lead"},
        {"k='x' # c", "x"},
        {"k=\"a\" \"b\"", "a"},
        {"k=\"a\" 'b'", "a"},
        {"k=\"open  ", "open"},
        {"k=\"say 'hi'\"", "say 'hi'"},
        {"k='a;b#c'", "a;b#c"},
        {"k=\"\"", ""},
        {"k=\"\" ; c", ""},
        {"k=C:\\games\\x", "C:\\games\\x"},
        {"k=\"a\"'b'", "ab"},
        {"k=\"a \"\"\"", "a "}, // parts: the game's own form
    };
    for (const Case& c : cases) {
        for (const char* end : {"\r\n", ""}) {
            IniFile ini;
            ini.OpenFromString(("[s]\r\n" + std::string(c.line) + end).c_str());
            EXPECT_STREQ(ini.ReadString("s", "k", "(none)"), c.value) << c.line;
        }
    }
}

TEST(IniFile, TextIsWrittenBackAsItWasRead) {
    for (const char* text : {"", "x=1\r\ny=2\r\n", "[unclosed\r\nx=1", kFixture, kPlayerSettings,
                             "[a]\nx=1\n[a]\nx=2", "\xEF\xBB\xBF", "[a] junk\r\n[b]x='1'\"2\" tail"}) {
        IniFile ini;
        EXPECT_TRUE(ini.OpenFromString(text));
        EXPECT_EQ(SerialiseText(ini), text);
        // A write of a value that the key holds already keeps every byte too.
        if (const char* v = ini.ReadString("a", "x", nullptr)) {
            std::string same = v;
            ini.WriteString("a", "x", same.c_str());
            EXPECT_EQ(SerialiseText(ini), text);
        }
    }
}

// The settings file after the game's one write differs from the player's only in that value, save
// after save; a second occurrence of a section is read with the first.
TEST(IniFile, APlayersEditsSurviveTheGamesWrites) {
    IniFile ini;
    ini.OpenFromString(kPlayerSettings);
    EXPECT_STREQ(ini.ReadString("audio", "volume", "-"), "0.5");
    EXPECT_STREQ(ini.ReadString("audio", "music", "-"), "0.25");
    EXPECT_STREQ(ini.ReadString("audio", "sfx", "-"), "0.75");
    EXPECT_STREQ(ini.ReadString("video", "fullscreen", "-"), "1");
    EXPECT_STREQ(ini.ReadString("audio", "empty", "-"), "-");  // no value: no key, as before
    EXPECT_STREQ(ini.ReadString("video", "colour", "-"), "-"); // "#" starts a comment, as before
    EXPECT_STREQ(ini.ReadString("audio", "version", "-"), "-");

    ini.WriteString("audio", "volume", "0.800000");
    std::string once = SerialiseText(ini);
    EXPECT_EQ(once, Replaced(kPlayerSettings, "volume = 0.5 ", "volume = 0.800000 "));
    ini.WriteString("audio", "sfx", "1.000000");
    EXPECT_EQ(SerialiseText(ini), Replaced(once, "sfx = 0.75", "sfx = 1.000000"));

    IniFile again;
    again.OpenFromString(SerialiseText(ini).c_str());
    EXPECT_STREQ(again.ReadString("audio", "volume", "-"), "0.800000");
    EXPECT_STREQ(again.ReadString("audio", "sfx", "-"), "1.000000");
}

// Where each change lands, and that nothing else moves.
TEST(IniFile, ChangesLandWhereAPersonLooksForThem) {
    enum Op { kWrite, kDeleteKey, kDeleteSection };
    struct Step {
        Op op;
        const char* section;
        const char* key;
        const char* value;
    };
    struct Case {
        const char* text;
        std::vector<Step> steps;
        const char* written;
    } cases[] = {
        // A new key after the last key of the section's last header, a new section at the end.
        {kPlayerSettings,
         {{kWrite, "audio", "lang", "en"}, {kWrite, "net", "port", "7"}},
         "\xEF\xBB\xBF; settings of the game\r\nversion = 3\r\n\r\n[audio]\r\n# volumes go from 0 to 1\r\n"
         "volume = 0.5   ; master\r\nmusic=0.25\r\nempty=\r\n\r\n[video]\r\ncolour = #ff8800\r\n"
         "fullscreen = 1 # yes\r\n\r\n[audio]\r\nsfx = 0.75\r\nlang=\"en\"\r\n[net]\r\nport=\"7\"\r\n"},
        // A deleted key goes with its comment; a deleted section with every header of it.
        {kPlayerSettings,
         {{kDeleteKey, "audio", "volume", nullptr}, {kDeleteSection, "video", nullptr, nullptr}},
         "\xEF\xBB\xBF; settings of the game\r\nversion = 3\r\n\r\n[audio]\r\n# volumes go from 0 to 1\r\n"
         "music=0.25\r\nempty=\r\n\r\n\r\n[audio]\r\nsfx = 0.75\r\n"},
        {kPlayerSettings,
         {{kDeleteSection, "audio", nullptr, nullptr}, {kWrite, "audio", "volume", "1"}},
         "\xEF\xBB\xBF; settings of the game\r\nversion = 3\r\n\r\nempty=\r\n\r\n[video]\r\ncolour = "
         "#ff8800\r\n"
         "fullscreen = 1 # yes\r\n\r\n[audio]\r\nvolume=\"1\"\r\n"},
        // The file's own line ends; a last line without one gets one before anything is added.
        {"[a]\nx=1", {{kWrite, "a", "y", "2"}, {kWrite, "b", "z", "3"}}, "[a]\nx=1\ny=\"2\"\n[b]\nz=\"3\"\n"},
        {"[a]\rx=1\r", {{kWrite, "a", "y", "2"}}, "[a]\rx=1\ry=\"2\"\r"},
        // A value a person wrote bare stays bare while it can; quoted ones stay quoted.
        {"[a]\r\nx = 1 ; c\r\ny='2' # c\r\n",
         {{kWrite, "a", "x", "5"}, {kWrite, "a", "y", "6"}},
         "[a]\r\nx = 5 ; c\r\ny=\"6\" # c\r\n"},
        {"[a]\r\nx = 1 ; c\r\n", {{kWrite, "a", "x", "a;b"}}, "[a]\r\nx = \"a;b\" ; c\r\n"},
        // Keys of a section with none go after its header's line, or right after the "]" when the
        // line holds more that the reader would take for the next key's name.
        {"[a] ; c\r\n\r\n[b]\r\n", {{kWrite, "a", "k", "v"}}, "[a] ; c\r\nk=\"v\"\r\n\r\n[b]\r\n"},
        {"[a][b]\r\n", {{kWrite, "a", "k", "v"}}, "[a]\r\nk=\"v\"\r\n[b]\r\n"},
        {"[a] junk\r\ne=\r\n[b]\r\n", {{kWrite, "a", "k", "v"}}, "[a]\r\nk=\"v\"\r\n junk\r\ne=\r\n[b]\r\n"},
        {"[a][b]\r\nx=1\r\n", {{kDeleteSection, "a", nullptr, nullptr}}, "[b]\r\nx=1\r\n"},
        {"[a][b]\r\nx=1\r\n", {{kDeleteSection, "b", nullptr, nullptr}}, "[a]\r\n"},
        {"[a]x=1\r\ny=2\r\n", {{kDeleteKey, "a", "x", nullptr}}, "[a]\r\ny=2\r\n"},
        // Deleting a key removes every line of that name in the section.
        {"[a]\r\nx=1\r\n[b]\r\n[a]\r\nx=2\r\nx=3\r\n",
         {{kDeleteKey, "a", "x", nullptr}},
         "[a]\r\n[b]\r\n[a]\r\n"},
        // A write goes to the line reads answer from.
        {"[a]\r\nx=1\r\ny=1\r\n[a]\r\nx=2\r\n",
         {{kWrite, "a", "x", "9"}, {kWrite, "a", "y", "8"}},
         "[a]\r\nx=1\r\ny=8\r\n[a]\r\nx=9\r\n"},
        // How a text ends: what is added after it must not change what the end reads.
        {"[a]\r\nk=", {{kWrite, "b", "x", "1"}}, "[a]\r\nk=\"\"\r\n[b]\r\nx=\"1\"\r\n"},
        {"[a]\r\nk= ;c", {{kWrite, "a", "x", "1"}}, "[a]\r\nk=\"\" ;c\r\nx=\"1\"\r\n"},
        {"[a]\r\nx=1\r\njunk", {{kWrite, "b", "y", "1"}}, "[a]\r\nx=1\r\njunk\r\n=\r\n[b]\r\ny=\"1\"\r\n"},
        {"[a]\r\nx=1\r\n[open", {{kWrite, "b", "y", "1"}}, "[a]\r\nx=1\r\n[open\r\n]\r\n[b]\r\ny=\"1\"\r\n"},
        {"\xEF\xBB\xBF", {{kWrite, "a", "x", "1"}}, "\xEF\xBB\xBF\r\n[a]\r\nx=\"1\"\r\n"},
        {"", {{kWrite, "a", "x", "1"}, {kWrite, "a", "y", ""}}, "[a]\r\nx=\"1\"\r\ny=\"\"\r\n"},
    };
    for (const Case& c : cases) {
        IniFile ini;
        ini.OpenFromString(c.text);
        for (const Step& s : c.steps) {
            if (s.op == kWrite)
                EXPECT_TRUE(ini.WriteString(s.section, s.key, s.value));
            else if (s.op == kDeleteKey)
                EXPECT_TRUE(ini.DeleteKey(s.section, s.key));
            else
                EXPECT_TRUE(ini.DeleteSection(s.section));
        }
        auto reads = ReadsOf(ini);
        EXPECT_EQ(SerialiseText(ini), c.written) << c.text;
        EXPECT_TRUE(ini.KeptLayout()) << c.text;
        IniFile again;
        again.OpenFromString(c.written);
        EXPECT_EQ(ReadsOf(again), reads) << c.written;
    }
}

TEST(IniFile, ASectionWrittenTwiceIsOneSection) {
    IniFile ini;
    ini.OpenFromString("[a]\r\nx=1\r\ny=1\r\n[b]\r\nz=1\r\n[a]\r\nx=2\r\n");
    EXPECT_STREQ(ini.ReadString("a", "x", ""), "2");
    EXPECT_STREQ(ini.ReadString("a", "y", ""), "1");
    IniContents contents = ini.Contents();
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(contents[0], (IniContents::value_type{"a", {{"y", "1"}, {"x", "2"}}}));
    EXPECT_TRUE(ini.DeleteKey("a", "x"));
    EXPECT_EQ(ini.ReadString("a", "x", nullptr), nullptr); // the first x goes too
    EXPECT_FALSE(ini.DeleteKey("a", "x"));
    EXPECT_TRUE(ini.DeleteSection("a"));
    EXPECT_FALSE(ini.FindSection("a"));
    EXPECT_FALSE(ini.DeleteSection("a"));
    EXPECT_EQ(SerialiseText(ini), "[b]\r\nz=1\r\n");
}

// Files from older editors end their lines with a lone CR: CR, LF and CR LF each end a line, alike or
// mixed in one file, and a file written back keeps its own line ends.
TEST(IniFile, EveryKindOfLineEndEndsALine) {
    const char* lines[] = {"; settings of a web server, edited by hand",
                           "[PHP]",
                           "engine = On",
                           "short_open_tag =",
                           "precision = 14",
                           "disable_functions =",
                           "[Date]",
                           "date.timezone =",
                           ";date.default_latitude = 31.7667",
                           "[mail function]",
                           "SMTP = localhost",
                           "sendmail_from =",
                           "[Session]",
                           "session.name = PHPSESSID ; the cookie",
                           "k=",
                           "[last]",
                           "x = 'a b' # c",
                           "y=2"};
    const IniContents expected = {{"PHP", {{"engine", "On"}, {"precision", "14"}}},
                                  {"Date", {}},
                                  {"mail function", {{"SMTP", "localhost"}}},
                                  {"Session", {{"session.name", "PHPSESSID"}}},
                                  {"last", {{"x", "a b"}, {"y", "2"}}}};
    std::mt19937 random(7);
    for (const char* end : {"\n", "\r\n", "\r", "mixed"}) {
        std::string text;
        for (const char* line : lines) {
            const char* ends[] = {"\n", "\r\n", "\r"};
            text += std::string(line) + (std::string(end) == "mixed" ? ends[random() % 3] : end);
        }
        IniFile ini;
        ini.OpenFromString(text.c_str());
        EXPECT_EQ(ini.Contents(), expected) << end;
        EXPECT_EQ(SerialiseText(ini), text) << end;
        if (std::string(end) == "mixed") continue;
        // The game's changes: the new lines end as the file's do, and read back.
        ini.WriteString("PHP", "precision", "17");
        ini.WriteString("PHP", "memory_limit", "128M");
        ini.WriteString("new", "k", "v");
        std::string written = SerialiseText(ini);
        std::string want = Replaced(text, "precision = 14", "precision = 17");
        want = Replaced(want, std::string("disable_functions =") + end,
                        std::string("memory_limit=\"128M\"") + end + "disable_functions =" + end);
        EXPECT_EQ(written, want + "[new]" + end + "k=\"v\"" + end);
        IniFile again;
        again.OpenFromString(written.c_str());
        EXPECT_STREQ(again.ReadString("PHP", "memory_limit", "-"), "128M") << end;
        EXPECT_STREQ(again.ReadString("last", "y", "-"), "2") << end;
        EXPECT_STREQ(again.ReadString("new", "k", "-"), "v") << end;
    }
    // A name the text ends in is closed off on a line of its own, with the file's own line end.
    IniFile open;
    open.OpenFromString("[a]\rx=1\rjunk");
    open.WriteString("b", "y", "1");
    EXPECT_EQ(SerialiseText(open), "[a]\rx=1\rjunk\r=\r[b]\ry=\"1\"\r");
}

TEST(IniFile, WrittenValuesReadBackAndSerialiseQuoted) {
    IniFile ini;
    ini.OpenFromString("[a]\r\nold=1\r\n");
    EXPECT_FALSE(ini.Changed());
    EXPECT_TRUE(ini.WriteString("a", "x", "hello"));
    EXPECT_TRUE(ini.WriteString("s", "n", "42"));
    EXPECT_TRUE(ini.WriteString("a", "old", nullptr));
    EXPECT_TRUE(ini.Changed());
    EXPECT_STREQ(ini.ReadString("a", "x", ""), "hello");
    EXPECT_EQ(ini.ReadInt("s", "n", 0), 42);
    EXPECT_EQ(SerialiseText(ini), "[a]\r\nold=\"\"\r\nx=\"hello\"\r\n[s]\r\nn=\"42\"\r\n");
    EXPECT_FALSE(ini.Changed());

    EXPECT_TRUE(ini.DeleteKey("a", "x"));
    EXPECT_FALSE(ini.DeleteKey("a", "x"));
    EXPECT_TRUE(ini.DeleteSection("s"));
    EXPECT_FALSE(ini.DeleteSection("s"));
    EXPECT_FALSE(ini.WriteString(nullptr, "k", "v"));
    EXPECT_EQ(SerialiseText(ini), "[a]\r\nold=\"\"\r\n");
}

// Every value the game can write reads back equal, beside a person's lines that keep reading as they did.
TEST(IniFile, WhatTheGameWritesReadsBackTheSame) {
    const char* values[] = {
        "{\"name\":\"Bob's sword\",\"n\":1}",
        "it's \"fine\"; really",
        "a # b ; c",
        "#hash",
        ";semi",
        "  both ends  ",
        "\ttabs\t",
        "trailing ",
        "",
        " ",
        "\"",
        "'",
        "\"'",
        "'\" ",
        "\"quoted\"",
        "'single'",
        "x'y\"z'w\"",
        "= [x] ]",
        "C:\\saves\\slot 1\\",
        "\xEF\xBB\xBF"
        "bom",
        "caf\xC3\xA9",
    };
    const std::string person = "; kept\r\n[s]\r\nbare = 1 ; note\r\nquoted='2' # c\r\nother=\"o\"\r\n";
    for (const char* v : values) {
        IniFile ini;
        ini.OpenFromString(person.c_str());
        // Over a bare value, over a quoted one, as a new key and in a new section.
        for (const char* key : {"bare", "quoted", "new"}) ASSERT_TRUE(ini.WriteString("s", key, v)) << v;
        ASSERT_TRUE(ini.WriteString("t", "k", v));
        EXPECT_STREQ(ini.ReadString("s", "bare", ""), v);
        std::string text = SerialiseText(ini);
        EXPECT_TRUE(ini.KeptLayout());
        IniFile again;
        again.OpenFromString(text.c_str());
        for (const char* key : {"bare", "quoted", "new"})
            EXPECT_STREQ(again.ReadString("s", key, "-"), v) << text;
        EXPECT_STREQ(again.ReadString("t", "k", "-"), v) << text;
        EXPECT_STREQ(again.ReadString("s", "other", "-"), "o") << text;
        EXPECT_EQ(text.rfind("; kept\r\n[s]\r\nbare = ", 0), 0u) << text;
    }
}

TEST(IniFile, WhatTheTextCannotHoldIsRefusedWithALine) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* line;
    } cases[] = {
        {"s", "k", "two\nlines",
         "Cannot write key \"k\" of section \"s\" to an INI file: a value cannot hold a line break\n"},
        {"s", "k", "cr\r",
         "Cannot write key \"k\" of section \"s\" to an INI file: a value cannot hold a line break\n"},
        {"a]b", "k", "1",
         "Cannot write key \"k\" of section \"a]b\" to an INI file: a section name cannot hold \"]\" or a "
         "line break\n"},
        {"s", "a=b", "1", nullptr},
        {"s", " lead", "1", nullptr},
        {"s", "[z", "1", nullptr},
        {"s", "trail ", "1", nullptr},
        {"s", "#c", "1", nullptr},
        {"s", ";c", "1", nullptr},
        {"s", "end;", "1", nullptr},
        {"s", "x\ny", "1", nullptr},
    };
    for (const Case& c : cases) {
        IniFile ini;
        ini.OpenFromString("[s]\r\nk=1\r\n");
        bool written = true;
        std::string printed = CaptureStdout([&] { written = ini.WriteString(c.section, c.key, c.value); });
        EXPECT_FALSE(written) << c.key;
        std::string line =
            c.line ? c.line
                   : "Cannot write key \"" + std::string(c.key) +
                         "\" of section \"s\" to an INI file: a key "
                         "name cannot hold \"=\" or a line break, begin with a blank, \"#\", \";\" or \"[\", "
                         "or end with a blank, \"#\" or \";\"\n";
        EXPECT_EQ(printed, line);
        EXPECT_STREQ(ini.ReadString("s", "k", ""), "1");
        if (std::string(c.key) != "k") {
            EXPECT_EQ(ini.ReadString(c.section, c.key, nullptr), nullptr);
        }
        EXPECT_FALSE(ini.Changed());
        EXPECT_EQ(SerialiseText(ini), "[s]\r\nk=1\r\n");
    }
    // Names the reader takes whole are written.
    IniFile ini;
    for (const char* key : {"a;b", "a b", "\"q\"", "", "x]"})
        EXPECT_TRUE(ini.WriteString("[s x", key, "v")) << key;
    IniFile again;
    again.OpenFromString(SerialiseText(ini).c_str());
    for (const char* key : {"a;b", "a b", "\"q\"", "", "x]"})
        EXPECT_STREQ(again.ReadString("[s x", key, "-"), "v");
}

// Random texts made of the lines people and programs write, changed at random: the text written reads
// back as the object did, and a text left alone is written back byte for byte.
TEST(IniFile, RandomTextsAndChangesReadBackAsTheyWere) {
    const char* lines[] = {
        "[a]",          "[b]",       "[a] ; c", "[b][a]",  "[a] junk",      "  [b]",       "[",
        "[a",           "]",         "[c]x=1",  "x=1",     "y = 2 ; c",     "x = 'q' # c", "z=\"a;b\"",
        "k=\"open",     "e=",        "h=#c",    " x=3",    "x=\"a\"'b'",    "junk",        "; comment",
        "# c",          "",          "=v",      "y=  ",    "w = \"pad  \"", "x",           "z='it''s'",
        "y=\"a \"\"\"", "; see [c]", "a[b=",    "x=1 [b]", "k= ;c",         "y='a' junk"};
    const char* ends[] = {"\r\n", "\n", "\r", ""};
    const char* values[] = {"1", "",  " lead",  "trail ", "it's \"fine\"; really", "{\"n\":\"Bob's\"}",
                            "#", "'", "a\tb\t", "'\""};
    const char* sections[] = {"a", "b", "c", "new"};
    const char* keys[] = {"x", "y", "z", "k", "e", "w", "new"};
    std::mt19937 random(1234);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    for (int round = 0; round < 4000; ++round) {
        std::string text = pick(8) == 0 ? "\xEF\xBB\xBF" : "";
        const char* end = ends[pick(3)];
        for (size_t n = pick(9); n > 0; --n)
            text += std::string(lines[pick(std::size(lines))]) + (pick(12) ? end : ends[pick(4)]);
        IniFile ini;
        ini.OpenFromString(text.c_str());
        ASSERT_EQ(SerialiseText(ini), text);
        for (int save = 0; save < 2; ++save) {
            for (size_t n = pick(5); n > 0; --n) {
                const char* s = sections[pick(std::size(sections))];
                const char* k = keys[pick(std::size(keys))];
                switch (pick(6)) {
                case 0:
                    ini.DeleteKey(s, k);
                    break;
                case 1:
                    ini.DeleteSection(s);
                    break;
                default:
                    ini.WriteString(s, k, values[pick(std::size(values))]);
                }
            }
            auto reads = ReadsOf(ini);
            std::string written = SerialiseText(ini);
            ASSERT_TRUE(ini.KeptLayout()) << text << "\n----\n" << written;
            IniFile again;
            again.OpenFromString(written.c_str());
            ASSERT_EQ(ReadsOf(again), reads) << text << "\n----\n" << written;
            ASSERT_EQ(ReadsOf(ini), reads);
        }
    }
}

TEST(IniFile, FileIsReadFromTheGameAndWrittenToTheSaveArea) {
    SaveAreaFixture area;
    WriteFileText(area.game() + "/settings.ini", "\xEF\xBB\xBF[a]\r\nx=1\r\n");
    IniFile ini;
    std::string printed = CaptureStdout([&] { ini.Open("settings.ini", true); });
    EXPECT_EQ(printed, "settings.ini file contents: \xEF\xBB\xBF[a]\r\nx=1\r\n\n");
    EXPECT_STREQ(ini.ReadString("a", "x", ""), "1");
    ini.WriteString("a", "y", "hello");
    MemoryManager::Free(ini.Serialise());
    EXPECT_EQ(ReadFileText(area.save() + "settings.ini"), "\xEF\xBB\xBF[a]\r\nx=1\r\ny=\"hello\"\r\n");
    EXPECT_EQ(ReadFileText(area.game() + "/settings.ini"), "\xEF\xBB\xBF[a]\r\nx=1\r\n");

    // Unchanged: serialising writes nothing. The saved copy now shadows the shipped one.
    WriteFileText(area.save() + "settings.ini", "[a]\r\nx=saved\r\n");
    IniFile reread;
    reread.Open("settings.ini", false);
    EXPECT_STREQ(reread.ReadString("a", "x", ""), "saved");
    MemoryManager::Free(reread.Serialise());
    EXPECT_EQ(ReadFileText(area.save() + "settings.ini"), "[a]\r\nx=saved\r\n");
}

TEST(IniFile, FlushCommandWritesAtOnceAndStoresNothing) {
    SaveAreaFixture area;
    IniFile ini;
    ini.Open("sub/new.ini", false); // neither copy exists: empty object
    EXPECT_FALSE(ini.FindSection("a"));
    ini.WriteString("a", "k", "v");
    EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_EQ(ReadFileText(area.save() + "sub/new.ini"), "[a]\r\nk=\"v\"\r\n");
    EXPECT_FALSE(ini.FindSection("SYSTEM_COMMAND"));
    EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "OTHER", "NOW"));
    EXPECT_FALSE(ini.FindSection("SYSTEM_COMMAND"));
}
