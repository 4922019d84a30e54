/*
 * Makes, looks up, tunes and destroys the joints of Box2D worlds. A creator checks its input
 * first, then fills a library definition and hands it to AddJoint, which makes the joint, stores
 * the record's address in the joint's user data and moves the record into g_joints, so a record
 * can be found by id or from the library joint. Reads and writes then go by property index through
 * GetValue and SetValue, and ApplySpring turns the record's frequency and ratio into library
 * settings. PhysicsJoint_Delete destroys both the joint and its record, while the Forget functions
 * drop records alone, for joints the library frees itself.
 */
#include "runtime/physics/joint.h"

#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "runtime/physics/body.h"
#include "runtime/physics/world.h"

namespace {

// Owns the records. Each sits in its own heap block, so its address stays the same while other
// entries come and go; the pointer kept in the library joint's user data depends on that. Erasing
// an entry frees the record and leaves pointers to it dangling.
std::map<int, std::unique_ptr<CPhysicsJoint>> g_joints;
// Raised before use, so the first id is 1 and no id equals the -1 that creators return on refusal.
int g_lastJointId = 0;

constexpr const char* kBadBodies = "Physics: a joint needs two different bodies of the same world";
constexpr const char* kBadAnchor = "Physics: the joint anchor is not a finite position within range";
constexpr const char* kBadAxis = "Physics: the joint axis is not a finite direction of some length";
constexpr const char* kBadLength = "Physics: the joint length is not a finite length within range";
constexpr const char* kBadAngle = "Physics: the joint angle is not a finite angle within range";
constexpr const char* kBadSpeed = "Physics: the motor speed is not a finite speed within range";
constexpr const char* kBadAmount = "Physics: the joint's force or torque is not a finite amount within range";
constexpr const char* kBadMaximum = "Physics: the friction joint's maximum is negative or not a finite amount within range";
constexpr const char* kBadRatio = "Physics: the joint ratio is not a finite positive number";
constexpr const char* kBadFrequency = "Physics: the joint frequency is not a finite number within range";
constexpr const char* kBadDamping = "Physics: the joint damping ratio is negative or not a finite amount within range";
constexpr const char* kBadLimits = "Physics: the joint's lower limit is above its upper limit";
constexpr const char* kOnePoint = "Physics: the distance joint's anchors lie at one point";
constexpr const char* kBadJoints = "Physics: a gear joint needs two joints of its own world";

float Degrees(float radians) { return static_cast<float>(radians * 180 / kPhysicsPi); }
// For example, 90 degrees gives about 1.571 radians. Degrees is the inverse, used when the same
// limits are read.
float JointRadians(float degrees) { return degrees * kPhysicsPi / 180; }

// Stops at the first coordinate that fails, so y is not checked once x is refused.
bool Lengths(float x, float y, const char* what) {
    return Physics_Check(x, kPhysicsMaxLength, what) && Physics_Check(y, kPhysicsMaxLength, what);
}

// A frequency of zero passes and means no spring: ApplySpring then leaves stiffness and damping at
// 0.
bool Frequency(float frequency, float ratio) {
    return Physics_Check(frequency, kPhysicsMaxAmount, kBadFrequency) &&
           Physics_CheckNonNegative(ratio, kBadDamping);
}

// The axis needs a direction, so its length must exceed b2_epsilon: (3, 4) has length 5 and
// passes, (0, 0) is refused. The tests on x, y and length share the one report at the end.
bool Axis(float x, float y) {
    return (Physics_Within(x, kPhysicsMaxLength) && Physics_Within(y, kPhysicsMaxLength) &&
            b2Vec2(x, y).Length() > b2_epsilon) ||
           Physics_Refuse(kBadAxis);
}

// Box2D does not solve joints between sleeping bodies, so a motor change would have no effect
// until something else woke them.
void Wake(b2Joint* joint) {
    Physics_WakeBody(joint->GetBodyA());
    Physics_WakeBody(joint->GetBodyB());
}

// Gear joints of the world that couple the library joint.
std::vector<int> GearsOf(const CPhysicsJoint* record) {
    // Ids are collected instead of deleting inside the loop, because a deletion erases from the
    // map being walked.
    std::vector<int> ids;
    for (const auto& entry : g_joints) {
        const CPhysicsJoint* j = entry.second.get();
        if (j->world != record->world || j->kind != PhysicsJointKind::Gear) continue;
        // The kind test above makes this cast valid; GetJoint1 exists only on the gear class.
        auto* gear = static_cast<b2GearJoint*>(j->joint);
        if (gear->GetJoint1() == record->joint || gear->GetJoint2() == record->joint) ids.push_back(j->id);
    }
    return ids;
}

} // namespace

