/*
 * Checks a built-in's argument count and exact kinds, reporting the first mismatch and returning
 * false; the count is compared first so the kind loop cannot read past the arguments given.
 */
#include "bindings/check_args.h"

#include "script/error.h"

bool CheckArgs(int argc, const VMValue* args, std::initializer_list<uint32_t> kinds) {
    if (argc != static_cast<int>(kinds.size())) {
        ReportRuntimeError("Illegal argument count", false);
        return false;
    }
    int i = 0;
    for (uint32_t kind : kinds) {
        if (args[i++].kind != kind) {
            ReportRuntimeError("Illegal argument type", false);
            return false;
        }
    }
    return true;
}

bool CheckArgCount(int argc, int wanted) {
    if (argc == wanted) return true;
    ReportRuntimeError("Illegal argument count", false);
    return false;
}
