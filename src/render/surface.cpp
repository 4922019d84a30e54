/*
 * Maps surface ids to render-target textures and their sizes, and switches drawing between them
 * with a stack of saved view states. GR_Surface_Release drops a texture but keeps its table entry,
 * so that GR_Surface_Free can delete it and GR_Surface_Resize can fill it again under the same id.
 * A slot-0 set saves the view and the bound ids in a frame and pushes the device's targets; a
 * reset pops both, so the two must pair up. The application surface's id and size are reached
 * through three pointers, which another layer can replace.
 */
#include "render/surface.h"

#include <algorithm>
#include <climits>

#include "foundation/console.h"
#include "foundation/id_space.h"
#include "foundation/memory.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/d3d_state.h"
#include "render/device_textures.h"
#include "render/matrices.h"
#include "render/quads.h"
#include "render/render_targets.h"
#include "render/texture_table.h"
#include "script/error.h"

AppSurfaceState g_AppSurface;

namespace {

// Pi / 180 rounded to float precision: 90 degrees gives about 1.5708.
constexpr double kSurfaceDegToRad = 0.01745329238474369;

Hash<SurfaceEntry>* g_table = nullptr;
int32_t g_slots[kSurfaceSlots] = {-1, -1, -1, -1};

uint32_t g_ownAppSurfaceId = kApplicationSurfaceId;
int32_t g_ownAppSurfaceWidth = -1, g_ownAppSurfaceHeight = -1;
AppSurfaceRecord g_appSurface = {&g_ownAppSurfaceId, &g_ownAppSurfaceWidth, &g_ownAppSurfaceHeight};
GuiProjectionHook g_guiProjection = nullptr;

// What a slot-0 set saves: the view state it replaces.
struct ViewStateFrame {
    int32_t viewport[4];
    int32_t view[5]; // x, y, width, height, angle, truncated
    int32_t mode3D;
    bool scriptOrthographic;
    int32_t slots[kSurfaceSlots];
};
ViewStateFrame g_frames[kViewStateFrames];
int g_frameCount = 0;

Hash<SurfaceEntry>& Table() {
    if (!g_table) Surfaces_Build();
    return *g_table;
}

TextureNode* NodeOf(const SurfaceEntry* e) { return e ? GR_Texture_Get(e->texture) : nullptr; }

// Surface ids: upward from 0, then round again over the ids nothing can still name
// (foundation/id_space.h).
IdSpace& SurfaceIds() {
    // Both callbacks read g_table directly, not through Table(), so asking about ids does not
    // create a table.
    static IdSpace space(0, INT_MAX, [](int id) { return g_table && g_table->Find(id); },
                         [](const IdSpace::Visitor& visit) {
                             if (!g_table) return;
                             for (HashIterator<SurfaceEntry> it(g_table); !it.Done(); it.Next()) visit(it.Key());
                         });
    return space;
}

} // namespace

void Surfaces_Build() {
    if (!g_table) g_table = new Hash<SurfaceEntry>(128);
}

// Frees the entries but not the textures behind them; GR_Surface_FreeAll and Surfaces_ClearState
// do that. A later Table() call builds a new, empty table.
void Surfaces_TearDown() {
    if (!g_table) return;
    g_table->Clear(kHashFreeValue);
    delete g_table;
    g_table = nullptr;
}

Hash<SurfaceEntry>* Surfaces_Table() { return &Table(); }

IdSpace& GR_Surface_IdSpace() { return SurfaceIds(); }

// Keeps the three pointers, not the values, so what they point to must outlive their use here. A
// record with any pointer null switches back to the layer's own.
void GR_AppSurface_SetRecord(const AppSurfaceRecord& record) {
    if (record.id && record.width && record.height) {
        g_appSurface = record;
        return;
    }
    // Back to the layer's own record from its start values: nothing of the last run's surface stays.
    g_ownAppSurfaceId = kApplicationSurfaceId;
    g_ownAppSurfaceWidth = g_ownAppSurfaceHeight = -1;
    g_appSurface = {&g_ownAppSurfaceId, &g_ownAppSurfaceWidth, &g_ownAppSurfaceHeight};
}
// What was given, or nothing while the layer keeps its own.
AppSurfaceRecord GR_AppSurface_Record() {
    return g_appSurface.id == &g_ownAppSurfaceId ? AppSurfaceRecord{} : g_appSurface;
}
int32_t GR_AppSurface_Id() { return static_cast<int32_t>(*g_appSurface.id); }
void GR_AppSurface_SetId(int32_t id) { *g_appSurface.id = static_cast<uint32_t>(id); }
int32_t& GR_AppSurface_Width() { return *g_appSurface.width; }
int32_t& GR_AppSurface_Height() { return *g_appSurface.height; }
void GR_SetGuiProjectionHook(GuiProjectionHook restore) { g_guiProjection = restore; }
GuiProjectionHook GR_GuiProjectionHook() { return g_guiProjection; }

