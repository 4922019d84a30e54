/*
 * Turns points, lines and shapes into vertices, written straight into the memory that
 * GR_D3D_AllocVerts hands out, at the depth held in g_DrawState. Two colour orders meet here:
 * colours passed in have red in the lowest byte, while g_DrawState.colour is a device colour that
 * includes its alpha. GR_Draw_Init fills the circle tables that the round shapes read, so it must
 * run before them. The primitive builder instead collects vertices in its own array between begin
 * and end, and allocates only at the end.
 */
#include "render/draw_state.h"

#include "foundation/colour.h"
#include "platform/gfx.h"
#include "render/batcher.h"
#include "render/device_textures.h"
#include "render/frame.h"
#include "render/texture_table.h"
#include "script/error.h"

#include <algorithm>
#include <cmath>

DrawState g_DrawState;

namespace {

struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};

Vertex16* Alloc16(int type, int count) {
    return static_cast<Vertex16*>(GR_D3D_AllocVerts(type, nullptr, 16, count));
}

Vertex24* Alloc24(int type, int count) {
    return static_cast<Vertex24*>(GR_D3D_AllocVerts(type, nullptr, 24, count));
}

Vertex16 V16(float x, float y, uint32_t c) { return Vertex16{x, y, g_DrawState.depth, c}; }
Vertex24 V24(float x, float y, uint32_t c) { return Vertex24{x, y, g_DrawState.depth, c, 0, 0}; }

uint32_t WithAlpha(uint32_t colour) { return GR_Colour_ToARGB(colour, g_DrawState.alpha); }

bool Whole(float v) { return std::floor(v) == v; }

// The ellipse over a rectangle in two colours.
void Ellipse(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge, bool outline) {
    // Corners may come in either order, as the radii are absolute values.
    float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, rx = std::fabs(x1 - x2) / 2, ry = std::fabs(y1 - y2) / 2;
    const DrawState& s = g_DrawState;
    int n = s.circlePrecision;
    if (outline) {
        Vertex24* v = Alloc24(gfx::kLineStrip, n + 1);
        // Table entry n is the full turn, so the last point meets the first and closes the line.
        for (int i = 0; i <= n; i++) v[i] = V24(cx + s.circleCos[i] * rx, cy + s.circleSin[i] * ry, edge);
        return;
    }
    Vertex24* v = Alloc24(gfx::kTriangleList, 3 * n);
    for (int i = 0; i < n; i++) {
        v[3 * i] = V24(cx, cy, centre);
        v[3 * i + 1] = V24(cx + s.circleCos[i] * rx, cy + s.circleSin[i] * ry, edge);
        v[3 * i + 2] = V24(cx + s.circleCos[i + 1] * rx, cy + s.circleSin[i + 1] * ry, edge);
    }
}

void RoundRect(float x1, float y1, float x2, float y2, float cw, float ch, uint32_t centre, uint32_t edge,
               bool outline) {
    const DrawState& s = g_DrawState;
    float W = std::fabs(x2 - x1), H = std::fabs(y2 - y1);
    cw = std::min(cw, W);
    ch = std::min(ch, H);
    // hx and hy lead from the middle to the centres of the corner arcs. For x from 0 to 100 and cw
    // 20, hx is 50 - 10 = 40, so the arcs sit round x 10 and 90 and reach 0 and 100.
    float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2, hx = W / 2 - cw / 2, hy = H / 2 - ch / 2;
    int n = s.circlePrecision;
    // The centre, four arcs of n/4 + 1 points and one closing point make n + 6, or 30 for a
    // precision of 24. This holds only while n is a multiple of 4.
    Vertex24* v = Alloc24(outline ? gfx::kLineStrip : gfx::kTriangleFan, n + 6);
    int k = 0;
    v[k++] = V24(cx, cy, centre);
    const float arcX[4] = {cx + hx, cx - hx, cx - hx, cx + hx},
                arcY[4] = {cy + hy, cy + hy, cy - hy, cy - hy};
    for (int q = 0; q < 4; q++)
        for (int i = q * n / 4; i <= (q + 1) * n / 4; i++)
            v[k++] = V24(arcX[q] + s.circleCos[i] * cw / 2, arcY[q] + s.circleSin[i] * ch / 2, edge);
    v[k++] = v[1];
    // A line strip must not start from the middle, so that slot becomes a second copy of the first
    // rim point and the count stays the same.
    if (outline) v[0] = v[1];
}

} // namespace

