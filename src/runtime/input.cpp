/*
 * Keeps keyboard, mouse and touch input in two copies, so that what a game sees changes at one
 * point in the step. Window callbacks write the message side as events arrive; the query functions
 * mostly read g_Input. IO_Update clears the one-step flags of g_Input, merges the message side
 * into it and then lets the hooks add their part. A change meant to last has to reach both sides,
 * or the next sync brings the old value back. The pointer entries follow a path of their own, from
 * the window block to the game block, when IO_CopyPointerBlock is called.
 */
#include "runtime/input.h"

#include "foundation/utf8_codec.h"
#include "platform/window.h"
#include "runtime/run_state.h"

#include <cstring>
#include <string>

InputState g_Input;
// Written as events arrive and again by the sync; the game block below receives it as a whole in
// IO_CopyPointerBlock.
PointerEntry g_PointerWindow[kPointerEntries];
PointerEntry g_PointerGame[kPointerEntries];

namespace {

// The message side: the keyboard fields and device 0 of the mouse.
struct MessageSide {
    // Takes each unit that arrives, control characters included, although those below 32 are not
    // added to keyboardString.
    uint16_t lastChar;
    uint16_t lastCharLead; // the first unit of a pair whose second is lastChar, else 0
    uint16_t keyboardString[kKeyboardStringMax + 1];
    // Counts the units of keyboardString without the ending zero; code that changes the text must
    // keep it in step.
    int stringLength;
    int32_t lastKey;
    int32_t currentKey;
    uint8_t keyDown[256];
    uint8_t keyReleased[256];
    // The pressed and released flags gather here between syncs and are cleared once the sync has
    // passed them on.
    uint8_t keyPressed[256];
    int32_t lastButton;
    int32_t currentButton;
    uint8_t buttonDown[3];
    uint8_t buttonReleased[3];
    uint8_t buttonPressed[3];
    uint8_t wheelUp;
    uint8_t wheelDown;
    int32_t mouseX, mouseY;
};
MessageSide g_msg;
// While set, the next sync first copies the game side over the message side; after that, data
// flows the other way until IO_End sets it again.
bool g_gameSideChanged = true;

// Touch points on devices 1 to 9 (the first finger drives device 0 as the mouse does): held, and
// pressed or released since the last step.
struct TouchSide {
    uint8_t down, pressed, released;
};
TouchSide g_touch[kInputDevices];

// Leaves state as it was, so a moving finger stays held; callers that press or release set it on
// the returned entry. The device is not checked here, so callers must do it.
PointerEntry& PlacePointer(int device, int x, int y) {
    PointerEntry& p = g_PointerWindow[device];
    p.x = x;
    p.y = y;
    p.zero = 0;
    return p;
}
struct KeyMap {
    int codes[256];
    // Starts with every key mapped to itself, so the table is usable before IO_Init runs.
    KeyMap() {
        for (int k = 0; k < 256; k++) codes[k] = k;
    }
};
KeyMap g_keyMapTable;
int (&g_keyMap)[256] = g_keyMapTable.codes;
InputHooks g_inputHooks;
// Backs the pointer that IO_GetKeyboardString returns.
std::string g_utf8;

int MapKey(int key) {
    // Codes outside the table pass through unchanged, and the table may hold any number, so
    // callers test the result and not the input.
    if (key >= 0 && key < 256) return g_keyMap[key];
    return key;
}

bool ValidKey(int key) { return key >= 0 && key < 256; }
// Buttons are numbered from 1 while the arrays start at 0, hence the button - 1 wherever this
// check has passed.
bool ValidButton(int device, int button) {
    return device >= 0 && device < kInputDevices && button >= 1 && button <= 3;
}

int Utf16Length(const uint16_t* text) {
    int n = 0;
    while (text[n]) n++;
    return n;
}

// Copies the game side's keyboard fields and device 0 to the message side (first step only).
void CopyGameToMessages() {
    g_msg.lastChar = g_Input.lastChar;
    g_msg.lastCharLead = g_Input.lastCharLead;
    std::memcpy(g_msg.keyboardString, g_Input.keyboardString, sizeof g_msg.keyboardString);
    // The game side stores no length, so it is counted from the text.
    g_msg.stringLength = Utf16Length(g_msg.keyboardString);
    g_msg.lastKey = g_Input.lastKey;
    g_msg.currentKey = g_Input.currentKey;
    std::memcpy(g_msg.keyDown, g_Input.keyDown, 256);
    std::memcpy(g_msg.keyReleased, g_Input.keyReleased, 256);
    std::memcpy(g_msg.keyPressed, g_Input.keyPressed, 256);
    g_msg.lastButton = g_Input.lastButton[0];
    g_msg.currentButton = g_Input.currentButton[0];
    std::memcpy(g_msg.buttonDown, g_Input.buttonDown[0], 3);
    std::memcpy(g_msg.buttonReleased, g_Input.buttonReleased[0], 3);
    std::memcpy(g_msg.buttonPressed, g_Input.buttonPressed[0], 3);
    g_msg.wheelUp = g_Input.wheelUp[0];
    g_msg.wheelDown = g_Input.wheelDown[0];
}

} // namespace