// --- the table -------------------------------------------------------------------------------------

CPhysicsJoint* PhysicsJoint_Find(int id) {
    auto it = g_joints.find(id);
    return it == g_joints.end() ? nullptr : it->second.get();
}

// Reads back the address AddJoint stored. It is valid only while the record is still in g_joints,
// so a record must not be erased while its library joint lives on and can still be asked for.
CPhysicsJoint* PhysicsJoint_OfLibraryJoint(const b2Joint* joint) {
    if (!joint) return nullptr;
    return reinterpret_cast<CPhysicsJoint*>(const_cast<b2Joint*>(joint)->GetUserData().pointer);
}

// The recursion goes one level deep: CreateGearJoint couples only revolute and prismatic joints,
// so no gear depends on another gear. Do not call this during a world step, when Box2D forbids
// destroying joints.
bool PhysicsJoint_Delete(int id) {
    CPhysicsJoint* record = PhysicsJoint_Find(id);
    if (!record) return false;
    // A gear joint keeps pointers to the joints it couples: it goes first.
    for (int gear : GearsOf(record)) PhysicsJoint_Delete(gear);
    // Comes before the erase, which frees the record holding both pointers. DestroyJoint does not
    // notify the destruction listener, so this path has to erase the record itself.
    record->world->Library()->DestroyJoint(record->joint);
    g_joints.erase(id);
    return true;
}

int PhysicsJoint_Count() { return static_cast<int>(g_joints.size()); }

// Reads the joint's user data, so it must run while the library joint is still readable. A null
// joint or one without a record is ignored.
void PhysicsJoint_Forget(const b2Joint* joint) {
    if (CPhysicsJoint* record = PhysicsJoint_OfLibraryJoint(joint)) g_joints.erase(record->id);
}

// erase returns the iterator after the removed entry, which lets the walk go on without touching a
// freed node.
void PhysicsJoint_ForgetWorld(const CPhysicsWorld* world) {
    for (auto it = g_joints.begin(); it != g_joints.end();)
        it = it->second->world == world ? g_joints.erase(it) : std::next(it);
}

// --- creation --------------------------------------------------------------------------------------

bool CPhysicsWorld::JointBodiesSound(const CPhysicsObject* a, const CPhysicsObject* b) const {
    // Nulls are ruled out before any field is read. Two different objects are not enough: their
    // bodies must differ too, because Box2D asserts that a joint has two distinct ends.
    if (a && b && a != b && a->world == this && b->world == this && a->body != b->body) return true;
    return Physics_Refuse(kBadBodies);
}

// The range check applies to the scaled value, so it also catches a product that overflows to
// infinity. With a scale of 0.1, x = 320 is checked and stored as 32 metres. The output is written
// even when the answer is false, so callers use it only after success.
bool CPhysicsWorld::ScaledPoint(float x, float y, b2Vec2* out, const char* what) const {
    out->Set(x * m_scale, y * m_scale);
    return Lengths(out->x, out->y, what);
}

