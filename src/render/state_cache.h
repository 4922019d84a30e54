// The render-state and sampler-state cache. Drawing code says what it wants by the engine's own state
// numbers; nothing reaches the device until the batcher flushes, and the lower level sends a Direct3D
// state only when its value differs from the last one sent.
#pragma once

#include <cstdint>

class IBuffer;

constexpr int kCachedRenderStates = 33;
constexpr int kCachedSamplerStates = 32; // 8 stages x 4

class RenderStateCache {
public:
    static void SetRenderState(int number, uint32_t value);
    static void SetSamplerState(int stage, int state, uint32_t value);
    static uint32_t GetRenderState(int number);
    static uint32_t GetSamplerState(int stage, int state);
    static void Flush();
    static void FlushAll();
    static void Save();
    static void Restore();
    // The wanted values of states 1 to 32 as 32 little-endian words; returns 32.
    static int WriteToBuffer(IBuffer* buffer);

    static bool Dirty() { return s_renderDirty != 0 || s_samplerDirty != 0; }
    // Back to the start values (tests and a new run).
    static void Reset();

    static uint64_t s_renderDirty;
    static uint32_t s_applied[kCachedRenderStates];
    static uint32_t s_wanted[kCachedRenderStates];
    static uint64_t s_samplerDirty;
    static uint32_t s_appliedSampler[kCachedSamplerStates];
    static uint32_t s_wantedSampler[kCachedSamplerStates];
    static uint32_t s_saved[kCachedRenderStates];
    static uint32_t s_savedSampler[kCachedSamplerStates];
};

// The lower level: translation to Direct3D and the device-side copies (each entry known or not).
void GR_D3D_SetRenderState(int number, uint32_t value);
void GR_D3D_SetSamplerState(int stage, int state, uint32_t value);
void GR_D3D_SetRawRenderState(int d3dState, float value);
void GR_D3D_SetDefaultStates();
// Forgets what the device holds, so the next setting of any state is sent.
void GR_D3D_InvalidateRenderStateCopy();
void GR_D3D_InvalidateSamplerCopy();

// What the debug overlay reads of the last values given.
struct OverlayStateMemory {
    bool zEnable = false, fogEnable = false, lighting = false;
    uint32_t cullMode = 0;
};
extern OverlayStateMemory g_OverlayStates;
