// The nesting rule of README ("The nesting rule"), worked out by brute force from the text alone: a
// game's lists and maps as plain values (cells that are numbers, undefined or marks), and after every
// call what must hold, what is a back-link and what lives, found by walking every mark there is. It
// shares no code and no data with the engine; ds_ring_driver.h runs it beside the engine.
//
// What the rule says, as the model reads it:
//   - a mark holds what it names unless it would close a loop of holding marks (what it names reaches,
//     through holding marks, the structure it is in, or is it); then the loop breaks: where a map of
//     the loop names a map of it (by a holding mark or the new one), the marks of the loop's maps that
//     name the oldest of those named maps become back-links; in a loop where no map names a map, the
//     holding marks of the loop (those in its structures) that name its oldest structure do. While the
//     new mark still closes a loop, again;
//   - a back-link stays one until its cell is written again, and a copy of it is one;
//   - a structure goes when its last holding mark is let go of by destroying, clearing or copying into
//     the structure the mark is in, and what it held goes so too, within the call; a copy only frees
//     after it took the source's marks, and never frees the source;
//   - deleting, replacing or writing over a cell lets go without destroying;
//   - destroying a structure frees it whatever names it.
// What json_encode and the text forms make of marks (their own tests pin it): JSON writes what a mark
// names in place, and null for a structure it is inside already or one that is gone (no entry in a map,
// 0 in a list), json_decode makes each structure before those it holds in the text's order; a list's
// text gives undefined for a mark, a map's text its number.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace nest_model {

struct Cell {
    enum Kind { kNumber, kUndefined, kMark };
    Kind kind = kNumber;
    double number = 0;  // a number; for a mark, the number it reads back as
    bool map = false;   // a mark names a map (else a list)
    int target = -1;    // the structure a mark names, -1 for none
    bool holds = false; // a mark that holds (else a back-link)

    static Cell Number(double n) {
        Cell c;
        c.number = n;
        return c;
    }
    static Cell Undefined() {
        Cell c;
        c.kind = kUndefined;
        return c;
    }
    bool IsMark() const { return kind == kMark; }
};

struct Structure {
    bool map = false;
    bool alive = true;
    std::vector<Cell> list;
    std::map<std::string, Cell> entries;
};

// Keys of a map in the order the game iterates them (ds_map_find_first, ds_map_find_next).
using KeyOrder = std::function<std::vector<std::string>(int id)>;

class Model {
public:
    // By id, in the order made: a lower id was made first.
    std::vector<Structure> s;

    int Make(bool map) {
        s.push_back(Structure{});
        s.back().map = map;
        return static_cast<int>(s.size()) - 1;
    }
    bool Alive(int id) const { return id >= 0 && id < static_cast<int>(s.size()) && s[size_t(id)].alive; }
    int AliveCount() const {
        int n = 0;
        for (const Structure& x : s) n += x.alive;
        return n;
    }

    // ---- calls -------------------------------------------------------------------------------------

    void ListAdd(int id, Cell plain) { s[size_t(id)].list.push_back(plain); }
    void ListInsert(int id, size_t at, Cell plain) { s[size_t(id)].list.insert(s[size_t(id)].list.begin() + long(at), plain); }
    // ds_list_set, ds_list_replace within the list.
    void ListWrite(int id, size_t at, Cell plain) { s[size_t(id)].list[at] = plain; }
    void ListDelete(int id, size_t at) { s[size_t(id)].list.erase(s[size_t(id)].list.begin() + long(at)); }
    // ds_map_add: nothing when the key is there.
    bool MapAdd(int id, const std::string& key, Cell plain) { return s[size_t(id)].entries.emplace(key, plain).second; }
    // ds_map_set, ds_map_replace.
    void MapWrite(int id, const std::string& key, Cell plain) { s[size_t(id)].entries[key] = plain; }
    void MapDelete(int id, const std::string& key) { s[size_t(id)].entries.erase(key); }

    // ds_map_add_list/map (replace false: nothing when the key is there) and ds_map_replace_list/map,
    // naming target by the number given.
    void MapNest(int id, const std::string& key, bool map, int target, double number, bool replace) {
        if (!replace && s[size_t(id)].entries.count(key)) return;
        Cell& c = s[size_t(id)].entries[key];
        c = Mark(map, target, number);
        NewMark(id, [key](Structure& x) -> Cell& { return x.entries[key]; });
    }
    // ds_list_mark_as_list/map: the cell's number now names target (-1: names nothing). A cell that is
    // no number (undefined) is left as it is.
    void ListMark(int id, size_t at, bool map, int target) {
        Cell& c = s[size_t(id)].list[at];
        if (c.kind == Cell::kUndefined) return;
        c = Mark(map, target, c.number);
        NewMark(id, [at](Structure& x) -> Cell& { return x.list[at]; });
    }

