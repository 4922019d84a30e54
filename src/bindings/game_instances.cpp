// Game family: collision queries, finding, creating, changing and destroying instances, activation,
// rooms, game control and the point and rectangle tests.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bindings/builtin_args.h"
#include "bindings/game_routines.h"
#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/timing.h"
#include "graphics/sprite_facts.h"
#include "render/transition.h"
#include "runtime/event.h"
#include "runtime/game_commands.h"
#include "runtime/game_save.h"
#include "runtime/instance.h"
#include "runtime/object.h"
#include "runtime/room_change.h"
#include "runtime/room_table.h"
#include "runtime/run_state.h"
#include "script/builtins.h"
#include "script/error.h"

using namespace game_args;

namespace {

// Null counts as not live, so the result of an id lookup can be passed in without a check of its
// own. Both flags have to be clear: marked and deactivated instances are turned down alike.
bool Live(const CInstance* inst) { return inst && !inst->i_marked && !inst->i_deactivated; }

// A null instance becomes kSelectNoone, so a query can wrap whatever its command returns and a
// miss needs no branch of its own.
VMValue IdOf(const CInstance* inst) { return MakeReal(inst ? inst->i_id : kSelectNoone); }

// The code -1 or -2 is swapped for an id only when that instance was supplied. Otherwise it goes
// on unchanged, as does any other selector.
int MapSelfOther(int obj, CInstance* self, CInstance* other) {
    if (obj == -1 && self) return self->i_id;
    if (obj == -2 && other) return other->i_id;
    return obj;
}

// --- activation --------------------------------------------------------------------------------------

struct Region {
    // Right and bottom are stored as edges, not as a width and height. The inside flag picks which
    // side of the border is affected.
    float left = 0, top = 0, right = 0, bottom = 0;
    bool inside = false;
};
// Shared by the two region functions. StoreRegion has to fill it before Affected reads it, and the
// values stay behind after the call until the next region overwrites them.
Region g_region;

// Takes a snapshot of the unmarked instances whose flag equals the argument. Callers then switch
// flags while walking this vector, so their loops don't depend on the room lists staying as they
// are.
std::vector<CInstance*> Collect(bool deactivated) {
    std::vector<CInstance*> out;
    InstanceRoom* room = InstanceRoom_Current();
    // Both lists are searched because the flag decides, not the list: an instance can still sit in
    // the deactivated list after its flag was cleared.
    for (InstanceList* list : {room->Active(), room->Deactivated()})
        for (CInstance* i = list->first; i; i = i->next)
            if (!i->i_marked && i->i_deactivated == deactivated) out.push_back(i);
    return out;
}

// An exact index match is tried first, then the parent chain. An instance with a null object can
// match only by its own index.
bool IsOrDescends(const CInstance* inst, int obj) {
    return inst->i_objindex == obj || (inst->object && inst->object->IsDescendantOf(obj));
}

// Arguments 2 and 3 are a width and a height, turned into edges here: left 100 with width 50
// stores right as 150.
void StoreRegion(const VMValue* args, bool inside) {
    g_region.left = Single(args, 0);
    g_region.top = Single(args, 1);
    g_region.right = g_region.left + Single(args, 2);
    g_region.bottom = g_region.top + Single(args, 3);
    g_region.inside = inside;
}

// Decides whether the stored region applies to an instance. With facts for its sprite or, failing
// that, its mask, the whole bounding box is tested; with neither, only the position is, since
// there is no shape to measure.
bool Affected(CInstance* inst) {
    SpriteFacts f;
    bool outside;
    if (Sprite_GetFacts(inst->i_spriteindex, &f) || Sprite_GetFacts(inst->i_maskindex, &f)) {
        // The box has to be brought up to date before its edges are read, or the test could use an
        // earlier position.
        inst->EnsureBoundingBox();
        const int* b = inst->i_bbox;
        // The comparisons are strict, so touching counts as inside: for a region from 100 to 150,
        // a box from 150 to 180 is not outside, while one from 151 is.
        outside = g_region.left > b[bbox_right] || b[bbox_left] > g_region.right ||
                  g_region.top > b[bbox_bottom] || b[bbox_top] > g_region.bottom;
    } else {
        outside = g_region.left > inst->i_x || inst->i_x > g_region.right || g_region.top > inst->i_y ||
                  inst->i_y > g_region.bottom;
    }
    // Turns "outside" into "affected". With inside set, an instance that is not outside gives
    // true; with it clear, only those fully outside do.
    return outside != g_region.inside;
}

// --- geometry ----------------------------------------------------------------------------------------

bool InTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3) {
    // Works in vectors from the first corner: e to the second, g to the third and w to the point.
    // Their dot products give the point's weights along the two edges, whichever way round the
    // corners are listed.
    float ex = x2 - x1, ey = y2 - y1, gx = x3 - x1, gy = y3 - y1, wx = px - x1, wy = py - y1;
    float a = ex * ex + ey * ey, b = ex * gx + ey * gy, c = gx * gx + gy * gy;
    float d = wx * ex + wy * ey, e = wx * gx + wy * gy;
    // For a triangle with no area the divisor can come out as zero. The weights are then infinite
    // or not a number, the comparisons below fail, and no point is inside.
    float k = 1.0f / (a * c - b * b);
    float s = (a * e - d * b) * k, q = (d * c - e * b) * k;
    // The two edges that meet at the first corner belong to the triangle, the edge opposite does
    // not. With corners (0,0), (8,0) and (0,8), the point (0,0) gives 0 and 0 and is in; (4,4)
    // gives 0.5 and 0.5, a sum of 1, and is out.
    return s >= 0 && q >= 0 && s + q < 1;
}

