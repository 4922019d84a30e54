#include "data/ds_nest.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"

namespace {

// Lists and maps made so far (a worker may make a map of plain values for an event: counted too).
std::atomic<uint64_t> g_made{0};

// A holder's table of holders is kept once it has this many: a world that thousands of marks hold
// finds each of them at once.
constexpr size_t kHolderTableFrom = 16;

// ---- marks ---------------------------------------------------------------------------------------

DsRef RefOf(const VMValue& cell) { return {Value_TruncInt32(cell.val), cell.flags & ~kDsBackLink}; }

// The node of the live structure a marked cell names, or null.
DsNestNode* Named(const VMValue& cell) {
    if (cell.kind & DsMapFlag) {
        CDS_Map* m = g_DsMapPool.Get(RefOf(cell));
        return m ? &m->m_nest : nullptr;
    }
    CDS_List* l = g_DsListPool.Get(RefOf(cell));
    return l ? &l->m_nest : nullptr;
}

// A holding mark of a live structure, or null.
DsNestNode* Held(const VMValue& cell) { return DS_IsMarked(cell) && !(cell.flags & kDsBackLink) ? Named(cell) : nullptr; }

CDS_List* ListOf(const DsNestNode* n) { return static_cast<CDS_List*>(n->owner); }
CDS_Map* MapOf(const DsNestNode* n) { return static_cast<CDS_Map*>(n->owner); }

// Every cell of a structure, for changing marks in place.
template <class F> void ForEachCell(DsNestNode* n, F f) {
    if (n->IsMap()) {
        MapOf(n)->ForEachValue([&](VMValue& v) { f(v); });
    } else {
        CDS_List* l = ListOf(n);
        for (int i = 0; i < l->Size(); ++i) f(*l->FindValue(i));
    }
}

// ---- holders -------------------------------------------------------------------------------------

size_t FindHolder(const DsNestNode* t, const DsNestNode* h) {
    if (t->holderAt) {
        auto it = t->holderAt->find(const_cast<DsNestNode*>(h));
        return it == t->holderAt->end() ? t->holders.size() : it->second;
    }
    for (size_t i = 0; i < t->holders.size(); ++i)
        if (t->holders[i].first == h) return i;
    return t->holders.size();
}

void AddHolder(DsNestNode* t, DsNestNode* h) {
    ++t->holds;
    if (!h) return; // a holder outside the tables: counted only
    const size_t i = FindHolder(t, h);
    if (i < t->holders.size()) {
        ++t->holders[i].second;
        return;
    }
    t->holders.push_back({h, 1});
    if (t->holderAt) {
        t->holderAt->emplace(h, t->holders.size() - 1);
    } else if (t->holders.size() >= kHolderTableFrom) {
        t->holderAt = new std::unordered_map<DsNestNode*, size_t>();
        for (size_t k = 0; k < t->holders.size(); ++k) t->holderAt->emplace(t->holders[k].first, k);
    }
}

// Takes `count` holds of h off t (all of them for UINT32_MAX); answers how many there were.
uint32_t RemoveHolder(DsNestNode* t, DsNestNode* h, uint32_t count) {
    const size_t i = FindHolder(t, h);
    if (i == t->holders.size()) { // a hold of a holder the books do not know: the count alone
        if (count != UINT32_MAX && t->holds) --t->holds;
        return count == UINT32_MAX ? 0 : 1;
    }
    uint32_t& n = t->holders[i].second;
    const uint32_t taken = std::min(n, count);
    n -= taken;
    t->holds -= taken;
    if (n == 0) {
        if (t->holderAt) t->holderAt->erase(h);
        if (i + 1 != t->holders.size()) {
            t->holders[i] = t->holders.back();
            if (t->holderAt) (*t->holderAt)[t->holders[i].first] = i;
        }
        t->holders.pop_back();
    }
    return taken;
}

// ---- destruction -------------------------------------------------------------------------------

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

DsNestNode* NodeOf(const Pending& p) {
    if (p.map) {
        CDS_Map* m = g_DsMapPool.Get(p.ref);
        return m ? &m->m_nest : nullptr;
    }
    CDS_List* l = g_DsListPool.Get(p.ref);
    return l ? &l->m_nest : nullptr;
}

void Drain() {
    if (!g_pending) return;
    // Destroying one may add more at the end; the index walks on over them.
    for (size_t i = 0; i < g_pending->size(); ++i) {
        const Pending p = (*g_pending)[i];
        const DsNestNode* n = NodeOf(p);
        if (!n || n->holds || n->busy) continue;
        if (p.map)
            g_DsMapPool.Destroy(p.ref);
        else
            g_DsListPool.Destroy(p.ref);
    }
    g_pending->clear();
}

// A holding mark of holder let go of: at the last hold, a let-go that destroys queues the structure.
void LetGo(const VMValue& cell, DsLetGo how, DsHolder holder) {
    DsNestNode* t = Named(cell);
    if (!t) return;
    RemoveHolder(t, holder.node, 1);
    if (how != DsLetGo::kDestroy || t->holds || t->busy) return;
    if (!g_pending) g_pending = new std::vector<Pending>();
    g_pending->push_back({(cell.kind & DsMapFlag) != 0, RefOf(cell)});
    if (g_depth == 0) {
        DsNest_Enter();
        DsNest_Leave();
    }
}

// ---- loops -------------------------------------------------------------------------------------
//
// A mark from x to y closes a loop of holding marks when y reaches x through them. The structures of
// the loop (on some path from y to x) are found by two searches taken a step at a time by turns:
// forwards from y over holding marks and backwards from x over holders. Neither goes on past the other
// end (what x holds, or what holds y, could only be on the loop if holding marks looped already). When
// one side runs out, it has seen every path between the two that there is, and the loop is those of its
// structures that reach the other end over the lines it walked.

uint64_t g_search = 0; // the search under way; a node's seen[] says which search found it

struct Side {
    int d; // 0 forwards, 1 backwards
    DsNestNode* stop = nullptr; // found, but not gone on from
    std::vector<DsNestNode*> nodes;
    std::vector<std::pair<uint32_t, uint32_t>> lines; // (from, to) in the direction walked
    struct Frame {
        uint32_t node;
        uint32_t next = 0;           // a list's cell or a holder
        CDS_Map::ValueCursor cursor; // a map's cell
    };
    std::vector<Frame> stack;

