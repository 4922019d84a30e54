// The liquid-particle layer of a world: the store and its compaction, group slots and runs, and the
// motion (particles fall, settle on fixtures and stay in number).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "foundation/memory_budget.h"
#include "physics_test_support.h"
#include "test_support.h"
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
    int slot = BoxGroup(32, 34, 2, 1); // 4 m above the top: a splash that stays on the box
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

namespace {

// Particle scenes in a room 64 m wide: a floor whose top lies at 39 m, walls at 12 and 52 m.
class ParticleScenes : public PhysicsParticles {
protected:
    void SetUp() override {
        PhysicsParticles::SetUp();
        wall = Object("wall");
        BindBox(Make(wall, 320, 400), 200, 10, 0);
        BindBox(Make(wall, 110, 200), 10, 200, 0);
        BindBox(Make(wall, 530, 200), 10, 200, 0);
        P().SetRadius(0.25f);
    }
    // A group of the flags filling a box of half size (hw, hh) metres at (x, y) metres.
    int Group(float x, float y, float hw, float hh, uint32_t flags, uint32_t groupFlags = 0, uint32_t colour = 0,
              b2Vec2 velocity = b2Vec2_zero, float spin = 0) {
        P().Pending() = ParticleGroupDef();
        P().Pending().position.Set(x, y);
        P().Pending().flags = flags;
        P().Pending().groupFlags = groupFlags;
        P().Pending().colour = Particle_Colour(colour, 1);
        P().Pending().velocity = velocity;
        P().Pending().angularVelocity = spin;
        P().SetPendingBox(hw, hh);
        return P().EndGroup();
    }
    b2Vec2 Size(int slot) {
        const ParticleGroup* g = P().Group(slot);
        b2Vec2 lo(FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX);
        for (int i = g->first; i < g->first + g->count; ++i) {
            lo = b2Min(lo, P().Position(i));
            hi = b2Max(hi, P().Position(i));
        }
        return hi - lo;
    }
    std::vector<b2Vec2> Positions(int slot) {
        const ParticleGroup* g = P().Group(slot);
        std::vector<b2Vec2> out;
        for (int i = g->first; i < g->first + g->count; ++i) out.push_back(P().Position(i));
        return out;
    }
    // How far, root mean square, the group's particles lie from the shape they were made in, moved
    // and turned to fit them best: 0 for a group moved as one body.
    float Deformation(int slot, const std::vector<b2Vec2>& made) {
        std::vector<b2Vec2> now = Positions(slot);
        b2Vec2 from = b2Vec2_zero, to = b2Vec2_zero;
        for (size_t i = 0; i < now.size(); ++i) from += made[i], to += now[i];
        from *= 1.0f / now.size();
        to *= 1.0f / now.size();
        float s = 0, c = 0;
        for (size_t i = 0; i < now.size(); ++i) {
            s += b2Cross(made[i] - from, now[i] - to);
            c += b2Dot(made[i] - from, now[i] - to);
        }
        b2Rot turn(std::atan2(s, c));
        float sum = 0;
        for (size_t i = 0; i < now.size(); ++i) sum += b2DistanceSquared(b2Mul(turn, made[i] - from), now[i] - to);
        return std::sqrt(sum / now.size());
    }
    int wall = -1;
    float MeanRed(int slot) {
        const ParticleGroup* g = P().Group(slot);
        float sum = 0;
        for (int i = g->first; i < g->first + g->count; ++i) sum += P().Colour(i).r;
        return sum / g->count;
    }
};

} // namespace

