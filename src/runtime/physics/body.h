// The body of an instance in its room's physics world: the library body, the offset between the
// body's point and the instance position, the position before the last step, the collision category
// and the fixtures bound to it by index. Operations take library units (metres, radians, kilograms,
// seconds) unless degrees are named, check what they pass on, and answer false when they refused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <box2d/box2d.h>

class CInstance;
class CPhysicsWorld;
class CPhysicsObject;

// One binding of a prototype: usually one library fixture; a chain is two one-sided chains, the
// points in order and reversed, both under the bind index. The library fixtures carry it as their
// user data.
struct PhysicsBoundFixture {
    CPhysicsObject* owner = nullptr;
    int index = 0;
    uint32_t category = 0, mask = 0;
    int16_t group = 0;
    std::vector<b2Fixture*> parts;
};

class CPhysicsObject {
public:
    CPhysicsObject(CPhysicsWorld* world, b2Body* body, CInstance* instance, int category, float offsetX,
                   float offsetY);
    // Only the record: the world destroys the library body.
    ~CPhysicsObject();
    CPhysicsObject(const CPhysicsObject&) = delete;
    CPhysicsObject& operator=(const CPhysicsObject&) = delete;

    // Takes the binding; its index is the next of the counter (indices are never reused).
    int Bind(std::unique_ptr<PhysicsBoundFixture> fixture);
    // False when no fixture has the index; the world forgets it in its contacts first.
    bool RemoveFixture(int index);
    PhysicsBoundFixture* Fixture(int index);

    bool SetPosition(float x, float y);
    bool SetRotation(float degrees);
    bool ApplyForce(float px, float py, float fx, float fy);
    bool ApplyImpulse(float px, float py, float jx, float jy);
    bool ApplyLocalForce(float px, float py, float fx, float fy);
    bool ApplyLocalImpulse(float px, float py, float jx, float jy);
    bool ApplyTorque(float torque);
    bool ApplyAngularImpulse(float impulse);
    bool SetMassProperties(float mass, float centreX, float centreY, float inertia);
    bool SetLinearVelocity(float vx, float vy);
    bool SetAngularVelocity(float degreesPerSecond);
    bool SetLinearDamping(float damping);
    bool SetAngularDamping(float damping);

    // Per bound fixture: 0 and nothing for an index without one.
    float GetFixtureFriction(int index);
    float GetFixtureDensity(int index);
    float GetFixtureRestitution(int index);
    bool SetFixtureFriction(int index, float value);
    bool SetFixtureDensity(int index, float value); // the body's mass follows
    bool SetFixtureRestitution(int index, float value);

    // Phy_inertia: about the body's point.
    float InertiaAboutOrigin() const;
    // Sets the library's awake flag and ours: the library never marks a static body awake.
    void Wake();
    // Phy_sleeping: a static body answers from our flag, the others from the library.
    bool Sleeping() const;

    // The body's circles and polygons as outlines and its revolute, prismatic, distance and pulley joints as
    // lines, each coordinate times factor (pixels per metre).
    void DrawDebug(float factor) const;

private:
    // A force or an impulse at a point, both in world terms or both in the body's frame.
    bool ApplyAt(float px, float py, float vx, float vy, bool local, bool impulse);

public:
    CPhysicsWorld* world;
    b2Body* body;
    CInstance* instance;
    float offsetX, offsetY;     // pixels, in the body's frame
    float previousX, previousY; // metres
    int category;
    int nextIndex = 0;
    bool staticAwake = true; // a static body's awake flag, which the library does not keep
    std::map<int, std::unique_ptr<PhysicsBoundFixture>> fixtures;
};

// Whether the library's mass computation of the dynamic body (null: a new one) stays sound with a
// bound fixture's density changed and with added shapes: its inertia about the centre of mass must stay clearly positive,
// or the library's own check ends the process.
// Wakes the body through its record when it has one.
void Physics_WakeBody(b2Body* body);

bool Physics_MassIsSound(const b2Body* body, const PhysicsBoundFixture* changed, float newDensity,
                         const std::vector<const b2Shape*>& added, float addedDensity);
