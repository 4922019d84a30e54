/*
 * Draws one frame of the current room and keeps its views up to date. Room_Draw leads: it readies
 * the application surface, moves the views, draws each of them onto that surface or straight to
 * the window, then performs the post-draw event, brings the surface to the window and finishes
 * with the GUI events and the cursor. Within a view, Room_DrawView lays down the backgrounds, then
 * instances, tiles and particles merged by depth, then the foregrounds. Sprites, backgrounds and
 * particles are reached through g_roomDrawHooks, where a null entry simply draws nothing.
 * g_VisibleBounds is shared by all these steps and overwritten as they go.
 */
#include "runtime/room_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/console.h"
#include "foundation/maths.h"
#include "graphics/background.h"
#include "graphics/sprite.h"
#include "platform/gfx.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/d3d_state.h"
#include "render/d3d_transform.h"
#include "render/device_textures.h"
#include "render/draw_state.h"
#include "render/frame.h"
#include "render/matrices.h"
#include "render/state_cache.h"
#include "render/surface.h"
#include "render/texture_table.h"
#include "runtime/event.h"
#include "runtime/frame.h"
#include "runtime/game_file.h"
#include "runtime/input.h"
#include "runtime/instance.h"
#include "runtime/object.h"
#include "runtime/room.h"
#include "runtime/room_change.h"
#include "runtime/run_state.h"
#include "runtime/window_scaling.h"
#include "script/error.h"
#include "script/value.h"

// Set only around the default drawing of an instance's sprite; a draw event runs without it being
// set here.
CInstance* g_DrawingInstance = nullptr;

