#include "data/ds_nest.h"

#include <unordered_map>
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
// Structures a destroying let-go left still held: where a ring may have lost its last outside hold.
thread_local std::vector<Pending>* g_ringSuspects = nullptr;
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

bool IsLive(const Pending& p) { return p.map ? g_DsMapPool.Get(p.ref) != nullptr : g_DsListPool.Get(p.ref) != nullptr; }
uint32_t HoldsOf(const Pending& p) { return p.map ? g_DsMapPool.holds[p.ref.handle] : g_DsListPool.holds[p.ref.handle]; }
bool IsBusy(const Pending& p) { return p.map ? Busy(g_DsMapPool, p.ref) : Busy(g_DsListPool, p.ref); }
void DestroyOne(const Pending& p) {
    if (p.map)
        g_DsMapPool.Destroy(p.ref);
    else
        g_DsListPool.Destroy(p.ref);
}

// The live structure each mark of a live structure names.
template <class F> void ForEachHeld(const Pending& p, F f) {
    auto visit = [&](const VMValue& cell) {
        if (!DS_IsMarked(cell)) return;
        const bool map = (cell.kind & DsMapFlag) != 0;
        const Pending t{map, DsRef{MarkedHandle(cell), cell.flags}};
        if (IsLive(t)) f(t);
    };
    if (p.map) {
        g_DsMapPool.Get(p.ref)->ForEachValue(visit);
    } else {
        CDS_List* list = g_DsListPool.Get(p.ref);
        for (int i = 0; i < list->Size(); ++i) visit(*list->FindValue(i));
    }
}

// Trial deletion over what the suspects reach: a structure of that set is kept when a mark from outside
// the set holds it, when it is busy, or when a kept one holds it; the rest only hold each other and go.
void FreeRings(const std::vector<Pending>& suspects) {
    struct Node {
        Pending p;
        uint32_t inside = 0; // holds from marks of structures in the set
        bool kept = false;
    };
    std::vector<Node> nodes;
    std::unordered_map<uint64_t, size_t> index;
    auto id = [](const Pending& p) { return (uint64_t(p.ref.handle) << 1) | (p.map ? 1u : 0u); };
    auto add = [&](const Pending& p) {
        auto [it, added] = index.emplace(id(p), nodes.size());
        if (added) nodes.push_back({p});
        return it->second;
    };
    for (const Pending& s : suspects)
        if (IsLive(s) && HoldsOf(s) > 0) add(s);
    for (size_t i = 0; i < nodes.size(); ++i) { // nodes grows while it is walked: breadth first, no stack
        const Pending p = nodes[i].p;
        ForEachHeld(p, [&](const Pending& t) { ++nodes[add(t)].inside; });
    }
    std::vector<size_t> work;
    for (size_t i = 0; i < nodes.size(); ++i)
        if (HoldsOf(nodes[i].p) > nodes[i].inside || IsBusy(nodes[i].p)) {
            nodes[i].kept = true;
            work.push_back(i);
        }
    while (!work.empty()) {
        const size_t i = work.back();
        work.pop_back();
        ForEachHeld(nodes[i].p, [&](const Pending& t) {
            const size_t j = index.at(id(t));
            if (!nodes[j].kept) {
                nodes[j].kept = true;
                work.push_back(j);
            }
        });
    }
    for (const Node& n : nodes)
        if (!n.kept && IsLive(n.p)) DestroyOne(n.p);
}

void Drain() {
    if (!g_pending) return;
    for (;;) {
        // Destroying one may add more at the end; the index walks on over them.
        for (size_t i = 0; i < g_pending->size(); ++i) {
            const Pending p = (*g_pending)[i];
            if (IsLive(p) && HoldsOf(p) == 0 && !IsBusy(p)) DestroyOne(p);
        }
        g_pending->clear();
        if (!g_ringSuspects || g_ringSuspects->empty()) break;
        std::vector<Pending> suspects;
        suspects.swap(*g_ringSuspects);
        FreeRings(suspects); // what the rings' destruction lets go of comes back to the queue
    }
}

// One hold less on the live structure ref names; at none, a let-go that destroys queues it. One that
// destroys and leaves holds may have cut a ring loose: it is looked at once the queue is empty.
template <class T> void LetGo(DsPool<T>& pool, DsRef ref, bool map, DsLetGo how) {
    if (!pool.Get(ref)) return;
    uint32_t& holds = pool.holds[ref.handle];
    if (holds > 0) --holds;
    if (how != DsLetGo::kDestroy || Busy(pool, ref)) return;
    if (!g_pending) g_pending = new std::vector<Pending>();
    if (holds > 0) {
        if (!g_ringSuspects) g_ringSuspects = new std::vector<Pending>();
        g_ringSuspects->push_back({map, ref});
    } else {
        g_pending->push_back({map, ref});
    }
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
