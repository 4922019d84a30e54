// Native library calls from scripts: defining functions of a library, calling them, freeing the
// library. Left out in Steam mode.
#include "bindings/builtin_args.h"
#include "bindings/family.h"
#include "bindings/registry.h"
#include "script/error.h"
#include "services/native_calls.h"

namespace {

// The library and function names: a value that is not a string names nothing.
const char* Name(int argc, const VMValue* args, int i) {
    // The kind is tested before the string pointer is read. A missing argument, another kind and a
    // null string all give the empty name, so the callers never pass null on.
    return i < argc && VMValue_Kind(args[i]) == VALUE_STRING && args[i].str ? args[i].str : "";
}

// A type argument means a string exactly when it rounds to 1.
int Type(int argc, const VMValue* args, int i) {
    // ArgRound takes halves to even, so 1.4 means a string, while 0.5 (to 0) and 1.5 (to 2) mean a
    // real.
    return ArgRound(argc, args, i) == 1 ? kExternalString : kExternalReal;
}

void Define(VMValue& result, int argc, VMValue* args, int convention, int count, const int* types, int resultType) {
    int index = DLL_Define(Name(argc, args, 0), Name(argc, args, 1), convention, count, types, resultType);
    // The report does not end the function: the negative index still goes back to the script as
    // its answer.
    if (index < 0) ReportRuntimeError("Error defining an external function.", false);
    ReturnReal(result, index);
}

// (dll, name, convention, restype, argcount, argtype1 .. argtypeN)
QV_BUILTIN(F_ExternalDefine) {
    // Every refusal answers -1, as a failed definition does: 0 would be a valid handle.
    ReturnReal(result, -1);
    int count = ArgRound(argc, args, 4);
    // Three declared arguments need exactly eight in the call. The sum is taken in 64 bits so that
    // a huge count cannot overflow, and with at least five arguments present, equality also rules
    // out a negative count.
    if (argc <= 4 || argc != static_cast<int64_t>(count) + 5) {
        ReportRuntimeError("Wrong number of arguments to external_define()", false);
        return;
    }
    // This must come before the loop, which would otherwise write past the end of types.
    if (count > kExternalMaxArgs) {
        ReportRuntimeError("DLL functions can have at most 16 arguments", false);
        return;
    }
    int types[kExternalMaxArgs] = {};
    for (int i = 0; i < count; ++i) {
        // Stricter than Type: a type of 2 counts as a real in a short definition but is refused in
        // a long one.
        if (count > kExternalMaxMixedArgs && ArgRound(argc, args, 5 + i) != 0) {
            ReportRuntimeError("DLL functions with more than 4 arguments cannot have string arguments", false);
            return;
        }
        types[i] = Type(argc, args, 5 + i);
    }
    Define(result, argc, args, ArgRound(argc, args, 2), count, types, Type(argc, args, 3));
}

// external_define0 .. 4: (dll, name, argtype1 .. argtypeN, restype).
template <int N> QV_BUILTIN(F_ExternalDefineMixed) {
    int types[kExternalMaxArgs] = {};
    // The types start at index 2, which puts the result type at 2 + N: index 4 for
    // external_define2.
    for (int i = 0; i < N; ++i) types[i] = Type(argc, args, 2 + i);
    Define(result, argc, args, 0, N, types, Type(argc, args, 2 + N));
}

// external_define5 .. 8: (dll, name, restype), every argument a real.
template <int N> QV_BUILTIN(F_ExternalDefineReals) {
    int types[kExternalMaxArgs] = {};
    // The call's only type argument is the result's; the argument types stay zeroed.
    Define(result, argc, args, 0, N, types, Type(argc, args, 2));
}

QV_BUILTIN(F_ExternalCall) {
    if (argc < 1) return;
    if (argc - 1 > kExternalMaxArgs) {
        ReportRuntimeError("DLL functions can have at most 16 arguments", false);
        return;
    }
    External_Call(ArgRound(argc, args, 0), argc - 1, args + 1, &result);
}

template <int N> QV_BUILTIN(F_ExternalCallN) {
    // External_Call is told to expect N values after the handle, so a shorter call does nothing.
    if (argc < N + 1) return;
    External_Call(ArgRound(argc, args, 0), N, args + 1, &result);
}

QV_BUILTIN(F_ExternalFree) { DLL_FreeByName(Name(argc, args, 0)); }

// The fixed counts must match the handlers: N + 3 for the mixed definitions, 3 for the all-real
// ones, N + 1 for the calls. The two entries with -1 check argc themselves.
constexpr BuiltinEntry kExternal[] = {
    {"external_define", -1, F_ExternalDefine},
    {"external_call", -1, F_ExternalCall},
    {"external_free", 1, F_ExternalFree},
    {"external_define0", 3, F_ExternalDefineMixed<0>},
    {"external_call0", 1, F_ExternalCallN<0>},
    {"external_define1", 4, F_ExternalDefineMixed<1>},
    {"external_call1", 2, F_ExternalCallN<1>},
    {"external_define2", 5, F_ExternalDefineMixed<2>},
    {"external_call2", 3, F_ExternalCallN<2>},
    {"external_define3", 6, F_ExternalDefineMixed<3>},
    {"external_call3", 4, F_ExternalCallN<3>},
    {"external_define4", 7, F_ExternalDefineMixed<4>},
    {"external_call4", 5, F_ExternalCallN<4>},
    {"external_define5", 3, F_ExternalDefineReals<5>},
    {"external_call5", 6, F_ExternalCallN<5>},
    {"external_define6", 3, F_ExternalDefineReals<6>},
    {"external_call6", 7, F_ExternalCallN<6>},
    {"external_define7", 3, F_ExternalDefineReals<7>},
    {"external_call7", 8, F_ExternalCallN<7>},
    {"external_define8", 3, F_ExternalDefineReals<8>},
    {"external_call8", 9, F_ExternalCallN<8>},
};

} // namespace

// The table is a template argument, so it needs static storage and cannot become an ordinary local
// array.
void InitExternalFunctions() { RegisterFamily<kExternal>(); }
