// The table of on-screen virtual buttons (128 records) and its part of a saved game.
#pragma once

#include <cstdint>
#include <functional>

class IBuffer;

constexpr int kVirtualButtonCount = 128;
constexpr int32_t kSaveRecordTag = 851;

struct VirtualButton {
    int16_t flags = 0; // bit 0 in use, bit 1 visible
    int16_t index = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t width = 0, height = 0;
    int32_t u = 0, v = 0;
    int32_t key = 0;
    int32_t button = 0;
};

VirtualButton* VirtualButton_Table();
void VirtualButton_RemoveAll();
// The first record not in use, or -1.
int VirtualButton_FindFree();
// A button in use (not visible) acting as key; answers its handle (index + 1) or 0 when all are taken.
// A key outside 0..255 acts as nothing.
int VirtualButton_Add(int x, int y, int width, int height, int key);
// Handles 1..128; false for any other.
bool VirtualButton_Delete(int handle);
bool VirtualButton_Show(int handle);
bool VirtualButton_Hide(int handle);

// The buttons of options.ini (section IO_VIRTUAL_BUTTONS, then IO_BUTTON_0 ...); read gives a key's
// text or null when absent.
using IniReader = std::function<const char*(const char* section, const char* key)>;
void IO_LoadVirtualButtons(const IniReader& read);

// What the buttons need of rendering; null members: the identity matrix, nothing drawn.
struct VirtualButtonHooks {
    void (*windowToGui)(float m[16]) = nullptr;
    // White opaque triangles (x, y pairs in window pixels, a multiple of 3 vertices).
    void (*drawTriangles)(const float* xy, int vertices) = nullptr;
    // The GUI size (-1 each: the window's), the window size and the application surface's offset.
    void (*guiSize)(int* width, int* height) = nullptr;
    void (*windowSize)(int* width, int* height) = nullptr;
    void (*appSurfaceOffset)(int* x, int* y) = nullptr;
};
void VirtualButton_SetHooks(const VirtualButtonHooks& hooks);
const VirtualButtonHooks& VirtualButton_Hooks();

// The step's update from the pointer block (after the message copy and the pads).
void IO_UpdateVirtualButtons();
// After every step.
void IO_DrawVirtualButtons();
// Forgets the touches of the previous step (tests, a new run).
void VirtualButton_ClearTouches();

void IO_SaveVirtualButtons(IBuffer* buffer);
// Reads the block into `out` (kVirtualButtonCount records; the rest cleared) without touching the
// table; false on a wrong tag, a count over the table's size or bytes that run out.
bool IO_ParseVirtualButtons(IBuffer* buffer, VirtualButton* out);
void IO_SetVirtualButtons(const VirtualButton* records);
