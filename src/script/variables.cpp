/*
 * Keeps script variables in three stores: a table of built-ins reached through getter and setter
 * functions, per-list hash tables of user variables, and a globals list with a flag per declared
 * id. Names are turned into ids first; an id below 10000 goes to a built-in row, and a higher one
 * to the list of an instance. The selector functions pick instances through callbacks that must be
 * installed beforehand, then hand over to the direct ones. Lists share one pool of free nodes, so
 * a node given up by one list may next serve another.
 */
#include "script/variables.h"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "foundation/common.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "foundation/name_index.h"
#include "script/prepared.h"

// Raw view of g_globalFlags for the inline declared test in the header. An id outside the
// published count answers 0 there without touching the pointer, so null with count 0 is a valid
// state.
const uint8_t* g_GlobalDeclaredFlags = nullptr;
size_t g_GlobalDeclaredCount = 0;

namespace {

constexpr int kGlobalFlagsInitial = 10000;
constexpr int kGlobalFlagsGrowth = 1000;
constexpr int kPrintLimit = 30;

BuiltinVariableRow g_builtinRows[kBuiltinVariableSlots] = {};
int g_builtinCount = 0;
// Row names to the first row of each, in place of a walk over the rows.
NameIndex& g_builtinNames = *new NameIndex;

// User-variable names: entry n has id 100000 + n. The map only speeds up lookups. Both live to the
// end of the process (never destroyed, so the names stay reachable while the process exits).
std::vector<char*>& UserNames() {
    static auto* names = new std::vector<char*>();
    return *names;
}
std::unordered_map<std::string, int>& UserNameIndex() {
    static auto* index = new std::unordered_map<std::string, int>();
    return *index;
}

bool g_unsetReadError = false;
// Singly linked through freeNext. Clear pushes nodes here and NewNode pops them, so a node pointer
// kept across a Clear may later show another variable, even one of another list.
VariableNode* g_freeNodes = nullptr;
int g_freeNodeCount = 0;
VariableInstanceAccess g_access;

CVariableList* g_globals = nullptr;
std::vector<uint8_t> g_globalFlags;

// After every change of the flags' size.
void PublishFlags() {
    // A resize may move the vector's storage, which would leave the header's inline test reading
    // freed memory through the old pointer.
    g_GlobalDeclaredFlags = g_globalFlags.data();
    g_GlobalDeclaredCount = g_globalFlags.size();
}

VariableNode* NewNode() {
    VariableNode* node = g_freeNodes;
    if (node) {
        g_freeNodes = node->freeNext;
        --g_freeNodeCount;
    } else {
        // Reached when the pool is empty. The assignment below then resets fresh and recycled
        // nodes alike, so no old link, id or value survives.
        node = static_cast<VariableNode*>(QV_ALLOC(sizeof(VariableNode), true));
    }
    *node = VariableNode{};
    // A new variable starts as real 0, which is what an indexed store into it finds as the old
    // value.
    node->value = MakeReal(0.0);
    return node;
}

// Gives out the real r with CopyValue's rule for the old contents.
void SetRealValue(VMValue* out, double r) {
    VMValue real = MakeReal(r);
    CopyValue(out, &real);
}

// Works as id mod 64 because kBuckets is a power of two: 100000 and 100064 both fall into bucket
// 32.
int Bucket(int id) { return id & (CVariableList::kBuckets - 1); }

// Must be a power of two, as must each later size: probing wraps with size - 1 as a bit mask.
constexpr unsigned kFirstTableSize = 8;

VariableSlot* NewTable(unsigned size) {
    auto* table = new VariableSlot[size];
    for (unsigned i = 0; i < size; ++i) table[i] = VariableSlot{CVariableList::kNoVariable, nullptr};
    return table;
}

// Puts the node into the first free slot of its probe run.
void Place(VariableSlot* table, unsigned mask, VariableNode* node) {
    // With 8 slots, id 100000 starts at slot 0; 100008 starts there too and moves on to slot 1.
    // The loop ends only because the table has a free slot, which Add ensures by growing first.
    unsigned i = static_cast<unsigned>(node->id) & mask;
    while (table[i].id != CVariableList::kNoVariable) i = (i + 1) & mask;
    table[i] = VariableSlot{node->id, node};
    // Clear empties the table through this index without probing, so it must be rewritten whenever
    // a node is placed in a new table.
    node->slot = static_cast<int>(i);
}

CVariableList* GlobalList() {
    if (!g_globals) g_globals = new CVariableList();
    return g_globals;
}

} // namespace

