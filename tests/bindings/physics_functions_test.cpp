// The physics built-ins and the phy_ variables over a room with a world at 0.1 metres per pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "physics_family.h"

using namespace physics_test;

namespace {

// Drives the physics built-ins and the phy_ accessors with ordinary, extreme and degenerate
// values, then compares the outcome with the world, bodies and fixture prototypes underneath.
// Built-ins go through Real, which replaces printed at every call and adds the same text to said;
// accessors are called directly through Get and Put, so their reports have to be captured from
// standard output. Prototypes are held apart from the room's world and are deleted by id. Lengths
// are given in pixels and become metres through the world's scale, 0.1 unless a test changes it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

} // namespace

TEST_F(PhysicsFamily, TheWorldBuiltinsNeedARoomAndCheckWhatTheySet) {
    // The room already has a world at 0.1, so the new scale shows that a second create takes
    // effect.
    Real("physics_world_create", {0.05});
    EXPECT_FLOAT_EQ(World()->Scale(), 0.05f);
    Real("physics_world_update_speed", {120.4});
    EXPECT_EQ(World()->UpdateSpeed(), 120);
    Real("physics_world_update_iterations", {20});
    EXPECT_EQ(World()->Iterations(), 20);
    Real("physics_world_gravity", {0, -5});
    EXPECT_EQ(World()->Gravity().y, -5);
    Real("physics_pause_enable", {0.6});
    EXPECT_TRUE(World()->Paused());
    EXPECT_EQ(printed, "");

    // Without a world the call has nothing to act on and must report that by name.
    room->SetPhysicsWorld(nullptr);
    Real("physics_pause_enable", {1});
    EXPECT_NE(printed.find("physics_pause_enable() The current room does not have a physics world representation"),
              std::string::npos);
    Real("physics_world_create", {0});
    EXPECT_NE(printed.find("the world scale is not a positive"), std::string::npos) << printed;
    // A refused scale must leave the room without a world, not with a half-made one.
    EXPECT_EQ(World(), nullptr);
    Real("physics_world_create", {0.2});
    ASSERT_NE(World(), nullptr);
    // A new world starts at 30 steps a second; the 120 set earlier went with the old world.
    EXPECT_EQ(World()->UpdateSpeed(), 30);

    // With no current room there is nowhere to put a world. The room is made current again below,
    // so teardown finds the state that setup left.
    Run_SetCurrentRoom(nullptr);
    Real("physics_world_create", {0.2});
    EXPECT_NE(printed.find("No room is available to create a physics world for"), std::string::npos);
    Run_SetCurrentRoom(room.get());
}

TEST_F(PhysicsFamily, FixturePrototypes) {
    double first = Real("physics_fixture_create");
    double f = Real("physics_fixture_create");
    EXPECT_EQ(f, first + 1);
    Real("physics_fixture_set_collision_group", {f, 40000});
    // The group is kept in 16 signed bits, so 40000 wraps to 40000 - 65536 = -25536.
    EXPECT_EQ(PhysicsFixture_Find(static_cast<int>(f))->group, -25536);
    Real("physics_fixture_set_density", {f + 100, 1});
    EXPECT_NE(printed.find("The physics fixture does not exist"), std::string::npos);

    // Points in pixels, clockwise on screen; the ninth is refused.
    Real("physics_fixture_set_polygon_shape", {f});
    // The points lie 45 degrees apart. Screen y grows downwards, so a growing angle runs
    // clockwise: (100, 0) comes first and (0, 100), below the centre, is the third.
    for (int i = 0; i < 8; ++i) {
        double a = i * 2 * M_PI / 8;
        Real("physics_fixture_add_point", {f, 100 * std::cos(a), 100 * std::sin(a)});
        EXPECT_EQ(printed, "") << i;
    }
    Real("physics_fixture_add_point", {f, 0, 0});
    EXPECT_NE(printed.find("The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points"),
              std::string::npos);

    // Choosing a box replaces the polygon, so points are refused from here on.
    Real("physics_fixture_set_box_shape", {f, 10, 10});
    Real("physics_fixture_add_point", {f, 0, 0});
    EXPECT_NE(printed.find("The fixture must be a polygon shape"), std::string::npos);
    Real("physics_fixture_delete", {f});
    // Deleting an id that is already gone is silent, and printed, checked next, belongs to this
    // second call.
    Real("physics_fixture_delete", {f});
    EXPECT_EQ(printed, "");
    EXPECT_EQ(PhysicsFixture_Find(static_cast<int>(f)), nullptr);
    PhysicsFixture_Delete(static_cast<int>(first));
}

