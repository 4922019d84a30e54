/*
 * Keeps the table of objects and answers which handler an object runs for an event, looking
 * through its chain of parents. Object_Load reads the objects from the game data and links their
 * parents, Object_Prepare compiles their handlers, and Object_RebuildEventLists derives from them
 * which objects listen to which event and which pairs can collide. Parents are held twice: handler
 * searches follow m_parentIndex through the table, while the instance lists follow the m_pParent
 * pointers. The event lists are a snapshot, so a change of handlers or parents shows in them after
 * the next rebuild. Deleted objects leave the table at once but are freed when no event is
 * running.
 */
#include "runtime/object.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "foundation/console.h"
#include "foundation/memory.h"
#include "foundation/name_index.h"
#include "runtime/event.h"
#include "runtime/game_file.h"
#include "runtime/instance.h"

namespace {

// Object names to indices, in place of a walk over the table; refilled after any change to it.
NameIndex& g_names = *new NameIndex;
// Cleared when the names or the table change; the next Object_Find then fills the index again.
bool g_namesFilled = false;

constexpr int kObjectBuckets = 512;

// Null until Table() is first called and again after Object_FreeAll.
Hash<CObjectType>* g_objects = nullptr;
// One past the highest index given out, not the number of living objects: deletion does not lower
// it, and gaps in the game data count.
int g_objectCount = 0;
// The table's answer for each index, kept beside it: finding by index is on every hot path (parents,
// event lists, instance creation) and a bucket walk grows with the number of objects.
std::vector<CObjectType*> g_byIndex;

// Lists by type: alarms 0..12, steps 0..16, keyboard, mouse, other, key press and release 0..128.
constexpr int kListLimit[kEventTypeCount] = {-1, -1, 12, 16, -1, 128, 128, 128, -1, 128, 128, -1};
// The second size covers the numbers 0 to 128. Each list holds object indices in ascending order.
std::vector<int> g_eventLists[kEventTypeCount][129];
// Two objects appear at most once, whichever of them has the handler.
std::vector<CollisionPair> g_collisionPairs;
// Deleted while one of their handlers may be running: freed once no event runs.
std::vector<CObjectType*> g_deleted;

// Creates the table on first use, so callers get a usable table even before anything is loaded.
Hash<CObjectType>& Table() {
    if (!g_objects) g_objects = new Hash<CObjectType>(kObjectBuckets);
    return *g_objects;
}

// Negative indices go into the hash table alone, as the array cannot hold them.
void TableInsert(int index, CObjectType* obj) {
    Table().Insert(index, obj);
    if (index < 0) return;
    if (static_cast<size_t>(index) >= g_byIndex.size()) g_byIndex.resize(static_cast<size_t>(index) + 1, nullptr);
    // A slot that is filled keeps its object, so the first of two objects with one index goes on
    // answering.
    if (!g_byIndex[static_cast<size_t>(index)]) g_byIndex[static_cast<size_t>(index)] = obj;
}

void TableDelete(int index) {
    // The object itself is kept, because Object_Delete still has to hand it to the list of objects
    // freed later.
    Table().Delete(index, kHashKeepValue);
    if (index >= 0 && static_cast<size_t>(index) < g_byIndex.size())
        g_byIndex[static_cast<size_t>(index)] = g_objects->Find(index);
}

// Every chain walk stops after this many steps, so a cycle that slipped in cannot hang the game.
int WalkLimit() { return Table().Count() + 1; }

// The parent an object's index names, or null.
CObjectType* ParentOf(const CObjectType* obj) {
    // Reads the number and looks it up each time, so a parent that has left the table simply ends
    // the chain.
    if (obj->m_parentIndex < 0) return nullptr;
    return Object_FindByIndex(obj->m_parentIndex);
}

// The first object in this object's chain (itself first) with its own handler.
CEvent* SearchChain(const CObjectType* start, int type, int number, int* foundIn) {
    // A chain without a loop meets each object at most once, so the limit is not reached by a
    // sound one: three objects allow four steps.
    int steps = WalkLimit();
    for (const CObjectType* obj = start; obj && steps-- > 0; obj = ParentOf(obj)) {
        // GetEvent passes over events without code, so an empty event lets the parent's handler
        // through. foundIn is written on success alone.
        if (CEvent* e = obj->GetEvent(type, number)) {
            if (foundIn) *foundIn = obj->m_index;
            return e;
        }
    }
    return nullptr;
}

// For a collision, number is the index of the other object. If object 7 has parent 5, the whole
// chain of start is searched for 7 and then the whole chain for 5. An inherited handler for 7
// therefore comes before start's own handler for 5.
CEvent* FindWithCollisionParents(const CObjectType* start, int type, int number, int* foundIn) {
    if (CEvent* e = SearchChain(start, type, number, foundIn)) return e;
    if (type != ev_collision) return nullptr;
    const CObjectType* other = Object_FindByIndex(number);
    if (!other) return nullptr;
    // A handler for an ancestor of the other object covers the other object too.
    int steps = WalkLimit();
    for (const CObjectType* p = ParentOf(other); p && steps-- > 0; p = ParentOf(p))
        if (CEvent* e = SearchChain(start, type, p->m_index, foundIn)) return e;
    return nullptr;
}

// Whether setting parent as obj's parent closes a loop.
bool MakesCycle(int index, int parent) {
    // Climbs from the wanted parent and looks for index. If 2 already has parent 1, giving 1 the
    // parent 2 goes from 2 to 1 and finds the loop.
    int steps = WalkLimit();
    for (int at = parent; at >= 0 && steps-- > 0;) {
        if (at == index) return true;
        CObjectType* p = Object_FindByIndex(at);
        if (!p) return false;
        at = p->m_parentIndex;
    }
    // The count falls below zero only when the limit ran out, which means the chain above already
    // loops without meeting index. That counts as a cycle too.
    return steps < 0;
}

// The hash table is walked in its own order; sorting makes the results of the callers independent
// of it.
std::vector<int> SortedIndices() {
    std::vector<int> indices;
    for (HashIterator<CObjectType> it(&Table()); !it.Done(); it.Next()) indices.push_back(it.Key());
    std::sort(indices.begin(), indices.end());
    return indices;
}

void RemoveFrom(SLinkedList<CInstance>& list, CInstance* inst) {
    for (auto* n = list.First(); n; n = n->next) {
        if (n->item == inst) {
            // The node is gone after this, so the walk must not read its next pointer and ends
            // here. One entry is removed per call.
            list.Remove(n);
            return;
        }
    }
}

float F32(const GameDataView& v, uint32_t at) {
    uint32_t bits = v.U32(at);
    float f;
    // Copying the bytes reinterprets the 32 bits as a float without breaking the aliasing rules.
    std::memcpy(&f, &bits, 4);
    return f;
}

// Returns false in every case, so a reader can report and fail in one statement.
bool LoadError(const char* what, int index) {
    g_MainConsole->Output("Object %d: %s\n", index, what);
    return false;
}

// Follows three levels: a count with one offset per event type, a list of entry offsets for each
// type, and entries made of a sub-number and a word. Each range is checked before it is read.
bool ReadEvents(CObjectType* obj, const GameDataView& file, uint32_t at) {
    if (!file.Has(at, 4)) return LoadError("event section outside the game data", obj->m_index);
    uint32_t typeCount = file.U32(at);
    // The size is computed in 64 bits. A count of 0x40000000 times 4 would wrap to 0 in 32 bits
    // and pass the check.
    if (!file.Has(at + 4, uint64_t(typeCount) * 4))
        return LoadError("event section outside the game data", obj->m_index);
    // Types past the last known one are not ours to store.
    uint32_t known = std::min<uint32_t>(typeCount, kEventTypeCount);
    for (uint32_t t = 0; t < known; ++t) {
        uint32_t list = file.U32(at + 4 + 4 * t);
        if (!file.Has(list, 4)) return LoadError("event list outside the game data", obj->m_index);
        uint32_t count = file.U32(list);
        if (!file.Has(list + 4, uint64_t(count) * 4))
            return LoadError("event list outside the game data", obj->m_index);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t entry = file.U32(list + 4 + 4 * i);
            if (!file.Has(entry, 8)) return LoadError("event entry outside the game data", obj->m_index);
            uint32_t number = file.U32(entry);
            // This bound is what lets the result of GetOrAddEvent be used without a null check
            // below, and it limits how far the slot list can grow.
            if (number > kMaxEventSubNumber) {
                char text[96];
                std::snprintf(text, sizeof text, "event sub-number %u of type %u is out of range", number, t);
                return LoadError(text, obj->m_index);
            }
            CEvent* e = obj->GetOrAddEvent(static_cast<int>(t), static_cast<int>(number));
            e->LoadFromWord(file.U32(entry + 4));
        }
    }
    return true;
}