// Shared last step of the creators, which must have checked the definition already, as nothing is
// refused here. Like deletion, it must run outside a world step.
int CPhysicsWorld::AddJoint(b2JointDef* def, PhysicsJointKind kind, float frequency, float dampingRatio) {
    Physics_WakeBody(def->bodyA);
    Physics_WakeBody(def->bodyB);
    b2Joint* joint = m_world->CreateJoint(def);
    int id = ++g_lastJointId;
    auto record = std::make_unique<CPhysicsJoint>(this, joint, id, kind);
    record->frequency = frequency;
    record->dampingRatio = dampingRatio;
    // The later move into the map transfers ownership but not the object, so this address stays
    // right.
    joint->GetUserData().pointer = reinterpret_cast<uintptr_t>(record.get());
    // Needs the frequency and ratio set just above. The creators leave stiffness and damping out
    // of the definitions for distance, wheel and weld joints, so this call supplies them; other
    // kinds pass through unchanged.
    record->ApplySpring();
    g_joints[id] = std::move(record);
    return id;
}

int CPhysicsWorld::CreateDistanceJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                                       bool collide) {
    b2Vec2 anchorA, anchorB;
    // ScaledPoint fills the anchors as part of the test, so they hold usable values only past this
    // condition.
    if (!JointBodiesSound(a, b) || !ScaledPoint(ax, ay, &anchorA, kBadAnchor) || !ScaledPoint(bx, by, &anchorB, kBadAnchor))
        return -1;
    // With its anchors at one point the joint has no direction to hold: it would do nothing.
    if (b2Distance(anchorA, anchorB) <= b2_linearSlop) return Physics_Refuse(kOnePoint), -1;
    b2DistanceJointDef def;
    // Initialize takes the joint's length from the anchors: placed 3 metres apart, they give a
    // length of 3. With frequency 0, ApplySpring then sets both bounds to that length, which makes
    // the joint rigid.
    def.Initialize(a->body, b->body, anchorA, anchorB);
    def.collideConnected = collide;
    return AddJoint(&def, PhysicsJointKind::Distance, 0, 0);
}

int CPhysicsWorld::CreateRopeJoint(CPhysicsObject* a, CPhysicsObject* b, float ax, float ay, float bx, float by,
                                   float maxLength, bool collide) {
    b2Vec2 anchorA, anchorB;
    float length = maxLength * m_scale;
    if (!JointBodiesSound(a, b) || !ScaledPoint(ax, ay, &anchorA, kBadAnchor) ||
        !ScaledPoint(bx, by, &anchorB, kBadAnchor) || !Physics_Check(length, kPhysicsMaxLength, kBadLength))
        return -1;
    // A distance joint with no minimum, the rope's length as its maximum and no spring.
    b2DistanceJointDef def;
    // The fields are set by hand because Initialize would derive the length from the present
    // anchor distance. With a maximum of 5 metres and anchors 2 apart, the bodies move freely
    // until the distance reaches 5.
    def.bodyA = a->body;
    def.bodyB = b->body;
    def.localAnchorA = a->body->GetLocalPoint(anchorA);
    def.localAnchorB = b->body->GetLocalPoint(anchorB);
    def.minLength = 0;
    def.maxLength = length;
    def.length = length;
    def.stiffness = 0;
    def.collideConnected = collide;
    // The Rope kind keeps ApplySpring from replacing these bounds, and makes property 22 rather
    // than 15 the one that reads and writes the length.
    return AddJoint(&def, PhysicsJointKind::Rope, 0, 0);
}

int CPhysicsWorld::CreateRevoluteJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float lower,
                                       float upper, bool limit, float maxTorque, float speed, bool motor,
                                       bool collide) {
    b2Vec2 anchor;
    if (!JointBodiesSound(a, b) || !ScaledPoint(x, y, &anchor, kBadAnchor) ||
        !Physics_Check(lower, kPhysicsMaxLength, kBadAngle) || !Physics_Check(upper, kPhysicsMaxLength, kBadAngle) ||
        !Physics_Check(maxTorque, kPhysicsMaxAmount, kBadAmount) || !Physics_Check(speed, kPhysicsMaxLength, kBadSpeed))
        return -1;
    b2RevoluteJointDef def;
    def.Initialize(a->body, b->body, anchor);
    // The limits go to the library unconverted, so they are radians here, while properties 19 and
    // 20 take them in degrees. They are measured from the bodies' relative angle at creation,
    // which Initialize records as the reference.
    def.lowerAngle = lower;
    def.upperAngle = upper;
    def.enableLimit = limit;
    // Torque and speed are stored even when the motor is off, so a later EnableMotor(true) runs
    // with them.
    def.maxMotorTorque = maxTorque;
    def.motorSpeed = speed;
    def.enableMotor = motor;
    def.collideConnected = collide;
    return AddJoint(&def, PhysicsJointKind::Revolute, 0, 0);
}

