#include "render/quads.h"

#include "foundation/colour.h"
#include "platform/gfx.h"
#include "render/batcher.h"
#include "render/device_textures.h"
#include "render/draw_state.h"
#include "render/matrices.h"
#include "render/texture_table.h"

#include <algorithm>
#include <cmath>

namespace {

struct Corner {
    float x, y;
};

// Corner ids in the lowest bits of red and blue: top-left 0/0, top-right 0/1, bottom-right 1/0,
// bottom-left 1/1.
uint32_t CornerId(uint32_t colour, int corner) {
    if (!g_DrawState.cornerIds) return colour;
    static const uint32_t ids[4] = {0x000000, 0x000001, 0x010000, 0x010001};
    return (colour & ~0x010001u) | ids[corner];
}

int AlphaRounded(double alpha) { return Colour_Byte(std::round(alpha * 255)); }

uint32_t WhiteWithDrawAlpha() { return uint32_t(g_DrawState.alpha) << 24 | 0xFFFFFF; }

// The six list vertices of a quad in the standard order: top-left, top-right, bottom-right,
// bottom-right, bottom-left, top-left.
void WriteQuad(Vertex24* v, const Corner c[4], float u0, float v0, float u1, float v1,
               const uint32_t colour[4], bool ids) {
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    static const int order[6] = {0, 1, 2, 2, 3, 0};
    float z = g_DrawState.depth;
    for (int i = 0; i < 6; i++) {
        int k = order[i];
        uint32_t col = ids ? CornerId(colour[k], k) : colour[k];
        v[i] = Vertex24{c[k].x, c[k].y, z, col, us[k], vs[k]};
    }
}

void ListQuad(TextureNode* node, const Corner c[4], float u0, float v0, float u1, float v1,
              const uint32_t colour[4], bool ids) {
    auto* v = static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleList, node, 24, 6));
    WriteQuad(v, c, u0, v0, u1, v1, colour, ids);
}

void FanQuad(TextureNode* node, const Corner c[4], float u0, float v0, float u1, float v1,
             const uint32_t colour[4]) {
    auto* v = static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleFan, node, 24, 4));
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    for (int k = 0; k < 4; k++) v[k] = Vertex24{c[k].x, c[k].y, g_DrawState.depth, colour[k], us[k], vs[k]};
}

// Local corners (left, top)-(right, bottom) about (x, y), turned when |angle| reaches threshold.
void Place(Corner c[4], float x, float y, float l, float t, float r, float b, float angle, float threshold) {
    const float lx[4] = {l, r, r, l}, ly[4] = {t, t, b, b};
    if (std::fabs(angle) < threshold) {
        for (int k = 0; k < 4; k++) c[k] = Corner{x + lx[k], y + ly[k]};
        return;
    }
    float cs = std::cos(angle), sn = std::sin(angle);
    for (int k = 0; k < 4; k++) c[k] = Corner{x + lx[k] * cs + ly[k] * sn, y - lx[k] * sn + ly[k] * cs};
}

TextureEntry* Row(int texture) { return GR_Texture_Entry(texture); }

TextureEntry* PageRow(TPageEntry* entry) { return entry ? GR_Texture_Entry(entry->texture) : nullptr; }

void MendEntry(TPageEntry* e) {
    if (e->cropWidth == 0) e->cropWidth = 1;
    if (e->cropHeight == 0) e->cropHeight = 1;
}

// Steps 1-5 of the part drawers: the corners of the visible part of an entry.
void PartCorners(const TPageEntry* e, float& left, float& top, float& width, float& height, float x, float y,
                 float xs, float ys, float angle, float threshold, Corner c[4]) {
    float s = std::sin(angle), co = std::cos(angle);
    if (e->xOffset > left) {
        float d = e->xOffset - left;
        x += std::trunc(d * co * xs);
        y -= std::trunc(d * s * ys);
        width -= d;
        left = 0;
    } else {
        left -= e->xOffset;
    }
    if (e->yOffset > top) {
        float d = e->yOffset - top;
        x += std::trunc(d * s * xs);
        y += std::trunc(d * co * ys);
        height -= d;
        top = 0;
    } else {
        top -= e->yOffset;
    }
    width = std::min(width, float(e->cropWidth));
    height = std::min(height, float(e->cropHeight));
    float W = width * xs, H = height * ys;
    if (std::fabs(angle) < threshold) {
        c[0] = {x, y};
        c[1] = {x + W, y};
        c[2] = {x + W, y + H};
        c[3] = {x, y + H};
    } else {
        c[0] = {x, y};
        c[1] = {x + W * co, y - W * s};
        c[2] = {x + W * co + H * s, y - W * s + H * co};
        c[3] = {x + H * s, y + H * co};
    }
}

} // namespace

