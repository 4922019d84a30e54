// Routines of the game family (motion, placement, paths, planning, instances, collisions, rooms and game
// control) and the argument conversions they share.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>

#include "runtime/instance_geometry.h"
#include "script/builtins.h"

namespace game_args {

// The argument's number as it stands, without a kind check (a text reads as 0).
inline double Real(const VMValue* args, int i) {
    const VMValue& v = args[i];
    switch (VMValue_Kind(v)) {
    case VALUE_REAL:
        return v.val;
    case VALUE_INT32:
        return v.v32;
    case VALUE_INT64:
        return static_cast<double>(v.v64);
    default:
        return 0;
    }
}
inline float Single(const VMValue* args, int i) { return static_cast<float>(Real(args, i)); }
// Nearest integer, halves to even.
inline int Nearest(const VMValue* args, int i) { return Geometry_Nearest(Real(args, i)); }
inline int Truncated(const VMValue* args, int i) { return Geometry_Truncate(Real(args, i)); }
inline bool Flag(const VMValue* args, int i) { return Real(args, i) >= 0.5; }
// An object index or an instance id (or all, self, other, noone): the whole int range, so that the
// last id, 2^31 - 1, names its instance (the forms above stop one short for box edges).
inline int SelectorTruncated(const VMValue* args, int i) {
    double v = Real(args, i);
    return std::isnan(v) ? 0 : static_cast<int>(std::clamp(std::trunc(v), double{INT_MIN}, double{INT_MAX}));
}
inline int SelectorNearest(const VMValue* args, int i) {
    double v = Real(args, i);
    return std::isnan(v) ? 0 : static_cast<int>(std::clamp(std::nearbyint(v), double{INT_MIN}, double{INT_MAX}));
}

} // namespace game_args

#define QV_GAME_ROUTINE(name)                                                                                \
    void name(VMValue& result, CInstance* self, CInstance* other, int argc, VMValue* args)

// Motion, placement, paths and planning.
// Up to tries random free places inside the room (the instance's box kept inside it when it has a
// shape), snapped down to the cells; emptyAtLow makes an empty or reversed range give its low end.
void Game_MoveRandom(CInstance* self, int hsnap, int vsnap, int tries, bool emptyAtLow);
QV_GAME_ROUTINE(F_MoveRandom);
QV_GAME_ROUTINE(F_PlaceFree);
QV_GAME_ROUTINE(F_PlaceEmpty);
QV_GAME_ROUTINE(F_PlaceMeeting);
QV_GAME_ROUTINE(F_PlaceSnapped);
QV_GAME_ROUTINE(F_MoveSnap);
QV_GAME_ROUTINE(F_MoveTowardsPoint);
QV_GAME_ROUTINE(F_MoveContact);
QV_GAME_ROUTINE(F_MoveContactSolid);
QV_GAME_ROUTINE(F_MoveContactAll);
QV_GAME_ROUTINE(F_MoveOutsideSolid);
QV_GAME_ROUTINE(F_MoveOutsideAll);
QV_GAME_ROUTINE(F_MoveBounce); // move_bounce and move_bounce_solid
QV_GAME_ROUTINE(F_MoveBounceAll);
QV_GAME_ROUTINE(F_MoveWrap);
QV_GAME_ROUTINE(F_MotionSet);
QV_GAME_ROUTINE(F_MotionAdd);
QV_GAME_ROUTINE(F_DistanceToPoint);
QV_GAME_ROUTINE(F_DistanceToObject);
QV_GAME_ROUTINE(F_PathStart);
QV_GAME_ROUTINE(F_PathEnd);
QV_GAME_ROUTINE(F_MpLinearStep);
QV_GAME_ROUTINE(F_MpLinearPath);
QV_GAME_ROUTINE(F_MpLinearStepObject);
QV_GAME_ROUTINE(F_MpLinearPathObject);
QV_GAME_ROUTINE(F_MpPotentialSettings);
QV_GAME_ROUTINE(F_MpPotentialStep);
QV_GAME_ROUTINE(F_MpPotentialPath);
QV_GAME_ROUTINE(F_MpPotentialStepObject);
QV_GAME_ROUTINE(F_MpPotentialPathObject);
QV_GAME_ROUTINE(F_MpGridCreate);
QV_GAME_ROUTINE(F_MpGridDestroy);
QV_GAME_ROUTINE(F_MpGridClearAll);
QV_GAME_ROUTINE(F_MpGridClearCell);
QV_GAME_ROUTINE(F_MpGridClearRectangle);
QV_GAME_ROUTINE(F_MpGridAddCell);
QV_GAME_ROUTINE(F_MpGridGetCell);
QV_GAME_ROUTINE(F_MpGridAddRectangle);
QV_GAME_ROUTINE(F_MpGridAddInstances);
QV_GAME_ROUTINE(F_MpGridPath);
QV_GAME_ROUTINE(F_MpGridDraw);
QV_GAME_ROUTINE(F_MpGridToDsGrid);

