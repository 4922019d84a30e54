// Rings of nested lists and maps (children holding their parent, a player and its weapon holding each
// other, a map holding itself): a ring goes with the last holder outside it that is destroyed or
// cleared, at the end of that step (a large one over a few steps); destroying or clearing one of its
// members lets go of that member's holds only. Each row ends with the game destroying what it still
// holds: nothing is left.
#include <functional>
#include <string>
#include <vector>

#include "builtin_call.h"
#include "data/ds_map.h"
#include "data/ds_nest.h"
#include "data/ds_pool.h"

namespace {

// Every row starts and ends with empty tables.
class Rings : public BuiltinCall {
public:
    struct Held {
        bool map;
        DsRef ref;
    };
    std::vector<Held> game; // what the game keeps a handle of, to destroy at the end of the row

    int Map() {
        int h = static_cast<int>(Real("ds_map_create"));
        game.push_back({true, g_DsMapPool.Ref(h)});
        return h;
    }
    int List() {
        int h = static_cast<int>(Real("ds_list_create"));
        game.push_back({false, g_DsListPool.Ref(h)});
        return h;
    }
    void AddMap(int holder, const char* key, int map) { Call("ds_map_add_map", {holder, key, map}); }
    void ListAddMap(int list, int map) {
        Call("ds_list_add", {list, map});
        Call("ds_list_mark_as_map", {list, Real("ds_list_size", {list}) - 1});
    }
    int Find(int map, const char* key) { return static_cast<int>(Real("ds_map_find_value", {map, key})); }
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
    bool Alive(int map) { return g_DsMapPool.Valid(map); }
    static int Alive() {
        int n = 0;
        for (int h = 0; h < g_DsMapPool.count; ++h) n += g_DsMapPool.Valid(h);
        for (int h = 0; h < g_DsListPool.count; ++h) n += g_DsListPool.Valid(h);
        return n;
    }
    // The game destroys every structure it still has a handle of; the step ends.
    void DestroyWhatTheGameHolds() {
        for (const Held& h : game) {
            if (h.map ? !g_DsMapPool.Get(h.ref) : !g_DsListPool.Get(h.ref)) continue;
            Call(h.map ? "ds_map_destroy" : "ds_list_destroy", {h.ref.handle});
        }
        game.clear();
        DsNest_CollectAll();
    }
};

TEST_F(Rings, GoWithTheLastHolderOutsideThemAndNeverWithAMember) {
    struct Case {
        const char* what;
        std::function<void(Rings&)> make; // builds, then destroys or clears; the step ends after it
        int alive;                        // lists and maps left after the step
    } cases[] = {
        {"a tree whose children hold their parent, nested nowhere: one child destroyed, the root and "
         "its siblings stay",
         [](Rings& t) {
             int root = t.Tree();
             t.Call("ds_map_destroy", {t.Find(root, "b")});
             DsNest_StepEnd();
             EXPECT_TRUE(t.Alive(root));
             EXPECT_TRUE(t.Alive(t.Find(root, "a")));
             EXPECT_TRUE(t.Alive(t.Find(root, "c")));
         },
         3},
        {"the same, and the destroyed child's key deleted from the root in the same step",
         [](Rings& t) {
             int root = t.Tree();
             t.Call("ds_map_destroy", {t.Find(root, "b")});
             t.Call("ds_map_delete", {root, "b"});
         },
         3},
        {"a child cleared: it lets go of its parent only, the whole tree stays",
         [](Rings& t) { t.Call("ds_map_clear", {t.Find(t.Tree(), "a")}); },
         4},
        {"a node the game holds, cleared: its children go, the node stays",
         [](Rings& t) { t.Call("ds_map_clear", {t.Tree()}); },
         1},
        {"every child destroyed one by one: the root goes with the last one, its last holder",
         [](Rings& t) {
             int root = t.Tree();
             int a = t.Find(root, "a"), b = t.Find(root, "b"), c = t.Find(root, "c");
             t.Call("ds_map_destroy", {a});
             t.Call("ds_map_destroy", {b});
             DsNest_StepEnd();
             EXPECT_TRUE(t.Alive(root));
             t.Call("ds_map_destroy", {c});
         },
         0},
        {"a grandchild holding the root, its parent destroyed: the grandchild goes with its only "
         "holder, the root and the other child stay",
         [](Rings& t) {
             int root = t.Map(), a = t.Map(), b = t.Map(), g = t.Map();
             t.AddMap(root, "a", a);
             t.AddMap(root, "b", b);
             t.AddMap(a, "g", g);
             t.AddMap(a, "parent", root);
             t.AddMap(b, "parent", root);
             t.AddMap(g, "root", root);
             t.Call("ds_map_destroy", {a});
             DsNest_StepEnd();
             EXPECT_TRUE(t.Alive(root));
             EXPECT_TRUE(t.Alive(b));
             EXPECT_FALSE(t.Alive(g));
         },
         2},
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
        {"the tree one level deeper in the save map, a child destroyed before the save map",
         [](Rings& t) {
             int save = t.Map(), level = t.Map(), root = t.Tree();
             t.AddMap(level, "scene", root);
             t.AddMap(save, "level", level);
             t.Call("ds_map_destroy", {t.Find(root, "a")});
             t.Call("ds_map_destroy", {save});
         },
         0},
        {"a player and its weapon holding each other, the weapon also in a bag list: clearing the bag "
         "frees both at the step's end (the bag was the ring's last holder outside it)",
         [](Rings& t) {
             int player = t.Map(), weapon = t.Map(), bag = t.List();
             t.AddMap(player, "weapon", weapon);
             t.AddMap(weapon, "owner", player);
             t.ListAddMap(bag, weapon);
             t.Call("ds_list_clear", {bag});
             EXPECT_TRUE(t.Alive(player)) << "until the step ends";
         },
         1},
        {"the same with the bag's entry deleted instead: the player and the weapon stay the game's",
         [](Rings& t) {
             int player = t.Map(), weapon = t.Map(), bag = t.List();
             t.AddMap(player, "weapon", weapon);
             t.AddMap(weapon, "owner", player);
             t.ListAddMap(bag, weapon);
             t.Call("ds_list_delete", {bag, 0});
         },
         3},
        {"the player destroyed instead: the weapon stays in the bag",
         [](Rings& t) {
             int player = t.Map(), weapon = t.Map(), bag = t.List();
             t.AddMap(player, "weapon", weapon);
             t.AddMap(weapon, "owner", player);
             t.ListAddMap(bag, weapon);
             t.Call("ds_map_destroy", {player});
             DsNest_StepEnd();
             EXPECT_TRUE(t.Alive(weapon));
         },
         2},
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
             t.ListAddMap(list, map);
             t.Call("ds_map_add_list", {map, "back", list});
             t.ListAddMap(holder, map);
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
             t.AddMap(other, "kept", t.Find(tree, "b"));
             t.Call("ds_map_destroy", {save});
         },
         5},
        {"a tree held by two save maps: one destroyed, the other's entry deleted in the same step: "
         "the tree is the game's",
         [](Rings& t) {
             int one = t.Map(), two = t.Map(), tree = t.Tree();
             t.AddMap(one, "root", tree);
             t.AddMap(two, "root", tree);
             t.Call("ds_map_destroy", {one});
             t.Call("ds_map_delete", {two, "root"});
         },
         5},
        {"a tree let go of by its save map and nested again before the step ends: it stays",
         [](Rings& t) {
             int save = t.Map(), again = t.Map(), tree = t.Tree();
             t.AddMap(save, "root", tree);
             t.Call("ds_map_clear", {save});
             t.AddMap(again, "root", tree);
         },
         6},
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
        {"a map copied into the map that nested it: nested nowhere now, it is the game's",
         [](Rings& t) {
             int holder = t.Map(), map = t.Map();
             t.Call("ds_map_add", {map, "v", 1});
             t.AddMap(holder, "inner", map);
             t.Call("ds_map_copy", {holder, map});
         },
         2},
        {"the same with lists: a list copied into the list that nested it",
         [](Rings& t) {
             int holder = t.List(), list = t.List();
             t.Call("ds_list_add", {list, 1});
             t.Call("ds_list_add", {holder, list});
             t.Call("ds_list_mark_as_list", {holder, 0});
             t.Call("ds_list_copy", {holder, list});
         },
         2},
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
        DsNest_CollectAll(); // what the steps' ends do, however many it takes
        EXPECT_EQ(Alive(), c.alive) << c.what;
        EXPECT_EQ(printed, "") << c.what;
        DestroyWhatTheGameHolds();
        EXPECT_EQ(Alive(), 0) << c.what << ": left after the game destroyed what it holds";
        DsPools_FreeAll();
    }
}