uint32_t GR_Colour_Make(int r, int g, int b) {
    return uint32_t(r & 255) | uint32_t(g & 255) << 8 | uint32_t(b & 255) << 16;
}

// Swaps red and blue and puts alpha on top: 0x0080FF with alpha 255 becomes 0xFFFF8000.
uint32_t GR_Colour_ToARGB(uint32_t colour, int alpha) {
    return uint32_t(alpha & 255) << 24 | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

uint32_t GR_Colour_SetAlpha(uint32_t argb, int alpha) {
    return (argb & 0xFFFFFF) | uint32_t(alpha & 255) << 24;
}

int GR_Colour_AlphaByte(double f) { return Colour_AlphaByte(f); }

void GR_Draw_SetColour(uint32_t colour) { g_DrawState.colour = GR_Colour_ToARGB(colour, g_DrawState.alpha); }

void GR_Draw_SetAlpha(double fraction) {
    g_DrawState.alpha = Colour_AlphaByte(fraction);
    g_DrawState.colour = GR_Colour_SetAlpha(g_DrawState.colour, g_DrawState.alpha);
}

uint32_t GR_Draw_GetColour() {
    uint32_t c = g_DrawState.colour;
    // The same swap undoes itself. The alpha byte stays in the result, which is why callers
    // wanting a plain colour mask it off.
    return (c & 0xFF00FF00u) | (c & 0xFF) << 16 | (c >> 16 & 0xFF);
}

float GR_Draw_GetAlpha() { return g_DrawState.alpha / 255.0f; }

// Blends from a at f = 0 to b at f = 1, byte by byte and rounded: 0 and 255 at 0.5 give 127.5, so
// 128. The top byte comes out 0.
uint32_t GR_Colour_Merge(uint32_t a, uint32_t b, double f) {
    uint32_t out = 0;
    for (int s = 0; s < 24; s += 8) {
        double v = double(b >> s & 255) * f + double(a >> s & 255) * (1 - f);
        out |= (static_cast<uint32_t>(std::lround(v)) & 255) << s;
    }
    return out;
}

void GR_Draw_Clear(uint32_t colour) { GR_D3D_Clear(colour, 1.0f, 0, 7); }

void GR_Draw_ClearAlpha(uint32_t colour, double fraction) {
    GR_D3D_Clear((colour & 0xFFFFFF) | uint32_t(GR_Colour_AlphaByte(fraction)) << 24, 1.0f, 0, 7);
}

void GR_Draw_SetCirclePrecision(int n) {
    // Rounds down to a multiple of 4, which the quarter arcs of RoundRect need: 30 becomes 28, and
    // 3 is raised to 4.
    n = std::clamp(n, 4, 64) / 4 * 4;
    DrawState& s = g_DrawState;
    s.circlePrecision = n;
    // Runs to n inclusive, because the filled ellipse reads entry i + 1 in its last step.
    for (int i = 0; i <= n; i++) {
        s.circleCos[i] = static_cast<float>(std::cos(i * 2 * 3.1415927f / n));
        s.circleSin[i] = static_cast<float>(std::sin(i * 2 * 3.1415927f / n));
    }
}

namespace {

TextResetHook g_textReset = nullptr;

} // namespace

void GR_Draw_Init() { GR_Draw_SetCirclePrecision(24); }

void GR_DrawState_SetTextReset(TextResetHook reset) { g_textReset = reset; }

TextResetHook GR_DrawState_TextReset() { return g_textReset; }

void GR_DrawState_Reset() {
    // The hook runs while the old state is still there. It is held outside DrawState, so it
    // survives the reset.
    if (g_textReset) g_textReset();
    g_DrawState = DrawState{};
    GR_Draw_Init();
}

// ---- shapes --------------------------------------------------------------------------------------

void GR_Draw_Point(float x, float y) { GR_Draw_PointColour(x, y, GR_Draw_GetColour() & 0xFFFFFF); }

void GR_Draw_PointColour(float x, float y, uint32_t colour) {
    const DrawState& s = g_DrawState;
    *Alloc16(gfx::kPointList, 1) = V16(x + s.pixelOffsetX, y + s.pixelOffsetY, WithAlpha(colour));
}

void GR_Draw_Line(float x1, float y1, float x2, float y2) {
    uint32_t c = GR_Draw_GetColour() & 0xFFFFFF;
    GR_Draw_LineColour(x1, y1, x2, y2, c, c);
}

void GR_Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2) {
    const DrawState& s = g_DrawState;
    Vertex16* v = Alloc16(gfx::kLineList, 2);
    v[0] = V16(x1 + s.pixelOffsetX, y1 + s.pixelOffsetY, WithAlpha(c1));
    v[1] = V16(x2 + s.pixelOffsetX, y2 + s.pixelOffsetY, WithAlpha(c2));
}

