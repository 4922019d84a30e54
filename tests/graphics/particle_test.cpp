// Particle types, systems and their step, without a device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "foundation/common.h"
#include "graphics/font.h"
#include "graphics/particle.h"
#include "foundation/memory.h"
#include "foundation/memory_budget.h"
#include "platform/process_stats.h"
#include "render/image_decode.h"
#include "runtime/room.h"
#include "runtime/run_state.h"
#include "test_support.h"

namespace {

class Particles : public ::testing::Test {
protected:
    void SetUp() override {
        Particle_InitAll();
        Random_SetSeed(1234);
    }
    void TearDown() override {
        Particle_InitAll();
        Random_SetSeed(0);
        ParticleMemory_SetLimit(0);
    }
    // A system with one particle of a fresh type moving at the given speed and direction.
    Particle& One(int* ps, float x, float y, float speed, float direction) {
        int t = ParticleType_Create();
        ParticleType_SetSpeed(t, speed, speed, 0, 0);
        ParticleType_SetDirection(t, direction, direction, 0, 0);
        *ps = ParticleSystem_Create();
        ParticleSystem_CreateParticles(*ps, x, y, t, 1);
        return ParticleSystem_Get(*ps)->particles[0];
    }
};

// The built-in shapes: 64 x 64 DXT5 pictures, white, the shape in alpha; only the square is opaque
// in its corners.
TEST_F(Particles, ShapeImagesAreWhiteWithTheShapeInAlpha) {
    EmbeddedImages_SetTable(EmbeddedImages_Block());
    for (int i = 0; i < kParticleShapeCount; i++) {
        const auto* data = static_cast<const uint8_t*>(EmbeddedImages_GetData(kParticleShapeFirstImage + i));
        int w = 0, h = 0;
        uint32_t* pixels =
            Image_DecodeDDS(data, int(EmbeddedImages_GetSize(kParticleShapeFirstImage + i)), &w, &h);
        ASSERT_TRUE(pixels) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + 84, 4), "DXT5");
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 64);
        uint32_t most = 0;
        for (int k = 0; k < 64 * 64; k++) {
            EXPECT_EQ(pixels[k] & 0xFFFFFF, 0xFFFFFFu) << i;
            most = std::max(most, pixels[k] >> 24);
        }
        EXPECT_GT(most, 200u) << i;
        EXPECT_EQ(pixels[0] >> 24, i == 2 ? 255u : 0u) << i;
        MemoryManager::Free(pixels);
    }
}

TEST_F(Particles, RandomRangeDrawsNothingForAnEmptyRangeAndClustersByDistribution) {
    for (int d = 0; d < 3; d++) {
        Random_SetSeed(7);
        EXPECT_EQ(Particle_RandomRange(5, 5, d), 5.0f);
        EXPECT_EQ(Particle_RandomRange(6, 2, d), 6.0f);
        uint32_t next = Random_Next();
        Random_SetSeed(7);
        EXPECT_EQ(Random_Next(), next) << "distribution " << d << " drew a number";
    }
    int nearEnds = 0, nearMiddle = 0;
    for (int i = 0; i < 1000; i++) {
        float inv = Particle_RandomRange(0, 1, 2), gauss = Particle_RandomRange(0, 1, 1);
        ASSERT_GE(inv, 0.0f);
        ASSERT_LE(inv, 1.0f);
        nearEnds += inv < 0.2f || inv > 0.8f;
        nearMiddle += gauss > 0.3f && gauss < 0.7f;
    }
    EXPECT_GT(nearEnds, 700);
    EXPECT_GT(nearMiddle, 700);
}

