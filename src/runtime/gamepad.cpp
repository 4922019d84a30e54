/*
 * Keeps a table of gamepad slots current from a replaceable driver and turns joystick state into
 * mouse-event passes. Gamepad_Init loads the driver, fills the table and runs Gamepad_Discover,
 * which connects slots or drops them; Gamepad_Update then polls the connected slots once per step.
 * Each CGamepad holds current and previous readings, so press and release come from comparing the
 * two. Connection changes go out through the postEvent hook, and a step counter spaces a loss from
 * the next discovery in the same slot. Joysticks are separate: a few bits record which exist, and
 * Run_JoystickEvents reads their axes and buttons directly.
 */
#include "runtime/gamepad.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "foundation/console.h"
#include "platform/joystick.h"
#include "runtime/event.h"
#include "runtime/game_file.h"
#include "runtime/step_events.h"

namespace {

PadDriver g_driver;
GamepadHooks g_hooks;
bool g_loaded = false;
bool g_warned = false;
std::vector<std::unique_ptr<CGamepad>> g_pads; // freed at exit too

constexpr uint32_t kJoystick1 = 0x1, kJoystick2 = 0x2, kDetectRequested = 0x10000;
// Starts with the request bit set, so the first Run_JoystickEvents that polls looks for joysticks
// without being asked.
uint32_t g_joysticks = kDetectRequested;

constexpr int kGamepadButtons = 16;
constexpr int kGamepadAxes = 4;

// Bit 2 of the header's feature word: the game polls pads and joysticks.
bool PollingWanted() { return (g_GameHeader.featureFlags & 0x4) != 0; }

const char* SubtypeName(int subtype) {
    switch (subtype) {
    case 1:
        return "Xbox 360 Controller (XInput STANDARD GAMEPAD)";
    case 2:
        return "Xbox 360 Controller (XInput WHEEL)";
    case 3:
        return "Xbox 360 Controller (XInput ARCADE STICK)";
    case 4:
        return "Xbox 360 Controller (XInput FLIGHT STICK)";
    case 5:
        return "Xbox 360 Controller (XInput DANCE PAD)";
    case 6:
        return "Xbox 360 Controller (XInput GUITAR)";
    case 8:
        return "Xbox 360 Controller (XInput DRUM KIT)";
    default:
        return nullptr;
    }
}

// A missing driver or a driver without getState reads as no pad, so callers need no check of their
// own.
bool ReadPad(int slot, PadReading* out) { return g_loaded && g_driver.getState && g_driver.getState(slot, out); }

// Steps polled so far, and a slot whose new pad waits to be announced.
int64_t g_steps = 0;
bool g_rediscover = false;

// The description is emptied before SetConnected, because that call posts the lost event. The step
// is recorded so that Gamepad_Discover can hold back the slot's next pad.
void Lose(CGamepad* pad) {
    pad->m_description[0] = 0;
    pad->SetConnected(false);
    pad->m_lostStep = g_steps;
}

} // namespace

// Only Gamepad_Init calls the driver's load, so set the driver before it.
void Gamepad_SetDriver(const PadDriver& driver) { g_driver = driver; }

PadDriver Gamepad_SdlDriver() {
    PadDriver d;
    d.load = Pad_Start;
    d.refresh = Pad_Refresh;
    d.getState = Pad_GetState;
    d.setState = Pad_SetVibration;
    d.subtype = Pad_Subtype;
    d.identity = Pad_Identity;
    return d;
}

void Gamepad_SetHooks(const GamepadHooks& hooks) { g_hooks = hooks; }
const GamepadHooks& Gamepad_Hooks() { return g_hooks; }

// ---- CGamepad -------------------------------------------------------------------------------------

CGamepad::CGamepad(int buttons, int axes, int index)
    : m_buttonCount(buttons), m_axisCount(axes), m_index(index), m_prevButtons(new float[buttons]()),
      m_buttons(new float[buttons]()), m_axes(new float[axes]()), m_prevAxes(new float[axes]()) {
    g_MainConsole->Output("GAMEPAD: %d axis values (last) at 0x%x\n", axes,
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(m_prevAxes)));
}

CGamepad::~CGamepad() {
    delete[] m_prevButtons;
    delete[] m_buttons;
    delete[] m_axes;
    delete[] m_prevAxes;
}

