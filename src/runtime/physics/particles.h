// The liquid and soft-body particles of a physics world: a layer of our own beside the library.
// Its results through the script interface are exact (indices, counts, group slots, data bytes,
// vertices). Its motion is a position-based particle fluid: neighbouring pairs found on a grid, a
// pressure from each particle's weight (the sum of its pairs' closeness), damping, and per-flag
// passes (viscous, powder, tensile, elastic, spring, solid groups, colour mixing, static pressure,
// repulsive, barrier, wall, zombie). Particles and fixtures push each other apart.
//
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include <box2d/box2d.h>

class IBuffer;

// Particle flags the motion looks at; the others are kept as given.
constexpr uint32_t kParticleZombie = 2;              // destroyed at the next step
constexpr uint32_t kParticleWall = 4;                // never moves
constexpr uint32_t kParticleSpring = 8;              // held to its group neighbours' distances
constexpr uint32_t kParticleElastic = 16;            // held to its group's shape, turning with it
constexpr uint32_t kParticleViscous = 32;            // shares its neighbours' velocity
constexpr uint32_t kParticlePowder = 64;             // granular: pushes apart, sticks to nothing
constexpr uint32_t kParticleTensile = 128;           // surface tension holds drops together
constexpr uint32_t kParticleColourMixing = 256;      // colour moves toward its neighbours'
constexpr uint32_t kParticleBarrier = 1024;          // others do not pass between barrier neighbours
constexpr uint32_t kParticleStaticPressure = 2048;   // pressure relaxed to hold a resting column
constexpr uint32_t kParticleRepulsive = 8192;        // pushes away particles of other groups
constexpr uint32_t kParticleFixtureContacts = 16384; // a flag a game may set and read; raises no event
// Group flags the motion looks at.
constexpr uint32_t kParticleGroupSolid = 1; // other groups do not pass into it
constexpr uint32_t kParticleGroupRigid = 2; // moves as one body

// Particles of a group stand this many diameters apart.
constexpr float kParticleStride = 0.75f;
// Joined groups are bonded between particles closer than this many diameters across the seam: a
// lattice point's diagonal neighbours (1.06) and a little more, not those two steps away (1.5).
constexpr float kSeamReach = 1.4f;
// A particle at the seam is bonded to at most this many of its nearest neighbours there, as a
// lattice point is to its eight: groups joined where they overlap make a bounded set of bonds.
constexpr int kSeamNeighbours = 8;

// The column (or row) of a coordinate on a grid of square cells of the size, counted from 0 at the
// origin: floor(v / size) while that lies within 2^62. Farther out (and for the infinities and NaN)
// no two different floats lie within a cell of each other, so each float value there has a cell of
// its own, neither equal nor next to any other cell. Every float maps to a cell.
int64_t Particle_Cell(float v, float size);
// Both coordinates finite: a particle anywhere else is near nothing.
inline bool Particle_Finite(const b2Vec2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// No world holds more particles than this, whatever its maximum count; a group that would pass it
// is refused.
constexpr int kParticleCap = 100000;
// What one particle holds, counted in the particle memory that every world and particle system share
// (foundation/memory_budget.h): its arrays, its share of the neighbour pairs and a step's scratch,
// and room for the arrays' growth. The bonds (springs and triads) count apart, by the room their
// lists hold. Past that memory a group, a join or a single particle is refused whole.
constexpr int64_t kParticleLiquidBytes = 512;

// Settings of a new system.
constexpr float kParticleDefaultRadius = 1.0f;
constexpr float kParticleDefaultDensity = 1.0f;
constexpr float kParticleDefaultDamping = 1.0f;
constexpr float kParticleDefaultGravityScale = 1.0f;

// Colour bytes; scripts give red in the low byte of a colour and alpha as a fraction.
struct ParticleColour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};
// The alpha byte is the fraction times 255, truncated (and kept within a byte).
ParticleColour Particle_Colour(uint32_t colour, double alpha);

