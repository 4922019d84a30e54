// Registration of a group of built-in variables from a table, with placeholders for the rows whose
// owner is not built yet.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>

#include "bindings/builtin_variables.h"
#include "bindings/family.h"
#include "script/variables.h"

struct VariableEntry {
    const char* name;
    BuiltinGetterFn get = nullptr; // null: a placeholder getter
    BuiltinSetterFn set = nullptr; // null: read-only, unless pendingSet
    bool pendingSet = false;       // writable once its owner exists: a placeholder setter until then
};

// Placeholders report "<name> is not available yet"; the getter gives real 0. Both answer true so
// that the report is the only one.
template <const auto& Table, std::size_t I> bool PendingVariableGet(CInstance*, int, VMValue* out) {
    ReportNotAvailable(Table[I].name);
    OutReal(out, 0.0);
    return true;
}
template <const auto& Table, std::size_t I> bool PendingVariableSet(CInstance*, int, VMValue*) {
    ReportNotAvailable(Table[I].name);
    return true;
}

template <const auto& Table> void RegisterVariables() {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (Variable_BuiltIn_Add(Table[I].name, RoutineOr(Table[I].get, &PendingVariableGet<Table, I>),
                              RoutineOr(Table[I].set, Table[I].pendingSet ? &PendingVariableSet<Table, I>
                                                                          : BuiltinSetterFn{})),
         ...);
    }
    (std::make_index_sequence<std::size(Table)>{});
}
