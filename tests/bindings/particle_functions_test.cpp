// The particle family called by name: argument conversion and messages, and particles drawn on the
// OpenGL device and read back.
#include <cmath>

#include "draw_fixture.h"
#include "graphics/particle.h"

using namespace draw_fixture;

namespace {

class ParticleCalls : public BuiltinCall {
protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        Particle_InitAll();
    }
    void TearDown() override {
        Particle_InitAll();
        BuiltinCall::TearDown();
    }
};

TEST_F(ParticleCalls, ArgumentsRoundHalvesToEvenFlagsFromAHalfAndRealsStay) {
    int t = int(Real("part_type_create"));
    Real("part_type_life", {t, 2.5, 3.5});
    EXPECT_EQ(ParticleType_Get(t)->lifeMin, 2);
    EXPECT_EQ(ParticleType_Get(t)->lifeMax, 4);
    Real("part_type_colour1", {t, 2.5});
    EXPECT_EQ(ParticleType_Get(t)->colours[0], 2u);
    Real("part_type_color", {t, 1, 2, 3});
    EXPECT_EQ(ParticleType_Get(t)->colourMode, 2);
    Real("part_type_alpha2", {t, 1, 0});
    EXPECT_EQ(ParticleType_Get(t)->alpha[1], 0.5f);
    Real("part_type_blend", {t, 0.5});
    EXPECT_TRUE(ParticleType_Get(t)->additive);

    int ps = int(Real("part_system_create"));
    Real("part_system_depth", {ps, 2.5});
    EXPECT_EQ(ParticleSystem_Get(ps)->depth, 2.5f);
    Real("part_system_automatic_draw", {ps, 0.49});
    EXPECT_FALSE(ParticleSystem_Get(ps)->autoDraw);
    Real("part_system_position", {ps, "12", 0.1});
    EXPECT_EQ(ParticleSystem_Get(ps)->x, 0.0f); // a text counts as 0
    EXPECT_EQ(ParticleSystem_Get(ps)->y, 0.1f);
    EXPECT_EQ(Real("part_system_exists", {ps + 0.4}), 1);
    EXPECT_EQ(Real("part_type_exists", {-1}), 0);
    EXPECT_EQ(printed, "");
}

TEST_F(ParticleCalls, CreatingParticlesNamesWhatIsMissing) {
    int t = int(Real("part_type_create"));
    int ps = int(Real("part_system_create"));
    Real("part_particles_create", {ps, 0, 0, t, 3});
    EXPECT_EQ(Real("part_particles_count", {ps}), 3);
    Real("part_type_destroy", {t});
    Real("part_particles_create", {ps, 0, 0, t, 3});
    EXPECT_EQ(printed, "part_particles_create :: particle type does not exist!\n");
    EXPECT_EQ(Real("part_particles_count", {ps}), 3);
    Real("part_particles_create_colour", {ps + 1, 0, 0, t, 255, 3});
    EXPECT_EQ(printed, "part_particles_create :: particle system does not exist!\n");
    EXPECT_EQ(Real("part_type_create"), t); // the freed slot again
    EXPECT_EQ(Real("part_emitter_create", {ps + 7}), -1);
    int e = int(Real("part_emitter_create", {ps}));
    Real("part_emitter_region", {ps, e, 0, 10, 0, 10, 0, 0});
    Real("part_emitter_burst", {ps, e, t, 4});
    EXPECT_EQ(Real("part_particles_count", {ps}), 7);
    Real("effect_create_above", {0, 5, 5, 0, 0xFF});
    Real("effect_clear");
    EXPECT_EQ(Real("part_particles_count", {Effect_SystemAbove()}), 0);
    EXPECT_EQ(printed, "");
}

// Lives and colour words past the int range, which single precision rounds them beyond: the life
// saturates, and each colour channel keeps its low byte.
TEST_F(ParticleCalls, LivesAndColourWordsAtTheEndsOfTheirRanges) {
    int t = int(Real("part_type_create"));
    Real("part_type_life", {t, 2147483647, 2147483647});
    Real("part_type_colour_rgb", {t, 4294967295.0, 4294967295.0, 1e10, 1e10, 300, 300});
    int ps = int(Real("part_system_create"));
    Real("part_particles_create", {ps, 0, 0, t, 1});
    const Particle& p = ParticleSystem_Get(ps)->particles[0];
    EXPECT_EQ(p.life, 2147483647);
    EXPECT_EQ(p.colour, 0x2C0000u); // 2^31 twice, then 300
    Real("part_system_update", {ps});
    EXPECT_EQ(Real("part_particles_count", {ps}), 1);
    EXPECT_EQ(printed, "");
}

// A square particle of size 0.25 is a 16 x 16 quad around its centre.
class ParticleDraw : public DrawCall {
protected:
    void SetUp() override {
        DrawCall::SetUp();
        if (IsSkipped()) return;
        Particle_InitAll();
        Particle_InitShapes();
        type = int(Real("part_type_create"));
        Do("part_type_shape", {type, 2});
        Do("part_type_size", {type, 0.25, 0.25, 0, 0});
        system = int(Real("part_system_create"));
    }
    void TearDown() override {
        Particle_FreeAll();
        DrawCall::TearDown();
    }
    double Real(const char* name, std::vector<Arg> args = {}) {
        VMValue r = Call(name, std::move(args));
        double d = r.val;
        FreeValue(&r);
        return d;
    }
    void Draw() { Do("part_system_drawit", {system}); }
    int type = -1, system = -1;
};