// A shape that fills a group or selects particles to destroy.
enum class ParticleShapeKind { None, Circle, Box, Polygon };
struct ParticleShape {
    ParticleShapeKind kind = ParticleShapeKind::None;
    float radius = 0;
    float halfWidth = 0, halfHeight = 0;
    std::vector<b2Vec2> points; // polygon corners, at most 8

    // Turns the polygon's points into their convex hull; false when fewer than 3 corners remain.
    bool MakeHull();
    // A point in the shape's own frame.
    bool Contains(const b2Vec2& p) const;
    void Bounds(b2Vec2* lower, b2Vec2* upper) const;
};
constexpr int kParticlePolygonMaxPoints = 8;

// The definition the next group is made from.
struct ParticleGroupDef {
    uint32_t flags = 0, groupFlags = 0;
    b2Vec2 position{0, 0};
    float angle = 0;
    b2Vec2 velocity{0, 0};
    float angularVelocity = 0;
    ParticleColour colour;
    float strength = 1;
    int32_t userData = 0;
    bool destroyAutomatically = true;
};

// A spring between two particles at their distance when the group was made.
struct ParticleSpring {
    int a, b;
    float strength, rest;
};
// Three particles held to their shape when the group was made: their offsets from its middle.
struct ParticleTriad {
    int a, b, c;
    float strength;
    b2Vec2 pa, pb, pc;
};

struct ParticleGroup {
    int first = 0, count = 0;
    uint32_t groupFlags = 0;
    float strength = 1;
    int32_t userData = 0;
    bool destroyAutomatically = true;
    b2Vec2 position{0, 0}; // moved and turned only by a rigid group's motion
    float angle = 0;
};

// A sprite frame as particle quads: the corners about the particle in pixels, the texture
// rectangle and the depth.
struct ParticleQuadFrame {
    float left = 0, top = 0, right = 0, bottom = 0;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    float depth = 0;
};
// The batcher's 24-byte vertex: position, ARGB colour, texture coordinates.
struct ParticleVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(ParticleVertex) == 24, "the batcher's vertex");

class CParticleSystem {
public:
    CParticleSystem();
    ~CParticleSystem();
    CParticleSystem(const CParticleSystem&) = delete;
    CParticleSystem& operator=(const CParticleSystem&) = delete;

    // One step of dt seconds after the library's step of the world: compacts, then moves in the
    // world's iterations as sub-steps (1 to 8).
    void Step(float dt, b2World* world, int iterations);
    // The fixture children the last step looked at, over all its particles' queries: what its tests
    // against fixtures cost.
    size_t FixtureLooks() const { return m_looks; }
    size_t SpringCount() const { return m_springs.size(); }
    size_t TriadCount() const { return m_triads.size(); }

    // --- particles ---
    int Count() const { return static_cast<int>(m_position.size()); }
    // The new particle's index, or -1 when the system is full.
    int CreateParticle(uint32_t flags, const b2Vec2& position, const b2Vec2& velocity, ParticleColour colour,
                       int32_t userData);
    // Marks the particle destroyed (nothing for an index outside the store).
    void DestroyParticle(int index);
    // Marks every live particle inside the shape placed by xf; answers how many.
    int DestroyInShape(const ParticleShape& shape, const b2Transform& xf);
    void SetFlags(int index, uint32_t flags);
    // Every particle whose user data is the category (every particle for category 0).
    void SetCategoryFlags(int32_t category, uint32_t flags);
    const b2Vec2& Position(int i) const { return m_position[i]; }
    const b2Vec2& Velocity(int i) const { return m_velocity[i]; }
    uint32_t Flags(int i) const { return m_flags[i]; }
    ParticleColour Colour(int i) const { return m_colour[i]; }
    int32_t UserData(int i) const { return m_userData[i]; }

