// Process-wide tables that exist before the program's entry runs.
//
// C++ leaves the order of static construction across files open, so every table is built from one
// list with fixed order numbers (see global_tables.cpp), after the out-of-memory handler is in place.
// Tear-downs run at process exit in the reverse order of construction.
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
