#include "bindings/physics_variables.h"

#include <cmath>

#include "bindings/builtin_variables.h"
#include "runtime/instance.h"
#include "runtime/physics/body.h"
#include "runtime/physics/world.h"
#include "runtime/room.h"
#include "runtime/run_state.h"

namespace {

CPhysicsWorld* World() { return g_Run.currentRoom ? g_Run.currentRoom->PhysicsWorld() : nullptr; }

// What a row reads or writes: the body, and the world when the row scales. Null body: the access
// fails, and the virtual machine reports it.
struct Phy {
    CPhysicsObject* record = nullptr;
    CPhysicsWorld* world = nullptr;
    b2Body* body() const { return record->body; }
    float Scale() const { return world->Scale(); }
};

bool Find(CInstance* self, bool scaled, Phy* out) {
    out->record = self ? self->physics_body : nullptr;
    out->world = World();
    return out->record && (!scaled || out->world);
}

float Degrees(float radians) { return radians * 180 / kPhysicsPi; }

float RoomSpeed() { return static_cast<float>(InstanceRoom_Current()->Speed()); }

bool Out(VMValue* out, double v) {
    OutReal(out, v);
    return true;
}

double Written(const VMValue* value) { return ValueAsReal(*value); }

// A contact point's index as the script wrote it; a plain read is point 0.
int PointIndex(int arrayIndex) { return arrayIndex == kNoArrayIndex ? 0 : arrayIndex; }

template <bool Normal, bool Y> bool ContactValue(CInstance* self, int arrayIndex, VMValue* out) {
    CPhysicsWorld* world = World();
    float x = 0, y = 0;
    bool found = world && (Normal ? world->GetContactNormal(self, PointIndex(arrayIndex), &x, &y)
                                  : world->GetContactPoint(self, PointIndex(arrayIndex), &x, &y));
    return found && Out(out, Y ? y : x);
}

} // namespace

// --- readable and writable -------------------------------------------------------------------------

bool GetPhyRotation(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, false, &p) && Out(out, Degrees(p.body()->GetAngle()));
}
bool SetPhyRotation(CInstance* self, int, VMValue* value) {
    Phy p;
    if (!Find(self, false, &p)) return false;
    p.record->SetRotation(static_cast<float>(Written(value)));
    return true;
}

bool GetPhyPositionX(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, true, &p) && Out(out, p.body()->GetPosition().x / p.Scale());
}
bool SetPhyPositionX(CInstance* self, int, VMValue* value) {
    Phy p;
    if (!Find(self, true, &p)) return false;
    p.record->SetPosition(static_cast<float>(Written(value) * p.Scale()), p.body()->GetPosition().y);
    return true;
}

bool GetPhyPositionY(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, true, &p) && Out(out, p.body()->GetPosition().y / p.Scale());
}
bool SetPhyPositionY(CInstance* self, int, VMValue* value) {
    Phy p;
    if (!Find(self, true, &p)) return false;
    p.record->SetPosition(p.body()->GetPosition().x, static_cast<float>(Written(value) * p.Scale()));
    return true;
}

bool GetPhyAngularVelocity(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, false, &p) && Out(out, Degrees(p.body()->GetAngularVelocity()));
}
bool SetPhyAngularVelocity(CInstance* self, int, VMValue* value) {
    Phy p;
    if (!Find(self, false, &p)) return false;
    p.record->SetAngularVelocity(static_cast<float>(Written(value)));
    return true;
}

bool GetPhyLinearVelocityX(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, true, &p) && Out(out, p.body()->GetLinearVelocity().x / p.Scale());
}
bool SetPhyLinearVelocityX(CInstance* self, int, VMValue* value) {
    Phy p;
    if (!Find(self, true, &p)) return false;
    p.record->SetLinearVelocity(static_cast<float>(Written(value) * p.Scale()), p.body()->GetLinearVelocity().y);
    return true;
}

bool GetPhyLinearVelocityY(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, true, &p) && Out(out, p.body()->GetLinearVelocity().y / p.Scale());
}
bool SetPhyLinearVelocityY(CInstance* self, int, VMValue* value) {
    Phy p;
    if (!Find(self, true, &p)) return false;
    p.record->SetLinearVelocity(p.body()->GetLinearVelocity().x, static_cast<float>(Written(value) * p.Scale()));
    return true;
}

bool GetPhySpeedX(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, true, &p) && Out(out, p.body()->GetLinearVelocity().x / p.Scale() / RoomSpeed());
}
bool SetPhySpeedX(CInstance* self, int, VMValue* value) {
    Phy p;
    if (!Find(self, true, &p)) return false;
    p.record->SetLinearVelocity(static_cast<float>(Written(value) * p.Scale() * RoomSpeed()),
                                p.body()->GetLinearVelocity().y);
    return true;
}

