// Runs one sequence of calls on nested lists and maps through the engine's built-ins and on the model
// of the nesting rule (ds_ring_model.h) side by side, and after every call compares: which structures
// live, the engine's count of live lists and maps, and every cell of every live one (numbers, what each
// mark names and whether it holds or is a back-link). The ds_ring fuzz target reads the sequence from
// its input; the differential test in tests/data makes it from fixed seeds.
//
// The driver knows the engine's handle of every structure the model has (as a game that kept every
// handle in a variable would): those it made, and those json_decode made, found through the marks of
// the new map. A number in a cell that ds_list_mark_as_* turns into a mark names what that handle names
// now, which may be nothing or a structure made in the slot of one destroyed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bindings/ds_routines.h"
#include "ds_routine_call.h"
#include "bindings/service_routines.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_nest.h"
#include "data/ds_pool.h"
#include "ds_ring_model.h"

namespace nest_drive {

using nest_model::Cell;

class Driver {
public:
    nest_model::Model model;
    std::string log;     // the calls so far, to repeat a finding
    std::string failure; // the first difference, with the calls that led to it
    bool secure = false; // JSON copies also through ds_map_secure_save and ds_map_secure_load

    // The first byte bounds how many structures live at once (few make loops often), then four bytes a
    // call; false at the first difference.
    bool Run(const uint8_t* data, size_t size) {
        DsPools_FreeAll();
        if (size > 0) most_ = 4 + (data[0] % 4) * 12;
        for (size_t at = 1; at + 4 <= size; at += 4) {
            Step(data[at], data[at + 1], data[at + 2], data[at + 3]);
            const std::string wrong = Check();
            if (!wrong.empty()) {
                failure = "after " + log + ":" + wrong;
                DsPools_FreeAll();
                return false;
            }
        }
        DsPools_FreeAll();
        return true;
    }