TEST_F(PhysicsFamily, BindingSelectsItsTargets) {
    double f = Real("physics_fixture_create");
    Real("physics_fixture_set_circle_shape", {f, 4});
    // Target -3 means every instance. Finding none is no error, unlike the unknown id below,
    // though both return -1.
    EXPECT_EQ(Real("physics_fixture_bind", {f, -3}), -1); // an empty room binds nothing, silently
    EXPECT_EQ(printed, "");
    EXPECT_EQ(Real("physics_fixture_bind", {f, 123456}), -1);
    EXPECT_NE(printed.find("\n  is not valid.\n"), std::string::npos) << printed;

    CInstance* a = Make(thing, 10, 10);
    CInstance* b = Make(thing, 50, 10);
    // The result is the new fixture's index on its body, counted from 0. Target -1 is the calling
    // instance.
    EXPECT_EQ(Real("physics_fixture_bind", {f, -1}, a), 0);
    EXPECT_EQ(Real("physics_fixture_bind", {f, thing}), 0); // a's second, then b's first: the last counts
    // b has one fixture, index 0, so its next index is 1, which the bind below returns.
    EXPECT_EQ(b->physics_body->nextIndex, 1);
    EXPECT_EQ(Real("physics_fixture_bind_ext", {f, b->i_id, 10, 0}), 1);

    EXPECT_EQ(Real("physics_remove_fixture", {thing, 1}), 1);
    // The call on the object already took fixture 1 off a, so a second removal finds nothing and
    // gives 0.
    EXPECT_EQ(Real("physics_remove_fixture", {a->i_id, 1}), 0);

    room->SetPhysicsWorld(nullptr);
    // The result is -1 as for an empty room; only the message tells the missing world apart.
    EXPECT_EQ(Real("physics_fixture_bind", {f, -3}), -1);
    EXPECT_NE(printed.find("Cannot bind a fixture if no physics world exists for the current room"),
              std::string::npos);
    PhysicsFixture_Delete(static_cast<int>(f));
}

TEST_F(PhysicsFamily, FixturesOfTheCallingInstancesBody) {
    CInstance* crate = Crate();
    EXPECT_FLOAT_EQ(Real("physics_get_friction", {0}, crate), 0.2f);
    // A missing fixture index on an existing body gives 0, while an instance without a body gives
    // -1 and a report.
    EXPECT_EQ(Real("physics_get_friction", {5}, crate), 0);
    CInstance* bare = Make(thing, 0, 0);
    EXPECT_EQ(Real("physics_get_density", {0}, bare), -1);
    EXPECT_NE(printed.find("The instance does not have an associated physics representation"), std::string::npos);

    double mass = Get(GetPhyMass, crate);
    Real("physics_set_density", {0, 2}, crate);
    // Mass is area times density, so going from density 1 to 2 doubles it. This holds only if the
    // body's mass is worked out again after the change.
    EXPECT_NEAR(Get(GetPhyMass, crate), 2 * mass, 1e-5);
    Real("physics_set_restitution", {0, 0.5}, crate);
    EXPECT_FLOAT_EQ(Real("physics_get_restitution", {0}, crate), 0.5f);
}

TEST_F(PhysicsFamily, ForcesAndMassActOnDynamicBodiesOnly) {
    // Without gravity, the crate's speed can come only from the calls below.
    World()->SetGravity(0, 0);
    CInstance* crate = Crate();
    // The impulse is applied at the crate's own position, along x.
    Real("physics_apply_impulse", {100, 100, 1, 0}, crate);
    EXPECT_GT(Get(GetPhyLinearVelocityX, crate), 0);
    Real("physics_apply_local_force", {0, 0, 0, 50}, crate);
    Real("physics_apply_torque", {3}, crate);
    Real("physics_mass_properties", {2, 0, 0, 1}, crate);
    // The mass given here replaces the one worked out from the fixtures.
    EXPECT_EQ(Get(GetPhyMass, crate), 2);
    EXPECT_EQ(printed, "");

    CInstance* still = Make(thing, 300, 100);
    Bind(still, [&](CPhysicsFixture& f) {
        f.SetCircleShape(px(4));
        f.kinematic = true;
    });
    // A kinematic body moves by its velocity alone, so the force must not shift it during the
    // step.
    Real("physics_apply_force", {300, 100, 100, 0}, still);
    Steps(1);
    EXPECT_EQ(still->i_x, 300);
    EXPECT_EQ(Get(GetPhyKinematic, still), 1);
}

