// Game family: moving and placing the calling instance, paths and motion planning.
#include <algorithm>
#include <climits>
#include <cmath>

#include "bindings/game_routines.h"
#include "foundation/common.h"
#include "graphics/sprite_facts.h"
#include "runtime/game_commands.h"
#include "runtime/instance.h"
#include "runtime/motion_planning.h"
#include "runtime/object.h"
#include "runtime/path.h"
#include "script/error.h"

using namespace game_args;

namespace {

// Both the starting value of the distance search and the answer for an instance that cannot be
// measured, so a search that finds nothing returns it.
constexpr float kFar = 1000000.0f;

// Tells whether the bounding box means anything: a sprite or, failing that, a mask with facts is
// enough. The facts themselves are not used.
bool HasShape(const CInstance* inst) {
    SpriteFacts f;
    return Sprite_GetFacts(inst->i_spriteindex, &f) || Sprite_GetFacts(inst->i_maskindex, &f);
}

// The bounding-box distance between two instances; far when a is missing, is b, or is not live.
float InstanceBBoxDistance(CInstance* a, CInstance* b) {
    // Without the identity test an instance would be at distance 0 from itself and win every
    // search. Only a is checked; b must be a valid instance.
    if (!a || a == b || a->i_marked || a->i_deactivated) return kFar;
    // Both boxes have to be current before the edges are compared, since either instance may have
    // moved.
    a->EnsureBoundingBox();
    b->EnsureBoundingBox();
    const int* p = a->i_bbox;
    const int* q = b->i_bbox;
    // In 64 bits: box edges lie anywhere in the int range, so their differences need 33 bits.
    int64_t dx = 0, dy = 0;
    // Where the boxes overlap on an axis its gap stays 0. The sign does not matter because the
    // gaps are squared: a from 0 to 10 and b from 30 to 40 give -20, and with no vertical gap a
    // distance of 20.
    if (p[bbox_right] < q[bbox_left])
        dx = int64_t(p[bbox_right]) - q[bbox_left];
    else if (q[bbox_right] < p[bbox_left])
        dx = int64_t(p[bbox_left]) - q[bbox_right];
    if (p[bbox_bottom] < q[bbox_top])
        dy = int64_t(p[bbox_bottom]) - q[bbox_top];
    else if (q[bbox_bottom] < p[bbox_top])
        dy = int64_t(p[bbox_top]) - q[bbox_bottom];
    auto fx = static_cast<float>(dx), fy = static_cast<float>(dy);
    return std::sqrt(fx * fx + fy * fy);
}

// -1 and -2 become self's and other's ids where a member maps them.
int ResolveSelfOther(int obj, CInstance* self, CInstance* other) {
    if (obj == -1 && self) return self->i_id;
    if (obj == -2 && other) return other->i_id;
    return obj;
}

// Gives null after reporting, so callers need only stop. They call it before testing self, and the
// error is therefore reported even when there is no calling instance.
CPath* PathOrReport(int index) {
    if (!Path_Exists(index)) {
        ReportRuntimeError("Trying to assign to a non-existing path.", false);
        return nullptr;
    }
    return Path_Get(index);
}

// One axis of move_random: a random integer candidate in the range, snapped down to the cell. With
// emptyAtLow a range that is empty or reversed has one candidate, its start.
float RandomCoordinate(int low, int high, int snap, bool emptyAtLow) {
    // Wide apart positions must not overflow the range.
    auto range = static_cast<int>(std::clamp<int64_t>(int64_t(high) - low, -INT_MAX, INT_MAX));
    // Applied before the draw, so a reversed range acts like an empty one. Without the flag a
    // negative range goes on to Random_Int as it is.
    if (emptyAtLow && range < 0) range = 0;
    // An empty range takes its start without drawing a random number, so it does not advance the
    // random sequence.
    float v = static_cast<float>(low) + (range == 0 ? 0.0f : static_cast<float>(Random_Int(range)));
    // Floor goes towards minus infinity, so with a snap of 16, 37 becomes 32 and -5 becomes -16. A
    // snap of zero or less leaves the value alone, which also keeps the division from meeting a
    // zero.
    if (snap > 0) v = static_cast<float>(snap) * std::floor(v / static_cast<float>(snap));
    return v;
}

} // namespace

