// Contacts of one world step: the library's callbacks record every touching pair of bound fixtures
// (one record per pair, a part per library step), and after the step each record raises the two
// collision events, the last recorded first. The events read the contact's points and normals.
#include "foundation/console.h"
#include "runtime/event.h"
#include "runtime/instance.h"
#include "runtime/physics/body.h"
#include "runtime/physics/world.h"

namespace {

// Null for a library fixture that carries no binding; RecordContact passes over such pairs.
PhysicsBoundFixture* BoundOf(b2Fixture* fixture) {
    return reinterpret_cast<PhysicsBoundFixture*>(fixture->GetUserData().pointer);
}

PhysicsContactPart PartOf(b2Contact* contact) {
    // The library leaves the world manifold untouched when a contact has no points, as with
    // sensors, so it is zeroed first to keep stray values out of the part.
    b2WorldManifold world;
    world.normal.SetZero();
    for (b2Vec2& p : world.points) p.SetZero();
    contact->GetWorldManifold(&world);
    PhysicsContactPart part;
    part.points = contact->GetManifold()->pointCount;
    part.normalX = world.normal.x;
    part.normalY = world.normal.y;
    // Both slots are copied, but only the first part.points of them hold contact points.
    for (int i = 0; i < 2; ++i) {
        part.x[i] = world.points[i].x;
        part.y[i] = world.points[i].y;
    }
    return part;
}

} // namespace

void CPhysicsWorld::ContactListener::BeginContact(b2Contact* contact) {
    // Sensors never reach the solver, so their touch is recorded when it begins.
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor()) m_owner->RecordContact(contact);
}

// Called for each contact the solver handles, in each library step, so a pair that stays in touch
// gathers one part after another.
void CPhysicsWorld::ContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) {
    m_owner->RecordContact(contact);
}

void CPhysicsWorld::RecordContact(b2Contact* contact) {
    PhysicsBoundFixture* a = BoundOf(contact->GetFixtureA());
    PhysicsBoundFixture* b = BoundOf(contact->GetFixtureB());
    if (a && b) AddContact(a, b, PartOf(contact));
}

// A pair matches in either order, so one world step raises its events once however many library
// contacts lie behind it. The two chains of one binding share a record this way too.
void CPhysicsWorld::AddContact(PhysicsBoundFixture* a, PhysicsBoundFixture* b, const PhysicsContactPart& part) {
    for (PhysicsContact& record : m_contacts) {
        if (!((record.a == a && record.b == b) || (record.a == b && record.b == a))) continue;
        // A full record keeps the parts it has and drops the new one, with a warning for each part
        // dropped.
        if (record.count >= kPhysicsMaxManifolds) {
            g_MainConsole->Output("WARNING: Too many manifolds in collision\n");
            return;
        }
        record.parts[record.count++] = part;
        return;
    }
    PhysicsContact record;
    record.a = a;
    record.b = b;
    record.count = 1;
    record.parts[0] = part;
    m_contacts.push_back(record);
}

// Records are blanked rather than erased; DispatchCollisions throws out those with a missing side.
void CPhysicsWorld::ForgetFixture(const PhysicsBoundFixture* fixture) {
    for (PhysicsContact& record : m_contacts) {
        if (record.a == fixture) record.a = nullptr;
        if (record.b == fixture) record.b = nullptr;
    }
}

void CPhysicsWorld::DispatchCollisions() {
    while (!m_contacts.empty()) {
        // Copied and removed before the events run, because an event may change the list, and a
        // reference into it could then dangle. Taking from the back also empties the list for the
        // next step.
        PhysicsContact record = m_contacts.back();
        m_contacts.pop_back();
        if (!record.a || !record.b) continue;
        // Taken before the events run: an event may free either body.
        CInstance* a = record.a->owner->instance;
        CInstance* b = record.b->owner->instance;
        if (!a || !b) continue;
        CurrentContact current{&record, a, b};
        m_current = &current;
        // Both object indices are read before the first event, so the second event still names the
        // object that a had at the time of the contact.
        int objectA = a->i_objindex, objectB = b->i_objindex;
        PerformEvent_Instance(a, b, ev_collision, objectB);
        PerformEvent_Instance(b, a, ev_collision, objectA);
        // current lives in this loop pass only, so the pointer is cleared before it goes. Outside
        // the events the queries answer as if there were no contact.
        m_current = nullptr;
    }
}

// --- queries of the running contact ---------------------------------------------------------------

bool CPhysicsWorld::SameInstance(const CInstance* inst) const {
    return m_current && inst && (m_current->a == inst || m_current->b == inst);
}

// Points add up over the parts: two parts of 2 points give 4, while a sensor's touch gives 0.
int CPhysicsWorld::ContactPointCount(const CInstance* inst) const {
    if (!SameInstance(inst)) return 0;
    int total = 0;
    for (int i = 0; i < m_current->record->count; ++i) total += m_current->record->parts[i].points;
    return total;
}

// Numbers the points straight through the parts. With parts of 2, 0 and 2 points, index 3 passes
// the first two parts with before at 2 and gives point 1 of the third.
const PhysicsContactPart* CPhysicsWorld::PartForPoint(const CInstance* inst, int index, int* point) const {
    if (!SameInstance(inst)) return nullptr;
    int before = 0;
    for (int i = 0; i < m_current->record->count; ++i) {
        const PhysicsContactPart& part = m_current->record->parts[i];
        if (index >= 0 && index < before + part.points) {
            *point = index - before;
            return &part;
        }
        before += part.points;
    }
    return nullptr;
}

bool CPhysicsWorld::GetContactPoint(const CInstance* inst, int index, float* x, float* y) const {
    int point = 0;
    const PhysicsContactPart* part = PartForPoint(inst, index, &point);
    // On false the caller's x and y are left as they were.
    if (!part) return false;
    *x = part->x[point] * m_inverseScale;
    *y = part->y[point] * m_inverseScale;
    return true;
}

// The normal belongs to the part, so all points of one part share it. It is a direction and is not
// scaled to pixels, nor is it turned to suit the instance that asks.
bool CPhysicsWorld::GetContactNormal(const CInstance* inst, int index, float* x, float* y) const {
    int point = 0;
    const PhysicsContactPart* part = PartForPoint(inst, index, &point);
    if (!part) return false;
    *x = part->normalX;
    *y = part->normalY;
    return true;
}