// Reads a fixed head of 32 bytes, then the physics block from version 6 on, then the events. On
// failure the object is left partly filled, and the caller deletes it.
bool ReadEntry(CObjectType* obj, const GameDataView& file, uint32_t at, int version) {
    if (!file.Has(at, 32)) return LoadError("entry outside the game data", obj->m_index);
    const char* name = nullptr;
    if (!file.StringAt(file.U32(at), &name)) return LoadError("name outside the game data", obj->m_index);
    uint32_t sprite = file.U32(at + 4);
    // With the three bits below the top one clear, the top bit is dropped: 0x80000005 becomes 5.
    // 0xFFFFFFFF has those bits set, so it stays and reads as -1.
    if ((sprite & 0x70000000u) == 0) sprite &= 0x7fffffffu;
    obj->m_spriteIndex = static_cast<int32_t>(sprite);
    obj->SetVisible(file.U32(at + 8) != 0);
    obj->SetSolid(file.U32(at + 12) != 0);
    obj->m_depth = file.I32(at + 16);
    obj->SetPersistent(file.U32(at + 20) != 0);
    // Just the number is stored, since the parent may come later in the data. Object_LinkParents
    // finds the object once all are read.
    obj->m_parentIndex = file.I32(at + 24);
    obj->m_maskIndex = file.I32(at + 28);
    uint32_t p = at + 32;
    if (version >= 6) {
        // Version 9 adds three fields of 4 bytes to the nine before them, 36 + 12 = 48.
        uint32_t fixed = version >= 9 ? 48 : 36;
        if (!file.Has(p, fixed)) return LoadError("physics block outside the game data", obj->m_index);
        obj->m_usesPhysics = file.U32(p) != 0;
        obj->m_sensor = file.U32(p + 4) != 0;
        obj->m_shape = file.I32(p + 8);
        obj->m_density = F32(file, p + 12);
        obj->m_restitution = F32(file, p + 16);
        obj->m_group = file.I32(p + 20);
        obj->m_linearDamping = F32(file, p + 24);
        obj->m_angularDamping = F32(file, p + 28);
        uint32_t points = file.U32(p + 32);
        if (version >= 9) {
            obj->m_friction = F32(file, p + 36);
            obj->m_awake = file.U32(p + 40) != 0;
            obj->m_kinematic = file.U32(p + 44) != 0;
        } else {
            // Older data lacks these three fields, so they get fixed values.
            obj->m_friction = 0.2f;
            obj->m_awake = true;
            obj->m_kinematic = false;
        }
        p += fixed;
        // Checked before the resize, so a damaged count fails here and does not ask for a huge
        // array. Each point takes 8 bytes, 24 for three points.
        if (!file.Has(p, uint64_t(points) * 8))
            return LoadError("shape points outside the game data", obj->m_index);
        obj->m_points.resize(points);
        for (uint32_t i = 0; i < points; ++i)
            obj->m_points[i] = {F32(file, p + 8 * i), F32(file, p + 8 * i + 4)};
        p += points * 8;
    }
    if (!ReadEvents(obj, file, p)) return false;
    // SetName makes its own copy, so the object does not keep a pointer into the game data.
    obj->SetName(name);
    return true;
}

} // namespace

