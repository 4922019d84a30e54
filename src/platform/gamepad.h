// Gamepads on SDL's game controller API, shaped like XInput: four slots, a controller takes the first
// free slot when it arrives and keeps it until it is removed. States come in XInput's layout (button
// word, trigger bytes, signed 16-bit sticks with up positive).
#pragma once

#include <cstdint>

constexpr int kPadSlots = 4;

// XInput's button word bits.
constexpr uint16_t kPadDpadUp = 0x0001, kPadDpadDown = 0x0002, kPadDpadLeft = 0x0004,
                   kPadDpadRight = 0x0008, kPadStart = 0x0010, kPadBack = 0x0020, kPadLeftThumb = 0x0040,
                   kPadRightThumb = 0x0080, kPadLeftShoulder = 0x0100, kPadRightShoulder = 0x0200,
                   kPadA = 0x1000, kPadB = 0x2000, kPadX = 0x4000, kPadY = 0x8000;

struct PadReading {
    uint16_t buttons = 0;
    uint8_t leftTrigger = 0, rightTrigger = 0;
    int16_t thumbLX = 0, thumbLY = 0, thumbRX = 0, thumbRY = 0;
};

// Starts SDL's controller subsystem; false when it does not start (no pads then).
bool Pad_Start();
// Takes in controllers that arrived and lets go of removed ones.
void Pad_Refresh();
// False when no controller holds the slot (a removed one is let go here).
bool Pad_GetState(int slot, PadReading* out);
// Motor speeds 0..65535; false without a controller in the slot.
bool Pad_SetVibration(int slot, uint16_t left, uint16_t right);
// XInput's device subtype: 1, the standard gamepad, for every SDL controller.
int Pad_Subtype(int slot);
// Which controller holds the slot (SDL's instance id, never reused while the process runs), -1 none: a
// slot given to another controller is another pad to the game.
int Pad_Identity(int slot);
void Pad_Shutdown();

// Tests: a virtual controller with every SDL button and axis, buttons and axes numbered as SDL's
// controller enums. Answers the controller's handle (its instance id) or -1. The rumble of the last
// rumble call is kept.
int Pad_AttachVirtual();
void Pad_DetachVirtual(int handle);
void Pad_SetVirtualButton(int handle, int sdlButton, bool down);
// Sticks -32768..32767, triggers 0..32767, as the controller reads them back.
void Pad_SetVirtualAxis(int handle, int sdlAxis, int16_t value);
// The last rumble the virtual device received (low, high).
void Pad_VirtualRumble(uint16_t* low, uint16_t* high);
