/*
 * Creates the Direct3D 9 device, resets it when the window size or full-screen state changes, and
 * takes it down again, with g_Display as the shared record of everything known about it. Start-up
 * runs through GR_D3D_Init, which has GR_D3D_CreateDevice list the adapters and make the device,
 * then sends the first matrices, settings, clear and viewport. Setters such as those for
 * antialiasing, vsync and window size just store a wish in g_Display; WindowedMode later turns the
 * wishes into present parameters and calls Reset. Release runs the other way: what lives on the
 * device goes first, then the device, then the interface that made it.
 */
#include "render/d3d_device.h"

#include "foundation/command_line.h"
#include "foundation/common.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "platform/window.h"
#include "render/batcher.h"
#include "render/d3d_lights.h"
#include "render/d3d_model.h"
#include "render/d3d_transform.h"
#include "render/device_textures.h"
#include "render/frame.h"
#include "render/matrices.h"
#include "render/primitive3d.h"
#include "render/readback.h"
#include "render/render_setup.h"
#include "render/shader.h"
#include "render/state_cache.h"
#include "render/texture_table.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

DisplayDeviceState g_Display;
uint8_t g_ExclusiveFullscreen = 0;

namespace {

RenderHooks g_deviceHooks;

// Keeps the wish and the byte for the keyboard hook in step. No reset happens here, so the screen
// changes at the next WindowedMode.
void SetFullscreenWanted(bool on) {
    g_Display.fullscreenWanted = on;
    g_ExclusiveFullscreen = on ? 1 : 0;
}

// Each record owns its mode list as a block of its own, so the lists go before the array that
// points to them. With the count back at zero, a second call finds no record to walk.
void FreeAdapters() {
    for (int i = 0; i < g_Display.adapterCount; i++) MemoryManager::Free(g_Display.adapters[i].modes);
    MemoryManager::Free(g_Display.adapters);
    g_Display.adapters = nullptr;
    g_Display.adapterCount = 0;
}

// Needs the adapter list filled, and looks at record 0 because that is the one the device is
// created on. It searches a lower-case copy, so "Intel(R)" matches too. The flags are only ever
// raised here: with vanillaGfx set, those already raised by intelAdapter stay.
void DetectManualClears() {
    if (g_CommandLine.vanillaGfx || g_Display.adapterCount < 1) return;
    std::string description = g_Display.adapters[0].description;
    // The cast to unsigned char matters for bytes above 127: as negative values they would be
    // outside what tolower accepts.
    for (char& c : description) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (description.find("intel") != std::string::npos) {
        g_Display.manualClears = true;
        g_Display.separateBatches = true;
        g_MainConsole->Output("Switching to manual clears\n");
    }
}

// Both outputs are filled either way: a back end without the query counts as a 640x480 screen,
// which then also caps the display size.
void ScreenSize(int* w, int* h) {
    const gfx::Backend& b = gfx::CurrentBackend();
    if (b.screenSize)
        b.screenSize(w, h);
    else
        *w = 640, *h = 480;
}

} // namespace

void GR_SetRenderHooks(const RenderHooks& hooks) { g_deviceHooks = hooks; }
const RenderHooks& GR_RenderHooks() { return g_deviceHooks; }

gfx::Device* GR_D3D_Device() { return g_Display.device; }

// ---- start-up ----------------------------------------------------------------------------------

