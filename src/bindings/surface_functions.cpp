// Surfaces, their drawing, copies, pixels and pictures, and pictures and pixels of the screen.
#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "bindings/graphics_routines.h"
#include "foundation/memory.h"
#include "render/d3d_device.h"
#include "render/draw_state.h"
#include "render/png_write.h"
#include "render/readback.h"
#include "render/surface.h"
#include "render/texture_table.h"
#include "runtime/instance.h"
#include "runtime/run_state.h"
#include "runtime/window_scaling.h"
#include "script/error.h"

namespace {

// Turns script arguments into calls on the GR_ layer, for surfaces and for the screen. Drawing,
// copying, reading and saving a surface begin with UsedSurface and stop on a negative id; the
// other arguments are converted on the way into the GR_ call. Saving takes a longer path: the
// rectangle is clipped, pixels are read into an allocated block, red and blue are swapped, the PNG
// is written and the block is freed. Screen saves measure the surface being drawn into when there
// is one, so their outcome depends on the target set before them.
constexpr uint32_t kSurfaceWhite = 0xFFFFFF;

// The rounded id of an existing surface, else -1 with the report.
int UsedSurface(int argc, const VMValue* args, int i) {
    int id = ArgRound(argc, args, i);
    if (!GR_Surface_Exists(id)) {
        ReportRuntimeError("Trying to use non-existing surface.", false);
        // Zero is a usable id, so callers have to test for a negative number, not for zero. The
        // report has been made by then, and they only need to stop.
        return -1;
    }
    return id;
}

// Gives the tiled draws the area to cover. Without a current room both sides are 0, so the callers
// need no check of their own.
void RoomExtent(float* w, float* h) {
    InstanceRoom* room = InstanceRoom_Current();
    *w = room ? static_cast<float>(room->Width()) : 0.0f;
    *h = room ? static_cast<float>(room->Height()) : 0.0f;
}

// Device order (blue lowest) to the PNG writer's (red lowest).
void SwapRedBlue(uint32_t* pixels, int width, int rows) {
    // Works on bytes 0 and 2 of each four-byte pixel and leaves green and alpha where they are.
    // With the lowest byte first in memory, 0xFF112233 becomes 0xFF332211. A second call would
    // undo the first, so it must run exactly once before the file is written.
    auto* bytes = reinterpret_cast<uint8_t*>(pixels);
    // Both factors are widened before they are multiplied, so the pixel count is not computed in
    // int.
    for (size_t i = 0; i < size_t(width) * size_t(rows); i++) std::swap(bytes[i * 4], bytes[i * 4 + 2]);
}

// Forces the top byte to 255 and keeps the colour: 0x00112233 becomes 0xFF112233. Only the screen
// path uses it, as a surface's own alpha belongs in its picture.
void SetAlphaOpaque(uint32_t* pixels, int width, int rows) {
    for (size_t i = 0; i < size_t(width) * size_t(rows); i++) pixels[i] |= 0xFF000000u;
}

// Cuts (x, y, w, h) to 0, 0, limitW, limitH; false when nothing is left. In 64 bits: the numbers come
// from games, INT32_MIN for a NaN.
bool Clip(int limitW, int limitH, int* x, int* y, int* w, int* h) {
    // A negative start moves to 0 while the far edge stays put, so the size shrinks by the part
    // cut off. With x = -10, w = 50 and limitW = 100, left is 0 and right is 40, which gives x = 0
    // and w = 40.
    int64_t left = std::max<int64_t>(*x, 0), top = std::max<int64_t>(*y, 0);
    // The start is widened before the size is added, because in int a large x plus a large w could
    // overflow before the limit is applied.
    int64_t right = std::min<int64_t>(int64_t(*x) + *w, limitW),
            bottom = std::min<int64_t>(int64_t(*y) + *h, limitH);
    // A zero or negative size, or a rectangle wholly outside, ends here with the caller's four
    // values untouched. They are overwritten only on success, when both sides are at least 1.
    if (right - left < 1 || bottom - top < 1) return false;
    *x = int(left), *y = int(top), *w = int(right - left), *h = int(bottom - top);
    return true;
}

// The size of what the screen members read: the surface being drawn into, else the back buffer.
void ScreenSize(int* w, int* h) {
    // Asked anew on each call, since the target can change between two script calls.
    SurfaceEntry* e = GR_Surface_Get(GR_Surface_CurrentTarget(0));
    *w = e ? e->width : g_Display.backBufferWidth;
    *h = e ? e->height : g_Display.backBufferHeight;
}

// The coordinates are relative to what ScreenSize measures. An empty rectangle or a failed read
// writes no file and makes no report here.
void SaveScreen(const char* name, int x, int y, int w, int h) {
    int sw, sh;
    ScreenSize(&sw, &sh);
    if (!Clip(sw, sh, &x, &y, &w, &h)) return;
    // The width and height go in by address and may come back changed, so the steps below must use
    // w and h as they stand after this call, not the clipped values.
    uint32_t* pixels = GR_D3D_ReadScreenPixels(sw, sh, x, y, &w, &h);
    if (!pixels) return;
    SwapRedBlue(pixels, w, h);
    SetAlphaOpaque(pixels, w, h);
    write_png_file(name, reinterpret_cast<const uint8_t*>(pixels), w, h);
    // The block belongs to this function once the read succeeds, and it goes back to the same
    // memory manager after the writer is done with it.
    MemoryManager::Free(pixels);
}

// The rectangle is kept inside the surface: a read past its edges would only give empty pixels, and
// a huge one would ask for a block of that size.
void SaveSurface(int id, const char* name, int x, int y, int w, int h) {
    SurfaceEntry* e = GR_Surface_Get(id);
    TextureNode* node = GR_Texture_Get(GR_Surface_GetTexture(id));
    // The order of the tests matters: Clip is given e->width and e->height, so the entry has to be
    // known to exist first. Clip also changes x, y, w and h for the read below.
    if (!e || !node || !Clip(e->width, e->height, &x, &y, &w, &h)) return;
    uint32_t* pixels = GR_D3D_ReadTexturePixels(node, x, y, w, h);
    if (!pixels) return;
    SwapRedBlue(pixels, w, h);
    // The alpha bytes are written as they were read, so transparent parts of a surface stay
    // transparent in the picture, unlike in SaveScreen.
    write_png_file(name, reinterpret_cast<const uint8_t*>(pixels), w, h);
    MemoryManager::Free(pixels);
}

// A surface pixel with alpha in the top byte and red lowest; 0 outside the surface.
uint32_t SurfacePixel(int argc, const VMValue* args) {
    int id = UsedSurface(argc, args, 0);
    // A missing surface was already reported and reads as 0, the same value as a point outside.
    if (id < 0) return 0;
    SurfaceEntry* e = GR_Surface_Get(id);
    int x = NarrowRound(ArgReal(argc, args, 1)), y = NarrowRound(ArgReal(argc, args, 2));
    // The last valid column is width - 1: on a surface 64 wide, x = 63 is read and x = 64 gives 0.
    // No report is made for a point outside.
    if (!e || x < 0 || y < 0 || x >= e->width || y >= e->height) return 0;
    return GR_Surface_GetPixel(id, x, y);
}

// The script's point is rounded first and then mapped through the current view, because
// GR_Draw_GetPixel is given the mapped position and not the room position.
uint32_t ScreenPixel(int argc, const VMValue* args) {
    int px = 0, py = 0;
    Window_MapPointToView(g_Run.currentView, static_cast<float>(ArgRound(argc, args, 0)),
                          static_cast<float>(ArgRound(argc, args, 1)), &px, &py);
    return GR_Draw_GetPixel(px, py);
}

// True when argument i holds a non-empty name, which is then in holder. Null and empty text both
// give false, and the callers make the report because its wording differs.
bool NameGiven(int argc, const VMValue* args, int i, std::string* holder) {
    const char* name = ArgText(argc, args, i, holder);
    if (name && *name) {
        // ArgText may answer with a pointer into holder or with one to text kept elsewhere. Only
        // the second case needs copying; afterwards the caller can rely on holder alone.
        if (name != holder->c_str()) *holder = name;
        return true;
    }
    return false;
}

} // namespace

