// Lists and maps nested in lists and maps, attacked with random sequences of every operation that
// makes, copies, lets go of or destroys a nesting mark, with collections at random points. A model of
// what the game put where runs beside the engine and frees by the ring rule worked out by brute force:
// after every step the engine must agree with it and with its own books. QV_NEST_SWEEP=seeds,steps
// runs it longer.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../../fuzz/ds_ring_model.h"
#include "../foundation/save_area_fixture.h"
#include "bindings/service_routines.h"
#include "builtin_call.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_nest.h"
#include "data/ds_pool.h"
#include "foundation/common.h"

namespace {

// ---- the model ------------------------------------------------------------------------------------

// A cell as the game sees it: a number (plain, or the handle a mark holds), a mark naming a model
// structure (-1: none, an empty mark) or undefined.
struct MCell {
    double num = 0;
    uint32_t mark = 0;
    int target = -1;
    bool undef = false;
};

struct MStruct {
    bool map = false;
    bool alive = true;
    int busy = 0;
    std::vector<MCell> list;
    std::map<std::string, MCell> entries;
};

// A let-go of a mark: its holder (-1 when the holder was in no table yet), what the mark named, and
// whether the holder was destroyed, cleared or copied into.
struct MLetGo {
    int holder;
    int target;
    bool destroying;
    bool empty; // what the mark named was destroyed already
};

class Model {
public:
    std::vector<MStruct> s;
    std::vector<int> pending; // destructions waiting for the end of the operation
    std::vector<MLetGo> book; // since the last collection

