/*
 * Presents SDL game controllers as a fixed set of numbered slots with XInput-style readings, and
 * offers virtual pads for tests. Pad_Start must succeed before the slots answer; Pad_Refresh then
 * opens newly found controllers into free slots, while reads and vibration work on what is already
 * there. Slots go through Slot(), which drops a controller once SDL reports it gone. Virtual pads
 * are separate joystick handles in g_virtual, and reach a slot through Pad_Refresh like a real
 * device.
 */
#include "platform/gamepad.h"

#include <SDL.h>

#include <utility>
#include <vector>

namespace {

// A null entry is a free slot; the others are open handles that this array owns and closes.
SDL_GameController* g_slots[kPadSlots] = {};
bool g_started = false;
uint16_t g_rumbleLow = 0, g_rumbleHigh = 0;

struct ButtonBit {
    SDL_GameControllerButton button;
    uint16_t bit;
};
constexpr ButtonBit kButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kPadDpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kPadDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kPadDpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kPadDpadRight},
    {SDL_CONTROLLER_BUTTON_START, kPadStart},
    {SDL_CONTROLLER_BUTTON_BACK, kPadBack},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kPadLeftThumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kPadRightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kPadLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kPadRightShoulder},
    {SDL_CONTROLLER_BUTTON_A, kPadA},
    {SDL_CONTROLLER_BUTTON_B, kPadB},
    {SDL_CONTROLLER_BUTTON_X, kPadX},
    {SDL_CONTROLLER_BUTTON_Y, kPadY},
};

// Compares instance ids because a device index can come to mean another device after an unplug.
bool Held(SDL_JoystickID id) {
    for (SDL_GameController* c : g_slots)
        if (c && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) == id) return true;
    return false;
}

// A controller that was unplugged frees its slot.
SDL_GameController* Slot(int slot) {
    if (slot < 0 || slot >= kPadSlots) return nullptr;
    // A reference, so that clearing c below empties the slot itself.
    SDL_GameController*& c = g_slots[slot];
    if (c && !SDL_GameControllerGetAttached(c)) {
        SDL_GameControllerClose(c);
        c = nullptr;
    }
    return c;
}

// SDL's up is negative, XInput's positive; -(-32768) does not fit.
int16_t Up(int16_t v) { return static_cast<int16_t>(v == -32768 ? 32767 : -v); }

// 0..32767 to XInput's trigger byte.
uint8_t TriggerByte(int16_t v) { return static_cast<uint8_t>(v <= 0 ? 0 : v >> 7); }

// One pair of values serves all virtual pads, so the latest rumble wins; 0 tells SDL it succeeded.
int SDLCALL VirtualRumble(void*, Uint16 low, Uint16 high) {
    g_rumbleLow = low;
    g_rumbleHigh = high;
    return 0;
}

// The tests' virtual devices stay open from attach to detach, so that what a test sets is never
// lost between two reads. By instance id: device indices move down when an earlier device goes.
std::vector<std::pair<SDL_JoystickID, SDL_Joystick*>> g_virtual;

SDL_Joystick* VirtualDevice(int handle) {
    for (auto& [id, joystick] : g_virtual)
        if (id == handle) return joystick;
    return nullptr;
}

} // namespace

bool Pad_Start() {
    if (g_started) return true;
    // Pads and joysticks answer whether or not the game window has the focus, as XInput and the
    // multimedia joystick functions do.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (!SDL_WasInit(SDL_INIT_GAMECONTROLLER) && SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    g_started = true;
    return true;
}

void Pad_Refresh() {
    if (!g_started) return;
    SDL_GameControllerUpdate();
    // Called for its side effect: slots of unplugged pads are freed before new devices look for
    // one.
    for (int s = 0; s < kPadSlots; ++s) Slot(s);
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i) || Held(SDL_JoystickGetDeviceInstanceID(i))) continue;
        // The lowest free slot is taken and nobody is moved: if pad 0 of two is unplugged, pad 1
        // stays 1 and the next new device becomes 0.
        int free = 0;
        while (free < kPadSlots && g_slots[free]) ++free;
        if (free == kPadSlots) return;
        // A failed open stores null, which leaves the slot free for the next device.
        g_slots[free] = SDL_GameControllerOpen(i);
    }
}