// Shared by the rectangle and triangle tests: 1 when all four corners pass, 2 when some do, 0 when
// none does. The answer rests on the corners alone.
template <typename Inside> int CornerCount(const VMValue* args, Inside&& inside) {
    float x1 = Single(args, 0), y1 = Single(args, 1), x2 = Single(args, 2), y2 = Single(args, 3);
    // The callback has to return 0 or 1, because the sum is the count. A rectangle from (0,0) to
    // (4,4) against one from (2,2) to (9,9) has only (4,4) inside, so n is 1 and the result 2.
    int n = inside(x1, y1) + inside(x2, y1) + inside(x2, y2) + inside(x1, y2);
    return n == 4 ? 1 : n > 0 ? 2 : 0;
}

} // namespace

// --- collision queries ---------------------------------------------------------------------------------

void F_CollisionPoint(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    result = IdOf(Command_CollisionPoint(self, Single(args, 0), Single(args, 1), SelectorNearest(args, 2),
                                         Flag(args, 3), Flag(args, 4)));
}

void F_CollisionRectangle(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    result =
        IdOf(Command_CollisionRectangle(self, Single(args, 0), Single(args, 1), Single(args, 2),
                                        Single(args, 3), SelectorNearest(args, 4), Flag(args, 5), Flag(args, 6)));
}

void F_CollisionCircle(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    // A circle is handled as the ellipse that fills its bounding square: centre (50,60) with
    // radius 10 becomes the box from (40,50) to (60,70).
    float x = Single(args, 0), y = Single(args, 1), r = Single(args, 2);
    result = IdOf(Command_CollisionEllipse(self, x - r, y - r, x + r, y + r, SelectorNearest(args, 3), Flag(args, 4),
                                           Flag(args, 5)));
}

void F_CollisionEllipse(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    result = IdOf(Command_CollisionEllipse(self, Single(args, 0), Single(args, 1), Single(args, 2),
                                           Single(args, 3), SelectorNearest(args, 4), Flag(args, 5), Flag(args, 6)));
}

void F_CollisionLine(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    result = IdOf(Command_CollisionLine(self, Single(args, 0), Single(args, 1), Single(args, 2),
                                        Single(args, 3), SelectorNearest(args, 4), Flag(args, 5), Flag(args, 6)));
}

// --- instance queries ------------------------------------------------------------------------------------

void F_InstanceFind(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    int obj = SelectorTruncated(args, 0), n = Truncated(args, 1);
    // Set before any test, so each early return below already carries the "none" answer.
    result = MakeReal(kSelectNoone);
    // Self and other are not looked up here: both codes give kSelectNoone, as does a negative
    // position.
    if (n < 0 || obj == -1 || obj == -2) return;
    if (obj >= kFirstInstanceId) {
        // An id stands for one instance at most, so only position 0 can match it.
        if (n == 0 && Live(Instance_FindById(obj))) result = MakeReal(obj);
        return;
    }
    if (obj != kSelectAll && !Object_Exists(obj)) return;
    std::vector<CInstance*> live = Command_Selected(obj);
    // A position at or past the end keeps kSelectNoone. The cast follows the check for a negative
    // n, which would otherwise turn into a huge index.
    if (static_cast<size_t>(n) < live.size()) result = IdOf(live[static_cast<size_t>(n)]);
}

