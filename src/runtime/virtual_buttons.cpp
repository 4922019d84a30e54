/*
 * Keeps a fixed table of on-screen buttons and turns touches on them into key and mouse button
 * state. Records come from scripts, the options file or a saved game; the update maps the pointers
 * to GUI coordinates, builds a mask of the records touched and compares it with the mask of the
 * previous update. It therefore has to run once per step. Drawing reads the same table and reaches
 * the renderer only through the installed hooks. Loading a saved game takes two calls,
 * IO_ParseVirtualButtons into a separate array and then IO_SetVirtualButtons.
 */
#include "runtime/virtual_buttons.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/buffer.h"
#include "runtime/input.h"
#include "script/constants.h"

namespace {

// The records' index fields stay 0: the saved-game layout pinned by the golden save has them so.
VirtualButton g_buttons[kVirtualButtonCount];
// Bit i is set when record i was touched at the last update.
uint32_t g_previousTouches = 0;
VirtualButtonHooks g_buttonHooks;

constexpr int16_t kInUse = 1, kVisible = 2;

// Keys index the 256-entry key arrays and buttons the three mouse buttons: anything else acts as nothing.
int32_t CheckedKey(int32_t key) { return key >= 0 && key <= 255 ? key : 0; }
int32_t CheckedButton(int32_t button) { return button >= 1 && button <= 3 ? button : 0; }

// Handles are one above the index, which leaves 0 free to mean failure.
VirtualButton* Record(int handle) {
    return handle >= 1 && handle <= kVirtualButtonCount ? &g_buttons[handle - 1] : nullptr;
}

// A constant's value by its name in any case, 0 when no constant has that name.
int32_t ConstantValue(const char* name) {
    const VMValue* v = FindConstant(name);
    return v ? static_cast<int32_t>(ValueAsReal(*v)) : 0;
}

// Only the text is raised to upper case, so the prefix must be given in capitals. A shorter text
// fails at its terminating zero, before anything past it is read.
bool StartsWith(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (std::toupper(static_cast<unsigned char>(*text)) != *prefix) return false;
    return true;
}

// A VK_ name is looked up as a constant; other text stands for its first character, so "A" gives
// 65 and "5" gives 53. MB_ names and leading white space give 0, no key.
int32_t KeyOf(const char* text) {
    if (!text || !*text) return 0;
    if (StartsWith(text, "VK_")) return ConstantValue(text);
    if (StartsWith(text, "MB_") || std::isspace(static_cast<unsigned char>(text[0]))) return 0;
    return static_cast<unsigned char>(text[0]);
}

int32_t ButtonOf(const char* text) { return text && StartsWith(text, "MB_") ? ConstantValue(text) : 0; }

// A button's far edge; the options file and scripts may give any position and size, so the sum is held
// at the ends of the range rather than overflowing.
int32_t EdgeOf(int32_t start, int32_t extent) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{start} + extent, INT32_MIN, INT32_MAX));
}

int32_t IntOf(const char* text) { return text ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0; }

// Only ever raises a flag. Clearing here would wipe what a real key, or another virtual button
// with the same key, has already set.
void SetFlag(uint8_t* flags, bool on) {
    if (on) *flags = 1;
}

void Put(IBuffer* b, int type, double v) { b->Write(type, MakeReal(v)); }

bool Get(IBuffer* b, int type, int32_t* out) {
    // Checks that the whole value is left before reading it, so a truncated save ends in false.
    if (b->m_UsedSize - b->m_Position < Buffer_SizeOf(type)) return false;
    VMValue v = MakeUndefined();
    b->Read(type, v);
    *out = static_cast<int32_t>(ValueAsReal(v));
    FreeValue(&v);
    return true;
}

} // namespace

VirtualButton* VirtualButton_Table() { return g_buttons; }

// Clearing the flags is enough to free a record; the other fields are overwritten when it is taken
// again.
void VirtualButton_RemoveAll() {
    for (VirtualButton& b : g_buttons) b.flags = 0;
}

int VirtualButton_FindFree() {
    for (int i = 0; i < kVirtualButtonCount; ++i)
        if (g_buttons[i].flags == 0) return i;
    return -1;
}

int VirtualButton_Add(int x, int y, int width, int height, int key) {
    int i = VirtualButton_FindFree();
    if (i < 0) return 0;
    VirtualButton& b = g_buttons[i];
    b.left = x;
    b.top = y;
    b.width = width;
    b.height = height;
    b.right = EdgeOf(x, width);
    b.bottom = EdgeOf(y, height);
    b.u = b.v = 0;
    b.key = CheckedKey(key);
    b.button = 0;
    b.flags = kInUse;
    return i + 1;
}

