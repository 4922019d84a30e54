// Drawing one line of glyphs. Texture fonts put the whole line into one batcher reservation; FreeType
// fonts reserve glyph by glyph, since a glyph's lookup may render it onto another page (or empty a page,
// drawing what the batcher holds first); the gradient forms and sprite fonts go glyph by glyph through
// the textured-quad and sprite drawers.
#include "foundation/colour.h"
#include "graphics/font.h"
#include "graphics/sprite.h"
#include "platform/gfx.h"
#include "render/batcher.h"
#include "render/draw_state.h"
#include "render/quads.h"
#include "render/texture_table.h"

#include <cmath>
#include <vector>

namespace {

constexpr float kDegToRad = 0.017453292f;

uint32_t CornerMark(uint32_t colour, int corner) {
    if (!g_DrawState.cornerIds) return colour;
    static const uint32_t ids[4] = {0x000000, 0x000001, 0x010000, 0x010001};
    return (colour & ~0x010001u) | ids[corner];
}

size_t Units(const uint32_t* text) {
    size_t n = 0;
    while (text && text[n]) n++;
    return n;
}

struct Corner {
    float x, y;
};

// Six list vertices: top-left, top-right, bottom-right, bottom-right, bottom-left, top-left.
void WriteGlyph(Vertex24* v, const Corner c[4], float u0, float v0, float u1, float v1, uint32_t colour) {
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    static const int order[6] = {0, 1, 2, 2, 3, 0};
    for (int i = 0; i < 6; i++) {
        int k = order[i];
        v[i] = Vertex24{c[k].x, c[k].y, g_DrawState.depth, CornerMark(colour, k), us[k], vs[k]};
    }
}

// The corners of a glyph's box of w x h at (offset, top) from the pen, scaled and turned (s, c: the
// angle's sine and cosine), grown by inset all round; moves the pen on by the glyph's shift.
void GlyphCorners(const FontGlyph& g, float& penX, float& penY, float xs, float ys, float s, float c, bool rotated,
                  float inset, Corner q[4]) {
    float W = g.w * xs, H = g.h * ys;
    if (!rotated) {
        float left = penX + g.offset * xs, top = penY + g.top * ys;
        q[0] = {left - inset, top - inset};
        q[1] = {left + W + inset, top - inset};
        q[2] = {left + W + inset, top + H + inset};
        q[3] = {left - inset, top + H + inset};
        penX += g.shift * xs;
        return;
    }
    // The box's top-left: along the line by the offset, then down the glyph by its top.
    float px = penX + c * xs * g.offset + s * ys * g.top, py = penY - s * xs * g.offset + c * ys * g.top;
    q[0] = {px - inset, py - inset};
    q[1] = {px + c * W - inset, py - s * W - inset};
    q[2] = {px + c * W + s * H + inset, py - s * W + c * H + inset};
    q[3] = {px + s * H + inset, py + c * H + inset};
    penX += c * xs * g.shift;
    penY -= s * xs * g.shift;
}

} // namespace

// A FreeType font: each glyph is looked up (onto its page) and its quad reserved at once, on its page's
// texture, before the next glyph's lookup can change any page.
void CFontQV::DrawPagedQuads(float x, float y, const uint32_t* text, float xs, float ys, float angle, bool rotated,
                             uint32_t colour, double alpha) {
    const uint32_t argb = Colour_MakeARGB(colour, alpha);
    const float a = angle * kDegToRad, s = std::sin(a), c = std::cos(a);
    float penX = x, penY = y;
    for (size_t i = 0, n = Units(text); i < n; i++) {
        const FontGlyph* found = FindGlyph(text[i]);
        if (!found) continue;
        const FontGlyph g = *found;
        const TextureEntry* row = g.page >= 0 ? GR_Texture_Entry(cache.pages[size_t(g.page)].texture) : nullptr;
        Corner q[4];
        GlyphCorners(g, penX, penY, xs, ys, s, c, rotated, 0, q);
        if (!row || g.w <= 0 || g.h <= 0) continue; // nothing to draw: the pen moves on all the same
        auto* v = static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleList, row->texture, 24, 6));
        if (!v) return;
        const float tw = row->texelWidth, th = row->texelHeight;
        WriteGlyph(v, q, g.x * tw, g.y * th, (g.x + g.w) * tw, (g.y + g.h) * th, argb);
    }
}

void CFontQV::DrawQuads(float x, float y, const uint32_t* text, float xs, float ys, float angle, bool rotated,
                        bool giveBack, uint32_t colour, double alpha) {
    size_t n = Units(text);
    TPageEntry* entry = Entry();
    if (!entry && cache.face) {
        DrawPagedQuads(x, y, text, xs, ys, angle, rotated, colour, alpha);
        return;
    }
    TextureEntry* row = GR_Texture_Entry(entry ? entry->texture : texture);
    if (n == 0 || !row) return;
    // Every glyph is looked up before vertices are reserved.
    struct Found {
        const FontGlyph* glyph;
        FontGlyph copy;
    };
    std::vector<Found> found(n);
    size_t present = 0;
    for (size_t i = 0; i < n; i++) {
        const FontGlyph* g = FindGlyph(text[i]);
        found[i] = Found{g, g ? *g : FontGlyph{}};
        present += g != nullptr;
    }
    auto* v = static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleList, row->texture, 24, int(6 * n)));
    if (!v) return;
    uint32_t argb = Colour_MakeARGB(colour, alpha);
    float inset = texelInset, tw = row->texelWidth, th = row->texelHeight;
    float a = angle * kDegToRad, s = std::sin(a), c = std::cos(a);
    float penX = x, penY = y;
    for (const Found& f : found) {
        if (!f.glyph) {
            if (!giveBack) {
                for (int k = 0; k < 6; k++) *v++ = Vertex24{0, 0, 0, 0, 0, 0};
            }
            continue;
        }
        FontGlyph g = f.copy;
        float u0, v0, u1, v1;
        if (entry) {
            u0 = (entry->x + g.x - inset) * tw;
            v0 = (entry->y + g.y - inset) * th;
            u1 = (entry->x + g.x + g.w + inset) * tw;
            v1 = (entry->y + g.y + g.h + inset) * th;
        } else {
            u0 = g.x * tw;
            v0 = g.y * th;
            u1 = (g.x + g.w) * tw;
            v1 = (g.y + g.h) * th;
        }
        Corner q[4];
        GlyphCorners(g, penX, penY, xs, ys, s, c, rotated, inset, q);
        WriteGlyph(v, q, u0, v0, u1, v1, argb);
        v += 6;
    }
    if (giveBack) GR_D3D_UnallocVerts(int(6 * (n - present)));
}