// --- CObjectType -----------------------------------------------------------------------------------

CObjectType::CObjectType(int index) : m_index(index) { Reset(); }

CObjectType::~CObjectType() { Reset(); }

// Used by both the constructor and the destructor. It frees the name and the events, which the
// object owns; the instances are merely taken off the lists and live on.
void CObjectType::Reset() {
    m_spriteIndex = -1;
    m_parentIndex = -1;
    m_maskIndex = -1;
    MemoryManager::Free(m_pName);
    m_pName = nullptr;
    m_flags = kObjectVisible;
    m_depth = 0;
    m_pParent = nullptr;
    m_usesPhysics = false;
    m_points.clear();
    for (auto& slots : m_events) {
        for (CEvent* e : slots) delete e;
        slots.clear();
        slots.shrink_to_fit();
    }
    m_instances.Clear();
    m_instancesRecursive.Clear();
}

void CObjectType::SetName(const char* text) {
    g_namesFilled = false;
    MemoryManager::Free(m_pName);
    // Null and empty text both store null, which Object_GetName shows as undefined. The old name
    // is freed first, so text must not point into it.
    m_pName = text && *text ? QV_STRDUP(text) : nullptr;
}

// Takes over the string without copying it. It must come from the memory manager, which frees it
// later.
void CObjectType::TakeName(char* trackedString) {
    MemoryManager::Free(m_pName);
    m_pName = trackedString;
}

