// Joints and the overlap test: the script side. A creator resolves its two instances, needs both
// bodies and the current room's world, converts the script's units and lets the world make the joint;
// the result is the joint's id or -1. Joint ids reach the joint through its record, whose own world
// destroys it.
#include <string>
#include <vector>

#include "bindings/physics_routines.h"
#include "runtime/object.h"
#include "runtime/physics/body.h"
#include "runtime/physics/joint.h"

using namespace physics_args;

namespace {

// Connects script joint calls and the overlap test to the current room's world. Most creators
// share one path: Create presets the result, Ends resolves two instances to bodies and a world,
// and a small lambda picks the arguments for that kind of joint. The gear joint follows its own
// path because it also needs two existing joints. Calls on an existing joint find it by id alone
// and act on its record.
constexpr const char* kNoJoint = "A joint does not exist";

// -1 the caller, -2 the other instance, an object index its first instance, else an instance id.
CInstance* Resolve(int id, CInstance* self, CInstance* other) {
    // The special targets must be tested before the ranges, since they are not real instance ids
    // or object indices. Either may give null when the call has no such instance, and the callers
    // treat that as not found.
    if (id == kTargetSelf) return self;
    if (id == kTargetOther) return other;
    if (id >= kFirstInstanceId) return Instance_FindById(id);
    CObjectType* obj = Object_FindByIndex(id);
    // Only the first instance in the object's list is used, without the Selectable filter, because
    // a joint needs exactly one instance at each end.
    auto* first = obj ? obj->m_instancesRecursive.First() : nullptr;
    return first ? first->item : nullptr;
}

// What a creator lambda works with. It is complete only after Ends returns true: on failure the
// bodies stay null, though the world may already be filled in.
struct JointEnds {
    CPhysicsObject* a = nullptr;
    CPhysicsObject* b = nullptr;
    CPhysicsWorld* world = nullptr;
};

// The bodies of the first two arguments' instances and the current room's world; false after the
// report of what is missing.
bool Ends(const char* name, CInstance* self, CInstance* other, int argc, VMValue* args, JointEnds* out) {
    CInstance* ends[2];
    // The ends are resolved in order and the first failure stops the search, so a call with two
    // bad ids reports just the first.
    for (int i = 0; i < 2; ++i) {
        int id = ArgRound(argc, args, i);
        ends[i] = Resolve(id, self, other);
        if (!ends[i]) {
            Report("Unable to find instance: " + std::to_string(id));
            return false;
        }
    }
    // CurrentWorld() is used because it does not report, which leaves the choice of message to the
    // lines below.
    out->world = CurrentWorld();
    // With both a body and the world missing, the report names the world, the more basic lack. The
    // joint's name appears in the message only when the world is there and a body is not.
    if (!ends[0]->physics_body || !ends[1]->physics_body) {
        Report(out->world ? std::string(name) + ": An instance does not have an associated physics representation"
                          : std::string(kNoWorld));
        return false;
    }
    if (!out->world) {
        Report(kNoWorld);
        return false;
    }
    // The outputs for the bodies are written last, once nothing can fail any more.
    out->a = ends[0]->physics_body;
    out->b = ends[1]->physics_body;
    return true;
}

CPhysicsJoint* Joint(int argc, VMValue* args, int i) {
    // A joint is found by its id without asking for a world, so a joint that belongs to another
    // room's world can still be reached.
    CPhysicsJoint* joint = PhysicsJoint_Find(ArgRound(argc, args, i));
    if (!joint) Report(kNoJoint);
    return joint;
}

} // namespace

namespace {

// The script's arguments as the creators take them: reals as floats, flags above 0.5.
struct JointArgs {
    // The argument array is borrowed, not copied. That is sound because the lambdas run and finish
    // inside the built-in's own call.
    int argc;
    VMValue* args;
    float operator()(int i) const { return Single(argc, args, i); }
    bool flag(int i) const { return Flag(argc, args, i); }
    float radians(int i) const { return Radians(argc, args, i); }
};

// Resolves the ends, then lets make create the joint; the id, or -1.
template <typename Make>
void Create(VMValue& result, const char* name, CInstance* self, CInstance* other, int argc, VMValue* args, Make make) {
    // The -1 is stored before the checks, so a failure in Ends needs no further handling.
    ReturnReal(result, -1);
    JointEnds e;
    // The lambda runs only after Ends has succeeded, which is why creators use the bodies and the
    // world without testing them.
    if (Ends(name, self, other, argc, args, &e)) ReturnReal(result, make(e, JointArgs{argc, args}));
}

} // namespace