namespace {

constexpr int kEventDraw = 8;
constexpr int kDrawNormal = 0, kDrawGui = 64, kDrawBeforeView = 72, kDrawAfterView = 73, kDrawBeforeGui = 74,
              kDrawAfterGui = 75, kDrawPre = 76, kDrawPost = 77;
// Particle depths at or below the second value mean that no system is left, which covers the first
// value too. A real depth has to stay above -1e8 to be drawn.
constexpr double kNoParticles = -1e9, kParticlesExhausted = -1e8;

RoomDrawHooks g_roomDrawHooks;

int WindowWidth() { return g_Display.backBufferWidth; }
int WindowHeight() { return g_Display.backBufferHeight; }

VisibleBounds Rect(int w, int h) { return VisibleBounds{0, 0, w, h}; }

// One unit is one pixel with the origin in the window's corner, whatever views the room uses.
void SetWindowView() {
    GR_D3D_SetViewport(0, 0, WindowWidth(), WindowHeight());
    GR_D3D_SetViewProjection(0, 0, static_cast<float>(WindowWidth()), static_cast<float>(WindowHeight()), 0);
}

bool HasDrawEvent(CInstance* inst, int number) {
    return inst->object && inst->object->HasEvent(kEventDraw, number);
}

bool Drawable(const CInstance* inst) { return !inst->i_marked && !inst->i_deactivated && inst->i_visible; }

// The active list is kept by ascending depth; drawing goes from the deepest instance to the nearest,
// and instances of equal depth keep the order in which they joined the list.
CInstance* GroupStart(CInstance* inst) {
    while (inst->prev && inst->prev->depth_key == inst->depth_key) inst = inst->prev;
    return inst;
}
// The list ends with the deepest instance, but of several at that depth the first to join is drawn
// first, hence the walk back to the start of the group.
CInstance* FirstInDrawOrder(CRoom* room) {
    CInstance* last = room->Active()->last;
    return last ? GroupStart(last) : nullptr;
}
// Goes forward inside a group of equal depth, and after its last member back to the start of the
// group before it. With a list of a at depth 0 and b and c at depth 5, the order is b, c, a. It
// reads the instance's own links, so the instance must still be in the list.
CInstance* NextInDrawOrder(CInstance* inst) {
    if (inst->next && inst->next->depth_key == inst->depth_key) return inst->next;
    CInstance* start = GroupStart(inst);
    return start->prev ? GroupStart(start->prev) : nullptr;
}

// The instance to follow: an object's first live instance, or the instance of that id.
CInstance* FollowedInstance(int target) {
    if (target < 0) return nullptr;
    // Numbers below 100000 are object indexes and the rest are instance ids: 3 follows the first
    // live instance of object 3, 100007 that one instance.
    if (target < 100000) {
        CObjectType* object = Object_FindByIndex(target);
        if (!object) return nullptr;
        for (auto* n = object->m_instances.First(); n; n = n->next)
            if (n->item && !n->item->i_marked && !n->item->i_deactivated) return n->item;
        return nullptr;
    }
    CInstance* inst = Instance_FindById(target);
    return inst && !inst->i_marked && !inst->i_deactivated ? inst : nullptr;
}

// One axis of view following: the new position of a view of size `size` at `pos` around p.
float Follow(float pos, float size, int border, float p, int roomSize, int speed) {
    // The view moves only as far as needed to keep p at least `border` inside both edges. With pos
    // 0, size 640 and border 32, p at 620 needs 652, so the view moves to 12; with p at 300 it
    // stays.
    float target = pos;
    // Two borders that fill the view leave no free middle, so p is simply centred: size 640 with
    // border 320 puts the view at p - 320.
    if (2.0f * border >= size)
        target = p - size * 0.5f;
    else if (pos > p - border)
        target = p - border;
    else if (p + border > pos + size)
        target = p + border - size;
    if (target < 0) target = 0;
    // This limit comes after the one at zero and so wins when the view is larger than the room:
    // size 640 in a room of 500 gives -140.
    if (target + size > roomSize) target = roomSize - size;
    // A negative speed means no limit. Otherwise one call moves at most `speed`: from 100 towards
    // 150 at speed 4 it reaches 104. Being applied last, it also slows a view on its way back into
    // the room.
    if (speed >= 0 && std::fabs(target - pos) > speed) target = pos + (target > pos ? speed : -speed);
    return target;
}

// The cap keeps deep items in front of the backgrounds, which Room_DrawView draws at 12000. It
// changes only the depth drawn at, not the order.
void SetItemDepth(float depth) { D3D_SetDepth(std::min(depth, 11000.0f)); }

void DrawTile(const RoomTile& t) {
    if (!g_roomDrawHooks.backgroundExists || !g_roomDrawHooks.backgroundExists(t.background) ||
        !g_roomDrawHooks.backgroundDrawPart)
        return;
    // A negative scale turns the edges round: x 100, width 32 and scale -1 give 100 and 68. They
    // are swapped only for the visibility test; the drawing call below gets the tile's own
    // position and scale.
    float x1 = t.x, x2 = t.x + t.width * t.xscale, y1 = t.y, y2 = t.y + t.height * t.yscale;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const VisibleBounds& b = g_VisibleBounds;
    // Only tiles wholly outside are skipped; one that just touches the edge is still drawn.
    if (x2 < b.left || x1 > b.right || y2 < b.top || y1 > b.bottom) return;
    g_roomDrawHooks.backgroundDrawPart(t.background, static_cast<float>(t.left), static_cast<float>(t.top),
                                       static_cast<float>(t.width), static_cast<float>(t.height), t.x, t.y,
                                       t.xscale, t.yscale, t.blend, t.alpha);
}

void DrawInstance(CInstance* inst) {
    // A draw event replaces the default drawing, so an instance that has one shows its sprite only
    // if the event draws it.
    if (HasDrawEvent(inst, kDrawNormal)) {
        PerformEvent_Instance(inst, inst, kEventDraw, kDrawNormal);
        return;
    }
    int sprite = inst->i_spriteindex;
    if (!g_roomDrawHooks.spriteExists || !g_roomDrawHooks.spriteExists(sprite)) return;
    g_DrawingInstance = inst;
    // An unscaled, unrotated, untinted and opaque sprite takes the simpler call. The blend is
    // compared in its low 24 bits, so the top byte does not matter.
    if (inst->i_imagescalex == 1 && inst->i_imagescaley == 1 && inst->i_imageangle == 0 &&
        (inst->i_imageblend & 0xFFFFFF) == 0xFFFFFF && inst->i_imagealpha == 1) {
        if (g_roomDrawHooks.spriteDrawSimple)
            g_roomDrawHooks.spriteDrawSimple(sprite, Value_TruncInt32(std::floor(inst->i_imageindex)),
                                             inst->i_x, inst->i_y);
    } else if (g_roomDrawHooks.spriteDraw) {
        g_roomDrawHooks.spriteDraw(sprite, Value_TruncInt32(inst->i_imageindex), inst->i_x, inst->i_y,
                                   inst->i_imagescalex, inst->i_imagescaley, inst->i_imageangle,
                                   inst->i_imageblend, inst->i_imagealpha);
    }
    g_DrawingInstance = nullptr;
}

// Instances, tiles and particle systems merged by depth, deepest first; at equal depth instances
// come first, then particle systems, then tiles.
void DrawByDepth(CRoom* room) {
    CInstance* inst = FirstInDrawOrder(room);
    // Tiles are taken in index order, which is depth order only because Room_Draw sorts them
    // before drawing the views.
    int tile = 0, tiles = room->TileCount();
    double pd = g_roomDrawHooks.particleMaxDepth ? g_roomDrawHooks.particleMaxDepth() : kNoParticles;
    // Each turn draws one item, the deepest among the next instance, the next tile and the next
    // particle depth, and the loop ends when all three have run out.
    for (;;) {
        while (inst && !Drawable(inst)) inst = NextInDrawOrder(inst);
        while (tile < tiles && !room->Tile(tile)->visible) tile++;
        bool exhausted = pd <= kParticlesExhausted;
        if (!inst && tile >= tiles && exhausted) break;
        RoomTile* t = tile < tiles ? room->Tile(tile) : nullptr;
        // The two comparisons settle ties: an instance goes first at equal depth, a tile only when
        // it is strictly deeper than the particles. With all three at depth 10, the instance is
        // drawn, then the particles, then the tile.
        if ((inst && pd <= inst->depth_key) || (t && pd < t->depth) || exhausted) {
            // One of the two is present here, because the loop has already ended if both were
            // missing with no particles left. So without a tile there is an instance for the other
            // branch.
            if (t && (!inst || t->depth > inst->depth_key)) {
                SetItemDepth(t->depth);
                DrawTile(*t);
                tile++;
            } else {
                SetItemDepth(inst->depth_key);
                DrawInstance(inst);
                // Looked up only after the drawing, so the instance has to remain linked in the
                // list through its own draw event.
                inst = NextInDrawOrder(inst);
            }
        } else {
            SetItemDepth(static_cast<float>(pd));
            if (g_roomDrawHooks.particleDrawAtDepth) g_roomDrawHooks.particleDrawAtDepth(pd);
            // The hook has to answer with a lower depth or an exhausted one; given the same depth
            // again, the loop would never end.
            pd = g_roomDrawHooks.particleNextDepthBelow ? g_roomDrawHooks.particleNextDepthBelow(pd)
                                                        : kNoParticles;
        }
    }
    // Sends out what is still batched, before the caller changes depth or view.
    GR_D3D_Flush();
}

// Called twice for a view, once on each side of the depth merge; the flag picks which of the
// room's slots belong to this pass.
void DrawBackgrounds(CRoom* room, bool foreground) {
    const VisibleBounds& b = g_VisibleBounds;
    for (int i = 0; i < kRoomSlots; i++) {
        RoomBackground* s = room->GetBackground(i);
        if (!s || !s->visible || s->foreground != foreground) continue;
        if (!g_roomDrawHooks.backgroundExists || !g_roomDrawHooks.backgroundExists(s->index) ||
            !g_roomDrawHooks.backgroundDrawTiled)
            continue;
        g_roomDrawHooks.backgroundDrawTiled(s->index, s->x, s->y, s->xscale, s->yscale, s->tileH, s->tileV,
                                            static_cast<float>(b.left), static_cast<float>(b.top),
                                            static_cast<float>(b.right - b.left),
                                            static_cast<float>(b.bottom - b.top), s->blend, s->alpha);
    }
}

// The application surface's upkeep at the start of a frame.
void KeepAppSurface() {
    // These are references, so the assignments below change the stored surface size itself.
    int32_t& w = GR_AppSurface_Width();
    int32_t& h = GR_AppSurface_Height();
    if (!g_AppSurface.enabled) {
        w = WindowWidth();
        h = WindowHeight();
        // While the surface is switched off its memory is given back, and the stored size follows
        // the window, so code that asks for it still gets a usable size.
        if (GR_Surface_Exists(GR_AppSurface_Id())) GR_Surface_Free(GR_AppSurface_Id(), true);
        GR_AppSurface_SetId(static_cast<int32_t>(kApplicationSurfaceId));
    } else {
        // On the first frame after being switched on again, the surface takes the size saved for
        // it and not the window size stored meanwhile.
        if (!g_AppSurface.wasEnabled && g_AppSurface.savedWidth > 0) {
            w = g_AppSurface.savedWidth;
            h = g_AppSurface.savedHeight;
        }
        if (w <= 0 || h <= 0) {
            // Not sized yet: the game's default window size, else the window's.
            w = g_GameHeader.windowWidth > 0 ? static_cast<int32_t>(g_GameHeader.windowWidth) : WindowWidth();
            h = g_GameHeader.windowHeight > 0 ? static_cast<int32_t>(g_GameHeader.windowHeight)
                                              : WindowHeight();
        }
        int id = GR_AppSurface_Id();
        // Covers both a surface never made and one that has since ceased to exist.
        if (id < 0 || !GR_Surface_Exists(id)) {
            // The window's or the header's size may pass what a render target can be: the surface is
            // stretched to the window anyway, so it takes the nearest size it can have.
            int width = GR_Surface_FitSide(w), height = GR_Surface_FitSide(h);
            GR_AppSurface_SetId(GR_Surface_Create(width, height, -1));
            // The fitted size is stored back, so that the views are laid out for the surface that
            // was really made.
            w = width;
            h = height;
            g_Display.windowedWidth = width;
            g_Display.windowedHeight = height;
            g_MainConsole->Output("Application Surface created: w=%d, h=%d\n", width, height);
        }
        if (g_AppSurface.resizePending) {
            // Lowered before the attempt, so a resize that fails is not tried again at each frame.
            g_AppSurface.resizePending = false;
            // A size the surface cannot have was refused when it was asked; the size is taken only
            // from a resize that made the target.
            if (GR_Surface_Resize(GR_AppSurface_Id(), g_AppSurface.requestedWidth, g_AppSurface.requestedHeight)) {
                w = g_AppSurface.requestedWidth;
                h = g_AppSurface.requestedHeight;
                g_MainConsole->Output("Application Surface resized: w=%d, h=%d\n", w, h);
            }
        }
    }
    g_AppSurface.wasEnabled = g_AppSurface.enabled;
    // Room_Draw and DrawViews go by this copy, so switching the surface on or off in a draw event
    // takes hold at the next frame's upkeep.
    g_AppSurface.active = g_AppSurface.enabled;
}

void DrawViews(CRoom* room) {
    bool active = g_AppSurface.active;
    int appW = active ? GR_AppSurface_Width() : WindowWidth();
    int appH = active ? GR_AppSurface_Height() : WindowHeight();
    // Without views the whole room is fitted to the target, each axis by itself: a room of 1024 by
    // 768 on a surface of 512 by 768 is squeezed to half its width.
    if (!room->m_viewsEnabled) {
        g_Run.currentView = 0;
        GR_D3D_Flush();
        GR_D3D_SetViewport(0, 0, appW, appH);
        GR_D3D_SetViewProjection(0, 0, static_cast<float>(room->m_width), static_cast<float>(room->m_height),
                                 0);
        Room_DrawView(g_VisibleBounds);
        return;
    }
    // Cleared once before the loop; clearing at each view would wipe out those already drawn.
    if (room->m_clearWindowColour) GR_Draw_Clear(Window_StoredColour() & 0xFFFFFF);
    for (int i = 0; i < kRoomSlots; i++) {
        RoomView* v = room->GetView(i);
        if (!v || !v->visible) continue;
        g_Run.currentView = i;
        // A view whose surface does not exist is drawn at its port like any other.
        SurfaceEntry* surface = v->surfaceId >= 0 ? GR_Surface_Get(v->surfaceId) : nullptr;
        bool onSurface = false;
        if (surface) {
            // What was batched belongs to the target set until now, so it goes out before the
            // target changes.
            GR_D3D_Flush();
            // A surface that cannot be set is not reset either, so the stack stays paired.
            onSurface = GR_Surface_SetTarget(0, surface->id);
            GR_D3D_SetViewport(0, 0, surface->width, surface->height);
        } else {
            // Ports are given in the game's own units and scaled to the target. At a scale of 2, a
            // port at 320 with width 320 becomes 640 with width 640.
            GR_D3D_SetViewport(
                ClampToInt(double(v->xport) * g_PortScaleX), ClampToInt(double(v->yport) * g_PortScaleY),
                ClampToInt(double(v->wport) * g_PortScaleX), ClampToInt(double(v->hport) * g_PortScaleY));
        }
        GR_D3D_SetViewProjection(v->xview, v->yview, v->wview, v->hview, v->angle);
        Room_DrawView(g_VisibleBounds);
        if (onSurface) GR_Surface_ResetTarget();
    }
    GR_D3D_Flush();
}

void DrawCursor() {
    int sprite = g_Run.cursorSprite;
    if (!g_roomDrawHooks.spriteExists || !g_roomDrawHooks.spriteExists(sprite) || !g_roomDrawHooks.spriteDraw)
        return;
    // Moves the origin from the corner to the middle of the window, so in a window of 800 by 600 a
    // cursor at (400, 300) lands on the centre.
    gfx::Matrix view;
    view.m[12] = -WindowWidth() / 2.0f;
    view.m[13] = -WindowHeight() / 2.0f;
    view.m[14] = 16000.0f;
    GR_D3D_SetMatrix(0, view);
    // The step counter serves as the frame number, so an animated cursor moves on one frame with
    // each step.
    g_roomDrawHooks.spriteDraw(sprite, static_cast<int>(g_Run.stepCounter),
                               static_cast<float>(g_Input.mouseX), static_cast<float>(g_Input.mouseY), 1, 1,
                               0, 0xFFFFFF, 1.0);
}

} // namespace