// A structure nested nowhere holds one that a bag also holds; in the step the bag goes, the held one nests
// the first for a moment (or did so since an earlier step) and lets go of it without destroying. The
// two were a ring only while the back-link stood: at the step's end neither is cut loose, both stay
// the game's, with their values, steps later.
TEST_F(Rings, ARootWithABackLinkLetGoOfStaysWithWhatItHolds) {
    struct Case {
        const char* what;
        bool earlier;                  // the back-link made in an earlier step (as an unequip finds it)
        const char* unlink;            // "delete" or "replace"
        const char* bag;               // "destroy" or "clear"
    } cases[] = {
        {"delete, bag destroyed", false, "delete", "destroy"},
        {"delete, bag cleared", false, "delete", "clear"},
        {"replace, bag destroyed", false, "replace", "destroy"},
        {"replace, bag cleared", false, "replace", "clear"},
        {"unequip order: back-link from an earlier step, deleted, bag destroyed", true, "delete", "destroy"},
        {"unequip order, bag cleared", true, "delete", "clear"},
    };
    for (const Case& c : cases) {
        DsPools_FreeAll();
        int root = Map(), held = Map(), bag = List();
        Call("ds_map_add", {root, "hp", 100});
        Call("ds_map_add", {held, "damage", 7});
        AddMap(root, "held", held);
        ListAddMap(bag, held);
        if (c.earlier) {
            AddMap(held, "root", root);
            DsNest_StepEnd();
        }
        if (!c.earlier) AddMap(held, "root", root);
        if (std::string(c.unlink) == "delete")
            Call("ds_map_delete", {held, "root"});
        else
            Call("ds_map_replace", {held, "root", 0});
        Call(std::string(c.bag) == "destroy" ? "ds_list_destroy" : "ds_list_clear", {bag});
        DsNest_StepEnd();
        DsNest_StepEnd();
        const bool both = Alive(root) && Alive(held);
        EXPECT_TRUE(both) << c.what;
        if (both) {
            EXPECT_EQ(Real("ds_map_find_value", {root, "hp"}), 100) << c.what;
            EXPECT_EQ(Find(root, "held"), held) << c.what;
            EXPECT_EQ(Real("ds_map_find_value", {held, "damage"}), 7) << c.what;
            EXPECT_EQ(printed, "") << c.what;
        }
        DestroyWhatTheGameHolds();
        EXPECT_EQ(Alive(), 0) << c.what;
    }
    DsPools_FreeAll();
}

