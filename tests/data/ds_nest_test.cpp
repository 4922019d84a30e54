// Nested lists and maps by README's nesting rule, row by row: what a game that builds a scene, an
// inventory, a level or a bag in either order of its calls keeps, and what it cuts loose. Everything is
// decided within the call; each row ends with the game destroying what it still holds, and then nothing
// is left.
#include <functional>
#include <string>
#include <vector>

#include "../bindings/builtin_call.h"
#include "ds_nest_games.h"
#include "bindings/ds_routines.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_nest.h"
#include "data/ds_pool.h"

namespace {

// A built-in called directly, without the by-name lookup and the console capture (for thousands of calls).
double Direct(ds_call::Routine fn, std::vector<VMValue> args) { return ds_call::Call(fn, std::move(args), -1); }

using ds_call::Live;

// Every row starts and ends with empty tables.
class Nest : public DsBuiltinCall {
public:
    struct Held {
        bool map;
        DsRef ref;
    };
    std::vector<Held> game; // what the game keeps a handle of, to destroy at the end of a row

    int Map() {
        const int h = int(Real("ds_map_create"));
        game.push_back({true, g_DsMapPool.Ref(h)});
        return h;
    }
    int List() {
        const int h = int(Real("ds_list_create"));
        game.push_back({false, g_DsListPool.Ref(h)});
        return h;
    }
    void AddMap(int holder, const char* key, int map) { Call("ds_map_add_map", {holder, key, map}); }
    void AddList(int holder, const char* key, int list) { Call("ds_map_add_list", {holder, key, list}); }
    void ListAddMap(int list, int map) {
        Call("ds_list_add", {list, map});
        Call("ds_list_mark_as_map", {list, Real("ds_list_size", {list}) - 1});
    }
    int Find(int map, const char* key) { return int(Real("ds_map_find_value", {map, key})); }
    int At(int list, int i) { return int(Real("ds_list_find_value", {list, i})); }
    static bool Alive(int map) { return g_DsMapPool.Valid(map); }
    static bool AliveList(int list) { return g_DsListPool.Valid(list); }
    // A node: a map with "hp" and a "children" list, nesting parent as "parent" (none for -1), put in
    // parent's list before its parent mark, or after.
    int Node(int parent, bool parentFirst, int hp = 1) {
        const int node = Map();
        Call("ds_map_add", {node, "hp", hp});
        AddList(node, "children", List());
        if (parent < 0) return node;
        if (parentFirst) AddMap(node, "parent", parent);
        ListAddMap(Find(parent, "children"), node);
        if (!parentFirst) AddMap(node, "parent", parent);
        return node;
    }
    // The game destroys every structure it still has a handle of: nothing may be left.
    void DestroyWhatTheGameHolds(const std::string& what) {
        for (const Held& h : game) {
            const bool there = h.map ? g_DsMapPool.Get(h.ref) != nullptr : g_DsListPool.Get(h.ref) != nullptr;
            if (there) Call(h.map ? "ds_map_destroy" : "ds_list_destroy", {h.ref.handle});
        }
        game.clear();
        EXPECT_EQ(Live(), 0) << what << ": left after the game destroyed what it holds";
        DsPools_FreeAll();
    }
};

// A root the game keeps holds its children in a list (or, for the map rows, a map of slots); each child
// nests the root back. Taking one out and destroying it leaves the root and the other children, in
// both orders of the child's two marks.
TEST_F(Nest, TakingAChildOutAndDestroyingItKeepsTheRoot) {
    const char* ways[] = {"ds_list_delete", "ds_list_replace", "ds_list_set", "floor",
                          "ds_map_delete", "ds_map_replace", "ds_map_set"};
    for (const char* way : ways) {
        for (bool parentFirst : {false, true}) {
            const std::string what = std::string(way) + (parentFirst ? ", parent mark first" : ", list mark first");
            const bool inMap = std::string(way).rfind("ds_map", 0) == 0;
            const int root = Map(), floor = List();
            Call("ds_map_add", {root, "hp", 100});
            const int slots = inMap ? Map() : List();
            if (inMap)
                AddMap(root, "slots", slots);
            else
                AddList(root, "slots", slots);
            int kids[3];
            for (int i = 0; i < 3; ++i) {
                kids[i] = Map();
                Call("ds_map_add", {kids[i], "hp", 10 + i});
                const std::string key = "k" + std::to_string(i);
                if (parentFirst) AddMap(kids[i], "owner", root);
                if (inMap)
                    AddMap(slots, key.c_str(), kids[i]);
                else
                    ListAddMap(slots, kids[i]);
                if (!parentFirst) AddMap(kids[i], "owner", root);
            }
            const std::string w = way;
            if (w == "ds_list_delete") Call("ds_list_delete", {slots, 1});
            if (w == "ds_list_replace" || w == "ds_list_set") Call(way, {slots, 1, 0});
            if (w == "ds_map_delete") Call(way, {slots, "k1"});
            if (w == "ds_map_replace" || w == "ds_map_set") Call(way, {slots, "k1", 0});
            if (w == "floor") {
                ListAddMap(floor, kids[1]);
                Call("ds_list_delete", {slots, 1});
                Call("ds_list_clear", {floor});
            } else {
                Call("ds_map_destroy", {kids[1]});
            }
            EXPECT_FALSE(Alive(kids[1])) << what;
            ASSERT_TRUE(Alive(root)) << what;
            EXPECT_EQ(Real("ds_map_find_value", {root, "hp"}), 100) << what;
            EXPECT_EQ(Find(root, "slots"), slots) << what;
            for (int i : {0, 2}) {
                ASSERT_TRUE(Alive(kids[i])) << what;
                EXPECT_EQ(Real("ds_map_find_value", {kids[i], "hp"}), 10 + i) << what;
                EXPECT_EQ(Find(kids[i], "owner"), root) << what;
            }
            EXPECT_EQ(printed, "") << what;
            DestroyWhatTheGameHolds(what);
        }
    }
}

// R > c > g > {gg, gg2}, every node nesting its parent and holding a "children" list: destroying c or
// clearing R's list leaves nothing of c, g, gg and gg2, in both orders of the marks and with each node's
// list made before or after its map.
TEST_F(Nest, ACutOrClearedSubtreeGoesWhole) {
    for (int order = 0; order < 4; ++order) {
        for (bool clear : {false, true}) {
            const bool parentFirst = order & 1, listFirst = order & 2;
            const std::string what = std::string(clear ? "clear R's list" : "destroy c") +
                                     (parentFirst ? ", parent first" : "") + (listFirst ? ", lists first" : "");
            auto node = [&](int parent) {
                if (!listFirst) return Node(parent, parentFirst);
                const int list = List(), n = Map();
                AddList(n, "children", list);
                if (parentFirst) AddMap(n, "parent", parent);
                ListAddMap(Find(parent, "children"), n);
                if (!parentFirst) AddMap(n, "parent", parent);
                return n;
            };
            const int root = Node(-1, false), c = node(root), g = node(c), gg = node(g), gg2 = node(g);
            const int rootList = Find(root, "children");
            if (clear)
                Call("ds_list_clear", {rootList});
            else
                Call("ds_map_destroy", {c});
            for (int gone : {c, g, gg, gg2}) EXPECT_FALSE(Alive(gone)) << what;
            EXPECT_EQ(Live(), 2) << what << ": only R and its list";
            EXPECT_TRUE(Alive(root) && AliveList(rootList)) << what;
            DestroyWhatTheGameHolds(what);
        }
    }
}

// The rule's rows, each ending with the lists and maps left (before the game destroys what it holds).
TEST_F(Nest, RowsOfWhatLives) {
    struct Case {
        const char* what;
        std::function<void(Nest&)> make;
        int alive;
    } cases[] = {
        {"a tree whose children nest their parent: one child destroyed, the root and the others stay",
         [](Nest& t) {
             const int root = t.Node(-1, false);
             for (int i = 0; i < 3; ++i) t.Node(root, i % 2);
             t.Call("ds_map_destroy", {t.At(t.Find(root, "children"), 1)});
         },
         6},
        {"every child destroyed one by one: the root is the game's and stays",
         [](Nest& t) {
             const int root = t.Node(-1, false), list = t.Find(root, "children");
             for (int i = 0; i < 3; ++i) t.Node(root, i % 2);
             for (int i = 0; i < 3; ++i) t.Call("ds_map_destroy", {t.At(list, i)});
         },
         2},
        {"a child cleared: it lets go of its list only",
         [](Nest& t) {
             const int root = t.Node(-1, false);
             t.Call("ds_map_clear", {t.Node(root, true)});
         },
         3},
        {"the root cleared: its list and all below it go",
         [](Nest& t) {
             const int root = t.Node(-1, false);
             t.Node(t.Node(root, false), true);
             t.Call("ds_map_clear", {root});
         },
         1},
        {"a grandchild nesting the root, its parent destroyed: it goes with its parent",
         [](Nest& t) {
             const int root = t.Node(-1, false), a = t.Node(root, false), b = t.Node(root, true);
             const int g = t.Node(a, false);
             t.AddMap(g, "root", root);
             t.Call("ds_map_destroy", {a});
             EXPECT_TRUE(Alive(root) && Alive(b));
             EXPECT_FALSE(Alive(g));
         },
         4},
        {"a scene kept in a save map that is destroyed",
         [](Nest& t) {
             const int save = t.Map(), root = t.Node(-1, false);
             t.Node(t.Node(root, false), true);
             t.AddMap(save, "scene", root);
             t.Call("ds_map_destroy", {save});
         },
         0},
        {"the same save map cleared",
         [](Nest& t) {
             const int save = t.Map(), root = t.Node(-1, false);
             t.Node(root, false);
             t.AddMap(save, "scene", root);
             t.Call("ds_map_clear", {save});
         },
         1},
        {"a player and its weapon nest each other and a bag nests the weapon: the bag cleared, the "
         "player keeps the weapon",
         [](Nest& t) {
             const int player = t.Map(), weapon = t.Map(), bag = t.List();
             t.AddMap(player, "weapon", weapon);
             t.AddMap(weapon, "owner", player);
             t.ListAddMap(bag, weapon);
             t.Call("ds_list_clear", {bag});
             EXPECT_EQ(t.Find(player, "weapon"), weapon);
         },
         3},
        {"the player destroyed instead: the weapon stays in the bag",
         [](Nest& t) {
             const int player = t.Map(), weapon = t.Map(), bag = t.List();
             t.AddMap(player, "weapon", weapon);
             t.AddMap(weapon, "owner", player);
             t.ListAddMap(bag, weapon);
             t.Call("ds_map_destroy", {player});
             EXPECT_EQ(t.At(bag, 0), weapon);
         },
         2},
        {"the player kept in a save map, the bag cleared and the save map destroyed: both go",
         [](Nest& t) {
             const int save = t.Map(), player = t.Map(), weapon = t.Map(), bag = t.List();
             t.AddMap(save, "player", player);
             t.AddMap(player, "weapon", weapon);
             t.AddMap(weapon, "owner", player);
             t.ListAddMap(bag, weapon);
             t.Call("ds_list_clear", {bag});
             t.Call("ds_map_destroy", {save});
         },
         1},
        {"items made before the bag list that holds them and that they nest as owner: clearing the bag "
         "frees none, destroying the last item frees the bag",
         [](Nest& t) {
             const int a = t.Map(), b = t.Map(), bag = t.List();
             for (int item : {a, b}) {
                 t.ListAddMap(bag, item);
                 t.Call("ds_map_add_list", {item, "owner", bag});
             }
             t.Call("ds_list_clear", {bag});
             EXPECT_TRUE(Alive(a) && Alive(b) && AliveList(bag));
             t.Call("ds_map_destroy", {a});
             EXPECT_TRUE(AliveList(bag));
             t.Call("ds_map_destroy", {b});
             EXPECT_FALSE(AliveList(bag));
         },
         0},
        {"a map nesting itself, kept in a save map that is destroyed",
         [](Nest& t) {
             const int save = t.Map(), self = t.Map();
             t.AddMap(self, "self", self);
             t.Call("ds_map_clear", {self});
             t.AddMap(self, "self", self);
             t.AddMap(save, "self", self);
             t.Call("ds_map_destroy", {save});
         },
         0},
        {"a list nesting itself and its holder, cleared",
         [](Nest& t) {
             const int holder = t.Map(), list = t.List();
             t.AddList(holder, "list", list);
             t.Call("ds_list_add", {list, list});
             t.Call("ds_list_mark_as_list", {list, 0});
             t.ListAddMap(list, holder);
             t.Call("ds_list_clear", {list});
             EXPECT_EQ(t.Find(holder, "list"), list);
         },
         2},
        {"a loop through a list, no map naming a map: it breaks at the list, made first",
         [](Nest& t) {
             const int holder = t.List(), list = t.List(), map = t.Map();
             t.ListAddMap(list, map);
             t.AddList(map, "back", list);
             t.ListAddMap(holder, map);
             t.Call("ds_list_destroy", {holder});
         },
         2},
        {"a ring of 10,000 maps in a save map that is destroyed",
         [](Nest& t) {
             const int save = t.Map(), first = t.Map();
             int last = first;
             for (int i = 1; i < 10000; ++i) {
                 const int next = int(Direct(F_DsMapCreate, {}));
                 Direct(F_DsMapAddMap, {MakeReal(last), MakeString("next"), MakeReal(next)});
                 last = next;
             }
             Direct(F_DsMapAddMap, {MakeReal(last), MakeString("next"), MakeReal(first)});
             t.AddMap(save, "ring", first);
             t.Call("ds_map_destroy", {save});
         },
         0},
        {"a tree held by two save maps, one destroyed and the other's entry deleted: the game's",
         [](Nest& t) {
             const int one = t.Map(), two = t.Map(), root = t.Node(-1, false);
             t.Node(root, true);
             t.AddMap(one, "root", root);
             t.AddMap(two, "root", root);
             t.Call("ds_map_destroy", {one});
             t.Call("ds_map_delete", {two, "root"});
         },
         5},
        {"a tree held by a save map and its copy: destroying the save map leaves the copy's",
         [](Nest& t) {
             const int save = t.Map(), copy = t.Map(), root = t.Node(-1, false);
             t.Node(root, false);
             t.AddMap(save, "root", root);
             t.Call("ds_map_copy", {copy, save});
             t.Call("ds_map_destroy", {save});
             EXPECT_EQ(t.Find(copy, "root"), root);
         },
         5},
        {"a map copied into the map that nests it: the game's",
         [](Nest& t) {
             const int holder = t.Map(), map = t.Map();
             t.Call("ds_map_add", {map, "v", 1});
             t.AddMap(holder, "inner", map);
             t.Call("ds_map_copy", {holder, map});
             t.Call("ds_map_copy", {holder, holder});
             EXPECT_EQ(t.Real("ds_map_find_value", {holder, "v"}), 1);
         },
         2},
        {"a list copied into the list that nests it",
         [](Nest& t) {
             const int holder = t.List(), list = t.List();
             t.Call("ds_list_add", {list, 1});
             t.Call("ds_list_add", {holder, list});
             t.Call("ds_list_mark_as_list", {holder, 0});
             t.Call("ds_list_copy", {holder, list});
         },
         2},
        {"a child's copy brings its list as a holding mark and its parent mark as a back-link: "
         "clearing an archive of copies keeps the child's list and the root",
         [](Nest& t) {
             const int root = t.Node(-1, false), child = t.Node(root, true), archive = t.List();
             const int copy = int(t.Real("ds_map_create"));
             t.Call("ds_map_copy", {copy, child});
             t.ListAddMap(archive, copy);
             t.Call("ds_list_clear", {archive});
             EXPECT_TRUE(Alive(root) && AliveList(t.Find(child, "children")));
         },
         5},
        {"a map copied into its own child: the copied list mark would close a loop and names it back",
         [](Nest& t) {
             const int root = t.Node(-1, false), child = t.Node(root, false);
             t.Call("ds_map_copy", {child, root});
             t.Call("ds_map_destroy", {child});
             EXPECT_TRUE(AliveList(t.Find(root, "children")));
         },
         2},
        {"a structure nested twice in one holder: one entry deleted, the clear frees it",
         [](Nest& t) {
             const int bag = t.List(), item = t.Map();
             t.ListAddMap(bag, item);
             t.ListAddMap(bag, item);
             t.Call("ds_list_delete", {bag, 0});
             EXPECT_TRUE(Alive(item));
             t.Call("ds_list_clear", {bag});
             EXPECT_FALSE(Alive(item));
         },
         1},
        {"a list cleared while what it holds holds more of it: each goes once",
         [](Nest& t) {
             const int bag = t.List(), a = t.Map(), b = t.Map();
             t.ListAddMap(bag, a);
             t.ListAddMap(bag, b);
             t.AddMap(a, "b", b);
             t.AddList(b, "bag", bag); // names the bag back
             t.Call("ds_list_clear", {bag});
         },
         1},
        {"a destroyed handle nested: refused; a number naming a destroyed map's slot marks nothing",
         [](Nest& t) {
             const int holder = t.Map(), list = t.List(), gone = t.Map();
             t.Call("ds_map_destroy", {gone});
             t.Call("ds_map_add_map", {holder, "gone", gone});
             EXPECT_TRUE(t.Reported("Invalid map index for value"));
             t.printed.clear();
             t.Call("ds_list_add", {list, gone});
             t.Call("ds_list_mark_as_map", {list, 0});
             const int again = int(t.Real("ds_map_create")); // takes the slot
             EXPECT_EQ(again, gone);
             EXPECT_EQ(DS_MarkedMap(*g_DsListPool.Get(list)->FindValue(0)), nullptr);
             t.Call("ds_list_clear", {list});
             EXPECT_TRUE(Alive(again));
             t.Call("ds_map_destroy", {again});
         },
         2},
    };
    for (const Case& c : cases) {
        c.make(*this);
        EXPECT_EQ(Live(), c.alive) << c.what;
        DestroyWhatTheGameHolds(c.what);
    }
}

// The rows of the change before: a root holds a map a bag also holds, which nests the root for a
// moment (or since long) and lets go of it without destroying; the bag goes. Both stay, with their values.
TEST_F(Nest, ARootWithABackLinkLetGoOfStaysWithWhatItHolds) {
    for (const char* unlink : {"ds_map_delete", "ds_map_replace"}) {
        for (const char* bagGoes : {"ds_list_destroy", "ds_list_clear"}) {
            const std::string what = std::string(unlink) + ", " + bagGoes;
            const int root = Map(), held = Map(), bag = List();
            Call("ds_map_add", {root, "hp", 100});
            Call("ds_map_add", {held, "damage", 7});
            AddMap(root, "held", held);
            ListAddMap(bag, held);
            AddMap(held, "root", root);
            if (std::string(unlink) == "ds_map_delete")
                Call(unlink, {held, "root"});
            else
                Call(unlink, {held, "root", 0});
            Call(bagGoes, {bag});
            ASSERT_TRUE(Alive(root) && Alive(held)) << what;
            EXPECT_EQ(Real("ds_map_find_value", {root, "hp"}), 100) << what;
            EXPECT_EQ(Find(root, "held"), held) << what;
            EXPECT_EQ(Real("ds_map_find_value", {held, "damage"}), 7) << what;
            DestroyWhatTheGameHolds(what);
        }
    }
}

// A map held by 40 lists (past the few holders a structure keeps beside it) stays while any of them holds
// it, whatever order and way the holds go in; the last hold going by a destroy or a clear frees it, by
// a delete or a replace leaves it the game's.
TEST_F(Nest, AMapManyListsHoldStaysUntilItsLastHoldGoes) {
    const char* ways[] = {"ds_list_delete", "ds_list_replace", "ds_list_clear", "ds_list_destroy"};
    for (const char* last : ways) {
        const std::string what = std::string("last by ") + last;
        const int map = int(Real("ds_map_create")); // not kept by the game
        std::vector<int> lists;
        for (int i = 0; i < 40; ++i) {
            lists.push_back(List());
            ListAddMap(lists.back(), map);
        }
        // Let go in a scrambled order, every way in turn, the last one by `last`.
        for (int k = 0; k < 40; ++k) {
            const int list = lists[(k * 17 + 5) % 40];
            const std::string way = k == 39 ? last : ways[k % 4];
            if (way == "ds_list_delete")
                Call(way.c_str(), {list, 0});
            else if (way == "ds_list_replace")
                Call(way.c_str(), {list, 0, 5});
            else
                Call(way.c_str(), {list});
            if (k < 39) ASSERT_TRUE(Alive(map)) << what << ": freed with " << 39 - k << " holds left";
        }
        const bool freed = std::string(last) == "ds_list_clear" || std::string(last) == "ds_list_destroy";
        EXPECT_EQ(Alive(map), !freed) << what;
        if (Alive(map)) Call("ds_map_destroy", {map});
        DestroyWhatTheGameHolds(what);
    }
}

// A player and weapon kept in a save map, cut loose in a call that lets go of 5,000 other maps: they go
// with it at once; a player the game keeps stays with its weapon.
TEST_F(Nest, ALoopCutLooseAmongThousandsOfLetGosGoesInThatCall) {
    for (bool kept : {false, true}) {
        const int save = Map(), level = List(), player = Map(), weapon = Map();
        AddMap(player, "weapon", weapon);
        AddMap(weapon, "owner", player);
        if (!kept) AddMap(save, "player", player);
        for (int i = 0; i < 5000; ++i) {
            Direct(F_DsListAdd, {MakeReal(level), MakeReal(Direct(F_DsMapCreate, {}))});
            Direct(F_DsListMarkAsMap, {MakeReal(level), MakeReal(i)});
        }
        Call("ds_list_clear", {level});
        Call("ds_map_destroy", {save});
        EXPECT_EQ(Alive(player) && Alive(weapon), kept);
        EXPECT_EQ(Live(), kept ? 3 : 1);
        DestroyWhatTheGameHolds(kept ? "kept" : "in the save map");
    }
}

// Four games for a game minute each: their roots stay, and what they let go of goes, so the lists and
// maps alive come back to the same count at every cycle.
TEST(NestGames, RootsStayAndLiveStructuresStayFlat) {
    for (const nest_games::Named& game : nest_games::kGames) {
        const nest_games::Result r = game.run(3600);
        EXPECT_EQ(r.wrong, "") << game.name;
        ASSERT_GT(r.cycle.size(), 2u) << game.name;
        for (size_t i = 1; i < r.cycle.size(); ++i) EXPECT_EQ(r.cycle[i], r.cycle[0]) << game.name << " cycle " << i;
        EXPECT_LT(r.most, 2000) << game.name;
    }
}

// Chains of 10,000 nodes, each in its parent's "children" list and nesting its parent, built in both
// orders of the two marks: a cut in the middle frees all below it and nothing above, and destroying the
// top frees the rest, one after another (no stack for the depth).
TEST(NestExtremes, DeepChainsInBothOrders) {
    using nest_games::Call;
    using nest_games::Get;
    using nest_games::N;
    using nest_games::S;
    for (bool parentFirst : {false, true}) {
        DsPools_FreeAll();
        std::vector<double> chain;
        for (int i = 0; i < 10000; ++i) {
            const double node = nest_games::Map();
            Call(F_DsMapAddList, {N(node), S("children"), N(nest_games::List())});
            if (!chain.empty()) {
                if (parentFirst) Call(F_DsMapAddMap, {N(node), S("parent"), N(chain.back())});
                nest_games::ListAddMap(Get(chain.back(), "children"), node);
                if (!parentFirst) Call(F_DsMapAddMap, {N(node), S("parent"), N(chain.back())});
            }
            chain.push_back(node);
        }
        EXPECT_EQ(Live(), 20000);
        Call(F_DsListDelete, {N(Get(chain[4999], "children")), N(0)});
        Call(F_DsMapDestroy, {N(chain[5000])});
        EXPECT_EQ(Live(), 10000) << parentFirst;
        EXPECT_TRUE(g_DsMapPool.Valid(int(chain[0])) && g_DsMapPool.Valid(int(chain[4999])));
        Call(F_DsMapDestroy, {N(chain[0])});
        EXPECT_EQ(Live(), 0) << parentFirst;
    }
    DsPools_FreeAll();
}

// json_decode makes each map or list before those it holds: parent marks the game adds to a decoded scene
// are back-links, in whichever order, and the decoded root stays when a child is taken out and destroyed.
TEST_F(Nest, ADecodedSceneGivenParentMarksKeepsItsRoot) {
    const int root = int(Real("json_decode", {"{ \"hp\": 1, \"kids\": [ { \"hp\": 2, \"kids\": [ { \"hp\": 4 } ] },"
                                               " { \"hp\": 3, \"kids\": [ ] } ] }"}));
    game.push_back({true, g_DsMapPool.Ref(root)});
    const int kids = Find(root, "kids");
    const int a = At(kids, 0), b = At(kids, 1), grandchild = At(Find(a, "kids"), 0);
    AddMap(a, "parent", root);
    AddMap(b, "parent", root);
    AddMap(grandchild, "parent", a);
    EXPECT_EQ(Live(), 7);
    Call("ds_list_delete", {kids, 0});
    Call("ds_map_destroy", {a});
    EXPECT_TRUE(Alive(root) && Alive(b));
    EXPECT_FALSE(Alive(grandchild));
    Call("ds_list_clear", {kids});
    EXPECT_EQ(Live(), 2);
    DestroyWhatTheGameHolds("decoded");
}

} // namespace
