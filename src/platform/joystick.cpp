/*
 * Reads joysticks through SDL and turns their state into the ranges and bit masks the header
 * promises. Every query goes through OpenJoystick, which starts SDL's joystick subsystem on
 * demand, refreshes its state and checks the cached handle before use. The virtual-device setters
 * instead open a handle of their own and close it again, leaving the cache alone.
 * Joystick_Shutdown empties the cache; a later query starts everything afresh.
 */
#include "platform/joystick.h"

#include <SDL.h>

namespace {

// Owned handles by slot; null means nothing is open there.
SDL_Joystick* g_open[kJoystickSlots] = {};
bool g_joystickStarted = false; // this layer started the subsystem and so leaves it again

// A subsystem that was already running is used but not flagged, so Joystick_Shutdown will not quit
// it.
bool Start() {
    if (SDL_WasInit(SDL_INIT_JOYSTICK)) return true;
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return false;
    g_joystickStarted = true;
    return true;
}

// The joystick at SDL's list position `slot`, with its state brought up to date.
SDL_Joystick* OpenJoystick(int slot) {
    if (slot < 0 || slot >= kJoystickSlots || !Start()) return nullptr;
    // The update comes first, so that the attachment check below and the caller's reads see
    // current state.
    SDL_JoystickUpdate();
    SDL_Joystick*& joystick = g_open[slot];
    // A joystick that was unplugged, or that moved to another place in the list, is let go.
    if (joystick && (!SDL_JoystickGetAttached(joystick) ||
                     SDL_JoystickGetDeviceInstanceID(slot) != SDL_JoystickInstanceID(joystick))) {
        // A slot now past the end of the list has instance ID -1, which matches no open joystick,
        // so its handle goes too.
        SDL_JoystickClose(joystick);
        joystick = nullptr;
    }
    // A failed open leaves the slot null, and the next query tries again.
    if (!joystick && slot < SDL_NumJoysticks()) joystick = SDL_JoystickOpen(slot);
    return joystick;
}

// Diagonals are two bits set together: right (2) and down (4) make 6, giving 13500. Centred and
// contradictory combinations fall to the default.
uint32_t HatToPov(Uint8 hat) {
    switch (hat) {
    case SDL_HAT_UP:
        return 0;
    case SDL_HAT_RIGHTUP:
        return 4500;
    case SDL_HAT_RIGHT:
        return 9000;
    case SDL_HAT_RIGHTDOWN:
        return 13500;
    case SDL_HAT_DOWN:
        return 18000;
    case SDL_HAT_LEFTDOWN:
        return 22500;
    case SDL_HAT_LEFT:
        return 27000;
    case SDL_HAT_LEFTUP:
        return 31500;
    default:
        return kJoystickPovCentred;
    }
}

// The virtual device's joystick for a state change; the caller closes it again.
SDL_Joystick* OpenDevice(int deviceIndex) {
    if (!Start() || deviceIndex < 0 || deviceIndex >= SDL_NumJoysticks()) return nullptr;
    // SDL counts opens per device, so the caller's close does not invalidate a handle held in
    // g_open.
    return SDL_JoystickOpen(deviceIndex);
}

} // namespace

bool Joystick_Exists(int slot) { return OpenJoystick(slot) != nullptr; }

bool Joystick_GetCaps(int slot, JoystickCaps* out) {
    SDL_Joystick* joystick = OpenJoystick(slot);
    if (!joystick) return false;
    const char* name = SDL_JoystickName(joystick);
    out->name = name ? name : "";
    out->axes = SDL_JoystickNumAxes(joystick);
    out->buttons = SDL_JoystickNumButtons(joystick);
    out->hasPov = SDL_JoystickNumHats(joystick) > 0;
    return true;
}

bool Joystick_GetAxis(int slot, int axis, uint32_t* position) {
    SDL_Joystick* joystick = OpenJoystick(slot);
    if (!joystick) return false;
    *position = 32768;
    // SDL's signed range is shifted up: -32768 becomes 0, 0 becomes 32768 and 32767 becomes 65535.
    if (axis >= 0 && axis < SDL_JoystickNumAxes(joystick))
        *position = static_cast<uint32_t>(SDL_JoystickGetAxis(joystick, axis) + 32768);
    return true;
}

bool Joystick_GetButtons(int slot, uint32_t* buttons) {
    SDL_Joystick* joystick = OpenJoystick(slot);
    if (!joystick) return false;
    *buttons = 0;
    int count = SDL_JoystickNumButtons(joystick);
    // Stopping at 32 keeps the shift within the mask's width; b = 3 sets the value 8.
    for (int b = 0; b < count && b < 32; ++b)
        if (SDL_JoystickGetButton(joystick, b)) *buttons |= 1u << b;
    return true;
}

// Only the first hat is read; a joystick without one still succeeds, as centred.
bool Joystick_GetPov(int slot, uint32_t* pov) {
    SDL_Joystick* joystick = OpenJoystick(slot);
    if (!joystick) return false;
    *pov =
        SDL_JoystickNumHats(joystick) > 0 ? HatToPov(SDL_JoystickGetHat(joystick, 0)) : kJoystickPovCentred;
    return true;
}

void Joystick_Shutdown() {
    // Handles are closed before the subsystem quits, since quitting frees what they point to.
    for (SDL_Joystick*& joystick : g_open) {
        if (joystick) SDL_JoystickClose(joystick);
        joystick = nullptr;
    }
    if (g_joystickStarted) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    g_joystickStarted = false;
}

int Joystick_AttachVirtual(const char* name, int axes, int buttons, int hats) {
    if (!Start()) return -1;
    SDL_VirtualJoystickDesc desc;
    // Zeroing leaves the optional callbacks null.
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.nhats = static_cast<Uint16>(hats);
    desc.name = name;
    int index = SDL_JoystickAttachVirtualEx(&desc);
    SDL_JoystickUpdate();
    return index;
}

void Joystick_DetachVirtual(int deviceIndex) {
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return;
    SDL_JoystickDetachVirtual(deviceIndex);
    SDL_JoystickUpdate();
}

// SDL applies a virtual value at its next joystick update, which OpenJoystick runs before each
// read.
void Joystick_SetVirtualAxis(int deviceIndex, int axis, int16_t value) {
    if (SDL_Joystick* joystick = OpenDevice(deviceIndex)) {
        SDL_JoystickSetVirtualAxis(joystick, axis, value);
        SDL_JoystickClose(joystick);
    }
}

void Joystick_SetVirtualButton(int deviceIndex, int button, bool down) {
    if (SDL_Joystick* joystick = OpenDevice(deviceIndex)) {
        SDL_JoystickSetVirtualButton(joystick, button, down ? 1 : 0);
        SDL_JoystickClose(joystick);
    }
}

void Joystick_SetVirtualHat(int deviceIndex, int hat, uint8_t bits) {
    if (SDL_Joystick* joystick = OpenDevice(deviceIndex)) {
        SDL_JoystickSetVirtualHat(joystick, hat, bits);
        SDL_JoystickClose(joystick);
    }
}