// Instances, collisions, rooms and game control.
QV_GAME_ROUTINE(F_CollisionPoint);
QV_GAME_ROUTINE(F_CollisionRectangle);
QV_GAME_ROUTINE(F_CollisionCircle);
QV_GAME_ROUTINE(F_CollisionEllipse);
QV_GAME_ROUTINE(F_CollisionLine);
QV_GAME_ROUTINE(F_InstanceFind);
QV_GAME_ROUTINE(F_InstanceExists);
QV_GAME_ROUTINE(F_InstanceNumber);
QV_GAME_ROUTINE(F_InstancePosition);
QV_GAME_ROUTINE(F_InstanceNearest);
QV_GAME_ROUTINE(F_InstanceFurthest);
QV_GAME_ROUTINE(F_InstancePlace);
QV_GAME_ROUTINE(F_InstanceCreate);
QV_GAME_ROUTINE(F_InstanceCopy);
QV_GAME_ROUTINE(F_InstanceChange);
QV_GAME_ROUTINE(F_InstanceDestroy);
QV_GAME_ROUTINE(F_InstanceSprite);
QV_GAME_ROUTINE(F_PositionEmpty);
QV_GAME_ROUTINE(F_PositionMeeting);
QV_GAME_ROUTINE(F_PositionDestroy);
QV_GAME_ROUTINE(F_PositionChange);
QV_GAME_ROUTINE(F_InstanceDeactivateAll);
QV_GAME_ROUTINE(F_InstanceDeactivateObject);
QV_GAME_ROUTINE(F_InstanceDeactivateRegion);
QV_GAME_ROUTINE(F_InstanceActivateAll);
QV_GAME_ROUTINE(F_InstanceActivateObject);
QV_GAME_ROUTINE(F_InstanceActivateRegion);
QV_GAME_ROUTINE(F_RoomGoto);
QV_GAME_ROUTINE(F_RoomGotoPrevious);
QV_GAME_ROUTINE(F_RoomGotoNext);
QV_GAME_ROUTINE(F_RoomPrevious);
QV_GAME_ROUTINE(F_RoomNext);
QV_GAME_ROUTINE(F_RoomRestart);
QV_GAME_ROUTINE(F_GameEnd);
QV_GAME_ROUTINE(F_GameSave);
QV_GAME_ROUTINE(F_GameLoad);
QV_GAME_ROUTINE(F_GameSaveBuffer);
QV_GAME_ROUTINE(F_GameLoadBuffer);
QV_GAME_ROUTINE(F_GameRestart);
QV_GAME_ROUTINE(F_TransitionExists);
QV_GAME_ROUTINE(F_TransitionDefine);
QV_GAME_ROUTINE(F_Sleep);
QV_GAME_ROUTINE(F_PointInRectangle);
QV_GAME_ROUTINE(F_PointInTriangle);
QV_GAME_ROUTINE(F_PointInCircle);
QV_GAME_ROUTINE(F_RectangleInRectangle);
QV_GAME_ROUTINE(F_RectangleInTriangle);
QV_GAME_ROUTINE(F_RectangleInCircle);

// zip_unzip of the file family: maps both paths and extracts into the save area.
QV_GAME_ROUTINE(F_ZipUnzip);
// draw_path of the graphics family.
QV_GAME_ROUTINE(F_DrawPath);