bool GR_D3D_Init(void* window, int width, int height, uint32_t displayFlags) {
    GR_Render_InstallHooks();
    int sw = 0, sh = 0;
    ScreenSize(&sw, &sh);
    // Each axis is capped by itself, so the shape can change: 1000x1000 asked for on a 1366x768
    // screen becomes 1000x768.
    g_Display.displayWidth = std::min(width, sw);
    g_Display.displayHeight = std::min(height, sh);

    const gfx::Backend& backend = gfx::CurrentBackend();
    // A back end that cannot tell its depth passes as 32 bits. Any other depth than 16 or 32 ends
    // start-up before a device is tried.
    int bits = backend.desktopBitsPerPixel ? backend.desktopBitsPerPixel() : 32;
    if (bits != 16 && bits != 32) {
        ShowMessage(
            "This program requires 16-bit (High Color) or 32-bit (Full Color) mode. Please change this "
            "in your display properties and run again.");
        return false;
    }

    // A failure does not stop the steps below; the result is handed back at the end. That is why
    // the flush and the viewport ask for a device first.
    bool ok = GR_D3D_CreateDevice(window, g_Display.displayWidth, g_Display.displayHeight, displayFlags);

    GR_D3D_SetMatrix(2, gfx::Matrix{});
    if (g_deviceHooks.texturesStart) g_deviceHooks.texturesStart();
    GR_D3D_Settings_Init();
    GR_D3D_Clear(0, 1.0f, 0, 7);
    if (GR_D3D_Device()) {
        GR_D3D_Flush();
        // The viewport takes the back buffer's size, not the display size: full screen,
        // CreateDevice has replaced the requested size with the desktop's.
        GR_D3D_SetViewport(0, 0, g_Display.backBufferWidth, g_Display.backBufferHeight);
    }
    GR_D3D_SetDefaultTransforms(g_Display.backBufferWidth, g_Display.backBufferHeight);
    GR_D3D_InitTiming();
    return ok;
}

