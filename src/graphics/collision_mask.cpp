#include "graphics/collision_mask.h"
#include "foundation/profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/memory.h"
#include "graphics/sprite.h"
#include "render/bitmap32.h"

namespace {

constexpr float kPi = 3.1415927410125732f;

// Sine and cosine of the negated angle, in single precision, once per test.
struct Inverse {
    float s, c;
    explicit Inverse(float degrees) {
        float theta = -degrees * kPi / 180.0f;
        s = std::sin(theta);
        c = std::cos(theta);
    }
};

// A world pixel in frame coordinates, not yet rounded.
void InverseMap(const Inverse& t, const CSprite* sp, double dx, double dy, float sx, float sy, double* u,
                double* v) {
    *u = (dy * t.s + dx * t.c) / sx + sp->xOrigin;
    *v = (dy * t.c - dx * t.s) / sy + sp->yOrigin;
}

// A frame coordinate as an index into the frame: false outside it (or beyond the int range).
bool Inside(const CSprite* sp, double u, double v, int* iu, int* iv) {
    if (!(u >= 0 && v >= 0 && u < sp->width && v < sp->height)) return false;
    *iu = static_cast<int>(u);
    *iv = static_cast<int>(v);
    return true;
}

uint8_t Cell(const CollisionMask* m, const CSprite* sp, int u, int v) {
    size_t at = size_t(v) * size_t(sp->width) + size_t(u);
    return m && at < size_t(m->size) ? m->data[at] : 0;
}

// A frame coordinate, already rounded, as a column or row clamped to [-1, size]: the same for every
// world pixel left (or right) of the frame, so that it stays monotone in the world coordinate.
int ClampedCell(double q, int size) { return !(q >= 0) ? -1 : q >= size ? size : static_cast<int>(q); }

// A cell of a frame that is solid in its mask (a clamped cell outside the frame is not).
bool Solid(const CollisionMask* m, const CSprite* sp, int u, int v) {
    return u >= 0 && v >= 0 && u < sp->width && v < sp->height && Cell(m, sp, u, v) == 1;
}

// A stretch of world pixels along one line that map to the same frame cells: a column and a row of
// each of (up to) two sprites.
struct Run {
    int64_t from, to;
    int cell[4];
};

// Along a world row, a frame column and a frame row each move only one way as the world column grows
// (unturned, the column depends on the world column alone). The pixels of [from, to] then fall into at
// most the frames' columns and rows plus a few runs, each found by galloping to where the cells
// change, and visited until one answers true. A test over runs costs what the frames cost, however far
// a scale stretches them (a sprite scaled a millionfold once meant 10^12 pixels).
template <typename Key, typename Visit> bool AnyRun(int64_t from, int64_t to, const Key& key, const Visit& visit) {
    for (int64_t w = from; w <= to;) {
        Run run{w, w, {0, 0, 0, 0}};
        key(w, run.cell);
        auto same = [&](int64_t at) {
            int cell[4] = {0, 0, 0, 0};
            key(at, cell);
            return std::equal(cell, cell + 4, run.cell);
        };
        // Once a cell has moved on it never comes back, so "differs" holds from one pixel onwards.
        int64_t good = w, bad = to + 1;
        for (int64_t step = 1; good + step < bad; step *= 2) {
            if (!same(good + step)) {
                bad = good + step;
                break;
            }
            good += step;
        }
        while (bad - good > 1) {
            int64_t mid = good + (bad - good) / 2;
            (same(mid) ? good : bad) = mid;
        }
        run.to = good;
        if (visit(run)) return true;
        w = good + 1;
    }
    return false;
}

template <typename Key> std::vector<Run> AxisRuns(int64_t from, int64_t to, const Key& key) {
    std::vector<Run> runs;
    AnyRun(from, to, key, [&](const Run& run) {
        runs.push_back(run);
        return false;
    });
    return runs;
}

// Whether a turned sprite's rows are better visited by runs: each is longer than its runs can come to.
bool RowsByRuns(int64_t l, int64_t r, int64_t cells) { return r - l + 1 > 4 * (cells + 2); }

// Whether a region is better visited by runs: it holds more pixels than runs can come to.
bool ByRuns(int64_t l, int64_t t, int64_t r, int64_t b, int64_t columns, int64_t rows) {
    return r >= l && b >= t && double(r - l + 1) * double(b - t + 1) > double(columns + 2) * double(rows + 2);
}

// A scale or angle that is no number maps every pixel to no place in the frame: nothing is solid, and
// the region (unbounded by a reach of NaN) need not be walked to know it.
bool MapsNowhere(float sx, float sy, float angle) { return std::isnan(sx) || std::isnan(sy) || std::isnan(angle); }

// Maps a world pixel for the rectangle, ellipse and line tests: direct when unscaled and unturned,
// else the inverse transform rounded down.
struct FloorMapper {
    const CSprite* sp;
    int ix, iy;
    float sx, sy;
    bool direct;
    Inverse t;
    FloorMapper(const CSprite* s, int x, int y, float xs, float ys, float angle)
        : sp(s), ix(x), iy(y), sx(xs), sy(ys), direct(xs == 1 && ys == 1 && std::fabs(angle) < 0.0001f),
          t(angle) {}
    bool Map(double wx, double wy, int* u, int* v) const {
        if (direct) return Inside(sp, sp->xOrigin - double(ix) + wx, sp->yOrigin - double(iy) + wy, u, v);
        return MapTurned(wx, wy, u, v);
    }
    // Unturned, each world axis maps on its own (the inverse turn of angle 0 is exact).
    bool Unturned() const { return t.s == 0 && t.c == 1; }
    bool Separable() const { return direct || Unturned(); }
    // MapTurned's cells, clamped to the frame's edges: along a world row each moves one way, and
    // unturned along any line.
    void TurnedCells(double wx, double wy, int* cell) const {
        double fu, fv;
        InverseMap(t, sp, wx - ix, wy - iy, sx, sy, &fu, &fv);
        cell[0] = ClampedCell(std::floor(fu), sp->width);
        cell[1] = ClampedCell(std::floor(fv), sp->height);
    }
    std::vector<Run> Columns(int64_t from, int64_t to) const {
        return AxisRuns(from, to, [this](int64_t w, int* cell) {
            const double d = double(w - ix);
            cell[0] = ClampedCell(direct ? sp->xOrigin + d : std::floor(d / sx + sp->xOrigin), sp->width);
        });
    }
    std::vector<Run> Rows(int64_t from, int64_t to) const {
        return AxisRuns(from, to, [this](int64_t w, int* cell) {
            const double d = double(w - iy);
            cell[0] = ClampedCell(direct ? sp->yOrigin + d : std::floor(d / sy + sp->yOrigin), sp->height);
        });
    }
    bool MapTurned(double wx, double wy, int* u, int* v) const {
        double fu, fv;
        InverseMap(t, sp, wx - ix, wy - iy, sx, sy, &fu, &fv);
        return Inside(sp, std::floor(fu), std::floor(fv), u, v);
    }
};

// Narrows a region to the pixels a sprite placed at (x, y) can cover at any angle: within its
// bounding radius, scaled, of the position. Pixels outside cannot be solid, so the answer stays the
// same while the work stays bounded by the sprite's size, whatever boxes the caller passes.
void ClipToReach(const CSprite* sp, int x, int y, float sx, float sy, int64_t* l, int64_t* t, int64_t* r,
                 int64_t* b) {
    double reach = (double(sp->boundRadius) + 2) * std::max(std::fabs(double(sx)), std::fabs(double(sy))) + 2;
    if (!(reach < 4e9)) return;
    int64_t d = static_cast<int64_t>(reach);
    *l = std::max(*l, int64_t{x} - d);
    *r = std::min(*r, int64_t{x} + d);
    *t = std::max(*t, int64_t{y} - d);
    *b = std::min(*b, int64_t{y} + d);
}

} // namespace