void F_InstanceExists(VMValue& result, CInstance* self, CInstance* other, int, VMValue* args) {
    int obj = SelectorTruncated(args, 0);
    bool exists = false;
    // The special selectors are handled before the range tests. Ids come next, then object indexes
    // from 0 up; a negative value that matches no case falls through and gives false.
    if (obj == kSelectAll) {
        exists = !Command_Selected(kSelectAll).empty();
    } else if (obj == -2) {
        exists = Live(other);
    } else if (obj == -1) {
        exists = Live(self);
    } else if (obj >= kFirstInstanceId) {
        exists = Live(Instance_FindById(obj));
    } else if (obj >= 0) {
        exists = !Command_Selected(obj).empty();
        // Activated this stage: still in the deactivated list, with the flag already cleared.
        for (CInstance* i = InstanceRoom_Current()->Deactivated()->first; i && !exists; i = i->next)
            exists = i->i_objindex == obj && Live(i);
    }
    result = MakeReal(exists);
}

void F_InstanceNumber(VMValue& result, CInstance* self, CInstance* other, int, VMValue* args) {
    int obj = SelectorNearest(args, 0);
    if (obj == -1 || obj == -2) {
        // Self and other stand for a single instance each, so the count is 1 when it is live and 0
        // when it is missing, marked or deactivated.
        result = MakeReal(Live(obj == -1 ? self : other));
        return;
    }
    result = MakeReal(Command_InstanceNumber(obj));
}

void F_InstancePosition(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    result = IdOf(Command_InstancePosition(Single(args, 0), Single(args, 1), SelectorTruncated(args, 2)));
}

void F_InstanceNearest(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    result = IdOf(Command_InstanceNearest(Single(args, 0), Single(args, 1), SelectorTruncated(args, 2)));
}

void F_InstanceFurthest(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    result = IdOf(Command_InstanceFurthest(Single(args, 0), Single(args, 1), SelectorTruncated(args, 2)));
}

void F_InstancePlace(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    // Keeps "none" as the answer when there is no calling instance to place.
    result = MakeReal(kSelectNoone);
    if (self)
        result = IdOf(Command_InstancePlace(self, Single(args, 0), Single(args, 1), SelectorTruncated(args, 2)));
}

// --- creating, changing, destroying ----------------------------------------------------------------------

void F_InstanceCreate(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    // All three arguments are checked before the first conversion, so a string in any of them
    // reports the error and returns -1 with nothing created.
    for (int i = 0; i < 3; ++i) {
        if (VMValue_Kind(args[i]) == VALUE_STRING) {
            ReportRuntimeError("instance_create( ) error: Illegal type", false);
            result = MakeReal(-1);
            return;
        }
    }
    CInstance* inst = Command_CreateInstance(Truncated(args, 2), Single(args, 0), Single(args, 1));
    // Failure is reported as -1 here, not as the kSelectNoone that the queries use.
    result = MakeReal(inst ? inst->i_id : -1);
}

void F_InstanceCopy(VMValue& result, CInstance* self, CInstance*, int, VMValue* args) {
    if (!self) return;
    // A fresh instance is added first so that the copy has an id of its own; the state of self is
    // then laid over it.
    CInstance* copy = Room_AddInstance(self->i_x, self->i_y, self->i_objindex);
    if (!copy) {
        result = MakeReal(-1); // no id left: the run ends
        return;
    }
    // The id is held in a local across CopyFrom and set again afterwards, so the copy keeps its
    // own whatever the copying brings over.
    const int id = copy->i_id;
    copy->CopyFrom(self, true);
    copy->SetId(id, false);
    // The depth passes through the setter with the value just copied, so the setter's own work is
    // done for the copy as well.
    copy->SetDepth(copy->i_depth);
    if (Flag(args, 0)) {
        // The create event runs only on request and after the copy is complete, with the copy as
        // both self and other.
        PerformEvent_Instance(copy, copy, ev_create, 0);
        copy->created = true;
    }
    // The local is returned, so the answer does not depend on what the create event did to the
    // copy.
    result = MakeReal(id);
}

void F_InstanceChange(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    if (self) Command_ChangeObject(self, Truncated(args, 0), Flag(args, 1));
}

