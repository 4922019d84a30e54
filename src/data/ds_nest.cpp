#include "data/ds_nest.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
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

// Step ends so far: the stamp of every change to a mark (ds_pool.h), and of every let-go in the book.
uint64_t g_step = 1;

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
// A slot's stamp: the step its structure's marks or holds last changed in, or it died in.
uint64_t StampOf(const Pending& p) {
    const auto& pool = p.map ? g_DsMapPool.stamps : g_DsListPool.stamps;
    return p.ref.handle >= 0 && p.ref.handle < (p.map ? g_DsMapPool.count : g_DsListPool.count) ? pool[p.ref.handle] : 0;
}
// The step a live structure last gained a hold in.
uint64_t GainedIn(const Pending& p) { return p.map ? g_DsMapPool.gains[p.ref.handle] : g_DsListPool.gains[p.ref.handle]; }
void KeepStampAtStart(bool map, DsRef ref, uint64_t stamp);
template <class T> void Stamp(DsPool<T>& pool, DsRef ref) {
    const int handle = ref.handle;
    if (handle < 0 || handle >= pool.count) return;
    KeepStampAtStart(std::is_same_v<T, CDS_Map>, ref, pool.stamps[handle]);
    pool.stamps[handle] = g_step;
}
void StampHolder(DsHolder holder) {
    if (holder.map)
        Stamp(g_DsMapPool, holder.ref);
    else
        Stamp(g_DsListPool, holder.ref);
}
// Judged garbage and waiting to be freed.
template <class T> bool Doomed(const DsPool<T>& pool, DsRef ref) {
    return pool.Get(ref) && pool.doomed[ref.handle];
}
bool IsDoomed(const Pending& p) { return p.map ? Doomed(g_DsMapPool, p.ref) : Doomed(g_DsListPool, p.ref); }
void SetDoomed(const Pending& p, bool doomed) {
    (p.map ? g_DsMapPool.doomed : g_DsListPool.doomed)[p.ref.handle] = doomed ? 1 : 0;
}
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
// holder, the step it came in and whether it destroyed, whatever became of the structure.
//
// A collection starts at a step's end (its start): it takes the book and walks, a part at a time, what
// the structures a destroying let-go left alive reach through the marks, the empty marks of destroyed
// structures and the book's let-gos. The game goes on meanwhile, and the walk and the judgement are of
// the marks as they stood at the start all the same: a mark let go of since is still walked (the let-gos
// booked since, by holder), a structure destroyed since still counts with the holds it had then, and one
// that gained a hold since (a mark made since names it) is kept with all it reaches. Then it judges:
//   - rings are the strongly connected parts of the live marks (a structure alone is one only when it
//     holds itself);
//   - a ring's last let-go from outside it decides whether it was cut loose (destroyed, cleared, copied
//     into) or left to the game (deleted, replaced). A let-go that left the structure to the game
//     counts when its holder is not in the ring; a destroying one when its holder was not a member of
//     the ring as it stood, which is when the two do not reach each other in the walk (the book's lines
//     and the empty marks are the ring's lines to members it lost; a let-go of the book's last step is
//     judged over that step's lines alone, as a collection of that step alone would, and one of an
//     earlier step over every let-go of the book, which names the marks let go of after it);
//   - what is held from outside the walk, busy, gained a hold since the start, or a ring not cut loose
//     that no other ring of the walk holds (the game's) is kept with all it holds;
//   - a book of several steps is judged over the marks of its last: what changed between the step a
//     ring was cut loose in and the start (ds_pool.h's stamps, as they were at the start), in the ring
//     or anywhere it reaches that is not kept anyway, makes the ring stay (a world the game keeps
//     changing, which the ring only nests, is kept anyway and keeps no ring);
//   - the rest is garbage.
// The judgement, too, goes a part each step end, and the garbage is freed so once it is done, each
// structure answering until it goes. One that gains a hold after the start, before the judgement or
// after it, stays with what it reaches of the garbage.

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
    uint64_t step;
    bool destroying;
    bool empty; // the mark's structure was destroyed already
};