    // --- groups ---
    ParticleGroupDef& Pending() { return m_pending; }
    const ParticleShape& PendingShape() const { return m_pendingShape; }
    void SetPendingCircle(float radius);
    void SetPendingBox(float halfWidth, float halfHeight);
    void SetPendingPolygon();
    // Appends to a pending polygon of fewer than 8 points; false otherwise.
    bool AddPendingPoint(const b2Vec2& p);
    // Makes a group from the pending definition and shape, filling the shape on a lattice of 0.75
    // diameters, and puts it in a slot. The slot, or -1 (reported) for a polygon of fewer than three
    // corners or a group that would pass the particle cap.
    int EndGroup();
    // B's particles join A and B's slot empties; nothing unless both slots hold different groups.
    void JoinGroups(int a, int b);
    // Marks the group's particles destroyed and empties its slot.
    void DeleteGroup(int slot);
    // The group in the slot, or null.
    const ParticleGroup* Group(int slot) const;
    ParticleGroup* Group(int slot);
    int SlotCount() const { return static_cast<int>(m_slots.size()); }
    float GroupMass(int slot) const;
    float GroupInertia(int slot) const;
    b2Vec2 GroupCentre(int slot) const;
    b2Vec2 GroupVelocity(int slot) const;
    float GroupAngularVelocity(int slot) const;

    // --- settings ---
    int MaxCount() const { return m_maxCount; }
    float Radius() const { return m_radius; }
    float Density() const { return m_density; }
    float Damping() const { return m_damping; }
    float GravityScale() const { return m_gravityScale; }
    // Refused (reported, false) values: a maximum below 0 or below the particles there are, a radius
    // that is not above 0, a negative density or damping, anything not finite.
    bool SetMaxCount(int count);
    bool SetRadius(float radius);
    bool SetDensity(float density);
    bool SetDamping(float damping);
    bool SetGravityScale(float scale);
    // A particle's mass: density times the lattice spacing squared.
    float ParticleMass() const;

    // --- data and drawing ---
    // Writes particles first <= i < end through the buffer's own writes, the parts chosen by the data
    // flags (1 flags, 2 position, 4 velocity, 8 colour, 16 user data), positions and velocities times
    // pixelsPerMetre; then puts the buffer's position back. Nothing for a range outside the store
    // (64-bit ends: one particle's range is index, index + 1 for any int index).
    void WriteData(IBuffer* buffer, uint32_t dataFlags, int64_t first, int64_t end, float pixelsPerMetre) const;
    // The particles drawn for the mask and category: flags 0 or sharing a bit with the mask, user data
    // equal to the category (any for 0), in index order.
    std::vector<int> Drawn(uint32_t mask, int32_t category) const;
    // The colour a particle is drawn in: its alpha byte over 255 in whole numbers, so anything below
    // 255 draws transparent.
    uint32_t DrawColour(int index) const;
    // Six vertices per particle (top-left, top-right, bottom-right, bottom-right, bottom-left,
    // top-left), the corners turned by angle radians from 0.001 on, at the particle in pixels.
    void WriteQuads(ParticleVertex* out, const int* indices, int count, const ParticleQuadFrame& frame,
                    float pixelsPerMetre, float angle, bool ownColour, uint32_t colour) const;

private:
    struct Pair {
        int a, b;
        float weight; // 1 - distance / diameter
        b2Vec2 normal; // from a to b
    };

    int Append(uint32_t flags, const b2Vec2& position, const b2Vec2& velocity, ParticleColour colour,
               int32_t userData, ParticleGroup* group);
    bool Full() const;
    // Counts the particles and the bond lists' room there are now in the particle memory.
    void Settle();
    // Why MakeRoom refused: the particle memory's limit, or the system's own refusal of memory.
    enum class Refusal { None, Limit, Memory };
    // Room for that many more particles and bonds, within the particle memory and from the system,
    // before anything is added; what refused, if anything (nothing reported).
    Refusal MakeRoom(size_t particles, size_t springs, size_t triads);
    // Reports a refusal for what was asked (the particle group, ...); false.
    static bool Report(Refusal refusal, const char* what);
    // Drops the destroyed particles, keeps every group's run, destroys emptied groups.
    void Compact();
    // Every group's first index and count from the particles' group pointers.
    void RecountGroups();
    // Moves the particles of the listed groups, in that order, to the end of the store.
    void MoveToEnd(const std::vector<ParticleGroup*>& groups);
    int SlotOf(const ParticleGroup* group) const;
    struct FixtureContact {
        int index;
        b2Fixture* fixture;
        float weight;  // 1 - distance from the surface / diameter
        b2Vec2 normal; // out of the fixture
    };