uint32_t Colour_MakeARGB(uint32_t colour, double alpha) {
    uint32_t a = Colour_AlphaByte(alpha);
    return a << 24 | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
}

bool GR_Texture_Draw(int texture, float x, float y) {
    TextureEntry* r = Row(texture);
    if (!r) return false;
    Corner c[4];
    Place(c, x, y, 0, 0, r->width, r->height, 0, 1);
    uint32_t col = WhiteWithDrawAlpha();
    const uint32_t cols[4] = {col, col, col, col};
    ListQuad(r->texture, c, 0, 0, r->width * r->texelWidth, r->height * r->texelHeight, cols, true);
    return true;
}

bool GR_TPage_Draw(TPageEntry* e, float x, float y) {
    TextureEntry* r = PageRow(e);
    if (!r) return false;
    MendEntry(e);
    Corner c[4];
    float l = x + e->xOffset, t = y + e->yOffset;
    Place(c, 0, 0, l, t, l + e->cropWidth, t + e->cropHeight, 0, 1);
    uint32_t col = WhiteWithDrawAlpha();
    const uint32_t cols[4] = {col, col, col, col};
    ListQuad(r->texture, c, e->x * r->texelWidth, e->y * r->texelHeight, (e->x + e->w) * r->texelWidth,
             (e->y + e->h) * r->texelHeight, cols, true);
    return true;
}

bool GR_TPage_DrawPos(TPageEntry* e, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                      float y4, uint32_t colour, double alpha) {
    TextureEntry* r = PageRow(e);
    if (!r) return false;
    const Corner c[4] = {{x1, y1}, {x2, y2}, {x3, y3}, {x4, y4}};
    uint32_t col = Colour_MakeARGB(colour, alpha);
    const uint32_t cols[4] = {col, col, col, col};
    ListQuad(r->texture, c, e->x * r->texelWidth, e->y * r->texelHeight, (e->x + e->w) * r->texelWidth,
             (e->y + e->h) * r->texelHeight, cols, true);
    return true;
}

bool GR_Texture_DrawExt(int texture, float xo, float yo, float x, float y, float xs, float ys, float angle,
                        uint32_t colour, double alpha) {
    TextureEntry* r = Row(texture);
    if (!r) return false;
    if (r->width == 0 || r->height == 0) {
        r->width = r->height = 8;
        r->texelWidth = r->texelHeight = 0.125f;
    }
    Corner c[4];
    Place(c, x, y, -xo * xs, -yo * ys, (r->width - xo) * xs, (r->height - yo) * ys, angle, 0.001f);
    uint32_t col = Colour_MakeARGB(colour, alpha);
    const uint32_t cols[4] = {col, col, col, col};
    ListQuad(r->texture, c, 0, 0, r->width * r->texelWidth, r->height * r->texelHeight, cols, false);
    return true;
}

bool GR_TPage_DrawExt(TPageEntry* e, float xo, float yo, float x, float y, float xs, float ys, float angle,
                      uint32_t colour, double alpha) {
    TextureEntry* r = PageRow(e);
    if (!r) return false;
    MendEntry(e);
    float l = (e->xOffset - xo) * xs, t = (e->yOffset - yo) * ys;
    Corner c[4];
    Place(c, x, y, l, t, l + e->cropWidth * xs, t + e->cropHeight * ys, angle, 0.001f);
    uint32_t col = Colour_MakeARGB(colour, alpha);
    const uint32_t cols[4] = {col, col, col, col};
    ListQuad(r->texture, c, e->x * r->texelWidth, e->y * r->texelHeight, (e->x + e->w) * r->texelWidth,
             (e->y + e->h) * r->texelHeight, cols, true);
    return true;
}

