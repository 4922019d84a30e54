/*
 * Checks collision tests between instances and points, rectangles, ellipses, lines and other
 * instances, and then how a whole step treats two solid instances that run into each other.
 * Instances get their box from a sprite registered in the fixture's world, and the tests query
 * them directly or let Run_Step move them and call the collision event. Precise tests are followed
 * through a replaced sprite callback that records what it was asked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instance_fixture.h"
#include "runtime/collision.h"

using namespace instance_fixture;

namespace {

using Collisions = RuntimeWorld;

} // namespace

TEST_F(Collisions, ShapesAgainstTheBox) {
    AddSprite(0, 10, 10, 0, 0); // box (10,10)-(19,19) at (10,10)
    int obj = AddObject("obj");
    CInstance* inst = Room_AddInstance(10, 10, obj);
    inst->SetSpriteIndex(0);
    // The tests are lambdas without captures, so they fit a plain function pointer and get the
    // instance as an argument. The box reaches up to but not including 20: x = 19.9 hits and 20
    // misses. The ellipse in (0,0)-(11,11) has its centre at 5.5 and radius 5.5, while the box
    // corner (10,10) is about 6.4 away. The passing diagonal runs along x + y = 12, and the
    // nearest box corner has 20.
    struct Case {
        const char* what;
        bool hit;
        bool (*test)(CInstance*);
    } cases[] = {
        {"point on the right edge", true, [](CInstance* i) { return i->CollisionPoint(19.9f, 15, false); }},
        {"point at right + 1", false, [](CInstance* i) { return i->CollisionPoint(20, 15, false); }},
        {"point left of the box", false, [](CInstance* i) { return i->CollisionPoint(9.9f, 15, false); }},
        {"rectangle overlapping a corner", true,
         [](CInstance* i) { return i->CollisionRectangle(0, 0, 10, 10, false); }},
        {"rectangle beside", false, [](CInstance* i) { return i->CollisionRectangle(20, 0, 30, 30, false); }},
        // Zero rounded width: tested as the rectangle, which touches the box.
        {"flat ellipse", true, [](CInstance* i) { return i->CollisionEllipse(15, 0, 15.2f, 30, false); }},
        // Its box touches only the ellipse's corner region, which the ellipse does not reach.
        {"ellipse missing a corner", false,
         [](CInstance* i) { return i->CollisionEllipse(0, 0, 11, 11, false); }},
        {"ellipse over the box", true, [](CInstance* i) { return i->CollisionEllipse(5, 5, 25, 25, false); }},
        {"vertical segment through", true,
         [](CInstance* i) { return i->CollisionLine(15, 0, 15, 30, false); }},
        {"vertical segment above", false, [](CInstance* i) { return i->CollisionLine(15, 0, 15, 9, false); }},
        {"diagonal passing by", false, [](CInstance* i) { return i->CollisionLine(0, 12, 12, 0, false); }},
        {"diagonal crossing", true, [](CInstance* i) { return i->CollisionLine(0, 0, 30, 30, false); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.test(inst), c.hit) << c.what;

    // Marked for deletion: nothing touches it.
    CInstance* twin = Room_AddInstance(10, 10, obj);
    twin->SetSpriteIndex(0);
    EXPECT_TRUE(inst->CollisionInstance(twin, false));
    // An instance does not collide with itself, although its box overlaps itself completely.
    EXPECT_FALSE(inst->CollisionInstance(inst, false));
    twin->i_marked = true;
    // The mark counts on either side, so the pair is tried both ways round.
    EXPECT_FALSE(inst->CollisionInstance(twin, false));
    EXPECT_FALSE(twin->CollisionInstance(inst, false));
    EXPECT_FALSE(twin->CollisionPoint(15, 15, false));
    EXPECT_FALSE(twin->CollisionRectangle(0, 0, 100, 100, false));
}

TEST_F(Collisions, AnInstanceWithoutASpriteIsOnePointWithNoMask) {
    CInstance* inst = Room_AddInstance(5, 5, AddObject("bare"));
    // Even a point exactly on the instance's position misses, whereas a rectangle that covers the
    // position hits.
    EXPECT_FALSE(inst->CollisionPoint(5, 5, false));
    EXPECT_TRUE(inst->CollisionRectangle(0, 0, 10, 10, false));
}

TEST_F(Collisions, PreciseTestsGoToTheSprite) {
    AddSprite(0, 10, 10, 0, 0);
    Sprites()[0].precise = true;
    // Static because the callback below captures nothing and could not reach a local vector;
    // cleared because it would keep its entries if the test ran again.
    static std::vector<std::string> calls;
    calls.clear();
    // Starts from the source in use, so only the point test is replaced and the other callbacks go
    // on working.
    SpriteFactsSource source = SpriteFacts_Get();
    source.collisionPoint = [](int sprite, const SpritePlacement& at, int px, int py) {
        calls.push_back(std::to_string(sprite) + "@" + std::to_string(at.x) + "," + std::to_string(at.y) +
                        ":" + std::to_string(px) + "," + std::to_string(py));
        // The answer is the opposite of what the box gives, so the two results below show which of
        // them decided.
        return false;
    };
    SpriteFacts_Set(source);
    CInstance* inst = Room_AddInstance(2.5f, 3.5f, AddObject("obj"));
    inst->SetSpriteIndex(0);
    EXPECT_TRUE(inst->CollisionPoint(4.5f, 6, false));
    EXPECT_FALSE(inst->CollisionPoint(4.5f, 6, true));
    // A single entry proves that the call without precision did not ask the sprite. The position
    // (2.5,3.5) arrives as (2,4) and the point (4.5,6) as (4,6).
    EXPECT_EQ(calls, (std::vector<std::string>{"0@2,4:4,6"})); // halves round to even
}

TEST_F(Collisions, SolidInstancesMovingTogetherStopAndBothHearOfIt) {
    AddSprite(0, 10, 10, 0, 0);
    int ball = AddObject("ball");
    // Sprite and solidity are set on the object before any instance is made; nothing below sets
    // them on the instances themselves.
    Object_FindByIndex(ball)->m_spriteIndex = 0;
    Object_FindByIndex(ball)->SetSolid(true);
    std::vector<std::string> heard;
    // Each entry reads "self<other" by id, so the list shows who was told about whom, and in what
    // order.
    On(ball, ev_collision, ball, [&](CInstance* self, CInstance* other) {
        heard.push_back(std::to_string(self->i_id) + "<" + std::to_string(other->i_id));
    });
    Object_RebuildEventLists();
    // The next ids are then 1 for the left ball and 2 for the right one, which the expected
    // strings rely on.
    Instance_SetLastId(0);
    CInstance* left = Room_AddInstance(0, 0, ball);
    CInstance* right = Room_AddInstance(14, 0, ball);
    left->SetHSpeed(3);
    right->SetHSpeed(-3);

    // At 3 and 11 the ten-wide boxes cover 3 to 12 and 11 to 20 and so overlap. Back at 0 and 14
    // they end at 9 and begin at 14.
    Run_Step(); // 3 and 11: boxes overlap after the motion
    EXPECT_EQ(left->i_x, 0);
    EXPECT_EQ(right->i_x, 14);
    // The pair is visited both ways round, but once moved back the two no longer touch.
    EXPECT_EQ(heard, (std::vector<std::string>{"1<2", "2<1"}));
    EXPECT_EQ(left->i_hspeed, 3); // speeds are kept
}