// The row's position becomes the variable's id, so the order of the calls decides the ids. Past
// 500 rows the variable is reported and left out.
void Variable_BuiltIn_Add(const char* name, BuiltinGetterFn getter, BuiltinSetterFn setter) {
    if (g_builtinCount >= kBuiltinVariableSlots) {
        ShowMessage("INTERNAL ERROR: Adding too many variables");
        return;
    }
    BuiltinVariableRow& row = g_builtinRows[g_builtinCount];
    const char* text = name ? name : "";
    size_t need = std::strlen(text) + 1;
    // After Variable_BuiltIn_Clear a row still owns its old name block. It is reused when the new
    // text and its terminator fit, and replaced otherwise.
    if (!row.name || static_cast<size_t>(MemoryManager::GetSize(row.name)) < need) {
        MemoryManager::Free(row.name);
        row.name = static_cast<char*>(QV_ALLOC(need, false));
    }
    std::memcpy(row.name, text, need);
    row.get = getter;
    row.set = setter;
    // Variable_SetValue_Direct tests this flag before calling the setter, so a null setter is not
    // called.
    row.canSet = setter != nullptr;
    ++g_builtinCount;
}

int Variable_BuiltIn_Find(const char* name) {
    return g_builtinNames.Lookup(name, g_builtinCount,
                                 [](int i) -> const char* { return g_builtinRows[i].name; });
}

const char* Variable_BuiltIn_Name(int index) {
    if (index < 0 || index >= g_builtinCount) return "<unknown built-in variable>";
    return g_builtinRows[index].name;
}

int Variable_BuiltIn_Count() { return g_builtinCount; }

const BuiltinVariableRow* Variable_BuiltIn_Row(int index) {
    return (index >= 0 && index < g_builtinCount) ? &g_builtinRows[index] : nullptr;
}

// Only the count and the name index are reset. The rows keep their contents, and lookups by index
// stop seeing them because they compare against the count.
void Variable_BuiltIn_Clear() {
    g_builtinCount = 0;
    g_builtinNames.Clear();
    Prepared_ForgetAll(); // prepared code names argument rows by id
}

int Code_Variable_FindName(const char* name) {
    if (!name) return -1;
    auto it = UserNameIndex().find(name);
    return it == UserNameIndex().end() ? -1 : kUserVariableIdBase + it->second;
}

// Adding a name twice gives the same id. The first name gets 100000, the next 100001, and so on; a
// null name is treated as the empty one.
int Code_Variable_AddName(const char* name) {
    if (!name) name = "";
    int id = Code_Variable_FindName(name);
    if (id >= 0) return id;
    // Taken before the push, so that the map's index and the position in the vector agree.
    int index = static_cast<int>(UserNames().size());
    UserNames().push_back(QV_STRDUP(name));
    UserNameIndex().emplace(name, index);
    return kUserVariableIdBase + index;
}

// Built-ins win: a user name equal to a built-in's yields the row index and is not added to the
// user names.
int Code_Variable_GetId(const char* name) {
    int builtin = Variable_BuiltIn_Find(name);
    return builtin >= 0 ? builtin : Code_Variable_AddName(name);
}

int Code_Variable_LookUpId(const char* name) {
    int builtin = Variable_BuiltIn_Find(name);
    if (builtin >= 0) return builtin;
    int id = Code_Variable_FindName(name);
    return id >= 0 ? id : kUnnamedVariableId;
}

const char* Code_Variable_GetName(int id) {
    // Ids from the end of the rows up to 99999, and negative ones, also go this way and get the
    // unknown built-in text.
    if (id < kUserVariableIdBase) return Variable_BuiltIn_Name(id);
    size_t index = static_cast<size_t>(id - kUserVariableIdBase);
    return index < UserNames().size() ? UserNames()[index] : "<unknown variable>";
}

