#include "platform/window.h"

#include "foundation/console.h"
#include "foundation/process.h"
#include "foundation/utf8_codec.h"
#include "platform/child_locale.h"
#include "platform/key_layout.h"
#include "platform/message_box.h"
#include "platform/signals.h"
#include "platform/x_display.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

uint8_t g_WindowActive = 0;

namespace {

constexpr int kInputDevices = kWindowPointerDevices;

WindowInputSink g_sink;

// The keys and buttons the window's events hold down (by key code, and buttons 1 to 3), and where the
// pointer last was: what the system saw of them while the window had the focus.
bool g_keyHeld[256];
bool g_buttonHeld[4];
int g_pointerX = 0, g_pointerY = 0;
// The code each held scan code went down with: its release lets go of that one, whatever the layout
// has become since.
uint8_t g_codeDown[kKeyScancodes];

// The input layer's entry points, through the sink it installed.
void IO_OnKeyDown(int key, bool repeat) {
    if (key > 0 && key < 256) g_keyHeld[key] = true;
    if (g_sink.keyDown) g_sink.keyDown(key, repeat);
}
void IO_OnKeyUp(int key) {
    if (key > 0 && key < 256) g_keyHeld[key] = false;
    if (g_sink.keyUp) g_sink.keyUp(key);
}
void IO_OnChar(uint16_t unit) {
    if (g_sink.character) g_sink.character(unit);
}
void IO_OnMouseMove(int x, int y) {
    g_pointerX = x;
    g_pointerY = y;
    if (g_sink.mouseMove) g_sink.mouseMove(x, y);
}
void IO_OnMouseDown(int button, int x, int y) {
    g_buttonHeld[button] = true;
    if (g_sink.mouseDown) g_sink.mouseDown(button, x, y);
}
void IO_OnMouseUp(int button, int x, int y) {
    g_buttonHeld[button] = false;
    if (g_sink.mouseUp) g_sink.mouseUp(button, x, y);
}
void IO_OnTouchDown(int device, int x, int y) {
    if (g_sink.touchDown) g_sink.touchDown(device, x, y);
}
void IO_OnTouchMove(int device, int x, int y) {
    if (g_sink.touchMove) g_sink.touchMove(device, x, y);
}
void IO_OnTouchUp(int device, int x, int y) {
    if (g_sink.touchUp) g_sink.touchUp(device, x, y);
}
void IO_OnWheelUp() {
    if (g_sink.wheelUp) g_sink.wheelUp();
}
void IO_OnWheelDown() {
    if (g_sink.wheelDown) g_sink.wheelDown();
}

// Windows virtual-key codes the handlers single out.
constexpr int VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_F4 = 0x73;
constexpr int VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3, VK_LMENU = 0xA4,
              VK_RMENU = 0xA5;

SDL_Window* g_window = nullptr;
WindowHooks g_hooks;
bool g_closed = false; // the player closed the window; it stays hidden until shutdown destroys it
int g_rightShiftScancode = 0;
int g_cursor = 0;
SDL_Cursor* g_cursors[23] = {};
bool g_fullscreen = false;
int g_placedWidth = -1, g_placedHeight = -1; // the last size the engine gave the window
std::string g_caption;
bool g_minimised = false;
// The engine's own boxes and dialog helpers open now; and the focus losses still queued when the last
// one closed, which were theirs (a modal box's loss reaches the queue only once the box is gone).
int g_ownDialogs = 0;
int g_ownLossesQueued = 0;

bool VideoInit() {
    if (XDisplay_Lost()) return false; // nothing is asked of a display that is gone
    if (SDL_WasInit(SDL_INIT_VIDEO)) return true;
    return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

// Boxes need a display of their own: without one SDL tries a helper program for every box, which
// fails after a process start each time.
bool CanShowBoxes() {
    const char* driver = SDL_GetCurrentVideoDriver();
    return g_window && !g_closed && !XDisplay_Lost() && driver && std::strcmp(driver, "offscreen") != 0 &&
           std::strcmp(driver, "dummy") != 0;
}

int WindowMessageBox(const char* caption, const char* text) {
    if (CanShowBoxes()) {
        Window_OwnDialog(true);
        int r;
        {
            ChildLocaleScope utf8; // the box draws only what its locale's character set holds
            BoxProcessScope child;
            r = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption ? caption : "", text ? text : "", g_window);
        }
        Window_OwnDialog(false);
        if (r == 0) return 1;
    }
    // No display to show it on: the headless form.
    std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
    std::fflush(stderr);
    return 1;
}

void KeyDown(const SDL_KeyboardEvent& e) {
    bool repeat = e.repeat != 0;
    SDL_Scancode sc = e.keysym.scancode;
    switch (sc) {
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
        IO_OnKeyDown(VK_MENU, repeat);
        IO_OnKeyDown(sc == SDL_SCANCODE_RALT ? VK_RMENU : VK_LMENU, repeat);
        return;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
        IO_OnKeyDown(VK_CONTROL, repeat);
        IO_OnKeyDown(sc == SDL_SCANCODE_RCTRL ? VK_RCONTROL : VK_LCONTROL, repeat);
        return;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
        IO_OnKeyDown(VK_SHIFT, repeat);
        if (sc == SDL_SCANCODE_RSHIFT) {
            g_rightShiftScancode = sc;
            IO_OnKeyDown(VK_RSHIFT, repeat);
        } else {
            IO_OnKeyDown(VK_LSHIFT, repeat);
        }
        return;
    default:
        break;
    }
    // Letters by the layout's label, the digit row and the keys that type nothing by their place.
    KeyLayout_Observe(sc, e.keysym.sym);
    int vk = KeyLayout_Code(sc);
    if (sc < kKeyScancodes) g_codeDown[sc] = static_cast<uint8_t>(vk);
    if (vk == VK_F4 && (e.keysym.mod & KMOD_ALT) && g_hooks.altF4) g_hooks.altF4();
    if ((sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER) && (e.keysym.mod & KMOD_ALT) && !repeat &&
        g_hooks.altEnterSwitches && g_hooks.altEnterSwitches() && g_hooks.toggleFullscreen)
        g_hooks.toggleFullscreen();
    if (vk) IO_OnKeyDown(vk, repeat);
    // The control keys type characters of their own; text input does not report them.
    switch (sc) {
    case SDL_SCANCODE_BACKSPACE:
        IO_OnChar(8);
        break;
    case SDL_SCANCODE_TAB:
        IO_OnChar(9);
        break;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
        IO_OnChar(13);
        break;
    case SDL_SCANCODE_ESCAPE:
        IO_OnChar(27);
        break;
    default:
        break;
    }
}

void KeyUp(const SDL_KeyboardEvent& e) {
    SDL_Scancode sc = e.keysym.scancode;
    switch (sc) {
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
        IO_OnKeyUp(VK_MENU);
        IO_OnKeyUp(sc == SDL_SCANCODE_RALT ? VK_RMENU : VK_LMENU);
        return;
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
        IO_OnKeyUp(VK_CONTROL);
        IO_OnKeyUp(sc == SDL_SCANCODE_RCTRL ? VK_RCONTROL : VK_LCONTROL);
        return;
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
        IO_OnKeyUp(VK_SHIFT);
        IO_OnKeyUp(static_cast<int>(sc) == g_rightShiftScancode ? VK_RSHIFT : VK_LSHIFT);
        return;
    default:
        break;
    }
    int vk = sc < kKeyScancodes && g_codeDown[sc] ? g_codeDown[sc] : KeyLayout_Code(sc);
    if (sc < kKeyScancodes) g_codeDown[sc] = 0;
    if (vk) IO_OnKeyUp(vk);
}

// Typed text arrives as UTF-8; the engine takes UTF-16 units.
void TextInput(const char* text) {
    const char* p = text;
    while (*p) {
        uint16_t units[2];
        int n = Utf16EncodeChar(units, Utf8DecodeChar(&p));
        for (int i = 0; i < n; ++i) IO_OnChar(units[i]);
    }
}

// SDL's button of buttons 1 to 3.
constexpr uint8_t kSdlButton[4] = {0, SDL_BUTTON_LEFT, SDL_BUTTON_RIGHT, SDL_BUTTON_MIDDLE};

// A button let go while another window held the pointer (the window manager's Alt+Tab grab) sends the
// window no release: the display's own state says which held buttons are up now.
// SDL holds such a button too and would take the next press of it for nothing: the window sends itself
// the release through the display, whose echo is not the player's.
bool g_releaseEchoed[4];

void ReleaseButtonsLetGo() {
    if (!g_buttonHeld[1] && !g_buttonHeld[2] && !g_buttonHeld[3]) return;
    Uint32 down = SDL_GetGlobalMouseState(nullptr, nullptr);
    Uint32 sdlHolds = SDL_GetMouseState(nullptr, nullptr);
    for (int b = 1; b <= 3; ++b) {
        Uint32 mask = SDL_BUTTON(kSdlButton[b]);
        if (!g_buttonHeld[b] || (down & mask)) continue;
        IO_OnMouseUp(b, g_pointerX, g_pointerY);
        if ((sdlHolds & mask) && XDisplay_SendButtonRelease(kSdlButton[b], g_pointerX, g_pointerY))
            g_releaseEchoed[b] = true;
    }
}

int MouseButton(uint8_t sdlButton) {
    switch (sdlButton) {
    case SDL_BUTTON_LEFT:
        return 1;
    case SDL_BUTTON_RIGHT:
        return 2;
    case SDL_BUTTON_MIDDLE:
        return 3;
    default:
        return 0;
    }
}

// Fingers on pointer devices 0 to 9 by their SDL ids: a new finger takes the lowest free device, so
// the first finger down is device 0 like the mouse. -1 when all ten are held (or, without take, for a
// finger that has none).
SDL_FingerID g_fingerOf[kInputDevices];
bool g_fingerHeld[kInputDevices];

int FingerDevice(SDL_FingerID id, bool take) {
    for (int d = 0; d < kInputDevices; d++)
        if (g_fingerHeld[d] && g_fingerOf[d] == id) return d;
    if (!take) return -1;
    for (int d = 0; d < kInputDevices; d++)
        if (!g_fingerHeld[d]) {
            g_fingerHeld[d] = true;
            g_fingerOf[d] = id;
            return d;
        }
    return -1;
}

// A finger's place (0..1 across the window) in client pixels.
void FingerPoint(const SDL_TouchFingerEvent& f, int* x, int* y) {
    int w = 0, h = 0;
    if (g_window) SDL_GetWindowSize(g_window, &w, &h);
    *x = static_cast<int>(std::lround(f.x * static_cast<float>(w)));
    *y = static_cast<int>(std::lround(f.y * static_cast<float>(h)));
}

void Finger(const SDL_TouchFingerEvent& f) {
    int device = FingerDevice(f.fingerId, f.type == SDL_FINGERDOWN);
    if (device < 0) return;
    int x, y;
    FingerPoint(f, &x, &y);
    if (f.type == SDL_FINGERDOWN) {
        IO_OnTouchDown(device, x, y);
    } else if (f.type == SDL_FINGERMOTION) {
        IO_OnTouchMove(device, x, y);
    } else {
        IO_OnTouchUp(device, x, y);
        g_fingerHeld[device] = false;
    }
}


// The display went away under the window: the run ends from here (the hook does not return).
void DisplayLost() {
    if (g_hooks.displayLost) g_hooks.displayLost();
}

void Close() {
    // The run ends through the normal shutdown, which destroys the window.
    g_closed = true;
    if (g_window && !XDisplay_WindowGone()) SDL_HideWindow(g_window);
    if (g_hooks.quit)
        g_hooks.quit();
    else if (g_sink.runEnds)
        g_sink.runEnds();
}

void WindowEvent(const SDL_WindowEvent& e) {
    if (!g_window || e.windowID != SDL_GetWindowID(g_window)) return;
    switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
        Close();
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        g_WindowActive = 1;
        ReleaseButtonsLetGo();
        break;
    case SDL_WINDOWEVENT_ENTER:
        ReleaseButtonsLetGo();
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST: {
        g_WindowActive = 0;
        // Keys held from now on are the system's to report.
        std::fill(std::begin(g_keyHeld), std::end(g_keyHeld), false);
        // Only another program taking the focus is a pause, not the engine's own dialog.
        bool own = g_ownDialogs > 0 || g_ownLossesQueued > 0;
        if (g_ownDialogs == 0 && g_ownLossesQueued > 0) g_ownLossesQueued--;
        if (!own && g_hooks.deactivated) g_hooks.deactivated();
        break;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
        g_minimised = true;
        break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
        g_minimised = false;
        break;
    case SDL_WINDOWEVENT_RESIZED:
        // Only a resize by the player: the engine's own placements do not ask for a reset.
        if (g_fullscreen || (e.data1 == g_placedWidth && e.data2 == g_placedHeight)) break;
        if (g_hooks.sizeChanged) g_hooks.sizeChanged(e.data1, e.data2);
        break;
    default:
        break;
    }
}

// The cursor table: script values 0 .. -22 to the nearest SDL system cursor. SDL has no up arrow and
// no help cursor: both show the arrow.
constexpr int kNoCursor = -1, kOutsideTable = -2;
constexpr int kCursorTable[23] = {
    SDL_SYSTEM_CURSOR_ARROW,     // 0 default
    kNoCursor,                   // -1 none
    SDL_SYSTEM_CURSOR_ARROW,     // -2 arrow
    SDL_SYSTEM_CURSOR_CROSSHAIR, // -3 cross
    SDL_SYSTEM_CURSOR_IBEAM,     // -4 beam
    kNoCursor,                   // -5 (no constant)
    SDL_SYSTEM_CURSOR_SIZENESW,  // -6
    SDL_SYSTEM_CURSOR_SIZENS,    // -7
    SDL_SYSTEM_CURSOR_SIZENWSE,  // -8
    SDL_SYSTEM_CURSOR_SIZEWE,    // -9
    SDL_SYSTEM_CURSOR_ARROW,     // -10 up arrow
    SDL_SYSTEM_CURSOR_WAIT,      // -11 hourglass
    SDL_SYSTEM_CURSOR_HAND,      // -12 drag
    SDL_SYSTEM_CURSOR_NO,        // -13 .. -18 no entry
    SDL_SYSTEM_CURSOR_NO,
    SDL_SYSTEM_CURSOR_NO,
    SDL_SYSTEM_CURSOR_NO,
    SDL_SYSTEM_CURSOR_NO,
    SDL_SYSTEM_CURSOR_NO,
    SDL_SYSTEM_CURSOR_WAITARROW, // -19 app starting
    SDL_SYSTEM_CURSOR_ARROW,     // -20 help
    SDL_SYSTEM_CURSOR_HAND,      // -21 hand point
    SDL_SYSTEM_CURSOR_SIZEALL,   // -22 size all
};

// The full-screen mode the game options chose (w 0: none, full screen then takes the desktop).
SDL_DisplayMode g_gameMode{};

int ModeBits(const SDL_DisplayMode& m) {
    int bits = SDL_BITSPERPIXEL(m.format);
    // 24 bits kept in 4 bytes is a 32-bit mode (the offscreen driver and Xvfb report it so).
    return bits == 24 && SDL_BYTESPERPIXEL(m.format) == 4 ? 32 : bits;
}

} // namespace