void F_InstanceDestroy(VMValue&, CInstance* self, CInstance*, int, VMValue*) {
    Command_DestroyInstance(self);
}

void F_InstanceSprite(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    Command_SetSprite(self, Truncated(args, 0));
}

void F_PositionEmpty(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    result = MakeReal(!Command_PositionMeeting(Single(args, 0), Single(args, 1), kSelectAll));
}

void F_PositionMeeting(VMValue& result, CInstance* self, CInstance* other, int, VMValue* args) {
    // Self and other are turned into ids first, so the position test can treat them like any other
    // id.
    int obj = MapSelfOther(SelectorTruncated(args, 2), self, other);
    result = MakeReal(Command_PositionMeeting(Single(args, 0), Single(args, 1), obj));
}

void F_PositionDestroy(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    Command_PositionDestroy(Single(args, 0), Single(args, 1));
}

void F_PositionChange(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    Command_PositionChange(Single(args, 0), Single(args, 1), Truncated(args, 2), Flag(args, 3));
}

// --- activation --------------------------------------------------------------------------------------

void F_InstanceDeactivateAll(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    // The flags are tested again although Collect filtered on them, because the snapshot may be
    // out of date by the time the loop reaches an entry.
    for (CInstance* i : Collect(false))
        if (!i->i_marked && !i->i_deactivated) i->SetDeactivated(true);
    // The caller is switched off with the rest and back on afterwards. A marked caller is left as
    // it is.
    if (Flag(args, 0) && self && !self->i_marked) self->SetDeactivated(false);
}

void F_InstanceDeactivateObject(VMValue&, CInstance* self, CInstance* other, int, VMValue* args) {
    int obj = SelectorNearest(args, 0);
    if (obj == -1 || obj == -2) {
        if (CInstance* i = obj == -1 ? self : other) i->SetDeactivated(true);
    } else if (obj == kSelectAll) {
        for (CInstance* i : Collect(false)) i->SetDeactivated(true);
    } else if (obj >= kFirstInstanceId) {
        CInstance* i = Instance_FindById(obj);
        // The id may belong to nothing, or to an instance that is marked or already deactivated;
        // Live turns down all three.
        if (Live(i)) i->SetDeactivated(true);
    } else if (Object_Exists(obj)) {
        // Descendants are included, so deactivating a parent object takes in the instances of its
        // children.
        for (CInstance* i : Collect(false))
            if (IsOrDescends(i, obj)) i->SetDeactivated(true);
    }
}

void F_InstanceDeactivateRegion(VMValue&, CInstance* self, CInstance*, int, VMValue* args) {
    // Has to come before the loop, since Affected reads the region from the shared variable.
    StoreRegion(args, Flag(args, 4));
    for (CInstance* i : Collect(false))
        if (!i->i_marked && !i->i_deactivated && Affected(i)) i->SetDeactivated(true);
    // The caller is restored only if the loop really switched it off; one the region did not
    // affect is left untouched.
    if (Flag(args, 5) && self && !self->i_marked && self->i_deactivated) self->SetDeactivated(false);
}

void F_InstanceActivateAll(VMValue&, CInstance*, CInstance*, int, VMValue*) {
    for (CInstance* i : Collect(true))
        if (!i->i_marked && i->i_deactivated) i->SetDeactivated(false);
}

void F_InstanceActivateObject(VMValue&, CInstance* self, CInstance* other, int, VMValue* args) {
    int obj = SelectorNearest(args, 0);
    if (obj == -1 || obj == -2) {
        CInstance* i = obj == -1 ? self : other;
        // No test for the deactivated flag is made here, only for a missing or marked instance.
        if (i && !i->i_marked) i->SetDeactivated(false);
    } else if (obj == kSelectAll) {
        for (CInstance* i : Collect(true)) i->SetDeactivated(false);
    } else if (obj >= kFirstInstanceId) {
        CInstance* i = Instance_FindById(obj);
        if (i && !i->i_marked && i->i_deactivated) i->SetDeactivated(false);
    } else {
        // An index that matches no instance or ancestor simply leaves the whole snapshot as it
        // was.
        for (CInstance* i : Collect(true))
            if (IsOrDescends(i, obj)) i->SetDeactivated(false);
    }
}

void F_InstanceActivateRegion(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    // Uses the same region variable as the deactivating call and replaces what that one stored.
    // The inside flag has the same sense: set, it activates what touches the region.
    StoreRegion(args, Flag(args, 4));
    for (CInstance* i : Collect(true))
        if (!i->i_marked && i->i_deactivated && Affected(i)) i->SetDeactivated(false);
}