void GR_AppSurface_Enable(bool on) {
    // Saves the size before the flag changes, and only if the surface was on until now; enabling
    // it twice saves it again.
    if (g_AppSurface.enabled) {
        g_AppSurface.savedWidth = GR_AppSurface_Width();
        g_AppSurface.savedHeight = GR_AppSurface_Height();
    }
    g_AppSurface.enabled = on;
}
void GR_AppSurface_DrawEnable(bool on) { g_AppSurface.autoDraw = on; }
bool GR_AppSurface_IsEnabled() { return g_AppSurface.enabled; }

SurfaceEntry* GR_Surface_Get(int id) { return Table().Find(id); }
bool GR_Surface_Exists(int id) { return GR_Surface_Get(id) != nullptr; }

bool GR_Surface_SizeFits(int width, int height) {
    return width >= 1 && height >= 1 && width <= kMaxRenderTargetSize && height <= kMaxRenderTargetSize;
}

int GR_Surface_FitSide(int side) { return std::clamp(side, 1, kMaxRenderTargetSize); }

// A negative id asks for a new surface; any other must already be in the table. For an existing id
// the old texture number is overwritten, so the surface must have been released first, as
// GR_Surface_Resize does. Returns the id, or -1 when refused.
int GR_Surface_Create(int width, int height, int id) {
    if (!GR_Surface_SizeFits(width, height)) return -1;
    if (id >= 0 && !GR_Surface_Get(id)) return -1;
    // The target first: a device that refuses it leaves no id behind. (Without a device, as before
    // the display starts, the entry waits without one.)
    int texture = GR_Texture_Create(width, height, true);
    if (GR_D3D_Device() && !GR_Texture_Get(texture)) {
        GR_Texture_Free(texture);
        return -1;
    }
    SurfaceEntry* e;
    if (id < 0) {
        Table();
        id = SurfaceIds().Next();
        if (id < 0) {
            g_MainConsole->Output("Out of surface ids: every id from 0 to %d is in use or held by the game\n",
                                  INT_MAX);
            GR_Texture_Free(texture);
            return -1;
        }
        e = static_cast<SurfaceEntry*>(QV_ALLOC(sizeof(SurfaceEntry), true));
        e->id = id;
        Table().Insert(id, e);
    } else {
        e = GR_Surface_Get(id);
    }
    e->texture = texture;
    e->width = width;
    e->height = height;
    // The application surface's size is read from its record, not from the entry, so both must be
    // updated.
    if (id == GR_AppSurface_Id()) {
        GR_AppSurface_Width() = width;
        GR_AppSurface_Height() = height;
    }
    return id;
}

// Leaves the entry in the table with texture -1; the caller deletes it or gives it a new texture.
SurfaceEntry* GR_Surface_Release(int id) {
    SurfaceEntry* e = GR_Surface_Get(id);
    if (!e) return nullptr;
    // A bound surface is unbound by one reset before its texture goes. The loop must stop there,
    // since the reset rewrites g_slots.
    for (int slot : g_slots) {
        if (slot == id) {
            GR_Surface_ResetTarget();
            break;
        }
    }
    if (e->texture >= 0) GR_Texture_Free(e->texture);
    e->texture = -1;
    return e;
}

bool GR_Surface_Free(int id, bool force) {
    if (id == GR_AppSurface_Id() && !force) return false;
    // Queued drawing may still use the texture, so it goes out before the release.
    GR_D3D_Flush();
    GR_Surface_Release(id);
    return Table().Delete(id, kHashFreeValue);
}

bool GR_Surface_Resize(int id, int width, int height) {
    if (!GR_Surface_SizeFits(width, height)) return false;
    GR_D3D_Flush();
    SurfaceEntry* e = GR_Surface_Get(id);
    if (!e) return false;
    int oldWidth = e->width, oldHeight = e->height;
    // If the surface was bound, this resets the target, and the resize does not set it again.
    GR_Surface_Release(id);
    e->texture = -1;
    e->width = e->height = 0;
    if (id == GR_AppSurface_Id()) GR_AppSurface_Width() = GR_AppSurface_Height() = 1;
    if (GR_Surface_Create(width, height, id) >= 0) return true;
    // Refused (the memory cannot hold the new size): the surface keeps its old size, cleared.
    if (GR_Surface_SizeFits(oldWidth, oldHeight)) GR_Surface_Create(oldWidth, oldHeight, id);
    return false;
}