    int Make(bool map) {
        s.push_back(MStruct{});
        s.back().map = map;
        return static_cast<int>(s.size()) - 1;
    }
    int Holds(int id) const {
        int n = 0;
        for (const MStruct& h : s) {
            if (!h.alive) continue;
            for (const MCell& c : h.list) n += c.mark && c.target == id;
            for (const auto& [k, c] : h.entries) n += c.mark && c.target == id;
        }
        return n;
    }
    bool Live(int id) const { return id >= 0 && s[id].alive; }
    // A cell of holder let go of; with destroy, its structure goes at the end of the operation unless
    // still held. Every let-go of a mark that named a structure is booked.
    void LetGo(int holder, const MCell& c, bool destroy) {
        if (!c.mark || c.target < 0) return;
        book.push_back({holder, c.target, destroy, !Live(c.target)});
        if (destroy && Live(c.target)) pending.push_back(c.target);
    }
    void Kill(int id) {
        MStruct& x = s[id];
        x.alive = false;
        for (const MCell& c : x.list) LetGo(id, c, true);
        for (const auto& [k, c] : x.entries) LetGo(id, c, true);
        x.list.clear();
        x.entries.clear();
    }
    void Drain() {
        for (size_t i = 0; i < pending.size(); ++i) {
            int id = pending[i];
            if (Live(id) && !s[id].busy && Holds(id) == 0) Kill(id);
        }
        pending.clear();
    }
    // Every mark of a structure, live or not, by the structure it named.
    std::vector<int> Marks(int id) const {
        std::vector<int> out;
        for (const MCell& c : s[id].list)
            if (c.mark && c.target >= 0) out.push_back(c.target);
        for (const auto& [k, c] : s[id].entries)
            if (c.mark && c.target >= 0) out.push_back(c.target);
        return out;
    }
    // The ring rule (fuzz/ds_ring_model.h) on the book since the last collection, which the engine's
    // collection also takes whole; the garbage goes, and with it what it alone held.
    void Collect() {
        std::vector<ds_ring::LetGo> batch;
        for (const MLetGo& g : book) batch.push_back({g.holder, g.target, g.destroying, g.empty});
        book.clear();
        ds_ring::Graph graph;
        for (size_t id = 0; id < s.size(); ++id) {
            graph.alive.push_back(s[id].alive);
            graph.busy.push_back(s[id].busy > 0);
            graph.marks.push_back(Marks(static_cast<int>(id)));
        }
        for (int id : ds_ring::RingGarbage(graph, batch))
            if (Live(id)) {
                Kill(id);
                Drain();
            }
    }
    void CollectAll() {
        while (!book.empty()) Collect();
    }
    int LiveCount() const {
        int n = 0;
        for (const MStruct& x : s) n += x.alive;
        return n;
    }
    void ClearCells(int id) {
        for (const MCell& c : s[id].list) LetGo(id, c, true);
        for (const auto& [k, c] : s[id].entries) LetGo(id, c, true);
        s[id].list.clear();
        s[id].entries.clear();
    }
    // The order of DS_CompareValues on the kinds the sweep stores (plain reals, marks, undefined).
    static int Compare(const MCell& a, const MCell& b) {
        const bool ra = !a.mark && !a.undef, rb = !b.mark && !b.undef;
        if (ra && rb) return a.num < b.num ? -1 : (a.num > b.num ? 1 : 0);
        return ra ? -1 : 1;
    }
    // JSON's copy: live nested structures become new ones; empty marks and inner mentions of a structure
    // being written are null (no entry in a map, 0 in a list); undefined is null too.
    int JsonCopy(int id, std::set<int>& open) {
        int copy = Make(s[id].map);
        open.insert(id);
        auto convert = [&](const MCell& c, bool* isNull) {
            MCell out;
            *isNull = false;
            if (c.undef || (c.mark && (!Live(c.target) || open.count(c.target)))) {
                *isNull = true;
            } else if (c.mark) {
                out.mark = c.mark;
                out.target = JsonCopy(c.target, open);
            } else {
                out.num = c.num;
            }
            return out;
        };
        if (s[id].map) {
            std::map<std::string, MCell> entries = s[id].entries; // s may grow while this runs
            for (const auto& [k, c] : entries) {
                bool isNull;
                MCell v = convert(c, &isNull);
                if (!isNull) s[copy].entries[k] = v;
            }
        } else {
            std::vector<MCell> cells = s[id].list;
            for (const MCell& c : cells) {
                bool isNull;
                MCell v = convert(c, &isNull);
                s[copy].list.push_back(v); // a null element is the real 0
            }
        }
        open.erase(id);
        return copy;
    }
    static std::string Number(double d) {
        char b[40];
        std::snprintf(b, sizeof b, "%g", d);
        return b;
    }
};

// ---- the engine side ------------------------------------------------------------------------------

// The engine's own books: every live list or map is held by exactly as many live marks as name it.
template <class F> void ForEachLiveMark(F f) {
    for (int h = 0; h < g_DsListPool.count; ++h)
        if (CDS_List* l = g_DsListPool.Get(h))
            for (int i = 0; i < l->Size(); ++i) f(*l->FindValue(i));
    for (int h = 0; h < g_DsMapPool.count; ++h)
        if (CDS_Map* m = g_DsMapPool.Get(h))
            for (VMValue* k = m->FindFirst(); k; k = m->FindNext(k)) f(m->FindValue(k)->value);
}

std::string CheckBooks() {
    std::map<std::pair<bool, int>, uint32_t> counted;
    ForEachLiveMark([&](const VMValue& c) {
        if (!DS_IsMarked(c)) return;
        const bool map = c.kind & DsMapFlag;
        const int h = Value_TruncInt32(c.val);
        if (map ? DS_MarkedMap(c) != nullptr : DS_MarkedList(c) != nullptr) ++counted[{map, h}];
    });
    std::string wrong;
    for (int h = 0; h < g_DsListPool.count; ++h)
        if (g_DsListPool.Valid(h) && g_DsListPool.holds[h] != counted[{false, h}])
            wrong += " list " + std::to_string(h) + " holds " + std::to_string(g_DsListPool.holds[h]);
    for (int h = 0; h < g_DsMapPool.count; ++h)
        if (g_DsMapPool.Valid(h) && g_DsMapPool.holds[h] != counted[{true, h}])
            wrong += " map " + std::to_string(h) + " holds " + std::to_string(g_DsMapPool.holds[h]);
    return wrong;
}

int EngineLiveCount() {
    int n = 0;
    for (int h = 0; h < g_DsListPool.count; ++h) n += g_DsListPool.Valid(h);
    for (int h = 0; h < g_DsMapPool.count; ++h) n += g_DsMapPool.Valid(h);
    return n;
}

// ---- the sweep ------------------------------------------------------------------------------------

class NestSweep : public BuiltinCall {
protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        DsPools_FreeAll();
        SecureSave_SetKey("sweep");
    }
    void TearDown() override {
        DsPools_FreeAll();
        SecureSave_SetKey(nullptr);
        BuiltinCall::TearDown();
    }
    SaveAreaFixture area;
};

// What the game names: a model structure and the engine structure (kind, handle, generation) it knows.
struct Named {
    int id;
    bool map;
    DsRef ref;
};