int CPhysicsWorld::CreatePrismaticJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX,
                                        float axisY, float lower, float upper, bool limit, float maxForce,
                                        float speed, bool motor, bool collide) {
    b2Vec2 anchor;
    // Only the limits and the anchor are scaled; force and speed pass as given. With a scale of
    // 0.1, limits of -50 and 100 become -5 and 10 metres.
    float low = lower * m_scale, high = upper * m_scale;
    if (!JointBodiesSound(a, b) || !ScaledPoint(x, y, &anchor, kBadAnchor) || !Axis(axisX, axisY) ||
        !Physics_Check(low, kPhysicsMaxLength, kBadLength) || !Physics_Check(high, kPhysicsMaxLength, kBadLength) ||
        !Physics_Check(maxForce, kPhysicsMaxAmount, kBadAmount) || !Physics_Check(speed, kPhysicsMaxLength, kBadSpeed))
        return -1;
    // The library checks the order of the limits when it makes the joint, whether or not they are on.
    if (low > high) return Physics_Refuse(kBadLimits), -1;
    b2PrismaticJointDef def;
    // The axis is not scaled, since only its direction matters here.
    def.Initialize(a->body, b->body, anchor, b2Vec2(axisX, axisY));
    def.lowerTranslation = low;
    def.upperTranslation = high;
    def.enableLimit = limit;
    def.maxMotorForce = maxForce;
    def.motorSpeed = speed;
    def.enableMotor = motor;
    def.collideConnected = collide;
    return AddJoint(&def, PhysicsJointKind::Prismatic, 0, 0);
}

int CPhysicsWorld::CreatePulleyJoint(CPhysicsObject* a, CPhysicsObject* b, float groundAX, float groundAY,
                                     float groundBX, float groundBY, float localAX, float localAY, float localBX,
                                     float localBY, float ratio, bool collide) {
    // Two kinds of coordinates meet here: the ground anchors are world positions to be scaled, the
    // body anchors are already in metres and are only range checked.
    b2Vec2 groundA, groundB;
    if (!JointBodiesSound(a, b) || !ScaledPoint(groundAX, groundAY, &groundA, kBadAnchor) ||
        !ScaledPoint(groundBX, groundBY, &groundB, kBadAnchor) || !Lengths(localAX, localAY, kBadAnchor) ||
        !Lengths(localBX, localBY, kBadAnchor))
        return -1;
    // Written as a negated condition so that NaN is refused as well. Box2D asserts that the ratio
    // is above b2_epsilon.
    if (!(std::isfinite(ratio) && ratio > b2_epsilon && ratio <= kPhysicsMaxAmount))
        return Physics_Refuse(kBadRatio), -1;
    // The body anchors are points of each body's own frame, in metres.
    b2Vec2 anchorA = a->body->GetWorldPoint(b2Vec2(localAX, localAY));
    b2Vec2 anchorB = b->body->GetWorldPoint(b2Vec2(localBX, localBY));
    // Checked again in world space, since the body's own position adds to the point: an unrotated
    // body at (10, 5) turns local (1, 0) into (11, 5), and a body far out can push a sound local
    // point out of range.
    if (!Lengths(anchorA.x, anchorA.y, kBadAnchor) || !Lengths(anchorB.x, anchorB.y, kBadAnchor)) return -1;
    b2PulleyJointDef def;
    // The joint keeps length A plus ratio times length B constant, starting from the lengths at
    // creation. With a ratio of 2, side B shortens by 1 metre when side A lengthens by 2.
    def.Initialize(a->body, b->body, groundA, groundB, anchorA, anchorB, ratio);
    def.collideConnected = collide;
    return AddJoint(&def, PhysicsJointKind::Pulley, 0, 0);
}

