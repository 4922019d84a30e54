/*
 * Puts hand-made SDL events into SDL's queue and checks what the game's input state makes of them.
 * A step pumps the queue through the window code and then runs one input update, so all events
 * pushed before it count as one step's input. The window, its hooks and the input state are
 * global, so the fixture sets them up and takes them down around each test. The last two tests
 * check the cursor table, the desktop depth and the key codes without opening a window.
 */
#include <gtest/gtest.h>

#include "platform/window.h"
#include "runtime/input.h"
#include "runtime/run_state.h"
#include "test_support.h"

#include <SDL.h>

namespace {

// Opens a 320x240 window and offers helpers that queue events under its id. Where SDL can't open
// one, the tests are skipped, not failed.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Ended before it is begun, so keys or text left by an earlier test don't carry over.
        IO_End();
        IO_Init();
        IO_Update(); // the first step takes the game side as it is
        bool window = false;
        // The capture keeps what the window code prints out of the test's output; the result comes
        // back through the captured reference.
        CaptureStdout([&] { window = CreateMainWindow(320, 240, 0, "input"); });
        // TearDown still runs after a skip, so its calls also meet the case where no window was
        // made.
        if (!window) GTEST_SKIP() << "no SDL window here";
        Window_SetHooks(WindowHooks{});
        m_id = SDL_GetWindowID(static_cast<SDL_Window*>(Window_Handle()));
        Window_PumpMessages(); // whatever creating the window queued
    }
    void TearDown() override {
        // A test's own callbacks go first, so that none runs while the window is being destroyed.
        Window_SetHooks(WindowHooks{});
        Window_Destroy();
        IO_End();
    }
    // As a member it is built before SetUp and destroyed after TearDown, so the hooks are filled
    // for as long as the window exists.
    FilledHooks m_hooks; // the window hands its input to the game's input state
    // sc is the key's place on the keyboard, key the code the layout gives it. With key left at 0
    // the engine's code has to come from sc alone.
    void Key(Uint32 type, SDL_Scancode sc, bool repeat = false, SDL_Keycode key = 0) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = m_id;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = key;
        // SDL copies the event into its queue, so the local may go. Nothing reaches the input
        // state before the next Step.
        SDL_PushEvent(&e);
    }
    // The step's view of what was pumped since the previous step.
    void Typed(const char* text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = m_id;
        // The event holds its text in a fixed array; the copy is cut to that size and always ends
        // in a zero.
        SDL_strlcpy(e.text.text, text, sizeof e.text.text);
        SDL_PushEvent(&e);
    }
    // Pump first, then update: in the other order the update would miss these events and they
    // would count for the following step.
    void Step() {
        Window_PumpMessages();
        IO_Update();
    }
    Uint32 m_id = 0;
};

} // namespace

// A tap shorter than a step must not get lost: pressed and released are both reported for that
// step, while held is already false.
TEST_F(WindowTest, KeyPressedAndReleasedBetweenStepsIsNotHeld) {
    Key(SDL_KEYDOWN, SDL_SCANCODE_A);
    Key(SDL_KEYUP, SDL_SCANCODE_A);
    Step();
    EXPECT_TRUE(IO_KeyPressed('A'));
    EXPECT_TRUE(IO_KeyReleased('A'));
    EXPECT_FALSE(IO_KeyDown('A'));
    EXPECT_EQ(IO_GetLastKey(), 'A');
    // With no new events, the pressed and released flags are gone after one step.
    Step();
    EXPECT_FALSE(IO_KeyPressed('A'));
    EXPECT_FALSE(IO_KeyReleased('A'));
}

TEST_F(WindowTest, AutoRepeatDoesNotPressAgain) {
    Key(SDL_KEYDOWN, SDL_SCANCODE_LEFT);
    Step();
    // 0x25 is the virtual-key code of the left arrow.
    EXPECT_TRUE(IO_KeyPressed(0x25));
    // Repeats are key-down events with the repeat flag set; they must leave the key held without
    // reporting a new press.
    Key(SDL_KEYDOWN, SDL_SCANCODE_LEFT, true);
    Key(SDL_KEYDOWN, SDL_SCANCODE_LEFT, true);
    Step();
    EXPECT_FALSE(IO_KeyPressed(0x25));
    EXPECT_TRUE(IO_KeyDown(0x25));
    Key(SDL_KEYUP, SDL_SCANCODE_LEFT);
    Step();
    EXPECT_TRUE(IO_KeyReleased(0x25));
    EXPECT_FALSE(IO_KeyDown(0x25));
}