bool GR_Texture_DrawPart(int texture, float left, float top, float width, float height, float x, float y,
                         float xs, float ys, float angle, uint32_t colour, double alpha) {
    TextureEntry* r = Row(texture);
    if (!r) return false;
    Corner c[4];
    Place(c, x, y, 0, 0, width * xs, height * ys, angle, 0.001f);
    uint32_t col = Colour_MakeARGB(colour, alpha);
    const uint32_t cols[4] = {col, col, col, col};
    FanQuad(r->texture, c, left * r->texelWidth, top * r->texelHeight, (left + width) * r->texelWidth,
            (top + height) * r->texelHeight, cols);
    return true;
}

bool GR_TPage_DrawPart(TPageEntry* e, float left, float top, float width, float height, float x, float y,
                       float xs, float ys, float angle, uint32_t colour, double alpha) {
    TextureEntry* r = PageRow(e);
    if (!r) return false;
    MendEntry(e);
    Corner c[4];
    PartCorners(e, left, top, width, height, x, y, xs, ys, angle, 0.001f, c);
    float rx = float(e->w) / e->cropWidth, ry = float(e->h) / e->cropHeight;
    float u0 = (e->x + rx * left) * r->texelWidth, v0 = (e->y + ry * top) * r->texelHeight;
    float u1 = u0 + rx * width * r->texelWidth, v1 = v0 + ry * height * r->texelHeight;
    uint32_t col = Colour_MakeARGB(colour, alpha);
    // Its own order: top-left, top-right, bottom-left, top-right, bottom-right, bottom-left.
    static const int order[6] = {0, 1, 3, 1, 2, 3};
    const float us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
    auto* v = static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleList, r->texture, 24, 6));
    for (int i = 0; i < 6; i++) {
        int k = order[i];
        v[i] = Vertex24{c[k].x, c[k].y, g_DrawState.depth, CornerId(col, k), us[k], vs[k]};
    }
    return true;
}

bool GR_Texture_DrawGeneral(int texture, float left, float top, float width, float height, float x, float y,
                            float xs, float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3,
                            uint32_t c4, double alpha) {
    TextureEntry* r = Row(texture);
    if (!r) return false;
    int a = GR_Colour_AlphaByte(alpha);
    const uint32_t cols[4] = {GR_Colour_ToARGB(c1, a), GR_Colour_ToARGB(c2, a), GR_Colour_ToARGB(c3, a),
                              GR_Colour_ToARGB(c4, a)};
    Corner c[4];
    Place(c, x, y, 0, 0, width * xs, height * ys, angle, 0.01f);
    FanQuad(r->texture, c, left * r->texelWidth, top * r->texelHeight, (left + width) * r->texelWidth,
            (top + height) * r->texelHeight, cols);
    return true;
}

bool GR_TPage_DrawGeneral(TPageEntry* e, float left, float top, float width, float height, float x, float y,
                          float xs, float ys, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                          double alpha) {
    TextureEntry* r = PageRow(e);
    if (!r) return false;
    MendEntry(e);
    Corner c[4];
    PartCorners(e, left, top, width, height, x, y, xs, ys, angle, 0.01f, c);
    int a = AlphaRounded(alpha);
    const uint32_t cols[4] = {GR_Colour_ToARGB(c1, a), GR_Colour_ToARGB(c2, a), GR_Colour_ToARGB(c3, a),
                              GR_Colour_ToARGB(c4, a)};
    ListQuad(r->texture, c, (e->x + left) * r->texelWidth, (e->y + top) * r->texelHeight,
             (e->x + left + width) * r->texelWidth, (e->y + top + height) * r->texelHeight, cols, true);
    return true;
}

double GR_TiledDraw_MaxTiles() {
    // Four for each pixel: a turned view's box holds twice its port.
    double w = std::max(g_Viewport[2], 0), h = std::max(g_Viewport[3], 0);
    return std::max(4 * (w + 2) * (h + 2), 65536.0);
}

