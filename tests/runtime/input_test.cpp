#include <gtest/gtest.h>

#include "runtime/input.h"

#include <string>

namespace {

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        IO_End();
        IO_Init();
        IO_Update(); // the first step takes the game side as it is
    }
    void TearDown() override { IO_End(); }
    void Type(const std::u16string& text) {
        for (char16_t c : text) IO_OnChar(static_cast<uint16_t>(c));
    }
};

} // namespace

TEST_F(InputTest, KeyboardStringRules) {
    Type(u"ab\tc\r");
    IO_OnChar(8);
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "ab");
    EXPECT_EQ(IO_GetLastChar(), 8);

    IO_SetKeyboardString("");
    IO_OnChar(8); // backspace on nothing
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "");

    // A full text keeps its last character before taking the next.
    IO_SetKeyboardString(std::string(1022, 'x').append("y").c_str());
    IO_OnChar('z');
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "yz");
}

// A character beyond U+FFFF arrives as two units and is one character of keyboard_string: it reads
// back as its four bytes, a backspace takes it whole, and it is the last character typed.
TEST_F(InputTest, KeyboardStringTakesFourByteCharactersWhole) {
    const std::string smile = "\xF0\x9F\x98\x80";
    Type(u"a\U0001F600");
    IO_Update();
    EXPECT_EQ(IO_GetKeyboardString(), "a" + smile);
    EXPECT_EQ(IO_GetLastChar(), 0x1F600);
    Type(u"b\b\b");
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "a");

    // Set from a text: the pair fits whole or not at all.
    IO_SetKeyboardString(("x" + smile + "\xED\xA0\x80").c_str());
    EXPECT_EQ(IO_GetKeyboardString(), "x" + smile + "\xEF\xBF\xBD"); // a malformed one reads U+FFFD
    IO_SetKeyboardString((std::string(1023, 'x') + smile).c_str());
    EXPECT_EQ(IO_GetKeyboardString(), std::string(1023, 'x'));
    IO_SetKeyboardString((std::string(1022, 'x') + smile).c_str());
    EXPECT_EQ(IO_GetKeyboardString(), std::string(1022, 'x') + smile);
    // A full text keeps its last character, a pair, before taking the next.
    IO_SetKeyboardString((std::string(1021, 'x') + smile).c_str());
    Type(u"z");
    IO_Update();
    EXPECT_EQ(IO_GetKeyboardString(), smile + "z");
    // A pair that fills the text with its first unit is kept whole when the text starts again.
    IO_SetKeyboardString(std::string(1022, 'x').c_str());
    Type(u"\U0001F600");
    IO_Update();
    EXPECT_EQ(IO_GetKeyboardString(), smile);

    // A lone unit of a pair reads U+FFFD, in the text and as the last character.
    IO_SetKeyboardString("");
    IO_OnChar(0xDE00);
    IO_Update();
    EXPECT_EQ(IO_GetKeyboardString(), std::string("\xEF\xBF\xBD"));
    EXPECT_EQ(IO_GetLastChar(), 0xFFFD);
    IO_SetLastChar(smile.c_str());
    EXPECT_EQ(IO_GetLastChar(), 0x1F600);
    IO_SetLastChar("\xC3\xA9x");
    EXPECT_EQ(IO_GetLastChar(), 0xE9);
}

TEST_F(InputTest, KeyMapAppliesToEveryArrayAndLastKey) {
    IO_SetKeyMap('A', 0x25);
    IO_OnKeyDown('A', false);
    IO_Update();
    EXPECT_TRUE(IO_KeyDown(0x25));
    EXPECT_TRUE(IO_KeyPressed(0x25));
    EXPECT_FALSE(IO_KeyDown('A'));
    EXPECT_EQ(IO_GetLastKey(), 0x25);
    EXPECT_FALSE(IO_KeyDown(256));
    IO_ResetKeyMap();
    EXPECT_EQ(IO_GetKeyMap('A'), 'A');
}

TEST_F(InputTest, CurrentKeyAndButtonsAndClears) {
    IO_OnKeyDown('Q', false);
    IO_Update();
    IO_SetCurrentKey('W'); // lasts until the next step
    EXPECT_EQ(IO_GetCurrentKey(), 'W');
    IO_Update();
    EXPECT_EQ(IO_GetCurrentKey(), 'Q');

    IO_OnMouseDown(1, 5, 6);
    IO_Update();
    EXPECT_EQ(g_PointerWindow[0].state, static_cast<int32_t>(0x80000003u));
    IO_ButtonClear(4, 0); // out of range: nothing
    EXPECT_TRUE(IO_ButtonDown(0, 1));
    IO_ButtonClear(0, 1);
    IO_Update();
    EXPECT_FALSE(IO_ButtonDown(0, 1));

    IO_Clear();
    EXPECT_FALSE(IO_KeyDown('Q'));
    EXPECT_EQ(IO_GetLastKey(), 0);
    EXPECT_STREQ(IO_GetKeyboardString(), "");
}
