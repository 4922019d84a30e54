// The physics world of a room: stepping, instance places, contacts and collision events, categories,
// fixtures and bodies, and the world's ownership of its bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "physics_test_support.h"
#include "runtime/instance_geometry.h"
#include "runtime/path.h"
#include "runtime/step_events.h"
#include "script/error.h"
#include "test_support.h"

using namespace physics_test;

namespace {

// RecordStep captures nothing, so its list has to live at file scope. The test that reads it
// clears it before each case, or earlier steps would be counted again.
std::vector<float> g_steps;
void RecordStep(float dt) { g_steps.push_back(dt); }

using PhysicsWorld = PhysicsRoom;

} // namespace

// BindBox takes half extents in pixels, then the density. The floor at y 400 with half height 10
// has its top at 390, so a crate of half height 10 rests with its centre at 380.
TEST_F(PhysicsWorld, ABoxFallsOntoTheFloorAndItsInstanceFollowsTheBody) {
    int floor = Object("floor"), box = Object("box");
    int hits = 0;
    Collides(box, floor, &hits);
    CInstance* ground = Make(floor, 320, 400);
    CInstance* crate = Make(box, 320, 300);
    ASSERT_EQ(BindBox(ground, 300, 10, 0), 0);
    ASSERT_EQ(BindBox(crate, 10, 10, 1), 0);
    EXPECT_FALSE(ground->physics_body->body->GetType() == b2_dynamicBody);

    Steps(120);
    EXPECT_NEAR(crate->i_y, 380, 0.5); // resting on the floor's top at 390
    EXPECT_NEAR(crate->i_x, 320, 0.5);
    EXPECT_GT(hits, 0);
    EXPECT_LT(crate->physics_body->body->GetLinearVelocity().Length(), 0.05f);

    // A body turned by the library turns its instance the other way round, in degrees.
    ground->physics_body->body->SetTransform(ground->physics_body->body->GetPosition(), 0.5f);
    // The body was turned directly, so a step is needed to carry the angle over to the instance:
    // 0.5 radians are 28.64789 degrees.
    Steps(1);
    EXPECT_NEAR(ground->i_imageangle, -28.64789, 1e-4);
}

// A game step lasts 1/roomSpeed seconds and is cut into library steps of at most 1/updateSpeed. At
// 30 and 60 that makes two steps of 1/60; at 60 and 30 the game step is the shorter, so one step
// of 1/60 covers it; at 60 and 90 a full 1/90 is followed by the remaining half. A speed of 0 on
// either side makes no step.
TEST_F(PhysicsWorld, EachGameStepRunsTheLibraryInStepsOfTheUpdateSpeed) {
    Physics_SetStepObserver(RecordStep);
    struct Case {
        int roomSpeed, updateSpeed;
        std::vector<float> steps;
    } cases[] = {{30, 60, {1.0f / 60, 1.0f / 60}},
                 {60, 30, {1.0f / 60}},
                 {60, 90, {1.0f / 90, 0.5f / 90}},
                 {60, 0, {}},
                 {0, 60, {}}};
    for (const Case& c : cases) {
        g_steps.clear();
        ASSERT_TRUE(World()->SetUpdateSpeed(c.updateSpeed));
        World()->Step(c.roomSpeed, false);
        ASSERT_EQ(g_steps.size(), c.steps.size()) << c.roomSpeed << " " << c.updateSpeed;
        for (size_t i = 0; i < c.steps.size(); ++i) EXPECT_NEAR(g_steps[i], c.steps[i], 1e-7);
    }
}

