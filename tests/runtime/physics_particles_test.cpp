// The liquid-particle layer of a world: the store and its compaction, group slots and runs, and the
// motion (particles fall, settle on fixtures and stay in number).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "physics_test_support.h"
#include "runtime/physics/particles.h"

using namespace physics_test;

namespace {

class PhysicsParticles : public PhysicsRoom {
protected:
    CParticleSystem& P() { return World()->Particles(); }
    // A group filling a box of half size (hw, hh) metres at (x, y) metres.
    int BoxGroup(float x, float y, float hw, float hh, int32_t category = 0) {
        P().Pending() = ParticleGroupDef();
        P().Pending().position.Set(x, y);
        P().Pending().userData = category;
        P().SetPendingBox(hw, hh);
        return P().EndGroup();
    }
};

} // namespace

TEST_F(PhysicsParticles, ParticlesFallOntoAStaticBoxAndRestThere) {
    BindBox(Make(Object("floor"), 320, 400), 200, 10, 0); // top at 390 px, 39 m
    P().SetRadius(0.25f);
    int slot = BoxGroup(32, 30, 2, 1);
    ASSERT_EQ(slot, 0);
    int count = P().Count();
    ASSERT_GT(count, 20);
    Steps(300);
    EXPECT_EQ(P().Count(), count);
    float lowest = 0, fastest = 0;
    for (int i = 0; i < P().Count(); ++i) {
        lowest = std::max(lowest, P().Position(i).y);
        fastest = std::max(fastest, P().Velocity(i).Length());
        EXPECT_NEAR(P().Position(i).x, 32, 20) << i; // spread out, still on the box
    }
    // Centres stay a radius above the top, and the liquid has come to rest.
    EXPECT_LT(lowest, 39 - 0.25f + 0.01f);
    EXPECT_GT(lowest, 38.5f);
    EXPECT_LT(fastest, 0.3f);
}