void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width) {
    uint32_t c = GR_Draw_GetColour() & 0xFFFFFF;
    GR_Draw_LineWidthColour(x1, y1, x2, y2, width, c, c);
}

void GR_Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t c1, uint32_t c2) {
    const DrawState& s = g_DrawState;
    float X1 = x1 + s.pixelOffsetX, Y1 = y1 + s.pixelOffsetY, X2 = x2 + s.pixelOffsetX,
          Y2 = y2 + s.pixelOffsetY;
    float len = std::sqrt((X2 - X1) * (X2 - X1) + (Y2 - Y1) * (Y2 - Y1));
    if (len == 0) return;
    // t and u are half the width, turned at right angles to the line. From (0,0) to (10,0) with
    // width 4, t is 0 and u is 2, so the corners lie at y 2 and -2.
    float t = (Y2 - Y1) * (width / 2) / len, u = (X2 - X1) * (width / 2) / len;
    uint32_t a = WithAlpha(c1), b = WithAlpha(c2);
    Vertex16* v = Alloc16(gfx::kTriangleFan, 4);
    v[0] = V16(X1 - t, Y1 + u, a);
    v[1] = V16(X2 - t, Y2 + u, b);
    v[2] = V16(X2 + t, Y2 - u, b);
    v[3] = V16(X1 + t, Y1 - u, a);
}

void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) {
    uint32_t c = GR_Draw_GetColour() & 0xFFFFFF;
    GR_Draw_TriangleColour(x1, y1, x2, y2, x3, y3, c, c, c, outline);
}

void GR_Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t c1,
                            uint32_t c2, uint32_t c3, bool outline) {
    uint32_t a = WithAlpha(c1), b = WithAlpha(c2), c = WithAlpha(c3);
    Vertex24* v = Alloc24(outline ? gfx::kLineStrip : gfx::kTriangleList, outline ? 4 : 3);
    v[0] = V24(x1, y1, a);
    v[1] = V24(x2, y2, b);
    v[2] = V24(x3, y3, c);
    if (outline) v[3] = V24(x1, y1, a);
}

void GR_Draw_Rectangle(float x1, float y1, float x2, float y2, bool outline) {
    const DrawState& s = g_DrawState;
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    uint32_t c = s.colour;
    float ox = s.pixelOffsetX, oy = s.pixelOffsetY;
    if (!outline) {
        Vertex24* v = Alloc24(gfx::kTriangleList, 6);
        // The offset moves only the right and bottom edges, so the filled area grows by it; the
        // outline below is shifted as a whole.
        v[0] = V24(x1, y1, c);
        v[1] = V24(x2 + ox, y1, c);
        v[2] = V24(x2 + ox, y2 + oy, c);
        v[3] = v[2];
        v[4] = V24(x1, y2 + oy, c);
        v[5] = v[0];
        return;
    }
    const float xs[5] = {x1, x2, x2, x1, x1}, ys[5] = {y1, y1, y2, y2, y1};
    Vertex24* v = Alloc24(gfx::kLineStrip, 5);
    for (int i = 0; i < 5; i++) v[i] = V24(xs[i] + ox, ys[i] + oy, c);
    // Line ends are not always lit: the corners are drawn as points too.
    Vertex24* p = Alloc24(gfx::kPointList, 4);
    for (int i = 0; i < 4; i++) p[i] = V24(xs[i] + ox, ys[i] + oy, c);
}