// --- bounding boxes and masks ----------------------------------------------------------------------

void CSprite::ComputeBoundingBox() {
    boundRadius = BoundingRadius(width, height, xOrigin, yOrigin);
    if (bboxMode == 2) return;
    if (bboxMode == 1 || !transparent) {
        bboxLeft = bboxTop = 0;
        bboxRight = width - 1;
        bboxBottom = height - 1;
        return;
    }
    if (frameCount == 0) {
        bboxLeft = bboxTop = bboxRight = bboxBottom = 0;
        return;
    }
    if (type != kSpriteBitmap || bitmapCount == 0) return;
    bboxLeft = width - 1;
    bboxTop = height - 1;
    bboxRight = bboxBottom = 0;
    for (int i = 0; i < bitmapCount; i++) {
        if (!bitmaps[i]) continue;
        BitmapBounds* b = bitmaps[i]->GetOpaqueBounds();
        bboxLeft = std::min(bboxLeft, b->left);
        bboxTop = std::min(bboxTop, b->top);
        bboxRight = std::max(bboxRight, b->right);
        bboxBottom = std::max(bboxBottom, b->bottom);
        MemoryManager::Free(b);
    }
}

void CSprite::SetBoundingBox(int left, int top, int right, int bottom) {
    if (bboxMode != 2) return;
    bboxLeft = left;
    bboxTop = top;
    bboxRight = right;
    bboxBottom = bottom;
}

