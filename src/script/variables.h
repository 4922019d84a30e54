// Variables of script code: the built-in variable table, the user-variable names and their ids, the
// per-instance / locals / globals variable lists, and access through an instance selector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "script/value.h"

class CInstance;
struct tagIConsole;

using BuiltinGetterFn = bool (*)(CInstance* self, int arrayIndex, VMValue* out);
using BuiltinSetterFn = bool (*)(CInstance* self, int arrayIndex, VMValue* value);

struct BuiltinVariableRow {
    char* name;
    BuiltinGetterFn get;
    BuiltinSetterFn set; // null for read-only variables
    bool canSet;
};

constexpr int kBuiltinVariableSlots = 500;
constexpr int kBuiltinVariableIdLimit = 10000; // built-in variable ids are below this
constexpr int kUserVariableIdBase = 100000;
constexpr double kUnsetVariableValue = 12345678.9;

void Variable_BuiltIn_Add(const char* name, BuiltinGetterFn getter, BuiltinSetterFn setter);
int Variable_BuiltIn_Find(const char* name);
const char* Variable_BuiltIn_Name(int index);
int Variable_BuiltIn_Count();
const BuiltinVariableRow* Variable_BuiltIn_Row(int index); // null outside the rows
// Empties the table before the bindings add their variables; name blocks are kept for reuse.
void Variable_BuiltIn_Clear();

int Code_Variable_AddName(const char* name);
int Code_Variable_FindName(const char* name);
int Code_Variable_GetId(const char* name);
// The id of a name without adding it: a name never seen gets kUnnamedVariableId, so that code from
// outside (a debugger's watch) reads it as a variable that was never set and adds nothing.
int Code_Variable_LookUpId(const char* name);
// The largest id a variable reference holds; no name is given it.
constexpr int kUnnamedVariableId = 0x1FFFFFFF;
const char* Code_Variable_GetName(int id);
int Code_Variable_NameCount();
void Code_Variable_Free();

// The game option (bit 22 of the options) in which reading a variable that was never set fails and
// gives 12345678.9; without it the read gives 0.
void Variable_SetUnsetReadError(bool on);
bool Variable_UnsetReadError();

struct VariableNode {
    VariableNode* freeNext; // on the shared free list
    VariableNode* listNext; // towards older nodes
    VMValue value;
    int id;
    int slot; // where the list's table holds it
};

// One entry of a list's table: the id beside the node so that a lookup touches one cache line.
struct VariableSlot {
    int id; // kNoVariable when empty
    VariableNode* node;
};

// Variables by id: an open-addressed table (linear probing, at most half full) over nodes that never
// move, so a read or write by id is a mask, a compare and a load. Nodes keep their age order, and
// enumeration gives the stored order of the 64-bucket list (bucket id mod 64, newest first within a
// bucket), which saves, dumps, copies and the debugger show.
class CVariableList {
public:
    static constexpr int kBuckets = 64;
    static constexpr int kNoVariable = INT32_MIN; // no id is negative

    CVariableList() = default;
    virtual ~CVariableList();
    CVariableList(const CVariableList&) = delete;
    CVariableList& operator=(const CVariableList&) = delete;

    bool Get(int id, int packedIndex, VMValue* out);
    void Set(int id, int packedIndex, VMValue* value, bool take = false); // take: see SetValueIndexed
    VariableNode* Find(int id) const {
        for (unsigned i = static_cast<unsigned>(id) & m_mask;; i = (i + 1) & m_mask) {
            const VariableSlot& s = m_slots[i];
            if (s.id == id) return s.node;
            if (s.id == kNoVariable) return nullptr;
        }
    }
    VariableNode* FindOrAdd(int id) {
        if (VariableNode* found = Find(id)) return found;
        return Add(id);
    }
    void Clear();
    void CopyFrom(const CVariableList& source);
    void Save(ValueWriter* out) const;
    // False on stored data that is cut short; what was read so far stays.
    bool Load(ValueReader* in);
    void Dump(tagIConsole* console) const;
    int Count() const { return m_count; }
    int Capacity() const { return m_slots == EmptyTable() ? 0 : static_cast<int>(m_mask) + 1; }

