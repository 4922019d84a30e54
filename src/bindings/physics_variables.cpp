/*
 * Implements the script variables that expose an instance's physics body, as getters and setters
 * that share one shape and return false when the access cannot be served. Most are one-line
 * instantiations of a few templates: Find fetches the instance's physics record and the room's
 * world, a small reader function picks the quantity, and the template converts units and stores
 * the result. Vector rows turn metres into pixels by dividing by the world's scale, and their
 * setters reverse that. Contact rows skip the record and ask the world directly. A table at the
 * end hands a selection of the getters to the debugger.
 */
#include "bindings/physics_variables.h"

#include <cmath>

#include "bindings/builtin_variables.h"
#include "runtime/instance.h"
#include "runtime/physics/body.h"
#include "runtime/physics/world.h"
#include "runtime/room.h"
#include "runtime/run_state.h"
#include "services/debugger.h"

namespace {

// Stays silent when there is no room or no world, unlike the helper of the same name in
// physics_args. Here failure travels back as a false return.
CPhysicsWorld* World() { return g_Run.currentRoom ? g_Run.currentRoom->PhysicsWorld() : nullptr; }

// What a row reads or writes: the body, and the world when the row scales. Null body: the access
// fails, and the virtual machine reports it.
struct Phy {
    // Borrowed pointers, looked up again for each access and never freed here.
    CPhysicsObject* record = nullptr;
    CPhysicsWorld* world = nullptr;
    // Valid only after Find has returned true, since the record is dereferenced without a test.
    b2Body* body() const { return record->body; }
    // Valid only after Find was called with scaled set and returned true. An unscaled lookup may
    // succeed with a null world.
    float Scale() const { return world->Scale(); }
};

// The world is fetched in both cases but required only when scaled is true. Rotation or mass can
// therefore be read without a current world, while a position cannot, as it has no scale to divide
// by.
bool Find(CInstance* self, bool scaled, Phy* out) {
    out->record = self ? self->physics_body : nullptr;
    out->world = World();
    return out->record && (!scaled || out->world);
}

// Box2D keeps angles in radians and scripts see degrees: 1.5708 comes out as about 90. The same
// factor serves angular velocity.
float Degrees(float radians) { return radians * 180 / kPhysicsPi; }

// Steps per second, the bridge between per second and per step values: 120 pixels per second at 60
// steps is 2 pixels per step.
float RoomSpeed() { return static_cast<float>(InstanceRoom_Current()->Speed()); }

// Returns true so that a getter can end in "condition && Out(...)". The output is then written
// only when the condition held, and stays untouched on failure.
bool Out(VMValue* out, double v) {
    OutReal(out, v);
    return true;
}

double WrittenReal(const VMValue* value) { return ValueAsReal(*value); }

// A contact point's index as the script wrote it; a plain read is point 0.
int PointIndex(int arrayIndex) { return arrayIndex == kNoArrayIndex ? 0 : arrayIndex; }

// Both choices are made at compile time: Normal picks which query the world answers, Y which
// component is kept. The coordinates are passed on as the world returns them, with no scaling at
// this point.
template <bool Normal, bool Y> bool ContactValue(CInstance* self, int arrayIndex, VMValue* out) {
    CPhysicsWorld* world = World();
    float x = 0, y = 0;
    bool found = world && (Normal ? world->GetContactNormal(self, PointIndex(arrayIndex), &x, &y)
                                  : world->GetContactPoint(self, PointIndex(arrayIndex), &x, &y));
    // The world's answer decides the result, so an index it has no contact for makes the read fail
    // and does not yield the zeros set above.
    return found && Out(out, Y ? y : x);
}

// --- rows of a scaled vector: positions, velocities, speeds per step, centres ----------------------

using VectorOf = b2Vec2 (*)(const CPhysicsObject&);
// Free functions of one shape, so that each can be a template argument below. They return Box2D's
// own units, and the scaling is left to the templates.
b2Vec2 Position(const CPhysicsObject& r) { return r.body->GetPosition(); }
b2Vec2 Velocity(const CPhysicsObject& r) { return r.body->GetLinearVelocity(); }
b2Vec2 Centre(const CPhysicsObject& r) { return r.body->GetWorldCenter(); }
// Goes through the same division by the scale as the live position, so previousX and previousY
// have to be kept in metres.
b2Vec2 Previous(const CPhysicsObject& r) { return b2Vec2(r.previousX, r.previousY); }

// Metres to pixels, and per second to per step.
template <VectorOf Of, bool Y, bool PerStep = false> bool GetScaled(CInstance* self, VMValue* out) {
    Phy p;
    if (!Find(self, true, &p)) return false;
    b2Vec2 v = Of(*p.record);
    // Division undoes the scale: 3.2 metres at 0.1 metres per pixel reads as 32 pixels.
    float value = (Y ? v.y : v.x) / p.Scale();
    return Out(out, PerStep ? value / RoomSpeed() : value);
}

// One component written, the other kept.
using SetVectorFn = bool (CPhysicsObject::*)(float, float);
// The reverse of GetScaled, and to be changed together with it. Writing 2 pixels per step at scale
// 0.1 and 60 steps per second stores 2 * 0.1 * 60 = 12 metres per second.
template <VectorOf Of, SetVectorFn Set, bool Y, bool PerStep = false>
bool SetScaled(CInstance* self, VMValue* value) {
    Phy p;
    if (!Find(self, true, &p)) return false;
    // A copy, so changing one component does not touch the body. The new pair takes effect only
    // through the Set call, which needs both components.
    b2Vec2 v = Of(*p.record);
    (Y ? v.y : v.x) = static_cast<float>(WrittenReal(value) * p.Scale() * (PerStep ? RoomSpeed() : 1.0f));
    (p.record->*Set)(v.x, v.y);
    // True means that the body and the world were found. What Set itself returned is not passed
    // on.
    return true;
}

// --- rows of a plain body value ---------------------------------------------------------------------

using ValueOf = double (*)(const CPhysicsObject&);
// For quantities that have no length to scale, so no world is needed. Yes or no properties pass
// through the double as 1 or 0.
template <ValueOf Of> bool GetValue(CInstance* self, VMValue* out) {
    Phy p;
    return Find(self, false, &p) && Out(out, Of(*p.record));
}

// Flags are written with the strict test: above 0.5.
using SetFlagFn = void (*)(CPhysicsObject&, bool);
template <SetFlagFn Set> bool SetFlag(CInstance* self, VMValue* value) {
    Phy p;
    if (!Find(self, false, &p)) return false;
    Set(*p.record, TruthD(WrittenReal(value)));
    return true;
}

using SetRealFn = bool (CPhysicsObject::*)(float);
// The number reaches the CPhysicsObject member as the script wrote it, only narrowed to float. No
// degrees are converted here, although the matching getters do convert.
template <SetRealFn Set> bool SetReal(CInstance* self, VMValue* value) {
    Phy p;
    if (!Find(self, false, &p)) return false;
    (p.record->*Set)(static_cast<float>(WrittenReal(value)));
    return true;
}

// The angle is not wrapped into one turn: Box2D lets it accumulate, so a body that has spun round
// twice reads 720.
double Rotation(const CPhysicsObject& r) { return Degrees(r.body->GetAngle()); }
double AngularVelocity(const CPhysicsObject& r) { return Degrees(r.body->GetAngularVelocity()); }
double AngularDamping(const CPhysicsObject& r) { return r.body->GetAngularDamping(); }
double LinearDamping(const CPhysicsObject& r) { return r.body->GetLinearDamping(); }
double Bullet(const CPhysicsObject& r) { return r.body->IsBullet(); }
double FixedRotation(const CPhysicsObject& r) { return r.body->IsFixedRotation(); }
double Active(const CPhysicsObject& r) { return r.body->IsEnabled(); }
double Mass(const CPhysicsObject& r) { return r.body->GetMass(); }
double Inertia(const CPhysicsObject& r) { return r.InertiaAboutOrigin(); }
// Box2D has three body types, so a static body reads 0 both here and in Kinematic.
double Dynamic(const CPhysicsObject& r) { return r.body->GetType() == b2_dynamicBody; }
double Kinematic(const CPhysicsObject& r) { return r.body->GetType() == b2_kinematicBody; }
double Sleeping(const CPhysicsObject& r) { return r.Sleeping(); }

// These setters belong to b2Body and not to CPhysicsObject, so small wrappers give them the shape
// SetFlag expects.
void SetBullet(CPhysicsObject& r, bool on) { r.body->SetBullet(on); }
void SetFixedRotation(CPhysicsObject& r, bool on) { r.body->SetFixedRotation(on); }
void SetActive(CPhysicsObject& r, bool on) { r.body->SetEnabled(on); }

} // namespace

