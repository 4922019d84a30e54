// Actions that move the calling instance, start its path, create, change and destroy instances and set
// its sprite.
#include <string>

#include "bindings/action_args.h"
#include "bindings/action_routines.h"
#include "bindings/game_routines.h"
#include "foundation/common.h"
#include "runtime/event.h"
#include "runtime/game_commands.h"
#include "runtime/motion_planning.h"
#include "runtime/object.h"
#include "script/error.h"

using namespace action_args;

namespace {

// The direction of each cell of the editor's 3 x 3 grid, read row by row from the top left; the
// centre cell (4) stops the instance.
constexpr float kCellDirection[9] = {225, 270, 315, 180, 0, 0, 135, 90, 45};
constexpr int kCentreCell = 4;

// Creates the object's instance, lets prepare set it up, then runs its create event at once.
template <typename Prepare> void CreateAndRun(int object, float x, float y, Prepare&& prepare) {
    // The index is checked before anything is made, so a bad one is reported with its number and
    // neither prepare nor the create event runs.
    if (!Object_Exists(object)) {
        std::string text = "Creating instance for non-existing object: " + std::to_string(object);
        ReportRuntimeError(text.c_str(), false);
        return;
    }
    CInstance* inst = Room_AddInstance(x, y, object);
    if (!inst) return; // no id left: the run ends
    // prepare runs before the create event, so speed or direction set there is already in place
    // when the event runs, and the event can still override it. Swapping the two would let prepare
    // overwrite what the event chose.
    prepare(inst);
    PerformEvent_Instance(inst, inst, ev_create, 0);
    // Set after the create event has returned, so code that tests created can tell an instance
    // still inside that event from one that has been through it.
    inst->created = true;
}

} // namespace

// --- motion ------------------------------------------------------------------------------------------

QV_BUILTIN(F_ActionMove) {
    const char* grid = Text(argc, args, 0);
    // The grid has one character per cell. The length must be exactly nine because the draw below
    // indexes it with any cell from 0 to 8.
    if (!grid || std::string_view(grid).size() != 9) {
        ReportRuntimeError("Wrong argument to action_move().", false);
        return;
    }
    // A grid without a single '1' has to leave here, since the loop below would never end. Speed
    // and direction then stay as they were.
    if (!self || std::string_view(grid).find('1') == std::string_view::npos) return;
    self->SetSpeed(Value(self->i_speed, argc, args, 1));
    int cell;
    do {
        // Cells are drawn until a marked one comes up, which gives each marked cell the same
        // chance. For "100000001" only cells 0 and 8 end the loop, so the direction is 225 or 45,
        // each about half the time.
        cell = static_cast<int>(Random_Int(9));
    } while (grid[cell] != '1');
    // The centre cell undoes the speed set above, so a speed argument has no effect when the
    // instance is told to stop.
    if (cell == kCentreCell) {
        self->SetDirection(0);
        self->SetSpeed(0);
        return;
    }
    self->SetDirection(kCellDirection[cell]);
}

QV_BUILTIN(F_ActionSetMotion) {
    if (!self) return;
    // In relative mode the direction and speed form a motion that is added to the current one;
    // otherwise they replace it.
    if (Relative()) {
        self->AddMotion(Single(argc, args, 0), Single(argc, args, 1));
        return;
    }
    self->SetDirection(Single(argc, args, 0));
    self->SetSpeed(Single(argc, args, 1));
}

QV_BUILTIN(F_ActionSetHSpeed) {
    if (self) self->SetHSpeed(Value(self->i_hspeed, argc, args, 0));
}
QV_BUILTIN(F_ActionSetVSpeed) {
    if (self) self->SetVSpeed(Value(self->i_vspeed, argc, args, 0));
}
QV_BUILTIN(F_ActionSetFriction) {
    if (self) self->i_friction = Value(self->i_friction, argc, args, 0);
}
QV_BUILTIN(F_ActionSetGravity) {
    if (!self) return;
    // Argument 0 is the direction and argument 1 the strength. Each is worked out from its own
    // current value, so their order does not matter.
    self->i_gravitydir = Value(self->i_gravitydir, argc, args, 0);
    self->i_gravity = Value(self->i_gravity, argc, args, 1);
}

QV_BUILTIN(F_ActionMovePoint) {
    if (self) Command_MoveTowardsPoint(self, X(self, argc, args, 0), Y(self, argc, args, 1), Single(argc, args, 2));
}
QV_BUILTIN(F_ActionMoveTo) {
    if (self) self->SetPosition(X(self, argc, args, 0), Y(self, argc, args, 1));
}
QV_BUILTIN(F_ActionMoveStart) {
    // Only the position goes back to the recorded start; speed and direction are not touched here.
    if (self) self->SetPosition(self->i_xstart, self->i_ystart);
}

QV_BUILTIN(F_ActionMoveRandom) {
    // An instance as wide as the room has one place to offer on that axis: the low end.
    if (self) Game_MoveRandom(self, Round(argc, args, 0), Round(argc, args, 1), 99, true);
}

QV_BUILTIN(F_ActionWrap) {
    if (!self) return;
    int direction = Round(argc, args, 0);
    // Direction 0 sets the first flag, 1 the second and 2 both. Any other number still makes the
    // call, with both flags false.
    Command_Wrap(self, direction == 0 || direction == 2, direction == 1 || direction == 2);
}

QV_BUILTIN(F_ActionReverseXDir) {
    // The setter is used instead of writing i_hspeed directly, so that whatever it keeps in step
    // with the horizontal speed follows the change.
    if (self) self->SetHSpeed(-self->i_hspeed);
}
QV_BUILTIN(F_ActionReverseYDir) {
    if (self) self->SetVSpeed(-self->i_vspeed);
}

