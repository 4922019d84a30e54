// The engine side of the instance, movement, collision-query, screen and archive built-ins: each works
// on the current room's instances and the object lists. The room and game codes are room_change's.
#pragma once

#include <cstdint>
#include <vector>

class CInstance;

// Object selectors: all instances, and the first instance id.
constexpr int kSelectAll = -3;
constexpr int kSelectNoone = -4;
constexpr int kFirstInstanceId = 100000;

// Instance lifecycle.
CInstance* Command_CreateInstance(int objectIndex, float x, float y);
void Command_DestroyInstance(CInstance* inst);
void Command_ChangeObject(CInstance* inst, int objectIndex, bool performEvents);
void Command_SetSprite(CInstance* inst, int sprite);

// Movement.
void Command_SnapToGrid(CInstance* inst, float hcell, float vcell);
void Command_Wrap(CInstance* inst, bool horizontal, bool vertical);
void Command_MoveTowardsPoint(CInstance* inst, float x, float y, float speed);
void Command_MoveContact(CInstance* inst, float direction, float maxDistance, bool all);
bool Command_MoveOutside(CInstance* inst, float direction, float maxDistance, bool all);
void Command_Bounce(CInstance* inst, bool advanced, bool all);

// Free-place and meeting tests: the instance is tried at (x, y) and put back.
bool Command_PlaceFree(CInstance* inst, float x, float y);
bool Command_PlaceEmpty(CInstance* inst, float x, float y);
CInstance* Command_InstancePlace(CInstance* inst, float x, float y, int selector);
bool Command_PlaceMeeting(CInstance* inst, int selector, float x, float y);

// Collision queries: the first live instance of the selector whose shape test holds, or null.
CInstance* Command_CollisionPoint(CInstance* self, float x, float y, int selector, bool precise, bool notMe);
CInstance* Command_CollisionRectangle(CInstance* self, float x1, float y1, float x2, float y2, int selector,
                                      bool precise, bool notMe);
CInstance* Command_CollisionEllipse(CInstance* self, float x1, float y1, float x2, float y2, int selector,
                                    bool precise, bool notMe);
CInstance* Command_CollisionLine(CInstance* self, float x1, float y1, float x2, float y2, int selector,
                                 bool precise, bool notMe);

// Instance queries.
int Command_InstanceNumber(int selector);
CInstance* Command_InstancePosition(float x, float y, int selector);
CInstance* Command_InstanceNearest(float x, float y, int selector);
CInstance* Command_InstanceFurthest(float x, float y, int selector);
bool Command_PositionMeeting(float x, float y, int selector);
void Command_PositionDestroy(float x, float y);
void Command_PositionChange(float x, float y, int objectIndex, bool performEvents);

// The live instances the selector names (-3, an object with its descendants, or an instance id), in
// list order; a copy, so the caller may create or destroy instances while walking it.
std::vector<CInstance*> Command_Selected(int selector);

// Writes the screen as a PNG file in the save area; an empty name is reported.
bool Command_SaveScreen(const char* file);

// Extracts every entry of the archive into the folder (both paths already mapped); gives the number of
// entries of the archive, 0 when it cannot be opened. Entries that would land outside the folder, or
// outside the save area, are refused.
int Command_Unzip(const char* archive, const char* folder);
