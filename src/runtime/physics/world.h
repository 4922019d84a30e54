// A room's physics world: the engine's wrapper over a Box2D world. It converts between the game's
// units (pixels, degrees, steps per second) and the library's (metres, radians, seconds), steps the
// library in place of the instances' ordinary motion, copies body places back to the instances,
// turns recorded contacts into collision events, hands out the 32 collision categories and draws the
// world for debugging.
//
// The library ends the process on a failed check, so nothing reaches it unchecked: every real is
// finite and within the limits below, every shape is sound. A refused input is reported the way the
// library's own failed checks would be (Physics_Refuse) and changes nothing.
//
// The world owns its bodies and joints (each record keeps its world and is destroyed through it) and
// its liquid particles.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <box2d/box2d.h>

class CInstance;
class CPhysicsObject;
class CPhysicsFixture;
class CPhysicsJoint;
class CParticleSystem;
struct PhysicsBoundFixture;
enum class PhysicsJointKind : int;

constexpr float kPhysicsPi = 3.1415927410125732f;
constexpr int kPhysicsCategorySlots = 32;
constexpr int kPhysicsMaxManifolds = 8;

// What may reach the library. Lengths in metres, also speeds (m/s), accelerations (m/s^2) and angles
// (radians); amounts are forces, impulses, torques, masses, inertia, densities, friction, restitution
// and damping.
constexpr double kPhysicsMaxLength = 1e6;
constexpr double kPhysicsMaxAmount = 1e9;
constexpr int kPhysicsMaxUpdateSpeed = 100000;
constexpr int kPhysicsMaxIterations = 255;
// A game step never runs more library steps than this, whatever the room speed.
constexpr int kPhysicsMaxSubSteps = 1000;

// What the refusals of material and body settings say.
constexpr const char* kPhysicsBadDensity = "Physics: the density is negative or not a finite amount within range";
constexpr const char* kPhysicsBadFriction = "Physics: the friction is negative or not a finite amount within range";
constexpr const char* kPhysicsBadRestitution = "Physics: the restitution is not a finite amount within range";
constexpr const char* kPhysicsBadDamping = "Physics: the damping is negative or not a finite amount within range";

// Reports a refused input in the form of the library's failed checks ("<what> "): through the error
// report (not fatal) when debugging is on, else on the console. Answers false.
bool Physics_Refuse(const char* what);
// Debugging on (-debug, or Debug=1 in the options file): refusals go to the error report.
void Physics_SetAssertReports(bool toErrorReport);
inline bool Physics_Within(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }
// v within the limit, else the refusal naming it.
bool Physics_Check(double v, double limit, const char* what);
// An amount of 0 or more within range, else the refusal naming it.
bool Physics_CheckNonNegative(double v, const char* what);

// The drawing the debug views use, in room pixels; the colour has red in the low byte. Null members
// draw nothing.
struct PhysicsDrawHooks {
    void (*setColour)(uint32_t colour) = nullptr;
    void (*line)(float x1, float y1, float x2, float y2) = nullptr;
    void (*triangle)(float x1, float y1, float x2, float y2, float x3, float y3, bool outline) = nullptr;
    void (*ellipse)(float x1, float y1, float x2, float y2, bool outline) = nullptr;
};
void Physics_SetDrawHooks(const PhysicsDrawHooks& hooks);
const PhysicsDrawHooks& Physics_DrawHooks();

// Sees the time of every library step (tests and measurements); null for none.
void Physics_SetStepObserver(void (*observer)(float timeStep));

// One touching pair of bound fixtures in one game step, with a part per library step that touched.
struct PhysicsContactPart {
    int points = 0;
    float normalX = 0, normalY = 0; // from A to B
    float x[2] = {0, 0}, y[2] = {0, 0};
};
struct PhysicsContact {
    PhysicsBoundFixture* a = nullptr; // null once removed
    PhysicsBoundFixture* b = nullptr;
    int count = 0;
    PhysicsContactPart parts[kPhysicsMaxManifolds];
};

struct PhysicsCategorySlot {
    int object = -1; // -1: free
    uint32_t category = 0, mask = 0;
};

class CPhysicsWorld {
public:
    // Gravity (0, 10), 10 iterations.
    CPhysicsWorld(float scale, int updateSpeed);
    // A room copied from another: its settings and current gravity, no bodies.
    explicit CPhysicsWorld(const CPhysicsWorld& source);
    CPhysicsWorld& operator=(const CPhysicsWorld&) = delete;
    // Frees every body record and clears its instance's pointer.
    ~CPhysicsWorld();

    // One game step: paths, then the library steps, then instance places and collision events.
    void Step(int roomSpeed, bool paths);

    // A scale the world can use: positive, finite, with a finite inverse; reports when not.
    static bool ScaleIsSound(float scale);
    // Setters that check their input; false (after the report) when refused.
    bool SetScale(float scale);
    bool SetUpdateSpeed(int speed);
    bool SetIterations(int count);
    bool SetGravity(float x, float y); // m/s^2; non-zero wakes every sleeping dynamic body
    void SetPaused(bool paused) { m_paused = paused; }

    float Scale() const { return m_scale; }
    float InverseScale() const { return m_inverseScale; } // pixels per metre, in single precision
    int UpdateSpeed() const { return m_updateSpeed; }
    int Iterations() const { return m_iterations; }
    bool Paused() const { return m_paused; }
    b2Vec2 Gravity() const { return m_world->GetGravity(); }
    b2World* Library() { return m_world; }

    // Debug view of the whole world; the script's flags (1 shapes, 2 joints, 4 centres of mass,
    // 8 boxes, 64 pairs; 16 and 32 draw nothing).
    void DrawDebug(uint32_t flags);

