/*
 * Answers whether an instance is hit by a point, rectangle, ellipse, segment or another instance.
 * The tests go from cheap to costly: bring the bounding box up to date, reject by box, let a
 * skeleton hook answer where one applies, and last hand the mask sprite to the precise test found
 * in SpriteFacts_Get. Where no such test is installed, the answer reached so far stands as a hit.
 * EnsureBoundingBox has to run first, since MissesBox and PlacementOf read i_bbox as it is.
 */
#include "runtime/collision.h"
#include "foundation/profile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graphics/sprite_facts.h"
#include "runtime/instance.h"
#include "runtime/instance_geometry.h"

namespace {

// The mask sprite's facts, when it exists and has a frame to test against.
bool UsableMask(const CInstance* inst, SpriteFacts* facts) {
    return Sprite_GetFacts(inst->MaskSprite(), facts) && facts->frameCount > 0;
}

SpritePlacement PlacementOf(const CInstance* inst) {
    SpritePlacement at;
    at.frame = Geometry_Truncate(inst->i_imageindex);
    std::copy(inst->i_bbox, inst->i_bbox + 4, at.bbox);
    at.x = Geometry_Nearest(inst->i_x);
    at.y = Geometry_Nearest(inst->i_y);
    at.xscale = inst->i_imagescalex;
    at.yscale = inst->i_imagescaley;
    at.angle = inst->i_imageangle;
    return at;
}

// The box rejection shared by the shape tests: true when the rectangle misses the box.
bool MissesBox(const CInstance* inst, float x1, float y1, float x2, float y2) {
    const int* b = inst->i_bbox;
    float minX = std::min(x1, x2), maxX = std::max(x1, x2);
    float minY = std::min(y1, y2), maxY = std::max(y1, y2);
    // Right and bottom are the last pixels inside, hence the + 1: a box from 10 to 19 is hit by a
    // rectangle starting at 19.5 and missed by one starting at 20. A marked instance counts as
    // missed.
    return minX >= static_cast<float>(b[bbox_right] + 1) || maxX < static_cast<float>(b[bbox_left]) ||
           minY >= static_cast<float>(b[bbox_bottom] + 1) || maxY < static_cast<float>(b[bbox_top]) ||
           inst->i_marked;
}

// The instance's skeleton state when its own skeleton sprite is the mask, else null.
CSkeletonInstance* SkeletonMask(CInstance* inst) {
    return inst->i_maskindex < 0 ? inst->GetSkeleton() : nullptr;
}

} // namespace

