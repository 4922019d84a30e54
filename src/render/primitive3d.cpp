/*
 * Collects the vertices of one 3D primitive at a time in a shared builder and passes them to the
 * batcher, or to a recorder while one is set. GR_3D_PrimitiveBegin picks the kind and texture, the
 * vertex functions all end in Add, and GR_3D_PrimitiveEnd hands the result over. A primitive that
 * outgrows the builder is sent in pieces that join up. The solids are built from the same calls,
 * so they replace whatever primitive was still being collected and are recorded in the same way.
 */
#include "render/primitive3d.h"

#include "render/batcher.h"
#include "render/device_textures.h"
#include "render/draw_settings.h"
#include "render/draw_state.h"
#include "render/graphics_recorder.h"
#include "render/texture_table.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kCapacity = 1000;
constexpr double kPi = 3.1415927410125732; // the single-precision pi

struct Builder {
    Vertex3D vertices[kCapacity];
    // True where the vertex took the drawing colour, false where the caller gave its own; the
    // recorder receives these flags beside the vertices.
    bool takesColour[kCapacity];
    int count = 0;
    int kind = 0;
    int limit = kCapacity;
    int texture = -1;
    TPageEntry* entry = nullptr;
    // Read only while entry is set, and refreshed whenever Begin sets one.
    float pageWidth = 1, pageHeight = 1;
};
Builder g_builder;
GraphicsRecorder* g_recording = nullptr;

// Vertices a primitive may hold before it is drawn in pieces: a triangle list stops at a whole
// triangle.
int LimitOf(int kind) { return kind == 4 ? kCapacity - 1 : kCapacity; }

// The vertices that carry a primitive on after a piece of it is drawn.
void Overflow() {
    Builder& b = g_builder;
    Vertex3D keep[3];
    bool keepFlags[3];
    int n = 0;
    auto hold = [&](int i) {
        keep[n] = b.vertices[i];
        keepFlags[n++] = b.takesColour[i];
    };
    switch (b.kind) {
    case 3: // line strip: from the last point on
        hold(b.count - 1);
        break;
    case 5: // triangle strip: the last edge, in the winding the next triangle expects
        if (b.count % 2 == 0) {
            hold(b.count - 2);
        } else {
            // After an odd count the next triangle has the reversed winding. Doubling the first
            // point puts two triangles without area in front, so that triangle lands on an odd
            // place in the new strip too.
            hold(b.count - 2);
            hold(b.count - 2);
        }
        hold(b.count - 1);
        break;
    case 6: // triangle fan: the centre and the last rim point
        hold(0);
        hold(b.count - 1);
        break;
    default:
        break;
    }
    GR_3D_PrimitiveEnd();
    // Copied back directly and not through Add, which would map their u and v onto the texture
    // page a second time.
    std::copy(keep, keep + n, b.vertices);
    std::copy(keepFlags, keepFlags + n, b.takesColour);
    b.count = n;
}

void Add(float x, float y, float z, float nx, float ny, float nz, float u, float v, uint32_t colour,
         bool takesColour) {
    Builder& b = g_builder;
    if (b.count >= b.limit) Overflow();
    if (b.entry) {
        // Turns u and v from fractions of the entry into fractions of its whole page. With
        // cropWidth 64, x 128 and a page 512 wide, u = 0.5 becomes (32 + 128) / 512 = 0.3125.
        // Without an entry they pass unchanged.
        u = (b.entry->cropWidth * u + b.entry->x) / b.pageWidth;
        v = (b.entry->cropHeight * v + b.entry->y) / b.pageHeight;
    }
    b.vertices[b.count] = Vertex3D{x, y, z, nx, ny, nz, colour, u, v};
    b.takesColour[b.count] = takesColour;
    b.count++;
}

// The drawing colour is read as each vertex is added, so a change between two vertices shows
// within one primitive.
void AddDrawingColour(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
    Add(x, y, z, nx, ny, nz, u, v, GR_3D_ColourMark(), true);
}

// The lowest bit is set before the conversion, so a colour of 0 goes in as 1.
uint32_t OwnColour(uint32_t colour, double alpha) { return GR_Colour_ToARGB(colour | 1u, GR_Colour_AlphaByte(alpha)); }

// What every solid does around its primitives: texture repeat on for all stages, put back after.
class SolidFrame {
public:
    SolidFrame() : m_repeat(GR_Texture_GetRepeat()) {
        // Sends off what was collected under the old repeat setting before it changes. The
        // destructor does the same for the solid itself, and as it runs on every way out, early
        // returns restore the setting too.
        GR_D3D_Flush();
        GR_Texture_SetRepeat(true);
    }
    ~SolidFrame() {
        GR_D3D_Flush();
        GR_Texture_SetRepeat(m_repeat);
    }

private:
    bool m_repeat;
};

