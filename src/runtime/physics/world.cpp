/*
 * Wraps a Box2D world as a room's physics: pixels, degrees and room steps go in, and metres,
 * radians and seconds reach the library. Binding a fixture creates a body and a record that point
 * at each other through the body's user data, and the step, the filters and the teardown find the
 * engine's side through that link. A game step moves paths, runs the library, copies places back
 * to the instances and then dispatches the contacts recorded meanwhile. Values are checked before
 * the library sees them, since it ends the process on a failed check. The debug hooks, the step
 * observer and the refusal target are shared by all worlds.
 */
#include "runtime/physics/world.h"
#include "foundation/profile.h"

#include <cstdio>
#include <memory>

#include "foundation/console.h"
#include "runtime/event.h"
#include "runtime/instance.h"
#include "runtime/object.h"
#include "runtime/physics/body.h"
#include "runtime/physics/fixture.h"
#include "runtime/physics/joint.h"
#include "runtime/physics/particles.h"
#include "script/error.h"

namespace {

bool g_assertReports = false;
PhysicsDrawHooks g_draw;
void (*g_stepObserver)(float) = nullptr;

// Only the initial reservation; the vector grows past it when more pairs touch.
constexpr int kContactCapacity = 10;
constexpr int kDefaultIterations = 10;
constexpr float kAxisLength = 0.4000000059604645f;

// BindFixture stores the record here right after creating the body. A body without one gives null,
// which callers test for.
CPhysicsObject* RecordOf(b2Body* body) {
    return reinterpret_cast<CPhysicsObject*>(body->GetUserData().pointer);
}

// All library fixtures made from one prototype carry the same pointer, so a chain of many segments
// leads back to a single bound fixture.
PhysicsBoundFixture* WorldBoundOf(b2Fixture* fixture) {
    return reinterpret_cast<PhysicsBoundFixture*>(fixture->GetUserData().pointer);
}

// A library colour as the draw colour: each component times 256, of which the low 8 bits count.
uint32_t DebugColour(const b2Color& c) {
    auto byte = [](float v) { return static_cast<uint32_t>(static_cast<int>(v * 256.0f)) & 0xFFu; };
    // Red lands in the low byte: (0.5, 0.9, 0.25) becomes 128, 230 and 64, which is 0x40E680.
    return byte(c.r) | byte(c.g) << 8 | byte(c.b) << 16;
}

// The objects that share a collision pair with the object (the object itself for a pair with
// itself), in pair-list order.
std::vector<int> PartnersOf(int object) {
    std::vector<int> partners;
    for (const CollisionPair& pair : Object_CollisionPairs()) {
        // -1 marks a pair that does not involve the object. For object 3, the pair (3, 7) gives 7
        // and the pair (3, 3) gives 3.
        int partner = pair.a == object ? pair.b : pair.b == object ? pair.a : -1;
        if (partner != -1) partners.push_back(partner);
    }
    return partners;
}

} // namespace

// --- refusals and hooks ----------------------------------------------------------------------------

bool Physics_Refuse(const char* what) {
    // The library's failed-check form: the expression, a space, and an empty context.
    char text[1024];
    std::snprintf(text, sizeof text, "%s %s", what, "");
    if (g_assertReports)
        ReportRuntimeError(text, false);
    else
        g_MainConsole->Output("%s\n", text);
    return false;
}

void Physics_SetAssertReports(bool toErrorReport) { g_assertReports = toErrorReport; }

bool Physics_Check(double v, double limit, const char* what) {
    // The refusal runs only when the test fails, and because it answers false the whole expression
    // is the result. NaN and infinity fail Physics_Within, so they are refused too.
    return Physics_Within(v, limit) || Physics_Refuse(what);
}

bool Physics_CheckNonNegative(double v, const char* what) {
    return (Physics_Within(v, kPhysicsMaxAmount) && v >= 0) || Physics_Refuse(what);
}

// The hooks are copied, so the caller's struct need not outlive the call.
void Physics_SetDrawHooks(const PhysicsDrawHooks& hooks) { g_draw = hooks; }
const PhysicsDrawHooks& Physics_DrawHooks() { return g_draw; }
void Physics_SetStepObserver(void (*observer)(float)) { g_stepObserver = observer; }