    void Step(uint8_t op, uint8_t a, uint8_t b, uint8_t c) {
        const std::vector<int> alive = Alive();
        auto pick = [&](uint8_t byte, int kind = -1) { // -1 either, 0 a list, 1 a map
            std::vector<int> of;
            for (int id : alive)
                if (kind < 0 || model.s[size_t(id)].map == (kind == 1)) of.push_back(id);
            return of.empty() ? -1 : of[byte % of.size()];
        };
        // Calls by weight: nesting most.
        static constexpr uint8_t kCalls[32] = {0, 0, 0, 2, 2, 2, 2, 2, 2, 2, 2, 5, 5, 6, 6, 7,
                                               7, 8, 8, 9, 9, 9, 11, 11, 11, 12, 12, 13, 14, 7, 8, 2};
        switch (kCalls[op % 32]) {
        case 0: { // make a list or a map, with a number in it
            if (int(alive.size()) >= most_ || model.s.size() >= 1500) break;
            const bool map = a & 1;
            const int id = model.Make(map);
            engine.push_back({map, Ref(map, int(Call(map ? F_DsMapCreate : F_DsListCreate, {})))});
            if (map) {
                Call(F_DsMapAdd, {Handle(id), KeyValue(Key(b)), Num(c % 8)});
                model.MapAdd(id, Key(b), Cell::Number(c % 8));
            } else {
                Call(F_DsListAdd, {Handle(id), Num(c % 8)});
                model.ListAdd(id, Cell::Number(c % 8));
            }
            Note(map ? "map" : "list", id);
            break;
        }
        case 2: { // nest one structure in another (itself too)
            const int holder = pick(a), target = pick(b);
            if (holder < 0 || target < 0) break;
            const bool map = model.s[size_t(target)].map;
            const double number = engine[size_t(target)].ref.handle;
            if (model.s[size_t(holder)].map) {
                const bool replace = c & 1;
                auto fn = replace ? (map ? F_DsMapReplaceMap : F_DsMapReplaceList) : (map ? F_DsMapAddMap : F_DsMapAddList);
                Call(fn, {Handle(holder), KeyValue(Key(c >> 1)), Num(number)});
                model.MapNest(holder, Key(c >> 1), map, target, number, replace);
                Note(replace ? "replace nested" : "add nested", holder, Key(c >> 1), target);
            } else {
                Call(F_DsListAdd, {Handle(holder), Num(number)});
                model.ListAdd(holder, Cell::Number(number));
                const size_t at = model.s[size_t(holder)].list.size() - 1;
                Call(map ? F_DsListMarkAsMap : F_DsListMarkAsList, {Handle(holder), Num(double(at))});
                model.ListMark(holder, at, map, target);
                Note("list nested", holder, std::to_string(at), target);
            }
            break;
        }
        case 5: { // mark a list's cell again, as either kind: it names what its number names now
            const int list = pick(a, 0);
            if (list < 0 || model.s[size_t(list)].list.empty()) break;
            const size_t at = b % model.s[size_t(list)].list.size();
            const bool map = c & 1;
            const Cell cell = model.s[size_t(list)].list[at];
            const int target = cell.kind == Cell::kUndefined ? -1 : Named(map, Value_TruncInt32(cell.number));
            Call(map ? F_DsListMarkAsMap : F_DsListMarkAsList, {Handle(list), Num(double(at))});
            model.ListMark(list, at, map, target);
            Note("mark", list, std::to_string(at), target);
            break;
        }
        case 6: { // write a number over a cell, or add one
            const int id = pick(a);
            if (id < 0) break;
            const double n = c % 8;
            if (model.s[size_t(id)].map) {
                const int how = (c >> 3) % 3;
                Call(how == 0 ? F_DsMapAdd : how == 1 ? F_DsMapSet : F_DsMapReplace, {Handle(id), KeyValue(Key(b)), Num(n)});
                if (how == 0)
                    model.MapAdd(id, Key(b), Cell::Number(n));
                else
                    model.MapWrite(id, Key(b), Cell::Number(n));
            } else {
                std::vector<Cell>& cells = model.s[size_t(id)].list;
                const int how = (c >> 3) % 4;
                if (how == 0 || cells.empty()) {
                    Call(F_DsListAdd, {Handle(id), Num(n)});
                    model.ListAdd(id, Cell::Number(n));
                } else if (how == 1) {
                    const size_t at = b % (cells.size() + 1);
                    Call(F_DsListInsert, {Handle(id), Num(double(at)), Num(n)});
                    model.ListInsert(id, at, Cell::Number(n));
                } else {
                    const size_t at = b % cells.size();
                    Call(how == 2 ? F_DsListSet : F_DsListReplace, {Handle(id), Num(double(at)), Num(n)});
                    model.ListWrite(id, at, Cell::Number(n));
                }
            }
            Note("write", id);
            break;
        }
        case 7: { // delete a cell
            const int id = pick(a);
            if (id < 0) break;
            if (model.s[size_t(id)].map) {
                Call(F_DsMapDelete, {Handle(id), KeyValue(Key(b))});
                model.MapDelete(id, Key(b));
                Note("delete", id, Key(b));
            } else if (!model.s[size_t(id)].list.empty()) {
                const size_t at = b % model.s[size_t(id)].list.size();
                Call(F_DsListDelete, {Handle(id), Num(double(at))});
                model.ListDelete(id, at);
                Note("delete", id, std::to_string(at));
            }
            break;
        }
        case 8: { // clear
            const int id = pick(a);
            if (id < 0) break;
            Call(model.s[size_t(id)].map ? F_DsMapClear : F_DsListClear, {Handle(id)});
            model.Clear(id);
            Note("clear", id);
            break;
        }
        case 9: { // destroy
            const int id = pick(a);
            if (id < 0) break;
            Call(model.s[size_t(id)].map ? F_DsMapDestroy : F_DsListDestroy, {Handle(id)});
            model.Destroy(id);
            Note("destroy", id);
            break;
        }
        case 11: { // copy one into another of its kind (or into itself)
            const int target = pick(a);
            if (target < 0) break;
            const bool map = model.s[size_t(target)].map;
            const int source = pick(b, map ? 1 : 0);
            const std::vector<std::string> order = map ? KeysOf(source) : std::vector<std::string>{};
            Call(map ? F_DsMapCopy : F_DsListCopy, {Handle(target), Handle(source)});
            model.Copy(target, source, order);
            Note("copy", target, "", source);
            break;
        }
        case 12: { // a JSON text of a map read back, or a secure save loaded
            const int id = pick(a, 1);
            if (id < 0 || model.s.size() >= 1500 || int(alive.size()) >= most_) break;
            const nest_model::KeyOrder order = [this](int of) { return KeysOf(of); };
            if (model.JsonSize(id, order, 64) >= 64) break;
            double loaded;
            if (secure && (b & 1)) {
                Call(F_DsMapSecureSave, {Handle(id), MakeString("nest.sav")});
                loaded = Call(F_DsMapSecureLoad, {MakeString("nest.sav")});
            } else {
                loaded = Call(F_JsonDecode, {Result(F_JsonEncode, Handle(id))});
            }
            const size_t first = model.s.size();
            const int copy = model.JsonCopy(id, order);
            engine.resize(model.s.size());
            Learn(copy, Ref(true, int(loaded)), first);
            Note("json", id, "", copy);
            break;
        }
        case 13: { // a text form read into a structure of the same kind
            const int target = pick(a);
            if (target < 0) break;
            const bool map = model.s[size_t(target)].map;
            const int source = pick(b, map ? 1 : 0);
            const VMValue text = Result(map ? F_DsMapWrite : F_DsListWrite, Handle(source));
            const nest_model::Structure written = model.s[size_t(source)];
            Call(map ? F_DsMapRead : F_DsListRead, {Handle(target), text});
            if (map)
                model.MapRead(target, written.entries);
            else
                model.ListRead(target, written.list);
            Note("read text", target, "", source);
            break;
        }
        case 14: { // sort a list
            const int id = pick(a, 0);
            if (id < 0) break;
            Call(F_DsListSort, {Handle(id), Num(1)});
            model.Sort(id);
            Note("sort", id);
            break;
        }
        default:
            break;
        }
    }