// Gives the object's own event, made on demand, or null for a type or number out of range. The
// object owns it.
CEvent* CObjectType::GetOrAddEvent(int type, int number) {
    if (type < 0 || type >= kEventTypeCount || number < 0 || number > static_cast<int>(kMaxEventSubNumber))
        return nullptr;
    auto& slots = m_events[type];
    // The numbers skipped stay null: adding number 5 to an empty type makes six slots, and 0 to 4
    // hold nothing.
    if (static_cast<int>(slots.size()) <= number) slots.resize(number + 1, nullptr);
    if (!slots[number]) slots[number] = new CEvent();
    return slots[number];
}

// Looks at this object alone. An event without code counts as absent, which is what makes the
// chain walks go on to the parent.
CEvent* CObjectType::GetEvent(int type, int number) const {
    if (type < 0 || type >= kEventTypeCount || number < 0) return nullptr;
    const auto& slots = m_events[type];
    if (number >= static_cast<int>(slots.size())) return nullptr;
    CEvent* e = slots[number];
    return e && e->HasCode() ? e : nullptr;
}

// One past the highest number stored, empty slots included, so it bounds a loop but does not count
// handlers.
int CObjectType::EventSlotCount(int type) const {
    return type >= 0 && type < kEventTypeCount ? static_cast<int>(m_events[type].size()) : 0;
}

// Covers the object and its ancestors. Unlike FindHandler, it does not widen a collision to the
// ancestors of the other object.
bool CObjectType::HasEvent(int type, int number) const { return SearchChain(this, type, number, nullptr); }

CEvent* CObjectType::FindHandler(int type, int number) const {
    return FindWithCollisionParents(this, type, number, nullptr);
}

// The walk starts at the parent, so an object is not its own descendant.
bool CObjectType::IsDescendantOf(int index) const {
    int steps = WalkLimit();
    for (const CObjectType* p = ParentOf(this); p && steps-- > 0; p = ParentOf(p))
        if (p->m_index == index) return true;
    return false;
}

