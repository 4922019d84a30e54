#include "data/ds_nest.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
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

bool IsLive(const Pending& p) { return p.map ? g_DsMapPool.Get(p.ref) != nullptr : g_DsListPool.Get(p.ref) != nullptr; }
uint32_t& HoldsOf(const Pending& p) { return p.map ? g_DsMapPool.holds[p.ref.handle] : g_DsListPool.holds[p.ref.handle]; }
bool IsBusy(const Pending& p) { return p.map ? Busy(g_DsMapPool, p.ref) : Busy(g_DsListPool, p.ref); }
void DestroyOne(const Pending& p) {
    if (p.map)
        g_DsMapPool.Destroy(p.ref);
    else
        g_DsListPool.Destroy(p.ref);
}

// ---- the book of let-gos and the collection that reads it -------------------------------------------
//
// A structure is named in the book by its kind, handle and generation, so a destroyed one keeps its
// name (generations never come back); 0 names none. Every let-go of a mark is booked in order, with its
// holder, whatever became of the structure. A collection takes the book and walks, once, what the
// structures that a destroying let-go left alive reach, through the marks they hold now and the ones
// let go of since the book was last taken (so a ring is judged as it stood, whatever its members did
// since). Its rings are the strongly connected parts of that walk. A let-go counts as from outside a
// ring when its holder is not in the ring; a ring whose last such let-go in the book destroyed is cut
// loose. Then, by trial: what is held from outside the walk, busy, touched since the walk began, or a
// ring that is not cut loose and that no other ring of the walk holds, is kept with all it holds; the
// rest goes.

uint64_t KeyOf(bool map, DsRef ref) {
    if (!ref.generation || ref.handle < 0) return 0;
    return (uint64_t(ref.generation) << 32) | (uint64_t(uint32_t(ref.handle)) << 1) | (map ? 1u : 0u);
}
Pending FromKey(uint64_t key) {
    return Pending{(key & 1) != 0, DsRef{int((key >> 1) & 0x7FFFFFFFu), uint32_t(key >> 32)}};
}

struct LetGoEntry {
    uint64_t holder;
    uint64_t target;
    bool destroying;
};

struct WalkNode {
    uint64_t key;
    bool touched = false;
};

struct WalkEdge {
    uint32_t from;
    uint32_t to;
    bool mark; // a mark of a live structure when walked (else a let-go of the book)
};

// A collection is paid for in units of work (a structure, a mark or a booked let-go looked at) out of a
// credit that each booked let-go and each step end adds to, up to the bound of one step end: a loop of
// let-gos pays a few units for each, a step a few thousand at most, and no step more than the bound.
constexpr int64_t kDefaultStepBound = 50000;
constexpr int64_t kCreditPerLetGo = 16;
constexpr int64_t kCreditPerStep = 4096;
constexpr size_t kLongBook = 4096; // a book this long is read before the step ends

struct Collector {
    std::vector<LetGoEntry> book;
    int64_t bound = kDefaultStepBound;
    int64_t credit = 0;
    size_t lastNodes = 0; // of the last collection: the book waits to be twice as long before the next
    bool running = false;
    // The collection under way.
    bool active = false;
    std::vector<LetGoEntry> batch;
    std::vector<std::pair<uint64_t, uint32_t>> byHolder; // (holder, entry of batch), sorted
    std::vector<WalkNode> nodes;
    std::unordered_map<uint64_t, uint32_t> index;
    std::vector<WalkEdge> edges;
    size_t walked = 0; // nodes below this have been walked
};
thread_local Collector* g_collector = nullptr;

Collector& TheCollector() {
    if (!g_collector) g_collector = new Collector();
    return *g_collector;
}

void Book(DsHolder holder, uint64_t target, bool destroying) {
    if (!target) return;
    Collector& c = TheCollector();
    c.book.push_back({KeyOf(holder.map, holder.ref), target, destroying});
    c.credit = std::min(c.credit + kCreditPerLetGo, c.bound);
}

// A structure that the collection under way has walked gained or lost a hold: it stays this time.
void Touch(bool map, DsRef ref) {
    Collector* c = g_collector;
    if (!c || !c->active) return;
    auto it = c->index.find(KeyOf(map, ref));
    if (it != c->index.end()) c->nodes[it->second].touched = true;
}

bool Booked(const Collector& c, uint64_t holder) {
    auto it = std::lower_bound(c.byHolder.begin(), c.byHolder.end(), std::make_pair(holder, uint32_t(0)));
    return it != c.byHolder.end() && it->first == holder;
}

uint32_t NodeOf(Collector& c, uint64_t key) {
    auto [it, added] = c.index.emplace(key, uint32_t(c.nodes.size()));
    if (added) c.nodes.push_back({key});
    return it->second;
}