bool GR_D3D_CreateDevice(void* window, int width, int height, uint32_t displayFlags) {
    g_Display.focusWindow = window;
    // There is no desktop-composition library here: the plain interface is used.
    g_Display.vsync = (displayFlags & kDisplayVSync) != 0;
    uint32_t interval = g_Display.vsync ? gfx::kPresentIntervalDefault : gfx::kPresentIntervalImmediate;
    g_Display.interpolate = (displayFlags & kDisplayInterpolate) != 0;
    // Either the game's flag or the command line is enough to ask for software vertex processing.
    // It sets only the first attempt below, as the second uses software in any case.
    bool software = (displayFlags & kDisplaySoftwareVertices) || g_CommandLine.softwareVertexProcessing;
    uint32_t behaviour = gfx::kCreateFpuPreserve | (software ? gfx::kCreateSoftwareVertexProcessing
                                                             : gfx::kCreateHardwareVertexProcessing);
    g_Display.keepAspect = (displayFlags & kDisplayKeepAspect) != 0;
    if (g_CommandLine.intelAdapter) g_Display.manualClears = g_Display.separateBatches = true;

    g_MainConsole->Output("Create D3D9 interface\n");
    const gfx::Backend& backend = gfx::CurrentBackend();
    // A back end with no create function ends the same way as one whose create fails.
    g_Display.d3d = backend.create ? backend.create() : nullptr;
    if (!g_Display.d3d) {
        GR_D3D_ErrorBox("Failed to create Direct3D 9 device");
        return false;
    }
    g_Display.plainInterface = true;
    g_Display.resourcePool = gfx::kPoolManaged;

    g_MainConsole->Output("Enumerate Adapters\n");
    // Enumeration has to come before the detection, which reads the description of the first
    // record.
    GR_D3D_EnumDisplayModes();
    DetectManualClears();
    if (g_Display.adapterCount < 1) {
        // Nothing to create a device on.
        GR_D3D_ErrorBox("Failed to create Direct3D 9 device");
        return false;
    }
    // The ordinal is read from the record, not taken as 0: enumeration skips adapters without a
    // hardware device, so record 0 may be adapter 1.
    const AdapterRecord& first = g_Display.adapters[0];
    uint32_t adapter = static_cast<uint32_t>(first.ordinal);
    // Full screen drops the requested size and takes the adapter's desktop size, so no change of
    // desktop mode is needed.
    if (displayFlags & kDisplayFullscreen) {
        width = first.desktopWidth;
        height = first.desktopHeight;
    }
    g_MainConsole->Output("Selected Resolution: %dx%d\n", width, height);

    g_MainConsole->Output("Get Current Desktop Display Mode\n");
    gfx::DisplayMode desktop;
    if (g_Display.d3d->GetAdapterDisplayMode(adapter, &desktop) != gfx::kOk) {
        GR_D3D_ErrorBox("Failed to retrieve display mode.");
        return false;
    }

    g_MainConsole->Output("Prepare to create device\n");
    gfx::PresentParameters& pp = g_Display.present;
    // Starting from a fresh block keeps values of an earlier device out of this one. The block
    // stays in g_Display because each later Reset passes it again.
    pp = gfx::PresentParameters{};
    pp.backBufferWidth = static_cast<uint32_t>(width);
    pp.backBufferHeight = static_cast<uint32_t>(height);
    pp.backBufferFormat = gfx::kFmtA8R8G8B8;
    pp.backBufferCount = 1;
    pp.multiSampleType = 0;
    pp.swapEffect = gfx::kSwapCopy;
    pp.deviceWindow = window;
    pp.windowed = !(displayFlags & kDisplayFullscreen);
    pp.enableAutoDepthStencil = true;
    pp.autoDepthStencilFormat = gfx::kFmtD24S8;
    pp.presentationInterval = interval;
    g_Display.multisample = 0;
    g_Display.swapEffect = gfx::kSwapCopy;
    SetFullscreenWanted((displayFlags & kDisplayFullscreen) != 0);
    // The window layer is told only when the device draws on the program's own window; any other
    // window handed in is left alone.
    if (g_Display.fullscreenWanted && window == Window_Handle()) Window_SetFullscreenDesktop(true);

    g_MainConsole->Output("Creating D3D device - ARGB=32bit, D24S8, SwapEffect=Copy, %s\n",
                          software ? "Software vertex processing" : "Hardware vertex processing");
    gfx::Device* device = nullptr;
    if (g_Display.d3d->CreateDevice(adapter, gfx::kDeviceHal, window, behaviour, &pp, &device) != gfx::kOk ||
        !device) {
        // The second attempt asks for less: a 16-bit depth buffer, the discard swap effect and
        // software vertex processing. The same present block is changed in place, so later resets
        // keep the 16-bit depth format.
        pp.autoDepthStencilFormat = gfx::kFmtD16;
        pp.swapEffect = gfx::kSwapDiscard;
        g_MainConsole->Output("Creating D3D device - ARGB=32bit, D16, SwapEffect=Discard, Software Vertex "
                              "Processing\n");
        device = nullptr;
        if (g_Display.d3d->CreateDevice(adapter, gfx::kDeviceHal, window,
                                        gfx::kCreateFpuPreserve | gfx::kCreateSoftwareVertexProcessing, &pp,
                                        &device) != gfx::kOk ||
            !device) {
            GR_D3D_ErrorBox(
                "Failed to create Direct3D Screen requirements and that your drivers are up-to-date. "
                "If your graphics card has little memory, try switching your computer to a lower "
                "resolution.");
            // With both attempts failed the process ends here, so a false return comes only from
            // the checks before the first attempt.
            std::exit(-1);
        }
    }
    g_Display.device = device;

    g_MainConsole->Output("Creating screen render target\n");
    g_Display.backBufferWidth = width;
    g_Display.backBufferHeight = height;
    g_MainConsole->Output("Get Device Caps\n");
    device->GetDeviceCaps(&g_Display.caps);

    g_Display.multisampleMask = 0;
    // Each sample count is a power of two and doubles as its own bit: support for 2 and 4 samples
    // gives a mask of 6.
    for (uint32_t samples : {2u, 4u, 8u, 16u}) {
        if (g_Display.d3d->CheckDeviceMultiSampleType(0, gfx::kDeviceHal, desktop.format, true, samples) ==
            gfx::kOk)
            g_Display.multisampleMask |= samples;
    }
    g_Display.maxRenderTargets = static_cast<int>(std::min<uint32_t>(g_Display.caps.numSimultaneousRTs, 4));
    // -1 means that no size is waiting for the next reset.
    g_Display.pendingResetWidth = g_Display.pendingResetHeight = -1;
    g_MainConsole->Output("Graphics initialisation end...\n");
    return true;
}

