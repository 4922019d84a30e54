// The liquid-particle built-ins called by name: group slots and the pending shape, particle data in
// buffers, flags, destruction and its compaction, the settings, and the reports without a world.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "data/buffer.h"
#include "foundation/memory_budget.h"
#include "physics_family.h"
#include "runtime/physics/particles.h"

using namespace physics_test;

namespace {

class PhysicsParticleFamily : public PhysicsFamily {
protected:
    void SetUp() override {
        PhysicsFamily::SetUp();
        World()->SetGravity(0, 0);
    }
    void TearDown() override {
        if (buffer >= 0) Buffer_Delete(buffer);
        ParticleMemory_SetLimit(0);
        PhysicsFamily::TearDown();
    }
    CParticleSystem& P() { return World()->Particles(); }
    // Flags, group flags, place, angle, speeds, spin, white at full alpha, strength 1, the category.
    void Begin(double x, double y, double category = 0) {
        Real("physics_particle_group_begin", {0, 0, x, y, 0, 0, 0, 0, 0xFFFFFF, 1, 1, category});
    }
    double Particle(double x, double y, double flags = 0, double category = 0, double colour = 0xFFFFFF,
                    double alpha = 1) {
        return Real("physics_particle_create", {flags, x, y, 0, 0, colour, alpha, category});
    }
    // A fixed buffer of 64 bytes, its position at 4 and its bytes 0xEE.
    IBuffer* Buffer() {
        buffer = CreateBuffer(64, eBuffer_Fixed, 1);
        IBuffer* b = Buffer_Get(buffer);
        std::memset(b->m_pData, 0xEE, 64);
        b->Seek(0, 4);
        return b;
    }
    template <typename T> T At(IBuffer* b, int offset) {
        T v;
        std::memcpy(&v, b->m_pData + offset, sizeof v);
        return v;
    }

    int buffer = -1;
};

} // namespace

