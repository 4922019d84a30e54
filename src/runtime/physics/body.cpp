/*
 * Range-checks what is asked of a physics body, passes it to the Box2D body and answers false when
 * it refuses. Fixtures are found by bind index in the record's map, and a change to one goes to
 * each library part bound under it. Density changes and removals on a dynamic body are first tried
 * on paper in Physics_MassIsSound, because the library checks the same sums with an assertion. The
 * last part builds an instance's body from its object's settings: it fills a temporary prototype,
 * has the world bind it, then deletes it.
 */
#include "runtime/physics/body.h"

#include <cmath>
#include <cstdio>

#include "graphics/sprite_facts.h"
#include "runtime/instance.h"
#include "runtime/object.h"
#include "runtime/physics/fixture.h"
#include "runtime/physics/joint.h"
#include "runtime/physics/world.h"
#include "script/error.h"

namespace {

// The share of the inertia about the body's point that must remain about its centre of mass: well
// above the rounding of the library's single-precision subtraction.
constexpr double kInertiaMargin = 1e-5;
// Masses and inertia below this are single-precision denormals or close to them.
constexpr double kSmallestMass = 1e-30;

// An infinite or NaN angle comes out the same, so callers check the result in radians rather than
// the degrees.
float Radians(float degrees) { return degrees * kPhysicsPi / 180; }

// The second coordinate is checked only when the first has passed.
bool LengthsSound(float x, float y, const char* what) {
    return Physics_Check(x, kPhysicsMaxLength, what) && Physics_Check(y, kPhysicsMaxLength, what);
}

bool AmountsSound(float x, float y, const char* what) {
    return Physics_Check(x, kPhysicsMaxAmount, what) && Physics_Check(y, kPhysicsMaxAmount, what);
}

constexpr const char* kBadPoint = "Physics: the point is not a finite position within range";
constexpr const char* kBadForce = "Physics: the force or impulse is not a finite amount within range";

} // namespace

// Repeats in double precision the sums the library makes in single precision, with the proposed
// change included and before anything is altered. A newDensity of 0 stands for removing the
// fixture. Callers ask only for dynamic bodies, as the library keeps no mass for the others.
bool Physics_MassIsSound(const b2Body* body, const PhysicsBoundFixture* changed, float newDensity,
                         const std::vector<const b2Shape*>& added, float addedDensity) {
    double mass = 0, cx = 0, cy = 0, inertia = 0;
    auto add = [&](const b2Shape* shape, float density) {
        // The library leaves fixtures without density out of its sums too, which is why density 0
        // can stand for a removal.
        if (density == 0) return;
        b2MassData md;
        shape->ComputeMass(&md, density);
        mass += md.mass;
        cx += md.mass * md.center.x;
        cy += md.mass * md.center.y;
        // The library gives a shape's inertia about the body's point, not the shape's own centre,
        // so the shapes can simply be added up.
        inertia += md.I;
    };
    // Fixtures are matched by the binding in their user data, so every part of one binding gets
    // the new density. The cast is there to call GetUserData; nothing is written.
    if (body)
        for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext())
            add(f->GetShape(), changed && const_cast<b2Fixture*>(f)->GetUserData().pointer == reinterpret_cast<uintptr_t>(changed)
                                   ? newDensity
                                   : f->GetDensity());
    for (const b2Shape* shape : added) add(shape, addedDensity);
    // With no mass or no inertia the library has nothing to move to the centre of mass, so its
    // check does not arise. A body of chains or density-0 fixtures ends here.
    if (!(mass > 0) || !(inertia > 0)) return true;
    // Below this the library's single-precision sums lose their digits and its check can fail.
    if (mass < kSmallestMass || inertia < kSmallestMass)
        return Physics_Refuse("Physics: the body's mass is too small for the library to hold");
    cx /= mass;
    cy /= mass;
    // Parallel axis theorem: mass 2 centred at (3, 0) with inertia 20 about the body's point
    // leaves 20 - 2 * 9 = 2 about the centre of mass.
    double aboutCentre = inertia - mass * (cx * cx + cy * cy);
    // A circle of radius 0.01 keeps 0.00005 per unit of mass about its centre. At distance 1 the
    // margin is about 0.00001 and it passes; at distance 10 the margin is about 0.001 and it is
    // refused.
    if (std::isfinite(inertia) && aboutCentre > kInertiaMargin * inertia) return true;
    return Physics_Refuse("Physics: the shapes lie too far from the body's point for their size");
}