void IO_CopyPointerBlock() { std::memcpy(g_PointerGame, g_PointerWindow, sizeof g_PointerGame); }

// ---- message side --------------------------------------------------------------------------------

void IO_OnKeyDown(int key, bool repeat) {
    key = MapKey(key);
    if (key < 0 || key > 255) return;
    g_msg.lastKey = key;
    g_msg.currentKey = key;
    // A press is counted only when the key was up and the event is not a repeat, so holding a key
    // gives one press.
    if (!g_msg.keyDown[key] && !repeat) g_msg.keyPressed[key] = 1;
    g_msg.keyDown[key] = 1;
}

void IO_OnKeyUp(int key) {
    key = MapKey(key);
    if (key < 0 || key > 255) return;
    // Only the current key's own release clears it: with 65 held, then 66 pressed, letting go of
    // 65 leaves 66 current.
    if (g_msg.currentKey == key) g_msg.currentKey = 0;
    g_msg.keyDown[key] = 0;
    // keyPressed is left alone, so a key tapped between two steps still shows its press along with
    // its release.
    g_msg.keyReleased[key] = 1;
}

void IO_OnChar(uint16_t unit) {
    // A character beyond U+FFFF arrives as a pair of units: the last character is the whole pair.
    g_msg.lastCharLead = Utf16IsTrail(unit) && Utf16IsLead(g_msg.lastChar) ? g_msg.lastChar : 0;
    // Stored after the test above, which needs the unit before this one. U+1F600 comes as 0xD83D
    // then 0xDE00 and ends with the first as lead and the second as last character.
    g_msg.lastChar = unit;
    uint16_t* text = g_msg.keyboardString;
    int& length = g_msg.stringLength;
    // Units of the last character of the text: two for a pair.
    auto lastSize = [&] {
        return length >= 2 && Utf16IsTrail(text[length - 1]) && Utf16IsLead(text[length - 2]) ? 2 : 1;
    };
    if (length >= kKeyboardStringMax - 1) {
        // A full text keeps only its last character.
        int keep = lastSize();
        std::memmove(text, text + length - keep, sizeof *text * size_t(keep));
        length = keep;
        text[length] = 0;
    }
    if (unit == 8) {
        // Backspace takes off a whole character, both units of a pair, and does nothing to an
        // empty text.
        if (length > 0) length -= lastSize();
        text[length] = 0;
        return;
    }
    // Other control characters have already become the last character but stay out of the text.
    if (unit < 32) return;
    text[length++] = unit;
    text[length] = 0;
}

void IO_OnMouseDown(int button, int x, int y) {
    if (button < 1 || button > 3) return;
    g_msg.lastButton = button;
    g_msg.currentButton = button;
    if (!g_msg.buttonDown[button - 1]) g_msg.buttonPressed[button - 1] = 1;
    g_msg.buttonDown[button - 1] = 1;
    // Only button 1 drives pointer entry 0; the other buttons leave it alone.
    if (button == 1) {
        g_PointerWindow[0].x = x;
        g_PointerWindow[0].y = y;
        g_PointerWindow[0].zero = 0;
        g_PointerWindow[0].state = static_cast<int32_t>(0x80000003u);
    }
}