TEST_F(ParticleScenes, ElasticAndSpringBlocksGiveUnderADroppedCrateAndSpringBackWhereWaterSpreads) {
    int crate = Object("crate");
    struct Case {
        const char* what;
        uint32_t flags;
        bool keepsShape;
    } cases[] = {{"elastic", kParticleElastic, true}, {"spring", kParticleSpring, true}, {"water", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int slot = Group(32, 37.5f, 2, 1, c.flags); // on the floor
        std::vector<b2Vec2> made = Positions(slot);
        Steps(30);
        // A heavy crate, 3 m wide, lands on the block from 3 m above it, and is taken away.
        CInstance* box = Make(crate, 320, 330);
        BindBox(box, 15, 5, 10);
        float most = 0;
        for (int step = 0; step < 60; ++step) {
            Steps(1);
            most = std::max(most, Deformation(slot, made));
        }
        World()->DestroyBody(box->physics_body);
        Steps(60);
        if (c.keepsShape) {
            EXPECT_GT(most, 0.15f);                     // it gave under the crate
            EXPECT_LT(Deformation(slot, made), 0.03f); // and sprang back
        } else {
            EXPECT_GT(Deformation(slot, made), 1);
        }
        P().DeleteGroup(slot);
        Steps(1);
    }
}

TEST_F(ParticleScenes, ASpringGroupStaysConnected) {
    int slot = Group(32, 30, 2, 1, kParticleSpring);
    EXPECT_GT(P().SpringCount(), 0u);
    Steps(120);
    // Every particle still has a neighbour within a diameter and a half.
    const ParticleGroup* g = P().Group(slot);
    for (int i = g->first; i < g->first + g->count; ++i) {
        float nearest = FLT_MAX;
        for (int j = g->first; j < g->first + g->count; ++j)
            if (j != i) nearest = std::min(nearest, b2Distance(P().Position(i), P().Position(j)));
        EXPECT_LT(nearest, 0.75f) << i;
    }
}

TEST_F(ParticleScenes, JoinedBlocksHoldAtTheSeamWhenOneIsPushedAway) {
    ASSERT_TRUE(World()->SetGravity(0, 0));
    for (uint32_t flags : {kParticleElastic, kParticleSpring}) {
        SCOPED_TRACE(flags);
        // Side by side one lattice step apart (5 columns of 0.375 m each), the right one moving off.
        int left = Group(30, 20, 1, 1, flags);
        int right = Group(31.875f, 20, 1, 1, flags, 0, 0, b2Vec2(3, 0));
        int leftCount = P().Group(left)->count;
        P().JoinGroups(left, right);
        ASSERT_EQ(P().Group(right), nullptr);
        Steps(30);
        // The joined group holds the left block's particles, then the right one's.
        const ParticleGroup* g = P().Group(left);
        float x[2] = {0, 0};
        for (int i = g->first; i < g->first + g->count; ++i) x[i - g->first >= leftCount] += P().Position(i).x;
        x[0] /= leftCount;
        x[1] /= g->count - leftCount;
        EXPECT_GT(x[0], 30.8f);                // the left block followed (about 1.5 m)
        EXPECT_NEAR(x[1] - x[0], 1.875f, 0.3f); // and the seam held
        P().DeleteGroup(left);
        Steps(1);
    }
}

TEST_F(ParticleScenes, PowderPilesWhereWaterSpreadsFlat) {
    float height[2];
    for (int powder = 0; powder < 2; ++powder) {
        int slot = Group(32, 32, 1, 6, powder ? kParticlePowder : 0); // a column 12 m high
        Steps(240);
        height[powder] = Size(slot).y;
        P().DeleteGroup(slot);
        Steps(1);
    }
    EXPECT_LT(height[0], 1.5f);           // water: a layer a few particles deep
    EXPECT_GT(height[1], 2.5f * height[0]); // powder: a heap
}

TEST_F(ParticleScenes, TensileParticlesHoldASpinningDropTogether) {
    ASSERT_TRUE(World()->SetGravity(0, 0));
    float width[2];
    for (int tensile = 0; tensile < 2; ++tensile) {
        P().Pending() = ParticleGroupDef();
        P().Pending().position.Set(32, 20);
        P().Pending().flags = tensile ? kParticleTensile : 0;
        P().Pending().angularVelocity = 1; // 2 m/s at the rim
        P().SetPendingCircle(2);
        int slot = P().EndGroup();
        Steps(150);
        width[tensile] = Size(slot).x;
        P().DeleteGroup(slot);
        Steps(1);
    }
    EXPECT_GT(width[0], 10);   // water flies apart
    EXPECT_LT(width[1], 4.5f); // the drop keeps its 4 m
}

TEST_F(ParticleScenes, ColourMixingParticlesInContactTakeEachOthersColour) {
    int red = Group(30, 37.5f, 1, 1, kParticleColourMixing, 0, 0x0000FF);
    int blue = Group(32.2f, 37.5f, 1, 1, kParticleColourMixing, 0, 0xFF0000);
    int plainRed = Group(45, 37.5f, 1, 1, 0, 0, 0x0000FF);
    int plainBlue = Group(47.2f, 37.5f, 1, 1, kParticleColourMixing, 0, 0xFF0000); // one side only
    Steps(60);
    EXPECT_LT(MeanRed(red), 230);
    EXPECT_GT(MeanRed(blue), 25);
    EXPECT_EQ(MeanRed(plainRed), 255);
    EXPECT_EQ(MeanRed(plainBlue), 0);
}

TEST_F(ParticleScenes, SolidGroupsDoNotPassIntoEachOther) {
    ASSERT_TRUE(World()->SetGravity(0, 0));
    float gap[2];
    for (int solid = 0; solid < 2; ++solid) {
        uint32_t flags = solid ? kParticleGroupSolid : 0;
        int a = Group(29, 20, 2, 2, 0, flags, 0, b2Vec2(3, 0));
        int b = Group(35, 20, 2, 2, 0, flags, 0, b2Vec2(-3, 0));
        Steps(90);
        gap[solid] = P().GroupCentre(b).x - P().GroupCentre(a).x;
        P().DeleteGroup(a);
        P().DeleteGroup(b);
        Steps(1);
    }
    EXPECT_LT(gap[0], 2.5f); // water blocks run into one
    EXPECT_GT(gap[1], 3.6f); // solid blocks stay a block's width apart
}

TEST_F(ParticleScenes, WaterPushesADroppedBodyUp) {
    // Bodies meet only where their objects have a collision event: a ledge on the floor for the crate.
    int crate = Object("crate"), ledge = Object("ledge"), landings = 0;
    Collides(crate, ledge, &landings);
    BindBox(Make(ledge, 320, 385), 200, 5, 0); // top at 38 m
    float depth[2];
    for (int water = 0; water < 2; ++water) {
        int pool = water ? Group(32, 34, 19.5f, 3.9f, 0) : -1;
        Steps(60);
        CInstance* box = Make(crate, 320, 250);
        BindBox(box, 10, 10, 0.5f); // half the density of the water
        Steps(120);
        depth[water] = box->physics_body->body->GetPosition().y;
        World()->DestroyBody(box->physics_body);
        if (pool >= 0) P().DeleteGroup(pool);
        Steps(1);
    }
    EXPECT_NEAR(depth[0], 37, 0.05f); // on the ledge
    EXPECT_LT(depth[1], 33);           // floating on the water
}

// Particles have no instance, and only pairs of fixtures raise collision events: a body that liquid
// rests on, with or without the fixture-contact flag, gets no event (a crate that collides with its
// own kind would take one for a real crate).
TEST_F(ParticleScenes, ParticlesTouchingABodyRaiseNoCollisionEvent) {
    int crate = Object("crate");
    int events = 0;
    On(crate, 4, crate, [&](CInstance*, CInstance*) { ++events; });
    Object_RebuildEventLists();
    CInstance* box = Make(crate, 320, 300);
    BindBox(box, 60, 10, 0); // static, 12 m wide, top at 29 m
    for (uint32_t flags : {0u, kParticleFixtureContacts}) {
        SCOPED_TRACE(flags);
        events = 0;
        int slot = Group(32, 26, 1, 1, flags);
        Steps(30);
        EXPECT_EQ(events, 0);
        const ParticleGroup* g = P().Group(slot);
        ASSERT_NE(g, nullptr);
        float lowest = 0;
        for (int i = g->first; i < g->first + g->count; ++i) lowest = std::max(lowest, P().Position(i).y);
        EXPECT_NEAR(lowest, 29 - 0.25f, 0.05f); // resting on the top, a radius above it
        P().DeleteGroup(slot);
        Steps(1);
    }
}

TEST_F(ParticleScenes, RepulsiveStaticPressureAndBarrierParticlesChangeTheOutcome) {
    struct Case {
        const char* what;
        std::function<float(bool on)> measure; // with the flag and without
        float atLeast;                          // measure(on) / measure(off)
        float atMost;
    } cases[] = {
        {"repulsive groups part: the gap between them",
         [&](bool on) {
             EXPECT_TRUE(World()->SetGravity(0, 0));
             int a = Group(29.9f, 20, 2, 2, on ? kParticleRepulsive : 0);
             int b = Group(34.1f, 20, 2, 2, 0);
             Steps(60);
             return P().GroupCentre(b).x - P().GroupCentre(a).x;
         },
         1.5f, 100},
        {"static pressure holds a column: its height",
         [&](bool on) {
             EXPECT_TRUE(World()->SetGravity(0, 10));
             int slot = Group(32, 34, 19.5f, 4.5f, on ? kParticleStaticPressure : 0);
             Steps(180);
             return Size(slot).y;
         },
         1.03f, 1.3f},
        {"a barrier wall stops a fast stream: particles through it",
         [&](bool on) {
             EXPECT_TRUE(World()->SetGravity(0, 0));
             Group(32, 20, 0.01f, 4, kParticleWall | (on ? kParticleBarrier : 0)); // one particle thick
             int stream = Group(29, 20, 1, 1, 0, 0, 0, b2Vec2(60, 0));
             Steps(20);
             const ParticleGroup* g = P().Group(stream);
             int through = 0;
             for (int i = g->first; i < g->first + g->count; ++i) through += P().Position(i).x > 32.3f;
             return through + 1.0f;
         },
         0, 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float result[2];
        for (int on = 0; on < 2; ++on) {
            result[on] = c.measure(on);
            for (int slot = 0; slot < P().SlotCount(); ++slot) P().DeleteGroup(slot);
            Steps(1);
            EXPECT_EQ(P().Count(), 0);
        }
        EXPECT_GE(result[1] / result[0], c.atLeast) << result[1] << " against " << result[0];
        EXPECT_LE(result[1] / result[0], c.atMost) << result[1] << " against " << result[0];
    }
}

// Every float, however far out or not a number at all, has a cell of the pair search: near the
// origin floor(v / size), so that particles less than a cell apart are in the same or neighbouring
// cells; far out (and for NaN and the infinities) a cell of each value, next to no other.
TEST(ParticleCells, EveryFloatHasACellAndNeighboursStayNeighbours) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float fine = 1.0f / (1 << 20); // cells 2^-20 m wide: a tiny particle radius
    struct Near {
        float v, size;
        int64_t cell;
    } near[] = {
        {0, 0.25f, 0},          {-0.0f, 0.25f, 0},      {0.24f, 0.25f, 0},
        {0.25f, 0.25f, 1},      {-0.01f, 0.25f, -1},    {-999000, 0.25f, -3996000},
        {1e6f, fine, int64_t(1e6) << 20}, {-1e6f, fine, -(int64_t(1e6) << 20)},
        {std::ldexp(1.0f, 120), std::ldexp(1.0f, 59), int64_t(1) << 61}, // within 2^62 cells
    };
    for (const Near& c : near) EXPECT_EQ(Particle_Cell(c.v, c.size), c.cell) << c.v << " on " << c.size;
    // Floats less than a cell apart: the same or neighbouring cells, at every distance floats still
    // tell apart.
    int pairs = 0;
    for (float v : {0.3f, -1.7f, 1e3f, -999000.0f, 1e6f, 3e6f})
        for (float size : {0.25f, 1e-3f, fine})
            for (float step : {0.0f, 0.125f, 0.25f, 0.5f, 0.75f, 0.999f}) {
                float next = std::max(std::nextafter(v, FLT_MAX), v + step * size);
                if (!(next - v < size)) continue;
                int64_t a = Particle_Cell(v, size), b = Particle_Cell(next, size);
                EXPECT_TRUE(b == a || b == a + 1) << v << " and " << next << " on " << size;
                ++pairs;
            }
    EXPECT_GT(pairs, 20);
    // Far out: every value its own cell, two or more from every other cell near or far.
    std::vector<float> far = {1e30f, -1e30f, 1e30f * 1.0000001f, FLT_MAX, -FLT_MAX, inf, -inf, nan, -nan, 1e20f};
    std::vector<int64_t> cells;
    for (float v : far) cells.push_back(Particle_Cell(v, fine));
    for (const Near& c : near) cells.push_back(c.cell);
    for (size_t i = 0; i < far.size(); ++i) {
        EXPECT_EQ(Particle_Cell(far[i], fine), cells[i]) << far[i]; // the same every time
        for (size_t j = 0; j < cells.size(); ++j)
            if (j != i) {
                EXPECT_TRUE(cells[i] > cells[j] + 1 || cells[i] < cells[j] - 1) << far[i] << " and cell " << cells[j];
            }
    }
}

namespace {

// A world with a valley of terrain, a chain of 400 segments 40 m across (many fixture children, as
// a level has), and a pool of water poured into it.
struct Valley {
    CPhysicsWorld world{0.1f, 30};
    CParticleSystem& ps = world.Particles();
    int pool = -1;
    Valley() {
        std::vector<b2Vec2> points;
        for (int i = 0; i <= 400; ++i) {
            float x = 0.1f * i;
            points.emplace_back(x, 30 - 0.05f * (x - 20) * (x - 20));
        }
        b2ChainShape chain;
        chain.CreateChain(points.data(), static_cast<int32>(points.size()), points[0] - b2Vec2(1, 0),
                          points.back() + b2Vec2(1, 0));
        b2BodyDef def;
        world.Library()->CreateBody(&def)->CreateFixture(&chain, 0);
        ps.SetRadius(0.1f);
        ps.Pending() = ParticleGroupDef();
        ps.Pending().position.Set(20, 28);
        ps.SetPendingBox(1, 1);
        pool = ps.EndGroup();
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) world.Step(30, false);
    }
    std::vector<b2Vec2> Pool() {
        const ParticleGroup* g = ps.Group(pool);
        std::vector<b2Vec2> out;
        for (int i = g->first; i < g->first + g->count; ++i) out.push_back(ps.Position(i));
        return out;
    }
};

} // namespace