int Code_Variable_NameCount() { return static_cast<int>(UserNames().size()); }

void Code_Variable_Free() {}

void Variable_SetUnsetReadError(bool on) { g_unsetReadError = on; }
bool Variable_UnsetReadError() { return g_unsetReadError; }

int Variable_FreeNodeCount() { return g_freeNodeCount; }

CVariableList::~CVariableList() {
    // Has to come before the table is freed, since Clear writes to the slots. It also hands the
    // nodes back to the shared pool.
    Clear();
    if (m_slots != EmptyTable()) delete[] m_slots;
}

// With m_mask 0, the single empty slot lets Find end at its first step on a new list, with no null
// test in the lookup.
VariableSlot* CVariableList::EmptyTable() {
    static VariableSlot empty[1] = {{kNoVariable, nullptr}};
    return empty;
}

void CVariableList::Grow() {
    // Sizes run 8, 16, 32 and so on. The nodes themselves stay where they are; only the slots
    // pointing to them are rebuilt.
    unsigned size = m_slots == EmptyTable() ? kFirstTableSize : (m_mask + 1) * 2;
    VariableSlot* table = NewTable(size);
    // Oldest first, so that every node's probe run holds only nodes older than it, as it was made.
    std::vector<VariableNode*> byAge;
    byAge.reserve(static_cast<size_t>(m_count));
    for (VariableNode* n = m_newest; n; n = n->listNext) byAge.push_back(n);
    for (auto it = byAge.rbegin(); it != byAge.rend(); ++it) Place(table, size - 1, *it);
    if (m_slots != EmptyTable()) delete[] m_slots;
    m_slots = table;
    m_mask = size - 1;
}

VariableNode* CVariableList::Add(int id) {
    // Keeps the table at most half full, which also guarantees Find an empty slot to stop at. With
    // 8 slots the fourth variable fits (4 * 2 = 8), while the fifth (10 > 8) doubles the table
    // first.
    if (m_slots == EmptyTable() || static_cast<unsigned>(m_count + 1) * 2 > m_mask + 1) Grow();
    VariableNode* node = NewNode();
    node->id = id;
    Place(m_slots, m_mask, node);
    node->listNext = m_newest;
    m_newest = node;
    ++m_count;
    return node;
}

void CVariableList::StoredOrder(std::vector<VariableNode*>* out) const {
    // A stable sort of the newest-first age list by bucket.
    int start[kBuckets + 1] = {};
    // Counts are kept one place up, so that the running sum below turns start[b] into the first
    // output position of bucket b.
    for (VariableNode* n = m_newest; n; n = n->listNext) ++start[Bucket(n->id) + 1];
    for (int b = 0; b < kBuckets; ++b) start[b + 1] += start[b];
    out->assign(static_cast<size_t>(m_count), nullptr);
    // For ids 100000, 100032 and 100064 added in that order, bucket 0 starts at 0 and bucket 32 at
    // 1. The walk meets 100064 first and puts it at 1, 100032 goes to 0 and 100000 to 2.
    for (VariableNode* n = m_newest; n; n = n->listNext) (*out)[static_cast<size_t>(start[Bucket(n->id)]++)] = n;
}

// Reading does not create the variable. An id not in the list gives 0 and true, or the unset value
// and false when the option is on; packedIndex plays no part then.
bool CVariableList::Get(int id, int packedIndex, VMValue* out) {
    // Cleared on each access, so that an error left by an earlier one is not taken for this one's.
    g_ArrayError.raised = 0;
    if (VariableNode* node = Find(id)) return GetValueIndexed(out, &node->value, packedIndex);
    if (g_unsetReadError) {
        SetRealValue(out, kUnsetVariableValue);
        return false;
    }
    SetRealValue(out, 0.0);
    return true;
}

void CVariableList::Set(int id, int packedIndex, VMValue* value, bool take) {
    g_ArrayError.raised = 0;
    // A store creates the variable when needed, even when it goes to one array element.
    VariableNode* node = FindOrAdd(id);
    SetValueIndexed(&node->value, value, packedIndex, take);
}