// --- debug drawing ---------------------------------------------------------------------------------

class CPhysicsWorld::DebugRender : public b2Draw {
public:
    // The owner is kept rather than its scale, so each drawing call uses the inverse scale in
    // force at that moment.
    explicit DebugRender(const CPhysicsWorld* world) : m_owner(world) {}

    void DrawPolygon(const b2Vec2* v, int32 n, const b2Color& c) override {
        if (!g_draw.line) return;
        Colour(c);
        // The modulo closes the outline: with 4 vertices the last pass joins v[3] to v[0].
        for (int32 i = 0; i < n; ++i) Line(v[i], v[(i + 1) % n]);
    }
    void DrawSolidPolygon(const b2Vec2* v, int32 n, const b2Color& c) override {
        if (n < 3 || !g_draw.triangle) return;
        Colour(c);
        float k = m_owner->InverseScale();
        // A fan around v[0]: 5 vertices give the triangles 0-1-2, 0-2-3 and 0-3-4. This fills the
        // outline correctly because the library's polygons are convex.
        for (int32 i = 1; i + 1 < n; ++i)
            g_draw.triangle(v[0].x * k, v[0].y * k, v[i].x * k, v[i].y * k, v[i + 1].x * k, v[i + 1].y * k, false);
    }
    void DrawCircle(const b2Vec2& centre, float radius, const b2Color& c) override { Circle(centre, radius, c, true); }
    void DrawSolidCircle(const b2Vec2& centre, float radius, const b2Vec2&, const b2Color& c) override {
        Circle(centre, radius, c, false);
    }
    void DrawSegment(const b2Vec2& a, const b2Vec2& b, const b2Color& c) override {
        if (!g_draw.line) return;
        Colour(c);
        Line(a, b);
    }
    void DrawTransform(const b2Transform& xf) override {
        if (!g_draw.line) return;
        // With red in the low byte, the x axis is drawn red and the y axis blue.
        if (g_draw.setColour) g_draw.setColour(0x0000FF);
        Line(xf.p, xf.p + kAxisLength * xf.q.GetXAxis());
        if (g_draw.setColour) g_draw.setColour(0xFF0000);
        Line(xf.p, xf.p + kAxisLength * xf.q.GetYAxis());
    }
    void DrawPoint(const b2Vec2& p, float size, const b2Color& c) override {
        if (!g_draw.ellipse) return;
        Colour(c);
        // The position is scaled to pixels but the size is not: a point of size 5 reaches 2.5
        // pixels to each side at every world scale.
        float k = m_owner->InverseScale(), r = size / 2;
        g_draw.ellipse(p.x * k - r, p.y * k - r, p.x * k + r, p.y * k + r, false);
    }

private:
    static void Colour(const b2Color& c) {
        if (g_draw.setColour) g_draw.setColour(DebugColour(c));
    }
    void Line(const b2Vec2& a, const b2Vec2& b) const {
        float k = m_owner->InverseScale();
        g_draw.line(a.x * k, a.y * k, b.x * k, b.y * k);
    }
    void Circle(const b2Vec2& centre, float radius, const b2Color& c, bool outline) const {
        if (!g_draw.ellipse) return;
        Colour(c);
        float k = m_owner->InverseScale();
        float x = centre.x * k, y = centre.y * k, r = radius * k;
        g_draw.ellipse(x - r, y - r, x + r, y + r, outline);
    }

    const CPhysicsWorld* m_owner;
};

void CPhysicsWorld::DrawDebug(uint32_t flags) {
    // The script's bits and the library's are numbered differently, so each is translated on its
    // own. Flags 12 select centres of mass and boxes; bits without a row are dropped.
    static constexpr struct {
        uint32_t script, library;
    } kFlags[] = {{1, b2Draw::e_shapeBit},
                  {2, b2Draw::e_jointBit},
                  {4, b2Draw::e_centerOfMassBit},
                  {8, b2Draw::e_aabbBit},
                  {64, b2Draw::e_pairBit}};
    uint32_t library = 0;
    for (const auto& f : kFlags)
        if (flags & f.script) library |= f.library;
    m_debug->SetFlags(library);
    m_world->DebugDraw();
    m_debug->SetFlags(0);
}