// The layout changes while a key is held (a German keyboard's Z, then the US layout): the release lets
// go of the code the key went down with, and nothing stays held.
TEST_F(WindowTest, AKeyHeldAcrossALayoutSwitchLetsGoOfItsCode) {
    // The key in the place of the US Y, on a layout that makes it Z: the layout's code wins over
    // the place.
    Key(SDL_KEYDOWN, SDL_SCANCODE_Y, false, 'z');
    Step();
    EXPECT_TRUE(IO_KeyDown('Z'));
    // The release now carries 'y'. Going by that code would release Y and leave Z held for good.
    Key(SDL_KEYUP, SDL_SCANCODE_Y, false, 'y');
    Step();
    EXPECT_TRUE(IO_KeyReleased('Z'));
    EXPECT_FALSE(IO_KeyDown('Z'));
    EXPECT_FALSE(IO_KeyDown('Y'));
    EXPECT_FALSE(IO_KeyReleased('Y'));
}

// One modifier key sets two codes: the generic one (16 shift, 17 control, 18 alt) and that of its
// side, such as 160 for left shift and 161 for right. The other side's code must stay up.
TEST_F(WindowTest, ShiftControlAndAltGiveGenericAndSidedCodes) {
    const struct {
        SDL_Scancode sc;
        int generic, sided, other;
    } cases[] = {{SDL_SCANCODE_RSHIFT, 16, 161, 160},
                 {SDL_SCANCODE_LSHIFT, 16, 160, 161},
                 {SDL_SCANCODE_RCTRL, 17, 163, 162},
                 {SDL_SCANCODE_LALT, 18, 164, 165}};
    for (const auto& c : cases) {
        Key(SDL_KEYDOWN, c.sc);
        Step();
        EXPECT_TRUE(IO_KeyDown(c.generic)) << c.sided;
        EXPECT_TRUE(IO_KeyDown(c.sided)) << c.sided;
        EXPECT_FALSE(IO_KeyDown(c.other)) << c.sided;
        // Released before the next row, since the first two rows share the generic code 16 and a
        // key still held would hide a missing press.
        Key(SDL_KEYUP, c.sc);
        Step();
        EXPECT_TRUE(IO_KeyReleased(c.generic)) << c.sided;
        EXPECT_TRUE(IO_KeyReleased(c.sided)) << c.sided;
        EXPECT_FALSE(IO_KeyDown(c.generic)) << c.sided;
    }
}

TEST_F(WindowTest, TypedTextAndControlKeysReachKeyboardString) {
    // Six...
    Typed("h\xC3\xA9!");
    Key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE);
    Key(SDL_KEYDOWN, SDL_SCANCODE_RETURN);
    Step();
    // The backspace takes away the "!", and Return adds nothing to the string but is still the
    // last character, 13. The two-byte é stays whole.
    EXPECT_STREQ(IO_GetKeyboardString(), "h\xC3\xA9");
    EXPECT_EQ(IO_GetLastChar(), 13);
}

// Typed text beyond U+FFFF is one character: it reads back as its four bytes, is the last character
// and goes with one backspace.
TEST_F(WindowTest, TypedCharactersBeyondTheBasicPlaneAreOneCharacter) {
    Typed("a\xF0\x9F\x98\x80");
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "a\xF0\x9F\x98\x80");
    // The four bytes F0 9F 98 80 decode to one code point, 0x1F600, not to two halves of a
    // surrogate pair.
    EXPECT_EQ(IO_GetLastChar(), 0x1F600);
    Key(SDL_KEYDOWN, SDL_SCANCODE_BACKSPACE);
    Step();
    EXPECT_STREQ(IO_GetKeyboardString(), "a");
}

// SDL numbers the right button 3, the input state calls it 2, so the code has to be translated.
TEST_F(WindowTest, MouseButtonsWheelAndPosition) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = m_id;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.x = 12;
    e.button.y = 34;
    SDL_PushEvent(&e);
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    w.wheel.windowID = m_id;
    // A negative y is a turn towards the user, which counts as wheel down.
    w.wheel.y = -1;
    SDL_PushEvent(&w);
    Step();
    EXPECT_TRUE(IO_ButtonPressed(0, 2));
    EXPECT_TRUE(IO_ButtonDown(0, 2));
    EXPECT_EQ(IO_GetMouseButton(0), 2);
    EXPECT_TRUE(IO_GetWheelDown(0));
    EXPECT_FALSE(IO_GetWheelUp(0));
    // No motion event was sent: the position comes from the button event itself.
    EXPECT_EQ(g_Input.mouseX, 12);
    EXPECT_EQ(g_Input.mouseY, 34);
}

