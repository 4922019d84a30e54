// The two joysticks the joystick built-ins read, on SDL's joystick API. Slot 0 is the first joystick
// SDL lists and slot 1 the second; each is opened when first asked for and reopened after it was
// unplugged. Positions use the classic joystick ranges: axes 0 .. 65535 with the centre at 32768, the
// point-of-view hat in hundredths of a degree clockwise from forward, 65535 when centred.
#pragma once

#include <cstdint>
#include <string>

constexpr int kJoystickSlots = 2;
constexpr int kJoystickAxes = 6; // x, y, z, r, u, v
constexpr uint32_t kJoystickPovCentred = 65535;

struct JoystickCaps {
    std::string name;
    int axes = 0;
    int buttons = 0;
    bool hasPov = false;
};

// Each answers false when the slot has no joystick.
bool Joystick_Exists(int slot);
bool Joystick_GetCaps(int slot, JoystickCaps* out);
// axis 0 .. 5; an axis the joystick lacks reads as the centre.
bool Joystick_GetAxis(int slot, int axis, uint32_t* position);
// Bit n for button n + 1, the first 32 buttons.
bool Joystick_GetButtons(int slot, uint32_t* buttons);
bool Joystick_GetPov(int slot, uint32_t* pov);

// Closes the open joysticks and leaves SDL's joystick subsystem.
void Joystick_Shutdown();

// Tests: a virtual joystick SDL lists like a plugged-in one; answers its device index or -1.
int Joystick_AttachVirtual(const char* name, int axes, int buttons, int hats);
void Joystick_DetachVirtual(int deviceIndex);
// Sets the virtual joystick's state: axis values -32768 .. 32767, hat bits of SDL (1 up, 2 right,
// 4 down, 8 left).
void Joystick_SetVirtualAxis(int deviceIndex, int axis, int16_t value);
void Joystick_SetVirtualButton(int deviceIndex, int button, bool down);
void Joystick_SetVirtualHat(int deviceIndex, int hat, uint8_t bits);