// Centre and radii are whole numbers. For 0, 0, 10, 6 they are (5, 3) and 5, 3: the point (9, 3)
// gives 0.64 and is inside, the corner (10, 6) gives 2 and is outside. A side of 0 or 1 gives a
// radius of 0; the floating-point division then yields infinity or no number, and the answer is
// false.
bool EllipseContainsPoint(int l, int t, int r, int b, int px, int py) {
    // In 64 bits: boxes may reach the ends of the int range.
    int64_t cx = (int64_t{l} + r) / 2, cy = (int64_t{t} + b) / 2, rx = (int64_t{r} - l) / 2,
            ry = (int64_t{b} - t) / 2;
    double dx = static_cast<double>(px - cx) / rx;
    double dy = static_cast<double>(py - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

bool CInstance::CollisionPoint(float px, float py, bool precise) {
    EnsureBoundingBox();
    const int* b = i_bbox;
    if (px >= static_cast<float>(b[bbox_right] + 1) || px < static_cast<float>(b[bbox_left]) ||
        py >= static_cast<float>(b[bbox_bottom] + 1) || py < static_cast<float>(b[bbox_top]) || i_marked)
        return false;
    if (SkeletonMask(this) && Instance_SkeletonHooks().point)
        return Instance_SkeletonHooks().point(this, px, py);
    SpriteFacts mask;
    // A usable mask is required even for an imprecise test, while the rectangle, ellipse and line
    // tests accept the box before they look at the mask.
    if (!UsableMask(this, &mask)) return false;
    if (!precise || !mask.precise) return true;
    auto test = SpriteFacts_Get().collisionPoint;
    return !test || test(MaskSprite(), PlacementOf(this), Geometry_Nearest(px), Geometry_Nearest(py));
}

bool CInstance::CollisionRectangle(float x1, float y1, float x2, float y2, bool precise) {
    EnsureBoundingBox();
    if (MissesBox(this, x1, y1, x2, y2)) return false;
    if (SkeletonMask(this) && Instance_SkeletonHooks().rectangle)
        return Instance_SkeletonHooks().rectangle(this, x1, y1, x2, y2);
    if (!precise || !i_precise) return true;
    SpriteFacts mask;
    if (!UsableMask(this, &mask)) return false;
    auto test = SpriteFacts_Get().collisionRectangle;
    return !test || test(MaskSprite(), PlacementOf(this), Geometry_Nearest(std::min(x1, x2)),
                         Geometry_Nearest(std::min(y1, y2)), Geometry_Nearest(std::max(x1, x2)),
                         Geometry_Nearest(std::max(y1, y2)));
}

bool CInstance::CollisionEllipse(float x1, float y1, float x2, float y2, bool precise) {
    EnsureBoundingBox();
    if (MissesBox(this, x1, y1, x2, y2)) return false;
    // An ellipse that is flat after rounding has a radius of 0, so it is tested as a rectangle.
    if (Geometry_Nearest(x1) == Geometry_Nearest(x2) || Geometry_Nearest(y1) == Geometry_Nearest(y2))
        return CollisionRectangle(x1, y1, x2, y2, precise);
    int el = Geometry_Nearest(std::min(x1, x2)), et = Geometry_Nearest(std::min(y1, y2));
    int er = Geometry_Nearest(std::max(x1, x2)), eb = Geometry_Nearest(std::max(y1, y2));
    const int* b = i_bbox;
    float cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
    // The ellipse's rectangle is known to overlap the box. With the centre within the box's
    // columns or rows that is enough; otherwise the box lies diagonally and one of its corners
    // must be in the ellipse. For an ellipse from 0 to 10 both ways and a box from 9 to 20 both
    // ways, the corner (9, 9) gives 1.28 and there is no hit; a box from 8 gives 0.72 and the test
    // goes on.
    bool rough = (cx >= b[bbox_left] && cx <= b[bbox_right]) || (cy >= b[bbox_top] && cy <= b[bbox_bottom]);
    if (!rough) {
        rough = EllipseContainsPoint(el, et, er, eb, b[bbox_left], b[bbox_top]) ||
                EllipseContainsPoint(el, et, er, eb, b[bbox_left], b[bbox_bottom]) ||
                EllipseContainsPoint(el, et, er, eb, b[bbox_right], b[bbox_top]) ||
                EllipseContainsPoint(el, et, er, eb, b[bbox_right], b[bbox_bottom]);
        if (!rough) return false;
    }
    if (SkeletonMask(this) && Instance_SkeletonHooks().ellipse)
        return Instance_SkeletonHooks().ellipse(this, el, et, er, eb);
    if (!precise || !i_precise) return true;
    SpriteFacts mask;
    if (!UsableMask(this, &mask)) return false;
    auto test = SpriteFacts_Get().collisionEllipse;
    return !test || test(MaskSprite(), PlacementOf(this), el, et, er, eb);
}

bool CInstance::CollisionLine(float x1, float y1, float x2, float y2, bool precise) {
    EnsureBoundingBox();
    if (MissesBox(this, x1, y1, x2, y2)) return false;
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const float left = static_cast<float>(i_bbox[bbox_left]);
    const float right1 = static_cast<float>(i_bbox[bbox_right] + 1);
    // Clips the segment to the box's columns, which needs x1 to be the left end. From (0, 0) to
    // (20, 10) with a box from 10 to 14, the ends become (10, 5) and (15, 7.5). The divisor is not
    // 0, as MissesBox has turned away a vertical segment beside the box.
    if (left > x1) {
        y1 = (left - x1) * (y2 - y1) / (x2 - x1) + y1;
        x1 = left;
    }
    if (right1 < x2) {
        y2 = (right1 - x2) * (y2 - y1) / (x2 - x1) + y2;
        x2 = right1;
    }
    const float top = static_cast<float>(i_bbox[bbox_top]);
    const float bottom1 = static_cast<float>(i_bbox[bbox_bottom] + 1);
    // The clipped heights decide: 5 to 7.5 misses a box whose top is 8, although the whole segment
    // reached 10 and passed MissesBox.
    if ((y1 < top && y2 < top) || (y1 >= bottom1 && y2 >= bottom1)) return false;
    if (SkeletonMask(this) && Instance_SkeletonHooks().line)
        return Instance_SkeletonHooks().line(this, x1, y1, x2, y2);
    if (!precise || !i_precise) return true;
    SpriteFacts mask;
    if (!UsableMask(this, &mask)) return false;
    auto test = SpriteFacts_Get().collisionLine;
    return !test || test(MaskSprite(), PlacementOf(this), Geometry_Nearest(x1), Geometry_Nearest(y1),
                         Geometry_Nearest(x2), Geometry_Nearest(y2));
}

bool CInstance::CollisionInstance(CInstance* other, bool precise) {
    ProfileScope sample(1);
    if (!other || other == this || i_marked || other->i_marked) return false;
    EnsureBoundingBox();
    other->EnsureBoundingBox();
    const int* a = i_bbox;
    const int* b = other->i_bbox;
    if (!(b[bbox_left] < a[bbox_right] + 1 && a[bbox_left] < b[bbox_right] + 1 &&
          b[bbox_top] < a[bbox_bottom] + 1 && a[bbox_top] < b[bbox_bottom] + 1))
        return false;
    if (Instance_SkeletonHooks().collides) {
        // A negative answer leaves the pair to the masks below; 0 and above are final.
        int answer = Instance_SkeletonHooks().collides(this, other);
        if (answer >= 0) return answer != 0;
    }
    SpriteFacts mine, theirs;
    if (!UsableMask(this, &mine) || !UsableMask(other, &theirs)) return false;
    // One precise mask is enough to call for the precise test.
    if (!precise || (!mine.precise && !theirs.precise)) return true;
    auto test = SpriteFacts_Get().collisionSprite;
    return !test || test(MaskSprite(), PlacementOf(this), other->MaskSprite(), PlacementOf(other));
}