// --- rooms and game control --------------------------------------------------------------------------

void F_RoomGoto(VMValue&, CInstance*, CInstance*, int, VMValue* args) { Command_GotoRoom(Nearest(args, 0)); }
void F_RoomGotoPrevious(VMValue&, CInstance*, CInstance*, int, VMValue*) { Command_PreviousRoom(); }
void F_RoomGotoNext(VMValue&, CInstance*, CInstance*, int, VMValue*) { Command_NextRoom(); }
void F_RoomRestart(VMValue&, CInstance*, CInstance*, int, VMValue*) { Command_RestartRoom(); }

void F_RoomPrevious(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    int room = Nearest(args, 0);
    // The first room has nothing before it, so it gives -1 just as an unknown index does, and
    // Room_Previous is not called for either.
    bool has = Room_Exists(room) && room != Room_First();
    result = MakeReal(has ? Room_Previous(room) : -1);
}

void F_RoomNext(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    int room = Nearest(args, 0);
    // Mirrors the previous-room query at the other end: the last room and an unknown index both
    // give -1.
    bool has = Room_Exists(room) && room != Room_Last();
    result = MakeReal(has ? Room_Next(room) : -1);
}

void F_GameEnd(VMValue&, CInstance*, CInstance*, int, VMValue*) { Command_EndGame(); }
void F_GameSave(VMValue&, CInstance*, CInstance*, int argc, VMValue* args) {
    // Declared outside the call so that text ArgText puts into it is still alive while the save
    // runs.
    std::string holder;
    Run_SaveGame(ArgText(argc, args, 0, &holder));
}
void F_GameLoad(VMValue&, CInstance*, CInstance*, int argc, VMValue* args) {
    std::string holder;
    Run_LoadGame(ArgText(argc, args, 0, &holder));
}
void F_GameSaveBuffer(VMValue&, CInstance*, CInstance*, int, VMValue* args) { Run_SaveGameToBuffer(Nearest(args, 0)); }
void F_GameLoadBuffer(VMValue&, CInstance*, CInstance*, int, VMValue* args) { Run_QueueLoadGame(Nearest(args, 0)); }
void F_GameRestart(VMValue&, CInstance*, CInstance*, int, VMValue*) { Command_RestartGame(); }

void F_TransitionExists(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    int kind = Nearest(args, 0);
    // Both ends count: 1 and 21 are accepted, 0 and 22 are not.
    if (kind >= 1 && kind <= 21) {
        result = MakeReal(1);
        return;
    }
    g_MainConsole->Output("TransFunctionExists()\n");
}

void F_TransitionDefine(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args) {
    std::string holder;
    // A string argument is used in place. Any other kind is converted into holder, which has to
    // outlive every use of name because name then points into it.
    const char* name = argc > 1 && VMValue_Kind(args[1]) == VALUE_STRING ? args[1].str : nullptr;
    if (!name && argc > 1) {
        holder = ValueToString(args[1]);
        name = holder.c_str();
    }
    int id = -1;
    // The null test comes first, so with fewer than two arguments no lookup is made and the result
    // is 0. The id is filled in by the lookup and used only when it succeeds.
    bool found = name && FindFunction(name, &id);
    if (found) GR_Transition_Define(Nearest(args, 0), name, id);
    result = MakeReal(found ? 1 : 0);
}

void F_Sleep(VMValue&, CInstance*, CInstance*, int, VMValue* args) {
    // The wait itself ends after three seconds at most.
    double micros = std::nearbyint(Real(args, 0) * 1000);
    // The limits are applied while the value is still a double, so a huge argument cannot overflow
    // the cast. 250 milliseconds wait 250000 microseconds, 5000 are cut to 3000000, and zero,
    // negative or not-a-number input waits 0.
    Timing_Wait(micros >= 3000000 ? 3000000 : micros > 0 ? static_cast<int64_t>(micros) : 0);
}

// --- geometry ----------------------------------------------------------------------------------------

void F_PointInRectangle(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    float px = Single(args, 0), py = Single(args, 1);
    // All four edges count as inside. Arguments 2 and 3 have to be the lower corner: with a pair
    // reversed no point can satisfy both comparisons.
    bool in =
        Single(args, 2) <= px && px <= Single(args, 4) && Single(args, 3) <= py && py <= Single(args, 5);
    result = MakeReal(in);
}