void CSprite::SetBoundingBoxMode(int mode) {
    if (mode < 0 || mode > 2 || mode == bboxMode) return;
    bboxMode = mode;
    ComputeBoundingBox();
}

void CSprite::SetPrecise(bool flag) {
    if (flag == precise) return;
    precise = flag;
    if (type == kSpriteBitmap) RebuildMasks();
}

void CSprite::FreeMasks() {
    if (masks) {
        for (int i = 0; i < maskCount; i++) MemoryManager::Free(masks[i].data);
        MemoryManager::Free(masks);
    }
    masks = nullptr;
    maskCount = 0;
    masksBuilt = false;
}

namespace {

// Masks of width x height cells for every frame.
CollisionMask* NewMasks(int count, int width, int height) {
    auto* m = static_cast<CollisionMask*>(QV_ALLOC(sizeof(CollisionMask) * size_t(std::max(count, 1)), true));
    size_t cells = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
    for (int i = 0; i < count; i++) {
        m[i].size = static_cast<int32_t>(cells);
        m[i].data = static_cast<uint8_t*>(QV_ALLOC(cells ? cells : 1, true));
    }
    return m;
}

} // namespace

void CSprite::RebuildMasks() {
    FreeMasks();
    if (!precise || !transparent || frameCount <= 0 || type != kSpriteBitmap || dataEntries) return;
    masks = NewMasks(frameCount, width, height);
    maskCount = frameCount;
    for (int i = 0; i < frameCount; i++) {
        const CBitmap32* b = i < bitmapCount ? bitmaps[i] : nullptr;
        if (!b || !b->pixels) continue;
        int w = std::min(width, b->width), h = std::min(height, b->height);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                masks[i].data[size_t(y) * width + x] = b->pixels[size_t(y) * b->width + x] > 0x00FFFFFFu;
    }
    masksBuilt = true;
}

void CSprite::SetCollisionMask(bool separate, int mode, const int box[4], int kind, int tolerance) {
    if (type != kSpriteBitmap) return;
    if (masksBuilt) FreeMasks();
    if (dataEntries) return;
    if (mode == 0 || mode == 1) {
        bboxLeft = bboxTop = 0;
        bboxRight = width - 1;
        bboxBottom = height - 1;
    } else if (mode == 2) {
        bboxLeft = box[0];
        bboxTop = box[1];
        bboxRight = box[2];
        bboxBottom = box[3];
    }
    masks = NewMasks(frameCount, width, height);
    maskCount = frameCount;
    for (int i = 0; i < frameCount; i++) {
        const CBitmap32* b = i < bitmapCount ? bitmaps[i] : nullptr;
        const CollisionMask* previous = !separate && i > 0 ? &masks[0] : nullptr;
        CreateMask(previous, &masks[i], b, mode, kind, tolerance);
    }
    masksBuilt = true;
}

