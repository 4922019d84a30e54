// Handle tables of the script data structures: a script holds an index into the table of its kind.
//
// A destroyed structure leaves a null slot that the next creation of that kind takes again; the count
// of slots ever used never shrinks. The tables are main-thread only: nothing here locks.
#pragma once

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

template <class T> struct DsPool {
    int count = 0;
    int capacity = 0;
    T** items = nullptr;

    bool Valid(int handle) const { return handle >= 0 && handle < count && items[handle] != nullptr; }
    T* Get(int handle) const { return Valid(handle) ? items[handle] : nullptr; }

    // The first null slot, else a new one at the end. The slot stays free until something is stored.
    int AllocSlot() {
        DsPool_CheckThread();
        for (int i = 0; i < count; ++i)
            if (!items[i]) return i;
        if (count >= capacity) {
            capacity = count + 16;
            MemoryManager::SetLength(reinterpret_cast<void**>(&items), sizeof(T*) * capacity, __FILE__,
                                     __LINE__);
        }
        items[count] = nullptr;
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
        items[handle] = nullptr; // before the delete: nested destruction may look at this slot
        delete object;
        return true;
    }

    // Deletes every structure and frees the table.
    void Reset() {
        for (int i = 0; i < count; ++i) Destroy(i);
        MemoryManager::Free(items);
        items = nullptr;
        count = capacity = 0;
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
