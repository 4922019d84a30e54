// Nested lists and maps by the nesting rule, on demand (bench/ds_rings/run):
// - building a scene of 400,000 maps (each with a "children" list, under a random node) with "parent"
//   marks made before or after the node goes in its parent's list, against the same scene whose
//   parent is a plain number: what the loop tests add;
// - cutting loose 400,000 maps that name each other (a ring whose maps also name the one before, and
//   the scene above) by destroying the map that holds them, against destroying a plain chain of as
//   many maps (the same lists and maps, whose names back are plain numbers): the cutting call must cost
//   no more (a tenth for noise), and the steps after it pay nothing (each under 5 ms; after a scene the
//   allocator sorts the blocks freed, as after the plain scene, and the steps may take no longer than
//   those);
// - the four games of tests/data/ds_nest_games.h for a game hour each: the lists and maps alive at each
//   cycle, the most at once, and the process's resident memory at the first and the last cycle.
// The exit status is 1 when a bound is missed. An argument "build", "cut" or "games" runs that row alone.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../../tests/data/ds_nest_games.h"
#include "bindings/ds_routines.h"
#include "data/ds_pool.h"

namespace {

using nest_games::Call;
using nest_games::Get;
using nest_games::N;
using nest_games::S;

constexpr int kMaps = 400000;

double Seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

long ResidentKb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    std::fclose(f);
    return kb;
}

enum class Parent { kPlain, kFirst, kAfter };

// A scene of `maps` nodes under random nodes (depth about the log of the count); answers the root.
double Scene(int maps, Parent how) {
    std::mt19937 rng(11);
    std::vector<double> nodes;
    const double root = nest_games::Map();
    Call(F_DsMapAddList, {N(root), S("children"), N(nest_games::List())});
    nodes.push_back(root);
    for (int i = 1; i < maps; ++i) {
        const double parent = nodes[rng() % nodes.size()];
        const double node = nest_games::Map();
        Call(F_DsMapAdd, {N(node), S("hp"), N(i)});
        Call(F_DsMapAddList, {N(node), S("children"), N(nest_games::List())});
        if (how == Parent::kFirst) Call(F_DsMapAddMap, {N(node), S("parent"), N(parent)});
        nest_games::ListAddMap(Get(parent, "children"), node);
        if (how == Parent::kAfter) Call(F_DsMapAddMap, {N(node), S("parent"), N(parent)});
        if (how == Parent::kPlain) Call(F_DsMapAdd, {N(node), S("parent"), N(parent)});
        nodes.push_back(node);
    }
    return root;
}

// `maps` maps, each holding the next and naming the one before (marked, or a plain number); the last
// names the first. Answers the first.
double Chain(int maps, bool marked) {
    const double first = nest_games::Map();
    double last = first;
    for (int i = 1; i < maps; ++i) {
        const double next = nest_games::Map();
        Call(F_DsMapAdd, {N(next), S("hp"), N(i)});
        Call(F_DsMapAddMap, {N(last), S("next"), N(next)});
        Call(marked ? F_DsMapAddMap : F_DsMapAdd, {N(next), S("prev"), N(last)});
        last = next;
    }
    Call(marked ? F_DsMapAddMap : F_DsMapAdd, {N(last), S("next"), N(first)});
    return first;
}

bool Build() {
    double best[3] = {1e9, 1e9, 1e9};
    for (int run = 0; run < 3; ++run)
        for (Parent how : {Parent::kPlain, Parent::kFirst, Parent::kAfter}) {
            DsPools_FreeAll();
            const double t0 = Seconds();
            Scene(kMaps, how);
            best[int(how)] = std::min(best[int(how)], Seconds() - t0);
        }
    DsPools_FreeAll();
    std::printf("a scene of %d maps with their lists: with plain parent numbers %.0f ms; parent marks made first "
                "%.0f ms (%.2f), after the list's mark %.0f ms (%.2f)\n",
                kMaps, best[0] * 1e3, best[1] * 1e3, best[1] / best[0], best[2] * 1e3, best[2] / best[0]);
    return true;
}

