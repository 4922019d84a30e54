// Process-wide tables that exist before the program's entry runs.
//
// C++ leaves the order of static construction across files open, so every table is built from one
// list with fixed order numbers (see global_tables.cpp), after the out-of-memory handler is in place.
// Tear-downs run at process exit in the reverse order of construction.
//
// To add a table: give its owner a pair of plain functions (build, release) and put them in the
// table's slot in global_tables.cpp. Hold the table through a pointer or a constant-initialised
// object that the build function fills: the list runs before ordinary static initialisers, so a
// table must not be a static object with a constructor of its own, and a build function must not
// lean on such objects in other files.
#pragma once

struct GlobalTable {
    int order;
    const char* name;
    void (*construct)(); // null: nothing to build (a static object, or a slot not filled yet)
    void (*tearDown)();  // null: nothing to release
};

// Builds tables[0..count) in list order and answers how many were visited.
int GlobalTables_Construct(const GlobalTable* tables, int count);
// Tears down the first `constructed` tables, last first.
void GlobalTables_TearDown(const GlobalTable* tables, int constructed);

// The engine's own list, in construction order.
const GlobalTable* GlobalTables_List(int* count);
