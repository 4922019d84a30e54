/*
 * Creates, links, changes and frees the game's instances, and gives the step loop, the script side
 * and the built-ins their way to them. An instance is reached by three routes: the id table, the
 * current room's active or deactivated list, and the lists of its object. Changes made while
 * events run mostly set a flag or enter g_Deferred. The hooks from Instance_InstallHooks then
 * relink, move or delete at a fixed point of the step, so a walk over a list is not upset by the
 * events it runs.
 */
#include "runtime/instance.h"


#include <algorithm>
#include <climits>
#include <cstddef>
#include <vector>

#include "foundation/console.h"
#include "foundation/id_space.h"
#include "foundation/process.h"
#include "graphics/sprite_facts.h"
#include "runtime/event.h"
#include "runtime/field_access.h"
#include "runtime/frame.h"
#include "runtime/game_commands.h"
#include "runtime/game_file.h"
#include "runtime/instance_geometry.h"
#include "runtime/object.h"
#include "runtime/run_state.h"
#include "script/error.h"
#include "script/instance_world.h"
#include "script/variables.h"

namespace {

constexpr int kIdBuckets = 512;

InstanceSkeletonHooks g_SkeletonHooks;
// Made by the first call of Ids and deleted by Instance_FreeAll. Look-ups outside Ids test it for
// null, so asking for an id does not create the table.
Hash<CInstance>* g_ids = nullptr;
// False until the id count has a starting point. The functions that read the count then start it
// from the game header, unless Instance_SetLastId or Instance_MoveLastId came first.
bool g_lastIdSet = false;

// Instance ids: from the game header's last id upward, then round again from the first instance id
// over the ids nothing can still name (foundation/id_space.h).
IdSpace& IdCount() {
    static IdSpace space(
        kFirstInstanceId, INT_MAX, [](int id) { return g_ids && g_ids->Find(id); },
        [](const IdSpace::Visitor& visit) { Instance_EachIdInUse(visit); });
    return space;
}

Hash<CInstance>& Ids() {
    if (!g_ids) g_ids = new Hash<CInstance>(kIdBuckets);
    return *g_ids;
}

// Stands in while no room is set, so that instances can be made and listed without one. It has no
// views.
class DefaultRoom : public InstanceRoom {
public:
    InstanceList* Active() override { return &active; }
    InstanceList* Deactivated() override { return &deactivated; }
    int Width() override { return width; }
    int Height() override { return height; }
    int Speed() override { return speed; }
    bool ViewsEnabled() override { return false; }
    RoomViewFacts View(int) override { return {}; }

