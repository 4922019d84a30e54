// The physics debug views drawn on the offscreen device.
#include "draw_fixture.h"
#include "runtime/physics/fixture.h"
#include "runtime/physics/world.h"
#include "runtime/room.h"
#include "runtime/run_state.h"

using namespace draw_fixture;

namespace {

class PhysicsDraw : public DrawCall {
protected:
    void SetUp() override {
        DrawCall::SetUp();
        if (IsSkipped()) return;
        Physics_SetDrawHooks({GR_Draw_SetColour, GR_Draw_Line, GR_Draw_Triangle, GR_Draw_Ellipse});
        room.SetPhysicsWorld(new CPhysicsWorld(0.1f, 30));
        Run_SetCurrentRoom(&room);
        InstanceRoom_Set(&room);
    }
    void TearDown() override {
        InstanceRoom_Set(nullptr);
        Run_SetCurrentRoom(nullptr);
        room.Clear();
        Physics_SetDrawHooks({});
        DrawCall::TearDown();
    }
    // A static box of 20 x 20 pixels around (x, y).
    CInstance* Box(float x, float y) {
        CInstance* inst = room.AddInstance(x, y, -1);
        CPhysicsFixture* f = PhysicsFixture_Create();
        f->SetBoxShape(1, 1);
        room.PhysicsWorld()->BindFixture(*f, inst, 0, 0);
        PhysicsFixture_Delete(f->id);
        return inst;
    }
    CRoom room;
};

} // namespace

TEST_F(PhysicsDraw, TheWorldsShapesAreDrawnAndTheIgnoredFlagsDrawNothing) {
    Box(30, 20);
    for (int flags : {16, 32}) {
        Do("physics_world_draw_debug", {flags});
        EXPECT_EQ(Pixel(30, 20), kBlack) << flags;
    }
    Do("physics_world_draw_debug", {1});
    EXPECT_EQ(printed, "");
    // A static body's colour, each component times 256: (0.5, 0.9, 0.5) gives (128, 230, 128).
    EXPECT_EQ(Pixel(30, 20), 0xFF80E680u);
    EXPECT_EQ(Pixel(21, 11), 0xFF80E680u);
    EXPECT_EQ(Pixel(42, 20), kBlack);

    // Centres of mass: the body's axes, 0.4 metres long, x in red and y in blue.
    GR_D3D_Clear(kBlack, 1.0f, 0, 7);
    Do("physics_world_draw_debug", {4});
    EXPECT_EQ(Pixel(32, 20), kRed);
    EXPECT_EQ(Pixel(30, 22), kBlue);
    EXPECT_EQ(Pixel(25, 15), kBlack);
}

TEST_F(PhysicsDraw, AnInstanceDrawsItsOwnBodyInTheDrawColour) {
    CInstance* box = Box(30, 20);
    Do("draw_set_colour", {0x0000FF});
    Do("physics_draw_debug", {}, box);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Pixel(30, 10), kRed); // the outline
    EXPECT_EQ(Pixel(30, 20), kBlack);
}

TEST_F(PhysicsDraw, AnInstanceDrawsItsDistanceJointAsALine) {
    CInstance* a = Box(10, 40);
    CInstance* b = Box(50, 40);
    room.PhysicsWorld()->CreateDistanceJoint(a->physics_body, b->physics_body, 10, 40, 50, 40, false);
    Do("draw_set_colour", {0x0000FF});
    Do("physics_draw_debug", {}, a);
    EXPECT_EQ(Pixel(30, 40), kRed);
    EXPECT_EQ(Pixel(30, 44), kBlack);
}

TEST_F(PhysicsDraw, ParticlesAreQuadsOfTheSpritesFrame) {
    auto particle = [&](double x, double y, double flags, double category) {
        Do("physics_particle_create", {flags, x, y, 0, 0, 0xFFFFFF, 1, category});
    };
    particle(10, 10, 0, 1);
    particle(30, 10, 4, 1);
    particle(50, 10, 4, 2);
    // Sprite 0 frame 0 is 4 x 4 red with its origin at (1, 2): each quad covers x - 1 to x + 3.
    Do("physics_particle_draw", {1, 0, 0, 0});
    EXPECT_EQ(Pixel(10, 10), kRed); // flags 0: drawn whatever the mask
    EXPECT_EQ(Pixel(9, 8), kRed);
    EXPECT_EQ(Pixel(12, 11), kRed);
    EXPECT_EQ(Pixel(13, 10), kBlack);
    EXPECT_EQ(Pixel(30, 10), kBlack);
    EXPECT_EQ(printed, "");
    // The mask and the category choose; frame 1 is green.
    Do("physics_particle_draw", {4, 2, 0, 1});
    EXPECT_EQ(Pixel(50, 10), kGreen);
    EXPECT_EQ(Pixel(30, 10), kBlack);
    // No such sprite or frame: nothing, and 0.
    for (std::vector<Arg> args : std::vector<std::vector<Arg>>{{4, 0, 7, 0}, {4, 0, 0, 3}, {4, 0, 0, -1}}) {
        VMValue r = Call("physics_particle_draw", args);
        EXPECT_EQ(r.val, 0);
        EXPECT_EQ(Pixel(30, 10), kBlack);
    }
    EXPECT_EQ(printed, "");

    // Scaled twice and tinted with the script's red (red in the low byte): the quad reaches x - 2 to
    // x + 6 and stays red.
    Do("physics_particle_draw_ext", {4, 1, 0, 0, 2, 2, 0, 0x0000FF, 1});
    EXPECT_EQ(Pixel(34, 12), kRed);
    EXPECT_EQ(Pixel(28, 10), kRed);
    EXPECT_EQ(Pixel(37, 10), kBlack);

    // An origin at the end of the int range puts the quads far off, without overflow.
    GR_D3D_Clear(kBlack, 1.0f, 0, 7);
    Do("sprite_set_offset", {0, -2147483648.0, 0});
    Do("physics_particle_draw", {1, 0, 0, 0});
    EXPECT_EQ(Pixel(10, 10), kBlack);
    EXPECT_EQ(printed, "");
}

TEST_F(PhysicsDraw, AParticlesAlphaBelowAWholeByteDrawsNothing) {
    Do("physics_particle_create", {0, 10, 10, 0, 0, 0xFFFFFF, 0.99, 0});
    Do("physics_particle_draw", {0, 0, 0, 0});
    EXPECT_EQ(Pixel(10, 10), kBlack);
}

// physics_particle_draw_ext's alpha as a byte: NaN and every number outside 0 to 1 come to an end of
// the byte's range before they are converted (NaN draws nothing).
TEST_F(PhysicsDraw, ADrawAlphaOfAnyNumberBecomesAByte) {
    Do("physics_particle_create", {0, 10, 10, 0, 0, 0xFFFFFF, 1, 0});
    struct Case {
        double alpha;
        uint32_t pixel;
    } cases[] = {{NAN, kBlack}, {INFINITY, kRed}, {-INFINITY, kBlack}, {1e20, kRed}, {-1e20, kBlack}, {1, kRed}};
    for (const Case& c : cases) {
        GR_D3D_Clear(kBlack, 1.0f, 0, 7);
        Do("physics_particle_draw_ext", {0, 0, 0, 0, 1, 1, 0, 0xFFFFFF, c.alpha});
        EXPECT_EQ(Pixel(10, 10), c.pixel) << c.alpha;
    }
    EXPECT_EQ(printed, "");
}