void CSprite::CreateMask(const CollisionMask* previous, CollisionMask* target, const CBitmap32* bitmap, int,
                         int kind, int tolerance) {
    const int w = width, h = height;
    auto cell = [&](int x, int y) -> uint8_t& { return target->data[size_t(y) * w + x]; };
    if (kind == 0) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                uint32_t p = bitmap && bitmap->pixels && x < bitmap->width && y < bitmap->height
                                 ? bitmap->pixels[size_t(y) * bitmap->width + x]
                                 : 0;
                cell(x, y) = (p & 0xFF000000u) > static_cast<uint32_t>(tolerance);
            }
    } else {
        std::memset(target->data, 0, size_t(target->size));
        // A box reaching outside the frame is clipped to it.
        const int l = bboxLeft, t = bboxTop, r = bboxRight, b = bboxBottom;
        const int cx = static_cast<int>((int64_t{l} + r) / 2), cy = static_cast<int>((int64_t{t} + b) / 2);
        const float rx = static_cast<float>(int64_t{cx} - l) + 0.5f, ry = static_cast<float>(int64_t{cy} - t) + 0.5f;
        for (int y = std::max(t, 0); y <= std::min(b, h - 1); y++)
            for (int x = std::max(l, 0); x <= std::min(r, w - 1); x++) {
                float qx = static_cast<float>(int64_t{x} - cx) / rx, qy = static_cast<float>(int64_t{y} - cy) / ry;
                if (kind == 1)
                    cell(x, y) = 1;
                else if (kind == 2 && rx > 0 && ry > 0)
                    cell(x, y) = qx * qx + qy * qy < 1.0f;
                else if (kind == 3 && rx > 0 && ry > 0)
                    cell(x, y) = std::fabs(qx) + std::fabs(qy) < 1.0f;
            }
    }
    if (previous)
        for (int i = 0; i < std::min(previous->size, target->size); i++)
            if (previous->data[i] == 1) target->data[i] = 1;
}

const CollisionMask* CSprite::MaskFor(int frame) const {
    if (!masksBuilt || maskCount <= 0) return nullptr;
    int i = frame % maskCount;
    return &masks[i < 0 ? i + maskCount : i];
}

// --- pixel-exact tests -----------------------------------------------------------------------------