void GR_Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t c1, uint32_t c2, uint32_t c3,
                             uint32_t c4, bool outline) {
    const DrawState& s = g_DrawState;
    x2 += s.pixelOffsetX;
    y2 += s.pixelOffsetY;
    // Sorting moves the corners but not the colours: c1 ends up at the smaller x and y, and c2 to
    // c4 follow round from there.
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // An edge on a whole coordinate is pushed just past it, 20 to 20.01, while 20.5 stays as it
    // is.
    if (Whole(x2)) x2 += 0.01f;
    if (Whole(y2)) y2 += 0.01f;
    Vertex24* v = Alloc24(outline ? gfx::kLineStrip : gfx::kTriangleFan, 5);
    v[0] = V24(x1, y1, WithAlpha(c1));
    v[1] = V24(x2, y1, WithAlpha(c2));
    v[2] = V24(x2, y2, WithAlpha(c3));
    v[3] = V24(x1, y2, WithAlpha(c4));
    v[4] = v[0];
}

void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float cw, float ch, bool outline) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (Whole(x2)) x2 += 0.01f;
    if (Whole(y2)) y2 += 0.01f;
    uint32_t c = g_DrawState.colour;
    RoundRect(x1, y1, x2, y2, cw, ch, c, c, outline);
}

void GR_Draw_RoundRectColour(float x1, float y1, float x2, float y2, float cw, float ch, uint32_t centre,
                             uint32_t edge, bool outline) {
    RoundRect(x1, y1, x2, y2, cw, ch, WithAlpha(centre), WithAlpha(edge), outline);
}

void GR_Draw_Circle(float x, float y, float r, bool outline) {
    GR_Draw_Ellipse(x - r, y - r, x + r, y + r, outline);
}

void GR_Draw_CircleColour(float x, float y, float r, uint32_t centre, uint32_t edge, bool outline) {
    GR_Draw_EllipseColour(x - r, y - r, x + r, y + r, centre, edge, outline);
}

void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, bool outline) {
    // The state's colour is already in device order with alpha, so it must not pass through
    // WithAlpha.
    Ellipse(x1, y1, x2, y2, g_DrawState.colour, g_DrawState.colour, outline);
}

void GR_Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t centre, uint32_t edge,
                           bool outline) {
    Ellipse(x1, y1, x2, y2, WithAlpha(centre), WithAlpha(edge), outline);
}

void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size) {
    float len = std::sqrt((x2 - x1) * (x2 - x1) + (y2 - y1) * (y2 - y1));
    if (len == 0) return;
    size = std::min(size, len);
    GR_Draw_Line(x1, y1, x2, y2);
    // l and g are the head's length along the arrow. From (0,0) to (30,0) with size 9 they are 9
    // and 0, which puts the triangle at (21,3), (30,0) and (21,-3).
    float l = size * (x2 - x1) / len, g = size * (y2 - y1) / len;
    GR_Draw_Triangle(x2 - l - g / 3, y2 - g + l / 3, x2, y2, x2 - l + g / 3, y2 - g - l / 3, false);
}

void GR_Draw_Button(float x1, float y1, float x2, float y2, bool up) {
    uint32_t light = WithAlpha(up ? 0xFFFFFF : 0x808080), dark = WithAlpha(up ? 0x808080 : 0xFFFFFF);
    Vertex24* v = Alloc24(gfx::kTriangleList, 6);
    v[0] = V24(x1, y1, light);
    v[1] = V24(x2, y1, light);
    v[2] = V24(x1, y2, light);
    v[3] = V24(x1, y2, dark);
    v[4] = V24(x2, y1, dark);
    v[5] = V24(x2, y2, dark);
    // Covers all but a rim about 2 wide in the current colour, so it must come after the two
    // triangles.
    GR_Draw_Rectangle(x1 + 2, y1 + 2, x2 - 2, y2 - 2, false);
}

