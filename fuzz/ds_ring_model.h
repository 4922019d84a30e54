// A model of nested lists and maps and of the ring rule, and a driver that runs one sequence of
// operations (nest, delete, replace, clear, copy, destroy, step end) on the engine and on the model side
// by side. The ds_ring fuzz target reads the sequence from its input; the suite's differential test
// makes it from fixed seeds.
//
// The model keeps every structure's cells and the count of marks that hold it, and applies the count
// rule exactly as the engine must (a structure goes when its last hold is let go by a destroy, a clear
// or a copy into its holder, unless that structure is being cleared or copied at the time). At each
// step end it judges the rings by brute force:
//   - a ring is a strongly connected part of the live marks as they stand at the end of the step;
//   - the step's let-gos, in order, decide whether a ring's last holder from outside it went by
//     destroying: a keep (delete, replace) counts when its holder is not in the ring; a destroying one
//     when its holder was not a member of the ring as it stood, which is when the holder and the ring
//     do not reach each other through the marks, the empty marks of destroyed structures (kept or let
//     go of) and the step's destroying let-gos;
//   - a ring whose last outside holder went by destroying is cut loose (a structure alone that does not
//     hold itself is no ring: the count rule is all there is for it); a ring not cut loose that no
//     other ring holds is the game's; what the game's rings hold is kept, the rest is garbage.
// Two ways to check the engine against it:
//   - exact: every step end collects until nothing is left (DsNest_CollectAll); the engine must free
//     exactly the garbage, and nothing else, then and only then;
//   - spread: the engine collects a bounded part each step end; it may free only what the model judged
//     garbage at some step end (or what only such structures hold), and never a structure that a
//     structure outside the garbage holds; and once the game leaves everything alone, all the garbage
//     goes within a bound of steps.
// Between step ends only the count rule frees anything, in both ways.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bindings/ds_routines.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_nest.h"
#include "data/ds_pool.h"

namespace ds_ring {

// ---- the model ------------------------------------------------------------------------------------

struct Cell {
    bool marked = false;
    bool map = false; // the mark's kind
    int target = -1;  // the structure a mark names (alive or not)
    double num = 0;   // a plain cell's number
};

struct Node {
    bool map = false;
    bool alive = true;
    int busy = 0;
    int holds = 0;
    std::map<int, Cell> entries; // maps: key "k<n>" by n
    std::vector<Cell> cells;     // lists
    DsRef ref;                   // the engine's structure
    bool doomed = false;         // spread: judged garbage (the engine may free it)
    uint64_t doomStep = 0;
    // Garbage the game nested again by its handle (a mark made naming it, kept or let go of again),
    // or that such garbage reached when it became garbage, then or at a step's end since: the engine
    // keeps it as the game's, with all it held when its collection started.
    bool renested = false;
    std::vector<int> doomMarks; // what it held when it became garbage
    uint64_t touched = 0; // the last step the game made or let go of a mark in it, or on it but by destroying
    int64_t cutAt = -1;   // the last step a destroying let-go let go of it
    bool wasDoomed = false; // garbage once, whether nested again since or not

