// The liquid particles of a physics world: a layer of our own beside the library. Its results through
// the script interface are exact (indices, counts, group slots, data bytes, vertices); its motion is
// a simple, stable liquid: gravity, a push between particles that come closer than a diameter, damping
// of their approach, and push-out from the world's fixtures.
//
// Particles live in one store in index order. A group is a run of consecutive indices; groups are
// addressed by slot, and the slot table grows from n to (3n + 3) / 2 slots when no slot is free.
// Destroying particles only marks them (flag 2); the store is compacted at the start of the next
// world step, when the indices after each destroyed particle shift down and groups left empty are
// destroyed with their slots emptied. Units are the library's: metres, radians, seconds.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <box2d/box2d.h>

class IBuffer;

// Particle flags the motion looks at; the others are kept as given.
constexpr uint32_t kParticleZombie = 2;   // destroyed at the next step
constexpr uint32_t kParticleWall = 4;     // never moves
constexpr uint32_t kParticleViscous = 32; // shares its neighbours' velocity
// Group flags the motion looks at.
constexpr uint32_t kParticleGroupRigid = 2; // moves as one body

// No world holds more particles than this, whatever its maximum count; a group that would pass it
// is refused.
constexpr int kParticleCap = 100000;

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

    // One step of dt seconds after the library's step of the world: compacts, then moves.
    void Step(float dt, b2World* world);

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
    // pixelsPerMetre; then puts the buffer's position back. Nothing for a range outside the store.
    void WriteData(IBuffer* buffer, uint32_t dataFlags, int first, int end, float pixelsPerMetre) const;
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

    // A sub-step of dt seconds in a world step of stepDt.
    void SubStep(float dt, float stepDt, b2World* world);
    void FindPairs();
    void FindFixtureContacts(b2World* world);
    // The change of a particle's sliding speed along a fixture that stopped `stopped` of its speed
    // into it.
    static b2Vec2 Friction(const b2Vec2& relative, const b2Vec2& normal, float stopped);
    // A dynamic body takes the impulse; others nothing.
    static void Push(b2Fixture* fixture, const b2Vec2& impulse, const b2Vec2& point);
    // Keeps every particle a radius clear of the fixtures, stopping moves that cross one.
    void Collide(float dt, b2World* world, const std::vector<b2Vec2>& before);
    void MoveRigidGroups(float dt, const std::vector<b2Vec2>& before);
    float Diameter() const { return 2 * m_radius; }

    std::vector<b2Vec2> m_position, m_velocity;
    std::vector<uint32_t> m_flags;
    std::vector<ParticleColour> m_colour;
    std::vector<int32_t> m_userData;
    std::vector<ParticleGroup*> m_groupOf;
    std::vector<std::unique_ptr<ParticleGroup>> m_groups;
    std::vector<ParticleGroup*> m_slots;
    std::vector<Pair> m_pairs;
    std::vector<FixtureContact> m_fixtureContacts;
    ParticleGroupDef m_pending;
    ParticleShape m_pendingShape;
    bool m_anyDestroyed = false;

    int m_maxCount = 0; // 0: no maximum below the cap
    float m_radius = kParticleDefaultRadius;
    float m_density = kParticleDefaultDensity;
    float m_damping = kParticleDefaultDamping;
    float m_gravityScale = kParticleDefaultGravityScale;
};