int CPhysicsWorld::CreateWheelJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float axisX,
                                    float axisY, bool motor, float maxTorque, float speed, float frequency,
                                    float dampingRatio, bool collide) {
    b2Vec2 anchor;
    if (!JointBodiesSound(a, b) || !ScaledPoint(x, y, &anchor, kBadAnchor) || !Axis(axisX, axisY) ||
        !Physics_Check(maxTorque, kPhysicsMaxAmount, kBadAmount) || !Physics_Check(speed, kPhysicsMaxLength, kBadSpeed) ||
        !Frequency(frequency, dampingRatio))
        return -1;
    b2WheelJointDef def;
    def.Initialize(a->body, b->body, anchor, b2Vec2(axisX, axisY));
    def.enableMotor = motor;
    def.maxMotorTorque = maxTorque;
    def.motorSpeed = speed;
    def.collideConnected = collide;
    // The spring values travel beside the definition, because ApplySpring derives the stiffness
    // from the bodies of the finished joint.
    return AddJoint(&def, PhysicsJointKind::Wheel, frequency, dampingRatio);
}

int CPhysicsWorld::CreateWeldJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float referenceDegrees,
                                   float frequency, float dampingRatio, bool collide) {
    b2Vec2 anchor;
    // The sign is flipped as well as the unit: 90 degrees becomes about -1.571 radians.
    float reference = -referenceDegrees * kPhysicsPi / 180;
    if (!JointBodiesSound(a, b) || !ScaledPoint(x, y, &anchor, kBadAnchor) ||
        !Physics_Check(reference, kPhysicsMaxLength, kBadAngle) || !Frequency(frequency, dampingRatio))
        return -1;
    b2WeldJointDef def;
    def.Initialize(a->body, b->body, anchor);
    // Must follow Initialize, which sets the reference to the bodies' present relative angle.
    // Overwriting it makes the weld pull them to the requested angle instead of holding the pose
    // they had.
    def.referenceAngle = reference;
    def.collideConnected = collide;
    return AddJoint(&def, PhysicsJointKind::Weld, frequency, dampingRatio);
}

int CPhysicsWorld::CreateFrictionJoint(CPhysicsObject* a, CPhysicsObject* b, float x, float y, float maxForce,
                                       float maxTorque, bool collide) {
    b2Vec2 anchor;
    // Zero is accepted and gives no resistance; negative maxima are stopped here because Box2D
    // asserts on them.
    if (!JointBodiesSound(a, b) || !ScaledPoint(x, y, &anchor, kBadAnchor) ||
        !Physics_CheckNonNegative(maxForce, kBadMaximum) || !Physics_CheckNonNegative(maxTorque, kBadMaximum))
        return -1;
    b2FrictionJointDef def;
    def.Initialize(a->body, b->body, anchor);
    def.maxForce = maxForce;
    def.maxTorque = maxTorque;
    def.collideConnected = collide;
    return AddJoint(&def, PhysicsJointKind::Friction, 0, 0);
}

int CPhysicsWorld::CreateGearJoint(CPhysicsObject* a, CPhysicsObject* b, CPhysicsJoint* first, CPhysicsJoint* second,
                                   float ratio) {
    auto coupled = [](const CPhysicsJoint* j) {
        return j->kind == PhysicsJointKind::Revolute || j->kind == PhysicsJointKind::Prismatic;
    };
    // Box2D gears accept only revolute and prismatic joints. A missing or unsuitable joint answers
    // -1 without a report, unlike the refusals below.
    if (!first || !second || !coupled(first) || !coupled(second)) return -1;
    if (!JointBodiesSound(a, b)) return -1;
    if (first->world != this || second->world != this) return Physics_Refuse(kBadJoints), -1;
    if (!Physics_Check(ratio, kPhysicsMaxAmount, kBadRatio)) return -1;
    b2GearJointDef def;
    def.bodyA = a->body;
    def.bodyB = b->body;
    // The gear keeps these raw pointers for its whole life, which is why GearsOf looks for them
    // before a coupled joint is destroyed.
    def.joint1 = first->joint;
    def.joint2 = second->joint;
    // The first joint's coordinate plus ratio times the second's stays constant: with a ratio of
    // 2, a change of 1 in the second goes with -2 in the first.
    def.ratio = ratio;
    def.collideConnected = false;
    return AddJoint(&def, PhysicsJointKind::Gear, 0, 0);
}

