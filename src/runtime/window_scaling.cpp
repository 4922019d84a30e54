/*
 * Converts points between the window, the application surface, the views and the room, and sets
 * the matrices for drawing the GUI. The conversions start from the rectangle that the application
 * surface takes up in the window. Mouse queries then go through the shared view map, whose entries
 * must be set beforehand, and fall back to scaling over the whole room. The GUI calls store their
 * settings in g_Gui, from which Room_SetGUIMatrix derives the view matrix, its inverse and the
 * visible bounds; a new size or scale set while the GUI is being drawn takes effect at once.
 */
#include "runtime/window_scaling.h"

#include <cmath>
#include <cstring>

#include "foundation/maths.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/matrices.h"
#include "render/surface.h"
#include "runtime/input.h"
#include "runtime/instance.h"
#include "runtime/run_state.h"

ViewMouseMap g_ViewMouseMap;
// Surface pixels per unit of port coordinates; MapThroughEntry divides by them and refuses to map
// when either is 0 or less.
float g_PortScaleX = 1.0f, g_PortScaleY = 1.0f;
GuiSettings g_Gui;

namespace {

// Marks an offset as not given; it then counts as 0. The value is a power of two, which a float
// holds exactly, so comparing with it is reliable.
constexpr float kNoOffset = 2147483648.0f;
uint32_t g_windowColour = 0xFF000000u;

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
int Nearest(double v) { return ClampToInt(std::round(v)); }

struct Point {
    int x, y;
};

// A point relative to the application area's top-left through one entry; false when the entry
// cannot map it (unused, a zero port, or an application area with no width or height).
bool MapThroughEntry(int index, int mx, int my, const AppRect& area, Point* out) {
    if (index < 0 || index >= kViewMouseEntries) return false;
    const ViewMouseEntry& e = g_ViewMouseMap.entries[index];
    if (!e.inUse || e.portWidth == 0 || e.portHeight == 0) return false;
    // The borders are equal on both sides, so twice the near one is taken off.
    double areaW = g_Display.clientWidth - 2.0 * area.x1, areaH = g_Display.clientHeight - 2.0 * area.y1;
    if (areaW <= 0 || areaH <= 0 || g_PortScaleX <= 0 || g_PortScaleY <= 0) return false;
    // Goes from window to surface to port, then scales port to view. With an area 1280 wide, a
    // surface of 640 and a port scale of 1, mx 300 becomes 150; a port at 100 leaves 50, and a
    // view of 320 in a port of 640 makes that 25, added to the view's x.
    double X = std::trunc(mx * (GR_AppSurface_Width() / areaW) / g_PortScaleX) - std::trunc(double(e.portX));
    double Y = std::trunc(my * (GR_AppSurface_Height() / areaH) / g_PortScaleY) - std::trunc(double(e.portY));
    double fx = static_cast<double>(X) * e.viewWidth / e.portWidth;
    double fy = static_cast<double>(Y) * e.viewHeight / e.portHeight;
    if (std::fabs(e.angle) < 0.01f) {
        *out = Point{Nearest(e.viewX + fx), Nearest(e.viewY + fy)};
        return true;
    }
    // Turns the point about the view's centre by the negated angle. At 90 degrees, a point 10 to
    // the right of the centre lands 10 below it.
    double b = -e.angle * 3.1415927 / 180.0;
    double dx = fx - e.viewWidth / 2.0, dy = fy - e.viewHeight / 2.0;
    out->x = Nearest(e.viewX + e.viewWidth / 2.0 + std::cos(b) * dx + std::sin(b) * dy);
    out->y = Nearest(e.viewY + e.viewHeight / 2.0 - std::sin(b) * dx + std::cos(b) * dy);
    return true;
}

bool Contains(const ViewMouseEntry& e, const Point& p) {
    return e.viewX <= p.x && p.x < e.viewX + e.viewWidth && e.viewY <= p.y && p.y < e.viewY + e.viewHeight;
}

// Tries the views from the last index down, so the higher index wins where two contain the point.
// If none contains it, the result is that of the lowest index that could map it. Without a usable
// view the area is stretched over the room: 500 pixels for a room of 1000 doubles the distance
// from the area's left edge.
Point MapToRoom(int mx, int my) {
    AppRect area = Window_GetAppSurfacePosition();
    InstanceRoom* room = g_Run.currentRoom ? InstanceRoom_Current() : nullptr;
    if (room) {
        bool tried = false;
        Point last{0, 0};
        for (int i = kViewMouseEntries - 1; i >= 0; i--) {
            const ViewMouseEntry& e = g_ViewMouseMap.entries[i];
            if (!e.inUse || e.surface != -1) continue;
            Point p;
            if (!MapThroughEntry(i, mx - area.x1, my - area.y1, area, &p)) continue;
            if (Contains(e, p)) return p;
            tried = true;
            last = p;
        }
        if (tried) return last;
    }
    double fx = 1.0, fy = 1.0;
    double areaW = g_Display.clientWidth - 2.0 * area.x1, areaH = g_Display.clientHeight - 2.0 * area.y1;
    // A minimised window has no area to scale by.
    if (room && areaW > 0) fx = room->Width() / areaW;
    if (room && areaH > 0) fy = room->Height() / areaH;
    return Point{ClampToInt((double(mx) - area.x1) * fx), ClampToInt((double(my) - area.y1) * fy)};
}

// Does not check the device; ViewsMouse does so before calling.
Point DevicePosition(int device) {
    if (device == 0) return Point{g_Input.mouseX, g_Input.mouseY};
    return Point{g_PointerGame[device].x, g_PointerGame[device].y};
}

// Without a current room there is nothing to map to, and the window position is returned as it is.
Point ViewsMouse(int device) {
    if (device < 0 || device >= kInputDevices) return Point{0, 0};
    Point p = DevicePosition(device);
    return g_Run.currentRoom ? MapToRoom(p.x, p.y) : p;
}

// Maps through the one view without asking whether the point lies inside it, so the result may be
// outside the view.
Point ViewMouse(int view) {
    AppRect area = Window_GetAppSurfacePosition();
    Point p = DevicePosition(0), out;
    if (!MapThroughEntry(view, p.x - area.x1, p.y - area.y1, area, &out)) return Point{area.x1, area.y1};
    return out;
}

// Elements not set here, such as the z scale, keep what a default gfx::Matrix holds.
void SetMatrix(gfx::Matrix* m, float sx, float sy, float tx, float ty, float tz) {
    *m = gfx::Matrix{};
    m->m[0] = sx;
    m->m[5] = sy;
    m->m[12] = tx;
    m->m[13] = ty;
    m->m[14] = tz;
}

} // namespace

