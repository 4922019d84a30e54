/*
 * Checks how an instance's bounding box, direction and speeds follow from its position, sprite,
 * mask, scale and angle, including values at the edge of what int and float can hold. Setters mark
 * the box as out of date and EnsureBoundingBox works it out when needed, which is why the tests
 * read it through BoxOf. The y axis points down while angles turn counterclockwise, so direction
 * 90 is a negative vertical speed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "instance_fixture.h"
#include "runtime/collision.h"
#include "runtime/instance_geometry.h"
#include "test_support.h"

using namespace instance_fixture;

namespace {

using Geometry = RuntimeWorld;

// Edges are inclusive pixels: a 32 pixel wide sprite at 0 spans 0 to 31.
struct Box {
    int l, t, r, b;
    bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Box& b) {
    return os << "(" << b.l << "," << b.t << "," << b.r << "," << b.b << ")";
}

// Brings the box up to date first, since i_bbox may still hold the values from before the last
// setter.
Box BoxOf(CInstance* inst) {
    inst->EnsureBoundingBox();
    return {inst->i_bbox[0], inst->i_bbox[1], inst->i_bbox[2], inst->i_bbox[3]};
}

} // namespace

TEST_F(Geometry, BoundingBoxesFollowScaleAndRotation) {
    AddSprite(0, 32, 32, 16, 16);
    AddSprite(1, 64, 16, 0, 0);
    int obj = AddObject("obj");
    // At scale 2 the origin lies 32 pixels in, so the left edge is 100 - 32 = 68 and the right is
    // 68 + 64 - 1 = 131. In the last case truncation goes towards zero, so -3.7 gives -3, where
    // rounding down would give -4.
    struct Case {
        int sprite;
        float x, y, xscale, yscale, angle;
        Box box;
    } cases[] = {
        {0, 100, 100, 1, 1, 0, {84, 84, 115, 115}},
        {0, 100, 100, -1, 1, 0, {84, 84, 115, 115}}, // mirrored: the ends swap before the decrement
        {0, 100, 100, 2, 0.5f, 0, {68, 92, 131, 107}},
        {0, 100, 100, 1, 1, 90, {84, 84, 115, 115}},
        {0, 100, 100, 1, 1, 45, {77, 77, 122, 122}},
        {1, 10, 20, 1, 1, 90, {10, -44, 25, 19}},      // a wide sprite turned upright about its corner
        {-1, 10.7f, -3.7f, 1, 1, 0, {10, -3, 10, -3}}, // no sprite: the truncated position
    };
    for (const Case& c : cases) {
        CInstance* inst = Room_AddInstance(c.x, c.y, obj);
        inst->SetSpriteIndex(c.sprite);
        inst->SetImageXScale(c.xscale);
        inst->SetImageYScale(c.yscale);
        inst->SetImageAngle(c.angle);
        EXPECT_EQ(BoxOf(inst), c.box) << c.sprite << " " << c.xscale << " " << c.angle;
    }
}

TEST_F(Geometry, PositionsFarOutsideTheIntRangeStayHarmless) {
    AddSprite(0, 32, 32, 16, 16);
    CInstance* inst = Room_AddInstance(0, 0, AddObject("obj"));
    for (int sprite : {0, -1}) {
        inst->SetSpriteIndex(sprite);
        // Converting a float to int is undefined when the value doesn't fit or is not a number, so
        // the box code must deal with these before any conversion.
        for (float x : {1e30f, -1e30f, std::nanf("")}) {
            inst->SetPosition(x, -x);
            inst->SetImageAngle(sprite == 0 ? 30.0f : 0.0f);
            inst->ComputeBoundingBox();
            EXPECT_FALSE(inst->CollisionPoint(0, 0, false));
            EXPECT_FALSE(inst->CollisionEllipse(0, 0, 10, 10, false));
        }
    }
}

TEST_F(Geometry, BoxEdgesAndOriginsFromTheDataAtTheIntLimits) {
    // Box edges and origins are any 32-bit numbers in a damaged game: no sum of them may overflow.
    const int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    SpriteFacts f;
    f.frameCount = 1;
    f.width = f.height = 1;
    int obj = AddObject("obj");
    for (int edge : {kMin, kMax}) {
        for (int origin : {kMin, kMax, 0}) {
            f.bboxLeft = f.bboxTop = edge;
            // The opposite extreme makes the distance between the edges too large for an int, and
            // with kMax on the left the box is also inside out.
            f.bboxRight = f.bboxBottom = edge == kMin ? kMax : kMin;
            f.originX = f.originY = origin;
            Sprites()[0] = f;
            CInstance* inst = Room_AddInstance(0, 0, obj);
            inst->SetSpriteIndex(0);
            for (float angle : {0.0f, 30.0f}) {
                inst->SetImageAngle(angle);
                Box b = BoxOf(inst);
                // An empty box may have its right edge one below its left, because the edges are
                // inclusive.
                EXPECT_LE(b.l, b.r + 1) << edge << " " << origin << " " << angle;
                EXPECT_LE(b.t, b.b + 1) << edge << " " << origin << " " << angle;
                inst->CollisionPoint(5, 5, false); // a test against the box, with no overflow either
            }
        }
    }
}

TEST_F(Geometry, BoxesFollowTheMaskAndAreRecomputedOnlyWhenChanged) {
    AddSprite(0, 32, 32, 0, 0);
    AddSprite(1, 4, 4, 0, 0);
    CInstance* inst = Room_AddInstance(0, 0, AddObject("obj"));
    inst->SetSpriteIndex(0);
    EXPECT_EQ(BoxOf(inst), (Box{0, 0, 31, 31}));
    inst->SetMaskIndex(1);
    EXPECT_EQ(BoxOf(inst), (Box{0, 0, 3, 3}));
    // BoxOf above has just cleared the dirty mark, so this shows that setting an unchanged
    // position doesn't raise it again.
    inst->SetPosition(0, 0);
    EXPECT_FALSE(inst->bbox_dirty);
    inst->SetPosition(10, 0);
    EXPECT_TRUE(inst->bbox_dirty);
}

TEST_F(Geometry, MotionFieldsStayCoupled) {
    CInstance* inst = Room_AddInstance(0, 0, AddObject("obj"));
    inst->SetHSpeed(0);
    inst->SetVSpeed(-3);
    EXPECT_EQ(inst->i_direction, 90);
    EXPECT_EQ(inst->i_speed, 3);
    inst->SetHSpeed(1);
    inst->SetVSpeed(-1);
    EXPECT_EQ(inst->i_direction, 45);

    CInstance* resting = Room_AddInstance(0, 0, AddObject("resting"));
    resting->AddMotion(0, 1);
    EXPECT_EQ(resting->i_hspeed, 1);
    EXPECT_EQ(resting->i_vspeed, 0);
    EXPECT_EQ(resting->i_direction, 0);
    EXPECT_EQ(resting->i_speed, 1);

    resting->SetDirection(270);
    // Exactly 0 is expected, although the cosine of 270 degrees computed in floating point leaves
    // a tiny remainder.
    EXPECT_EQ(resting->i_hspeed, 0);
    EXPECT_EQ(resting->i_vspeed, 1);

    // Friction stops at 0 instead of reversing.
    resting->SetSpeed(0.5f);
    resting->i_friction = 1;
    resting->ApplyFrictionAndGravity();
    EXPECT_EQ(resting->i_speed, 0);
    EXPECT_EQ(resting->i_hspeed, 0);
}

TEST_F(Geometry, DirectionsOfAnySizeAreReducedAtOnce) {
    CInstance* inst = Room_AddInstance(0, 0, AddObject("obj"));
    const float inf = std::numeric_limits<float>::infinity();
    // Reducing by repeated subtraction would hang on 1e10f: floats there are 1024 apart, so taking
    // away 360 rounds back to the same value. Infinities and NaN have no remainder and become 0.
    struct Case {
        float in, out;
    } cases[] = {{-90, 270}, {360, 0},  {-360, 0},         {720.5f, 0.5f}, {1e10f, std::fmod(1e10f, 360.0f)},
                 {inf, 0},   {-inf, 0}, {std::nanf(""), 0}};
    for (const Case& c : cases) {
        inst->SetDirection(c.in);
        EXPECT_EQ(inst->i_direction, c.out) << c.in;
        EXPECT_TRUE(inst->i_direction >= 0 && inst->i_direction < 360);
    }
}

TEST_F(Geometry, MotionStageMovesByTheSpeeds) {
    CInstance* inst = Room_AddInstance(10, 10, AddObject("obj"));
    inst->i_gravity = 1;
    inst->SetHSpeed(2);
    Run_Motion(false);
    EXPECT_EQ(inst->i_x, 12);
    // Gravity changes the speed before the move: the vertical speed goes from 0 to 1 and y from 10
    // to 11 in the same step. Moving first would leave y at 10.
    EXPECT_EQ(inst->i_y, 11); // gravity pulls down (direction 270)
    EXPECT_EQ(inst->i_vspeed, 1);
}
