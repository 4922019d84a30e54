#include "platform/x_display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/XKBlib.h>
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
// The keyboard extension, for the layout of each group; the characters of key symbols are
// xkbcommon's (SDL's own dependency).
decltype(&XkbQueryExtension) pXkbQueryExtension = nullptr;
decltype(&XkbSelectEventDetails) pXkbSelectEventDetails = nullptr;
decltype(&XkbGetState) pXkbGetState = nullptr;
decltype(&XkbGetMap) pXkbGetMap = nullptr;
decltype(&XkbFreeKeyboard) pXkbFreeKeyboard = nullptr;
const LazyExport kXkbExports[] = {
    LazyFunction("XkbQueryExtension", pXkbQueryExtension),
    LazyFunction("XkbSelectEventDetails", pXkbSelectEventDetails), LazyFunction("XkbGetState", pXkbGetState),
    LazyFunction("XkbGetMap", pXkbGetMap), LazyFunction("XkbFreeKeyboard", pXkbFreeKeyboard)};
LazyLibrary g_xkb("libX11.so.6", "the keyboard's layouts", kXkbExports);
uint32_t (*pKeysymToUtf32)(uint32_t) = nullptr;
const LazyExport kXkbCommonExports[] = {LazyFunction("xkb_keysym_to_utf32", pKeysymToUtf32)};
LazyLibrary g_xkbCommon("libxkbcommon.so.0", "the characters of the keyboard's layouts", kXkbCommonExports);

Display* g_display = nullptr;
Window g_window = 0;
int g_glxErrorBase = -1;
void (*g_lost)() = nullptr;
XErrorHandler g_previous = nullptr;
// The display's keys as last asked, and when.
char g_keymap[32];
std::chrono::steady_clock::time_point g_keymapAt;
// The keyboard extension's first event code (-1 without it) and the group it last told of.
int g_xkbEvent = -1;
int g_keyboardGroup = -1;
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
// The keys of the main block that a layout gives characters to come first (with the letter rows).
constexpr KeyRun kKeyRuns[] = {{KEY_1, KEY_0, SDL_SCANCODE_1},
                               {KEY_MINUS, KEY_MINUS, SDL_SCANCODE_MINUS},
                               {KEY_EQUAL, KEY_EQUAL, SDL_SCANCODE_EQUALS},
                               {KEY_LEFTBRACE, KEY_LEFTBRACE, SDL_SCANCODE_LEFTBRACKET},
                               {KEY_RIGHTBRACE, KEY_RIGHTBRACE, SDL_SCANCODE_RIGHTBRACKET},
                               {KEY_SEMICOLON, KEY_SEMICOLON, SDL_SCANCODE_SEMICOLON},
                               {KEY_APOSTROPHE, KEY_APOSTROPHE, SDL_SCANCODE_APOSTROPHE},
                               {KEY_GRAVE, KEY_GRAVE, SDL_SCANCODE_GRAVE},
                               {KEY_BACKSLASH, KEY_BACKSLASH, SDL_SCANCODE_BACKSLASH},
                               {KEY_COMMA, KEY_COMMA, SDL_SCANCODE_COMMA},
                               {KEY_DOT, KEY_DOT, SDL_SCANCODE_PERIOD},
                               {KEY_SLASH, KEY_SLASH, SDL_SCANCODE_SLASH},
                               {KEY_102ND, KEY_102ND, SDL_SCANCODE_NONUSBACKSLASH},
                               {KEY_RO, KEY_RO, SDL_SCANCODE_INTERNATIONAL1},
                               {KEY_YEN, KEY_YEN, SDL_SCANCODE_INTERNATIONAL3},
                               {KEY_F1, KEY_F10, SDL_SCANCODE_F1},
                               {KEY_F13, KEY_F24, SDL_SCANCODE_F13},
                               {KEY_ESC, KEY_ESC, SDL_SCANCODE_ESCAPE},
                               {KEY_BACKSPACE, KEY_BACKSPACE, SDL_SCANCODE_BACKSPACE},
                               {KEY_TAB, KEY_TAB, SDL_SCANCODE_TAB},
                               {KEY_ENTER, KEY_ENTER, SDL_SCANCODE_RETURN},
                               {KEY_LEFTCTRL, KEY_LEFTCTRL, SDL_SCANCODE_LCTRL},
                               {KEY_LEFTSHIFT, KEY_LEFTSHIFT, SDL_SCANCODE_LSHIFT},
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
constexpr size_t kMainBlockRuns = 15;
constexpr int kXKeycodeOffset = 8;

// The display tells of each switch of the keyboard's group (SDL 2 does not follow them).
void WatchKeyboardGroup() {
    g_xkbEvent = -1;
    g_keyboardGroup = -1;
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    XkbStateRec state{};
    if (!LazyLibrary_Load(g_xkb, nullptr) || !LazyLibrary_Load(g_xkbCommon, nullptr) ||
        !pXkbQueryExtension(g_display, &opcode, &event, &error, &major, &minor) ||
        !pXkbSelectEventDetails(g_display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                                XkbGroupStateMask) ||
        pXkbGetState(g_display, XkbUseCoreKbd, &state) != Success)
        return;
    g_xkbEvent = event;
    g_keyboardGroup = state.group;
}

// The group a key's symbols are read in when the keyboard's group is past the key's own groups, as the
// key's type says: wrapped (the usual), clamped or redirected.
int KeyGroup(int group, int groups, unsigned char info) {
    if (group < groups) return group;
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
        return groups - 1;
    case XkbRedirectIntoRange:
        return XkbOutOfRangeGroupNumber(info) < groups ? XkbOutOfRangeGroupNumber(info) : 0;
    default:
        return group % groups;
    }
}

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
    WatchKeyboardGroup();
}

