#include "platform/keyboard_state.h"

#include <SDL.h>

#include "platform/window.h"

namespace {

bool ScancodeHeld(const Uint8* keys, int count, SDL_Scancode a, SDL_Scancode b) {
    return (a < count && keys[a]) || (b < count && keys[b]);
}

} // namespace

bool Keyboard_KeyHeldNow(int vk) {
    if (vk <= 0 || vk > 255) return false;
    Uint32 mouse = SDL_GetMouseState(nullptr, nullptr);
    switch (vk) {
    case 0x01:
        return mouse & SDL_BUTTON(SDL_BUTTON_LEFT);
    case 0x02:
        return mouse & SDL_BUTTON(SDL_BUTTON_RIGHT);
    case 0x04:
        return mouse & SDL_BUTTON(SDL_BUTTON_MIDDLE);
    case 0x05:
        return mouse & SDL_BUTTON(SDL_BUTTON_X1);
    case 0x06:
        return mouse & SDL_BUTTON(SDL_BUTTON_X2);
    default:
        break;
    }
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    if (!keys) return false;
    switch (vk) {
    case 0x10:
        return ScancodeHeld(keys, count, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT);
    case 0x11:
        return ScancodeHeld(keys, count, SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL);
    case 0x12:
        return ScancodeHeld(keys, count, SDL_SCANCODE_LALT, SDL_SCANCODE_RALT);
    default:
        break;
    }
    // Several scan codes can share a key code (both Enter keys): any of them counts.
    for (int sc = 0; sc < count; ++sc)
        if (keys[sc] && Window_VirtualKey(sc) == vk) return true;
    return false;
}

bool Keyboard_NumLockOn() {
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    bool held = keys && SDL_SCANCODE_NUMLOCKCLEAR < count && keys[SDL_SCANCODE_NUMLOCKCLEAR];
    return (SDL_GetModState() & KMOD_NUM) && !held;
}

void Keyboard_SetNumLock(bool on) {
    SDL_Keymod mod = SDL_GetModState();
    SDL_SetModState(static_cast<SDL_Keymod>(on ? (mod | KMOD_NUM) : (mod & ~KMOD_NUM)));
}
