/*
 * Keeps script map entries in a chained hash table whose iteration order is independent of its
 * size in memory. A key's CRC-32 masked with m_mask gives the bucket that fixes its place in the
 * order, and the bucket masked with the table size gives the slot that chains it. Lookups go
 * through FindNode, while Add and Copy insert through AppendOwned, which grows the table before
 * linking. Values that name nested lists or maps carry marks, which are let go before the value is
 * freed. The functions at the end reach maps and queues by handle through their pools.
 */
#include "data/ds_map.h"

#include <algorithm>
#include <cstring>

#include "data/ds_list.h"
#include "data/ds_pool.h"
#include "foundation/digest.h"

namespace {

// The key test of FindNext and FindPrevious: same kind, exact reals, byte-equal texts.
bool KeysMatch(const VMValue* a, const VMValue* b) {
    int kind = VMValue_Kind(*a);
    if (kind != VMValue_Kind(*b)) return false;
    switch (kind) {
    case VALUE_REAL:
        // A NaN key equals nothing, itself included, so stepping on from one ends the walk.
        return a->val == b->val;
    case VALUE_STRING:
        // strcmp needs two real texts; a null text matches only another null one.
        if (!a->str || !b->str) return a->str == b->str;
        return std::strcmp(a->str, b->str) == 0;
    case VALUE_INT32:
    case VALUE_PTR:
        return a->v32 == b->v32;
    case VALUE_UNDEFINED:
        return true;
    default:
        return a->v64 == b->v64;
    }
}

} // namespace

// Text is hashed by content, with null hashing like "". Every other kind hashes its eight raw
// bytes, so 0 and -0 get different hashes, and FindNode treats them as two keys because it wants
// equal hashes first.
uint32_t DsMap_KeyHash(const VMValue* key) {
    if (key->kind == VALUE_STRING) return Crc32_String(key->str ? key->str : "");
    return Crc32_Buffer(&key->v64, 8);
}