// Ring points of the round solids: n + 1 entries, the last equal to the first.
struct Ring {
    // 128 steps at most, plus the closing point, fill the 129 entries; fewer than 3 steps would
    // enclose no area and are raised to 3.
    float c[129], s[129];
    int n;
    explicit Ring(int steps) : n(std::clamp(steps, 3, 128)) {
        for (int i = 0; i <= n; i++) {
            double a = 2 * kPi * i / n;
            c[i] = static_cast<float>(std::cos(a));
            s[i] = static_cast<float>(std::sin(a));
        }
    }
};

// The bottom of a cylinder or cone: a fan at z1 facing down, walked the other way round.
void BaseFan(const Ring& r, float cx, float cy, float rx, float ry, float z1, int64_t texture) {
    GR_3D_PrimitiveBegin(6, texture);
    AddDrawingColour(cx, cy, z1, 0, 0, -1, 0, 0);
    // Counting down reverses the winding against the top cap of a cylinder, which counts up, so
    // the two caps face opposite ways.
    for (int i = r.n; i >= 0; i--) AddDrawingColour(cx + rx * r.c[i], cy + ry * r.s[i], z1, 0, 0, -1, 0, 0);
    GR_3D_PrimitiveEnd();
}

} // namespace

// Clears the lowest bit of the drawing colour: 0xFFFFFFFF gives 0xFFFFFFFE.
uint32_t GR_3D_ColourMark() { return g_DrawState.colour & ~1u; }

// Drops any vertices not yet ended. The kind is not checked here; GR_3D_PrimitiveEnd submits
// nothing for kinds outside 1 to 6.
void GR_3D_PrimitiveBegin(int kind, int64_t texture) {
    Builder& b = g_builder;
    b.count = 0;
    b.kind = kind;
    b.texture = -1;
    b.entry = nullptr;
    int index = -1;
    TPageEntry* entry = nullptr;
    // An unknown texture value draws untextured.
    if (GR_Texture_Resolve(texture, &index, &entry)) {
        b.texture = index;
        b.entry = entry;
        if (entry) {
            TextureNode* node = GR_Texture_Get(index);
            b.pageWidth = node ? static_cast<float>(node->Width()) : 1.0f;
            b.pageHeight = node ? static_cast<float>(node->Height()) : 1.0f;
        }
    }
    b.limit = LimitOf(kind);
}

// Leaves the count and kind as they are; GR_3D_PrimitiveBegin or Overflow sets the count for what
// comes next.
void GR_3D_PrimitiveEnd() {
    Builder& b = g_builder;
    if (b.kind < 1 || b.kind > 6 || b.count == 0) return;
    if (g_recording) {
        g_recording->Record(b.kind, b.count, b.vertices, b.takesColour);
        return;
    }
    // 36 is the size of one vertex in bytes: eight floats for position, normal and texture
    // coordinates, and a 32-bit colour. The copy below relies on it.
    auto* v = static_cast<Vertex3D*>(GR_D3D_AllocVerts(b.kind, GR_Texture_Get(b.texture), 36, b.count));
    std::copy(b.vertices, b.vertices + b.count, v);
}

// The vertex functions differ only in what the caller supplies: a missing normal or texture
// coordinate is 0, and a missing colour is the drawing colour.
void GR_3D_Vertex(float x, float y, float z) { AddDrawingColour(x, y, z, 0, 0, 0, 0, 0); }

void GR_3D_VertexColour(float x, float y, float z, uint32_t colour, double alpha) {
    Add(x, y, z, 0, 0, 0, 0, 0, OwnColour(colour, alpha), false);
}

void GR_3D_VertexTexture(float x, float y, float z, float u, float v) {
    AddDrawingColour(x, y, z, 0, 0, 0, u, v);
}

void GR_3D_VertexTextureColour(float x, float y, float z, float u, float v, uint32_t colour, double alpha) {
    Add(x, y, z, 0, 0, 0, u, v, OwnColour(colour, alpha), false);
}

void GR_3D_VertexNormal(float x, float y, float z, float nx, float ny, float nz) {
    AddDrawingColour(x, y, z, nx, ny, nz, 0, 0);
}

void GR_3D_VertexNormalColour(float x, float y, float z, float nx, float ny, float nz, uint32_t colour,
                              double alpha) {
    Add(x, y, z, nx, ny, nz, 0, 0, OwnColour(colour, alpha), false);
}

void GR_3D_VertexNormalTexture(float x, float y, float z, float nx, float ny, float nz, float u, float v) {
    AddDrawingColour(x, y, z, nx, ny, nz, u, v);
}

