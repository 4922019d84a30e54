/*
 * Keeps the drawing settings in g_DrawSettings and hands them on to the device, for the most part
 * as numbered states through RenderStateCache. Most setters write the record first and send
 * second, and GR_D3D_Settings_Init replays the record over the default states once a device was
 * made or reset. The perspective and hidden switches live in g_D3DState instead. Texture stage
 * states go straight to the device, so the batch is flushed before they change.
 */
#include "render/draw_settings.h"

#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/d3d_lights.h"
#include "render/d3d_state.h"
#include "render/device_textures.h"
#include "render/draw_state.h"
#include "render/state_cache.h"

#include <cstring>

DrawSettings g_DrawSettings;

namespace {

// Render states take 32-bit integers, so a float travels as its bit pattern: 1.0f becomes
// 0x3F800000. Copying the bytes avoids undefined pointer casts.
uint32_t FloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Indexes the record without a check, so callers must pass a stage from 0 to 7. On is sent as 0
// and off as 1.
void SetInterpolationOfStage(int stage, bool on) {
    g_DrawSettings.stageInterpolate[stage] = on;
    RenderStateCache::SetSamplerState(stage, 0, on ? 0 : 1);
    RenderStateCache::SetSamplerState(stage, 1, on ? 0 : 1);
}

void SetRepeatOfStage(int stage, bool on) {
    g_DrawSettings.stageRepeat[stage] = on;
    RenderStateCache::SetSamplerState(stage, 2, on ? 0 : 1);
    RenderStateCache::SetSamplerState(stage, 3, on ? 0 : 1);
}

// The fog as GR_D3D_SetFog applies it, with the colour already a device colour.
void ApplyFog(bool on, uint32_t deviceColour, int start, int end) {
    DrawSettings& s = g_DrawSettings;
    s.fog = on;
    s.fogColour = deviceColour;
    // Only the low 16 bits count and they are read as signed: 65535 becomes -1 and 40000 becomes
    // -25536.
    s.fogStart = static_cast<float>(static_cast<int16_t>(start & 0xFFFF));
    s.fogEnd = static_cast<float>(static_cast<int16_t>(end & 0xFFFF));
    if (!on) {
        RenderStateCache::SetRenderState(13, 0);
        return;
    }
    int kind = GR_D3D_FogSupport();
    if (kind == 0) {
        // Without fog support the call repeats itself with fog off, which also clears the recorded
        // switch. It cannot recurse further, as the off path returns before the support is asked
        // for.
        ApplyFog(false, deviceColour, start, end);
        return;
    }
    RenderStateCache::SetRenderState(13, 1);
    if (kind == 1) {
        RenderStateCache::SetRenderState(16, 3);
    } else {
        RenderStateCache::SetRenderState(23, 3);
        RenderStateCache::SetRenderState(20, 1);
    }
    RenderStateCache::SetRenderState(15, deviceColour);
    GR_D3D_ApplyFogRange();
}

} // namespace

void GR_Draw_SetBlendModeExt(uint32_t source, uint32_t dest) {
    g_DrawSettings.blendSource = source;
    g_DrawSettings.blendDest = dest;
    RenderStateCache::SetRenderState(6, source);
    RenderStateCache::SetRenderState(7, dest);
}

void GR_Draw_SetBlendMode(int mode) {
    switch (mode) {
    case 1:
        GR_Draw_SetBlendModeExt(5, 2);
        break;
    case 2:
        GR_Draw_SetBlendModeExt(5, 4);
        break;
    case 3:
        GR_Draw_SetBlendModeExt(1, 4);
        break;
    default:
        GR_Draw_SetBlendModeExt(5, 6);
        break;
    }
}

void GR_Draw_SetColourWriteEnable(int red, int green, int blue, int alpha) {
    // Only the low byte decides, so 256 counts as off. Red, green and blue on with alpha off give
    // 1 + 2 + 4 = 7.
    auto bit = [](int v) { return (v & 0xFF) != 0 ? 1u : 0u; };
    uint32_t mask = bit(red) | bit(green) << 1 | bit(blue) << 2 | bit(alpha) << 3;
    g_DrawSettings.colourMask = mask;
    RenderStateCache::SetRenderState(24, mask);
}

