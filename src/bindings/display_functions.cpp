// The display and window members of the graphics family: the desktop's mode (read; a listed mode may
// be chosen for full screen, the desktop itself is never changed), the game window, the pointer in
// desktop, window and view coordinates, and three drawing options.
#include <algorithm>
#include <string>

#include "bindings/graphics_routines.h"
#include "foundation/console.h"
#include "graphics/vector_sprite.h"
#include "platform/window.h"
#include "render/d3d_device.h"
#include "runtime/game_options.h"
#include "runtime/input.h"
#include "runtime/run_state.h"
#include "runtime/window_scaling.h"
#include "script/error.h"

namespace {

// The fringe settings live with the vector drawing that reads them.
bool& g_swfAntialias = g_VectorAntialias.on;
float& g_swfLevel = g_VectorAntialias.level;

bool AtLeastHalf(int argc, const VMValue* args, int i) { return ArgReal(argc, args, i) >= 0.5; }

// The drawing options check their call: nothing changes on a wrong count or a non-real argument.
bool OptionCallIsValid(int argc, const VMValue* args, int wanted) {
    if (argc != wanted) {
        ReportRuntimeError("Illegal argument count", false);
        return false;
    }
    for (int i = 0; i < argc; ++i)
        if (args[i].kind != VALUE_REAL) {
            ReportRuntimeError("Illegal argument type", false);
            return false;
        }
    return true;
}

// A desktop mode for full screen, taken only when the display lists it (as display_test_all answers).
// Only a mode taken rebuilds the device, which frees every surface: a refusal loses nothing.
void ModeChange(VMValue& result, int width, int height, int frequency, int bits) {
    if (!GR_Display_SetAll(width, height, frequency, bits)) {
        g_MainConsole->Output("The display offers no mode %dx%d, %d Hz, %d bits\n", width, height, frequency, bits);
        ReturnReal(result, 0);
        return;
    }
    if (GR_D3D_Device()) GR_Display_Reset();
    ReturnReal(result, 1);
}

void RaiseReset() { g_Run.graphicsResetPending = 1; }

} // namespace

void DisplayFunctions_ClearState() {
    g_swfAntialias = false;
    g_swfLevel = 1.0f;
}
bool Draw_SwfAntialias() { return g_swfAntialias; }
float Draw_SwfAntialiasLevel() { return g_swfLevel; }

namespace {

// The device makes no back buffer wider or higher (nor any other target).
constexpr int kLargestWindowSide = 8192;

// A size the window already has, or any size while full screen (kept for the way back), needs no
// device reset.
void SetWindowSize(int width, int height, bool keepPlace) {
    if (width <= 0 || height <= 0) return;
    if (width > kLargestWindowSide || height > kLargestWindowSide) {
        g_MainConsole->Output("A window of %dx%d is larger than the device can draw (%d a side)\n", width,
                              height, kLargestWindowSide);
        return;
    }
    if (Window_GetFullscreen()) {
        GR_Display_RequestWindowSize(width, height, keepPlace);
        return;
    }
    int w = 0, h = 0;
    Window_GetClientSize(&w, &h);
    if (w == width && h == height) return;
    Window_SetClientSize(width, height);
    GR_Display_RequestWindowSize(width, height, keepPlace);
    RaiseReset();
}

} // namespace

// Rendering's window back end over the window layer.
void Window_SetSize(int width, int height) { SetWindowSize(width, height, false); }

void Window_Center() {
    int sw = 0, sh = 0, w = 0, h = 0;
    Display_GetScreenSize(&sw, &sh);
    Window_GetClientSize(&w, &h);
    Window_SetPosition((sw - w) / 2, (sh - h) / 2);
}

QV_BUILTIN(F_DisplayGetWidth) {
    int w = 0, h = 0;
    Display_GetScreenSize(&w, &h);
    ReturnReal(result, w);
}
QV_BUILTIN(F_DisplayGetHeight) {
    int w = 0, h = 0;
    Display_GetScreenSize(&w, &h);
    ReturnReal(result, h);
}
QV_BUILTIN(F_DisplayGetColourDepth) {
    int bits = Display_GetDesktopBitsPerPixel();
    ReturnReal(result, bits > 0 ? bits : -1);
}
QV_BUILTIN(F_DisplayGetFrequency) { ReturnReal(result, Display_GetRefreshRate()); }
QV_BUILTIN(F_DisplayGetOrientation) { ReturnReal(result, 0); }
QV_BUILTIN(F_DisplaySetSize) { ModeChange(result, ArgRound(argc, args, 0), ArgRound(argc, args, 1), 0, 0); }
QV_BUILTIN(F_DisplaySetColourDepth) { ModeChange(result, 0, 0, 0, ArgRound(argc, args, 0)); }
QV_BUILTIN(F_DisplaySetFrequency) { ModeChange(result, 0, 0, ArgRound(argc, args, 0), 0); }
QV_BUILTIN(F_DisplaySetAll) {
    ModeChange(result, ArgRound(argc, args, 0), ArgRound(argc, args, 1), ArgRound(argc, args, 2),
               ArgRound(argc, args, 3));
}
QV_BUILTIN(F_DisplayTestAll) {
    bool listed = Display_HasMode(ArgRound(argc, args, 0), ArgRound(argc, args, 1), ArgRound(argc, args, 2),
                                  ArgRound(argc, args, 3));
    ReturnReal(result, listed ? 1 : 0);
}
QV_BUILTIN(F_DisplayReset) {
    GR_Display_SetAntialias(ArgTrunc(argc, args, 0) & 0xFF);
    GR_Display_SetVSync(ArgTrunc(argc, args, 1) > 0);
    RaiseReset();
}
QV_BUILTIN(F_DisplayMouseGetX) {
    int x = 0, y = 0;
    Display_GetGlobalMouse(&x, &y);
    ReturnReal(result, x);
}
QV_BUILTIN(F_DisplayMouseGetY) {
    int x = 0, y = 0;
    Display_GetGlobalMouse(&x, &y);
    ReturnReal(result, y);
}
QV_BUILTIN(F_DisplayMouseSet) { Display_WarpGlobalMouse(ArgRound(argc, args, 0), ArgRound(argc, args, 1)); }