    void Start(DsNestNode* from, DsNestNode* to) {
        nodes.clear();
        lines.clear();
        stack.clear();
        stop = to;
        Find(from);
    }
    uint32_t Find(DsNestNode* n) {
        if (n->seen[d] == g_search) return n->at[d];
        n->seen[d] = g_search;
        n->at[d] = uint32_t(nodes.size());
        nodes.push_back(n);
        if (n != stop) stack.push_back(Frame{n->at[d], 0, {}});
        return n->at[d];
    }
    // One cell or holder looked at; false once there is nothing left.
    bool Step() {
        if (stack.empty()) return false;
        Frame& f = stack.back();
        const uint32_t from = f.node;
        DsNestNode* n = nodes[from];
        DsNestNode* next = nullptr;
        bool end;
        if (d == 1) {
            end = f.next >= n->holders.size();
            if (!end) next = n->holders[f.next++].first;
        } else if (n->IsMap()) {
            const VMValue* v = MapOf(n)->NextValue(&f.cursor);
            end = !v;
            if (v) next = Held(*v);
        } else {
            CDS_List* l = ListOf(n);
            end = int(f.next) >= l->Size();
            if (!end) next = Held(*l->FindValue(int(f.next++)));
        }
        if (end) {
            stack.pop_back();
            return true;
        }
        if (next) lines.push_back({from, Find(next)});
        return true;
    }
};

thread_local Side g_forward{0, nullptr, {}, {}, {}};
thread_local Side g_backward{1, nullptr, {}, {}, {}};
thread_local std::vector<uint32_t> g_first, g_order, g_work;

// The structures of the loop a mark from x to y would close, marked in seen[2] (empty: none).
void FindLoop(DsNestNode* x, DsNestNode* y, std::vector<DsNestNode*>* loop) {
    loop->clear();
    ++g_search;
    g_forward.Start(y, x);
    g_backward.Start(x, y);
    Side* done = nullptr;
    while (!done) {
        if (!g_forward.Step())
            done = &g_forward;
        else if (!g_backward.Step())
            done = &g_backward;
    }
    // The far end, seen from the side that ran out; the loop is what reaches it over that side's lines
    // walked backwards from it.
    DsNestNode* end = done == &g_forward ? x : y;
    if (end->seen[done->d] != g_search) return;
    const size_t n = done->nodes.size();
    g_first.assign(n + 1, 0);
    for (const auto& l : done->lines) ++g_first[l.second + 1];
    for (size_t i = 0; i < n; ++i) g_first[i + 1] += g_first[i];
    g_order.resize(done->lines.size());
    g_work.assign(g_first.begin(), g_first.end() - 1);
    for (const auto& l : done->lines) g_order[g_work[l.second]++] = l.first;
    g_work.assign(1, end->at[done->d]);
    end->seen[2] = g_search;
    loop->push_back(end);
    while (!g_work.empty()) {
        const uint32_t v = g_work.back();
        g_work.pop_back();
        for (uint32_t k = g_first[v]; k < g_first[v + 1]; ++k) {
            DsNestNode* u = done->nodes[g_order[k]];
            if (u->seen[2] == g_search) continue;
            u->seen[2] = g_search;
            loop->push_back(u);
            g_work.push_back(g_order[k]);
        }
    }
}

bool InLoop(const DsNestNode* n) { return n->seen[2] == g_search; }

// Where the loop breaks: the oldest of its maps that a map of the loop names (by a holding mark, or the
// new mark from x to y), whose marks from the loop's maps turn back (*mapsOnly); else its oldest
// structure, whose holding marks from the loop turn back.
DsNestNode* BreakAt(const std::vector<DsNestNode*>& loop, const DsNestNode* x, DsNestNode* y, bool* mapsOnly) {
    DsNestNode* parent = x->IsMap() && y->IsMap() ? y : nullptr;
    DsNestNode* oldest = nullptr;
    for (DsNestNode* z : loop) {
        if (!oldest || z->made < oldest->made) oldest = z;
        if (!z->IsMap() || (parent && parent->made < z->made)) continue;
        for (const auto& [h, count] : z->holders)
            if (h->IsMap() && InLoop(h)) {
                parent = z;
                break;
            }
    }
    *mapsOnly = parent != nullptr;
    return parent ? parent : oldest;
}

// The loop's holding marks (of its maps only, with mapsOnly) that name o become back-links.
void TurnBack(DsNestNode* o, bool mapsOnly) {
    std::vector<DsNestNode*> in;
    for (const auto& [h, count] : o->holders)
        if (InLoop(h) && (h->IsMap() || !mapsOnly)) in.push_back(h);
    for (DsNestNode* h : in) {
        RemoveHolder(o, h, UINT32_MAX);
        ForEachCell(h, [&](VMValue& cell) {
            if (Held(cell) == o) cell.flags |= kDsBackLink;
        });
    }
}

thread_local std::vector<DsNestNode*> g_loop;

// A new mark in cell of x naming y (live): it holds unless it would close a loop, which breaks.
void Place(VMValue* cell, DsNestNode* x, DsNestNode* y) {
    cell->flags |= kDsBackLink; // unseen by the searches while they look at x
    if (!x) {                   // no holder known: it holds, and nothing is searched
        AddHolder(y, nullptr);
        cell->flags &= ~kDsBackLink;
        return;
    }
    for (;;) {
        if (x == y) return; // a loop of one
        FindLoop(x, y, &g_loop);
        if (g_loop.empty()) {
            AddHolder(y, x);
            cell->flags &= ~kDsBackLink;
            return;
        }
        bool mapsOnly = false;
        DsNestNode* o = BreakAt(g_loop, x, y, &mapsOnly);
        if (o == y && (x->IsMap() || !mapsOnly)) return; // the new mark is one of those that turn back
        TurnBack(o, mapsOnly);
    }
}

} // namespace