TEST_F(PhysicsFamily, PhyVariablesWorkInPixelsStepsAndDegrees) {
    CInstance* crate = Crate();
    EXPECT_TRUE(Put(SetPhyPositionX, crate, 50));
    // 50 pixels at 0.1 metres per pixel are 5 metres.
    EXPECT_FLOAT_EQ(crate->physics_body->body->GetPosition().x, 5);
    EXPECT_EQ(Get(GetPhyPositionX, crate), 50);
    EXPECT_TRUE(Put(SetPhySpeedX, crate, 2));
    // Speed is in pixels per step: 2 pixels x 0.1 metres x 30 steps a second is 6 metres a second.
    // The linear velocity is per second, hence 60 pixels.
    EXPECT_FLOAT_EQ(crate->physics_body->body->GetLinearVelocity().x, 6);
    EXPECT_EQ(Get(GetPhyLinearVelocityX, crate), 60);
    EXPECT_FLOAT_EQ(Get(GetPhySpeed, crate), 2);
    EXPECT_TRUE(Put(SetPhyRotation, crate, 90));
    EXPECT_NEAR(crate->physics_body->body->GetAngle(), M_PI / 2, 1e-6);
    EXPECT_NEAR(Get(GetPhyRotation, crate), 90, 1e-4);
    EXPECT_TRUE(Put(SetPhyBullet, crate, 0.5));
    // Only a number above one half switches the flag on; 0.5 itself does not.
    EXPECT_EQ(Get(GetPhyBullet, crate), 0);
    EXPECT_TRUE(Put(SetPhyBullet, crate, 0.51));
    EXPECT_EQ(Get(GetPhyBullet, crate), 1);
    EXPECT_TRUE(Put(SetPhyActive, crate, 0));
    EXPECT_EQ(Get(GetPhyActive, crate), 0);
    // Deactivating a body leaves its type alone.
    EXPECT_EQ(Get(GetPhyDynamic, crate), 1);
    EXPECT_NEAR(Get(GetPhyInertia, crate), crate->physics_body->body->GetInertia(), 1e-6);
    EXPECT_EQ(Get(GetPhyCollisionPoints, crate), 0); // outside a collision event

    // A static body given a speed becomes kinematic; given none it stays static.
    CInstance* wall = Make(thing, 300, 300);
    // Density 0 makes the body static.
    BindBox(wall, 8, 8, 0);
    EXPECT_TRUE(Put(SetPhyLinearVelocityX, wall, 0));
    EXPECT_EQ(Get(GetPhyKinematic, wall), 0);
    EXPECT_TRUE(Put(SetPhyLinearVelocityX, wall, 10));
    EXPECT_EQ(Get(GetPhyKinematic, wall), 1);

    // No body, or no world where the scale is needed: the access fails.
    CInstance* bare = Make(thing, 0, 0);
    VMValue out = MakeReal(0);
    EXPECT_FALSE(GetPhyMass(bare, kNoArrayIndex, &out));
    // The crate has a body and a world, but there is no contact point to read outside a collision
    // event. The count above can still answer 0.
    EXPECT_FALSE(GetPhyCollisionX(crate, kNoArrayIndex, &out));
    room->SetPhysicsWorld(nullptr);
    EXPECT_FALSE(GetPhyCollisionPoints(crate, kNoArrayIndex, &out));
}

