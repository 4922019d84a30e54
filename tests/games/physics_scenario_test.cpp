// A physics room played headless: the room's settings make the world, objects that use physics get
// their bodies at creation, the crate falls onto the floor and the contact raises the collision event.
// Hostile values on the way are refused with a report and the game plays on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "scenario.h"
#include "source_game.h"

using namespace source_game;

namespace {

// Wraps Obj with a physics body: a box centred on the instance's position, given by half extents.
// The body's shape comes from these points, not from the sprite, which is why a floor 640 pixels
// wide can share a 16-pixel image. Callers pass density 0 for bodies that must stay put and 1 for
// those that fall or swing.
gamepack::Object PhysicsObject(const std::string& name, float halfWidth, float halfHeight, float density,
                               std::vector<gamepack::ObjectEvent> events) {
    gamepack::Object o = Obj(name, std::move(events));
    // Index into game.sprites, so each game using this helper must fill that list with at least
    // one sprite.
    o.sprite = 0;
    o.usesPhysics = true;
    o.shape = 1;
    o.density = density;
    // Corners run round the outline without crossing: half extents 8 and 8 give (-8,-8), (8,-8),
    // (8,8), (-8,8).
    o.points = {{-halfWidth, -halfHeight}, {halfWidth, -halfHeight}, {halfWidth, halfHeight}, {-halfWidth, halfHeight}};
    return o;
}

} // namespace

// The crate's create event feeds in the bad values before the first step, so a normal fall
// afterwards shows that none of them reached the world or the body. The step event ends the game
// if the crate drops past y 1000, so a missed contact does not run on until the timeout.
TEST(PhysicsScenario, ACrateFallsOntoTheFloorOfAPhysicsRoom) {
    gamepack::GameWriter game;
    gamepack::Sprite sprite;
    sprite.name = "spr";
    sprite.frames.push_back(gamepack::Image::Filled(16, 16, 0xFFFFFFFF));
    game.sprites = {sprite};
    // Order matters: Put and the collision event name objects by their index here, floor 0 and
    // crate 1.
    game.objects = {
        PhysicsObject("floor", 320, 10, 0, {}),
        PhysicsObject("crate", 8, 8, 1,
                      {On(kCreate, 0, R"(
                           huge = power(10, 30);
                           physics_world_gravity(huge, 0);
                           phy_position_x = huge;
                           phy_linear_velocity_y = -huge;
                           physics_apply_force(x, y, huge, 0);
                           physics_world_create(0);
                           f = physics_fixture_create();
                           physics_fixture_set_density(f, -1);
                           physics_fixture_set_polygon_shape(f);
                           physics_fixture_delete(f);
                           show_debug_message("made " + string(phy_dynamic) + " " + string(phy_mass > 0));)"),
                       On(kCollision, 0, R"(
                           show_debug_message("landed " + string(round(y)) + " " + string(round(image_angle)) + " " + string(phy_collision_points > 0));
                           game_end();)"),
                       On(kStep, 0, "if (y > 1000) { show_debug_message(\"lost\"); game_end(); }")}),
    };
    // The crate starts at y 300 and comes to rest near 382, a fall of 82 pixels.
    gamepack::Room room = MakeRoom("r", {Put(0, 320, "", 400), Put(1, 320, "", 300)});
    room.physics = true;
    room.gravityX = 0;
    room.gravityY = 10;
    // At 0.1 metre a pixel, gravity 10 is 100 pixels per second squared, so the fall takes about
    // 1.3 seconds.
    room.pixelToMetre = 0.1f;
    game.rooms = {room};

    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    std::vector<std::string> lines = ChosenLines(run.out, {"made ", "landed ", "lost"});
    ASSERT_EQ(lines.size(), 2u) << run.out << run.err;
    // The body is still dynamic and has mass: the fixture with the refused density was deleted
    // without being bound to it.
    EXPECT_EQ(lines[0], "made 1 1");
    // The crate's centre stops 18 pixels above the floor's centre.
    int landed = std::atoi(lines[1].c_str() + 7);
    // Floor centre 400, less its half height 10 and the crate's 8, gives 382; the tolerance allows
    // for y being rounded.
    EXPECT_NEAR(landed, 382, 1) << lines[1];
    // The search starts at 7, past "landed ", and so finds the space after y; what remains is the
    // angle, 0 for a crate lying flat, and whether there were contact points.
    EXPECT_EQ(lines[1].substr(lines[1].find(' ', 7)), " 0 1");
    // Each refusal is reported on the console; none stops the game.
    for (const char* report : {"the gravity is not a finite acceleration", "the body position is not a finite",
                               "the velocity is not a finite speed", "the force or impulse is not a finite",
                               "the world scale is not a positive", "the density is negative"})
        EXPECT_NE(run.out.find(report), std::string::npos) << report << "\n" << run.out;
}

