// How the room reaches the game window: the port scale that fits the views' ports to the
// application surface, where the application surface lies in the window (letterboxed with keep
// aspect), the GUI layer's transform, and window pixels mapped back into the room through the views.
#pragma once

#include <cstdint>

#include "platform/gfx.h"

constexpr int kViewMouseEntries = 32;

struct ViewMouseEntry {
    uint8_t inUse;
    float viewX, viewY, viewWidth, viewHeight;
    float portX, portY, portWidth, portHeight;
    float angle;
    int32_t surface; // -1 none
};
struct ViewMouseMap {
    ViewMouseEntry entries[kViewMouseEntries];
    int count; // entries in use
};
extern ViewMouseMap g_ViewMouseMap;
void Window_ClearViewMouseMap();
void Window_SetViewMouseEntry(int index, const ViewMouseEntry& entry);

// Factors from the views' ports to the application surface; 1 while no view is drawn.
extern float g_PortScaleX, g_PortScaleY;

// The window colour: the script colour with alpha byte FF.
void Window_SetColour(uint32_t colour);
uint32_t Window_GetColour();
uint32_t Window_StoredColour();
// Full screen as wanted: a change is remembered and raises the display-change request, which the
// next frame's reset acts on; going full screen keeps the back-buffer size for the way back.
void Window_SetFullscreen(bool on);
bool Window_GetFullscreen();
// The client size in windowed mode.
int Window_GetGameWidth();
int Window_GetGameHeight();

struct AppRect {
    int x1, y1, x2, y2;
};
// Where the application surface is drawn in the back buffer.
AppRect Window_GetAppSurfacePosition();

// Window pixels into the room: through the views drawn last frame, else scaled to the room.
int Window_MapToRoomX(int mx, int my);
int Window_MapToRoomY(int mx, int my);
// mouse_x, mouse_y and device_mouse_x/y: the device's position in the room (devices 0-9, else 0).
int Window_ViewsMouseGetX(int device);
int Window_ViewsMouseGetY(int device);
// Device 0 through one view, without a containment test.
int Window_ViewMouseGetX(int view);
int Window_ViewMouseGetY(int view);
// A room point into a view's port.
void Window_MapPointToView(int view, float x, float y, int* px, int* py);

// The GUI layer.
struct GuiSettings {
    int width = -1, height = -1; // -1: follow the window
    bool maximise = false;
    float offsetX = 2147483648.0f, offsetY = 2147483648.0f;
    float scaleX = 1.0f, scaleY = 1.0f;
    bool drawing = false; // while the GUI events run
    gfx::Matrix inverse;  // back buffer to GUI space, for the mouse
};
extern GuiSettings g_Gui;
void Room_SetGUIMatrix();
void Room_SetGUIProjection();
// Puts the GUI projection back after a surface target is popped while the GUI events draw; false
// outside them (the popped target's view stands).
bool Room_RestoreGUIProjection();
void Display_SetGuiSize(int width, int height);
// The GUI size, maximise, scales and offsets back to their start (the window's size, scale 1): each
// game data read starts from them, so a game started by a game switch sees none of the last game's.
void Display_ResetGui();
void Display_SetGuiMaximise(float xscale, float yscale, float xoffset, float yoffset);
int Display_GetGuiWidth();
int Display_GetGuiHeight();

// Back to the start of a run (tests).
void WindowScaling_ClearState();