// Can be called again: the old list is freed first, and without an interface or adapters the list
// simply stays empty. Pointers to records from before the call are then dead.
void GR_D3D_EnumDisplayModes() {
    FreeAdapters();
    gfx::Direct3D* d3d = g_Display.d3d;
    if (!d3d) return;
    uint32_t count = d3d->GetAdapterCount();
    if (count == 0) return;
    // Room is reserved for all adapters, though skipped ones leave unused records at the end;
    // adapterCount tells how many are valid.
    auto* records = static_cast<AdapterRecord*>(QV_ALLOC(sizeof(AdapterRecord) * count, true));
    int filled = 0;
    for (uint32_t ordinal = 0; ordinal < count; ordinal++) {
        // The slot moves on only when an adapter is kept. After a skip the next adapter reuses it,
        // and the assignment wipes what the skipped one left.
        AdapterRecord& r = records[filled];
        r = AdapterRecord{};
        if (d3d->GetDeviceCaps(ordinal, gfx::kDeviceHal, &r.caps) != gfx::kOk ||
            r.caps.deviceType != gfx::kDeviceHal)
            continue;
        gfx::AdapterIdentifier id;
        d3d->GetAdapterIdentifier(ordinal, &id);
        std::memcpy(r.description, id.description, sizeof r.description);
        std::memcpy(r.deviceName, id.deviceName, sizeof r.deviceName);
        // Stops at 511 so that the last element keeps the zero from the wipe above and the wide
        // name is always terminated.
        for (int i = 0; i < 511 && r.deviceName[i]; i++)
            r.deviceNameWide[i] = static_cast<unsigned char>(r.deviceName[i]);
        r.adaptersInGroup = static_cast<int32_t>(r.caps.numberOfAdaptersInGroup);
        r.ordinal = static_cast<int32_t>(ordinal);
        gfx::Desktop desk;
        if (!d3d->GetAdapterDesktop(ordinal, &desk)) desk = gfx::Desktop{};
        r.desktopX = desk.x;
        r.desktopY = desk.y;
        r.desktopWidth = desk.width;
        r.desktopHeight = desk.height;
        r.desktopBits = desk.bitsPerPixel;
        r.desktopRefresh = desk.refreshRate;
        uint32_t modes = d3d->GetAdapterModeCount(ordinal);
        int kept = 0;
        // The first pass counts the 16-bit and 32-bit modes, the second allocates that many
        // entries and fills them. With 40 modes of which 3 have another depth, pass 0 ends with 37
        // and pass 1 writes entries 0 to 36. Both passes must use the same filter, or the count no
        // longer fits the block.
        for (int pass = 0; pass < 2; pass++) {
            if (pass == 1 && kept > 0)
                r.modes = static_cast<DisplayModeEntry*>(QV_ALLOC(sizeof(DisplayModeEntry) * kept, true));
            int n = 0;
            for (uint32_t i = 0; i < modes; i++) {
                gfx::DisplayMode m;
                int bits = 0;
                if (d3d->EnumAdapterMode(ordinal, i, &m, &bits) != gfx::kOk || (bits != 16 && bits != 32))
                    continue;
                if (pass == 1 && r.modes) {
                    DisplayModeEntry& e = r.modes[n];
                    e.width = static_cast<int16_t>(m.width);
                    e.height = static_cast<int16_t>(m.height);
                    e.bitsPerPixel = static_cast<uint8_t>(bits);
                    e.refreshRate = static_cast<uint8_t>(m.refreshRate);
                    // This is the index in the adapter's full mode list, not in the kept one; the
                    // two part as soon as a mode is skipped.
                    e.modeNumber = static_cast<int16_t>(i);
                    e.adapter = static_cast<int32_t>(ordinal);
                }
                n++;
            }
            kept = n;
        }
        r.modeCount = kept;
        if (r.desktopWidth < r.desktopHeight) r.flags |= 1;
        // Direct3D reports a group size of 0 for a subordinate adapter of a multi-head card; the
        // master carries the real count.
        if (r.caps.numberOfAdaptersInGroup == 0) {
            r.flags |= 2;
            r.masterOrdinal = static_cast<int32_t>(r.caps.masterAdapterOrdinal);
        }
        filled++;
    }
    g_Display.adapters = records;
    g_Display.adapterCount = filled;
    // Linking waits until all records are filled, as a master may stand after its subordinate.
    // Each subordinate is put at the head of its master's chain: with master 0 and subordinates 1
    // and 2, the chain reads 0, 2, 1. The links point into the records block and end with it.
    for (int i = 0; i < filled; i++) {
        AdapterRecord& sub = records[i];
        if (!(sub.flags & 2)) continue;
        for (int j = 0; j < filled; j++) {
            if (records[j].ordinal != sub.masterOrdinal || j == i) continue;
            sub.master = &records[j];
            sub.nextSubordinate = records[j].nextSubordinate;
            records[j].nextSubordinate = &sub;
            break;
        }
    }
}