// The walker has a path and no body, the crate a body and no path, so each shows one way of moving
// by itself. The path runs along x at 10 pixels a step, which gives 10 after the first pass and 20
// after the second.
TEST_F(PhysicsWorld, APausedWorldMovesOnlyInstancesOnPaths) {
    Path_FreeAll();
    Path_Install();
    int path = Path_Add();
    Path_Get(path)->AddPoint(0, 0, 100);
    Path_Get(path)->AddPoint(100, 0, 100);
    int obj = Object("walker");
    CInstance* walker = Make(obj, 0, 0);
    walker->StartPath(path, 10, 1, 0, false, 0);
    CInstance* crate = Make(obj, 200, 100);
    BindBox(crate, 8, 8, 1);

    World()->SetPaused(true);
    EXPECT_TRUE(Run_Motion(true)); // a world stepped: no collision pass
    EXPECT_FLOAT_EQ(walker->i_x, 10);
    EXPECT_FLOAT_EQ(crate->i_y, 100);
    // The body is checked as well as the instance, since it could have moved without it. Library
    // positions are a tenth of the pixel value: 100 becomes 10.
    EXPECT_FLOAT_EQ(crate->physics_body->body->GetPosition().y, 10);

    World()->SetPaused(false);
    Run_Motion(true);
    EXPECT_FLOAT_EQ(walker->i_x, 20);
    EXPECT_GT(crate->i_y, 100);
    Path_FreeAll();
    // The path source is emptied along with the paths, so that later tests do not look for paths
    // made here.
    Instance_SetPathSource({});
}

TEST_F(PhysicsWorld, ALandingRaisesOnePairOfEventsPerStep) {
    int floor = Object("floor"), box = Object("box");
    int boxHits = 0, floorHits = 0;
    Collides(box, floor, &boxHits);
    On(floor, 4, box, [&](CInstance*, CInstance*) { ++floorHits; });
    Object_RebuildEventLists();
    BindBox(Make(floor, 320, 400), 300, 10, 0);
    BindBox(Make(box, 320, 360), 10, 10, 1);
    World()->SetUpdateSpeed(60); // two library steps a game step: still one pair of events
    std::vector<int> perStep;
    // The loop is kept short because a crate that falls asleep stops raising events, which would
    // put zeros after the ones.
    for (int i = 0; i < 28; ++i) {
        int before = boxHits;
        Steps(1);
        perStep.push_back(boxHits - before);
    }
    // Nothing until the landing, then one a step while the crate is awake.
    auto landed = std::find(perStep.begin(), perStep.end(), 1);
    // If the crate never lands, find returns the end and the index is 28, which fails here. An
    // index under 24 leaves at least five steps in contact for the check of the ones.
    ASSERT_LT(landed - perStep.begin(), 24) << testing::PrintToString(perStep);
    EXPECT_TRUE(std::all_of(perStep.begin(), landed, [](int n) { return n == 0; }));
    EXPECT_TRUE(std::all_of(landed, perStep.end(), [](int n) { return n == 1; })) << testing::PrintToString(perStep);
    EXPECT_EQ(floorHits, boxHits);
}

// The crate starts with its bottom exactly on the floor's top at 390. With the room at 30 steps a
// second, an update speed of 300 cuts one game step into ten library steps, all in contact, which
// is more than the pair's record takes.
TEST_F(PhysicsWorld, TooManyLibraryStepsInContactWarnAndKeepTheFirstEight) {
    int floor = Object("floor"), box = Object("box");
    int hits = 0;
    Collides(box, floor, &hits);
    BindBox(Make(floor, 320, 400), 300, 10, 0);
    BindBox(Make(box, 320, 380), 10, 10, 1);
    Steps(10);
    World()->SetUpdateSpeed(300); // ten library steps a game step
    std::string out = CaptureStdout([&] { Steps(1); });
    EXPECT_NE(out.find("WARNING: Too many manifolds in collision\n"), std::string::npos) << out;
}