bool GetPhySpeedY(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, true, &p) && Out(out, p.body()->GetLinearVelocity().y / p.Scale() / RoomSpeed());
}
bool SetPhySpeedY(CInstance* self, int, VMValue* value) {
    Phy p;
    if (!Find(self, true, &p)) return false;
    p.record->SetLinearVelocity(p.body()->GetLinearVelocity().x,
                                static_cast<float>(Written(value) * p.Scale() * RoomSpeed()));
    return true;
}

bool GetPhyAngularDamping(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, false, &p) && Out(out, p.body()->GetAngularDamping());
}
bool SetPhyAngularDamping(CInstance* self, int, VMValue* value) {
    Phy p;
    if (!Find(self, false, &p)) return false;
    p.record->SetAngularDamping(static_cast<float>(Written(value)));
    return true;
}

bool GetPhyLinearDamping(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, false, &p) && Out(out, p.body()->GetLinearDamping());
}
bool SetPhyLinearDamping(CInstance* self, int, VMValue* value) {
    Phy p;
    if (!Find(self, false, &p)) return false;
    p.record->SetLinearDamping(static_cast<float>(Written(value)));
    return true;
}

bool GetPhyBullet(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, false, &p) && Out(out, p.body()->IsBullet() ? 1 : 0);
}
bool SetPhyBullet(CInstance* self, int, VMValue* value) {
    Phy p;
    if (!Find(self, false, &p)) return false;
    p.body()->SetBullet(TruthD(Written(value)));
    return true;
}

bool GetPhyFixedRotation(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, false, &p) && Out(out, p.body()->IsFixedRotation() ? 1 : 0);
}
bool SetPhyFixedRotation(CInstance* self, int, VMValue* value) {
    Phy p;
    if (!Find(self, false, &p)) return false;
    p.record->SetFixedRotation(TruthD(Written(value)));
    return true;
}

bool GetPhyActive(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, false, &p) && Out(out, p.body()->IsEnabled() ? 1 : 0);
}
bool SetPhyActive(CInstance* self, int, VMValue* value) {
    Phy p;
    if (!Find(self, false, &p)) return false;
    p.body()->SetEnabled(TruthD(Written(value)));
    return true;
}

// --- read only ---------------------------------------------------------------------------------------

bool GetPhyMass(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, false, &p) && Out(out, p.body()->GetMass());
}

bool GetPhyInertia(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, false, &p) && Out(out, p.record->InertiaAboutOrigin());
}

bool GetPhyComX(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, true, &p) && Out(out, p.body()->GetWorldCenter().x / p.Scale());
}

bool GetPhyComY(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, true, &p) && Out(out, p.body()->GetWorldCenter().y / p.Scale());
}

bool GetPhySpeed(CInstance* self, int, VMValue* out) {
    Phy p;
    if (!Find(self, true, &p)) return false;
    const b2Vec2& v = p.body()->GetLinearVelocity();
    float sx = v.x / p.Scale() / RoomSpeed(), sy = v.y / p.Scale() / RoomSpeed();
    return Out(out, std::sqrt(sx * sx + sy * sy));
}

bool GetPhyDynamic(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, false, &p) && Out(out, p.body()->GetType() == b2_dynamicBody ? 1 : 0);
}

bool GetPhyKinematic(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, false, &p) && Out(out, p.body()->GetType() == b2_kinematicBody ? 1 : 0);
}

bool GetPhySleeping(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, false, &p) && Out(out, p.body()->IsAwake() ? 0 : 1);
}

bool GetPhyPositionXPrevious(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, true, &p) && Out(out, p.record->previousX / p.Scale());
}

bool GetPhyPositionYPrevious(CInstance* self, int, VMValue* out) {
    Phy p;
    return Find(self, true, &p) && Out(out, p.record->previousY / p.Scale());
}

bool GetPhyCollisionPoints(CInstance* self, int, VMValue* out) {
    CPhysicsWorld* world = World();
    return world && Out(out, world->ContactPointCount(self));
}

bool GetPhyCollisionX(CInstance* self, int index, VMValue* out) { return ContactValue<false, false>(self, index, out); }
bool GetPhyCollisionY(CInstance* self, int index, VMValue* out) { return ContactValue<false, true>(self, index, out); }
bool GetPhyColNormalX(CInstance* self, int index, VMValue* out) { return ContactValue<true, false>(self, index, out); }
bool GetPhyColNormalY(CInstance* self, int index, VMValue* out) { return ContactValue<true, true>(self, index, out); }