// A new device has received no states yet, so the copies of what was sent before must not be
// believed.
void GR_D3D_InitTiming() {
    if (g_deviceHooks.overlayInit) g_deviceHooks.overlayInit();
    g_SceneDepth = 0;
    GR_D3D_InvalidateRenderStateCopy();
    GR_D3D_InvalidateSamplerCopy();
}

// Direct3D 9 keeps the shader version in the low word, major number in the high byte, so 0x200 is
// 2.0. The mask drops the type marker above it: 0xFFFE0300 becomes 0x300 and passes.
bool GR_D3D_ShadersSupported() {
    return (g_Display.caps.vertexShaderVersion & 0xFFFF) >= 0x200 &&
           (g_Display.caps.pixelShaderVersion & 0xFFFF) >= 0x200;
}

// ---- display size and reset ----------------------------------------------------------------------

void GR_Display_Init() {}

// The size is recorded even without a device. With one, the batch is flushed first, so that what
// is already queued is drawn with the old viewport and camera.
void GR_Display_SetSize(int width, int height) {
    int sw = 0, sh = 0;
    ScreenSize(&sw, &sh);
    width = std::min(width, sw);
    height = std::min(height, sh);
    if (width == g_Display.displayWidth && height == g_Display.displayHeight) return;
    g_Display.displayWidth = width;
    g_Display.displayHeight = height;
    if (!GR_D3D_Device()) return;
    GR_D3D_Flush();
    GR_D3D_SetViewport(0, 0, width, height);
    GR_D3D_SetDefaultTransforms(width, height);
}

void GR_Display_GetSize(int* width, int* height) {
    *width = g_Display.displayWidth;
    *height = g_Display.displayHeight;
}