// Particles far from the others (a drop that fell off the level, a second pool) change nothing for
// the others: the pool moves to the same places, and its tests against the terrain look at the same
// children, however far out the others stand.
TEST(ParticleStrays, FarParticlesLeaveTheLiquidAndItsFixtureTestsAsTheyWere) {
    std::vector<b2Vec2> secondPool;
    for (int i = 0; i < 25; ++i) secondPool.emplace_back(900000 + 0.15f * (i % 5), -900000 + 0.15f * (i / 5));
    struct Case {
        const char* what;
        std::vector<b2Vec2> far;
    } cases[] = {
        {"none", {}},
        {"a drop that fell off the level", {{-999000, -999000}}},
        {"strays at every distance", {{1e3f, 30}, {20, -1e4f}, {1e5f, 1e5f}, {-999999, 999999}, {999999, 0}, {-60, 28}}},
        {"a second pool far away", secondPool},
    };
    std::vector<b2Vec2> alone;
    size_t aloneLooks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Valley v;
        for (const b2Vec2& p : c.far) ASSERT_GE(v.ps.CreateParticle(0, p, b2Vec2_zero, ParticleColour(), 0), 0);
        v.Steps(45);
        std::vector<b2Vec2> pool = v.Pool();
        ASSERT_GT(pool.size(), 100u);
        if (c.far.empty()) {
            alone = pool;
            aloneLooks = v.ps.FixtureLooks();
            ASSERT_GT(aloneLooks, 0u);
            continue;
        }
        EXPECT_EQ(v.ps.FixtureLooks(), aloneLooks);
        ASSERT_EQ(pool.size(), alone.size());
        for (size_t i = 0; i < pool.size(); ++i) {
            EXPECT_EQ(pool[i].x, alone[i].x) << i;
            EXPECT_EQ(pool[i].y, alone[i].y) << i;
        }
    }
}