struct Sweep {
    std::mt19937 rng;
    Model model;
    std::vector<Named> named;
    std::string log;

    int Pick(int n) { return n > 0 ? static_cast<int>(rng() % static_cast<unsigned>(n)) : 0; }
    bool Alive(const Named& n) const {
        return n.map ? g_DsMapPool.Get(n.ref) != nullptr : g_DsListPool.Get(n.ref) != nullptr;
    }
    // A live structure the game names, of the kind asked (0 list, 1 map, -1 either); null when none.
    Named* Any(int kind) {
        std::vector<Named*> found;
        for (Named& n : named)
            if (Alive(n) && (kind < 0 || n.map == (kind == 1))) found.push_back(&n);
        return found.empty() ? nullptr : found[Pick(static_cast<int>(found.size()))];
    }
    void Name(int id, bool map, int handle) {
        named.push_back({id, map, map ? g_DsMapPool.Ref(handle) : g_DsListPool.Ref(handle)});
    }
    // Calls the built-in as the virtual machine does (without catching its output: the sweep makes no
    // call that reports, and a report would show in the test's output).
    VMValue Value(const char* name, std::vector<Arg> args) {
        int id = -1;
        EXPECT_TRUE(FindFunction(name, &id)) << name;
        VMValue result = MakeReal(0);
        std::vector<VMValue> values;
        for (Arg& a : args) values.push_back(a.v);
        if (id >= 0) Builtin_Row(id)->fn(result, nullptr, nullptr, static_cast<int>(values.size()), values.data());
        for (VMValue& v : values) FreeValue(&v);
        return result;
    }
    double Call(const char* name, std::vector<Arg> args) {
        VMValue r = Value(name, std::move(args));
        double d = VMValue_Kind(r) == VALUE_REAL ? r.val : 0;
        FreeValue(&r);
        return d;
    }
    // The model structure an engine mark names now: the named one with that identity (marks of
    // structures the game never named are only made by JSON, which the model follows by itself).
    int ModelOf(bool map, int handle) {
        DsRef ref = map ? g_DsMapPool.Ref(handle) : g_DsListPool.Ref(handle);
        for (const Named& n : named)
            if (n.map == map && n.ref.handle == ref.handle && n.ref.generation == ref.generation && ref.generation)
                return n.id;
        return -1;
    }
    // Before a cell lets go without destroying, the game reads it: a structure it held stays the game's.
    void Learn(const VMValue& engine, const MCell& c) {
        if (!c.mark || !model.Live(c.target) || !DS_IsMarked(engine)) return;
        const bool map = engine.kind & DsMapFlag;
        const int h = Value_TruncInt32(engine.val);
        for (const Named& n : named)
            if (n.id == c.target) return;
        named.push_back({c.target, map, DsRef{h, engine.flags}});
    }
    static std::string Key(int k) { return std::string(1, static_cast<char>('a' + k)); }