namespace {

constexpr uint32_t kFirstTableSize = 8;

// 5 gives 8 and 100 gives 128, while 0 and 1 both give 1. The bucket cap of 1 << 20 keeps the
// shift far from overflowing.
uint32_t RoundUpPow2(uint32_t n) {
    uint32_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

} // namespace

CDS_Map::CDS_Map() : m_mask(kDefaultBuckets - 1) {}

CDS_Map::~CDS_Map() {
    Clear();
    MemoryManager::Free(m_table);
}

// Entries are let go with kKeep, so nested structures outlive them. The mask is n - 1 even when n
// is no power of two: 100 gives 99, binary 1100011, so only the 16 bucket numbers made from those
// four bits are ever used.
void CDS_Map::InitSized(int n) {
    if (n < 1) n = kDefaultBuckets;
    if (n > kMaxBuckets) n = kMaxBuckets;
    FreeEntries(DsLetGo::kKeep);
    MemoryManager::Free(m_table);
    m_table = nullptr;
    m_tableSize = 0;
    m_mask = static_cast<uint32_t>(n - 1);
}

// Doubles the table (first use: makes it) while the entries outnumber its slots. Each slot's chain is
// walked oldest first and split in order, so every bucket keeps its entries oldest first.
void CDS_Map::Grow() {
    // At this size each bucket has a slot to itself, so growing further would separate nothing.
    const uint32_t limit = RoundUpPow2(m_mask + 1);
    // AppendOwned counts the new entry before calling, so 8 slots last through eight entries and
    // the ninth doubles them to 16.
    if (m_table && (m_tableSize >= limit || static_cast<uint32_t>(m_count) <= m_tableSize)) return;
    const uint32_t size = m_table ? m_tableSize * 2 : std::min(kFirstTableSize, limit);
    auto* table = static_cast<HashBucket<DsMapEntry>*>(QV_ALLOC(sizeof(HashBucket<DsMapEntry>) * size, true));
    for (uint32_t i = 0; i < m_tableSize; ++i) {
        for (Node *n = m_table[i].first, *next; n; n = next) {
            // Linking n into its new chain changes its next pointer, so the rest of the old chain
            // is saved first.
            next = n->next;
            // Slot 3 of 8 splits into slots 3 and 11 of 16. A bucket's entries all come from one
            // old slot, so their relative order survives.
            HashBucket_LinkLast(table[BucketOf(n) & (size - 1)], n);
        }
    }
    MemoryManager::Free(m_table);
    m_table = table;
    m_tableSize = size;
}

// A slot may chain several buckets: with 8 slots, buckets 3, 11 and 19 share slot 3, so each
// node's bucket is tested. The table must exist.
CDS_Map::Node* CDS_Map::FirstIn(uint32_t bucket) const {
    for (Node* n = SlotOf(bucket).first; n; n = n->next)
        if (BucketOf(n) == bucket) return n;
    return nullptr;
}

CDS_Map::Node* CDS_Map::LastIn(uint32_t bucket) const {
    for (Node* n = SlotOf(bucket).last; n; n = n->prev)
        if (BucketOf(n) == bucket) return n;
    return nullptr;
}

CDS_Map::Node* CDS_Map::First() const {
    // This also covers a map with no table yet, which FirstIn could not index.
    if (!m_count) return nullptr;
    for (uint32_t i = 0; i <= m_mask; ++i)
        if (Node* n = FirstIn(i)) return n;
    return nullptr;
}

// The next entry in iteration order: the next of its bucket, else the first of a later bucket.
CDS_Map::Node* CDS_Map::After(const Node* n) const {
    const uint32_t bucket = BucketOf(n);
    for (Node* m = n->next; m; m = m->next)
        if (BucketOf(m) == bucket) return m;
    for (uint32_t i = bucket + 1; i <= m_mask; ++i)
        if (Node* m = FirstIn(i)) return m;
    return nullptr;
}

CDS_Map::Node* CDS_Map::Before(const Node* n) const {
    const uint32_t bucket = BucketOf(n);
    for (Node* m = n->prev; m; m = m->prev)
        if (BucketOf(m) == bucket) return m;
    // The test runs before the decrement, so the unsigned index visits bucket - 1 down to 0 and
    // the loop is skipped for bucket 0.
    for (uint32_t i = bucket; i-- > 0;)
        if (Node* m = LastIn(i)) return m;
    return nullptr;
}

// The full 32-bit hash is compared before the values, which rejects most neighbours in the slot
// cheaply; ValuesEqual then settles keys that share a CRC.
CDS_Map::Node* CDS_Map::FindNode(const VMValue* key) const {
    if (!m_table) return nullptr;
    uint32_t hash = DsMap_KeyHash(key);
    for (Node* n = SlotOf(hash & m_mask).first; n; n = n->next)
        if (static_cast<uint32_t>(n->key) == hash && ValuesEqual(&n->value->key, key)) return n;
    return nullptr;
}

DsMapEntry* CDS_Map::FindValue(const VMValue* key) const {
    Node* n = FindNode(key);
    return n ? n->value : nullptr;
}

void CDS_Map::AppendOwned(const VMValue& key, const VMValue& value) {
    auto* entry = static_cast<DsMapEntry*>(QV_ALLOC(sizeof(DsMapEntry), true));
    entry->key = key;
    entry->value = value;
    auto* node = static_cast<Node*>(QV_ALLOC(sizeof(Node), true));
    node->key = static_cast<int32_t>(DsMap_KeyHash(&entry->key));
    node->value = entry;
    // Count, grow, then link: Grow decides by the new count, and the slot is only valid once the
    // table has been made or resized.
    ++m_count;
    Grow();
    HashBucket_LinkLast(SlotOf(BucketOf(node)), node);
}

bool CDS_Map::Add(const VMValue* key, const VMValue* value) {
    if (FindNode(key)) return false;
    VMValue k = MakeUndefined(), v = MakeUndefined();
    CopyValue(&k, key);
    CopyValue(&v, value);
    DS_TakeIn(&k);
    DS_TakeIn(&v);
    AppendOwned(k, v);
    return true;
}

// With oldValue given, it receives the replaced value, or the new value when the key was absent.
// It is freed first, so it must come in initialised, and it is filled before the cell is
// overwritten.
void CDS_Map::Set(const VMValue* key, const VMValue* value, VMValue* oldValue) {
    Node* n = FindNode(key);
    if (oldValue) {
        FreeValue(oldValue);
        CopyValue(oldValue, n ? &n->value->value : value);
    }
    if (!n) {
        Add(key, value);
        return;
    }
    // The stored key is replaced too. FindNode matched on the hash, so the node's hash and place
    // in the chain stay right.
    DS_StoreCell(&n->value->key, key, Holder());
    DS_StoreCell(&n->value->value, value, Holder());
}

// Answers whether the key was already there; an absent key is added and gives false. Unlike Set,
// the stored key stays as it was.
bool CDS_Map::Replace(const VMValue* key, const VMValue* value) {
    Node* n = FindNode(key);
    if (!n) {
        Add(key, value);
        return false;
    }
    DS_StoreCell(&n->value->value, value, Holder());
    return true;
}

// Two keys may share a CRC: unlink this very node.
void CDS_Map::Unlink(Node* node) {
    // The neighbours may belong to other buckets of the same slot. Only the node is freed; the
    // entry stays with the caller.
    HashBucket<DsMapEntry>& b = SlotOf(BucketOf(node));
    if (node->prev)
        node->prev->next = node->next;
    else
        b.first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        b.last = node->prev;
    MemoryManager::Free(node);
}

bool CDS_Map::Delete(const VMValue* key) {
    Node* n = FindNode(key);
    if (!n) return false;
    DsMapEntry* entry = n->value;
    Unlink(n);
    FreeValue(&entry->key);
    // kKeep drops this map's hold without destroying the nested structure, even if that was the
    // last hold. It must come before FreeValue, as the mark is read from the cell.
    if (entry->value.kind & kDsMarkMask) DS_Unmark(&entry->value, DsLetGo::kKeep, Holder());
    FreeValue(&entry->value);
    MemoryManager::Free(entry);
    --m_count;
    return true;
}

// The cursor keeps the node last given and the next slot to open. Values come in table order, and
// calls after the end keep giving null.
VMValue* CDS_Map::NextValue(ValueCursor* cursor) const {
    const Node* n = cursor->node ? static_cast<const Node*>(cursor->node)->next : nullptr;
    while (!n && cursor->slot < m_tableSize) n = m_table[cursor->slot++].first;
    cursor->node = n;
    return n ? &n->value->value : nullptr;
}

VMValue* CDS_Map::FindFirst() const {
    Node* n = First();
    return n ? &n->value->key : nullptr;
}

VMValue* CDS_Map::FindLast() const {
    if (!m_count) return nullptr;
    for (uint32_t i = m_mask + 1; i-- > 0;)
        if (Node* n = LastIn(i)) return &n->value->key;
    return nullptr;
}

// The first node in iteration order whose key matches. Only a real 0 (which equals -0 with other bytes)
// or a key of another kind can match outside its own bucket; the rest are looked up in their bucket.
CDS_Map::Node* CDS_Map::FindMatch(const VMValue* key) const {
    if (!m_table) return nullptr;
    bool bucketOnly = key->kind == VALUE_STRING || (key->kind == VALUE_REAL && key->val != 0);
    if (bucketOnly) {
        // Keys that match here have the same hashed bytes, so they share a bucket.
        const uint32_t bucket = DsMap_KeyHash(key) & m_mask;
        for (Node* n = SlotOf(bucket).first; n; n = n->next)
            if (BucketOf(n) == bucket && KeysMatch(&n->value->key, key)) return n;
        return nullptr;
    }
    for (Node* n = First(); n; n = After(n))
        if (KeysMatch(&n->value->key, key)) return n;
    return nullptr;
}

// Answers null both for a key that is not found and for the last one. The result points at the key
// inside the map, not at a copy.
VMValue* CDS_Map::FindNext(const VMValue* key) const {
    Node* n = FindMatch(key);
    n = n ? After(n) : nullptr;
    return n ? &n->value->key : nullptr;
}

VMValue* CDS_Map::FindPrevious(const VMValue* key) const {
    Node* n = FindMatch(key);
    n = n ? Before(n) : nullptr;
    return n ? &n->value->key : nullptr;
}

// Add makes its own copies, so both temporaries are freed whether or not the key was new.
bool CDS_Map::AddKeyValue(const char* key, double real, const char* text) {
    VMValue k = MakeString(key);
    VMValue v = text ? MakeString(text) : MakeReal(real);
    bool added = Add(&k, &v);
    FreeValue(&k);
    FreeValue(&v);
    return added;
}

std::vector<CDS_Map::Node*> CDS_Map::NodesInOrder() const {
    std::vector<Node*> nodes;
    nodes.reserve(static_cast<size_t>(m_count));
    // Slot order alone is not enough: with 8 slots, buckets 0 and 8 are both collected before
    // bucket 1.
    for (uint32_t i = 0; i < m_tableSize; ++i)
        for (Node* n = m_table[i].first; n; n = n->next) nodes.push_back(n);
    // A table slot holds its buckets' entries oldest first: a stable sort by bucket is the order.
    std::stable_sort(nodes.begin(), nodes.end(), [this](const Node* a, const Node* b) { return BucketOf(a) < BucketOf(b); });
    return nodes;
}

// The marks argument decides whether nested structures losing their last hold are destroyed.
// Contents go in a first pass and nodes in a second, and the emptied table is kept for reuse.
void CDS_Map::FreeEntries(DsLetGo marks) {
    // In iteration order: nested structures are freed, and their handles come back, in that order. The
    // order comes from the table, in time for the entries and not for the (4,096) buckets, so a small
    // map is freed at once (a cut frees thousands of them).
    for (Node* n : NodesInOrder()) {
        DsMapEntry* entry = n->value;
        if (entry->value.kind & kDsMarkMask) DS_Unmark(&entry->value, marks, Holder());
        FreeValue(&entry->value);
        FreeValue(&entry->key);
    }
    for (uint32_t i = 0; i < m_tableSize; ++i) {
        for (Node *n = m_table[i].first, *next; n; n = next) {
            next = n->next;
            MemoryManager::Free(n->value);
            MemoryManager::Free(n);
        }
        m_table[i].first = m_table[i].last = nullptr;
    }
    m_count = 0;
}

void CDS_Map::Clear() {
    // LetGo and Drain pass over a structure that is busy, so nested destructions leading back here
    // cannot destroy this map midway.
    DsBusy busy(&m_nest.busy);
    FreeEntries(DsLetGo::kDestroy);
}

void CDS_Map::Copy(const CDS_Map* other) {
    // Copying a map onto itself would otherwise clear the source first.
    if (other == this) return;
    // As CDS_List::Copy: the old values let go as a clear's do, the copied marks take holds of their own.
    DsBusy busy(&m_nest.busy, other ? &other->m_nest.busy : nullptr);
    FreeEntries(DsLetGo::kDestroy);
    if (!other) return;
    for (Node* n = other->First(); n; n = other->After(n)) {
        VMValue k = MakeUndefined(), v = MakeUndefined();
        CopyValue(&k, &n->value->key);
        DS_TakeIn(&k);
        // The hold is booked under this map's node rather than the cell's address, so v can then
        // move into its entry.
        DS_CopyCell(&v, &n->value->value, Holder());
        AppendOwned(k, v);
    }
}

int CreateDsMap(int count, const DsMapField* fields) {
    auto* map = new CDS_Map();
    for (int i = 0; i < count; ++i) map->AddKeyValue(fields[i].key, fields[i].real, fields[i].text);
    return g_DsMapPool.Insert(map);
}

int CreateDsMap(std::initializer_list<DsMapField> fields) {
    return CreateDsMap(static_cast<int>(fields.size()), fields.begin());
}

void DsMapAddReal(int handle, const char* key, double value) {
    if (CDS_Map* map = g_DsMapPool.Get(handle)) map->AddKeyValue(key, value, nullptr);
}

void DsMapAddString(int handle, const char* key, const char* value) {
    // A null text would make AddKeyValue store the real, so it becomes an empty string.
    if (CDS_Map* map = g_DsMapPool.Get(handle)) map->AddKeyValue(key, 0, value ? value : "");
}

void DsMapAdoptString(int handle, const char* key, char* text) {
    VMValue k = MakeString(key);
    VMValue v = MakeUndefined();
    v.kind = VALUE_STRING;
    v.str = text;
    CDS_Map* map = g_DsMapPool.Get(handle);
    // Once appended, the map owns both k and v, so the early return must skip the frees below.
    if (map && !map->Exists(&k)) {
        map->AppendOwned(k, v);
        return;
    }
    FreeValue(&k);
    FreeValue(&v);
}

void DsMap_Destroy(int handle) { g_DsMapPool.Destroy(handle); }

int DsQueue_Create() { return g_DsQueuePool.Insert(new CDS_Queue()); }

void DsQueue_EnqueueValues(int handle, int count, const DsQueueItem* items) {
    CDS_Queue* queue = g_DsQueuePool.Get(handle);
    if (!queue) return;
    for (int i = 0; i < count; ++i) {
        VMValue v = items[i].text ? MakeString(items[i].text) : MakeReal(items[i].real);
        queue->Enqueue(&v);
        FreeValue(&v);
    }
}

// An empty queue gives a real 0, but a handle that names no queue leaves out untouched. Otherwise
// out is freed before it is filled, so it must hold a valid value.
void DsQueue_Dequeue(int handle, VMValue* out) {
    CDS_Queue* queue = g_DsQueuePool.Get(handle);
    if (!queue) return;
    VMValue* head = queue->Dequeue();
    FreeValue(out);
    if (head)
        CopyValue(out, head);
    else
        *out = MakeReal(0);
}

int DsQueue_Size(int handle) {
    CDS_Queue* queue = g_DsQueuePool.Get(handle);
    return queue ? queue->Size() : 0;
}

void DsQueue_Clear(int handle) {
    if (CDS_Queue* queue = g_DsQueuePool.Get(handle)) queue->Clear();
}