// Draws up to the given number of random positions and takes the first one that is free. If none
// is, or tries is not positive, the instance stays where it was.
void Game_MoveRandom(CInstance* self, int hsnap, int vsnap, int tries, bool emptyAtLow) {
    InstanceRoom* room = InstanceRoom_Current();
    const int width = room->Width(), height = room->Height();
    // An instance without a shape may be placed anywhere from 0 to the room's size.
    int xmin = 0, xmax = width, ymin = 0, ymax = height;
    if (HasShape(self)) {
        self->EnsureBoundingBox();
        // Shifts the limits by the distance from the origin to the box edges, so that the whole
        // box stays in the room. With x at 100, a box from 84 to 116 and a room 640 wide, x may
        // run from 16 to 624.
        xmin = Geometry_Nearest(self->i_x - static_cast<float>(self->i_bbox[bbox_left]));
        xmax = Geometry_Nearest(static_cast<float>(width) + self->i_x -
                                static_cast<float>(self->i_bbox[bbox_right]));
        ymin = Geometry_Nearest(self->i_y - static_cast<float>(self->i_bbox[bbox_top]));
        ymax = Geometry_Nearest(static_cast<float>(height) + self->i_y -
                                static_cast<float>(self->i_bbox[bbox_bottom]));
    }
    for (int attempt = 0; attempt < tries; ++attempt) {
        float x = RandomCoordinate(xmin, xmax, hsnap, emptyAtLow);
        float y = RandomCoordinate(ymin, ymax, vsnap, emptyAtLow);
        // The candidate is tested after snapping, so it is the final position that has to be free.
        // A failed try draws both coordinates anew.
        if (Command_PlaceFree(self, x, y)) {
            self->SetPosition(x, y);
            return;
        }
    }
}

void F_MoveRandom(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    // A script call gets 100 tries and leaves an empty or reversed range to the random call.
    if (self) Game_MoveRandom(self, Nearest(args, 0), Nearest(args, 1), 100, false);
}

void F_PlaceFree(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    // With no calling instance the result is not written, as in the other placing queries here.
    if (self) result = MakeReal(Command_PlaceFree(self, Single(args, 0), Single(args, 1)));
}

void F_PlaceEmpty(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    if (self) result = MakeReal(Command_PlaceEmpty(self, Single(args, 0), Single(args, 1)));
}

void F_PlaceMeeting(VMValue& result, CInstance* self, CInstance* other, int, VMValue* args) {
    if (!self) return;
    // The placing test receives an id for self and other, provided that instance exists.
    int obj = ResolveSelfOther(SelectorNearest(args, 2), self, other);
    result = MakeReal(Command_PlaceMeeting(self, obj, Single(args, 0), Single(args, 1)));
}

void F_PlaceSnapped(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    if (!self) return;
    auto fails = [](float v, float snap) {
        // Written as a negated comparison so that zero, a negative number and not-a-number all
        // switch the check off; that axis then counts as aligned.
        if (!(snap > 0)) return false;
        // Compares with the nearest multiple, not the one below, so a small error on either side
        // is forgiven. With a snap of 16, both 31.9995 and 32.0005 pass, while 33 is a whole unit
        // off and fails.
        float n = std::nearbyint(v / snap);
        return std::fabs(v - n * snap) >= 0.001f;
    };
    bool snapped = !fails(self->i_x, Single(args, 0)) && !fails(self->i_y, Single(args, 1));
    result = MakeReal(snapped);
}

void F_MoveSnap(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    if (self) Command_SnapToGrid(self, Single(args, 0), Single(args, 1));
}