    // Reorders every per-particle array (new index n takes old index order[n]) and the bonds; when an
    // allocation fails nothing has changed.
    void Permute(const std::vector<int>& order);
    struct Bonds {
        std::vector<ParticleSpring> springs;
        std::vector<ParticleTriad> triads;
    };
    // Springs and triads of a new group from its lattice cells and the places of its particles (the
    // first at index first), for its spring and elastic particles.
    static void Bond(int first, const std::vector<std::pair<int, int>>& cell, const std::vector<b2Vec2>& place,
                     uint32_t flags, float strength, Bonds* out);
    // Springs and triads across the seam of two groups about to be joined, as a new group's: each
    // particle of b within the seam's reach of a's is bonded to its nearest neighbours there.
    void BondSeam(const ParticleGroup& a, const ParticleGroup& b, float strength, Bonds* out) const;
    // Adds the bonds, for which MakeRoom made room.
    void TakeBonds(const Bonds& bonds);

    // --- the solver (particle_solver.cpp) ---
    void SubStep(float dt, b2World* world);
    void FindPairs();
    void FindFixtureContacts();
    // The fixture children near the particles when they are few, or the turn to blocks.
    void GatherFixtures();
    struct NearBlock;
    // The block of fixture children that answers particle i's queries inside the box, made now when
    // this step has not made it yet; null where no block serves (a box too wide or too far out).
    const NearBlock* BlockFor(const b2AABB& box, int i);
    const NearBlock* FindBlock(const b2AABB& box);
    void BuildBlock(NearBlock* block, int64_t column, int64_t row);
    // The cells of a block's grid that a box covers, clamped to the grid.
    void GridRange(const NearBlock& block, const b2AABB& box, int* x0, int* y0, int* x1, int* y1) const;
    // The fixture children whose bounds overlap particle i's box, each once, into m_nearCandidates.
    void GatherNear(const b2AABB& box, int i);
    // Adds the children the world's broad phase finds overlapping the box to m_nearCandidates.
    void QueryWorld(const b2AABB& box);
    // No fixture child within two diameters of particle i at p.
    bool ClearOfFixtures(const b2Vec2& p, int i);
    // Visits each fixture of m_nearCandidates once, with where p lies against the nearest of its
    // children there (see Surface): a chain's segments meet a particle as one surface.
    template <typename Visit> void NearestSurfaces(const b2Vec2& p, const b2Vec2& from, Visit visit);
    void ComputeDepth();
    // A pair pass over every pair whose flags (either particle's) share a bit with the mask.
    template <typename Pass> void EachPair(uint32_t mask, Pass pass);
    void SolveStaticPressure(float pressurePerWeight, float maxPressure);
    void SolvePressure(float dt);
    void SolveDamping(float dt);
    void SolveViscous();
    void SolveRepulsive(float critical);
    void SolvePowder(float critical);
    void SolveTensile(float critical);
    void SolveSolid(float dt);
    void SolveColourMixing();
    void SolveElastic(float dt);
    void SolveSpring(float dt);
    void SolveBarrier(float dt);
    // The change of a particle's sliding speed along a fixture that stopped `stopped` of its speed
    // into it.
    static b2Vec2 Friction(const b2Vec2& relative, const b2Vec2& normal, float stopped);
    // A dynamic body takes the impulse; others nothing.
    static void Push(b2Fixture* fixture, const b2Vec2& impulse, const b2Vec2& point);
    // Keeps every particle a radius clear of the fixtures, stopping moves that cross one.
    void Collide(const std::vector<b2Vec2>& before);
    void MoveRigidGroups(float dt, const std::vector<b2Vec2>& before);
    float Diameter() const { return 2 * m_radius; }
    // The mean of one of the per-particle arrays over a group (zero for an empty or unknown group).
    b2Vec2 GroupMean(int slot, const std::vector<b2Vec2>& values) const;

