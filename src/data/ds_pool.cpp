/*
 * Holds the one table per structure kind that the whole process shares, and the plain functions
 * through which other code reaches them. Creation takes a slot from a table, which then owns what
 * is stored there until it is destroyed or the tables are reset.
 */
#include "data/ds_pool.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"

// Plain aggregates with no destructor: nothing runs at process exit, the shutdown frees them.
DsPool<CDS_Stack> g_DsStackPool;
DsPool<CDS_Queue> g_DsQueuePool;
DsPool<CDS_List> g_DsListPool;
DsPool<CDS_Map> g_DsMapPool;
DsPool<CDS_Priority> g_DsPriorityPool;
DsPool<CDS_Grid> g_DsGridPool;

namespace {
// Static construction runs on the main thread.
const std::thread::id g_dsMainThread = std::this_thread::get_id();
} // namespace

// AllocSlot calls this before looking for a free slot, so creating off the main thread aborts even
// when no growth is needed.
void DsPool_CheckThread() {
    if (std::this_thread::get_id() == g_dsMainThread) return;
    std::fprintf(stderr, "Data structure table grown off the main thread\n");
    std::abort();
}

// Hands out the live block, not a copy: entries below count may be null, and the next growth or
// reset leaves the pointer stale.
CDS_Stack** GetDsStackPool(int* count) {
    *count = g_DsStackPool.count;
    return g_DsStackPool.items;
}

CDS_Queue** GetDsQueuePool(int* count) {
    *count = g_DsQueuePool.count;
    return g_DsQueuePool.items;
}

CDS_Priority** GetDsPriorityPool(int* count) {
    *count = g_DsPriorityPool.count;
    return g_DsPriorityPool.items;
}

CDS_Grid** GetDsGridPool(int* count) {
    *count = g_DsGridPool.count;
    return g_DsGridPool.items;
}

// Reserves nothing: until a list is stored there, a second call returns the same index.
int AllocDsListSlot() { return g_DsListPool.AllocSlot(); }
int AllocDsMapSlot() { return g_DsMapPool.AllocSlot(); }
int CreateDsStack() { return g_DsStackPool.Insert(new CDS_Stack()); }

void DsPools_FreeAll() {
    g_DsStackPool.Reset();
    g_DsQueuePool.Reset();
    // Lists go before maps; a list handle looked up while maps are freed finds count 0 and gets
    // null.
    g_DsListPool.Reset();
    g_DsMapPool.Reset();
    g_DsPriorityPool.Reset();
    g_DsGridPool.Reset();
}