QV_BUILTIN(F_ActionMoveContact) {
    if (self) Command_MoveContact(self, Single(argc, args, 0), Single(argc, args, 1), Flag(argc, args, 2));
}
QV_BUILTIN(F_ActionBounce) {
    // The last parameter is true only for exactly 1; values such as 0.9 or 2 count as false.
    if (self) Command_Bounce(self, Flag(argc, args, 0), Real(argc, args, 1) == 1.0);
}

// --- paths and motion planning -------------------------------------------------------------------

QV_BUILTIN(F_ActionPath) {
    if (self)
        self->StartPath(Round(argc, args, 0), Single(argc, args, 1), 1, 0, !Flag(argc, args, 3), Round(argc, args, 2));
}
QV_BUILTIN(F_ActionPathEnd) {
    // Path -1 with speed 0 takes the place of the path being followed.
    if (self) self->StartPath(-1, 0, 1, 0, false, 0);
}
QV_BUILTIN(F_ActionPathPosition) {
    if (self) self->SetPathPosition(Value(self->i_pathposition, argc, args, 0));
}
QV_BUILTIN(F_ActionPathSpeed) {
    if (self) self->SetPathSpeed(Value(self->i_pathspeed, argc, args, 0));
}

// Whether the goal was reached is not handed back.
QV_BUILTIN(F_ActionLinearStep) {
    if (self)
        Motion_LinearStep(self, X(self, argc, args, 0), Y(self, argc, args, 1), Single(argc, args, 2), kSelectAll,
                          Flag(argc, args, 3));
}
QV_BUILTIN(F_ActionPotentialStep) {
    if (self)
        Motion_PotentialStep(self, X(self, argc, args, 0), Y(self, argc, args, 1), Single(argc, args, 2), kSelectAll,
                             Flag(argc, args, 3));
}

// --- instances -----------------------------------------------------------------------------------------

QV_BUILTIN(F_ActionKillObject) { Command_DestroyInstance(self); }

QV_BUILTIN(F_ActionCreateObject) {
    CreateAndRun(Trunc(argc, args, 0), X(self, argc, args, 1), Y(self, argc, args, 2), [](CInstance*) {});
}

QV_BUILTIN(F_ActionCreateObjectMotion) {
    // Both values are read before the instance exists. The lambda captures them by reference,
    // which holds because CreateAndRun calls it before it returns.
    float speed = Single(argc, args, 3), direction = Single(argc, args, 4);
    CreateAndRun(Trunc(argc, args, 0), X(self, argc, args, 1), Y(self, argc, args, 2), [&](CInstance* inst) {
        inst->SetSpeed(speed);
        inst->SetDirection(direction);
    });
}

QV_BUILTIN(F_ActionCreateObjectRandom) {
    int objects[4];
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        objects[i] = Trunc(argc, args, i);
        any = any || Object_Exists(objects[i]);
    }
    // At least one of the four must exist, or the draw below would never end. Nothing is reported
    // in that case.
    if (!any) return;
    int object;
    do {
        // Slots without an existing object are drawn again. An object named in two slots has twice
        // the weight: with 5, -1, 5, 7, where only 5 and 7 exist, 5 comes up two times in three.
        object = objects[Random_Int(4)];
    } while (!Object_Exists(object));
    CreateAndRun(object, X(self, argc, args, 4), Y(self, argc, args, 5), [](CInstance*) {});
}

QV_BUILTIN(F_ActionChangeObject) {
    if (self) Command_ChangeObject(self, Trunc(argc, args, 0), Flag(argc, args, 1));
}

QV_BUILTIN(F_ActionKillPosition) { Command_PositionDestroy(X(self, argc, args, 0), Y(self, argc, args, 1)); }

// --- the instance's sprite ---------------------------------------------------------------------------

QV_BUILTIN(F_ActionSetSprite) {
    if (!self) return;
    Command_SetSprite(self, Round(argc, args, 0));
    float scale = Single(argc, args, 1);
    // One factor serves both axes. Zero or a negative scale leaves the scales alone, so the sprite
    // can be changed without resizing the instance.
    if (scale > 0) {
        self->SetImageXScale(scale);
        self->SetImageYScale(scale);
    }
}

QV_BUILTIN(F_ActionSpriteSet) {
    if (!self) return;
    Command_SetSprite(self, Round(argc, args, 0));
    float subimage = Single(argc, args, 1);
    // A negative subimage, such as -1, skips the assignment and keeps the index as it stands after
    // the sprite change. The image speed has no such exception and is assigned every time.
    if (subimage >= 0) self->i_imageindex = subimage;
    self->i_imagespeed = Single(argc, args, 2);
}

QV_BUILTIN(F_ActionSpriteTransform) {
    if (!self) return;
    self->SetImageXScale(Single(argc, args, 0));
    self->SetImageYScale(Single(argc, args, 1));
    self->SetImageAngle(Single(argc, args, 2));
    int mirror = Round(argc, args, 3);
    // Mirror 1 flips x, 2 flips y and 3 both. The flip negates the scale set above, so it must
    // come after: an x scale of 2 becomes -2, and a scale given as -2 turns back to 2.
    if (mirror == 1 || mirror == 3) self->SetImageXScale(-self->i_imagescalex);
    if (mirror == 2 || mirror == 3) self->SetImageYScale(-self->i_imagescaley);
}

QV_BUILTIN(F_ActionSpriteColour) {
    if (!self) return;
    self->i_imageblend = Colour(argc, args, 0);
    self->i_imagealpha = Single(argc, args, 1);
}
