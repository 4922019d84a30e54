/*
 * Keeps a map of script values in a chained hash table, and offers maps and queues to engine code
 * by integer handle. A CRC-32 of the key picks the bucket; adding, setting and deleting go through
 * FindNode, while stepping with FindNext and FindPrevious goes through FindMatch, which has its
 * own test of equality. Iteration follows the buckets, not the order of insertion. The map owns
 * copies of its keys and values, so these are freed before the table drops its entries. The
 * functions that look a handle up in a pool tolerate a null answer.
 */
#include "foundation/ds_map.h"

#include <cstring>

#include "foundation/digest.h"
#include "foundation/ds_list.h"
#include "foundation/ds_pool.h"

namespace {

// Freeing comes first, so storing a cell into itself would copy a value already freed; hence the
// early return.
void Store(VMValue* cell, const VMValue* value) {
    if (cell == value) return;
    FreeValue(cell);
    CopyValue(cell, value);
}

// The key test of FindNext and FindPrevious: same kind, exact reals, byte-equal texts.
bool KeysMatch(const VMValue* a, const VMValue* b) {
    int kind = VMValue_Kind(*a);
    if (kind != VMValue_Kind(*b)) return false;
    switch (kind) {
    case VALUE_REAL:
        // Real 0 matches -0 here, and a NaN key matches nothing, not even itself.
        return a->val == b->val;
    case VALUE_STRING:
        // Two null texts match, but null and "" do not, although DsMap_KeyHash gives both the same
        // hash.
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

uint32_t DsMap_KeyHash(const VMValue* key) {
    if (key->kind == VALUE_STRING) return Crc32_String(key->str ? key->str : "");
    return Crc32_Buffer(&key->v64, 8);
}

CDS_Map::CDS_Map() : m_hash(new Hash<DsMapEntry>(kDefaultBuckets)) {}

CDS_Map::~CDS_Map() {
    // Clear walks m_hash, so it must run before the table is deleted.
    Clear();
    delete m_hash;
}

// Drops the present entries and swaps in a new table. The old contents are released first, because
// the entries are reachable only through the old table.
void CDS_Map::InitSized(int n) {
    if (n < 1) n = kDefaultBuckets;
    if (n > kMaxBuckets) n = kMaxBuckets;
    FreeEntries(false);
    delete m_hash;
    m_hash = new Hash<DsMapEntry>(n);
}

HashNode<DsMapEntry>* CDS_Map::FindNode(const VMValue* key) const {
    uint32_t hash = DsMap_KeyHash(key);
    // The mask picks a bucket correctly only while the bucket count is a power of two: with 8
    // buckets, hash 13 goes to 13 & 7 = 5.
    HashBucket<DsMapEntry>& bucket =
        m_hash->Buckets()[hash & static_cast<uint32_t>(m_hash->BucketCount() - 1)];
    // The full hash must agree as well as the value, so 0 and -0, whose bytes differ, can stand as
    // two separate entries.
    for (HashNode<DsMapEntry>* n = bucket.first; n; n = n->next)
        if (static_cast<uint32_t>(n->key) == hash && ValuesEqual(&n->value->key, key)) return n;
    return nullptr;
}

DsMapEntry* CDS_Map::FindValue(const VMValue* key) const {
    HashNode<DsMapEntry>* n = FindNode(key);
    return n ? n->value : nullptr;
}

// Takes over both values bit by bit, so the caller must not free them afterwards. It does not look
// for duplicates; callers make sure the key is new.
void CDS_Map::AppendOwned(const VMValue& key, const VMValue& value) {
    auto* entry = static_cast<DsMapEntry*>(QV_ALLOC(sizeof(DsMapEntry), true));
    entry->key = key;
    entry->value = value;
    // The hash is stored signed (0xFFFFFFFF becomes -1), which is why readers cast it back to
    // unsigned before comparing or masking.
    m_hash->Insert(static_cast<int32_t>(DsMap_KeyHash(&entry->key)), entry);
    ++m_count;
}

bool CDS_Map::Add(const VMValue* key, const VMValue* value) {
    if (FindNode(key)) return false;
    VMValue k = MakeUndefined(), v = MakeUndefined();
    CopyValue(&k, key);
    CopyValue(&v, value);
    AppendOwned(k, v);
    return true;
}

void CDS_Map::Set(const VMValue* key, const VMValue* value, VMValue* oldValue) {
    HashNode<DsMapEntry>* n = FindNode(key);
    // Must happen before the old value is overwritten below. For a new key, oldValue receives the
    // new value instead.
    if (oldValue) {
        FreeValue(oldValue);
        CopyValue(oldValue, n ? &n->value->value : value);
    }
    if (!n) {
        Add(key, value);
        return;
    }
    // The new key has the same hash as the old one, so the node can stay in its bucket. Replace
    // leaves the stored key alone.
    Store(&n->value->key, key);
    Store(&n->value->value, value);
}

bool CDS_Map::Replace(const VMValue* key, const VMValue* value) {
    HashNode<DsMapEntry>* n = FindNode(key);
    if (!n) {
        Add(key, value);
        return false;
    }
    Store(&n->value->value, value);
    return true;
}

// Hash removes by key only, and two keys may share a CRC: unlink this very node.
void CDS_Map::Unlink(HashNode<DsMapEntry>* node) {
    HashBucket<DsMapEntry>& b =
        m_hash
            ->Buckets()[static_cast<uint32_t>(node->key) & static_cast<uint32_t>(m_hash->BucketCount() - 1)];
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
    HashNode<DsMapEntry>* n = FindNode(key);
    if (!n) return false;
    // Unlink frees the node but not the entry, so the entry pointer is taken beforehand.
    DsMapEntry* entry = n->value;
    Unlink(n);
    FreeValue(&entry->key);
    FreeValue(&entry->value);
    MemoryManager::Free(entry);
    --m_count;
    return true;
}

VMValue* CDS_Map::FindFirst() const {
    HashIterator<DsMapEntry> it(m_hash);
    return it.Done() ? nullptr : &it.Value()->key;
}

// Answers a pointer into the map itself, good only while that entry exists.
VMValue* CDS_Map::FindLast() const {
    HashBucket<DsMapEntry>* buckets = m_hash->Buckets();
    for (int i = m_hash->BucketCount() - 1; i >= 0; --i)
        if (buckets[i].last) return &buckets[i].last->value->key;
    return nullptr;
}

// The first node in iteration order whose key matches. Only a real 0 (which equals -0 with other bytes)
// or a key of another kind can match outside its own bucket; the rest are looked up in their bucket.
HashNode<DsMapEntry>* CDS_Map::FindMatch(const VMValue* key) const {
    bool bucketOnly = key->kind == VALUE_STRING || (key->kind == VALUE_REAL && key->val != 0);
    if (bucketOnly) {
        uint32_t hash = DsMap_KeyHash(key);
        HashBucket<DsMapEntry>& b =
            m_hash->Buckets()[hash & static_cast<uint32_t>(m_hash->BucketCount() - 1)];
        for (HashNode<DsMapEntry>* n = b.first; n; n = n->next)
            if (KeysMatch(&n->value->key, key)) return n;
        return nullptr;
    }
    for (HashIterator<DsMapEntry> it(m_hash); !it.Done(); it.Next())
        if (KeysMatch(&it.Value()->key, key)) return it.Node();
    return nullptr;
}

VMValue* CDS_Map::FindNext(const VMValue* key) const {
    HashNode<DsMapEntry>* n = FindMatch(key);
    if (!n) return nullptr;
    if (n->next) return &n->next->value->key;
    HashBucket<DsMapEntry>* buckets = m_hash->Buckets();
    int mask = m_hash->BucketCount() - 1;
    // After the end of a chain the search moves to higher buckets: from bucket 5 of 8 it tries 6,
    // then 7, and then answers null.
    for (int i = (static_cast<uint32_t>(n->key) & static_cast<uint32_t>(mask)) + 1; i <= mask; ++i)
        if (buckets[i].first) return &buckets[i].first->value->key;
    return nullptr;
}

VMValue* CDS_Map::FindPrevious(const VMValue* key) const {
    HashNode<DsMapEntry>* n = FindMatch(key);
    if (!n) return nullptr;
    if (n->prev) return &n->prev->value->key;
    HashBucket<DsMapEntry>* buckets = m_hash->Buckets();
    int mask = m_hash->BucketCount() - 1;
    // From bucket 0 this starts at -1, so the loop does not run and the answer is null.
    for (int i = static_cast<int>(static_cast<uint32_t>(n->key) & static_cast<uint32_t>(mask)) - 1; i >= 0;
         --i)
        if (buckets[i].last) return &buckets[i].last->value->key;
    return nullptr;
}

// A non-null text wins over real. Add makes its own copies, so the temporaries are freed whether
// or not the key was new.
bool CDS_Map::AddKeyValue(const char* key, double real, const char* text) {
    VMValue k = MakeString(key);
    VMValue v = text ? MakeString(text) : MakeReal(real);
    bool added = Add(&k, &v);
    FreeValue(&k);
    FreeValue(&v);
    return added;
}

void CDS_Map::FreeEntries(bool nested) {
    for (HashIterator<DsMapEntry> it(m_hash); !it.Done(); it.Next()) {
        DsMapEntry* entry = it.Value();
        if (nested)
            DS_FreeNested(&entry->value);
        else
            FreeValue(&entry->value);
        FreeValue(&entry->key);
    }
    // Comes last, since the loop above still reads the nodes and entries.
    m_hash->Clear(kHashFreeValue);
    m_count = 0;
}

void CDS_Map::Clear() {
    // Marks the time during which values go through DS_FreeNested; InitSized and Copy free values
    // plainly and leave the flag alone.
    m_clearing = true;
    FreeEntries(true);
    m_clearing = false;
}

void CDS_Map::Copy(const CDS_Map* other) {
    // Copying a map onto itself would free the source first. A null source just empties this map.
    if (other == this) return;
    FreeEntries(false);
    if (!other) return;
    for (HashIterator<DsMapEntry> it(other->m_hash); !it.Done(); it.Next()) {
        VMValue k = MakeUndefined(), v = MakeUndefined();
        CopyValue(&k, &it.Value()->key);
        CopyValue(&v, &it.Value()->value);
        // The source's keys are already distinct and this map is empty, so Add's lookup is not
        // needed.
        AppendOwned(k, v);
    }
}

// When a key is repeated in fields, the first one stays, because AddKeyValue does not overwrite.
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
    // A null value becomes "", since a null text would make AddKeyValue store the real 0.
    if (CDS_Map* map = g_DsMapPool.Get(handle)) map->AddKeyValue(key, 0, value ? value : "");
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

void DsQueue_Dequeue(int handle, VMValue* out) {
    CDS_Queue* queue = g_DsQueuePool.Get(handle);
    if (!queue) return;
    VMValue* head = queue->Dequeue();
    // The old content of out is freed, so it must hold a valid value on entry. An empty queue
    // gives real 0, while an unknown handle leaves out untouched.
    FreeValue(out);
    if (head)
        CopyValue(out, head);
    else
        *out = MakeReal(0);
}

// Answers 0 both for an empty queue and for a handle with no queue.
int DsQueue_Size(int handle) {
    CDS_Queue* queue = g_DsQueuePool.Get(handle);
    return queue ? queue->Size() : 0;
}

void DsQueue_Clear(int handle) {
    if (CDS_Queue* queue = g_DsQueuePool.Get(handle)) queue->Clear();
}
