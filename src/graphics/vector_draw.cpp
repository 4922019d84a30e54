// Drawing one frame of a vector sprite: its objects in order, clip layers counted in the stencil
// (a layer adds one where it covers, later objects draw where the count equals the active layers),
// fills, gradients, bitmaps and lines as triangle lists, and the optional anti-aliasing fringes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "foundation/console.h"
#include "foundation/maths.h"
#include "graphics/sprite.h"
#include "graphics/vector_sprite.h"
#include "render/batcher.h"
#include "render/d3d_device.h"
#include "render/draw_state.h"
#include "render/matrices.h"
#include "render/quads.h"
#include "render/shader.h"
#include "render/state_cache.h"
#include "render/texture_table.h"

namespace {

constexpr float kUnit = 0.05f; // pixels per file unit
// Program state numbers of the render-state cache.
constexpr int kZWrite = 4, kColourWrite = 24, kStencilEnable = 25, kStencilPass = 28, kStencilFunc = 29,
              kStencilRef = 30;
constexpr uint32_t kCmpEqual = 3, kCmpAlways = 8, kOpKeep = 1, kOpIncr = 7, kOpDecr = 8;
constexpr int kAddressU = 2, kAddressV = 3;
constexpr uint32_t kWrap = 0, kClamp = 1;

struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};

// Reserves triangle-list vertices in pieces the batcher can hold and writes them one by one.
class Emitter {
public:
    // total must equal the number of Put calls that follow: that many vertices are reserved, and
    // those never put would stay unwritten in the batch.
    Emitter(TextureNode* texture, bool textured, int total) : m_texture(texture), m_textured(textured), m_left(total) {}
    void Put(float x, float y, uint32_t colour, float u, float v) {
        if (m_room == 0 && !Reserve()) return;
        if (m_textured) {
            *reinterpret_cast<Vertex24*>(m_at) = Vertex24{x, y, g_DrawState.depth, colour, u, v};
            m_at += sizeof(Vertex24);
        } else {
            *reinterpret_cast<Vertex16*>(m_at) = Vertex16{x, y, g_DrawState.depth, colour};
            m_at += sizeof(Vertex16);
        }
        m_room--;
    }

private:
    bool Reserve() {
        if (m_left <= 0) return false;
        int cap = GR_D3D_GetMaxBatchVertices();
        // A multiple of 6 keeps triangles and the six-vertex fringe quads from being cut between
        // two pieces: a cap of 1000 gives 996.
        int n = std::min(m_left, cap - cap % 6);
        m_at = static_cast<uint8_t*>(
            GR_D3D_AllocVerts(gfx::kTriangleList, m_texture, m_textured ? int(sizeof(Vertex24)) : 16, n));
        if (!m_at) {
            m_left = 0;
            return false;
        }
        m_room = n;
        m_left -= n;
        return true;
    }
    TextureNode* m_texture;
    bool m_textured;
    int m_left;
    int m_room = 0;
    uint8_t* m_at = nullptr;
};

uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Channels k = blue, green, red, alpha sit at bits 8k of an ARGB word.
int ColourChannel(uint32_t argb, int k) { return int((argb >> (8 * k)) & 0xFF); }

// Shape colour times draw colour, times the object's multiplier (256 leaves a value as it is),
// plus its offset, clamped only at the end. For 255 and 255 this is 65025 >> 8 = 254; multiply 128
// makes it 127, and add 200 gives 327, clamped to 255.
uint32_t SolidColour(uint32_t s, const int d[4], const VectorObject& o, const int32_t add[4]) {
    uint32_t out = 0;
    for (int k = 0; k < 4; k++) {
        int64_t v = ((int64_t((ColourChannel(s, k) * d[k]) >> 8) * o.multiply[k]) >> 8) + add[k];
        out |= uint32_t(Clamp255(v)) << (8 * k);
    }
    return out;
}

