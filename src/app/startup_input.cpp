/*
 * Wires the input devices into the input update, the step and the frame by filling their hook
 * tables. Installation sets the pad driver and the drawing and event hooks, the start opens a
 * record file when asked and adds the stages of the input update, and the end closes what these
 * opened. The virtual buttons reach the screen through one of these hooks, and how they are drawn
 * depends on the pair of overlay functions held here.
 */
#include "app/startup_input.h"

#include <cstring>

#include "data/async_requests.h"
#include "data/ds_map.h"
#include "foundation/command_line.h"
#include "platform/window.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/device_textures.h"
#include "render/draw_state.h"
#include "render/matrices.h"
#include "runtime/frame.h"
#include "runtime/gamepad.h"
#include "runtime/input.h"
#include "runtime/input_record.h"
#include "runtime/virtual_buttons.h"
#include "runtime/window_scaling.h"

namespace {

void (*g_overlayBegin)() = nullptr;
void (*g_overlayEnd)() = nullptr;

} // namespace

// The pair counts only when both functions are set: with either one null, the drawing falls back
// to its own viewport and projection.
void StartUp_SetButtonOverlay(void (*begin)(), void (*end)()) {
    g_overlayBegin = begin;
    g_overlayEnd = end;
}
bool StartUp_HasButtonOverlay() { return g_overlayBegin && g_overlayEnd; }

// Inside the overlay's save and restore the buttons are placed in window pixels whatever the game set
// (3D projection, depth test, fog, lighting, a shader), and the game has its settings back afterwards.
void StartUp_DrawButtonTriangles(const float* xy, int vertices) {
    if (!GR_D3D_Device() || vertices <= 0) return;
    const bool overlay = g_overlayBegin && g_overlayEnd;
    if (overlay) {
        g_overlayBegin();
        GR_D3D_SetTexture(0, nullptr);
    } else {
        // The projection spans the whole back buffer, so one unit in xy is one pixel.
        int w = g_Display.backBufferWidth, h = g_Display.backBufferHeight;
        GR_D3D_SetViewport(0, 0, w, h);
        GR_D3D_SetViewProjection(0, 0, static_cast<float>(w), static_cast<float>(h), 0);
        GR_D3D_SetMatrix(2, gfx::Matrix{});
    }
    // Each vertex takes two floats, so xy must hold 2 * vertices of them: vertex 3 reads xy[6] and
    // xy[7]. When no vertex space is given the fill is skipped, but the flush and the overlay's
    // restore still run.
    if (auto* v = static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleList, nullptr, 24, vertices)))
        for (int i = 0; i < vertices; ++i) v[i] = Vertex24{xy[2 * i], xy[2 * i + 1], 0.5f, 0xFFFFFFFFu, 0.0f, 0.0f};
    // The batch has to go out before the overlay restores the game's state, or the triangles would
    // be drawn under that state.
    GR_D3D_Flush();
    if (overlay) g_overlayEnd();
}

namespace {

void InstallVirtualButtons() {
    VirtualButtonHooks hooks;
    hooks.windowToGui = [](float m[16]) { std::memcpy(m, g_Gui.inverse.m, sizeof g_Gui.inverse.m); };
    hooks.drawTriangles = StartUp_DrawButtonTriangles;
    hooks.guiSize = [](int* w, int* h) {
        *w = g_Gui.width;
        *h = g_Gui.height;
    };
    hooks.windowSize = [](int* w, int* h) {
        *w = g_Display.backBufferWidth;
        *h = g_Display.backBufferHeight;
    };
    hooks.appSurfaceOffset = [](int* x, int* y) {
        AppRect a = Window_GetAppSurfacePosition();
        *x = a.x1;
        *y = a.y1;
    };
    VirtualButton_SetHooks(hooks);
    // The table is read, changed in one field and written back, so hooks set by others are kept.
    FrameHooks frame = Frame_Hooks();
    frame.drawVirtualButtons = IO_DrawVirtualButtons;
    Frame_SetHooks(frame);
}

} // namespace

void StartUp_InstallInput() {
    InstallVirtualButtons();
    Gamepad_SetDriver(Gamepad_SdlDriver());
    GamepadHooks pads;
    pads.postEvent = [](const char* eventType, int padIndex, int eventNumber) {
        AsyncEvent_Post(CreateDsMap({{"event_type", 0, eventType}, {"pad_index", double(padIndex), nullptr}}),
                        eventNumber);
    };
    Gamepad_SetHooks(pads);
    StepHooks step = Frame_StepHooks();
    step.joystick = Run_JoystickEvents;
    Frame_SetStepHooks(step);
    Joystick_RequestDetect();
}

void StartUp_StartInput() {
    // Playback wins over recording; each opens the file by the name given.
    if (g_CommandLine.playback || g_CommandLine.recording)
        InputRecord_Open(g_CommandLine.recordFile, g_CommandLine.playback);
    InputHooks hooks;
    hooks.playbackRecord = IO_ReadPlaybackStep;
    hooks.gamepads = Gamepad_Update;
    hooks.virtualButtons = IO_UpdateVirtualButtons;
    hooks.writeRecord = IO_WriteRecordStep;
    hooks.cursorPosition = Display_GetGlobalMouse;
    IO_SetHooks(hooks);
}

void StartUp_EndInput() {
    InputRecord_Close();
    VirtualButton_ClearTouches();
    Gamepad_End();
}