// Each mark a live structure holds: f(key of what it names, whether that is live).
template <class F> void ForEachMark(const Pending& p, F f) {
    auto visit = [&](const VMValue& cell) {
        if (!DS_IsMarked(cell)) return;
        const bool map = (cell.kind & DsMapFlag) != 0;
        const Pending t{map, DsRef{MarkedHandle(cell), cell.flags}};
        if (const uint64_t key = KeyOf(map, t.ref)) f(key, IsLive(t));
    };
    if (p.map) {
        g_DsMapPool.Get(p.ref)->ForEachValue(visit);
    } else {
        CDS_List* list = g_DsListPool.Get(p.ref);
        for (int i = 0; i < list->Size(); ++i) visit(*list->FindValue(i));
    }
}

// Takes the book; false when nothing in it can have cut a ring loose (no destroying let-go left its
// structure alive).
bool StartCollection(Collector& c) {
    c.batch.swap(c.book);
    c.book.clear();
    for (const LetGoEntry& e : c.batch)
        if (e.destroying && IsLive(FromKey(e.target))) NodeOf(c, e.target);
    if (c.nodes.empty()) {
        c.batch.clear();
        return false;
    }
    c.byHolder.reserve(c.batch.size());
    for (uint32_t i = 0; i < c.batch.size(); ++i)
        if (c.batch[i].holder) c.byHolder.push_back({c.batch[i].holder, i});
    std::sort(c.byHolder.begin(), c.byHolder.end());
    c.active = true;
    return true;
}

// Walks nodes until the work done passes bound; answers the work. A dead structure is followed only
// through the book.
int64_t Walk(Collector& c, int64_t bound) {
    int64_t work = 0;
    while (c.walked < c.nodes.size() && work < bound) {
        const uint32_t i = uint32_t(c.walked++);
        const uint64_t key = c.nodes[i].key;
        const Pending p = FromKey(key);
        ++work;
        if (IsLive(p)) {
            ForEachMark(p, [&](uint64_t target, bool live) {
                ++work;
                if (live || Booked(c, target)) c.edges.push_back({i, NodeOf(c, target), live});
            });
        }
        auto it = std::lower_bound(c.byHolder.begin(), c.byHolder.end(), std::make_pair(key, uint32_t(0)));
        for (; it != c.byHolder.end() && it->first == key; ++it) {
            ++work;
            const uint64_t target = c.batch[it->second].target;
            if (IsLive(FromKey(target)) || Booked(c, target)) c.edges.push_back({i, NodeOf(c, target), false});
        }
    }
    return work;
}

// The walk's edges (those of the kind asked: marks only, or all) by node: node i's run from first[i]
// to first[i + 1] in to.
struct Adjacency {
    std::vector<uint32_t> first;
    std::vector<uint32_t> to;
};
Adjacency EdgesByNode(const Collector& c, bool marksOnly) {
    const size_t n = c.nodes.size();
    Adjacency a{std::vector<uint32_t>(n + 1, 0), {}};
    for (const WalkEdge& e : c.edges)
        if (e.mark || !marksOnly) ++a.first[e.from + 1];
    for (size_t i = 0; i < n; ++i) a.first[i + 1] += a.first[i];
    a.to.resize(a.first[n]);
    std::vector<uint32_t> fill(a.first.begin(), a.first.end() - 1);
    for (const WalkEdge& e : c.edges)
        if (e.mark || !marksOnly) a.to[fill[e.from]++] = e.to;
    return a;
}

// The strongly connected parts of the walk (iterative Tarjan): part[i] for each node.
std::vector<uint32_t> Rings(const Collector& c, const Adjacency& a) {
    const std::vector<uint32_t>& first = a.first;
    const std::vector<uint32_t>& to = a.to;
    const size_t n = c.nodes.size();
    constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> order(n, kNone), low(n, 0), part(n, kNone), stack;
    std::vector<std::pair<uint32_t, uint32_t>> calls; // node, next edge
    uint32_t counter = 0, parts = 0;
    for (uint32_t s = 0; s < n; ++s) {
        if (order[s] != kNone) continue;
        order[s] = low[s] = counter++;
        stack.push_back(s);
        calls.push_back({s, first[s]});
        while (!calls.empty()) {
            const uint32_t v = calls.back().first;
            const uint32_t e = calls.back().second;
            if (e < first[v + 1]) {
                ++calls.back().second;
                const uint32_t w = to[e];
                if (order[w] == kNone) {
                    order[w] = low[w] = counter++;
                    stack.push_back(w);
                    calls.push_back({w, first[w]});
                } else if (part[w] == kNone) {
                    low[v] = std::min(low[v], order[w]);
                }
                continue;
            }
            if (low[v] == order[v]) {
                uint32_t w;
                do {
                    w = stack.back();
                    stack.pop_back();
                    part[w] = parts;
                } while (w != v);
                ++parts;
            }
            calls.pop_back();
            if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[v]);
        }
    }
    return part;
}

