// Handle tables of the script data structures: a script holds an index into the table of its kind.
//
// A destroyed structure leaves a null slot that the next creation of that kind takes again; the count
// of slots ever used never shrinks. Each slot has a generation that moves on whenever the slot is
// emptied, so a DsRef (handle and generation) names one structure and never the next one in its slot.
// The tables are main-thread only: nothing here locks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

#include "foundation/memory.h"

class CDS_Stack;
class CDS_Queue;
class CDS_List;
class CDS_Map;
class CDS_Priority;
class CDS_Grid;

// Ends the process when a table is grown from a thread other than the main one: a worker that did so
// would race the main thread's lookups while the slot block moves.
void DsPool_CheckThread();

// One structure: its handle and its slot's generation when it was taken. Generation 0 names nothing.
struct DsRef {
    int handle = -1;
    uint32_t generation = 0;
};

// A slot whose generation reaches this is never taken again, so generations never wrap round (a mark
// keeps the generation in 31 bits of its flags word, ds_nest.h).
constexpr uint32_t kDsRetiredGeneration = 0x7FFFFFFFu;

// Free slots wait in a min-heap, so that creation takes the lowest free slot, as a scan from slot 0
// would, in logarithmic time; the table doubles when full.
template <class T> struct DsPool {
    int count = 0;
    int capacity = 0;
    T** items = nullptr;
    uint32_t* generations = nullptr; // per slot; 1 or more
    uint32_t firstGeneration = 1; // of slots made from now on: past those of the tables a Reset freed
    // Slots that were free when they went in, smallest on top; a slot that has been filled since is
    // dropped when it comes to the top. inFree says which slots are in it, so none goes in twice, and
    // the heap, grown with the table, never grows while structures are freed (a large block let go of
    // then makes the allocator sort through every small one freed before it).
    int* freeSlots = nullptr;
    int freeCount = 0;
    uint8_t* inFree = nullptr;

    bool Valid(int handle) const { return handle >= 0 && handle < count && items[handle] != nullptr; }
    T* Get(int handle) const { return Valid(handle) ? items[handle] : nullptr; }

    DsRef Ref(int handle) const { return Valid(handle) ? DsRef{handle, generations[handle]} : DsRef{}; }
    T* Get(DsRef ref) const {
        return ref.generation && Valid(ref.handle) && generations[ref.handle] == ref.generation ? items[ref.handle]
                                                                                              : nullptr;
    }

    // The lowest null slot, else a new one at the end. The slot stays free until something is stored.
    int AllocSlot() {
        DsPool_CheckThread();
        while (freeCount > 0) {
            const int top = freeSlots[0];
            if (!items[top] && generations[top] != kDsRetiredGeneration) return top;
            PopFree();
        }
        if (count >= capacity) {
            capacity = capacity < 16 ? 16 : capacity * 2;
            Grow(&items, capacity);
            Grow(&generations, capacity);
            Grow(&inFree, capacity);
            Grow(&freeSlots, capacity);
        }
        items[count] = nullptr;
        generations[count] = firstGeneration;
        inFree[count] = 0;
        PushFree(count);
        return count++;
    }

    int Insert(T* object) {
        int handle = AllocSlot();
        items[handle] = object;
        return handle;
    }

    // Deletes the structure and empties its slot; false for a handle that names nothing.
    bool Destroy(int handle) {
        if (!Valid(handle)) return false;
        T* object = items[handle];
        // Before the delete: nested destruction may look at this slot, and must find it gone.
        items[handle] = nullptr;
        if (++generations[handle] != kDsRetiredGeneration) PushFree(handle);
        delete object;
        return true;
    }
    // The same for one structure: nothing when it is gone already, whatever took its slot since.
    bool Destroy(DsRef ref) { return Get(ref) && Destroy(ref.handle); }

    // Deletes every structure and frees the table.
    void Reset() {
        for (int i = 0; i < count; ++i) Destroy(i);
        uint32_t next = firstGeneration;
        for (int i = 0; i < count; ++i)
            if (generations[i] >= next && generations[i] != kDsRetiredGeneration) next = generations[i] + 1;
        firstGeneration = next < kDsRetiredGeneration ? next : 1;
        MemoryManager::Free(items);
        MemoryManager::Free(generations);
        MemoryManager::Free(freeSlots);
        MemoryManager::Free(inFree);
        items = nullptr;
        generations = nullptr;
        freeSlots = nullptr;
        inFree = nullptr;
        count = capacity = freeCount = 0;
    }

private:
    template <class U> static void Grow(U** block, int n) {
        MemoryManager::SetLength(reinterpret_cast<void**>(block), sizeof(U) * static_cast<size_t>(n), __FILE__,
                                 __LINE__);
    }
    void PushFree(int slot) {
        if (inFree[slot]) return;
        inFree[slot] = 1;
        freeSlots[freeCount++] = slot;
        std::push_heap(freeSlots, freeSlots + freeCount, std::greater<int>());
    }
    void PopFree() {
        inFree[freeSlots[0]] = 0;
        std::pop_heap(freeSlots, freeSlots + freeCount, std::greater<int>());
        --freeCount;
    }
};

extern DsPool<CDS_Stack> g_DsStackPool;
extern DsPool<CDS_Queue> g_DsQueuePool;
extern DsPool<CDS_List> g_DsListPool;
extern DsPool<CDS_Map> g_DsMapPool;
extern DsPool<CDS_Priority> g_DsPriorityPool;
extern DsPool<CDS_Grid> g_DsGridPool;

CDS_Stack** GetDsStackPool(int* count);
CDS_Queue** GetDsQueuePool(int* count);
CDS_Priority** GetDsPriorityPool(int* count);
CDS_Grid** GetDsGridPool(int* count);

int AllocDsListSlot();
// Main thread only. A worker that builds a map hands the finished CDS_Map to the main thread, which
// stores it with g_DsMapPool.Insert (see CreateDsMap).
int AllocDsMapSlot();
int CreateDsStack();

// Destroys every structure of every kind and frees the tables (shutdown, and between tests).
void DsPools_FreeAll();