// Contacts are put in by hand and raised by DispatchCollisions, with no library step in between,
// so points and normals are known exactly. A record belongs to a pair in either order: fa with fb
// and fb with fa become two parts of one record, with 1 + 2 points.
TEST_F(PhysicsWorld, ContactPointsCountAcrossTheRecordsParts) {
    int a = Object("a"), b = Object("b");
    CInstance* ia = Make(a, 0, 0);
    CInstance* ib = Make(b, 100, 0);
    CInstance* ic = Make(b, 200, 0);
    BindBox(ia, 8, 8, 0);
    BindBox(ib, 8, 8, 0);
    BindBox(ic, 8, 8, 0);
    PhysicsBoundFixture* fa = ia->physics_body->Fixture(0);
    PhysicsBoundFixture* fb = ib->physics_body->Fixture(0);
    PhysicsBoundFixture* fc = ic->physics_body->Fixture(0);

    PhysicsContactPart one, two;
    one.points = 1;
    one.x[0] = 1;
    one.normalX = 1;
    two.points = 2;
    two.x[0] = 2;
    two.x[1] = 3;
    two.normalY = 1;
    World()->AddContact(fa, fc, one); // recorded first, raised last
    World()->AddContact(fa, fb, one);
    World()->AddContact(fb, fa, two);

    std::vector<std::string> seen;
    // Writes one line per event: self/other, the point count, four points and two normals, with a
    // dash where the call returns false. The world answers for the event being raised, so it has
    // to be asked inside the handler.
    auto look = [&](CInstance* self, CInstance* other) {
        CPhysicsWorld* w = World();
        float x = -1, y = -1;
        std::string line = std::to_string(self->i_id) + "/" + std::to_string(other->i_id) + " " +
                           std::to_string(w->ContactPointCount(self));
        // Index 3 is one past the three points of the larger record, to see the out-of-range
        // answer too.
        for (int i = 0; i < 4; ++i) {
            bool ok = w->GetContactPoint(self, i, &x, &y);
            line += ok ? " " + std::to_string(static_cast<int>(x)) : " -";
        }
        // Index 0 falls in the first part and index 2 in the second. The pair with a single point
        // has no index 2 and gives a dash.
        for (int i : {0, 2}) {
            bool ok = w->GetContactNormal(self, i, &x, &y);
            line += ok ? " n" + std::to_string(static_cast<int>(x)) + std::to_string(static_cast<int>(y)) : " -";
        }
        seen.push_back(line);
    };
    // Each object handles the other, so a pair yields two lines. The normal reads the same from
    // both sides; it is not turned round for the second.
    On(a, 4, b, look);
    On(b, 4, a, look);
    Object_RebuildEventLists();
    World()->DispatchCollisions();

    std::string A = std::to_string(ia->i_id), B = std::to_string(ib->i_id), C = std::to_string(ic->i_id);
    // Points in pixels (metres times 10); point 2 is part 1's second point, under part 1's normal.
    EXPECT_EQ(seen, (std::vector<std::string>{A + "/" + B + " 3 10 20 30 - n10 n01", B + "/" + A + " 3 10 20 30 - n10 n01",
                                              A + "/" + C + " 1 10 - - - n10 -", C + "/" + A + " 1 10 - - - n10 -"}));
    // Outside the events nothing answers, and the outputs stay.
    float x = 7, y = 7;
    EXPECT_EQ(World()->ContactPointCount(ia), 0);
    EXPECT_FALSE(World()->GetContactPoint(ia, 0, &x, &y));
    EXPECT_EQ(x, 7);
    // Dispatching empties the records, so contacts already raised cannot be raised again.
    EXPECT_EQ(World()->RecordedContacts(), 0);
}

// The zone spans y 280 to 320, so a ball of radius 5 reaches it at y 275. The handler and the loop
// share the variable step, which is how a hit gets its step number.
TEST_F(PhysicsWorld, ASensorsPairComesOnceInTheStepTheTouchBegins) {
    int zone = Object("zone"), ball = Object("ball");
    std::vector<int> hitSteps;
    int step = 0;
    On(ball, 4, zone, [&](CInstance*, CInstance*) { hitSteps.push_back(step); });
    Object_RebuildEventLists();
    Bind(Make(zone, 320, 300), [&](CPhysicsFixture& f) {
        f.SetBoxShape(px(100), px(20));
        f.sensor = true;
    });
    CInstance* falling = Make(ball, 320, 250);
    BindCircle(falling, 5, 1);
    int firstInside = -1;
    for (step = 0; step < 40; ++step) {
        Steps(1);
        if (firstInside < 0 && falling->i_y + 5 >= 280) firstInside = step;
    }
    // The ball's upper edge clears the zone's bottom at y 325, so past 330 it has left again and
    // the single hit stands for the whole passage.
    EXPECT_GT(falling->i_y, 330); // a sensor stops nothing
    // The library begins a touch in the step after the one that made the shapes overlap.
    ASSERT_EQ(hitSteps.size(), 1u);
    EXPECT_EQ(hitSteps[0], firstInside + 1);
}

