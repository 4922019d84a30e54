/*
 * Turns a sprite draw request into a call on the renderer. Each form settles the frame, some then
 * drop sprites whose bounding circle misses g_VisibleBounds, and the sprite's type picks the
 * route: skeleton set, vector frame or bitmap. Bitmap frames go to the GR_TPage calls when the
 * sprite has page entries and to the GR_Texture calls otherwise, and a false result from either
 * prints a console line. Skeletons are handled only by Draw and DrawSimple, and vector sprites
 * also by the stretched and tiled forms. Unsupported types, missing frames and culled sprites
 * return silently.
 */
#include "graphics/sprite_draw.h"
#include "foundation/profile.h"

#include <algorithm>
#include <cmath>

#include "foundation/console.h"
#include "graphics/skeleton_sprite.h"
#include "graphics/sprite.h"
#include "render/d3d_state.h"
#include "render/matrices.h"
#include "render/quads.h"
#include "render/render_targets.h"
#include "render/texture_table.h"

namespace {

constexpr float kDrawPi = 3.1415927410125732f;

// Multiplies before dividing: 90 degrees gives about 1.5708.
float DrawRadians(float degrees) { return degrees * kDrawPi / 180.0f; }

// Whether a circle of radius sx across and sy down about (x, y) reaches the visible bounds.
bool Reaches(float x, float y, float sx, float sy) {
    // Each side is tested separately and touching counts as reaching. With v.left 0 and sx 32, a
    // sprite at x = -30 passes (30 <= 32) and one at x = -40 is dropped. A NaN position fails the
    // comparisons and is dropped too.
    const VisibleBounds& v = g_VisibleBounds;
    return v.top - y <= sy && y - v.bottom <= sy && v.left - x <= sx && x - v.right <= sx;
}

// Culling of the plain and general forms: only while drawing to the back buffer in a normal
// projection.
bool CullsOnTarget() { return !GR_D3D_CurrentTarget(0) && !g_D3DState.scriptOrthographic; }

// The name can be null, which must not reach a %s, so an empty string stands in.
void Refused(const CSprite* s) {
    g_MainConsole->Output("Error attempting to draw sprite %s\n", s->name ? s->name : "");
}

// The frame's own texture (-1 when it has none).
int FrameTexture(const CSprite* s, int f) { return f < s->textureCount ? s->textures[f] : -1; }

// Page entries win over own textures: a sprite with local entries is drawn through them even
// though its textures array is filled.
bool DrawnFromEntry(const CSprite* s) { return s->dataEntries || s->localEntries; }

} // namespace

void CSprite::Draw(int frame, float x, float y, float xscale, float yscale, float angle, uint32_t colour,
                   double alpha) {
    // Skeletons take the frame number as given, even a negative one. For the other types a
    // negative result means there is no frame to draw.
    int f = type == kSpriteSkeleton ? frame : WrapFrame(frame);
    if (f < 0 && type != kSpriteSkeleton) return;
    ProfileScope sample(15);
    // A rotated sprite can point its longer side in any direction, so the larger scaled radius
    // serves both axes: boundRadius 20 with scales 1 and -3 gives 60.
    float r = std::fmax(std::fabs(boundRadius * xscale), std::fabs(boundRadius * yscale));
    if (!g_D3DState.mode3D && !g_D3DState.scriptOrthographic && !Reaches(x, y, r, r)) return;
    if (type == kSpriteSkeleton) {
        // The skeleton's own frame number: posing counts frames across loops.
        if (skeletonSet) skeletonSet->Draw(frame, x, y, xscale, yscale, angle, colour, float(alpha));
        return;
    }
    if (type == kSpriteVector) return DrawVectorFrame(f, xOrigin, yOrigin, x, y, xscale, yscale, angle, colour, alpha);
    if (type != kSpriteBitmap) return; // skeleton frames are not drawn yet
    // Only the bitmap calls take radians; the skeleton and vector calls above were given the angle
    // in degrees.
    float a = DrawRadians(angle);
    bool ok = DrawnFromEntry(this)
                  ? GR_TPage_DrawExt(FrameEntry(f), xOrigin, yOrigin, x, y, xscale, yscale, a, colour, alpha)
                  : GR_Texture_DrawExt(FrameTexture(this, f), xOrigin, yOrigin, x, y, xscale, yscale, a,
                                       colour, alpha);
    if (!ok) Refused(this);
}

