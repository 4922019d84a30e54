// Instances: the live copies of objects, their lifecycle (ids, creation stamps, copies, changes of
// object, deactivation, deferred deletion), the depth-ordered instance list and the id table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "foundation/containers.h"

class CObjectType;
class CPhysicsObject;
class CSkeletonInstance;
class CPhysicsWorld;
class CVariableList;
class CCode;
struct tagIConsole;
struct InstanceList;

class CInstance {
public:
    CInstance(float x, float y, int id, int objectIndex, bool link);
    virtual ~CInstance();
    CInstance(const CInstance&) = delete;
    CInstance& operator=(const CInstance&) = delete;

    // --- lifecycle --------------------------------------------------------------------------------
    void SetObjectIndex(int objectIndex, bool link);
    void SetSpriteIndex(int sprite);
    void CopyFrom(const CInstance* source, bool link);
    // instance_change: takes effect on the object lists after the stage.
    void ChangeObject(int objectIndex);
    void ApplyObjectChange();
    void SetId(int id, bool rehash);
    int GetAlarm(int i) const;
    void SetAlarm(int i, int value);
    // Stores the depth; the instance is re-sorted after the stage.
    void SetDepth(float depth);
    // Deactivation and activation move the instance between the room's lists after the stage.
    void SetDeactivated(bool deactivated);
    void FreeParts();
    // The body in the world's room when the object uses physics and the sprite exists (a null world
    // makes none); the rebuild drops an existing body first. Freeing goes through the body's own world.
    void CreatePhysicsBody(CPhysicsWorld* world);
    void RebuildPhysicsBody(CPhysicsWorld* world);
    void FreePhysicsBody();
    void Dump(tagIConsole* console);
    CObjectType* GetObject() const { return object; }

    // --- geometry and motion -----------------------------------------------------------------------
    void ComputeBoundingBox();
    void EnsureBoundingBox() {
        if (bbox_dirty) ComputeBoundingBox();
    }
    void SetPosition(float x, float y);
    void SetImageXScale(float v);
    void SetImageYScale(float v);
    void SetImageAngle(float v);
    void SetMaskIndex(int v);
    void SetDirection(float d);
    void SetSpeed(float s);
    void SetHSpeed(float h);
    void SetVSpeed(float v);
    void AddMotion(float direction, float speed);
    void ComputeDirectionAndSpeed();
    void ComputeSpeedComponents();
    void ApplyFrictionAndGravity();
    void StartPath(int path, float speed, float scale, float orientation, bool relative, int endAction);
    bool AdvancePath();
    void SetPathPosition(float v);
    void SetPathPositionPrevious(float v);
    void SetPathSpeed(float v) { i_pathspeed = v; }
    int GetImageNumber() const;
    // The skeleton state of a skeleton sprite, made on first use (null for other sprites); a change of
    // sprite makes a new one.
    CSkeletonInstance* GetSkeleton();
    void FreeSkeleton();
    // The sprite whose mask collisions use: the mask when set, else the sprite.
    int MaskSprite() const { return i_maskindex >= 0 ? i_maskindex : i_spriteindex; }

    // --- collision tests -----------------------------------------------------------------------------
    bool CollisionPoint(float px, float py, bool precise);
    bool CollisionRectangle(float x1, float y1, float x2, float y2, bool precise);
    bool CollisionEllipse(float x1, float y1, float x2, float y2, bool precise);
    bool CollisionLine(float x1, float y1, float x2, float y2, bool precise);
    bool CollisionInstance(CInstance* other, bool precise);