    // What differs between the engine and the model; empty when nothing does.
    std::string Check() {
        std::string wrong;
        const int live = ds_call::Live();
        if (live != model.AliveCount())
            wrong += " " + std::to_string(live) + " live in the engine, " + std::to_string(model.AliveCount()) + " in the model";
        for (size_t id = 0; id < model.s.size(); ++id) {
            const bool there = EngineOf(int(id)) != nullptr;
            if (there != model.Alive(int(id))) {
                wrong += " #" + std::to_string(id) + (there ? " lives" : " is gone");
                continue;
            }
            if (!there) continue;
            const nest_model::Structure& m = model.s[id];
            if (m.map) {
                CDS_Map* map = g_DsMapPool.Get(engine[id].ref);
                if (map->Size() != int(m.entries.size())) wrong += " #" + std::to_string(id) + " size";
                for (const auto& [k, c] : m.entries) {
                    VMValue key = MakeString(k.c_str());
                    DsMapEntry* e = map->FindValue(&key);
                    FreeValue(&key);
                    if (!e)
                        wrong += " #" + std::to_string(id) + "." + k + " missing";
                    else
                        wrong += Same(e->value, c, "#" + std::to_string(id) + "." + k);
                }
            } else {
                CDS_List* list = g_DsListPool.Get(engine[id].ref);
                if (list->Size() != int(m.list.size())) {
                    wrong += " #" + std::to_string(id) + " size";
                    continue;
                }
                for (size_t i = 0; i < m.list.size(); ++i)
                    wrong += Same(*list->FindValue(int(i)), m.list[i], "#" + std::to_string(id) + "[" + std::to_string(i) + "]");
            }
        }
        return wrong;
    }

private:
    struct Engine {
        bool map;
        DsRef ref;
    };
    std::vector<Engine> engine; // by model id
    int most_ = 40;             // structures alive at once

    static VMValue Num(double d) { return MakeReal(d); }
    static std::string Key(uint8_t b) { return std::string(1, char('a' + b % 4)); }
    static VMValue KeyValue(const std::string& k) { return MakeString(k.c_str()); }
    VMValue Handle(int id) const { return MakeReal(engine[size_t(id)].ref.handle); }
    static DsRef Ref(bool map, int handle) { return map ? g_DsMapPool.Ref(handle) : g_DsListPool.Ref(handle); }