TEST_F(PhysicsParticleFamily, GroupsTakeTheFirstFreeSlotAndTheTableGrowsByHalf) {
    Begin(100, 100);
    Real("physics_particle_group_box", {1, 1});
    std::vector<double> slots;
    for (int i = 0; i < 3; ++i) slots.push_back(Real("physics_particle_group_end"));
    EXPECT_EQ(slots, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(P().SlotCount(), 3);
    double each = Real("physics_particle_group_count", {0});
    EXPECT_GT(each, 0);
    EXPECT_EQ(Real("physics_particle_count"), 3 * each);

    Real("physics_particle_group_delete", {1});
    EXPECT_EQ(Real("physics_particle_group_count", {1}), 0);
    EXPECT_EQ(Real("physics_particle_group_end"), 1);
    EXPECT_EQ(Real("physics_particle_group_end"), 3);
    EXPECT_EQ(P().SlotCount(), 6);

    // Joining empties the second slot; its particles count in the first.
    Real("physics_particle_group_join", {0, 3});
    EXPECT_EQ(Real("physics_particle_group_count", {0}), 2 * each);
    EXPECT_EQ(Real("physics_particle_group_count", {3}), 0);
    EXPECT_EQ(Real("physics_particle_group_end"), 3);
    Real("physics_particle_group_join", {0, 99});
    Real("physics_particle_group_delete", {-1});
    EXPECT_EQ(said, "");

    // A box of zero size counts as one pixel each way: 0.1 m at this scale.
    Real("physics_particle_group_box", {0, 0});
    EXPECT_FLOAT_EQ(P().PendingShape().halfWidth, 0.1f);
    EXPECT_FLOAT_EQ(P().PendingShape().halfHeight, 0.1f);
    Real("physics_particle_group_circle", {-30});
    EXPECT_FLOAT_EQ(P().PendingShape().radius, 3);

    // A polygon takes 8 points at most, and needs three corners.
    Real("physics_particle_group_polygon");
    for (int i = 0; i < 10; ++i) Real("physics_particle_group_add_point", {i * 10.0, i % 2 * 10.0});
    EXPECT_EQ(P().PendingShape().points.size(), 8u);
    Real("physics_particle_group_polygon");
    Real("physics_particle_group_add_point", {0, 0});
    Real("physics_particle_group_add_point", {50, 0});
    int groups = P().SlotCount();
    EXPECT_EQ(Real("physics_particle_group_end"), -1);
    EXPECT_NE(said.find("a particle group polygon needs at least three corners"), std::string::npos) << said;
    EXPECT_EQ(P().SlotCount(), groups);
    Real("physics_particle_group_add_point", {0, 50});
    EXPECT_GE(Real("physics_particle_group_end"), 0);

    // A group past the particle cap is refused whole.
    said.clear();
    int count = P().Count();
    Real("physics_particle_group_box", {1e5, 1e5});
    EXPECT_EQ(Real("physics_particle_group_end"), -1);
    EXPECT_NE(said.find("would pass the limit of 100000 particles"), std::string::npos) << said;
    EXPECT_EQ(P().Count(), count);
}

TEST_F(PhysicsParticleFamily, GroupsFillTheirShapeAndReadBackInPixelsAndDegrees) {
    Real("physics_particle_set_radius", {2.5}); // 0.25 m: a lattice of 0.375 m
    Real("physics_particle_group_begin", {0, 0, 100, 200, 30, 50, 0, 90, 0xFF, 0.5, 1, 7});
    Real("physics_particle_group_box", {10, 10});
    double g = Real("physics_particle_group_end");
    int n = static_cast<int>(Real("physics_particle_group_count", {g}));
    // A 2 m square on a 0.375 m lattice: 5 or 6 points a side.
    EXPECT_GE(n, 25);
    EXPECT_LE(n, 36);
    EXPECT_NEAR(Real("physics_particle_group_get_x", {g}), 100, 1e-4);
    EXPECT_NEAR(Real("physics_particle_group_get_y", {g}), 200, 1e-4);
    EXPECT_NEAR(Real("physics_particle_group_get_angle", {g}), -30, 1e-4);
    EXPECT_NEAR(Real("physics_particle_group_get_vel_x", {g}), 50, 0.05);
    EXPECT_NEAR(Real("physics_particle_group_get_ang_vel", {g}), 90, 1e-2);
    EXPECT_NEAR(Real("physics_particle_group_get_centre_x", {g}), 100, 3);
    EXPECT_FLOAT_EQ(Real("physics_particle_group_get_mass", {g}), n * P().ParticleMass());
    EXPECT_GT(Real("physics_particle_group_get_inertia", {g}), 0);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(P().UserData(i), 7);
        EXPECT_EQ(P().Colour(i).r, 0xFF);
        EXPECT_EQ(P().Colour(i).a, 127); // 0.5 x 255, truncated
    }
    for (const char* read : {"physics_particle_group_get_mass", "physics_particle_group_get_x",
                             "physics_particle_group_get_angle", "physics_particle_get_group_flags"})
        EXPECT_EQ(Real(read, {g + 1}), 0) << read;
    Real("physics_particle_set_group_flags", {g, 6});
    EXPECT_EQ(Real("physics_particle_get_group_flags", {g}), 6);
}

