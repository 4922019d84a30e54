#include <gtest/gtest.h>

#include <string>

#include "foundation/ini_file.h"
#include "foundation/memory.h"
#include "save_area_fixture.h"
#include "test_support.h"

namespace {

std::string SerialiseText(IniFile& ini) {
    char* text = ini.Serialise();
    std::string s = text;
    MemoryManager::Free(text);
    return s;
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

TEST(IniFile, TextWithoutSectionsReadsEmpty) {
    for (const char* text : {"", "x=1\r\ny=2\r\n", "[unclosed\r\nx=1"}) {
        IniFile ini;
        EXPECT_TRUE(ini.OpenFromString(text));
        EXPECT_EQ(ini.FindSection("unclosed"), nullptr);
        EXPECT_EQ(SerialiseText(ini), "") << text;
    }
}

TEST(IniFile, SerialisingReversesTheOrder) {
    IniFile ini;
    ini.OpenFromString("[a]\r\nx=1\r\nx=2\r\n[b]\r\ny=2\r\n");
    std::string once = SerialiseText(ini);
    EXPECT_EQ(once, "[b]\r\ny=2\r\n[a]\r\nx=2\r\nx=1\r\n");
    IniFile again;
    again.OpenFromString(once.c_str());
    EXPECT_EQ(SerialiseText(again), "[a]\r\nx=1\r\nx=2\r\n[b]\r\ny=2\r\n");
}

TEST(IniFile, WrittenValuesReadBackBareAndSerialiseQuoted) {
    IniFile ini;
    ini.OpenFromString("[a]\r\nold=1\r\n");
    EXPECT_FALSE(ini.Changed());
    EXPECT_TRUE(ini.WriteString("a", "x", "hello"));
    EXPECT_TRUE(ini.WriteString("s", "n", "42"));
    EXPECT_TRUE(ini.WriteString("a", "old", nullptr));
    EXPECT_TRUE(ini.Changed());
    EXPECT_STREQ(ini.ReadString("a", "x", ""), "hello");
    EXPECT_EQ(ini.ReadInt("s", "n", 0), 42);
    EXPECT_EQ(SerialiseText(ini), "[s]\r\nn=\"42\"\r\n[a]\r\nx=\"hello\"\r\nold=\"\"\r\n");
    EXPECT_FALSE(ini.Changed());

    EXPECT_TRUE(ini.DeleteKey("a", "x"));
    EXPECT_FALSE(ini.DeleteKey("a", "x"));
    EXPECT_TRUE(ini.DeleteSection("s"));
    EXPECT_FALSE(ini.DeleteSection("s"));
    EXPECT_FALSE(ini.WriteString(nullptr, "k", "v"));
    EXPECT_EQ(SerialiseText(ini), "[a]\r\nold=\"\"\r\n");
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
    EXPECT_EQ(ReadFileText(area.save() + "settings.ini"), "[a]\r\ny=\"hello\"\r\nx=1\r\n");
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
    EXPECT_EQ(ini.FindSection("a"), nullptr);
    ini.WriteString("a", "k", "v");
    EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "INI_FILE_FLUSH", "NOW"));
    EXPECT_EQ(ReadFileText(area.save() + "sub/new.ini"), "[a]\r\nk=\"v\"\r\n");
    EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
    EXPECT_TRUE(ini.WriteString("SYSTEM_COMMAND", "OTHER", "NOW"));
    EXPECT_EQ(ini.FindSection("SYSTEM_COMMAND"), nullptr);
}

// Values that were quoted in the file (a comment sign, blanks at an end, nothing at all, a quote) keep
// their quotes when the file is written back, so a game that writes one key loses no other value.
TEST(IniFile, QuotedValuesSurviveBeingWrittenBack) {
    IniFile ini;
    ini.OpenFromString("[a]\r\nname=\"a;b # c\"\r\npad=\"  p  \"\r\nnone=\"\"\r\nsaid='say \"hi\"'\r\n"
                       "plain=1\r\nnext=2\r\n");
    const std::string once = SerialiseText(ini);
    // Quotes only where the value needs them; blanks at the end of a quoted value are dropped on reading.
    EXPECT_EQ(once, "[a]\r\nnext=2\r\nplain=1\r\nsaid=say \"hi\"\r\nnone=\"\"\r\npad=\"  p\"\r\n"
                    "name=\"a;b # c\"\r\n");
    IniFile again;
    again.OpenFromString(once.c_str());
    for (const char* key : {"name", "pad", "none", "said", "plain", "next"})
        EXPECT_STREQ(again.ReadString("a", key, "missing"), ini.ReadString("a", key, "")) << key;
}