bool VirtualButton_Delete(int handle) {
    VirtualButton* b = Record(handle);
    if (b) b->flags = 0;
    return b != nullptr;
}

bool VirtualButton_Show(int handle) {
    VirtualButton* b = Record(handle);
    if (b) b->flags |= kVisible;
    return b != nullptr;
}

// Hiding affects drawing alone: the in-use bit stays, and the update goes on reacting to touches.
bool VirtualButton_Hide(int handle) {
    VirtualButton* b = Record(handle);
    if (b) b->flags &= ~kVisible;
    return b != nullptr;
}

// Adds to the buttons already in the table and stops when it is full. A missing count reads as 0,
// and the new buttons stay invisible until shown.
void IO_LoadVirtualButtons(const IniReader& read) {
    int count = IntOf(read("IO_VIRTUAL_BUTTONS", "NUM_BUTTONS"));
    for (int n = 0; n < count; ++n) {
        int i = VirtualButton_FindFree();
        if (i < 0) break;
        char section[32];
        std::snprintf(section, sizeof section, "IO_BUTTON_%d", n);
        VirtualButton& b = g_buttons[i];
        b.left = IntOf(read(section, "X"));
        b.top = IntOf(read(section, "Y"));
        b.width = IntOf(read(section, "W"));
        b.height = IntOf(read(section, "H"));
        b.u = IntOf(read(section, "U"));
        b.v = IntOf(read(section, "V"));
        b.right = EdgeOf(b.left, b.width);
        b.bottom = EdgeOf(b.top, b.height);
        b.key = CheckedKey(KeyOf(read(section, "KEY")));
        b.button = CheckedButton(ButtonOf(read(section, "BUTTON")));
        b.flags = kInUse;
    }
}

void VirtualButton_SetHooks(const VirtualButtonHooks& hooks) { g_buttonHooks = hooks; }
const VirtualButtonHooks& VirtualButton_Hooks() { return g_buttonHooks; }

void VirtualButton_ClearTouches() { g_previousTouches = 0; }

// A touch takes three stages. If bit 2 is new in the mask, button 2 raises pressed; while it stays
// set in later steps, down; in the step it disappears, released. Down is thus first raised in the
// step after pressed.
void IO_UpdateVirtualButtons() {
    // The identity, so without a hook pointer positions count as GUI positions. Elements 12 and 13
    // are the translation.
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    if (g_buttonHooks.windowToGui) g_buttonHooks.windowToGui(m);
    uint32_t touches = 0;
    for (PointerEntry& p : g_PointerGame) {
        if (p.state >= 0) continue;
        int gx = static_cast<int>(m[0] * p.x + m[4] * p.y + m[12]);
        int gy = static_cast<int>(m[1] * p.x + m[5] * p.y + m[13]);
        // The mask has 32 bits: later records cannot be touched.
        for (int i = 0; i < 32; ++i) {
            const VirtualButton& b = g_buttons[i];
            // The far edges are excluded: left 10 and width 20 covers 10 to 29, so a neighbour
            // starting at 30 never shares a touch.
            if ((b.flags & kInUse) && b.left <= gx && gx < b.right && b.top <= gy && gy < b.bottom)
                touches |= 1u << i;
        }
        // Uses the entry up: it counts as a touch again only once its state has been made negative
        // again.
        p.state = 0;
    }
    for (int i = 0; i < 32; ++i) {
        const VirtualButton& b = g_buttons[i];
        if (!(b.flags & kInUse)) continue;
        bool hit = touches >> i & 1;
        bool changed = ((touches ^ g_previousTouches) >> i & 1) != 0;
        uint8_t *pressed, *down, *released;
        // A key takes precedence over a mouse button. The ranges are tested again because records
        // from a saved game reach the table without CheckedKey or CheckedButton.
        if (b.key > 0 && b.key <= 255) {
            pressed = &g_Input.keyPressed[b.key];
            down = &g_Input.keyDown[b.key];
            released = &g_Input.keyReleased[b.key];
        } else if (b.button >= 1 && b.button <= 3) {
            pressed = &g_Input.buttonPressed[0][b.button - 1];
            down = &g_Input.buttonDown[0][b.button - 1];
            released = &g_Input.buttonReleased[0][b.button - 1];
        } else {
            continue;
        }
        SetFlag(pressed, hit && changed);
        SetFlag(down, hit && !changed);
        SetFlag(released, !hit && changed);
    }
    // Stored only after the loop, which still needs the old mask to find the changes.
    g_previousTouches = touches;
}

