// Rings of nested lists and maps (a child holding its parent, a map holding itself) go when the holder
// that kept them is destroyed or cleared and nothing else holds them; a ring something else still holds
// stays whole.
#include <functional>
#include <string>
#include <vector>

#include "builtin_call.h"
#include "data/ds_pool.h"

namespace {

// Every case starts and ends with empty tables.
class Rings : public BuiltinCall {
public:
    int Map() { return static_cast<int>(Real("ds_map_create")); }
    int List() { return static_cast<int>(Real("ds_list_create")); }
    void AddMap(int holder, const char* key, int map) { Call("ds_map_add_map", {holder, key, map}); }
    // A tree of three children that hold their parent, as a scene graph or a save of one does.
    int Tree() {
        int node = Map();
        for (const char* name : {"a", "b", "c"}) {
            int child = Map();
            AddMap(node, name, child);
            AddMap(child, "parent", node);
        }
        return node;
    }
    static int Alive() {
        int n = 0;
        for (int h = 0; h < g_DsMapPool.count; ++h) n += g_DsMapPool.Valid(h);
        for (int h = 0; h < g_DsListPool.count; ++h) n += g_DsListPool.Valid(h);
        return n;
    }
};

TEST_F(Rings, GoWithTheLastHolderOutsideThem) {
    struct Case {
        const char* what;
        std::function<void(Rings&)> make; // builds, then destroys or clears
        int alive;                        // lists and maps left
    } cases[] = {
        {"a tree whose children hold their parent, kept in a save map that is destroyed",
         [](Rings& t) {
             int save = t.Map();
             t.AddMap(save, "root", t.Tree());
             t.Call("ds_map_destroy", {save});
         },
         0},
        {"the same save map cleared: only the save map is left",
         [](Rings& t) {
             int save = t.Map();
             t.AddMap(save, "root", t.Tree());
             t.Call("ds_map_clear", {save});
         },
         1},
        {"a map holding itself",
         [](Rings& t) {
             int save = t.Map(), self = t.Map();
             t.AddMap(self, "self", self);
             t.AddMap(save, "self", self);
             t.Call("ds_map_destroy", {save});
         },
         0},
        {"a ring through a list: the list holds the map, the map the list; the holder is a list",
         [](Rings& t) {
             int holder = t.List(), list = t.List(), map = t.Map();
             t.Call("ds_list_add", {list, map});
             t.Call("ds_list_mark_as_map", {list, 0});
             t.Call("ds_map_add_list", {map, "back", list});
             t.Call("ds_list_add", {holder, map});
             t.Call("ds_list_mark_as_map", {holder, 0});
             t.Call("ds_list_destroy", {holder});
         },
         0},
        {"a ring of 10,000 maps",
         [](Rings& t) {
             int save = t.Map(), first = t.Map(), last = first;
             for (int i = 1; i < 10000; ++i) {
                 int next = t.Map();
                 t.AddMap(last, "next", next);
                 last = next;
             }
             t.AddMap(last, "next", first);
             t.AddMap(save, "ring", first);
             t.Call("ds_map_destroy", {save});
         },
         0},
        {"a tree also held by another live map: it stays whole",
         [](Rings& t) {
             int save = t.Map(), other = t.Map(), tree = t.Tree();
             t.AddMap(save, "root", tree);
             t.Call("ds_map_add_map", {other, "kept", static_cast<int>(t.Real("ds_map_find_value", {tree, "b"}))});
             t.Call("ds_map_destroy", {save});
         },
         5},
        {"a tree held by a save map and its copy: destroying the save map leaves the copy's",
         [](Rings& t) {
             int save = t.Map(), copy = t.Map();
             t.AddMap(save, "root", t.Tree());
             t.Call("ds_map_copy", {copy, save});
             t.Call("ds_map_destroy", {save});
         },
         5},
        {"the copy destroyed after the save map: nothing is left",
         [](Rings& t) {
             int save = t.Map(), copy = t.Map();
             t.AddMap(save, "root", t.Tree());
             t.Call("ds_map_copy", {copy, save});
             t.Call("ds_map_destroy", {save});
             t.Call("ds_map_destroy", {copy});
         },
         0},
        {"a ring that no destroyed or cleared holder held stays the game's",
         [](Rings& t) {
             int unrelated = t.Map(), a = t.Map(), b = t.Map();
             t.AddMap(a, "b", b);
             t.AddMap(b, "a", a);
             t.Call("ds_map_add", {unrelated, "n", 1});
             t.Call("ds_map_destroy", {unrelated});
         },
         2},
        {"a node the game holds, cleared: its children go, the node stays",
         [](Rings& t) { t.Call("ds_map_clear", {t.Tree()}); },
         1},
        {"a ring let go of without destroying (the entry deleted) stays the game's",
         [](Rings& t) {
             int save = t.Map();
             t.AddMap(save, "root", t.Tree());
             t.Call("ds_map_delete", {save, "root"});
         },
         5},
    };
    for (const Case& c : cases) {
        DsPools_FreeAll();
        c.make(*this);
        EXPECT_EQ(Alive(), c.alive) << c.what;
        EXPECT_EQ(printed, "") << c.what;
        DsPools_FreeAll();
    }
}

} // namespace