TEST_F(WindowTest, ClosingTheWindowEndsTheRun) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = m_id;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&e);
    // Set by hand, as no game runs here, so that the 0 below can come only from the close event.
    Run_Running = 1;
    Window_PumpMessages();
    EXPECT_EQ(Run_Running, 0);
    EXPECT_TRUE(Window_Exists()); // shutdown destroys it
}

TEST_F(WindowTest, OnlyThePlayersResizeAsksForAReset) {
    // Static so that the hook can count without capturing anything. It is set to 0 below because a
    // static keeps its value when the test is repeated.
    static int resizes;
    resizes = 0;
    WindowHooks hooks;
    hooks.sizeChanged = [](int, int) { resizes++; };
    Window_SetHooks(hooks);
    // Queues a resize to the given size and pumps at once, so the count can be checked right after
    // the call.
    auto resized = [&](int w, int h) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = m_id;
        e.window.event = SDL_WINDOWEVENT_RESIZED;
        e.window.data1 = w;
        e.window.data2 = h;
        SDL_PushEvent(&e);
        Window_PumpMessages();
    };
    // Equal to the size SetUp created the window with, so the hook must stay quiet; the next call
    // differs and reaches it once.
    resized(320, 240); // the size the engine gave it
    EXPECT_EQ(resizes, 0);
    resized(400, 300);
    EXPECT_EQ(resizes, 1);
}

// Cursor numbers outside the table, 5 and -23 here, give -2. That keeps them apart from -1, which
// the table itself gives for -1 and -5.
TEST(WindowDisplay, EveryCursorOfTheTableHasItsNearestSystemCursor) {
    const std::pair<int, int> cases[] = {
        {0, SDL_SYSTEM_CURSOR_ARROW},     {-1, -1},                        {-2, SDL_SYSTEM_CURSOR_ARROW},
        {-3, SDL_SYSTEM_CURSOR_CROSSHAIR}, {-4, SDL_SYSTEM_CURSOR_IBEAM},   {-5, -1},
        {-6, SDL_SYSTEM_CURSOR_SIZENESW}, {-9, SDL_SYSTEM_CURSOR_SIZEWE},  {-11, SDL_SYSTEM_CURSOR_WAIT},
        {-12, SDL_SYSTEM_CURSOR_HAND},    {-13, SDL_SYSTEM_CURSOR_NO},     {-15, SDL_SYSTEM_CURSOR_NO},
        {-18, SDL_SYSTEM_CURSOR_NO},      {-19, SDL_SYSTEM_CURSOR_WAITARROW}, {-20, SDL_SYSTEM_CURSOR_ARROW},
        {-22, SDL_SYSTEM_CURSOR_SIZEALL}, {5, -2},                         {-23, -2}};
    for (auto [cursor, shape] : cases) EXPECT_EQ(Window_CursorShape(cursor), shape) << cursor;
    // A value outside the table is kept and changes nothing else.
    Window_SetCursor(-4);
    Window_SetCursor(5);
    EXPECT_EQ(Window_GetCursor(), 5);
    // The cursor is global, so the default is put back for the tests that follow.
    Window_SetCursor(0);
}

TEST(WindowDisplay, DesktopDepthCountsAsThirtyTwoBits) {
    int bits = Display_GetDesktopBitsPerPixel();
    if (bits == 0) GTEST_SKIP() << "no SDL display here";
    // A desktop of 24 bits must be reported as 32, so 24 is not accepted here.
    EXPECT_TRUE(bits == 16 || bits == 32) << bits;
    // Letters have their ASCII code as virtual key; F4 is 0x73 and the 5 of the number pad 0x65,
    // apart from the 5 in the top row.
    EXPECT_EQ(Window_VirtualKey(SDL_SCANCODE_Z), 'Z');
    EXPECT_EQ(Window_VirtualKey(SDL_SCANCODE_F4), 0x73);
    EXPECT_EQ(Window_VirtualKey(SDL_SCANCODE_KP_5), 0x65);
}