void GR_Draw_SetAlphaTest(bool on) {
    if (!GR_D3D_Device()) return;
    g_DrawSettings.alphaTest = on;
    RenderStateCache::SetRenderState(5, on ? 1 : 0);
}

bool GR_Draw_GetAlphaTest() { return g_DrawSettings.alphaTest; }

void GR_Draw_SetAlphaTestRef(int32_t value) {
    g_DrawSettings.alphaRef = value;
    RenderStateCache::SetRenderState(10, static_cast<uint32_t>(value));
}

int32_t GR_Draw_GetAlphaTestRef() { return g_DrawSettings.alphaRef; }

void GR_Draw_SetAlphaFunc(uint32_t function) {
    g_DrawSettings.alphaFunc = function;
    RenderStateCache::SetRenderState(11, function);
}

void GR_Texture_SetInterpolation(bool on) {
    g_DrawSettings.interpolate = on;
    for (int stage = 0; stage < 8; stage++) SetInterpolationOfStage(stage, on);
}

void GR_Texture_SetInterpolationExt(int stage, bool on) {
    // A stage outside 0 to 7 is ignored, which keeps the record's arrays from being overrun.
    if (stage >= 0 && stage <= 7) SetInterpolationOfStage(stage, on);
}

bool GR_Texture_GetInterpolation() { return g_DrawSettings.stageInterpolate[0]; }

void GR_Texture_SetRepeat(bool on) {
    for (int stage = 0; stage < 8; stage++) SetRepeatOfStage(stage, on);
}

void GR_Texture_SetRepeatExt(int stage, bool on) {
    if (stage >= 0 && stage <= 7) SetRepeatOfStage(stage, on);
}

bool GR_Texture_GetRepeat() { return g_DrawSettings.stageRepeat[0]; }

void GR_Texture_SetBlending(bool on) {
    g_DrawSettings.textureBlending = on;
    // The stage states bypass the cache, so whatever is batched goes out under the old blending
    // first.
    GR_D3D_Flush();
    GR_D3D_SetTextureBlending(on);
}

// Neither records nor flushes; the caller does both where needed. On multiplies texture by vertex
// colour, for colour and alpha alike.
void GR_D3D_SetTextureBlending(bool on) {
    gfx::Device* device = GR_D3D_Device();
    if (!device) return;
    if (on) {
        device->SetTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_MODULATE);
        device->SetTextureStageState(0, gfx::TSS_COLORARG1, gfx::TA_TEXTURE);
        device->SetTextureStageState(0, gfx::TSS_COLORARG2, gfx::TA_DIFFUSE);
        device->SetTextureStageState(0, gfx::TSS_ALPHAOP, gfx::TOP_MODULATE);
        device->SetTextureStageState(0, gfx::TSS_ALPHAARG1, gfx::TA_TEXTURE);
        device->SetTextureStageState(0, gfx::TSS_ALPHAARG2, gfx::TA_DIFFUSE);
    } else {
        // Only the first argument is used now. It isn't set here and keeps its earlier value, the
        // texture once the other branch has run.
        device->SetTextureStageState(0, gfx::TSS_COLOROP, gfx::TOP_SELECTARG1);
        device->SetTextureStageState(0, gfx::TSS_ALPHAOP, gfx::TOP_SELECTARG1);
    }
}

void GR_D3D_SetPerspective(bool on) { g_D3DState.perspective = on; }

void GR_D3D_SetHidden(bool on) {
    g_D3DState.hidden = on;
    // The wish is kept outside 3D mode too, but 1 is sent only when mode3D is also set.
    RenderStateCache::SetRenderState(1, g_D3DState.mode3D && on ? 1 : 0);
}

void GR_D3D_SetCulling(bool on) {
    g_DrawSettings.culling = on;
    RenderStateCache::SetRenderState(8, on ? 2 : 0);
}

void GR_D3D_SetShading(bool smooth) {
    g_DrawSettings.smooth = smooth;
    RenderStateCache::SetRenderState(3, smooth ? 2 : 1);
}

