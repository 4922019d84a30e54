/*
 * Turns an instance's sprite facts, scale, angle and position into an integer collision box, keeps
 * its polar and Cartesian velocity in step, and moves it along paths. Changes that can move the
 * box set bbox_dirty, and ComputeBoundingBox clears it, so the box is current only after
 * EnsureBoundingBox. Velocity is stored twice: whoever changes direction and speed recomputes the
 * components, and whoever changes the components recomputes direction and speed. Path shapes come
 * through the installed PathSource, which has to be in place before StartPath can accept a path.
 */
#include "runtime/instance_geometry.h"
#include "foundation/profile.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>

#include "graphics/sprite_facts.h"
#include "runtime/instance.h"

namespace {

// Shared by all instances. Without a length callback every path measures 0, so StartPath refuses
// it and AdvancePath does nothing.
PathSource g_paths;

float GeometryRadians(float degrees) { return degrees * kGeometryPi / 180.0f; }

float PathLength(int path) { return path >= 0 && g_paths.length ? g_paths.length(path) : 0.0f; }

// The outputs are set first, so a missing callback still leaves defined values. A speed of 100 is
// neutral, because AdvancePath divides the factor by 100.
void PointOnPath(int path, float position, float* x, float* y, float* speed) {
    *x = *y = 0;
    *speed = 100;
    if (g_paths.point) g_paths.point(path, position, x, y, speed);
}

} // namespace

void Instance_SetPathSource(const PathSource& source) { g_paths = source; }

// Under the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
// NaN and both infinities give 0.
int Geometry_Nearest(double v) {
    if (!std::isfinite(v)) return 0;
    // One short of the int range, so box edges can take their +1 and -1.
    constexpr double kLimit = INT_MAX - 1;
    // Clamping comes before the cast because converting an out-of-range double to int is
    // undefined.
    return static_cast<int>(std::clamp(std::nearbyint(v), -kLimit, kLimit));
}

// Rounds towards zero, so -1.7 gives -1. Unlike Geometry_Nearest, an infinity ends at the limit
// instead of 0.
int Geometry_Truncate(double v) {
    if (std::isnan(v)) return 0;
    constexpr double kLimit = INT_MAX - 1;
    return static_cast<int>(std::clamp(std::trunc(v), -kLimit, kLimit));
}

// Removes trigonometric noise: 3.99996 becomes 4, while 3.999 stays. NaN and infinities fail the
// comparison and come back unchanged.
float Geometry_Snap(float v) {
    float r = std::nearbyint(v);
    return std::fabs(v - r) < 0.0001f ? r : v;
}

// --- bounding box ----------------------------------------------------------------------------------

