// Calls a built-in routine as the machine would, for the nesting harnesses.
#pragma once

#include <vector>

#include "bindings/ds_routines.h"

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

} // namespace ds_call
