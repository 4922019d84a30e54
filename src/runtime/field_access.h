// What the built-in variables need of instances, the current room and the running event. The instance
// and room modules install these accessors and the built-in variables read them; until they are
// installed, the variables that depend on them report that they are not available yet.
//
// Values cross as doubles. The variable setters have already converted them (narrowed to single
// precision, rounded, truth-tested) before calling set, which stores them through the instance's or
// room's own operation so that dependent state stays right (position and bounding box, speed and
// direction, the deferred depth change, the sprite's frame count, path position clamping ...).
#pragma once

class CInstance;

enum class InstanceField {
    X, // set: the instance's position change (marks the bounding box dirty)
    Y,
    XPrevious,
    YPrevious,
    XStart,
    YStart,
    HSpeed, // set: recomputes direction and speed
    VSpeed,
    Direction, // set: wraps into 0..360, recomputes hspeed and vspeed
    Speed,
    Friction,
    Gravity,
    GravityDirection,
    ObjectIndex, // read only
    Id,          // read only
    Alarm,       // index 0..11, already checked
    Solid,       // flags: 1 or 0
    Visible,
    Persistent,
    Depth,    // set: a changed depth is queued once for the re-sort after the current stage
    BBoxLeft, // read only; the box is recomputed first when dirty
    BBoxRight,
    BBoxTop,
    BBoxBottom,
    SpriteIndex, // set: takes the sprite's frame count, resets the image index past the last frame
    ImageIndex,
    ImageNumber,   // read only
    SpriteWidth,   // read only: sprite width x image x scale, 0 without a sprite
    SpriteHeight,  // read only
    SpriteXOffset, // read only: origin x x image x scale, 0 without a sprite
    SpriteYOffset, // read only
    ImageXScale,   // set: marks the bounding box dirty
    ImageYScale,
    ImageAngle,
    ImageAlpha,
    ImageBlend, // colour as stored (a signed 32-bit integer)
    ImageSpeed,
    MaskIndex,            // set: a different mask marks the bounding box dirty
    PathIndex,            // read only
    PathPosition,         // set: clamps to 0..1
    PathPositionPrevious, // set: clamps to 0..1
    PathSpeed,
    PathScale,
    PathOrientation,
    PathEndAction,
    TimelineIndex,
    TimelinePosition,
    TimelineSpeed,
    TimelineRunning, // flags: 1 or 0
    TimelineLoop,
    Count
};

struct InstanceFieldAccess {
    // False when the instance cannot give the field.
    bool (*get)(CInstance* self, InstanceField field, int index, double* out) = nullptr;
    bool (*set)(CInstance* self, InstanceField field, int index, double value) = nullptr;
};
void Bindings_SetInstanceFieldAccess(const InstanceFieldAccess& access);
const InstanceFieldAccess& Bindings_InstanceFieldAccess();

enum class RoomField {
    Width,  // read only
    Height, // read only
    Speed,
    Persistent,       // 1 or 0
    BackgroundColour, // as stored (a signed 32-bit integer)
    ShowColour,       // 1 or 0
    Count
};

struct RoomAccess {
    // Fields of the current room; false when there is no current room.
    bool (*get)(RoomField field, double* out) = nullptr;
    bool (*set)(RoomField field, double value) = nullptr;
    const char* (*caption)() = nullptr; // null for none
    void (*setCaption)(const char* text) = nullptr;
    int (*first)() = nullptr; // first and last index of the room order
    int (*last)() = nullptr;
    // The room change after the step (an unknown index is the command's own error).
    void (*gotoRoom)(int index) = nullptr;
    // The current room's active instances in list order.
    int (*instanceCount)() = nullptr;
    int (*instanceIdAt)(int position) = nullptr;
    // Runs an event in every instance (nothing while a room change is pending).
    void (*performEventAll)(int type, int number) = nullptr;
    // Type, number, object index and action index of the event whose code runs.
    void (*eventContext)(int* type, int* number, int* object, int* action) = nullptr;
};
void Bindings_SetRoomAccess(const RoomAccess& access);
const RoomAccess& Bindings_RoomAccess();