TEST_F(PhysicsFamily, HostileValuesAreRefusedWithAReport) {
    CInstance* crate = Crate();
    double f = Real("physics_fixture_create");
    // Taken before the cases run, to prove afterwards that no refused call moved the body.
    b2Vec2 place = crate->physics_body->body->GetPosition();
    // Two cases depend on the scale. For the small inertia, 10 pixels are 1 metre, so shifting
    // mass 1 to its centre takes 1 from an inertia of 0.5 and leaves it negative. For the thin
    // box, 0.01 pixels are 0.001 metres, below the library's slop of 0.005.
    struct Case {
        const char* what;
        std::function<void()> call;
    } cases[] = {
        {"position NaN", [&] { Put(SetPhyPositionX, crate, kNaN); }},
        {"position 1e30", [&] { Put(SetPhyPositionY, crate, 1e30); }},
        {"rotation infinity", [&] { Put(SetPhyRotation, crate, kInf); }},
        {"velocity infinity", [&] { Put(SetPhyLinearVelocityX, crate, -kInf); }},
        {"speed 1e30", [&] { Put(SetPhySpeedY, crate, 1e30); }},
        {"angular velocity NaN", [&] { Put(SetPhyAngularVelocity, crate, kNaN); }},
        {"damping negative", [&] { Put(SetPhyLinearDamping, crate, -1); }},
        {"gravity NaN", [&] { Real("physics_world_gravity", {kNaN, 0}); }},
        {"gravity 1e30", [&] { Real("physics_world_gravity", {0, 1e30}); }},
        {"force point infinity", [&] { Real("physics_apply_force", {kInf, 0, 1, 1}, crate); }},
        {"impulse 1e30", [&] { Real("physics_apply_impulse", {0, 0, 1e30, 0}, crate); }},
        {"mass centre NaN", [&] { Real("physics_mass_properties", {1, kNaN, 0, 1}, crate); }},
        {"inertia too small", [&] { Real("physics_mass_properties", {1, 10, 0, 0.5}, crate); }},
        {"circle radius 1e30", [&] { Real("physics_fixture_set_circle_shape", {f, 1e30}); }},
        {"box NaN", [&] { Real("physics_fixture_set_box_shape", {f, kNaN, 1}); }},
        {"box below the slop", [&] { Real("physics_fixture_set_box_shape", {f, 0.01, 10}); }},
        {"edge of no length", [&] { Real("physics_fixture_set_edge_shape", {f, 1, 1, 1, 1}); }},
        {"negative density", [&] { Real("physics_fixture_set_density", {f, -1}); }},
        {"negative friction", [&] { Real("physics_set_friction", {0, -1}, crate); }},
        {"density infinity", [&] { Real("physics_set_density", {0, kInf}, crate); }},
        {"scale 0", [&] { Real("physics_world_create", {0}); }},
        {"scale NaN", [&] { Real("physics_world_create", {kNaN}); }},
        {"update speed negative", [&] { Real("physics_world_update_speed", {-5}); }},
        {"iterations huge", [&] { Real("physics_world_update_iterations", {1e9}); }},
    };
    for (const Case& c : cases) {
        // A setter called through Put does not touch printed, so an old report left there could
        // pass for its own.
        printed.clear();
        std::string out = CaptureStdout(c.call);
        EXPECT_NE((out + printed).find("Physics: "), std::string::npos) << c.what << ": " << out << printed;
    }
    EXPECT_EQ(crate->physics_body->body->GetPosition(), place);
    // The box is 16 pixels, or 1.6 metres, a side, so at density 1 its mass stays 2.56. The
    // refused mass and density calls must not have changed it.
    EXPECT_NEAR(crate->physics_body->body->GetMass(), px(16) * px(16), 1e-5);
    EXPECT_FLOAT_EQ(World()->Scale(), 0.1f);
    EXPECT_EQ(World()->Gravity().y, 10);
    // None of the refused shape calls may leave a partly set shape on the prototype.
    EXPECT_EQ(PhysicsFixture_Find(static_cast<int>(f))->shape, PhysicsShape::None);
    Steps(5); // and the world steps on
    EXPECT_GT(crate->i_y, 100);
    PhysicsFixture_Delete(static_cast<int>(f));

    // With debugging on the refusals go to the error report, which does not stop the game.
    Physics_SetAssertReports(true);
    std::string out = CaptureStdout([&] { Put(SetPhyPositionX, crate, kNaN); });
    // The switch is global, so it goes off before the checks.
    Physics_SetAssertReports(false);
    EXPECT_NE(out.find("ERROR!!! :: "), std::string::npos) << out;
    EXPECT_NE(out.find("Physics: the body position is not a finite position within range "), std::string::npos);
    EXPECT_FALSE(g_ErrorsStopped);
}