// --- life ------------------------------------------------------------------------------------------

CPhysicsWorld::CPhysicsWorld(float scale, int updateSpeed) { SetUp(scale, updateSpeed, kDefaultIterations); }

// Going through SetUp gives the copy its own library world, listeners and particle system. The
// paused state is not carried over: the copy starts running.
CPhysicsWorld::CPhysicsWorld(const CPhysicsWorld& source) {
    SetUp(source.m_scale, source.m_updateSpeed, source.m_iterations);
    m_world->SetGravity(source.m_world->GetGravity());
}

// The values are taken as given, so the caller must have passed the scale through ScaleIsSound;
// the inverse is computed from it straight away.
void CPhysicsWorld::SetUp(float scale, int updateSpeed, int iterations) {
    m_contacts.reserve(kContactCapacity);
    m_iterations = iterations;
    m_updateSpeed = updateSpeed;
    m_scale = scale;
    m_inverseScale = static_cast<float>(1.0 / scale);
    m_world = new b2World(b2Vec2(0, 10));
    m_paused = false;
    // The library keeps bare pointers to these members and does not own them, so they must live as
    // long as its world does.
    m_world->SetContactListener(&m_listener);
    m_world->SetContactFilter(&m_filter);
    m_world->SetDestructionListener(&m_destruction);
    m_debug = new DebugRender(this);
    m_world->SetDebugDraw(m_debug);
    m_particles = std::make_unique<CParticleSystem>();
}

CPhysicsWorld::~CPhysicsWorld() {
    // Detached first, so that no library callback can reach records while they are being freed.
    m_world->SetContactListener(nullptr);
    m_world->SetDestructionListener(nullptr);
    // The library frees the joints with itself; their records go now.
    PhysicsJoint_ForgetWorld(this);
    // The library frees its bodies with itself; the records and the instances' pointers are ours.
    for (b2Body* b = m_world->GetBodyList(); b; b = b->GetNext()) {
        // Deleting a record must leave the body in the library's list, because the loop still asks
        // that body for the next one.
        CPhysicsObject* record = RecordOf(b);
        if (!record) continue;
        if (record->instance) record->instance->physics_body = nullptr;
        delete record;
    }
    // The particle system is a member and is freed only after this destructor's body, so its own
    // cleanup must not use the library world, which is gone by then.
    delete m_world;
    delete m_debug;
}

bool CPhysicsWorld::ScaleIsSound(float scale) {
    // The inverse needs its own test: a scale of 1e-40 is positive and finite, but its inverse of
    // 1e40 does not fit a float.
    if (scale > 0 && Physics_Within(scale, kPhysicsMaxLength) && std::isfinite(static_cast<float>(1.0 / scale)))
        return true;
    return Physics_Refuse("Physics: the world scale is not a positive finite number of metres per pixel");
}

// Existing bodies keep their places in metres, so their instances move in pixels at the next step.
// A body at 5 m with no offset shows at 50 pixels under scale 0.1 and at 100 under 0.05.
bool CPhysicsWorld::SetScale(float scale) {
    if (!ScaleIsSound(scale)) return false;
    m_scale = scale;
    m_inverseScale = static_cast<float>(1.0 / scale);
    return true;
}

bool CPhysicsWorld::SetUpdateSpeed(int speed) {
    // 0 is allowed: Step then runs no library steps, and its test for a positive speed also guards
    // the division.
    if (speed < 0 || speed > kPhysicsMaxUpdateSpeed)
        return Physics_Refuse("Physics: the update speed is outside 0 to 100000 steps per second");
    m_updateSpeed = speed;
    return true;
}

bool CPhysicsWorld::SetIterations(int count) {
    if (count < 0 || count > kPhysicsMaxIterations)
        return Physics_Refuse("Physics: the iteration count is outside 0 to 255");
    m_iterations = count;
    return true;
}