void CInstance::ComputeBoundingBox() {
    ProfileScope sample(2);
    // A skeleton sprite's box is its bounding polygons' at the current pose, once it has been posed.
    if (i_maskindex < 0 && skeleton && Instance_SkeletonHooks().boundingBox &&
        Instance_SkeletonHooks().boundingBox(this, i_bbox)) {
        // The hook has already written i_bbox. Had it answered false, the code below would
        // overwrite all four edges from the sprite facts.
        i_precise = true;
        bbox_dirty = false;
        return;
    }
    SpriteFacts f;
    if (!Sprite_GetFacts(MaskSprite(), &f)) {
        // Without sprite facts the box shrinks to the instance's truncated position. It still
        // counts as computed, so it isn't worked out again until something changes.
        i_bbox[bbox_left] = i_bbox[bbox_right] = Geometry_Truncate(i_x);
        i_bbox[bbox_top] = i_bbox[bbox_bottom] = Geometry_Truncate(i_y);
        i_precise = false;
        bbox_dirty = false;
        return;
    }
    const float xs = i_imagescalex, ys = i_imagescaley;
    // Box edges and origins come from the game data as any 32-bit numbers: differences are taken
    // in 64 bits before they become floats.
    auto span = [](int64_t a, int64_t b) { return static_cast<float>(a - b); };
    const int64_t bl = f.bboxLeft, br = f.bboxRight, bt = f.bboxTop, bb = f.bboxBottom;
    const int64_t ox = f.originX, oy = f.originY;
    int& left = i_bbox[bbox_left];
    int& top = i_bbox[bbox_top];
    int& right = i_bbox[bbox_right];
    int& bottom = i_bbox[bbox_bottom];
    if (i_imageangle == 0) {
        left = Geometry_Nearest(span(bl, ox) * xs + i_x);
        // Measured from the rounded left edge, so the width doesn't vary with the fraction of i_x.
        // With box 0 to 15, origin 8, scale 1 and i_x 100.5, left is 92 and right is 108, then 107
        // after the decrement.
        right = Geometry_Nearest(span(br + 1, bl) * xs + static_cast<float>(left));
        // A negative scale puts the edges in reverse order. The swap must precede the decrement,
        // which turns the exclusive far edge into an inclusive one; a scale of 0 leaves right one
        // below left.
        if (right < left) std::swap(left, right);
        top = Geometry_Nearest(span(bt, oy) * ys + i_y);
        bottom = Geometry_Nearest(span(bb + 1, bt) * ys + static_cast<float>(top));
        if (bottom < top) std::swap(top, bottom);
        --right;
        --bottom;
    } else {
        float x0 = span(std::min(bl, br), ox) * xs;
        float x1 = span(std::max(bl, br) + 1, ox) * xs;
        float y0 = span(std::min(bt, bb), oy) * ys;
        float y1 = span(std::max(bt, bb) + 1, oy) * ys;
        float c = std::cos(GeometryRadians(i_imageangle)), s = std::sin(GeometryRadians(i_imageangle));
        // Each corner coordinate is a sum of an x term and a y term, so the extremes of each term
        // suffice without visiting four corners. Sine is subtracted vertically because y grows
        // downwards. A 32 by 16 box with its origin at the top left, turned 90 degrees at (100,
        // 100), spans 100 to 115 across and 68 to 99 down.
        left = Geometry_Nearest(i_x + std::min(c * x0, c * x1) + std::min(s * y0, s * y1));
        right = Geometry_Nearest(i_x + std::max(c * x0, c * x1) + std::max(s * y0, s * y1)) - 1;
        top = Geometry_Nearest(i_y + std::min(c * y0, c * y1) - std::max(s * x0, s * x1));
        bottom = Geometry_Nearest(i_y + std::max(c * y0, c * y1) - std::min(s * x0, s * x1)) - 1;
    }
    i_precise = f.precise;
    bbox_dirty = false;
}

// An unchanged value keeps the cached box, here and in the setters below. Code that writes these
// fields directly must set bbox_dirty itself.
void CInstance::SetPosition(float x, float y) {
    if (x == i_x && y == i_y) return;
    i_x = x;
    i_y = y;
    bbox_dirty = true;
}

void CInstance::SetImageXScale(float v) {
    if (v == i_imagescalex) return;
    i_imagescalex = v;
    bbox_dirty = true;
}

void CInstance::SetImageYScale(float v) {
    if (v == i_imagescaley) return;
    i_imagescaley = v;
    bbox_dirty = true;
}

void CInstance::SetImageAngle(float v) {
    if (v == i_imageangle) return;
    i_imageangle = v;
    bbox_dirty = true;
}

void CInstance::SetMaskIndex(int v) {
    if (v == i_maskindex) return;
    i_maskindex = v;
    bbox_dirty = true;
}

int CInstance::GetImageNumber() const {
    SpriteFacts f;
    if (!Sprite_GetFacts(i_spriteindex, &f)) return 0;
    if (f.kind != 2) return f.frameCount;
    // Skeleton animations count their frames from the current animation's duration.
    const InstanceSkeletonHooks& h = Instance_SkeletonHooks();
    // The cast is needed because GetSkeleton may create the state on first use, even for this
    // read.
    CSkeletonInstance* state = const_cast<CInstance*>(this)->GetSkeleton();
    return state && h.frameCount ? h.frameCount(state) : 0;
}

// --- motion ----------------------------------------------------------------------------------------

void CInstance::SetDirection(float d) {
    // One reduction, whatever the size: 1e10 or infinity must not loop.
    double r = std::isfinite(d) ? std::fmod(static_cast<double>(d), 360.0) : 0.0;
    // fmod keeps the sign of its argument, so -90 arrives here as -90 and becomes 270.
    if (r < 0) r += 360.0;
    float stored = static_cast<float>(r);
    // A tiny negative angle such as -1e-10 rounds up to 360 when narrowed to float, which would
    // leave the range of 0 up to but excluding 360.
    if (stored >= 360.0f) stored = 0.0f;
    i_direction = stored + 0.0f; // no negative zero
    ComputeSpeedComponents();
}