// Collects all visible buttons into one draw call, scaling GUI coordinates into the window area
// between the surface offsets. With a GUI width of 320, a window of 1000 and an offset of 100, x
// 160 becomes 0.5 * 800 + 100 = 500.
void IO_DrawVirtualButtons() {
    std::vector<const VirtualButton*> visible;
    for (const VirtualButton& b : g_buttons)
        if (b.flags & kVisible) visible.push_back(&b);
    if (visible.empty() || !g_buttonHooks.drawTriangles) return;
    int winW = 0, winH = 0, guiW = -1, guiH = -1, ox = 0, oy = 0;
    if (g_buttonHooks.windowSize) g_buttonHooks.windowSize(&winW, &winH);
    if (g_buttonHooks.guiSize) g_buttonHooks.guiSize(&guiW, &guiH);
    if (g_buttonHooks.appSurfaceOffset) g_buttonHooks.appSurfaceOffset(&ox, &oy);
    if (guiW == -1) guiW = winW;
    if (guiH == -1) guiH = winH;
    // Both sizes are divisors below; a window without area ends here too when the GUI follows it.
    if (guiW <= 0 || guiH <= 0) return;
    auto X = [&](int x) { return static_cast<float>(x) / guiW * (winW - 2 * ox) + ox; };
    auto Y = [&](int y) { return static_cast<float>(y) / guiH * (winH - 2 * oy) + oy; };
    std::vector<float> xy;
    xy.reserve(visible.size() * 12);
    for (const VirtualButton* b : visible) {
        float l = X(b->left), t = Y(b->top), r = X(b->right), btm = Y(b->bottom);
        // Two triangles sharing the diagonal from top left to bottom right: 6 vertices, 12 floats
        // per button.
        for (float v : {l, t, r, t, r, btm, r, btm, l, btm, l, t}) xy.push_back(v);
    }
    g_buttonHooks.drawTriangles(xy.data(), static_cast<int>(xy.size() / 2));
}

// Writes all records, free ones included, each as two 16-bit and ten 32-bit values. The order must
// stay the same as in IO_ParseVirtualButtons.
void IO_SaveVirtualButtons(IBuffer* buffer) {
    Put(buffer, eBuffer_S32, kSaveRecordTag);
    Put(buffer, eBuffer_S32, kVirtualButtonCount);
    for (const VirtualButton& b : g_buttons) {
        Put(buffer, eBuffer_S16, b.flags);
        Put(buffer, eBuffer_S16, b.index);
        for (int32_t v : {b.left, b.top, b.right, b.bottom, b.width, b.height, b.u, b.v, b.key, b.button})
            Put(buffer, eBuffer_S32, v);
    }
}

// A count below the table's size is accepted and leaves the remaining records at their defaults.
// After a failure `out` may be partly filled, so it should go to IO_SetVirtualButtons only when
// this answers true.
bool IO_ParseVirtualButtons(IBuffer* buffer, VirtualButton* out) {
    int32_t tag, count;
    if (!Get(buffer, eBuffer_S32, &tag) || tag != kSaveRecordTag) return false;
    if (!Get(buffer, eBuffer_S32, &count) || count < 0 || count > kVirtualButtonCount) return false;
    for (int i = 0; i < kVirtualButtonCount; ++i) out[i] = VirtualButton{};
    for (int i = 0; i < count; ++i) {
        VirtualButton& b = out[i];
        int32_t flags, index;
        if (!Get(buffer, eBuffer_S16, &flags) || !Get(buffer, eBuffer_S16, &index)) return false;
        b.flags = static_cast<int16_t>(flags);
        b.index = static_cast<int16_t>(index);
        for (int32_t* v : {&b.left, &b.top, &b.right, &b.bottom, &b.width, &b.height, &b.u, &b.v, &b.key,
                           &b.button})
            if (!Get(buffer, eBuffer_S32, v)) return false;
    }
    return true;
}

// Replaces the whole table, so `records` must hold kVirtualButtonCount entries; nothing in them is
// checked here.
void IO_SetVirtualButtons(const VirtualButton* records) {
    for (int i = 0; i < kVirtualButtonCount; ++i) g_buttons[i] = records[i];
}
