// A dam break in a world's particle layer: a square block of water particles released at one end of
// a tank, stepped at 60 world steps per second. The tank's floor is one box, or (second argument
// "terrain") a chain of 1,000 segments rolling gently along the same line, the common ground of
// games. A third argument "stray" adds one particle far from the others, at (-999000, -999000): a drop
// that fell off the level. Prints the particles, the floor and the milliseconds per world step.
//
// "liquid_bench join <blocks> <count>" stacks that many elastic blocks of about count particles each
// in the tank on a box floor, each a tenth of a lattice step beside the last, and joins them all into
// the first: it prints the particles, the bonds, the time of the joins and the milliseconds per world
// step. "stack" in place of "join" leaves the blocks unjoined, the same particles overlapping as much:
// what the join adds is the difference. bench/liquid/run runs every row.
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

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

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

// The tank for a square block of about `wanted` particles: its half size and where it stands.
struct Tank {
    float half, side, width, height;
};

Tank MakeTank(CPhysicsWorld& world, int wanted, bool terrain) {
    // A square of (2m + 1)^2 lattice points near the count asked for; the tank 4 sides wide, 2 high.
    float stride = kParticleStride * 2 * kRadius;
    int m = static_cast<int>(std::lround((std::sqrt(static_cast<double>(wanted)) - 1) / 2));
    Tank t;
    t.half = (m + 0.01f) * stride;
    t.side = 2 * t.half + 2 * kRadius;
    t.width = 4 * t.side;
    t.height = 2 * t.side;
    b2World* library = world.Library();
    if (terrain)
        Terrain(library, t.width, t.height);
    else
        Wall(library, t.width / 2, t.height + 0.5f, t.width / 2 + 1, 0.5f);
    Wall(library, -0.5f, t.height / 2, 0.5f, t.height / 2 + 1);
    Wall(library, t.width + 0.5f, t.height / 2, 0.5f, t.height / 2 + 1);
    return t;
}

int Block(CParticleSystem& ps, const Tank& t, float dx, uint32_t flags) {
    ps.Pending() = ParticleGroupDef();
    ps.Pending().flags = flags;
    ps.Pending().position.Set(t.side / 2 + dx, t.height - t.side / 2 + dx);
    ps.SetPendingBox(t.half, t.half);
    return ps.EndGroup();
}

double TimeSteps(CPhysicsWorld& world) {
    for (int i = 0; i < kWarmSteps; ++i) world.Step(60, false);
    auto start = Clock::now();
    for (int i = 0; i < kTimedSteps; ++i) world.Step(60, false);
    return Milliseconds(start) / kTimedSteps;
}

} // namespace

int main(int argc, char** argv) {
    CPhysicsWorld world(0.1f, 60);
    CParticleSystem& ps = world.Particles();
    ps.SetRadius(kRadius);
    bool join = argc > 3 && std::strcmp(argv[1], "join") == 0;
    if (join || (argc > 3 && std::strcmp(argv[1], "stack") == 0)) {
        int blocks = std::atoi(argv[2]), wanted = std::atoi(argv[3]);
        Tank t = MakeTank(world, wanted, false);
        float step = 0.1f * kParticleStride * 2 * kRadius;
        std::vector<int> slots;
        for (int b = 0; b < blocks; ++b) slots.push_back(Block(ps, t, b * step, kParticleElastic));
        auto start = Clock::now();
        for (int b = 1; join && b < blocks; ++b) ps.JoinGroups(slots[0], slots[b]);
        double joining = Milliseconds(start);
        std::printf("%s of %d blocks\nparticles %d\ntriads %zu\nsprings %zu\njoin ms %.1f\nms per step %.2f\n",
                    join ? "join" : "stack", blocks, ps.Count(), ps.TriadCount(), ps.SpringCount(), joining,
                    TimeSteps(world));
        return 0;
    }
    int wanted = argc > 1 ? std::atoi(argv[1]) : 1000;
    bool terrain = argc > 2 && std::strcmp(argv[2], "terrain") == 0;
    bool stray = argc > 3 && std::strcmp(argv[3], "stray") == 0;
    Tank t = MakeTank(world, wanted, terrain);
    Block(ps, t, 0, 0);
    if (stray) ps.CreateParticle(0, b2Vec2(-999000, -999000), b2Vec2_zero, ParticleColour(), 0);
    double ms = TimeSteps(world);
    std::printf("particles %d\nfloor %s%s\nms per step %.2f\n", ps.Count(), terrain ? "terrain" : "box",
                stray ? " and a stray particle" : "", ms);
    return 0;
}
