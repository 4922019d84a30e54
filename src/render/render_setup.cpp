/*
 * Fills the hook tables of the device start-up and of the batcher with the texture, target stack,
 * surface and vertex format functions, then runs the start hook set from above.
 */
#include "render/render_setup.h"

#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/device_textures.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/render_targets.h"
#include "render/surface.h"
#include "render/texture_table.h"
#include "render/vertex_buffer.h"
#include "render/vertex_format.h"

namespace {

DeviceStartHook g_deviceStartHook = nullptr;

} // namespace

void GR_Render_InstallHooks() {
    // The table is copied, changed and written back, so hooks not named here keep what they held.
    RenderHooks r = GR_RenderHooks();
    r.popAllTargets = GR_D3D_PopAllTargets;
    r.targetDepth = GR_D3D_TargetDepth;
    r.abandonTargets = GR_D3D_AbandonTargets;
    r.popTarget = [] { GR_D3D_PopTargets(); };
    r.freeSurfaces = GR_Surface_FreeAll;
    r.texturesStart = [] {
        GR_DrawSettings_FromDisplay(g_Display.interpolate);
        GR_Texture_Start();
    };
    r.texturesShutdown = [] { GR_Texture_Free(GR_Texture_White()); };
    r.releaseFrozenBuffers = [] {
        VertexBuffer_ReleaseAllDeviceCopies();
        VertexFormat_ReleaseDeclarations();
    };
    GR_SetRenderHooks(r);

    BatchHooks b = GR_BatchHooks();
    b.setTexture = GR_D3D_SetTexture;
    b.vertexFormatStride = [](uint32_t id) { return VertexFormat_Stride(id); };
    b.setVertexDeclaration = VertexFormat_SetDeclaration;
    GR_SetBatchHooks(b);

    // Runs after both tables are written, so what the hook puts in them is not overwritten here.
    if (g_deviceStartHook) g_deviceStartHook();
    // A first entry other than 0 keeps a later device start from repeating this.
    if (g_DrawState.circleCos[0] == 0.0f) GR_Draw_Init();
}

void GR_SetDeviceStartHook(DeviceStartHook hook) { g_deviceStartHook = hook; }

DeviceStartHook GR_DeviceStartHook() { return g_deviceStartHook; }
