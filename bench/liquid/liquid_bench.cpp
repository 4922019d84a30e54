// A dam break in a world's particle layer: a square block of water particles released at one end of
// a tank, stepped at 60 world steps per second. The tank's floor is one box, or (second argument
// "terrain") a chain of 1,000 segments rolling gently along the same line, the common ground of
// games. Prints the particles, the floor and the milliseconds per world step (bench/liquid/run runs
// it for 1,000, 4,000 and 16,000 particles on both floors).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/physics/particles.h"
#include "runtime/physics/world.h"

namespace {

constexpr float kRadius = 0.1f;
constexpr int kWarmSteps = 10;
constexpr int kTimedSteps = 120;
constexpr int kTerrainSegments = 1000;

void Wall(b2World* world, float x, float y, float hw, float hh) {
    b2BodyDef def;
    def.position.Set(x, y);
    b2PolygonShape box;
    box.SetAsBox(hw, hh);
    world->CreateBody(&def)->CreateFixture(&box, 0);
}

// A chain from wall to wall along the floor's top, its points a little above and below the line.
void Terrain(b2World* world, float width, float y) {
    std::vector<b2Vec2> points;
    for (int i = 0; i <= kTerrainSegments; ++i) {
        float x = -0.5f + (width + 1) * i / kTerrainSegments;
        points.emplace_back(x, y + 0.05f * std::sin(x * 1.7f) + 0.02f * std::sin(x * 7.3f));
    }
    b2ChainShape chain;
    chain.CreateChain(points.data(), static_cast<int32>(points.size()), points[0] - b2Vec2(1, 0),
                      points.back() + b2Vec2(1, 0));
    b2BodyDef def;
    world->CreateBody(&def)->CreateFixture(&chain, 0);
}

} // namespace

int main(int argc, char** argv) {
    int wanted = argc > 1 ? std::atoi(argv[1]) : 1000;
    bool terrain = argc > 2 && std::strcmp(argv[2], "terrain") == 0;
    CPhysicsWorld world(0.1f, 60);
    CParticleSystem& ps = world.Particles();
    ps.SetRadius(kRadius);
    // A square of (2m + 1)^2 lattice points near the count asked for; the tank 4 sides wide, 2 high.
    float stride = kParticleStride * 2 * kRadius;
    int m = static_cast<int>(std::lround((std::sqrt(static_cast<double>(wanted)) - 1) / 2));
    float half = (m + 0.01f) * stride, side = 2 * half + 2 * kRadius;
    float width = 4 * side, height = 2 * side;
    b2World* library = world.Library();
    if (terrain)
        Terrain(library, width, height);
    else
        Wall(library, width / 2, height + 0.5f, width / 2 + 1, 0.5f);
    Wall(library, -0.5f, height / 2, 0.5f, height / 2 + 1);
    Wall(library, width + 0.5f, height / 2, 0.5f, height / 2 + 1);
    ps.Pending() = ParticleGroupDef();
    ps.Pending().position.Set(side / 2, height - side / 2);
    ps.SetPendingBox(half, half);
    ps.EndGroup();
    for (int i = 0; i < kWarmSteps; ++i) world.Step(60, false);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kTimedSteps; ++i) world.Step(60, false);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("particles %d\nfloor %s\nms per step %.2f\n", ps.Count(), terrain ? "terrain" : "box", ms / kTimedSteps);
    return 0;
}