void CFontQV::Draw(float x, float y, const uint32_t* text, uint32_t colour, double alpha) {
    if (sprite < 0) {
        DrawQuads(x, y, text, scaleX, scaleY, 0, false, false, colour, alpha);
        return;
    }
    CSprite* sp = Sprite_Get(sprite);
    if (!sp) return;
    float pen = x;
    for (size_t i = 0, n = Units(text); i < n; i++) {
        const FontGlyph* g = FindGlyph(text[i]);
        if (!g) continue;
        if (g->code != 32) sp->Draw(g->w, pen + g->offset * scaleX, y, scaleX, scaleY, 0, colour, alpha);
        pen += g->shift * scaleX;
    }
}

void CFontQV::DrawTransformed(float x, float y, const uint32_t* text, float xs, float ys, float angle,
                              uint32_t colour, double alpha) {
    if (sprite < 0) {
        DrawQuads(x, y, text, xs, ys, angle, std::fabs(angle) >= 0.001f, true, colour, alpha);
        return;
    }
    CSprite* sp = Sprite_Get(sprite);
    if (!sp) return;
    float a = angle * kDegToRad, s = std::sin(a), c = std::cos(a);
    float penX = x, penY = y;
    for (size_t i = 0, n = Units(text); i < n; i++) {
        const FontGlyph* g = FindGlyph(text[i]);
        if (!g) continue;
        if (g->code != 32)
            sp->Draw(g->w, penX + c * xs * g->offset, penY - s * xs * g->offset, xs, ys, angle, colour,
                     alpha);
        penX += c * xs * g->shift;
        penY -= s * xs * g->shift;
    }
}

void CFontQV::DrawGradient(float x, float y, const uint32_t* text, float xs, float ys, float angle,
                           uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, double alpha) {
    CSprite* sp = nullptr;
    if (sprite >= 0 && !(sp = Sprite_Get(sprite))) return;
    TPageEntry* entry = Entry();
    // A line that measures 0 has no gradient to spread: every glyph takes the first colours.
    float total = float(TextWidth(text)), t = 0;
    float a = angle * kDegToRad, s = std::sin(a), c = std::cos(a);
    float penX = x, penY = y;
    for (size_t i = 0, n = Units(text); i < n; i++) {
        const FontGlyph* g = FindGlyph(text[i]);
        if (!g) continue;
        float t0 = total != 0 ? t / total : 0, t1 = total != 0 ? (t + g->shift) / total : 0;
        uint32_t tl = MergeColour(c1, c2, t0), tr = MergeColour(c1, c2, t1);
        uint32_t br = MergeColour(c4, c3, t1), bl = MergeColour(c4, c3, t0);
        float gx = penX + c * xs * g->offset + s * ys * g->top, gy = penY - s * xs * g->offset + c * ys * g->top;
        if (sp) {
            if (g->code != 32)
                sp->DrawGeneral(g->w, 0, 0, float(sp->width), float(sp->height), gx, gy, xs, ys, angle, tl,
                                tr, br, bl, alpha);
        } else if (entry) {
            GR_TPage_DrawGeneral(entry, g->x, g->y, g->w, g->h, gx, gy, xs, ys, a, tl, tr, br, bl, alpha);
        } else if (!cache.face) {
            GR_Texture_DrawGeneral(texture, g->x, g->y, g->w, g->h, gx, gy, xs, ys, a, tl, tr, br, bl, alpha);
        } else if (g->page >= 0 && g->w > 0 && g->h > 0) {
            GR_Texture_DrawGeneral(cache.pages[size_t(g->page)].texture, g->x, g->y, g->w, g->h, gx, gy, xs, ys, a,
                                   tl, tr, br, bl, alpha);
        }
        penX += c * xs * g->shift;
        penY -= s * xs * g->shift;
        t += g->shift;
    }
}

void CFontQV::DrawColoured(float x, float y, const uint32_t* text, uint32_t c1, uint32_t c2, uint32_t c3,
                           uint32_t c4, double alpha) {
    DrawGradient(x, y, text, scaleX, scaleY, 0, c1, c2, c3, c4, alpha);
}

void CFontQV::DrawTransformedColoured(float x, float y, const uint32_t* text, float xs, float ys, float angle,
                                      uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, double alpha) {
    DrawGradient(x, y, text, xs, ys, angle, c1, c2, c3, c4, alpha);
}