// A negative speed is kept and reverses the components without touching the direction. A speed of
// 0 also keeps the direction.
void CInstance::SetSpeed(float s) {
    if (s == i_speed) return;
    i_speed = s;
    ComputeSpeedComponents();
}

// Direction and speed are rederived, so the speed comes out non-negative, and clearing both
// components resets the direction to 0.
void CInstance::SetHSpeed(float h) {
    if (h == i_hspeed) return;
    i_hspeed = h;
    ComputeDirectionAndSpeed();
}

void CInstance::SetVSpeed(float v) {
    if (v == i_vspeed) return;
    i_vspeed = v;
    ComputeDirectionAndSpeed();
}

void CInstance::AddMotion(float direction, float speed) {
    i_hspeed += std::cos(GeometryRadians(direction)) * speed;
    i_vspeed -= std::sin(GeometryRadians(direction)) * speed;
    ComputeDirectionAndSpeed();
}

void CInstance::ComputeDirectionAndSpeed() {
    float dir;
    if (i_hspeed != 0) {
        // atan2 measures clockwise on a screen whose y grows downwards, so the sign is turned:
        // components (3, -3) give -45 and direction 45, while (3, 3) gives 45 and direction 315.
        float a = std::atan2(i_vspeed, i_hspeed) * 180.0f / kGeometryPi;
        dir = a <= 0 ? -a : 360.0f - a;
    } else {
        dir = i_vspeed > 0 ? 270.0f : i_vspeed < 0 ? 90.0f : 0.0f;
    }
    // Snapping can lift a value just under 360 to 360 itself, so the reduction has to follow it.
    i_direction = std::fmod(Geometry_Snap(dir), 360.0f);
    i_speed = Geometry_Snap(std::sqrt(i_vspeed * i_vspeed + i_hspeed * i_hspeed));
    bbox_dirty = true;
}

void CInstance::ComputeSpeedComponents() {
    i_hspeed = Geometry_Snap(i_speed * std::cos(GeometryRadians(i_direction)));
    i_vspeed = Geometry_Snap(-i_speed * std::sin(GeometryRadians(i_direction)));
    bbox_dirty = true;
}

void CInstance::ApplyFrictionAndGravity() {
    if (i_friction != 0) {
        bool positive = i_speed > 0;
        float n = positive ? i_speed - i_friction : i_speed + i_friction;
        // Friction that would carry the speed past zero stops the instance instead of reversing
        // it: speed 0.3 with friction 0.5 gives -0.2, so 0. An instance at rest matches neither
        // branch and stays at rest.
        if ((positive && n < 0) || (i_speed < 0 && n > 0)) {
            i_speed = 0;
            ComputeSpeedComponents();
        } else if (i_speed != 0 && n != i_speed) {
            i_speed = n;
            ComputeSpeedComponents();
        }
    }
    // Added after friction, so this step's gravity is not reduced by it.
    if (i_gravity != 0) AddMotion(i_gravitydir, i_gravity);
}

// --- paths -----------------------------------------------------------------------------------------

void CInstance::SetPathPosition(float v) { i_pathposition = std::clamp(v, 0.0f, 1.0f); }
void CInstance::SetPathPositionPrevious(float v) { i_pathpositionprevious = std::clamp(v, 0.0f, 1.0f); }

void CInstance::StartPath(int path, float speed, float scale, float orientation, bool relative,
                          int endAction) {
    i_pathindex = path;
    if (path < 0) return;
    // The negated test refuses a NaN length as well as an empty path.
    if (!(PathLength(path) > 0)) {
        i_pathindex = -1;
        return;
    }
    i_pathspeed = speed;
    i_pathposition = i_pathpositionprevious = speed >= 0 ? 0.0f : 1.0f;
    i_pathscale = scale;
    if (scale < 0) {
        i_pathindex = -1;
        return;
    }
    i_pathorientation = orientation;
    i_pathend = endAction;
    float x, y, x0, y0, unused;
    PointOnPath(path, i_pathposition, &x, &y, &unused);
    if (!relative) SetPosition(x, y);
    // The anchor is where position 0 lands: a backwards start stands on the path's last point, so
    // the anchor lies back along the (turned, scaled) path from the instance.
    PointOnPath(path, 0, &x0, &y0, &unused);
    float c = std::cos(GeometryRadians(orientation)), s = std::sin(GeometryRadians(orientation));
    float dx = x - x0, dy = y - y0;
    // On a path from (0, 0) to (100, 0) started backwards at scale 2 without turning, the instance
    // stands at x 100 and the anchor is 100 - 2 * 100 = -100. A forward start has dx and dy of 0,
    // so the anchor is the instance's own position.
    i_pathxstart = i_x - scale * (c * dx + s * dy);
    i_pathystart = i_y - scale * (c * dy - s * dx);
}