// The instance goes into the object's own list once, and into the recursive list of the object and
// of each ancestor. A search for a parent's instances thus needs no walk over its children.
void CObjectType::AddInstance(CInstance* instance) {
    m_instances.Add(instance);
    int steps = WalkLimit();
    for (CObjectType* o = this; o && steps-- > 0; o = o->m_pParent) o->m_instancesRecursive.Add(instance);
}

// Mirrors AddInstance and climbs the same m_pParent links. Lists that do not hold the instance are
// left alone.
void CObjectType::RemoveInstance(CInstance* instance) {
    RemoveFrom(m_instances, instance);
    int steps = WalkLimit();
    for (CObjectType* o = this; o && steps-- > 0; o = o->m_pParent)
        RemoveFrom(o->m_instancesRecursive, instance);
}

// --- the table -------------------------------------------------------------------------------------

void Object_ResetTable() {
    g_namesFilled = false;
    Object_FreeAll();
    g_objects = new Hash<CObjectType>(kObjectBuckets);
}

Hash<CObjectType>* Object_Table() { return &Table(); }

CObjectType* Object_FindByIndex(int index) {
    if (!g_objects) return nullptr;
    // Within the array a null is a final answer, so the hash table is asked just for negative
    // indices and those past the end.
    if (index >= 0 && static_cast<size_t>(index) < g_byIndex.size()) return g_byIndex[static_cast<size_t>(index)];
    return g_objects->Find(index);
}

bool Object_Exists(int index) { return Object_FindByIndex(index) != nullptr; }

const char* Object_GetName(int index) {
    CObjectType* obj = Object_FindByIndex(index);
    // Callers can print the result directly, as it is never null.
    return obj && obj->m_pName ? obj->m_pName : "<undefined>";
}

int Object_Find(const char* name) {
    if (!name) return -1;
    // Filled in the table's own walking order, so that of two objects of one name the same one wins.
    auto fill = [] {
        g_names.Clear();
        for (HashIterator<CObjectType> it(&Table()); !it.Done(); it.Next())
            if (it.Value()->m_pName) g_names.Add(it.Value()->m_pName, it.Key());
        g_namesFilled = true;
    };
    // The index may lag behind a changed name or a removed object, so a hit is compared with the
    // object's present name.
    auto matches = [name](int index) {
        const CObjectType* obj = Object_FindByIndex(index);
        return obj && obj->m_pName && std::strcmp(obj->m_pName, name) == 0;
    };
    if (!g_namesFilled) fill();
    int index = g_names.Find(name);
    if (index < 0 || matches(index)) return index;
    // The hit was stale. The index is filled once more and asked again; a second mismatch counts
    // as not found.
    fill();
    index = g_names.Find(name);
    return index >= 0 && matches(index) ? index : -1;
}

int Object_Count() { return g_objectCount; }

// The new object takes the next unused index and a name made from it, such as __newobject12.
// Indices of deleted objects are not given out again.
int Object_Add() {
    int index = g_objectCount;
    auto* obj = new CObjectType(index);
    char name[32];
    std::snprintf(name, sizeof name, "__newobject%d", index);
    obj->SetName(name);
    TableInsert(index, obj);
    g_namesFilled = false;
    ++g_objectCount;
    return index;
}