    // --- collision categories ---
    // The slot for the object's fixtures, or -1 (no partner, or no free slot).
    int CategoryForObject(int objectIndex);
    const PhysicsCategorySlot& Slot(int i) const { return m_slots[i]; }
    // Every body with a category takes its slot's bits.
    void RefreshFilters();

    // --- bodies ---
    // Binds the prototype to the instance, making its body on the first binding; offsets in pixels.
    // The bind index, or -1 when nothing was bound.
    int BindFixture(const CPhysicsFixture& fixture, CInstance* inst, float offsetX, float offsetY);
    // Destroys the body, its joints and its record; the instance loses its pointer.
    void DestroyBody(CPhysicsObject* body);
    // Whether some fixture of the instance's body placed at (x, y) metres turned by angle radians
    // overlaps some fixture of the other's body where it is. Each fixture counts with its first
    // part (a chain with its first segment). False when either has no body.
    bool TestOverlap(const CInstance* inst, const CInstance* other, float x, float y, float angle) const;

    // --- joints (joint.cpp) ---
    // Anchors in room pixels, angles in radians unless degrees are named. Each wakes both bodies and
    // answers the new joint's id, or -1 when refused (reported): the bodies must be two different
    // bodies of this world, and every value one the library can take.
    int CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by, bool collide);
    int CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by, float maxLength,
                        bool collide);
    int CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float lower, float upper, bool limit,
                            float maxTorque, float speed, bool motor, bool collide);
    // The axis as given (not scaled); the translation limits in pixels.
    int CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY,
                             float lower, float upper, bool limit, float maxForce, float speed, bool motor, bool collide);
    // The ground anchors in pixels; the body anchors in metres in each body's own frame.
    int CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, float groundAX, float groundAY, float groundBX,
                          float groundBY, float localAX, float localAY, float localBX, float localBY, float ratio,
                          bool collide);
    int CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX, float axisY, bool motor,
                         float maxTorque, float speed, float frequency, float dampingRatio, bool collide);
    int CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float referenceDegrees, float frequency,
                        float dampingRatio, bool collide);
    int CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float maxForce, float maxTorque,
                            bool collide);
    // -1 without a report unless both joints are revolute or prismatic.
    int CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* first, CPhysicsJoint* second, float ratio);
    // Deletes every joint attached to the body through its record (gear joints first).
    void DeleteJointsOf(b2Body* body);

    // --- liquid particles (particles.cpp) ---
    CParticleSystem& Particles() { return *m_particles; }
    const CParticleSystem& Particles() const { return *m_particles; }

    // --- contacts ---
    void RecordContact(b2Contact* contact);
    // Adds a library step's touch of the pair to its record of this step (a new record for a new
    // pair); a ninth touch of one pair is dropped with a warning.
    void AddContact(PhysicsBoundFixture* a, PhysicsBoundFixture* b, const PhysicsContactPart& part);
    // Raises the collision events of every record, the last recorded first, and empties the records.
    // Only fixture pairs are recorded: a particle touching a body raises no event.
    void DispatchCollisions();
    // Recorded pairs naming the fixture lose it (their events are skipped).
    void ForgetFixture(const PhysicsBoundFixture* fixture);
    // Queries of the contact whose collision events are running, for one of its two instances.
    int ContactPointCount(const CInstance* inst) const;
    bool GetContactPoint(const CInstance* inst, int index, float* x, float* y) const;
    bool GetContactNormal(const CInstance* inst, int index, float* x, float* y) const;
    int RecordedContacts() const { return static_cast<int>(m_contacts.size()); }

private:
    class ContactListener : public b2ContactListener {
    public:
        explicit ContactListener(CPhysicsWorld* world) : m_owner(world) {}
        void BeginContact(b2Contact* contact) override;
        void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;

    private:
        CPhysicsWorld* m_owner;
    };
    // Compares the engine's 32-bit category and mask words kept with each bound fixture.
    class ContactFilter : public b2ContactFilter {
    public:
        bool ShouldCollide(b2Fixture* a, b2Fixture* b) override;
    };
    // A joint the library destroys with a body loses its record here. The engine deletes a body's
    // joints itself first, so this is a safety net.
    class DestructionListener : public b2DestructionListener {
    public:
        void SayGoodbye(b2Joint* joint) override;
        void SayGoodbye(b2Fixture*) override {}
    };
    class DebugRender;
    struct CurrentContact {
        const PhysicsContact* record;
        const CInstance* a;
        const CInstance* b;
    };

    void SetUp(float scale, int updateSpeed, int iterations);
    void AdvancePaths();
    void RememberPositions();
    void UpdateInstances();
    bool SameInstance(const CInstance* inst) const;
    // The part of the running contact that holds point index, for one of its instances; null when none.
    const PhysicsContactPart* PartForPoint(const CInstance* inst, int index, int* point) const;
    int AssignCategory(int owner);
    bool JointBodiesSound(const CPhysicsObject* a, const CPhysicsObject* b) const;
    // (x, y) pixels in metres, checked.
    bool ScaledPoint(float x, float y, b2Vec2* out, const char* what) const;
    int AddJoint(b2JointDef* def, PhysicsJointKind kind, float frequency, float dampingRatio);

    b2World* m_world = nullptr;
    ContactListener m_listener{this};
    ContactFilter m_filter;
    DestructionListener m_destruction;
    DebugRender* m_debug = nullptr;
    std::unique_ptr<CParticleSystem> m_particles;
    std::vector<PhysicsContact> m_contacts;
    const CurrentContact* m_current = nullptr;
    int m_updateSpeed = 0;
    int m_iterations = 10;
    float m_scale = 0.1f;
    float m_inverseScale = 10.0f;
    bool m_paused = false;
    PhysicsCategorySlot m_slots[kPhysicsCategorySlots];
};