    void Step() {
        switch (Pick(17)) {
        case 0: case 1: { // create, with a plain value in it
            bool map = Pick(2);
            int h = static_cast<int>(Call(map ? "ds_map_create" : "ds_list_create", {}));
            int id = model.Make(map);
            double v = Pick(5);
            if (map) {
                Call("ds_map_add", {h, "v", v});
                model.s[id].entries["v"] = MCell{v};
            } else {
                Call("ds_list_add", {h, v});
                model.s[id].list.push_back(MCell{v});
            }
            Name(id, map, h);
            log += "create ";
            break;
        }
        case 2: case 3: case 4: { // nest a named structure (or a number that names nothing) in a holder
            Named* holder = Any(-1);
            Named* inner = Any(-1);
            if (!holder || !inner) break;
            Named hn = *holder, in = *inner;
            const uint32_t mark = in.map ? DsMapFlag : DsListFlag;
            if (!hn.map) {
                Call("ds_list_add", {hn.ref.handle, in.ref.handle});
                Call(in.map ? "ds_list_mark_as_map" : "ds_list_mark_as_list",
                     {hn.ref.handle, static_cast<int>(model.s[hn.id].list.size())});
                model.s[hn.id].list.push_back(MCell{double(in.ref.handle), mark, in.id});
            } else {
                std::string key = Key(Pick(3));
                bool replace = Pick(2);
                CDS_Map* m = g_DsMapPool.Get(hn.ref);
                VMValue k = MakeString(key.c_str());
                DsMapEntry* e = m->FindValue(&k);
                FreeValue(&k);
                auto it = model.s[hn.id].entries.find(key);
                if (replace && e && it != model.s[hn.id].entries.end()) Learn(e->value, it->second);
                Call((std::string(replace ? "ds_map_replace_" : "ds_map_add_") + (in.map ? "map" : "list")).c_str(),
                     {hn.ref.handle, key, in.ref.handle});
                if (replace && it != model.s[hn.id].entries.end()) model.LetGo(hn.id, it->second, false);
                if (replace || it == model.s[hn.id].entries.end())
                    model.s[hn.id].entries[key] = MCell{double(in.ref.handle), mark, in.id};
            }
            log += "nest ";
            break;
        }
        case 5: case 6: { // copy, copy back, copy into a holder of its own nested structures
            bool map = Pick(2);
            Named* t = Any(map);
            Named* src = Any(map);
            if (!t || !src) break;
            Call(map ? "ds_map_copy" : "ds_list_copy", {t->ref.handle, src->ref.handle});
            if (t->id != src->id) {
                MStruct copy = model.s[src->id];
                ++model.s[t->id].busy;
                ++model.s[src->id].busy;
                model.ClearCells(t->id);
                model.s[t->id].list = copy.list;
                model.s[t->id].entries = copy.entries;
                model.Drain();
                --model.s[t->id].busy;
                --model.s[src->id].busy;
            }
            log += "copy ";
            break;
        }
        case 7: { // replace, set or delete a cell: it lets go without destroying
            Named* h = Any(-1);
            if (!h) break;
            Named hn = *h;
            if (hn.map) {
                std::string key = Key(Pick(3));
                auto it = model.s[hn.id].entries.find(key);
                if (it == model.s[hn.id].entries.end()) break;
                VMValue k = MakeString(key.c_str());
                Learn(g_DsMapPool.Get(hn.ref)->FindValue(&k)->value, it->second);
                FreeValue(&k);
                int how = Pick(3);
                double v = Pick(5);
                model.LetGo(hn.id, it->second, false);
                if (how == 2) {
                    Call("ds_map_delete", {hn.ref.handle, key});
                    model.s[hn.id].entries.erase(it);
                } else {
                    Call(how ? "ds_map_set" : "ds_map_replace", {hn.ref.handle, key, v});
                    it->second = MCell{v};
                }
            } else {
                auto& cells = model.s[hn.id].list;
                if (cells.empty()) break;
                int i = Pick(static_cast<int>(cells.size()));
                Learn(*g_DsListPool.Get(hn.ref)->FindValue(i), cells[i]);
                int how = Pick(3);
                double v = Pick(5);
                model.LetGo(hn.id, cells[i], false);
                if (how == 2) {
                    Call("ds_list_delete", {hn.ref.handle, i});
                    cells.erase(cells.begin() + i);
                } else {
                    Call(how ? "ds_list_set" : "ds_list_replace", {hn.ref.handle, i, v});
                    cells[i] = MCell{v};
                }
            }
            log += "replace ";
            break;
        }
        case 8: { // clear
            Named* h = Any(-1);
            if (!h) break;
            Call(h->map ? "ds_map_clear" : "ds_list_clear", {h->ref.handle});
            ++model.s[h->id].busy;
            model.ClearCells(h->id);
            model.Drain();
            --model.s[h->id].busy;
            log += "clear ";
            break;
        }
        case 9: case 10: { // destroy a holder, or a nested structure directly
            Named* h = Any(-1);
            if (!h) break;
            Call(h->map ? "ds_map_destroy" : "ds_list_destroy", {h->ref.handle});
            model.Kill(h->id);
            model.Drain();
            log += "destroy ";
            break;
        }
        case 11: { // mark a cell again: the same structure, another kind, or a number naming nothing
            Named* h = Any(0);
            if (!h || model.s[h->id].list.empty()) break;
            Named hn = *h;
            auto& cells = model.s[hn.id].list;
            int i = Pick(static_cast<int>(cells.size()));
            if (cells[i].undef) break;
            bool map = Pick(2);
            const VMValue engine = *g_DsListPool.Get(hn.ref)->FindValue(i);
            Learn(engine, cells[i]);
            // The structure the number names: one the game named, or one only marks reach (a JSON
            // copy's inner structure). Looked for before the mark changes the cell.
            const int handle = Value_TruncInt32(cells[i].num);
            int target = ModelOf(map, handle);
            if (target < 0 && (map ? g_DsMapPool.Valid(handle) : g_DsListPool.Valid(handle)))
                target = FindThroughMarks(map, handle);
            Call(map ? "ds_list_mark_as_map" : "ds_list_mark_as_list", {hn.ref.handle, i});
            model.LetGo(hn.id, model.s[hn.id].list[i], false);
            MCell& c = model.s[hn.id].list[i];
            c.mark = map ? DsMapFlag : DsListFlag;
            c.target = target;
            log += "mark ";
            break;
        }
        case 12: { // sort, or shuffle with a seed the model repeats
            Named* h = Any(0);
            if (!h) break;
            auto& cells = model.s[h->id].list;
            if (Pick(2)) {
                Call("ds_list_sort", {h->ref.handle, 1});
                for (size_t i = 1; i < cells.size(); ++i)
                    for (size_t j = i; j > 0 && Model::Compare(cells[j - 1], cells[j]) > 0; --j) std::swap(cells[j - 1], cells[j]);
            } else {
                uint32_t seed = rng();
                Random_SetSeed(seed);
                Call("ds_list_shuffle", {h->ref.handle});
                Random_SetSeed(seed);
                const int n = static_cast<int>(cells.size());
                for (int k = 0; k < 8 * n; ++k) {
                    int a = static_cast<int>(Random_Int(n));
                    int b = static_cast<int>(Random_Int(n));
                    std::swap(cells[a], cells[b]);
                }
            }
            log += "sort ";
            break;
        }
        case 13: case 14: { // JSON round trip, or a secure save and load
            Named* h = Any(1);
            if (!h) break;
            int loaded;
            if (Pick(2)) {
                VMValue text = Value("json_encode", {h->ref.handle});
                loaded = static_cast<int>(Call("json_decode", {Arg(text)}));
            } else {
                Call("ds_map_secure_save", {h->ref.handle, "sweep.sav"});
                loaded = static_cast<int>(Call("ds_map_secure_load", {"sweep.sav"}));
            }
            std::set<int> open;
            int id = model.JsonCopy(h->id, open);
            Name(id, true, loaded);
            TakeHandles(true, loaded, id, 0);
            log += "json ";
            break;
        }
        case 15: { // the text forms: marks come back as plain numbers (maps) or undefined (lists)
            Named* src = Any(-1);
            if (!src) break;
            bool map = src->map;
            Named* t = Any(map);
            if (!t) break;
            Named tn = *t, sn = *src;
            VMValue text = Value(map ? "ds_map_write" : "ds_list_write", {sn.ref.handle});
            if (map) {
                for (auto& [k, c] : model.s[tn.id].entries) {
                    VMValue key = MakeString(k.c_str());
                    Learn(g_DsMapPool.Get(tn.ref)->FindValue(&key)->value, c);
                    FreeValue(&key);
                }
            }
            std::vector<MCell> cells = model.s[sn.id].list;
            std::map<std::string, MCell> entries = model.s[sn.id].entries;
            Value(map ? "ds_map_read" : "ds_list_read", {tn.ref.handle, Arg(text)});
            if (map) {
                for (const auto& [k, c] : model.s[tn.id].entries) model.LetGo(tn.id, c, false);
                model.s[tn.id].entries.clear(); // let go without destroying
                for (auto& [k, c] : entries) model.s[tn.id].entries[k] = MCell{c.num};
            } else {
                ++model.s[tn.id].busy;
                model.ClearCells(tn.id);
                model.Drain();
                --model.s[tn.id].busy;
                for (const MCell& c : cells) {
                    MCell read;
                    if (c.mark || c.undef) read.undef = true;
                    else read.num = c.num;
                    model.s[tn.id].list.push_back(read);
                }
            }
            log += "text ";
            break;
        }
        default: { // insert a plain value into a list
            Named* h = Any(0);
            if (!h) break;
            auto& cells = model.s[h->id].list;
            int at = Pick(static_cast<int>(cells.size()) + 1);
            double v = Pick(5);
            Call("ds_list_insert", {h->ref.handle, at, v});
            cells.insert(cells.begin() + at, MCell{v});
            log += "insert ";
            break;
        }
        }
    }