// Resets the device to the wishes in g_Display, for full screen as well as for a window. Sizes are
// settled first, then Reset runs, then states, viewport and window are set up again. On a false
// return the waiting reset size is still there, since it is cleared only at the end, and the next
// call tries it again.
bool WindowedMode() {
    DisplayDeviceState& d = g_Display;
    // A size waiting in the window pair moves to the reset pair only if that one is free;
    // otherwise it is dropped. Full screen, it keeps waiting.
    if (!d.fullscreenWanted && d.pendingWindowWidth != -1) {
        if (d.pendingResetWidth == -1) {
            d.pendingResetWidth = d.pendingWindowWidth;
            d.pendingResetHeight = d.pendingWindowHeight;
        }
        d.pendingWindowWidth = d.pendingWindowHeight = -1;
    }
    g_MainConsole->Output("--Reset Begin\n");
    g_MainConsole->Output("Restore Target\n");
    // Reset fails while render targets in default memory are still held, so the stack goes back to
    // the back buffer first.
    if (g_deviceHooks.popAllTargets) g_deviceHooks.popAllTargets();
    if (!d.device || !d.d3d) return false;

    g_MainConsole->Output("Check Display Mode\n");
    gfx::DisplayMode mode;
    if (d.d3d->GetAdapterDisplayMode(0, &mode) != gfx::kOk) return false;
    // The display mode may have changed since the sample count was chosen, so support is asked for
    // again; without it, antialiasing is switched off and the swap effect goes back to copy.
    if (d.multisample &&
        d.d3d->CheckDeviceMultiSampleType(0, gfx::kDeviceHal, mode.format, true, d.multisample) != gfx::kOk) {
        d.multisample = 0;
        d.swapEffect = gfx::kSwapCopy;
    }
    d.present.presentationInterval = d.vsync ? gfx::kPresentIntervalDefault : gfx::kPresentIntervalImmediate;

    g_MainConsole->Output("Free Screen Texture\n");
    g_MainConsole->Output("Toggle Fullscreen/windowed mode settings\n");
    bool pending = d.pendingResetWidth != -1;
    int width = pending ? d.pendingResetWidth : d.backBufferWidth;
    int height = pending ? d.pendingResetHeight : d.backBufferHeight;
    bool onWindow = d.focusWindow && d.focusWindow == Window_Handle();
    if (!d.fullscreenWanted) {
        d.present.windowed = true;
        g_ExclusiveFullscreen = 0;
        if (onWindow) Window_SetFullscreenDesktop(false);
        // With no size waiting, a window returns to its remembered size: leaving 1920x1080 full
        // screen with 1024x768 remembered gives a 1024x768 back buffer.
        if (!pending && d.windowedWidth > 0) {
            width = d.windowedWidth;
            height = d.windowedHeight;
            d.clientWidth = width;
            d.clientHeight = height;
        }
    } else {
        g_ExclusiveFullscreen = 1;
        if (onWindow) Window_SetFullscreenDesktop(true);
        d.present.windowed = false;
        if (d.adapterCount > 0) {
            width = d.adapters[0].desktopWidth;
            height = d.adapters[0].desktopHeight;
        }
        d.backBufferWidth = width;
        d.backBufferHeight = height;
    }

    d.present.multiSampleType = d.multisample;
    d.present.swapEffect = d.swapEffect;
    // Windowed, Direct3D reads a zero size as "use the client area"; the floor of 1 keeps the size
    // explicit.
    d.present.backBufferWidth = static_cast<uint32_t>(std::max(width, 1));
    d.present.backBufferHeight = static_cast<uint32_t>(std::max(height, 1));
    g_MainConsole->Output("Execute Reset()\n");
    gfx::Result r = d.device->Reset(&d.present);
    if (r != gfx::kOk) {
        g_MainConsole->Output("Reset() Failed: %X\n", static_cast<unsigned>(r));
        // The plainer settings are stored in g_Display too, so after one failure later resets
        // start from them until antialiasing is set again.
        d.multisample = 0;
        d.swapEffect = gfx::kSwapDiscard;
        d.present.multiSampleType = 0;
        d.present.swapEffect = gfx::kSwapDiscard;
        g_MainConsole->Output("Change SWAP+Multisample type effect, try Reset() again\n");
        if (d.device->Reset(&d.present) != gfx::kOk) return false;
    }
    // A reset device holds none of the states sent before (and no lights, which stay lost until the
    // game defines them again).
    GR_D3D_InvalidateRenderStateCopy();
    GR_D3D_InvalidateSamplerCopy();
    d.backBufferWidth = static_cast<int>(d.present.backBufferWidth);
    d.backBufferHeight = static_cast<int>(d.present.backBufferHeight);

    if (pending) GR_Display_SetSize(d.backBufferWidth, d.backBufferHeight);
    if (d.present.windowed) {
        g_MainConsole->Output("WindowedMode: Setup window prefs\n");
        // The order matters: a waiting size becomes the remembered window size, the back buffer's
        // size fills in if none is known, and only then do the client and back buffer sizes copy
        // it.
        if (pending) {
            d.windowedWidth = d.pendingResetWidth;
            d.windowedHeight = d.pendingResetHeight;
        }
        if (d.windowedWidth <= 0) {
            d.windowedWidth = d.backBufferWidth;
            d.windowedHeight = d.backBufferHeight;
        }
        d.clientWidth = d.backBufferWidth = d.windowedWidth;
        d.clientHeight = d.backBufferHeight = d.windowedHeight;
        // A window resized by the player, or asked to keep its place, is not moved. Otherwise an
        // 800x600 window on a 1920x1080 screen goes to x 560, y 240, unless the hook takes over
        // the placing.
        if (!d.doNotCentre && onWindow) {
            int sw = 0, sh = 0;
            ScreenSize(&sw, &sh);
            int x = (sw - d.windowedWidth) / 2;
            int y = (sh - d.windowedHeight) / 2;
            if (g_deviceHooks.windowCentre)
                g_deviceHooks.windowCentre(d.windowedWidth, d.windowedHeight);
            else
                Window_SetPlacement(x, y, d.windowedWidth, d.windowedHeight);
        }
        GR_Display_SetSize(d.windowedWidth, d.windowedHeight);
    } else if (pending) {
        // Full screen, the waiting size had no effect on the back buffer, so it is kept as the
        // size of the window to return to.
        d.windowedWidth = d.pendingResetWidth;
        d.windowedHeight = d.pendingResetHeight;
    }
    GR_D3D_SetViewport(0, 0, d.backBufferWidth, d.backBufferHeight);

    // Keeping the place holds for one reset; the next one centres again unless asked anew.
    d.doNotCentre = false;
    GR_D3D_Clear(0, 1.0f, 0, 7);
    d.pendingResetWidth = d.pendingResetHeight = -1;
    g_MainConsole->Output("--Reset End\n");
    GR_D3D_Settings_Init();
    return true;
}