    template <class F> void ForEachCell(F f) const {
        for (const auto& [k, c] : entries) f(c);
        for (const Cell& c : cells) f(c);
    }
};

struct LetGo {
    int holder;
    int target;
    bool destroying;
    bool empty = false; // the mark's structure was destroyed already
};

// What the rule looks at: each structure, whether it is alive and busy, and the structures its marks
// name (alive or not, once per mark; -1 for a mark that named nothing).
struct Graph {
    std::vector<uint8_t> alive, busy;
    std::vector<std::vector<int>> marks;
};

// Strongly connected parts by mutual reach (brute force, unlike the engine): part[v] is the smallest
// structure v and it reach each other from; -1 for those left out.
inline std::vector<int> Parts(const std::vector<std::vector<int>>& edges, const std::vector<uint8_t>& in) {
    const size_t n = edges.size();
    std::vector<std::vector<uint8_t>> reach(n, std::vector<uint8_t>(n, 0));
    for (size_t a = 0; a < n; ++a) {
        if (!in[a]) continue;
        std::vector<size_t> work{a};
        reach[a][a] = 1;
        while (!work.empty()) {
            const size_t u = work.back();
            work.pop_back();
            for (int v : edges[u])
                if (!reach[a][size_t(v)]) {
                    reach[a][size_t(v)] = 1;
                    work.push_back(size_t(v));
                }
        }
    }
    std::vector<int> part(n, -1);
    for (size_t v = 0; v < n; ++v) {
        if (!in[v]) continue;
        for (size_t a = 0; a <= v; ++a)
            if (reach[a][v] && reach[v][a]) {
                part[v] = int(a);
                break;
            }
    }
    return part;
}

// The ring rule at the end of a step, over the step's let-gos in order: the structures that go.
inline std::set<int> RingGarbage(const Graph& g, const std::vector<LetGo>& book) {
    const size_t n = g.alive.size();
    auto alive = [&](int id) { return id >= 0 && g.alive[size_t(id)]; };
    std::vector<std::vector<int>> marks(n), wide(n); // live marks; every line
    for (size_t u = 0; u < n; ++u) {
        if (!g.alive[u]) continue;
        for (int t : g.marks[u]) {
            if (t < 0) continue;
            if (alive(t)) marks[u].push_back(t);
            wide[u].push_back(t); // an empty mark too
        }
    }
    // A destroying let-go, or the let-go of an empty mark, is a line of the ring as it stood.
    for (const LetGo& e : book)
        if ((e.destroying || e.empty) && e.holder >= 0 && e.target >= 0) wide[size_t(e.holder)].push_back(e.target);
    const std::vector<int> ring = Parts(marks, g.alive);
    const std::vector<int> member = Parts(wide, std::vector<uint8_t>(n, 1));

    std::map<int, int> last; // ring -> 1 its last outside let-go destroyed, 0 left it to the game
    for (const LetGo& e : book) {
        if (!alive(e.target)) continue;
        const int r = ring[size_t(e.target)];
        const bool outside = e.destroying ? e.holder < 0 || member[size_t(e.holder)] != member[size_t(e.target)]
                                          : !alive(e.holder) || ring[size_t(e.holder)] != r;
        if (outside) last[r] = e.destroying ? 1 : 0;
    }
    std::set<int> heldByOther;
    std::map<int, int> members, selfHeld; // a structure alone that does not hold itself is no ring
    for (size_t u = 0; u < n; ++u) {
        if (g.alive[u]) ++members[ring[u]];
        for (int v : marks[u]) {
            if (ring[u] != ring[size_t(v)]) heldByOther.insert(ring[size_t(v)]);
            if (size_t(v) == u) selfHeld[ring[u]] = 1;
        }
    }
    std::vector<size_t> work;
    std::vector<uint8_t> kept(n, 0);
    for (size_t v = 0; v < n; ++v) {
        if (!g.alive[v]) continue;
        const int r = ring[v];
        const bool cut = last.count(r) && last[r] == 1 && (members[r] > 1 || selfHeld.count(r));
        if (g.busy[v] || (!cut && !heldByOther.count(r))) {
            kept[v] = 1;
            work.push_back(v);
        }
    }
    while (!work.empty()) {
        const size_t u = work.back();
        work.pop_back();
        for (int v : marks[u])
            if (!kept[size_t(v)]) {
                kept[size_t(v)] = 1;
                work.push_back(size_t(v));
            }
    }
    std::set<int> garbage;
    for (size_t v = 0; v < n; ++v)
        if (g.alive[v] && !kept[v]) garbage.insert(int(v));
    return garbage;
}

class Model {
public:
    std::vector<Node> s;
    std::vector<LetGo> book; // this step's
    uint64_t step = 0;       // step ends so far

    int Make(bool map) {
        s.push_back(Node{});
        s.back().map = map;
        return static_cast<int>(s.size()) - 1;
    }
    bool Alive(int id) const { return id >= 0 && s[size_t(id)].alive; }