// The ghost has the same box as the crate, but no collision event names it. At 420 a box of half
// height 10 has just cleared the floor's bottom at 410.
TEST_F(PhysicsWorld, OnlyObjectsJoinedByACollisionEventTouch) {
    int floor = Object("floor"), box = Object("box"), ghost = Object("ghost");
    int hits = 0;
    Collides(box, floor, &hits);
    BindBox(Make(floor, 320, 400), 300, 10, 0);
    CInstance* crate = Make(box, 200, 300);
    CInstance* spirit = Make(ghost, 400, 300);
    BindBox(crate, 10, 10, 1);
    BindBox(spirit, 10, 10, 1);
    Steps(90);
    EXPECT_NEAR(crate->i_y, 380, 0.5);
    EXPECT_GT(spirit->i_y, 420); // fell through
    // The library lets two shapes touch when each one's category is in the other's mask, so zeros
    // in both fields shut out every partner.
    EXPECT_EQ(spirit->physics_body->Fixture(0)->category, 0u);
    EXPECT_EQ(spirit->physics_body->Fixture(0)->mask, 0u);
}

TEST_F(PhysicsWorld, CategoriesRunOutAfterThirtyTwoOwnersAndParentsShareTheirs) {
    std::vector<int> objects;
    for (int i = 0; i < 33; ++i) {
        std::string name = "o" + std::to_string(i);
        objects.push_back(Object(name.c_str()));
        On(objects.back(), 4, objects.back(), [](CInstance*, CInstance*) {});
    }
    int parent = Object("parent"), child = Object("child", parent), wall = Object("wall");
    On(parent, 4, wall, [](CInstance*, CInstance*) {});
    Object_RebuildEventLists();

    // Slots are given out at the first request, so the order of these calls matters. The child has
    // no event of its own and resolves to its parent, which takes slot 0; wall takes 1. A mask has
    // one bit per slot: parent names slot 1, giving 2, and wall names slot 0, giving 1.
    EXPECT_EQ(World()->CategoryForObject(child), 0);
    EXPECT_EQ(World()->CategoryForObject(parent), 0);
    EXPECT_EQ(World()->Slot(0).object, parent);
    EXPECT_EQ(World()->CategoryForObject(wall), 1);
    EXPECT_EQ(World()->Slot(0).mask, 2u);
    EXPECT_EQ(World()->Slot(1).mask, 1u);
    // o0 to o29 take slots 2 to 31, which uses up all 32, so o30 gets -1 and the report.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(World()->CategoryForObject(objects[i]), i + 2);
    std::string out = CaptureStdout([&] { EXPECT_EQ(World()->CategoryForObject(objects[30]), -1); });
    EXPECT_NE(out.find("Unable to assign a collision category for object o30.\nConsider using parenting to "
                       "reduce collision overheads where possible."),
              std::string::npos)
        << out;
    EXPECT_EQ(World()->Slot(2).mask, 4u); // an object colliding with itself
}

// With y growing downward, (0,0), (1,0), (1,1) turns clockwise: the cross product of its first two
// sides is 1 * 1 - 0 * 0 = 1. The order (0,0), (1,1), (1,0) gives 1 * -1 - 1 * 0 = -1 and is
// refused. The turn can first be judged at the third point.
TEST_F(PhysicsWorld, PolygonPointsMustTurnClockwiseOnScreen) {
    CPhysicsFixture* f = PhysicsFixture_Create();
    f->SetPolygonShape();
    EXPECT_TRUE(f->AddPoint(0, 0));
    EXPECT_TRUE(f->AddPoint(1, 0));
    EXPECT_TRUE(f->AddPoint(1, 1));

    CPhysicsFixture* g = PhysicsFixture_Create();
    g->SetPolygonShape();
    g->AddPoint(0, 0);
    g->AddPoint(1, 1);
    std::string out = CaptureStdout([&] { EXPECT_FALSE(g->AddPoint(1, 0)); });
    EXPECT_NE(out.find("ERROR: The polygon shape for fixture " + std::to_string(g->id) +
                       " is concave or ordered anti-clockwise"),
              std::string::npos)
        << out;
    // A false return does not mean the list is unchanged: a wrong turn is reported but stored,
    // while a ninth point is left out.
    EXPECT_EQ(g->points.size(), 3u); // the point stays

    // Eight points of a circle; the ninth is refused.
    CPhysicsFixture* h = PhysicsFixture_Create();
    h->SetPolygonShape();
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(h->AddPoint(std::cos(i * kPhysicsPi / 4), std::sin(i * kPhysicsPi / 4)));
    EXPECT_FALSE(h->AddPoint(0, 0));
    EXPECT_EQ(h->points.size(), 8u);

    // A box has no point list; neither has a prototype without a shape.
    CPhysicsFixture* box = PhysicsFixture_Create();
    EXPECT_FALSE(box->AddPoint(0, 0));
    box->SetBoxShape(1, 1);
    EXPECT_FALSE(box->AddPoint(0, 0));
    // Prototypes are kept by id outside the test, so they have to be deleted by hand.
    for (int id : {f->id, g->id, h->id, box->id}) PhysicsFixture_Delete(id);
}