void Room_SetDrawHooks(const RoomDrawHooks& hooks) { g_roomDrawHooks = hooks; }
const RoomDrawHooks& Room_DrawHooks() { return g_roomDrawHooks; }

// Leaves g_VisibleBounds at the given bounds, even when there is no room. Marked, deactivated and
// invisible instances get no draw event.
void Room_PerformDrawEvent(const VisibleBounds& bounds, int type, int number) {
    g_VisibleBounds = bounds;
    CRoom* room = Run_CurrentRoom();
    if (!room) return;
    for (CInstance* inst = FirstInDrawOrder(room); inst; inst = NextInDrawOrder(inst))
        if (Drawable(inst) && inst->object && inst->object->HasEvent(type, number))
            PerformEvent_Instance(inst, inst, type, number);
}

// Clears only when the first instance with a pre-draw event turns up, just before that event. The
// result says whether this happened; if not, the clearing is still owed by the caller.
bool Room_PerformPreDraw(const VisibleBounds& bounds, bool clear) {
    g_VisibleBounds = bounds;
    CRoom* room = Run_CurrentRoom();
    if (!room) return false;
    bool cleared = false;
    for (CInstance* inst = FirstInDrawOrder(room); inst; inst = NextInDrawOrder(inst)) {
        if (!Drawable(inst) || !HasDrawEvent(inst, kDrawPre)) continue;
        if (clear && !cleared) {
            GR_Draw_Clear(Window_StoredColour() & 0xFFFFFF);
            cleared = true;
        }
        PerformEvent_Instance(inst, inst, kEventDraw, kDrawPre);
    }
    return cleared;
}

