// A scene as a game keeps it, driven through the built-ins: a root map whose "kids" list holds child
// maps, each with a "kids" list of its own and a "parent" mark naming its parent, a floor list and an
// archive list. The game's own view (which node hangs where, what it has let go of and destroyed) is
// the oracle, apart from the rule's wording: after every call every node the game still has lives with
// its values and its parent, everything cut from the scene and destroyed or cleared is gone, and
// nothing else lives. The calls come in every order README allows: a node's map or its list made first,
// the parent mark made before or after the node goes in the list, a loose node moved under a node made
// after it, taken out by delete, replace or a move to the floor.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bindings/ds_routines.h"
#include "ds_routine_call.h"
#include "bindings/service_routines.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"

namespace nest_scene {

class Scene {
public:
    std::string log, failure;

    // Three bytes a call; false at the first difference.
    bool Run(const uint8_t* data, size_t size) {
        DsPools_FreeAll();
        Start(size > 0 ? data[0] : 0);
        for (size_t at = 1; at + 3 <= size; at += 3) {
            Step(data[at], data[at + 1], data[at + 2]);
            if (!Check()) break;
        }
        if (failure.empty()) { // the game destroys its root, its floor, its archive and what it took out
            Call(F_DsListDestroy, {Num(floor_.handle)});
            Call(F_DsListDestroy, {Num(archive_.handle)});
            Call(F_DsMapDestroy, {Num(nodes_[0].map.handle)});
            for (Node& n : nodes_)
                if (n.where == kLoose) Call(F_DsMapDestroy, {Num(n.map.handle)});
            if (Live() != 0) failure = "after " + log + "the end: " + std::to_string(Live()) + " live";
        }
        DsPools_FreeAll();
        return failure.empty();
    }

