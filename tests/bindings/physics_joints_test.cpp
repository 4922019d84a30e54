// Joints and the overlap test called by name: the joint table and its properties, refusals, the
// records' life with bodies, gears and rooms, and the motion of ropes and distance joints.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "physics_family.h"
#include "runtime/physics/joint.h"

using namespace physics_test;

namespace {

class PhysicsJoints : public PhysicsFamily {
protected:
    void SetUp() override {
        PhysicsFamily::SetUp();
        a = Crate(100, 100);
        b = Crate(150, 100);
    }
    double Distance(CInstance* from, CInstance* to, double ax, double ay, double bx, double by, bool collide = false) {
        return Real("physics_joint_distance_create", {from->i_id, to->i_id, ax, ay, bx, by, collide ? 1 : 0});
    }
    // Limits in degrees, no motor.
    double Revolute(CInstance* from, CInstance* to, double x, double y, double lower, double upper) {
        return Real("physics_joint_revolute_create", {from->i_id, to->i_id, x, y, lower, upper, 1, 0, 0, 0, 0});
    }
    double Value(double joint, int property) { return Real("physics_joint_get_value", {joint, property}); }
    template <typename T> T* Library(double joint) {
        return static_cast<T*>(PhysicsJoint_Find(static_cast<int>(joint))->joint);
    }
    // A static anchor body at (x, y) pixels.
    CInstance* Post(float x, float y) {
        CInstance* inst = Make(thing, x, y);
        BindCircle(inst, 2, 0);
        return inst;
    }

    CInstance* a = nullptr;
    CInstance* b = nullptr;
};

constexpr double kJointNaN = std::numeric_limits<double>::quiet_NaN();

} // namespace

TEST_F(PhysicsJoints, PropertiesFollowTheKindTheGameAskedFor) {
    double d = Distance(a, b, 100, 100, 150, 100);
    EXPECT_GE(d, 1);
    EXPECT_FLOAT_EQ(Value(d, 15), 5); // 50 px at 0.1
    EXPECT_FLOAT_EQ(Value(d, 0), 10);
    EXPECT_FLOAT_EQ(Value(d, 2), 15);
    EXPECT_EQ(Value(d, 30), 0);
    EXPECT_EQ(Value(d, -1), 0);

    double r = Revolute(a, b, 125, 100, -45, 45);
    EXPECT_EQ(r, d + 1);
    EXPECT_NEAR(Value(r, 19), -45, 1e-4);
    EXPECT_NEAR(Value(r, 20), 45, 1e-4);
    EXPECT_EQ(Value(r, 21), 1);
    // Limits (-1, 1) rad; the lower one written in degrees.
    Library<b2RevoluteJoint>(r)->SetLimits(-1, 1);
    Real("physics_joint_set_value", {r, 19, 30});
    EXPECT_NEAR(Library<b2RevoluteJoint>(r)->GetLowerLimit(), 0.5235988, 1e-6);
    EXPECT_FLOAT_EQ(Library<b2RevoluteJoint>(r)->GetUpperLimit(), 1);
    EXPECT_NEAR(Value(r, 19), 30, 1e-4);
    Real("physics_joint_set_value", {r, 21, 0.4});
    EXPECT_EQ(Value(r, 21), 0);

    double p = Real("physics_joint_prismatic_create", {a->i_id, b->i_id, 125, 100, 1, 0, -10, 10, 1, 5, 2, 1, 0});
    EXPECT_EQ(Value(p, 8), 0);
    EXPECT_FLOAT_EQ(Value(p, 7), 2);
    EXPECT_FLOAT_EQ(Value(p, 14), 5);

    double w = Real("physics_joint_weld_create", {a->i_id, b->i_id, 125, 100, 90, 0, 0, 0});
    EXPECT_NEAR(Value(w, 8), -M_PI / 2, 1e-6); // the reference angle turns with the screen's sign
    Real("physics_joint_set_value", {w, 7, 3});
    EXPECT_EQ(Value(w, 7), 0);

    // A rope is a distance joint underneath; its maximum reads and writes as property 22.
    double rope = Real("physics_joint_rope_create", {a->i_id, b->i_id, 100, 100, 150, 100, 80, 0});
    EXPECT_FLOAT_EQ(Value(rope, 22), 8);
    Real("physics_joint_set_value", {rope, 22, 6});
    EXPECT_FLOAT_EQ(Library<b2DistanceJoint>(rope)->GetMaxLength(), 6);
    EXPECT_LE(Library<b2DistanceJoint>(rope)->GetMinLength(), b2_linearSlop); // the library's least
    EXPECT_EQ(Value(rope, 15), 0); // not a distance joint to the game

    double f = Real("physics_joint_friction_create", {a->i_id, b->i_id, 125, 100, 3, 4, 0});
    EXPECT_FLOAT_EQ(Value(f, 24), 3);
    EXPECT_FLOAT_EQ(Value(f, 23), 4);

    // A motor on a distance joint does nothing and says nothing; the revolute's turns on.
    Real("physics_joint_enable_motor", {d, 1});
    Real("physics_joint_enable_motor", {r, 1});
    EXPECT_TRUE(Library<b2RevoluteJoint>(r)->IsMotorEnabled());
    EXPECT_EQ(said, "");

    // Gears couple revolute and prismatic joints only.
    EXPECT_EQ(Real("physics_joint_gear_create", {a->i_id, b->i_id, d, r, 1}), -1);
    double r2 = Revolute(b, a, 125, 100, 0, 0);
    double g = Real("physics_joint_gear_create", {a->i_id, b->i_id, r, r2, 2});
    EXPECT_EQ(g, r2 + 1);
    EXPECT_EQ(Library<b2Joint>(g)->GetType(), e_gearJoint);
    EXPECT_EQ(said, "");
}