// A ring cut loose in a step that lets go of thousands of other structures (a level rebuilt) answers
// until the step ends, and nesting it again in that step keeps it; left alone it goes at the step's end.
TEST_F(Rings, NothingIsFreedBeforeTheStepEnds) {
    for (bool keep : {true, false}) {
        DsPools_FreeAll();
        int player = Map(), weapon = Map(), bag = List(), level = List(), save = Map();
        Call("ds_map_add", {player, "hp", 100});
        AddMap(player, "weapon", weapon);
        AddMap(weapon, "owner", player);
        ListAddMap(bag, weapon);
        for (int i = 0; i < 5000; ++i) ListAddMap(level, static_cast<int>(Real("ds_map_create")));
        DsNest_StepEnd();
        Call("ds_list_clear", {bag}); // the ring's last holder outside it
        Call("ds_list_clear", {level}); // 5,000 let-gos more
        ASSERT_TRUE(Alive(player) && Alive(weapon)) << keep;
        EXPECT_EQ(Real("ds_map_find_value", {player, "hp"}), 100);
        if (keep) AddMap(save, "player", player);
        DsNest_StepEnd();
        DsNest_StepEnd();
        EXPECT_EQ(Alive(player) && Alive(weapon), keep) << keep;
        if (keep) {
            EXPECT_EQ(Find(Find(save, "player"), "weapon"), weapon);
        }
        DestroyWhatTheGameHolds();
        EXPECT_EQ(Alive(), 0);
    }
    DsPools_FreeAll();
}