QV_BUILTIN(F_PhysicsJointDistanceCreate) {
    // Arguments 0 and 1 are the two instances already resolved by Ends, so a creator's own
    // arguments begin at 2. They are passed as plain floats, without Metres, and in the order the
    // world's method expects.
    Create(result, "physics_joint_distance_create", self, other, argc, args, [](const JointEnds& e, JointArgs r) {
        return e.world->CreateDistanceJoint(e.a, e.b, r(2), r(3), r(4), r(5), r.flag(6));
    });
}

QV_BUILTIN(F_PhysicsJointRopeCreate) {
    // The closing flag sits at index 7 here, one further than in the distance joint, because a
    // rope takes one more number.
    Create(result, "physics_joint_rope_create", self, other, argc, args, [](const JointEnds& e, JointArgs r) {
        return e.world->CreateRopeJoint(e.a, e.b, r(2), r(3), r(4), r(5), r(6), r.flag(7));
    });
}

QV_BUILTIN(F_PhysicsJointRevoluteCreate) {
    Create(result, "physics_joint_revolute_create", self, other, argc, args, [](const JointEnds& e, JointArgs r) {
        // Arguments 4 and 5 are angles and go through radians(); the others are plain numbers or
        // flags. Flags stand at 6, 9 and 10, so numbers and flags alternate and a shifted index
        // would still compile.
        return e.world->CreateRevoluteJoint(e.a, e.b, r(2), r(3), r.radians(4), r.radians(5), r.flag(6), r(7), r(8),
                                            r.flag(9), r.flag(10));
    });
}

QV_BUILTIN(F_PhysicsJointPrismaticCreate) {
    Create(result, "physics_joint_prismatic_create", self, other, argc, args, [](const JointEnds& e, JointArgs r) {
        // Flags stand at 8, 11 and 12, with numbers between them; keep the indices in step with
        // the script's argument order.
        return e.world->CreatePrismaticJoint(e.a, e.b, r(2), r(3), r(4), r(5), r(6), r(7), r.flag(8), r(9), r(10),
                                             r.flag(11), r.flag(12));
    });
}

QV_BUILTIN(F_PhysicsJointPulleyCreate) {
    Create(result, "physics_joint_pulley_create", self, other, argc, args, [](const JointEnds& e, JointArgs r) {
        // All arguments from 2 to 10 are numbers, so the compiler cannot catch two that are
        // swapped.
        return e.world->CreatePulleyJoint(e.a, e.b, r(2), r(3), r(4), r(5), r(6), r(7), r(8), r(9), r(10), r.flag(11));
    });
}

QV_BUILTIN(F_PhysicsJointWheelCreate) {
    Create(result, "physics_joint_wheel_create", self, other, argc, args, [](const JointEnds& e, JointArgs r) {
        // The flag at 6 splits the numbers in two runs, 2 to 5 and 7 to 10.
        return e.world->CreateWheelJoint(e.a, e.b, r(2), r(3), r(4), r(5), r.flag(6), r(7), r(8), r(9), r(10),
                                         r.flag(11));
    });
}

QV_BUILTIN(F_PhysicsJointWeldCreate) {
    Create(result, "physics_joint_weld_create", self, other, argc, args, [](const JointEnds& e, JointArgs r) {
        // Arguments 2 to 6 go on as given, with no radians() conversion on this side.
        return e.world->CreateWeldJoint(e.a, e.b, r(2), r(3), r(4), r(5), r(6), r.flag(7));
    });
}

QV_BUILTIN(F_PhysicsJointFrictionCreate) {
    Create(result, "physics_joint_friction_create", self, other, argc, args, [](const JointEnds& e, JointArgs r) {
        // The shortest of these argument lists, together with the distance joint: four numbers and
        // a flag.
        return e.world->CreateFrictionJoint(e.a, e.b, r(2), r(3), r(4), r(5), r.flag(6));
    });
}