// --- the record ------------------------------------------------------------------------------------

CPhysicsObject::CPhysicsObject(CPhysicsWorld* w, b2Body* b, CInstance* inst, int cat, float ox, float oy)
    : world(w), body(b), instance(inst), offsetX(ox), offsetY(oy), previousX(b->GetPosition().x),
      previousY(b->GetPosition().y), category(cat) {}

CPhysicsObject::~CPhysicsObject() = default;

int CPhysicsObject::Bind(std::unique_ptr<PhysicsBoundFixture> fixture) {
    int index = nextIndex++;
    // Contact dispatch gets from a fixture to its instance through owner. Moving the pointer into
    // the map does not move the binding itself, so library fixtures that point to it stay correct.
    fixture->owner = this;
    fixture->index = index;
    fixtures[index] = std::move(fixture);
    return index;
}

// Also false when the shapes that remain would fail the mass check; the fixture then stays as it
// was.
bool CPhysicsObject::RemoveFixture(int index) {
    auto it = fixtures.find(index);
    if (it == fixtures.end()) return false;
    // What remains must still have a mass the library can take.
    if (body->GetType() == b2_dynamicBody && !Physics_MassIsSound(body, it->second.get(), 0, {}, 0)) return false;
    // Contact records hold plain pointers to the binding, so they must be cleared while it still
    // exists. The erase comes last because the loop before it reads the binding's parts.
    world->ForgetFixture(it->second.get());
    for (b2Fixture* part : it->second->parts) body->DestroyFixture(part);
    fixtures.erase(it);
    return true;
}

PhysicsBoundFixture* CPhysicsObject::Fixture(int index) {
    auto it = fixtures.find(index);
    return it == fixtures.end() ? nullptr : it->second.get();
}

// --- place and motion ------------------------------------------------------------------------------

bool CPhysicsObject::SetPosition(float x, float y) {
    if (!LengthsSound(x, y, "Physics: the body position is not a finite position within range")) return false;
    // Setting the transform does not wake a sleeping body, hence the Wake that follows.
    body->SetTransform(b2Vec2(x, y), body->GetAngle());
    Wake();
    return true;
}

bool CPhysicsObject::SetRotation(float degrees) {
    float a = Radians(degrees);
    if (!Physics_Check(a, kPhysicsMaxLength, "Physics: the body angle is not a finite angle within range"))
        return false;
    body->SetTransform(body->GetPosition(), a);
    Wake();
    return true;
}

// The limits apply to the numbers as given, before any turn into world terms. Nothing is applied
// unless both the point and the vector pass.
bool CPhysicsObject::ApplyAt(float px, float py, float vx, float vy, bool local, bool impulse) {
    if (!LengthsSound(px, py, kBadPoint) || !AmountsSound(vx, vy, kBadForce)) return false;
    b2Vec2 point(px, py), v(vx, vy);
    if (local) {
        // A point is turned and moved, a vector only turned. For a body at (10, 0) turned by 90
        // degrees, local point (1, 0) becomes (10, 1) and local vector (1, 0) becomes (0, 1).
        point = body->GetWorldPoint(point);
        v = body->GetWorldVector(v);
    }
    // The last argument wakes the body. The library ignores forces and impulses on a body that is
    // not dynamic, and the answer is still true.
    if (impulse)
        body->ApplyLinearImpulse(v, point, true);
    else
        body->ApplyForce(v, point, true);
    return true;
}

// The two flags passed by these four methods are local, then impulse.
bool CPhysicsObject::ApplyForce(float px, float py, float fx, float fy) { return ApplyAt(px, py, fx, fy, false, false); }
bool CPhysicsObject::ApplyImpulse(float px, float py, float jx, float jy) {
    return ApplyAt(px, py, jx, jy, false, true);
}
bool CPhysicsObject::ApplyLocalForce(float px, float py, float fx, float fy) {
    return ApplyAt(px, py, fx, fy, true, false);
}
bool CPhysicsObject::ApplyLocalImpulse(float px, float py, float jx, float jy) {
    return ApplyAt(px, py, jx, jy, true, true);
}

bool CPhysicsObject::ApplyTorque(float torque) {
    if (!Physics_Check(torque, kPhysicsMaxAmount, kBadForce)) return false;
    body->ApplyTorque(torque, true);
    return true;
}