TEST_F(Particles, TypesReuseTheLowestSlotAndResetKeepsTheAdditiveFlagAndLastColourWords) {
    for (int i = 0; i < 5; i++) EXPECT_EQ(ParticleType_Create(), i);
    ParticleType_SetBlend(2, true);
    ParticleType_SetSize(2, 3, 4, 1, 1);
    const uint32_t ranges[6] = {1, 2, 3, 4, 5, 6};
    ParticleType_SetColourRGB(2, ranges);
    ParticleType_SetColour1(2, 0x123456);
    const ParticleType* t = ParticleType_Get(2);
    EXPECT_EQ(t->colourMode, 0);
    EXPECT_EQ(t->colours[0], 0x123456u);
    EXPECT_EQ(t->colours[1], 2u); // the other words keep what the RGB setter wrote
    ParticleType_Destroy(2);
    EXPECT_FALSE(ParticleType_Exists(2));
    EXPECT_EQ(ParticleType_Create(), 2);
    EXPECT_TRUE(t->additive);
    EXPECT_EQ(t->size.min, 1.0f);
    EXPECT_EQ(t->colours[0], 0xFFFFFFu);
    EXPECT_EQ(t->colours[3], 4u);
    EXPECT_EQ(ParticleType_Create(), 5);

    ParticleType_SetAlpha2(1, 1, 0);
    EXPECT_EQ(ParticleType_Get(1)->alpha[1], 0.5f);
    EXPECT_EQ(ParticleType_Get(1)->alpha[2], 0.0f);
    ParticleType_SetSprite(1, 3, true, false, false);
    ParticleType_SetShape(1, 4);
    EXPECT_EQ(ParticleType_Get(1)->sprite, -1);
    EXPECT_FALSE(ParticleType_Exists(-1));
    ParticleType_SetLife(99, 1, 1); // out of range: nothing
}

// One type and one system, ten particles, twenty steps: the order of the random draws is pinned.
TEST_F(Particles, SeededGoldenRun) {
    Random_SetSeed(42);
    int t = ParticleType_Create();
    ParticleType_SetSpeed(t, 1, 3, -0.01f, 0.5f);
    ParticleType_SetDirection(t, 0, 360, 1, 10);
    ParticleType_SetGravity(t, 0.1f, 270);
    ParticleType_SetLife(t, 15, 40);
    ParticleType_SetSize(t, 0.5f, 1, 0.01f, 0);
    int ps = ParticleSystem_Create();
    ParticleSystem_CreateParticles(ps, 100, 50, t, 10);
    for (int i = 0; i < 20; i++) ParticleSystem_Update(ps);
    const ParticleSystem* s = ParticleSystem_Get(ps);
    std::string dump = std::to_string(s->count) + "\n";
    char line[96];
    for (int i = 0; i < s->count; i++) {
        const Particle& p = s->particles[size_t(i)];
        std::snprintf(line, sizeof line, "%d %.3f %.3f %.3f\n", p.life, p.x, p.y, p.direction);
        dump += line;
    }
    EXPECT_EQ(dump,
              "8\n"
              "39 78.294 66.655 244.668\n"
              "32 81.393 66.353 249.622\n"
              "24 94.098 94.787 270.503\n"
              "27 120.500 67.795 304.967\n"
              "36 124.987 76.962 304.343\n"
              "30 76.804 63.451 245.504\n"
              "27 109.229 18.548 67.068\n"
              "35 85.014 77.026 258.784\n");
}

