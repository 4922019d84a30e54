/*
 * Gives scripts their keyboard, mouse and joystick routines on top of the runtime's input state
 * and the platform's joystick calls. Checks read the state as it stands, while the clear and wait
 * routines pump the waiting messages first so that they act on current input. The two wait
 * routines block inside one script call and poll in a loop, sharing one test for when to give up.
 * Joystick routines query the device on each call, and several of them leave the script result
 * untouched when the device does not answer.
 */
#include "bindings/input_functions.h"

#include "foundation/process.h"
#include "foundation/timing.h"
#include "platform/joystick.h"
#include "platform/keyboard_state.h"
#include "runtime/input.h"
#include "runtime/run_state.h"
#include "script/error.h"

// On until a script changes it through F_DeviceMouseDbclickEnable.
bool g_MouseDoubleClick = true;

namespace {

constexpr int VK_NUMLOCK = 0x90;
// The key code of 5 on the numeric keypad, the same number as the middle cell of the table in
// F_JoystickDirection.
constexpr int kNumpadCentre = 101;

// Key 0: no key in the state; key 1: some key in it; 2 to 255: that key.
int KeyCheck(int key, bool (*state)(int)) {
    if (key == 0 || key == 1) {
        bool any = false;
        for (int k = 0; k < 256 && !any; ++k) any = state(k);
        // One comparison serves both codes. With nothing held, any is false, so key 0 gives 1 and
        // key 1 gives 0; with some key held the answers swap.
        return (key == 1) == any ? 1 : 0;
    }
    // The range is tested before the state is asked, so a code such as 300 or -5 gives 0 without a
    // lookup.
    return key >= 2 && key <= 255 && state(key) ? 1 : 0;
}

// Works like KeyCheck with other codes: -1 asks for some button, 0 for no button, and 1 to 3 for
// that button. Other numbers give 0.
int ButtonCheck(int button, int device, bool (*state)(int, int)) {
    if (button == -1 || button == 0) {
        bool any = state(device, 1) || state(device, 2) || state(device, 3);
        return (button == -1) == any ? 1 : 0;
    }
    return button >= 1 && button <= 3 && state(device, button) ? 1 : 0;
}

// Id 2 is the second joystick; every other id the first.
int JoystickSlot(int argc, VMValue* args) { return ArgRound(argc, args, 0) == 2 ? 1 : 0; }

void AxisPosition(VMValue& result, int argc, VMValue* args, int axis) {
    uint32_t position;
    // Maps the raw position to a range around zero: 0 gives -1, 32767 gives 0 and 65534 gives 1.
    // If the axis cannot be read, the result is left as it was.
    if (Joystick_GetAxis(JoystickSlot(argc, args), axis, &position))
        ReturnReal(result, position / 32767.0 - 1);
}

// The game runs no steps while a wait blocks; closing the window, a quit request (also one taken
// while the end events run) or a stopping error ends the wait.
bool WaitShouldEnd(bool wasRunning) {
    if ((wasRunning && !Run_Running) || Entry_QuitRequested()) return true;
    int pending = g_Run.pendingRoom;
    return pending == kRoomEndGame || pending == kRoomRestartGame || pending == kErrorStopRoomCode;
}

} // namespace

int Mouse_CheckButton(int button, int device) { return ButtonCheck(button, device, IO_ButtonDown); }
int Mouse_CheckButtonPressed(int button, int device) { return ButtonCheck(button, device, IO_ButtonPressed); }
int Mouse_CheckButtonReleased(int button, int device) {
    return ButtonCheck(button, device, IO_ButtonReleased);
}

// ---- keyboard --------------------------------------------------------------------------------------

QV_BUILTIN(F_KeyboardGetNumlock) { ReturnReal(result, Keyboard_NumLockOn() ? 1 : 0); }

QV_BUILTIN(F_KeyboardSetNumlock) {
    bool on = ArgReal(argc, args, 0) >= 0.5;
    // Nothing is sent when the lock is already as asked, so repeating the call produces no extra
    // key events.
    if (Keyboard_NumLockOn() == on) return;
    // A press of the key itself: the game sees it like one the player made.
    Keyboard_SetNumLock(on);
    IO_OnKeyDown(VK_NUMLOCK, false);
    // The release follows at once so that the key does not stay held in the input state.
    IO_OnKeyUp(VK_NUMLOCK);
}