// Surfaces are freed before the reset, which default-pool surfaces would block. If the reset
// fails, they are gone all the same and the clear and settings are skipped.
bool GR_Display_Reset() {
    g_MainConsole->Output("Free all surfaces\n");
    if (g_deviceHooks.freeSurfaces) g_deviceHooks.freeSurfaces();
    g_MainConsole->Output("Graphics::Reset()\n");
    if (!WindowedMode()) return false;
    g_MainConsole->Output("Graphics::Clear()\n");
    GR_D3D_Clear(0, 1.0f, 0, 7);
    g_MainConsole->Output("D3D Settings Init\n");
    GR_D3D_Settings_Init();
    return true;
}

// Does nothing more when already windowed. An open frame is closed around the reset and started
// again after it; full screen is not restored here, so the caller has to ask for it.
void GR_Display_PrepareForDialog() {
    GR_Display_ShowWindowOnce();
    if (!g_Display.fullscreenWanted) return;
    SetFullscreenWanted(false);
    if (g_SceneDepth > 0) {
        GR_D3D_Finish_Frame(false);
        WindowedMode();
        GR_D3D_Start_Frame();
    } else {
        WindowedMode();
    }
}

// Takes effect at the next reset. Direct3D 9 allows multisampling only with the discard swap
// effect, so the two change together. Any other count, 3 for example, turns antialiasing off.
void GR_Display_SetAntialias(int samples) {
    if (samples == 2 || samples == 4 || samples == 8 || samples == 16) {
        g_Display.multisample = static_cast<uint32_t>(samples);
        g_Display.swapEffect = gfx::kSwapDiscard;
    } else {
        g_Display.multisample = 0;
        g_Display.swapEffect = gfx::kSwapCopy;
    }
}

