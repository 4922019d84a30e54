// Joints between the bodies of one world. Each library joint is wrapped in a record with a script
// id; the records live in one table, ids count up from 1 and are never reused. A record keeps the
// world that made it and is destroyed through that world, whichever room is current; a world that
// goes drops its records.
//
// A record keeps the kind the game asked for, which is not always the library's: the library has no
// rope joint, so a rope is a distance joint with a maximum length and no spring. Frequency and damping
// ratio stay as written; the library's stiffness and damping are derived from them on every write.
#pragma once

#include <box2d/box2d.h>

class CPhysicsWorld;

enum class PhysicsJointKind : int {
    Revolute = 1,
    Prismatic = 2,
    Distance = 3,
    Pulley = 4,
    Gear = 6,
    Wheel = 7,
    Weld = 8,
    Friction = 9,
    Rope = 10,
};

// Joint properties read and written by index (0 to 24).
constexpr int kJointPropertyCount = 25;

class CPhysicsJoint {
public:
    CPhysicsJoint(CPhysicsWorld* world, b2Joint* joint, int id, PhysicsJointKind kind)
        : world(world), joint(joint), id(id), kind(kind) {}

    // Revolute, prismatic and wheel joints: wakes both bodies and turns the motor on or off.
    void EnableMotor(bool enable);
    // Library units (metres, radians, seconds) except the angle limits 19 and 20, in degrees. A
    // property the kind lacks reads 0 and ignores writes; a refused value is reported and ignored.
    double GetValue(int property) const;
    void SetValue(int property, float value);
    // Distance, wheel and weld joints: the library's stiffness and damping from the frequency and
    // ratio; a distance joint without a spring keeps its length fixed.
    void ApplySpring();

    CPhysicsWorld* world;
    b2Joint* joint;
    int id;
    PhysicsJointKind kind;
    float frequency = 0, dampingRatio = 0; // as written

private:
    // One over the update speed of the joint's world (0 when it does not step).
    float InverseTimeStep() const;
};

// The record with the id, or null.
CPhysicsJoint* PhysicsJoint_Find(int id);
// The record of a library joint, or null (a joint the engine did not make).
CPhysicsJoint* PhysicsJoint_OfLibraryJoint(const b2Joint* joint);
// Destroys the joint through its own world, and first any gear joint that couples it. False when
// no record has the id.
bool PhysicsJoint_Delete(int id);
// Records in the table (tests).
int PhysicsJoint_Count();
// Drops the record of a joint the library destroyed by itself, without touching the library.
void PhysicsJoint_Forget(const b2Joint* joint);
// Drops every record of the world, whose library world frees the joints with itself.
void PhysicsJoint_ForgetWorld(const CPhysicsWorld* world);