void XDisplay_Detach() {
    // Errors about the destroyed window's last requests are still on their way.
    if (g_display && !g_connectionLost) pSync(g_display, False);
    g_display = nullptr;
    g_window = 0;
    g_windowGone = false;
    g_xkbEvent = -1;
    g_keyboardGroup = -1;
}

void XDisplay_Heard(const void* systemMessage) {
    const auto* message = static_cast<const SDL_SysWMmsg*>(systemMessage);
    if (!g_window || !message || message->subsystem != SDL_SYSWM_X11) return;
    const XEvent& event = message->msg.x11.event;
    if (event.type == DestroyNotify && event.xdestroywindow.window == g_window) g_windowGone = true;
    if (g_xkbEvent >= 0 && event.type == g_xkbEvent) {
        const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
        if (xkb.any.xkb_type == XkbStateNotify && (xkb.state.changed & XkbGroupStateMask))
            g_keyboardGroup = xkb.state.group;
    }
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

int XDisplay_KeyboardGroup() { return g_display && !g_connectionLost ? g_keyboardGroup : -1; }

bool XDisplay_LayoutKeys(int32_t* keyOf, bool* fromDisplay, int count) {
    if (!g_display || g_connectionLost || g_xkbEvent < 0) return false;
    XkbStateRec state{};
    if (pXkbGetState(g_display, XkbUseCoreKbd, &state) != Success) return false;
    XkbDescPtr xkb = pXkbGetMap(g_display, XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb) return false;
    g_keyboardGroup = state.group; // as fresh as the events' word
    auto read = [&](int linuxCode, int sdl) {
        int code = linuxCode + kXKeycodeOffset;
        if (sdl >= count || code < xkb->min_key_code || code > xkb->max_key_code) return;
        int groups = XkbKeyNumGroups(xkb, code);
        KeySym sym = groups > 0 ? XkbKeySymEntry(xkb, code, 0,
                                                 KeyGroup(state.group, groups, XkbKeyGroupInfo(xkb, code)))
                                : NoSymbol;
        keyOf[sdl] = sym == NoSymbol ? 0 : static_cast<int32_t>(pKeysymToUtf32(static_cast<uint32_t>(sym)));
        fromDisplay[sdl] = true;
    };
    for (const LetterRow& row : kLetterRows)
        for (int i = 0; row.letters[i]; ++i) read(row.first + i, SDL_SCANCODE_A + (row.letters[i] - 'a'));
    for (size_t r = 0; r < kMainBlockRuns; ++r)
        for (int c = kKeyRuns[r].first; c <= kKeyRuns[r].last; ++c)
            read(c, kKeyRuns[r].sdl + (c - kKeyRuns[r].first));
    pXkbFreeKeyboard(xkb, 0, True);
    return true;
}