void F_MoveTowardsPoint(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    if (self) Command_MoveTowardsPoint(self, Single(args, 0), Single(args, 1), Single(args, 2));
}

void F_MoveContact(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    if (!self) return;
    // The current position decides the direction of work: an instance that is free moves on until
    // contact, one that already overlaps is moved out instead. Either way the distance argument is
    // fixed at -1, where the functions below take it from the script.
    if (Command_PlaceFree(self, self->i_x, self->i_y))
        Command_MoveContact(self, Single(args, 0), -1, false);
    else
        Command_MoveOutside(self, Single(args, 0), -1, false);
}

void F_MoveContactSolid(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    if (self) Command_MoveContact(self, Single(args, 0), Single(args, 1), false);
}

// Differs from the solid variant only in the last argument, which is true here. The two outside
// functions and the two bounce functions are paired in the same way.
void F_MoveContactAll(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    if (self) Command_MoveContact(self, Single(args, 0), Single(args, 1), true);
}

void F_MoveOutsideSolid(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    if (self) Command_MoveOutside(self, Single(args, 0), Single(args, 1), false);
}

void F_MoveOutsideAll(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    if (self) Command_MoveOutside(self, Single(args, 0), Single(args, 1), true);
}

void F_MoveBounce(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    if (self) Command_Bounce(self, Flag(args, 0), false);
}

void F_MoveBounceAll(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    if (self) Command_Bounce(self, Flag(args, 0), true);
}

void F_MoveWrap(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    if (!self) return;
    const float margin = Single(args, 2);
    InstanceRoom* room = InstanceRoom_Current();
    auto width = static_cast<float>(room->Width()), height = static_cast<float>(room->Height());
    float x = self->i_x, y = self->i_y;
    if (Flag(args, 0)) {
        // The shift is the room size plus both margins, so the instance comes in at the opposite
        // border. With width 640 and margin 16, x at -20 becomes 652, which is within the limit of
        // 656, so the next test does not send it back.
        if (x < -margin) x = x + width + 2 * margin;
        if (x > width + margin) x = x - width - 2 * margin;
    }
    // Each axis has its own flag and is shifted by one span only, not reduced by a full modulo.
    if (Flag(args, 1)) {
        if (y < -margin) y = y + height + 2 * margin;
        if (y > height + margin) y = y - height - 2 * margin;
    }
    // Runs even when nothing wrapped; the position set is then the one already held.
    self->SetPosition(x, y);
}

void F_MotionSet(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    if (!self) return;
    self->SetDirection(Single(args, 0));
    self->SetSpeed(Single(args, 1));
}

void F_MotionAdd(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    if (self) self->AddMotion(Single(args, 0), Single(args, 1));
}

void F_DistanceToPoint(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    if (!self) return;
    self->EnsureBoundingBox();
    float x = Single(args, 0), y = Single(args, 1);
    const int* b = self->i_bbox;
    // Inside the box, edges included, the gap is 0; beyond it the distance to the nearer edge is
    // kept. A point 5 to the right of the box and 12 above it gives gaps of 5 and -12 and a
    // distance of 13.
    float dx = x < b[bbox_left] ? x - b[bbox_left] : x > b[bbox_right] ? x - b[bbox_right] : 0;
    float dy = y < b[bbox_top] ? y - b[bbox_top] : y > b[bbox_bottom] ? y - b[bbox_bottom] : 0;
    result = MakeReal(std::sqrt(dx * dx + dy * dy));
}