void CPhysicsWorld::DeleteJointsOf(b2Body* body) {
    // Destroying a joint unlinks its edge from the list, so the walk finishes before the first
    // deletion. Joints without a record are skipped.
    std::vector<int> ids;
    for (b2JointEdge* edge = body->GetJointList(); edge; edge = edge->next)
        if (CPhysicsJoint* record = PhysicsJoint_OfLibraryJoint(edge->joint)) ids.push_back(record->id);
    // Deleting one joint can take gear joints of the list with it: each id is looked up again.
    for (int id : ids) PhysicsJoint_Delete(id);
}

// --- the record ------------------------------------------------------------------------------------

float CPhysicsJoint::InverseTimeStep() const {
    int speed = world->UpdateSpeed();
    return speed > 0 ? 1.0f / static_cast<float>(speed) : 0.0f;
}

void CPhysicsJoint::EnableMotor(bool enable) {
    // Box2D's base joint has no motor call, so each kind needs its own cast. Kinds without a motor
    // do nothing and leave their bodies asleep.
    switch (kind) {
    case PhysicsJointKind::Revolute:
        Wake(joint);
        static_cast<b2RevoluteJoint*>(joint)->EnableMotor(enable);
        break;
    case PhysicsJointKind::Prismatic:
        Wake(joint);
        static_cast<b2PrismaticJoint*>(joint)->EnableMotor(enable);
        break;
    case PhysicsJointKind::Wheel:
        Wake(joint);
        static_cast<b2WheelJoint*>(joint)->EnableMotor(enable);
        break;
    default:
        break;
    }
}

void CPhysicsJoint::ApplySpring() {
    // A rope is a library distance joint too, but it must stay out: the code below would overwrite
    // its minimum and maximum.
    if (kind != PhysicsJointKind::Distance && kind != PhysicsJointKind::Wheel && kind != PhysicsJointKind::Weld)
        return;
    float stiffness = 0, damping = 0;
    b2Body* a = joint->GetBodyA();
    b2Body* b = joint->GetBodyB();
    // The weld's spring works on rotation and uses the bodies' inertia; the others use mass. Two
    // bodies of 2 kg have a reduced mass of 1, so 1 Hz with ratio 0.5 gives a stiffness of about
    // 39.5 and a damping of about 6.28. The result fits the masses at the time of the call.
    if (frequency > 0) {
        if (kind == PhysicsJointKind::Weld)
            b2AngularStiffness(stiffness, damping, frequency, dampingRatio, a, b);
        else
            b2LinearStiffness(stiffness, damping, frequency, dampingRatio, a, b);
    }
    switch (kind) {
    case PhysicsJointKind::Distance: {
        auto* d = static_cast<b2DistanceJoint*>(joint);
        // The library's spring acts only between a minimum and a maximum that differ; without one the
        // joint holds its length.
        d->SetMinLength(0);
        // The order matters because the library clamps each bound against the other. When a rigid
        // joint goes from 5 to 3 metres, the minimum drops first, the maximum becomes 3, then the
        // minimum rises to 3; with the old minimum still at 5, the maximum could not go below 5.
        d->SetMaxLength(frequency > 0 ? FLT_MAX : d->GetLength());
        if (!(frequency > 0)) d->SetMinLength(d->GetLength());
        d->SetStiffness(stiffness);
        d->SetDamping(damping);
        break;
    }
    case PhysicsJointKind::Wheel:
        static_cast<b2WheelJoint*>(joint)->SetStiffness(stiffness);
        static_cast<b2WheelJoint*>(joint)->SetDamping(damping);
        break;
    // Only the weld is left here, as the test at the top returned for every other kind.
    default:
        static_cast<b2WeldJoint*>(joint)->SetStiffness(stiffness);
        static_cast<b2WeldJoint*>(joint)->SetDamping(damping);
        break;
    }
}