    // The game's operations. Each is one outermost operation of the engine: destructions its let-gos
    // call for wait until it ends, and the structures it works on are busy until then.
    void MapNest(int holder, int key, int inner, bool replace) {
        Node& h = s[size_t(holder)];
        auto it = h.entries.find(key);
        if (it != h.entries.end() && !replace) return; // the add finds the key
        if (it != h.entries.end()) Release(holder, it->second, false);
        h.touched = step;
        h.entries[key] = Hold(inner);
    }
    void ListNest(int holder, int inner) {
        s[size_t(holder)].touched = step;
        s[size_t(holder)].cells.push_back(Hold(inner));
    }
    void MapDelete(int holder, int key) {
        Node& h = s[size_t(holder)];
        auto it = h.entries.find(key);
        if (it == h.entries.end()) return;
        Release(holder, it->second, false);
        h.entries.erase(it);
    }
    void ListDelete(int holder, int index) {
        Node& h = s[size_t(holder)];
        if (index < 0 || index >= int(h.cells.size())) return;
        Release(holder, h.cells[size_t(index)], false);
        h.cells.erase(h.cells.begin() + index);
    }
    void MapReplace(int holder, int key, double num) {
        Node& h = s[size_t(holder)];
        auto it = h.entries.find(key);
        if (it != h.entries.end()) Release(holder, it->second, false);
        h.entries[key] = Cell{false, false, -1, num};
    }
    void ListReplace(int holder, int index, double num) {
        Node& h = s[size_t(holder)];
        if (index < 0 || index >= int(h.cells.size())) return;
        Release(holder, h.cells[size_t(index)], false);
        h.cells[size_t(index)] = Cell{false, false, -1, num};
    }
    void Clear(int id) {
        ++s[size_t(id)].busy;
        ++depth;
        ReleaseAll(id);
        Leave();
        --s[size_t(id)].busy;
    }
    void Copy(int target, int source) {
        if (target == source) return;
        ++s[size_t(target)].busy;
        ++s[size_t(source)].busy;
        ++depth;
        ReleaseAll(target);
        Node& t = s[size_t(target)];
        const Node& src = s[size_t(source)];
        t.entries = src.entries;
        t.cells = src.cells;
        t.ForEachCell([&](const Cell& c) {
            if (!c.marked) return;
            t.touched = step;
            if (Alive(c.target)) Renest(c.target), ++s[size_t(c.target)].holds, s[size_t(c.target)].touched = step;
        });
        Leave();
        --s[size_t(target)].busy;
        --s[size_t(source)].busy;
    }
    void Destroy(int id) {
        ++depth;
        Kill(id);
        Leave();
    }

    // The ring rule at the end of a step, on the step's book (which it empties): the garbage.
    std::set<int> Judge() {
        Graph g;
        g.alive.resize(s.size());
        g.busy.resize(s.size());
        g.marks.resize(s.size());
        for (size_t u = 0; u < s.size(); ++u) {
            g.alive[u] = s[u].alive;
            g.busy[u] = s[u].busy > 0;
            if (s[u].alive)
                s[u].ForEachCell([&](const Cell& c) {
                    if (c.marked) g.marks[u].push_back(c.target);
                });
        }
        std::set<int> garbage = RingGarbage(g, book);
        book.clear();
        return garbage;
    }