TEST_F(PhysicsJoints, SpringsKeepWhatWasWrittenAndRigidJointsTheirLength) {
    double d = Distance(a, b, 100, 100, 150, 100);
    auto* lib = Library<b2DistanceJoint>(d);
    EXPECT_FLOAT_EQ(lib->GetMinLength(), 5);
    EXPECT_FLOAT_EQ(lib->GetMaxLength(), 5);
    Real("physics_joint_set_value", {d, 15, 7});
    EXPECT_FLOAT_EQ(lib->GetMinLength(), 7);
    EXPECT_FLOAT_EQ(lib->GetMaxLength(), 7);

    Real("physics_joint_set_value", {d, 18, 4});
    Real("physics_joint_set_value", {d, 17, 0.5});
    EXPECT_FLOAT_EQ(Value(d, 18), 4);
    EXPECT_FLOAT_EQ(Value(d, 17), 0.5);
    EXPECT_GT(lib->GetStiffness(), 0);
    EXPECT_GT(lib->GetDamping(), 0);
    EXPECT_LE(lib->GetMinLength(), b2_linearSlop);
    EXPECT_GT(lib->GetMaxLength(), 1e30);
    // Back to rigid: the bounds close on the length again.
    Real("physics_joint_set_value", {d, 18, 0});
    EXPECT_EQ(lib->GetStiffness(), 0);
    EXPECT_FLOAT_EQ(lib->GetMaxLength(), 7);

    double wheel = Real("physics_joint_wheel_create", {a->i_id, b->i_id, 125, 100, 0, 1, 0, 0, 0, 3, 0.25, 0});
    EXPECT_FLOAT_EQ(Value(wheel, 18), 3);
    EXPECT_FLOAT_EQ(Value(wheel, 17), 0.25);
    EXPECT_GT(Library<b2WheelJoint>(wheel)->GetStiffness(), 0);
    double weld = Real("physics_joint_weld_create", {a->i_id, b->i_id, 125, 100, 0, 2, 1, 0});
    EXPECT_GT(Library<b2WeldJoint>(weld)->GetStiffness(), 0);
}

