#include "app/global_tables.h"

#include <cstdlib>
#include <iterator>

#include "foundation/common.h"
#include "render/surface.h"

namespace {

void SeedRandomAtStart() { Random_SetSeed(0); }

// Owners fill in their slot's hooks when their table lands. The consoles are constant-initialised
// static objects in console.cpp: they exist before this list runs, and their destructors are
// registered by the C++ runtime, so they are gone before the tear-downs below run; tear-downs
// must not log.
constexpr GlobalTable kTables[] = {
    {1, "declared flags of the global variables", nullptr, nullptr},
    {2, "random-number generator", &SeedRandomAtStart, nullptr},
    {3, "main console, second console", nullptr, nullptr},
    {4, "render-state cache", nullptr, nullptr},
    {5, "surfaces by id", &Surfaces_Build, &Surfaces_TearDown},
    {6, "instances by id", nullptr, nullptr},
    {7, "rooms, room names, room order", nullptr, nullptr},
    {8, "audio voices, emitters, sounds, buffer sounds, queues, recorders", nullptr, nullptr},
    {9, "next audio voice id", nullptr, nullptr},
    {10, "older sound layer's slots, sounds and names", nullptr, nullptr},
    {11, "extension functions", nullptr, nullptr},
    {12, "room records kept across room changes", nullptr, nullptr},
    {13, "instances whose object changed", nullptr, nullptr},
    {14, "instances whose depth changed", nullptr, nullptr},
    {15, "instances to activate or deactivate", nullptr, nullptr},
    {16, "persistent instances carried to the next room", nullptr, nullptr},
    {17, "texture stage table and draw defaults", nullptr, nullptr},
    {18, "emulated registry", nullptr, nullptr},
    {19, "physics fixtures by id", nullptr, nullptr},
    {20, "physics joints by id", nullptr, nullptr},
};

constexpr bool StrictlyAscending() {
    for (size_t i = 1; i < std::size(kTables); ++i)
        if (kTables[i].order <= kTables[i - 1].order) return false;
    return true;
}
static_assert(StrictlyAscending(), "global tables must be listed in construction order");

int g_constructed = 0;

void TearDownAtExit() {
    GlobalTables_TearDown(kTables, g_constructed);
    g_constructed = 0;
}

// Priority 101 installs the out-of-memory handler (memory.cpp); the tables come right after it and
// before every ordinary static initialiser.
__attribute__((constructor(102))) void ConstructGlobalTables() {
    g_constructed = GlobalTables_Construct(kTables, static_cast<int>(std::size(kTables)));
    std::atexit(TearDownAtExit);
}

} // namespace

int GlobalTables_Construct(const GlobalTable* tables, int count) {
    for (int i = 0; i < count; ++i)
        if (tables[i].construct) tables[i].construct();
    return count;
}

void GlobalTables_TearDown(const GlobalTable* tables, int constructed) {
    for (int i = constructed - 1; i >= 0; --i)
        if (tables[i].tearDown) tables[i].tearDown();
}

// The build asks the linker for this symbol, so the list above is part of every program linked
// against the engine library even though nothing calls into it.
extern "C" const int qv_global_tables_anchor = 1;

const GlobalTable* GlobalTables_List(int* count) {
    if (count) *count = static_cast<int>(std::size(kTables));
    return kTables;
}