// A tiny radius puts particles a metre from the origin past 2^62 cells, on both sides: they step as
// any others, their cells neither wrapping nor overflowing.
TEST(ParticleStrays, ATinyRadiusPutsParticlesInFarCellsWithoutHarm) {
    Valley v;
    ASSERT_TRUE(v.ps.SetRadius(1e-30f));
    for (b2Vec2 p : {b2Vec2(-1e6f, 0), b2Vec2(1e6f, -1e6f), b2Vec2(1, 1), b2Vec2(1, 1), b2Vec2(-3, 20)})
        ASSERT_GE(v.ps.CreateParticle(0, p, b2Vec2_zero, ParticleColour(), 0), 0);
    v.Steps(3);
    for (int i = 0; i < v.ps.Count(); ++i) EXPECT_TRUE(Particle_Finite(v.ps.Position(i))) << i;
}

namespace {

// Groups of elastic spring particles filling boxes in a world without gravity.
struct Blocks {
    CPhysicsWorld world{0.1f, 30};
    CParticleSystem& ps = world.Particles();
    Blocks() {
        world.SetGravity(0, 0);
        ps.SetRadius(0.1f);
    }
    int Block(float x, float y, float half = 0.6f, uint32_t flags = kParticleElastic | kParticleSpring) {
        ps.Pending() = ParticleGroupDef();
        ps.Pending().flags = flags;
        ps.Pending().position.Set(x, y);
        ps.SetPendingBox(half, half);
        return ps.EndGroup();
    }
    void Steps(int n) {
        for (int i = 0; i < n; ++i) world.Step(30, false);
    }
    // What the system counts in the particle memory at least: its particles and its bonds.
    int64_t Held() const {
        return ps.Count() * kParticleLiquidBytes + int64_t(ps.SpringCount() * sizeof(ParticleSpring)) +
               int64_t(ps.TriadCount() * sizeof(ParticleTriad));
    }
};

} // namespace