bool CPhysicsWorld::SetGravity(float x, float y) {
    if (!Physics_Within(x, kPhysicsMaxLength) || !Physics_Within(y, kPhysicsMaxLength))
        return Physics_Refuse("Physics: the gravity is not a finite acceleration within range");
    m_world->SetGravity(b2Vec2(x, y));
    // The library leaves sleeping bodies out of its simulation, so without waking they would not
    // respond to the new gravity. Static and kinematic bodies are not moved by gravity.
    if (x != 0 || y != 0)
        for (b2Body* b = m_world->GetBodyList(); b; b = b->GetNext())
            if (b->GetType() == b2_dynamicBody && !b->IsAwake()) b->SetAwake(true);
    return true;
}

// --- the step --------------------------------------------------------------------------------------

void CPhysicsWorld::Step(int roomSpeed, bool paths) {
    ProfileScope sample(6);
    // Guards the division below. Paths do not advance either in this case.
    if (roomSpeed <= 0) return;
    if (paths) AdvancePaths();
    // Pausing stops the simulation but not the paths, which have already moved. Forces applied
    // meanwhile are not cleared here.
    if (m_paused) return;
    RememberPositions();
    if (m_updateSpeed > 0) {
        // The number of library steps in one game step, with a fraction. Update speed 100 at room
        // speed 30 gives 3.33: three steps of 0.01 s and a last one of a third of that, together
        // 1/30 s. Update speed 20 gives 0.67, a single step of 1/30 s.
        float n = static_cast<float>(static_cast<double>(static_cast<float>(m_updateSpeed)) /
                                     static_cast<double>(static_cast<float>(roomSpeed)));
        float h = static_cast<float>(1.0 / m_updateSpeed);
        // The cap cuts simulated time instead of stretching the steps: update speed 100000 at room
        // speed 30 asks for 3333 steps, runs 1000 and covers 0.01 s.
        for (int steps = 0; n > 0 && steps < kPhysicsMaxSubSteps; ++steps, n -= 1) {
            float dt = n > 1 ? h : n * h;
            if (g_stepObserver) g_stepObserver(dt);
            // The one iteration count serves both the velocity and the position solver.
            m_world->Step(dt, m_iterations, m_iterations);
            m_particles->Step(dt, m_world, m_iterations);
        }
    }
    // Also reached when the update speed is 0, so forces from a game step without library steps do
    // not pile up into a later one.
    m_world->ClearForces();
    UpdateInstances();
    // Events wait until the library has finished, because its world is locked while it steps and
    // bodies cannot be created or destroyed then. They come after UpdateInstances so that scripts
    // see the new places.
    DispatchCollisions();
}

void CPhysicsWorld::AdvancePaths() {
    uint64_t stamp = Run_TakePassStamp();
    for (CInstance* inst = InstanceRoom_Current()->Active()->first; inst;) {
        // Read before the event runs, since its script may take this instance out of the list.
        CInstance* next = inst->next;
        if (inst->i_pathindex >= 0) {
            bool ended = inst->AdvancePath();
            // An instance whose creation stamp is above the one taken for this pass still
            // advances, but gets no path event.
            if (ended && inst->creation_stamp <= stamp) PerformEvent_Instance(inst, inst, ev_other, 8);
            // Read after the event, whose script may have bound or destroyed the body.
            CPhysicsObject* record = inst->physics_body;
            // A body that is not simulated follows the path; a dynamic one is placed by the world.
            if (record && record->body->GetType() != b2_dynamicBody)
                record->SetPosition(inst->i_x * m_scale, inst->i_y * m_scale);
        }
        inst = next;
    }
}

void CPhysicsWorld::RememberPositions() {
    for (b2Body* b = m_world->GetBodyList(); b; b = b->GetNext()) {
        CPhysicsObject* record = RecordOf(b);
        if (!record || !record->instance) continue;
        // Kept in metres, as the body stood before this game step's library steps.
        record->previousX = b->GetPosition().x;
        record->previousY = b->GetPosition().y;
    }
}