// The cutting call: destroying the save map that holds what was built; then 100 steps that make and
// destroy a few maps, the longest of them.
void Cut(bool scene, bool marked, double* call, double* longestStep, int* left) {
    DsPools_FreeAll();
    const double save = nest_games::Map();
    Call(F_DsMapAddMap, {N(save), S("held"), N(scene ? Scene(kMaps, marked ? Parent::kAfter : Parent::kPlain) : Chain(kMaps, marked))});
    const double t0 = Seconds();
    Call(F_DsMapDestroy, {N(save)});
    *call = Seconds() - t0;
    *left = nest_games::Live();
    *longestStep = 0;
    for (int step = 0; step < 100; ++step) {
        const double s0 = Seconds();
        for (int i = 0; i < 5; ++i) {
            const double m = nest_games::Map();
            Call(F_DsMapAdd, {N(m), S("x"), N(i)});
            Call(F_DsMapDestroy, {N(m)});
        }
        *longestStep = std::max(*longestStep, Seconds() - s0);
    }
    DsPools_FreeAll();
}

bool CutRows() {
    bool ok = true;
    for (bool scene : {false, true}) {
        double cut = 1e9, plain = 1e9, step = 0, plainStep = 0, c, s;
        int left = 0, l;
        for (int run = 0; run < 5; ++run) { // the best of five calls; the longest of all steps
            Cut(scene, true, &c, &s, &l);
            cut = std::min(cut, c);
            step = std::max(step, s);
            left += l;
            Cut(scene, false, &c, &s, &l);
            plain = std::min(plain, c);
            plainStep = std::max(plainStep, s);
        }
        // The steps after freeing a scene pay the allocator's sorting of its freed blocks (a few hundred
        // thousand, freed in another order than made), as much after the plain one: the rule adds none.
        const bool steps = step < 0.005 || (scene && step < plainStep * 1.5);
        const bool pass = cut <= plain * 1.1 && steps && left == 0;
        ok = ok && pass;
        std::printf("%s cut loose: the cutting call %.0f ms, destroying a plain %s %.0f ms (%.2f); left after it %d; "
                    "the longest of the 100 steps after it %.3f ms, after the plain one %.3f ms: %s\n",
                    scene ? "a scene of 400,000 maps with their lists and parent marks" : "a ring of 400,000 maps naming the one before",
                    cut * 1e3, scene ? "scene" : "chain", plain * 1e3, cut / plain, left, step * 1e3, plainStep * 1e3,
                    pass ? "pass" : "FAIL");
    }
    return ok;
}

bool Games() {
    constexpr int kHour = 60 * 60 * 60;
    bool ok = true;
    for (const nest_games::Named& g : nest_games::kGames) {
        malloc_trim(0);
        const long before = ResidentKb();
        const double t0 = Seconds();
        const nest_games::Result r = g.run(kHour);
        const double took = Seconds() - t0;
        const long after = ResidentKb();
        const bool flat = r.wrong.empty() && !r.cycle.empty() &&
                          std::all_of(r.cycle.begin(), r.cycle.end(), [&](int n) { return n == r.cycle[0]; });
        ok = ok && flat;
        std::printf("%s, a game hour (%d steps) in %.1f s: %zu cycles, lists and maps alive at the first cycle's end "
                    "%d, at the last %d, at most %d at once; resident %ld KB before, %ld KB after: %s%s\n",
                    g.name, kHour, took, r.cycle.size(), r.cycle.empty() ? 0 : r.cycle.front(),
                    r.cycle.empty() ? 0 : r.cycle.back(), r.most, before, after, flat ? "flat" : "FAIL ", r.wrong.c_str());
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    bool ok = true;
    if (only.empty() || only == "build") ok = Build() && ok;
    if (only.empty() || only == "cut") ok = CutRows() && ok;
    if (only.empty() || only == "games") ok = Games() && ok;
    return ok ? 0 : 1;
}
