/*
 * Tells whether a key or mouse button, given by its Windows virtual-key code, is down at this
 * moment, and reads or sets Num Lock in SDL's modifier state. Mouse codes go straight to the
 * window layer; other codes try its event record first, then a snapshot of held scan codes matched
 * through the keyboard layout.
 */
#include "platform/keyboard_state.h"

#include <SDL.h>

#include "platform/key_layout.h"
#include "platform/window.h"
#include "platform/x_display.h"

bool Keyboard_KeyHeldNow(int vk) {
    // Zero must be refused: KeyLayout_Code answers 0 for keys without a code, which would
    // otherwise match.
    if (vk <= 0 || vk > 255) return false;
    switch (vk) {
    case 0x01:
        return Window_MouseButtonHeldNow(SDL_BUTTON_LEFT);
    case 0x02:
        return Window_MouseButtonHeldNow(SDL_BUTTON_RIGHT);
    case 0x04:
        return Window_MouseButtonHeldNow(SDL_BUTTON_MIDDLE);
    case 0x05:
        return Window_MouseButtonHeldNow(SDL_BUTTON_X1);
    case 0x06:
        return Window_MouseButtonHeldNow(SDL_BUTTON_X2);
    default:
        break;
    }
    if (Window_KeyHeldByEvents(vk)) return true;
    // The display's keys whichever window has the focus; SDL's (the focused window's) without one.
    bool held[kKeyScancodes] = {};
    if (!XDisplay_HeldScancodes(held, kKeyScancodes)) {
        int count = 0;
        // Without video the pointer stays null, the loop is skipped and no key counts as held.
        const Uint8* keys = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetKeyboardState(&count) : nullptr;
        for (int sc = 0; keys && sc < count && sc < kKeyScancodes; ++sc) held[sc] = keys[sc] != 0;
    }
    // The generic Shift, Control and Alt codes accept either side, so they are settled by scan
    // code.
    switch (vk) {
    case 0x10:
        return held[SDL_SCANCODE_LSHIFT] || held[SDL_SCANCODE_RSHIFT];
    case 0x11:
        return held[SDL_SCANCODE_LCTRL] || held[SDL_SCANCODE_RCTRL];
    case 0x12:
        return held[SDL_SCANCODE_LALT] || held[SDL_SCANCODE_RALT];
    default:
        break;
    }
    // Several scan codes can share a key code (both Enter keys): any of them counts.
    for (int sc = 0; sc < kKeyScancodes; ++sc)
        if (held[sc] && KeyLayout_Code(sc) == vk) return true;
    return false;
}

// While the Num Lock key itself is down the answer is false, whatever the modifier says.
bool Keyboard_NumLockOn() {
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    bool held = keys && SDL_SCANCODE_NUMLOCKCLEAR < count && keys[SDL_SCANCODE_NUMLOCKCLEAR];
    return (SDL_GetModState() & KMOD_NUM) && !held;
}

// Only SDL's modifier state changes, not the keyboard's own; the other modifier bits are kept.
void Keyboard_SetNumLock(bool on) {
    SDL_Keymod mod = SDL_GetModState();
    SDL_SetModState(static_cast<SDL_Keymod>(on ? (mod | KMOD_NUM) : (mod & ~KMOD_NUM)));
}