// Moves the views after their followed instances, then rebuilds from the result the mouse map and
// the scale of the ports. The order matters: the map has to hold the positions that will be drawn.
void Room_UpdateViews() {
    CRoom* room = Run_CurrentRoom();
    if (!room) return;
    if (!room->m_viewsEnabled) {
        Window_ClearViewMouseMap();
        return;
    }
    for (int i = 0; i < kRoomSlots; i++) {
        RoomView* v = room->GetView(i);
        if (!v || !v->visible) continue;
        // A view with nothing to follow, or whose target is gone or deactivated, stays where it
        // is.
        CInstance* inst = FollowedInstance(v->object);
        if (!inst) continue;
        inst->EnsureBoundingBox();
        // The position is floored, so an instance moving from 10.2 to 10.8 does not shift the
        // view.
        v->xview = Follow(v->xview, v->wview, v->hborder, std::floor(inst->i_x), room->m_width, v->hspeed);
        v->yview = Follow(v->yview, v->hview, v->vborder, std::floor(inst->i_y), room->m_height, v->vspeed);
    }
    // The limits start the wrong way round, so the first visible port sets all four. With no
    // visible view the widths below come out negative and the scale is 1.
    double left = 999999, top = 999999, right = -999999, bottom = -999999;
    for (int i = 0; i < kRoomSlots; i++) {
        RoomView* v = room->GetView(i);
        // A hidden view still writes an entry, empty and with surface -1, so nothing of its
        // earlier port is left in the map.
        ViewMouseEntry e{};
        e.surface = -1;
        if (v && v->visible) {
            e = ViewMouseEntry{1,
                               v->xview,
                               v->yview,
                               v->wview,
                               v->hview,
                               static_cast<float>(v->xport),
                               static_cast<float>(v->yport),
                               static_cast<float>(v->wport),
                               static_cast<float>(v->hport),
                               v->angle,
                               v->surfaceId};
            left = std::min(left, double(v->xport));
            top = std::min(top, double(v->yport));
            right = std::max(right, double(v->xport) + v->wport);
            bottom = std::max(bottom, double(v->yport) + v->hport);
        }
        Window_SetViewMouseEntry(i, e);
    }
    // A zero-sized union (no visible view, or only empty ports) keeps the ports as they are.
    g_PortScaleX = right - left > 0 ? static_cast<float>(GR_AppSurface_Width() / (right - left)) : 1.0f;
    g_PortScaleY = bottom - top > 0 ? static_cast<float>(GR_AppSurface_Height() / (bottom - top)) : 1.0f;
    // A surface size of zero or less would give ports without extent or turned round, so the scale
    // falls back to 1.
    if (g_PortScaleX <= 0) g_PortScaleX = 1.0f;
    if (g_PortScaleY <= 0) g_PortScaleY = 1.0f;
}