QV_BUILTIN(F_PhysicsJointGearCreate) {
    // Create cannot be used because the two joints are checked between the instances and the
    // bodies. The order of reports is therefore instance, joint, world, body, and each one leaves
    // -1 as the result.
    ReturnReal(result, -1);
    CInstance* ends[2];
    for (int i = 0; i < 2; ++i) {
        int id = ArgRound(argc, args, i);
        ends[i] = Resolve(id, self, other);
        if (!ends[i]) return Report("Unable to find instance: " + std::to_string(id));
    }
    CPhysicsJoint* first = PhysicsJoint_Find(ArgRound(argc, args, 2));
    CPhysicsJoint* second = PhysicsJoint_Find(ArgRound(argc, args, 3));
    // Both joints are looked up before the test, and one report covers either of them being
    // missing.
    if (!first || !second) return Report(kNoJoint);
    CPhysicsWorld* world = World();
    if (!world) return;
    if (!ends[0]->physics_body || !ends[1]->physics_body)
        return Report("physics_joint_gear_create: An instance does not have an associated physics representation");
    // The gear refers to two joints that already exist, so a script must create those first and
    // pass their ids.
    ReturnReal(result, world->CreateGearJoint(ends[0]->physics_body, ends[1]->physics_body, first, second,
                                              Single(argc, args, 4)));
}

QV_BUILTIN(F_PhysicsJointEnableMotor) {
    // Works on the joint's record alone; no world is looked up for this or for the two value calls
    // below.
    if (CPhysicsJoint* joint = Joint(argc, args, 0)) joint->EnableMotor(Flag(argc, args, 1));
}

QV_BUILTIN(F_PhysicsJointGetValue) {
    // There is no preset here: when the joint is missing, this function leaves result untouched
    // after the report.
    if (CPhysicsJoint* joint = Joint(argc, args, 0)) ReturnReal(result, joint->GetValue(ArgRound(argc, args, 1)));
}

QV_BUILTIN(F_PhysicsJointSetValue) {
    // Argument 1 selects the value by a rounded number, and argument 2 is the new value as a
    // float.
    if (CPhysicsJoint* joint = Joint(argc, args, 0)) joint->SetValue(ArgRound(argc, args, 1), Single(argc, args, 2));
}

QV_BUILTIN(F_PhysicsJointDelete) {
    // Through the joint's own world, which need not be the current room's.
    if (World()) PhysicsJoint_Delete(ArgRound(argc, args, 0));
}

QV_BUILTIN(F_PhysicsTestOverlap) {
    ReturnReal(result, 0);
    // The caller must be tested before its id is read below. The result is already 0, so a failed
    // check reads as no overlap.
    if (!self || !self->physics_body) return Report(kNoBody);
    int target = ArgRound(argc, args, 3);
    if (target == kTargetSelf) target = self->i_id;
    CPhysicsWorld* world = World();
    if (!world) return;
    // The tested position comes from the arguments and not from where the caller stands, so a
    // script can try a place before moving there. The conversion needs the scale, hence the world
    // check above.
    float x = Metres(argc, args, 0, world), y = Metres(argc, args, 1, world), angle = Radians(argc, args, 2);
    std::vector<CInstance*> candidates;
    if (target == kTargetAll) {
        for (CInstance* inst = InstanceRoom_Current()->Active()->first; inst; inst = inst->next)
            if (Selectable(inst)) candidates.push_back(inst);
    } else if (target >= kFirstInstanceId) {
        CInstance* inst = Instance_FindById(target);
        // Only a missing instance id is reported; an object index that matches nothing leaves no
        // candidates and the answer stays 0.
        if (!inst) return Report("physics_test_overlap:   is not valid.");
        candidates.push_back(inst);
    } else if (CObjectType* obj = Object_FindByIndex(target)) {
        for (auto* node = obj->m_instancesRecursive.First(); node; node = node->next)
            if (Selectable(node->item)) candidates.push_back(node->item);
    }
    // The first hit ends the search: if the second of three candidates overlaps, the third is not
    // tested.
    for (CInstance* inst : candidates)
        if (world->TestOverlap(self, inst, x, y, angle)) return ReturnReal(result, 1);
}
