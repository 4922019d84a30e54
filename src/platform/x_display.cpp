#include "platform/x_display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <atomic>

#include "platform/lazy_library.h"

namespace {

// Xlib is SDL's already: it is opened here only once SDL draws on X.
decltype(&XSetErrorHandler) pSetErrorHandler = nullptr;
decltype(&XSetIOErrorHandler) pSetIOErrorHandler = nullptr;
decltype(&XQueryKeymap) pQueryKeymap = nullptr;
decltype(&XQueryExtension) pQueryExtension = nullptr;
decltype(&XSync) pSync = nullptr;
const LazyExport kExports[] = {LazyFunction("XSetErrorHandler", pSetErrorHandler),
                               LazyFunction("XSetIOErrorHandler", pSetIOErrorHandler),
                               LazyFunction("XQueryKeymap", pQueryKeymap),
                               LazyFunction("XQueryExtension", pQueryExtension), LazyFunction("XSync", pSync)};
LazyLibrary g_xlib("libX11.so.6", "the game window's display", kExports);

Display* g_display = nullptr;
Window g_window = 0;
int g_glxErrorBase = -1;
void (*g_lost)() = nullptr;
XErrorHandler g_previous = nullptr;
bool g_installed = false;
// Written by the handlers, which run on whichever thread met the error.
std::atomic<bool> g_connectionLost{false}, g_windowGone{false};

// GLX's errors that name a drawable which is not there (bad drawable, bad current window, bad current
// drawable, bad window), after its error base.
constexpr int kGlxMissingDrawable[] = {2, 5, 11, 12};

bool SaysMissing(int code) {
    if (code == BadWindow || code == BadDrawable) return true;
    if (g_glxErrorBase < 0) return false;
    for (int c : kGlxMissingDrawable)
        if (code == g_glxErrorBase + c) return true;
    return false;
}

int OnError(Display* display, XErrorEvent* error) {
    // An error about the game window that says it is not there: another client destroyed it. From then
    // on nothing said about it, or about a drawable missing (the GL one on it), is fatal; the window
    // reports the loss as a close.
    const bool missing = SaysMissing(error->error_code);
    if (g_window && error->resourceid == g_window && missing) g_windowGone = true;
    if (g_window && g_windowGone && (error->resourceid == g_window || missing)) return 0;
    return g_previous ? g_previous(display, error) : 0;
}

[[noreturn]] void EndWithoutRun() {
    static const char line[] = "The display connection was lost\n";
    [[maybe_unused]] ssize_t n = write(2, line, sizeof line - 1);
    _exit(1);
}

int OnIOError(Display*) {
    // Returning would let Xlib end the process: the run ends from here.
    g_connectionLost = true;
    if (g_lost) g_lost();
    EndWithoutRun();
}

// SDL's scan codes of the Linux input key codes, which X servers on Linux use (X key code - 8).
struct KeyPlace {
    int linux;
    SDL_Scancode sdl;
};
constexpr KeyPlace kKeyPlaces[] = {
    {KEY_ESC, SDL_SCANCODE_ESCAPE}, {KEY_1, SDL_SCANCODE_1}, {KEY_2, SDL_SCANCODE_2}, {KEY_3, SDL_SCANCODE_3},
    {KEY_4, SDL_SCANCODE_4}, {KEY_5, SDL_SCANCODE_5}, {KEY_6, SDL_SCANCODE_6}, {KEY_7, SDL_SCANCODE_7},
    {KEY_8, SDL_SCANCODE_8}, {KEY_9, SDL_SCANCODE_9}, {KEY_0, SDL_SCANCODE_0}, {KEY_MINUS, SDL_SCANCODE_MINUS},
    {KEY_EQUAL, SDL_SCANCODE_EQUALS}, {KEY_BACKSPACE, SDL_SCANCODE_BACKSPACE}, {KEY_TAB, SDL_SCANCODE_TAB},
    {KEY_Q, SDL_SCANCODE_Q}, {KEY_W, SDL_SCANCODE_W}, {KEY_E, SDL_SCANCODE_E}, {KEY_R, SDL_SCANCODE_R},
    {KEY_T, SDL_SCANCODE_T}, {KEY_Y, SDL_SCANCODE_Y}, {KEY_U, SDL_SCANCODE_U}, {KEY_I, SDL_SCANCODE_I},
    {KEY_O, SDL_SCANCODE_O}, {KEY_P, SDL_SCANCODE_P}, {KEY_LEFTBRACE, SDL_SCANCODE_LEFTBRACKET},
    {KEY_RIGHTBRACE, SDL_SCANCODE_RIGHTBRACKET}, {KEY_ENTER, SDL_SCANCODE_RETURN}, {KEY_LEFTCTRL, SDL_SCANCODE_LCTRL},
    {KEY_A, SDL_SCANCODE_A}, {KEY_S, SDL_SCANCODE_S}, {KEY_D, SDL_SCANCODE_D}, {KEY_F, SDL_SCANCODE_F},
    {KEY_G, SDL_SCANCODE_G}, {KEY_H, SDL_SCANCODE_H}, {KEY_J, SDL_SCANCODE_J}, {KEY_K, SDL_SCANCODE_K},
    {KEY_L, SDL_SCANCODE_L}, {KEY_SEMICOLON, SDL_SCANCODE_SEMICOLON}, {KEY_APOSTROPHE, SDL_SCANCODE_APOSTROPHE},
    {KEY_GRAVE, SDL_SCANCODE_GRAVE}, {KEY_LEFTSHIFT, SDL_SCANCODE_LSHIFT}, {KEY_BACKSLASH, SDL_SCANCODE_BACKSLASH},
    {KEY_Z, SDL_SCANCODE_Z}, {KEY_X, SDL_SCANCODE_X}, {KEY_C, SDL_SCANCODE_C}, {KEY_V, SDL_SCANCODE_V},
    {KEY_B, SDL_SCANCODE_B}, {KEY_N, SDL_SCANCODE_N}, {KEY_M, SDL_SCANCODE_M}, {KEY_COMMA, SDL_SCANCODE_COMMA},
    {KEY_DOT, SDL_SCANCODE_PERIOD}, {KEY_SLASH, SDL_SCANCODE_SLASH}, {KEY_RIGHTSHIFT, SDL_SCANCODE_RSHIFT},
    {KEY_KPASTERISK, SDL_SCANCODE_KP_MULTIPLY}, {KEY_LEFTALT, SDL_SCANCODE_LALT}, {KEY_SPACE, SDL_SCANCODE_SPACE},
    {KEY_CAPSLOCK, SDL_SCANCODE_CAPSLOCK}, {KEY_F1, SDL_SCANCODE_F1}, {KEY_F2, SDL_SCANCODE_F2},
    {KEY_F3, SDL_SCANCODE_F3}, {KEY_F4, SDL_SCANCODE_F4}, {KEY_F5, SDL_SCANCODE_F5}, {KEY_F6, SDL_SCANCODE_F6},
    {KEY_F7, SDL_SCANCODE_F7}, {KEY_F8, SDL_SCANCODE_F8}, {KEY_F9, SDL_SCANCODE_F9}, {KEY_F10, SDL_SCANCODE_F10},
    {KEY_NUMLOCK, SDL_SCANCODE_NUMLOCKCLEAR}, {KEY_SCROLLLOCK, SDL_SCANCODE_SCROLLLOCK}, {KEY_KP7, SDL_SCANCODE_KP_7},
    {KEY_KP8, SDL_SCANCODE_KP_8}, {KEY_KP9, SDL_SCANCODE_KP_9}, {KEY_KPMINUS, SDL_SCANCODE_KP_MINUS},
    {KEY_KP4, SDL_SCANCODE_KP_4}, {KEY_KP5, SDL_SCANCODE_KP_5}, {KEY_KP6, SDL_SCANCODE_KP_6},
    {KEY_KPPLUS, SDL_SCANCODE_KP_PLUS}, {KEY_KP1, SDL_SCANCODE_KP_1}, {KEY_KP2, SDL_SCANCODE_KP_2},
    {KEY_KP3, SDL_SCANCODE_KP_3}, {KEY_KP0, SDL_SCANCODE_KP_0}, {KEY_KPDOT, SDL_SCANCODE_KP_PERIOD},
    {KEY_102ND, SDL_SCANCODE_NONUSBACKSLASH}, {KEY_F11, SDL_SCANCODE_F11}, {KEY_F12, SDL_SCANCODE_F12},
    {KEY_KPENTER, SDL_SCANCODE_KP_ENTER}, {KEY_RIGHTCTRL, SDL_SCANCODE_RCTRL}, {KEY_KPSLASH, SDL_SCANCODE_KP_DIVIDE},
    {KEY_SYSRQ, SDL_SCANCODE_PRINTSCREEN}, {KEY_RIGHTALT, SDL_SCANCODE_RALT}, {KEY_HOME, SDL_SCANCODE_HOME},
    {KEY_UP, SDL_SCANCODE_UP}, {KEY_PAGEUP, SDL_SCANCODE_PAGEUP}, {KEY_LEFT, SDL_SCANCODE_LEFT},
    {KEY_RIGHT, SDL_SCANCODE_RIGHT}, {KEY_END, SDL_SCANCODE_END}, {KEY_DOWN, SDL_SCANCODE_DOWN},
    {KEY_PAGEDOWN, SDL_SCANCODE_PAGEDOWN}, {KEY_INSERT, SDL_SCANCODE_INSERT}, {KEY_DELETE, SDL_SCANCODE_DELETE},
    {KEY_PAUSE, SDL_SCANCODE_PAUSE}, {KEY_LEFTMETA, SDL_SCANCODE_LGUI}, {KEY_RIGHTMETA, SDL_SCANCODE_RGUI},
    {KEY_COMPOSE, SDL_SCANCODE_APPLICATION}, {KEY_F13, SDL_SCANCODE_F13}, {KEY_F14, SDL_SCANCODE_F14},
    {KEY_F15, SDL_SCANCODE_F15}, {KEY_F16, SDL_SCANCODE_F16}, {KEY_F17, SDL_SCANCODE_F17},
    {KEY_F18, SDL_SCANCODE_F18}, {KEY_F19, SDL_SCANCODE_F19}, {KEY_F20, SDL_SCANCODE_F20},
    {KEY_F21, SDL_SCANCODE_F21}, {KEY_F22, SDL_SCANCODE_F22}, {KEY_F23, SDL_SCANCODE_F23},
    {KEY_F24, SDL_SCANCODE_F24},
};
constexpr int kXKeycodeOffset = 8;

} // namespace

