// Keyboard, mouse and joystick members against the input layer fed as the window feeds it, and SDL
// virtual joysticks.
#include "app/entry.h"
#include "bindings/input_functions.h"
#include "builtin_call.h"
#include "foundation/timing.h"
#include "platform/joystick.h"
#include "runtime/input.h"
#include "runtime/run_state.h"

namespace {

class InputFunctions : public BuiltinCall {
protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        IO_End();
        IO_Init();
        IO_Update();
        // A game run earlier in the process leaves its end pending, which ends a wait at once.
        g_Run.pendingRoom = kRoomNone;
    }
    void TearDown() override {
        IO_End();
        Joystick_Shutdown();
        Entry_SetMessagePump(nullptr);
        Timing_SetSleepForTest(nullptr);
        Run_Running = 0;
        BuiltinCall::TearDown();
    }
};

TEST_F(InputFunctions, KeyboardChecksFollowTheSteps) {
    EXPECT_EQ(Real("keyboard_check", {0}), 1); // no key held
    EXPECT_EQ(Real("keyboard_check", {1}), 0);
    IO_OnKeyDown('A', false);
    IO_Update();
    EXPECT_EQ(Real("keyboard_check", {65}), 1);
    EXPECT_EQ(Real("keyboard_check", {65.5}), 0); // rounds to 66
    EXPECT_EQ(Real("keyboard_check", {1}), 1);
    EXPECT_EQ(Real("keyboard_check", {0}), 0);
    EXPECT_EQ(Real("keyboard_check", {256}), 0);
    EXPECT_EQ(Real("keyboard_check_pressed", {1}), 1);
    EXPECT_EQ(Real("keyboard_check_released", {1}), 0);
    IO_Update(); // the next step: still held, no longer pressed
    EXPECT_EQ(Real("keyboard_check_pressed", {65}), 0);
    EXPECT_EQ(Real("keyboard_check_pressed", {0}), 1);
    EXPECT_EQ(Real("keyboard_check", {65}), 1);
    IO_OnKeyUp('A');
    IO_Update();
    EXPECT_EQ(Real("keyboard_check_released", {65}), 1);
    EXPECT_EQ(Real("keyboard_check_released", {0}), 0);
    EXPECT_EQ(Real("keyboard_check", {0}), 1);

    // Synthetic presses arrive as the player's own, through the key map.
    Call("keyboard_set_map", {'C', 'D'});
    EXPECT_EQ(Real("keyboard_get_map", {'C'}), 'D');
    EXPECT_EQ(Real("keyboard_get_map", {300}), 300);
    Call("keyboard_key_press", {'C'});
    IO_Update();
    EXPECT_EQ(Real("keyboard_check", {'D'}), 1);
    Call("keyboard_clear", {'D'});
    EXPECT_EQ(Real("keyboard_check", {'D'}), 0);
    Call("keyboard_unset_map");
    EXPECT_EQ(Real("keyboard_get_map", {'C'}), 'C');
    Call("keyboard_key_press", {'E'});
    Call("keyboard_key_release", {'E'});
    IO_Update();
    EXPECT_EQ(Real("keyboard_check_released", {'E'}), 1);
    Call("io_clear");
    EXPECT_EQ(Real("keyboard_check_released", {1}), 0);
}

TEST_F(InputFunctions, MouseChecksAndClears) {
    IO_OnMouseDown(2, 5, 6);
    IO_OnWheelUp();
    IO_Update();
    EXPECT_EQ(Real("mouse_check_button", {-1}), 1); // only the right button is held
    EXPECT_EQ(Real("mouse_check_button", {0}), 0);
    EXPECT_EQ(Real("mouse_check_button", {2}), 1);
    EXPECT_EQ(Real("mouse_check_button", {1}), 0);
    EXPECT_EQ(Real("mouse_check_button", {4}), 0);
    EXPECT_EQ(Real("mouse_check_button_pressed", {2}), 1);
    EXPECT_EQ(Real("mouse_check_button_released", {-1}), 0);
    EXPECT_EQ(Real("mouse_wheel_up"), 1);
    EXPECT_EQ(Real("mouse_wheel_down"), 0);
    Call("mouse_clear", {-0.6}); // truncates to 0, rounds to -1: no button
    EXPECT_EQ(Real("mouse_check_button", {2}), 1);
    Call("mouse_clear", {-1.5}); // truncates to -1: every button
    EXPECT_EQ(Real("mouse_check_button", {-1}), 0);
    EXPECT_EQ(Real("mouse_check_button", {0}), 1);
    IO_Update();
    EXPECT_EQ(Real("mouse_wheel_up"), 0);
    IO_OnMouseUp(2, 5, 6);
    IO_Update();
    EXPECT_EQ(Real("mouse_check_button_released", {-1}), 1);
    // The double-click switch takes only one real.
    Call("device_mouse_dbclick_enable", {0});
    EXPECT_FALSE(g_MouseDoubleClick);
    Call("device_mouse_dbclick_enable", {"1"});
    EXPECT_FALSE(g_MouseDoubleClick);
    Call("device_mouse_dbclick_enable", {0.6});
    EXPECT_TRUE(g_MouseDoubleClick);
}