// A repeated state returns early and posts no second event. On loss both the current and the
// previous values are zeroed, so nothing stays held and no old reading is compared with the first
// one of the slot's next pad.
void CGamepad::SetConnected(bool connected) {
    if (connected == m_connected) return;
    m_connected = connected;
    if (!connected) {
        std::fill(m_prevButtons, m_prevButtons + m_buttonCount, 0.0f);
        std::fill(m_buttons, m_buttons + m_buttonCount, 0.0f);
        std::fill(m_axes, m_axes + m_axisCount, 0.0f);
        std::fill(m_prevAxes, m_prevAxes + m_axisCount, 0.0f);
    }
    if (g_hooks.postEvent)
        g_hooks.postEvent(connected ? "gamepad discovered" : "gamepad lost", m_index, kGamepadConnectEvent);
}

float CGamepad::AxisRaw(int axis, bool previous) const {
    if (axis < 0 || axis >= m_axisCount) return 0.0f;
    return previous ? m_prevAxes[axis] : m_axes[axis];
}

// A button slot, or an axis read as a button: the half on the side the code names, beyond the dead zone.
float CGamepad::Value(int code, bool previous) const {
    // Must come before the flag tests: a negative int has its high bits set and could pass for a
    // flagged code.
    if (code < 0) return 0.0f;
    if (code & kPadFlagButtonAsAxis) {
        float v = AxisRaw(code & 0xFFF, previous);
        // The value is returned as a positive amount and is not rescaled, unlike in GetAxisValue.
        // With a dead zone of 0.2, an axis at -0.5 gives 0.5 for the negative half and 0 for the
        // positive one.
        if (code & kPadFlagNegativeHalf) return v < -m_axisDeadZone ? -v : 0.0f;
        return v > m_axisDeadZone ? v : 0.0f;
    }
    if (code >= m_buttonCount) return 0.0f;
    return previous ? m_prevButtons[code] : m_buttons[code];
}

float CGamepad::GetButtonValue(int code) const { return Value(code, false); }

// Value gives 0 for a negative code, which would count as held if the threshold were 0; hence the
// separate test.
bool CGamepad::CheckButton(int code) const { return code >= 0 && Value(code, false) >= m_buttonThreshold; }

// True only between the Update that crosses the threshold and the next one, since Update moves the
// current values into the previous ones.
bool CGamepad::CheckButtonPressed(int code) const {
    return code >= 0 && Value(code, false) >= m_buttonThreshold && Value(code, true) < m_buttonThreshold;
}

bool CGamepad::CheckButtonReleased(int code) const {
    return code >= 0 && Value(code, false) < m_buttonThreshold && Value(code, true) >= m_buttonThreshold;
}

float CGamepad::GetAxisValue(int code) const {
    if (code < 0) return 0.0f;
    // With the flag stripped, Value takes the rest as a plain button slot, so this path applies
    // neither dead zone nor sign.
    if (code & kPadFlagButtonAsAxis) return Value(code & ~kPadFlagButtonAsAxis & 0xFFFF, false);
    double sign = (code & kPadFlagNegate) ? -1.0 : 1.0;
    int axis = code & ~kPadFlagNegate;
    if (axis >= m_axisCount) return 0.0f;
    double v = m_axes[axis];
    double d = m_axisDeadZone;
    if (d > 0) {
        // A dead zone of 1 leaves no range to scale into (and would divide by zero).
        if (d > std::fabs(v) || d >= 1.0) return 0.0f;
        // Rescales what lies beyond the dead zone to start from 0, so there is no jump at its
        // edge. With d = 0.2 and v = -0.6: (0.6 - 0.2) / 0.8 = 0.5, and the sign is put back to
        // give -0.5; a negated code then returns 0.5.
        v = (std::fabs(v) - d) / (1.0 - d) * (v < 0 ? -1.0 : 1.0);
    }
    return static_cast<float>(v * sign);
}