void GR_3D_VertexNormalTextureColour(float x, float y, float z, float nx, float ny, float nz, float u, float v,
                                     uint32_t colour, double alpha) {
    Add(x, y, z, nx, ny, nz, u, v, OwnColour(colour, alpha), false);
}

void GR_3D_DrawBlock(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float H,
                     float V) {
    SolidFrame frame;
    GR_3D_PrimitiveBegin(4, texture);
    // Each face: its normal and its four corners in the order (0, 0), (0, V), (H, V), (H, 0) of u, v.
    struct Corner {
        float x, y, z;
    };
    auto face = [&](float nx, float ny, float nz, Corner a, Corner b, Corner c, Corner d) {
        // The quad a, b, c, d is split along a-c into the triangles a b c and c d a, and uv
        // repeats the same order. Six faces make 36 vertices, far below the limit, so a block is
        // never split.
        const Corner corners[6] = {a, b, c, c, d, a};
        const float uv[6][2] = {{0, 0}, {0, V}, {H, V}, {H, V}, {H, 0}, {0, 0}};
        for (int i = 0; i < 6; i++)
            AddDrawingColour(corners[i].x, corners[i].y, corners[i].z, nx, ny, nz, uv[i][0], uv[i][1]);
    };
    // On the bottom as on the top, u follows x and v follows y. The opposite walk gives the top
    // the opposite winding without mirroring its texture.
    face(0, 0, -1, {x1, y1, z1}, {x1, y2, z1}, {x2, y2, z1}, {x2, y1, z1});
    // The top face walks its corners the other way, (0, 0), (H, 0), (H, V), (0, V).
    const Corner top[6] = {{x1, y1, z2}, {x2, y1, z2}, {x2, y2, z2}, {x2, y2, z2}, {x1, y2, z2}, {x1, y1, z2}};
    const float topUV[6][2] = {{0, 0}, {H, 0}, {H, V}, {H, V}, {0, V}, {0, 0}};
    for (int i = 0; i < 6; i++) AddDrawingColour(top[i].x, top[i].y, top[i].z, 0, 0, 1, topUV[i][0], topUV[i][1]);
    face(0, 1, 0, {x1, y2, z1}, {x1, y2, z2}, {x2, y2, z2}, {x2, y2, z1});
    face(1, 0, 0, {x2, y2, z1}, {x2, y2, z2}, {x2, y1, z2}, {x2, y1, z1});
    face(0, -1, 0, {x2, y1, z1}, {x2, y1, z2}, {x1, y1, z2}, {x1, y1, z1});
    face(-1, 0, 0, {x1, y1, z1}, {x1, y1, z2}, {x1, y2, z2}, {x1, y2, z1});
    GR_3D_PrimitiveEnd();
}

void GR_3D_DrawCylinder(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float H,
                        float V, bool closed, int steps) {
    SolidFrame frame;
    Ring r(steps);
    float cx = (x1 + x2) / 2, rx = (x2 - x1) / 2, cy = (y1 + y2) / 2, ry = (y2 - y1) / 2;
    if (closed) {
        GR_3D_PrimitiveBegin(6, texture);
        AddDrawingColour(cx, cy, z2, 0, 0, 1, 0, V);
        // Runs to r.n inclusive, because the repeated first point closes the circle; the same
        // holds for the side strip.
        for (int i = 0; i <= r.n; i++) AddDrawingColour(cx + rx * r.c[i], cy + ry * r.s[i], z2, 0, 0, 1, 0, V);
        GR_3D_PrimitiveEnd();
    }
    GR_3D_PrimitiveBegin(5, texture);
    for (int i = 0; i <= r.n; i++) {
        // The texture goes round the side H times: with H = 2 and 4 steps u is 0, 0.5, 1, 1.5, 2.
        // The closing point has its own u of H, so the last step does not run back to 0.
        float u = i * H / r.n, px = cx + rx * r.c[i], py = cy + ry * r.s[i];
        AddDrawingColour(px, py, z2, r.c[i], r.s[i], 0, u, V);
        AddDrawingColour(px, py, z1, r.c[i], r.s[i], 0, u, 0);
    }
    GR_3D_PrimitiveEnd();
    if (closed) BaseFan(r, cx, cy, rx, ry, z1, texture);
}

void GR_3D_DrawCone(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float H,
                    float V, bool closed, int steps) {
    SolidFrame frame;
    Ring r(steps);
    float cx = (x1 + x2) / 2, rx = (x2 - x1) / 2, cy = (y1 + y2) / 2, ry = (y2 - y1) / 2;
    GR_3D_PrimitiveBegin(5, texture);
    for (int i = 0; i <= r.n; i++) {
        float u = i * H / r.n;
        // The tip is added again for each step so that it can carry that step's u. Every other
        // triangle of the strip then has two corners at the tip and covers nothing.
        AddDrawingColour(cx, cy, z2, 0, 0, 1, u, V);
        AddDrawingColour(cx + rx * r.c[i], cy + ry * r.s[i], z1, r.c[i], r.s[i], 0, u, 0);
    }
    GR_3D_PrimitiveEnd();
    if (closed) BaseFan(r, cx, cy, rx, ry, z1, texture);
}