    std::vector<b2Vec2> m_position, m_velocity;
    std::vector<uint32_t> m_flags;
    std::vector<ParticleColour> m_colour;
    std::vector<int32_t> m_userData;
    std::vector<ParticleGroup*> m_groupOf;
    std::vector<std::unique_ptr<ParticleGroup>> m_groups;
    std::vector<ParticleGroup*> m_slots;
    std::vector<Pair> m_pairs;
    std::vector<FixtureContact> m_fixtureContacts;
    std::vector<ParticleSpring> m_springs;
    std::vector<ParticleTriad> m_triads;
    // Scratch of a sub-step, per particle.
    std::vector<float> m_weight, m_pressure, m_staticPressure, m_depth, m_scratch;
    std::vector<b2Vec2> m_normalSum, m_before;
    // The pair search: the particles' rows and columns of cells a diameter wide, then their keys.
    std::vector<std::pair<int64_t, int64_t>> m_cells;
    std::vector<std::pair<uint64_t, int>> m_keys;
    std::vector<int> m_sortOrder; // every particle, in the order of the last search's keys
    // A child of a fixture (a segment of a chain, the whole of other shapes) near the particles.
    struct NearChild {
        b2Fixture* fixture;
        int32 child;
        b2AABB box;
    };
    // The fixture children near the particles are gathered block by block: a block is a square of
    // cells a diameter wide on the absolute grid, made the first time in a step that a query falls in
    // it, so that particles far apart cost a block each, never a grid over the distance between them.
    // A block answers the query boxes inside its box (the block and a margin). Its children are
    // m_near[firstChild, endChild). Where they are many they are binned on the block's grid, each
    // cell's from m_gridStart[grid + cell] in m_gridItems, with those too large to bin in
    // m_gridLarge[firstLarge, endLarge); a child met in several cells of one query is visited once,
    // by its stamp.
    struct NearBlock {
        b2AABB core; // the block itself, its lower edges in and upper out: it answers the queries
        b2AABB box;  // centred in it that lie inside its box, the block and its margin
        b2Vec2 inverse; // cells per metre
        int firstChild, endChild;
        int grid; // its first cell in m_gridStart and m_gridCrowded; -1: few children, tested directly
        int firstLarge, endLarge;
    };
    struct BlockHash {
        size_t operator()(const std::pair<int64_t, int64_t>& k) const {
            return std::hash<uint64_t>()(uint64_t(k.first) * 0x9E3779B97F4A7C15ull ^ uint64_t(k.second));
        }
    };
    b2World* m_world = nullptr; // of the step under way
    // Few children near the particles: all in m_near, tested directly, while the particles stay in
    // the region they were gathered for (m_nearValid: in this step). Else blocks, for the whole step.
    bool m_nearIsShort = true;
    bool m_nearValid = false;
    b2AABB m_nearRegion{};
    std::vector<NearBlock> m_blocks;
    std::unordered_map<std::pair<int64_t, int64_t>, int, BlockHash> m_blockAt; // row and column: block
    int m_lastBlock = -1;           // the block that answered the last query
    std::vector<int> m_blockHint;    // per particle: the block of its last query, perhaps of a past step
    std::vector<NearChild> m_near, m_nearCandidates;
    std::vector<char> m_nothingNear; // per particle: no fixture child within two diameters
    std::vector<int> m_gridStart, m_gridItems, m_gridLarge, m_gridRun;
    std::vector<char> m_gridCrowded; // cells with a child within two diameters (or so) of them
    std::vector<uint32_t> m_nearStamp;
    uint32_t m_queryStamp = 0;
    size_t m_looks = 0;
    uint32_t m_allFlags = 0;
    ParticleGroupDef m_pending;
    ParticleShape m_pendingShape;
    bool m_anyDestroyed = false;
    int64_t m_held = 0;           // bytes counted in the particle memory
    bool m_refusalLogged = false; // a single particle was refused for memory, none made since
    bool m_stepRefused = false;   // a step found no memory, none has moved since

    int m_maxCount = 0; // 0: no maximum below the cap
    float m_radius = kParticleDefaultRadius;
    float m_density = kParticleDefaultDensity;
    float m_damping = kParticleDefaultDamping;
    float m_gravityScale = kParticleDefaultGravityScale;
};