namespace {

// The least steps across and down: about a pixel of the viewport where that can be told, so tiles
// that the view shrinks below a pixel cost a tile per pixel, not one per room unit. Whole units, taken
// down, so that rounding in a one-to-one view never moves a grid. No step needs to pass the span
// (across, down) plus a tile (own): one tile then covers it. That bound keeps a pixel of 1e39 units
// (a scale of 1e-39, a projection of 3e38) from making the step infinite and the counts NaN.
void PixelSteps(double spanAcross, double spanDown, double ownAcross, double ownDown, double* across,
                double* down) {
    const VisibleBounds& b = g_VisibleBounds;
    GR_D3D_UnitsPerPixel((double(b.left) + double(b.right)) / 2, (double(b.top) + double(b.bottom)) / 2,
                         g_DrawState.depth, across, down);
    *across = std::min(std::floor(*across), std::fabs(spanAcross) + ownAcross);
    *down = std::min(std::floor(*down), std::fabs(spanDown) + ownDown);
}

// One axis of an own texture's tiling: the first tile and how many.
struct TileRun {
    double first;
    int64_t count;
};

TileRun LayTiles(float at, double step, bool tiled, double viewStart, double viewEnd) {
    double c = std::round(double(at));
    if (!tiled) return {c, 1};
    c = std::fmod(c, step);
    if (c > 0) c -= step;
    // Whole steps up to the view at once: a far view must not cost a step per tile.
    c += std::ceil(std::max(0.0, (viewStart - c - step) / step)) * step;
    double n = std::ceil((viewEnd - c) / step);
    return {c, n > 0 ? static_cast<int64_t>(std::min(n, 1e18)) : 0};
}

} // namespace

bool GR_Texture_DrawTiled(int texture, float xo, float yo, float x, float y, float xs, float ys, bool across,
                          bool down, float viewLeft, float viewTop, float viewWidth, float viewHeight,
                          uint32_t colour, double alpha) {
    TextureEntry* r = Row(texture);
    if (!r) return false;
    double w = std::trunc(r->width * xs), h = std::trunc(r->height * ys);
    if (!(w >= 1 && h >= 1 && std::isfinite(w) && std::isfinite(h))) return false;
    uint32_t col = GR_Colour_ToARGB(colour, AlphaRounded(alpha));
    const uint32_t cols[4] = {col, col, col, col};
    float ox = -xs * xo, oy = -ys * yo, qw = r->width * xs, qh = r->height * ys;
    const double ownW = w, ownH = h;
    double left = viewLeft, top = viewTop, right = viewLeft + viewWidth, bottom = viewTop + viewHeight;
    // The span the steps may reach: the area asked for, within what the target shows.
    const VisibleBounds& vb = g_VisibleBounds;
    double spanX = std::min(double(viewWidth), double(vb.right - vb.left)),
           spanY = std::min(double(viewHeight), double(vb.bottom - vb.top));
    double pixelX, pixelY;
    PixelSteps(std::isfinite(spanX) ? spanX : 0, std::isfinite(spanY) ? spanY : 0, ownW, ownH, &pixelX, &pixelY);
    w = std::max(w, pixelX);
    h = std::max(h, pixelY);
    TileRun cx = LayTiles(x, w, across, left, right), ry = LayTiles(y, h, down, top, bottom);
    const double cap = GR_TiledDraw_MaxTiles();
    if (double(cx.count) * double(ry.count) > cap) {
        // More than the target can show: keep to the tiles that meet the visible area.
        const VisibleBounds& b = g_VisibleBounds;
        double reachX = std::fabs(ox) + std::fabs(qw) + w, reachY = std::fabs(oy) + std::fabs(qh) + h;
        left = std::max(left, double(b.left) - reachX);
        right = std::min(right, double(b.right) + reachX);
        top = std::max(top, double(b.top) - reachY);
        bottom = std::min(bottom, double(b.bottom) + reachY);
    }
    for (;;) {
        cx = LayTiles(x, w, across, left, right);
        ry = LayTiles(y, h, down, top, bottom);
        if (double(cx.count) * double(ry.count) <= cap) break;
        // Still too many (a view sheared or in perspective past any pixel step): wider steps keep the
        // frame going where the picture is lost anyway.
        (cx.count >= ry.count ? w : h) *= 2;
    }
    // Tiles spread past their own step grow with it, so the area they tile stays covered.
    if (w != ownW) ox *= float(w / ownW), qw *= float(w / ownW);
    if (h != ownH) oy *= float(h / ownH), qh *= float(h / ownH);
    for (int64_t i = 0; i < cx.count; i++) {
        float col0 = static_cast<float>(cx.first + double(i) * w);
        for (int64_t j = 0; j < ry.count; j++) {
            float row = static_cast<float>(ry.first + double(j) * h);
            Corner c[4];
            Place(c, 0, 0, col0 + ox, row + oy, col0 + ox + qw, row + oy + qh, 0, 1);
            FanQuad(r->texture, c, 0, 0, r->width * r->texelWidth, r->height * r->texelHeight, cols);
        }
    }
    return true;
}