// A join bonds each particle of the joined group to a bounded set of its nearest neighbours across
// the seam, however deep the groups overlap: stacked groups make bonds in proportion to their
// particles, not to the cube of the overlap. Groups apart make none; the bonds count in the particle
// memory.
TEST(ParticleJoins, JoiningGroupsMakesABoundedSetOfBondsHoweverTheyOverlap) {
    const float stride = kParticleStride * 0.2f;
    struct Case {
        const char* what;
        int groups;
        float offset; // of each group from the last, in lattice strides
        bool springs, triads; // the join made some
    } cases[] = {
        {"two stacked", 2, 0.1f, true, true},
        {"five stacked", 5, 0.1f, true, true},
        {"ten stacked", 10, 0.1f, true, true},
        {"ten on the same places", 10, 0, true, true},
        {"two side by side", 2, 8, true, true}, // eight columns each: the next one a stride away
        {"two apart", 2, 12, false, false},
    };
    int64_t base = ParticleMemory_Used();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Blocks b;
        std::vector<int> slots;
        for (int g = 0; g < c.groups; ++g) slots.push_back(b.Block(5 + g * c.offset * stride, 5 + (c.offset < 1 ? g * c.offset * stride : 0)));
        size_t springs = b.ps.SpringCount(), triads = b.ps.TriadCount();
        int first = b.ps.Group(slots[0])->count;
        for (int g = 1; g < c.groups; ++g) b.ps.JoinGroups(slots[0], slots[g]);
        ASSERT_EQ(b.ps.Group(slots[0])->count, b.ps.Count());
        size_t joined = b.ps.Count() - first, newSprings = b.ps.SpringCount() - springs,
               newTriads = b.ps.TriadCount() - triads;
        EXPECT_LE(newSprings, kSeamNeighbours * joined);
        EXPECT_LE(newTriads, kSeamNeighbours * joined);
        EXPECT_EQ(newSprings > 0, c.springs) << newSprings;
        EXPECT_EQ(newTriads > 0, c.triads) << newTriads;
        EXPECT_GE(ParticleMemory_Used() - base, b.Held());
        b.Steps(10);
    }
}