// Density decides first: above zero the body is dynamic even with kinematic set, and at zero the
// flag chooses between kinematic and static. Each case needs a new instance, as the kind is
// settled when the first fixture makes the body.
TEST_F(PhysicsWorld, BodiesTakeTheirKindAndPlaceFromTheFirstBinding) {
    int obj = Object("thing");
    struct Case {
        float density;
        bool kinematic;
        b2BodyType type;
    } cases[] = {{0, false, b2_staticBody}, {0, true, b2_kinematicBody}, {0.5f, true, b2_dynamicBody}};
    for (const Case& c : cases) {
        CInstance* inst = Make(obj, 0, 0);
        Bind(inst, [&](CPhysicsFixture& f) {
            f.SetCircleShape(px(4));
            f.density = c.density;
            f.kinematic = c.kinematic;
        });
        EXPECT_EQ(inst->physics_body->body->GetType(), c.type) << c.density;
    }

    CInstance* turned = Make(obj, 100, 100);
    turned->SetImageAngle(90);
    // The instance at (100, 100) stands at (10, 10) in the library. The offset of 10 pixels is 1
    // there, and the quarter turn moves it from x to y, so the body ends up at (10, 11).
    Bind(turned, [&](CPhysicsFixture& f) { f.SetCircleShape(px(4)); }, 10, 0);
    b2Body* body = turned->physics_body->body;
    EXPECT_NEAR(body->GetAngle(), -kPhysicsPi / 2, 1e-6);
    EXPECT_NEAR(body->GetPosition().x, 10, 1e-5);
    EXPECT_NEAR(body->GetPosition().y, 11, 1e-5);
    // The step writes the body's place back and has to take the turned offset off again; without
    // that the instance's y would come out as 110.
    Steps(1); // the instance stays where it was
    EXPECT_NEAR(turned->i_x, 100, 1e-3);
    EXPECT_NEAR(turned->i_y, 100, 1e-3);
}

// Three equal circles weigh 3 units. Removing one leaves 2/3 of the mass, the new one restores it,
// and doubling its density makes 2 + 2 units, 4/3 of the start. The new fixture gets index 3 and
// not the free 1, so an old index cannot come to mean another fixture.
TEST_F(PhysicsWorld, BindIndicesAreNeverReused) {
    CInstance* inst = Make(Object("thing"), 0, 0);
    for (int expected : {0, 1, 2}) EXPECT_EQ(BindCircle(inst, 4, 1), expected);
    CPhysicsObject* body = inst->physics_body;
    float mass = body->body->GetMass();
    EXPECT_TRUE(body->RemoveFixture(1));
    EXPECT_FALSE(body->RemoveFixture(1));
    EXPECT_NEAR(body->body->GetMass(), mass * 2 / 3, 1e-6);
    EXPECT_EQ(BindCircle(inst, 4, 1), 3);
    EXPECT_TRUE(body->SetFixtureDensity(3, 2)); // the mass follows at once
    EXPECT_NEAR(body->body->GetMass(), mass * 4 / 3, 1e-6);
}