void F_DistanceToObject(VMValue& result, CInstance* self, CInstance* other, int, VMValue* args) {
    if (!self) return;
    int obj = SelectorTruncated(args, 0);
    float best = kFar;
    // Every candidate goes through the helper, which answers kFar for a null, a dead instance or
    // self. The branches below can therefore pass on whatever they find without checks.
    auto consider = [&](CInstance* a) { best = std::min(best, InstanceBBoxDistance(a, self)); };
    if (obj == -2) {
        consider(other);
    } else if (obj == kSelectAll) {
        for (CInstance* i = InstanceRoom_Current()->Active()->first; i; i = i->next) consider(i);
    } else if (obj >= kFirstInstanceId) {
        consider(Instance_FindById(obj));
    } else if (CObjectType* o = Object_FindByIndex(obj)) {
        for (auto* n = o->m_instancesRecursive.First(); n; n = n->next) consider(n->item);
    }
    // Still kFar when no candidate was usable. Starting from it also caps the answer, so a larger
    // real distance is returned as kFar.
    result = MakeReal(best);
}

void F_PathStart(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    // The script's order is not that of StartPath: argument 2 moves to the end, and the flag in
    // argument 3 is passed inverted.
    if (self) self->StartPath(Nearest(args, 0), Single(args, 1), 1, 0, !Flag(args, 3), Nearest(args, 2));
}

void F_PathEnd(VMValue&, CInstance* self, CInstance*, int, VMValue*) {
    // Ending uses the same entry point as starting, with -1 as the path index and a speed of 0.
    if (self) self->StartPath(-1, 0, 1, 0, false, 0);
}

void F_MpLinearStep(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    // Tests against everything, with the script choosing the final flag. The object variant takes
    // a selector in that place and fixes the flag at true; the potential step and the path
    // functions follow the same pattern.
    if (self)
        result = MakeReal(Motion_LinearStep(self, Single(args, 0), Single(args, 1), Single(args, 2),
                                            kSelectAll, Flag(args, 3)));
}

void F_MpLinearStepObject(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    if (self)
        result = MakeReal(Motion_LinearStep(self, Single(args, 0), Single(args, 1), Single(args, 2),
                                            Nearest(args, 3), true));
}

void F_MpPotentialStep(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    if (self)
        result = MakeReal(Motion_PotentialStep(self, Single(args, 0), Single(args, 1), Single(args, 2),
                                               kSelectAll, Flag(args, 3)));
}

void F_MpPotentialStepObject(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    if (self)
        result = MakeReal(Motion_PotentialStep(self, Single(args, 0), Single(args, 1), Single(args, 2),
                                               Nearest(args, 3), true));
}

// Takes no calling instance: the settings go straight to the planner, not to self.
void F_MpPotentialSettings(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    Motion_PotentialSettings(Single(args, 0), Single(args, 1), Single(args, 2), Flag(args, 3));
}

void F_MpLinearPath(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    CPath* path = PathOrReport(Nearest(args, 0));
    // Needs both a path to write to and an instance to plan for. If either is missing the result
    // is left unset.
    if (path && self)
        result = MakeReal(Motion_LinearPath(self, path, Single(args, 1), Single(args, 2), Single(args, 3),
                                            kSelectAll, Flag(args, 4)));
}

void F_MpLinearPathObject(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    CPath* path = PathOrReport(Nearest(args, 0));
    if (path && self)
        result = MakeReal(Motion_LinearPath(self, path, Single(args, 1), Single(args, 2), Single(args, 3),
                                            Nearest(args, 4), true));
}

void F_MpPotentialPath(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    CPath* path = PathOrReport(Nearest(args, 0));
    // Takes one number more than the linear form, so the selector or flag that follows it sits one
    // argument later.
    if (path && self)
        result = MakeReal(Motion_PotentialPath(self, path, Single(args, 1), Single(args, 2), Single(args, 3),
                                               Single(args, 4), kSelectAll, Flag(args, 5)));
}

void F_MpPotentialPathObject(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    CPath* path = PathOrReport(Nearest(args, 0));
    if (path && self)
        result = MakeReal(Motion_PotentialPath(self, path, Single(args, 1), Single(args, 2), Single(args, 3),
                                               Single(args, 4), Nearest(args, 5), true));
}

void F_MpGridCreate(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    result = MakeReal(MotionGrid_Create(Nearest(args, 0), Nearest(args, 1), Nearest(args, 2),
                                        Nearest(args, 3), Nearest(args, 4), Nearest(args, 5)));
}