DsNestNode::DsNestNode(bool isMap, void* structure)
    : owner(structure), made(g_made.fetch_add(1, std::memory_order_relaxed) * 2 + (isMap ? 1 : 0)) {}

DsNestNode::~DsNestNode() { delete holderAt; }

CDS_List* DS_MarkedList(const VMValue& cell) {
    return DS_IsMarked(cell) && !(cell.kind & DsMapFlag) ? g_DsListPool.Get(RefOf(cell)) : nullptr;
}

CDS_Map* DS_MarkedMap(const VMValue& cell) {
    return DS_IsMarked(cell) && (cell.kind & DsMapFlag) ? g_DsMapPool.Get(RefOf(cell)) : nullptr;
}

void DS_Mark(VMValue* cell, uint32_t mark, DsHolder holder) {
    if (VMValue_Kind(*cell) != VALUE_REAL) return;
    DS_Unmark(cell, DsLetGo::kKeep, holder);
    cell->kind = VALUE_REAL | mark;
    const int handle = Value_TruncInt32(cell->val);
    const DsRef ref = mark & DsMapFlag ? g_DsMapPool.Ref(handle) : g_DsListPool.Ref(handle);
    cell->flags = ref.generation; // 0 when the handle names nothing
    if (DsNestNode* y = Named(*cell)) Place(cell, holder.node, y);
}

void DS_Unmark(VMValue* cell, DsLetGo how, DsHolder holder) {
    if (!DS_IsMarked(*cell)) {
        cell->kind &= kValueKindMask;
        return;
    }
    const VMValue was = *cell;
    cell->kind = VALUE_REAL;
    cell->flags = 0;
    if (!(was.flags & kDsBackLink)) LetGo(was, how, holder);
}

void DS_CopyCell(VMValue* target, const VMValue* source, DsHolder holder) {
    CopyValue(target, source);
    if (!DS_IsMarked(*source)) {
        DS_TakeIn(target);
        return;
    }
    target->kind = VALUE_REAL | (source->kind & DsMapFlag ? DsMapFlag : DsListFlag);
    target->flags = source->flags;
    if (source->flags & kDsBackLink) return; // a copy of a back-link is one
    if (DsNestNode* y = Named(*target)) Place(target, holder.node, y);
}

void DS_StoreCell(VMValue* cell, const VMValue* value, DsHolder holder) {
    if (cell == value) return;
    if (cell->kind & kDsMarkMask) DS_Unmark(cell, DsLetGo::kKeep, holder);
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