void CVariableList::Clear() {
    // Walks the nodes by age rather than over the table: locals lists hold a handful of nodes.
    VariableNode* n = m_newest;
    while (n) {
        VariableNode* older = n->listNext;
        // Emptying slots singly would break the probe runs of the remaining nodes, but here the
        // whole list goes. The table keeps its size for the next use.
        m_slots[n->slot] = VariableSlot{kNoVariable, nullptr};
        FreeValue(&n->value);
        n->listNext = nullptr;
        n->freeNext = g_freeNodes;
        g_freeNodes = n;
        ++g_freeNodeCount;
        n = older;
    }
    m_newest = nullptr;
    m_count = 0;
}

void CVariableList::CopyFrom(const CVariableList& source) {
    // Copying a list onto itself would otherwise clear the source before it is read.
    if (&source == this) return;
    Clear();
    // Nodes are added in the source's stored order, so within a bucket the first one copied
    // becomes the oldest in this list.
    source.ForEach([this](const VariableNode* from) {
        VariableNode* node = FindOrAdd(from->id);
        FreeValue(&node->value);
        // The freed value must not be seen as live contents by the deep copy that follows.
        node->value = MakeUndefined();
        CopyValueDeep(&node->value, &from->value);
    });
}

void CVariableList::Save(ValueWriter* out) const {
    out->WriteS32(m_count);
    ForEach([out](const VariableNode* n) {
        // Names are stored instead of ids because an id depends on the order in which names were
        // added; Load maps each name to its present id.
        out->WriteString(Code_Variable_GetName(n->id));
        VMValue::Serialise(&n->value, out);
    });
}

bool CVariableList::Load(ValueReader* in) {
    Clear();
    int32_t count;
    // A stored variable takes at least a one-byte name and a four-byte kind word.
    if (!in->ReadS32(&count) || count < 0 || count > in->Remaining() / 5) return false;
    for (int i = 0; i < count; ++i) {
        char* name = nullptr;
        if (!in->ReadString(&name)) return false;
        int id = Code_Variable_FindName(name);
        bool ok;
        if (id < 0) {
            g_MainConsole->Output("WARNING: Load game failed to find variable \"%s\"\n", name ? name : "");
            // The value of an unknown name still has to be read, or the next name would be read
            // from the middle of it.
            VMValue dropped{};
            ok = VMValue::Deserialise(&dropped, in);
            FreeValue(&dropped);
        } else {
            VariableNode* node = FindOrAdd(id);
            // A name that occurs twice in the data finds the node filled before; its first value
            // is released and the later one stays.
            FreeValue(&node->value);
            node->value = VMValue{};
            ok = VMValue::Deserialise(&node->value, in);
        }
        // Released ahead of the test on ok, so that a value cut short does not leak the name.
        MemoryManager::Free(name);
        if (!ok) return false;
    }
    return true;
}

void CVariableList::Dump(tagIConsole* console) const {
    ForEach([console](const VariableNode* n) {
        console->Output("%s(%d) = ", Code_Variable_GetName(n->id), n->id);
        PrintValue(console, &n->value);
        console->Output("\n");
    });
}