void CPhysicsWorld::UpdateInstances() {
    for (b2Body* b = m_world->GetBodyList(); b; b = b->GetNext()) {
        CPhysicsObject* record = RecordOf(b);
        if (!record || !record->instance) continue;
        CInstance* inst = record->instance;
        float a = b->GetAngle();
        float ox = record->offsetX, oy = record->offsetY;
        if (ox != 0 || oy != 0) {
            float c = std::cos(a), s = std::sin(a);
            // The offset turns with the body: (10, 0) at a quarter turn becomes (0, 10).
            // BindFixture subtracts the same rotated offset when placing the body, so the two must
            // stay exact opposites.
            float rx = ox * c - oy * s, ry = ox * s + oy * c;
            ox = rx;
            oy = ry;
        }
        inst->i_x = b->GetPosition().x * m_inverseScale + ox;
        inst->i_y = b->GetPosition().y * m_inverseScale + oy;
        // Image angles run opposite to the library's, hence the sign: pi/2 radians becomes -90
        // degrees. BindFixture applies the reverse.
        inst->SetImageAngle(static_cast<float>(-a * 180 / kPhysicsPi));
        inst->bbox_dirty = true;
    }
}

// --- collision categories --------------------------------------------------------------------------

int CPhysicsWorld::CategoryForObject(int object) {
    std::vector<int> partners = PartnersOf(object);
    if (partners.empty()) return -1;
    // The owner: the furthest ancestor reached while each has as many partners as the object.
    int owner = object;
    const CObjectType* at = Object_FindByIndex(object);
    // Sharing an ancestor's slot saves slots. Only the number of partners is compared: with 2
    // partners here, 2 at the parent and 3 at the grandparent, the parent is the owner. The guard
    // ends the climb after as many steps as there are objects, even if the parent chain were
    // circular.
    for (int guard = Object_Count(); at && at->m_pParent && guard > 0; --guard) {
        const CObjectType* parent = at->m_pParent;
        if (PartnersOf(parent->m_index).size() != partners.size()) break;
        owner = parent->m_index;
        at = parent;
    }
    int slot = AssignCategory(owner);
    if (slot < 0) return -1;
    // Links both sides, since the filter wants each mask to hold the other's category. Take
    // parentless objects 3 and 7 as a pair: 3, bound first, gets bit 1 and an empty mask; when 7
    // gets bit 2, its mask becomes 1 and the mask of 3 becomes 2. A partner without a slot is
    // passed over.
    for (int partner : partners)
        for (PhysicsCategorySlot& s : m_slots)
            if (s.object == partner) {
                m_slots[slot].mask |= s.category;
                s.mask |= m_slots[slot].category;
            }
    return slot;
}

int CPhysicsWorld::AssignCategory(int owner) {
    // Existing slots are searched before free ones, so an owner does not end up with two.
    for (int i = 0; i < kPhysicsCategorySlots; ++i)
        if (m_slots[i].object == owner) return i;
    for (int i = 0; i < kPhysicsCategorySlots; ++i) {
        if (m_slots[i].object != -1) continue;
        // Slot 5 gets bit 32. The constant is unsigned so that slot 31 can use the top bit. The
        // mask starts empty and is filled by CategoryForObject.
        m_slots[i] = {owner, 1u << i, 0u};
        return i;
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "Unable to assign a collision category for object %s.\nConsider using parenting to reduce "
                  "collision overheads where possible.",
                  Object_GetName(owner));
    ReportRuntimeError(text, false);
    return -1;
}

void CPhysicsWorld::RefreshFilters() {
    for (b2Body* b = m_world->GetBodyList(); b; b = b->GetNext()) {
        CPhysicsObject* record = RecordOf(b);
        if (!record || record->category < 0) continue;
        const PhysicsCategorySlot& slot = m_slots[record->category];
        for (auto& entry : record->fixtures) {
            PhysicsBoundFixture* f = entry.second.get();
            // Refiltering makes the library examine the fixture's contacts again, so unchanged
            // fixtures are left alone. The new words must be in place before Refilter, as
            // ShouldCollide reads them from the bound fixture.
            if (f->category == slot.category && f->mask == slot.mask) continue;
            f->category = slot.category;
            f->mask = slot.mask;
            for (b2Fixture* part : f->parts) part->Refilter();
        }
    }
}