    // The model structure a mark of the engine reaches that names (map, handle): JSON's nested copies
    // are only reachable so. Found by walking the named structures' marks in the engine and the model
    // together.
    int FindThroughMarks(bool map, int handle) {
        std::set<int> seen; // each structure once: rings kept by the game make the marks dense
        for (const Named& n : named) {
            if (!Alive(n)) continue;
            int found = Walk(n.map, n.ref.handle, n.id, map, handle, 0, seen);
            if (found >= 0) return found;
        }
        return -1;
    }
    int Walk(bool isMap, int engineHandle, int id, bool map, int handle, int depth, std::set<int>& seen) {
        if (depth > 4096 || !model.Live(id) || !seen.insert(id).second) return -1;
        auto visit = [&](const VMValue& c, const MCell& mc) -> int {
            if (!mc.mark || !model.Live(mc.target)) return -1;
            const bool cm = c.kind & DsMapFlag;
            const int ch = Value_TruncInt32(c.val);
            const bool live = cm ? DS_MarkedMap(c) != nullptr : DS_MarkedList(c) != nullptr;
            if (cm == map && ch == handle && live) return mc.target;
            return Walk(cm, ch, mc.target, map, handle, depth + 1, seen);
        };
        if (isMap) {
            CDS_Map* m = g_DsMapPool.Get(engineHandle);
            if (!m) return -1;
            for (auto& [k, mc] : model.s[id].entries) {
                VMValue key = MakeString(k.c_str());
                DsMapEntry* e = m->FindValue(&key);
                FreeValue(&key);
                if (!e) continue;
                if (int f = visit(e->value, mc); f >= 0) return f;
            }
        } else {
            CDS_List* l = g_DsListPool.Get(engineHandle);
            if (!l) return -1;
            for (size_t i = 0; i < model.s[id].list.size() && static_cast<int>(i) < l->Size(); ++i)
                if (int f = visit(*l->FindValue(static_cast<int>(i)), model.s[id].list[i]); f >= 0) return f;
        }
        return -1;
    }