bool CPhysicsObject::ApplyAngularImpulse(float impulse) {
    if (!Physics_Check(impulse, kPhysicsMaxAmount, kBadForce)) return false;
    body->ApplyAngularImpulse(impulse, true);
    return true;
}

// The values last until the library next works out the mass from the fixtures, as
// SetFixtureDensity makes it do.
bool CPhysicsObject::SetMassProperties(float mass, float cx, float cy, float inertia) {
    if (!Physics_Check(mass, kPhysicsMaxAmount, "Physics: the mass is not a finite amount within range") ||
        !LengthsSound(cx, cy, "Physics: the centre of mass is not a finite position within range") ||
        !Physics_Check(inertia, kPhysicsMaxAmount, "Physics: the inertia is not a finite amount within range"))
        return false;
    b2MassData data;
    data.mass = mass;
    data.center.Set(cx, cy);
    data.I = inertia;
    // Other body types are not tested because the library ignores mass data for them. With an
    // inertia of 0 or less it skips the subtraction, and the body then has no rotational inertia.
    if (body->GetType() == b2_dynamicBody && inertia > 0) {
        // The library keeps I - mass * |centre|^2 (a mass of 0 or less counts as 1) and needs it positive.
        float m = mass > 0 ? mass : 1.0f;
        // Single precision on purpose fits the library's own sum. Mass 2 at (3, 0) with inertia 20
        // leaves 2 and passes; inertia 18 leaves 0 and is refused.
        float rest = data.I - m * b2Dot(data.center, data.center);
        // Written as a negated comparison so that a NaN is refused as well.
        if (!(rest > static_cast<float>(kInertiaMargin) * data.I))
            return Physics_Refuse("Physics: the inertia is not above mass times the squared centre distance");
    }
    body->SetMassData(&data);
    return true;
}

// The change from static to kinematic stays: a later speed of zero does not turn the body back.
bool CPhysicsObject::SetLinearVelocity(float vx, float vy) {
    if (!LengthsSound(vx, vy, "Physics: the velocity is not a finite speed within range")) return false;
    float square = vx * vx + vy * vy;
    // A static body given a speed becomes kinematic so that it can move.
    if (square > 0 && body->GetType() == b2_staticBody) body->SetType(b2_kinematicBody);
    // A body still static here was given a speed of zero, so there is nothing to set.
    if (body->GetType() != b2_staticBody) body->SetLinearVelocity(b2Vec2(vx, vy));
    Wake();
    return true;
}

bool CPhysicsObject::SetAngularVelocity(float degrees) {
    float w = Radians(degrees);
    if (!Physics_Check(w, kPhysicsMaxLength, "Physics: the angular velocity is not a finite speed within range"))
        return false;
    // Unlike a linear speed, a turning speed does not make a static body kinematic. It is dropped,
    // yet the body is woken and the answer is true.
    if (body->GetType() != b2_staticBody) body->SetAngularVelocity(w);
    Wake();
    return true;
}

// Negative damping is refused because it would add speed at each step instead of taking it away.
bool CPhysicsObject::SetLinearDamping(float damping) {
    if (!Physics_CheckNonNegative(damping, kPhysicsBadDamping)) return false;
    body->SetLinearDamping(damping);
    return true;
}

bool CPhysicsObject::SetAngularDamping(float damping) {
    if (!Physics_CheckNonNegative(damping, kPhysicsBadDamping)) return false;
    body->SetAngularDamping(damping);
    return true;
}

// The library adds the centre's share back in GetInertia: 2 about the centre of mass, with mass 2
// at distance 3, reads as 2 + 2 * 9 = 20.
float CPhysicsObject::InertiaAboutOrigin() const { return body->GetInertia(); }

void CPhysicsObject::Wake() {
    body->SetAwake(true);
    staticAwake = true;
}

bool CPhysicsObject::Sleeping() const {
    return body->GetType() == b2_staticBody ? !staticAwake : !body->IsAwake();
}

// Going through the record also sets staticAwake, which SetAwake alone would leave unchanged. A
// body without a record has only the library's flag.
void Physics_WakeBody(b2Body* body) {
    if (auto* record = reinterpret_cast<CPhysicsObject*>(body->GetUserData().pointer))
        record->Wake();
    else
        body->SetAwake(true);
}

// --- fixtures by bind index ------------------------------------------------------------------------

float CPhysicsObject::GetFixtureFriction(int index) {
    // The first part speaks for the whole binding, since the setters write one value to all parts.
    // A binding must therefore hold at least one part.
    PhysicsBoundFixture* f = Fixture(index);
    return f ? f->parts.front()->GetFriction() : 0.0f;
}