    // Spread: the step's garbage may go from now on; so may what only such structures hold (it goes
    // with its last holder). Whatever a structure outside all that holds may not.
    void StepEnd() {
        for (int g : Judge()) Doom(g, step);
        const int n = int(s.size());
        for (bool grew = true; grew;) {
            grew = false;
            std::vector<std::vector<int>> marks(static_cast<size_t>(n));
            std::vector<uint8_t> alive(static_cast<size_t>(n));
            for (int u = 0; u < n; ++u) {
                alive[size_t(u)] = s[size_t(u)].alive;
                if (s[size_t(u)].alive)
                    s[size_t(u)].ForEachCell([&](const Cell& c) {
                        if (c.marked && Alive(c.target)) marks[size_t(u)].push_back(c.target);
                    });
            }
            const std::vector<int> ring = Parts(marks, alive);
            std::map<int, int> outsideHolders, doomedHolders;
            std::map<int, uint64_t> since; // the earliest step a holder was doomed in: the ring's too
            for (int u = 0; u < n; ++u)
                for (int v : marks[size_t(u)])
                    if (ring[size_t(u)] != ring[size_t(v)]) {
                        const int r = ring[size_t(v)];
                        ++outsideHolders[r];
                        if (!s[size_t(u)].doomed) continue;
                        ++doomedHolders[r];
                        since[r] = since.count(r) ? std::min(since[r], s[size_t(u)].doomStep) : s[size_t(u)].doomStep;
                    }
            for (int v = 0; v < n; ++v) {
                const int r = ring[size_t(v)];
                if (s[size_t(v)].alive && !s[size_t(v)].doomed && outsideHolders[r] > 0 &&
                    doomedHolders[r] == outsideHolders[r]) {
                    Doom(v, since[r]);
                    grew = true;
                }
            }
        }
        // What a structure outside the garbage reaches is held.
        std::vector<int> work;
        for (int v = 0; v < n; ++v)
            if (s[size_t(v)].alive && !s[size_t(v)].doomed) work.push_back(v);
        while (!work.empty()) {
            const int u = work.back();
            work.pop_back();
            s[size_t(u)].ForEachCell([&](const Cell& c) {
                if (c.marked && Alive(c.target) && s[size_t(c.target)].doomed) {
                    s[size_t(c.target)].doomed = false;
                    work.push_back(c.target);
                }
            });
        }
        for (int v = 0; v < n; ++v) {
            Node& x = s[size_t(v)];
            if (!x.renested || !x.alive || !x.doomed) continue;
            x.renested = false; // again, over the marks of this step's end
            Renest(v);
        }
        ++step;
    }

    // A structure the engine freed by the ring rule: its marks let go, and what they held is the
    // engine's to free (the check compares). Those let-gos are the collector's own: what they leave
    // unheld is held only by garbage, which the step's end has allowed to go already.
    void Freed(int id) {
        Node& x = s[size_t(id)];
        x.alive = false;
        x.doomed = false;
        x.holds = 0;
        x.ForEachCell([&](const Cell& c) {
            if (c.marked && Alive(c.target)) --s[size_t(c.target)].holds;
        });
        x.entries.clear();
        x.cells.clear();
    }

private:
    std::vector<int> pending;
    int depth = 0;