void CSprite::DrawSimple(int frame, float x, float y) {
    ProfileScope sample(16);
    int f = type == kSpriteSkeleton ? frame : WrapFrame(frame);
    if (f < 0 && type != kSpriteSkeleton) return;
    if (CullsOnTarget() && !Reaches(x, y, boundRadius, boundRadius)) return;
    if (type == kSpriteSkeleton) {
        if (skeletonSet) skeletonSet->Draw(frame, x, y, 1, 1, 0, 0xFFFFFF, 1);
        return;
    }
    if (type == kSpriteVector) return DrawVectorFrame(f, xOrigin, yOrigin, x, y, 1, 1, 0, 0xFFFFFFFFu, 1);
    if (type != kSpriteBitmap) return;
    // The untransformed calls take no origin, so it is subtracted here: x 100 with xOrigin 16
    // places the left edge at 84.
    float px = x - xOrigin, py = y - yOrigin;
    bool ok = DrawnFromEntry(this) ? GR_TPage_Draw(FrameEntry(f), px, py)
                                   : GR_Texture_Draw(FrameTexture(this, f), px, py);
    if (!ok) Refused(this);
}

void CSprite::DrawStretched(int frame, float x, float y, float w, float h, uint32_t colour, double alpha) {
    int f = WrapFrame(frame);
    // Written as !(w > 0) so that NaN is refused along with zero and negative sizes. The width and
    // height tests protect the divisions below.
    if (f < 0 || !(w > 0) || !(h > 0) || width <= 0 || height <= 0) return;
    // The target size becomes a scale, so a 64-pixel sprite drawn 160 wide gets 2.5. The origin is
    // passed as 0, which makes (x, y) the top-left corner rather than the origin point.
    float xs = w / width, ys = h / height;
    if (type == kSpriteVector) return DrawVectorFrame(f, 0, 0, x, y, xs, ys, 0, colour, alpha);
    if (type != kSpriteBitmap) return;
    bool ok = DrawnFromEntry(this)
                  ? GR_TPage_DrawExt(FrameEntry(f), 0, 0, x, y, xs, ys, 0, colour, alpha)
                  : GR_Texture_DrawExt(FrameTexture(this, f), 0, 0, x, y, xs, ys, 0, colour, alpha);
    if (!ok) Refused(this);
}

void CSprite::DrawPart(int frame, float left, float top, float w, float h, float x, float y, float xscale,
                       float yscale, uint32_t colour, double alpha) {
    // The sprite's origin is not applied to a part: x and y go to the renderer unchanged.
    int f = WrapFrame(frame);
    if (f < 0 || type != kSpriteBitmap) return;
    bool ok = DrawnFromEntry(this)
                  ? GR_TPage_DrawPart(FrameEntry(f), left, top, w, h, x, y, xscale, yscale, 0, colour, alpha)
                  : GR_Texture_DrawPart(FrameTexture(this, f), left, top, w, h, x, y, xscale, yscale, 0,
                                        colour, alpha);
    if (!ok) Refused(this);
}

void CSprite::DrawGeneral(int frame, float left, float top, float w, float h, float x, float y, float xscale,
                          float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                          double alpha) {
    int f = WrapFrame(frame);
    if (f < 0 || type != kSpriteBitmap) return;
    if (CullsOnTarget() && !Reaches(x, y, std::fabs(boundRadius * xscale), std::fabs(boundRadius * yscale)))
        return;
    float a = DrawRadians(angle);
    bool ok = DrawnFromEntry(this) ? GR_TPage_DrawGeneral(FrameEntry(f), left, top, w, h, x, y, xscale,
                                                          yscale, a, c1, c2, c3, c4, alpha)
                                   : GR_Texture_DrawGeneral(FrameTexture(this, f), left, top, w, h, x, y,
                                                            xscale, yscale, a, c1, c2, c3, c4, alpha);
    if (!ok) Refused(this);
}

void CSprite::DrawTiled(int frame, float x, float y, float xscale, float yscale, bool tileAcross,
                        bool tileDown, float viewLeft, float viewTop, float viewWidth, float viewHeight,
                        uint32_t colour, double alpha) {
    int f = WrapFrame(frame);
    // This has to precede the bitmap check, which returns for every other type.
    if (f >= 0 && type == kSpriteVector)
        return DrawVectorTiled(f, x, y, xscale, yscale, viewLeft, viewTop, viewWidth, viewHeight, colour, alpha);
    if (f < 0 || type != kSpriteBitmap) return;
    bool ok =
        DrawnFromEntry(this)
            ? GR_TPage_DrawTiled(FrameEntry(f), xOrigin, yOrigin, x, y, xscale, yscale, tileAcross, tileDown,
                                 viewLeft, viewTop, viewWidth, viewHeight, colour, alpha)
            : GR_Texture_DrawTiled(FrameTexture(this, f), xOrigin, yOrigin, x, y, xscale, yscale, tileAcross,
                                   tileDown, viewLeft, viewTop, viewWidth, viewHeight, colour, alpha);
    if (!ok) Refused(this);
}