void Window_ClearViewMouseMap() {
    std::memset(&g_ViewMouseMap, 0, sizeof g_ViewMouseMap);
    // After the memset the field would read as surface 0, and MapToRoom skips entries whose
    // surface is not -1.
    for (ViewMouseEntry& e : g_ViewMouseMap.entries) e.surface = -1;
}

// Keeps the count in step with the in-use flags, which writing to the entries directly would not
// do.
void Window_SetViewMouseEntry(int index, const ViewMouseEntry& entry) {
    if (index < 0 || index >= kViewMouseEntries) return;
    ViewMouseEntry& e = g_ViewMouseMap.entries[index];
    if (e.inUse && !entry.inUse) g_ViewMouseMap.count--;
    if (!e.inUse && entry.inUse) g_ViewMouseMap.count++;
    e = entry;
}

// The stored colour always has full alpha; Window_GetColour strips it again and
// Window_StoredColour does not.
void Window_SetColour(uint32_t colour) { g_windowColour = (colour & 0xFFFFFF) | 0xFF000000u; }
uint32_t Window_GetColour() { return g_windowColour & 0xFFFFFF; }
uint32_t Window_StoredColour() { return g_windowColour; }
void Window_SetFullscreen(bool on) {
    // Without this test, asking for fullscreen twice could overwrite the remembered windowed size
    // with the fullscreen one.
    if (on == g_Display.fullscreenWanted) return;
    if (on) {
        g_Display.windowedWidth = g_Display.backBufferWidth;
        g_Display.windowedHeight = g_Display.backBufferHeight;
    }
    GR_Display_SetFullscreenWanted(on);
    g_Run.graphicsResetPending = 1;
}
bool Window_GetFullscreen() { return g_Display.fullscreenWanted; }

