#include "platform/x_display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "platform/lazy_library.h"
#include "platform/signals.h"

namespace {

// Xlib is SDL's already: it is opened here only once SDL draws on X.
decltype(&XSetErrorHandler) pSetErrorHandler = nullptr;
decltype(&XSetIOErrorHandler) pSetIOErrorHandler = nullptr;
decltype(&XQueryKeymap) pQueryKeymap = nullptr;
decltype(&XQueryExtension) pQueryExtension = nullptr;
decltype(&XSync) pSync = nullptr;
decltype(&XSendEvent) pSendEvent = nullptr;
decltype(&XFlush) pFlush = nullptr;
decltype(&XGetWindowAttributes) pGetWindowAttributes = nullptr;
decltype(&XPutBackEvent) pPutBackEvent = nullptr;
const LazyExport kExports[] = {LazyFunction("XSetErrorHandler", pSetErrorHandler),
                               LazyFunction("XSetIOErrorHandler", pSetIOErrorHandler),
                               LazyFunction("XQueryKeymap", pQueryKeymap),
                               LazyFunction("XQueryExtension", pQueryExtension),
                               LazyFunction("XSync", pSync),
                               LazyFunction("XSendEvent", pSendEvent),
                               LazyFunction("XFlush", pFlush),
                               LazyFunction("XGetWindowAttributes", pGetWindowAttributes),
                               LazyFunction("XPutBackEvent", pPutBackEvent)};
LazyLibrary g_xlib("libX11.so.6", "the game window's display", kExports);

Display* g_display = nullptr;
Window g_window = 0;
int g_glxErrorBase = -1;
void (*g_lost)() = nullptr;
XErrorHandler g_previous = nullptr;
// The display's keys as last asked, and when.
char g_keymap[32];
std::chrono::steady_clock::time_point g_keymapAt;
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
    // A process forked from the engine (a message box's) shares the handlers, not the engine's run.
    if (!Signals_InEngineProcess()) _exit(1);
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
    // A message box's process met the loss on its own connection: it ends, and the engine meets the
    // loss on its own.
    if (!Signals_InEngineProcess()) _exit(1);
    // Returning would let Xlib end the process: the run ends from here.
    g_connectionLost = true;
    if (g_lost) g_lost();
    EndWithoutRun();
}

