// Fixture prototypes: a shape with its material and body settings, built step by step by the game
// and copied into the library when it is bound to an instance. Prototypes live in a global table
// keyed by id; ids are handed out once and never reused.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <box2d/box2d.h>

enum class PhysicsShape { None, Circle, Box, Polygon, Edge, Chain };

class CPhysicsFixture {
public:
    explicit CPhysicsFixture(int id) : id(id) {}

    // Lengths in metres. A refused size (not finite, out of range, below the linear slop) reports,
    // leaves the prototype as it was and answers false.
    bool SetCircleShape(float radius);
    bool SetBoxShape(float halfWidth, float halfHeight);
    bool SetEdgeShape(float x1, float y1, float x2, float y2);
    void SetPolygonShape();
    void SetChainShape(bool loop);
    // Polygon: up to 8 points, each addition checked for convex clockwise order on screen (the point
    // stays either way). Chain: any number. Any other shape: refused.
    bool AddPoint(float x, float y);
    // Every edge keeps every other point on its inner side; reports the failure with the id.
    bool CheckConvex() const;
    // Whether the shape can go to the library as it stands; reports why not. objectName names the
    // instance's object in the reports that need it.
    bool Validate(const char* objectName) const;
    // The library shapes of one binding: one for most kinds, two one-sided chains (the points in
    // order and reversed) for a chain. Only after Validate.
    std::vector<std::unique_ptr<b2Shape>> BuildShapes() const;
    // Checked setters of the material and body settings: false (after the report) when refused.
    bool SetDensity(float value);
    bool SetFriction(float value);
    bool SetRestitution(float value);
    bool SetLinearDamping(float value);
    bool SetAngularDamping(float value);

    int id;
    float linearDamping = 0, angularDamping = 0;
    bool awake = true;
    bool kinematic = false;
    float friction = 0.2f, restitution = 0, density = 0;
    bool sensor = false;
    int16_t group = 0;
    PhysicsShape shape = PhysicsShape::None;
    float radius = 0;
    float halfWidth = 0, halfHeight = 0;
    std::vector<b2Vec2> points; // polygon, edge and chain vertices in metres
    bool loop = false;
};

constexpr int kPolygonMaxPoints = b2_maxPolygonVertices;

// A point may join a shape: both coordinates finite lengths within range (reports when not).
bool PhysicsFixture_PointIsSound(float x, float y);

CPhysicsFixture* PhysicsFixture_Create();
CPhysicsFixture* PhysicsFixture_Find(int id);
bool PhysicsFixture_Delete(int id);
// Frees every prototype (shutdown); the id counter goes on.
void PhysicsFixture_ClearAll();
