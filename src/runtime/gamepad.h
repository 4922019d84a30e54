// Gamepads (four XInput-shaped pads, each a CGamepad) and the two joysticks whose directions and
// buttons raise joystick events in the step.
#pragma once

#include <cstdint>

#include "platform/gamepad.h"

// Where pad states come from. Start-up installs the SDL pads; tests may install their own.
struct PadDriver {
    bool (*load)() = nullptr; // false: gamepads unsupported
    void (*refresh)() = nullptr;
    bool (*getState)(int slot, PadReading* out) = nullptr;
    bool (*setState)(int slot, uint16_t left, uint16_t right) = nullptr;
    int (*subtype)(int slot) = nullptr; // XInput's device subtype, 0 unknown
    int (*identity)(int slot) = nullptr; // which controller holds the slot (null: always the same)
};
void Gamepad_SetDriver(const PadDriver& driver);
PadDriver Gamepad_SdlDriver();

// What the pads reach outside the runtime; null members do nothing.
struct GamepadHooks {
    // Posts other-event `eventNumber` with a map of event_type and pad_index.
    void (*postEvent)(const char* eventType, int padIndex, int eventNumber) = nullptr;
};
void Gamepad_SetHooks(const GamepadHooks& hooks);
const GamepadHooks& Gamepad_Hooks();

constexpr int kGamepadConnectEvent = 75;
constexpr int kPadFlagButtonAsAxis = 0x1000; // button code: read an axis; axis code: read a button
constexpr int kPadFlagNegativeHalf = 0x2000;
constexpr int kPadFlagNegate = 0x8000;

class CGamepad {
public:
    CGamepad(int buttons, int axes, int index);
    ~CGamepad();
    CGamepad(const CGamepad&) = delete;
    CGamepad& operator=(const CGamepad&) = delete;

    bool IsConnected() const { return m_connected; }
    void SetConnected(bool connected);
    int Controller() const { return m_controller; }
    void SetController(int controller) { m_controller = controller; }
    int GetButtonCount() const { return m_connected ? m_buttonCount : 0; }
    int GetAxisCount() const { return m_connected ? m_axisCount : 0; }

    float GetButtonValue(int code) const;
    bool CheckButton(int code) const;
    bool CheckButtonPressed(int code) const;
    bool CheckButtonReleased(int code) const;
    float GetAxisValue(int code) const;

    void SetVibration(float left, float right);
    // Previous values become the current ones, the reading becomes current.
    void Update(const PadReading& reading);

    float m_buttonThreshold = 0.5f;
    float m_axisDeadZone = 0.0f;
    float m_leftMotor = 0.0f, m_rightMotor = 0.0f;
    char m_description[512] = {};
    int64_t m_lostStep = -2; // the step count when the pad was last lost

private:
    float Value(int code, bool previous) const;
    float AxisRaw(int axis, bool previous) const;
    float AxisWithDeadZone(int code, bool previous) const;

    bool m_connected = false;
    int m_controller = -1; // the driver's identity of the controller that connected
    int m_buttonCount;
    int m_axisCount;
    int m_index;
    float* m_prevButtons;
    float* m_buttons;
    float* m_axes;
    float* m_prevAxes;
};

// The pad table.
int Gamepad_Count();
CGamepad* Gamepad_Get(int pad); // null outside the table

void Gamepad_Init();
void Gamepad_Discover();
void Gamepad_Update();
void Gamepad_End();
bool XInput_IsLoaded();
void XInput_WarnMissing();

int Gamepad_MapButton(int code);
int Gamepad_MapAxis(int code);

// Joysticks: bit 0 joystick 1 present, bit 1 joystick 2, bit 16 detection requested.
void Joystick_RequestDetect();
void Joystick_Detect();
uint32_t Joystick_State();
// The step's joystick stage.
void Run_JoystickEvents();
// The devices changed (a pad or joystick came or went).
void Gamepad_DevicesChanged();