// The step's end frees a small ring at once; a large one is walked a bounded part a step, and what the
// game nests again meanwhile is kept.
TEST_F(Rings, GoAtTheEndOfTheStepALargeOneOverSeveralSteps) {
    DsPools_FreeAll();
    const int old = DsNest_SetStepBound(2000);
    int player = Map(), weapon = Map(), bag = List();
    AddMap(player, "weapon", weapon);
    AddMap(weapon, "owner", player);
    ListAddMap(bag, weapon);
    Call("ds_list_clear", {bag});
    EXPECT_TRUE(Alive(player) && Alive(weapon)) << "until the step ends";
    DsNest_StepEnd();
    EXPECT_FALSE(Alive(player) || Alive(weapon));

    // A ring of 10,000 maps whose save map is destroyed: more than a step's walk.
    auto ring = [&](int save) {
        int first = Map(), last = first;
        for (int i = 1; i < 10000; ++i) {
            int next = Map();
            AddMap(last, "next", next);
            last = next;
        }
        AddMap(last, "next", first);
        AddMap(save, "ring", first);
        return first;
    };
    int save = Map();
    ring(save);
    Call("ds_map_destroy", {save});
    int steps = 0;
    while (Alive() > 1 && steps < 1000) {
        DsNest_StepEnd();
        ++steps;
    }
    EXPECT_EQ(Alive(), 1) << "the bag";
    EXPECT_GT(steps, 5);
    EXPECT_LT(steps, 200);

    // The same, and one of its maps nested in a live map after the walk began: the ring stays, and
    // goes when that holder goes.
    save = Map();
    int first = ring(save);
    Call("ds_map_destroy", {save});
    DsNest_StepEnd();
    DsNest_StepEnd();
    int keep = Map();
    AddMap(keep, "found", Find(first, "next"));
    for (int i = 0; i < 1000; ++i) DsNest_StepEnd();
    EXPECT_EQ(Alive(), 10002);
    Call("ds_map_destroy", {keep});
    for (int i = 0; i < 1000; ++i) DsNest_StepEnd();
    EXPECT_EQ(Alive(), 1);
    DsNest_SetStepBound(old);
    DsPools_FreeAll();
}