void Room_DrawView(const VisibleBounds& bounds) {
    ProfileScope scope(13);
    g_VisibleBounds = bounds;
    CRoom* room = Run_CurrentRoom();
    if (!room) return;
    // In 3D mode the view is cleared even if the room shows no colour. With neither, nothing is
    // cleared and what earlier drawing left shows through.
    uint32_t flags = (g_D3DState.mode3D ? 2u : 0u) | (room->m_showColour ? 1u : 0u);
    if (flags) GR_D3D_Clear((room->m_colour & 0xFFFFFF) | 0xFF000000u, 1.0f, 0, flags | 6);
    Room_PerformDrawEvent(bounds, kEventDraw, kDrawBeforeView);
    g_VisibleBounds = bounds;
    // Behind the 11000 that SetItemDepth allows at most, so backgrounds lie behind all that the
    // depth merge draws.
    D3D_SetDepth(12000);
    DrawBackgrounds(room, false);
    DrawByDepth(room);
    // Foregrounds come after the merge and nearer than the usual depths; the after-view event
    // follows, nearer still.
    D3D_SetDepth(-12000);
    DrawBackgrounds(room, true);
    D3D_SetDepth(-13000);
    Room_PerformDrawEvent(bounds, kEventDraw, kDrawAfterView);
}