bool CPhysicsWorld::ContactFilter::ShouldCollide(b2Fixture* fa, b2Fixture* fb) {
    const PhysicsBoundFixture* a = WorldBoundOf(fa);
    const PhysicsBoundFixture* b = WorldBoundOf(fb);
    if (!a || !b) return b2ContactFilter::ShouldCollide(fa, fb);
    // A shared non-zero group overrides the masks: two fixtures of group 3 collide, two of group
    // -3 do not. Groups 3 and 4, or 0 and 0, fall through to the masks, where both sides must
    // agree.
    if (a->group == b->group && a->group != 0) return a->group > 0;
    return (a->mask & b->category) != 0 && (b->mask & a->category) != 0;
}

// --- bodies ----------------------------------------------------------------------------------------

namespace {

void CreateParts(b2Body* body, const CPhysicsFixture& f, const std::vector<std::unique_ptr<b2Shape>>& shapes,
                 PhysicsBoundFixture* bound) {
    for (const auto& shape : shapes) {
        b2FixtureDef def;
        def.shape = shape.get();
        def.friction = f.friction;
        def.restitution = f.restitution;
        def.density = f.density;
        def.isSensor = f.sensor;
        // The library's own 16-bit words stay open; the engine's filter decides.
        def.filter.groupIndex = f.group;
        // The library keeps this address, so the bound fixture must stay where it is on the heap.
        // Moving the owning unique_ptr into the record does not change it.
        def.userData.pointer = reinterpret_cast<uintptr_t>(bound);
        // The library clones the shape, so the caller's shapes may be freed once the parts exist.
        bound->parts.push_back(body->CreateFixture(&def));
    }
}

// The pointers are borrowed and valid only while the given shapes live.
std::vector<const b2Shape*> Pointers(const std::vector<std::unique_ptr<b2Shape>>& shapes) {
    std::vector<const b2Shape*> out;
    for (const auto& s : shapes) out.push_back(s.get());
    return out;
}

} // namespace

int CPhysicsWorld::BindFixture(const CPhysicsFixture& f, CInstance* inst, float offsetX, float offsetY) {
    const char* name = Object_GetName(inst->i_objindex);
    if (f.shape == PhysicsShape::None) {
        char text[512];
        std::snprintf(text, sizeof text, "No fixture shape data present for %s\n", name);
        ShowError(text, true);
        return -1;
    }
    if (!f.Validate(name)) return -1;
    if (!Physics_Check(offsetX * m_scale, kPhysicsMaxLength, "Physics: the fixture offset is not a finite length within range") ||
        !Physics_Check(offsetY * m_scale, kPhysicsMaxLength, "Physics: the fixture offset is not a finite length within range"))
        return -1;
    std::vector<std::unique_ptr<b2Shape>> shapes = f.BuildShapes();

    int slot = CategoryForObject(inst->i_objindex);
    auto bound = std::make_unique<PhysicsBoundFixture>();
    // Without a slot both words are 0, so the fixture meets others only through a shared positive
    // group.
    bound->category = slot < 0 ? 0 : m_slots[slot].category;
    bound->mask = slot < 0 ? 0 : m_slots[slot].mask;
    bound->group = f.group;

    CPhysicsObject* record = inst->physics_body;
    // A body left in another room's world cannot take part in this one.
    if (record && record->world != this) {
        // DestroyBody frees the record and clears the instance's pointer. The local copy must be
        // cleared as well, which sends the code on to make a new body in this world.
        record->world->DestroyBody(record);
        record = nullptr;
    }
    if (record) {
        // Only dynamic bodies have a mass that matters, so the existing body is tested together
        // with the shapes about to be added.
        if (record->body->GetType() == b2_dynamicBody &&
            !Physics_MassIsSound(record->body, nullptr, 0, Pointers(shapes), f.density))
            return -1;
        // A later binding adds shapes only: the body keeps the type, damping, angle and offset of
        // its first one.
        CreateParts(record->body, f, shapes, bound.get());
        return record->Bind(std::move(bound));
    }

    b2BodyDef def;
    // Density decides first: a positive one makes the body dynamic even if the fixture is marked
    // kinematic.
    def.type = f.density > 0 ? b2_dynamicBody : f.kinematic ? b2_kinematicBody : b2_staticBody;
    float a = -inst->i_imageangle * kPhysicsPi / 180;
    float ox = offsetX, oy = offsetY;
    if (ox != 0 || oy != 0) {
        float c = std::cos(a), s = std::sin(a);
        float rx = ox * c - oy * s, ry = ox * s + oy * c;
        ox = rx;
        oy = ry;
    }
    // The body's origin is the instance's place less the rotated offset: an unrotated instance at
    // (100, 50) with offset (10, 0) and scale 0.1 puts it at (9, 5) metres.
    def.position.Set((inst->i_x - ox) * m_scale, (inst->i_y - oy) * m_scale);
    def.angle = a;
    def.linearDamping = f.linearDamping;
    def.angularDamping = f.angularDamping;
    def.awake = f.awake;
    def.allowSleep = true;
    def.enabled = true;
    // The computed values are tested rather than the inputs, which also catches an overflow in the
    // arithmetic above. Nothing has been created yet, so returning leaves no body behind.
    if (!Physics_Check(a, kPhysicsMaxLength, "Physics: the instance angle is not a finite angle within range") ||
        !Physics_Check(def.position.x, kPhysicsMaxLength, "Physics: the body position is not a finite position within range") ||
        !Physics_Check(def.position.y, kPhysicsMaxLength, "Physics: the body position is not a finite position within range"))
        return -1;
    if (def.type == b2_dynamicBody && !Physics_MassIsSound(nullptr, nullptr, 0, Pointers(shapes), f.density))
        return -1;

    b2Body* body = m_world->CreateBody(&def);
    // The record is freed by DestroyBody or by the world's destructor. Body, record and instance
    // must all be linked before the next step, which walks the bodies through these pointers.
    record = new CPhysicsObject(this, body, inst, slot, offsetX, offsetY);
    record->staticAwake = def.awake;
    body->GetUserData().pointer = reinterpret_cast<uintptr_t>(record);
    inst->physics_body = record;
    CreateParts(body, f, shapes, bound.get());
    int index = record->Bind(std::move(bound));
    // Finding the slot may have added this object's bit to the masks of its partners' slots, and
    // bodies already in the world must take that up.
    RefreshFilters();
    return index;
}

