// Shared by the fuzz targets that drive built-ins: registration once per process, calls by name as the
// virtual machine makes them. Save areas are a scratch folder of the process (scratch_home.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "bindings/registry.h"
#include "foundation/command_line.h"
#include "script/builtins.h"
#include "script/error.h"
#include "script/value.h"

namespace fuzz {

inline bool Prepare() {
    static const bool ready = [] {
        InitQVLFunctions();
        g_CommandLine.errorDisplay = 0; // a script error is a report on the console, not a dialog
        // Reports of bad arguments are the expected answer to most inputs; writing each one (a large
        // cleared block per report) would take most of the time. The checks themselves still run.
        // QV_FUZZ_REPORTS=1 writes them, so the report formatting and what follows a report is fuzzed.
        const char* reports = std::getenv("QV_FUZZ_REPORTS");
        g_ErrorsStopped = !(reports && reports[0] == '1');
        return true;
    }();
    return ready;
}

// The named built-in with the given arguments (released after the call); the result is the caller's.
inline VMValue Call(const char* name, std::initializer_list<VMValue> args) {
    static_cast<void>(Prepare());
    VMValue result = MakeReal(0);
    int id = -1;
    if (!FindFunction(name, &id)) {
        std::fprintf(stderr, "fuzz: no built-in %s\n", name);
        std::abort();
    }
    VMValue values[8];
    int n = 0;
    for (const VMValue& v : args) values[n++] = v;
    Builtin_Row(id)->fn(result, nullptr, nullptr, n, values);
    for (int i = 0; i < n; ++i) FreeValue(&values[i]);
    return result;
}

inline double Real(const char* name, std::initializer_list<VMValue> args) {
    VMValue r = Call(name, args);
    double d = r.kind == VALUE_REAL ? r.val : -1;
    FreeValue(&r);
    return d;
}

inline VMValue Str(const std::string& s) { return MakeString(s.c_str()); }
inline VMValue Num(double d) { return MakeReal(d); }

// Reads the input from the front: bytes, little-endian words and texts, zero once it is used up.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool Empty() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    int32_t Word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w |= uint32_t(Byte()) << (8 * i);
        return static_cast<int32_t>(w);
    }
    std::string Text() {
        size_t n = Byte();
        if (n > size - at) n = size - at;
        std::string s(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return s;
    }
};

} // namespace fuzz
