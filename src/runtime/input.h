// Keyboard and mouse input. The window's message handlers write a message-side copy; once per step
// IO_Update turns it into the game side that events and built-ins read, so a step sees one state.
#pragma once

#include <cstdint>

constexpr int kInputDevices = 10;
constexpr int kKeyboardStringMax = 1024;
constexpr int kPointerEntries = 128;

struct PointerEntry {
    int32_t state; // negative while the pointer touches
    int32_t x, y;
    int32_t unused;
    int32_t zero;
};

// The game side, in the field order of an input record.
struct InputState {
    uint16_t lastChar;
    uint16_t keyboardString[kKeyboardStringMax + 1];
    int32_t lastKey;
    int32_t currentKey;
    uint8_t keyDown[256];
    uint8_t keyReleased[256];
    uint8_t keyPressed[256];
    int32_t lastButton[kInputDevices];
    int32_t currentButton[kInputDevices];
    uint8_t buttonDown[kInputDevices][3];
    uint8_t buttonReleased[kInputDevices][3];
    uint8_t buttonPressed[kInputDevices][3];
    uint8_t wheelUp[kInputDevices];
    uint8_t wheelDown[kInputDevices];
    int32_t cursorX, cursorY; // screen coordinates
    int32_t mouseX, mouseY;   // window client coordinates
    // Not in the record: the first unit of a pair whose second is lastChar (a character beyond
    // U+FFFF), else 0.
    uint16_t lastCharLead;
};
extern InputState g_Input;

// Pointer devices: the window side writes its block, the main loop copies it to the game side.
extern PointerEntry g_PointerWindow[kPointerEntries];
extern PointerEntry g_PointerGame[kPointerEntries];
void IO_CopyPointerBlock();

// Message-side handlers (the window's pump calls them).
void IO_OnKeyDown(int key, bool repeat);
void IO_OnKeyUp(int key);
// One UTF-16 unit typed; a character beyond U+FFFF comes as its two units in turn.
void IO_OnChar(uint16_t unit);
void IO_OnMouseDown(int button, int x, int y);
void IO_OnMouseUp(int button, int x, int y);
void IO_OnMouseMove(int x, int y);
// A touch point on pointer device 0 to 9; device 0 is the mouse's, as its left button.
void IO_OnTouchDown(int device, int x, int y);
void IO_OnTouchMove(int device, int x, int y);
void IO_OnTouchUp(int device, int x, int y);
bool IO_OnWheelUp();
bool IO_OnWheelDown();
// The handlers above as the window's input sink; closing the window with no quit hook set ends the run.
struct WindowInputSink;
WindowInputSink Input_WindowSink();

// What the step's input update runs besides the keyboard and mouse (recording, pads, virtual
// buttons); null entries do nothing.
struct InputHooks {
    bool (*playbackRecord)() = nullptr; // true when a recorded step replaced the game side
    void (*gamepads)() = nullptr;
    void (*virtualButtons)() = nullptr;
    void (*writeRecord)() = nullptr;
    void (*cursorPosition)(int* x, int* y) = nullptr; // screen coordinates of the cursor
};
void IO_SetHooks(const InputHooks& hooks);
const InputHooks& IO_Hooks();

// The first input work of every step.
void IO_Update();
void IO_SyncFromMessages();

// Life cycle.
void IO_Init();
void IO_Clear();
void IO_End();

// Keyboard back ends (codes outside 0..255 answer 0 and change nothing).
bool IO_KeyDown(int key);
bool IO_KeyPressed(int key);
bool IO_KeyReleased(int key);
void IO_KeyClear(int key);
int IO_GetLastKey();
void IO_SetLastKey(int key);
int IO_GetCurrentKey();
void IO_SetCurrentKey(int key);
// The last character typed as a code point (0 for none); the setter takes the first character of text.
int IO_GetLastChar();
void IO_SetLastChar(const char* text);
// UTF-8 of keyboard_string, valid until the next call.
const char* IO_GetKeyboardString();
// Keeps the characters of utf8 that fit in kKeyboardStringMax units (two for a character beyond U+FFFF).
void IO_SetKeyboardString(const char* utf8);
int IO_GetKeyMap(int key);
void IO_SetKeyMap(int key, int mapped);
void IO_ResetKeyMap();

// Mouse back ends (buttons 1..3, devices 0..9).
bool IO_ButtonDown(int device, int button);
bool IO_ButtonPressed(int device, int button);
bool IO_ButtonReleased(int device, int button);
void IO_ButtonClear(int device, int button);
bool IO_GetWheelUp(int device);
bool IO_GetWheelDown(int device);
int IO_GetLastButton(int device);
void IO_SetMouseButton(int device, int button);
int IO_GetMouseButton(int device);
void IO_SetCurrentButton(int device, int button);

// What the window has reported since the last step's update: the last key and device 0's last
// button (the waits poll these between steps).
int IO_PendingLastKey();
int IO_PendingLastButton();
// Forgets the device's last button; for device 0 on the window's side as well.
void IO_ClearLastButton(int device);
