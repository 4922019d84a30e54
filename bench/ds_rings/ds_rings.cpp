// Times 10,000 destroys of entity maps that each nest one shared world of 10,000 maps, beside the same
// loop where the shared map they nest is empty, and prints the ratio: rings are looked for by a
// collection that walks the world once for many destroys, not once for each, so the ratio is at most 2
// (the exit status is 1 otherwise). The destroys run in one step (the step's end follows), and again
// one to a step, as a game that loses an entity now and then does; that row prints the cost of a step.
// bench/ds_rings/run runs it; on demand only.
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

// Seconds to destroy every entity, perStep destroys to a step, until the collections are done; the
// best of three.
double Seconds(int maps, int perStep) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const std::vector<double> entities = Build(maps);
        const double t0 = ThreadSeconds();
        for (int i = 0; i < kEntities; ++i) {
            Call(F_DsMapDestroy, {MakeReal(entities[size_t(i)])});
            if ((i + 1) % perStep == 0) DsNest_StepEnd();
        }
        DsNest_CollectAll();
        best = std::min(best, ThreadSeconds() - t0);
    }
    DsPools_FreeAll();
    return best;
}

} // namespace

int main() {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    Seconds(kWorld, kEntities); // warm the pages
    bool ok = true;
    for (int perStep : {kEntities, 1}) {
        const double alone = Seconds(1, perStep), shared = Seconds(kWorld, perStep);
        const double ratio = shared / alone;
        std::printf("%d destroys, %s: beside an empty shared map %.2f ms, beside a shared world of %d maps "
                    "%.2f ms, ratio %.2f",
                    kEntities, perStep == 1 ? "one to a step" : "in one step", alone * 1e3, kWorld,
                    shared * 1e3, ratio);
        if (perStep == 1) {
            std::printf(" (%.1f us a step beside the world)\n", shared * 1e6 / kEntities);
        } else {
            std::printf("\n");
            ok = ok && ratio <= 2.0;
        }
    }
    std::printf("%s\n", ok ? "ratio at most 2: pass" : "ratio above 2: FAIL");
    return ok ? 0 : 1;
}