int Window_GetGameWidth() { return g_Display.windowedWidth; }
int Window_GetGameHeight() { return g_Display.windowedHeight; }

// Fits the surface into the back buffer with its aspect kept and centres it. A 1600x900 surface in
// an 800x600 buffer becomes 450 high with 75 above and below. Without an active surface, or with
// the aspect not kept, the whole buffer is used.
AppRect Window_GetAppSurfacePosition() {
    int W = g_Display.backBufferWidth, H = g_Display.backBufferHeight;
    double w = GR_AppSurface_Width(), h = GR_AppSurface_Height();
    if (!g_Display.keepAspect || !g_AppSurface.active || w <= 0 || h <= 0) return AppRect{0, 0, W, H};
    double a = w / h;
    if (H > W / a) {
        double ph = (h / w) * W;
        int y1 = static_cast<int>((H - ph) / 2);
        return AppRect{0, y1, W, static_cast<int>(y1 + ph)};
    }
    // The buffer is the wider one, so the bars go left and right: an 800x400 surface in 1000x400
    // spans 100 to 900.
    double pw = H * a;
    int x1 = static_cast<int>((W - pw) / 2);
    return AppRect{x1, 0, static_cast<int>(x1 + pw), H};
}

int Window_MapToRoomX(int mx, int my) { return MapToRoom(mx, my).x; }
int Window_MapToRoomY(int mx, int my) { return MapToRoom(mx, my).y; }
int Window_ViewsMouseGetX(int device) { return ViewsMouse(device).x; }
int Window_ViewsMouseGetY(int device) { return ViewsMouse(device).y; }
int Window_ViewMouseGetX(int view) { return ViewMouse(view).x; }
int Window_ViewMouseGetY(int view) { return ViewMouse(view).y; }

// The way back from room to port coordinates. A point that no usable view can map is returned
// merely rounded.
void Window_MapPointToView(int view, float x, float y, int* px, int* py) {
    *px = Nearest(x);
    *py = Nearest(y);
    if (view < 0 || view >= kViewMouseEntries) return;
    const ViewMouseEntry& e = g_ViewMouseMap.entries[view];
    if (!e.inUse || e.viewWidth == 0 || e.viewHeight == 0) return;
    double fx = (x - e.viewX) * e.portWidth / e.viewWidth, fy = (y - e.viewY) * e.portHeight / e.viewHeight;
    if (std::fabs(e.angle) < 0.01f) {
        *px = Nearest(e.portX + fx);
        *py = Nearest(e.portY + fy);
        return;
    }
    // The angle has the opposite sign to the one in MapThroughEntry, which undoes that rotation.
    double b = e.angle * 3.1415927 / 180.0;
    double dx = fx - e.portWidth / 2.0, dy = fy - e.portHeight / 2.0;
    *px = Nearest(e.portX + e.portWidth / 2.0 + std::cos(b) * dx + std::sin(b) * dy);
    *py = Nearest(e.portY + e.portHeight / 2.0 - std::sin(b) * dx + std::cos(b) * dy);
}