void EndCollection(Collector& c) {
    c.lastNodes = c.nodes.size();
    c.active = false;
    c.walked = 0;
    c.batch.clear();
    c.byHolder.clear();
    c.nodes.clear();
    c.index.clear();
    c.edges.clear();
}

void FinishCollection(Collector& c) {
    const size_t n = c.nodes.size();
    const std::vector<uint32_t> part = Rings(c, EdgesByNode(c, false));
    uint32_t parts = 0;
    for (uint32_t p : part) parts = std::max(parts, p + 1);

    // The last let-go from outside each ring: -1 none, 0 kept to the game, 1 destroying.
    std::vector<int8_t> last(parts, -1);
    for (const LetGoEntry& e : c.batch) {
        auto t = c.index.find(e.target);
        if (t == c.index.end()) continue;
        auto h = c.index.find(e.holder);
        if (h == c.index.end() || part[h->second] != part[t->second]) last[part[t->second]] = e.destroying ? 1 : 0;
    }
    std::vector<Pending> structure(n);
    std::vector<uint8_t> live(n);
    for (size_t i = 0; i < n; ++i) {
        structure[i] = FromKey(c.nodes[i].key);
        live[i] = IsLive(structure[i]);
    }
    std::vector<uint32_t> inside(n, 0); // holds from live marks of the walk
    std::vector<uint8_t> heldByOther(parts, 0);
    for (const WalkEdge& e : c.edges) {
        if (!e.mark || !live[e.from] || !live[e.to]) continue;
        ++inside[e.to];
        if (part[e.from] != part[e.to]) heldByOther[part[e.to]] = 1;
    }
    std::vector<uint8_t> kept(n, 0);
    std::vector<uint32_t> work;
    for (uint32_t i = 0; i < n; ++i) {
        if (!live[i]) continue;
        const uint32_t p = part[i];
        if (HoldsOf(structure[i]) > inside[i] || c.nodes[i].touched || IsBusy(structure[i]) ||
            (last[p] != 1 && !heldByOther[p])) {
            kept[i] = 1;
            work.push_back(i);
        }
    }
    // What a kept structure holds is kept: the walk's live marks.
    const Adjacency marks = EdgesByNode(c, true);
    while (!work.empty()) {
        const uint32_t i = work.back();
        work.pop_back();
        for (uint32_t k = marks.first[i]; k < marks.first[i + 1]; ++k) {
            const uint32_t t = marks.to[k];
            if (live[t] && !kept[t]) {
                kept[t] = 1;
                work.push_back(t);
            }
        }
    }
    std::vector<Pending> garbage;
    std::vector<LetGoEntry> again; // touched members of cut-loose rings: the next collection judges them
    for (uint32_t i = 0; i < n; ++i) {
        if (!live[i]) continue;
        if (!kept[i]) garbage.push_back(structure[i]);
        else if (c.nodes[i].touched && last[part[i]] == 1) again.push_back({0, c.nodes[i].key, true});
    }
    c.book.insert(c.book.begin(), again.begin(), again.end());
    EndCollection(c);
    // Garbage lets go of garbage and of what it alone held; nothing outside it holds a garbage ring.
    for (const Pending& g : garbage) HoldsOf(g) = 0;
    DsNest_Enter();
    for (const Pending& g : garbage)
        if (IsLive(g)) DestroyOne(g);
    DsNest_Leave();
}

// One part of a collection, of about bound units of work, starting one when none is under way;
// answers the work done.
int64_t CollectStep(int64_t bound) {
    Collector& c = TheCollector();
    if (c.running) return 0;
    c.running = true;
    int64_t work = int64_t(c.book.size());
    if (c.active || StartCollection(c)) {
        work += Walk(c, bound);
        if (c.walked == c.nodes.size()) {
            work += int64_t(c.nodes.size() + c.edges.size());
            FinishCollection(c);
        }
    }
    c.running = false;
    return work;
}

// A part of a collection paid from the credit.
void CollectOnCredit() {
    Collector& c = TheCollector();
    if (c.credit > 0) c.credit -= CollectStep(c.credit);
}

void Drain() {
    if (!g_pending) return;
    // Destroying one may add more at the end; the index walks on over them.
    for (size_t i = 0; i < g_pending->size(); ++i) {
        const Pending p = (*g_pending)[i];
        if (IsLive(p) && HoldsOf(p) == 0 && !IsBusy(p)) DestroyOne(p);
    }
    g_pending->clear();
}

