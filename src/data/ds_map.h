// Contents of a script map: key/value entries hashed by the CRC-32 of the key.
//
// Keys and values come in without nesting marks; only DS_Mark marks a value (ds_nest.h).
//
// Iteration runs over the buckets in index order and each bucket oldest first, so the order a script
// sees depends on the keys' CRC-32 values and the bucket count, not on the order of insertion.
// The bucket count only fixes that order: the table in memory starts small and doubles with the
// entries (a bucket of the order lives in table slot index & (size - 1), oldest first), so a map
// costs what it holds and not 4,096 buckets, which a hostile JSON text of empty objects exploited.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "data/ds_nest.h"
#include "foundation/containers.h"
#include "script/value.h"

struct DsMapEntry {
    VMValue key;
    VMValue value;
};

class CDS_Map {
public:
    static constexpr int kDefaultBuckets = 4096;
    // 16 MiB of buckets: a larger count from a script would only exhaust memory.
    static constexpr int kMaxBuckets = 1 << 20;

    CDS_Map();
    ~CDS_Map();
    CDS_Map(const CDS_Map&) = delete;
    CDS_Map& operator=(const CDS_Map&) = delete;

    // n buckets (meant to be a power of two; other counts are kept, as they fix the iteration order); n
    // below 1 gives the default, n above kMaxBuckets is capped.
    void InitSized(int n);

    DsMapEntry* FindValue(const VMValue* key) const;
    bool Exists(const VMValue* key) const { return FindValue(key) != nullptr; }
    bool Add(const VMValue* key, const VMValue* value);
    void Set(const VMValue* key, const VMValue* value, VMValue* oldValue = nullptr);
    bool Replace(const VMValue* key, const VMValue* value);
    bool Delete(const VMValue* key);
    int Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }
    VMValue* FindFirst() const;
    VMValue* FindLast() const;
    VMValue* FindNext(const VMValue* key) const;
    VMValue* FindPrevious(const VMValue* key) const;
    bool AddKeyValue(const char* key, double real, const char* text);
    void Clear();
    void Copy(const CDS_Map* other);

    void Write(char** out) const;
    bool Read(const char* text);

    int BucketCount() const { return static_cast<int>(m_mask + 1); }
    // Every entry in iteration order, in time for the entries rather than the (4,096) buckets.
    template <class F> void ForEachEntry(F f) const {
        for (const Node* n : NodesInOrder()) f(*n->value);
    }
    // Every value, in no particular order (cheaper: no walk over empty buckets).
    template <class F> void ForEachValue(F f) const {
        for (uint32_t i = 0; i < m_tableSize; ++i)
            for (const Node* n = m_table[i].first; n; n = n->next) f(n->value->value);
    }
    // Appends an entry that owns key and value as they are (no copies, no duplicate check).
    void AppendOwned(const VMValue& key, const VMValue& value);

    // A walk over the values that resumes where it stopped (the map unchanged meanwhile): null at the end.
    struct ValueCursor {
        uint32_t slot = 0;
        const void* node = nullptr;
    };
    VMValue* NextValue(ValueCursor* cursor) const;

    // The marks that name it (ds_nest.h); changed through a const map too, as marks in it change.
    mutable DsNestNode m_nest{true, this};
    DsHolder Holder() const { return {&m_nest}; }

private:
    using Node = HashNode<DsMapEntry>;
    uint32_t BucketOf(const Node* n) const { return static_cast<uint32_t>(n->key) & m_mask; }
    HashBucket<DsMapEntry>& SlotOf(uint32_t bucket) const { return m_table[bucket & (m_tableSize - 1)]; }
    Node* FirstIn(uint32_t bucket) const;
    Node* LastIn(uint32_t bucket) const;
    Node* After(const Node* n) const;
    Node* Before(const Node* n) const;
    Node* First() const;
    void Grow();
    Node* FindNode(const VMValue* key) const;
    Node* FindMatch(const VMValue* key) const;
    void Unlink(Node* node);
    void FreeEntries(DsLetGo marks);
    // Every node in iteration order, found from the table.
    std::vector<Node*> NodesInOrder() const;

    uint32_t m_mask;                         // bucket count - 1: fixes the iteration order
    HashBucket<DsMapEntry>* m_table = nullptr; // null until the first entry
    uint32_t m_tableSize = 0;                // a power of two, at most the bucket count rounded up
    int m_count = 0;
};

uint32_t DsMap_KeyHash(const VMValue* key);

// One field of an asynchronous result map: the value is the text when it is not null, else the real.
struct DsMapField {
    const char* key;
    double real;
    const char* text;
};

// Builds an asynchronous result map (4096 buckets) from fields in order; a key given twice keeps its
// first value. Answers the map's handle.
// Main thread only: the handle table is not locked. A worker thread builds its CDS_Map itself
// (AddKeyValue) and the main thread stores it with g_DsMapPool.Insert when it takes the result over.
int CreateDsMap(int count, const DsMapField* fields);
int CreateDsMap(std::initializer_list<DsMapField> fields);

// Add one entry with a text key and a real or text value (copies; a present key keeps its value) to the
// map of a handle, as event maps are filled. Main thread only; a handle that names no map does nothing.
void DsMapAddReal(int handle, const char* key, double value);
void DsMapAddString(int handle, const char* key, const char* value);
// The same with a tracked text that the map takes over as its value, uncopied (a large text costs no
// second block); the text is freed when the key is present or the handle names no map.
void DsMapAdoptString(int handle, const char* key, char* text);

// Handle functions through which other subsystems reach the map and queue tables. A handle that names
// nothing does nothing (0 for the size).
void DsMap_Destroy(int handle);
int DsQueue_Create();
struct DsQueueItem {
    double real;
    const char* text; // enqueued as a string when not null, else the real is
};
void DsQueue_EnqueueValues(int handle, int count, const DsQueueItem* items);
void DsQueue_Dequeue(int handle, VMValue* out);
int DsQueue_Size(int handle);
void DsQueue_Clear(int handle);