    // The handles of the structures JSON made are the engine's choice: the model's marks take them.
    void TakeHandles(bool isMap, int engineHandle, int id, int depth) {
        if (depth > 16) return;
        auto take = [&](const VMValue& c, MCell& mc) {
            if (!mc.mark || !DS_IsMarked(c)) return;
            mc.num = c.val;
            TakeHandles(c.kind & DsMapFlag, Value_TruncInt32(c.val), mc.target, depth + 1);
        };
        if (isMap) {
            CDS_Map* m = g_DsMapPool.Get(engineHandle);
            for (auto& [k, mc] : model.s[id].entries) {
                VMValue key = MakeString(k.c_str());
                DsMapEntry* e = m ? m->FindValue(&key) : nullptr;
                FreeValue(&key);
                if (e) take(e->value, mc);
            }
        } else {
            CDS_List* l = g_DsListPool.Get(engineHandle);
            for (size_t i = 0; l && i < model.s[id].list.size() && static_cast<int>(i) < l->Size(); ++i)
                take(*l->FindValue(static_cast<int>(i)), model.s[id].list[i]);
        }
    }

    // Cell by cell, through cycles too: each structure reached once.
    std::string Same(bool isMap, int engineHandle, int id, std::set<int>& seen) {
        if (!model.Live(id) || !seen.insert(id).second) return "";
        std::string wrong;
        auto same = [&](const VMValue& c, const MCell& mc, const std::string& where) {
            const bool marked = DS_IsMarked(c);
            if (!marked && !mc.mark) {
                const bool undef = VMValue_Kind(c) == VALUE_UNDEFINED;
                if (undef != mc.undef || (!undef && ValueAsReal(c) != mc.num))
                    wrong += " " + where + " is " + ValueToString(c) + ", not " + Model::Number(mc.num);
                return;
            }
            if (marked != (mc.mark != 0) || (marked && ((c.kind & DsMapFlag) != 0) != (mc.mark == DsMapFlag))) {
                wrong += " mark differs at " + where;
                return;
            }
            if (!marked) return;
            const bool live = (c.kind & DsMapFlag) ? DS_MarkedMap(c) != nullptr : DS_MarkedList(c) != nullptr;
            if (live != model.Live(mc.target)) wrong += " life differs at " + where;
            else if (live) wrong += Same(c.kind & DsMapFlag, Value_TruncInt32(c.val), mc.target, seen);
        };
        if (isMap) {
            CDS_Map* m = g_DsMapPool.Get(engineHandle);
            if (m->Size() != static_cast<int>(model.s[id].entries.size())) wrong += " size of " + std::to_string(id);
            for (auto& [k, mc] : model.s[id].entries) {
                VMValue key = MakeString(k.c_str());
                DsMapEntry* e = m->FindValue(&key);
                FreeValue(&key);
                if (e)
                    same(e->value, mc, std::to_string(id) + "." + k);
                else
                    wrong += " no " + std::to_string(id) + "." + k;
            }
        } else {
            CDS_List* l = g_DsListPool.Get(engineHandle);
            if (l->Size() != static_cast<int>(model.s[id].list.size())) wrong += " size of " + std::to_string(id);
            for (size_t i = 0; i < model.s[id].list.size() && static_cast<int>(i) < l->Size(); ++i)
                same(*l->FindValue(static_cast<int>(i)), model.s[id].list[i], std::to_string(id) + "[" + std::to_string(i) + "]");
        }
        return wrong;
    }