bool CSprite::CollisionSprite(int frame, const int box[4], int x, int y, float sx, float sy, float angle,
                              const CSprite* other, int otherFrame, const int otherBox[4], int ox, int oy,
                              float osx, float osy, float oangle) const {
    ProfileScope sample(3);
    if (!other || frameCount <= 0 || other->frameCount <= 0) return false;
    if (MapsNowhere(sx, sy, angle) || MapsNowhere(osx, osy, oangle)) return false;
    const CSprite* sp[2] = {this, other};
    const CollisionMask* mask[2] = {MaskFor(frame), other->MaskFor(otherFrame)};
    const int ix[2] = {x, ox}, iy[2] = {y, oy};
    const bool unturned = angle == 0 && oangle == 0;
    const bool direct = unturned && sx == 1 && sy == 1 && osx == 1 && osy == 1;
    const Inverse turn[2] = {Inverse(angle), Inverse(oangle)};
    const float rx[2] = {1.0f / sx, 1.0f / osx}, ry[2] = {1.0f / sy, 1.0f / osy};

    int64_t left = std::max(box[0], otherBox[0]), right = std::min(box[2], otherBox[2]);
    int64_t top = std::max(box[1], otherBox[1]), bottom = std::min(box[3], otherBox[3]);
    ClipToReach(this, x, y, sx, sy, &left, &top, &right, &bottom);
    ClipToReach(other, ox, oy, osx, osy, &left, &top, &right, &bottom);
    // A frame cell of a sprite, truncated toward zero (-0.5 lands in column 0), and whether it is solid.
    auto frameAt = [&](int k, int64_t wx, int64_t wy, double* u, double* v) {
        const double dx = double(wx - ix[k]), dy = double(wy - iy[k]);
        if (direct) {
            *u = sp[k]->xOrigin + dx;
            *v = sp[k]->yOrigin + dy;
        } else if (unturned) {
            *u = dx * rx[k] + sp[k]->xOrigin;
            *v = dy * ry[k] + sp[k]->yOrigin;
        } else {
            const double s = turn[k].s, c = turn[k].c;
            *u = (dy * s + dx * c) * rx[k] + sp[k]->xOrigin;
            *v = (dy * c - dx * s) * ry[k] + sp[k]->yOrigin;
        }
    };
    auto solidAt = [&](int k, int u, int v) {
        return u >= 0 && v >= 0 && u < sp[k]->width && v < sp[k]->height &&
               (!sp[k]->masksBuilt || Cell(mask[k], sp[k], u, v) != 0);
    };
    if (!unturned && RowsByRuns(left, right, int64_t(width) + height + other->width + other->height)) {
        for (int64_t wy = top; wy <= bottom; wy++)
            if (AnyRun(
                    left, right,
                    [&](int64_t wx, int* cell) {
                        for (int k = 0; k < 2; k++) {
                            double u, v;
                            frameAt(k, wx, wy, &u, &v);
                            cell[2 * k] = ClampedCell(std::trunc(u), sp[k]->width);
                            cell[2 * k + 1] = ClampedCell(std::trunc(v), sp[k]->height);
                        }
                    },
                    [&](const Run& run) { return solidAt(0, run.cell[0], run.cell[1]) && solidAt(1, run.cell[2], run.cell[3]); }))
                return true;
        return false;
    }
    if (unturned && ByRuns(left, top, right, bottom, int64_t(width) + other->width, int64_t(height) + other->height)) {
        // The same frame coordinates as below, one axis at a time.
        auto axis = [&](const int* at, const float* reciprocal, bool horizontal) {
            return [&, at, reciprocal, horizontal](int64_t w, int* cell) {
                for (int k = 0; k < 2; k++) {
                    const double d = double(w - at[k]);
                    const double origin = horizontal ? sp[k]->xOrigin : sp[k]->yOrigin;
                    const double q = direct ? origin + d : d * reciprocal[k] + origin;
                    cell[k] = ClampedCell(std::trunc(q), horizontal ? sp[k]->width : sp[k]->height);
                }
            };
        };
        const std::vector<Run> columns = AxisRuns(left, right, axis(ix, rx, true));
        const std::vector<Run> rows = AxisRuns(top, bottom, axis(iy, ry, false));
        for (const Run& c : columns)
            for (const Run& r : rows)
                if (solidAt(0, c.cell[0], r.cell[0]) && solidAt(1, c.cell[1], r.cell[1])) return true;
        return false;
    }
    for (int64_t wx = left; wx <= right; wx++)
        for (int64_t wy = top; wy <= bottom; wy++) {
            bool solid = true;
            for (int k = 0; k < 2 && solid; k++) {
                double u, v;
                frameAt(k, wx, wy, &u, &v);
                int iu, iv;
                solid = Inside(sp[k], std::trunc(u), std::trunc(v), &iu, &iv) && solidAt(k, iu, iv);
            }
            if (solid) return true;
        }
    return false;
}