TEST_F(Particles, StepCases) {
    // Life 1 dies at its first step and never emits each step.
    int t = ParticleType_Create(), child = ParticleType_Create();
    ParticleType_SetLife(t, 1, 1);
    ParticleType_SetStep(t, 5, child);
    int ps = ParticleSystem_Create();
    ParticleSystem_CreateParticles(ps, 0, 0, t, 3);
    ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_CountParticles(ps), 0);

    struct Case {
        int kind;
        float direction;
        float expected;
    } cases[] = {{1, 30, 150}, {0, 30, 330}, {1, 170, 10}, {0, 300, 60}};
    for (const Case& c : cases) {
        Particle_InitAll();
        int ps2;
        One(&ps2, 50, 50, 0, c.direction);
        int d = ParticleDeflector_Create(ps2);
        ParticleDeflector_SetRegion(ps2, d, 0, 100, 0, 100);
        ParticleDeflector_SetKind(ps2, d, c.kind);
        ParticleSystem_Update(ps2);
        EXPECT_NEAR(ParticleSystem_Get(ps2)->particles[0].direction, c.expected, 1e-4) << c.kind << " " << c.direction;
    }

    // A horizontal deflector mirrors the last horizontal move.
    Particle_InitAll();
    int ps3;
    One(&ps3, 50, 50, 2, 0);
    int d = ParticleDeflector_Create(ps3);
    ParticleDeflector_SetRegion(ps3, d, 0, 100, 0, 100);
    ParticleDeflector_SetKind(ps3, d, 1);
    ParticleDeflector_SetFriction(ps3, d, 0.5f);
    ParticleSystem_Update(ps3);
    const Particle& p = ParticleSystem_Get(ps3)->particles[0];
    EXPECT_NEAR(p.x, 48, 1e-4);
    EXPECT_NEAR(p.speed, 1.5, 1e-6);

    // An ellipse destroyer over (0, 100, 0, 100) takes (50, 50) and keeps (2, 2).
    Particle_InitAll();
    int kill = ParticleType_Create();
    int ps4 = ParticleSystem_Create();
    ParticleSystem_CreateParticles(ps4, 50, 50, kill, 1);
    ParticleSystem_CreateParticles(ps4, 2, 2, kill, 1);
    int de = ParticleDestroyer_Create(ps4);
    ParticleDestroyer_SetRegion(ps4, de, 0, 100, 0, 100, 1);
    ParticleSystem_Update(ps4);
    ASSERT_EQ(ParticleSystem_CountParticles(ps4), 1);
    EXPECT_EQ(ParticleSystem_Get(ps4)->particles[0].x, 2.0f);

    // Bursts: -1 emits exactly one; a line region puts every particle on its diagonal.
    int e = ParticleEmitter_Create(ps4);
    ParticleEmitter_SetRegion(ps4, e, 10, 30, 100, 140, 3, 1);
    for (int i = 0; i < 20; i++) ParticleEmitter_Burst(ps4, e, kill, -1);
    EXPECT_EQ(ParticleSystem_CountParticles(ps4), 21);
    ParticleEmitter_Burst(ps4, e, kill, 50);
    const ParticleSystem* s = ParticleSystem_Get(ps4);
    for (int i = 1; i < s->count; i++) {
        const Particle& q = s->particles[size_t(i)];
        EXPECT_NEAR((q.y - 100) / 40, (q.x - 10) / 20, 1e-5);
    }
}

TEST_F(Particles, ASelfEmittingTypeEndsItsStepAndLogsTheBudgetOnce) {
    int t = ParticleType_Create();
    ParticleType_SetStep(t, 1, t);
    int ps = ParticleSystem_Create();
    ParticleSystem_CreateParticles(ps, 0, 0, t, 1);
    std::string out = CaptureStdout([&] { ParticleSystem_Update(ps); });
    int count = ParticleSystem_CountParticles(ps);
    EXPECT_EQ(count, 1 + kParticleAgeBudget + 1);
    EXPECT_NE(out.find("more than 100000 particles made in one step"), std::string::npos) << out;
    out = CaptureStdout([&] { ParticleSystem_Update(ps); });
    EXPECT_EQ(out, "");
    ParticleSystem_ClearParticles(ps);
}

TEST_F(Particles, DeathChainsRunInTheSamePass) {
    int spark = ParticleType_Create(), shell = ParticleType_Create();
    ParticleType_SetLife(spark, 1, 1);
    ParticleType_SetLife(shell, 2, 2);
    ParticleType_SetDeath(shell, 4, spark);
    int ps = ParticleSystem_Create();
    ParticleSystem_CreateParticles(ps, 0, 0, shell, 1);
    ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_CountParticles(ps), 1);
    ParticleSystem_Update(ps); // the shell dies; its sparks are made, aged and removed at once
    EXPECT_EQ(ParticleSystem_CountParticles(ps), 0);
}