void PrintValue(tagIConsole* console, const VMValue* value) {
    switch (value->kind) {
    case VALUE_REAL: {
        double d = value->val;
        // Whole numbers print without decimals; past 32 bits they keep their digits (the integer form
        // would print them as -2147483648).
        if (d == std::nearbyint(d) && d >= -2147483648.0 && d <= 2147483647.0)
            console->Output("%d", Value_TruncInt32(d));
        else if (d == std::nearbyint(d))
            console->Output("%.0f", d);
        else
            console->Output("%f", d);
        break;
    }
    case VALUE_STRING:
        console->Output("\"%s\"", value->str ? value->str : "");
        break;
    case VALUE_ARRAY: {
        console->Output("{ ");
        if (const ScriptArray* array = value->arr) {
            // At most 30 rows, and 30 items of each, are printed, with " ... " marking a cut.
            // Items recurse, so nested arrays print in the same form; one row holding 1 and 2
            // gives "{ { 1 ,2},   }".
            for (int r = 0; r < array->rowCount && r < kPrintLimit; ++r) {
                const ArrayRow& row = array->rows[r];
                console->Output("{ ");
                for (int c = 0; c < row.length && c < kPrintLimit; ++c) {
                    if (c > 0) console->Output(" ,");
                    PrintValue(console, &row.items[c]);
                }
                if (row.length > kPrintLimit) console->Output(" ... ");
                console->Output("},  ");
            }
            if (array->rowCount > kPrintLimit) console->Output(" ... ");
        }
        console->Output(" }");
        break;
    }
    case VALUE_INT64:
        console->Output("%lld", static_cast<long long>(value->v64));
        break;
    case VALUE_INT32:
        console->Output("%d", value->v32);
        break;
    case VALUE_UNDEFINED:
        console->Output("undefined");
        break;
    case VALUE_PTR:
        console->Output("%p", value->ptr);
        break;
    default:
        break; // flagged kind words print nothing
    }
}

std::ptrdiff_t g_VariableListOffset = -1;

void Variable_SetInstanceAccess(const VariableInstanceAccess& access) {
    g_access = access;
    // Copied out of the struct so that the inline Variable_ListOf can test it without a call; a
    // negative offset sends it to variablesOf.
    g_VariableListOffset = access.listOffset;
}

CVariableList* Variable_ListOfCalled(CInstance* instance) {
    return (instance && g_access.variablesOf) ? g_access.variablesOf(instance) : nullptr;
}

bool Variable_GetValue_Direct(CInstance* instance, int id, int packedIndex, VMValue* out) {
    if (id >= kBuiltinVariableIdLimit) {
        if (CVariableList* list = Variable_ListOf(instance)) return list->Get(id, packedIndex, out);
        // An empty list stands in when the instance has none, so the read follows the same unset
        // rule as for a variable missing from a list.
        CVariableList none;
        return none.Get(id, packedIndex, out);
    }
    const BuiltinVariableRow* row = Variable_BuiltIn_Row(id);
    if (!row || !row->get) return false;
    return row->get(instance, packedIndex, out);
}

bool Variable_SetValue_Direct(CInstance* instance, int id, int packedIndex, VMValue* value, bool take) {
    if (id >= kBuiltinVariableIdLimit) {
        // Without a list the store is dropped and the answer is still true.
        if (CVariableList* list = Variable_ListOf(instance)) list->Set(id, packedIndex, value, take);
        return true;
    }
    const BuiltinVariableRow* row = Variable_BuiltIn_Row(id);
    if (!row || !row->canSet) return false;
    // The setter has no take parameter, so take matters only to user variables.
    return row->set(instance, packedIndex, value);
}

// Reads from the first instance that matches. Selector -3 means the room's active list, 100000 and
// up an instance id, and 0 to 99999 an object index; other negative values find nothing, and out
// is left untouched.
bool Variable_GetValue(int selector, int id, int packedIndex, VMValue* out) {
    CInstance* found = nullptr;
    auto first = [&found](CInstance* inst) {
        found = inst;
        // False ends the walk, so the first instance visited is the one kept.
        return false;
    };
    if (selector == -3) {
        if (g_access.forEach) g_access.forEach(INSTANCES_ROOM_ACTIVE, -1, first);
    } else if (selector >= kUserVariableIdBase) {
        if (g_access.findById) found = g_access.findById(selector);
    } else if (selector >= 0) {
        if (g_access.forEach) {
            g_access.forEach(INSTANCES_OF_OBJECT, selector, first);
            // The pending lists are asked in turn, each only when the ones before it gave no
            // instance.
            if (!found) g_access.forEach(INSTANCES_CHANGE_PENDING, selector, first);
            if (!found) g_access.forEach(INSTANCES_ACTIVATE_PENDING, selector, first);
        }
    }
    if (!found) return false;
    return Variable_GetValue_Direct(found, id, packedIndex, out);
}

