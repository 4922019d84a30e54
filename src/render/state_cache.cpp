/*
 * Takes render and sampler states by the engine's own numbers, holds them until a flush, and
 * passes on the ones that changed. The RenderStateCache setters update the wanted arrays and a
 * dirty bit per state; Flush hands the marked ones to GR_D3D_SetRenderState and
 * GR_D3D_SetSamplerState, which translate them and drop what the device copy already holds. The
 * two levels keep separate memories, so the raw setter and the defaults change the device copy
 * without the upper level knowing.
 */
#include "render/state_cache.h"

#include "data/buffer.h"
#include "platform/gfx.h"
#include "render/d3d_device.h"

#include <cstring>

namespace {

// The last values sent to the device. Every 32-bit value is a real one (0xFFFFFFFF is opaque white or a
// full mask), so whether an entry is known is kept apart from its value.
uint32_t g_deviceRS[gfx::kRenderStateCount];
bool g_deviceRSKnown[gfx::kRenderStateCount];
uint32_t g_deviceSampler[gfx::kMaxStages][gfx::kSamplerStateCount];
bool g_deviceSamplerKnown[gfx::kMaxStages][gfx::kSamplerStateCount];

// The device takes float states such as the fog range as 32-bit words, so 1.0f becomes 0x3F800000.
// A pointer cast would break the aliasing rules.
uint32_t StateFloatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

constexpr uint32_t kInitial[kCachedRenderStates] = {
    0, 0, 3, 1, 1, 0,  5, 6, 0, 4, 1, 5, 1,          0,         0, 0, 1, 0 /* 0.0f */, 0x3F800000 /* 1.0f */,
    0, 0, 0, 0, 3, 15, 0, 1, 1, 1, 8, 0, 0xFFFFFFFF, 0xFFFFFFFF};

// Program state number -> Direct3D state (0: ignored).
constexpr uint32_t kD3DState[kCachedRenderStates] = {
    0,
    gfx::RS_ZENABLE,
    gfx::RS_FILLMODE,
    gfx::RS_SHADEMODE,
    gfx::RS_ZWRITEENABLE,
    gfx::RS_ALPHATESTENABLE,
    gfx::RS_SRCBLEND,
    gfx::RS_DESTBLEND,
    gfx::RS_CULLMODE,
    gfx::RS_ZFUNC,
    gfx::RS_ALPHAREF,
    gfx::RS_ALPHAFUNC,
    gfx::RS_ALPHABLENDENABLE,
    gfx::RS_FOGENABLE,
    0,
    gfx::RS_FOGCOLOR,
    gfx::RS_FOGTABLEMODE,
    gfx::RS_FOGSTART,
    gfx::RS_FOGEND,
    0,
    gfx::RS_RANGEFOGENABLE,
    gfx::RS_LIGHTING,
    0,
    gfx::RS_FOGVERTEXMODE,
    gfx::RS_COLORWRITEENABLE,
    gfx::RS_STENCILENABLE,
    gfx::RS_STENCILFAIL,
    gfx::RS_STENCILZFAIL,
    gfx::RS_STENCILPASS,
    gfx::RS_STENCILFUNC,
    gfx::RS_STENCILREF,
    gfx::RS_STENCILMASK,
    gfx::RS_STENCILWRITEMASK,
};

// Listed states get a fixed fallback for values out of range: state 29 with 0 gives 8, state 6
// with 0 gives 1. Cull mode is shifted too, 1 to 2 and 2 to 3. Other states pass through
// unchanged.
uint32_t Translate(int number, uint32_t v) {
    switch (number) {
    case 2:
        return v == 1 ? 1 : v == 2 ? 2 : 3;
    case 3:
        return v == 1 ? 1 : 2;
    case 6:
    case 7:
        return v >= 2 && v <= 17 ? v : 1;
    case 8:
        return v == 1 ? 2 : v == 2 ? 3 : 1;
    case 9:
    case 11:
    case 29:
        return v >= 1 && v <= 7 ? v : 8;
    case 16:
    case 23:
        return v <= 2 ? v : 3;
    case 24:
        return v & 15;
    case 26:
    case 27:
    case 28:
        return v >= 2 && v <= 8 ? v : 1;
    default:
        return v;
    }
}

// The translated and the raw path both end here. Without a device it returns before the copy is
// written, so a value that was not sent is not remembered as sent.
void SendRaw(uint32_t d3dState, uint32_t value) {
    if (d3dState >= gfx::kRenderStateCount || (g_deviceRSKnown[d3dState] && g_deviceRS[d3dState] == value))
        return;
    gfx::Device* device = GR_D3D_Device();
    if (!device) return;
    g_deviceRS[d3dState] = value;
    g_deviceRSKnown[d3dState] = true;
    device->SetRenderState(d3dState, value);
}

// Runs during static initialisation. The arrays it fills have no initialisers, so they are zeroed
// before any constructor runs and nothing overwrites the start values later.
struct CopiesInit {
    CopiesInit() {
        GR_D3D_InvalidateRenderStateCopy();
        GR_D3D_InvalidateSamplerCopy();
        RenderStateCache::Reset();
    }
} g_copiesInit;

} // namespace

