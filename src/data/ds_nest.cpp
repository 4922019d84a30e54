#include "data/ds_nest.h"

#include <vector>

#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"

namespace {

// Destructions waiting for the outermost span to end, oldest first, so nested structures go and their
// handles come back in the order their holders let go of them.
struct Pending {
    bool map;
    DsRef ref;
};

// Marks are made and let go of on the main thread only (the pools are its own), but a worker may build
// and free a map of plain values: its spans count on a depth and a queue of their own (never made).
thread_local std::vector<Pending>* g_pending = nullptr; // made on first use
thread_local int g_depth = 0;

int MarkedHandle(const VMValue& cell) { return Value_TruncInt32(cell.val); }

// The structure of a mark when it is live: the handle names a structure whose generation the cell keeps.
template <class T> T* Live(const DsPool<T>& pool, const VMValue& cell) {
    return pool.Get(DsRef{MarkedHandle(cell), cell.flags});
}

template <class T> bool Busy(const DsPool<T>& pool, DsRef ref) {
    const T* s = pool.Get(ref);
    return s && s->m_busy > 0;
}

void Drain() {
    if (!g_pending) return;
    // Destroying one may add more at the end; the index walks on over them.
    for (size_t i = 0; i < g_pending->size(); ++i) {
        const Pending p = (*g_pending)[i];
        if (p.map) {
            if (g_DsMapPool.Get(p.ref) && g_DsMapPool.holds[p.ref.handle] == 0 && !Busy(g_DsMapPool, p.ref))
                g_DsMapPool.Destroy(p.ref);
        } else if (g_DsListPool.Get(p.ref) && g_DsListPool.holds[p.ref.handle] == 0 && !Busy(g_DsListPool, p.ref)) {
            g_DsListPool.Destroy(p.ref);
        }
    }
    g_pending->clear();
}

// One hold less on the live structure ref names; at none, a let-go that destroys queues it.
template <class T> void LetGo(DsPool<T>& pool, DsRef ref, bool map, DsLetGo how) {
    if (!pool.Get(ref)) return;
    uint32_t& holds = pool.holds[ref.handle];
    if (holds > 0) --holds;
    if (holds > 0 || how != DsLetGo::kDestroy || Busy(pool, ref)) return;
    if (!g_pending) g_pending = new std::vector<Pending>();
    g_pending->push_back({map, ref});
    if (g_depth == 0) {
        DsNest_Enter();
        DsNest_Leave();
    }
}

template <class T> void Hold(DsPool<T>& pool, VMValue* cell) {
    const DsRef ref = pool.Ref(MarkedHandle(*cell));
    cell->flags = ref.generation; // 0 when the handle names nothing
    if (ref.generation) ++pool.holds[ref.handle];
}

} // namespace

CDS_List* DS_MarkedList(const VMValue& cell) {
    return DS_IsMarked(cell) && !(cell.kind & DsMapFlag) ? Live(g_DsListPool, cell) : nullptr;
}

CDS_Map* DS_MarkedMap(const VMValue& cell) {
    return DS_IsMarked(cell) && (cell.kind & DsMapFlag) ? Live(g_DsMapPool, cell) : nullptr;
}

void DS_Mark(VMValue* cell, uint32_t mark) {
    if (VMValue_Kind(*cell) != VALUE_REAL) return;
    DS_Unmark(cell, DsLetGo::kKeep);
    cell->kind = VALUE_REAL | mark;
    if (mark & DsMapFlag)
        Hold(g_DsMapPool, cell);
    else
        Hold(g_DsListPool, cell);
}

void DS_Unmark(VMValue* cell, DsLetGo how) {
    if (!DS_IsMarked(*cell)) {
        cell->kind &= kValueKindMask;
        return;
    }
    const DsRef ref{MarkedHandle(*cell), cell->flags};
    const bool map = (cell->kind & DsMapFlag) != 0;
    cell->kind = VALUE_REAL;
    cell->flags = 0;
    if (map)
        LetGo(g_DsMapPool, ref, true, how);
    else
        LetGo(g_DsListPool, ref, false, how);
}

void DS_CopyCell(VMValue* target, const VMValue* source) {
    CopyValue(target, source);
    if (!DS_IsMarked(*source)) {
        DS_TakeIn(target);
        return;
    }
    target->kind = VALUE_REAL | (source->kind & DsMapFlag ? DsMapFlag : DsListFlag);
    target->flags = source->flags;
    if (target->kind & DsMapFlag) {
        if (Live(g_DsMapPool, *target)) ++g_DsMapPool.holds[MarkedHandle(*target)];
    } else if (Live(g_DsListPool, *target)) {
        ++g_DsListPool.holds[MarkedHandle(*target)];
    }
}

void DS_StoreCell(VMValue* cell, const VMValue* value) {
    if (cell == value) return;
    if (cell->kind & kDsMarkMask) DS_Unmark(cell, DsLetGo::kKeep);
    FreeValue(cell);
    CopyValue(cell, value);
    DS_TakeIn(cell);
}

void DsNest_Enter() { ++g_depth; }

void DsNest_Leave() {
    if (g_depth > 1) {
        --g_depth;
        return;
    }
    Drain(); // still inside: what the destructions let go of waits in the same queue
    g_depth = 0;
}