    InstanceList active, deactivated;
    int width = 640, height = 480, speed = 30;
};
DefaultRoom g_defaultRoom;
InstanceRoom* g_instanceRoom = nullptr;

template <typename T> void AddOnce(std::vector<T*>& list, T* item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

template <typename T> void Erase(std::vector<T*>& list, T* item) {
    // std::remove only moves the kept items forward; the erase cuts off the tail, and an item that
    // is not in the list changes nothing.
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

// The pending depth changes: each instance keeps its place in the list, so adding and dropping one
// costs no search (a dropped one leaves a gap the step skips). A place is trusted only while the list
// still holds the instance there: the list is cleared without telling the instances.
bool DepthChangePending(const CInstance* inst) {
    auto& list = g_Deferred.depthChanges;
    int at = inst->depth_change_at;
    // An instance that remembers place 3 while the cleared and refilled list holds two entries
    // fails the size test. If the list has grown past 3 again, the entry there is another instance
    // and the comparison fails.
    return at >= 0 && at < static_cast<int>(list.size()) && list[static_cast<size_t>(at)] == inst;
}

// An instance is pending at most once, however often its depth is set. The new place is read from
// the size before the push, so it is the index the entry gets.
void PendDepthChange(CInstance* inst) {
    if (DepthChangePending(inst)) return;
    inst->depth_change_at = static_cast<int>(g_Deferred.depthChanges.size());
    g_Deferred.depthChanges.push_back(inst);
}

InstanceList* ActiveList() { return InstanceRoom_Current()->Active(); }

} // namespace

// --- the room seam ---------------------------------------------------------------------------------

void InstanceRoom_Set(InstanceRoom* room) { g_instanceRoom = room; }
InstanceRoom* InstanceRoom_Current() { return g_instanceRoom ? g_instanceRoom : &g_defaultRoom; }
void InstanceRoom_SetDefaultSize(int width, int height, int speed) {
    g_defaultRoom.width = width;
    g_defaultRoom.height = height;
    g_defaultRoom.speed = speed;
}

// --- InstanceList ----------------------------------------------------------------------------------

void InstanceList::InsertByDepth(CInstance* inst) {
    // The list is ordered by this copy and not by i_depth, which scripts can change while the
    // instance is linked. Unlink needs the same key to find the map entry again, so the key
    // changes only here, with the instance out of the list.
    inst->depth_key = inst->i_depth;
    float key = inst->depth_key;
    if (key != key) Disorder(); // NaN compares false: it goes first, as the walk puts it
    CInstance* after;
    // m_lastOfDepth holds the last instance of each depth, so the place is found without a walk.
    // With depths 0, 0, 10 in the list, key 5 finds 10 above it and goes after the second 0; key 0
    // lands in the same place; key -5 has nothing before it and goes first.
    if (m_ordered) {
        auto above = m_lastOfDepth.upper_bound(key);
        after = above == m_lastOfDepth.begin() ? nullptr : std::prev(above)->second;
    } else {
        // Without the map the walk passes smaller and equal keys, so a newcomer comes last among
        // its equals, just as with the map.
        CInstance* at = first;
        while (at && at->depth_key <= key) at = at->next;
        after = at ? at->prev : last;
    }
    inst->prev = after;
    inst->next = after ? after->next : first;
    if (inst->prev)
        inst->prev->next = inst;
    else
        first = inst;
    if (inst->next)
        inst->next->prev = inst;
    else
        last = inst;
    inst->list = this;
    ++count;
    // The newcomer stands behind its equals, so it is now the last of its depth.
    if (m_ordered) m_lastOfDepth[key] = inst;
}

void InstanceList::Unlink(CInstance* inst) {
    // An instance of another list, or of none, is left alone; unlinking it here would damage the
    // ends and the count of this list.
    if (!Contains(inst)) return;
    if (m_ordered) {
        // The map entry must move off the instance before its links go. With depths 0, 0, 10,
        // unlinking the second 0 hands the entry to the first 0, unlinking the first 0 changes no
        // entry, and unlinking 10 erases the entry of depth 10.
        auto it = m_lastOfDepth.find(inst->depth_key);
        if (it != m_lastOfDepth.end() && it->second == inst) {
            if (inst->prev && inst->prev->depth_key == inst->depth_key)
                it->second = inst->prev;
            else
                m_lastOfDepth.erase(it);
        }
    }
    if (inst->prev)
        inst->prev->next = inst->next;
    else
        first = inst->next;
    if (inst->next)
        inst->next->prev = inst->prev;
    else
        last = inst->prev;
    inst->next = inst->prev = nullptr;
    inst->list = nullptr;
    // An empty list is in order by definition, so this is where a disordered list gets its map
    // back.
    if (--count == 0) {
        m_lastOfDepth.clear();
        m_ordered = true;
    }
}

// Adds at the end whatever the depth, which breaks the order the map stands for. Room_UpdateActive
// uses it for the deactivated list. depth_key keeps its old value until the next InsertByDepth.
void InstanceList::Append(CInstance* inst) {
    Disorder();
    inst->next = nullptr;
    inst->prev = last;
    if (last)
        last->next = inst;
    else
        first = inst;
    last = inst;
    inst->list = this;
    ++count;
}

// From here on InsertByDepth walks the list. The map is emptied as well, since its entries would
// go stale while nobody updates them.
void InstanceList::Disorder() {
    m_ordered = false;
    m_lastOfDepth.clear();
}

bool InstanceList::Contains(const CInstance* inst) const { return inst->list == this; }

// --- CInstance lifecycle ---------------------------------------------------------------------------

CInstance::CInstance(float x, float y, int id, int objectIndex, bool link) {
    // The stamp tells a pass whether the instance is older than the pass; see Run_TakePassStamp.
    creation_stamp = g_Run.creationStamp;
    i_id = id;
    i_x = i_xstart = i_xprevious = x;
    i_y = i_ystart = i_yprevious = y;
    // -1 is also what GetAlarm answers for an alarm that does not exist.
    for (int& t : i_timer) t = -1;
    SetObjectIndex(objectIndex, link);
    variables = new CVariableList();
}

CInstance::~CInstance() { FreeParts(); }

void Instance_SetSkeletonHooks(const InstanceSkeletonHooks& hooks) { g_SkeletonHooks = hooks; }
const InstanceSkeletonHooks& Instance_SkeletonHooks() { return g_SkeletonHooks; }

CSkeletonInstance* CInstance::GetSkeleton() {
    // The skeleton belongs to one sprite. After a sprite change the old one is freed and a new one
    // made on the next request, so SetSpriteIndex need not touch it. When the hook makes none,
    // skeleton_sprite stays -1 and the next call tries again.
    if (skeleton && skeleton_sprite == i_spriteindex) return skeleton;
    FreeSkeleton();
    if (!g_SkeletonHooks.make) return nullptr;
    skeleton = g_SkeletonHooks.make(i_spriteindex);
    if (skeleton) skeleton_sprite = i_spriteindex;
    return skeleton;
}

void CInstance::FreeSkeleton() {
    if (skeleton && g_SkeletonHooks.free) g_SkeletonHooks.free(skeleton);
    skeleton = nullptr;
    skeleton_sprite = -1;
}

// Takes the instance out of every place here that holds a bare pointer to it, then frees its
// variables. The id table is not among them: whoever deletes an instance removes it from the table
// first, because the table would otherwise keep a dangling pointer.
void CInstance::FreeParts() {
    FreePhysicsBody();
    FreeSkeleton();
    if (list) list->Unlink(this);
    if (object) object->RemoveInstance(this);
    // While an object change is pending, the instance still stands in the lists of the object it
    // had before.
    if (previous_object) previous_object->RemoveInstance(this);
    previous_object = nullptr;
    Erase(g_Deferred.objectChanges, this);
    Instance_DropDepthChange(this);
    delete variables;
    variables = nullptr;
}

// Binds the instance to an object and takes over that object's starting values. With link false it
// gets the values but does not enter the object's lists. An unknown index leaves object null and
// the mask, depth, flags and sprite as they were.
void CInstance::SetObjectIndex(int objectIndex, bool link) {
    if (object) object->RemoveInstance(this);
    // An instance bound to no object keeps -1, so nothing mistakes it for object 0.
    i_objindex = objectIndex < 0 ? -1 : objectIndex;
    object = Object_FindByIndex(objectIndex);
    if (!object) return;
    if (link) object->AddInstance(this);
    i_maskindex = object->m_maskIndex;
    i_depth = static_cast<float>(object->m_depth);
    i_solid = object->IsSolid();
    i_visible = object->IsVisible();
    i_persistent = object->IsPersistent();
    SetSpriteIndex(object->m_spriteIndex);
    bbox_dirty = true;
}

void CInstance::SetSpriteIndex(int sprite) {
    i_spriteindex = sprite;
    bbox_dirty = true;
    SpriteFacts facts;
    // A sprite without facts counts as having 0 frames. Image index 6 on a 4-frame sprite goes
    // back to 0, while 2 stays 2.
    int frames = Sprite_GetFacts(sprite, &facts) ? facts.frameCount : 0;
    if (Geometry_Truncate(i_imageindex) >= frames) i_imageindex = 0;
}

void CInstance::CopyFrom(const CInstance* s, bool link) {
    // The old object's lists must be left while object still points to it; the pointer is
    // overwritten further down.
    if (object) object->RemoveInstance(this);
    carried = false;
    // The id is copied without touching the id table, so two instances now carry it. A caller that
    // wants this one found by id has to see to the table itself. Membership of a room list is not
    // copied either.
    i_id = s->i_id;
    i_spriteindex = s->i_spriteindex;
    i_imageindex = s->i_imageindex;
    i_imagespeed = s->i_imagespeed;
    i_imagescalex = s->i_imagescalex;
    i_imagescaley = s->i_imagescaley;
    i_imageangle = s->i_imageangle;
    i_imagealpha = s->i_imagealpha;
    i_imageblend = s->i_imageblend;
    i_maskindex = s->i_maskindex;
    // A skeleton is not shared, since each instance frees its own: a new one is made and the
    // source's state copied into it. If the source's skeleton is for an earlier sprite, none is
    // made here and GetSkeleton does so on request.
    FreeSkeleton();
    if (s->skeleton && s->skeleton_sprite == i_spriteindex && g_SkeletonHooks.copy) {
        skeleton = g_SkeletonHooks.make ? g_SkeletonHooks.make(i_spriteindex) : nullptr;
        if (skeleton) {
            skeleton_sprite = i_spriteindex;
            g_SkeletonHooks.copy(skeleton, s->skeleton);
        }
    }
    i_depth = s->i_depth;
    i_precise = s->i_precise;
    i_x = s->i_x;
    i_y = s->i_y;
    i_xstart = s->i_xstart;
    i_ystart = s->i_ystart;
    i_xprevious = s->i_xprevious;
    i_yprevious = s->i_yprevious;
    i_direction = s->i_direction;
    i_speed = s->i_speed;
    i_friction = s->i_friction;
    i_gravitydir = s->i_gravitydir;
    i_gravity = s->i_gravity;
    i_hspeed = s->i_hspeed;
    i_vspeed = s->i_vspeed;
    bbox_dirty = s->bbox_dirty;
    std::copy(s->i_bbox, s->i_bbox + 4, i_bbox);
    i_visible = s->i_visible;
    i_solid = s->i_solid;
    i_persistent = s->i_persistent;
    i_objindex = s->i_objindex;
    object = s->object;
    if (link && object) object->AddInstance(this);
    std::copy(s->i_timer, s->i_timer + 12, i_timer);
    variables->Clear();
    variables->CopyFrom(*s->variables);
    i_marked = s->i_marked;
    // Set directly and not through SetDeactivated, so the copy does not count as an activation
    // change.
    i_deactivated = s->i_deactivated;
    i_pathindex = s->i_pathindex;
    i_pathposition = s->i_pathposition;
    i_pathpositionprevious = s->i_pathpositionprevious;
    i_pathspeed = s->i_pathspeed;
    i_pathscale = s->i_pathscale;
    i_pathorientation = s->i_pathorientation;
    i_pathend = s->i_pathend;
    i_timelineindex = s->i_timelineindex;
    timeline_previous = s->timeline_previous;
    i_timelineposition = s->i_timelineposition;
    i_timelinespeed = s->i_timelinespeed;
    i_timelinerunning = s->i_timelinerunning;
    i_timelineloop = s->i_timelineloop;
    creation_code = s->creation_code;
    outside_room = s->outside_room;
}

// The instance takes the new object's values at once, but the lists of both objects stay as they
// are until ApplyObjectChange. Until then a walk over the new object's instances misses it, and
// INSTANCES_CHANGE_PENDING finds it by its new index.
void CInstance::ChangeObject(int objectIndex) {
    AddOnce(g_Deferred.objectChanges, this);
    // A second change before the first is applied still leaves the first object's lists.
    if (!previous_object) previous_object = object;
    // After changes from A to B to C, previous_object is still A. ApplyObjectChange then takes the
    // instance out of A's lists and puts it into C's; it was never in B's.
    i_objindex = objectIndex;
    object = Object_FindByIndex(objectIndex);
    if (!object) return;
    i_maskindex = object->m_maskIndex;
    i_depth = static_cast<float>(object->m_depth);
    i_solid = object->IsSolid();
    i_visible = object->IsVisible();
    i_persistent = object->IsPersistent();
    SetSpriteIndex(object->m_spriteIndex);
    // The new object's depth takes effect in the list only when the instance is linked again.
    PendDepthChange(this);
    // The old body was made for the former object, so it has to go before the new one is created.
    FreePhysicsBody();
    CreatePhysicsBody(InstanceRoom_Current()->PhysicsWorld());
    bbox_dirty = true;
}

// Finishes what ChangeObject began: leaves the old object's lists, joins the new one's and moves
// to the place its new depth asks for.
void CInstance::ApplyObjectChange() {
    if (previous_object) previous_object->RemoveInstance(this);
    previous_object = nullptr;
    if (object) object->AddInstance(this);
    if (!i_deactivated) {
        InstanceList* active = ActiveList();
        // Without this test InsertByDepth would link an instance into the active list that belongs
        // to another list or to none.
        if (active->Contains(this)) {
            active->Unlink(this);
            active->InsertByDepth(this);
        }
    }
}

void CInstance::SetId(int id, bool rehash) {
    // The removal looks the instance up by i_id, so it has to come before the id changes, and the
    // insertion after. Pass false for an instance that is not in the table.
    if (rehash) Instance_RemoveFromIdTable(this);
    i_id = id;
    if (rehash) Instance_AddToIdTable(this);
}

int CInstance::GetAlarm(int i) const { return i >= 0 && i < 12 ? i_timer[i] : -1; }

void CInstance::SetAlarm(int i, int value) {
    // An alarm number outside 0 to 11 is ignored.
    if (i >= 0 && i < 12) i_timer[i] = value;
}

// The list keeps its order for now. Several calls in one step leave one pending entry, and the
// relink uses the last depth set.
void CInstance::SetDepth(float depth) {
    i_depth = depth;
    PendDepthChange(this);
}

void CInstance::SetDeactivated(bool deactivated) {
    // The count goes up on real changes only. The instance stays in its list until
    // Room_UpdateActive, so switching it off and on again before then moves nothing.
    if (i_deactivated == deactivated) return;
    i_deactivated = deactivated;
    ++g_Deferred.activationChanges;
}

void CInstance::Dump(tagIConsole* c) {
    auto f = [c](const char* name, double v) { c->Output("%-23s= %f\n", name, v); };
    auto d = [c](const char* name, int v) { c->Output("%-23s= %d\n", name, v); };
    d("i_id", i_id);
    c->Output("%-23s= %d(%s)\n", "i_objindex", i_objindex, Object_GetName(i_objindex));
    SpriteFacts sprite;
    c->Output("%-23s= %d(%s)\n", "i_spriteindex", i_spriteindex,
              Sprite_GetFacts(i_spriteindex, &sprite) && sprite.name ? sprite.name : "<undefined>");
    f("i_imageindex", i_imageindex);
    f("i_imagespeed", i_imagespeed);
    f("i_imagescalex", i_imagescalex);
    f("i_imagescaley", i_imagescaley);
    f("i_imageangle", i_imageangle);
    f("i_imagealpha", i_imagealpha);
    // Shown as a signed number, so 0xFFFFFFFF prints as -1.
    d("i_imageblend", static_cast<int>(i_imageblend));
    d("i_maskindex", i_maskindex);
    d("i_precise", i_precise);
    f("i_x", i_x);
    f("i_y", i_y);
    f("i_xstart", i_xstart);
    f("i_ystart", i_ystart);
    f("i_xprevious", i_xprevious);
    f("i_yprevious", i_yprevious);
    f("i_direction", i_direction);
    f("i_speed", i_speed);
    f("i_friction", i_friction);
    f("i_gravitydir", i_gravitydir);
    f("i_gravity", i_gravity);
    f("i_hspeed", i_hspeed);
    f("i_vspeed", i_vspeed);
    // The box is worked out on demand, so it may be out of date until this call.
    EnsureBoundingBox();
    for (int i = 0; i < 4; ++i) c->Output("i_bbox[%d]            = %d\n", i, i_bbox[i]);
    for (int i = 0; i < 12; ++i) c->Output("i_timer[%d]           = %d\n", i, i_timer[i]);
    d("i_visible", i_visible);
    d("i_solid", i_solid);
    d("i_persistent", i_persistent);
    d("i_marked", i_marked);
    d("i_deactivated", i_deactivated);
    d("i_pathindex", i_pathindex);
    f("i_pathposition", i_pathposition);
    f("i_pathpositionprevious", i_pathpositionprevious);
    f("i_pathspeed", i_pathspeed);
    f("i_pathscale", i_pathscale);
    f("i_pathorientation", i_pathorientation);
    d("i_pathend", i_pathend);
    f("i_pathxstart", i_pathxstart);
    f("i_pathystart", i_pathystart);
    d("i_timelineindex", i_timelineindex);
    f("i_timelineposition", i_timelineposition);
    f("i_timelinespeed", i_timelinespeed);
    d("i_timelinerunning", i_timelinerunning);
    d("i_timelineloop", i_timelineloop);
    f("i_depth", i_depth);
    if (variables) variables->Dump(c);
}

void Instance_DropDepthChange(CInstance* inst) {
    if (!DepthChangePending(inst)) return;
    // Erasing the entry would shift the later ones away from the places their instances remember,
    // so the slot is set to null instead.
    g_Deferred.depthChanges[static_cast<size_t>(inst->depth_change_at)] = nullptr;
    inst->depth_change_at = -1;
}

// --- the id table ----------------------------------------------------------------------------------

CInstance* Instance_FindById(int id) { return g_ids ? g_ids->Find(id) : nullptr; }

// Several instances may be entered under one id. The table starts with 512 buckets: the insert
// that finds 1,024 entries grows it to 2,048 buckets, and the next growth comes at 4,096 entries.
void Instance_AddToIdTable(CInstance* inst) {
    Hash<CInstance>& ids = Ids();
    // Grown as the instances do, so that a look-up by id stays a short walk at any count.
    if (ids.Count() >= 2 * ids.BucketCount()) ids.Rehash(4 * ids.BucketCount());
    ids.Insert(inst->i_id, inst);
}

void Instance_RemoveFromIdTable(CInstance* inst) {
    // Ids can repeat (placed instances carry their own): remove this instance's node, keep the others.
    std::vector<CInstance*> others;
    // Nodes are pulled out one by one until this instance's own comes up. If two instances share
    // an id and the other is found first, it is set aside and put back below. If this instance is
    // not in the table, the loop ends when the id has no nodes left, and all the others go back.
    for (CInstance* found; (found = Ids().Find(inst->i_id)) != nullptr;) {
        Ids().Delete(inst->i_id, kHashKeepValue);
        if (found == inst) break;
        others.push_back(found);
    }
    for (CInstance* o : others) Ids().Insert(o->i_id, o);
}

Hash<CInstance>* Instance_IdTable() { return &Ids(); }

void Instance_SetLastId(int id) {
    // The count takes the next id to give, one past the last. The sum is made in 64 bits, because
    // a last id of INT_MAX would overflow an int.
    IdCount().Start(int64_t{id} + 1);
    g_lastIdSet = true;
}

void Instance_MoveLastId(int id, int64_t broughtHigh) {
    IdCount().MoveTo(int64_t{id} + 1, broughtHigh);
    g_lastIdSet = true;
}

int64_t Instance_GivenHigh() {
    // The first use reads the game header, so the header has to be loaded by then or the last id
    // set by hand.
    if (!g_lastIdSet) Instance_SetLastId(static_cast<int>(g_GameHeader.lastInstanceId));
    return IdCount().GivenHigh();
}

int Instance_LastId() {
    if (!g_lastIdSet) Instance_SetLastId(static_cast<int>(g_GameHeader.lastInstanceId));
    return static_cast<int>(IdCount().Last());
}

int Instance_NextId() {
    if (!g_lastIdSet) Instance_SetLastId(static_cast<int>(g_GameHeader.lastInstanceId));
    int id = IdCount().Next();
    if (id < 0) {
        // Every id is an instance's or held by the game: the game ends as on a quit request, with
        // its end events, rather than give one out twice.
        g_MainConsole->Output("Out of instance ids: every id from %d to %d is in use or held by the game; the "
                              "game ends\n",
                              IdCount().First(), IdCount().LastId());
        Process_RequestQuit();
    }
    // A negative id reaches the caller; Room_AddInstance turns it into a null instance.
    return id;
}

IdSpace& Instance_IdSpace() { return IdCount(); }

// Counts the whole table, with deactivated instances and those marked but not yet removed. The
// built-ins' instanceCount covers the active list alone.
int Instance_Count() { return g_ids ? g_ids->Count() : 0; }

void Instance_FreeAll() {
    g_defaultRoom.active = InstanceList{};
    g_defaultRoom.deactivated = InstanceList{};
    if (g_instanceRoom) {
        *g_instanceRoom->Active() = InstanceList{};
        *g_instanceRoom->Deactivated() = InstanceList{};
    }
    if (g_ids) {
        // The instances are gathered before the table is cleared, because the iterator walks its
        // nodes. The table gives up its nodes but not the instances, which are deleted from this
        // list.
        std::vector<CInstance*> all;
        for (HashIterator<CInstance> it(g_ids); !it.Done(); it.Next()) all.push_back(it.Value());
        g_ids->Clear(kHashKeepValue);
        for (CInstance* inst : all) delete inst;
        delete g_ids;
        g_ids = nullptr;
    }
    // The next id asked for starts again from the game header.
    g_lastIdSet = false;
}

// --- room operations -------------------------------------------------------------------------------

CInstance* Room_AddInstance(float x, float y, int objectIndex) {
    // The id comes first, so when none is left there is nothing to undo.
    int id = Instance_NextId();
    if (id < 0) return nullptr;
    auto* inst = new CInstance(x, y, id, objectIndex, true);
    inst->CreatePhysicsBody(InstanceRoom_Current()->PhysicsWorld());
    // Linking has to follow the constructor, which takes the depth from the object. No event is
    // performed here.
    ActiveList()->InsertByDepth(inst);
    Instance_AddToIdTable(inst);
    return inst;
}

// Performs the destroy event once and marks the instance. The memory stays until
// Room_RemoveDeleted, so pointers held by running events remain valid for the rest of the step's
// events.
void Instance_Destroy(CInstance* inst) {
    if (!inst || inst->i_marked) return;
    if (!inst->destroy_done) {
        // Set before the event: if the destroy event destroys its own instance again, the inner
        // call skips the event and only marks it.
        inst->destroy_done = true;
        PerformEvent_Instance(inst, inst, ev_destroy, 0);
    }
    // Marked after the event, so during the event the instance can still be found by id and by
    // walks over its object.
    inst->i_marked = true;
}

// Frees the marked instances of the active list. A marked instance in the deactivated list stays
// until it has been moved back.
void Room_RemoveDeleted() {
    InstanceList* active = ActiveList();
    for (CInstance* inst = active->first; inst;) {
        // Read before the delete, after which inst can no longer be asked for its neighbour.
        CInstance* next = inst->next;
        if (inst->i_marked) {
            Instance_DropDepthChange(inst);
            // The destructor does not touch the id table, so the entry has to go while the
            // instance still exists.
            Instance_RemoveFromIdTable(inst);
            active->Unlink(inst);
            delete inst;
        }
        inst = next;
    }
}

// Moves instances between the two lists to match their flags. A deactivated instance also leaves
// its object's lists, so walks by object do not meet it.
void Room_UpdateActive() {
    InstanceRoom* room = InstanceRoom_Current();
    InstanceList* active = room->Active();
    InstanceList* asleep = room->Deactivated();
    for (CInstance* inst = asleep->first; inst;) {
        CInstance* next = inst->next;
        if (!inst->i_deactivated) {
            asleep->Unlink(inst);
            // The place comes from the current depth, so a depth set while the instance was
            // deactivated takes effect here.
            active->InsertByDepth(inst);
            if (inst->object) inst->object->AddInstance(inst);
        }
        inst = next;
    }
    for (CInstance* inst = active->first; inst;) {
        CInstance* next = inst->next;
        if (inst->i_deactivated) {
            active->Unlink(inst);
            asleep->Append(inst);
            if (inst->object) inst->object->RemoveInstance(inst);
        }
        inst = next;
    }
}

void Room_ClearInstances() {
    InstanceRoom* room = InstanceRoom_Current();
    for (InstanceList* list : {room->Active(), room->Deactivated()}) {
        // Takes the head until the list is empty. No destroy event is performed, and persistent
        // instances are not spared.
        while (CInstance* inst = list->first) {
            Instance_RemoveFromIdTable(inst);
            list->Unlink(inst);
            delete inst;
        }
    }
}

// Returns the stamp for a pass and raises it for what comes after. If a pass takes 7, instances
// created from then on carry 8, and the pass can tell them from those that were there before.
uint64_t Run_TakePassStamp() { return g_Run.creationStamp++; }

// --- hooks -----------------------------------------------------------------------------------------

namespace {

// Instances taken out by unlinkForDepth and waiting for insertByDepth. For that time they are in
// no room list.
std::vector<CInstance*> g_depthUnlinked;

void ForEachInstance(InstanceListKind kind, int objectIndex, const std::function<bool(CInstance*)>& visit) {
    // Marked and deactivated instances stay linked until the end-of-step work, so each walk has to
    // pass over them itself.
    auto live = [](CInstance* inst) { return !inst->i_marked && !inst->i_deactivated; };
    switch (kind) {
    case INSTANCES_ROOM_ACTIVE:
        for (CInstance* inst = ActiveList()->first; inst;) {
            CInstance* next = inst->next;
            if (live(inst) && !visit(inst)) return;
            inst = next;
        }
        return;
    case INSTANCES_OF_OBJECT:
    case INSTANCES_OF_OBJECT_ONLY: {
        CObjectType* obj = Object_FindByIndex(objectIndex);
        if (!obj) return;
        // The walk goes over a copy, because the visitor may create instances or otherwise change
        // the object's lists. Whether an instance is live is tested when its turn comes, so one
        // destroyed during the walk is skipped.
        std::vector<CInstance*> items;
        auto& list = kind == INSTANCES_OF_OBJECT ? obj->m_instancesRecursive : obj->m_instances;
        for (auto* n = list.First(); n; n = n->next) items.push_back(n->item);
        for (CInstance* inst : items)
            if (live(inst) && !visit(inst)) return;
        return;
    }
    case INSTANCES_CHANGE_PENDING: {
        // Copied for the same reason: a visitor that changes an object adds to this list.
        std::vector<CInstance*> items = g_Deferred.objectChanges;
        for (CInstance* inst : items)
            if (inst->i_objindex == objectIndex && live(inst) && !visit(inst)) return;
        return;
    }
    case INSTANCES_ACTIVATE_PENDING:
        // An instance here whose flag is already cleared has been activated in this step but not
        // yet moved. The live test picks out exactly those. The object index must match itself;
        // children of the object do not count.
        for (CInstance* inst = InstanceRoom_Current()->Deactivated()->first; inst;) {
            CInstance* next = inst->next;
            if (inst->i_objindex == objectIndex && live(inst) && !visit(inst)) return;
            inst = next;
        }
        return;
    }
}

// Answers false for no instance or an unknown field, and then leaves out as it was.
bool GetField(CInstance* self, InstanceField field, int index, double* out) {
    if (!self) return false;
    SpriteFacts sprite;
    switch (field) {
    case InstanceField::X:
        *out = self->i_x;
        return true;
    case InstanceField::Y:
        *out = self->i_y;
        return true;
    case InstanceField::XPrevious:
        *out = self->i_xprevious;
        return true;
    case InstanceField::YPrevious:
        *out = self->i_yprevious;
        return true;
    case InstanceField::XStart:
        *out = self->i_xstart;
        return true;
    case InstanceField::YStart:
        *out = self->i_ystart;
        return true;
    case InstanceField::HSpeed:
        *out = self->i_hspeed;
        return true;
    case InstanceField::VSpeed:
        *out = self->i_vspeed;
        return true;
    case InstanceField::Direction:
        *out = self->i_direction;
        return true;
    case InstanceField::Speed:
        *out = self->i_speed;
        return true;
    case InstanceField::Friction:
        *out = self->i_friction;
        return true;
    case InstanceField::Gravity:
        *out = self->i_gravity;
        return true;
    case InstanceField::GravityDirection:
        *out = self->i_gravitydir;
        return true;
    case InstanceField::ObjectIndex:
        *out = self->i_objindex;
        return true;
    case InstanceField::Id:
        *out = self->i_id;
        return true;
    case InstanceField::Alarm:
        *out = self->GetAlarm(index);
        return true;
    case InstanceField::Solid:
        *out = self->i_solid;
        return true;
    case InstanceField::Visible:
        *out = self->i_visible;
        return true;
    case InstanceField::Persistent:
        *out = self->i_persistent;
        return true;
    case InstanceField::Depth:
        *out = self->i_depth;
        return true;
    case InstanceField::BBoxLeft:
    case InstanceField::BBoxRight:
    case InstanceField::BBoxTop:
    case InstanceField::BBoxBottom:
        // All four sides come from one box, which has to be brought up to date before it is read.
        self->EnsureBoundingBox();
        *out = self->i_bbox[field == InstanceField::BBoxLeft    ? bbox_left
                            : field == InstanceField::BBoxRight ? bbox_right
                            : field == InstanceField::BBoxTop   ? bbox_top
                                                                : bbox_bottom];
        return true;
    case InstanceField::SpriteIndex:
        *out = self->i_spriteindex;
        return true;
    case InstanceField::ImageIndex:
        *out = self->i_imageindex;
        return true;
    case InstanceField::ImageNumber:
        *out = self->GetImageNumber();
        return true;
    case InstanceField::SpriteWidth:
    case InstanceField::SpriteHeight:
    case InstanceField::SpriteXOffset:
    case InstanceField::SpriteYOffset: {
        // Without a sprite all four values read as 0 and the read still succeeds.
        if (!Sprite_GetFacts(self->i_spriteindex, &sprite)) return *out = 0, true;
        float sx = self->i_imagescalex, sy = self->i_imagescaley;
        // The sign of the scale is kept: a sprite 32 wide at scale -2 gives -64.
        if (field == InstanceField::SpriteWidth) *out = sprite.width * sx;
        if (field == InstanceField::SpriteHeight) *out = sprite.height * sy;
        if (field == InstanceField::SpriteXOffset) *out = sprite.originX * sx;
        if (field == InstanceField::SpriteYOffset) *out = sprite.originY * sy;
        return true;
    }
    case InstanceField::ImageXScale:
        *out = self->i_imagescalex;
        return true;
    case InstanceField::ImageYScale:
        *out = self->i_imagescaley;
        return true;
    case InstanceField::ImageAngle:
        *out = self->i_imageangle;
        return true;
    case InstanceField::ImageAlpha:
        *out = self->i_imagealpha;
        return true;
    case InstanceField::ImageBlend:
        *out = static_cast<int32_t>(self->i_imageblend);
        return true;
    case InstanceField::ImageSpeed:
        *out = self->i_imagespeed;
        return true;
    case InstanceField::MaskIndex:
        *out = self->i_maskindex;
        return true;
    case InstanceField::PathIndex:
        *out = self->i_pathindex;
        return true;
    case InstanceField::PathPosition:
        *out = self->i_pathposition;
        return true;
    case InstanceField::PathPositionPrevious:
        *out = self->i_pathpositionprevious;
        return true;
    case InstanceField::PathSpeed:
        *out = self->i_pathspeed;
        return true;
    case InstanceField::PathScale:
        *out = self->i_pathscale;
        return true;
    case InstanceField::PathOrientation:
        *out = self->i_pathorientation;
        return true;
    case InstanceField::PathEndAction:
        *out = self->i_pathend;
        return true;
    case InstanceField::TimelineIndex:
        *out = self->i_timelineindex;
        return true;
    case InstanceField::TimelinePosition:
        *out = self->i_timelineposition;
        return true;
    case InstanceField::TimelineSpeed:
        *out = self->i_timelinespeed;
        return true;
    case InstanceField::TimelineRunning:
        *out = self->i_timelinerunning;
        return true;
    case InstanceField::TimelineLoop:
        *out = self->i_timelineloop;
        return true;
    case InstanceField::Count:
        break;
    }
    return false;
}

// Values come converted by the variable's setter; integers arrive whole.
bool SetField(CInstance* self, InstanceField field, int index, double value) {
    if (!self) return false;
    const float f = static_cast<float>(value);
    const int i = Geometry_Truncate(value);
    const bool on = value != 0;
    switch (field) {
    case InstanceField::X:
        // The setter takes both coordinates, so the one not being set is passed back unchanged.
        self->SetPosition(f, self->i_y);
        return true;
    case InstanceField::Y:
        self->SetPosition(self->i_x, f);
        return true;
    case InstanceField::XPrevious:
        self->i_xprevious = f;
        return true;
    case InstanceField::YPrevious:
        self->i_yprevious = f;
        return true;
    case InstanceField::XStart:
        self->i_xstart = f;
        return true;
    case InstanceField::YStart:
        self->i_ystart = f;
        return true;
    case InstanceField::HSpeed:
        self->SetHSpeed(f);
        return true;
    case InstanceField::VSpeed:
        self->SetVSpeed(f);
        return true;
    case InstanceField::Direction:
        self->SetDirection(f);
        return true;
    case InstanceField::Speed:
        self->SetSpeed(f);
        return true;
    case InstanceField::Friction:
        self->i_friction = f;
        return true;
    case InstanceField::Gravity:
        self->i_gravity = f;
        return true;
    case InstanceField::GravityDirection:
        self->i_gravitydir = f;
        return true;
    case InstanceField::Alarm:
        self->SetAlarm(index, i);
        return true;
    case InstanceField::Solid:
        self->i_solid = on;
        return true;
    case InstanceField::Visible:
        self->i_visible = on;
        return true;
    case InstanceField::Persistent:
        self->i_persistent = on;
        return true;
    case InstanceField::Depth:
        // Goes through the setter because the instance must be queued for relinking; storing
        // i_depth alone would leave the list order as it was.
        self->SetDepth(f);
        return true;
    case InstanceField::SpriteIndex:
        self->SetSpriteIndex(i);
        return true;
    case InstanceField::ImageIndex:
        // Stored without a check against the frame count; SetSpriteIndex is where an index past
        // the last frame goes back to 0.
        self->i_imageindex = f;
        return true;
    case InstanceField::ImageXScale:
        self->SetImageXScale(f);
        return true;
    case InstanceField::ImageYScale:
        self->SetImageYScale(f);
        return true;
    case InstanceField::ImageAngle:
        self->SetImageAngle(f);
        return true;
    case InstanceField::ImageAlpha:
        self->i_imagealpha = f;
        return true;
    case InstanceField::ImageBlend:
        // Converting a negative double straight to an unsigned type is undefined in C++. By way of
        // 64 bits, -1 becomes 0xFFFFFFFF, which GetField reads back as -1.
        self->i_imageblend = static_cast<uint32_t>(static_cast<int64_t>(value));
        return true;
    case InstanceField::ImageSpeed:
        self->i_imagespeed = f;
        return true;
    case InstanceField::MaskIndex:
        self->SetMaskIndex(i);
        return true;
    case InstanceField::PathPosition:
        self->SetPathPosition(f);
        return true;
    case InstanceField::PathPositionPrevious:
        self->SetPathPositionPrevious(f);
        return true;
    case InstanceField::PathSpeed:
        self->SetPathSpeed(f);
        return true;
    case InstanceField::PathScale:
        self->i_pathscale = f;
        return true;
    case InstanceField::PathOrientation:
        self->i_pathorientation = f;
        return true;
    case InstanceField::PathEndAction:
        self->i_pathend = i;
        return true;
    case InstanceField::TimelineIndex:
        self->i_timelineindex = i;
        return true;
    case InstanceField::TimelinePosition:
        self->i_timelineposition = f;
        return true;
    case InstanceField::TimelineSpeed:
        self->i_timelinespeed = f;
        return true;
    case InstanceField::TimelineRunning:
        self->i_timelinerunning = on;
        return true;
    case InstanceField::TimelineLoop:
        self->i_timelineloop = on;
        return true;
    default:
        return false; // read only
    }
}

// What the virtual machine reaches of the instances.
class RuntimeWorld : public InstanceWorld {
public:
    CVariableList* VariablesOf(CInstance* inst) override { return inst ? inst->variables : nullptr; }
// CInstance has a virtual destructor but no virtual base: the member's offset is fixed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    std::ptrdiff_t VariablesOffset() override { return offsetof(CInstance, variables); }
#pragma GCC diagnostic pop
    int IdOf(CInstance* inst) override { return inst ? inst->i_id : -4; }
    CInstance* FindById(int id) override {
        CInstance* inst = Instance_FindById(id);
        // A marked instance is still in the id table but no longer found by scripts. A deactivated
        // one is found, so callers that need a live one ask IsLive.
        return inst && !inst->i_marked ? inst : nullptr;
    }
    void ForEach(InstanceListKind list, int objectIndex,
                 const std::function<bool(CInstance*)>& visit) override {
        ForEachInstance(list, objectIndex, visit);
    }
    bool IsLive(CInstance* inst) override { return inst && !inst->i_marked && !inst->i_deactivated; }
};

} // namespace

void Instance_InstallHooks() {
    // Starts from the hooks already set and replaces five of them, so hooks installed by others
    // are kept.
    StepHooks hooks = Frame_StepHooks();
    hooks.applyObjectChange = [](CInstance* inst) { inst->ApplyObjectChange(); };
    // Only instances taken out of the active list go back into it.
    hooks.unlinkForDepth = [](CInstance* inst) {
        // A deactivated instance needs no new place now: it gets one by its depth when
        // Room_UpdateActive brings it back.
        if (inst->i_deactivated || !ActiveList()->Contains(inst)) return;
        ActiveList()->Unlink(inst);
        g_depthUnlinked.push_back(inst);
    };
    hooks.insertByDepth = [](CInstance* inst) {
        auto it = std::find(g_depthUnlinked.begin(), g_depthUnlinked.end(), inst);
        // An instance that unlinkForDepth passed over is not put in; it would otherwise be linked
        // a second time.
        if (it == g_depthUnlinked.end()) return;
        g_depthUnlinked.erase(it);
        ActiveList()->InsertByDepth(inst);
    };
    hooks.applyActivation = Room_UpdateActive;
    hooks.removeDeleted = Room_RemoveDeleted;
    Frame_SetStepHooks(hooks);

    Bindings_SetInstanceFieldAccess({GetField, SetField});
    RoomAccess room;
    Instance_FillRoomAccess(&room);
    Bindings_SetRoomAccess(room);
}

InstanceWorld* Instance_RuntimeWorld() {
    // One object serves all callers; it holds no state of its own and reads the tables and lists
    // above.
    static RuntimeWorld world;
    return &world;
}

void Instance_FillRoomAccess(RoomAccess* access) {
    access->performEventAll = PerformEvent_All;
    access->eventContext = [](int* type, int* number, int* object, int* action) {
        *type = g_EventContext.type;
        *number = g_EventContext.number;
        *object = g_EventContext.objectIndex;
        *action = g_EventContext.action;
    };
    // Marked or just deactivated instances still count until they leave the active list.
    access->instanceCount = [] { return ActiveList()->count; };
    access->instanceIdAt = [](int position) {
        CInstance* inst = ActiveList()->first;
        // Walks from the head, so the cost grows with the position. With three instances, position
        // 3 runs off the end; a negative position skips the loop and fails the test below. Both
        // answer -4.
        for (; inst && position > 0; --position) inst = inst->next;
        return inst && position == 0 ? inst->i_id : -4;
    };
}