// A ring is walked, judged and freed a part each step end: a map of it that the game nests in a live map
// at any of those steps stays, with all it still reaches, and the game keeps the rest it named.
TEST_F(Rings, WhatIsNestedAgainWhileARingGoesStaysWithAllItReaches) {
    const int old = DsNest_SetStepBound(250);
    constexpr int kMaps = 1000;
    for (int delay = 1;; ++delay) {
        DsPools_FreeAll();
        std::vector<DsRef> ring;
        // Built through the table and the marks themselves: a thousand calls that capture the console
        // would cost the test most of its time.
        auto nest = [](int holder, int map) {
            VMValue key = MakeString("next"), value = MakeReal(map);
            CDS_Map* m = g_DsMapPool.Get(holder);
            m->Add(&key, &value);
            DS_Mark(&m->FindValue(&key)->value, DsMapFlag, m->Holder());
            FreeValue(&key);
        };
        int save = Map(), keep = Map(), first = g_DsMapPool.Insert(new CDS_Map()), last = first;
        ring.push_back(g_DsMapPool.Ref(first));
        for (int i = 1; i < kMaps; ++i) {
            int next = g_DsMapPool.Insert(new CDS_Map());
            ring.push_back(g_DsMapPool.Ref(next));
            nest(last, next);
            last = next;
        }
        nest(last, first);
        AddMap(save, "ring", first);
        Call("ds_map_destroy", {save});
        for (int i = 0; i < delay; ++i) DsNest_StepEnd();
        // The last map of the ring still there, and what it reaches now.
        int member = -1;
        for (const DsRef& r : ring)
            if (g_DsMapPool.Get(r)) member = r.handle;
        if (member < 0) break; // gone before this delay
        std::vector<DsRef> reach;
        for (int m = member; reach.size() < ring.size();) {
            reach.push_back(g_DsMapPool.Ref(m));
            VMValue key = MakeString("next");
            DsMapEntry* e = g_DsMapPool.Get(m)->FindValue(&key);
            FreeValue(&key);
            if (!e || !DS_MarkedMap(e->value) || Value_TruncInt32(e->value.val) == member) break;
            m = Value_TruncInt32(e->value.val);
        }
        AddMap(keep, "found", member);
        for (int i = 0; i < 400 && !DsNest_Idle(); ++i) DsNest_StepEnd();
        int lost = 0;
        for (const DsRef& r : reach) lost += g_DsMapPool.Get(r) == nullptr;
        EXPECT_EQ(lost, 0) << "nested after " << delay << " steps";
        EXPECT_TRUE(DsNest_Idle());
        ASSERT_LT(delay, 400) << "the ring never went";
        DestroyWhatTheGameHolds();
        EXPECT_EQ(Alive(), 0) << delay;
    }
    DsNest_SetStepBound(old);
    DsPools_FreeAll();
}

// Enemies that each hold a large world the game keeps changing, killed one a step (their slot list
// destroyed): the collections walk the world over several steps while the game nests in it and lets go
// of it, and still free each enemy and its weapon; the world and the living enemy stay.
TEST_F(Rings, ARingBesideAWorldTheGameChangesStillGoes) {
    DsPools_FreeAll();
    int root = Map(), world = Map();
    AddMap(root, "world", world);
    std::vector<DsRef> rooms;
    int room = world;
    for (int i = 0; i < 10000; ++i) { // through the table: ten thousand calls would cost the test its time
        int next = g_DsMapPool.Insert(new CDS_Map());
        VMValue key = MakeString("next"), value = MakeReal(next);
        CDS_Map* m = g_DsMapPool.Get(room);
        m->Add(&key, &value);
        DS_Mark(&m->FindValue(&key)->value, DsMapFlag, m->Holder());
        FreeValue(&key);
        rooms.push_back(g_DsMapPool.Ref(next));
        room = next;
    }
    DsNest_CollectAll();
    std::vector<DsRef> killed;
    int slot = -1, enemy = -1, weapon = -1;
    for (int step = 0; step < 100; ++step) {
        int s = List(), e = Map(), w = Map();
        AddMap(e, "weapon", w);
        AddMap(w, "owner", e);
        AddMap(e, "world", world);
        ListAddMap(s, e);
        // A shot nested in the world, the last one left to the game.
        Call("ds_map_replace_map", {world, "shot", Map()});
        if (slot >= 0) {
            killed.push_back(g_DsMapPool.Ref(enemy));
            killed.push_back(g_DsMapPool.Ref(weapon));
            Call("ds_list_destroy", {slot});
        }
        slot = s, enemy = e, weapon = w;
        DsNest_StepEnd();
    }
    for (int i = 0; i < 1000 && !DsNest_Idle(); ++i) DsNest_StepEnd();
    int left = 0, lost = 0;
    for (const DsRef& r : killed) left += g_DsMapPool.Get(r) != nullptr;
    for (const DsRef& r : rooms) lost += g_DsMapPool.Get(r) == nullptr;
    EXPECT_EQ(left, 0) << "of " << killed.size() << " maps of killed enemies";
    EXPECT_EQ(lost, 0);
    EXPECT_TRUE(Alive(enemy) && Alive(weapon) && Alive(world));
    EXPECT_EQ(printed, "");
    DestroyWhatTheGameHolds();
    EXPECT_EQ(Alive(), 0);
    DsPools_FreeAll();
}

} // namespace