TEST_F(PhysicsJoints, BadCallsReportAndMakeNothing) {
    int before = PhysicsJoint_Count();
    EXPECT_EQ(Distance(a, a, 0, 0, 0, 0), -1); // one body twice
    EXPECT_EQ(Real("physics_joint_distance_create", {a->i_id, 123456, 0, 0, 0, 0, 0}), -1);
    EXPECT_NE(said.find("Unable to find instance: 123456"), std::string::npos) << said;
    CInstance* bare = Make(thing, 0, 0);
    EXPECT_EQ(Distance(a, bare, 0, 0, 0, 0), -1);
    EXPECT_NE(said.find("physics_joint_distance_create: An instance does not have an associated physics representation"),
              std::string::npos);
    for (const char* name : {"physics_joint_enable_motor", "physics_joint_get_value", "physics_joint_set_value"}) {
        said.clear();
        EXPECT_EQ(Real(name, {9999, 1, 1}), 0);
        EXPECT_NE(said.find("A joint does not exist"), std::string::npos) << name;
    }

    // Values the library cannot take are refused before they reach it.
    struct Case {
        const char* name;
        std::vector<Arg> args;
    };
    std::vector<Case> cases = {
        {"physics_joint_distance_create", {a->i_id, b->i_id, kJointNaN, 0, 0, 0, 0}},
        {"physics_joint_rope_create", {a->i_id, b->i_id, 0, 0, 0, 0, 1e30, 0}},
        {"physics_joint_revolute_create", {a->i_id, b->i_id, 0, 0, 0, 0, 0, kJointNaN, 0, 0, 0}},
        {"physics_joint_prismatic_create", {a->i_id, b->i_id, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},    // no axis
        {"physics_joint_prismatic_create", {a->i_id, b->i_id, 0, 0, 1, 0, 10, -10, 0, 0, 0, 0, 0}}, // limits
        {"physics_joint_pulley_create", {a->i_id, b->i_id, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0}},         // ratio 0
        {"physics_joint_wheel_create", {a->i_id, b->i_id, 0, 0, 1, 0, 0, 0, 0, 4, -1, 0}},
        {"physics_joint_friction_create", {a->i_id, b->i_id, 0, 0, -1, 0, 0}},
        {"physics_joint_weld_create", {a->i_id, b->i_id, 0, 0, 0, 1e30, 0, 0}},
    };
    for (Case& c : cases) {
        said.clear();
        EXPECT_EQ(Real(c.name, c.args), -1) << c.name;
        EXPECT_NE(said.find("Physics: "), std::string::npos) << c.name;
    }
    EXPECT_EQ(PhysicsJoint_Count(), before);

    // Refused writes leave the joint as it was.
    double r = Revolute(a, b, 125, 100, -10, 10);
    Real("physics_joint_set_value", {r, 19, 20});
    Real("physics_joint_set_value", {r, 7, kJointNaN});
    EXPECT_NEAR(Value(r, 19), -10, 1e-4);
    EXPECT_EQ(Value(r, 7), 0);
    double f = Real("physics_joint_friction_create", {a->i_id, b->i_id, 125, 100, 1, 1, 0});
    Real("physics_joint_set_value", {f, 24, -5});
    EXPECT_FLOAT_EQ(Value(f, 24), 1);
    Steps(2);

    room->SetPhysicsWorld(nullptr);
    said.clear();
    EXPECT_EQ(Distance(a, b, 0, 0, 0, 0), -1);
    EXPECT_NE(said.find("The current room does not have a physics world representation"), std::string::npos);
}

TEST_F(PhysicsJoints, RecordsGoWithTheirBodiesGearsAndWorlds) {
    int before = PhysicsJoint_Count();
    CInstance* c = Crate(200, 100);
    double r1 = Revolute(a, b, 125, 100, 0, 0);
    double r2 = Revolute(c, b, 175, 100, 0, 0);
    double g = Real("physics_joint_gear_create", {a->i_id, c->i_id, r1, r2, 1});
    ASSERT_GT(g, 0);
    Distance(a, c, 100, 100, 200, 100);

    // A gear goes before a joint it couples, whichever way that joint goes.
    Real("physics_joint_delete", {r2});
    EXPECT_EQ(PhysicsJoint_Find(static_cast<int>(g)), nullptr);
    r2 = Revolute(c, b, 175, 100, 0, 0);
    g = Real("physics_joint_gear_create", {a->i_id, c->i_id, r1, r2, 1});
    // a is not one of the gear's own bodies, but its revolute is coupled: the gear goes with it, and
    // a's distance joint too.
    Instance_Destroy(a);
    room->RemoveDeleted();
    EXPECT_EQ(PhysicsJoint_Find(static_cast<int>(g)), nullptr);
    EXPECT_EQ(PhysicsJoint_Find(static_cast<int>(r1)), nullptr);
    EXPECT_NE(PhysicsJoint_Find(static_cast<int>(r2)), nullptr);
    EXPECT_EQ(PhysicsJoint_Count(), before + 1);
    EXPECT_EQ(World()->Library()->GetJointCount(), 1);
    Steps(2);

    // A joint of a room that is not current goes through its own world.
    CRoom kept;
    kept.SetPhysicsWorld(new CPhysicsWorld(0.1f, 30));
    InstanceRoom_Set(&kept);
    CInstance* x = kept.AddInstance(0, 0, thing);
    CInstance* y = kept.AddInstance(40, 0, thing);
    for (CInstance* inst : {x, y}) {
        CPhysicsFixture* f = PhysicsFixture_Create();
        f->SetCircleShape(1);
        f->density = 1;
        kept.PhysicsWorld()->BindFixture(*f, inst, 0, 0);
        PhysicsFixture_Delete(f->id);
    }
    double there = kept.PhysicsWorld()->CreateDistanceJoint(x->physics_body, y->physics_body, 0, 0, 40, 0, false);
    double other = kept.PhysicsWorld()->CreateRevoluteJoint(x->physics_body, y->physics_body, 20, 0, 0, 0, false, 0, 0,
                                                            false, false);
    EXPECT_EQ(other, there + 1);
    InstanceRoom_Set(room.get());
    Real("physics_joint_delete", {there});
    EXPECT_EQ(kept.PhysicsWorld()->Library()->GetJointCount(), 1);
    EXPECT_EQ(World()->Library()->GetJointCount(), 1);
    // A room left with joints in place drops their records with its world.
    kept.SetPhysicsWorld(nullptr);
    EXPECT_EQ(PhysicsJoint_Find(static_cast<int>(other)), nullptr);
    room->SetPhysicsWorld(nullptr);
    EXPECT_EQ(PhysicsJoint_Count(), before);

    // Ids run on in a new world.
    room->SetPhysicsWorld(new CPhysicsWorld(0.1f, 30));
    CInstance* p = Crate(0, 0);
    CInstance* q = Crate(50, 0);
    EXPECT_EQ(Distance(p, q, 0, 0, 50, 0), other + 1);
}

TEST_F(PhysicsJoints, RopesPendulumsAndSprings) {
    // A bob hangs on a 50 px rope from a post and swings from the side.
    CInstance* post = Post(300, 100);
    CInstance* bob = Make(thing, 340, 130); // 50 px from the post
    BindCircle(bob, 4, 1);
    double rope = Real("physics_joint_rope_create", {post->i_id, bob->i_id, 300, 100, 340, 130, 50, 0});
    auto reach = [&] { return std::hypot(bob->i_x - 300, bob->i_y - 100); };
    double longest = 0, leftmost = 340;
    for (int i = 0; i < 90; ++i) {
        Steps(1);
        longest = std::max<double>(longest, reach());
        leftmost = std::min<double>(leftmost, bob->i_x);
    }
    EXPECT_LT(longest, 50.5);
    EXPECT_LT(leftmost, 280); // it swung through to the other side
    // Thrown towards the post, the rope goes slack.
    bob->physics_body->body->SetLinearVelocity(b2Vec2(0, 0));
    bob->physics_body->body->SetTransform(b2Vec2(30, 14), 0); // 40 px below the post
    World()->SetGravity(0, 0);
    bob->physics_body->body->SetLinearVelocity(b2Vec2(0, -6));
    Steps(3);
    EXPECT_LT(reach(), 37);
    EXPECT_FLOAT_EQ(Value(rope, 22), 5);

    // A rigid distance joint keeps its length under gravity; a spring of 4 Hz swings about its own.
    World()->SetGravity(0, 10);
    CInstance* post2 = Post(500, 100);
    CInstance* rigidBob = Make(thing, 540, 100);
    BindCircle(rigidBob, 4, 1);
    Distance(post2, rigidBob, 500, 100, 540, 100);
    CInstance* post3 = Post(700, 100);
    CInstance* springBob = Make(thing, 700, 140);
    BindCircle(springBob, 4, 1);
    double spring = Distance(post3, springBob, 700, 100, 700, 140);
    Real("physics_joint_set_value", {spring, 18, 4});
    Real("physics_joint_set_value", {spring, 17, 0.5});
    springBob->physics_body->body->SetLinearVelocity(b2Vec2(0, 10));
    double rigidWorst = 0, lowest = 0, turns = 0, lastSpeed = 0;
    for (int i = 0; i < 60; ++i) {
        Steps(1);
        rigidWorst = std::max<double>(rigidWorst, std::fabs(std::hypot(rigidBob->i_x - 500, rigidBob->i_y - 100) - 40));
        lowest = std::max<double>(lowest, springBob->i_y);
        double speed = springBob->physics_body->body->GetLinearVelocity().y;
        if (i > 0 && (speed > 0) != (lastSpeed > 0)) ++turns;
        lastSpeed = speed;
    }
    EXPECT_LT(rigidWorst, 0.5);
    EXPECT_GT(lowest, 141); // it stretched
    EXPECT_GE(turns, 2);    // and it went back up at least once
    EXPECT_FLOAT_EQ(Value(spring, 18), 4);
    EXPECT_FLOAT_EQ(Value(spring, 17), 0.5);
}

TEST_F(PhysicsJoints, OverlapTestsPlaceTheCallersFixtures) {
    // a and b are boxes of half size 8 at (100, 100) and (150, 100).
    EXPECT_EQ(Real("physics_test_overlap", {100, 100, 0, -3}, a), 1); // itself where it is
    EXPECT_EQ(Real("physics_test_overlap", {140, 100, 0, b->i_id}, a), 1);
    EXPECT_EQ(Real("physics_test_overlap", {120, 100, 0, b->i_id}, a), 0);
    EXPECT_EQ(Real("physics_test_overlap", {133, 100, 0, b->i_id}, a), 0);
    EXPECT_EQ(Real("physics_test_overlap", {133, 100, 45, b->i_id}, a), 1); // turned, its corner reaches
    EXPECT_EQ(Real("physics_test_overlap", {150, 100, 0, thing}, a), 1);
    EXPECT_EQ(Real("physics_test_overlap", {400, 400, 0, -3}, a), 0);
    EXPECT_EQ(Real("physics_test_overlap", {100, 100, 0, -2}, a), 0);
    EXPECT_EQ(said, "");
    EXPECT_EQ(Real("physics_test_overlap", {100, 100, 0, 123456}, a), 0);
    EXPECT_NE(said.find("physics_test_overlap:   is not valid."), std::string::npos);
    CInstance* bare = Make(thing, 0, 0);
    EXPECT_EQ(Real("physics_test_overlap", {100, 100, 0, -3}, bare), 0);
    EXPECT_NE(said.find("The instance does not have an associated physics representation"), std::string::npos);
}