double CPhysicsJoint::GetValue(int property) const {
    using K = PhysicsJointKind;
    // At most one of these three pointers is set, so the cases below choose by testing them and
    // fall back to 0.
    auto* revolute = kind == K::Revolute ? static_cast<b2RevoluteJoint*>(joint) : nullptr;
    auto* prismatic = kind == K::Prismatic ? static_cast<b2PrismaticJoint*>(joint) : nullptr;
    auto* wheel = kind == K::Wheel ? static_cast<b2WheelJoint*>(joint) : nullptr;
    bool spring = kind == K::Distance || kind == K::Wheel || kind == K::Weld;
    switch (property) {
    case 0:
        return joint->GetAnchorA().x;
    case 1:
        return joint->GetAnchorA().y;
    case 2:
        return joint->GetAnchorB().x;
    case 3:
        return joint->GetAnchorB().y;
    case 4:
        return joint->GetReactionForce(InverseTimeStep()).x;
    case 5:
        return joint->GetReactionForce(InverseTimeStep()).y;
    case 6:
        return joint->GetReactionTorque(InverseTimeStep());
    case 7:
        return revolute ? revolute->GetMotorSpeed() : prismatic ? prismatic->GetMotorSpeed() : wheel ? wheel->GetMotorSpeed() : 0;
    case 8:
        // The weld's angle comes back in the library's sign and unit: one created with 90 degrees
        // reads about -1.571.
        return revolute ? revolute->GetJointAngle()
               : kind == K::Weld ? static_cast<b2WeldJoint*>(joint)->GetReferenceAngle()
                                 : 0;
    case 9:
        return revolute ? revolute->GetMotorTorque(InverseTimeStep()) : wheel ? wheel->GetMotorTorque(InverseTimeStep()) : 0;
    case 10:
        return revolute ? revolute->GetMaxMotorTorque() : wheel ? wheel->GetMaxMotorTorque() : 0;
    case 11:
        return prismatic ? prismatic->GetJointTranslation() : wheel ? wheel->GetJointTranslation() : 0;
    case 12:
        // The wheel's joint speed is how fast it turns, as the library's older wheel joint gave it.
        return prismatic ? prismatic->GetJointSpeed() : wheel ? wheel->GetJointAngularSpeed() : 0;
    case 13:
        return prismatic ? prismatic->GetMotorForce(InverseTimeStep()) : 0;
    case 14:
        return prismatic ? prismatic->GetMaxMotorForce() : 0;
    case 15:
        // These are set lengths, not measured ones: the distance joint's rest length, and for the
        // pulley the length of side A recorded at creation.
        return kind == K::Distance ? static_cast<b2DistanceJoint*>(joint)->GetLength()
               : kind == K::Pulley ? static_cast<b2PulleyJoint*>(joint)->GetLengthA()
                                   : 0;
    case 16:
        return kind == K::Pulley ? static_cast<b2PulleyJoint*>(joint)->GetLengthB() : 0;
    case 17:
        // Read from the record, since the library holds only the stiffness and damping derived
        // from it.
        return spring ? dampingRatio : 0;
    case 18:
        return spring ? frequency : 0;
    case 19:
        return revolute ? Degrees(revolute->GetLowerLimit()) : 0;
    case 20:
        return revolute ? Degrees(revolute->GetUpperLimit()) : 0;
    case 21:
        return revolute && revolute->IsLimitEnabled() ? 1 : 0;
    case 22:
        // A plain distance joint reads 0 here although it shares the library class, because the
        // recorded kind decides.
        return kind == K::Rope ? static_cast<b2DistanceJoint*>(joint)->GetMaxLength() : 0;
    case 23:
        return kind == K::Friction ? static_cast<b2FrictionJoint*>(joint)->GetMaxTorque() : 0;
    case 24:
        return kind == K::Friction ? static_cast<b2FrictionJoint*>(joint)->GetMaxForce() : 0;
    default:
        return 0;
    }
}

