// How a family of built-in functions registers: a table of names with their declared argument counts,
// each bound to its routine or, until the routine exists, to a placeholder that says so.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <utility>

#include "platform/signals.h"
#include "script/builtins.h"

struct BuiltinEntry {
    const char* name;
    int argCount;           // -1 for any number
    BuiltinFn fn = nullptr; // null: not available yet
};

// Reports "<name> is not available yet" as an error the game can go on from.
void ReportNotAvailable(const char* name);

// One routine per row, so that a placeholder names itself whoever calls it. The result stays as the
// caller preset it.
template <const auto& Table, std::size_t I>
void NotAvailableBuiltin(VMValue&, CInstance*, CInstance*, int, VMValue*) {
    ReportNotAvailable(Table[I].name);
}

// The row's routine, or the fallback for a row without one.
template <typename Fn> constexpr Fn RoutineOr(Fn routine, Fn fallback) {
    return routine ? routine : fallback;
}

// One placeholder per row, made as an array so that large families stay within compiler limits.
template <const auto& Table, std::size_t... I>
constexpr auto MakePlaceholders(std::index_sequence<I...>) {
    return std::array<BuiltinFn, sizeof...(I)>{&NotAvailableBuiltin<Table, I>...};
}

// A saving built-in: one that writes a file whole, or makes the bytes or the text of a save. A quit
// request that comes while it runs, preparing or writing, lets it finish with the save's bound (the
// code stops at its next jump after it) and is answered at once on standard error.
template <BuiltinFn Routine>
void WholeSave(VMValue& result, CInstance* self, CInstance* other, int argc, VMValue* args) {
    SaveWriteScope saving;
    Routine(result, self, other, argc, args);
}

// Registers the rows in table order: a row's position decides its function id.
template <const auto& Table> void RegisterFamily() {
    static constexpr auto placeholders = MakePlaceholders<Table>(std::make_index_sequence<std::size(Table)>{});
    for (std::size_t i = 0; i < std::size(Table); ++i)
        RegisterBuiltinFunction(Table[i].name, RoutineOr(Table[i].fn, placeholders[i]), Table[i].argCount);
}