// SDL's scan codes of the Linux input key codes, which X servers on Linux use (X key code - 8): the
// letter rows, runs that keep their order, and the rest one by one.
struct LetterRow {
    int first;
    const char* letters;
};
constexpr LetterRow kLetterRows[] = {{KEY_Q, "qwertyuiop"}, {KEY_A, "asdfghjkl"}, {KEY_Z, "zxcvbnm"}};
struct KeyRun {
    int first, last;
    SDL_Scancode sdl;
};
constexpr KeyRun kKeyRuns[] = {{KEY_1, KEY_0, SDL_SCANCODE_1},
                               {KEY_F1, KEY_F10, SDL_SCANCODE_F1},
                               {KEY_F13, KEY_F24, SDL_SCANCODE_F13},
                               {KEY_ESC, KEY_ESC, SDL_SCANCODE_ESCAPE},
                               {KEY_MINUS, KEY_MINUS, SDL_SCANCODE_MINUS},
                               {KEY_EQUAL, KEY_EQUAL, SDL_SCANCODE_EQUALS},
                               {KEY_BACKSPACE, KEY_BACKSPACE, SDL_SCANCODE_BACKSPACE},
                               {KEY_TAB, KEY_TAB, SDL_SCANCODE_TAB},
                               {KEY_LEFTBRACE, KEY_LEFTBRACE, SDL_SCANCODE_LEFTBRACKET},
                               {KEY_RIGHTBRACE, KEY_RIGHTBRACE, SDL_SCANCODE_RIGHTBRACKET},
                               {KEY_ENTER, KEY_ENTER, SDL_SCANCODE_RETURN},
                               {KEY_LEFTCTRL, KEY_LEFTCTRL, SDL_SCANCODE_LCTRL},
                               {KEY_SEMICOLON, KEY_SEMICOLON, SDL_SCANCODE_SEMICOLON},
                               {KEY_APOSTROPHE, KEY_APOSTROPHE, SDL_SCANCODE_APOSTROPHE},
                               {KEY_GRAVE, KEY_GRAVE, SDL_SCANCODE_GRAVE},
                               {KEY_LEFTSHIFT, KEY_LEFTSHIFT, SDL_SCANCODE_LSHIFT},
                               {KEY_BACKSLASH, KEY_BACKSLASH, SDL_SCANCODE_BACKSLASH},
                               {KEY_COMMA, KEY_COMMA, SDL_SCANCODE_COMMA},
                               {KEY_DOT, KEY_DOT, SDL_SCANCODE_PERIOD},
                               {KEY_SLASH, KEY_SLASH, SDL_SCANCODE_SLASH},
                               {KEY_RIGHTSHIFT, KEY_RIGHTSHIFT, SDL_SCANCODE_RSHIFT},
                               {KEY_KPASTERISK, KEY_KPASTERISK, SDL_SCANCODE_KP_MULTIPLY},
                               {KEY_LEFTALT, KEY_LEFTALT, SDL_SCANCODE_LALT},
                               {KEY_SPACE, KEY_SPACE, SDL_SCANCODE_SPACE},
                               {KEY_CAPSLOCK, KEY_CAPSLOCK, SDL_SCANCODE_CAPSLOCK},
                               {KEY_NUMLOCK, KEY_NUMLOCK, SDL_SCANCODE_NUMLOCKCLEAR},
                               {KEY_SCROLLLOCK, KEY_SCROLLLOCK, SDL_SCANCODE_SCROLLLOCK},
                               {KEY_KP7, KEY_KP9, SDL_SCANCODE_KP_7},
                               {KEY_KPMINUS, KEY_KPMINUS, SDL_SCANCODE_KP_MINUS},
                               {KEY_KP4, KEY_KP6, SDL_SCANCODE_KP_4},
                               {KEY_KPPLUS, KEY_KPPLUS, SDL_SCANCODE_KP_PLUS},
                               {KEY_KP1, KEY_KP3, SDL_SCANCODE_KP_1},
                               {KEY_KP0, KEY_KP0, SDL_SCANCODE_KP_0},
                               {KEY_KPDOT, KEY_KPDOT, SDL_SCANCODE_KP_PERIOD},
                               {KEY_102ND, KEY_102ND, SDL_SCANCODE_NONUSBACKSLASH},
                               {KEY_F11, KEY_F11, SDL_SCANCODE_F11},
                               {KEY_F12, KEY_F12, SDL_SCANCODE_F12},
                               {KEY_KPENTER, KEY_KPENTER, SDL_SCANCODE_KP_ENTER},
                               {KEY_RIGHTCTRL, KEY_RIGHTCTRL, SDL_SCANCODE_RCTRL},
                               {KEY_KPSLASH, KEY_KPSLASH, SDL_SCANCODE_KP_DIVIDE},
                               {KEY_SYSRQ, KEY_SYSRQ, SDL_SCANCODE_PRINTSCREEN},
                               {KEY_RIGHTALT, KEY_RIGHTALT, SDL_SCANCODE_RALT},
                               {KEY_HOME, KEY_HOME, SDL_SCANCODE_HOME},
                               {KEY_UP, KEY_UP, SDL_SCANCODE_UP},
                               {KEY_PAGEUP, KEY_PAGEUP, SDL_SCANCODE_PAGEUP},
                               {KEY_LEFT, KEY_LEFT, SDL_SCANCODE_LEFT},
                               {KEY_RIGHT, KEY_RIGHT, SDL_SCANCODE_RIGHT},
                               {KEY_END, KEY_END, SDL_SCANCODE_END},
                               {KEY_DOWN, KEY_DOWN, SDL_SCANCODE_DOWN},
                               {KEY_PAGEDOWN, KEY_PAGEDOWN, SDL_SCANCODE_PAGEDOWN},
                               {KEY_INSERT, KEY_INSERT, SDL_SCANCODE_INSERT},
                               {KEY_DELETE, KEY_DELETE, SDL_SCANCODE_DELETE},
                               {KEY_PAUSE, KEY_PAUSE, SDL_SCANCODE_PAUSE},
                               {KEY_LEFTMETA, KEY_LEFTMETA, SDL_SCANCODE_LGUI},
                               {KEY_RIGHTMETA, KEY_RIGHTMETA, SDL_SCANCODE_RGUI},
                               {KEY_COMPOSE, KEY_COMPOSE, SDL_SCANCODE_APPLICATION}};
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
    // Over SDL's own (which hands every error to Xlib's); SDL's passing handlers of its own put ours
    // back, and SDL puts Xlib's back when its video ends.
    XErrorHandler before = pSetErrorHandler(OnError);
    if (before != OnError) g_previous = before;
    pSetIOErrorHandler(OnIOError);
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