TEST_F(Particles, ChangersAndParticlesWithoutAType) {
    int a = ParticleType_Create(), b = ParticleType_Create();
    ParticleType_SetColour1(b, 0x0000FF);
    ParticleType_SetLife(b, 7, 7);
    int ps = ParticleSystem_Create();
    ParticleSystem_CreateParticles(ps, 5, 5, a, 2);
    int c = ParticleChanger_Create(ps);
    ParticleSystem_Update(ps); // type from -1: nothing changes
    EXPECT_EQ(ParticleSystem_Get(ps)->particles[0].type, a);
    ParticleChanger_SetRegion(ps, c, 0, 10, 0, 10, 0);
    ParticleChanger_SetTypes(ps, c, a, b);
    ParticleChanger_SetKind(ps, c, 1);
    ParticleSystem_Update(ps);
    const Particle& p = ParticleSystem_Get(ps)->particles[0];
    EXPECT_EQ(p.type, b);
    EXPECT_EQ(p.colour, 0x0000FFu);
    EXPECT_EQ(p.life, 100); // shape changes keep the life

    // A changer to a missing type while type 0 is gone from the table: the particles go.
    Particle_InitAll();
    ParticleSystem_Create();
    ParticleSystem_Get(0)->particles.push_back(Particle{1, 7, 0, 10, 5, 5, 5, 5, 0, 0, 0, 0, 1, 1, 0, 0});
    ParticleSystem_Get(0)->count = 1;
    ParticleSystem_Update(0);
    EXPECT_EQ(ParticleSystem_CountParticles(0), 0);
}

TEST_F(Particles, RegionRecordsReuseFreedSlots) {
    int ps = ParticleSystem_Create();
    for (int i = 0; i < 3; i++) EXPECT_EQ(ParticleAttractor_Create(ps), i);
    ParticleAttractor_SetForce(ps, 1, 5, 10, 1, false);
    ParticleAttractor_Destroy(ps, 1);
    EXPECT_FALSE(ParticleAttractor_Exists(ps, 1));
    EXPECT_EQ(ParticleAttractor_Create(ps), 1);
    const ParticleAttractor& a = ParticleSystem_Get(ps)->attractors[1];
    EXPECT_TRUE(a.additive);
    EXPECT_EQ(a.force, 0.0f);
    ParticleChanger_Create(ps);
    ParticleChanger_DestroyAll(ps);
    EXPECT_EQ(ParticleChanger_Create(ps), 0);
    EXPECT_FALSE(ParticleEmitter_Exists(ps, 0));
    EXPECT_EQ(ParticleEmitter_Create(ps + 1), -1);
    ParticleSystem_SetDepth(ps, 5);
    ParticleSystem_SetDrawOrder(ps, false);
    ParticleSystem_Clear(ps);
    EXPECT_EQ(ParticleSystem_Get(ps)->depth, 0.0f);
    EXPECT_TRUE(ParticleSystem_Get(ps)->oldToNew);
    EXPECT_FALSE(ParticleAttractor_Exists(ps, 0));
}

TEST_F(Particles, AttractorsPullAndStreamsEmitEveryStep) {
    int ps;
    One(&ps, 0, 0, 0, 0);
    int a = ParticleAttractor_Create(ps);
    ParticleAttractor_SetPosition(ps, a, 10, 0);
    ParticleAttractor_SetForce(ps, a, 1, 20, 0, true);
    ParticleSystem_Update(ps);
    const Particle& p = ParticleSystem_Get(ps)->particles[0];
    EXPECT_NEAR(p.x, 1, 1e-5);
    EXPECT_NEAR(p.speed, 1, 1e-6);

    int e = ParticleEmitter_Create(ps);
    ParticleEmitter_SetRegion(ps, e, 0, 10, 0, 10, 1, 0);
    ParticleEmitter_SetStream(ps, e, 0, 3);
    ParticleSystem_Update(ps);
    ParticleSystem_Update(ps);
    EXPECT_EQ(ParticleSystem_CountParticles(ps), 7);
}

TEST_F(Particles, EffectStepFactor) {
    EXPECT_DOUBLE_EQ(Effect_GetScale(60, 60), 0.5);
    EXPECT_DOUBLE_EQ(Effect_GetScale(60, 40), 0.75);
    EXPECT_DOUBLE_EQ(Effect_GetScale(30, 60), 1.0);
    EXPECT_DOUBLE_EQ(Effect_GetScale(60, 20), 1.0);
}