QV_BUILTIN(F_KeyboardKeyPress) { IO_OnKeyDown(ArgRound(argc, args, 0), false); }
QV_BUILTIN(F_KeyboardKeyRelease) { IO_OnKeyUp(ArgRound(argc, args, 0)); }
QV_BUILTIN(F_KeyboardSetMap) { IO_SetKeyMap(ArgRound(argc, args, 0), ArgRound(argc, args, 1)); }
QV_BUILTIN(F_KeyboardGetMap) { ReturnReal(result, IO_GetKeyMap(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_KeyboardUnsetMap) { IO_ResetKeyMap(); }
QV_BUILTIN(F_KeyboardCheck) { ReturnReal(result, KeyCheck(ArgRound(argc, args, 0), IO_KeyDown)); }
QV_BUILTIN(F_KeyboardCheckPressed) { ReturnReal(result, KeyCheck(ArgRound(argc, args, 0), IO_KeyPressed)); }
QV_BUILTIN(F_KeyboardCheckReleased) { ReturnReal(result, KeyCheck(ArgRound(argc, args, 0), IO_KeyReleased)); }
QV_BUILTIN(F_KeyboardCheckDirect) {
    ReturnReal(result, Keyboard_KeyHeldNow(ArgTrunc(argc, args, 0)) ? 1 : 0);
}

QV_BUILTIN(F_KeyboardClear) {
    // Messages already waiting are taken in first; otherwise a press still queued would arrive
    // after the clear and show up again.
    PumpMessages();
    IO_KeyClear(ArgRound(argc, args, 0));
}

// ---- mouse -----------------------------------------------------------------------------------------

QV_BUILTIN(F_MouseCheckButton) { ReturnReal(result, Mouse_CheckButton(ArgRound(argc, args, 0), 0)); }
QV_BUILTIN(F_MouseCheckButtonPressed) {
    ReturnReal(result, Mouse_CheckButtonPressed(ArgRound(argc, args, 0), 0));
}
QV_BUILTIN(F_MouseCheckButtonReleased) {
    ReturnReal(result, Mouse_CheckButtonReleased(ArgRound(argc, args, 0), 0));
}
QV_BUILTIN(F_MouseWheelUp) { ReturnReal(result, IO_GetWheelUp(0) ? 1 : 0); }
QV_BUILTIN(F_MouseWheelDown) { ReturnReal(result, IO_GetWheelDown(0) ? 1 : 0); }

QV_BUILTIN(F_MouseClear) {
    PumpMessages();
    // The test for "every button" truncates; the button cleared otherwise is rounded.
    if (ArgTrunc(argc, args, 0) == -1) {
        for (int b = 1; b <= 3; ++b) IO_ButtonClear(0, b);
        return;
    }
    IO_ButtonClear(0, ArgRound(argc, args, 0));
}

QV_BUILTIN(F_DeviceMouseDbclickEnable) {
    // Needs exactly one argument, and a real; other calls leave the setting alone. The comparison
    // is strict, so 0.5 itself switches it off.
    if (argc == 1 && args[0].kind == VALUE_REAL) g_MouseDoubleClick = args[0].val > 0.5;
}

// ---- whole input -----------------------------------------------------------------------------------

QV_BUILTIN(F_IoClear) {
    PumpMessages();
    IO_Clear();
}

QV_BUILTIN(F_IoHandle) { PumpMessages(); }

QV_BUILTIN(F_KeyboardWait) {
    // The last key is reset first so that a key pressed before the call cannot end the wait.
    IO_SetLastKey(0);
    bool wasRunning = Run_Running != 0;
    for (;;) {
        // No step runs during the wait, so the loop has to pump messages itself or no key would
        // ever arrive. The test comes before the sleep, so a key taken in by this pump ends the
        // wait without another pause.
        PumpMessages();
        if (IO_PendingLastKey() != 0 || WaitShouldEnd(wasRunning)) return;
        Timing_Sleep(50000);
    }
}

// Has the same shape as F_KeyboardWait, but watches the last mouse button, which is likewise reset
// before the loop.
QV_BUILTIN(F_MouseWait) {
    IO_ClearLastButton(0);
    bool wasRunning = Run_Running != 0;
    for (;;) {
        PumpMessages();
        if (IO_PendingLastButton() != 0 || WaitShouldEnd(wasRunning)) return;
        Timing_Sleep(50000);
    }
}

// ---- joysticks -------------------------------------------------------------------------------------

QV_BUILTIN(F_JoystickExists) { ReturnReal(result, Joystick_Exists(JoystickSlot(argc, args)) ? 1 : 0); }

// A joystick that gives no capabilities answers an empty name, whereas the axes, buttons and POV
// routines below then leave the result unset.
QV_BUILTIN(F_JoystickName) {
    JoystickCaps caps;
    ReturnText(result, Joystick_GetCaps(JoystickSlot(argc, args), &caps) ? caps.name.c_str() : "");
}

QV_BUILTIN(F_JoystickAxes) {
    JoystickCaps caps;
    if (Joystick_GetCaps(JoystickSlot(argc, args), &caps)) ReturnReal(result, caps.axes);
}

QV_BUILTIN(F_JoystickButtons) {
    JoystickCaps caps;
    if (Joystick_GetCaps(JoystickSlot(argc, args), &caps)) ReturnReal(result, caps.buttons);
}

QV_BUILTIN(F_JoystickHasPov) {
    JoystickCaps caps;
    if (Joystick_GetCaps(JoystickSlot(argc, args), &caps)) ReturnReal(result, caps.hasPov ? 1 : 0);
}

QV_BUILTIN(F_JoystickCheckButton) {
    int button = ArgRound(argc, args, 1);
    uint32_t buttons;
    // The range keeps the shift below between 0 and 31, the valid distances for a 32-bit value.
    // Button 3 tests bit 2.
    if (button < 1 || button > 32 || !Joystick_GetButtons(JoystickSlot(argc, args), &buttons)) return;
    ReturnReal(result, (buttons >> (button - 1)) & 1);
}

QV_BUILTIN(F_JoystickXPos) { AxisPosition(result, argc, args, 0); }
QV_BUILTIN(F_JoystickYPos) { AxisPosition(result, argc, args, 1); }
QV_BUILTIN(F_JoystickZPos) { AxisPosition(result, argc, args, 2); }
QV_BUILTIN(F_JoystickRPos) { AxisPosition(result, argc, args, 3); }
QV_BUILTIN(F_JoystickUPos) { AxisPosition(result, argc, args, 4); }
QV_BUILTIN(F_JoystickVPos) { AxisPosition(result, argc, args, 5); }

QV_BUILTIN(F_JoystickPov) {
    uint32_t pov;
    // The raw angle is in hundredths of a degree: 9000 gives 90. A reading above 360 degrees, such
    // as 65535 (655.35), is no direction and answers -1, as does a failed read.
    if (!Joystick_GetPov(JoystickSlot(argc, args), &pov) || pov / 100.0 > 360) {
        ReturnReal(result, -1);
        return;
    }
    ReturnReal(result, pov / 100.0);
}

// A numeric-keypad key code for the stick's place: 7 8 9 on top, 4 5 6 in the middle, 1 2 3 below.
QV_BUILTIN(F_JoystickDirection) {
    int slot = JoystickSlot(argc, args);
    uint32_t x, y;
    // The centre is set first, so a stick whose axes cannot be read answers as if it were at rest.
    ReturnReal(result, kNumpadCentre);
    if (!Joystick_GetAxis(slot, 0, &x) || !Joystick_GetAxis(slot, 1, &y)) return;
    // Both axes share the same middle band, 20000 to 44000, and low y values are the top row. For
    // example, x 10000 and y 32767 give column 0 and row 1, so the answer is 100, the keypad's 4.
    int row = y <= 19999 ? 0 : y < 44001 ? 1 : 2;
    int column = x < 20000 ? 0 : x < 44001 ? 1 : 2;
    static constexpr int kKeys[3][3] = {{103, 104, 105}, {100, 101, 102}, {97, 98, 99}};
    ReturnReal(result, kKeys[row][column]);
}