void GR_3D_DrawEllipsoid(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float H,
                         float V, int steps) {
    SolidFrame frame;
    Ring r(steps);
    float cx = (x1 + x2) / 2, rx = (x2 - x1) / 2, cy = (y1 + y2) / 2, ry = (y2 - y1) / 2, cz = (z1 + z2) / 2,
          rz = (z2 - z1) / 2;
    // Half as many bands as steps, rounded up: 24 steps give 12 bands of 15 degrees, 3 steps give
    // 2.
    int bands = (r.n + 1) / 2;
    // t is the angle down from the z2 pole: at 0 the ring shrinks to a point at z2, at pi to one
    // at z1. The normal is that of a unit sphere, whatever the three radii are.
    auto point = [&](int i, double t, float u, float v) {
        float st = static_cast<float>(std::sin(t)), ct = static_cast<float>(std::cos(t));
        AddDrawingColour(cx + rx * r.c[i] * st, cy + ry * r.s[i] * st, cz + rz * ct, r.c[i] * st, r.s[i] * st, ct,
                         u, v);
    };
    for (int b = 0; b < bands; b++) {
        double ta = b * kPi / bands, tb = (b + 1) * kPi / bands;
        float va = b * V / bands, vb = (b + 1) * V / bands;
        // Each band is a strip of its own with 2 x (n + 1) vertices, at most 258. Neighbouring
        // bands compute their shared ring from the same angle, so their edges meet.
        GR_3D_PrimitiveBegin(5, texture);
        for (int i = 0; i <= r.n; i++) {
            float u = i * H / r.n;
            point(i, ta, u, va);
            point(i, tb, u, vb);
        }
        GR_3D_PrimitiveEnd();
    }
}

void GR_3D_DrawWall(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float H,
                    float V) {
    SolidFrame frame;
    float dx = x2 - x1, dy = y2 - y1, length = std::sqrt(dy * dy + dx * dx);
    // Both ends at the same x and y give no direction for the normal, and the division below would
    // be by zero; nothing is drawn.
    if (length == 0) return;
    // The normal is the wall's direction turned a quarter in the x-y plane: from (0, 0) to (10, 0)
    // it is (0, -1). Swapping the ends turns it round.
    float nx = dy / length, ny = -dx / length;
    GR_3D_PrimitiveBegin(6, texture);
    AddDrawingColour(x1, y1, z1, nx, ny, 0, 0, 0);
    AddDrawingColour(x2, y2, z1, nx, ny, 0, H, 0);
    AddDrawingColour(x2, y2, z2, nx, ny, 0, H, V);
    AddDrawingColour(x1, y1, z2, nx, ny, 0, 0, V);
    GR_3D_PrimitiveEnd();
}

void GR_3D_DrawFloor(float x1, float y1, float z1, float x2, float y2, float z2, int64_t texture, float H,
                     float V) {
    SolidFrame frame;
    float dx = x2 - x1, dz = z2 - z1, length = std::sqrt(dz * dz + dx * dx);
    if (length == 0) return;
    // The floor may slope along x, from z1 at x1 to z2 at x2, and the normal tilts with it: flat
    // gives (0, 0, 1), a rise of 10 over 10 gives about (-0.71, 0, 0.71).
    float nx = -dz / length, nz = dx / length;
    GR_3D_PrimitiveBegin(6, texture);
    AddDrawingColour(x1, y1, z1, nx, 0, nz, 0, 0);
    AddDrawingColour(x1, y2, z1, nx, 0, nz, 0, V);
    AddDrawingColour(x2, y2, z2, nx, 0, nz, H, V);
    AddDrawingColour(x2, y1, z2, nx, 0, nz, H, 0);
    GR_3D_PrimitiveEnd();
}

// The recorder is borrowed, not owned, and has to outlive its time as the target; null goes back
// to drawing. It is looked at when a primitive or a piece of one ends, not when it begins.
void GR_3D_SetRecordingTarget(GraphicsRecorder* recorder) { g_recording = recorder; }

// Drops an unfinished primitive and the recorder without submitting anything; the remaining
// builder fields are set again by GR_3D_PrimitiveBegin.
void GR_3D_Reset() {
    g_builder.count = 0;
    g_builder.kind = 0;
    g_builder.texture = -1;
    g_builder.entry = nullptr;
    g_recording = nullptr;
}
