// Input records: the byte layout of one step, a recording replayed step for step, and what playback
// does past the end of its file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "runtime/input.h"
#include "runtime/input_record.h"
#include "test_support.h"

namespace {

class InputRecord : public testing::Test {
protected:
    void SetUp() override {
        Restart();
        m_file = m_dir.file("r.bin");
    }
    // A fresh input layer with the recording hooks.
    static void Restart() {
        IO_End();
        IO_Init();
        InputHooks hooks;
        hooks.playbackRecord = IO_ReadPlaybackStep;
        hooks.writeRecord = IO_WriteRecordStep;
        IO_SetHooks(hooks);
    }
    void TearDown() override {
        InputRecord_Close();
        IO_End();
    }
    // What a step's events and built-ins see of the keys this test uses.
    std::string Seen() const {
        std::string s;
        for (int key : {32, 65})
            s += std::to_string(g_Input.keyDown[key]) + std::to_string(g_Input.keyPressed[key]) +
                 std::to_string(g_Input.keyReleased[key]) + " ";
        return s + std::to_string(g_Input.mouseX) + "," + std::to_string(g_Input.lastKey);
    }

    ScratchDir m_dir;
    std::string m_file;
};

TEST_F(InputRecord, TheFieldsLieAtTheirOffsetsLittleEndian) {
    InputState s{};
    s.lastChar = 0x1234;
    s.keyboardString[0] = 'h';
    s.keyboardString[1024] = 0xABCD;
    s.lastKey = 0x11223344;
    s.currentKey = 5;
    s.keyDown[32] = 1;
    s.keyReleased[255] = 1;
    s.keyPressed[0] = 1;
    s.lastButton[9] = 3;
    s.currentButton[0] = 2;
    s.buttonDown[1][2] = 1;
    s.buttonReleased[0][0] = 1;
    s.buttonPressed[9][2] = 1;
    s.wheelUp[3] = 1;
    s.wheelDown[9] = 1;
    s.cursorX = -2;
    s.cursorY = 0x01020304;
    s.mouseX = 640;
    s.mouseY = 0x7F000001;
    std::vector<uint8_t> r(kInputRecordSize + 1, 0xEE);
    InputRecord_Encode(s, r.data());
    struct Byte {
        size_t at;
        uint8_t value;
    };
    for (Byte b : std::initializer_list<Byte>{{0, 0x34},           {1, 0x12},         {2, 'h'},
                                              {2050, 0xCD},        {2051, 0xAB},      {2052, 0x44},
                                              {2055, 0x11},        {2056, 5},         {2060 + 32, 1},
                                              {2316 + 255, 1},     {2572, 1},         {2828 + 36, 3},
                                              {2868, 2},           {2908 + 5, 1},     {2938, 1},
                                              {2968 + 29, 1},      {2998 + 3, 1},     {3008 + 9, 1},
                                              {3018, 0xFE},        {3021, 0xFF},      {3022, 0x04},
                                              {3025, 0x01},        {3026, 0x80},      {3027, 0x02},
                                              {3030, 0x01},        {3033, 0x7F},      {kInputRecordSize, 0xEE}})
        EXPECT_EQ(r[b.at], b.value) << "offset " << b.at;
}

TEST_F(InputRecord, APlaybackSeesTheRecordedStepsAndHeldKeysStayHeld) {
    InputRecord_Open(m_file.c_str(), false);
    std::vector<std::string> recorded;
    auto step = [&] {
        IO_Update();
        recorded.push_back(Seen());
    };
    IO_OnMouseMove(12, 0);
    IO_OnKeyDown(32, false);
    step();
    step();
    IO_OnKeyUp(32);
    IO_OnKeyDown(65, false);
    step();
    step();
    InputRecord_Close();
    EXPECT_EQ(std::filesystem::file_size(m_file), 4 * kInputRecordSize);

    // Played back with nothing from the window: the same steps, then A still held and nothing new.
    Restart();
    InputRecord_Open(m_file.c_str(), true);
    IO_OnKeyDown(70, false); // ignored: playback replaces the window's input
    for (const std::string& expected : recorded) {
        IO_Update();
        EXPECT_EQ(Seen(), expected);
    }
    EXPECT_EQ(g_Input.keyPressed[70], 0);
    IO_Update();
    EXPECT_EQ(Seen(), "000 100 12,65");
    IO_Update();
    EXPECT_EQ(Seen(), "000 100 12,65");
    EXPECT_EQ(std::filesystem::file_size(m_file), 4 * kInputRecordSize); // nothing written
}

// A character beyond U+FFFF typed while recording plays back whole in keyboard_string; the record
// keeps one unit of the last character, so keyboard_lastchar reads U+FFFD, never a character made of a
// unit typed before the playback and the recorded one.
TEST_F(InputRecord, ACharacterBeyondTheBasicPlanePlaysBackInTheKeyboardString) {
    IO_Update(); // the first step takes the game side as it is
    InputRecord_Open(m_file.c_str(), false);
    for (uint16_t unit : {uint16_t('a'), uint16_t(0xD83D), uint16_t(0xDE00)}) IO_OnChar(unit); // a😀
    IO_Update();
    EXPECT_EQ(IO_GetLastChar(), 0x1F600);
    InputRecord_Close();

    Restart();
    IO_Update();
    for (uint16_t unit : {uint16_t(0xD801), uint16_t(0xDC28)}) IO_OnChar(unit); // typed live first
    IO_Update();
    ASSERT_EQ(IO_GetLastChar(), 0x10428);
    InputRecord_Open(m_file.c_str(), true);
    IO_Update();
    EXPECT_STREQ(IO_GetKeyboardString(), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(IO_GetLastChar(), 0xFFFD);
}

TEST_F(InputRecord, AShortFileFillsWhatItCanAndAMissingOneGivesNoInput) {
    // One record cut inside the keys-released field: the fields before it come in, the rest stay.
    InputState s{};
    s.lastKey = 77;
    s.keyDown[40] = 1;
    s.keyReleased[41] = 1;
    std::vector<uint8_t> r(kInputRecordSize);
    InputRecord_Encode(s, r.data());
    {
        FILE* f = std::fopen(m_file.c_str(), "wb");
        std::fwrite(r.data(), 1, 2400, f);
        std::fclose(f);
    }
    g_Input.mouseY = 9;
    InputRecord_Open(m_file.c_str(), true);
    IO_Update();
    EXPECT_EQ(g_Input.lastKey, 77);
    EXPECT_EQ(g_Input.keyDown[40], 1);
    EXPECT_EQ(g_Input.keyReleased[41], 0);
    EXPECT_EQ(g_Input.mouseY, 9);

    InputRecord_Open(m_dir.file("missing/none.bin").c_str(), true);
    IO_OnKeyDown(32, false);
    IO_Update();
    EXPECT_EQ(g_Input.keyPressed[32], 0);
    EXPECT_TRUE(InputRecord_Playing());
}

} // namespace