enum class EdgeKind : uint8_t {
    kMark,      // a mark of a live structure naming a live one
    kEmptyMark, // a mark naming a destroyed structure
    kLetGo,     // a destroying let-go of the book, or one of an empty mark
    kKeptLetGo, // any other let-go of the book
};

struct WalkEdge {
    uint32_t from;
    uint32_t to;
    EdgeKind kind;
    uint64_t step; // of a let-go
};

// The strongly connected parts of the walk over the edges that pass a test (Tarjan's, iterative and
// resumable): part[i] for each node, numbered in the order they are found, which puts every part after
// the parts it reaches.
struct Tarjan {
    static constexpr uint32_t kNone = UINT32_MAX;
    std::vector<uint32_t> order, low, part, stack;
    std::vector<std::pair<uint32_t, uint32_t>> calls; // node, next edge
    uint32_t counter = 0, parts = 0, start = 0;
    uint32_t popping = kNone; // the root whose part is being taken off the stack

    // Goes on until done (true) or the budget of items is spent. Node i's edges are edges[first[i]] up
    // to edges[first[i + 1]].
    template <class Keep>
    bool Run(const std::vector<uint32_t>& first, const std::vector<WalkEdge>& edges, Keep keep, int64_t& budget) {
        const uint32_t n = uint32_t(first.size() - 1);
        if (order.size() != n) order.assign(n, kNone), low.assign(n, 0), part.assign(n, kNone);
        while (budget > 0) {
            --budget;
            if (popping != kNone) {
                const uint32_t w = stack.back();
                stack.pop_back();
                part[w] = parts;
                if (w != popping) continue;
                ++parts;
                popping = kNone;
                calls.pop_back();
                if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[w]);
                continue;
            }
            if (calls.empty()) {
                while (start < n && order[start] != kNone) ++start;
                if (start == n) return true;
                order[start] = low[start] = counter++;
                stack.push_back(start);
                calls.push_back({start, first[start]});
                continue;
            }
            const uint32_t v = calls.back().first;
            const uint32_t e = calls.back().second;
            if (e < first[v + 1]) {
                ++calls.back().second;
                const WalkEdge& edge = edges[e];
                if (!keep(edge)) continue;
                const uint32_t w = edge.to;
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
                popping = v;
                continue;
            }
            calls.pop_back();
            if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[v]);
        }
        return false;
    }
};

// The judgement of a walked collection, a part at a time: its passes in order, each over the nodes, the
// edges or the batch, resumed where the last part stopped.
struct Judgement {
    enum Pass {
        kPrepare, kRings, kMembers, kLastMembers, kCount, kSort, kLast, kInside, kAnchors, kAnchorsKeep, kChanged, kRoots,
        kKeep, kGarbage, kDone
    };
    int pass = kPrepare;
    size_t at = 0;
    std::vector<Pending> structure;
    std::vector<uint8_t> live, kept;
    std::vector<uint64_t> stamp, changed, lastStep;
    std::vector<uint32_t> holds;
    Tarjan ring, member, lastMember;
    std::vector<uint32_t> partFirst, byPart, inside, work;
    std::vector<int8_t> last; // per ring: -1 no let-go from outside, 0 the last left it to the game, 1 destroyed
    std::vector<uint8_t> heldByOther;
    std::vector<uint32_t> members; // per ring: its live structures, and whether one holds itself
    std::vector<uint8_t> selfHeld;
    // Structures of the walk that gained a hold after their stamps were read: kept, with all the walk
    // found them to hold (a mark let go of since still counts: what was held then stays).
    std::vector<uint64_t> late;
};

// A collection is paid for in units of work (a structure, a mark or a booked let-go looked at, a share
// of a structure freed) out of a credit that each booked let-go and each step end adds to, up to the
// bound of one step end: a loop of let-gos pays a few units for each, a step a few thousand at most,
// and no step more than the bound.
constexpr int64_t kDefaultStepBound = 50000;
constexpr int64_t kCreditPerLetGo = 16;
constexpr int64_t kCreditPerStep = 4096;
// The judgement's passes look at nodes and edges in plain arrays: a unit pays for several.
constexpr int64_t kItemsPerUnit = 4;