bool Pad_GetState(int slot, PadReading* out) {
    if (!g_started) return false;
    // Updating first makes both the attachment check in Slot and the values below current. On a
    // false return *out is left untouched.
    SDL_GameControllerUpdate();
    SDL_GameController* c = Slot(slot);
    if (!c) return false;
    PadReading r;
    for (const ButtonBit& b : kButtons)
        if (SDL_GameControllerGetButton(c, b.button)) r.buttons |= b.bit;
    // The shift by 7 maps a full pull of 32767 to 255 and a half pull of 16384 to 128.
    r.leftTrigger = TriggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    r.rightTrigger = TriggerByte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    r.thumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    r.thumbLY = Up(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    r.thumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
    r.thumbRY = Up(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    *out = r;
    return true;
}

bool Pad_SetVibration(int slot, uint16_t left, uint16_t right) {
    SDL_GameController* c = g_started ? Slot(slot) : nullptr;
    if (!c) return false;
    // Held until the next update sends it again; a second covers a slow frame.
    SDL_GameControllerRumble(c, left, right, 1000);
    // True means that a pad is in the slot, not that it has a motor.
    return true;
}

int Pad_Subtype(int slot) { return g_started && Slot(slot) ? 1 : 0; }

// SDL gives a device a new instance id each time it connects, so a changed value tells a caller
// that the slot holds another connection. An empty slot gives -1.
int Pad_Identity(int slot) {
    SDL_GameController* c = g_started ? Slot(slot) : nullptr;
    return c ? SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c)) : -1;
}

void Pad_Shutdown() {
    // Handles are closed before the subsystem quits, because SDL's joystick and controller
    // pointers do not outlive it.
    for (auto& [index, joystick] : g_virtual)
        if (joystick) SDL_JoystickClose(joystick);
    g_virtual.clear();
    for (SDL_GameController*& c : g_slots) {
        if (c) SDL_GameControllerClose(c);
        c = nullptr;
    }
    if (g_started) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    g_started = false;
}

// Returns the instance id as the handle for the other virtual calls, or -1 on failure. The pad has
// no slot until the next Pad_Refresh.
int Pad_AttachVirtual() {
    if (!Pad_Start()) return -1;
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    // The masks set one bit for each button and axis the device claims to have: six axes give (1
    // << 6) - 1 = 63.
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.name = "Virtual pad";
    desc.Rumble = VirtualRumble;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    SDL_Joystick* joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (!joystick) return -1;
    SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
    g_virtual.push_back({id, joystick});
    SDL_JoystickUpdate();
    return id;
}

void Pad_DetachVirtual(int handle) {
    if (!g_started) return;
    for (size_t i = 0; i < g_virtual.size(); ++i) {
        if (g_virtual[i].first != handle) continue;
        // Only the test's own handle is closed here; a slot holding the same device is freed when
        // Slot next finds it detached.
        SDL_JoystickClose(g_virtual[i].second);
        g_virtual.erase(g_virtual.begin() + static_cast<long>(i));
        break;
    }
    // Detaching takes a device index, which may have shifted since the attach, so it is looked up
    // again by instance id.
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
        if (SDL_JoystickGetDeviceInstanceID(index) == handle) SDL_JoystickDetachVirtual(index);
    SDL_JoystickUpdate();
}

// An unknown handle is ignored. The new state shows after SDL's next update, which Pad_GetState
// runs itself.
void Pad_SetVirtualButton(int handle, int sdlButton, bool down) {
    if (SDL_Joystick* j = VirtualDevice(handle)) SDL_JoystickSetVirtualButton(j, sdlButton, down ? 1 : 0);
}

void Pad_SetVirtualAxis(int handle, int sdlAxis, int16_t value) {
    // SDL maps a virtual trigger's whole joystick range onto the controller's 0..32767.
    bool trigger = sdlAxis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || sdlAxis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
    // Stretches 0..32767 over the full signed range: 0 becomes -32768, 16384 becomes 1 and 32767
    // stays 32767. Negative input counts as released.
    if (trigger) value = static_cast<int16_t>(value <= 0 ? -32768 : value * 2 - 32767);
    if (SDL_Joystick* j = VirtualDevice(handle)) SDL_JoystickSetVirtualAxis(j, sdlAxis, value);
}

void Pad_VirtualRumble(uint16_t* low, uint16_t* high) {
    *low = g_rumbleLow;
    *high = g_rumbleHigh;
}
