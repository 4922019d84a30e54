// Four games' use of nested lists and maps, step by step at the data level (the built-ins called as the
// machine calls them): a scene whose nodes nest their parent, a level reloaded every second whose rooms
// nest the level and whose tiles nest their room, a quest log whose finished quests are copied into an archive, and a dialogue rebuilt
// every room whose NPCs nest the world. Each keeps its root in a variable and checks it every step; at
// each of its cycles it counts the lists and maps alive, which must come back to the same number. The
// tests run them for a game minute, bench/ds_rings for a game hour.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "../../fuzz/ds_routine_call.h"
#include "bindings/ds_routines.h"
#include "data/ds_pool.h"

namespace nest_games {

struct Result {
    std::string wrong;      // the first thing that went wrong, empty for none
    int most = 0;           // the most lists and maps alive at once
    std::vector<int> cycle; // lists and maps alive at the end of each cycle
};

using ds_call::ListAddMap;
using ds_call::Live;
using ds_call::Routine;

inline double Call(Routine fn, std::vector<VMValue> args) { return ds_call::Call(fn, std::move(args), -1); }
inline VMValue N(double d) { return MakeReal(d); }
inline VMValue S(const char* s) { return MakeString(s); }

inline double Map() { return Call(F_DsMapCreate, {}); }
inline double List() { return Call(F_DsListCreate, {}); }
inline double Get(double map, const char* key) { return Call(F_DsMapFindValue, {N(map), S(key)}); }

// What a game loop shares: the root checked every step, the most alive at a step's end, the count at
// each cycle's end.
struct Game {
    Result result;
    std::mt19937 rng{7};

