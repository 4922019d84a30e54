/*
 * Feeds a visitor callback the numbers found in script values, engine fields and data structure
 * cells. One Walk lives for the whole scan: each source is pushed through it, values are reduced
 * to doubles, and the doubles leave in batches. The last, partly filled batch goes out when the
 * Walk is destroyed at the end of the scan. Nothing is changed on the way, and the same number may
 * be reported many times.
 */
#include "runtime/held_numbers.h"

#include <unordered_set>
#include <vector>

#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "runtime/instance.h"
#include "runtime/room.h"
#include "runtime/room_change.h"
#include "runtime/room_table.h"
#include "runtime/run_state.h"
#include "script/variables.h"

namespace {

// The sets of seen arrays and instances last as long as the Walk, so an array shared by a global
// and an instance is walked once in a scan. The visitor is held by reference and must outlive the
// Walk, whose destructor still calls it.
class Walk {
public:
    explicit Walk(const HeldNumbersVisit& visit) : m_visit(visit) {}
    ~Walk() { Flush(); }

    // Numbers go on in batches: a walk of millions makes no call for each.
    void Number(double n) {
        m_batch[m_count++] = n;
        // Flushing as soon as the batch is full keeps m_count below kBatch between calls, so the
        // write above stays inside the array.
        if (m_count == kBatch) Flush();
    }
    void Flush() {
        // An empty batch is not sent. 1000 numbers arrive as one call of 512 and one of 488.
        if (m_count) m_visit(m_batch, m_count);
        m_count = 0;
    }

    void Value(const VMValue& v) {
        switch (VMValue_Kind(v)) {
        case VALUE_REAL:
        case VALUE_INT32:
        case VALUE_INT64:
            Number(ValueAsReal(v));
            break;
        case VALUE_ARRAY:
            // Arrays nest and are shared: each is walked once, without recursion.
            if (v.arr && m_arrays.insert(v.arr).second) m_pending.push_back(v.arr);
            // Arrays wait in m_pending instead of on the call stack, so deep nesting cannot
            // exhaust it. For [1, [2, 3]] the 1 is reported, the inner array is queued, then 2 and
            // 3 follow.
            while (!m_pending.empty()) {
                const ScriptArray* a = m_pending.back();
                m_pending.pop_back();
                for (int r = 0; r < a->rowCount; ++r)
                    for (int c = 0; c < a->rows[r].length; ++c) {
                        const VMValue& item = a->rows[r].items[c];
                        if (VMValue_Kind(item) == VALUE_ARRAY) {
                            if (item.arr && m_arrays.insert(item.arr).second) m_pending.push_back(item.arr);
                        } else {
                            // The item is not an array here, so this call goes one level deep and
                            // never enters the loop again.
                            Value(item);
                        }
                    }
            }
            break;
        default:
            break;
        }
    }
    void Cells(const VMValue* cells, int from, int to) {
        for (int i = from; cells && i < to; ++i) Value(cells[i]);
    }
    void List(const CVariableList* list) {
        if (list) list->ForEach([&](const VariableNode* node) { Value(node->value); });
    }
    void Instance(const CInstance* inst) {
        // An instance can be reached through the id table, a room's lists and the carried ones;
        // the set lets its variables through once.
        if (inst && m_instances.insert(inst).second) List(inst->variables);
    }

private:
    static constexpr size_t kBatch = 512;
    const HeldNumbersVisit& m_visit;
    double m_batch[kBatch];
    size_t m_count = 0;
    std::unordered_set<const ScriptArray*> m_arrays;
    std::vector<const ScriptArray*> m_pending;
    std::unordered_set<const CInstance*> m_instances;
};

template <class T, class F> void EachStructure(const DsPool<T>& pool, F f) {
    // Handles without a live structure give null and are skipped.
    for (int h = 0; h < pool.count; ++h)
        if (const T* s = pool.Get(h)) f(*s);
}

} // namespace

void HeldNumbers_Scan(const HeldNumbersVisit& visit) {
    Walk walk(visit);
    walk.List(Variable_Global_List());
    // The built-in variables that hold whatever number the game puts there.
    walk.Number(g_Run.score);
    walk.Number(g_Run.lives);
    walk.Number(g_Run.health);
    for (HashIterator<CInstance> it(Instance_IdTable()); !it.Done(); it.Next()) walk.Instance(it.Value());
    for (CRoom* room : Run_RoomArray()) {
        if (!room) continue;
        for (const CInstance* i = room->Active()->first; i; i = i->next) walk.Instance(i);
        for (const CInstance* i = room->Deactivated()->first; i; i = i->next) walk.Instance(i);
    }
    Run_EachCarried([&](const CInstance* inst) { walk.Instance(inst); });
    // A view names the instance it follows and the surface it draws into.
    auto views = [&](CRoom* room) {
        for (int v = 0; room && v < kRoomSlots; ++v)
            if (const RoomView* view = room->GetView(v)) {
                walk.Number(view->object);
                walk.Number(view->surfaceId);
            }
    };
    for (CRoom* room : Run_RoomArray()) views(room);
    for (int r = 0; r < Room_Count(); ++r) views(Room_Get(r));

    EachStructure(g_DsStackPool, [&](const CDS_Stack& s) { walk.Cells(s.m_store.cells, 0, s.m_count); });
    // A queue's contents run from m_head up to, but not including, m_tail; cells before the head
    // are no longer part of it.
    EachStructure(g_DsQueuePool, [&](const CDS_Queue& q) { walk.Cells(q.m_store.cells, q.m_head, q.m_tail); });
    EachStructure(g_DsListPool, [&](const CDS_List& l) { walk.Cells(l.m_store.cells, 0, l.m_count); });
    EachStructure(g_DsPriorityPool, [&](const CDS_Priority& p) {
        walk.Cells(p.m_values.cells, 0, p.m_count);
        walk.Cells(p.m_priorities.cells, 0, p.m_count);
    });
    EachStructure(g_DsGridPool, [&](const CDS_Grid& g) {
        walk.Cells(g.m_cells, 0, g.Width() * g.Height());
    });
    EachStructure(g_DsMapPool, [&](const CDS_Map& m) {
        m.ForEachEntry([&](const DsMapEntry& e) {
            walk.Value(e.key);
            walk.Value(e.value);
        });
    });
}