float CPhysicsObject::GetFixtureDensity(int index) {
    PhysicsBoundFixture* f = Fixture(index);
    return f ? f->parts.front()->GetDensity() : 0.0f;
}

float CPhysicsObject::GetFixtureRestitution(int index) {
    PhysicsBoundFixture* f = Fixture(index);
    return f ? f->parts.front()->GetRestitution() : 0.0f;
}

bool CPhysicsObject::SetFixtureFriction(int index, float value) {
    PhysicsBoundFixture* f = Fixture(index);
    // An index without a fixture counts as nothing to do, not as a refusal, and the value is not
    // even checked.
    if (!f) return true;
    if (!Physics_CheckNonNegative(value, kPhysicsBadFriction)) return false;
    // The library mixes friction when a contact is created, so pairs already in contact keep the
    // old value for as long as that contact lasts.
    for (b2Fixture* part : f->parts) part->SetFriction(value);
    return true;
}

bool CPhysicsObject::SetFixtureDensity(int index, float value) {
    PhysicsBoundFixture* f = Fixture(index);
    if (!f) return true;
    if (!Physics_CheckNonNegative(value, kPhysicsBadDensity)) return false;
    // Tested before any part changes, so a refusal leaves the old density and mass in place.
    if (body->GetType() == b2_dynamicBody && !Physics_MassIsSound(body, f, value, {}, 0)) return false;
    for (b2Fixture* part : f->parts) part->SetDensity(value);
    // SetDensity leaves the body's mass alone; without this call the old mass would stay in use.
    body->ResetMassData();
    return true;
}

bool CPhysicsObject::SetFixtureRestitution(int index, float value) {
    PhysicsBoundFixture* f = Fixture(index);
    if (!f) return true;
    if (!Physics_Check(value, kPhysicsMaxAmount, kPhysicsBadRestitution))
        return false;
    // As with friction, contacts that already exist keep the restitution they were created with.
    for (b2Fixture* part : f->parts) part->SetRestitution(value);
    return true;
}

// --- debug drawing ---------------------------------------------------------------------------------

void CPhysicsObject::DrawDebug(float factor) const {
    const PhysicsDrawHooks& draw = Physics_DrawHooks();
    const b2Transform& xf = body->GetTransform();
    for (const b2Fixture* f = body->GetFixtureList(); f; f = f->GetNext()) {
        const b2Shape* shape = f->GetShape();
        if (shape->GetType() == b2Shape::e_circle && draw.ellipse) {
            // Around the body's point: the circle's own centre is not applied.
            float x = xf.p.x * factor, y = xf.p.y * factor, r = shape->m_radius * factor;
            draw.ellipse(x - r, y - r, x + r, y + r, true);
        } else if (shape->GetType() == b2Shape::e_polygon && draw.line) {
            const auto* poly = static_cast<const b2PolygonShape*>(shape);
            for (int32 i = 0; i < poly->m_count; ++i) {
                // The transform gives metres in the world, and factor makes them pixels: vertex
                // (1, 0) of an unturned body at (2, 3) with factor 32 lands at (96, 96). The
                // remainder in the next line joins the last vertex to the first.
                b2Vec2 a = b2Mul(xf, poly->m_vertices[i]);
                b2Vec2 b = b2Mul(xf, poly->m_vertices[(i + 1) % poly->m_count]);
                draw.line(a.x * factor, a.y * factor, b.x * factor, b.y * factor);
            }
        }
    }
    if (!draw.line) return;
    auto line = [&](const b2Vec2& a, const b2Vec2& b) { draw.line(a.x * factor, a.y * factor, b.x * factor, b.y * factor); };
    // The library lists a joint with both of its bodies, so drawing both bodies draws the joint
    // from each side.
    for (const b2JointEdge* edge = body->GetJointList(); edge; edge = edge->next) {
        const CPhysicsJoint* record = PhysicsJoint_OfLibraryJoint(edge->joint);
        if (!record) continue;
        b2Joint* j = edge->joint;
        b2Vec2 a = j->GetAnchorA();
        switch (record->kind) {
        case PhysicsJointKind::Revolute: {
            // A cross 2 pixels to either side of the anchor.
            float x = a.x * factor, y = a.y * factor;
            draw.line(x - 2, y - 2, x + 2, y + 2);
            draw.line(x - 2, y + 2, x + 2, y - 2);
            break;
        }
        case PhysicsJointKind::Prismatic:
            line(a, body->GetPosition());
            break;
        case PhysicsJointKind::Distance:
            line(a, j->GetAnchorB());
            break;
        case PhysicsJointKind::Pulley: {
            auto* pulley = static_cast<b2PulleyJoint*>(j);
            // Each body draws the rope on its own side; the line between the two ground anchors is
            // drawn from either.
            if (j->GetBodyA() == body)
                line(a, pulley->GetGroundAnchorA());
            else
                line(j->GetAnchorB(), pulley->GetGroundAnchorB());
            line(pulley->GetGroundAnchorA(), pulley->GetGroundAnchorB());
            break;
        }
        default:
            break;
        }
    }
}