// Unlike the read, this writes to all the instances visited. The answer is that of the last write,
// so an earlier refusal does not show in it.
bool Variable_SetValue(int selector, int id, int packedIndex, VMValue* value) {
    bool written = false;
    bool answer = false;
    auto write = [&](CInstance* inst) {
        answer = Variable_SetValue_Direct(inst, id, packedIndex, value);
        written = true;
        // True keeps the walk going to the next instance.
        return true;
    };
    if (selector == -3) {
        if (g_access.forEach) g_access.forEach(INSTANCES_ROOM_ACTIVE, -1, write);
    } else if (selector >= kUserVariableIdBase) {
        if (CInstance* inst = g_access.findById ? g_access.findById(selector) : nullptr) write(inst);
    } else if (selector >= 0) {
        if (g_access.forEach) {
            g_access.forEach(INSTANCES_OF_OBJECT, selector, write);
            g_access.forEach(INSTANCES_CHANGE_PENDING, selector, write);
        }
    } else {
        return false;
    }
    if (!written) {
        Script_Fatal("Unable to find any instance for object index '%d'", selector);
        return false;
    }
    return answer;
}

// Starts with no globals and 10000 cleared flags. List and node pointers obtained before this call
// are no longer valid.
void Variable_Global_Prepare() {
    delete g_globals;
    g_globals = new CVariableList();
    g_globalFlags.assign(kGlobalFlagsInitial, 0);
    PublishFlags();
}

VariableNode* Variable_Global_Declare(int id) {
    if (id < kUserVariableIdBase) return nullptr;
    // Id 110000 gives index 10000, just past the initial flags, so they grow to 11000. Ids below
    // 100000 have no flag and are refused.
    size_t index = static_cast<size_t>(id - kUserVariableIdBase);
    while (g_globalFlags.size() <= index) g_globalFlags.resize(g_globalFlags.size() + kGlobalFlagsGrowth, 0);
    PublishFlags();
    g_globalFlags[index] = 1;
    // Declaring also creates the node, so a declared global reads as 0 before its first store,
    // even with the unset option on.
    return GlobalList()->FindOrAdd(id);
}

int Variable_Global_FlagCount() { return static_cast<int>(g_globalFlags.size()); }

CVariableList* Variable_Global_List() { return GlobalList(); }

bool Variable_Global_GetValue(int id, int packedIndex, VMValue* out) {
    return GlobalList()->Get(id, packedIndex, out);
}

void Variable_Global_SetValue(int id, int packedIndex, VMValue* value, bool take) {
    GlobalList()->Set(id, packedIndex, value, take);
}

void Variable_Global_Save(ValueWriter* out) {
    GlobalList()->Save(out);
    out->WriteS32(static_cast<int32_t>(g_globalFlags.size()));
    // Each flag takes four bytes, which is what Variable_Global_Load divides the remaining length
    // by to reject an impossible count.
    for (uint8_t flag : g_globalFlags) out->WriteS32(flag);
}

bool Variable_Global_Load(ValueReader* in) {
    if (!GlobalList()->Load(in)) return false;
    int32_t count;
    if (!in->ReadS32(&count) || count < 0 || count > in->Remaining() / 4) return false;
    // The flags take the stored size, which may be smaller than before; ids past it then count as
    // undeclared.
    g_globalFlags.resize(count);
    PublishFlags();
    for (int i = 0; i < count; ++i) {
        int32_t flag;
        if (!in->ReadS32(&flag)) return false;
        g_globalFlags[i] = flag != 0;
    }
    return true;
}

void Variable_Free() {
    for (BuiltinVariableRow& row : g_builtinRows) {
        MemoryManager::Free(row.name);
        // Clears the freed name pointer, so a later Variable_BuiltIn_Add allocates a new block
        // instead of measuring the old one.
        row = BuiltinVariableRow{};
    }
    g_builtinCount = 0;
    g_builtinNames.Clear();
    delete g_globals;
    // GlobalList makes a new list on the next use, so the globals can be reached again after this.
    g_globals = nullptr;
    g_globalFlags.clear();
    g_globalFlags.shrink_to_fit();
    PublishFlags();
}