    void Doom(int id, uint64_t since) {
        if (s[size_t(id)].doomed) return;
        s[size_t(id)].doomed = true;
        s[size_t(id)].doomStep = since;
        s[size_t(id)].renested = false;
        s[size_t(id)].wasDoomed = true;
        s[size_t(id)].doomMarks.clear();
        s[size_t(id)].ForEachCell([&](const Cell& c) {
            if (c.marked) s[size_t(id)].doomMarks.push_back(c.target);
        });
    }
    // What renested garbage reaches of the garbage is renested too.
    void Renest(int id) {
        std::vector<int> work{id};
        while (!work.empty()) {
            const int u = work.back();
            work.pop_back();
            Node& x = s[size_t(u)];
            if (!x.alive || !x.doomed || x.renested) continue;
            x.renested = true;
            x.ForEachCell([&](const Cell& c) {
                if (c.marked && Alive(c.target)) work.push_back(c.target);
            });
            for (int t : x.doomMarks)
                if (Alive(t)) work.push_back(t);
        }
    }
    Cell Hold(int inner) {
        Renest(inner);
        ++s[size_t(inner)].holds;
        s[size_t(inner)].touched = step;
        return Cell{true, s[size_t(inner)].map, inner, 0};
    }
    // A marked cell of holder let go of: booked; with destroying, the structure goes when that was its
    // last hold, once the outermost operation ends.
    void Release(int holder, const Cell& c, bool destroying) {
        if (!c.marked || c.target < 0) return;
        book.push_back({holder, c.target, destroying, !Alive(c.target)});
        s[size_t(holder)].touched = step;
        if (!Alive(c.target)) return;
        Node& t = s[size_t(c.target)];
        if (destroying) // what cuts a ring loose
            t.cutAt = int64_t(step);
        else
            t.touched = step;
        --t.holds;
        if (destroying && t.holds == 0 && !t.busy) pending.push_back(c.target);
    }
    void ReleaseAll(int id) {
        Node& x = s[size_t(id)];
        std::vector<Cell> all;
        x.ForEachCell([&](const Cell& c) { all.push_back(c); });
        x.entries.clear();
        x.cells.clear();
        for (const Cell& c : all) Release(id, c, true);
    }
    void Kill(int id) {
        s[size_t(id)].alive = false;
        s[size_t(id)].doomed = false;
        s[size_t(id)].holds = 0;
        ReleaseAll(id);
    }
    void Leave() {
        if (--depth > 0) return;
        for (size_t i = 0; i < pending.size(); ++i) {
            const int p = pending[i];
            if (Alive(p) && s[size_t(p)].holds == 0 && !s[size_t(p)].busy) Kill(p);
        }
        pending.clear();
    }

};

// ---- the driver -----------------------------------------------------------------------------------

// How far one sequence may go: structures made in all and alive at once, and cells of a list (the
// model judges by brute force).
constexpr int kMaxMade = 96;
constexpr int kMaxAlive = 40;
constexpr int kMaxCells = 6;

class Driver {
public:
    Model model;
    bool exact = true;
    int bound = 0;         // spread: the collector's units a step
    std::string failure;   // the first divergence, with the operations that led to it
    std::string log;
    long operations = 0;
    // Garbage that outlived the quiet steps as the engine may keep it: nested again by the game, or
    // changed by it after it became garbage (Touched).
    long keptRenested = 0, keptTouched = 0;

    // Runs the sequence; false (and failure) at the first divergence.
    bool Run(const uint8_t* data, size_t size) {
        DsPools_FreeAll();
        at = 0;
        in = data;
        length = size;
        const uint8_t mode = Byte();
        exact = (mode & 1) == 0;
        bound = 16 << ((mode >> 1) & 7);
        const int oldBound = DsNest_SetStepBound(exact ? 0 : bound);
        while (at < length && failure.empty()) {
            Operation();
            ++operations;
        }
        if (failure.empty()) Quiet();
        DsNest_SetStepBound(oldBound);
        DsPools_FreeAll();
        return failure.empty();
    }

private:
    const uint8_t* in = nullptr;
    size_t length = 0, at = 0;

    uint8_t Byte() { return at < length ? in[at++] : 0; }

    void Fail(const std::string& why) {
        if (failure.empty()) failure = why + "\nafter: " + log + "\nlive: " + Dump();
    }
    // Each live structure of the model with what its marks name (doomed ones with their step).
    std::string Dump() const {
        std::string out;
        for (int id = 0; id < int(model.s.size()); ++id) {
            const Node& x = model.s[size_t(id)];
            if (!x.alive) continue;
            out += "#" + std::to_string(id) + (x.doomed ? "@" + std::to_string(x.doomStep) : "") + "[";
            x.ForEachCell([&](const Cell& c) {
                if (c.marked) out += (model.Alive(c.target) ? "#" : "~") + std::to_string(c.target) + " ";
            });
            out += "] ";
        }
        return out;
    }

    // The b-th live structure, counted round (of a kind: 0 list, 1 map, -1 either); -1 when there is none.
    int Pick(uint8_t b, int kind = -1) const {
        std::vector<int> live;
        for (int id = 0; id < int(model.s.size()); ++id)
            if (model.Alive(id) && (kind < 0 || model.s[size_t(id)].map == (kind == 1))) live.push_back(id);
        return live.empty() ? -1 : live[b % live.size()];
    }
    int AliveCount() const {
        int n = 0;
        for (const Node& x : model.s) n += x.alive;
        return n;
    }