TEST_F(ParticleDraw, ShapeParticlesSnapToWholePixelsWithTheirColourAndAlpha) {
    Do("part_particles_create_colour", {system, 10.9, 20, type, 0x0000FF, 1});
    Draw();
    EXPECT_EQ(Pixel(2, 20), kRed); // 10 - 8
    EXPECT_EQ(Pixel(17, 20), kRed);
    EXPECT_EQ(Pixel(1, 20), kBlack);
    EXPECT_EQ(Pixel(18, 20), kBlack);
    EXPECT_EQ(Pixel(10, 12), kRed);
    EXPECT_EQ(Pixel(10, 11), kBlack);

    struct Case {
        double alpha;
        uint32_t pixel;
    } cases[] = {{1.01, kWhite}, {-0.1, kBlack}, {1.0, kWhite}, {1e30, kWhite}, {-1e30, kBlack}, {NAN, kBlack}};
    for (const Case& c : cases) {
        GR_D3D_Clear(kBlack, 1.0f, 0, 7);
        Do("part_particles_clear", {system});
        Do("part_type_alpha1", {type, c.alpha});
        Do("part_particles_create_colour", {system, 40, 40, type, 0xFFFFFF, 1});
        Draw();
        EXPECT_EQ(Pixel(40, 40), c.pixel) << c.alpha;
    }
    EXPECT_EQ(printed, "");
}

TEST_F(ParticleDraw, DrawOrderAndAngle) {
    Do("part_particles_create_colour", {system, 20, 20, type, 0x0000FF, 1});
    Do("part_particles_create_colour", {system, 20, 20, type, 0x00FF00, 1});
    Draw();
    EXPECT_EQ(Pixel(20, 20), kGreen); // old to new: the newest on top
    Do("part_system_draw_order", {system, 0});
    Draw();
    EXPECT_EQ(Pixel(20, 20), kRed);

    // A 32 x 4 bar: turned 90 it stands upright; turned 45 its right end rises (counter-clockwise).
    GR_D3D_Clear(kBlack, 1.0f, 0, 7);
    Do("part_particles_clear", {system});
    Do("part_type_size", {type, 0.5, 0.5, 0, 0});
    Do("part_type_scale", {type, 1, 0.125});
    Do("part_type_orientation", {type, 90, 90, 0, 0, 0});
    Do("part_particles_create_colour", {system, 100, 100, type, 0xFFFFFF, 1});
    Do("part_type_orientation", {type, 45, 45, 0, 0, 0});
    Do("part_particles_create_colour", {system, 200, 100, type, 0xFFFFFF, 1});
    Draw();
    EXPECT_EQ(Pixel(100, 86), kWhite);
    EXPECT_EQ(Pixel(100, 113), kWhite);
    EXPECT_EQ(Pixel(110, 100), kBlack);
    EXPECT_EQ(Pixel(210, 90), kWhite);
    EXPECT_EQ(Pixel(210, 110), kBlack);
    EXPECT_EQ(Pixel(190, 110), kWhite);
}

TEST_F(ParticleDraw, AdditiveTypesSwitchTheBlendModeAndStopsLeaveTheRestUndrawn) {
    Do("part_type_blend", {type, 1});
    Do("part_particles_create_colour", {system, 20, 20, type, 0x000080, 1});
    Do("part_particles_create_colour", {system, 20, 20, type, 0x000080, 1});
    Draw();
    EXPECT_EQ(Pixel(20, 20), kRed) << std::hex << Pixel(20, 20); // 0x80 twice, added
    EXPECT_EQ(g_DrawSettings.blendDest, 6u); // back to normal after the system

    // A shape outside 0 to 13 stops the system's drawing at that particle.
    GR_D3D_Clear(kBlack, 1.0f, 0, 7);
    int other = int(Real("part_type_create"));
    Do("part_type_shape", {other, 14});
    Do("part_type_blend", {type, 0});
    Do("part_particles_clear", {system});
    Do("part_particles_create_colour", {system, 20, 20, type, 0xFFFFFF, 1});
    Do("part_particles_create", {system, 60, 20, other, 1});
    Do("part_particles_create_colour", {system, 100, 20, type, 0xFFFFFF, 1});
    Draw();
    EXPECT_EQ(Pixel(20, 20), kWhite);
    EXPECT_EQ(Pixel(100, 20), kBlack);
}

// Sprite 0 has three frames (red, green, blue); with animate and stretch a life of 30 spreads them
// over ten steps each. Sprite particles keep their exact position.
TEST_F(ParticleDraw, SpriteParticlesStretchTheirFramesOverTheirLife) {
    Do("part_type_sprite", {type, 0, 1, 1, 0});
    Do("part_type_size", {type, 1, 1, 0, 0});
    Do("part_type_life", {type, 30, 30});
    Do("part_particles_create", {system, 10.9, 20, type, 1});
    struct Case {
        int steps;
        uint32_t pixel;
    } cases[] = {{9, kRed}, {1, kGreen}, {9, kGreen}, {1, kBlue}};
    for (const Case& c : cases) {
        for (int i = 0; i < c.steps; i++) Do("part_system_update", {system});
        GR_D3D_Clear(kBlack, 1.0f, 0, 7);
        Draw();
        EXPECT_EQ(Pixel(10, 18), c.pixel) << ParticleSystem_Get(system)->particles[0].age;
    }
    // The 4 x 4 frame with origin (1, 2) at 10.9 covers 9.9 to 13.9: mostly pixel 13 too, which a
    // frame snapped to 10 would leave black.
    EXPECT_GT(Pixel(13, 18) & 0xFF, 0x80u) << std::hex << Pixel(13, 18);
    EXPECT_EQ(Pixel(12, 18), kBlue);
    EXPECT_EQ(Pixel(14, 18), kBlack);
    Do("part_type_sprite", {type, 0, 0, 0, 0});
    Draw();
    EXPECT_EQ(Pixel(10, 18), kRed); // not animated: the first frame
    EXPECT_EQ(printed, "");
}

} // namespace