// The order matters. Joints go while the body still exists, and pending contacts drop its fixtures
// so that DispatchCollisions skips them. The record goes last because it owns the bound fixtures
// that the library's parts point to.
void CPhysicsWorld::DestroyBody(CPhysicsObject* record) {
    DeleteJointsOf(record->body);
    for (auto& entry : record->fixtures) ForgetFixture(entry.second.get());
    m_world->DestroyBody(record->body);
    if (record->instance) record->instance->physics_body = nullptr;
    delete record;
}

// Only the record is dropped; the library is already destroying the joint itself.
void CPhysicsWorld::DestructionListener::SayGoodbye(b2Joint* joint) { PhysicsJoint_Forget(joint); }

bool CPhysicsWorld::TestOverlap(const CInstance* inst, const CInstance* other, float x, float y, float angle) const {
    const CPhysicsObject* a = inst ? inst->physics_body : nullptr;
    const CPhysicsObject* b = other ? other->physics_body : nullptr;
    if (!a || !b) return false;
    if (!Physics_Check(x, kPhysicsMaxLength, "Physics: the place tested is not a finite position within range") ||
        !Physics_Check(y, kPhysicsMaxLength, "Physics: the place tested is not a finite position within range") ||
        !Physics_Check(angle, kPhysicsMaxLength, "Physics: the angle tested is not a finite angle within range"))
        return false;
    // Stands in for the first body's real transform, so nothing moves and no contact is recorded.
    // The point is where the body's origin would be, without any instance offset.
    b2Transform placed(b2Vec2(x, y), b2Rot(angle));
    const b2Transform& there = b->body->GetTransform();
    // Tries each pair of bound fixtures and stops at the first overlap. Every bound fixture must
    // have at least one part for front() to be valid.
    for (const auto& fa : a->fixtures)
        for (const auto& fb : b->fixtures)
            if (b2TestOverlap(fa.second->parts.front()->GetShape(), 0, fb.second->parts.front()->GetShape(), 0, placed,
                              there))
                return true;
    return false;
}