void Window_SetHooks(const WindowHooks& hooks) { g_hooks = hooks; }
const WindowHooks& Window_Hooks() { return g_hooks; }
void Window_SetInputSink(const WindowInputSink& sink) { g_sink = sink; }

const WindowInputSink& Window_InputSink() { return g_sink; }

namespace {

// The focus-loss events of the game window waiting in the queue, with what the system still had to
// hand over.
int QueuedFocusLosses() {
    if (!g_window || !SDL_WasInit(SDL_INIT_VIDEO) || XDisplay_Lost() || Window_RunEnds()) return 0;
    SDL_PumpEvents();
    SDL_Event events[64];
    int n = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    int losses = 0;
    for (int i = 0; i < n; ++i)
        if (events[i].window.event == SDL_WINDOWEVENT_FOCUS_LOST &&
            events[i].window.windowID == SDL_GetWindowID(g_window))
            ++losses;
    return losses;
}

} // namespace

void Window_OwnDialog(bool open) {
    if (open) {
        g_ownDialogs++;
    } else if (g_ownDialogs > 0 && --g_ownDialogs == 0) {
        // What the dialog did to the focus is in the queue by now; a loss after it is the player's.
        g_ownLossesQueued = QueuedFocusLosses();
    }
}

bool CreateMainWindow(int width, int height, uint32_t displayFlags, const char* caption) {
    if (!VideoInit()) {
        g_MainConsole->Output("SDL video start failed: %s\n", SDL_GetError());
        return false;
    }
    int sw = 0, sh = 0;
    Display_GetScreenSize(&sw, &sh);
    width = std::max(1, std::min(width, sw));
    height = std::max(1, std::min(height, sh));

    uint32_t flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    if (displayFlags & kWindowFlagFullscreen)
        flags |= SDL_WINDOW_BORDERLESS;
    else if (displayFlags & kWindowFlagSizeable)
        flags |= SDL_WINDOW_RESIZABLE;

    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    g_MainConsole->Output("AdjustWindowRectEx\n");
    g_MainConsole->Output("RegisterClassEx\n");
    g_MainConsole->Output("CreateWindowEx\n");
    g_window = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (!g_window) {
        g_MainConsole->Output("SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    XDisplay_Attach(g_window, DisplayLost);
    KeyLayout_Reload();
    g_closed = false;
    g_fullscreen = false;
    g_placedWidth = width;
    g_placedHeight = height;
    g_WindowActive = 1;
    Window_SetCaption(caption);
    Window_SetCursor((displayFlags & kWindowFlagShowCursor) ? 0 : -1);
    SDL_StartTextInput();
    Entry_SetMessagePump(Window_PumpMessages);
    Platform_SetMessageBoxHook(WindowMessageBox);
    return true;
}

void Window_Destroy() {
    g_gameMode = SDL_DisplayMode{};
    std::fill(std::begin(g_fingerHeld), std::end(g_fingerHeld), false);
    g_ownDialogs = 0;
    g_ownLossesQueued = 0;
    std::fill(std::begin(g_keyHeld), std::end(g_keyHeld), false);
    std::fill(std::begin(g_buttonHeld), std::end(g_buttonHeld), false);
    std::fill(std::begin(g_releaseEchoed), std::end(g_releaseEchoed), false);
    std::fill(std::begin(g_codeDown), std::end(g_codeDown), uint8_t{0});
    if (!g_window) return;
    // A window whose display is gone is left to the process's end: SDL would ask the display. SDL
    // hides a window it still takes for shown before destroying it, waiting for the display to say
    // it is unmapped: a window another client destroyed gets that word first.
    if (!XDisplay_Lost()) {
        XDisplay_WindowStillThere();
        SDL_StopTextInput();
        SDL_DestroyWindow(g_window);
    }
    XDisplay_Detach();
    g_window = nullptr;
    g_minimised = false;
    g_closed = false;
    for (SDL_Cursor*& c : g_cursors) {
        if (c) SDL_FreeCursor(c);
        c = nullptr;
    }
    Platform_SetMessageBoxHook(nullptr);
    Entry_SetMessagePump(nullptr);
}

void* Window_Handle() { return g_window; }
bool Window_Exists() { return g_window != nullptr; }

void Window_SetCaption(const char* utf8) {
    g_caption = utf8 ? utf8 : "";
    if (g_window) SDL_SetWindowTitle(g_window, utf8 ? utf8 : "");
}

// SDL waits for the display to say a window it shows is mapped: one destroyed by another client
// never will be, also one destroyed since the last pump.
void Window_Show() {
    if (g_window && !g_closed && XDisplay_WindowStillThere()) SDL_ShowWindow(g_window);
}

void Window_BringToFront() {
    // (A debugger letting the game end events go on does not ask for a window that goes with the run.)
    if (!g_window || g_closed || Window_RunEnds() || !XDisplay_WindowStillThere()) return;
    SDL_ShowWindow(g_window);
    SDL_RaiseWindow(g_window);
}

void Window_GetClientSize(int* width, int* height) {
    *width = *height = 0;
    if (g_window) SDL_GetWindowSize(g_window, width, height);
}

void Window_GetFrame(int* left, int* top, int* right, int* bottom) {
    *left = *top = *right = *bottom = 0;
    if (g_window) SDL_GetWindowBordersSize(g_window, top, left, bottom, right);
}

void Window_SetPlacement(int x, int y, int clientWidth, int clientHeight) {
    if (!g_window) return;
    int l, t, r, b;
    Window_GetFrame(&l, &t, &r, &b);
    g_placedWidth = clientWidth;
    g_placedHeight = clientHeight;
    SDL_SetWindowSize(g_window, clientWidth, clientHeight);
    SDL_SetWindowPosition(g_window, x + l, y + t);
}

void Window_SetFullscreenDesktop(bool on) {
    g_fullscreen = on;
    if (!g_window) return;
    uint32_t how = 0;
    if (on && g_gameMode.w > 0 && SDL_SetWindowDisplayMode(g_window, &g_gameMode) == 0)
        how = SDL_WINDOW_FULLSCREEN;
    else if (on)
        how = SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(g_window, how);
}

int Window_CursorShape(int cursor) {
    if (cursor > 0 || cursor < -22) return kOutsideTable;
    return kCursorTable[-cursor];
}

void Window_SetCursor(int cursor) {
    g_cursor = cursor;
    int shape = Window_CursorShape(cursor);
    // The game end puts the arrow back on a window that goes with the run.
    if (shape == kOutsideTable || Window_RunEnds() || !VideoInit()) return;
    if (shape == kNoCursor) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    auto id = static_cast<SDL_SystemCursor>(shape);
    if (!g_cursors[id]) g_cursors[id] = SDL_CreateSystemCursor(id);
    if (g_cursors[id]) SDL_SetCursor(g_cursors[id]);
    SDL_ShowCursor(SDL_ENABLE);
}

const char* Window_GetCaption() { return g_caption.c_str(); }

void Window_GetPosition(int* x, int* y) {
    *x = *y = 0;
    if (g_window) SDL_GetWindowPosition(g_window, x, y);
}

void Window_SetPosition(int x, int y) {
    if (g_window) SDL_SetWindowPosition(g_window, x, y);
}

void Window_SetClientSize(int width, int height) {
    if (!g_window || width <= 0 || height <= 0) return;
    g_placedWidth = width;
    g_placedHeight = height;
    SDL_SetWindowSize(g_window, width, height);
}

void Window_WarpMouse(int x, int y) {
    if (g_window && g_WindowActive) SDL_WarpMouseInWindow(g_window, x, y);
}

bool Window_IsMinimised() { return g_window && g_minimised; }

int Window_ErrorDialog(const char* text, bool showIgnore) {
    if (!CanShowBoxes()) return -1;
    // The box breaks lines at line feeds; the dialog text ends its lines in CR LF.
    std::string shown;
    for (const char* p = text ? text : ""; *p; ++p)
        if (*p != '\r') shown += *p;
    int safe = showIgnore ? kErrorButtonIgnore : kErrorButtonAbort;
    uint32_t keys = SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    SDL_MessageBoxButtonData buttons[4];
    int n = 0;
    buttons[n++] = {safe == kErrorButtonAbort ? keys : 0, kErrorButtonAbort, "Abort"};
    if (showIgnore) buttons[n++] = {keys, kErrorButtonIgnore, "Ignore"};
    buttons[n++] = {0, kErrorButtonCopy, "Copy"};
    buttons[n++] = {0, kErrorButtonClear, "Clear"};
    SDL_MessageBoxData box{};
    box.flags = SDL_MESSAGEBOX_ERROR;
    box.window = g_window;
    box.title = "Code Error";
    box.message = shown.c_str();
    box.numbuttons = n;
    box.buttons = buttons;
    int pressed = -1;
    Window_OwnDialog(true);
    int shownOk = 0;
    {
        ChildLocaleScope utf8; // the box draws only what its locale's character set holds
        BoxProcessScope child;
        shownOk = SDL_ShowMessageBox(&box, &pressed);
    }
    Window_OwnDialog(false);
    if (shownOk != 0) return -1;
    // Closing the box counts as its Escape button.
    return pressed < 0 ? safe : pressed;
}

// The empty text the engine last put there: SDL counts an empty clipboard as having no text.
static bool g_clipboardSetEmpty = false;

void Window_SetClipboardText(const char* utf8) {
    if (!VideoInit()) return;
    SDL_SetClipboardText(utf8 ? utf8 : "");
    g_clipboardSetEmpty = !utf8 || !*utf8;
}

bool Window_ClipboardHasText() {
    if (!VideoInit()) return false;
    // SDL reports an empty clipboard as no text; text we set ourselves, even "", still counts.
    return SDL_HasClipboardText() == SDL_TRUE || g_clipboardSetEmpty;
}

std::string Window_GetClipboardText() {
    if (!VideoInit()) return "";
    char* text = SDL_GetClipboardText();
    std::string out = text ? text : "";
    SDL_free(text);
    return out;
}

void Window_SetTitle(const char* utf8) {
    if (g_window) SDL_SetWindowTitle(g_window, utf8 ? utf8 : "");
}

const char* Window_GetTitle() { return g_window ? SDL_GetWindowTitle(g_window) : ""; }

void* Window_GLContext() { return g_window ? SDL_GL_GetCurrentContext() : nullptr; }

namespace {

// The mode of display 0 matching every part above 0: the desktop's own (which counts as listed even
// where the driver leaves it out), else the first listed one. Setting and testing a mode both ask here,
// so that they always agree.
bool FindMode(int width, int height, int frequency, int depth, SDL_DisplayMode* found, bool* isDesktop) {
    if (!VideoInit()) return false;
    auto matches = [&](const SDL_DisplayMode& mode) {
        if (mode.w <= 0 || mode.h <= 0) return false; // some drivers list an empty mode
        int rate = mode.refresh_rate > 0 ? mode.refresh_rate : 60;
        return (width <= 0 || width == mode.w) && (height <= 0 || height == mode.h) &&
               (frequency <= 0 || frequency == rate) && (depth <= 0 || depth == ModeBits(mode));
    };
    SDL_DisplayMode mode;
    *isDesktop = SDL_GetDesktopDisplayMode(0, &mode) == 0 && matches(mode);
    if (*isDesktop) {
        *found = mode;
        return true;
    }
    for (int i = 0, n = SDL_GetNumDisplayModes(0); i < n; ++i)
        if (SDL_GetDisplayMode(0, i, &mode) == 0 && matches(mode)) {
            *found = mode;
            return true;
        }
    return false;
}

} // namespace

bool Display_SetMode(int width, int height, int frequency, int bits) {
    SDL_DisplayMode mode;
    bool desktop = false;
    if (!FindMode(width, height, frequency, bits, &mode, &desktop)) return false;
    g_gameMode = desktop ? SDL_DisplayMode{} : mode;
    if (!desktop && g_window) SDL_SetWindowDisplayMode(g_window, &g_gameMode);
    return true;
}

int Window_GetCursor() { return g_cursor; }
int Window_RightShiftScancode() { return g_rightShiftScancode; }

void Window_PumpMessages() {
    if (!SDL_WasInit(SDL_INIT_VIDEO) || XDisplay_Lost()) return;
    // Nothing the window says changes a run that ends now, and a display that goes at the same time (a
    // logout) must not be met halfway through its end events, whatever ended the run.
    if (Window_RunEnds()) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            Close();
            break;
        case SDL_WINDOWEVENT:
            WindowEvent(e.window);
            break;
        case SDL_KEYDOWN:
            KeyDown(e.key);
            break;
        case SDL_KEYUP:
            KeyUp(e.key);
            break;
        case SDL_TEXTINPUT:
            TextInput(e.text.text);
            break;
        // The mouse events SDL makes from touches are left out: the fingers come as themselves.
        case SDL_MOUSEMOTION:
            if (e.motion.which != SDL_TOUCH_MOUSEID) IO_OnMouseMove(e.motion.x, e.motion.y);
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP:
            Finger(e.tfinger);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.which == SDL_TOUCH_MOUSEID) break;
            if (int b = MouseButton(e.button.button)) {
                g_releaseEchoed[b] = false;
                IO_OnMouseMove(e.button.x, e.button.y);
                IO_OnMouseDown(b, e.button.x, e.button.y);
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.which == SDL_TOUCH_MOUSEID) break;
            if (int b = MouseButton(e.button.button)) {
                if (std::exchange(g_releaseEchoed[b], false) && !g_buttonHeld[b]) break;
                IO_OnMouseMove(e.button.x, e.button.y);
                IO_OnMouseUp(b, e.button.x, e.button.y);
            }
            break;
        case SDL_MOUSEWHEEL: {
            int dy = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
            if (dy > 0)
                IO_OnWheelUp();
            else if (dy < 0)
                IO_OnWheelDown();
            break;
        }
        case SDL_SYSWMEVENT:
            XDisplay_Heard(e.syswm.msg);
            break;
        case SDL_KEYMAPCHANGED:
            KeyLayout_Reload();
            break;
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED:
            if (g_hooks.devicesChanged) g_hooks.devicesChanged();
            break;
        default:
            break;
        }
    }
    // Another client destroyed the window (its display said so, or an error about it did): as if the
    // player closed it.
    if (XDisplay_WindowGone() && g_window && !g_closed) Close();
}