void XDisplay_Attach(void* sdlWindow, void (*lost)()) {
    g_lost = lost;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdlWindow || !SDL_GetWindowWMInfo(static_cast<SDL_Window*>(sdlWindow), &info) ||
        info.subsystem != SDL_SYSWM_X11 || !LazyLibrary_Load(g_xlib, nullptr))
        return;
    g_display = info.info.x11.display;
    g_window = info.info.x11.window;
    g_windowGone = false;
    // The display's own events come through too: its word that the window was destroyed.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    int opcode = 0, event = 0;
    if (!pQueryExtension(g_display, "GLX", &opcode, &event, &g_glxErrorBase)) g_glxErrorBase = -1;
    // Once for the process, over SDL's own (which hands every error to Xlib's): SDL's passing
    // handlers of its own put ours back.
    if (!g_installed) {
        g_previous = pSetErrorHandler(OnError);
        pSetIOErrorHandler(OnIOError);
        g_installed = true;
    }
}

void XDisplay_Detach() {
    // Errors about the destroyed window's last requests are still on their way.
    if (g_display && !g_connectionLost) pSync(g_display, False);
    g_display = nullptr;
    g_window = 0;
    g_windowGone = false;
}

void XDisplay_Heard(const void* systemMessage) {
    const auto* message = static_cast<const SDL_SysWMmsg*>(systemMessage);
    if (!g_window || !message || message->subsystem != SDL_SYSWM_X11) return;
    const XEvent& event = message->msg.x11.event;
    if (event.type == DestroyNotify && event.xdestroywindow.window == g_window) g_windowGone = true;
}

bool XDisplay_Attached() { return g_display != nullptr; }
bool XDisplay_Lost() { return g_connectionLost; }
bool XDisplay_WindowGone() { return g_windowGone; }

bool XDisplay_HeldScancodes(bool* held, int count) {
    if (!g_display || g_connectionLost) return false;
    char keys[32] = {};
    pQueryKeymap(g_display, keys);
    for (const KeyPlace& k : kKeyPlaces) {
        int code = k.linux + kXKeycodeOffset;
        if (code < 256 && (keys[code >> 3] >> (code & 7)) & 1 && k.sdl < count) held[k.sdl] = true;
    }
    return true;
}