    // Stored order: buckets 0 to 63, each from its newest node to its oldest.
    template <typename Fn> void ForEach(Fn&& fn) const {
        std::vector<VariableNode*> order;
        StoredOrder(&order);
        for (VariableNode* n : order) fn(n);
    }

private:
    static VariableSlot* EmptyTable();
    VariableNode* Add(int id); // a new node, for an id not in the list
    void Grow();
    void StoredOrder(std::vector<VariableNode*>* out) const;
    // Until the first variable: one empty slot shared by all lists, never written.
    VariableSlot* m_slots = EmptyTable();
    unsigned m_mask = 0;
    VariableNode* m_newest = nullptr;
    int m_count = 0;
};

// Nodes on the free list shared by all variable lists.
int Variable_FreeNodeCount();

void PrintValue(tagIConsole* console, const VMValue* value);

// What variable access needs of the instance tables, installed by the runtime.
enum InstanceListKind {
    INSTANCES_ROOM_ACTIVE,      // the current room's active list
    INSTANCES_OF_OBJECT,        // the instances of the object and of every object below it
    INSTANCES_OF_OBJECT_ONLY,   // the instances of exactly that object
    INSTANCES_CHANGE_PENDING,   // instances of the object waiting after an object change
    INSTANCES_ACTIVATE_PENDING, // instances of the object waiting to be activated
};
struct VariableInstanceAccess {
    CVariableList* (*variablesOf)(CInstance* instance) = nullptr;
    // Where an instance holds its list pointer, when the world tells: self variables are then
    // reached without a call. -1: ask variablesOf.
    std::ptrdiff_t listOffset = -1;
    // The instance with this id when it exists and is not marked.
    CInstance* (*findById)(int id) = nullptr;
    // Visits, in list order, the instances of the list that are neither marked nor deactivated,
    // until the visitor answers false.
    void (*forEach)(InstanceListKind list, int objectIndex,
                    const std::function<bool(CInstance*)>& visit) = nullptr;
};
void Variable_SetInstanceAccess(const VariableInstanceAccess& access);
// The variable list of an instance (null without one or without the instance tables).
CVariableList* Variable_ListOfCalled(CInstance* instance);
extern std::ptrdiff_t g_VariableListOffset;
inline CVariableList* Variable_ListOf(CInstance* instance) {
    if (g_VariableListOffset >= 0 && instance)
        return *reinterpret_cast<CVariableList* const*>(reinterpret_cast<const char*>(instance) +
                                                        g_VariableListOffset);
    return Variable_ListOfCalled(instance);
}

bool Variable_GetValue_Direct(CInstance* instance, int id, int packedIndex, VMValue* out);
// take: a user variable's store may move the value's text (see SetValueIndexed).
bool Variable_SetValue_Direct(CInstance* instance, int id, int packedIndex, VMValue* value, bool take = false);
bool Variable_GetValue(int selector, int id, int packedIndex, VMValue* out);
bool Variable_SetValue(int selector, int id, int packedIndex, VMValue* value);

void Variable_Global_Prepare();
VariableNode* Variable_Global_Declare(int id);
// Asked before every plain variable access of self: read in place.
extern const uint8_t* g_GlobalDeclaredFlags;
extern size_t g_GlobalDeclaredCount;
inline uint8_t Variable_Global_IsDeclared(int id) {
    size_t index = static_cast<size_t>(static_cast<unsigned>(id - kUserVariableIdBase));
    return index < g_GlobalDeclaredCount ? g_GlobalDeclaredFlags[index] : 0;
}
int Variable_Global_FlagCount();
CVariableList* Variable_Global_List();
bool Variable_Global_GetValue(int id, int packedIndex, VMValue* out);
void Variable_Global_SetValue(int id, int packedIndex, VMValue* value, bool take = false);
void Variable_Global_Save(ValueWriter* out);
bool Variable_Global_Load(ValueReader* in);
void Variable_Free();