    bool bbox_dirty = true;
    bool i_visible = false;
    bool i_solid = false;
    bool i_persistent = false;
    bool i_marked = false;
    bool i_deactivated = false;
    bool destroy_done = false;
    bool carried = false;
    bool created = false;
    uint64_t creation_stamp = 0;
    int i_id = 0;
    int i_objindex = 0;
    CObjectType* object = nullptr;
    int i_spriteindex = -1;
    float i_imageindex = 0;
    float i_imagespeed = 1;
    float i_imagescalex = 1, i_imagescaley = 1;
    float i_imageangle = 0;
    float i_imagealpha = 1;
    uint32_t i_imageblend = 0xFFFFFF;
    int i_maskindex = -1;
    bool i_precise = false;
    float i_x = 0, i_y = 0;
    float i_xstart = 0, i_ystart = 0;
    float i_xprevious = 0, i_yprevious = 0;
    float i_direction = 0, i_speed = 0;
    float i_friction = 0;
    float i_gravitydir = 270, i_gravity = 0;
    float i_hspeed = 0, i_vspeed = 0;
    int i_bbox[4] = {0, 0, 0, 0}; // left, top, right, bottom
    int i_timer[12];
    CVariableList* variables = nullptr;
    int i_pathindex = -1;
    float i_pathposition = 0, i_pathpositionprevious = 0;
    float i_pathspeed = 0;
    float i_pathscale = 1;
    float i_pathorientation = 0;
    int i_pathend = 0;
    float i_pathxstart = 0, i_pathystart = 0;
    int i_timelineindex = -1;
    float timeline_previous = 0;
    float i_timelineposition = 0;
    float i_timelinespeed = 1;
    bool i_timelinerunning = false;
    bool i_timelineloop = false;
    bool outside_room = false;
    CCode* creation_code = nullptr;
    CObjectType* previous_object = nullptr;
    CPhysicsObject* physics_body = nullptr; // owned by its world, which clears this when it goes
    CSkeletonInstance* skeleton = nullptr;  // owned through the skeleton hooks
    int skeleton_sprite = -1;               // the sprite the state was made for
    CInstance* next = nullptr;
    CInstance* prev = nullptr;
    InstanceList* list = nullptr; // the list the links belong to
    float i_depth = 0;
    float depth_key = 0;
    int depth_change_at = -1; // place in the pending depth changes (see Instance_DropDepthChange)
};

enum { bbox_left = 0, bbox_top = 1, bbox_right = 2, bbox_bottom = 3 };

// A doubly linked list threaded through the instances' next and prev.
struct InstanceList {
    CInstance* first = nullptr;
    CInstance* last = nullptr;
    int count = 0;

    // Before the first instance of greater depth: equal depths keep the order of insertion.
    void InsertByDepth(CInstance* inst);
    void Unlink(CInstance* inst);
    void Append(CInstance* inst);
    bool Contains(const CInstance* inst) const;

private:
    // While the list is in depth order, the last instance of each depth: an insertion goes after the
    // last of the greatest depth not above its own without walking the list. Appends, or a depth that
    // is not a number, leave the order unknown; then insertions walk, until the list is empty again.
    std::map<float, CInstance*> m_lastOfDepth;
    bool m_ordered = true;
    void Disorder();
};

// What instances need of the room they live in. The room code installs its own; until then one default
// room holds the instances.
struct RoomViewFacts {
    bool visible = false;
    float x = 0, y = 0, width = 0, height = 0;
};
class InstanceRoom {
public:
    virtual ~InstanceRoom() = default;
    virtual InstanceList* Active() = 0;
    virtual InstanceList* Deactivated() = 0;
    virtual int Width() = 0;
    virtual int Height() = 0;
    virtual int Speed() = 0;
    virtual bool ViewsEnabled() = 0;
    virtual RoomViewFacts View(int index) = 0;
    virtual CPhysicsWorld* PhysicsWorld() { return nullptr; }
};
// Null restores the default room.
void InstanceRoom_Set(InstanceRoom* room);
InstanceRoom* InstanceRoom_Current();
// The default room's size and speed (tests, and games before rooms exist).
void InstanceRoom_SetDefaultSize(int width, int height, int speed);