namespace {

// Set while the frame's own draw of the application surface runs under the window view it set.
bool g_underWindowView = false;

// Copies the surface onto the back buffer when that gives the pixels the textured pass would: the
// window view in force, the whole surface onto as many pixels at a whole-pixel place, every channel
// written, nothing but the back buffer as target. One copy costs far less than a textured pass.
bool CopyOntoBackBuffer(int surface, float x, float y, float width, float height) {
    gfx::Device* device = GR_D3D_Device();
    SurfaceEntry* e = GR_Surface_Get(surface);
    TextureNode* node = e ? GR_Texture_Get(e->texture) : nullptr;
    // Any false answer from this function just means that the caller draws the surface as a
    // texture.
    if (!g_underWindowView || !node || !node->surface || GR_Surface_CurrentTarget(0) >= 0) return false;
    // A plain copy neither scales nor blends between pixels, so size and place have to match
    // exactly: a surface 640 wide drawn 641 wide, or at x 0.5, is refused.
    if (width != float(e->width) || height != float(e->height) || x < 0 || y < 0 || x != std::floor(x) ||
        y != std::floor(y) || RenderStateCache::GetRenderState(24) != 15)
        return false;
    int W = WindowWidth(), H = WindowHeight();
    gfx::Viewport viewport;
    device->GetViewport(&viewport);
    // The viewport has to cover the whole window and the target rectangle has to fit inside it,
    // since a copy is not clipped as drawing is.
    if (viewport.x != 0 || viewport.y != 0 || int(viewport.width) != W || int(viewport.height) != H ||
        W != g_Display.backBufferWidth || H != g_Display.backBufferHeight || x + width > W || y + height > H)
        return false;
    gfx::Surface* backBuffer = nullptr;
    if (device->GetRenderTarget(0, &backBuffer) != gfx::kOk || !backBuffer) return false;
    gfx::Rect from{0, 0, e->width, e->height};
    gfx::Rect to{int(x), int(y), int(x) + e->width, int(y) + e->height};
    bool ok = device->StretchRectPart(node->surface, &from, backBuffer, &to, false) == gfx::kOk;
    // Let go whether or not the copy worked.
    backBuffer->Release();
    return ok;
}

} // namespace

void GR_AppSurface_DrawToWindow(int surface, float x, float y, float width, float height, bool keepAspect,
                                bool resetStates) {
    GR_D3D_Flush();
    gfx::Device* device = GR_D3D_Device();
    SurfaceEntry* e = GR_Surface_Get(GR_AppSurface_Id());
    if (!device || !e || e->texture < 0) return;
    float sw = static_cast<float>(GR_Surface_GetWidth(surface)),
          sh = static_cast<float>(GR_Surface_GetHeight(surface));
    // Also keeps the division for the aspect ratio below from meeting a zero.
    if (sw <= 0 || sh <= 0) return;
    if (resetStates) {
        // The states below are set on the device directly, past the cache, so its copy of them is
        // declared out of date here and again after the drawing.
        GR_D3D_InvalidateRenderStateCopy();
        device->SetRenderState(gfx::RS_CULLMODE, 1);
        device->SetRenderState(gfx::RS_ZENABLE, 0);
        device->SetRenderState(gfx::RS_LIGHTING, 0);
        device->SetRenderState(gfx::RS_FOGENABLE, 0);
        device->SetRenderState(gfx::RS_ALPHABLENDENABLE, 0);
        device->SetRenderState(gfx::RS_ALPHATESTENABLE, 0);
        device->SetRenderState(gfx::RS_STENCILENABLE, 0);
    }
    float px = x, py = y, pw = width, ph = height;
    // Fits the surface into the rectangle with even bars. 640 by 480 into 1920 by 1080 has a ratio
    // of 4:3, so the full width would need a height of 1440; the width becomes 1440 instead,
    // starting at 240. Into 1080 by 1920 the height becomes 810, starting at 555.
    if (keepAspect) {
        float a = sw / sh;
        if (width / a < height) {
            ph = (sh / sw) * width;
            py = y + (height - ph) / 2;
        } else if (width / a > height) {
            pw = height * a;
            px = x + (width - pw) / 2;
        }
    }
    // The copy is tried only after the states were reset, with blending off; under a caller's own
    // states it might give other pixels than drawing would.
    if (!resetStates || !CopyOntoBackBuffer(surface, px, py, pw, ph))
        GR_Surface_DrawStretched(surface, px, py, pw, ph, 0xFFFFFF, 1.0);
    GR_D3D_Flush();
    if (resetStates) {
        GR_D3D_InvalidateRenderStateCopy();
        RenderStateCache::FlushAll();
    }
}