// The unnamed int is the array index. Accessors that leave it unnamed ignore it; the contact rows
// near the end use it.
bool GetPhyRotation(CInstance* self, int, VMValue* out) { return GetValue<Rotation>(self, out); }
bool SetPhyRotation(CInstance* self, int, VMValue* v) { return SetReal<&CPhysicsObject::SetRotation>(self, v); }
bool GetPhyPositionX(CInstance* self, int, VMValue* out) { return GetScaled<Position, false>(self, out); }
bool SetPhyPositionX(CInstance* self, int, VMValue* v) {
    return SetScaled<Position, &CPhysicsObject::SetPosition, false>(self, v);
}
bool GetPhyPositionY(CInstance* self, int, VMValue* out) { return GetScaled<Position, true>(self, out); }
bool SetPhyPositionY(CInstance* self, int, VMValue* v) {
    return SetScaled<Position, &CPhysicsObject::SetPosition, true>(self, v);
}
bool GetPhyAngularVelocity(CInstance* self, int, VMValue* out) { return GetValue<AngularVelocity>(self, out); }
bool SetPhyAngularVelocity(CInstance* self, int, VMValue* v) {
    return SetReal<&CPhysicsObject::SetAngularVelocity>(self, v);
}
bool GetPhyLinearVelocityX(CInstance* self, int, VMValue* out) { return GetScaled<Velocity, false>(self, out); }
bool SetPhyLinearVelocityX(CInstance* self, int, VMValue* v) {
    return SetScaled<Velocity, &CPhysicsObject::SetLinearVelocity, false>(self, v);
}
bool GetPhyLinearVelocityY(CInstance* self, int, VMValue* out) { return GetScaled<Velocity, true>(self, out); }
bool SetPhyLinearVelocityY(CInstance* self, int, VMValue* v) {
    return SetScaled<Velocity, &CPhysicsObject::SetLinearVelocity, true>(self, v);
}
// The same velocity as the linear velocity rows, expressed per step. Writing either one changes
// what the other reads.
bool GetPhySpeedX(CInstance* self, int, VMValue* out) { return GetScaled<Velocity, false, true>(self, out); }
bool SetPhySpeedX(CInstance* self, int, VMValue* v) {
    return SetScaled<Velocity, &CPhysicsObject::SetLinearVelocity, false, true>(self, v);
}
bool GetPhySpeedY(CInstance* self, int, VMValue* out) { return GetScaled<Velocity, true, true>(self, out); }
bool SetPhySpeedY(CInstance* self, int, VMValue* v) {
    return SetScaled<Velocity, &CPhysicsObject::SetLinearVelocity, true, true>(self, v);
}
bool GetPhyAngularDamping(CInstance* self, int, VMValue* out) { return GetValue<AngularDamping>(self, out); }
bool SetPhyAngularDamping(CInstance* self, int, VMValue* v) {
    return SetReal<&CPhysicsObject::SetAngularDamping>(self, v);
}
bool GetPhyLinearDamping(CInstance* self, int, VMValue* out) { return GetValue<LinearDamping>(self, out); }
bool SetPhyLinearDamping(CInstance* self, int, VMValue* v) {
    return SetReal<&CPhysicsObject::SetLinearDamping>(self, v);
}
bool GetPhyBullet(CInstance* self, int, VMValue* out) { return GetValue<Bullet>(self, out); }
bool SetPhyBullet(CInstance* self, int, VMValue* v) { return SetFlag<SetBullet>(self, v); }
bool GetPhyFixedRotation(CInstance* self, int, VMValue* out) { return GetValue<FixedRotation>(self, out); }
bool SetPhyFixedRotation(CInstance* self, int, VMValue* v) { return SetFlag<SetFixedRotation>(self, v); }
bool GetPhyActive(CInstance* self, int, VMValue* out) { return GetValue<Active>(self, out); }
bool SetPhyActive(CInstance* self, int, VMValue* v) { return SetFlag<SetActive>(self, v); }

