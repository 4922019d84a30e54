// The game window on SDL2: creation at the header's size, caption, cursor, focus and close, and the
// message pump that turns SDL events into the engine's key, character, mouse and wheel handling.
#pragma once

#include <cstdint>
#include <string>

// What the window reports to the rest of the engine. A null entry ignores the report.
struct WindowHooks {
    void (*quit)() = nullptr; // the window was closed (without a hook the run flag is cleared)
    void (*sizeChanged)(int width, int height) = nullptr; // the player resized it: a graphics reset
    void (*deactivated)() = nullptr;                      // the window lost the foreground
    bool (*altEnterSwitches)() = nullptr;                 // the game option for Alt+Enter
    void (*toggleFullscreen)() = nullptr;
    void (*altF4)() = nullptr;          // Alt+F4 in a game started by a game switch
    void (*devicesChanged)() = nullptr; // a joystick or pad came or went
    // The display went away (its server ended, the game's client was killed): the run ends from here,
    // on the stack that met the loss, and the process with it. Must not return.
    void (*displayLost)() = nullptr;
};
void Window_SetHooks(const WindowHooks& hooks);
const WindowHooks& Window_Hooks();

// Where the window's keys, characters, pointers and touches go: the input layer's sink, filled by app/'s
// start-up (null entries drop what they would get).
constexpr int kWindowPointerDevices = 10; // the mouse and fingers share devices 0 to 9
struct WindowInputSink {
    void (*keyDown)(int key, bool repeat) = nullptr;
    void (*keyUp)(int key) = nullptr;
    void (*character)(uint16_t unit) = nullptr; // one UTF-16 unit
    void (*mouseDown)(int button, int x, int y) = nullptr;
    void (*mouseUp)(int button, int x, int y) = nullptr;
    void (*mouseMove)(int x, int y) = nullptr;
    void (*touchDown)(int device, int x, int y) = nullptr;
    void (*touchMove)(int device, int x, int y) = nullptr;
    void (*touchUp)(int device, int x, int y) = nullptr;
    void (*wheelUp)() = nullptr;
    void (*wheelDown)() = nullptr;
    void (*runEnds)() = nullptr; // the window closed with no quit hook set
};
void Window_SetInputSink(const WindowInputSink& sink);
const WindowInputSink& Window_InputSink();
// The engine's own message box or dialog helper opens (true) or closes (false): the focus it takes is
// no deactivation, while it is open or reported late (already queued when it closed); a focus loss
// after it is one.
void Window_OwnDialog(bool open);

// Display flag bits the window reads.
constexpr uint32_t kWindowFlagFullscreen = 0x1;
constexpr uint32_t kWindowFlagShowCursor = 0x20;
constexpr uint32_t kWindowFlagSizeable = 0x40;

// Creates the (hidden) game window with a client area of width x height clamped to the screen, the
// style from the display flags and the caption; false when SDL cannot make it. Also installs the
// message pump and the window's message boxes.
bool CreateMainWindow(int width, int height, uint32_t displayFlags, const char* caption);
// Destroys the window (nothing without one) and puts back the headless message boxes.
void Window_Destroy();
// The SDL window, or null.
void* Window_Handle();
bool Window_Exists();

void Window_SetCaption(const char* utf8);
// The caption last set (kept even without a window).
const char* Window_GetCaption();
// The window's position on the desktop, and moving it with its size kept.
void Window_GetPosition(int* x, int* y);
void Window_SetPosition(int x, int y);
// The client size the engine asks for (not reported back as a resize by the player).
void Window_SetClientSize(int width, int height);
// Pointer 0 moved to window coordinates; only while the window has the focus.
void Window_WarpMouse(int x, int y);
bool Window_IsMinimised();
void Window_Show();
void Window_BringToFront();
void Window_GetClientSize(int* width, int* height);
// Places the window's outer rectangle; the frame sizes are what the window manager adds.
void Window_SetPlacement(int x, int y, int clientWidth, int clientHeight);
void Window_GetFrame(int* left, int* top, int* right, int* bottom);
void Window_SetFullscreenDesktop(bool on);
// 0 the arrow, -1 none, -2 .. -22 the system cursors by the script constants, each shown as the
// nearest SDL system cursor; -5 hides it like -1. Any other value is stored and changes nothing.
void Window_SetCursor(int cursor);
int Window_GetCursor();
// The SDL system cursor a cursor value shows: -1 for none, -2 for a value outside the table.
int Window_CursorShape(int cursor);

// The error dialog over the game window: Abort, Ignore (when shown), Copy and Clear, by the ids of
// their buttons below. -1 when no box can be shown (no window, or no display for it).
constexpr int kErrorButtonAbort = 3;
constexpr int kErrorButtonIgnore = 4;
constexpr int kErrorButtonCopy = 1063;
constexpr int kErrorButtonClear = 1064;
int Window_ErrorDialog(const char* text, bool showIgnore);
// Puts plain text on the clipboard.
void Window_SetClipboardText(const char* utf8);
// The clipboard as UTF-8 text ("" when it has none).
bool Window_ClipboardHasText();
std::string Window_GetClipboardText();
// The title bar text, leaving the stored caption as it is.
void Window_SetTitle(const char* utf8);
const char* Window_GetTitle();
// The GL context the graphics device draws with; null without a window or before graphics start.
void* Window_GLContext();

// The desktop mode the game options ask for: width, height, refresh rate and bits per pixel, each
// kept as the desktop has it when 0 or below. Only a mode the display lists is taken; it applies while
// the game runs full screen. False when the display has no such mode.
bool Display_SetMode(int width, int height, int frequency, int bits);

// The window-active byte: set while the window has the focus.
extern uint8_t g_WindowActive;
// The remembered right-Shift scan code (0 before one was pressed).
int Window_RightShiftScancode();

// Drains SDL's event queue through the handlers above.
void Window_PumpMessages();

// The primary screen's size and the desktop's depth (24 bits kept in 4 bytes counts as 32).
void Display_GetScreenSize(int* width, int* height);
int Display_GetDesktopBitsPerPixel();
// The desktop's refresh rate (0 Hz, unknown to the driver, answered as 60; -1 without video).
int Display_GetRefreshRate();
// True when SDL lists a mode of display 0 matching every part above 0.
bool Display_HasMode(int width, int height, int frequency, int depth);
// The pointer on the desktop, and moving it there (only while the window has the focus).
void Display_GetGlobalMouse(int* x, int* y);
void Display_WarpGlobalMouse(int x, int y);
// Power saving on the desktop: with it off the screen saver and display blanking wait while the game
// runs.
void Display_SetPowerSave(bool on);

// The Windows virtual-key code of an SDL scan code's place on a US keyboard (0 when it has none); the
// codes keys read as follow the layout (platform/key_layout.h).
int Window_VirtualKey(int sdlScancode);

// The display under the window is gone: nothing more is drawn on it or asked of it.
bool Window_DisplayLost();
// The run's end events or its shutdown run, whatever ended the run (a quit request, a window close,
// game_end, a fatal error): the window goes with the run and the display may be going too (a
// logout), so the engine asks it nothing more on its own account (no pump, no cursor); only the
// game's own calls still ask it.
bool Window_RunEnds();
// A key code the window's key events hold down (none after a focus loss: the system then says).
bool Window_KeyHeldByEvents(int key);
// SDL mouse button held now: the display's own state where it has one (a release the window never
// heard of counts), else the window's events and SDL's state.
bool Window_MouseButtonHeldNow(int sdlButton);
