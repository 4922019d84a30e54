// Gamepads.
#include "bindings/family.h"
#include "bindings/registry.h"

namespace {

constexpr BuiltinEntry kFunctions[] = {
    {"gamepad_is_supported", 0},
    {"gamepad_get_device_count", 0},
    {"gamepad_is_connected", 1},
    {"gamepad_get_description", 1},
    {"gamepad_get_button_threshold", 1},
    {"gamepad_set_button_threshold", 2},
    {"gamepad_get_axis_deadzone", 1},
    {"gamepad_set_axis_deadzone", 2},
    {"gamepad_button_count", 1},
    {"gamepad_button_check", 2},
    {"gamepad_button_check_pressed", 2},
    {"gamepad_button_check_released", 2},
    {"gamepad_button_value", 2},
    {"gamepad_axis_count", 1},
    {"gamepad_axis_value", 2},
    {"gamepad_set_vibration", 3},
    {"gamepad_set_color", 2},
    {"gamepad_set_colour", 2},
};

} // namespace

void InitGamepadFunctions() { RegisterFamily<kFunctions>(); }
