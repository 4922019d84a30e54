// The one graphics device of the program: adapters and their modes, creation at start-up, the
// display reset, and release at shutdown.
#pragma once

#include "platform/gfx.h"

#include <cstdint>

// Display flag bits of the game header.
constexpr uint32_t kDisplayFullscreen = 0x1;
constexpr uint32_t kDisplayVSync = 0x2;
constexpr uint32_t kDisplaySoftwareVertices = 0x4;
constexpr uint32_t kDisplayInterpolate = 0x8;
constexpr uint32_t kDisplayKeepAspect = 0x10;

struct DisplayModeEntry {
    int16_t width, height;
    uint8_t bitsPerPixel, refreshRate;
    int16_t modeNumber;
    int32_t adapter;
};

struct AdapterRecord {
    uint32_t flags; // bit 0 portrait desktop, bit 1 subordinate adapter of a group
    int32_t adaptersInGroup;
    int32_t modeCount;
    gfx::Caps caps;
    char description[512];
    char deviceName[512];
    wchar_t deviceNameWide[512];
    DisplayModeEntry* modes; // tracked
    int32_t desktopX, desktopY, desktopWidth, desktopHeight, desktopBits, desktopRefresh;
    void* monitor;
    int32_t ordinal;
    int32_t masterOrdinal;
    AdapterRecord* master;
    AdapterRecord* nextSubordinate;
};

struct DisplayDeviceState {
    gfx::Direct3D* d3d = nullptr;
    bool plainInterface = true;
    uint32_t resourcePool = gfx::kPoolManaged;
    gfx::Device* device = nullptr;
    void* focusWindow = nullptr;
    gfx::PresentParameters present;
    gfx::Caps caps;
    int adapterCount = 0;
    AdapterRecord* adapters = nullptr; // tracked
    uint32_t multisample = 0;
    uint32_t swapEffect = gfx::kSwapCopy;
    bool vsync = false;
    bool fullscreenWanted = false;
    int backBufferWidth = 0, backBufferHeight = 0;
    int displayWidth = 0, displayHeight = 0;
    int windowedWidth = 0, windowedHeight = 0;
    int clientWidth = 0, clientHeight = 0;
    int pendingResetWidth = -1, pendingResetHeight = -1;
    int pendingWindowWidth = -1, pendingWindowHeight = -1;
    int maxRenderTargets = 1;
    uint32_t multisampleMask = 0; // bits 2, 4, 8, 16
    bool manualClears = false;
    bool separateBatches = false;
    bool keepAspect = false;
    bool doNotCentre = false;
    bool interpolate = false; // texture interpolation wanted on every stage
};
extern DisplayDeviceState g_Display;

// The byte the keyboard hook reads: exclusive full screen.
extern uint8_t g_ExclusiveFullscreen;

// What the device code calls in the parts of rendering and of the rest of the engine that stand
// around it. A null entry does nothing.
struct RenderHooks {
    void (*overlayInit)() = nullptr;
    void (*overlayFrameStart)() = nullptr;
    void (*overlayFrameEnd)() = nullptr;
    void (*overlayPrintStats)() = nullptr;
    void (*popAllTargets)() = nullptr;  // the render-target stack back to the back buffer
    int (*targetDepth)() = nullptr;     // levels on the render-target stack
    void (*abandonTargets)() = nullptr; // empties the stack without restoring
    void (*popTarget)() = nullptr;
    void (*freeSurfaces)() = nullptr;
    void (*releaseFrozenBuffers)() = nullptr;
    void (*texturesStart)() = nullptr;                     // the texture table and the default white texture
    void (*texturesShutdown)() = nullptr;                  // frees the default white texture
    void (*windowCentre)(int width, int height) = nullptr; // defaults to the window layer
};
void GR_SetRenderHooks(const RenderHooks& hooks);
const RenderHooks& GR_RenderHooks();

gfx::Device* GR_D3D_Device();

bool GR_D3D_Init(void* window, int width, int height, uint32_t displayFlags);
bool GR_D3D_CreateDevice(void* window, int width, int height, uint32_t displayFlags);
void GR_D3D_EnumDisplayModes();
void GR_D3D_InitTiming();
bool GR_D3D_ShadersSupported();
void GR_D3D_Settings_Init();

void GR_Display_Init();
void GR_Display_SetSize(int width, int height);
void GR_Display_GetSize(int* width, int* height);
bool WindowedMode();
bool GR_Display_Reset();
void GR_Display_PrepareForDialog();
void GR_Display_SetAntialias(int samples);
void GR_Display_SetVSync(bool on);
// The player resized the window: the next reset takes the new client size and leaves the window
// where it is. The caller also sets the display-changed flag.
void GR_Display_WindowResized(int width, int height);
// The client size the game asks for: applied by the next display change, which centres the window
// unless keepPlace. Full screen, it is only remembered as the size to come back to.
void GR_Display_RequestWindowSize(int width, int height, bool keepPlace);
// Full screen wanted from the next reset on.
void GR_Display_SetFullscreenWanted(bool on);
// The desktop mode the game options ask for (-1 or 0 keeps a field); false when it is not available.
bool GR_Display_SetAll(int width, int height, int frequency, int bits);

void GR_D3D_Shutdown();
void GR_D3D_ReleaseAll();
void GR_D3D_LogFrameStats();
void GR_D3D_ErrorBox(const char* text);

// The start-up's 2D camera over (0, 0, width, height): view and projection with Direct3D's half
// pixel, and an identity world.
void GR_D3D_SetDefaultTransforms(int width, int height);
void GR_D3D_SetViewport(int x, int y, int width, int height);

// Back to the process start (tests): releases a device left over and clears the record.
void GR_D3D_ClearState();

// The matrix block as far as the device code needs it: 0 view, 1 projection, 2 world. Setting one
// flushes the batch.
gfx::Matrix GR_D3D_GetMatrix(int which);
void GR_D3D_SetMatrix(int which, const gfx::Matrix& matrix);
