// The engine's own small containers. Every node, bucket array and item block is a tracked block, so
// the memory totals account for them and exhaustion ends the program instead of reaching a caller.
#pragma once

#include <cstdint>
#include <cstring>

#include "foundation/memory.h"

// What Hash::Delete and Hash::Clear do with the values they drop.
enum HashFreeMode {
    kHashKeepValue = 0,   // the caller still owns the value
    kHashDeleteValue = 1, // destroy and delete the object
    kHashFreeValue = 2,   // MemoryManager::Free the value
};

template <class T> struct HashNode {
    HashNode* prev;
    HashNode* next;
    int32_t key;
    T* value;
};

template <class T> struct HashBucket {
    HashNode<T>* first;
    HashNode<T>* last;
};

// Links a node behind the others of its bucket (tables of other keyings share it).
template <class T> void HashBucket_LinkLast(HashBucket<T>& b, HashNode<T>* node) {
    node->prev = b.last;
    node->next = nullptr;
    if (b.last)
        b.last->next = node;
    else
        b.first = node;
    b.last = node;
}

// Keyed by a 32-bit integer; the bucket count is a power of two, set at creation and changed only by
// Rehash, and a key's bucket is key & mask. Duplicate keys are allowed: each insert adds a node behind the earlier ones.
template <class T> class Hash {
public:
    explicit Hash(int bucketCount) : m_mask(bucketCount - 1), m_count(0) {
        m_buckets = static_cast<HashBucket<T>*>(QV_ALLOC(sizeof(HashBucket<T>) * bucketCount, true));
    }
    ~Hash() {
        Clear(kHashKeepValue);
        MemoryManager::Free(m_buckets);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;

    HashNode<T>* Insert(int32_t key, T* value) {
        auto* node = static_cast<HashNode<T>*>(QV_ALLOC(sizeof(HashNode<T>), true));
        node->key = key;
        node->value = value;
        HashBucket_LinkLast(m_buckets[key & m_mask], node);
        ++m_count;
        return node;
    }

    T* Find(int32_t key) const {
        for (HashNode<T>* n = m_buckets[key & m_mask].first; n; n = n->next)
            if (n->key == key) return n->value;
        return nullptr;
    }

    bool Delete(int32_t key, int freeMode) {
        HashBucket<T>& b = m_buckets[key & m_mask];
        for (HashNode<T>* n = b.first; n; n = n->next) {
            if (n->key != key) continue;
            if (n->prev)
                n->prev->next = n->next;
            else
                b.first = n->next;
            if (n->next)
                n->next->prev = n->prev;
            else
                b.last = n->prev;
            Dispose(n->value, freeMode);
            MemoryManager::Free(n);
            --m_count;
            return true;
        }
        return false;
    }

    void Clear(int freeMode) {
        for (int i = m_mask; i >= 0; --i) {
            HashNode<T>* n = m_buckets[i].first;
            while (n) {
                HashNode<T>* next = n->next;
                Dispose(n->value, freeMode);
                MemoryManager::Free(n);
                n = next;
            }
            m_buckets[i].first = m_buckets[i].last = nullptr;
        }
        m_count = 0;
    }

    // Spreads the nodes over bucketCount buckets (a power of two); nodes of one key keep their order.
    void Rehash(int bucketCount) {
        auto* buckets = static_cast<HashBucket<T>*>(QV_ALLOC(sizeof(HashBucket<T>) * bucketCount, true));
        int mask = bucketCount - 1;
        for (int i = 0; i <= m_mask; ++i) {
            for (HashNode<T>* n = m_buckets[i].first; n;) {
                HashNode<T>* next = n->next;
                HashBucket_LinkLast(buckets[n->key & mask], n);
                n = next;
            }
        }
        MemoryManager::Free(m_buckets);
        m_buckets = buckets;
        m_mask = mask;
    }

    int Count() const { return m_count; }
    int BucketCount() const { return m_mask + 1; }
    HashBucket<T>* Buckets() const { return m_buckets; }

private:
    static void Dispose(T* value, int freeMode) {
        if (freeMode == kHashDeleteValue)
            delete value;
        else if (freeMode == kHashFreeValue)
            MemoryManager::Free(value);
    }

    HashBucket<T>* m_buckets;
    int m_mask;
    int m_count;
};

// Walks a Hash by ascending bucket index, each bucket in insertion order. Past the end the index is
// -1, there is no node and the value is null.
template <class T> class HashIterator {
public:
    explicit HashIterator(const Hash<T>* hash) : m_index(0), m_node(nullptr), m_hash(hash) { Seek(); }

    T* Value() const { return m_node ? m_node->value : nullptr; }
    int32_t Key() const { return m_node ? m_node->key : 0; }
    HashNode<T>* Node() const { return m_node; }
    int Index() const { return m_index; }
    bool Done() const { return m_node == nullptr; }

    // Moves to the next node and answers its value (null at the end).
    T* Next() {
        if (!m_node) return nullptr;
        m_node = m_node->next;
        if (!m_node) {
            ++m_index;
            Seek();
        }
        return Value();
    }

private:
    // From the current index on, stops at the first non-empty bucket.
    void Seek() {
        HashBucket<T>* buckets = m_hash->Buckets();
        for (; m_index < m_hash->BucketCount(); ++m_index) {
            if (buckets[m_index].first) {
                m_node = buckets[m_index].first;
                return;
            }
        }
        m_index = -1;
        m_node = nullptr;
    }

    int m_index;
    HashNode<T>* m_node;
    const Hash<T>* m_hash;
};

// Growable list of pointers that never holds the same pointer twice.
template <class T> class List {
public:
    static constexpr int kInitialCapacity = 32;

    List() : m_capacity(kInitialCapacity), m_count(0) {
        m_items = static_cast<T**>(QV_ALLOC(sizeof(T*) * m_capacity, true));
    }
    ~List() { MemoryManager::Free(m_items); }
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    // Answers the item's index, the existing one when the item is already listed.
    int Add(T* item) {
        if (m_count == m_capacity) {
            m_capacity *= 2;
            m_items = static_cast<T**>(QV_REALLOC(m_items, sizeof(T*) * m_capacity));
        }
        for (int i = 0; i < m_count; ++i)
            if (m_items[i] == item) return i;
        m_items[m_count] = item;
        return m_count++;
    }

    // Forgets every item; the block keeps its capacity.
    void Clear() {
        std::memset(m_items, 0, sizeof(T*) * m_capacity);
        m_count = 0;
    }

    int Count() const { return m_count; }
    int Capacity() const { return m_capacity; }
    T* Get(int i) const { return (i >= 0 && i < m_count) ? m_items[i] : nullptr; }
    T** Items() const { return m_items; }

private:
    T** m_items;
    int m_capacity;
    int m_count;
};

template <class T> struct SLinkedListNode {
    SLinkedListNode* next;
    SLinkedListNode* prev;
    T* item;
};

// Doubly linked list of borrowed items; nodes are tracked blocks, items are never freed here.
template <class T> class SLinkedList {
public:
    using Node = SLinkedListNode<T>;

    SLinkedList() : m_first(nullptr), m_last(nullptr), m_count(0) {}
    ~SLinkedList() { Clear(); }
    SLinkedList(const SLinkedList&) = delete;
    SLinkedList& operator=(const SLinkedList&) = delete;

    Node* Add(T* item) {
        ++m_count;
        auto* node = static_cast<Node*>(QV_ALLOC(sizeof(Node), true));
        node->item = item;
        node->prev = m_last;
        if (m_last)
            m_last->next = node;
        else
            m_first = node;
        m_last = node;
        return node;
    }

    void Remove(Node* node) {
        if (node->prev)
            node->prev->next = node->next;
        else
            m_first = node->next;
        if (node->next)
            node->next->prev = node->prev;
        else
            m_last = node->prev;
        MemoryManager::Free(node);
        --m_count;
    }

    // Frees every node.
    void Clear() {
        for (Node* n = m_first; n;) {
            Node* next = n->next;
            MemoryManager::Free(n);
            n = next;
        }
        m_first = m_last = nullptr;
        m_count = 0;
    }

    Node* First() const { return m_first; }
    Node* Last() const { return m_last; }
    int Count() const { return m_count; }

private:
    Node* m_first;
    Node* m_last;
    int m_count;
};

struct TStringListNode {
    TStringListNode* next;
    const char* text;
};

// Singly linked list of borrowed texts: Add keeps the pointer, it does not copy the text.
class TStringList {
public:
    TStringList() : m_first(nullptr), m_last(nullptr), m_count(0) {}
    ~TStringList() { Clear(); }
    TStringList(const TStringList&) = delete;
    TStringList& operator=(const TStringList&) = delete;

    void Add(const char* text) {
        ++m_count;
        auto* node = static_cast<TStringListNode*>(QV_ALLOC(sizeof(TStringListNode), true));
        node->text = text;
        if (m_last)
            m_last->next = node;
        else
            m_first = node;
        m_last = node;
    }

    const char* Get(int i) const {
        if (i < 0) return nullptr;
        TStringListNode* n = m_first;
        for (; n && i > 0; --i) n = n->next;
        return n ? n->text : nullptr;
    }

    void Clear() {
        for (TStringListNode* n = m_first; n;) {
            TStringListNode* next = n->next;
            MemoryManager::Free(n);
            n = next;
        }
        m_first = m_last = nullptr;
        m_count = 0;
    }

    int Count() const { return m_count; }

private:
    TStringListNode* m_first;
    TStringListNode* m_last;
    int m_count;
};

// Counted arrays: {length, data}. Growing reallocates (new slots are zero); shrinking keeps the block
// and the elements past the new length untouched. They differ only in what SetLength(0) releases.
template <class E> class CountedArrayBase {
public:
    CountedArrayBase() = default;
    CountedArrayBase(const CountedArrayBase&) = delete;
    CountedArrayBase& operator=(const CountedArrayBase&) = delete;

    int Length() const { return m_length; }
    E* Data() const { return m_data; }
    E& operator[](int i) { return m_data[i]; }
    const E& operator[](int i) const { return m_data[i]; }

protected:
    void Resize(int n) {
        m_data = static_cast<E*>(QV_REALLOC(m_data, sizeof(E) * static_cast<size_t>(n)));
        m_length = n;
    }
    void Release() {
        MemoryManager::Free(m_data);
        m_data = nullptr;
        m_length = 0;
    }

    int m_length = 0;
    E* m_data = nullptr;
};

// Records held by value.
template <class T> class cARRAY_STRUCTURE : public CountedArrayBase<T> {
public:
    ~cARRAY_STRUCTURE() { SetLength(0); }
    void SetLength(int n) {
        if (n > 0)
            this->Resize(n);
        else
            this->Release();
    }
};

// Owned objects: emptying the array destroys them.
template <class T> class cARRAY_CLASS : public CountedArrayBase<T*> {
public:
    ~cARRAY_CLASS() { SetLength(0); }
    void SetLength(int n) {
        if (n == this->m_length) return;
        if (n > 0) {
            this->Resize(n);
            return;
        }
        for (int i = 0; i < this->m_length; ++i) {
            delete this->m_data[i];
            this->m_data[i] = nullptr;
        }
        this->Release();
    }
};

// Borrowed objects: emptying the array only forgets them.
template <class T> class cARRAY_CLASS_NO_DELETE : public CountedArrayBase<T*> {
public:
    ~cARRAY_CLASS_NO_DELETE() { SetLength(0); }
    void SetLength(int n) {
        if (n > 0) {
            this->Resize(n);
            return;
        }
        for (int i = 0; i < this->m_length; ++i) this->m_data[i] = nullptr;
        this->Release();
    }
};

// Tracked memory blocks: emptying the array frees those that are ours and leaves any other pointer.
template <class T> class cARRAY_MEMORY : public CountedArrayBase<T*> {
public:
    ~cARRAY_MEMORY() { SetLength(0); }
    void SetLength(int n) {
        if (n > 0) {
            this->Resize(n);
            return;
        }
        for (int i = 0; i < this->m_length; ++i) {
            void* p = const_cast<void*>(static_cast<const void*>(this->m_data[i]));
            if (MemoryManager::IsAllocated(p)) MemoryManager::Free(p);
            this->m_data[i] = nullptr;
        }
        this->Release();
    }
};
