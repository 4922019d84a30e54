// Routines of the physics family that live outside its table's file (joints and the overlap test in
// physics_joints.cpp, liquid particles in physics_particles.cpp), and the argument conversions and
// texts the family shares.
#pragma once

#include <string>

#include "bindings/builtin_args.h"
#include "runtime/game_commands.h"
#include "runtime/instance.h"
#include "runtime/physics/world.h"
#include "runtime/room.h"
#include "runtime/run_state.h"
#include "script/error.h"

namespace physics_args {

// This is the default text of World() below, so a routine that has nothing more specific to say
// calls World() with no argument. It covers both ways of having no world: no current room, and a
// room that was set up without physics.
constexpr const char* kNoWorld = "The current room does not have a physics world representation";
// The second way a physics call can fail: the room may well have a world while the instance itself
// was never given a body, so the two cases get separate texts.
constexpr const char* kNoBody = "The instance does not have an associated physics representation";

// The three special targets are negative, which keeps them apart from ordinary indices counted
// from zero. They have to be tested before the number is used to look anything up.
constexpr int kTargetSelf = -1;
constexpr int kTargetOther = -2;
constexpr int kTargetAll = -3;

// A text constant such as kNoWorld matches this overload exactly, so no std::string is built on
// the way to the report.
inline void Report(const char* text) { ReportRuntimeError(text, false); }
// For texts put together at run time. The pointer from c_str() lives only as long as the string,
// which covers this call even when the argument is a temporary.
inline void Report(const std::string& text) { ReportRuntimeError(text.c_str(), false); }

// The silent lookup: null when there is no current room, and null when the room has no physics
// world. Use it where a missing world is not an error, and World() where the script should be
// told.
inline CPhysicsWorld* CurrentWorld() { return g_Run.currentRoom ? g_Run.currentRoom->PhysicsWorld() : nullptr; }

// The world, or the report and null.
inline CPhysicsWorld* World(const char* missing = kNoWorld) {
    // The world is looked up afresh on each call and not cached, so a change of room is picked up
    // by the next routine that asks. Callers still have to test the result, because the report
    // does not stand in for a return.
    CPhysicsWorld* world = CurrentWorld();
    if (!world) Report(missing);
    return world;
}

// The test is strict: 0.5 itself counts as false, 0.51 as true, and any negative number as false.
inline bool Flag(int argc, VMValue* args, int i) { return ArgReal(argc, args, i) > 0.5; }
// Script numbers arrive as doubles and are narrowed to float here. Whole numbers above 16777216
// may lose their last digits, so don't use this for ids or flag words.
inline float Single(int argc, VMValue* args, int i) { return static_cast<float>(ArgReal(argc, args, i)); }
// Room pixels to metres.
inline float Metres(int argc, VMValue* args, int i, const CPhysicsWorld* world) {
    // The scale is in metres per pixel: at 0.1, an argument of 32 becomes 3.2. The product is
    // narrowed to float only at the end. The world is dereferenced without a test, so get it from
    // World() and check it first.
    return static_cast<float>(ArgReal(argc, args, i) * world->Scale());
}
// Degrees to radians, with the sign left alone: 90 gives about 1.5708. Whole turns are kept, so
// 720 gives about 12.566 and not 0.
inline float Radians(int argc, VMValue* args, int i) { return Single(argc, args, i) * kPhysicsPi / 180; }
// A flags word: truncated.
inline uint32_t Bits(int argc, VMValue* args, int i) { return static_cast<uint32_t>(ArgTrunc(argc, args, i)); }

// Accepts null, so the result of a lookup can be passed straight in. Instances that are marked or
// deactivated are refused although their pointer is still valid.
inline bool Selectable(const CInstance* inst) { return inst && !inst->i_marked && !inst->i_deactivated; }

} // namespace physics_args

// Joints and the overlap test.
void F_PhysicsJointDistanceCreate(VMValue&, CInstance*, CInstance*, int, VMValue*);
// The declarations from here down share one signature, so a single function pointer type can hold
// any of them. The last two parameters are the argument count and array that the physics_args
// helpers take.
void F_PhysicsJointRopeCreate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsJointRevoluteCreate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsJointPrismaticCreate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsJointPulleyCreate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsJointWheelCreate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsJointWeldCreate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsJointFrictionCreate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsJointGearCreate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsJointEnableMotor(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsJointGetValue(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsJointSetValue(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsJointDelete(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsTestOverlap(VMValue&, CInstance*, CInstance*, int, VMValue*);

// Liquid particles.
void F_PhysicsParticleCreate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleDelete(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleDeleteRegionCircle(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleDeleteRegionBox(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleDeleteRegionPoly(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleSetFlags(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleSetCategoryFlags(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleCount(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGetData(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGetDataParticle(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupBegin(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupCircle(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupBox(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupPolygon(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupAddPoint(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupEnd(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupJoin(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupDelete(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupCount(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupGetData(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleSetGroupFlags(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGetGroupFlags(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupGetMass(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupGetInertia(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupGetCentreX(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupGetCentreY(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupGetVelX(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupGetVelY(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupGetAngVel(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupGetX(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupGetY(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGroupGetAngle(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleDraw(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleDrawExt(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGetMaxCount(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGetRadius(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGetDensity(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGetDamping(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleGetGravityScale(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleSetMaxCount(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleSetRadius(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleSetDensity(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleSetDamping(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PhysicsParticleSetGravityScale(VMValue&, CInstance*, CInstance*, int, VMValue*);