bool GR_TPage_DrawTiled(TPageEntry* e, float xo, float yo, float x, float y, float xs, float ys, bool across,
                        bool down, float, float, float, float, uint32_t colour, double alpha) {
    TextureEntry* r = PageRow(e);
    if (!r || xs < 0.0001f || ys < 0.0001f) return false;
    if (!across && !down) return GR_TPage_DrawExt(e, xo, yo, x, y, xs, ys, 0, colour, alpha);
    MendEntry(e);
    const VisibleBounds& b = g_VisibleBounds;
    float tw = e->fullWidth * xs, th = e->fullHeight * ys;
    if (!(tw > 0 && th > 0 && std::isfinite(tw) && std::isfinite(th))) return false;
    // A tile smaller than a pixel would ask for more tiles than there are pixels to cover.
    tw = std::max(tw, 1.0f);
    th = std::max(th, 1.0f);
    const float ownW = tw, ownH = th;
    // The edges' differences in 64 bits: a view may span more than an int.
    const float spanX = static_cast<float>(b.right - b.left), spanY = static_cast<float>(b.bottom - b.top);
    double pixelX, pixelY;
    PixelSteps(spanX, spanY, ownW, ownH, &pixelX, &pixelY);
    tw = std::max(tw, static_cast<float>(pixelX));
    th = std::max(th, static_cast<float>(pixelY));
    const float x0 = x, y0 = y;
    int64_t columns = 1, rows = 1;
    for (const double cap = GR_TiledDraw_MaxTiles();;) {
        float coverX = tw, coverY = th;
        x = x0;
        y = y0;
        if (across) {
            coverX = (std::trunc((spanX + tw - 1) / tw) + 2) * tw;
            x = b.left + std::fmod(x0 - b.left, tw) - tw;
        }
        if (down) {
            coverY = (std::trunc((spanY + th - 1) / th) + 2) * th;
            y = b.top + std::fmod(y0 - b.top, th) - th;
        }
        columns = static_cast<int64_t>(coverX / tw);
        rows = static_cast<int64_t>(coverY / th);
        if (double(columns) * double(rows) <= cap) break;
        // Still too many (a view sheared or in perspective past any pixel step): wider steps keep the
        // frame going where the picture is lost anyway.
        (columns >= rows ? tw : th) *= 2;
    }
    uint32_t col = Colour_MakeARGB(colour, alpha);
    // Tiles spread past their own step grow with it, so the area they tile stays covered.
    float sx = tw != ownW ? xs * (tw / ownW) : xs, sy = th != ownH ? ys * (th / ownH) : ys;
    float qw = e->cropWidth * sx, qh = e->cropHeight * sy;
    float u0 = e->x * r->texelWidth, v0 = e->y * r->texelHeight;
    float u1 = (e->x + e->w) * r->texelWidth, v1 = (e->y + e->h) * r->texelHeight;
    // Reserved in pieces of at most the batcher's largest reservation, whole rows where they fit.
    const int64_t maxTiles = GR_D3D_GetMaxBatchVertices() / 6;
    float z = g_DrawState.depth;
    for (int64_t row = 0; row < rows; row++) {
        for (int64_t first = 0; first < columns; first += maxTiles) {
            int64_t n = std::min(maxTiles, columns - first);
            auto* v =
                static_cast<Vertex24*>(GR_D3D_AllocVerts(gfx::kTriangleList, r->texture, 24, int(n * 6)));
            for (int64_t i = 0; i < n; i++, v += 6) {
                float l = x + e->xOffset * sx + float(first + i) * tw,
                      t = y + e->yOffset * sy + float(row) * th;
                // Bottom-left, top-left, top-right, top-right, bottom-right, bottom-left.
                const Corner c[4] = {{l, t + qh}, {l, t}, {l + qw, t}, {l + qw, t + qh}};
                const float us[4] = {u0, u0, u1, u1}, vs[4] = {v1, v0, v0, v1};
                static const int order[6] = {0, 1, 2, 2, 3, 0};
                for (int k = 0; k < 6; k++) {
                    int q = order[k];
                    uint32_t id =
                        g_DrawState.cornerIds ? ((col & ~0x010001u) | (q & 1) | (q & 2) << 15) : col;
                    v[k] = Vertex24{c[q].x, c[q].y, z, id, us[q], vs[q]};
                }
            }
        }
    }
    return true;
}

void GR_Texture_Flush() {}