TEST_F(Particles, EffectsScaleLifeAndSpeedAndAreClearedTogether) {
    FilledHooks hooks; // effects read the room's speed and the frame rate through the run facts
    CRoom room;
    room.m_speed = 60;
    Run_SetCurrentRoom(&room);
    int fps = g_Run.fps;
    g_Run.fps = 60;
    Effect_Create(true, 0, 10, 10, 0, 0xFFFFFF); // small explosion
    Effect_Create(false, 10, 0, 0, 1, 0xFFFFFF); // medium rain
    g_Run.fps = fps;
    Run_SetCurrentRoom(nullptr);
    const ParticleSystem* below = ParticleSystem_Get(Effect_SystemBelow());
    const ParticleSystem* above = ParticleSystem_Get(Effect_SystemAbove());
    ASSERT_TRUE(below && above);
    EXPECT_EQ(below->depth, 100000.0f);
    EXPECT_EQ(above->depth, -100000.0f);
    ASSERT_EQ(below->count, 21);
    for (int i = 0; i < 20; i++) {
        const Particle& p = below->particles[size_t(i)];
        EXPECT_GE(p.life, 20);
        EXPECT_LT(p.life, 30);
        EXPECT_FLOAT_EQ(p.speed, 1.0f);
    }
    EXPECT_EQ(below->particles[20].colour, 0u); // the dark one
    EXPECT_EQ(above->count, 5);
    for (int i = 0; i < above->count; i++) {
        EXPECT_GE(above->particles[size_t(i)].y, -30.0f);
        EXPECT_LT(above->particles[size_t(i)].y, -10.0f);
    }
    int types = ParticleType_Count();
    Effect_Clear();
    EXPECT_EQ(ParticleSystem_CountParticles(Effect_SystemBelow()), 0);
    EXPECT_EQ(ParticleSystem_CountParticles(Effect_SystemAbove()), 0);
    ParticleSystem_Destroy(Effect_SystemAbove());
    Effect_Create(false, 99, 0, 0, 0, 0); // an unknown kind only makes the systems again
    EXPECT_TRUE(ParticleSystem_Exists(Effect_SystemAbove()));
    EXPECT_EQ(ParticleType_Count(), types);
    EXPECT_EQ(types, 35);
}

// A script count in the hundreds of millions is refused whole with one line; counts that fit still
// work, up to the limit counted with the particles already alive.
TEST_F(Particles, CountsPastTheSystemLimitAreRefusedWhole) {
    int t = ParticleType_Create();
    int ps = ParticleSystem_Create();
    int e = ParticleEmitter_Create(ps);
    ParticleEmitter_SetRegion(ps, e, 0, 10, 0, 10, 0, 0);
    ParticleSystem_CreateParticles(ps, 0, 0, t, 5);
    struct Case {
        const char* who;
        int count;
        int after;
        bool refused;
    } cases[] = {
        {"part_particles_create", 300000000, 5, true},
        {"part_emitter_burst", 300000000, 5, true},
        {"part_particles_create", kParticleSystemMax - 4, 5, true},
        {"part_emitter_burst", 2, 7, false},
    };
    for (const Case& c : cases) {
        std::string out = CaptureStdout([&] {
            if (std::string(c.who) == "part_emitter_burst")
                ParticleEmitter_Burst(ps, e, t, c.count);
            else
                ParticleSystem_CreateParticles(ps, 0, 0, t, c.count);
        });
        EXPECT_EQ(ParticleSystem_CountParticles(ps), c.after) << c.who << " " << c.count;
        if (c.refused)
            EXPECT_EQ(out.rfind(std::string(c.who) + " :: " + std::to_string(c.count) + " particles would pass", 0), 0u)
                << out;
        else
            EXPECT_EQ(out, "");
    }
    EXPECT_LT(ParticleSystem_Get(ps)->particles.capacity(), 1000u); // nothing was reserved either
}