    static void Call(void (*fn)(VMValue&, CInstance*, CInstance*, int, VMValue*), std::vector<VMValue> args,
                     double* answer = nullptr) {
        VMValue r = MakeReal(0);
        fn(r, nullptr, nullptr, int(args.size()), args.data());
        if (answer) *answer = r.kind == VALUE_REAL ? r.val : -1;
        FreeValue(&r);
        for (VMValue& v : args) FreeValue(&v);
    }
    VMValue Handle(int id) const { return MakeReal(model.s[size_t(id)].ref.handle); }
    static VMValue Key(int k) { return MakeString(("k" + std::to_string(k)).c_str()); }
    static std::string Name(const Node& x) { return (x.map ? "map " : "list ") + std::to_string(x.ref.handle); }
    std::string Name(int id) const { return "#" + std::to_string(id) + " (" + Name(model.s[size_t(id)]) + ")"; }

    // One operation: four bytes, the operation and what it names (structures by their place among the
    // live ones, keys and positions), whether it uses them or not.
    void Operation() {
        const uint8_t op = Byte() % 11, a = Byte(), b = Byte();
        uint8_t k = Byte();
        switch (op) {
        case 0:
        case 1: { // create
            if (AliveCount() >= kMaxAlive || int(model.s.size()) >= kMaxMade) return;
            const bool map = op == 0;
            double h = -1;
            Call(map ? F_DsMapCreate : F_DsListCreate, {}, &h);
            const int id = model.Make(map);
            model.s[size_t(id)].ref = map ? g_DsMapPool.Ref(int(h)) : g_DsListPool.Ref(int(h));
            log += "create " + Name(id) + "; ";
            break;
        }
        case 2:
        case 3: { // nest
            const int holder = Pick(a), inner = Pick(b);
            if (holder < 0 || inner < 0) return;
            const bool innerMap = model.s[size_t(inner)].map;
            if (model.s[size_t(holder)].map) {
                const int key = k % 3;
                const bool replace = (k & 4) != 0;
                auto fn = replace ? (innerMap ? F_DsMapReplaceMap : F_DsMapReplaceList)
                                  : (innerMap ? F_DsMapAddMap : F_DsMapAddList);
                Call(fn, {Handle(holder), Key(key), Handle(inner)});
                model.MapNest(holder, key, inner, replace);
                log += std::string(replace ? "replace " : "add ") + Name(holder) + ".k" + std::to_string(key) +
                       " = " + Name(inner) + "; ";
            } else {
                if (model.s[size_t(holder)].cells.size() >= size_t(kMaxCells)) return;
                Call(F_DsListAdd, {Handle(holder), Handle(inner)});
                Call(innerMap ? F_DsListMarkAsMap : F_DsListMarkAsList,
                     {Handle(holder), MakeReal(double(model.s[size_t(holder)].cells.size()))});
                model.ListNest(holder, inner);
                log += "list add " + Name(holder) + " <- " + Name(inner) + "; ";
            }
            break;
        }
        case 4: { // delete
            const int holder = Pick(a);
            if (holder < 0) return;
            k %= 6;
            if (model.s[size_t(holder)].map) {
                Call(F_DsMapDelete, {Handle(holder), Key(k % 3)});
                model.MapDelete(holder, k % 3);
            } else {
                Call(F_DsListDelete, {Handle(holder), MakeReal(k)});
                model.ListDelete(holder, k);
            }
            log += "delete " + Name(holder) + "[" + std::to_string(k) + "]; ";
            break;
        }
        case 5: { // replace with a number
            const int holder = Pick(a);
            if (holder < 0) return;
            k %= 6;
            if (model.s[size_t(holder)].map) {
                Call(F_DsMapReplace, {Handle(holder), Key(k % 3), MakeReal(k)});
                model.MapReplace(holder, k % 3, k);
            } else {
                Call(F_DsListReplace, {Handle(holder), MakeReal(k), MakeReal(k)});
                model.ListReplace(holder, k, k);
            }
            log += "replace " + Name(holder) + "[" + std::to_string(k) + "] = number; ";
            break;
        }
        case 6: { // clear
            const int id = Pick(a);
            if (id < 0) return;
            Call(model.s[size_t(id)].map ? F_DsMapClear : F_DsListClear, {Handle(id)});
            model.Clear(id);
            log += "clear " + Name(id) + "; ";
            break;
        }
        case 7: { // copy
            const int target = Pick(a);
            if (target < 0) return;
            const bool map = model.s[size_t(target)].map;
            const int source = Pick(b, map ? 1 : 0);
            if (!map && model.s[size_t(source)].cells.size() > size_t(kMaxCells)) return;
            Call(map ? F_DsMapCopy : F_DsListCopy, {Handle(target), Handle(source)});
            model.Copy(target, source);
            log += "copy " + Name(target) + " <- " + Name(source) + "; ";
            break;
        }
        case 8: { // destroy
            const int id = Pick(a);
            if (id < 0) return;
            const std::string name = Name(id);
            Call(model.s[size_t(id)].map ? F_DsMapDestroy : F_DsListDestroy, {Handle(id)});
            model.Destroy(id);
            log += "destroy " + name + "; ";
            break;
        }
        case 9: // step end
            StepEnd();
            return;
        default: // the game leaves everything alone until the collector is done
            Quiet();
            return;
        }
        Check(false, {});
    }