void IO_OnMouseUp(int button, int x, int y) {
    if (button < 1 || button > 3) return;
    g_msg.currentButton = 0;
    g_msg.buttonDown[button - 1] = 0;
    // A press that no sync has picked up yet is withdrawn here, unlike with keys and the other
    // touch devices.
    g_msg.buttonPressed[button - 1] = 0;
    g_msg.buttonReleased[button - 1] = 1;
    if (button == 1) {
        g_PointerWindow[0].x = x;
        g_PointerWindow[0].y = y;
        g_PointerWindow[0].state = 0;
    }
}

void IO_OnMouseMove(int x, int y) {
    // Only the message side is written; pointer entry 0 follows at the next sync.
    g_msg.mouseX = x;
    g_msg.mouseY = y;
}

void IO_OnTouchDown(int device, int x, int y) {
    if (device == 0) {
        // The move has to be passed on too: the sync sets pointer entry 0 from mouseX and mouseY,
        // so without it the finger's position would be replaced by the old one.
        IO_OnMouseMove(x, y);
        IO_OnMouseDown(1, x, y);
        return;
    }
    if (device < 1 || device >= kInputDevices) return;
    TouchSide& t = g_touch[device];
    if (!t.down) t.pressed = 1;
    t.down = 1;
    PlacePointer(device, x, y).state = static_cast<int32_t>(0x80000003u);
}

void IO_OnTouchMove(int device, int x, int y) {
    if (device == 0)
        IO_OnMouseMove(x, y);
    else if (device > 0 && device < kInputDevices)
        PlacePointer(device, x, y);
}

void IO_OnTouchUp(int device, int x, int y) {
    if (device == 0) {
        IO_OnMouseMove(x, y);
        IO_OnMouseUp(1, x, y);
        return;
    }
    if (device < 1 || device >= kInputDevices) return;
    TouchSide& t = g_touch[device];
    t.down = 0;
    // pressed stays set, so a tap that begins and ends between two syncs reports both a press and
    // a release.
    t.released = 1;
    PlacePointer(device, x, y).state = 0;
}

bool IO_OnWheelUp() {
    // This is a flag and not a count: several wheel events between two syncs look like one.
    g_msg.wheelUp = 1;
    return true;
}

bool IO_OnWheelDown() {
    g_msg.wheelDown = 1;
    return true;
}

// ---- the step -------------------------------------------------------------------------------------

void IO_SetHooks(const InputHooks& hooks) { g_inputHooks = hooks; }
const InputHooks& IO_Hooks() { return g_inputHooks; }

void IO_Update() {
    // The sync only ever sets key and button flags, so last step's must be cleared here or they
    // would stay on.
    std::memset(g_Input.keyPressed, 0, 256);
    std::memset(g_Input.keyReleased, 0, 256);
    std::memset(g_Input.buttonPressed, 0, sizeof g_Input.buttonPressed);
    std::memset(g_Input.buttonReleased, 0, sizeof g_Input.buttonReleased);
    std::memset(g_Input.wheelUp, 0, sizeof g_Input.wheelUp);
    std::memset(g_Input.wheelDown, 0, sizeof g_Input.wheelDown);

    // When playback supplies the step's input, live input is not read and nothing is recorded.
    // Events keep gathering on the message side until a later sync.
    if (g_inputHooks.playbackRecord && g_inputHooks.playbackRecord()) return;
    IO_SyncFromMessages();
    if (g_inputHooks.gamepads) g_inputHooks.gamepads();
    if (g_inputHooks.virtualButtons) g_inputHooks.virtualButtons();
    // Comes last so that the record holds the step's input with whatever the gamepad and virtual
    // button hooks have added.
    if (g_inputHooks.writeRecord) g_inputHooks.writeRecord();
}