    void Step(uint8_t op, uint8_t a, uint8_t b) {
        switch (op % 10) {
        case 0:
        case 1:
        case 2: { // a new node under a node of the scene
            const int parent = Pick(a, kTree);
            if (parent < 0 || Count() >= 60) break;
            Node n;
            if (b & 1) { // its list first
                n.kids = g_DsListPool.Ref(int(Call(F_DsListCreate, {})));
                n.map = g_DsMapPool.Ref(int(Call(F_DsMapCreate, {})));
            } else {
                n.map = g_DsMapPool.Ref(int(Call(F_DsMapCreate, {})));
                n.kids = g_DsListPool.Ref(int(Call(F_DsListCreate, {})));
            }
            n.hp = b % 97;
            Call(F_DsMapAdd, {Num(n.map.handle), MakeString("hp"), Num(n.hp)});
            Call(F_DsMapAddList, {Num(n.map.handle), MakeString("kids"), Num(n.kids.handle)});
            nodes_.push_back(n);
            Attach(int(nodes_.size()) - 1, parent, b & 2);
            log += "new " + std::to_string(nodes_.size() - 1) + " under " + std::to_string(parent) + ((b & 2) ? " parent first; " : "; ");
            break;
        }
        case 3: { // take a node out of the scene, the game keeping it
            const int n = Pick(a, kTree, true);
            if (n < 0) break;
            Detach(n, b % 2 ? "replace" : "delete");
            nodes_[size_t(n)].where = kLoose;
            log += std::string(b % 2 ? "replace out " : "delete out ") + std::to_string(n) + "; ";
            break;
        }
        case 4: { // move a node to the floor: in the floor list first, or out of the scene first
            const int n = Pick(a, kTree, true);
            if (n < 0) break;
            if (b & 1) Detach(n, "delete");
            ListAddMap(floor_, nodes_[size_t(n)].map);
            if (!(b & 1)) Detach(n, "delete");
            nodes_[size_t(n)].where = kFloor;
            log += "to the floor " + std::to_string(n) + "; ";
            break;
        }
        case 5: { // destroy a node the game took out, or one in the scene (its entry deleted before or after)
            const bool loose = b & 1;
            const int n = Pick(a, loose ? kLoose : kTree, true);
            if (n < 0) break;
            if (!loose && (b & 2)) Detach(n, "delete");
            Call(F_DsMapDestroy, {Num(nodes_[size_t(n)].map.handle)});
            if (!loose && !(b & 2)) Detach(n, "delete");
            Gone(n);
            log += "destroy " + std::to_string(n) + "; ";
            break;
        }
        case 6: { // clear the floor, or a node's list
            if (b & 1) {
                Call(F_DsListClear, {Num(floor_.handle)});
                for (size_t i = 0; i < nodes_.size(); ++i)
                    if (nodes_[i].where == kFloor) Gone(int(i));
                log += "clear the floor; ";
            } else {
                const int n = Pick(a, kTree);
                if (n < 0) break;
                Call(F_DsListClear, {Num(nodes_[size_t(n)].kids.handle)});
                for (int k : Kids(n)) Gone(k);
                nodes_[size_t(n)].kids_.clear();
                log += "clear the list of " + std::to_string(n) + "; ";
            }
            break;
        }
        case 7: { // move a loose node under a node of the scene (made before or after it)
            const int n = Pick(a, kLoose);
            const int parent = Pick(b, kTree);
            if (n < 0 || parent < 0) break;
            const std::vector<int> below = Kids(n);
            if (std::find(below.begin(), below.end(), parent) != below.end()) break; // not under itself
            Attach(n, parent, b & 1);
            log += "move " + std::to_string(n) + " under " + std::to_string(parent) + "; ";
            break;
        }
        case 8: { // archive a copy of a node (its parent mark comes along), or clear the archive
            if (b & 1) {
                Call(F_DsListClear, {Num(archive_.handle)});
                archived_ = 0;
                log += "clear the archive; ";
                break;
            }
            const int n = Pick(a, kTree);
            if (n < 0) break;
            const double copy = Call(F_DsMapCreate, {});
            Call(F_DsMapCopy, {Num(copy), Num(nodes_[size_t(n)].map.handle)});
            Call(F_DsMapDelete, {Num(copy), MakeString("kids")}); // the copy's list is the node's
            ListAddMap(archive_, g_DsMapPool.Ref(int(copy)));
            ++archived_;
            log += "archive " + std::to_string(n) + "; ";
            break;
        }
        default: { // a JSON copy of the scene, read back and destroyed again
            VMValue text = Result(F_JsonEncode, Num(nodes_[0].map.handle));
            const double copy = Call(F_JsonDecode, {text});
            const int before = Live();
            Call(F_DsMapDestroy, {Num(copy)});
            const int scene = 2 * int(1 + Kids(0).size());
            if (before - Live() != scene)
                failure = "after " + log + ": a JSON copy of the scene had " + std::to_string(before - Live()) +
                          " lists and maps, the scene " + std::to_string(scene);
            log += "json; ";
            break;
        }
        }
    }

private:
    enum Where { kTree, kFloor, kLoose, kGone };
    struct Node {
        DsRef map, kids;
        int hp = 0;
        int parent = -1; // the node its parent mark names, -1 for none
        Where where = kTree;
        std::vector<int> kids_; // in its list's order
    };
    std::vector<Node> nodes_; // the root first
    DsRef floor_, archive_;
    int archived_ = 0;

    static VMValue Num(double d) { return MakeReal(d); }
    using Routine = ds_call::Routine;
    static VMValue Result(Routine fn, std::vector<VMValue> args) { return ds_call::Result(fn, std::move(args)); }
    static VMValue Result(Routine fn, VMValue arg) { return ds_call::Result(fn, arg); }
    static double Call(Routine fn, std::vector<VMValue> args) { return ds_call::Call(fn, std::move(args), -1); }
    static void ListAddMap(DsRef list, DsRef map) { ds_call::ListAddMap(list.handle, map.handle); }
    static int Live() { return ds_call::Live(); }

    // The root and its list, the floor and the archive, made in an order the first byte picks.
    void Start(uint8_t order) {
        nodes_.clear();
        archived_ = 0;
        log.clear();
        failure.clear();
        Node root;
        auto list = [] { return g_DsListPool.Ref(int(Call(F_DsListCreate, {}))); };
        if (order & 1) floor_ = list(), archive_ = list();
        if (order & 2) root.kids = list();
        root.map = g_DsMapPool.Ref(int(Call(F_DsMapCreate, {})));
        if (!(order & 2)) root.kids = list();
        if (!(order & 1)) floor_ = list(), archive_ = list();
        root.hp = 100;
        Call(F_DsMapAdd, {Num(root.map.handle), MakeString("hp"), Num(100)});
        Call(F_DsMapAddList, {Num(root.map.handle), MakeString("kids"), Num(root.kids.handle)});
        nodes_.push_back(root);
        log = "start " + std::to_string(order & 3) + "; ";
    }