QV_BUILTIN(F_DrawEnableDrawEvent) {
    if (OptionCallIsValid(argc, args, 1)) Run_AutomaticDraw = AtLeastHalf(argc, args, 0) ? 1 : 0;
}
QV_BUILTIN(F_DrawEnableSwfAA) {
    if (OptionCallIsValid(argc, args, 1)) g_swfAntialias = AtLeastHalf(argc, args, 0);
}
QV_BUILTIN(F_DrawSetSwfAALevel) {
    if (OptionCallIsValid(argc, args, 1))
        g_swfLevel = std::clamp(static_cast<float>(ArgReal(argc, args, 0)), 0.0f, 1.0f);
}
QV_BUILTIN(F_DrawGetSwfAALevel) {
    if (OptionCallIsValid(argc, args, 0)) ReturnReal(result, g_swfLevel);
}

QV_BUILTIN(F_WindowDoNothing) {}
QV_BUILTIN(F_WindowGetVisible) { ReturnReal(result, 1); }
QV_BUILTIN(F_WindowSetFullscreen) { Window_SetFullscreen(AtLeastHalf(argc, args, 0)); }
QV_BUILTIN(F_WindowGetFullscreen) { ReturnReal(result, Window_GetFullscreen() ? 1 : 0); }
QV_BUILTIN(F_WindowSetCaption) {
    std::string holder;
    Window_SetCaption(ArgText(argc, args, 0, &holder));
}
QV_BUILTIN(F_WindowGetCaption) { ReturnText(result, Window_GetCaption()); }
QV_BUILTIN(F_WindowSetCursor) {
    int cursor = ArgRound(argc, args, 0);
    Window_SetCursor(cursor);
    Option_Edit().cursorShown = cursor != -1;
}
QV_BUILTIN(F_WindowGetCursor) { ReturnReal(result, Window_GetCursor()); }
QV_BUILTIN(F_WindowSetColour) { Window_SetColour(static_cast<uint32_t>(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_WindowGetColour) { ReturnReal(result, Window_GetColour() & 0xFFFFFFu); }
QV_BUILTIN(F_WindowSetPosition) { Window_SetPosition(ArgRound(argc, args, 0), ArgRound(argc, args, 1)); }
QV_BUILTIN(F_WindowSetSize) { Window_SetSize(ArgRound(argc, args, 0), ArgRound(argc, args, 1)); }
QV_BUILTIN(F_WindowSetRectangle) {
    Window_SetPosition(ArgRound(argc, args, 0), ArgRound(argc, args, 1));
    SetWindowSize(ArgRound(argc, args, 2), ArgRound(argc, args, 3), true);
}
QV_BUILTIN(F_WindowCenter) { Window_Center(); }
QV_BUILTIN(F_WindowGetX) {
    int x = 0, y = 0;
    Window_GetPosition(&x, &y);
    ReturnReal(result, x);
}
QV_BUILTIN(F_WindowGetY) {
    int x = 0, y = 0;
    Window_GetPosition(&x, &y);
    ReturnReal(result, y);
}
QV_BUILTIN(F_WindowGetWidth) {
    int w = 0, h = 0;
    Window_GetClientSize(&w, &h);
    ReturnReal(result, w);
}
QV_BUILTIN(F_WindowGetHeight) {
    int w = 0, h = 0;
    Window_GetClientSize(&w, &h);
    ReturnReal(result, h);
}
QV_BUILTIN(F_WindowMouseGetX) { ReturnReal(result, g_Input.mouseX); }
QV_BUILTIN(F_WindowMouseGetY) { ReturnReal(result, g_Input.mouseY); }
QV_BUILTIN(F_WindowMouseSet) { Window_WarpMouse(ArgRound(argc, args, 0), ArgRound(argc, args, 1)); }
QV_BUILTIN(F_WindowViewMouseGetX) { ReturnReal(result, Window_ViewMouseGetX(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_WindowViewMouseGetY) { ReturnReal(result, Window_ViewMouseGetY(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_WindowViewsMouseGetX) { ReturnReal(result, Window_ViewsMouseGetX(0)); }
QV_BUILTIN(F_WindowViewsMouseGetY) { ReturnReal(result, Window_ViewsMouseGetY(0)); }
