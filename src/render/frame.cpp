/*
 * Brackets a frame's drawing: a scene is opened, drawn into, closed and then presented.
 * Start_Frame and Finish_Frame are the outer pair and lead to GR_D3D_BeginScene and
 * GR_D3D_EndScene, which use g_SceneDepth to refuse a nested begin or an unmatched end. Ending a
 * scene flushes the batcher around each change of target, so queued drawing reaches the target it
 * was meant for. GR_D3D_Clear works on the current target, through the device or by drawing a
 * quad.
 */
#include "render/frame.h"

#include "foundation/process.h"
#include "foundation/timing.h"
#include "platform/window.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/matrices.h"
#include "render/shader.h"
#include "render/state_cache.h"

#include <cstring>

int32_t g_SceneDepth = 0;
uint8_t g_WindowNotYetShown = 1;
int64_t g_LastPresentDuration = 0;

// True means that a device exists. The result of GR_D3D_BeginScene is not passed on, so a refused
// begin still gives true here.
bool GR_D3D_Start_Frame() {
    if (!GR_D3D_Device()) return false;
    ProfileScope scope(25);
    GR_D3D_BeginScene();
    return true;
}

bool GR_D3D_Finish_Frame(bool present) {
    if (!GR_D3D_Device()) return false;
    ProfileScope scope(26);
    GR_D3D_EndScene();
    // The interval covers the present alone, but the first one also includes showing the window
    // and its message pumping. With present false it comes out near zero.
    uint64_t before = Timing_Time();
    if (present) GR_D3D_Present();
    g_LastPresentDuration = static_cast<int64_t>(Timing_Time() - before);
    return true;
}

bool GR_D3D_BeginScene() {
    gfx::Device* device = GR_D3D_Device();
    if (!device || g_SceneDepth != 0) return false;
    gfx::Result r = device->TestCooperativeLevel();
    // A device that is ready for a reset is reset at once. One that is still lost is reset here
    // only when the plain interface is not in use.
    if (r == gfx::kErrDeviceNotReset || (!g_Display.plainInterface && r == gfx::kErrDeviceLost))
        GR_Display_Reset();
    // The reset may have replaced or dropped the device, so the pointer from before it must not be
    // used.
    device = GR_D3D_Device();
    if (!device) return false;
    device->BeginScene();
    // Clip layers of vector sprites count up from 0 in the stencil.
    device->Clear(gfx::kClearStencil, 0, 1.0f, 0);
    const RenderHooks& h = GR_RenderHooks();
    if (h.popAllTargets) h.popAllTargets();
    if (g_Display.focusWindow && g_Display.focusWindow == Window_Handle())
        Window_GetClientSize(&g_Display.clientWidth, &g_Display.clientHeight);
    if (h.overlayFrameStart) h.overlayFrameStart();
    // Set last: the hooks above still run with a depth of 0, and an early return leaves the scene
    // closed.
    g_SceneDepth = 1;
    return true;
}

bool GR_D3D_EndScene() {
    gfx::Device* device = GR_D3D_Device();
    if (!device || g_SceneDepth != 1) return false;
    const RenderHooks& h = GR_RenderHooks();
    GR_D3D_Flush();
    if (h.overlayFrameEnd) h.overlayFrameEnd();
    g_SceneDepth = 0;
    GR_D3D_Flush();
    // One target is expected to be left here. Any other depth means pushes and pops did not match,
    // and the rest are abandoned before the final pop.
    if (h.targetDepth && h.targetDepth() != 1 && h.abandonTargets) h.abandonTargets();
    if (h.popTarget) h.popTarget();
    GR_D3D_Flush();
    // Comes after the last flush, because queued primitives still need their vertices until then.
    GR_D3D_ResetVertexPool();
    device->EndScene();
    if (h.popAllTargets) h.popAllTargets();
    return true;
}

bool GR_Display_ShowWindowOnce() {
    if (!g_WindowNotYetShown) return false;
    for (int i = 0; i < 10; i++) {
        Window_Show();
        PumpMessages();
    }
    g_WindowNotYetShown = 0;
    return true;
}

bool GR_D3D_Present() {
    gfx::Device* device = GR_D3D_Device();
    if (!device) return false;
    GR_Display_ShowWindowOnce();
    return device->Present() == gfx::kOk;
}

namespace {

// Draws the clear as a quad over the viewport, for drivers whose device clear is not used.
void ManualClear(uint32_t deviceColour, float depth, uint32_t flags) {
    gfx::Matrix saved[3];
    for (int i = 0; i < 3; i++) saved[i] = GR_D3D_GetMatrix(i);
    // The states, the three matrices and the shader are all put back at the end, so the caller's
    // drawing goes on as if no quad had been drawn.
    RenderStateCache::Save();
    // The quad is drawn by the fixed-function pipeline.
    CShader* shader = Shader_Current;
    Shader_Request(nullptr);
    Shader_ApplyBuiltinUniforms();
    RenderStateCache::SetRenderState(1, 1);
    RenderStateCache::SetRenderState(9, 8);
    RenderStateCache::SetRenderState(12, 0);
    RenderStateCache::SetRenderState(5, 0);
    RenderStateCache::SetRenderState(21, 0);
    RenderStateCache::SetRenderState(8, 0);
    RenderStateCache::SetRenderState(24, (flags & 1) ? 15 : 0);
    RenderStateCache::SetRenderState(4, (flags & 2) ? 1 : 0);
    // Identity matrices fill the viewport exactly: no half-pixel move for them.
    gfx::Matrix identity;
    g_HalfPixelOffset = 0;
    for (int i = 0; i < 3; i++) GR_D3D_SetMatrix(i, identity);

    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    auto* v = static_cast<Vertex*>(GR_D3D_AllocVerts(gfx::kTriangleStrip, nullptr, 16, 4));
    const float corners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    for (int i = 0; i < 4; i++) v[i] = Vertex{corners[i][0], corners[i][1], depth, deviceColour};
    // The quad must be drawn now, while its states and identity matrices are still in force.
    GR_D3D_Flush();

    RenderStateCache::Restore();
    // The saved projection holds its half pixel already.
    for (int i = 0; i < 3; i++) GR_D3D_SetMatrix(i, saved[i]);
    Shader_Request(shader);
    Shader_ApplyBuiltinUniforms();
    g_HalfPixelOffset = 1;
}

} // namespace

void GR_D3D_Clear(uint32_t colour, float depth, uint32_t stencil, uint32_t flags) {
    gfx::Device* device = GR_D3D_Device();
    if (!device || flags == 0) return;
    // Drawing queued before the clear has to reach the target first, or it would appear on top of
    // the cleared surface.
    GR_D3D_Flush();
    // Swaps red and blue and leaves alpha and green in place: 0x80112233 becomes 0x80332211.
    uint32_t deviceColour = (colour & 0xFF00FF00u) | ((colour & 0xFF) << 16) | ((colour >> 16) & 0xFF);
    if (!g_Display.manualClears) {
        device->Clear(flags & 7, deviceColour, depth, stencil);
        return;
    }
    ManualClear(deviceColour, depth, flags);
}