    void Clear(int id) {
        Empty(id);
        Settle();
    }
    void Destroy(int id) {
        if (Alive(id)) Kill(id);
        Settle();
    }
    // ds_list_copy, ds_map_copy: a map's cells in `order` (the source's iteration order).
    void Copy(int target, int source, const std::vector<std::string>& order) {
        if (target == source) return;
        Empty(target);
        if (s[size_t(source)].map) {
            for (const std::string& key : order) {
                s[size_t(target)].entries[key] = CopyOf(s[size_t(source)].entries[key]);
                if (s[size_t(target)].entries[key].IsMark() && s[size_t(target)].entries[key].holds)
                    NewMark(target, [key](Structure& x) -> Cell& { return x.entries[key]; });
            }
        } else {
            for (size_t i = 0; i < s[size_t(source)].list.size(); ++i) {
                s[size_t(target)].list.push_back(CopyOf(s[size_t(source)].list[i]));
                if (s[size_t(target)].list[i].IsMark() && s[size_t(target)].list[i].holds)
                    NewMark(target, [i](Structure& x) -> Cell& { return x.list[i]; });
            }
        }
        Settle(source);
    }
    // ds_list_read of what ds_list_write gave for `cells`: clears first.
    void ListRead(int id, const std::vector<Cell>& cells) {
        Clear(id);
        for (const Cell& c : cells) s[size_t(id)].list.push_back(c.kind == Cell::kNumber ? c : Cell::Undefined());
    }
    // ds_map_read of what ds_map_write gave for `entries`: every entry written over.
    void MapRead(int id, const std::map<std::string, Cell>& entries) {
        s[size_t(id)].entries.clear();
        for (const auto& [k, c] : entries) s[size_t(id)].entries[k] = Cell::Number(c.number);
    }
    // ds_list_sort ascending: numbers by value, and anything else after them as the list's comparison
    // puts it (a non-number is greater than whatever it is compared with).
    void Sort(int id) {
        std::vector<Cell>& cells = s[size_t(id)].list;
        auto greater = [](const Cell& a, const Cell& b) {
            if (a.kind != Cell::kNumber) return true;
            return b.kind == Cell::kNumber && a.number > b.number && !Near(a.number, b.number);
        };
        for (size_t i = 1; i < cells.size(); ++i)
            for (size_t j = i; j > 0 && greater(cells[j - 1], cells[j]); --j) std::swap(cells[j - 1], cells[j]);
    }
    // json_decode(json_encode(id)), and the secure save and load: the new map's id (-1 for none).
    int JsonCopy(int id, const KeyOrder& order) {
        std::set<int> open;
        return JsonCopyOf(id, order, open);
    }
    // How many structures JsonCopy would make, up to `cap` (a loop of copies doubles at each level).
    int JsonSize(int id, const KeyOrder& order, int cap) {
        std::set<int> open;
        int n = 0;
        JsonCount(id, order, open, cap, &n);
        return n;
    }

    // ---- what the rule says -------------------------------------------------------------------------

    // The holding marks there are: of a live structure, naming a live one.
    template <class F> void EachHold(F f) const {
        for (size_t h = 0; h < s.size(); ++h) {
            if (!s[h].alive) continue;
            auto visit = [&](const Cell& c) {
                if (c.IsMark() && c.holds && Alive(c.target)) f(int(h), c.target);
            };
            for (const Cell& c : s[h].list) visit(c);
            for (const auto& [k, c] : s[h].entries) visit(c);
        }
    }
    int HoldsOn(int id) const {
        int n = 0;
        EachHold([&](int, int t) { n += t == id; });
        return n;
    }
    // Every structure `from` reaches through holding marks (itself too), forwards or backwards.
    std::vector<bool> Reach(int from, bool backwards) const {
        std::vector<bool> seen(s.size(), false);
        std::vector<std::pair<int, int>> holds;
        EachHold([&](int h, int t) { holds.push_back(backwards ? std::make_pair(t, h) : std::make_pair(h, t)); });
        seen[size_t(from)] = true;
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [a, b] : holds)
                if (seen[size_t(a)] && !seen[size_t(b)]) seen[size_t(b)] = grew = true;
        }
        return seen;
    }