struct Collector {
    std::vector<LetGoEntry> book;
    int64_t bound = kDefaultStepBound;
    int64_t credit = 0;
    bool running = false;
    // The collection under way.
    bool active = false;
    std::vector<LetGoEntry> batch;
    uint64_t lastStep = 0;                               // of the batch's let-gos
    bool oneStep = true;                                 // all of them came in that step
    std::vector<std::pair<uint64_t, uint32_t>> byHolder; // (holder, entry of batch), sorted
    uint64_t start = 0;                                  // the step it started at the end of
    // What the game changed since the start, for the marks as they stood then: the let-gos booked since
    // by holder (entries of book), how many of them let go of each live structure, what each structure
    // destroyed since held then (its holds, the step of its last gain and its stamp), and the stamps at
    // the start of the structures whose stamps moved on since.
    std::unordered_multimap<uint64_t, uint32_t> since;
    std::unordered_map<uint64_t, uint32_t> lost;
    struct Gone {
        uint32_t holds;
        uint64_t gained, stamp;
    };
    std::unordered_map<uint64_t, Gone> gone;
    std::unordered_map<uint64_t, uint64_t> stampAtStart;
    std::vector<uint64_t> nodes;
    std::unordered_map<uint64_t, uint32_t> index;
    std::vector<WalkEdge> edges;     // each node's after the last one's
    std::vector<uint32_t> firstEdge; // of each node walked, and the end
    size_t walked = 0;               // nodes below this have been walked
    Judgement judgement;
    uint32_t walk = 0; // the number of the collection under way (ds_pool.h's walks)
    // Garbage waiting to be freed, and the doomed structures that gained a hold since.
    std::vector<Pending> doomed;
    size_t freed = 0;
    std::vector<Pending> rescue;
    bool freeing = false;
};
thread_local Collector* g_collector = nullptr;

// The first change since the start of the collection under way keeps the stamp the structure had then.
void KeepStampAtStart(bool map, DsRef ref, uint64_t stamp) {
    Collector* c = g_collector;
    if (!c || !c->active || stamp > c->start || g_step <= c->start) return;
    if (const uint64_t key = KeyOf(map, ref)) c->stampAtStart.emplace(key, stamp);
}

Collector& TheCollector() {
    if (!g_collector) g_collector = new Collector();
    return *g_collector;
}

uint32_t NodeOf(Collector& c, uint64_t key) {
    auto [it, added] = c.index.emplace(key, uint32_t(c.nodes.size()));
    if (added) {
        c.nodes.push_back(key);
        // A live structure the walk reached: what it gains from now on is seen (Gain).
        const Pending p = FromKey(key);
        if (IsLive(p)) (p.map ? g_DsMapPool.walks : g_DsListPool.walks)[p.ref.handle] = c.walk;
    }
    return it->second;
}