// Eight systems asked for 16 million particles each (a gigabyte of records apiece), half through
// part_particles_create and half through emitter bursts: each ask is refused whole with a line, the
// memory held and the process's resident memory stay within the particle memory, asks that fit are
// granted until it is full, and what a destroyed system held serves the next.
TEST_F(Particles, EightSystemsAskingSixteenMillionEachStayWithinTheParticleMemory) {
    const int64_t limit = 64 * kMebibyte, held = ParticleMemory_Used();
    ParticleMemory_SetLimit(held + limit);
    const int64_t residentBefore = ProcessStats_Read().rssKiB * 1024;
    int t = ParticleType_Create();
    ParticleType_SetStep(t, 1, t); // every particle emits one more each step
    int systems[8];
    auto ask = [&](int i, int count) {
        int ps = systems[i];
        return CaptureStdout([&] {
            if (i % 2) {
                ParticleEmitter_Burst(ps, 0, t, count);
            } else {
                ParticleSystem_CreateParticles(ps, 0, 0, t, count);
            }
        });
    };
    for (int i = 0; i < 8; i++) {
        systems[i] = ParticleSystem_Create();
        ParticleEmitter_SetRegion(systems[i], ParticleEmitter_Create(systems[i]), 0, 10, 0, 10, 0, 0);
        std::string out = ask(i, 16000000);
        const char* who = i % 2 ? "part_emitter_burst" : "part_particles_create";
        EXPECT_EQ(out, std::string(who) + " :: 16000000 particles would pass the particle memory of " +
                           std::to_string((held + limit) / kMebibyte) + " MiB; none created\n");
        ASSERT_EQ(ParticleSystem_CountParticles(systems[i]), 0) << i;
        ASSERT_LE(ParticleMemory_Used(), held + limit);
    }
    // 250,000 records are 15.3 MiB: four systems get them, the other four are told.
    int granted = 0, told = 0;
    for (int i = 0; i < 8; i++) {
        std::string out = ask(i, 250000);
        granted += ParticleSystem_CountParticles(systems[i]) == 250000;
        told += out.find("250000 particles would pass the particle memory") != std::string::npos;
    }
    EXPECT_EQ(granted, 4);
    EXPECT_EQ(told, 4);
    // The game goes on: the systems step, and the emission of each full one is refused for every
    // particle, with one line for the system.
    std::string stepped = CaptureStdout([] { ParticleSystem_UpdateAll(); });
    size_t lines = 0;
    for (size_t at = 0; (at = stepped.find("would pass the particle memory", at)) != std::string::npos; at++) lines++;
    EXPECT_EQ(lines, 4u) << stepped.substr(0, 400);
    EXPECT_EQ(ParticleSystem_CountParticles(systems[0]), 250000);
    EXPECT_LE(ParticleMemory_Used(), held + limit);
    EXPECT_LE(ProcessStats_Read().rssKiB * 1024 - residentBefore, limit + 32 * kMebibyte);
    ParticleSystem_Destroy(systems[0]);
    EXPECT_EQ(ask(4, 250000), "");
    EXPECT_EQ(ParticleSystem_CountParticles(systems[4]), 250000);
}

// Records the system refuses to allocate, within the particle memory, are refused the same way: a
// line, nothing created, and the same ask is met once the system gives the memory.
TEST_F(Particles, RecordsTheSystemRefusesAreRefusedWithALine) {
    int t = ParticleType_Create(), ps = ParticleSystem_Create();
    ParticleMemory_FailGrowthForTest(0);
    EXPECT_EQ(CaptureStdout([&] { ParticleSystem_CreateParticles(ps, 0, 0, t, 5000); }),
              "part_particles_create :: the system has no memory for 5000 particles; none created\n");
    EXPECT_FALSE(ParticleMemory_TestFailurePending());
    ParticleMemory_FailGrowthForTest(-1);
    EXPECT_EQ(ParticleSystem_CountParticles(ps), 0);
    ParticleSystem_UpdateAll();
    EXPECT_EQ(CaptureStdout([&] { ParticleSystem_CreateParticles(ps, 0, 0, t, 5000); }), "");
    EXPECT_EQ(ParticleSystem_CountParticles(ps), 5000);
}

} // namespace