// No shape colour here, as the texture brings its own. A draw value of 200 with multiply 128 and
// add -20 gives 100 - 20 = 80.
uint32_t TexturedColour(const int d[4], const VectorObject& o, const int32_t add[4]) {
    uint32_t out = 0;
    for (int k = 0; k < 4; k++) out |= uint32_t(Clamp255(((int64_t(d[k]) * o.multiply[k]) >> 8) + add[k])) << (8 * k);
    return out;
}

// Points are row vectors, so the shift sits in the fourth row, and Product(a, b) applies a first,
// then b.
Matrix4 Translation(float x, float y) {
    Matrix4 m{};
    m.m[0][0] = m.m[1][1] = m.m[2][2] = m.m[3][3] = 1;
    m.m[3][0] = x, m.m[3][1] = y;
    return m;
}

Matrix4 Scaling(float x, float y) {
    Matrix4 m{};
    m.m[0][0] = x, m.m[1][1] = y, m.m[2][2] = m.m[3][3] = 1;
    return m;
}

Matrix4 Product(const Matrix4& a, const Matrix4& b) {
    Matrix4 out;
    Matrix4_Multiply(&out, &a, &b);
    return out;
}

struct VectorPoint {
    float x, y;
};
VectorPoint Apply(const Matrix4& m, float x, float y) {
    return {m.m[0][0] * x + m.m[1][0] * y + m.m[3][0], m.m[0][1] * x + m.m[1][1] * y + m.m[3][1]};
}
// For directions: without the shift, an offset scales and turns with the shape but keeps its start
// at 0.
VectorPoint Linear(const Matrix4& m, float x, float y) {
    return {m.m[0][0] * x + m.m[1][0] * y, m.m[0][1] * x + m.m[1][1] * y};
}

// The fringe width in file units that makes a fringe about level pixels wide on the target.
float FringeWidth(const Matrix4& full) {
    // Projects the origin and one file unit along x and y. Clip space is 2 wide across the
    // viewport, so half the scaled difference is a unit's length in pixels; the longer axis
    // counts. If a unit covers 0.05 pixels and level is 1, the width is 1 / 0.05 = 20 units. A
    // shape squashed to nothing gets level itself, which avoids a division by zero.
    gfx::Matrix wvp = GR_D3D_GetMatrix(4);
    Matrix4 p;
    std::copy(wvp.m, wvp.m + 16, p.Data());
    Matrix4 m = Product(full, p);
    const float z = g_DrawState.depth;
    auto project = [&](float x, float y, float out[2]) {
        float v[4];
        for (int c = 0; c < 4; c++) v[c] = x * m.m[0][c] + y * m.m[1][c] + z * m.m[2][c] + m.m[3][c];
        float w = v[3] != 0 ? v[3] : 1.0f;
        out[0] = v[0] / w * float(g_Viewport[2]);
        out[1] = v[1] / w * float(g_Viewport[3]);
    };
    float o[2], ux[2], uy[2];
    project(0, 0, o);
    project(1, 0, ux);
    project(0, 1, uy);
    float lx = std::hypot(ux[0] - o[0], ux[1] - o[1]), ly = std::hypot(uy[0] - o[0], uy[1] - o[1]);
    float half = std::max(lx, ly) * 0.5f;
    const float level = g_VectorAntialias.level;
    return half > 0 ? level / half : level;
}

// What the drawing of one object needs. draw and fringe point at arrays local to DrawVectorFrame,
// so a ShapeDraw must not outlive that call.
struct ShapeDraw {
    Matrix4 full;      // file units to room
    Matrix4 gradient;  // gradient square to texture coordinates
    const int* draw;   // blue, green, red, alpha
    const int* fringe; // the same with alpha 0
    bool fringes;
    float width; // fringe width in file units
};

// Texture coordinates of a point through a fill's matrix.
struct TexSpace {
    bool on = false;
    Matrix4 m{};
};