bool Object_Delete(int index) {
    g_namesFilled = false;
    CObjectType* obj = Object_FindByIndex(index);
    // An object that does not exist counts as deleted already.
    if (!obj) return true;
    // Live instances lose their object instead of pointing at a freed one.
    while (auto* n = obj->m_instances.First()) {
        // The first entry is read afresh on each pass because RemoveInstance takes it off the
        // list. That call also clears the ancestors' recursive lists, so it has to come before the
        // links are lost.
        CInstance* inst = n->item;
        obj->RemoveInstance(inst);
        inst->object = nullptr;
    }
    // Deactivated instances and those waiting for an object change are in none of its lists.
    if (Instance_Count() > 0)
        for (HashIterator<CInstance> it(Instance_IdTable()); !it.Done(); it.Next()) {
            CInstance* inst = it.Value();
            if (inst->object == obj) inst->object = nullptr;
            if (inst->previous_object == obj) inst->previous_object = nullptr;
        }
    // The children lose the pointer. Their m_parentIndex keeps the number, which finds nothing
    // once the table has dropped the object.
    for (HashIterator<CObjectType> it(&Table()); !it.Done(); it.Next())
        if (it.Value()->m_pParent == obj) it.Value()->m_pParent = nullptr;
    TableDelete(index);
    // The running handler may be this object's own (or an ancestor's): its code must outlive the run.
    g_deleted.push_back(obj);
    // At depth 0 no handler is running, so nothing needs the object's code any more and it can go
    // at once.
    if (Event_Depth() == 0) Object_FreeDeleted();
    return true;
}

// The list is emptied before the first object is destroyed, so it holds no pointer to freed memory
// while the destructors run. Must not be called while one of these objects' handlers is running.
void Object_FreeDeleted() {
    std::vector<CObjectType*> gone;
    gone.swap(g_deleted);
    for (CObjectType* obj : gone) delete obj;
}

bool Object_SetParent(int index, int parent) {
    CObjectType* obj = Object_FindByIndex(index);
    if (!obj) return false;
    // Any negative parent detaches the object; the stored number becomes -1.
    if (parent < 0) {
        obj->m_parentIndex = -1;
        obj->m_pParent = nullptr;
        return true;
    }
    CObjectType* p = Object_FindByIndex(parent);
    // A missing parent or a loop leaves the old parent in place. The number and the pointer are
    // set together below so that both kinds of chain walk agree.
    if (!p || MakesCycle(index, parent)) return false;
    obj->m_parentIndex = parent;
    obj->m_pParent = p;
    return true;
}

void Object_LinkParents() {
    // Ascending order decides which link of a loop is cut. If 1 and 2 name each other, 1 is
    // visited first and loses its parent, and 2 keeps 1.
    for (int index : SortedIndices()) {
        CObjectType* obj = Object_FindByIndex(index);
        int parent = obj->m_parentIndex;
        obj->m_pParent = nullptr;
        // A parent that does not exist leaves the pointer null but the number as it was.
        if (parent < 0 || parent > kMaxObjectIndex || !Object_Exists(parent)) continue;
        if (MakesCycle(index, parent)) {
            g_MainConsole->Output("Object %s: parent %s would make a loop of parents; parent removed\n",
                                  Object_GetName(index), Object_GetName(parent));
            // Clearing the number as well matters, because the handler searches follow it and not
            // the pointer.
            obj->m_parentIndex = -1;
            continue;
        }
        obj->m_pParent = Object_FindByIndex(parent);
    }
}

// Empties the lists alone: the instances live on, and their object pointers are not changed.
void Object_ClearInstanceLists() {
    for (HashIterator<CObjectType> it(&Table()); !it.Done(); it.Next()) {
        it.Value()->m_instances.Clear();
        it.Value()->m_instancesRecursive.Clear();
    }
}

void Object_FreeAll() {
    g_namesFilled = false;
    // These objects are no longer in the table, so clearing it would not free them.
    Object_FreeDeleted();
    // Instances that outlive the table (normally none) must not keep pointing into it.
    if (Instance_Count() > 0) {
        for (HashIterator<CInstance> it(Instance_IdTable()); !it.Done(); it.Next()) {
            it.Value()->object = nullptr;
            it.Value()->previous_object = nullptr;
        }
    }
    g_objectCount = 0;
    if (g_objects) {
        // The table deletes its objects here. The instances were detached above, while the objects
        // still existed.
        g_objects->Clear(kHashDeleteValue);
        delete g_objects;
        g_objects = nullptr;
    }
    // These pointers now lead to deleted objects. Lookups must find the array empty before a new
    // table is filled.
    g_byIndex.clear();
    Object_FreeEventLists();
}