    void StepEnd() {
        log += "| ";
        if (exact) {
            const std::set<int> garbage = model.Judge();
            model.step++;
            DsNest_CollectAll();
            Check(true, garbage);
            return;
        }
        model.StepEnd();
        DsNest_StepEnd();
        Check(true, {});
    }

    // Step ends until the collector has nothing left to do; then all the garbage must be gone, whatever
    // the game did to it or beside it while it was judged.
    void Quiet() {
        if (exact) {
            StepEnd();
            return;
        }
        int steps = 0;
        const int limit = QuietLimit();
        while (failure.empty() && !DsNest_Idle()) {
            if (++steps > limit) {
                Fail("the collector is not done after " + std::to_string(limit) + " quiet steps");
                return;
            }
            StepEnd();
        }
        StepEnd(); // judges the last book (empty once idle)
        for (int id = 0; id < int(model.s.size()) && failure.empty(); ++id) {
            const Node& x = model.s[size_t(id)];
            if (!x.alive || !x.doomed) continue;
            if (x.renested)
                ++keptRenested;
            else if (Touched(id))
                ++keptTouched;
            else
                Fail(Name(id) + " is garbage since step " + std::to_string(x.doomStep) +
                     " and outlives the quiet steps");
        }
    }
    // Whether the game changed a mark in or on garbage joined to x (through marks either way, as they
    // stand or as they stood when the garbage became garbage; garbage the game has nested again since
    // too, which the engine may not have kept when it judged x) in or after the step it became garbage,
    // but by the destroying let-gos that cut it loose, or after such a let-go. A collection that starts
    // steps after a ring was cut loose (the one before it was still under way) cannot tell the ring's
    // marks at the cut once the game changed them since (the cut may be steps before the one the model
    // dooms it in, when let-gos of members followed): the engine keeps the ring.
    bool Touched(int x) const {
        std::vector<uint8_t> seen(model.s.size(), 0);
        std::vector<int> work{x}, joined;
        seen[size_t(x)] = 1;
        auto visit = [&](int v) {
            if (v >= 0 && model.Alive(v) && model.s[size_t(v)].wasDoomed && !seen[size_t(v)]) {
                seen[size_t(v)] = 1;
                work.push_back(v);
            }
        };
        while (!work.empty()) {
            const int u = work.back();
            work.pop_back();
            const Node& y = model.s[size_t(u)];
            joined.push_back(u);
            if (y.touched >= y.doomStep || y.touched >= model.s[size_t(x)].doomStep) return true;
            y.ForEachCell([&](const Cell& c) {
                if (c.marked) visit(c.target);
            });
            for (int t : y.doomMarks) visit(t);
            for (int v = 0; v < int(model.s.size()); ++v) {
                const Node& h = model.s[size_t(v)];
                if (!h.alive) continue;
                bool names = std::find(h.doomMarks.begin(), h.doomMarks.end(), u) != h.doomMarks.end();
                h.ForEachCell([&](const Cell& c) { names = names || (c.marked && c.target == u); });
                if (names) visit(v);
            }
        }
        // Or after the first destroying let-go of it that may have cut it loose.
        int64_t cut = INT64_MAX;
        for (int u : joined)
            if (model.s[size_t(u)].cutAt >= 0) cut = std::min(cut, model.s[size_t(u)].cutAt);
        for (int u : joined)
            if (int64_t(model.s[size_t(u)].touched) > cut) return true;
        return false;
    }
    // Steps the collector may take for all there is: the walk of every structure and mark, the book,
    // and the freeing, at `bound` units a step.
    int QuietLimit() const {
        long units = 64 + long(model.book.size()) * 4;
        for (const Node& x : model.s) {
            if (!x.alive) continue;
            units += 8 + 4 * long(x.entries.size() + x.cells.size());
            if (x.map) units += CDS_Map::kDefaultBuckets / 16;
        }
        return int(4 + 4 * units / bound);
    }