void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t back, uint32_t c1,
                       uint32_t c2, uint32_t c3, int direction, bool showBack, bool showBorder) {
    if (showBack) {
        GR_Draw_RectangleColour(x1, y1, x2, y2, back, back, back, back, false);
        if (showBorder) GR_Draw_RectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, true);
    }
    amount = std::clamp(amount, 0.0f, 100.0f);
    if (amount == 0) return;
    float f = amount / 100;
    // Each direction moves one edge and holds the opposite one. At 25 percent of x 0 to 200, the
    // default ends at 50 and direction 1 starts at 150.
    switch (direction) {
    case 1:
        x1 = x2 - (x2 - x1) * f;
        break;
    case 2:
        y2 = y1 + (y2 - y1) * f;
        break;
    case 3:
        y1 = y2 - (y2 - y1) * f;
        break;
    default:
        x2 = x1 + (x2 - x1) * f;
        break;
    }
    // c1 belongs to 0, c2 to 50 and c3 to 100; an amount of 75 is halfway between c2 and c3.
    uint32_t c =
        amount <= 50 ? GR_Colour_Merge(c1, c2, amount / 50) : GR_Colour_Merge(c2, c3, (amount - 50) / 50);
    GR_Draw_RectangleColour(x1, y1, x2, y2, c, c, c, c, false);
    if (showBorder) GR_Draw_RectangleColour(x1, y1, x2, y2, 0, 0, 0, 0, true);
}

// ---- primitive builder ---------------------------------------------------------------------------

void GR_Draw_PrimitiveBegin(int kind, int64_t texture) {
    PrimitiveBuilder& b = g_DrawState.builder;
    // Cleared before the texture is looked up, so a failed lookup leaves no vertices or texture of
    // the previous primitive.
    b.count = 0;
    b.kind = kind;
    b.entry = nullptr;
    b.textureIndex = -1;
    int index = -1;
    TPageEntry* entry = nullptr;
    if (!GR_Texture_Resolve(texture, &index, &entry)) {
        ReportRuntimeError("Illegal texture supplied.", true);
        return;
    }
    b.textureIndex = index;
    b.entry = entry;
    if (entry) {
        TextureNode* node = GR_Texture_Get(index);
        // Append divides by the page size, so a missing node counts as 1 by 1.
        b.pageWidth = node ? static_cast<float>(node->Width()) : 1.0f;
        b.pageHeight = node ? static_cast<float>(node->Height()) : 1.0f;
    }
}

namespace {
void Append(float x, float y, uint32_t colour, float u, float v) {
    PrimitiveBuilder& b = g_DrawState.builder;
    // Accepts 1001 vertices, at index 0 to 1000, and drops later ones silently.
    if (b.count > 1000) return;
    if (b.entry) {
        // u and v run over the crop and are mapped to the page: with a crop 32 wide at x 64 on a
        // page 256 wide, u 0.5 gives (16 + 64) / 256 = 0.3125. Without an entry they pass
        // unchanged.
        u = (u * b.entry->cropWidth + b.entry->x) / b.pageWidth;
        v = (v * b.entry->cropHeight + b.entry->y) / b.pageHeight;
    }
    b.vertices[b.count++] = Vertex24{x, y, g_DrawState.depth, colour, u, v};
}
} // namespace

void GR_Draw_Vertex(float x, float y) {
    PrimitiveBuilder& b = g_DrawState.builder;
    if (b.count > 1000) return;
    b.vertices[b.count++] = Vertex24{x, y, g_DrawState.depth, g_DrawState.colour, 0, 0};
}

void GR_Draw_VertexColour(float x, float y, uint32_t colour, double alpha) {
    PrimitiveBuilder& b = g_DrawState.builder;
    if (b.count > 1000) return;
    b.vertices[b.count++] =
        Vertex24{x, y, g_DrawState.depth, GR_Colour_ToARGB(colour, GR_Colour_AlphaByte(alpha)), 0, 0};
}

void GR_Draw_VertexTexture(float x, float y, float u, float v) { Append(x, y, g_DrawState.colour, u, v); }

void GR_Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, double alpha) {
    Append(x, y, GR_Colour_ToARGB(colour, GR_Colour_AlphaByte(alpha)), u, v);
}

void GR_Draw_PrimitiveEnd() {
    PrimitiveBuilder& b = g_DrawState.builder;
    if (b.kind < 1 || b.kind > 6 || b.count == 0) return;
    // The count stays as it is until the next begin, so a second end would draw the same vertices
    // again.
    auto* v = static_cast<Vertex24*>(GR_D3D_AllocVerts(b.kind, GR_Texture_Get(b.textureIndex), 24, b.count));
    std::copy(b.vertices, b.vertices + b.count, v);
}
