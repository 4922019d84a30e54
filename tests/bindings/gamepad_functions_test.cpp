// The gamepad members against SDL virtual controllers in the XInput slots, and without pad support.
#include <SDL.h>

#include <cmath>

#include "builtin_call.h"
#include "platform/gamepad.h"
#include "runtime/game_file.h"
#include "runtime/gamepad.h"

namespace {

// Plays a virtual controller against the gamepad built-ins and checks what they answer by name. A
// test attaches the device, changes its buttons or axes and runs Gamepad_Update, and only then
// queries the slot, since the built-ins report the state of the last update. Connection events
// come back through a hook that appends to g_events, so a test can count them. The driver, the
// hooks and the feature flags are shared by the whole process, so TearDown puts them back for the
// next test.
constexpr int gp_face1 = 32769, gp_shoulderlb = 32775, gp_padu = 32781, gp_axislh = 32785, gp_axislv = 32786;

// The type is a std::string so that the record keeps its own copy of the text; the hook receives a
// bare pointer.
struct PadEvent {
    std::string type;
    int pad;
    int number;
};
// At namespace scope because the hook's lambda captures nothing. It outlives a single test, which
// is why SetUp clears it.
std::vector<PadEvent> g_events;

class GamepadFunctions : public BuiltinCall {
protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        g_events.clear();
        GamepadHooks hooks;
        hooks.postEvent = [](const char* type, int pad, int number) { g_events.push_back({type, pad, number}); };
        // Hooks and driver go in before Gamepad_Init, so that initialisation already runs with
        // them.
        Gamepad_SetHooks(hooks);
        Gamepad_SetDriver(Gamepad_SdlDriver());
        CaptureStdout([] { Gamepad_Init(); });
    }
    void TearDown() override {
        // Only a device that is still attached is detached; -1 means there is none, either because
        // the test plugged nothing in or because it pulled the pad itself.
        if (m_device >= 0) Pad_DetachVirtual(m_device);
        Gamepad_End();
        Pad_Shutdown();
        Gamepad_SetDriver(PadDriver{});
        Gamepad_SetHooks(GamepadHooks{});
        // Two tests clear a bit of these flags; all ones gives the next test every feature again.
        g_GameHeader.featureFlags = ~0ull;
        BuiltinCall::TearDown();
    }

    // A controller in slot 0.
    void Plug() {
        m_device = Pad_AttachVirtual();
        ASSERT_GE(m_device, 0) << SDL_GetError();
        // The scan is what finds the device. With the feature bit off it raises no event, and a
        // later scan without a new attach is enough to raise it.
        Gamepad_Discover();
    }
    // Takes the raw signed 16-bit value and runs one update, so a button set just before the call
    // is taken in by the same step.
    void Axis(int axis, int16_t value) {
        Pad_SetVirtualAxis(m_device, axis, value);
        Gamepad_Update();
    }

    int m_device = -1;
};

TEST_F(GamepadFunctions, APlugInFillsSlotZeroAndAPullEmptiesIt) {
    EXPECT_EQ(Real("gamepad_is_supported"), 1);
    // The count is that of the slots, not of the pads plugged in: 4 while every slot is still
    // empty.
    EXPECT_EQ(Real("gamepad_get_device_count"), 4);
    for (int pad = 0; pad < 4; ++pad) EXPECT_EQ(Real("gamepad_is_connected", {pad}), 0);
    EXPECT_EQ(Real("gamepad_button_count", {0}), 0);

    Plug();
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].type, "gamepad discovered");
    EXPECT_EQ(g_events[0].pad, 0);
    EXPECT_EQ(g_events[0].number, 75);
    EXPECT_EQ(Real("gamepad_is_connected", {0}), 1);
    EXPECT_EQ(Real("gamepad_is_connected", {1}), 0);
    EXPECT_EQ(Text("gamepad_get_description", {0}), "Xbox 360 Controller (XInput STANDARD GAMEPAD)");
    EXPECT_EQ(Real("gamepad_button_count", {0}), 16);
    EXPECT_EQ(Real("gamepad_axis_count", {0}), 4);

    Pad_SetVirtualButton(m_device, SDL_CONTROLLER_BUTTON_A, true);
    Axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    EXPECT_EQ(Real("gamepad_button_check", {0, gp_face1}), 1);
    EXPECT_EQ(Real("gamepad_axis_value", {0, gp_axislh}), -1);

    Pad_DetachVirtual(m_device);
    // Marks the device as gone, so that TearDown does not detach it a second time.
    m_device = -1;
    // The loss is noticed by the plain update, with no new scan.
    Gamepad_Update();
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[1].type, "gamepad lost");
    EXPECT_EQ(g_events[1].pad, 0);
    EXPECT_EQ(Real("gamepad_is_connected", {0}), 0);
    // Button A was down and the stick at -1 when the pad went; an emptied slot must read 0 for
    // both and not keep its last state.
    EXPECT_EQ(Real("gamepad_button_value", {0, gp_face1}), 0);
    EXPECT_EQ(Real("gamepad_axis_value", {0, gp_axislh}), 0);
    EXPECT_EQ(Text("gamepad_get_description", {0}), "");
}