void Display_GetScreenSize(int* width, int* height) {
    SDL_DisplayMode mode;
    if (VideoInit() && SDL_GetDesktopDisplayMode(0, &mode) == 0) {
        *width = mode.w;
        *height = mode.h;
        return;
    }
    *width = 640;
    *height = 480;
}

int Display_GetDesktopBitsPerPixel() {
    SDL_DisplayMode mode;
    if (!VideoInit() || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 0;
    return ModeBits(mode);
}

int Display_GetRefreshRate() {
    SDL_DisplayMode mode;
    if (!VideoInit() || SDL_GetDesktopDisplayMode(0, &mode) != 0) return -1;
    return mode.refresh_rate > 0 ? mode.refresh_rate : 60;
}

bool Display_HasMode(int width, int height, int frequency, int depth) {
    SDL_DisplayMode mode;
    bool desktop = false;
    return FindMode(width, height, frequency, depth, &mode, &desktop);
}

void Display_GetGlobalMouse(int* x, int* y) {
    *x = *y = 0;
    if (VideoInit()) SDL_GetGlobalMouseState(x, y);
}

void Display_WarpGlobalMouse(int x, int y) {
    if (g_window && g_WindowActive && VideoInit()) SDL_WarpMouseGlobal(x, y);
}

void Display_SetPowerSave(bool on) {
    if (!VideoInit()) return;
    if (on)
        SDL_EnableScreenSaver();
    else
        SDL_DisableScreenSaver();
}

bool Window_DisplayLost() { return XDisplay_Lost(); }

bool Window_RunEnds() { return Signals_Phase() >= RunPhase::EndEvents; }

bool Window_KeyHeldByEvents(int key) { return key > 0 && key < 256 && g_keyHeld[key]; }

bool Window_MouseButtonHeldNow(int sdlButton) {
    if (!SDL_WasInit(SDL_INIT_VIDEO) || XDisplay_Lost()) return false;
    Uint32 mask = SDL_BUTTON(sdlButton);
    if (XDisplay_Attached()) return (SDL_GetGlobalMouseState(nullptr, nullptr) & mask) != 0;
    int held = MouseButton(static_cast<uint8_t>(sdlButton));
    return (held && g_buttonHeld[held]) || (SDL_GetMouseState(nullptr, nullptr) & mask) != 0;
}

int Window_VirtualKey(int sdlScancode) {
    SDL_Scancode sc = static_cast<SDL_Scancode>(sdlScancode);
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return 'A' + (sc - SDL_SCANCODE_A);
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return '1' + (sc - SDL_SCANCODE_1);
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return 0x70 + (sc - SDL_SCANCODE_F1);
    if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return 0x7C + (sc - SDL_SCANCODE_F13);
    if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return 0x61 + (sc - SDL_SCANCODE_KP_1);
    switch (sc) {
    case SDL_SCANCODE_0:
        return '0';
    case SDL_SCANCODE_RETURN:
        return 0x0D;
    case SDL_SCANCODE_KP_ENTER:
        return 0x0D;
    case SDL_SCANCODE_ESCAPE:
        return 0x1B;
    case SDL_SCANCODE_BACKSPACE:
        return 0x08;
    case SDL_SCANCODE_TAB:
        return 0x09;
    case SDL_SCANCODE_SPACE:
        return 0x20;
    case SDL_SCANCODE_PAGEUP:
        return 0x21;
    case SDL_SCANCODE_PAGEDOWN:
        return 0x22;
    case SDL_SCANCODE_END:
        return 0x23;
    case SDL_SCANCODE_HOME:
        return 0x24;
    case SDL_SCANCODE_LEFT:
        return 0x25;
    case SDL_SCANCODE_UP:
        return 0x26;
    case SDL_SCANCODE_RIGHT:
        return 0x27;
    case SDL_SCANCODE_DOWN:
        return 0x28;
    case SDL_SCANCODE_PRINTSCREEN:
        return 0x2C;
    case SDL_SCANCODE_INSERT:
        return 0x2D;
    case SDL_SCANCODE_DELETE:
        return 0x2E;
    case SDL_SCANCODE_PAUSE:
        return 0x13;
    case SDL_SCANCODE_CAPSLOCK:
        return 0x14;
    case SDL_SCANCODE_LGUI:
        return 0x5B;
    case SDL_SCANCODE_RGUI:
        return 0x5C;
    case SDL_SCANCODE_APPLICATION:
        return 0x5D;
    case SDL_SCANCODE_KP_0:
        return 0x60;
    case SDL_SCANCODE_KP_MULTIPLY:
        return 0x6A;
    case SDL_SCANCODE_KP_PLUS:
        return 0x6B;
    case SDL_SCANCODE_KP_MINUS:
        return 0x6D;
    case SDL_SCANCODE_KP_PERIOD:
        return 0x6E;
    case SDL_SCANCODE_KP_DIVIDE:
        return 0x6F;
    case SDL_SCANCODE_NUMLOCKCLEAR:
        return 0x90;
    case SDL_SCANCODE_SCROLLLOCK:
        return 0x91;
    case SDL_SCANCODE_LSHIFT:
        return VK_LSHIFT;
    case SDL_SCANCODE_RSHIFT:
        return VK_RSHIFT;
    case SDL_SCANCODE_LCTRL:
        return VK_LCONTROL;
    case SDL_SCANCODE_RCTRL:
        return VK_RCONTROL;
    case SDL_SCANCODE_LALT:
        return VK_LMENU;
    case SDL_SCANCODE_RALT:
        return VK_RMENU;
    case SDL_SCANCODE_SEMICOLON:
        return 0xBA;
    case SDL_SCANCODE_EQUALS:
        return 0xBB;
    case SDL_SCANCODE_COMMA:
        return 0xBC;
    case SDL_SCANCODE_MINUS:
        return 0xBD;
    case SDL_SCANCODE_PERIOD:
        return 0xBE;
    case SDL_SCANCODE_SLASH:
        return 0xBF;
    case SDL_SCANCODE_GRAVE:
        return 0xC0;
    case SDL_SCANCODE_LEFTBRACKET:
        return 0xDB;
    case SDL_SCANCODE_BACKSLASH:
        return 0xDC;
    case SDL_SCANCODE_RIGHTBRACKET:
        return 0xDD;
    case SDL_SCANCODE_APOSTROPHE:
        return 0xDE;
    case SDL_SCANCODE_NONUSBACKSLASH:
        return 0xE2;
    default:
        return 0;
    }
}