// For the application surface this only notes the size, and true means noted, not resized; a later
// request replaces it. Others are resized at once.
bool GR_Surface_RequestResize(int id, int width, int height) {
    if (!GR_Surface_SizeFits(width, height)) return false;
    if (id == GR_AppSurface_Id()) {
        g_AppSurface.requestedWidth = width;
        g_AppSurface.requestedHeight = height;
        g_AppSurface.resizePending = true;
        return true;
    }
    return GR_Surface_Resize(id, width, height);
}

// The application surface answers from its record even if it has no entry; for the others an
// unknown id gives -1.
int GR_Surface_GetWidth(int id) {
    if (id == GR_AppSurface_Id()) return GR_AppSurface_Width();
    SurfaceEntry* e = GR_Surface_Get(id);
    return e ? e->width : -1;
}

int GR_Surface_GetHeight(int id) {
    if (id == GR_AppSurface_Id()) return GR_AppSurface_Height();
    SurfaceEntry* e = GR_Surface_Get(id);
    return e ? e->height : -1;
}

int GR_Surface_GetTexture(int id) {
    SurfaceEntry* e = GR_Surface_Get(id);
    return e ? e->texture : -1;
}

void GR_Surface_FreeAll() {
    // Release keeps the entries, so the table does not change under the iterator; they go in the
    // Clear below.
    for (HashIterator<SurfaceEntry> it(&Table()); !it.Done(); it.Next()) GR_Surface_Release(it.Key());
    Table().Clear(kHashFreeValue);
    GR_AppSurface_SetId(static_cast<int32_t>(kApplicationSurfaceId));
}

bool GR_Surface_SetTarget(int slot, int id) {
    if (slot < 0 || slot >= kSurfaceSlots || !GR_D3D_Device()) return false;
    // What is queued belongs to the old target, so it is flushed before any switch.
    GR_D3D_Flush();
    SurfaceEntry* e = GR_Surface_Get(id);
    if (!e) return false;
    // Setting the bound surface again saves no frame, so it must not get a reset of its own.
    if (g_slots[slot] == id) return true;
    TextureNode* node = NodeOf(e);
    if (!node || !node->texture || g_frameCount >= kViewStateFrames) return false;
    // Slots 1 and up save nothing themselves; the next reset puts back the ids that the latest
    // slot-0 set saved.
    if (slot != 0) {
        g_slots[slot] = id;
        return GR_D3D_SetTarget(slot, node);
    }
    // Saved while g_slots still names the old surfaces. Set A, then B: the second frame holds A,
    // so one reset returns to A and the next to whatever was bound before A.
    ViewStateFrame& f = g_frames[g_frameCount++];
    for (int i = 0; i < 4; i++) f.viewport[i] = g_Viewport[i];
    f.view[0] = static_cast<int32_t>(g_ViewRect.x);
    f.view[1] = static_cast<int32_t>(g_ViewRect.y);
    f.view[2] = static_cast<int32_t>(g_ViewRect.width);
    f.view[3] = static_cast<int32_t>(g_ViewRect.height);
    f.view[4] = static_cast<int32_t>(g_ViewRect.angle);
    f.mode3D = g_D3DState.mode3D ? 1 : 0;
    f.scriptOrthographic = g_D3DState.scriptOrthographic;
    for (int i = 0; i < kSurfaceSlots; i++) f.slots[i] = g_slots[i];
    if (!GR_D3D_PushTargets()) {
        ShowError("surface stack is full - ensure surface_reset_target() is called for each "
                  "surface_set_target().",
                  false);
        // The device's stack took nothing, so the frame is dropped to keep both stacks at one
        // depth.
        g_frameCount--;
        return false;
    }
    if (!GR_D3D_SetTarget(0, node)) return false;
    GR_D3D_SetViewport(0, 0, e->width, e->height);
    GR_D3D_SetViewProjection(0, 0, static_cast<float>(e->width), static_cast<float>(e->height), 0);
    g_slots[0] = id;
    return true;
}

bool GR_Surface_SetTargetDefault(int id) { return GR_Surface_SetTarget(0, id); }

