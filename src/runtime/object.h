// Objects: the templates instances are made from, with their defaults, parent, physics settings,
// event handlers by (type, sub-number) and the lists of their live instances. The table is keyed by
// object index; the OBJT chunk fills it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/containers.h"

class CEvent;
class CInstance;
struct ChunkView;

constexpr int kEventTypeCount = 12;
// Sub-numbers above this in the game data fail the load: a slot array is sized by them.
constexpr uint32_t kMaxEventSubNumber = 65535;
// Object indices a parent index may name.
constexpr int kMaxObjectIndex = 99999;

constexpr uint32_t kObjectSolid = 1;
constexpr uint32_t kObjectVisible = 2;
constexpr uint32_t kObjectPersistent = 4;

struct ObjectPoint {
    float x, y;
};

class CObjectType {
public:
    explicit CObjectType(int index);
    virtual ~CObjectType();
    CObjectType(const CObjectType&) = delete;
    CObjectType& operator=(const CObjectType&) = delete;

    void Reset();
    void SetName(const char* text);     // a copy; an empty text leaves no name
    void TakeName(char* trackedString); // takes ownership

    bool IsSolid() const { return m_flags & kObjectSolid; }
    bool IsVisible() const { return m_flags & kObjectVisible; }
    bool IsPersistent() const { return m_flags & kObjectPersistent; }
    void SetSolid(bool on) { SetFlag(kObjectSolid, on); }
    void SetVisible(bool on) { SetFlag(kObjectVisible, on); }
    void SetPersistent(bool on) { SetFlag(kObjectPersistent, on); }

    CEvent* GetOrAddEvent(int type, int number);
    // Own slots only: the handler when it has code.
    CEvent* GetEvent(int type, int number) const;
    // Whether this object or an ancestor has a handler.
    bool HasEvent(int type, int number) const;
    CEvent* FindHandler(int type, int number) const;
    bool IsDescendantOf(int index) const;
    int EventSlotCount(int type) const;

    void AddInstance(CInstance* instance);
    void RemoveInstance(CInstance* instance);

    uint32_t m_flags = kObjectVisible;
    int m_spriteIndex = -1;
    int m_depth = 0;
    int m_parentIndex = -1;
    int m_maskIndex = -1;
    char* m_pName = nullptr; // tracked
    int m_index;

    // Physics settings.
    bool m_usesPhysics = false;
    bool m_sensor = false;
    int m_shape = 0;
    int m_group = 0;
    float m_density = 0.5f;
    float m_restitution = 0.1f;
    float m_linearDamping = 0.1f;
    float m_angularDamping = 0.1f;
    float m_friction = 0.2f;
    bool m_awake = true;
    bool m_kinematic = false;
    std::vector<ObjectPoint> m_points;

    CObjectType* m_pParent = nullptr;
    std::vector<CEvent*> m_events[kEventTypeCount]; // by sub-number; null slots are no handler
    SLinkedList<CInstance> m_instances;             // exactly this object
    SLinkedList<CInstance> m_instancesRecursive;    // this object and its descendants

private:
    void SetFlag(uint32_t bit, bool on) { m_flags = on ? (m_flags | bit) : (m_flags & ~bit); }
};

// The object table.
void Object_ResetTable();
Hash<CObjectType>* Object_Table();
CObjectType* Object_FindByIndex(int index);
bool Object_Exists(int index);
const char* Object_GetName(int index); // "<undefined>" when absent
int Object_Find(const char* name);
int Object_Count();
int Object_Add();
// Instances of the deleted object are detached first: they keep running with no object and no events.
// An object deleted while events run is freed when the outermost event ends.
bool Object_Delete(int index);
void Object_FreeDeleted();
// Refuses (false) a parent that does not exist or whose chain leads back to the object.
bool Object_SetParent(int index, int parent);
void Object_LinkParents();
void Object_ClearInstanceLists();
void Object_FreeAll();

// The OBJT chunk, as the game data walk hands it over; false with a console line when damaged.
bool Object_Load(const ChunkView& chunk);
// Compiles the event code of games stored as source text; false on the first failure.
bool Object_Prepare();

// For each (type, sub-number) the ascending object indices that have a handler (own or inherited),
// and the unordered pairs of objects with a collision handler between them.
void Object_RebuildEventLists();
void Object_FreeEventLists();
// Null when the pair has no list (sub-numbers past the bounds of its type).
const std::vector<int>* Object_EventList(int type, int number);
struct CollisionPair {
    int a, b;
};
const std::vector<CollisionPair>& Object_CollisionPairs();