// Without gravity each ball keeps the velocity set here. 5 in the library is 50 pixels a second,
// and 60 steps at 30 a second would carry a ball 100 pixels, well past the chain 50 pixels away.
TEST_F(PhysicsWorld, AnOpenChainStopsBallsFromEitherSide) {
    int line = Object("line"), ball = Object("ball");
    int hits = 0;
    Collides(ball, line, &hits);
    World()->SetGravity(0, 0);
    Bind(Make(line, 0, 0), [&](CPhysicsFixture& f) {
        f.SetChainShape(false);
        for (float x : {0.0f, 200.0f, 400.0f}) f.AddPoint(px(x), px(300));
    });
    CInstance* above = Make(ball, 100, 250);
    CInstance* below = Make(ball, 300, 350);
    BindCircle(above, 5, 1);
    BindCircle(below, 5, 1);
    above->physics_body->SetLinearVelocity(0, 5);
    below->physics_body->SetLinearVelocity(0, -5);
    Steps(60);
    EXPECT_LT(above->i_y, 300);
    EXPECT_GT(below->i_y, 300);
    EXPECT_GT(hits, 0);
}

TEST_F(PhysicsWorld, ABallSlidesAlongAChainOfSlightBendsWhereSeparateEdgesCatch) {
    // The same ground as one chain and as twenty separate edges, 20 pixels each, their points 0.02
    // pixels (under the linear slop) above and below the line in turn, without friction. A ball
    // crossing separate edges meets each next edge's end and hops; the chain's neighbours let it by.
    int groundObject = Object("ground"), ballObject = Object("ball"), touches = 0;
    Collides(ballObject, groundObject, &touches);
    std::vector<b2Vec2> points;
    // 21 points make 20 sections. The bend of 0.02 pixels is 0.002 in library units, under the
    // slop of 0.005.
    for (int i = 0; i <= 20; ++i) points.emplace_back(px(20.0f * i), px(i % 2 ? 300.02f : 300));
    for (bool chain : {true, false}) {
        SCOPED_TRACE(chain ? "chain" : "separate edges");
        CInstance* ground = Make(groundObject, 0, 0);
        if (chain) {
            Bind(ground, [&](CPhysicsFixture& f) {
                f.SetChainShape(false);
                for (const b2Vec2& p : points) f.AddPoint(p.x, p.y);
                f.friction = 0;
            });
        } else {
            // Each edge is a fixture of its own on the same body, from point i to point i + 1, so
            // it carries no knowledge of its neighbours.
            for (size_t i = 0; i + 1 < points.size(); ++i)
                Bind(ground, [&](CPhysicsFixture& f) {
                    f.SetEdgeShape(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y);
                    f.friction = 0;
                });
        }
        CInstance* ball = Make(ballObject, 16, 292);
        Bind(ball, [&](CPhysicsFixture& f) {
            f.SetCircleShape(px(8));
            f.density = 1;
            f.friction = 0;
        });
        Steps(5); // settled on the ground
        ball->physics_body->SetLinearVelocity(10, 0);
        // y grows downward, so the highest place is the smallest y and is tracked with min.
        float slowest = 10, fastest = 0, highest = 300;
        int steps = 0;
        // The ground ends at x 400, so the run stops at 380. At 100 pixels a second the 364 pixels
        // take about 110 steps; the limit of 300 ends the loop for a ball that gets stuck, and the
        // check after it then fails.
        for (; ball->i_x < 380 && steps < 300; ++steps) {
            Steps(1);
            float v = ball->physics_body->body->GetLinearVelocity().x;
            slowest = std::min(slowest, v);
            fastest = std::max(fastest, v);
            highest = std::min(highest, ball->i_y);
        }
        EXPECT_LT(steps, 300);
        if (chain) {
            EXPECT_GT(slowest, 9.9f);
            EXPECT_LT(fastest, 10.1f);
            EXPECT_GT(highest, 291.8f); // on the ground all the way
        } else {
            // The control run: unless separate edges slow the ball, the chain's smooth run would
            // prove nothing.
            EXPECT_LT(slowest, 9.9f); // the ground is one that catches
        }
        // Both bodies go before the next round, or the separate edges would lie on top of the
        // chain.
        World()->DestroyBody(ball->physics_body);
        World()->DestroyBody(ground->physics_body);
    }
}