bool XDisplay_WindowStillThere() {
    if (!g_display || g_connectionLost) return !g_connectionLost;
    // An error that says the window is missing marks it gone (OnError).
    XWindowAttributes attributes;
    if (!g_windowGone) pGetWindowAttributes(g_display, g_window, &attributes);
    if (!g_windowGone) return true;
    XEvent unmapped{};
    unmapped.xunmap.type = UnmapNotify;
    unmapped.xunmap.display = g_display;
    unmapped.xunmap.event = g_window;
    unmapped.xunmap.window = g_window;
    pPutBackEvent(g_display, &unmapped);
    return false;
}

bool XDisplay_Attached() { return g_display != nullptr; }
bool XDisplay_Lost() { return g_connectionLost; }
bool XDisplay_WindowGone() { return g_windowGone; }

bool XDisplay_SendButtonRelease(int sdlButton, int x, int y) {
    if (!g_display || g_connectionLost || g_windowGone || sdlButton < 1 || sdlButton > 3) return false;
    // SDL's buttons 1 to 3 are the display's.
    XEvent event{};
    XButtonEvent& release = event.xbutton;
    release.type = ButtonRelease;
    release.display = g_display;
    release.window = g_window;
    release.x = x;
    release.y = y;
    release.same_screen = True;
    release.button = static_cast<unsigned>(sdlButton);
    release.state = Button1Mask << (sdlButton - 1);
    if (!pSendEvent(g_display, g_window, False, ButtonReleaseMask, &event)) return false;
    pFlush(g_display);
    return true;
}

bool XDisplay_HeldScancodes(bool* held, int count) {
    if (!g_display || g_connectionLost) return false;
    // A game may ask for every key in a loop: one question to the display a millisecond does.
    auto now = std::chrono::steady_clock::now();
    if (now - g_keymapAt >= std::chrono::milliseconds(1)) {
        pQueryKeymap(g_display, g_keymap);
        g_keymapAt = now;
    }
    const char* keys = g_keymap;
    auto mark = [&](int linuxCode, int sdl) {
        int code = linuxCode + kXKeycodeOffset;
        if (code < 256 && (keys[code >> 3] >> (code & 7)) & 1 && sdl < count) held[sdl] = true;
    };
    for (const LetterRow& row : kLetterRows)
        for (int i = 0; row.letters[i]; ++i) mark(row.first + i, SDL_SCANCODE_A + (row.letters[i] - 'a'));
    for (const KeyRun& run : kKeyRuns)
        for (int c = run.first; c <= run.last; ++c) mark(c, run.sdl + (c - run.first));
    return true;
}