// Bonds count in the particle memory: a group whose particles fit but whose bonds do not is refused
// whole, as is a join whose seam does not fit; the groups stay as they were.
TEST(ParticleJoins, BondsThatWouldPassTheParticleMemoryAreRefused) {
    Blocks b;
    int64_t held = ParticleMemory_Used();
    int a = b.Block(5, 5), c = b.Block(5.02f, 5.02f);
    ASSERT_GE(c, 0);
    int particles = b.ps.Group(a)->count;
    // Room for the particles of one more group and not its bonds: elastic refused, water made.
    ParticleMemory_SetLimit(ParticleMemory_Used() + particles * kParticleLiquidBytes + 64);
    std::string said = CaptureStdout([&] { EXPECT_EQ(b.Block(9, 5), -1); });
    EXPECT_EQ(said, "Physics: the particle group would pass the particle memory of " +
                        std::to_string(ParticleMemory_Limit() / kMebibyte) + " MiB \n");
    EXPECT_EQ(b.ps.Count(), 2 * particles);
    int water = b.Block(9, 5, 0.6f, 0);
    EXPECT_GE(water, 0);
    // No room for the seam's bonds: the join is refused and both groups stay.
    size_t springs = b.ps.SpringCount(), triads = b.ps.TriadCount();
    said = CaptureStdout([&] { b.ps.JoinGroups(a, c); });
    EXPECT_EQ(said.rfind("Physics: joining the particle groups would pass the particle memory of ", 0), 0u) << said;
    EXPECT_NE(b.ps.Group(c), nullptr);
    EXPECT_EQ(b.ps.Group(a)->count, particles);
    EXPECT_EQ(b.ps.SpringCount(), springs);
    EXPECT_EQ(b.ps.TriadCount(), triads);
    ParticleMemory_SetLimit(0);
    b.ps.JoinGroups(a, c);
    EXPECT_EQ(b.ps.Group(c), nullptr);
    EXPECT_GT(b.ps.TriadCount(), triads);
    EXPECT_GE(ParticleMemory_Used() - held, b.Held());
}

