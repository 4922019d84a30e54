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
