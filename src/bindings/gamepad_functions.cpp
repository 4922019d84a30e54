// Gamepads: the four pads of the runtime's pad table, their thresholds, dead zones and vibration.
#include <cmath>

#include "bindings/builtin_args.h"
#include "bindings/family.h"
#include "bindings/registry.h"
#include "foundation/console.h"
#include "runtime/gamepad.h"
#include "script/error.h"

namespace {

// Numbers only: text or any other kind counts as 0 rather than its payload read as a real.
double Num(int argc, const VMValue* args, int i) {
    // An argument the script left out reads as 0, so a caller can ask for any position without
    // checking argc itself.
    if (i >= argc) return 0.0;
    switch (VMValue_Kind(args[i])) {
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
        return ValueAsReal(args[i]);
    default:
        return 0.0;
    }
}

// The pad the first argument names, or null (after the argument-count message when too few came).
// `reads` marks the members that warn once about missing pad support.
CGamepad* Pad(int argc, const VMValue* args, int needed, bool reads = false) {
    // The count is checked before anything else. Too few arguments show the message and give null,
    // which the callers take as "do nothing", the same as for a pad that was not found.
    if (argc < needed) {
        ShowError("Wrong number of arguments to function or script.", false);
        return nullptr;
    }
    // This runs before the lookup, so the warning comes even when the index names no pad.
    if (reads && !XInput_IsLoaded()) XInput_WarnMissing();
    // The index is rounded, not cut: 1.6 asks for pad 2. A text argument counts as 0 through Num
    // and so asks for pad 0.
    return Gamepad_Get(RoundToInt(Num(argc, args, 0)));
}

// The second argument as a rounded integer: a button or axis code, or the packed colour in
// F_GamepadSetColour.
int Code(int argc, const VMValue* args) { return RoundToInt(Num(argc, args, 1)); }

QV_BUILTIN(F_GamepadIsSupported) { ReturnReal(result, XInput_IsLoaded() ? 1 : 0); }
QV_BUILTIN(F_GamepadGetDeviceCount) { ReturnReal(result, Gamepad_Count()); }

QV_BUILTIN(F_GamepadIsConnected) {
    // With no pad the result is not written at all, here and in the other readers built on this
    // pattern.
    if (CGamepad* pad = Pad(argc, args, 1)) ReturnReal(result, pad->IsConnected() ? 1 : 0);
}

QV_BUILTIN(F_GamepadGetDescription) {
    CGamepad* pad = Pad(argc, args, 1);
    // Unlike the numeric readers, this one writes a result even without a pad: an empty text.
    ReturnText(result, pad ? pad->m_description : "");
}

QV_BUILTIN(F_GamepadGetButtonThreshold) {
    if (CGamepad* pad = Pad(argc, args, 1)) ReturnReal(result, pad->m_buttonThreshold);
}

// Thresholds and dead zones take 0..1, bounds included.
void SetUnitValue(int argc, const VMValue* args, float CGamepad::*field, const char* message) {
    CGamepad* pad = Pad(argc, args, 2);
    if (!pad) return;
    // Narrowing comes before the range check, so the check sees exactly the value that will be
    // stored. 1.00000001 becomes 1.0f and passes.
    float v = static_cast<float>(Num(argc, args, 1));
    // Written as a negated "inside" test because comparisons with NaN are false, so NaN is refused
    // too. A refused value leaves the field unchanged.
    if (!(v >= 0.0f && v <= 1.0f)) {
        ShowError(message, false);
        return;
    }
    pad->*field = v;
}

QV_BUILTIN(F_GamepadSetButtonThreshold) {
    SetUnitValue(argc, args, &CGamepad::m_buttonThreshold, "Button threshold is outside the accepted range");
}

QV_BUILTIN(F_GamepadGetAxisDeadzone) {
    if (CGamepad* pad = Pad(argc, args, 1)) ReturnReal(result, pad->m_axisDeadZone);
}

QV_BUILTIN(F_GamepadSetAxisDeadzone) {
    SetUnitValue(argc, args, &CGamepad::m_axisDeadZone, "Axis dead zone is outside the accepted range");
}

QV_BUILTIN(F_GamepadButtonCount) {
    if (CGamepad* pad = Pad(argc, args, 1)) ReturnReal(result, pad->GetButtonCount());
}

QV_BUILTIN(F_GamepadAxisCount) {
    if (CGamepad* pad = Pad(argc, args, 1)) ReturnReal(result, pad->GetAxisCount());
}

QV_BUILTIN(F_GamepadButtonCheck) {
    // The script's button code goes through Gamepad_MapButton first; the pad methods take the
    // mapped number, not the script's.
    if (CGamepad* pad = Pad(argc, args, 2, true))
        ReturnReal(result, pad->CheckButton(Gamepad_MapButton(Code(argc, args))) ? 1 : 0);
}

QV_BUILTIN(F_GamepadButtonCheckPressed) {
    if (CGamepad* pad = Pad(argc, args, 2, true))
        ReturnReal(result, pad->CheckButtonPressed(Gamepad_MapButton(Code(argc, args))) ? 1 : 0);
}

QV_BUILTIN(F_GamepadButtonCheckReleased) {
    if (CGamepad* pad = Pad(argc, args, 2, true))
        ReturnReal(result, pad->CheckButtonReleased(Gamepad_MapButton(Code(argc, args))) ? 1 : 0);
}

QV_BUILTIN(F_GamepadButtonValue) {
    if (CGamepad* pad = Pad(argc, args, 2, true))
        ReturnReal(result, pad->GetButtonValue(Gamepad_MapButton(Code(argc, args))));
}

QV_BUILTIN(F_GamepadAxisValue) {
    if (CGamepad* pad = Pad(argc, args, 2, true))
        ReturnReal(result, pad->GetAxisValue(Gamepad_MapAxis(Code(argc, args))));
}

QV_BUILTIN(F_GamepadSetVibration) {
    if (CGamepad* pad = Pad(argc, args, 3, true))
        pad->SetVibration(static_cast<float>(Num(argc, args, 1)), static_cast<float>(Num(argc, args, 2)));
}

// The script's colour keeps red in the low byte; the pad's has red in bits 16..23 and bit 24 set.
QV_BUILTIN(F_GamepadSetColour) {
    // Pad is called only for its argument check, warning and lookup; the pointer is dropped. The
    // local named pad below is a colour, not a pad.
    if (!Pad(argc, args, 2, true)) return;
    uint32_t c = static_cast<uint32_t>(Code(argc, args));
    // Red and blue change places while green stays: 0x332211 gives 0x110000, 0x2200 and 0x33,
    // which with bit 24 make 0x01112233.
    uint32_t pad = 0x01000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
    g_MainConsole->Output("setting pad color to 0x%x\n", pad);
    // No pad light to set on this platform.
}

// The number in each row equals the count its handler passes to Pad, so change both together. Both
// spellings of colour share one handler.
constexpr BuiltinEntry kGamepadFunctions[] = {
    {"gamepad_is_supported", 0, F_GamepadIsSupported},
    {"gamepad_get_device_count", 0, F_GamepadGetDeviceCount},
    {"gamepad_is_connected", 1, F_GamepadIsConnected},
    {"gamepad_get_description", 1, F_GamepadGetDescription},
    {"gamepad_get_button_threshold", 1, F_GamepadGetButtonThreshold},
    {"gamepad_set_button_threshold", 2, F_GamepadSetButtonThreshold},
    {"gamepad_get_axis_deadzone", 1, F_GamepadGetAxisDeadzone},
    {"gamepad_set_axis_deadzone", 2, F_GamepadSetAxisDeadzone},
    {"gamepad_button_count", 1, F_GamepadButtonCount},
    {"gamepad_button_check", 2, F_GamepadButtonCheck},
    {"gamepad_button_check_pressed", 2, F_GamepadButtonCheckPressed},
    {"gamepad_button_check_released", 2, F_GamepadButtonCheckReleased},
    {"gamepad_button_value", 2, F_GamepadButtonValue},
    {"gamepad_axis_count", 1, F_GamepadAxisCount},
    {"gamepad_axis_value", 2, F_GamepadAxisValue},
    {"gamepad_set_vibration", 3, F_GamepadSetVibration},
    {"gamepad_set_color", 2, F_GamepadSetColour},
    {"gamepad_set_colour", 2, F_GamepadSetColour},
};

} // namespace

void InitGamepadFunctions() {
    // The table is a template argument, so it has to remain a constant with static storage.
    RegisterFamily<kGamepadFunctions>();
    Gamepad_Init();
}