// One hold less on the live structure ref names; at none, a let-go that destroys queues it. Every
// let-go is booked, for the rings.
template <class T> void LetGo(DsPool<T>& pool, DsRef ref, bool map, DsLetGo how, DsHolder holder) {
    Book(holder, KeyOf(map, ref), how == DsLetGo::kDestroy);
    if (!pool.Get(ref)) return;
    Touch(map, ref);
    uint32_t& holds = pool.holds[ref.handle];
    if (holds > 0) --holds;
    if (how != DsLetGo::kDestroy || holds > 0 || Busy(pool, ref)) return;
    if (!g_pending) g_pending = new std::vector<Pending>();
    g_pending->push_back({map, ref});
    if (g_depth == 0) {
        DsNest_Enter();
        DsNest_Leave();
    }
}

template <class T> void Hold(DsPool<T>& pool, VMValue* cell, bool map) {
    const DsRef ref = pool.Ref(MarkedHandle(*cell));
    cell->flags = ref.generation; // 0 when the handle names nothing
    if (ref.generation) {
        ++pool.holds[ref.handle];
        Touch(map, ref);
    }
}

} // namespace

CDS_List* DS_MarkedList(const VMValue& cell) {
    return DS_IsMarked(cell) && !(cell.kind & DsMapFlag) ? Live(g_DsListPool, cell) : nullptr;
}

CDS_Map* DS_MarkedMap(const VMValue& cell) {
    return DS_IsMarked(cell) && (cell.kind & DsMapFlag) ? Live(g_DsMapPool, cell) : nullptr;
}

void DS_Mark(VMValue* cell, uint32_t mark, DsHolder holder) {
    if (VMValue_Kind(*cell) != VALUE_REAL) return;
    DS_Unmark(cell, DsLetGo::kKeep, holder);
    cell->kind = VALUE_REAL | mark;
    if (mark & DsMapFlag)
        Hold(g_DsMapPool, cell, true);
    else
        Hold(g_DsListPool, cell, false);
}

void DS_Unmark(VMValue* cell, DsLetGo how, DsHolder holder) {
    if (!DS_IsMarked(*cell)) {
        cell->kind &= kValueKindMask;
        return;
    }
    const DsRef ref{MarkedHandle(*cell), cell->flags};
    const bool map = (cell->kind & DsMapFlag) != 0;
    cell->kind = VALUE_REAL;
    cell->flags = 0;
    if (map)
        LetGo(g_DsMapPool, ref, true, how, holder);
    else
        LetGo(g_DsListPool, ref, false, how, holder);
}

void DS_CopyCell(VMValue* target, const VMValue* source) {
    CopyValue(target, source);
    if (!DS_IsMarked(*source)) {
        DS_TakeIn(target);
        return;
    }
    const bool map = (source->kind & DsMapFlag) != 0;
    target->kind = VALUE_REAL | (map ? DsMapFlag : DsListFlag);
    target->flags = source->flags;
    const DsRef ref{MarkedHandle(*target), target->flags};
    if (map ? Live(g_DsMapPool, *target) != nullptr : Live(g_DsListPool, *target) != nullptr) {
        ++(map ? g_DsMapPool.holds : g_DsListPool.holds)[ref.handle];
        Touch(map, ref);
    }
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
    // A long book is read before the step ends, a part at a time; the wait grows with the last
    // collection's walk, so a book of let-gos costs its walk once per as many let-gos.
    Collector* c = g_collector;
    if (c && !c->running && c->book.size() >= std::max(kLongBook, 2 * c->lastNodes)) CollectOnCredit();
}

void DsNest_StepEnd() {
    Collector* c = g_collector;
    if (!c || c->running) return;
    c->credit = std::min(c->credit + kCreditPerStep, c->bound);
    if (c->active || !c->book.empty()) CollectOnCredit();
}

void DsNest_CollectAll() {
    Collector* c = g_collector;
    while (c && !c->running && (c->active || !c->book.empty())) CollectStep(INT64_MAX);
}

int DsNest_SetStepBound(int units) {
    Collector& c = TheCollector();
    const int old = int(std::min<int64_t>(c.bound, INT32_MAX));
    c.bound = units > 0 ? units : kDefaultStepBound;
    c.credit = std::min(c.credit, c.bound);
    return old;
}

void DsNest_Reset() {
    if (Collector* c = g_collector) {
        EndCollection(*c);
        c->book.clear();
        c->lastNodes = 0;
        c->credit = 0;
    }
    if (g_pending) g_pending->clear();
}