// The id table and the id counter.
CInstance* Instance_FindById(int id);
void Instance_AddToIdTable(CInstance* inst);
void Instance_RemoveFromIdTable(CInstance* inst);
Hash<CInstance>* Instance_IdTable();
// Ids go on from id + 1 (a game's header, a test); nothing handed out before counts.
void Instance_SetLastId(int id);
// The count moves to id + 1 with the world replaced (a game load) by one whose numbers may name ids up
// to broughtHigh (the Instance_GivenHigh of the run that saved it): the next id waits for a look at what
// the game holds (IdSpace_LookIfDue) where ids from id + 1 on may have been given.
void Instance_MoveLastId(int id, int64_t broughtHigh);
// The highest instance id the game's world may have been given, in this run or the runs of the saves it
// loaded (a save records it).
int64_t Instance_GivenHigh();
// The next instance id (see foundation/id_space.h: past 2^31 - 1 they come round again, over ids
// nothing can still name); -1, and the run ends as on a quit request, when every id is taken.
int Instance_NextId();
// The last id handed out, without taking a new one (a save records it).
int Instance_LastId();
class IdSpace;
IdSpace& Instance_IdSpace();
// Visits every instance id in use: the id table's, the instances kept in persistent rooms and being
// carried, and the ids placed by every room's definition (defined with the rooms).
void Instance_EachIdInUse(const std::function<void(int)>& visit);
int Instance_Count();
// Deletes every instance in the id table and empties it.
void Instance_FreeAll();

// A new instance of the object in the current room with the next id: linked to its object, inserted by
// depth, entered in the id table. The caller runs the create event.
CInstance* Room_AddInstance(float x, float y, int objectIndex);
// Runs the destroy event once and marks the instance; it goes after the end-step stage.
void Instance_Destroy(CInstance* inst);
// Takes the instance out of the depth changes waiting for the end of the stage (its place becomes a
// null entry, which the stage skips).
void Instance_DropDepthChange(CInstance* inst);
// Removes the marked instances of the active list and deletes them.
void Room_RemoveDeleted();
// Moves (de)activated instances between the active and the deactivated list.
void Room_UpdateActive();
// Removes every instance of the current room (both lists) and deletes it.
void Room_ClearInstances();

// Every event pass takes one: instances newer than the stamp get nothing from the pass.
uint64_t Run_TakePassStamp();
inline bool Instance_Eligible(const CInstance* inst, uint64_t stamp) {
    return !inst->i_marked && !inst->i_deactivated && inst->creation_stamp <= stamp;
}

// What instances need of skeleton sprites (graphics installs them; null: no skeleton states). The
// collision tests answer at the instance's pose; collides answers -1 when neither side has a state.
struct InstanceSkeletonHooks {
    CSkeletonInstance* (*make)(int sprite) = nullptr; // null for a sprite that is no skeleton sprite
    void (*free)(CSkeletonInstance* state) = nullptr;
    void (*copy)(CSkeletonInstance* to, const CSkeletonInstance* from) = nullptr;
    int (*frameCount)(const CSkeletonInstance* state) = nullptr;
    bool (*boundingBox)(CInstance* inst, int box[4]) = nullptr;
    bool (*point)(CInstance* inst, float px, float py) = nullptr;
    bool (*line)(CInstance* inst, float x1, float y1, float x2, float y2) = nullptr;
    bool (*rectangle)(CInstance* inst, float x1, float y1, float x2, float y2) = nullptr;
    bool (*ellipse)(CInstance* inst, int left, int top, int right, int bottom) = nullptr;
    int (*collides)(CInstance* inst, CInstance* other) = nullptr;
};
void Instance_SetSkeletonHooks(const InstanceSkeletonHooks& hooks);
const InstanceSkeletonHooks& Instance_SkeletonHooks();

// Installs the after-stage hooks of the frame and the built-in variables' access to instance fields
// and to the running event.
void Instance_InstallHooks();
// The instances as the virtual machine sees them (app/'s start-up gives it to the machine).
class InstanceWorld;
InstanceWorld* Instance_RuntimeWorld();
struct RoomAccess;
// Fills what the built-in variables read of events and the active list (event context, performing an
// event in every instance, the instance count and ids); the room code adds the room's own fields.
void Instance_FillRoomAccess(RoomAccess* access);