// A size that cannot be made answers -1 like a failed creation: 0 is a surface id. Sides are tested
// after rounding (outside the int range they round to its lowest end): 0.4, 16384 and 1e12 are no
// surface the device can draw into.
QV_BUILTIN(F_SurfaceCreate) {
    double w = ArgReal(argc, args, 0), h = ArgReal(argc, args, 1);
    int width = RoundToInt(w), height = RoundToInt(h);
    // Written as a negated comparison so that a NaN is refused too: NaN > 0 is false, and so is
    // NaN <= 0. The unrounded values are tested for sign and the rounded ones for size.
    if (!(w > 0) || !(h > 0) || !GR_Surface_SizeFits(width, height)) {
        ReportRuntimeError("Invalid surface dimensions", false);
        ReturnReal(result, -1);
        return;
    }
    ReturnReal(result, GR_Surface_Create(width, height, -1));
}

// Answers -1 like a refused creation, so a script that tests the id sees a failure.
QV_BUILTIN(F_SurfaceCreateExt) {
    ReportRuntimeError("surface_create_ext() not supported", false);
    ReturnReal(result, -1);
}

QV_BUILTIN(F_SurfaceResize) {
    if (argc != 3) {
        ReportRuntimeError("Invalid argument count", false);
        return;
    }
    // Strict about types, unlike the members that convert through the Arg helpers: a value of
    // another kind is reported, not converted. It also has to come before the reads of val below.
    if (args[0].kind != VALUE_REAL || args[1].kind != VALUE_REAL || args[2].kind != VALUE_REAL) {
        ReportRuntimeError("Invalid arguments", false);
        return;
    }
    double w = args[1].val, h = args[2].val;
    // Sizes are cut, not rounded as in F_SurfaceCreate: 99.7 gives 99 here and 100 there.
    int id = Value_TruncInt32(args[0].val), width = Value_TruncInt32(w), height = Value_TruncInt32(h);
    if (!(w > 0) || !(h > 0) || !GR_Surface_SizeFits(width, height)) {
        ReportRuntimeError("Invalid surface dimensions", false);
        return;
    }
    // Tested ahead of the existence check, so a request for the application surface is accepted
    // whether or not the surface exists at this moment. The 1 means the request was taken, not
    // that the size has changed.
    if (id == GR_AppSurface_Id()) {
        GR_Surface_RequestResize(id, width, height); // the next frame resizes it
        ReturnReal(result, 1);
        return;
    }
    if (!GR_Surface_Exists(id)) {
        ReportRuntimeError("Surface does not exist", false);
        return;
    }
    // The result is written only when the resize succeeds; on the failing paths it keeps what it
    // held on entry.
    if (GR_Surface_Resize(id, width, height)) ReturnReal(result, 1);
}