    // The engine agrees with the model and with its own books.
    std::string Check() {
        std::string wrong = CheckBooks();
        for (const Named& n : named)
            if (model.s[n.id].map != n.map) wrong += " named kind " + std::to_string(n.id);
        std::set<int> seen;
        for (const Named& n : named)
            if (Alive(n)) wrong += Same(n.map, n.ref.handle, n.id, seen);
        for (size_t id = 0; id < model.s.size(); ++id) {
            if (!model.s[id].alive) continue;
            for (const MCell& c : model.s[id].list)
                if (c.mark && model.Live(c.target) && model.s[c.target].map != (c.mark == DsMapFlag)) wrong += " cell kind in " + std::to_string(id);
            for (const auto& [k, c] : model.s[id].entries)
                if (c.mark && model.Live(c.target) && model.s[c.target].map != (c.mark == DsMapFlag)) wrong += " cell kind in " + std::to_string(id) + "." + k;
        }
        if (EngineLiveCount() != model.LiveCount())
            wrong += " live " + std::to_string(EngineLiveCount()) + " model " + std::to_string(model.LiveCount());
        for (const Named& n : named)
            if (Alive(n) != model.Live(n.id)) wrong += " " + std::to_string(n.id) + (Alive(n) ? " lives" : " is gone");
        // Every live structure is held by a mark or named by the game.
        for (int h = 0; h < g_DsListPool.count; ++h)
            if (g_DsListPool.Valid(h) && g_DsListPool.holds[h] == 0 && !NamedRef(false, h)) wrong += " list " + std::to_string(h) + " unheld";
        for (int h = 0; h < g_DsMapPool.count; ++h)
            if (g_DsMapPool.Valid(h) && g_DsMapPool.holds[h] == 0 && !NamedRef(true, h)) wrong += " map " + std::to_string(h) + " unheld";
        return wrong;
    }
    bool NamedRef(bool map, int handle) {
        DsRef ref = map ? g_DsMapPool.Ref(handle) : g_DsListPool.Ref(handle);
        for (const Named& n : named)
            if (n.map == map && n.ref.handle == ref.handle && n.ref.generation == ref.generation) return true;
        return false;
    }
};

TEST_F(NestSweep, RandomSequencesKeepEveryNestedStructureExactlyAsLongAsItIsHeldOrNamed) {
    // Seeds and steps: short in the suite; QV_NEST_SWEEP=2000,2000 runs millions of operations.
    int seeds = 24, steps = 250;
    if (const char* env = std::getenv("QV_NEST_SWEEP")) std::sscanf(env, "%d,%d", &seeds, &steps);
    long operations = 0, collections = 0;
    for (uint32_t seed = 1; seed <= uint32_t(seeds); ++seed) {
        Sweep sweep{std::mt19937(seed), {}, {}, {}};
        for (int step = 0; step < steps; ++step) {
            sweep.Step();
            ++operations;
            // A collection now and then: between them the book spans several operations.
            if (sweep.Pick(4) == 0 || step == steps - 1) {
                DsNest_CollectAll();
                sweep.model.CollectAll();
                sweep.log += "| ";
                ++collections;
            }
            std::string wrong = sweep.Check();
            if (!wrong.empty()) {
                ADD_FAILURE() << "seed " << seed << " step " << step << ":" << wrong << "\nafter " << sweep.log;
                break;
            }
        }
        DsPools_FreeAll();
    }
    if (std::getenv("QV_NEST_SWEEP")) std::printf("%ld operations, %ld collections\n", operations, collections);
}

} // namespace