void Room_SizeWindow() {
    CRoom* room = Run_CurrentRoom();
    if (!room) return;
    // Kept in 64 bits, so that adding a port's place and width cannot overflow an int.
    int64_t w = room->m_width, h = room->m_height;
    if (room->m_viewsEnabled) {
        // With views, the window reaches to the farthest edge of the visible ports: one ending at
        // 640 and another at 960 give a width of 960. If no view is visible it stays at 8 by 8.
        w = h = 8;
        for (int i = 0; i < kRoomSlots; i++) {
            RoomView* v = room->GetView(i);
            if (!v || !v->visible) continue;
            w = std::max(w, int64_t{v->xport} + v->wport);
            h = std::max(h, int64_t{v->yport} + v->hport);
        }
    }
    int sw = 0, sh = 0;
    const gfx::Backend& b = gfx::CurrentBackend();
    if (b.screenSize) b.screenSize(&sw, &sh);
    // A screen size of 0 means it is not known, and then sets no limit.
    if (sw > 0) w = std::min<int64_t>(w, sw);
    if (sh > 0) h = std::min<int64_t>(h, sh);
    // A window is at least one pixel each way, whatever the room holds.
    int width = ClampToInt(double(std::max<int64_t>(w, 1))), height = ClampToInt(double(std::max<int64_t>(h, 1)));
    // The display is left alone when the size is already right.
    if (width != Window_GetGameWidth() || height != Window_GetGameHeight()) GR_Display_SetSize(width, height);
}

void Room_Draw() {
    ProfileScope scope(12);
    CRoom* room = Run_CurrentRoom();
    if (!room || !GR_D3D_Device()) return;
    // Has to come first: it settles whether the surface is active in this frame and how large it
    // is, and the rest goes by that.
    KeepAppSurface();
    bool active = g_AppSurface.active;
    int W = WindowWidth(), H = WindowHeight();

    SetWindowView();
    g_PortScaleX = g_PortScaleY = 1.0f;
    bool clear = room->m_clearBeforeDraw && active;
    bool owedClear = clear && !Room_PerformPreDraw(Rect(W, H), clear);

    bool onAppSurface = active && GR_Surface_SetTarget(0, GR_AppSurface_Id());
    // Done before drawing, since DrawViews needs the new view positions and port scales, and the
    // depth merge needs sorted tiles.
    Room_UpdateViews();
    room->SortTiles();
    DrawViews(room);
    if (onAppSurface) GR_Surface_ResetTarget();

    // Everything set by the steps above has been reset by now, so a target still on the stack was
    // left there by the game's own drawing. The rest of the frame is dropped.
    if (GR_Surface_StackDepth() > 0) {
        ShowError("Unbalanced surface stack. You MUST use surface_reset_target() for each set.", false);
        // Drop what was left set, so that the next frame starts on the back buffer again.
        GR_Surface_AbandonTargets();
        g_Run.currentView = 0;
        return;
    }

    // From here on drawing is flat on the window. The mode is kept to be restored at the end; the
    // early return above comes before this change and has nothing to undo.
    bool saved3D = g_D3DState.mode3D;
    g_D3DState.mode3D = false;
    SetWindowView();
    gfx::Matrix windowView[2]; // view and projection
    // Kept to find out later whether the post-draw event changed the view, which would rule out
    // the direct copy.
    for (int i = 0; i < 2; i++) windowView[i] = GR_D3D_GetMatrix(i);
    g_PortScaleX = g_PortScaleY = 1.0f;
    // Done when no pre-draw event brought the clearing about. The views are on their own surface
    // by now, so it wipes none of them.
    if (owedClear) GR_D3D_Clear(Window_StoredColour() & 0xFFFFFF, 1.0f, 0, 1);
    Room_PerformDrawEvent(Rect(W, H), kEventDraw, kDrawPost);

    if (active && g_AppSurface.autoDraw) {
        // The window view still in force (the post-draw event may have changed it) and no world transform.
        gfx::Matrix identity;
        g_underWindowView = std::memcmp(GR_D3D_GetMatrix(2).m, identity.m, sizeof identity.m) == 0;
        for (int i = 0; i < 2; i++)
            g_underWindowView = g_underWindowView &&
                                std::memcmp(GR_D3D_GetMatrix(i).m, windowView[i].m, sizeof identity.m) == 0;
        GR_AppSurface_DrawToWindow(GR_AppSurface_Id(), 0, 0, static_cast<float>(W), static_cast<float>(H),
                                   g_Display.keepAspect, true);
        // Lowered at once, so that calls from elsewhere to GR_AppSurface_DrawToWindow do not take
        // the direct copy.
        g_underWindowView = false;
    }

    // Read before the first mode switch and written back after the second, so neither switch has a
    // say in its final value.
    bool savedPerspective = g_D3DState.perspective;
    D3D_SetMode(false);
    D3D_SetDepth(0);
    g_Gui.drawing = true;
    Room_SetGUIProjection();
    // Taken by value, because g_VisibleBounds may change while events run. All three GUI events
    // start from the same bounds.
    VisibleBounds gui = g_VisibleBounds;
    Room_PerformDrawEvent(gui, kEventDraw, kDrawBeforeGui);
    Room_PerformDrawEvent(gui, kEventDraw, kDrawGui);
    Room_PerformDrawEvent(gui, kEventDraw, kDrawAfterGui);
    g_Gui.drawing = false;

    // Last of all, so the cursor lies over the GUI as well.
    DrawCursor();

    // Back to 3D through the mode switch, which also turns hidden surfaces on again.
    D3D_SetMode(saved3D);
    g_D3DState.perspective = savedPerspective;
    g_Run.currentView = 0;
}