// The rows from here on have getters only, as the values follow from the body's shape, motion and
// contacts.
bool GetPhyMass(CInstance* self, int, VMValue* out) { return GetValue<Mass>(self, out); }
bool GetPhyInertia(CInstance* self, int, VMValue* out) { return GetValue<Inertia>(self, out); }
// The centre of mass in room pixels. It differs from the position when the mass does not lie
// evenly around the body's origin.
bool GetPhyComX(CInstance* self, int, VMValue* out) { return GetScaled<Centre, false>(self, out); }
bool GetPhyComY(CInstance* self, int, VMValue* out) { return GetScaled<Centre, true>(self, out); }
bool GetPhySpeed(CInstance* self, int, VMValue* out) {
    Phy p;
    if (!Find(self, true, &p)) return false;
    const b2Vec2& v = p.body()->GetLinearVelocity();
    // Each component is converted before the root is taken. At scale 0.1 and 60 steps per second,
    // a velocity of (18, 24) metres per second becomes (3, 4), and the result is 5.
    float sx = v.x / p.Scale() / RoomSpeed(), sy = v.y / p.Scale() / RoomSpeed();
    return Out(out, std::sqrt(sx * sx + sy * sy));
}
bool GetPhyDynamic(CInstance* self, int, VMValue* out) { return GetValue<Dynamic>(self, out); }
bool GetPhyKinematic(CInstance* self, int, VMValue* out) { return GetValue<Kinematic>(self, out); }
bool GetPhySleeping(CInstance* self, int, VMValue* out) { return GetValue<Sleeping>(self, out); }
bool GetPhyPositionXPrevious(CInstance* self, int, VMValue* out) { return GetScaled<Previous, false>(self, out); }
bool GetPhyPositionYPrevious(CInstance* self, int, VMValue* out) { return GetScaled<Previous, true>(self, out); }