QV_BUILTIN(F_SurfaceFree) { GR_Surface_Free(ArgRound(argc, args, 0), false); }
QV_BUILTIN(F_SurfaceExists) { ReturnReal(result, GR_Surface_Exists(ArgRound(argc, args, 0)) ? 1 : 0); }
QV_BUILTIN(F_SurfaceGetWidth) { ReturnReal(result, GR_Surface_GetWidth(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_SurfaceGetHeight) { ReturnReal(result, GR_Surface_GetHeight(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_SurfaceGetTexture) {
    ReturnTextureValue(result, GR_Surface_GetTexture(ArgRound(argc, args, 0)));
}

QV_BUILTIN(F_SurfaceSetTarget) {
    ReturnReal(result, GR_Surface_SetTargetDefault(ArgRound(argc, args, 0)) ? 1 : 0);
}
QV_BUILTIN(F_SurfaceSetTargetExt) {
    ReturnReal(result, GR_Surface_SetTarget(ArgRound(argc, args, 0), ArgRound(argc, args, 1)) ? 1 : 0);
}
QV_BUILTIN(F_SurfaceResetTarget) { ReturnReal(result, GR_Surface_ResetTarget() ? 1 : 0); }

// The plain draw passes just the position. The other forms add scale, size or region, and where
// the script gives no colour they use kSurfaceWhite with the current draw alpha.
QV_BUILTIN(F_DrawSurface) {
    int id = UsedSurface(argc, args, 0);
    if (id >= 0) GR_Surface_Draw(id, ArgSingle(argc, args, 1), ArgSingle(argc, args, 2));
}
QV_BUILTIN(F_DrawSurfaceExt) {
    int id = UsedSurface(argc, args, 0);
    if (id >= 0)
        GR_Surface_DrawExt(id, ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                           ArgSingle(argc, args, 4), ArgSingle(argc, args, 5), ArgColour(argc, args, 6),
                           ArgSingle(argc, args, 7));
}
QV_BUILTIN(F_DrawSurfaceStretched) {
    int id = UsedSurface(argc, args, 0);
    if (id >= 0)
        GR_Surface_DrawStretched(id, ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                                 ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), kSurfaceWhite,
                                 GR_Draw_GetAlpha());
}
QV_BUILTIN(F_DrawSurfaceStretchedExt) {
    int id = UsedSurface(argc, args, 0);
    if (id >= 0)
        GR_Surface_DrawStretched(id, ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                                 ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgColour(argc, args, 5),
                                 ArgSingle(argc, args, 6));
}
// Same call as the Ext form, with both scales fixed at 1 and the colour and alpha filled in here.
QV_BUILTIN(F_DrawSurfacePart) {
    int id = UsedSurface(argc, args, 0);
    if (id >= 0)
        GR_Surface_DrawPart(id, ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                            ArgSingle(argc, args, 4), ArgSingle(argc, args, 5), ArgSingle(argc, args, 6),
                            1.0f, 1.0f, kSurfaceWhite, GR_Draw_GetAlpha());
}
QV_BUILTIN(F_DrawSurfacePartExt) {
    int id = UsedSurface(argc, args, 0);
    if (id >= 0)
        GR_Surface_DrawPart(id, ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                            ArgSingle(argc, args, 4), ArgSingle(argc, args, 5), ArgSingle(argc, args, 6),
                            ArgSingle(argc, args, 7), ArgSingle(argc, args, 8), ArgColour(argc, args, 9),
                            ArgSingle(argc, args, 10));
}
// Takes four colours, arguments 10 to 13, and one alpha, argument 14, shared by them.
QV_BUILTIN(F_DrawSurfaceGeneral) {
    int id = UsedSurface(argc, args, 0);
    if (id >= 0)
        GR_Surface_DrawGeneral(id, ArgSingle(argc, args, 1), ArgSingle(argc, args, 2),
                               ArgSingle(argc, args, 3), ArgSingle(argc, args, 4), ArgSingle(argc, args, 5),
                               ArgSingle(argc, args, 6), ArgSingle(argc, args, 7), ArgSingle(argc, args, 8),
                               ArgSingle(argc, args, 9), ArgColour(argc, args, 10), ArgColour(argc, args, 11),
                               ArgColour(argc, args, 12), ArgColour(argc, args, 13),
                               ArgSingle(argc, args, 14));
}
// The room's extent is handed over with 0, 0 before it, so the id has to be checked first but a
// missing room needs no branch.
QV_BUILTIN(F_DrawSurfaceTiled) {
    int id = UsedSurface(argc, args, 0);
    if (id < 0) return;
    float w, h;
    RoomExtent(&w, &h);
    GR_Surface_DrawTiled(id, ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), 1.0f, 1.0f, true, true, 0.0f,
                         0.0f, w, h, kSurfaceWhite, GR_Draw_GetAlpha());
}
QV_BUILTIN(F_DrawSurfaceTiledExt) {
    int id = UsedSurface(argc, args, 0);
    if (id < 0) return;
    float w, h;
    RoomExtent(&w, &h);
    GR_Surface_DrawTiled(id, ArgSingle(argc, args, 1), ArgSingle(argc, args, 2), ArgSingle(argc, args, 3),
                         ArgSingle(argc, args, 4), true, true, 0.0f, 0.0f, w, h, ArgColour(argc, args, 5),
                         ArgSingle(argc, args, 6));
}

// Masks off the alpha: 0x80112233 is returned as 0x112233. The Ext form keeps all 32 bits, and the
// word is unsigned, so opaque black is 4278190080 there.
QV_BUILTIN(F_SurfaceGetPixel) { ReturnReal(result, SurfacePixel(argc, args) & 0xFFFFFF); }
QV_BUILTIN(F_SurfaceGetPixelExt) { ReturnReal(result, SurfacePixel(argc, args)); }
QV_BUILTIN(F_DrawGetPixel) { ReturnReal(result, ScreenPixel(argc, args) & 0xFFFFFF); }
QV_BUILTIN(F_DrawGetPixelExt) { ReturnReal(result, ScreenPixel(argc, args)); }

// The destination comes first and the source is argument 3. Each is checked in turn, so when both
// are missing only the destination is reported.
QV_BUILTIN(F_SurfaceCopy) {
    int dst = UsedSurface(argc, args, 0);
    if (dst < 0) return;
    int src = UsedSurface(argc, args, 3);
    if (src < 0) return;
    GR_Surface_Copy(dst, ArgRound(argc, args, 1), ArgRound(argc, args, 2), src);
}
QV_BUILTIN(F_SurfaceCopyPart) {
    int dst = UsedSurface(argc, args, 0);
    if (dst < 0) return;
    int src = UsedSurface(argc, args, 3);
    if (src < 0) return;
    GR_Surface_CopyPart(dst, ArgRound(argc, args, 1), ArgRound(argc, args, 2), src, ArgRound(argc, args, 4),
                        ArgRound(argc, args, 5), ArgRound(argc, args, 6), ArgRound(argc, args, 7));
}

QV_BUILTIN(F_SurfaceSave) {
    int id = UsedSurface(argc, args, 0);
    if (id < 0) return;
    std::string name;
    if (!NameGiven(argc, args, 1, &name)) {
        ReportRuntimeError("Trying to save surface to empty image file name.", false);
        return;
    }
    // The full size passes through Clip unchanged, which lets the whole and the partial save share
    // one path.
    SaveSurface(id, name.c_str(), 0, 0, GR_Surface_GetWidth(id), GR_Surface_GetHeight(id));
}
QV_BUILTIN(F_SurfaceSavePart) {
    int id = UsedSurface(argc, args, 0);
    if (id < 0) return;
    std::string name;
    if (!NameGiven(argc, args, 1, &name)) {
        ReportRuntimeError("Trying to save surface to empty image file name.", false);
        return;
    }
    SaveSurface(id, name.c_str(), ArgRound(argc, args, 2), ArgRound(argc, args, 3), ArgRound(argc, args, 4),
                ArgRound(argc, args, 5));
}

QV_BUILTIN(F_ScreenSave) {
    std::string name;
    if (!NameGiven(argc, args, 0, &name)) {
        ReportRuntimeError("Trying to save screen to empty image file name.", false);
        return;
    }
    int w, h;
    // Measured here only to ask for the whole picture; SaveScreen measures again and clips against
    // its own figures.
    ScreenSize(&w, &h);
    SaveScreen(name.c_str(), 0, 0, w, h);
}
QV_BUILTIN(F_ScreenSavePart) {
    std::string name;
    if (!NameGiven(argc, args, 0, &name)) {
        ReportRuntimeError("Trying to save screen to empty image file name.", false);
        return;
    }
    SaveScreen(name.c_str(), ArgRound(argc, args, 1), ArgRound(argc, args, 2), ArgRound(argc, args, 3),
               ArgRound(argc, args, 4));
}