bool CSprite::CollisionPoint(int frame, const int[4], int x, int y, float sx, float sy, float angle, int px,
                             int py) const {
    if (frameCount <= 0) return false;
    if (!masksBuilt) return true;
    double u, v;
    if (std::fabs(angle) < 0.0001f) {
        u = static_cast<float>(px - int64_t{x}) / sx + xOrigin;
        v = static_cast<float>(py - int64_t{y}) / sy + yOrigin;
    } else {
        InverseMap(Inverse(angle), this, double(px) - x, double(py) - y, sx, sy, &u, &v);
    }
    int iu, iv;
    return Inside(this, std::floor(u), std::floor(v), &iu, &iv) && Cell(MaskFor(frame), this, iu, iv) != 0;
}

bool CSprite::CollisionRectangle(int frame, const int box[4], int x, int y, float sx, float sy, float angle,
                                 int left, int top, int right, int bottom) const {
    if (frameCount <= 0) return false;
    if (!masksBuilt) return true;
    if (MapsNowhere(sx, sy, angle)) return false;
    const CollisionMask* mask = MaskFor(frame);
    FloorMapper map(this, x, y, sx, sy, angle);
    int64_t l = std::max(box[0], left), r = std::min(box[2], right);
    int64_t t = std::max(box[1], top), b = std::min(box[3], bottom);
    ClipToReach(this, x, y, sx, sy, &l, &t, &r, &b);
    if (map.Separable() && ByRuns(l, t, r, b, width, height)) {
        const std::vector<Run> rows = map.Rows(t, b);
        for (const Run& c : map.Columns(l, r))
            for (const Run& row : rows)
                if (Solid(mask, this, c.cell[0], row.cell[0])) return true;
        return false;
    }
    if (!map.Separable() && RowsByRuns(l, r, int64_t(width) + height)) {
        for (int64_t wy = t; wy <= b; wy++)
            if (AnyRun(
                    l, r, [&](int64_t wx, int* cell) { map.TurnedCells(double(wx), double(wy), cell); },
                    [&](const Run& run) { return Solid(mask, this, run.cell[0], run.cell[1]); }))
                return true;
        return false;
    }
    for (int64_t wx = l; wx <= r; wx++)
        for (int64_t wy = t; wy <= b; wy++) {
            int u, v;
            if (map.Map(double(wx), double(wy), &u, &v) && Cell(mask, this, u, v) == 1) return true;
        }
    return false;
}

bool CSprite::CollisionEllipse(int frame, const int box[4], int x, int y, float sx, float sy, float angle,
                               int left, int top, int right, int bottom) const {
    if (frameCount <= 0) return false;
    if (!masksBuilt) return true;
    if (MapsNowhere(sx, sy, angle)) return false;
    const int64_t cx = (int64_t{left} + right) / 2, cy = (int64_t{top} + bottom) / 2;
    const int64_t rx = (int64_t{right} - left) / 2, ry = (int64_t{bottom} - top) / 2;
    // A radius of 0 lets no pixel in (the quotient is infinite or undefined).
    if (rx == 0 || ry == 0) return false;
    const CollisionMask* mask = MaskFor(frame);
    FloorMapper map(this, x, y, sx, sy, angle);
    int64_t l = std::max(box[0], left), r = std::min(box[2], right);
    int64_t t = std::max(box[1], top), b = std::min(box[3], bottom);
    ClipToReach(this, x, y, sx, sy, &l, &t, &r, &b);
    auto outside = [&](int64_t wx, int64_t wy) {
        float qx = static_cast<float>(wx - cx) / static_cast<float>(rx);
        float qy = static_cast<float>(wy - cy) / static_cast<float>(ry);
        return qx * qx + qy * qy > 1.0f;
    };
    if (map.Separable() && ByRuns(l, t, r, b, width, height)) {
        // A run of columns and rows meets the ellipse where its pixel nearest the centre does.
        const std::vector<Run> rows = map.Rows(t, b);
        for (const Run& c : map.Columns(l, r))
            for (const Run& row : rows)
                if (Solid(mask, this, c.cell[0], row.cell[0]) &&
                    !outside(std::clamp(cx, c.from, c.to), std::clamp(cy, row.from, row.to)))
                    return true;
        return false;
    }
    if (!map.Separable() && RowsByRuns(l, r, int64_t(width) + height)) {
        for (int64_t wy = t; wy <= b; wy++)
            if (AnyRun(
                    l, r, [&](int64_t wx, int* cell) { map.TurnedCells(double(wx), double(wy), cell); },
                    [&](const Run& run) {
                        return Solid(mask, this, run.cell[0], run.cell[1]) &&
                               !outside(std::clamp(cx, run.from, run.to), wy);
                    }))
                return true;
        return false;
    }
    for (int64_t wx = l; wx <= r; wx++)
        for (int64_t wy = t; wy <= b; wy++) {
            if (outside(wx, wy)) continue;
            int u, v;
            if (map.Map(double(wx), double(wy), &u, &v) && Cell(mask, this, u, v) == 1) return true;
        }
    return false;
}