// Each function looks its sprite or background up at the time of the call, so one deleted
// meanwhile draws nothing.
RoomDrawHooks Room_DefaultDrawHooks() {
    RoomDrawHooks h;
    h.spriteExists = Sprite_Exists;
    h.spriteDraw = [](int sprite, int frame, float x, float y, float xs, float ys, float angle,
                      uint32_t colour, double alpha) {
        if (CSprite* s = Sprite_Get(sprite)) s->Draw(frame, x, y, xs, ys, angle, colour, alpha);
    };
    h.spriteDrawSimple = [](int sprite, int frame, float x, float y) {
        if (CSprite* s = Sprite_Get(sprite)) s->DrawSimple(frame, x, y);
    };
    h.backgroundExists = Background_Exists;
    h.backgroundDrawTiled = [](int index, float x, float y, float xs, float ys, bool across, bool down,
                               float l, float t, float w, float hgt, uint32_t colour, double alpha) {
        if (CBackground* b = Background_Get(index))
            b->DrawTiled(x, y, xs, ys, across, down, l, t, w, hgt, colour, alpha);
    };
    h.backgroundDrawPart = [](int index, float left, float top, float w, float hgt, float x, float y,
                              float xs, float ys, uint32_t colour, double alpha) {
        if (CBackground* b = Background_Get(index))
            b->DrawPart(left, top, w, hgt, x, y, xs, ys, colour, alpha);
    };
    // Particle systems join the depth merge once they exist.
    return h;
}

void RoomDraw_Install() {
    RoomDrawHooks h = Room_DefaultDrawHooks();
    // Keep a particle seam someone filled already.
    h.particleMaxDepth = g_roomDrawHooks.particleMaxDepth;
    h.particleNextDepthBelow = g_roomDrawHooks.particleNextDepthBelow;
    h.particleDrawAtDepth = g_roomDrawHooks.particleDrawAtDepth;
    // Replaces the whole set, so the particle entries copied over above are the only earlier ones
    // that remain.
    g_roomDrawHooks = h;
    StepHooks step = Frame_StepHooks();
    // Rooms_InstallHooks sets the same function, so the order of the two makes no difference to
    // this entry.
    step.roomDraw = Room_Draw;
    Frame_SetStepHooks(step);
}

// Besides the draw hooks, gives the game file its means of making textures, so this belongs before
// any loading that is to create them.
void RoomDraw_ConnectToDevice() {
    RoomDraw_Install();
    GameFile_SetTextureCreator(GR_Texture_CreateFromFileData);
    GameFile_SetTexturePageLoader(GR_TPage_Load);
}