OverlayStateMemory g_OverlayStates;

uint64_t RenderStateCache::s_renderDirty;
uint32_t RenderStateCache::s_applied[kCachedRenderStates];
uint32_t RenderStateCache::s_wanted[kCachedRenderStates];
uint64_t RenderStateCache::s_samplerDirty;
uint32_t RenderStateCache::s_appliedSampler[kCachedSamplerStates];
uint32_t RenderStateCache::s_wantedSampler[kCachedSamplerStates];
uint32_t RenderStateCache::s_saved[kCachedRenderStates];
uint32_t RenderStateCache::s_savedSampler[kCachedSamplerStates];

// Wanted and applied become equal, so nothing is dirty and nothing is sent; the device copies are
// left alone. The saved arrays become zero, so a Restore without a new Save would ask for 0
// everywhere.
void RenderStateCache::Reset() {
    s_renderDirty = s_samplerDirty = 0;
    std::memcpy(s_applied, kInitial, sizeof s_applied);
    std::memcpy(s_wanted, kInitial, sizeof s_wanted);
    std::memset(s_appliedSampler, 0, sizeof s_appliedSampler);
    std::memset(s_wantedSampler, 0, sizeof s_wantedSampler);
    std::memset(s_saved, 0, sizeof s_saved);
    std::memset(s_savedSampler, 0, sizeof s_savedSampler);
}

void RenderStateCache::SetRenderState(int number, uint32_t value) {
    if (number < 0 || number >= kCachedRenderStates || s_wanted[number] == value) return;
    s_wanted[number] = value;
    uint64_t bit = uint64_t(1) << number;
    // Going back to the applied value clears the bit: with state 12 applied as 1, setting 0 and
    // then 1 before a flush leaves nothing to send.
    if (value != s_applied[number])
        s_renderDirty |= bit;
    else
        s_renderDirty &= ~bit;
}

void RenderStateCache::SetSamplerState(int stage, int state, uint32_t value) {
    if (stage < 0 || stage > 7 || state < 0 || state > 3) return;
    int i = stage * 4 + state;
    if (s_wantedSampler[i] == value) return;
    s_wantedSampler[i] = value;
    uint64_t bit = uint64_t(1) << i;
    if (value != s_appliedSampler[i])
        s_samplerDirty |= bit;
    else
        s_samplerDirty &= ~bit;
}

// Gives the wanted value, which may not have reached the device yet. An unknown number gives 0,
// just like a state that is really 0.
uint32_t RenderStateCache::GetRenderState(int number) {
    return number >= 0 && number < kCachedRenderStates ? s_wanted[number] : 0;
}

uint32_t RenderStateCache::GetSamplerState(int stage, int state) {
    if (stage < 0 || stage > 7 || state < 0 || state > 3) return 0;
    return s_wantedSampler[stage * 4 + state];
}

void RenderStateCache::Flush() {
    if (s_renderDirty) {
        for (int n = 0; n < kCachedRenderStates; n++) {
            if (!(s_renderDirty & (uint64_t(1) << n))) continue;
            GR_D3D_SetRenderState(n, s_wanted[n]);
            // Recorded as applied even when the lower level sent nothing, as for an ignored state
            // or with no device.
            s_applied[n] = s_wanted[n];
        }
        s_renderDirty = 0;
    }
    if (s_samplerDirty) {
        for (int i = 0; i < kCachedSamplerStates; i++) {
            if (!(s_samplerDirty & (uint64_t(1) << i))) continue;
            GR_D3D_SetSamplerState(i / 4, i % 4, s_wantedSampler[i]);
            s_appliedSampler[i] = s_wantedSampler[i];
        }
        s_samplerDirty = 0;
    }
}

// Marks states whether or not they changed, but the device copy still filters them: to force a
// real resend, invalidate the copies first.
void RenderStateCache::FlushAll() {
    // Everything but the states that are ignored and the stencil states other than the write mask.
    s_renderDirty |= 0x1B7BFFEull | (uint64_t(1) << 32);
    s_samplerDirty |= 0x3FF;
    Flush();
}

// One level deep: a second Save replaces the first. Changes not yet flushed are included.
void RenderStateCache::Save() {
    std::memcpy(s_saved, s_wanted, sizeof s_saved);
    std::memcpy(s_savedSampler, s_wantedSampler, sizeof s_savedSampler);
}

// Goes through the setters, so the dirty bits stay right and the device sees the old values only
// at the next flush.
void RenderStateCache::Restore() {
    for (int n = 0; n < kCachedRenderStates; n++)
        if (s_saved[n] != s_wanted[n]) SetRenderState(n, s_saved[n]);
    for (int i = 0; i < kCachedSamplerStates; i++)
        if (s_savedSampler[i] != s_wantedSampler[i]) SetSamplerState(i / 4, i % 4, s_savedSampler[i]);
}