TEST_F(PhysicsParticleFamily, DataGoesIntoTheBufferAndItsPositionStays) {
    Particle(10, 20, 1, 3);
    Particle(30, 40, 0, 4, 0x3366CC, 1);
    Particle(50, 60, 0, 5);
    IBuffer* b = Buffer();
    EXPECT_EQ(Real("physics_particle_get_data", {buffer, 18}), -1);
    EXPECT_EQ(b->m_Position, 4);
    EXPECT_EQ(At<uint8_t>(b, 4 + 36), 0xEE); // 3 x (x, y, category)
    EXPECT_FLOAT_EQ(At<float>(b, 4 + 12), 30);
    EXPECT_FLOAT_EQ(At<float>(b, 4 + 16), 40);
    EXPECT_EQ(At<int32_t>(b, 4 + 32), 5);

    // One particle, every part: flags, place, speed, colour as alpha, red, green, blue from the top.
    EXPECT_EQ(Real("physics_particle_get_data_particle", {1, buffer, 31}), -1);
    EXPECT_EQ(At<uint32_t>(b, 4), 0u);
    EXPECT_FLOAT_EQ(At<float>(b, 8), 30);
    EXPECT_FLOAT_EQ(At<float>(b, 16), 0);
    EXPECT_EQ(At<uint32_t>(b, 24), 0xFFCC6633u);
    EXPECT_EQ(At<int32_t>(b, 28), 4);

    // Index = count, past it to the end of the int range (its one-past-the-end with it), below 0, or a
    // missing buffer: nothing written.
    std::memset(b->m_pData, 0xEE, 64);
    for (double index : {3.0, -1.0, 2147483647.0, -2147483648.0, 1e20})
        EXPECT_EQ(Real("physics_particle_get_data_particle", {index, buffer, 31}), -1) << index;
    EXPECT_EQ(At<uint32_t>(b, 4), 0xEEEEEEEEu);
    EXPECT_EQ(said, "");
    EXPECT_EQ(Real("physics_particle_get_data", {buffer + 50, 1}), -1);
    EXPECT_NE(said.find("Illegal Buffer Index"), std::string::npos);

    // A group's run.
    Begin(0, 0, 9);
    Real("physics_particle_group_circle", {1});
    double g = Real("physics_particle_group_end");
    Real("physics_particle_group_get_data", {g, buffer, 16});
    EXPECT_EQ(At<int32_t>(b, 4), 9);
}

TEST_F(PhysicsParticleFamily, FlagsDestructionAndTheCompactionAtTheNextStep) {
    for (int i = 0; i < 6; ++i) Particle(i * 100, 0, 1, i % 2 ? 2 : 3);
    Real("physics_particle_set_category_flags", {2, 8});
    EXPECT_EQ(P().Flags(1), 8u);
    EXPECT_EQ(P().Flags(0), 1u);
    Real("physics_particle_set_category_flags", {0, 16});
    for (int i = 0; i < 6; ++i) EXPECT_EQ(P().Flags(i), 16u) << i;
    Real("physics_particle_set_flags", {2, 4});
    Real("physics_particle_set_flags", {6, 4});
    EXPECT_EQ(P().Flags(2), 4u);

    // Destroyed particles stay counted until the world steps; then the later ones move down.
    Real("physics_particle_delete", {0});
    Real("physics_particle_delete_region_circle", {200, 0, 10});                          // particle 2
    Real("physics_particle_delete_region_box", {400, 0, 5, 5});                           // particle 4
    EXPECT_EQ(Real("physics_particle_count"), 6);
    Steps(1);
    EXPECT_EQ(Real("physics_particle_count"), 3);
    EXPECT_FLOAT_EQ(P().Position(0).x, 10); // once particle 1
    EXPECT_FLOAT_EQ(P().Position(2).x, 50);

    double list = Real("ds_list_create");
    Real("physics_particle_delete_region_poly", {list}); // empty: nothing
    for (double v : {250.0, -50.0, 350.0, -50.0, 350.0, 50.0, 250.0, 50.0}) Real("ds_list_add", {list, v});
    Real("physics_particle_delete_region_poly", {list});
    Steps(1);
    EXPECT_EQ(Real("physics_particle_count"), 2);
    Real("ds_list_destroy", {list});
    EXPECT_EQ(said, "");
    Real("physics_particle_delete_region_poly", {list});
    EXPECT_NE(said.find("Data structure with index does not exist."), std::string::npos);

    // A group emptied by destruction leaves its slot at the step.
    Begin(0, 500);
    Real("physics_particle_group_circle", {1});
    double g = Real("physics_particle_group_end");
    Real("physics_particle_delete_region_circle", {0, 500, 50});
    Steps(1);
    EXPECT_EQ(P().Group(static_cast<int>(g)), nullptr);
}