// Each mark a live structure holds: f(key of what it names, whether that is live).
template <class F> void ForEachMark(const Pending& p, F f) {
    auto visit = [&](const VMValue& cell) {
        if (!DS_IsMarked(cell)) return;
        const bool map = (cell.kind & DsMapFlag) != 0;
        const Pending t{map, DsRef{MarkedHandle(cell), cell.flags}};
        if (const uint64_t key = KeyOf(map, t.ref)) f(key, t);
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
    if (++c.walk == 0) c.walk = 1; // 0 is no walk's
    c.batch.swap(c.book);
    c.book.clear();
    c.lastStep = 0;
    for (const LetGoEntry& e : c.batch) c.lastStep = std::max(c.lastStep, e.step);
    c.oneStep = true;
    for (const LetGoEntry& e : c.batch) {
        if (e.destroying && IsLive(FromKey(e.target))) NodeOf(c, e.target);
        c.oneStep = c.oneStep && e.step == c.lastStep;
    }
    if (c.nodes.empty()) {
        c.batch.clear();
        return false;
    }
    c.start = g_step;
    c.byHolder.reserve(c.batch.size());
    for (uint32_t i = 0; i < c.batch.size(); ++i)
        if (c.batch[i].holder) c.byHolder.push_back({c.batch[i].holder, i});
    std::sort(c.byHolder.begin(), c.byHolder.end());
    c.active = true;
    return true;
}

// Walks nodes until the work done passes bound; answers the work. A destroyed structure is followed
// through the book only. A node's edges follow each other in the walk's list.
int64_t Walk(Collector& c, int64_t bound) {
    int64_t work = 0;
    while (c.walked < c.nodes.size() && work < bound) {
        const uint32_t i = uint32_t(c.walked++);
        c.firstEdge.push_back(uint32_t(c.edges.size()));
        const uint64_t key = c.nodes[i];
        const Pending p = FromKey(key);
        ++work;
        if (IsLive(p)) {
            ForEachMark(p, [&](uint64_t target, const Pending& t) {
                ++work;
                const bool live = IsLive(t);
                c.edges.push_back({i, NodeOf(c, target), live ? EdgeKind::kMark : EdgeKind::kEmptyMark, 0});
            });
        }
        // The marks it had at the start and has let go of since (what it holds now besides was nested
        // since, and is kept: Gain).
        for (auto [at, end] = c.since.equal_range(key); at != end; ++at) {
            ++work;
            c.edges.push_back({i, NodeOf(c, c.book[at->second].target), EdgeKind::kMark, 0});
        }
        auto it = std::lower_bound(c.byHolder.begin(), c.byHolder.end(), std::make_pair(key, uint32_t(0)));
        for (; it != c.byHolder.end() && it->first == key; ++it) {
            ++work;
            const LetGoEntry& e = c.batch[it->second];
            const bool line = e.destroying || e.empty;
            c.edges.push_back({i, NodeOf(c, e.target), line ? EdgeKind::kLetGo : EdgeKind::kKeptLetGo, e.step});
        }
    }
    if (c.walked == c.nodes.size()) c.firstEdge.push_back(uint32_t(c.edges.size()));
    return work;
}

bool IsMark(const Judgement& j, const WalkEdge& e) {
    return e.kind == EdgeKind::kMark && j.live[e.from] && j.live[e.to];
}

// Keeps what the kept structures and the late ones hold, through the walk's marks; what was found to be
// garbage already goes back to the game. True when nothing is left to look at.
bool Keep(Collector& c, Judgement& j, int64_t& budget) {
    for (; !j.late.empty() && budget > 0; --budget) {
        auto it = c.index.find(j.late.back());
        j.late.pop_back();
        if (it == c.index.end() || !j.live[it->second] || j.kept[it->second]) continue;
        j.kept[it->second] = 1;
        j.work.push_back(it->second);
    }
    while (!j.work.empty() && budget > 0) {
        const uint32_t i = j.work.back();
        j.work.pop_back();
        if (IsDoomed(j.structure[i])) SetDoomed(j.structure[i], false);
        for (uint32_t e = c.firstEdge[i]; e < c.firstEdge[i + 1]; ++e, --budget) {
            const uint32_t t = c.edges[e].to;
            if (IsMark(j, c.edges[e]) && !j.kept[t]) {
                j.kept[t] = 1;
                j.work.push_back(t);
            }
        }
        --budget;
    }
    return j.work.empty() && j.late.empty();
}

// A ring whose last let-go from outside destroyed. A structure alone that does not hold itself is no
// ring: the count rule is all there is for it, and one that outlived its last holder was the game's to
// clear or copy.
bool Cuttable(const Judgement& j, uint32_t r) { return (j.members[r] > 1 || j.selfHeld[r]) && j.last[r] == 1; }

// One part of the judgement (ds_nest.cpp's opening comment), of about budget items; true when done.
bool Judge(Collector& c, Judgement& j, int64_t& budget) {
    const size_t n = c.nodes.size();
    auto isMark = [&](const WalkEdge& e) { return IsMark(j, e); };
    // The lines of a batch of one step are the marks, the empty marks and its destroying let-gos and
    // let-gos of empty marks, as at the end of that step. In a batch of several, a let-go of one step
    // may be judged over marks let go of in a later one: every let-go of the batch is a line then.
    auto memberLine = [&](const WalkEdge& e) { return e.kind != EdgeKind::kKeptLetGo || !c.oneStep; };
    while (budget > 0 && j.pass != Judgement::kDone) {
        switch (j.pass) {
        case Judgement::kPrepare:
            // Each structure as it stood at the start: alive, its holds and its stamp. One that gained a
            // hold since is kept with all it reaches; what it gains from now on Gain sees.
            if (j.at == 0) j.structure.resize(n), j.live.resize(n), j.stamp.resize(n), j.holds.resize(n);
            for (; j.at < n && budget > 0; ++j.at, --budget) {
                const uint64_t key = c.nodes[j.at];
                const Pending& p = j.structure[j.at] = FromKey(key);
                auto lost = c.lost.find(key);
                const uint32_t letGos = lost == c.lost.end() ? 0 : lost->second;
                uint64_t gained = 0;
                if (IsLive(p)) {
                    j.live[j.at] = 1;
                    j.holds[j.at] = HoldsOf(p) + letGos;
                    j.stamp[j.at] = StampOf(p);
                    gained = GainedIn(p);
                } else if (auto gone = c.gone.find(key); gone != c.gone.end()) {
                    j.live[j.at] = 1;
                    j.holds[j.at] = gone->second.holds + letGos;
                    j.stamp[j.at] = gone->second.stamp;
                    gained = gone->second.gained;
                } else {
                    j.live[j.at] = 0;
                    j.holds[j.at] = 0;
                    j.stamp[j.at] = 0;
                }
                if (auto at = c.stampAtStart.find(key); at != c.stampAtStart.end()) j.stamp[j.at] = at->second;
                if (gained > c.start) j.late.push_back(key);
            }
            break;
        case Judgement::kRings:
            if (!j.ring.Run(c.firstEdge, c.edges, isMark, budget)) continue;
            break;
        case Judgement::kMembers: // membership as the rings stood: over every line of the walk
            if (!j.member.Run(c.firstEdge, c.edges, memberLine, budget)) continue;
            break;
        case Judgement::kLastMembers: // for the batch's last step: over that step's let-gos only
            if (!c.oneStep && !j.lastMember.Run(c.firstEdge, c.edges, [&](const WalkEdge& e) {
                    return e.kind == EdgeKind::kMark || e.kind == EdgeKind::kEmptyMark ||
                           (e.kind == EdgeKind::kLetGo && e.step == c.lastStep);
                }, budget))
                continue;
            break;
        case Judgement::kCount: // the nodes by member part, parts in order; the rings' sizes
            if (j.at == 0) j.partFirst.assign(j.member.parts + 1, 0), j.members.assign(j.ring.parts, 0);
            for (; j.at < n && budget > 0; ++j.at, --budget) {
                ++j.partFirst[j.member.part[j.at] + 1];
                if (j.live[j.at]) ++j.members[j.ring.part[j.at]];
            }
            if (j.at == n)
                for (uint32_t p = 0; p < j.member.parts; ++p) j.partFirst[p + 1] += j.partFirst[p];
            break;
        case Judgement::kSort:
            if (j.at == 0) j.byPart.resize(n), j.work.assign(j.partFirst.begin(), j.partFirst.end() - 1);
            for (; j.at < n && budget > 0; ++j.at, --budget) j.byPart[j.work[j.member.part[j.at]]++] = uint32_t(j.at);
            break;
        case Judgement::kLast: // the last let-go from outside each ring, and its step
            if (j.at == 0) j.last.assign(j.ring.parts, -1), j.lastStep.assign(j.ring.parts, 0);
            for (; j.at < c.batch.size() && budget > 0; ++j.at, --budget) {
                const LetGoEntry& e = c.batch[j.at];
                auto t = c.index.find(e.target);
                if (t == c.index.end() || !j.live[t->second]) continue;
                const uint32_t r = j.ring.part[t->second];
                auto h = e.holder ? c.index.find(e.holder) : c.index.end();
                bool outside;
                if (h == c.index.end()) {
                    outside = true;
                } else if (!e.destroying) {
                    outside = !j.live[h->second] || j.ring.part[h->second] != r;
                } else {
                    const std::vector<uint32_t>& m = e.step == c.lastStep && !c.oneStep ? j.lastMember.part : j.member.part;
                    outside = m[h->second] != m[t->second];
                }
                if (outside) {
                    j.last[r] = e.destroying ? 1 : 0;
                    j.lastStep[r] = e.step;
                }
            }
            if (j.at < c.batch.size()) continue;
            break;
        case Judgement::kInside: // holds from live marks of the walk
            if (j.at == 0) j.inside.assign(n, 0), j.heldByOther.assign(j.ring.parts, 0), j.selfHeld.assign(j.ring.parts, 0);
            for (; j.at < c.edges.size() && budget > 0; ++j.at, --budget) {
                const WalkEdge& e = c.edges[j.at];
                if (!IsMark(j, e)) continue;
                ++j.inside[e.to];
                if (j.ring.part[e.from] != j.ring.part[e.to]) j.heldByOther[j.ring.part[e.to]] = 1;
                if (e.from == e.to) j.selfHeld[j.ring.part[e.to]] = 1;
            }
            if (j.at < c.edges.size()) continue;
            break;
        case Judgement::kAnchors: // what is kept whatever the rings' changes: held from outside the walk, busy, the game's
            if (j.at == 0) j.kept.assign(n, 0), j.work.clear();
            for (; j.at < n && budget > 0; ++j.at, --budget) {
                const uint32_t i = uint32_t(j.at);
                if (!j.live[i]) continue;
                const uint32_t r = j.ring.part[i];
                if (j.holds[i] > j.inside[i] || IsBusy(j.structure[i]) || (!Cuttable(j, r) && !j.heldByOther[r])) {
                    j.kept[i] = 1;
                    j.work.push_back(i);
                }
            }
            break;
        case Judgement::kAnchorsKeep: // and all they hold
            if (!Keep(c, j, budget)) continue;
            j.at = n;
            break;
        case Judgement::kChanged: // the latest change in a part, and anywhere it reaches that is not kept anyway
            if (j.at == 0) j.changed.assign(j.member.parts, 0);
            for (; j.at < n && budget > 0; ++j.at) {
                const uint32_t i = j.byPart[j.at];
                uint64_t& changed = j.changed[j.member.part[i]];
                changed = std::max(changed, j.stamp[i]);
                for (uint32_t e = c.firstEdge[i]; e < c.firstEdge[i + 1]; ++e, --budget)
                    if (memberLine(c.edges[e]) && !j.kept[c.edges[e].to]) changed = std::max(changed, j.changed[j.member.part[c.edges[e].to]]);
                --budget;
            }
            break;
        case Judgement::kRoots: // rings cut loose that changed since, and are held by no other ring of the walk
            for (; j.at < n && budget > 0; ++j.at, --budget) {
                const uint32_t i = uint32_t(j.at);
                if (!j.live[i] || j.kept[i]) continue;
                const uint32_t r = j.ring.part[i];
                if (!j.heldByOther[r] && j.changed[j.member.part[i]] > j.lastStep[r]) {
                    j.kept[i] = 1;
                    j.work.push_back(i);
                }
            }
            break;
        case Judgement::kKeep: // and all it holds
            if (!Keep(c, j, budget)) continue;
            j.at = n; // the pass is done
            break;
        case Judgement::kGarbage:
            if (!Keep(c, j, budget)) continue;
            for (; j.at < n && budget > 0 && j.late.empty(); ++j.at, --budget) {
                // One the game destroyed meanwhile is gone (and its slot may hold another by now).
                if (!j.live[j.at] || j.kept[j.at] || !IsLive(j.structure[j.at])) continue;
                SetDoomed(j.structure[j.at], true);
                c.doomed.push_back(j.structure[j.at]);
            }
            break;
        }
        // A pass that went through all it looks at hands on to the next.
        const size_t of = j.pass == Judgement::kLast ? c.batch.size() : j.pass == Judgement::kInside ? c.edges.size() : n;
        if (j.pass == Judgement::kRings || j.pass == Judgement::kMembers || j.pass == Judgement::kLastMembers || j.at >= of) {
            ++j.pass;
            j.at = 0;
        }
    }
    return j.pass == Judgement::kDone;
}

void EndCollection(Collector& c) {
    c.active = false;
    c.walked = 0;
    c.batch.clear();
    c.byHolder.clear();
    c.nodes.clear();
    c.index.clear();
    c.edges.clear();
    c.firstEdge.clear();
    c.since.clear();
    c.lost.clear();
    c.gone.clear();
    c.stampAtStart.clear();
    c.judgement = Judgement{};
}

// What freeing a structure costs, in units of the walk: about its cells.
int64_t CostOf(const Pending& p) {
    return 2 + (p.map ? g_DsMapPool.Get(p.ref)->Size() : g_DsListPool.Get(p.ref)->Size());
}

// Doomed structures that gained a hold stay, with what they reach of the garbage.
int64_t Rescue(Collector& c, int64_t bound) {
    int64_t work = 0;
    while (!c.rescue.empty() && work < bound) {
        const Pending p = c.rescue.back();
        c.rescue.pop_back();
        ++work;
        if (!IsDoomed(p)) continue;
        SetDoomed(p, false);
        ForEachMark(p, [&](uint64_t, const Pending& t) {
            ++work;
            if (IsDoomed(t)) c.rescue.push_back(t);
        });
    }
    return work;
}

int64_t FreeGarbage(Collector& c, int64_t bound) {
    int64_t work = 0;
    c.freeing = true;
    while (c.freed < c.doomed.size() && work < bound) {
        const Pending p = c.doomed[c.freed++];
        ++work;
        if (!IsDoomed(p)) continue; // destroyed by the game, or held again
        work += CostOf(p);
        SetDoomed(p, false);
        DsNest_Enter();
        DestroyOne(p);
        DsNest_Leave();
    }
    c.freeing = false;
    if (c.freed == c.doomed.size()) {
        c.doomed.clear();
        c.freed = 0;
    }
    return work;
}

// A part of the collector's work, of about bound units, at a step's end: what is to be kept of the
// garbage; the collection under way; the freeing of the garbage it found; a new collection. Answers the
// work done.
int64_t CollectStep(int64_t bound) {
    Collector& c = TheCollector();
    if (c.running) return 0;
    c.running = true;
    int64_t work = 0;
    // What the game nested again is kept before anything more is judged or freed, whole, over the marks
    // as the step left them.
    work += Rescue(c, INT64_MAX);
    while (work < bound) {
        if (c.active && c.walked < c.nodes.size()) {
            work += Walk(c, bound - work);
        } else if (c.active) {
            const int64_t given = std::min(bound - work, INT64_MAX / (2 * kItemsPerUnit)) * kItemsPerUnit;
            int64_t items = given;
            const bool done = Judge(c, c.judgement, items);
            work += (given - items + kItemsPerUnit - 1) / kItemsPerUnit;
            if (done) EndCollection(c);
        } else if (!c.doomed.empty()) {
            work += FreeGarbage(c, bound - work);
        } else if (!c.book.empty()) {
            work += int64_t(c.book.size());
            StartCollection(c);
        } else {
            break;
        }
    }
    c.running = false;
    return work;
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
// let-go is booked, for the rings, but the garbage's own of garbage: it all goes. The collector's
// freeing leaves no stamps: what it changes was held only by garbage.
template <class T> void LetGo(DsPool<T>& pool, DsRef ref, bool map, DsLetGo how, DsHolder holder) {
    const Collector* c = g_collector;
    const bool freeing = c && c->freeing;
    const bool garbage = freeing && Doomed(pool, ref);
    if (!freeing) StampHolder(holder);
    if (const uint64_t target = KeyOf(map, ref); target && !garbage) {
        Collector& col = TheCollector();
        col.book.push_back({KeyOf(holder.map, holder.ref), target, g_step, how == DsLetGo::kDestroy, !pool.Get(ref)});
        if (col.active) { // a mark as it stood at the start of the collection under way
            if (col.book.back().holder) col.since.emplace(col.book.back().holder, uint32_t(col.book.size() - 1));
            if (pool.Get(ref)) ++col.lost[target];
        }
        col.credit = std::min(col.credit + kCreditPerLetGo, col.bound);
    }
    if (!pool.Get(ref)) return;
    uint32_t& holds = pool.holds[ref.handle];
    if (holds > 0) --holds;
    if (garbage) return;
    if (!freeing) Stamp(pool, ref);
    if (how != DsLetGo::kDestroy || holds > 0 || Busy(pool, ref)) return;
    if (!g_pending) g_pending = new std::vector<Pending>();
    g_pending->push_back({map, ref});
    if (g_depth == 0) {
        DsNest_Enter();
        DsNest_Leave();
    }
}

// A hold more on the live structure ref names. A doomed one stays, with what it reaches at the step's
// end; so does one of the walk that the judgement under way has read the stamps of.
template <class T> void Gain(DsPool<T>& pool, DsRef ref, bool map) {
    ++pool.holds[ref.handle];
    Stamp(pool, ref);
    pool.gains[ref.handle] = g_step;
    Collector* c = g_collector;
    if (!c) return;
    if (c->active && c->walked == c->nodes.size() && pool.walks[ref.handle] == c->walk)
        c->judgement.late.push_back(KeyOf(map, ref)); // the garbage it finds is not all doomed yet
    else if (pool.doomed[ref.handle])
        c->rescue.push_back({map, ref});
}

template <class T> void Hold(DsPool<T>& pool, VMValue* cell, bool map) {
    const DsRef ref = pool.Ref(MarkedHandle(*cell));
    cell->flags = ref.generation; // 0 when the handle names nothing
    if (ref.generation) Gain(pool, ref, map);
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
    StampHolder(holder);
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

void DS_CopyCell(VMValue* target, const VMValue* source, DsHolder holder) {
    CopyValue(target, source);
    if (!DS_IsMarked(*source)) {
        DS_TakeIn(target);
        return;
    }
    const bool map = (source->kind & DsMapFlag) != 0;
    target->kind = VALUE_REAL | (map ? DsMapFlag : DsListFlag);
    target->flags = source->flags;
    StampHolder(holder);
    const DsRef ref{MarkedHandle(*target), target->flags};
    if (map ? Live(g_DsMapPool, *target) != nullptr : Live(g_DsListPool, *target) != nullptr) {
        if (map)
            Gain(g_DsMapPool, ref, true);
        else
            Gain(g_DsListPool, ref, false);
    }
}

void DS_StoreCell(VMValue* cell, const VMValue* value, DsHolder holder) {
    if (cell == value) return;
    if (cell->kind & kDsMarkMask) DS_Unmark(cell, DsLetGo::kKeep, holder);
    FreeValue(cell);
    CopyValue(cell, value);
    DS_TakeIn(cell);
}

void DsNest_Gone(bool map, DsRef ref, uint32_t holds, uint64_t gained) {
    Collector* c = g_collector;
    if (!c || !c->active) return;
    const uint64_t stamp = map ? g_DsMapPool.stamps[ref.handle] : g_DsListPool.stamps[ref.handle];
    if (const uint64_t key = KeyOf(map, ref)) c->gone.emplace(key, Collector::Gone{holds, gained, stamp});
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

void DsNest_StepEnd() {
    Collector* c = g_collector;
    if (c && !c->running) {
        c->credit = std::min(c->credit + kCreditPerStep, c->bound);
        if (c->credit > 0)
            c->credit = std::max(c->credit - CollectStep(c->credit), -c->bound);
        else // what the game nested again is kept over the marks of this step's end, whatever the credit
            c->credit = std::max(c->credit - Rescue(*c, INT64_MAX), -c->bound);
    }
    ++g_step; // after the step's own work: what the game does next is of the next step
}

void DsNest_CollectAll() {
    while (!DsNest_Idle()) {
        if (g_collector->running) return;
        CollectStep(INT64_MAX);
        ++g_step;
    }
}

bool DsNest_Idle() {
    const Collector* c = g_collector;
    return !c || (!c->active && c->book.empty() && c->doomed.empty() && c->rescue.empty());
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
        c->doomed.clear();
        c->freed = 0;
        c->rescue.clear();
        c->credit = 0;
    }
    if (g_pending) g_pending->clear();
}