void CSprite::DrawPos(int frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                      float y4, uint32_t colour, double alpha) {
    int f = WrapFrame(frame);
    // Free corners exist only for page entries, so a sprite that has nothing but own textures
    // draws nothing and prints nothing.
    if (f < 0 || type != kSpriteBitmap || !DrawnFromEntry(this)) return;
    if (!GR_TPage_DrawPos(FrameEntry(f), x1, y1, x2, y2, x3, y3, x4, y4, colour, alpha)) Refused(this);
}

// Vector frames tile the view rectangle themselves, in both directions whatever the switches.
void CSprite::DrawVectorTiled(int f, float x, float y, float xscale, float yscale, float viewLeft, float viewTop,
                              float viewWidth, float viewHeight, uint32_t colour, double alpha) {
    // A zero scale would make the tile size zero, and that size is a divisor below.
    if (xscale == 0 || yscale == 0) return;
    const float tw = std::fabs(xscale) * float(width), th = std::fabs(yscale) * float(height);
    // A side of 0 would ask for endless tiles.
    if (!(tw > 0) || !(th > 0)) return;
    // ox and oy are the distances from a tile's left and top edges to the point it is drawn at. A
    // mirrored tile has its origin measured from the other side: width 32, xOrigin 8 and xscale -1
    // give -8, then 24.
    float ox = float(xOrigin) * xscale, oy = float(yOrigin) * yscale;
    if (ox < 0) ox += tw;
    if (oy < 0) oy += th;
    // A remainder that stays non-negative for negative input, unlike fmod: wrap(-10, 32) is 22.
    auto wrap = [](float a, float b) { return b <= 0 ? a : (a / b - std::floor(a / b)) * b; };
    // The offset of the first tile from the view edge, moved to zero or just left of it so that no
    // gap opens there. With x 100, viewLeft 0, ox 8 and tw 32, 92 wraps to 28 and becomes -4.
    float dx = wrap(x - viewLeft - ox, tw), dy = wrap(y - viewTop - oy, th);
    if (dx > 0) dx -= tw;
    if (dy > 0) dy -= th;
    // The extra column and row make up for the first tile starting up to one tile before the edge:
    // a view 640 wide with tiles of 32 takes 21 columns.
    double columns = std::ceil(double(viewWidth) / tw) + 1, rows = std::ceil(double(viewHeight) / th) + 1;
    const double cap = GR_TiledDraw_MaxTiles();
    if (columns * rows > cap) {
        // A rectangle as large as a huge room: only the tiles that can be seen, in the same phase.
        const VisibleBounds& b = g_VisibleBounds;
        // The visible bounds are widened by a tile and the origin offset, then cut to the view
        // rectangle, so partly visible tiles at the edges are kept.
        double left = std::max(double(viewLeft), double(b.left) - tw - std::fabs(ox));
        double top = std::max(double(viewTop), double(b.top) - th - std::fabs(oy));
        double right = std::min(double(viewLeft) + viewWidth, double(b.right) + tw + std::fabs(ox));
        double bottom = std::min(double(viewTop) + viewHeight, double(b.bottom) + th + std::fabs(oy));
        // Moving by whole tiles keeps the pattern in place: a left edge 1000 into the view with tw
        // 32 skips 31 tiles, so dx goes from -4 to 988.
        dx += float(std::floor((left - viewLeft) / tw) * tw);
        dy += float(std::floor((top - viewTop) / th) * th);
        // Counted again from the moved start. If the view lies well outside the visible bounds the
        // counts can drop to zero or below, and the loops then draw nothing.
        columns = std::ceil((right - viewLeft - dx) / tw) + 1;
        rows = std::ceil((bottom - viewTop - dy) / th) + 1;
        // Still too many (a view far wider than its port): none rather than a frame that never ends.
        if (!(columns * rows <= cap)) return;
    }
    // Positions are computed from the indices instead of being summed, so rounding errors do not
    // build up across a long row. Adding ox and oy turns a tile's corner back into its draw point.
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < columns; j++)
            DrawVectorFrame(f, xOrigin, yOrigin, ox + viewLeft + dx + float(j) * tw, oy + viewTop + dy + float(i) * th,
                            xscale, yscale, 0, colour, alpha);
}

void Sprite_Draw(int sprite, int frame, float x, float y) {
    if (CSprite* s = Sprite_Get(sprite)) s->DrawSimple(frame, x, y);
}
