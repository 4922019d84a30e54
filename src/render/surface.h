// Surfaces: off-screen pictures (render-target textures of the texture table) under ids, the
// application surface the room is drawn into, and the surface targets with the view state each set
// saves and each reset restores.
#pragma once

#include <cstdint>

#include "foundation/containers.h"

struct SurfaceEntry {
    int32_t id;
    int32_t texture; // -1 while it has none
    int32_t width;
    int32_t height;
};

// The application surface's settings; its id and size are the run state's (g_Run).
struct AppSurfaceState {
    bool enabled = true;
    bool active = true; // `enabled` as the current frame took it
    bool autoDraw = true;
    bool wasEnabled = true; // `enabled` of the previous frame
    int32_t savedWidth = -1, savedHeight = -1;
    bool resizePending = false;
    int32_t requestedWidth = -1, requestedHeight = -1;
};
extern AppSurfaceState g_AppSurface;

constexpr int kSurfaceSlots = 4;
constexpr int kViewStateFrames = 36;

// The application surface's id until the game first uses it.
constexpr uint32_t kApplicationSurfaceId = 0xfeeedead;

// Where the application surface's id and size live (the run state's record; a record of the surface
// layer's own, from its start values, until the run state gives it and after an empty one).
struct AppSurfaceRecord {
    uint32_t* id = nullptr;
    int32_t* width = nullptr;
    int32_t* height = nullptr;
};
void GR_AppSurface_SetRecord(const AppSurfaceRecord& record);
// The record given (all null while the surface layer keeps its own).
AppSurfaceRecord GR_AppSurface_Record();
int32_t GR_AppSurface_Id();
void GR_AppSurface_SetId(int32_t id);
int32_t& GR_AppSurface_Width();
int32_t& GR_AppSurface_Height();
// application_surface_enable, application_surface_draw_enable, application_surface_is_enabled.
void GR_AppSurface_Enable(bool on);
void GR_AppSurface_DrawEnable(bool on);
bool GR_AppSurface_IsEnabled();

SurfaceEntry* GR_Surface_Get(int id);
bool GR_Surface_Exists(int id);
// Whether a surface of that size can be made: a render target is 1 to kMaxRenderTargetSize a side.
bool GR_Surface_SizeFits(int width, int height);
// A side brought into what a surface can have (the application surface follows the window's size).
int GR_Surface_FitSide(int side);
// The count surface ids come from (foundation/id_space.h).
class IdSpace;
IdSpace& GR_Surface_IdSpace();
// -1 for a size that does not fit, an id without an entry, or a device that refuses the target: a
// surface that exists is always one that can be drawn into. Without an id (-1) the surface takes the
// next id of the count; -1, with a console line, when every id is in use or held.
int GR_Surface_Create(int width, int height, int id);
SurfaceEntry* GR_Surface_Release(int id);
bool GR_Surface_Free(int id, bool force);
// False, with the surface as it was, for a size that does not fit.
bool GR_Surface_Resize(int id, int width, int height);
// surface_resize: the application surface is only marked and resized by the next frame; a size that
// does not fit is refused (false) for it too.
bool GR_Surface_RequestResize(int id, int width, int height);
int GR_Surface_GetWidth(int id);
int GR_Surface_GetHeight(int id);
int GR_Surface_GetTexture(int id);
void GR_Surface_FreeAll();

bool GR_Surface_SetTarget(int slot, int id);
bool GR_Surface_SetTargetDefault(int id);
bool GR_Surface_ResetTarget();
// The surface a slot draws into (-1: none, the back buffer for slot 0).
int GR_Surface_CurrentTarget(int slot);
// Drops every set left at the end of a frame: back to the back buffer, no surface in any slot.
void GR_Surface_AbandonTargets();
// Frames on the view-state stack: one per slot-0 set not yet reset.
int GR_Surface_StackDepth();

bool GR_Surface_Draw(int id, float x, float y);
bool GR_Surface_DrawExt(int id, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                        double alpha);
bool GR_Surface_DrawStretched(int id, float x, float y, float width, float height, uint32_t colour,
                              double alpha);
bool GR_Surface_DrawPart(int id, float left, float top, float width, float height, float x, float y,
                         float xscale, float yscale, uint32_t colour, double alpha);
bool GR_Surface_DrawGeneral(int id, float left, float top, float width, float height, float x, float y,
                            float xscale, float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, double alpha);
bool GR_Surface_DrawTiled(int id, float x, float y, float xscale, float yscale, bool tileAcross,
                          bool tileDown, float left, float top, float width, float height, uint32_t colour,
                          double alpha);

// The table by id (global table slot 5).
void Surfaces_Build();
void Surfaces_TearDown();
Hash<SurfaceEntry>* Surfaces_Table();
// Back to the start of a run (between two runs, and tests): every surface freed, the counter and the
// targets reset.
void Surfaces_ClearState();

// While the GUI layer draws, a popped target gets the GUI projection back instead of the saved view:
// the hook answers whether it did. The window-scaling layer's, filled by app/'s start-up.
using GuiProjectionHook = bool (*)();
void GR_SetGuiProjectionHook(GuiProjectionHook restore);
GuiProjectionHook GR_GuiProjectionHook();