void IO_SyncFromMessages() {
    if (g_gameSideChanged) {
        CopyGameToMessages();
        g_gameSideChanged = false;
    }
    if (g_inputHooks.cursorPosition) g_inputHooks.cursorPosition(&g_Input.cursorX, &g_Input.cursorY);

    g_Input.mouseX = g_msg.mouseX;
    g_Input.mouseY = g_msg.mouseY;
    g_PointerWindow[0].x = g_msg.mouseX;
    g_PointerWindow[0].y = g_msg.mouseY;
    g_PointerWindow[0].zero = 0;

    g_Input.lastChar = g_msg.lastChar;
    g_Input.lastCharLead = g_msg.lastCharLead;
    std::memcpy(g_Input.keyboardString, g_msg.keyboardString, sizeof g_Input.keyboardString);
    g_Input.currentKey = g_msg.currentKey;
    g_Input.lastKey = g_msg.lastKey;
    // Held keys are copied outright, not merged, because the message side knows the full held
    // state at any time.
    std::memcpy(g_Input.keyDown, g_msg.keyDown, 256);
    for (int k = 0; k < 256; k++) {
        // Set only, so nothing that arrived since the last step is lost.
        if (g_msg.keyPressed[k]) g_Input.keyPressed[k] = 1;
        if (g_msg.keyReleased[k]) g_Input.keyReleased[k] = 1;
    }

    g_Input.currentButton[0] = g_msg.currentButton;
    g_Input.lastButton[0] = g_msg.lastButton;
    std::memcpy(g_Input.buttonDown[0], g_msg.buttonDown, 3);
    for (int b = 0; b < 3; b++) {
        if (g_msg.buttonPressed[b]) g_Input.buttonPressed[0][b] = 1;
        if (g_msg.buttonReleased[b]) g_Input.buttonReleased[0][b] = 1;
    }
    g_Input.wheelUp[0] = g_msg.wheelUp;
    g_Input.wheelDown[0] = g_msg.wheelDown;
    // Touch devices have only button 1. lastButton keeps its 1 after the finger lifts, while
    // currentButton falls back to 0.
    for (int d = 1; d < kInputDevices; d++) {
        TouchSide& t = g_touch[d];
        g_Input.buttonDown[d][0] = t.down;
        g_Input.currentButton[d] = t.down ? 1 : 0;
        if (t.pressed) g_Input.buttonPressed[d][0] = 1, g_Input.lastButton[d] = 1;
        if (t.released) g_Input.buttonReleased[d][0] = 1;
        t.pressed = t.released = 0;
    }

    // Each press, release and wheel event has now been handed over; left set, it would be reported
    // again at the next sync. The held arrays stay, since only a release ends them.
    std::memset(g_msg.keyPressed, 0, 256);
    std::memset(g_msg.keyReleased, 0, 256);
    std::memset(g_msg.buttonPressed, 0, 3);
    std::memset(g_msg.buttonReleased, 0, 3);
    g_msg.wheelUp = 0;
    g_msg.wheelDown = 0;
}

// ---- life cycle -----------------------------------------------------------------------------------

void IO_Init() {
    std::memset(g_PointerGame, 0, sizeof g_PointerGame);
    IO_Clear();
    // Done separately because IO_Clear leaves the key map alone.
    IO_ResetKeyMap();
}

// Both sides are cleared, otherwise the next sync would restore the old state from the message
// side. Hooks, key map, mouse position and pointer blocks are kept.
void IO_Clear() {
    g_Input.keyboardString[0] = 0;
    g_msg.keyboardString[0] = 0;
    g_msg.stringLength = 0;
    g_Input.lastChar = g_msg.lastChar = 0;
    g_Input.lastCharLead = g_msg.lastCharLead = 0;
    g_Input.lastKey = g_msg.lastKey = 0;
    g_Input.currentKey = g_msg.currentKey = 0;
    std::memset(g_Input.keyDown, 0, 256);
    std::memset(g_Input.keyPressed, 0, 256);
    std::memset(g_Input.keyReleased, 0, 256);
    std::memset(g_msg.keyDown, 0, 256);
    std::memset(g_msg.keyPressed, 0, 256);
    std::memset(g_msg.keyReleased, 0, 256);
    g_Input.lastButton[0] = g_msg.lastButton = 0;
    g_Input.currentButton[0] = g_msg.currentButton = 0;
    std::memset(g_Input.buttonDown[0], 0, 3);
    std::memset(g_Input.buttonPressed[0], 0, 3);
    std::memset(g_Input.buttonReleased[0], 0, 3);
    std::memset(g_msg.buttonDown, 0, 3);
    std::memset(g_msg.buttonPressed, 0, 3);
    std::memset(g_msg.buttonReleased, 0, 3);
    g_Input.wheelUp[0] = g_Input.wheelDown[0] = 0;
    g_msg.wheelUp = g_msg.wheelDown = 0;
    // The game side's fields for the touch devices are not cleared here; the next sync rewrites
    // their held state from these zeros.
    std::memset(g_touch, 0, sizeof g_touch);
}