bool GR_Surface_ResetTarget() {
    if (!GR_D3D_Device()) return false;
    GR_D3D_Flush();
    // The device's stack decides: if it has nothing to pop, the saved state stays as it is.
    if (!GR_D3D_PopTargets()) return false;
    if (g_frameCount == 0) {
        g_slots[0] = -1;
        return false;
    }
    const ViewStateFrame& f = g_frames[--g_frameCount];
    for (int i = 0; i < kSurfaceSlots; i++) g_slots[i] = f.slots[i];
    g_D3DState.mode3D = f.mode3D != 0;
    g_D3DState.scriptOrthographic = f.scriptOrthographic;
    // Called with the slots and the mode flags already back. A hook that returns true has set the
    // projection itself, so neither the saved viewport nor the saved view is used.
    if (g_guiProjection && g_guiProjection()) {
        // the GUI layer put its own projection back
    } else {
        GR_D3D_SetViewport(f.viewport[0], f.viewport[1], f.viewport[2], f.viewport[3]);
        GR_D3D_SetViewProjection(static_cast<float>(f.view[0]), static_cast<float>(f.view[1]),
                                 static_cast<float>(f.view[2]), static_cast<float>(f.view[3]),
                                 static_cast<float>(f.view[4]));
    }
    return true;
}

int GR_Surface_CurrentTarget(int slot) { return slot >= 0 && slot < kSurfaceSlots ? g_slots[slot] : -1; }
// Drops all nested targets at once. The saved view states are discarded, not applied, so the
// viewport and view are left for the caller to set.
void GR_Surface_AbandonTargets() {
    GR_D3D_Flush();
    GR_D3D_PopAllTargets();
    g_frameCount = 0;
    for (int32_t& s : g_slots) s = -1;
}

int GR_Surface_StackDepth() { return g_frameCount; }

bool GR_Surface_Draw(int id, float x, float y) {
    SurfaceEntry* e = GR_Surface_Get(id);
    return e && GR_Texture_Draw(e->texture, x, y);
}

// Takes degrees and passes radians on. An unknown id draws nothing and gives false, as in the
// other draw calls here.
bool GR_Surface_DrawExt(int id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                        double alpha) {
    SurfaceEntry* e = GR_Surface_Get(id);
    return e && GR_Texture_DrawExt(e->texture, 0, 0, x, y, xscale, yscale,
                                   static_cast<float>(angle * kSurfaceDegToRad), colour, alpha);
}

bool GR_Surface_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour,
                              double alpha) {
    SurfaceEntry* e = GR_Surface_Get(id);
    // An entry can have size 0 after a failed resize, and the divisions below need it positive. A
    // surface 64 wide drawn 160 wide gets a scale of 2.5.
    if (!e || width <= 0 || height <= 0 || e->width <= 0 || e->height <= 0) return false;
    return GR_Texture_DrawExt(e->texture, 0, 0, x, y, width / static_cast<float>(e->width),
                              height / static_cast<float>(e->height), 0, colour, alpha);
}

bool GR_Surface_DrawPart(int id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, double alpha) {
    SurfaceEntry* e = GR_Surface_Get(id);
    return e &&
           GR_Texture_DrawPart(e->texture, left, top, width, height, x, y, xscale, yscale, 0, colour, alpha);
}

bool GR_Surface_DrawGeneral(int id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, double alpha) {
    SurfaceEntry* e = GR_Surface_Get(id);
    return e && GR_Texture_DrawGeneral(e->texture, left, top, width, height, x, y, xscale, yscale,
                                       static_cast<float>(angle * kSurfaceDegToRad), c1, c2, c3, c4, alpha);
}

bool GR_Surface_DrawTiled(int id, float x, float y, float xscale, float yscale, bool tileAcross,
                          bool tileDown, float left, float top, float width, float height, uint32_t colour,
                          double alpha) {
    SurfaceEntry* e = GR_Surface_Get(id);
    return e && GR_Texture_DrawTiled(e->texture, 0, 0, x, y, xscale, yscale, tileAcross, tileDown, left, top,
                                     width, height, colour, alpha);
}

// Unlike GR_Surface_FreeAll, this resets no targets: it clears the slots and frames directly and
// frees the textures itself. It does not build a table that was never there.
void Surfaces_ClearState() {
    if (g_table) {
        for (HashIterator<SurfaceEntry> it(g_table); !it.Done(); it.Next()) {
            SurfaceEntry* e = it.Value();
            if (e->texture >= 0) GR_Texture_Free(e->texture);
        }
        g_table->Clear(kHashFreeValue);
    }
    SurfaceIds().Start(0);
    for (int32_t& s : g_slots) s = -1;
    g_frameCount = 0;
    g_AppSurface = AppSurfaceState{};
    GR_AppSurface_SetId(static_cast<int32_t>(kApplicationSurfaceId));
}