// A bob swings on a rope from a post while a block of liquid falls onto the floor; the bob leaves the
// game with its rope (under the sanitizers: nothing left behind), and the liquid is drawn every frame.
TEST(PhysicsScenario, ARopePendulumAndLiquidOnTheFloor) {
    gamepack::GameWriter game;
    gamepack::Sprite sprite;
    sprite.name = "spr";
    sprite.frames.push_back(gamepack::Image::Filled(4, 4, 0xFF0000FF));
    game.sprites = {sprite};
    // The anchors (320,100) and (360,130) are 40 and 30 apart, so the rope of length 50 starts
    // taut, and 50.5 leaves half a pixel of stretch. Getting left of x 300 from 360 proves a swing
    // past the post. The bob reads the joint before destroying itself at step 90; the controller
    // plays on to step 95, so some steps run without bob and rope.
    game.objects = {
        PhysicsObject("post", 2, 2, 0, {}),
        PhysicsObject("bob", 4, 4, 1,
                      {On(kCreate, 0, "longest = 0; leftmost = x; t = 0;"),
                       On(kStep, 0, R"(
                           longest = max(longest, point_distance(x, y, 320, 100));
                           leftmost = min(leftmost, x);
                           t += 1;
                           if (t == 90) {
                               show_debug_message("rope " + string(longest < 50.5) + " " + string(leftmost < 300) + " " + string(physics_joint_get_value(global.rope, 22)));
                               instance_destroy();
                           })")}),
        PhysicsObject("floor", 200, 10, 0, {}),
        Obj("controller",
            {On(kCreate, 0, R"(
                 global.rope = physics_joint_rope_create(0, 1, 320, 100, 360, 130, 50, 0);
                 physics_particle_set_radius(2.5);
                 physics_particle_group_begin(0, 0, 320, 300, 0, 0, 0, 0, c_white, 1, 1, 0);
                 physics_particle_group_box(20, 10, 0);
                 group = physics_particle_group_end(0);
                 made = physics_particle_count();
                 t = 0;
                 show_debug_message("made " + string(global.rope) + " " + string(group) + " " + string(made > 50));)"),
             On(kStep, 0, R"(
                 t += 1;
                 if (t == 95) {
                     cy = physics_particle_group_get_centre_y(group);
                     show_debug_message("liquid " + string(physics_particle_count() == made) + " " + string(cy > 370 && cy < 390));
                     game_end();
                 })"),
             On(kDraw, 0, "physics_particle_draw(0, 0, 0, 0);")}),
    };
    // The controller comes last, after the post and bob that its create event ties together by
    // object index.
    gamepack::Room room =
        MakeRoom("r", {Put(0, 320, "", 100), Put(1, 360, "", 130), Put(2, 320, "", 400), Put(3, 0, "", 0)});
    room.physics = true;
    room.gravityX = 0;
    room.gravityY = 10;
    room.pixelToMetre = 0.1f;
    game.rooms = {room};

    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    std::vector<std::string> lines = ChosenLines(run.out, {"made ", "rope ", "liquid "});
    // The 5 equals the rope's 50 pixels times the 0.1 scale. The liquid line means that no
    // particle was lost and that the group's centre lies within 20 pixels above the floor's top,
    // at 400 - 10 = 390.
    EXPECT_EQ(lines, (std::vector<std::string>{"made 1 0 1", "rope 1 1 5", "liquid 1 1"})) << run.out << run.err;
}