// Calls that would reach one of the library's own checks, which end the process: each is refused
// with a report and the game plays on.
TEST_F(PhysicsFamily, DegenerateCallsEndInAReportNotInTheLibrarysCheck) {
    // Builds a prototype from points in pixels and returns its id. The caller has to delete it.
    auto polygon = [&](std::vector<std::pair<double, double>> points, double density) {
        double f = Real("physics_fixture_create");
        Real("physics_fixture_set_polygon_shape", {f});
        for (auto [x, y] : points) Real("physics_fixture_add_point", {f, x, y});
        Real("physics_fixture_set_density", {f, density});
        return f;
    };
    struct Case {
        const char* what;
        std::function<double(CInstance* crate, CInstance* other)> call;
        double refused; // the call's result when refused
    } cases[] = {
        {"the last fixture left a tiny polygon far from the body's point",
         [&](CInstance* crate, CInstance*) {
             // The triangle is 1000 metres out with sides of 0.1. Its mass is 0.005, so shifting
             // its inertia to its own centre subtracts about 5000 from nearly the same number, and
             // single precision loses what remains.
             double f = polygon({{10000, 0}, {10001, 0}, {10001, 1}}, 1);
             EXPECT_EQ(Real("physics_fixture_bind", {f, crate->i_id}), 1);
             Real("physics_fixture_delete", {f});
             double removed = Real("physics_remove_fixture", {crate->i_id, 0});
             // Removing the box, fixture 0, would leave the triangle as the body's whole mass, so
             // the call is refused and both fixtures stay.
             EXPECT_EQ(crate->physics_body->fixtures.size(), 2u);
             return removed;
         },
         0},
        {"an edge of no length",
         [&](CInstance*, CInstance*) {
             double f = Real("physics_fixture_create");
             Real("physics_fixture_set_edge_shape", {f, 5, 5, 5, 5});
             Real("physics_fixture_delete", {f});
             return 0.0;
         },
         0},
        {"a distance joint with both anchors at one point",
         [&](CInstance* crate, CInstance* other) {
             // Both anchors are the same point, which would make a joint of length 0.
             return Real("physics_joint_distance_create", {crate->i_id, other->i_id, 110, 100, 110, 100, 0});
         },
         -1},
        {"no mass with the centre far from the body's point",
         [&](CInstance* crate, CInstance*) {
             float mass = crate->physics_body->body->GetMass();
             // The library takes a mass of 0 as 1. The centre is 10 metres off on each axis, so
             // 200 would be taken from an inertia of 0.5.
             Real("physics_mass_properties", {0, 100, 100, 0.5}, crate);
             EXPECT_EQ(crate->physics_body->body->GetMass(), mass);
             return 0.0;
         },
         0},
        {"a density too small for the library to hold",
         [&](CInstance* crate, CInstance*) {
             float mass = crate->physics_body->body->GetMass();
             // 1e-40 is below the smallest normal float, about 1.2e-38.
             Real("physics_set_density", {0, 1e-40}, crate);
             EXPECT_EQ(crate->physics_body->body->GetMass(), mass);
             return 0.0;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New crates for each case, so one case's leftovers cannot affect the next one's mass or
        // fixtures.
        CInstance* crate = Crate(100, 100);
        CInstance* other = Crate(200, 100);
        // A case may make several calls and its report need not come from the last, so said is
        // searched and not printed.
        said.clear();
        std::string out = CaptureStdout([&] { EXPECT_EQ(c.call(crate, other), c.refused); });
        EXPECT_NE((out + said).find("Physics: "), std::string::npos) << out << said;
        // The world steps on.
        float y = crate->i_y;
        Steps(5);
        // Falling further shows that the body is still dynamic and its state usable after the
        // refusal.
        EXPECT_GT(crate->i_y, y);
        EXPECT_FALSE(g_ErrorsStopped);
    }
}

TEST_F(PhysicsFamily, PhySleepingOfAStaticBodyFollowsItsOwnAwakeFlag) {
    // Binds a box without setting a density, which gives a static body. The awake flag must be set
    // on the prototype before the bind.
    auto body = [&](bool awake) {
        CInstance* inst = Make(thing, 300, 300);
        double f = Real("physics_fixture_create");
        Real("physics_fixture_set_box_shape", {f, 10, 10});
        Real("physics_fixture_set_awake", {f, awake ? 1 : 0});
        Real("physics_fixture_bind", {f, inst->i_id});
        Real("physics_fixture_delete", {f});
        return inst;
    };
    CInstance* awake = body(true);
    CInstance* asleep = body(false);
    ASSERT_EQ(awake->physics_body->body->GetType(), b2_staticBody);
    EXPECT_EQ(Get(GetPhySleeping, awake), 0);
    EXPECT_EQ(Get(GetPhySleeping, asleep), 1);
    Steps(100); // the world's steps leave a static body's flag alone
    EXPECT_EQ(Get(GetPhySleeping, awake), 0);
    // Given no speed it stays static but is woken.
    EXPECT_TRUE(Put(SetPhyLinearVelocityX, asleep, 0));
    EXPECT_EQ(asleep->physics_body->body->GetType(), b2_staticBody);
    EXPECT_EQ(Get(GetPhySleeping, asleep), 0);
    // A dynamic body answers from the library: asleep once it has rested long enough.
    CInstance* crate = Crate(100, 100);
    EXPECT_EQ(Get(GetPhySleeping, crate), 0);
    // Gravity goes before the crate's first step, so it never gains speed and can rest in mid-air.
    // 200 steps at 30 a second are over 6 seconds, well past the half second of rest the library
    // asks for.
    World()->SetGravity(0, 0);
    Steps(200);
    EXPECT_EQ(Get(GetPhySleeping, crate), 1);
}