void F_PointInTriangle(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    result = MakeReal(InTriangle(Single(args, 0), Single(args, 1), Single(args, 2), Single(args, 3),
                                 Single(args, 4), Single(args, 5), Single(args, 6), Single(args, 7)));
}

void F_PointInCircle(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    float dx = Single(args, 0) - Single(args, 2), dy = Single(args, 1) - Single(args, 3);
    // A point exactly on the circle is inside: offsets 3 and 4 give a distance of 5, which passes
    // for radius 5.
    result = MakeReal(std::sqrt(dx * dx + dy * dy) <= Single(args, 4));
}

void F_RectangleInRectangle(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    // The second rectangle is taken as given, lower corner first, and its edges count as inside
    // for the corner test.
    float dx1 = Single(args, 4), dy1 = Single(args, 5), dx2 = Single(args, 6), dy2 = Single(args, 7);
    result = MakeReal(CornerCount(
        args, [&](float x, float y) { return dx1 <= x && x <= dx2 && dy1 <= y && y <= dy2 ? 1 : 0; }));
}

void F_RectangleInTriangle(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    float t[6];
    // Arguments 4 to 9 are the three corners as x and y pairs, read once so that the four corner
    // tests don't convert them again.
    for (int i = 0; i < 6; ++i) t[i] = Single(args, 4 + i);
    result = MakeReal(CornerCount(args, [&](float x, float y) {
        return InTriangle(x, y, t[0], t[1], t[2], t[3], t[4], t[5]) ? 1 : 0;
    }));
}

void F_RectangleInCircle(VMValue& result, CInstance*, CInstance*, int, VMValue* args) {
    float x1 = Single(args, 0), y1 = Single(args, 1), x2 = Single(args, 2), y2 = Single(args, 3);
    float cx = Single(args, 4), cy = Single(args, 5), r = Single(args, 6);
    // Distances are compared as squares, which saves a square root for each of up to five points.
    float r2 = r * r;
    auto within = [&](float x, float y) {
        float dx = x - cx, dy = y - cy;
        return dx * dx + dy * dy <= r2;
    };
    // Clamping the centre to the rectangle gives its nearest point. The corners may come in either
    // order, and std::clamp needs its lower bound first, hence min and max. For a rectangle from
    // (0,0) to (10,10) and centre (15,5), that point is (10,5).
    float nx = std::clamp(cx, std::min(x1, x2), std::max(x1, x2));
    float ny = std::clamp(cy, std::min(y1, y2), std::max(y1, y2));
    // If even the nearest point is out of reach, nothing overlaps. This also finds a circle that
    // crosses an edge without covering a corner: in the example above, radius 5 just touches and
    // goes on to give 2.
    if (!within(nx, ny)) {
        result = MakeReal(0);
        return;
    }
    // A circle is convex, so once it holds all four corners it holds the whole rectangle.
    bool all = within(x1, y1) && within(x2, y1) && within(x2, y2) && within(x1, y2);
    result = MakeReal(all ? 1 : 2);
}

// --- archives ----------------------------------------------------------------------------------------

void F_ZipUnzip(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args) {
    // A wrong count or type shows an error and returns with the result left unset, before either
    // argument is read as text.
    if (argc != 2) {
        ShowError("Wrong number of arguments to function or script.", false);
        return;
    }
    if (VMValue_Kind(args[0]) != VALUE_STRING || VMValue_Kind(args[1]) != VALUE_STRING) {
        ShowError("Wrong type of arguments to zip_unzip()", false);
        return;
    }
    const char* name = args[0].str ? args[0].str : "";
    // The save area's file, else the one beside the game, else the save area's name.
    char saved[4096], bundled[4096], folder[4096];
    LoadSave_MapWritePath(saved, sizeof saved, name);
    LoadSave_MapReadPath(bundled, sizeof bundled, name);
    const char* archive = saved;
    // An empty mapped path counts as no file. The bundled copy is chosen only when the save area
    // has none and the bundled one really exists.
    if (!(*saved && LoadSave_FileExists(saved)) && *bundled && LoadSave_FileExists(bundled))
        archive = bundled;
    // The target folder goes through the write mapping alone, with no fall back to the read path
    // as for the archive.
    LoadSave_MapWritePath(folder, sizeof folder, args[1].str ? args[1].str : "");
    if (!*folder) return;
    result = MakeReal(Command_Unzip(archive, folder));
}