void CPhysicsJoint::SetValue(int property, float value) {
    using K = PhysicsJointKind;
    auto* revolute = kind == K::Revolute ? static_cast<b2RevoluteJoint*>(joint) : nullptr;
    auto* prismatic = kind == K::Prismatic ? static_cast<b2PrismaticJoint*>(joint) : nullptr;
    auto* wheel = kind == K::Wheel ? static_cast<b2WheelJoint*>(joint) : nullptr;
    bool spring = kind == K::Distance || kind == K::Wheel || kind == K::Weld;
    // Indexes without a case, such as the anchors, reactions and joint speed, are read-only and
    // fall to the default.
    switch (property) {
    case 7:
        // The kind is tested before the value, so writing to a joint without a motor is ignored
        // without a report, even for a bad value.
        if (!(revolute || prismatic || wheel) || !Physics_Check(value, kPhysicsMaxLength, kBadSpeed)) return;
        Wake(joint);
        if (revolute) revolute->SetMotorSpeed(value);
        if (prismatic) prismatic->SetMotorSpeed(value);
        if (wheel) wheel->SetMotorSpeed(value);
        return;
    case 10:
        if (!(revolute || wheel) || !Physics_Check(value, kPhysicsMaxAmount, kBadAmount)) return;
        if (revolute) revolute->SetMaxMotorTorque(value);
        if (wheel) wheel->SetMaxMotorTorque(value);
        return;
    case 14:
        if (prismatic && Physics_Check(value, kPhysicsMaxAmount, kBadAmount)) prismatic->SetMaxMotorForce(value);
        return;
    case 15:
        if (kind != K::Distance || !Physics_Check(value, kPhysicsMaxLength, kBadLength)) return;
        static_cast<b2DistanceJoint*>(joint)->SetLength(value);
        ApplySpring(); // a rigid joint's bounds follow its length
        return;
    case 17:
        if (!spring || !Physics_CheckNonNegative(value, kBadDamping)) return;
        // Stored only after the check, so a refused write leaves the last accepted ratio in force.
        dampingRatio = value;
        ApplySpring();
        return;
    case 18:
        if (!spring || !Physics_Check(value, kPhysicsMaxAmount, kBadFrequency)) return;
        // Zero turns the spring off; a distance joint then becomes rigid at its set length, not at
        // the present distance between its anchors.
        frequency = value;
        ApplySpring();
        return;
    case 19:
    case 20: {
        if (!revolute) return;
        // Converted first, so the range check applies to radians.
        float angle = JointRadians(value);
        if (!Physics_Check(angle, kPhysicsMaxLength, kBadAngle)) return;
        // The library sets both limits together, so the one not being written is read back. With
        // limits of -30 and 45 degrees, writing a lower limit of 60 is refused; to reach 60 to 90,
        // write the upper limit first.
        float lower = property == 19 ? angle : revolute->GetLowerLimit();
        float upper = property == 20 ? angle : revolute->GetUpperLimit();
        // The library stops the process on limits out of order.
        if (lower > upper) {
            Physics_Refuse(kBadLimits);
            return;
        }
        revolute->SetLimits(lower, upper);
        return;
    }
    case 21:
        // The flag arrives as a float: 1 turns the limit on, while 0 and 0.5 itself turn it off.
        if (revolute) revolute->EnableLimit(value > 0.5f);
        return;
    case 22:
        // Only the maximum changes, so the rope can still go slack below it.
        if (kind == K::Rope && Physics_Check(value, kPhysicsMaxLength, kBadLength))
            static_cast<b2DistanceJoint*>(joint)->SetMaxLength(value);
        return;
    case 23:
        // The sign is checked here because the library asserts on a negative maximum.
        if (kind == K::Friction && Physics_CheckNonNegative(value, kBadMaximum))
            static_cast<b2FrictionJoint*>(joint)->SetMaxTorque(value);
        return;
    case 24:
        if (kind == K::Friction && Physics_CheckNonNegative(value, kBadMaximum))
            static_cast<b2FrictionJoint*>(joint)->SetMaxForce(value);
        return;
    default:
        return;
    }
}