// GUI coordinates are scaled and then moved by minus half the area, since the projection has its
// origin in the middle of the window. A GUI of 400 on an area of 800 gives scale 2 and shift -400,
// so 0 and 400 fall on the area's edges, whatever the bars beside it.
void Room_SetGUIMatrix() {
    AppRect a = Window_GetAppSurfacePosition();
    float W = static_cast<float>(g_Display.backBufferWidth),
          H = static_cast<float>(g_Display.backBufferHeight);
    float sx, sy, tx, ty;
    if (!g_Gui.maximise) {
        // A side of 0 or less follows the window, so the transform never divides by it.
        sx = g_Gui.width <= 0 ? 1.0f : (a.x2 - a.x1) / static_cast<float>(g_Gui.width);
        sy = g_Gui.height <= 0 ? 1.0f : (a.y2 - a.y1) / static_cast<float>(g_Gui.height);
        tx = -std::floor((a.x2 - a.x1) / 2.0f);
        ty = -std::floor((a.y2 - a.y1) / 2.0f);
    } else {
        tx = -std::floor(W / 2) + (g_Gui.offsetX != kNoOffset ? g_Gui.offsetX : 0.0f);
        ty = -std::floor(H / 2) + (g_Gui.offsetY != kNoOffset ? g_Gui.offsetY : 0.0f);
        sx = g_Gui.scaleX;
        sy = g_Gui.scaleY;
    }
    // The inverse and the bounds below divide by the scales, so a scale of 0 is replaced by 1.
    if (sx == 0) sx = 1.0f;
    if (sy == 0) sy = 1.0f;
    gfx::Matrix view;
    SetMatrix(&view, sx, sy, tx, ty, 1.0f);
    GR_D3D_SetMatrix(0, view);
    // Leads from window pixels back to GUI coordinates: with W 800, scale 2 and shift -400, pixel
    // 400 gives 200.
    SetMatrix(&g_Gui.inverse, 1 / sx, 1 / sy, (-W / 2 - tx) / sx, (-H / 2 - ty) / sy, -1.0f);
    float h2 = static_cast<float>(static_cast<int>(H / 2));
    // The window's edges in GUI coordinates, rounded outwards so that partly visible units count
    // as visible.
    g_VisibleBounds.left = VisibleBounds_Edge(std::floor((-W / 2 - tx) / sx));
    g_VisibleBounds.right = VisibleBounds_Edge(std::ceil((W / 2 - tx) / sx));
    g_VisibleBounds.top = VisibleBounds_Edge(std::floor((-h2 - ty) / sy));
    g_VisibleBounds.bottom = VisibleBounds_Edge(std::ceil((h2 - ty) / sy));
}

void Room_SetGUIProjection() {
    int W = g_Display.backBufferWidth, H = g_Display.backBufferHeight;
    GR_D3D_SetViewport(0, 0, W, H);
    Matrix4 projection;
    // The negative height makes y grow downwards, as GUI coordinates do.
    Matrix4_Ortho(&projection, static_cast<float>(W), -static_cast<float>(H), 1.0f, 32000.0f);
    gfx::Matrix m;
    std::memcpy(m.m, projection.Data(), sizeof m.m);
    GR_D3D_SetMatrix(1, m);
    Room_SetGUIMatrix();
}

void Display_SetGuiSize(int width, int height) {
    g_Gui.width = width;
    g_Gui.height = height;
    g_Gui.offsetX = g_Gui.offsetY = kNoOffset;
    g_Gui.maximise = false;
    g_Gui.scaleX = g_Gui.scaleY = 1.0f;
    if (g_Gui.drawing) Room_SetGUIMatrix();
}

void Display_SetGuiMaximise(float xscale, float yscale, float xoffset, float yoffset) {
    // With -1 the size getters answer the back buffer's size.
    g_Gui.width = g_Gui.height = -1;
    g_Gui.maximise = true;
    g_Gui.scaleX = xscale;
    g_Gui.scaleY = yscale;
    g_Gui.offsetX = xoffset;
    g_Gui.offsetY = yoffset;
    if (g_Gui.drawing) Room_SetGUIMatrix();
}

// Resets the drawing flag along with the rest and leaves the matrices already set as they are.
void Display_ResetGui() { g_Gui = GuiSettings{}; }

int Display_GetGuiWidth() { return g_Gui.width == -1 ? g_Display.backBufferWidth : g_Gui.width; }
int Display_GetGuiHeight() { return g_Gui.height == -1 ? g_Display.backBufferHeight : g_Gui.height; }

void WindowScaling_ClearState() {
    Window_ClearViewMouseMap();
    g_PortScaleX = g_PortScaleY = 1.0f;
    g_Gui = GuiSettings{};
    g_windowColour = 0xFF000000u;
}

// False means that the GUI is not being drawn and no matrix was touched.
bool Room_RestoreGUIProjection() {
    if (!g_Gui.drawing) return false;
    Room_SetGUIProjection();
    return true;
}