// One part (fill or line) of a record: fringe quads along the edges, then the triangles.
void DrawPart(const ShapeDraw& s, const std::vector<float>& points, const std::vector<uint16_t>& triangles,
              const std::vector<uint16_t>& edges, const std::vector<float>& vectors, TextureNode* texture,
              const TexSpace& tex, uint32_t main, uint32_t fringe) {
    const bool fringes = s.fringes && !edges.empty() && !vectors.empty();
    // With a shader wanted, plain colours also use the textured vertex layout, with
    // GR_Texture_White as their texture and 0,0 as coordinates.
    const bool textured = tex.on || Shader_Wanted != nullptr;
    if (!tex.on && textured) texture = GR_Texture_Get(GR_Texture_White());
    // Must match the puts below: two indices an edge and six vertices each, so 10 indices give 30.
    // An odd last index is left out in both places.
    const int total = int(triangles.size()) + (fringes ? int(edges.size() / 2 * 6) : 0);
    Emitter out(tex.on || textured ? texture : nullptr, textured, total);
    auto put = [&](uint16_t i, bool outer) {
        float x = points[2u * i], y = points[2u * i + 1];
        VectorPoint p = Apply(s.full, x, y);
        float fx = x, fy = y;
        // The outer copy of a point moves along its own vector by the fringe width. The texture
        // coordinates come from the moved point too, so the picture runs on into the fringe.
        if (outer) {
            fx += s.width * vectors[2u * i], fy += s.width * vectors[2u * i + 1];
            VectorPoint d = Linear(s.full, s.width * vectors[2u * i], s.width * vectors[2u * i + 1]);
            p.x += d.x, p.y += d.y;
        }
        VectorPoint uv = tex.on ? Apply(tex.m, fx, fy) : VectorPoint{0, 0};
        out.Put(p.x, p.y, outer ? fringe : main, uv.x, uv.y);
    };
    if (fringes)
        for (size_t e = 0; e + 1 < edges.size(); e += 2) {
            uint16_t a = edges[e], b = edges[e + 1];
            // Two triangles a quad: a, b, outer a, then outer a, b, outer b. The inner side has
            // the main colour and the outer side the fringe colour, and the blend between them
            // softens the edge.
            put(a, false), put(b, false), put(a, true), put(a, true), put(b, false), put(b, true);
        }
    for (uint16_t i : triangles) put(i, false);
}

void RenderShape(const VectorData& v, const VectorObject& o, const ShapeDraw& s) {
    if (o.draw == 0 || o.item < 0 || size_t(o.item) >= v.items.size()) return;
    const VectorItem& item = v.items[size_t(o.item)];
    if (item.kind != kVectorShape) return;
    for (const VectorSubShape& sub : item.shapes)
        for (const VectorRecord& r : sub.records) {
            if (r.fill >= 0 && size_t(r.fill) < sub.fills.size() && !r.triangles.empty()) {
                const VectorFill& f = sub.fills[size_t(r.fill)];
                TexSpace tex;
                TextureNode* texture = nullptr;
                uint32_t main = 0, fringe = 0;
                bool drawn = true;
                if (f.kind == kVectorFillSolid) {
                    main = SolidColour(f.colour, s.draw, o, o.add);
                    fringe = SolidColour(f.colour, s.fringe, o, o.fringeAdd);
                } else if (f.kind == kVectorFillGradient && f.texture >= 0) {
                    texture = GR_Texture_Get(f.texture);
                    tex.on = true;
                    tex.m = Product(f.matrix, s.gradient);
                    RenderStateCache::SetSamplerState(0, kAddressU, kClamp);
                    RenderStateCache::SetSamplerState(0, kAddressV, kClamp);
                } else if (f.kind == kVectorFillBitmap && f.bitmapItem >= 0 && size_t(f.bitmapItem) < v.items.size() &&
                           v.items[size_t(f.bitmapItem)].kind == kVectorBitmap &&
                           v.items[size_t(f.bitmapItem)].texture >= 0) {
                    const VectorItem& b = v.items[size_t(f.bitmapItem)];
                    texture = GR_Texture_Get(b.texture);
                    tex.on = true;
                    // The fill matrix gives bitmap pixels, and dividing by the size makes them
                    // texture coordinates: pixel 32 of a bitmap 64 wide is 0.5. Sizes below 1
                    // count as 1, so there is no division by zero.
                    tex.m = Product(f.matrix, Scaling(1.0f / float(std::max(b.width, 1)), 1.0f / float(std::max(b.height, 1))));
                    uint32_t mode = f.fillType == 0 || f.fillType == 2 ? kWrap : kClamp;
                    RenderStateCache::SetSamplerState(0, kAddressU, mode);
                    RenderStateCache::SetSamplerState(0, kAddressV, mode);
                } else {
                    drawn = false; // an empty style, or a fill whose picture is missing
                }
                if (tex.on) {
                    main = TexturedColour(s.draw, o, o.add);
                    fringe = TexturedColour(s.fringe, o, o.fringeAdd);
                }
                if (drawn) DrawPart(s, r.points, r.triangles, r.edges, r.vectors, texture, tex, main, fringe);
            }
            if (r.line >= 0 && size_t(r.line) < sub.lineColours.size() && !r.lineTriangles.empty()) {
                uint32_t c = sub.lineColours[size_t(r.line)];
                DrawPart(s, r.lineXY, r.lineTriangles, r.lineEdges, r.lineVectors, nullptr, TexSpace{},
                         SolidColour(c, s.draw, o, o.add), SolidColour(c, s.fringe, o, o.fringeAdd));
            }
        }
}

} // namespace