void IO_End() {
    g_inputHooks = InputHooks{};
    // Lets the first sync after a restart begin from the game side again.
    g_gameSideChanged = true;
    std::memset(&g_Input, 0, sizeof g_Input);
    std::memset(&g_msg, 0, sizeof g_msg);
    std::memset(g_PointerWindow, 0, sizeof g_PointerWindow);
    std::memset(g_touch, 0, sizeof g_touch);
    IO_ResetKeyMap();
}

// ---- keyboard back ends ---------------------------------------------------------------------------

bool IO_KeyDown(int key) { return ValidKey(key) && g_Input.keyDown[key]; }
bool IO_KeyPressed(int key) { return ValidKey(key) && g_Input.keyPressed[key]; }
bool IO_KeyReleased(int key) { return ValidKey(key) && g_Input.keyReleased[key]; }

void IO_KeyClear(int key) {
    if (!ValidKey(key)) return;
    // If the key is physically held, a later repeat event marks it down again but does not count
    // as a new press.
    g_Input.keyDown[key] = g_Input.keyPressed[key] = g_Input.keyReleased[key] = 0;
    g_msg.keyDown[key] = g_msg.keyPressed[key] = g_msg.keyReleased[key] = 0;
}

int IO_GetLastKey() { return g_Input.lastKey; }
void IO_SetLastKey(int key) {
    g_Input.lastKey = key;
    g_msg.lastKey = key;
    // The game side keeps its current key until the next sync brings this 0 over.
    g_msg.currentKey = 0;
}

int IO_GetCurrentKey() { return g_Input.currentKey; }
void IO_SetCurrentKey(int key) {
    // Written on the game side alone, so the value lasts until the next sync.
    if (key >= 0 && key < 256) g_Input.currentKey = key;
}

int IO_GetLastChar() {
    const uint16_t units[3] = {g_Input.lastCharLead, g_Input.lastChar, 0};
    // Starts at the lead when the two units form a pair, otherwise at the last unit alone; the
    // closing zero ends the text either way.
    const uint16_t* p = Utf16IsLead(units[0]) && Utf16IsTrail(units[1]) ? units : units + 1;
    return static_cast<int>(Utf16DecodeChar(&p)); // a lone unit of a pair is U+FFFD
}

void IO_SetLastChar(const char* text) {
    uint16_t units[2] = {0, 0};
    if (text) {
        // The first character, as the keyboard gives it: a pair for one beyond U+FFFF.
        const char* p = text;
        // A single unit moves to the second place, leaving 0 as its lead: "A" turns {0x41, 0} into
        // {0, 0x41}.
        if (Utf16EncodeChar(units, Utf8DecodeChar(&p)) == 1) units[1] = units[0], units[0] = 0;
    }
    g_Input.lastCharLead = g_msg.lastCharLead = units[0];
    g_Input.lastChar = g_msg.lastChar = units[1];
}

const char* IO_GetKeyboardString() {
    // The buffer is reused, so a pointer from an earlier call does not survive this one.
    g_utf8.clear();
    char bytes[kUtf8Longest];
    // The loop has no step of its own: Utf16DecodeChar moves p past the one or two units it reads.
    for (const uint16_t* p = g_Input.keyboardString; *p;) {
        char* out = bytes;
        Utf8EncodeChar(&out, Utf16DecodeChar(&p));
        g_utf8.append(bytes, out);
    }
    return g_utf8.c_str();
}

void IO_SetKeyboardString(const char* utf8) {
    int n = 0;
    const char* p = utf8 ? utf8 : "";
    while (*p) {
        uint16_t units[2];
        int count = Utf16EncodeChar(units, Utf8DecodeChar(&p));
        if (n + count > kKeyboardStringMax) break; // a pair is never cut
        for (int i = 0; i < count; ++i) g_Input.keyboardString[n++] = units[i];
    }
    g_Input.keyboardString[n] = 0;
    std::memcpy(g_msg.keyboardString, g_Input.keyboardString, sizeof g_msg.keyboardString);
    // The text may fill all kKeyboardStringMax units here; the next typed character then makes
    // IO_OnChar trim it.
    g_msg.stringLength = n;
}