bool CSprite::CollisionLine(int frame, const int box[4], int x, int y, float sx, float sy, float angle,
                            int x1, int y1, int x2, int y2) const {
    if (frameCount <= 0) return false;
    if (!masksBuilt) return true;
    if (MapsNowhere(sx, sy, angle)) return false;
    if (x1 == x2 || y1 == y2)
        return CollisionRectangle(frame, box, x, y, sx, sy, angle, x1, std::min(y1, y2), x2,
                                  std::max(y1, y2));
    const CollisionMask* mask = MaskFor(frame);
    FloorMapper map(this, x, y, sx, sy, angle);
    int64_t l = box[0], t = box[1], r = box[2], b = box[3];
    ClipToReach(this, x, y, sx, sy, &l, &t, &r, &b);
    int u, v;
    // Along a long segment over an unturned sprite both cells move one way: by runs.
    auto byRuns = [&](int64_t from, int64_t to, auto&& point) {
        return AnyRun(
            from, to,
            [&](int64_t w, int* cell) {
                auto [wx, wy] = point(w);
                map.TurnedCells(wx, wy, cell);
            },
            [&](const Run& run) { return Solid(mask, this, run.cell[0], run.cell[1]); });
    };
    const bool runs = map.Unturned();
    const int64_t shortest = int64_t(width) + height + 2;
    if (std::llabs(int64_t{y2} - y1) <= std::llabs(int64_t{x2} - x1)) {
        if (x1 > x2) std::swap(x1, x2), std::swap(y1, y2);
        const float slope = static_cast<float>(int64_t{y2} - y1) / static_cast<float>(int64_t{x2} - x1);
        const int64_t from = std::max<int64_t>(x1, l), to = std::min<int64_t>(x2, r);
        if (runs && to - from > shortest)
            return byRuns(from, to, [&](int64_t wx) {
                return std::pair{double(wx), double(static_cast<float>(y1) + static_cast<float>(wx - x1) * slope)};
            });
        for (int64_t wx = from; wx <= to; wx++) {
            float wy = static_cast<float>(y1) + static_cast<float>(wx - x1) * slope;
            if (map.MapTurned(double(wx), wy, &u, &v) && Cell(mask, this, u, v) == 1) return true;
        }
    } else {
        if (y1 > y2) std::swap(x1, x2), std::swap(y1, y2);
        const float slope = static_cast<float>(int64_t{x2} - x1) / static_cast<float>(int64_t{y2} - y1);
        const int64_t from = std::max<int64_t>(y1, t), to = std::min<int64_t>(y2, b);
        if (runs && to - from > shortest)
            return byRuns(from, to, [&](int64_t wy) {
                return std::pair{double(static_cast<float>(x1) + static_cast<float>(wy - y1) * slope), double(wy)};
            });
        for (int64_t wy = from; wy <= to; wy++) {
            float wx = static_cast<float>(x1) + static_cast<float>(wy - y1) * slope;
            if (map.MapTurned(wx, double(wy), &u, &v) && Cell(mask, this, u, v) == 1) return true;
        }
    }
    return false;
}