    int Pick(int n) { return n > 0 ? int(rng() % unsigned(n)) : 0; }
    void EndStep() {
        const int live = Live();
        if (live > result.most) result.most = live;
    }
    void Root(double map, const char* key, double value, const char* what) {
        if (result.wrong.empty() && (!g_DsMapPool.Valid(int(map)) || Get(map, key) != value))
            result.wrong = std::string(what) + " lost at cycle " + std::to_string(result.cycle.size());
    }
    void EndCycle() { result.cycle.push_back(Live()); }
};

// A scene: a root map (made first) with a "children" list; each node has "hp", a "children" list and a
// "parent" mark, made before or after it goes in its parent's list. Each step a node is added under a
// random node, and a random node is taken out of its parent's list (deleted, replaced by a number, or
// moved to a floor list cleared every few steps) and destroyed; every 10 seconds the root's list is
// cleared, and what is left is the root, its list and the floor.
inline Result Scene(int steps) {
    Game g;
    DsPools_FreeAll();
    const double root = Map();
    Call(F_DsMapAdd, {N(root), S("hp"), N(100)});
    Call(F_DsMapAddList, {N(root), S("children"), N(List())});
    const double floor = List();
    struct Node {
        double map, parent;
    };
    std::vector<Node> nodes; // in the scene (the game's view)
    for (int step = 0; step < steps && g.result.wrong.empty(); ++step) {
        const double parent = nodes.empty() || g.Pick(3) == 0 ? root : nodes[size_t(g.Pick(int(nodes.size())))].map;
        const double node = Map(), kids = List();
        Call(F_DsMapAdd, {N(node), S("hp"), N(step)});
        Call(F_DsMapAddList, {N(node), S("children"), N(kids)});
        const bool parentFirst = step & 1;
        if (parentFirst) Call(F_DsMapAddMap, {N(node), S("parent"), N(parent)});
        ListAddMap(Get(parent, "children"), node);
        if (!parentFirst) Call(F_DsMapAddMap, {N(node), S("parent"), N(parent)});
        nodes.push_back({node, parent});
        if (step % 2) { // one out: a leaf, so the game's view stays simple
            for (size_t k = 0; k < nodes.size(); ++k) {
                const size_t i = (size_t(g.Pick(int(nodes.size()))) + k) % nodes.size();
                if (Call(F_DsListSize, {N(Get(nodes[i].map, "children"))}) != 0) continue;
                const double list = Get(nodes[i].parent, "children");
                const double at = Call(F_DsListFindIndex, {N(list), N(nodes[i].map)});
                const int how = g.Pick(3);
                if (how == 2) ListAddMap(floor, nodes[i].map);
                if (how == 1) Call(F_DsListReplace, {N(list), N(at), N(-1)});
                Call(F_DsListDelete, {N(list), N(at)});
                if (how != 2) Call(F_DsMapDestroy, {N(nodes[i].map)});
                nodes.erase(nodes.begin() + long(i));
                break;
            }
        }
        if (step % 10 == 9) Call(F_DsListClear, {N(floor)});
        g.EndStep();
        g.Root(root, "hp", 100, "the scene's root");
        if (step % 600 == 599) {
            Call(F_DsListClear, {N(Get(root, "children"))});
            Call(F_DsListClear, {N(floor)});
            nodes.clear();
            g.EndStep();
            g.EndCycle();
        }
    }
    DsPools_FreeAll();
    return g.result;
}

// A level map holds a "rooms" list of rooms that nest the level back; each room holds a "tiles" list of
// tiles that nest their room, the room mark made before the tile goes in the list. A new room is built
// over five steps; every second the old room goes: destroyed (its entry deleted after), or the rooms
// list cleared.
inline Result Level(int steps) {
    Game g;
    DsPools_FreeAll();
    const double level = Map();
    Call(F_DsMapAdd, {N(level), S("id"), N(1)});
    Call(F_DsMapAddList, {N(level), S("rooms"), N(List())});
    double room = -1;
    for (int step = 0; step < steps && g.result.wrong.empty(); ++step) {
        const double rooms = Get(level, "rooms");
        if (step % 60 == 0) {
            if (room >= 0 && (step / 60) % 2) {
                Call(F_DsMapDestroy, {N(room)});
                Call(F_DsListDelete, {N(rooms), N(0)});
            } else if (room >= 0) {
                Call(F_DsListClear, {N(rooms)});
            }
            room = Map();
            Call(F_DsMapAddList, {N(room), S("tiles"), N(List())});
            Call(F_DsMapAddMap, {N(room), S("level"), N(level)});
            ListAddMap(rooms, room);
            g.EndStep();
            g.EndCycle();
        }
        if (step % 60 < 5) {
            const double tiles = Get(room, "tiles");
            for (int i = 0; i < 20; ++i) {
                const double tile = Map();
                Call(F_DsMapAdd, {N(tile), S("x"), N(i)});
                Call(F_DsMapAddMap, {N(tile), S("room"), N(room)});
                ListAddMap(tiles, tile);
            }
        }
        g.EndStep();
        g.Root(level, "id", 1, "the level");
    }
    DsPools_FreeAll();
    return g.result;
}

// A quest log map holds a "quests" list of quests that nest the log as "owner". Each step a quest is
// added and, past eight, the oldest is finished: copied into a map of the archive list (its owner mark
// comes along) and taken out and destroyed. The archive is cleared every 10 seconds.
inline Result QuestLog(int steps) {
    Game g;
    DsPools_FreeAll();
    const double log = Map(), archive = List();
    Call(F_DsMapAdd, {N(log), S("gold"), N(5)});
    Call(F_DsMapAddList, {N(log), S("quests"), N(List())});
    for (int step = 0; step < steps && g.result.wrong.empty(); ++step) {
        const double quests = Get(log, "quests");
        const double quest = Map();
        Call(F_DsMapAdd, {N(quest), S("goal"), N(step)});
        if (step & 2) Call(F_DsMapAddMap, {N(quest), S("owner"), N(log)});
        ListAddMap(quests, quest);
        if (!(step & 2)) Call(F_DsMapAddMap, {N(quest), S("owner"), N(log)});
        if (Call(F_DsListSize, {N(quests)}) > 8) {
            const double done = Call(F_DsListFindValue, {N(quests), N(0)});
            const double copy = Map();
            Call(F_DsMapCopy, {N(copy), N(done)});
            ListAddMap(archive, copy);
            Call(F_DsListDelete, {N(quests), N(0)});
            Call(F_DsMapDestroy, {N(done)});
        }
        g.EndStep();
        g.Root(log, "gold", 5, "the quest log");
        if (step % 600 == 599) {
            Call(F_DsListClear, {N(archive)});
            g.EndStep();
            g.EndCycle();
        }
    }
    DsPools_FreeAll();
    return g.result;
}

// A world map holds a "dialogue" map holding a "npcs" list; each NPC nests the world. Every room (two
// seconds) the dialogue is destroyed and a new one of 30 NPCs is built over three steps.
inline Result Dialogue(int steps) {
    Game g;
    DsPools_FreeAll();
    const double world = Map();
    Call(F_DsMapAdd, {N(world), S("name"), N(3)});
    for (int step = 0; step < steps && g.result.wrong.empty(); ++step) {
        if (step % 120 == 0) {
            const double old = Get(world, "dialogue");
            if (old >= 0 && step > 0) Call(F_DsMapDestroy, {N(old)});
            const double dialogue = Map();
            Call(F_DsMapAddList, {N(dialogue), S("npcs"), N(List())});
            Call(F_DsMapReplaceMap, {N(world), S("dialogue"), N(dialogue)});
            g.EndStep();
            g.EndCycle();
        }
        if (step % 120 < 3) {
            const double npcs = Get(Get(world, "dialogue"), "npcs");
            for (int i = 0; i < 10; ++i) {
                const double npc = Map();
                Call(F_DsMapAdd, {N(npc), S("line"), N(i)});
                ListAddMap(npcs, npc);
                Call(F_DsMapAddMap, {N(npc), S("world"), N(world)});
            }
        }
        g.EndStep();
        g.Root(world, "name", 3, "the world");
    }
    DsPools_FreeAll();
    return g.result;
}

// The four, by name.
struct Named {
    const char* name;
    Result (*run)(int steps);
};
inline constexpr Named kGames[] = {{"scene", Scene},
                                   {"level reload", Level},
                                   {"quest log and archive", QuestLog},
                                   {"dialogue rebuilt every room", Dialogue}};

} // namespace nest_games