bool Object_Load(const ChunkView& chunk) {
    Object_ResetTable();
    if (!GameFile_CheckOffsetList(chunk, 32)) return false;
    GameDataView c{chunk.payload, chunk.length};
    // The count and the offsets stand in the chunk, but the offsets themselves are measured in the
    // whole game image.
    GameDataView file = g_GameImage.View();
    uint32_t count = c.U32(0);
    // Counts entries with offset 0 too. These create no object, so their index stays a gap and
    // later objects keep their numbers.
    g_objectCount = static_cast<int>(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t at = c.U32(4 + 4 * i);
        if (at == 0) continue;
        auto* obj = new CObjectType(static_cast<int>(i));
        if (!ReadEntry(obj, file, at, g_GameHeader.version)) {
            // The object is not in the table yet, so it has to be freed here. Those read before it
            // stay until the table is next cleared.
            delete obj;
            return false;
        }
        TableInsert(static_cast<int>(i), obj);
    }
    // Done after the loop, as a parent can have a higher index than its child.
    Object_LinkParents();
    return true;
}

// Compiles each handler that has code and stops at the first one that fails.
bool Object_Prepare() {
    g_MainConsole->Output("Preparing %d objects:\n", g_objectCount);
    ConsoleFlushHold hold; // a line per object
    // The context is changed for each handler so that it names the event being compiled, and it is
    // put back on both ways out.
    EventContext saved = g_EventContext;
    for (HashIterator<CObjectType> it(&Table()); !it.Done(); it.Next()) {
        CObjectType* obj = it.Value();
        g_MainConsole->Output("\tObjects %d: %s\n", obj->m_index, obj->m_pName ? obj->m_pName : "");
        g_EventContext.objectIndex = obj->m_index;
        for (int t = 0; t < kEventTypeCount; ++t) {
            for (int n = 0; n < obj->EventSlotCount(t); ++n) {
                CEvent* e = obj->m_events[t][n];
                if (!e || !e->HasCode()) continue;
                g_EventContext.type = t;
                g_EventContext.number = n;
                if (!e->Compile()) {
                    g_EventContext = saved;
                    return false;
                }
            }
        }
    }
    g_EventContext = saved;
    // Builds the links anew from the parent numbers, so running it again after Object_Load gives
    // the same result for unchanged parents.
    Object_LinkParents();
    return true;
}

// --- event lists -----------------------------------------------------------------------------------