// Returns true when a path with nonzero speed meets an end in this step, whatever the end action
// then does.
bool CInstance::AdvancePath() {
    // The path being followed, even when its end stops the following below.
    const int path = i_pathindex;
    float length = path >= 0 ? PathLength(path) : 0.0f;
    if (!(length > 0)) return false;
    float px, py, factor;
    PointOnPath(path, i_pathposition, &px, &py, &factor);
    // A scale of 0 would divide by zero: such a path does not move.
    const float before = i_pathposition;
    // The position is a fraction of the unscaled length. Speed 4, factor 100, scale 2 and length
    // 200 add 0.01, which is 4 units along the scaled path.
    if (i_pathscale != 0) i_pathposition += i_pathspeed * factor / (i_pathscale * 100.0f) / length;
    float c = std::cos(GeometryRadians(i_pathorientation)), s = std::sin(GeometryRadians(i_pathorientation));
    bool reached = false;
    float p = i_pathposition;
    // Position 0 is the start, reached moving backwards, not the far end. An instance resting on
    // an end (no step this time) is not sent round, or it would flicker between the two ends.
    const bool far = p >= 1;
    const bool resting = p == before && i_pathend >= 1 && i_pathend <= 3;
    if ((far || p <= 0) && !resting) {
        reached = i_pathspeed != 0;
        switch (i_pathend) {
        case 1:
            // The overshoot is carried over: 1.03 continues at 0.03 and -0.02 at 0.98.
            i_pathposition = far ? p - 1 : p + 1;
            break;
        case 2: {
            float x0, y0, x1, y1, unused;
            PointOnPath(path, 0, &x0, &y0, &unused);
            PointOnPath(path, 1, &x1, &y1, &unused);
            float dx = x1 - x0, dy = y1 - y0;
            float ox = i_pathscale * (c * dx + s * dy), oy = i_pathscale * (c * dy - s * dx);
            if (far) {
                // Shifting the anchor by the turned, scaled vector from start to end makes the
                // next lap begin where this one finished.
                i_pathxstart += ox;
                i_pathystart += oy;
                i_pathposition = p - 1;
            } else {
                i_pathxstart -= ox;
                i_pathystart -= oy;
                i_pathposition = p + 1;
            }
            break;
        }
        case 3:
            if (far) {
                // The overshoot is reflected, so 1.03 becomes 0.97. The speed's sign is set by the
                // end that was met rather than flipped.
                i_pathposition = 2 - p;
                i_pathspeed = -std::fabs(i_pathspeed);
            } else {
                i_pathposition = -p;
                i_pathspeed = std::fabs(i_pathspeed);
            }
            break;
        default:
            if (i_pathspeed != 0) {
                i_pathposition = 1;
                i_pathindex = -1;
            }
            break;
        }
    }
    float ax, ay, a0x, a0y, unused;
    PointOnPath(path, i_pathposition, &ax, &ay, &unused);
    PointOnPath(path, 0, &a0x, &a0y, &unused);
    px = ax - a0x;
    py = ay - a0y;
    float k = i_pathscale;
    // The offset from the path's start is turned and scaled around the anchor. At orientation 90
    // an offset of (10, 0) goes 10 up the screen.
    float nx = i_pathxstart + k * (c * px + s * py);
    float ny = i_pathystart + k * (c * py - s * px);
    // The displacement serves briefly as velocity so that the direction follows the path. A
    // component that already matches is skipped, so a standstill with both components at 0 keeps
    // the last direction.
    if (nx - i_x != i_hspeed) {
        i_hspeed = nx - i_x;
        ComputeDirectionAndSpeed();
    }
    if (ny - i_y != i_vspeed) {
        i_vspeed = ny - i_y;
        ComputeDirectionAndSpeed();
    }
    if (i_speed != 0) {
        // The move is made directly below, so the speed is cleared to keep it from being applied a
        // second time as ordinary motion. The direction survives.
        i_speed = 0;
        ComputeSpeedComponents();
    }
    if (nx != i_x || ny != i_y) {
        i_x = nx;
        i_y = ny;
        bbox_dirty = true;
    }
    return reached;
}