TEST_F(InputFunctions, NumLockIsSetByAPressOfTheKey) {
    Call("keyboard_set_numlock", {1});
    EXPECT_EQ(Real("keyboard_get_numlock"), 1);
    IO_Update();
    EXPECT_EQ(Real("keyboard_check_released", {0x90}), 1);
    Call("keyboard_set_numlock", {0.4});
    EXPECT_EQ(Real("keyboard_get_numlock"), 0);
    IO_Update();
    Call("keyboard_set_numlock", {0}); // already off: no key
    IO_Update();
    EXPECT_EQ(Real("keyboard_check_released", {0x90}), 0);
}

int g_pumps = 0;
int g_sleeps = 0;

TEST_F(InputFunctions, WaitsPumpUntilTheNextKeyOrClick) {
    Timing_SetSleepForTest([](uint32_t) { ++g_sleeps; });
    g_pumps = g_sleeps = 0;
    Entry_SetMessagePump([] {
        if (++g_pumps == 3) IO_OnKeyDown('F', false);
    });
    IO_OnKeyDown('A', false); // a key from before the wait does not end it
    Call("keyboard_wait");
    EXPECT_EQ(g_pumps, 3);
    EXPECT_GE(g_sleeps, 2);
    IO_Update();
    EXPECT_EQ(Real("keyboard_check_pressed", {'F'}), 1); // the key is the next step's

    // A click right before the wait: it still waits for the next one.
    IO_OnMouseDown(1, 0, 0);
    IO_Update();
    g_pumps = 0;
    Entry_SetMessagePump([] {
        if (++g_pumps == 2) IO_OnMouseDown(3, 0, 0);
    });
    Call("mouse_wait");
    EXPECT_EQ(g_pumps, 2);

    // Closing the window ends a wait.
    Run_Running = 1;
    g_pumps = 0;
    Entry_SetMessagePump([] {
        if (++g_pumps == 4) Run_Running = 0;
    });
    Call("keyboard_wait");
    EXPECT_EQ(g_pumps, 4);
}

TEST_F(InputFunctions, VirtualJoysticks) {
    // Nothing plugged in: the failure values.
    EXPECT_EQ(Real("joystick_exists", {1}), 0);
    EXPECT_EQ(Text("joystick_name", {1}), "");
    EXPECT_EQ(Real("joystick_xpos", {1}), 0);
    EXPECT_EQ(Real("joystick_pov", {1}), -1);
    EXPECT_EQ(Real("joystick_direction", {1}), 101);

    int first = Joystick_AttachVirtual("first stick", 6, 4, 1);
    ASSERT_GE(first, 0);
    EXPECT_EQ(Real("joystick_exists", {1}), 1);
    EXPECT_EQ(Real("joystick_exists", {2}), 0);
    EXPECT_EQ(Text("joystick_name", {3}), "first stick"); // any id but 2 is the first
    EXPECT_EQ(Real("joystick_axes", {1}), 6);
    EXPECT_EQ(Real("joystick_buttons", {1}), 4);
    EXPECT_EQ(Real("joystick_has_pov", {1}), 1);

    EXPECT_EQ(Real("joystick_direction", {1}), 101); // at rest
    EXPECT_EQ(Real("joystick_pov", {1}), -1);        // centred
    Joystick_SetVirtualAxis(first, 0, 32767);
    Joystick_SetVirtualAxis(first, 1, -32768);
    Joystick_SetVirtualAxis(first, 5, -32768);
    Joystick_SetVirtualHat(first, 0, 2); // right
    Joystick_SetVirtualButton(first, 2, true);
    EXPECT_DOUBLE_EQ(Real("joystick_xpos", {1}), 65535 / 32767.0 - 1);
    EXPECT_EQ(Real("joystick_ypos", {1}), -1);
    EXPECT_EQ(Real("joystick_vpos", {1}), -1);
    EXPECT_DOUBLE_EQ(Real("joystick_zpos", {1}), 32768 / 32767.0 - 1);
    EXPECT_EQ(Real("joystick_direction", {1}), 105); // up and to the right
    EXPECT_EQ(Real("joystick_pov", {1}), 90);
    EXPECT_EQ(Real("joystick_check_button", {1, 3}), 1);
    EXPECT_EQ(Real("joystick_check_button", {1, 2}), 0);
    EXPECT_EQ(Real("joystick_check_button", {1, 33}), 0);
    Joystick_SetVirtualHat(first, 0, 4 | 8); // down and left
    EXPECT_EQ(Real("joystick_pov", {1}), 225);

    int second = Joystick_AttachVirtual("second stick", 2, 1, 0);
    ASSERT_GE(second, 0);
    Joystick_SetVirtualAxis(second, 1, 32767);
    EXPECT_EQ(Text("joystick_name", {2}), "second stick");
    EXPECT_EQ(Real("joystick_has_pov", {2}), 0);
    EXPECT_EQ(Real("joystick_pov", {2}), -1);
    EXPECT_EQ(Real("joystick_direction", {2}), 98);             // straight down
    EXPECT_EQ(Real("joystick_upos", {2}), 32768 / 32767.0 - 1); // an axis it lacks: the centre

    Joystick_DetachVirtual(second);
    Joystick_DetachVirtual(first);
    EXPECT_EQ(Real("joystick_exists", {1}), 0);
    EXPECT_EQ(Real("joystick_direction", {1}), 101);
}

} // namespace
