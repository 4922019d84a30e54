/*
 * Keeps a stack of render-target bindings, so that code can draw into a texture and then return to
 * what was bound before. A push stores the device's surfaces and the nodes of g_current in the
 * next level, GR_D3D_SetTarget binds a texture, and a pop binds the stored level again. Surfaces
 * in a level hold a device reference until it is cleared, while nodes are plain pointers.
 */
#include "render/render_targets.h"

#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/device_textures.h"

namespace {

constexpr int kSlots = 4;

struct TargetLevel {
    gfx::Surface* surfaces[kSlots];
    gfx::Surface* depth;
    TextureNode* nodes[kSlots];
};

TargetLevel g_levels[kTargetStackLevels];
int g_depth = 0;
TextureNode* g_current[kSlots];

// Between 1 and 4: a device reporting 8 targets gives 4, one reporting 0 gives 1.
int Slots() { return std::min(std::max(g_Display.maxRenderTargets, 1), kSlots); }

void Release(gfx::Surface*& s) {
    if (s) s->Release();
    s = nullptr;
}

void ClearLevel(TargetLevel& level) {
    for (int i = 0; i < kSlots; i++) {
        Release(level.surfaces[i]);
        level.nodes[i] = nullptr;
    }
    Release(level.depth);
}

} // namespace

bool GR_D3D_PushTargets() {
    // A refused push stores nothing, so it must not be matched by a pop, which would undo the
    // level below.
    if (g_depth >= kTargetStackLevels) return false;
    gfx::Device* device = GR_D3D_Device();
    TargetLevel& level = g_levels[g_depth];
    for (int i = 0; i < Slots(); i++) {
        level.surfaces[i] = nullptr;
        if (device && device->GetRenderTarget(static_cast<uint32_t>(i), &level.surfaces[i]) != gfx::kOk)
            level.surfaces[i] = nullptr;
        level.nodes[i] = g_current[i];
    }
    level.depth = nullptr;
    if (device && device->GetDepthStencilSurface(&level.depth) != gfx::kOk) level.depth = nullptr;
    g_depth++;
    return true;
}

bool GR_D3D_PopTargets() {
    gfx::Device* device = GR_D3D_Device();
    if (!device || g_depth <= 0) return false;
    // Batched drawing belongs to the target still bound, so it goes out before the binding
    // changes.
    GR_D3D_Flush();
    // Lowered before binding, so a level whose surface is refused is not tried again.
    g_depth--;
    TargetLevel& level = g_levels[g_depth];
    for (int i = 0; i < Slots(); i++) {
        if (device->SetRenderTarget(static_cast<uint32_t>(i), level.surfaces[i]) != gfx::kOk) {
            ClearLevel(level); // nothing left to come back to
            return false;
        }
        Release(level.surfaces[i]);
        g_current[i] = level.nodes[i];
        if (g_current[i]) g_current[i]->flags |= kTextureContentChanged;
        level.nodes[i] = nullptr;
    }
    bool ok = device->SetDepthStencilSurface(level.depth) == gfx::kOk;
    ClearLevel(level);
    return ok;
}

void GR_D3D_PopAllTargets() {
    while (g_depth > 0) GR_D3D_PopTargets();
    if (!GR_D3D_Device()) {
        for (int i = 0; i < kTargetStackLevels; i++) ClearLevel(g_levels[i]);
        g_depth = 0;
    }
}

bool GR_D3D_SetTarget(int slot, TextureNode* node) {
    gfx::Device* device = GR_D3D_Device();
    if (!device) return false;
    GR_D3D_Flush();
    if (slot < 0 || slot >= Slots() || !GR_D3D_IsTexture(node) || !node->surface) return false;
    gfx::Result r = device->SetRenderTarget(static_cast<uint32_t>(slot), node->surface);
    // The depth-stencil buffer goes with slot 0; the other slots leave it as it is.
    if (slot == 0) r = device->SetDepthStencilSurface(node->depthStencil);
    // A surface target starts with no clip layers of vector sprites.
    if (slot == 0 && r == gfx::kOk && node->depthStencil) device->Clear(gfx::kClearStencil, 0, 1.0f, 0);
    g_current[slot] = node;
    node->flags |= kTextureContentChanged;
    return r == gfx::kOk;
}

int GR_D3D_TargetDepth() { return g_depth; }

void GR_D3D_AbandonTargets() {
    for (int i = 0; i < g_depth; i++) ClearLevel(g_levels[i]);
    g_depth = 0;
}

TextureNode* GR_D3D_CurrentTarget(int slot) { return slot >= 0 && slot < kSlots ? g_current[slot] : nullptr; }

// Searches the levels above g_depth too. A pop writes to the flags of the node it restores, so a
// pointer left here would be used after the node is freed.
void GR_D3D_ForgetTargetNode(TextureNode* node) {
    for (TargetLevel& level : g_levels)
        for (TextureNode*& n : level.nodes)
            if (n == node) n = nullptr;
    for (TextureNode*& n : g_current)
        if (n == node) n = nullptr;
}