int RenderStateCache::WriteToBuffer(IBuffer* buffer) {
    uint8_t bytes[32 * 4];
    for (int n = 1; n <= 32; n++) {
        uint32_t v = s_wanted[n];
        // Shifts make the byte order independent of the machine. State 18 at 1.0f is written at
        // offset 68 as 00 00 80 3F.
        for (int b = 0; b < 4; b++) bytes[(n - 1) * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
    }
    if (buffer) buffer->WriteBytes(bytes, 32, 4);
    return 32;
}

// The overlay memory takes the value before translation and even with no device, so a cull mode of
// 1 shows as 1 while the device gets 2.
void GR_D3D_SetRenderState(int number, uint32_t value) {
    if (number == 1)
        g_OverlayStates.zEnable = value != 0;
    else if (number == 13)
        g_OverlayStates.fogEnable = value != 0;
    else if (number == 21)
        g_OverlayStates.lighting = value != 0;
    else if (number == 8)
        g_OverlayStates.cullMode = value;
    if (number < 0 || number >= kCachedRenderStates || kD3DState[number] == 0) return;
    SendRaw(kD3DState[number], Translate(number, value));
}

void GR_D3D_SetSamplerState(int stage, int state, uint32_t value) {
    if (stage < 0 || stage >= gfx::kMaxStages || state < 0 || state > 3) return;
    uint32_t type, v;
    // The filters turn 0 into linear (2) and anything else into point (1); the address modes turn
    // 0 into wrap (1) and anything else into clamp (3).
    switch (state) {
    case 0:
        type = gfx::SAMP_MAGFILTER, v = value ? 1 : 2;
        break;
    case 1:
        type = gfx::SAMP_MINFILTER, v = value ? 1 : 2;
        break;
    case 2:
        type = gfx::SAMP_ADDRESSU, v = value ? 3 : 1;
        break;
    default:
        type = gfx::SAMP_ADDRESSV, v = value ? 3 : 1;
        break;
    }
    if (g_deviceSamplerKnown[stage][type] && g_deviceSampler[stage][type] == v) return;
    gfx::Device* device = GR_D3D_Device();
    if (!device) return;
    g_deviceSampler[stage][type] = v;
    g_deviceSamplerKnown[stage][type] = true;
    device->SetSamplerState(stage, type, v);
}

// Takes a Direct3D state number and sends the float's bit pattern untranslated. The applied value
// in RenderStateCache for the same state can then differ from the device's.
void GR_D3D_SetRawRenderState(int d3dState, float value) {
    if (d3dState < 0 || d3dState >= gfx::kRenderStateCount) return;
    SendRaw(static_cast<uint32_t>(d3dState), StateFloatBits(value));
}

void GR_D3D_InvalidateRenderStateCopy() { std::memset(g_deviceRSKnown, 0, sizeof g_deviceRSKnown); }
void GR_D3D_InvalidateSamplerCopy() { std::memset(g_deviceSamplerKnown, 0, sizeof g_deviceSamplerKnown); }

void GR_D3D_SetDefaultStates() {
    // Without this, a default equal to the remembered value would be skipped, even on a device
    // that no longer holds it.
    GR_D3D_InvalidateRenderStateCopy();
    using namespace gfx;
    // These are Direct3D values and skip Translate. Some differ from the cache's start values:
    // source blend is 2 here and 5 there, and the wanted value returns with the next FlushAll.
    const struct {
        uint32_t state, value;
    } defaults[] = {{RS_LIGHTING, 1},
                    {RS_ZENABLE, 1},
                    {RS_FILLMODE, 3},
                    {RS_SHADEMODE, 2},
                    {RS_ZWRITEENABLE, 1},
                    {RS_ALPHATESTENABLE, 0},
                    {RS_LASTPIXEL, 1},
                    {RS_SRCBLEND, 2},
                    {RS_DESTBLEND, 1},
                    {RS_CULLMODE, 1},
                    {RS_ZFUNC, 4},
                    {RS_ALPHAREF, 128},
                    {RS_ALPHAFUNC, 8},
                    {RS_DITHERENABLE, 1},
                    {RS_ALPHABLENDENABLE, 0},
                    {RS_FOGENABLE, 0},
                    {RS_SPECULARENABLE, 0},
                    {RS_FOGCOLOR, 0},
                    {RS_FOGTABLEMODE, 0},
                    {RS_FOGSTART, StateFloatBits(0.0f)},
                    {RS_FOGEND, StateFloatBits(1.0f)},
                    {RS_STENCILENABLE, 0},
                    {RS_STENCILZFAIL, 1},
                    {RS_COLORWRITEENABLE, 15},
                    {RS_BLENDOP, 1},
                    {RS_NORMALIZENORMALS, 1}};
    for (const auto& d : defaults) SendRaw(d.state, d.value);
}