    // A node of the given state (the root only when asked for none other), -1 for none.
    int Pick(uint8_t byte, Where where, bool notRoot = false) const {
        std::vector<int> of;
        for (size_t i = notRoot ? 1 : 0; i < nodes_.size(); ++i)
            if (nodes_[i].where == where) of.push_back(int(i));
        return of.empty() ? -1 : of[byte % of.size()];
    }
    int Count() const {
        int n = 0;
        for (const Node& x : nodes_) n += x.where != kGone;
        return n;
    }
    // Every node below n (in the game's view), n's children first.
    std::vector<int> Kids(int n) const {
        std::vector<int> out = nodes_[size_t(n)].kids_;
        for (size_t i = 0; i < out.size(); ++i)
            for (int k : nodes_[size_t(out[i])].kids_) out.push_back(k);
        return out;
    }
    void Gone(int n) {
        for (int k : Kids(n)) nodes_[size_t(k)].where = kGone;
        nodes_[size_t(n)].where = kGone;
        nodes_[size_t(n)].kids_.clear();
    }

    // n goes in parent's list and its parent mark names parent, in either order.
    void Attach(int n, int parent, bool parentFirst) {
        Node& p = nodes_[size_t(parent)];
        auto mark = [&] {
            Call(F_DsMapReplaceMap, {Num(nodes_[size_t(n)].map.handle), MakeString("parent"), Num(p.map.handle)});
        };
        if (parentFirst) mark();
        ListAddMap(p.kids, nodes_[size_t(n)].map);
        if (!parentFirst) mark();
        p.kids_.push_back(n);
        nodes_[size_t(n)].parent = parent;
        nodes_[size_t(n)].where = kTree;
    }
    // n's entry leaves its parent's list (its parent mark stays).
    void Detach(int n, const char* how) {
        Node& p = nodes_[size_t(nodes_[size_t(n)].parent)];
        const auto it = std::find(p.kids_.begin(), p.kids_.end(), n);
        const double at = double(it - p.kids_.begin());
        if (std::string(how) == "replace") {
            Call(F_DsListReplace, {Num(p.kids.handle), Num(at), Num(-1)});
            p.kids_.erase(it);
            Call(F_DsListDelete, {Num(p.kids.handle), Num(at)}); // the number goes too
        } else {
            Call(F_DsListDelete, {Num(p.kids.handle), Num(at)});
            p.kids_.erase(it);
        }
    }

    bool Check() {
        if (!failure.empty()) return false;
        std::string wrong;
        int expected = 2 + archived_; // the floor and the archive
        for (size_t i = 0; i < nodes_.size(); ++i) {
            const Node& n = nodes_[i];
            const bool map = g_DsMapPool.Get(n.map) != nullptr, list = g_DsListPool.Get(n.kids) != nullptr;
            if (n.where == kGone) {
                if (map || list) wrong += " " + std::to_string(i) + " stays";
                continue;
            }
            expected += 2;
            if (!map || !list) {
                wrong += " " + std::to_string(i) + " is lost";
                continue;
            }
            VMValue hp = Result(F_DsMapFindValue, {Num(n.map.handle), MakeString("hp")});
            VMValue parent = Result(F_DsMapFindValue, {Num(n.map.handle), MakeString("parent")});
            if (hp.val != n.hp) wrong += " " + std::to_string(i) + " lost its hp";
            if (n.parent >= 0 && g_DsMapPool.Get(nodes_[size_t(n.parent)].map) && parent.val != nodes_[size_t(n.parent)].map.handle)
                wrong += " " + std::to_string(i) + " lost its parent";
            FreeValue(&hp);
            FreeValue(&parent);
            if (g_DsListPool.Get(n.kids)->Size() != int(n.kids_.size())) wrong += " " + std::to_string(i) + "'s list";
        }
        if (!g_DsListPool.Get(floor_) || !g_DsListPool.Get(archive_)) wrong += " the floor or the archive is lost";
        if (Live() != expected) wrong += " " + std::to_string(Live()) + " live, the game keeps " + std::to_string(expected);
        if (!wrong.empty()) failure = "after " + log + ":" + wrong;
        return failure.empty();
    }
};

} // namespace nest_scene