// Walks the frame's objects while keeping a list of open clip layers. The stencil must hold 0
// where the sprite goes, since a pixel passes when its count equals the number of open layers. An
// exit added after the states are saved must still reach the restore at the end.
void CSprite::DrawVectorFrame(int frame, float xo, float yo, float x, float y, float xscale, float yscale, float angle,
                              uint32_t colour, double alpha) {
    if (!vector || vector->items.empty() || vector->frames.empty()) return;
    const VectorData& v = *vector;
    const uint32_t savedU = RenderStateCache::GetSamplerState(0, kAddressU);
    const uint32_t savedV = RenderStateCache::GetSamplerState(0, kAddressV);
    // The order matters: saved[4] and saved[5] below are read as the colour and depth write
    // states.
    const int savedStates[] = {kStencilRef, kStencilEnable, kStencilFunc, kStencilPass, kColourWrite, kZWrite};
    uint32_t saved[6];
    for (int i = 0; i < 6; i++) saved[i] = RenderStateCache::GetRenderState(savedStates[i]);
    const uint32_t colourWrite = saved[4], zWrite = saved[5];

    const int fc = static_cast<int>(v.frames.size());
    // Frame numbers wrap both ways: with 5 frames, 7 gives 2, and -1 stays -1 after the remainder
    // and becomes 4.
    int f = frame % fc;
    if (f < 0) f += fc;

    const uint32_t c = Colour_MakeARGB(colour, alpha);
    const int draw[4] = {ColourChannel(c, 0), ColourChannel(c, 1), ColourChannel(c, 2), ColourChannel(c, 3)};
    const int fringe[4] = {draw[0], draw[1], draw[2], 0};

    Matrix4 rotation;
    Matrix4_RotationZ(&rotation, angle);
    // Moves the origin to 0 in file units, scales to pixels, turns, then moves to x, y. With xo
    // 16, xscale 2, angle 0 and x 100, a point at 520 becomes 520 - 320 = 200, then 200 * 0.05 * 2
    // = 20, then 120.
    const Matrix4 transform =
        Product(Product(Product(Translation(-xo / kUnit, -yo / kUnit), Scaling(kUnit * xscale, kUnit * yscale)),
                        rotation),
                Translation(x, y));
    // The gradient square runs from -16384 to 16384: -16384 / 32768 + 0.5 = 0 and 16384 / 32768 +
    // 0.5 = 1.
    const Matrix4 gradient = Product(Scaling(1.0f / 32768.0f, 1.0f / 32768.0f), Translation(0.5f, 0.5f));

    auto render = [&](const VectorObject& o, bool antialias) {
        ShapeDraw s{Product(o.matrix, transform), gradient, draw, fringe, antialias, 0.0f};
        if (antialias) s.width = FringeWidth(s.full);
        RenderShape(v, o, s);
    };
    auto writesOff = [] {
        RenderStateCache::SetRenderState(kColourWrite, 0);
        RenderStateCache::SetRenderState(kZWrite, 0);
    };
    auto writesBack = [&] {
        RenderStateCache::SetRenderState(kColourWrite, colourWrite);
        RenderStateCache::SetRenderState(kZWrite, zWrite);
    };
    // Takes a layer's shape out of the stencil count again.
    auto unclip = [&](const VectorObject& layer) {
        // Drawn without fringes, just as when the layer was opened, so that the same pixels go
        // down that went up. The states stay set for counting; the caller sets them again before
        // drawing anything visible.
        RenderStateCache::SetRenderState(kStencilFunc, kCmpAlways);
        RenderStateCache::SetRenderState(kStencilPass, kOpDecr);
        writesOff();
        render(layer, false);
    };

    const VectorObject* layers[kVectorMaxClipLayers];
    int active = 0;
    static bool s_toldTooDeep = false;
    for (const VectorObject& o : v.frames[size_t(f)].objects) {
        // Layers whose range ends before this object close first. With open layers of clipDepth 5
        // and 9 and an object at depth 7, the first closes, the second slides to index 0, which is
        // why i stays, and the reference becomes 1.
        for (int i = 0; i < active;) {
            if (layers[i]->clipDepth >= o.depth) {
                i++;
                continue;
            }
            unclip(*layers[i]);
            std::copy(layers + i + 1, layers + active, layers + i);
            active--;
            RenderStateCache::SetRenderState(kStencilRef, uint32_t(active));
            RenderStateCache::SetRenderState(kStencilFunc, kCmpEqual);
            RenderStateCache::SetRenderState(kStencilPass, kOpKeep);
            writesBack();
        }
        bool clip = o.clipDepth > 0;
        if (clip && active == kVectorMaxClipLayers) {
            // The stencil counts no further: the objects this layer would clip draw inside the others.
            if (!s_toldTooDeep) g_MainConsole->Output("Vector sprite %s: clip layers nested too deep\n", name ? name : "");
            s_toldTooDeep = true;
            continue;
        }
        if (clip) {
            // The layer joins the list before it is drawn, so the reference set afterwards
            // includes it. It adds one wherever it covers, even outside the other layers: with two
            // open, a pixel that only one covers holds 1, not 2, and fails.
            layers[active++] = &o;
            RenderStateCache::SetRenderState(kStencilEnable, 1);
            RenderStateCache::SetRenderState(kStencilFunc, kCmpAlways);
            RenderStateCache::SetRenderState(kStencilPass, kOpIncr);
            writesOff();
        }
        if (active == 0) RenderStateCache::SetRenderState(kStencilEnable, 0);
        // Clip shapes get no fringe, whose quads would raise the count beyond the shape's own
        // edge.
        render(o, g_VectorAntialias.on && !clip);
        if (clip) {
            RenderStateCache::SetRenderState(kStencilRef, uint32_t(active));
            RenderStateCache::SetRenderState(kStencilFunc, kCmpEqual);
            RenderStateCache::SetRenderState(kStencilPass, kOpKeep);
            writesBack();
        }
    }
    // Layers still open after the last object are taken out too, so the stencil is back at its
    // earlier counts for what is drawn next.
    for (int i = 0; i < active; i++) unclip(*layers[i]);

    RenderStateCache::SetSamplerState(0, kAddressU, savedU);
    RenderStateCache::SetSamplerState(0, kAddressV, savedV);
    for (int i = 0; i < 6; i++) RenderStateCache::SetRenderState(savedStates[i], saved[i]);
}