TEST_F(GamepadFunctions, ButtonsTriggersAndSticksReadInTheXInputLayout) {
    Plug();
    // The d-pad and a face button: pressed in the step they go down, released in the step they come up.
    Pad_SetVirtualButton(m_device, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    Gamepad_Update();
    EXPECT_EQ(Real("gamepad_button_check_pressed", {0, gp_padu}), 1);
    EXPECT_EQ(Real("gamepad_button_value", {0, 0}), 1); // slot 0 is the d-pad's up
    // Nothing changed on the device between the two updates: the press is an edge that lasts one
    // step, while the held state stays.
    Gamepad_Update();
    EXPECT_EQ(Real("gamepad_button_check_pressed", {0, gp_padu}), 0);
    EXPECT_EQ(Real("gamepad_button_check", {0, gp_padu}), 1);
    Pad_SetVirtualButton(m_device, SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    Gamepad_Update();
    EXPECT_EQ(Real("gamepad_button_check_released", {0, gp_padu}), 1);
    EXPECT_EQ(Real("gamepad_button_check", {0, gp_padu}), 0);

    // A trigger half pulled reads 0.5 and passes the default threshold; at 0.4 it does not.
    Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16384);
    // 16384 is half of 32768, so 0.5 is expected exactly; 13107 is about 0.4 of it and is allowed
    // to be 0.01 off.
    EXPECT_DOUBLE_EQ(Real("gamepad_button_value", {0, gp_shoulderlb}), 0.5);
    EXPECT_EQ(Real("gamepad_button_check", {0, gp_shoulderlb}), 1);
    Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 13107);
    EXPECT_NEAR(Real("gamepad_button_value", {0, gp_shoulderlb}), 0.4, 0.01);
    EXPECT_EQ(Real("gamepad_button_check", {0, gp_shoulderlb}), 0);

    // The stick pushed up: negative through gp_axislv, positive on the raw axis 1.
    Axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    EXPECT_LT(Real("gamepad_axis_value", {0, gp_axislv}), -0.99);
    EXPECT_GT(Real("gamepad_axis_value", {0, 1}), 0.99);
    // An axis read as a button: its negative half (0x2000) by magnitude.
    EXPECT_EQ(Real("gamepad_button_value", {0, 0x1000 | 0x2000 | 1}), 0);
    // Raw axis 1 stands near +1 here, so its negative half has no magnitude and read 0 above;
    // without 0x2000 the same push counts almost in full.
    EXPECT_GT(Real("gamepad_button_value", {0, 0x1000 | 1}), 0.99);
}

TEST_F(GamepadFunctions, DeadZoneThresholdVibrationAndColour) {
    Plug();
    Call("gamepad_set_axis_deadzone", {0, 0.2});
    EXPECT_NEAR(Real("gamepad_get_axis_deadzone", {0}), 0.2, 1e-6);
    Axis(SDL_CONTROLLER_AXIS_LEFTX, 3277); // 0.1
    EXPECT_EQ(Real("gamepad_axis_value", {0, gp_axislh}), 0);
    // What lies outside the dead zone is rescaled: (0.6 - 0.2) / (1 - 0.2) = 0.5. The output
    // therefore starts from 0 at the edge of the zone instead of jumping to 0.2.
    Axis(SDL_CONTROLLER_AXIS_LEFTX, 19661); // 0.6
    EXPECT_NEAR(Real("gamepad_axis_value", {0, gp_axislh}), 0.5, 1e-3);
    // The zone works by magnitude: -0.1 falls inside 0.2 just as 0.1 does.
    Axis(SDL_CONTROLLER_AXIS_LEFTX, -3277);
    EXPECT_EQ(Real("gamepad_axis_value", {0, gp_axislh}), 0);
    // A dead zone of 1 at full deflection leaves nothing to scale: 0, not 0 / 0.
    Call("gamepad_set_axis_deadzone", {0, 1});
    Axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    double full = Real("gamepad_axis_value", {0, gp_axislh});
    EXPECT_FALSE(std::isnan(full));
    EXPECT_EQ(full, 0);

    Call("gamepad_set_button_threshold", {0, 1});
    EXPECT_EQ(Real("gamepad_get_button_threshold", {0}), 1);
    // The upper bound itself is accepted, as the 1 above shows. A refused value is reported and
    // leaves the threshold as it was.
    Call("gamepad_set_button_threshold", {0, 1.01});
    EXPECT_TRUE(Reported("Button threshold is outside the accepted range")) << printed;
    EXPECT_EQ(Real("gamepad_get_button_threshold", {0}), 1);
    Call("gamepad_set_axis_deadzone", {0, -0.1});
    EXPECT_TRUE(Reported("Axis dead zone is outside the accepted range")) << printed;

    // Clamped to 0..1, sent at the next update as motor speeds.
    Call("gamepad_set_vibration", {0, 2, -1});
    Gamepad_Update();
    // 7 is neither of the expected speeds, so outputs that were not written would fail the checks.
    uint16_t low = 7, high = 7;
    Pad_VirtualRumble(&low, &high);
    // 2 is clamped to 1, which is the full 65535; -1 is clamped to 0.
    EXPECT_EQ(low, 65535);
    EXPECT_EQ(high, 0);

    Call("gamepad_set_colour", {0, 255});
    // Colour 255 has only its low byte set; in the message that byte stands at bits 16 to 23, with
    // bit 24 set as well.
    EXPECT_TRUE(Reported("setting pad color to 0x1ff0000\n")) << printed;
}

