// Calls a built-in routine as the machine would, and counts what lives, for the nesting harnesses.
#pragma once

#include <vector>

#include "bindings/ds_routines.h"
#include "data/ds_pool.h"

namespace ds_call {

using Routine = void (*)(VMValue&, CInstance*, CInstance*, int, VMValue*);

// The built-in's result; the arguments are released.
inline VMValue Result(Routine fn, std::vector<VMValue> args) {
    VMValue r = MakeReal(0);
    fn(r, nullptr, nullptr, int(args.size()), args.data());
    for (VMValue& v : args) FreeValue(&v);
    return r;
}
inline VMValue Result(Routine fn, VMValue arg) { return Result(fn, std::vector<VMValue>{arg}); }
// The built-in's number, or otherwise when it answers something else.
inline double Call(Routine fn, std::vector<VMValue> args, double otherwise) {
    VMValue r = Result(fn, std::move(args));
    const double d = VMValue_Kind(r) == VALUE_REAL ? r.val : otherwise;
    FreeValue(&r);
    return d;
}

// The lists and maps alive.
inline int Live() {
    int n = 0;
    for (int h = 0; h < g_DsListPool.count; ++h) n += g_DsListPool.Valid(h);
    for (int h = 0; h < g_DsMapPool.count; ++h) n += g_DsMapPool.Valid(h);
    return n;
}
// A map put at the end of a list and marked there as a map.
inline void ListAddMap(double list, double map) {
    Call(F_DsListAdd, {MakeReal(list), MakeReal(map)}, -1);
    Call(F_DsListMarkAsMap, {MakeReal(list), MakeReal(Call(F_DsListSize, {MakeReal(list)}, -1) - 1)}, -1);
}

} // namespace ds_call
