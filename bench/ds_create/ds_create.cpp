// Times creating many data structures while all of them stay alive: lists, maps, and the maps and
// lists json_decode makes for small arrays. Creation should cost the same with many alive, so 100,000
// should take about ten times as long as 10,000 (the row passes at 15 times or less).
// bench/ds_create/run runs it; on demand only.
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "bindings/ds_routines.h"
#include "bindings/service_routines.h"
#include "data/ds_pool.h"

namespace {

// Processor time of this thread: on a shared machine, other processes' turns do not count.
double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds to make n structures from empty tables, the best of three runs.
double Seconds(int n, const std::function<void()>& make) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        DsPools_FreeAll();
        const double t0 = ThreadSeconds();
        for (int i = 0; i < n; ++i) make();
        best = std::min(best, ThreadSeconds() - t0);
    }
    DsPools_FreeAll();
    return best;
}

} // namespace

int main() {
    // Keep freed memory in the process, and warm it once with the largest run below: otherwise the
    // 100,000 row pays the kernel's first touch of every page while the 10,000 row reuses pages the
    // row before freed, and the ratio measures page faults rather than creation.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    VMValue text = MakeString("[1, 2]");
    struct Row {
        const char* what;
        std::function<void()> make;
    } rows[] = {
        {"ds_list_create", [] { VMValue r = MakeReal(0); F_DsListCreate(r, nullptr, nullptr, 0, nullptr); }},
        {"ds_map_create", [] { VMValue r = MakeReal(0); F_DsMapCreate(r, nullptr, nullptr, 0, nullptr); }},
        {"json_decode of [1, 2] (a map and a list)",
         [&] { VMValue r = MakeReal(0); F_JsonDecode(r, nullptr, nullptr, 1, &text); }},
    };
    bool ok = true;
    for (const Row& row : rows) {
        Seconds(100000, row.make);
        const double small = Seconds(10000, row.make), large = Seconds(100000, row.make);
        const double ratio = large / small;
        ok = ok && ratio <= 15;
        std::printf("%-42s 10,000: %8.2f ms  100,000: %8.2f ms  ratio %5.1f  %s\n", row.what, small * 1e3,
                    large * 1e3, ratio, ratio <= 15 ? "ok" : "TOO SLOW (more than 15)");
    }
    FreeValue(&text);
    return ok ? 0 : 1;
}