void GR_Display_SetVSync(bool on) { g_Display.vsync = on; }

void GR_Display_SetFullscreenWanted(bool on) { SetFullscreenWanted(on); }

bool GR_Display_SetAll(int width, int height, int frequency, int bits) {
    return Display_SetMode(width, height, frequency, bits);
}

void GR_Display_WindowResized(int width, int height) {
    // A minimised window can report a size of zero, which must not become the next back buffer
    // size.
    if (width <= 0 || height <= 0) return;
    g_Display.doNotCentre = true;
    g_Display.pendingResetWidth = width;
    g_Display.pendingResetHeight = height;
}

void GR_Display_RequestWindowSize(int width, int height, bool keepPlace) {
    if (width <= 0 || height <= 0) return;
    DisplayDeviceState& d = g_Display;
    if (d.fullscreenWanted) {
        d.windowedWidth = width;
        d.windowedHeight = height;
        return;
    }
    // An earlier wish to keep the place survives: after a resize by the player, a request without
    // keepPlace still leaves the window where it is.
    d.doNotCentre = d.doNotCentre || keepPlace;
    d.pendingResetWidth = width;
    d.pendingResetHeight = height;
}

// ---- shutdown ---------------------------------------------------------------------------------

void GR_D3D_Shutdown() {
    // The hooks run while the device still exists, because what they free was made on it;
    // GR_D3D_ReleaseAll then takes the device itself.
    if (g_deviceHooks.texturesShutdown) g_deviceHooks.texturesShutdown();
    if (g_deviceHooks.freeSurfaces) g_deviceHooks.freeSurfaces();
    if (g_deviceHooks.releaseFrozenBuffers) g_deviceHooks.releaseFrozenBuffers();
    VertexPool_FreeAll();
    GR_D3D_ReleaseAll();
}

void GR_D3D_ReleaseAll() {
    if (g_deviceHooks.popAllTargets) g_deviceHooks.popAllTargets();
    // Textures and shader programs belong to the device: none may outlive it.
    Shader_ReleasePrograms();
    GR_Texture_Shutdown();
    GR_D3D_FreeAllTextures();
    GR_D3D_ReleaseReadTarget();
    // Models keep static buffers of the device; they are made again at the next draw.
    D3D_ModelReleaseBuffers();
    if (g_Display.device) {
        // Release returns the references left, so the loop also drops those held elsewhere. Any
        // device pointer kept outside g_Display is dead after this.
        while (g_Display.device->Release() != 0) {
        }
        g_Display.device = nullptr;
    }
    FreeAdapters();
    if (g_Display.d3d) g_Display.d3d->Release();
    g_Display.d3d = nullptr;
    g_Display.pendingWindowWidth = g_Display.pendingWindowHeight = -1;
}

void GR_D3D_LogFrameStats() {
    if (g_deviceHooks.overlayPrintStats) g_deviceHooks.overlayPrintStats();
}

void GR_D3D_ErrorBox(const char* text) { ShowMessage(text); }

// The release has to come before g_Display is overwritten, as the record holds the pointers to the
// device, the interface and the adapter list. The other modules' records are cleared after that.
void GR_D3D_ClearState() {
    VertexPool_FreeAll();
    GR_D3D_ReleaseAll();
    g_Display = DisplayDeviceState{};
    g_ExclusiveFullscreen = 0;
    GR_D3D_ResetMatrices();
    D3D_TransformReset();
    D3D_ModelFreeAll();
    GR_3D_Reset();
    D3D_LightsReset();
    g_SceneDepth = 0;
    g_WindowNotYetShown = 1;
    g_BatchStats = BatchStats{};
    RenderStateCache::Reset();
    GR_D3D_InvalidateRenderStateCopy();
    GR_D3D_InvalidateSamplerCopy();
}
