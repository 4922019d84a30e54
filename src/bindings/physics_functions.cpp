// Physics worlds, fixture prototypes, bodies and their fixtures: the script side, and the family's
// table. Every built-in finds the current room's world at the call, turns room pixels into metres and
// degrees into radians, and reports what is missing without stopping the game. The joint and overlap
// rows are in physics_joints.cpp, the particle rows in physics_particles.cpp.
#include <cmath>
#include <cstdio>
#include <vector>

#include "bindings/family.h"
#include "bindings/physics_routines.h"
#include "bindings/registry.h"
#include "runtime/instance.h"
#include "runtime/object.h"
#include "runtime/physics/body.h"
#include "runtime/physics/fixture.h"
#include "runtime/physics/world.h"
#include "runtime/room.h"
#include "runtime/run_state.h"

using namespace physics_args;

namespace {

// Gives scripts their physics calls by unpacking script arguments, finding the fixture, world or
// body they concern, and passing converted values on. A script creates a world, then a fixture
// prototype known by id, sets its shape and properties, and binds it to instances; binding yields
// an index that the later per-body getters, setters and removal take. Small lookup helpers return
// null or false after reporting, so a built-in simply does nothing more when one fails. Shared
// state is the current room with its world, and the prototypes found by id. The table at the end
// ties script names to these functions and is registered in one call.
constexpr const char* kNoRoom = "No room is available to create a physics world for";
constexpr const char* kNoFixture = "The physics fixture does not exist";
constexpr const char* kNoWorldToBind = "Cannot bind a fixture if no physics world exists for the current room";
constexpr const char* kNotPolygon =
    "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points";

CPhysicsFixture* Fixture(int argc, VMValue* args) {
    // The fixture id is argument 0 of the built-ins that use this helper, so their own values
    // start at argument 1. Callers only test for null, because the report has already been made
    // here.
    CPhysicsFixture* f = PhysicsFixture_Find(ArgRound(argc, args, 0));
    if (!f) Report(kNoFixture);
    return f;
}

CPhysicsObject* Body(CInstance* self) {
    // A call made without an instance counts the same as an instance without a body: both give
    // null and the same report.
    CPhysicsObject* body = self ? self->physics_body : nullptr;
    if (!body) Report(kNoBody);
    return body;
}

// The instances a bind or removal target selects; false when an instance id names no instance
// (reported).
bool SelectTargets(int target, CInstance* self, std::vector<CInstance*>* out) {
    // The self target is turned into the caller's instance id first, so it goes through the
    // instance id branch below and not the object lookup. Without a caller the target becomes -1.
    if (target == kTargetSelf) target = self ? self->i_id : -1;
    if (target == kTargetAll) {
        // Targets are gathered into a vector before the caller acts on them, so binding or
        // removing does not happen while this list is being walked.
        for (CInstance* inst = InstanceRoom_Current()->Active()->first; inst; inst = inst->next)
            if (Selectable(inst)) out->push_back(inst);
        return true;
    }
    // From kFirstInstanceId upwards a target is an instance id, and below it an object index. The
    // test must come before the object lookup, since both kinds share one number range.
    if (target >= kFirstInstanceId) {
        CInstance* inst = Instance_FindById(target);
        if (!inst) {
            Report("  is not valid.");
            return false;
        }
        // An instance named by its own id is taken as it is; the Selectable filter applies just to
        // the wide selections, the whole room and an object.
        out->push_back(inst);
        return true;
    }
    // An index that names no object is not a failure: the list stays empty, true is returned, and
    // the caller loops over nothing.
    if (CObjectType* obj = Object_FindByIndex(target))
        for (auto* node = obj->m_instancesRecursive.First(); node; node = node->next)
            if (Selectable(node->item)) out->push_back(node->item);
    // True therefore means that the target was understood, not that it selected something.
    return true;
}

// --- the world -------------------------------------------------------------------------------------

QV_BUILTIN(F_PhysicsWorldCreate) {
    // Creating a world in a room that already has one rescales the existing world, so whatever
    // holds a pointer to it stays valid.
    CRoom* room = g_Run.currentRoom;
    if (!room) return Report(kNoRoom);
    float scale = Single(argc, args, 0);
    if (CPhysicsWorld* world = room->PhysicsWorld()) {
        // The update speed is set again from the room's speed only when the new scale was
        // accepted; a refused scale leaves the speed alone.
        if (world->SetScale(scale)) world->SetUpdateSpeed(room->Speed());
        return;
    }
    // The scale is checked before construction, so a world with an unusable scale never reaches
    // the room. After a refusal the room still has no world, and later calls that need one will
    // report that.
    if (CPhysicsWorld::ScaleIsSound(scale)) room->SetPhysicsWorld(new CPhysicsWorld(scale, room->Speed()));
}

QV_BUILTIN(F_PhysicsWorldGravity) {
    // Two different absences are told apart here: no room at all gives kNoRoom, while a room
    // without a world is left to World(), which reports and returns null.
    if (!g_Run.currentRoom) return Report(kNoRoom);
    if (CPhysicsWorld* world = World()) world->SetGravity(Single(argc, args, 0), Single(argc, args, 1));
}

QV_BUILTIN(F_PhysicsWorldUpdateSpeed) {
    if (!g_Run.currentRoom) return Report(kNoRoom);
    // The speed is rounded to a whole number, whereas gravity above keeps its fraction as a float.
    if (CPhysicsWorld* world = World()) world->SetUpdateSpeed(ArgRound(argc, args, 0));
}

QV_BUILTIN(F_PhysicsWorldUpdateIterations) {
    if (!g_Run.currentRoom) return Report(kNoRoom);
    // The iteration count is rounded too, and World() again covers the room that has no world.
    if (CPhysicsWorld* world = World()) world->SetIterations(ArgRound(argc, args, 0));
}

QV_BUILTIN(F_PhysicsWorldDrawDebug) {
    // The argument is truncated, not rounded, before it becomes an unsigned value, so 3.7 is
    // passed on as 3.
    if (CPhysicsWorld* world = World()) world->DrawDebug(static_cast<uint32_t>(ArgTrunc(argc, args, 0)));
}

QV_BUILTIN(F_PhysicsPauseEnable) {
    // The text given to World() replaces its usual report, so this message names the built-in that
    // was called.
    if (CPhysicsWorld* world = World("physics_pause_enable() The current room does not have a physics world representation"))
        world->SetPaused(Flag(argc, args, 0));
}

// --- fixture prototypes ----------------------------------------------------------------------------

QV_BUILTIN(F_PhysicsFixtureCreate) { ReturnReal(result, PhysicsFixture_Create()->id); }

QV_BUILTIN(F_PhysicsFixtureSetKinematic) {
    // This is one way: the call takes no flag, and no built-in in this table sets kinematic back
    // to false on a prototype.
    if (CPhysicsFixture* f = Fixture(argc, args)) f->kinematic = true;
}

QV_BUILTIN(F_PhysicsFixtureSetAwake) {
    // The field is written directly, as any flag value is acceptable; the numeric properties below
    // go through setters of the fixture instead.
    if (CPhysicsFixture* f = Fixture(argc, args)) f->awake = Flag(argc, args, 1);
}

QV_BUILTIN(F_PhysicsFixtureSetDensity) {
    // A setter is used here and for restitution, friction and damping, so the fixture decides what
    // it accepts. Keep new numeric properties on the same route and do not write their fields from
    // here.
    if (CPhysicsFixture* f = Fixture(argc, args)) f->SetDensity(Single(argc, args, 1));
}

QV_BUILTIN(F_PhysicsFixtureSetRestitution) {
    if (CPhysicsFixture* f = Fixture(argc, args)) f->SetRestitution(Single(argc, args, 1));
}

QV_BUILTIN(F_PhysicsFixtureSetFriction) {
    if (CPhysicsFixture* f = Fixture(argc, args)) f->SetFriction(Single(argc, args, 1));
}

// Values outside the 16-bit range wrap: 40000 is stored as -25536, which also changes its sign.
// Scripts should stay within -32768 to 32767.
QV_BUILTIN(F_PhysicsFixtureSetCollisionGroup) {
    // Kept in 16 bits, as the library keeps it.
    if (CPhysicsFixture* f = Fixture(argc, args)) f->group = static_cast<int16_t>(ArgRound(argc, args, 1));
}

QV_BUILTIN(F_PhysicsFixtureSetSensor) {
    // Like awake, this is a plain flag on the prototype and needs no world, so it can be set
    // before a room has one.
    if (CPhysicsFixture* f = Fixture(argc, args)) f->sensor = Flag(argc, args, 1);
}

QV_BUILTIN(F_PhysicsFixtureSetLinearDamping) {
    if (CPhysicsFixture* f = Fixture(argc, args)) f->SetLinearDamping(Single(argc, args, 1));
}

QV_BUILTIN(F_PhysicsFixtureSetAngularDamping) {
    if (CPhysicsFixture* f = Fixture(argc, args)) f->SetAngularDamping(Single(argc, args, 1));
}

// The prototype and the world whose scale its lengths need; false after the report.
bool FixtureWithWorld(int argc, VMValue* args, CPhysicsFixture** f, CPhysicsWorld** world) {
    *f = Fixture(argc, args);
    *world = *f ? World() : nullptr;
    // Both outputs are written on every path, which is why callers may declare their two pointers
    // without a value. A missing fixture skips the world lookup, so just one problem is reported
    // per call.
    return *world != nullptr;
}

QV_BUILTIN(F_PhysicsFixtureSetCircleShape) {
    CPhysicsFixture* f;
    CPhysicsWorld* w;
    // Shape lengths are converted with the scale of the world that is current at this moment. The
    // prototype then holds metres, so the world must exist before the shape is set, not merely
    // before the bind.
    if (FixtureWithWorld(argc, args, &f, &w)) f->SetCircleShape(Metres(argc, args, 1, w));
}

QV_BUILTIN(F_PhysicsFixtureSetBoxShape) {
    CPhysicsFixture* f;
    CPhysicsWorld* w;
    // Both sizes use the same world scale and are handed over in script order.
    if (FixtureWithWorld(argc, args, &f, &w)) f->SetBoxShape(Metres(argc, args, 1, w), Metres(argc, args, 2, w));
}

QV_BUILTIN(F_PhysicsFixtureSetEdgeShape) {
    CPhysicsFixture* f;
    CPhysicsWorld* w;
    // Arguments 1 to 4 are all lengths, so each one is scaled; none may be passed on as a raw
    // pixel value.
    if (FixtureWithWorld(argc, args, &f, &w))
        f->SetEdgeShape(Metres(argc, args, 1, w), Metres(argc, args, 2, w), Metres(argc, args, 3, w),
                        Metres(argc, args, 4, w));
}

QV_BUILTIN(F_PhysicsFixtureSetPolygonShape) {
    // Choosing the polygon kind involves no length, so no world is needed yet. The corners follow
    // one at a time through physics_fixture_add_point, which does need one.
    if (CPhysicsFixture* f = Fixture(argc, args)) f->SetPolygonShape();
}

QV_BUILTIN(F_PhysicsFixtureSetChainShape) {
    // The flag is the chain's only setting here; its points also arrive through
    // physics_fixture_add_point.
    if (CPhysicsFixture* f = Fixture(argc, args)) f->SetChainShape(Flag(argc, args, 1));
}

QV_BUILTIN(F_PhysicsFixtureAddPoint) {
    CPhysicsFixture* f;
    CPhysicsWorld* w;
    if (!FixtureWithWorld(argc, args, &f, &w)) return;
    // The conversion comes first because the check below, like the fixture itself, works on
    // metres. A point is therefore judged by its scaled size and not by its pixel value.
    float x = Metres(argc, args, 1, w), y = Metres(argc, args, 2, w);
    // An unsound point is dropped before it reaches the fixture, which leaves the points already
    // added as they were.
    if (!PhysicsFixture_PointIsSound(x, y)) return;
    // AddPoint has the last word on whether the point fits the shape being built; its refusal is
    // what becomes the polygon report.
    if (!f->AddPoint(x, y)) Report(kNotPolygon);
}

// Binds to every selected instance; the last bind index, -1 when none was bound.
void Bind(VMValue& result, CInstance* self, int argc, VMValue* args, float offsetX, float offsetY) {
    // The result is set to -1 before anything can fail, so each early return below already carries
    // the right answer.
    ReturnReal(result, -1);
    CPhysicsFixture* f = Fixture(argc, args);
    if (!f) return;
    // The prototype is looked up before the world, so when both are missing the script hears about
    // the fixture. The world's report is worded for binding.
    CPhysicsWorld* world = World(kNoWorldToBind);
    if (!world) return;
    std::vector<CInstance*> targets;
    if (!SelectTargets(ArgRound(argc, args, 1), self, &targets)) return;
    // Each bind overwrites the result, so of three targets only the third one's index is returned.
    // With an empty selection the loop does not run and -1 stands.
    for (CInstance* inst : targets) ReturnReal(result, world->BindFixture(*f, inst, offsetX, offsetY));
}

// The plain form is the extended one with both offsets at zero, so the two cannot drift apart in
// their checks or results.
QV_BUILTIN(F_PhysicsFixtureBind) { Bind(result, self, argc, args, 0, 0); }

// The offsets are passed to BindFixture as floats in the script's own units; no scaling takes
// place on this side.
QV_BUILTIN(F_PhysicsFixtureBindExt) { Bind(result, self, argc, args, Single(argc, args, 2), Single(argc, args, 3)); }

// The id goes straight to the delete call without the Fixture() lookup, so this function makes no
// kNoFixture report for an unknown id.
QV_BUILTIN(F_PhysicsFixtureDelete) { PhysicsFixture_Delete(ArgRound(argc, args, 0)); }

// --- forces, mass and drawing of the calling instance's body ---------------------------------------

// The body and, for the scaled ones, the world; null after the report.
CPhysicsObject* BodyWithWorld(CInstance* self, CPhysicsWorld** world) {
    // The body is checked first, so a caller without one gets a single report even when the room
    // has no world either.
    CPhysicsObject* body = Body(self);
    if (!body) return nullptr;
    *world = World();
    // A body alone is not enough for these callers: most need the scale, so null is returned
    // without a world and the pointer must not be used.
    return *world ? body : nullptr;
}

using PointVectorFn = bool (CPhysicsObject::*)(float, float, float, float);
// One template serves the force and impulse rows that take a point and a vector; the table picks
// the body method at compile time. A new method fits only if it has the PointVectorFn signature.
template <PointVectorFn Apply> QV_BUILTIN(F_PhysicsApplyAtPoint) {
    CPhysicsWorld* world = nullptr;
    // Just the point, arguments 0 and 1, is a position and gets scaled. The vector in arguments 2
    // and 3 passes through as given.
    if (CPhysicsObject* body = BodyWithWorld(self, &world))
        (body->*Apply)(Metres(argc, args, 0, world), Metres(argc, args, 1, world), Single(argc, args, 2),
                       Single(argc, args, 3));
}

QV_BUILTIN(F_PhysicsApplyTorque) {
    // Torque has no length to convert, so the body is enough and the room's world is not looked
    // up.
    if (CPhysicsObject* body = Body(self)) body->ApplyTorque(Single(argc, args, 0));
}

QV_BUILTIN(F_PhysicsApplyAngularImpulse) {
    CPhysicsWorld* world = nullptr;
    // The world is required here but its scale is not used: the impulse is passed on as given.
    if (CPhysicsObject* body = BodyWithWorld(self, &world)) body->ApplyAngularImpulse(Single(argc, args, 0));
}

QV_BUILTIN(F_PhysicsMassProperties) {
    CPhysicsWorld* world = nullptr;
    // Only arguments 1 and 2 are lengths and are scaled; arguments 0 and 3 go through as plain
    // floats.
    if (CPhysicsObject* body = BodyWithWorld(self, &world))
        body->SetMassProperties(Single(argc, args, 0), Metres(argc, args, 1, world), Metres(argc, args, 2, world),
                                Single(argc, args, 3));
}

QV_BUILTIN(F_PhysicsDrawDebug) {
    CPhysicsWorld* world = World();
    // A caller without a body is skipped silently, unlike in the force built-ins, so drawing can
    // be called for an instance that has none. The inverse scale takes metres back to pixels.
    if (world && self && self->physics_body) self->physics_body->DrawDebug(world->InverseScale());
}

// --- fixtures of the calling instance's body by bind index -----------------------------------------

using FixtureGetFn = float (CPhysicsObject::*)(int);
// The bind index returned by a bind is the argument here. The template argument chooses which
// property is read, so the three getter rows share this one body.
template <FixtureGetFn Get> QV_BUILTIN(F_PhysicsGetFixture) {
    ReturnReal(result, -1);
    if (CPhysicsObject* body = Body(self)) ReturnReal(result, (body->*Get)(ArgRound(argc, args, 0)));
}

using FixtureSetFn = bool (CPhysicsObject::*)(int, float);
// The setter's success value is dropped and result is not written, so a script is not told through
// the return value that an index was refused.
template <FixtureSetFn Set> QV_BUILTIN(F_PhysicsSetFixture) {
    if (CPhysicsObject* body = Body(self)) (body->*Set)(ArgRound(argc, args, 0), Single(argc, args, 1));
}

QV_BUILTIN(F_PhysicsRemoveFixture) {
    ReturnReal(result, -1);
    // The pointer is not kept: this only makes sure that the room has a world before any fixture
    // is removed.
    if (!World(kNoWorldToBind)) return;
    std::vector<CInstance*> targets;
    if (!SelectTargets(ArgRound(argc, args, 0), self, &targets)) return;
    int index = ArgRound(argc, args, 1);
    // The same index is tried on every target with a body, and each attempt overwrites the result.
    // If the first removal succeeds and the last fails, the script gets 0; if no target has a
    // body, it gets -1.
    for (CInstance* inst : targets)
        if (inst->physics_body) ReturnReal(result, inst->physics_body->RemoveFixture(index) ? 1 : 0);
}

// Each row holds the script name, the number of arguments and the function. The number must agree
// with the highest argument index the function reads: physics_joint_prismatic_create has 13
// because it reads arguments 0 to 12. Template rows are told apart only by the method given in
// angle brackets, so check that against the name when adding one.
constexpr BuiltinEntry kPhysicsFunctions[] = {
    {"physics_world_create", 1, F_PhysicsWorldCreate},
    {"physics_world_gravity", 2, F_PhysicsWorldGravity},
    {"physics_world_update_speed", 1, F_PhysicsWorldUpdateSpeed},
    {"physics_world_update_iterations", 1, F_PhysicsWorldUpdateIterations},
    {"physics_world_draw_debug", 1, F_PhysicsWorldDrawDebug},
    {"physics_pause_enable", 1, F_PhysicsPauseEnable},
    {"physics_fixture_create", 0, F_PhysicsFixtureCreate},
    {"physics_fixture_set_kinematic", 1, F_PhysicsFixtureSetKinematic},
    {"physics_fixture_set_awake", 2, F_PhysicsFixtureSetAwake},
    {"physics_fixture_set_density", 2, F_PhysicsFixtureSetDensity},
    {"physics_fixture_set_restitution", 2, F_PhysicsFixtureSetRestitution},
    {"physics_fixture_set_friction", 2, F_PhysicsFixtureSetFriction},
    {"physics_fixture_set_collision_group", 2, F_PhysicsFixtureSetCollisionGroup},
    {"physics_fixture_set_sensor", 2, F_PhysicsFixtureSetSensor},
    {"physics_fixture_set_linear_damping", 2, F_PhysicsFixtureSetLinearDamping},
    {"physics_fixture_set_angular_damping", 2, F_PhysicsFixtureSetAngularDamping},
    {"physics_fixture_set_circle_shape", 2, F_PhysicsFixtureSetCircleShape},
    {"physics_fixture_set_box_shape", 3, F_PhysicsFixtureSetBoxShape},
    {"physics_fixture_set_edge_shape", 5, F_PhysicsFixtureSetEdgeShape},
    {"physics_fixture_set_polygon_shape", 1, F_PhysicsFixtureSetPolygonShape},
    {"physics_fixture_set_chain_shape", 2, F_PhysicsFixtureSetChainShape},
    {"physics_fixture_add_point", 3, F_PhysicsFixtureAddPoint},
    {"physics_fixture_bind", 2, F_PhysicsFixtureBind},
    {"physics_fixture_bind_ext", 4, F_PhysicsFixtureBindExt},
    {"physics_fixture_delete", 1, F_PhysicsFixtureDelete},
    {"physics_apply_force", 4, F_PhysicsApplyAtPoint<&CPhysicsObject::ApplyForce>},
    {"physics_apply_impulse", 4, F_PhysicsApplyAtPoint<&CPhysicsObject::ApplyImpulse>},
    {"physics_apply_angular_impulse", 1, F_PhysicsApplyAngularImpulse},
    {"physics_apply_local_force", 4, F_PhysicsApplyAtPoint<&CPhysicsObject::ApplyLocalForce>},
    {"physics_apply_local_impulse", 4, F_PhysicsApplyAtPoint<&CPhysicsObject::ApplyLocalImpulse>},
    {"physics_apply_torque", 1, F_PhysicsApplyTorque},
    {"physics_mass_properties", 4, F_PhysicsMassProperties},
    {"physics_draw_debug", 0, F_PhysicsDrawDebug},
    {"physics_test_overlap", 4, F_PhysicsTestOverlap},
    {"physics_remove_fixture", 2, F_PhysicsRemoveFixture},
    {"physics_get_friction", 1, F_PhysicsGetFixture<&CPhysicsObject::GetFixtureFriction>},
    {"physics_get_density", 1, F_PhysicsGetFixture<&CPhysicsObject::GetFixtureDensity>},
    {"physics_get_restitution", 1, F_PhysicsGetFixture<&CPhysicsObject::GetFixtureRestitution>},
    {"physics_set_friction", 2, F_PhysicsSetFixture<&CPhysicsObject::SetFixtureFriction>},
    {"physics_set_density", 2, F_PhysicsSetFixture<&CPhysicsObject::SetFixtureDensity>},
    {"physics_set_restitution", 2, F_PhysicsSetFixture<&CPhysicsObject::SetFixtureRestitution>},
    {"physics_joint_distance_create", 7, F_PhysicsJointDistanceCreate},
    {"physics_joint_rope_create", 8, F_PhysicsJointRopeCreate},
    {"physics_joint_revolute_create", 11, F_PhysicsJointRevoluteCreate},
    {"physics_joint_prismatic_create", 13, F_PhysicsJointPrismaticCreate},
    {"physics_joint_pulley_create", 12, F_PhysicsJointPulleyCreate},
    {"physics_joint_wheel_create", 12, F_PhysicsJointWheelCreate},
    {"physics_joint_weld_create", 8, F_PhysicsJointWeldCreate},
    {"physics_joint_friction_create", 7, F_PhysicsJointFrictionCreate},
    {"physics_joint_gear_create", 5, F_PhysicsJointGearCreate},
    {"physics_joint_enable_motor", 2, F_PhysicsJointEnableMotor},
    {"physics_joint_get_value", 2, F_PhysicsJointGetValue},
    {"physics_joint_set_value", 3, F_PhysicsJointSetValue},
    {"physics_joint_delete", 1, F_PhysicsJointDelete},
    {"physics_particle_create", 8, F_PhysicsParticleCreate},
    {"physics_particle_delete", 1, F_PhysicsParticleDelete},
    {"physics_particle_delete_region_circle", 3, F_PhysicsParticleDeleteRegionCircle},
    {"physics_particle_delete_region_box", 4, F_PhysicsParticleDeleteRegionBox},
    {"physics_particle_delete_region_poly", 1, F_PhysicsParticleDeleteRegionPoly},
    {"physics_particle_set_flags", 2, F_PhysicsParticleSetFlags},
    {"physics_particle_set_category_flags", 2, F_PhysicsParticleSetCategoryFlags},
    {"physics_particle_count", 0, F_PhysicsParticleCount},
    {"physics_particle_get_data", 2, F_PhysicsParticleGetData},
    {"physics_particle_get_data_particle", 3, F_PhysicsParticleGetDataParticle},
    {"physics_particle_group_begin", 12, F_PhysicsParticleGroupBegin},
    {"physics_particle_group_circle", 2, F_PhysicsParticleGroupCircle},
    {"physics_particle_group_box", 3, F_PhysicsParticleGroupBox},
    {"physics_particle_group_polygon", 1, F_PhysicsParticleGroupPolygon},
    {"physics_particle_group_add_point", 3, F_PhysicsParticleGroupAddPoint},
    {"physics_particle_group_end", 1, F_PhysicsParticleGroupEnd},
    {"physics_particle_group_join", 2, F_PhysicsParticleGroupJoin},
    {"physics_particle_group_delete", 1, F_PhysicsParticleGroupDelete},
    {"physics_particle_group_count", 1, F_PhysicsParticleGroupCount},
    {"physics_particle_group_get_data", 3, F_PhysicsParticleGroupGetData},
    {"physics_particle_set_group_flags", 2, F_PhysicsParticleSetGroupFlags},
    {"physics_particle_get_group_flags", 1, F_PhysicsParticleGetGroupFlags},
    {"physics_particle_group_get_mass", 1, F_PhysicsParticleGroupGetMass},
    {"physics_particle_group_get_inertia", 1, F_PhysicsParticleGroupGetInertia},
    {"physics_particle_group_get_centre_x", 1, F_PhysicsParticleGroupGetCentreX},
    {"physics_particle_group_get_centre_y", 1, F_PhysicsParticleGroupGetCentreY},
    {"physics_particle_group_get_vel_x", 1, F_PhysicsParticleGroupGetVelX},
    {"physics_particle_group_get_vel_y", 1, F_PhysicsParticleGroupGetVelY},
    {"physics_particle_group_get_ang_vel", 1, F_PhysicsParticleGroupGetAngVel},
    {"physics_particle_group_get_x", 1, F_PhysicsParticleGroupGetX},
    {"physics_particle_group_get_y", 1, F_PhysicsParticleGroupGetY},
    {"physics_particle_group_get_angle", 1, F_PhysicsParticleGroupGetAngle},
    {"physics_particle_draw", 4, F_PhysicsParticleDraw},
    {"physics_particle_draw_ext", 9, F_PhysicsParticleDrawExt},
    {"physics_particle_get_max_count", 0, F_PhysicsParticleGetMaxCount},
    {"physics_particle_get_radius", 0, F_PhysicsParticleGetRadius},
    {"physics_particle_get_density", 0, F_PhysicsParticleGetDensity},
    {"physics_particle_get_damping", 0, F_PhysicsParticleGetDamping},
    {"physics_particle_get_gravity_scale", 0, F_PhysicsParticleGetGravityScale},
    {"physics_particle_set_max_count", 1, F_PhysicsParticleSetMaxCount},
    {"physics_particle_set_radius", 1, F_PhysicsParticleSetRadius},
    {"physics_particle_set_density", 1, F_PhysicsParticleSetDensity},
    {"physics_particle_set_damping", 1, F_PhysicsParticleSetDamping},
    {"physics_particle_set_gravity_scale", 1, F_PhysicsParticleSetGravityScale},
};

} // namespace

// This is the file's one function outside the unnamed namespace, and so the way in for start-up
// code. The table is passed as a template argument, which requires it to stay a constant with
// static storage.
void InitPhysicsFunctions() { RegisterFamily<kPhysicsFunctions>(); }