private:
    std::vector<int> lost_; // lost their last holding mark by destroying in this call

    static bool Near(double a, double b) { return a - b < 1e-6 && b - a < 1e-6; }
    static Cell Mark(bool map, int target, double number) {
        Cell c;
        c.kind = Cell::kMark;
        c.map = map;
        c.target = target;
        c.number = number;
        return c;
    }
    Cell CopyOf(const Cell& c) const {
        Cell copy = c;
        if (c.IsMark()) copy.holds = c.holds && Alive(c.target);
        return copy;
    }

    // The mark just written in structure id (at: finds its cell) holds unless it would close a loop.
    template <class At> void NewMark(int id, At at) {
        at(s[size_t(id)]).holds = false;
        const int target = at(s[size_t(id)]).target;
        if (!Alive(target)) return; // names nothing
        for (;;) {
            if (target == id) return; // a loop of one
            const std::vector<bool> down = Reach(target, false), up = Reach(id, true);
            auto inLoop = [&](int z) { return down[size_t(z)] && up[size_t(z)]; };
            // The loop's maps named by a map of the loop: by the new mark, or by a holding mark.
            int parent = s[size_t(id)].map && s[size_t(target)].map ? target : -1;
            int oldest = -1;
            EachHold([&](int h, int t) {
                if (inLoop(h) && inLoop(t) && s[size_t(h)].map && s[size_t(t)].map && (parent < 0 || t < parent)) parent = t;
            });
            for (size_t z = 0; z < s.size() && oldest < 0; ++z)
                if (inLoop(int(z))) oldest = int(z);
            if (oldest < 0) {
                at(s[size_t(id)]).holds = true;
                return;
            }
            if (parent >= 0) oldest = parent;
            if (oldest == target && (parent < 0 || s[size_t(id)].map)) return; // the new mark is one of those
            for (size_t z = 0; z < s.size(); ++z) {
                if (!inLoop(int(z)) || !s[z].alive || (parent >= 0 && !s[z].map)) continue;
                auto turn = [&](Cell& c) {
                    if (c.IsMark() && c.holds && c.target == oldest) c.holds = false;
                };
                for (Cell& c : s[z].list) turn(c);
                for (auto& [k, c] : s[z].entries) turn(c);
            }
        }
    }

    // Empties a structure by destroying: what its marks held last is lost.
    void Empty(int id) {
        std::vector<int> held;
        auto note = [&](const Cell& c) {
            if (c.IsMark() && c.holds && Alive(c.target)) held.push_back(c.target);
        };
        for (const Cell& c : s[size_t(id)].list) note(c);
        for (const auto& [k, c] : s[size_t(id)].entries) note(c);
        s[size_t(id)].list.clear();
        s[size_t(id)].entries.clear();
        for (int t : held)
            if (HoldsOn(t) == 0) lost_.push_back(t);
    }
    void Kill(int id) {
        Empty(id);
        s[size_t(id)].alive = false;
    }
    // The end of the call: what lost its last holding mark by destroying and has gained none since goes,
    // and what it held with it; `spare` (a copy's source) stays.
    void Settle(int spare = -1) {
        for (size_t i = 0; i < lost_.size(); ++i) {
            const int id = lost_[i];
            if (id != spare && Alive(id) && HoldsOn(id) == 0) Kill(id);
        }
        lost_.clear();
    }

    int JsonCopyOf(int id, const KeyOrder& order, std::set<int>& open) {
        const int copy = Make(s[size_t(id)].map);
        open.insert(id);
        auto convert = [&](const Cell& c, bool* null) {
            *null = c.kind == Cell::kUndefined || (c.IsMark() && (!Alive(c.target) || open.count(c.target)));
            if (*null || !c.IsMark()) return Cell::Number(c.number);
            Cell m = Mark(c.map, JsonCopyOf(c.target, order, open), 0);
            m.holds = true; // a new tree: no loop
            return m;
        };
        if (s[size_t(id)].map) {
            for (const std::string& key : order(id)) {
                const Cell c = s[size_t(id)].entries.at(key);
                bool null = false;
                const Cell v = convert(c, &null);
                if (!null) s[size_t(copy)].entries[key] = v;
            }
        } else {
            const std::vector<Cell> cells = s[size_t(id)].list;
            for (const Cell& c : cells) {
                bool null = false;
                const Cell v = convert(c, &null);
                s[size_t(copy)].list.push_back(null ? Cell::Number(0) : v);
            }
        }
        open.erase(id);
        return copy;
    }
    void JsonCount(int id, const KeyOrder& order, std::set<int>& open, int cap, int* n) {
        if (++*n >= cap) return;
        open.insert(id);
        auto visit = [&](const Cell& c) {
            if (c.IsMark() && Alive(c.target) && !open.count(c.target) && *n < cap) JsonCount(c.target, order, open, cap, n);
        };
        for (const Cell& c : s[size_t(id)].list) visit(c);
        for (const auto& [k, c] : s[size_t(id)].entries) visit(c);
        open.erase(id);
    }
};

} // namespace nest_model