void GR_D3D_SetZWriteEnable(bool on) {
    g_DrawSettings.zWrite = on;
    RenderStateCache::SetRenderState(4, on ? 1 : 0);
}

void GR_D3D_SetLighting(bool on) {
    g_DrawSettings.lighting = on;
    RenderStateCache::SetRenderState(21, on ? 1 : 0);
}

int GR_D3D_FogSupport() {
    uint32_t caps = g_Display.caps.rasterCaps;
    if (caps & gfx::kRasterFogTable) return 1;
    if (caps & gfx::kRasterFogVertex) return 2;
    return 0;
}

void GR_D3D_SetFog(bool on, uint32_t colour, int start, int end) {
    // The colour is turned into device order once, here; ApplyFog expects it that way, so a replay
    // doesn't swap red and blue again.
    ApplyFog(on, GR_Colour_ToARGB(colour, 255), start, end);
}

void GR_D3D_ApplyFogRange() {
    const DrawSettings& s = g_DrawSettings;
    const D3DState& d = g_D3DState;
    if (d.orthographic) {
        // An orthographic view needs the distances as fractions of the depth range: with znear 0
        // and zfar 1000, a start of 250 is sent as 0.25. The range must not be zero.
        float range = d.zfar - d.znear;
        GR_D3D_SetRawRenderState(gfx::RS_FOGSTART, (s.fogStart - d.znear) / range);
        GR_D3D_SetRawRenderState(gfx::RS_FOGEND, (s.fogEnd - d.znear) / range);
    } else {
        RenderStateCache::SetRenderState(17, FloatBits(s.fogStart));
        RenderStateCache::SetRenderState(18, FloatBits(s.fogEnd));
    }
}

void GR_D3D_Settings_Init() {
    if (!GR_D3D_Device()) return;
    DrawSettings& s = g_DrawSettings;
    GR_BaseTextureStage = 0;
    GR_D3D_SetDefaultStates();
    RenderStateCache::SetRenderState(12, 1);
    RenderStateCache::SetRenderState(8, s.culling ? 2 : 0);
    GR_Draw_SetBlendModeExt(s.blendSource, s.blendDest);
    GR_D3D_SetLighting(s.lighting);
    D3D_LightsReapply();
    RenderStateCache::SetRenderState(3, s.smooth ? 2 : 1);
    GR_D3D_SetHidden(g_D3DState.hidden);
    // ApplyFog rather than GR_D3D_SetFog, because fogColour is already a device colour. The
    // distances are whole 16-bit numbers, so the trip through int loses nothing.
    ApplyFog(s.fog, s.fogColour, static_cast<int>(s.fogStart), static_cast<int>(s.fogEnd));
    GR_D3D_SetTexture(GR_BaseTextureStage, nullptr);
    GR_Texture_SetInterpolation(s.interpolate);
    GR_D3D_Flush();
    GR_D3D_SetTextureBlending(s.textureBlending);
    GR_Texture_SetRepeat(s.stageRepeat[0]);
    uint32_t m = s.colourMask;
    GR_Draw_SetColourWriteEnable(m & 1, m >> 1 & 1, m >> 2 & 1, m >> 3 & 1);
    RenderStateCache::SetRenderState(5, s.alphaTest ? 1 : 0);
    GR_Draw_SetAlphaTestRef(s.alphaRef);
    GR_Draw_SetAlphaFunc(s.alphaFunc);
    // A new or reset device has lost the filtering and addressing of every stage, not only of the
    // stages the cache sends again by itself.
    RenderStateCache::s_samplerDirty = (uint64_t(1) << kCachedSamplerStates) - 1;
    RenderStateCache::FlushAll();
}

void GR_DrawSettings_FromDisplay(bool interpolate) {
    g_DrawSettings.interpolate = interpolate;
    for (bool& f : g_DrawSettings.stageInterpolate) f = interpolate;
}

// Changes the record alone; the device keeps its states until they are set again.
void GR_DrawSettings_Reset() { g_DrawSettings = DrawSettings{}; }