// Only the world is needed. The count is the world's answer for this instance, and it bounds the
// index used in the contact rows below.
bool GetPhyCollisionPoints(CInstance* self, int, VMValue* out) {
    CPhysicsWorld* world = World();
    return world && Out(out, world->ContactPointCount(self));
}

bool GetPhyCollisionX(CInstance* self, int index, VMValue* out) { return ContactValue<false, false>(self, index, out); }
bool GetPhyCollisionY(CInstance* self, int index, VMValue* out) { return ContactValue<false, true>(self, index, out); }
bool GetPhyColNormalX(CInstance* self, int index, VMValue* out) { return ContactValue<true, false>(self, index, out); }
bool GetPhyColNormalY(CInstance* self, int index, VMValue* out) { return ContactValue<true, true>(self, index, out); }

// Entries are told apart by position alone, so a new one must go where the debugger's field order
// has it. Too many entries would not compile, but too few would leave null pointers at the end.
// None of the getters listed looks at its array index.
const DebugPhysicsRead kPhysicsDebuggerReaders[kDebugPhysicsFields] = {
    GetPhyActive,    GetPhyFixedRotation, GetPhyAngularVelocity, GetPhyLinearVelocityX, GetPhyLinearVelocityY,
    GetPhySpeedX,    GetPhySpeedY,        GetPhyPositionX,       GetPhyPositionY,       GetPhyRotation,
    GetPhyBullet,    GetPhyComX,          GetPhyComY,            GetPhyDynamic,         GetPhyKinematic,
    GetPhyInertia,   GetPhyMass,          GetPhySleeping,
};