// --- the instance's body ---------------------------------------------------------------------------

void CInstance::FreePhysicsBody() {
    if (physics_body) physics_body->world->DestroyBody(physics_body);
}

// The old body goes first. Fixtures bound at run time are not carried over, because
// CreatePhysicsBody starts again from the object's settings.
void CInstance::RebuildPhysicsBody(CPhysicsWorld* world) {
    FreePhysicsBody();
    CreatePhysicsBody(world);
}

void CInstance::CreatePhysicsBody(CPhysicsWorld* world) {
    if (!world || !object || !object->m_usesPhysics) return;
    SpriteFacts facts;
    // Only success matters here: an instance whose sprite has no facts gets no body.
    if (!Sprite_GetFacts(i_spriteindex, &facts)) return;
    const CObjectType& o = *object;
    float s = world->Scale();
    // The prototype sits in the global table until the delete at the end, so a return added in
    // between would leave it there.
    CPhysicsFixture* f = PhysicsFixture_Create();
    bool shaped = false;
    float ox = 0, oy = 0;
    char text[512];
    const std::vector<ObjectPoint>& points = o.m_points;
    if (o.m_shape == 0) {
        if (points.size() < 2) {
            std::snprintf(text, sizeof text, "Corrupt shape data for %s\n", Object_GetName(o.m_index));
            ShowError(text, false);
        } else {
            // A circle has one radius and so takes one scale. When the axes differ, the error is
            // shown and the body is still made, at scale 1.
            float k = i_imagescalex;
            if (std::fabs(i_imagescalex - i_imagescaley) >= 0.0001f) {
                std::snprintf(text, sizeof text,
                              "Image scale for physics object using circle collision should not vary across axes: %s\n",
                              Object_GetName(o.m_index));
                ShowError(text, false);
                k = 1;
            }
            // The circle sits on the body's point, so its centre goes into the offset instead.
            // With points (16, 8) and (16, 0), scale 2 and 0.1 metres per pixel, the offset is
            // (-32, -16) pixels and the radius 3.2 metres.
            ox = -points[0].x * k;
            oy = -points[0].y * k;
            shaped = f->SetCircleShape(points[1].x * s * k);
        }
    } else if (o.m_shape == 1 || o.m_shape == 2) {
        f->SetPolygonShape();
        shaped = true;
        // Mirroring one axis reverses the winding, which AddPoint would report as anti-clockwise,
        // so the points are then taken last to first. Mirroring both axes is a half turn and keeps
        // the order.
        bool reverse = i_imagescalex * i_imagescaley < 0;
        for (size_t n = 0; n < points.size() && shaped; ++n) {
            const ObjectPoint& p = points[reverse ? points.size() - 1 - n : n];
            float x = p.x * s * i_imagescalex, y = p.y * s * i_imagescaley;
            // A point out of range ends the loop with shaped false, and no body is made.
            shaped = PhysicsFixture_PointIsSound(x, y);
            if (shaped) f->AddPoint(x, y);
        }
    }
    if (shaped) {
        // A setter that refuses its value leaves the prototype's own default, and the binding
        // still goes ahead.
        f->SetLinearDamping(o.m_linearDamping);
        f->SetAngularDamping(o.m_angularDamping);
        f->sensor = o.m_sensor;
        f->group = static_cast<int16_t>(o.m_group);
        f->SetDensity(o.m_density);
        f->SetRestitution(o.m_restitution);
        f->SetFriction(o.m_friction);
        f->awake = o.m_awake;
        if (o.m_kinematic) f->kinematic = true;
        world->BindFixture(*f, this, ox, oy);
    }
    // Reached with or without a shape, so the table does not grow by one prototype per instance.
    PhysicsFixture_Delete(f->id);
}
