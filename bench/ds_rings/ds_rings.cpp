// Two rows, on demand (bench/ds_rings/run):
// - 10,000 destroys of entity maps that each nest one shared world of 10,000 maps, beside the same loop
//   where the shared map they nest is empty: rings are looked for by a collection that walks the world
//   once for many destroys, not once for each, so what the world adds to the 10,000 destroys in one
//   step is at most two walks of it (one walk: what it adds to a single destroy). The destroys run in
//   one step (the step's end follows), and again one to a step, as a game that loses an entity now and
//   then does; that row prints the cost of a step.
// - a ring of 100,000 maps cut loose: the time to walk and free it at once, and the longest step while
//   the steps' ends walk and free it a part each, which must be at most a tenth of it.
// The exit status is 1 when a row misses its bound. An argument "world" or "ring" runs that row alone.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bindings/ds_routines.h"
#include "data/ds_nest.h"
#include "data/ds_pool.h"

namespace {

constexpr int kEntities = 10000;
constexpr int kWorld = 10000;

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Call(void (*fn)(VMValue&, CInstance*, CInstance*, int, VMValue*), std::vector<VMValue> args) {
    VMValue r = MakeReal(0);
    fn(r, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    for (VMValue& v : args) FreeValue(&v);
    const double d = r.val;
    FreeValue(&r);
    return d;
}
double NewMap() { return Call(F_DsMapCreate, {}); }
void AddMap(double holder, const char* key, double map) {
    Call(F_DsMapAddMap, {MakeReal(holder), MakeString(key), MakeReal(map)});
}
void AddReal(double map, const char* key, double v) { Call(F_DsMapAdd, {MakeReal(map), MakeString(key), MakeReal(v)}); }

// The game's map holds the shared one, so it outlives the entities; a world of `maps` maps is a tree
// of rooms under it. Answers the entities, each nesting the shared map.
std::vector<double> Build(int maps) {
    DsPools_FreeAll();
    const double game = NewMap(), shared = NewMap();
    AddMap(game, "world", shared);
    double room = shared;
    for (int i = 1; i < maps; ++i) { // a chain with side branches: deep and wide
        const double next = NewMap();
        AddReal(next, "tiles", i);
        AddMap(i % 3 ? room : shared, ("r" + std::to_string(i)).c_str(), next);
        room = next;
    }
    std::vector<double> entities;
    for (int i = 0; i < kEntities; ++i) {
        const double e = NewMap();
        AddReal(e, "hp", 100);
        AddMap(e, "world", shared);
        entities.push_back(e);
    }
    DsNest_CollectAll();
    return entities;
}

// Seconds to destroy `count` entities, perStep destroys to a step, until the collections are done; the
// best of three.
double Seconds(int maps, int perStep, int count = kEntities) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const std::vector<double> entities = Build(maps);
        const double t0 = ThreadSeconds();
        for (int i = 0; i < count; ++i) {
            Call(F_DsMapDestroy, {MakeReal(entities[size_t(i)])});
            if ((i + 1) % perStep == 0) DsNest_StepEnd();
        }
        DsNest_CollectAll();
        best = std::min(best, ThreadSeconds() - t0);
    }
    DsPools_FreeAll();
    return best;
}

// A ring of `maps` maps, each holding a few values and the next, nested in a save map that is then
// destroyed. Answers the thread time of freeing it at once (the steps' ends with no bound) or, with
// stepped, the longest step end while it goes a part each, and the steps it took.
double FreeRing(int maps, bool stepped, int* steps) {
    DsPools_FreeAll();
    const double save = NewMap(), first = NewMap();
    double last = first;
    for (int i = 1; i < maps; ++i) {
        const double next = NewMap();
        AddReal(next, "x", i);
        AddReal(next, "y", -i);
        AddMap(last, "next", next);
        last = next;
    }
    AddMap(last, "next", first);
    AddMap(save, "ring", first);
    DsNest_CollectAll();
    Call(F_DsMapDestroy, {MakeReal(save)});
    double longest = 0;
    *steps = 0;
    if (!stepped) {
        const double t0 = ThreadSeconds();
        DsNest_CollectAll();
        longest = ThreadSeconds() - t0;
    } else {
        while (!DsNest_Idle() && *steps < 100000) {
            const double t0 = ThreadSeconds();
            DsNest_StepEnd();
            longest = std::max(longest, ThreadSeconds() - t0);
            ++*steps;
        }
    }
    if (g_DsMapPool.Valid(static_cast<int>(first))) std::printf("the ring was not freed\n");
    DsPools_FreeAll();
    return longest;
}

} // namespace

int main(int argc, char** argv) {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    const std::string only = argc > 1 ? argv[1] : ""; // "world" or "ring": that row alone
    bool ok = true;
    if (only != "ring") Seconds(kWorld, kEntities); // warm the pages
    // One walk of the world: what it adds to the collection after a single destroy.
    const double walk = only == "ring" ? 0 : Seconds(kWorld, 1, 1) - Seconds(1, 1, 1);
    for (int perStep : {kEntities, 1}) {
        if (only == "ring") break;
        const double alone = Seconds(1, perStep), shared = Seconds(kWorld, perStep);
        std::printf("%d destroys, %s: beside an empty shared map %.2f ms, beside a shared world of %d maps "
                    "%.2f ms",
                    kEntities, perStep == 1 ? "one to a step" : "in one step", alone * 1e3, kWorld, shared * 1e3);
        if (perStep == 1) {
            std::printf(" (%.1f us a step beside the world)\n", shared * 1e6 / kEntities);
        } else {
            const double walks = (shared - alone) / walk;
            std::printf(": the world adds %.2f walks of it (one walk %.2f ms): %s\n", walks, walk * 1e3,
                        walks <= 2 ? "pass" : "FAIL");
            ok = walks <= 2;
        }
    }
    if (only == "world") return ok ? 0 : 1;

    constexpr int kRing = 100000;
    int steps = 0;
    double once = 1e9, longest = 1e9;
    for (int run = 0; run < 3; ++run) { // the best of three, each
        once = std::min(once, FreeRing(kRing, false, &steps));
        longest = std::min(longest, FreeRing(kRing, true, &steps));
    }
    const bool spread = longest <= once / 10;
    std::printf("a ring of %d maps cut loose: freed at once %.1f ms; a part each step end: %d steps, the "
                "longest %.2f ms (%.3f of at once): %s\n",
                kRing, once * 1e3, steps, longest * 1e3, longest / once, spread ? "pass" : "FAIL");
    return ok && spread ? 0 : 1;
}