int IO_GetKeyMap(int key) { return MapKey(key); }
void IO_SetKeyMap(int key, int mapped) {
    // The target is not limited to 0 to 255. A key mapped to -1 is ignored by the key down and key
    // up handlers, which mutes it.
    if (ValidKey(key)) g_keyMap[key] = mapped;
}
void IO_ResetKeyMap() {
    for (int k = 0; k < 256; k++) g_keyMap[k] = k;
}

// ---- mouse back ends ------------------------------------------------------------------------------

bool IO_ButtonDown(int device, int button) {
    return ValidButton(device, button) && g_Input.buttonDown[device][button - 1];
}
bool IO_ButtonPressed(int device, int button) {
    return ValidButton(device, button) && g_Input.buttonPressed[device][button - 1];
}
bool IO_ButtonReleased(int device, int button) {
    return ValidButton(device, button) && g_Input.buttonReleased[device][button - 1];
}

void IO_ButtonClear(int device, int button) {
    if (!ValidButton(device, button)) return;
    g_Input.buttonDown[device][button - 1] = 0;
    g_Input.buttonPressed[device][button - 1] = 0;
    g_Input.buttonReleased[device][button - 1] = 0;
    // Device 0 has a second copy on the message side, from which the next sync would bring the
    // held button back.
    if (device == 0) {
        g_msg.buttonDown[button - 1] = 0;
        g_msg.buttonPressed[button - 1] = 0;
        g_msg.buttonReleased[button - 1] = 0;
    }
}

bool IO_GetWheelUp(int device) { return device >= 0 && device < kInputDevices && g_Input.wheelUp[device]; }
bool IO_GetWheelDown(int device) {
    return device >= 0 && device < kInputDevices && g_Input.wheelDown[device];
}

int IO_GetLastButton(int device) {
    return device >= 0 && device < kInputDevices ? g_Input.lastButton[device] : 0;
}
void IO_SetMouseButton(int device, int button) {
    if (ValidButton(device, button)) g_Input.lastButton[device] = button;
}
int IO_GetMouseButton(int device) {
    return device >= 0 && device < kInputDevices ? g_Input.currentButton[device] : 0;
}
void IO_SetCurrentButton(int device, int button) {
    if (ValidButton(device, button)) g_Input.currentButton[device] = button;
}

// Reads the message side, so it sees a key that arrived after the last sync without waiting for
// the step.
int IO_PendingLastKey() { return g_msg.lastKey; }
int IO_PendingLastButton() { return g_msg.lastButton; }
// Needed for going back to 0, which IO_SetMouseButton refuses as it takes only buttons 1 to 3.
void IO_ClearLastButton(int device) {
    if (device < 0 || device >= kInputDevices) return;
    g_Input.lastButton[device] = 0;
    if (device == 0) g_msg.lastButton = 0;
}

// The window's device numbers index the arrays here, so both counts must agree.
static_assert(kInputDevices == kWindowPointerDevices);

// Connects the window's events to the message side; nothing in the sink writes g_Input directly,
// so events may arrive at any point between syncs.
WindowInputSink Input_WindowSink() {
    WindowInputSink sink;
    sink.keyDown = IO_OnKeyDown;
    sink.keyUp = IO_OnKeyUp;
    sink.character = IO_OnChar;
    sink.mouseDown = IO_OnMouseDown;
    sink.mouseUp = IO_OnMouseUp;
    sink.mouseMove = IO_OnMouseMove;
    sink.touchDown = IO_OnTouchDown;
    sink.touchMove = IO_OnTouchMove;
    sink.touchUp = IO_OnTouchUp;
    // The wrapper drops the bool result, giving the sink a callback that returns nothing.
    sink.wheelUp = [] { IO_OnWheelUp(); };
    sink.wheelDown = [] { IO_OnWheelDown(); };
    sink.runEnds = Run_Stop;
    return sink;
}