// Only stores the strengths; the driver receives them in the next Gamepad_Update. The clamp keeps
// the later scaling by 65535 within 16 bits.
void CGamepad::SetVibration(float left, float right) {
    auto clamp = [](float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
    m_leftMotor = clamp(left);
    m_rightMotor = clamp(right);
}

void CGamepad::Update(const PadReading& r) {
    // The old values must be saved before the new ones are written, or no press or release would
    // ever be seen.
    std::memcpy(m_prevButtons, m_buttons, sizeof(float) * m_buttonCount);
    std::memcpy(m_prevAxes, m_axes, sizeof(float) * m_axisCount);
    for (int b = 0; b < m_buttonCount && b < 16; ++b) m_buttons[b] = (r.buttons >> b) & 1 ? 1.0f : 0.0f;
    // Bits 10 and 11 are free in XInput's word: the triggers take their slots.
    if (m_buttonCount > 11) {
        // Written after the bit loop, which has just filled these two slots. A trigger at 128
        // reads 0.5.
        m_buttons[10] = r.leftTrigger / 256.0f;
        m_buttons[11] = r.rightTrigger / 256.0f;
    }
    const int16_t sticks[4] = {r.thumbLX, r.thumbLY, r.thumbRX, r.thumbRY};
    // Dividing by 32768 maps -32768 to exactly -1, while 32767 stays just under 1.
    for (int a = 0; a < m_axisCount && a < 4; ++a) m_axes[a] = sticks[a] / 32768.0f;
}

// ---- the pad table --------------------------------------------------------------------------------

int Gamepad_Count() { return static_cast<int>(g_pads.size()); }

// The table keeps ownership: the pointer dies with Gamepad_End, which Gamepad_Init also calls.
CGamepad* Gamepad_Get(int pad) { return pad >= 0 && pad < Gamepad_Count() ? g_pads[pad].get() : nullptr; }

bool XInput_IsLoaded() { return g_loaded; }

void XInput_WarnMissing() {
    if (g_warned) return;
    g_warned = true;
    g_MainConsole->Output("!!!!! xinput1_3.dll not found. Gamepad support disabled\n");
}

void Gamepad_Init() {
    Gamepad_End();
    g_warned = false;
    g_rediscover = false;
    g_loaded = g_driver.load && g_driver.load();
    // The slots are made even when the driver failed to load, so lookups by index still find a
    // pad, merely a disconnected one.
    for (int i = 0; i < kPadSlots; ++i) g_pads.push_back(std::make_unique<CGamepad>(kGamepadButtons, kGamepadAxes, i));
    Gamepad_Discover();
}

void Gamepad_Discover() {
    // A game built without gamepad support neither polls pads nor hears of them coming and going.
    if (!g_loaded || !PollingWanted()) return;
    if (g_driver.refresh) g_driver.refresh();
    for (int i = 0; i < Gamepad_Count(); ++i) {
        CGamepad* pad = g_pads[i].get();
        PadReading reading;
        bool readable = ReadPad(i, &reading);
        int controller = readable && g_driver.identity ? g_driver.identity(i) : -1;
        // A slot another controller took at once (a fifth pad waiting, a pad swapped within a frame)
        // is the old pad lost and a new one found.
        if (pad->IsConnected() && (!readable || controller != pad->Controller())) Lose(pad);
        // A slot just lost above is no longer connected, so a swapped pad passes this test and
        // reaches the wait below.
        if (!readable || pad->IsConnected()) continue;
        // A step delivers its events newest first: the slot's new pad is announced only in a step
        // after the one that told of the old pad's loss.
        if (g_steps < pad->m_lostStep + 2) {
            // A pad lost at step 10 is put off at steps 10 and 11 and connected at step 12. The
            // flag makes Gamepad_Update try again each step until then.
            g_rediscover = true;
            continue;
        }
        // Stored so that the next discovery can tell the same controller from a swapped one; it is
        // -1 when the driver has no identity call.
        pad->SetController(controller);
        pad->SetConnected(true);
        if (const char* name = SubtypeName(g_driver.subtype ? g_driver.subtype(i) : 0)) {
            std::strncpy(pad->m_description, name, sizeof pad->m_description - 1);
            pad->m_description[sizeof pad->m_description - 1] = 0;
        }
    }
}

void Gamepad_Update() {
    if (!g_loaded || !PollingWanted()) return;
    ++g_steps;
    // The flag is cleared before the call, because Gamepad_Discover may set it again for a slot
    // that must still wait.
    if (std::exchange(g_rediscover, false)) Gamepad_Discover();
    for (int i = 0; i < Gamepad_Count(); ++i) {
        CGamepad* pad = g_pads[i].get();
        if (!pad->IsConnected()) continue;
        PadReading reading;
        if (!ReadPad(i, &reading)) {
            // Unconnected slots are skipped above, so the pad returns only through
            // Gamepad_Discover, not through this polling.
            Lose(pad);
            continue;
        }
        pad->Update(reading);
        if (g_driver.setState)
            g_driver.setState(i, static_cast<uint16_t>(pad->m_leftMotor * 65535.0f),
                              static_cast<uint16_t>(pad->m_rightMotor * 65535.0f));
    }
}

// Destroying the pads posts no lost events, and the driver stays marked as loaded.
void Gamepad_End() { g_pads.clear(); }

// Codes below 0x8000 are taken as slots already and pass unchanged. The slots match the bit order
// in CGamepad::Update: bit 12 fills slot 12, which 0x8001 reads. Unlisted codes give slot 0.
int Gamepad_MapButton(int code) {
    if (code < 0x8000) return code;
    switch (code) {
    case 0x8001: return 12; // gp_face1
    case 0x8002: return 13;
    case 0x8003: return 14;
    case 0x8004: return 15;
    case 0x8005: return 8; // gp_shoulderl
    case 0x8006: return 9;
    case 0x8007: return 10; // gp_shoulderlb, the left trigger
    case 0x8008: return 11;
    case 0x8009: return 5; // gp_select
    case 0x800A: return 4; // gp_start
    case 0x800B: return 6; // gp_stickl
    case 0x800C: return 7;
    case 0x800D: return 0; // gp_padu
    case 0x800E: return 1;
    case 0x800F: return 2;
    case 0x8010: return 3;
    default: return 0;
    }
}

// The negate flag travels inside the returned number; GetAxisValue strips it and flips the sign.
// Code 0x8011 has no case and gets axis 0 from the default.
int Gamepad_MapAxis(int code) {
    if (code < 0x8000) return code;
    switch (code) {
    case 0x8012: return 1 | kPadFlagNegate; // gp_axislv: XInput's up is positive, the script's negative
    case 0x8013: return 2;
    case 0x8014: return 3 | kPadFlagNegate;
    default: return 0;
    }
}

// ---- joysticks ------------------------------------------------------------------------------------

void Joystick_RequestDetect() { g_joysticks |= kDetectRequested; }

void Joystick_Detect() {
    // Leaves the request bit alone, so a detection still pending is carried out by the next
    // Run_JoystickEvents.
    g_joysticks &= ~(kJoystick1 | kJoystick2);
    if (Joystick_Exists(0)) g_joysticks |= kJoystick1;
    if (Joystick_Exists(1)) g_joysticks |= kJoystick2;
}

uint32_t Joystick_State() { return g_joysticks; }

void Run_JoystickEvents() {
    if (!PollingWanted()) return;
    if (g_joysticks & kDetectRequested) {
        g_joysticks &= ~kDetectRequested;
        Joystick_Detect();
    }
    for (int j = 0; j < 2; ++j) {
        if (!(g_joysticks & (j == 0 ? kJoystick1 : kJoystick2))) continue;
        uint32_t x, y, buttons;
        if (!Joystick_GetAxis(j, 0, &x) || !Joystick_GetAxis(j, 1, &y) || !Joystick_GetButtons(j, &buttons))
            continue;
        // The first joystick uses subevents 16 to 19 for directions and 21 to 28 for buttons, the
        // second 31 to 34 and 36 to 43.
        int base = j == 0 ? 16 : 31;
        // Readings from 20000 to 44000 count as centred. There is no comparison with an earlier
        // reading, so a held direction or button fires on every call.
        if (x < 20000) Run_ListPass(ev_mouse, base);
        if (x > 44000) Run_ListPass(ev_mouse, base + 1);
        if (y < 20000) Run_ListPass(ev_mouse, base + 2);
        if (y > 44000) Run_ListPass(ev_mouse, base + 3);
        // Button 3 of the first joystick is bit 2 and runs subevent 16 + 4 + 3 = 23.
        for (int n = 1; n <= 8; ++n)
            if (buttons & (1u << (n - 1))) Run_ListPass(ev_mouse, base + 4 + n);
    }
}

void Gamepad_DevicesChanged() {
    Gamepad_Discover();
    Joystick_Detect();
}