void Object_RebuildEventLists() {
    // Starts from empty lists; otherwise a second rebuild would append every object again.
    Object_FreeEventLists();
    std::vector<int> indices = SortedIndices();
    // Each object marks the listed events its chain handles, so the work follows the handlers there
    // are, not every object times every list; objects go in ascending order as before.
    std::bitset<129> marked[kEventTypeCount];
    int markedEnd[kEventTypeCount] = {}; // past the highest number marked, per type
    for (int index : indices) {
        int steps = WalkLimit();
        for (const CObjectType* o = Object_FindByIndex(index); o && steps-- > 0; o = ParentOf(o))
            for (int t = 0; t < kEventTypeCount; ++t) {
                // A type with limit -1 gives an end of 0 and is skipped. For alarms the limit 12
                // allows at most 13 numbers.
                int end = std::min(kListLimit[t] + 1, o->EventSlotCount(t));
                for (int n = 0; n < end; ++n)
                    if (o->GetEvent(t, n)) {
                        // A bit set twice stays one bit, so an object whose parent handles the
                        // same event is listed once.
                        marked[t].set(static_cast<size_t>(n));
                        markedEnd[t] = std::max(markedEnd[t], n + 1);
                    }
            }
        for (int t = 0; t < kEventTypeCount; ++t) {
            for (int n = 0; n < markedEnd[t]; ++n)
                if (marked[t].test(static_cast<size_t>(n))) g_eventLists[t][n].push_back(index);
            // The marks belong to one object and are cleared before the next, which would
            // otherwise inherit them.
            marked[t].reset();
            markedEnd[t] = 0;
        }
    }
    // The pairs in the order a walk over every (a, b) meets them. Object a handles b when a or an
    // ancestor has a collision handler for b or for an ancestor of b: found from the handlers and the
    // objects under them, not by trying every pair.
    std::map<int, std::vector<int>> children;
    for (int index : indices)
        if (const CObjectType* parent = ParentOf(Object_FindByIndex(index)))
            children[parent->m_index].push_back(index);
    std::map<int, std::vector<int>> under; // an object and all below it
    // Gives an object and all its descendants, worked out once per object and then kept. The
    // references stay valid because a map does not move its entries when others are added.
    auto below = [&](int top) -> const std::vector<int>& {
        auto [at, fresh] = under.try_emplace(top);
        if (!fresh) return at->second;
        std::vector<int>& found = at->second;
        // Keeps an index from entering twice, so a loop among the parents cannot make the walk
        // endless.
        std::set<int> seenHere{top};
        found.push_back(top);
        // The list grows while it is walked. An index is used because push_back may move the
        // elements and break an iterator.
        for (size_t i = 0; i < found.size(); ++i) {
            auto kids = children.find(found[i]);
            if (kids == children.end()) continue;
            for (int kid : kids->second)
                if (seenHere.insert(kid).second) found.push_back(kid);
        }
        return found;
    };
    std::set<std::pair<int, int>> seen;
    for (int a : indices) {
        // Being a set, it merges what several handlers cover and yields the indices in ascending
        // order.
        std::set<int> handled;
        int steps = WalkLimit();
        // Handlers for objects that do not exist are passed over. With a handler for 5, whose
        // child is 8, both 5 and 8 are handled.
        for (const CObjectType* o = Object_FindByIndex(a); o && steps-- > 0; o = ParentOf(o))
            for (int n = 0; n < o->EventSlotCount(ev_collision); ++n)
                if (o->GetEvent(ev_collision, n) && Object_Exists(n))
                    for (int b : below(n)) handled.insert(b);
        for (int b : handled) {
            // The smaller index goes first in the key, so (3,7) and (7,3) count as one pair. The
            // first one met is stored, and its first index is the object whose chain has the
            // handler.
            if (!seen.insert({std::min(a, b), std::max(a, b)}).second) continue;
            g_collisionPairs.push_back({a, b});
        }
    }
}

// Clearing alone would keep the capacity; shrinking asks for the memory to be returned as well.
void Object_FreeEventLists() {
    for (auto& lists : g_eventLists)
        for (auto& list : lists) {
            list.clear();
            list.shrink_to_fit();
        }
    g_collisionPairs.clear();
    g_collisionPairs.shrink_to_fit();
}

const std::vector<int>* Object_EventList(int type, int number) {
    // Types without lists have the limit -1, so any number is beyond it and gives null.
    if (type < 0 || type >= kEventTypeCount || number < 0 || number > kListLimit[type]) return nullptr;
    // The arrays are static, so the pointer stays valid across a rebuild, but the contents change
    // under a caller that is walking them.
    return &g_eventLists[type][number];
}

const std::vector<CollisionPair>& Object_CollisionPairs() { return g_collisionPairs; }

// Event_FindHandler lives here, beside the chain walks it shares.
CEvent* Event_FindHandler(int objectIndex, int type, int number, int* foundIn) {
    CObjectType* obj = Object_FindByIndex(objectIndex);
    if (!obj) return nullptr;
    // foundIn receives the index of the object that owns the handler, which may be an ancestor. It
    // is not written when nothing is found.
    return FindWithCollisionParents(obj, type, number, foundIn);
}