TEST_F(GamepadFunctions, BadPadsAndArguments) {
    Plug();
    // Outside the table: 0 without a word (3.5 rounds to 4).
    for (double pad : {3.5, 4.0, -1.0}) {
        EXPECT_EQ(Real("gamepad_is_connected", {pad}), 0) << pad;
        EXPECT_EQ(Real("gamepad_button_check", {pad, gp_face1}), 0) << pad;
        EXPECT_EQ(printed, "") << pad;
    }
    // The setter is as silent as the queries for a pad outside the table; a wrong argument count,
    // below, is reported.
    Call("gamepad_set_colour", {7, 255});
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Real("gamepad_is_connected"), 0);
    EXPECT_TRUE(Reported("Wrong number of arguments to function or script.")) << printed;
    // A text is no number: it names pad 0, not pad 3.
    EXPECT_EQ(Real("gamepad_is_connected", {"3"}), 1);
    EXPECT_EQ(Real("gamepad_button_check", {0, -5}), 0);
}

TEST_F(GamepadFunctions, WithoutPadSupportTheQueriesGiveZeroAndOneWarning) {
    PadDriver none;
    // The fixture has already started the SDL driver. This one, whose load fails, replaces it, and
    // Gamepad_Init must run again for that to take effect.
    none.load = [] { return false; };
    Gamepad_SetDriver(none);
    CaptureStdout([] { Gamepad_Init(); });
    EXPECT_EQ(Real("gamepad_is_supported"), 0);
    // The number of slots does not depend on pad support.
    EXPECT_EQ(Real("gamepad_get_device_count"), 4);
    EXPECT_EQ(Real("gamepad_button_check", {0, gp_face1}), 0);
    // The button query prints the warning; the axis query after it prints nothing, so the warning
    // is given once and not per call.
    EXPECT_EQ(printed, "!!!!! xinput1_3.dll not found. Gamepad support disabled\n");
    EXPECT_EQ(Real("gamepad_axis_value", {0, gp_axislh}), 0);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Real("gamepad_is_connected", {0}), 0);
}

TEST_F(GamepadFunctions, WithoutTheFeatureBitPadsAreNotPolled) {
    Plug();
    // Cleared after plugging in, so slot 0 is already filled and only the polling of the button is
    // under test.
    g_GameHeader.featureFlags = ~0ull & ~0x4ull;
    Pad_SetVirtualButton(m_device, SDL_CONTROLLER_BUTTON_A, true);
    Gamepad_Update();
    EXPECT_EQ(Real("gamepad_button_check", {0, gp_face1}), 0);
}

TEST_F(GamepadFunctions, WithoutTheFeatureBitAPlugInRaisesNoEvent) {
    // Cleared before plugging in, so that the scan inside Plug already runs without the bit.
    g_GameHeader.featureFlags = ~0ull & ~0x4ull;
    Plug();
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(Real("gamepad_is_connected", {0}), 0);
    g_GameHeader.featureFlags = ~0ull;
    // The same device, not attached again: the scan that was held back now finds it and posts
    // exactly one event.
    Gamepad_Discover();
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].type, "gamepad discovered");
}

} // namespace