// Liquid particles and the particle systems share one particle memory: a group that would pass it is
// refused whole with a report, single particles with one report until one is made again, and what
// the step removes is given back.
TEST_F(PhysicsParticleFamily, LiquidParticlesCountInTheParticleMemory) {
    int64_t held = ParticleMemory_Used();
    ParticleMemory_SetLimit(held + 10 * kParticleLiquidBytes);
    Begin(0, 0);
    Real("physics_particle_group_circle", {30}); // many more than ten
    EXPECT_EQ(Real("physics_particle_group_end"), -1);
    EXPECT_TRUE(Printed("Physics: the particle group would pass the particle memory")) << printed;
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Particle(i * 10, 0), i);
    EXPECT_EQ(ParticleMemory_Used(), held + 10 * kParticleLiquidBytes);
    said.clear();
    EXPECT_EQ(Particle(0, 100), -1);
    EXPECT_EQ(Particle(0, 100), -1);
    EXPECT_EQ(Real("physics_particle_count"), 10);
    EXPECT_NE(said.find("Physics: the particle would pass the particle memory"), std::string::npos) << said;
    EXPECT_EQ(said.find("particle memory"), said.rfind("particle memory")) << said; // once
    Real("physics_particle_delete_region_circle", {0, 0, 25}); // particles 0 to 2
    Steps(1);
    EXPECT_EQ(ParticleMemory_Used(), held + 7 * kParticleLiquidBytes);
    EXPECT_EQ(Particle(0, 100), 7);
}

TEST_F(PhysicsParticleFamily, SettingsHaveDefaultsAndRefuseWhatCannotWork) {
    EXPECT_EQ(Real("physics_particle_get_max_count"), 0);
    EXPECT_FLOAT_EQ(Real("physics_particle_get_radius"), 10); // 1 m
    EXPECT_EQ(Real("physics_particle_get_density"), 1);
    EXPECT_EQ(Real("physics_particle_get_damping"), 1);
    EXPECT_EQ(Real("physics_particle_get_gravity_scale"), 1);
    Real("physics_particle_set_radius", {5});
    Real("physics_particle_set_density", {2});
    Real("physics_particle_set_damping", {0.5});
    Real("physics_particle_set_gravity_scale", {-1});
    EXPECT_FLOAT_EQ(Real("physics_particle_get_radius"), 5);
    EXPECT_EQ(Real("physics_particle_get_density"), 2);
    EXPECT_EQ(Real("physics_particle_get_damping"), 0.5);
    EXPECT_EQ(Real("physics_particle_get_gravity_scale"), -1);
    EXPECT_EQ(said, "");
    Real("physics_particle_set_radius", {0});
    Real("physics_particle_set_density", {-1});
    EXPECT_FLOAT_EQ(Real("physics_particle_get_radius"), 5);
    EXPECT_EQ(Real("physics_particle_get_density"), 2);
    EXPECT_NE(said.find("the particle radius is not a finite length above 0"), std::string::npos);

    // Values that cannot be places or speeds are refused before they reach the store.
    said.clear();
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Real("physics_particle_create", {0, nan, 0, 0, 0, 0, 1, 0}), -1);
    EXPECT_EQ(Real("physics_particle_create", {0, 0, 0, 1e30, 0, 0, 1, 0}), -1);
    Real("physics_particle_group_begin", {0, 0, 1e30, 0, 0, 0, 0, 0, 0, 1, 1, 0});
    EXPECT_EQ(P().Pending().position.x, 0);
    EXPECT_EQ(P().Count(), 0);
    EXPECT_NE(said.find("the particle position is not a finite position"), std::string::npos) << said;

    Real("physics_particle_set_max_count", {2});
    EXPECT_EQ(Particle(0, 0), 0);
    EXPECT_EQ(Particle(0, 0), 1);
    EXPECT_EQ(Particle(0, 0), -1);

    // Without a world: the head named, the preset result.
    room->SetPhysicsWorld(nullptr);
    said.clear();
    EXPECT_EQ(Real("physics_particle_get_radius"), -1);
    EXPECT_NE(said.find("physics_particle_radius() The current room does not have a physics world representation"),
              std::string::npos);
    EXPECT_EQ(Real("physics_particle_get_data", {0, 1}), -1);
    EXPECT_NE(said.find("physics_particle_data() The current room"), std::string::npos);
    EXPECT_EQ(Real("physics_particle_group_end"), -1);
    EXPECT_EQ(Real("physics_particle_delete", {0}), 0);
}