void F_MpGridDestroy(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    MotionGrid_Destroy(Nearest(args, 0));
}
void F_MpGridClearAll(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    MotionGrid_Clear(Nearest(args, 0));
}

void F_MpGridClearCell(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    MotionGrid_ClearCell(Nearest(args, 0), Nearest(args, 1), Nearest(args, 2));
}

void F_MpGridAddCell(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    MotionGrid_AddCell(Nearest(args, 0), Nearest(args, 1), Nearest(args, 2));
}

void F_MpGridGetCell(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    result = MakeReal(MotionGrid_GetCell(Nearest(args, 0), Nearest(args, 1), Nearest(args, 2)));
}

void F_MpGridClearRectangle(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    MotionGrid_ClearRectangle(Nearest(args, 0), Nearest(args, 1), Nearest(args, 2), Nearest(args, 3),
                              Nearest(args, 4));
}

void F_MpGridAddRectangle(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    MotionGrid_AddRectangle(Nearest(args, 0), Nearest(args, 1), Nearest(args, 2), Nearest(args, 3),
                            Nearest(args, 4));
}

void F_MpGridAddInstances(VMValue&, CInstance* self, CInstance* other, int, VMValue* args) {
    int obj = SelectorNearest(args, 1);
    if (obj == -1 || obj == -2) {
        // This branch reads the flag with its own threshold, so exactly 0.5 counts as true.
        bool precise = Real(args, 2) >= 0.5;
        MotionGrid_AddInstances(Nearest(args, 0), obj == -1 ? self : other, precise);
        return;
    }
    // Read once here so that the loops below don't convert the same arguments for each instance.
    int grid = Truncated(args, 0);
    bool precise = Flag(args, 2);
    if (obj == kSelectAll) {
        for (CInstance* i = InstanceRoom_Current()->Active()->first; i; i = i->next)
            MotionGrid_AddInstances(grid, i, precise);
    } else if (obj >= kFirstInstanceId) {
        CInstance* i = Instance_FindById(obj);
        // The lookup may return null, or an instance that is marked or deactivated; none of these
        // is added to the grid.
        if (i && !i->i_marked && !i->i_deactivated) MotionGrid_AddInstances(grid, i, precise);
    } else if (CObjectType* o = Object_FindByIndex(obj)) {
        for (auto* n = o->m_instancesRecursive.First(); n; n = n->next)
            MotionGrid_AddInstances(grid, n->item, precise);
    }
}

void F_MpGridPath(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    CPath* path = PathOrReport(Nearest(args, 1));
    if (!path) return;
    // The path is the second script argument and the grid the first. The coordinates are rounded
    // to whole numbers before they become floats, so fractions in the start and goal are dropped.
    result = MakeReal(MotionGrid_Path(
        Nearest(args, 0), path, static_cast<float>(Nearest(args, 2)), static_cast<float>(Nearest(args, 3)),
        static_cast<float>(Nearest(args, 4)), static_cast<float>(Nearest(args, 5)), Flag(args, 6)));
}

void F_MpGridDraw(VMValue&, CInstance*, CInstance*, int, VMValue* args) { MotionGrid_Draw(Nearest(args, 0)); }

void F_MpGridToDsGrid(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    MotionGrid_ToDsGrid(Nearest(args, 0), Nearest(args, 1));
}

void F_DrawPath(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    int index = Nearest(args, 0);
    // Tested up front because Path_Get's result is used below without a null check.
    if (!Path_Exists(index)) {
        ReportRuntimeError("Trying to drawn non-existing path.", false);
        return;
    }
    // Above 0.5 the path is drawn with no offset and arguments 1 and 2 are ignored. At 0.5 or
    // below, those two give the position.
    if (Real(args, 3) > 0.5)
        Path_Get(index)->Draw(0, 0, true);
    else
        Path_Get(index)->Draw(Single(args, 1), Single(args, 2), false);
}