// Every allocation of the particle layer that the system refuses (tried at each in turn) is refused
// with a console line, leaves the particles, bonds and groups as they were, and the world steps on;
// asked again without the failure, the same request is met.
TEST(ParticleMemoryRefusal, EveryAllocationTheSystemRefusesIsSaidAndTheGameGoesOn) {
    struct Case {
        const char* what;
        std::function<bool(Blocks&)> ask; // true when met
        const char* said;
    } cases[] = {
        {"a particle",
         [](Blocks& b) { return b.ps.CreateParticle(0, b2Vec2(1, 1), b2Vec2_zero, ParticleColour(), 0) >= 0; },
         "Physics: the system has no memory for the particle \n"},
        {"a water group", [](Blocks& b) { return b.Block(9, 5, 0.6f, 0) >= 0; },
         "Physics: the system has no memory for the particle group \n"},
        {"a group with bonds", [](Blocks& b) { return b.Block(9, 5) >= 0; },
         "Physics: the system has no memory for the particle group \n"},
        {"a join",
         [](Blocks& b) {
             b.ps.JoinGroups(0, 1);
             return b.ps.Group(1) == nullptr;
         },
         "Physics: the system has no memory for joining the particle groups \n"},
        {"a step",
         [](Blocks& b) {
             b2Vec2 was = b.ps.Position(0);
             b.Steps(1);
             return b.ps.Position(0).x != was.x;
         },
         "Physics: the system has no memory for the particles' step; they stand still \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int points = 0;
        for (int after = 0;; ++after) {
            Blocks b;
            b.Block(5, 5);
            b.Block(5.02f, 5.02f);
            b.ps.CreateParticle(0, b2Vec2(3, 5), b2Vec2(1, 0), ParticleColour(), 0);
            b.Steps(1);
            std::vector<b2Vec2> places;
            for (int i = 0; i < b.ps.Count(); ++i) places.push_back(b.ps.Position(i));
            size_t springs = b.ps.SpringCount(), triads = b.ps.TriadCount();
            bool met = false;
            ParticleMemory_FailGrowthForTest(after);
            std::string said = CaptureStdout([&] { met = c.ask(b); });
            bool failed = !ParticleMemory_TestFailurePending();
            ParticleMemory_FailGrowthForTest(-1);
            if (!failed) {
                // Past the last allocation point: met as asked.
                EXPECT_TRUE(met);
                EXPECT_EQ(said, "");
                break;
            }
            SCOPED_TRACE("allocation " + std::to_string(after));
            ++points;
            EXPECT_FALSE(met);
            EXPECT_EQ(said, c.said);
            ASSERT_EQ(b.ps.Count(), static_cast<int>(places.size()));
            for (int i = 0; i < b.ps.Count(); ++i) EXPECT_EQ(b.ps.Position(i).x, places[i].x) << i;
            EXPECT_EQ(b.ps.SpringCount(), springs);
            EXPECT_EQ(b.ps.TriadCount(), triads);
            EXPECT_NE(b.ps.Group(1), nullptr);
            // The game goes on, and the same request is met now.
            b.Steps(2);
            EXPECT_TRUE(c.ask(b));
        }
        EXPECT_GE(points, 1);
    }
}