    // The engine against the model. Freed structures: at a step end the ring rule's (exact: just the
    // garbage; spread: only doomed ones), elsewhere none but the count rule's, which the model applies.
    void Check(bool stepEnd, const std::set<int>& garbage) {
        if (!failure.empty()) return;
        const char* when = stepEnd ? "at the step's end" : "after the operation";
        std::vector<int> freed;
        for (int id = 0; id < int(model.s.size()); ++id) {
            const Node& x = model.s[size_t(id)];
            const bool engine = x.map ? g_DsMapPool.Get(x.ref) != nullptr : g_DsListPool.Get(x.ref) != nullptr;
            if (engine == x.alive) {
                if (engine && exact && garbage.count(id)) return Fail(Name(id) + " is garbage and outlives " + when);
                continue;
            }
            if (engine) return Fail(Name(id) + " should have gone " + when);
            const bool allowed = stepEnd && (exact ? garbage.count(id) != 0 : x.doomed);
            if (!allowed) return Fail(Name(id) + " is held and was freed " + when);
            freed.push_back(id);
        }
        for (int id : freed) model.Freed(id);
        // Holds and cells.
        for (int id = 0; id < int(model.s.size()); ++id) {
            const Node& x = model.s[size_t(id)];
            if (!x.alive) continue;
            const uint32_t holds = x.map ? g_DsMapPool.holds[x.ref.handle] : g_DsListPool.holds[x.ref.handle];
            if (int(holds) != x.holds)
                return Fail(Name(id) + " has " + std::to_string(holds) + " holds, not " + std::to_string(x.holds) + " " + when);
            if (x.map) {
                CDS_Map* m = g_DsMapPool.Get(x.ref);
                if (m->Size() != int(x.entries.size())) return Fail(Name(id) + " has another size " + when);
                for (const auto& [k, c] : x.entries) {
                    VMValue key = Key(k);
                    const DsMapEntry* e = m->FindValue(&key);
                    FreeValue(&key);
                    if (!e || !SameCell(e->value, c)) return Fail(Name(id) + ".k" + std::to_string(k) + " differs " + when);
                }
            } else {
                CDS_List* l = g_DsListPool.Get(x.ref);
                if (l->Size() != int(x.cells.size())) return Fail(Name(id) + " has another size " + when);
                for (int i = 0; i < l->Size(); ++i)
                    if (!SameCell(*l->FindValue(i), x.cells[size_t(i)]))
                        return Fail(Name(id) + "[" + std::to_string(i) + "] differs " + when);
            }
        }
    }
    bool SameCell(const VMValue& v, const Cell& c) const {
        if (!c.marked) return !DS_IsMarked(v) && v.kind == VALUE_REAL && v.val == c.num;
        if (!DS_IsMarked(v) || ((v.kind & DsMapFlag) != 0) != c.map) return false;
        const DsRef ref = model.s[size_t(c.target)].ref;
        return Value_TruncInt32(v.val) == ref.handle && v.flags == ref.generation;
    }
};

} // namespace ds_ring