    using Routine = ds_call::Routine;
    static VMValue Result(Routine fn, std::vector<VMValue> args) { return ds_call::Result(fn, std::move(args)); }
    static VMValue Result(Routine fn, VMValue arg) { return ds_call::Result(fn, arg); }
    static double Call(Routine fn, std::vector<VMValue> args) { return ds_call::Call(fn, std::move(args), 0); }

    std::vector<int> Alive() const {
        std::vector<int> out;
        for (size_t id = 0; id < model.s.size(); ++id)
            if (model.s[id].alive) out.push_back(int(id));
        return out;
    }
    const void* EngineOf(int id) const {
        const Engine& e = engine[size_t(id)];
        return e.map ? static_cast<const void*>(g_DsMapPool.Get(e.ref)) : static_cast<const void*>(g_DsListPool.Get(e.ref));
    }
    // The live model structure of that kind whose engine handle is this one, -1 for none.
    int Named(bool map, int handle) const {
        for (size_t id = 0; id < model.s.size(); ++id)
            if (model.s[id].alive && engine[id].map == map && engine[id].ref.handle == handle && EngineOf(int(id)))
                return int(id);
        return -1;
    }
    // The keys of a map as the game iterates them.
    std::vector<std::string> KeysOf(int id) const {
        std::vector<std::string> keys;
        CDS_Map* map = g_DsMapPool.Get(engine[size_t(id)].ref);
        for (VMValue* k = map ? map->FindFirst() : nullptr; k; k = map->FindNext(k)) keys.push_back(k->str ? k->str : "");
        return keys;
    }
    // The engine structures of a JSON copy: through the marks of the new map, the model's cells take
    // the handles they read back as.
    void Learn(int id, DsRef ref, size_t first) {
        const bool map = model.s[size_t(id)].map;
        engine[size_t(id)] = {map, ref};
        auto learn = [&](const VMValue& cell, Cell& c) {
            if (!c.IsMark() || c.target < int(first)) return;
            c.number = cell.val;
            const bool cellMap = cell.kind & DsMapFlag;
            Learn(c.target, Ref(cellMap, Value_TruncInt32(cell.val)), first);
        };
        if (map) {
            CDS_Map* m = g_DsMapPool.Get(ref);
            for (auto& [k, c] : model.s[size_t(id)].entries) {
                VMValue key = MakeString(k.c_str());
                DsMapEntry* e = m ? m->FindValue(&key) : nullptr;
                FreeValue(&key);
                if (e) learn(e->value, c);
            }
        } else {
            CDS_List* l = g_DsListPool.Get(ref);
            for (size_t i = 0; l && i < model.s[size_t(id)].list.size() && int(i) < l->Size(); ++i)
                learn(*l->FindValue(int(i)), model.s[size_t(id)].list[i]);
        }
    }
    std::string Same(const VMValue& cell, const Cell& c, const std::string& where) const {
        const bool marked = DS_IsMarked(cell);
        switch (c.kind) {
        case Cell::kUndefined:
            return VMValue_Kind(cell) == VALUE_UNDEFINED && !(cell.kind & kDsMarkMask) ? "" : " " + where + " not undefined";
        case Cell::kNumber:
            return cell.kind == VALUE_REAL && cell.val == c.number ? "" : " " + where + " not the number " + std::to_string(c.number);
        case Cell::kMark:
            break;
        }
        if (!marked || ((cell.kind & DsMapFlag) != 0) != c.map || cell.val != c.number) return " " + where + " not the mark";
        const void* named = c.map ? static_cast<const void*>(DS_MarkedMap(cell)) : static_cast<const void*>(DS_MarkedList(cell));
        if (!model.Alive(c.target)) return named ? " " + where + " names a structure" : "";
        if (named != EngineOf(c.target)) return " " + where + " names another structure";
        if (DS_IsBackLink(cell) == c.holds) return " " + where + (c.holds ? " is a back-link" : " holds");
        return "";
    }
    void Note(const char* what, int id, const std::string& at = "", int other = -2) {
        log += std::string(what) + " #" + std::to_string(id);
        if (!at.empty()) log += "." + at;
        if (other != -2) log += " #" + std::to_string(other);
        log += "; ";
    }
};

} // namespace nest_drive