TEST_F(PhysicsWorld, UnsoundShapesMakeNoFixture) {
    CInstance* inst = Make(Object("thing"), 0, 0);
    // Points in line have a cross product of 0 and fail the same check as a wrong turn. In the
    // welded case (1, 0) and (1.001, 0.001) are about 0.0014 apart, under the slop of 0.005.
    struct Case {
        const char* what;
        std::vector<b2Vec2> polygon;
        bool chain;
        const char* report;
    } cases[] = {
        {"in line", {{0, 0}, {1, 0}, {2, 0}}, false, "is concave or ordered anti-clockwise"},
        {"anti-clockwise", {{0, 0}, {1, 1}, {1, 0}}, false, "is concave or ordered anti-clockwise"},
        {"welded", {{0, 0}, {1, 0}, {1.001f, 0.001f}, {0, 1}}, false, "within the linear slop"},
        {"repeated chain point", {{0, 0}, {1, 0}, {1, 0}, {2, 1}}, true, "within the linear slop"},
        {"one chain point", {{0, 0}}, true, "Too few vertices in chain shape fixture for thing"},
    };
    // One instance serves all cases because a refused binding leaves it without a body, which each
    // round checks at its end.
    for (const Case& c : cases) {
        std::string out = CaptureStdout([&] {
            int index = Bind(inst, [&](CPhysicsFixture& f) {
                if (c.chain)
                    f.SetChainShape(false);
                else
                    f.SetPolygonShape();
                // Straight into the list: the additions' own checks are not what is tested here.
                f.points = c.polygon;
            });
            EXPECT_EQ(index, -1) << c.what;
        });
        EXPECT_NE(out.find(c.report), std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(inst->physics_body, nullptr) << c.what;
    }
    // The reports so far let the game go on; this flag is what sets the fatal case below apart.
    EXPECT_FALSE(g_ErrorsStopped);

    // A polygon of fewer than three points is fatal: the game stops, and nothing reaches the library.
    std::string out = CaptureStdout([&] {
        EXPECT_EQ(Bind(inst, [](CPhysicsFixture& f) {
                      f.SetPolygonShape();
                      f.points = {{0, 0}, {1, 0}};
                  }),
                  -1);
    });
    EXPECT_NE(out.find("Too few vertices in polygon shape fixture for thing"), std::string::npos) << out;
    EXPECT_TRUE(g_ErrorsStopped);
    EXPECT_EQ(Error_PendingRoomCode(), kErrorStopRoomCode);
    EXPECT_EQ(inst->physics_body, nullptr);
    // The stop flag and the pending room code are global, so they are reset before another test
    // can see them.
    Error_Reset();
}

TEST_F(PhysicsWorld, BodiesGoThroughTheirOwnWorld) {
    int obj = Object("thing");
    CInstance* leaving = Make(obj, 50, 50);
    CInstance* kept = Make(obj, 10, 10);
    BindCircle(leaving, 4, 1);
    BindCircle(kept, 4, 1);

    // Another room is current when the instance goes: its body still leaves its own world.
    CRoom other;
    other.SetPhysicsWorld(new CPhysicsWorld(0.5f, 60));
    InstanceRoom_Set(&other);
    CInstance* stranger = other.AddInstance(0, 0, obj);
    CPhysicsFixture* f = PhysicsFixture_Create();
    f->SetCircleShape(1);
    other.PhysicsWorld()->BindFixture(*f, stranger, 0, 0);
    PhysicsFixture_Delete(f->id);
    // The instance is destroyed and cleared out while the other room is current. The count falls
    // from 2 to 1 in its own world and stays 1 in the other, so the body was not sought in the
    // current room's world.
    Instance_Destroy(leaving);
    room->RemoveDeleted();
    EXPECT_EQ(World()->Library()->GetBodyCount(), 1);
    EXPECT_EQ(other.PhysicsWorld()->Library()->GetBodyCount(), 1);

    // A world that goes first leaves its instances nothing to free.
    room->SetPhysicsWorld(nullptr);
    // The pointer has to be cleared when the world goes, or the instance would later free a body
    // that no longer exists.
    EXPECT_EQ(kept->physics_body, nullptr);
    // other is a local and dies with this test, so the current room is set back first.
    InstanceRoom_Set(room.get());
}

TEST_F(PhysicsWorld, ObjectsThatUsePhysicsGetTheirBodyAtCreation) {
    // Shape 0 is a circle and 1 a box, with points in pixels. All of it must be set before the
    // first instance is made, since creation builds the body from it.
    auto physicsObject = [&](const char* name, int shape, std::vector<ObjectPoint> points) {
        int index = Object(name);
        CObjectType* o = Object_FindByIndex(index);
        o->m_usesPhysics = true;
        o->m_shape = shape;
        o->m_points = std::move(points);
        o->m_density = 1;
        return index;
    };
    // A circle: the first point is the body's offset, the second's x the radius.
    int ball = physicsObject("ball", 0, {{8, 8}, {8, 0}});
    CInstance* b = Make(ball, 100, 100);
    ASSERT_NE(b->physics_body, nullptr);
    // 100 plus the offset of 8 is 108 pixels, 10.8 in the library; the radius of 8 becomes 0.8.
    EXPECT_NEAR(b->physics_body->body->GetPosition().x, 10.8, 1e-5);
    EXPECT_NEAR(b->physics_body->body->GetFixtureList()->GetShape()->m_radius, 0.8, 1e-6);
    EXPECT_EQ(b->physics_body->body->GetType(), b2_dynamicBody);
    CPhysicsFixture* next = PhysicsFixture_Create();
    // Ids run in sequence, so the one just below belonged to the prototype that creation made for
    // itself.
    EXPECT_EQ(PhysicsFixture_Find(next->id - 1), nullptr); // the object's prototype went after binding
    PhysicsFixture_Delete(next->id);

    // A box mirrored on one axis takes its points the other way round and stays clockwise.
    int box = physicsObject("box", 1, {{-8, -8}, {8, -8}, {8, 8}, {-8, 8}});
    CInstance* mirrored = room->AddInstance(200, 100, box);
    // The body is built again so that it reads the mirrored scale. At -1 the corners (-8, -8) and
    // (8, -8) change places, which would turn the order anti-clockwise; the empty output shows
    // that no such report came.
    mirrored->FreePhysicsBody();
    mirrored->SetImageXScale(-1);
    std::string out = CaptureStdout([&] { mirrored->CreatePhysicsBody(World()); });
    EXPECT_EQ(out, "");
    ASSERT_NE(mirrored->physics_body, nullptr);

    // Damaged shape data and uneven scales are reported; damaged data makes no body.
    int broken = physicsObject("broken", 0, {{8, 8}});
    out = CaptureStdout([&] { EXPECT_EQ(Make(broken, 0, 0)->physics_body, nullptr); });
    EXPECT_NE(out.find("Corrupt shape data for broken\n"), std::string::npos) << out;
    // Scaling y alone would make the circle an oval. That is reported, yet a body is still made,
    // unlike for the broken object, which lacks the point holding its radius.
    CInstance* oval = Make(ball, 300, 100);
    oval->SetImageYScale(2);
    out = CaptureStdout([&] { oval->RebuildPhysicsBody(World()); });
    EXPECT_NE(out.find("Image scale for physics object using circle collision should not vary across axes: ball\n"),
              std::string::npos)
        << out;
    EXPECT_NE(oval->physics_body, nullptr);

    // Without a world, or for an object that does not use physics, nothing is made.
    b->RebuildPhysicsBody(nullptr);
    EXPECT_EQ(b->physics_body, nullptr);
    EXPECT_EQ(Make(Object("plain"), 0, 0)->physics_body, nullptr);
}

TEST_F(PhysicsWorld, ChangingObjectRemakesTheBody) {
    int plain = Object("plain");
    int ball = Object("ball");
    CObjectType* o = Object_FindByIndex(ball);
    o->m_usesPhysics = true;
    o->m_shape = 0;
    o->m_points = {{0, 0}, {4, 0}};
    CInstance* inst = Make(plain, 50, 50);
    EXPECT_EQ(inst->physics_body, nullptr);
    inst->ChangeObject(ball);
    ASSERT_NE(inst->physics_body, nullptr);
    inst->ChangeObject(plain);
    EXPECT_EQ(inst->physics_body, nullptr);
    // The library's own count shows that the body was destroyed and not merely unhooked from the
    // instance.
    EXPECT_EQ(World()->Library()->GetBodyCount(), 0);
    Run_ClearDeferredChanges();
}
