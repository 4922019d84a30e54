// Calls registered built-ins by name, as the virtual machine does: arguments are handed over as
// values the callee may read and are released after the call.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bindings/registry.h"
#include "data/ds_pool.h"
#include "foundation/command_line.h"
#include "script/builtins.h"
#include "script/error.h"
#include "test_support.h"

// One argument: a real, a text (tracked copy) or any prepared value.
struct Arg {
    VMValue v;
    Arg(double d) : v(MakeReal(d)) {}
    Arg(int i) : v(MakeReal(i)) {}
    Arg(const char* s) : v(MakeString(s)) {}
    Arg(const std::string& s) : v(MakeString(s.c_str())) {}
    Arg(const VMValue& value) : v(value) {}
};

// Calls the registered built-in; what it printed goes to *printed when given.
inline VMValue CallBuiltin(const char* name, std::vector<Arg> args, CInstance* self = nullptr,
                           CInstance* other = nullptr, std::string* printed = nullptr) {
    int id = -1;
    EXPECT_TRUE(FindFunction(name, &id)) << name;
    VMValue result = MakeReal(0);
    if (id < 0) return result;
    std::vector<VMValue> values;
    for (Arg& a : args) values.push_back(a.v);
    std::string out = CaptureStdout(
        [&] { Builtin_Row(id)->fn(result, self, other, static_cast<int>(values.size()), values.data()); });
    if (printed) *printed = out;
    for (VMValue& v : values) FreeValue(&v);
    return result;
}

// Calls by name for a fixture: results as reals or texts, what the last call printed kept in `printed`.
struct BuiltinCalls {
    // The result; what the call printed is left in `printed`.
    VMValue Call(const char* name, std::vector<Arg> args = {}, CInstance* self = nullptr,
                 CInstance* other = nullptr) {
        return CallBuiltin(name, std::move(args), self, other, &printed);
    }
    double Real(const char* name, std::vector<Arg> args = {}) {
        VMValue r = Call(name, std::move(args));
        EXPECT_EQ(r.kind, VALUE_REAL) << name;
        double d = r.kind == VALUE_REAL ? r.val : -999999;
        FreeValue(&r);
        return d;
    }
    std::string Text(const char* name, std::vector<Arg> args = {}) {
        VMValue r = Call(name, std::move(args));
        EXPECT_EQ(r.kind, VALUE_STRING) << name;
        std::string s = r.kind == VALUE_STRING && r.str ? r.str : "";
        FreeValue(&r);
        return s;
    }
    bool Reported(const std::string& message) const { return printed.find(message) != std::string::npos; }

    std::string printed;
};

class BuiltinCall : public testing::Test, public BuiltinCalls {
protected:
    void SetUp() override {
        Reset();
        CaptureStdout([] { InitQVLFunctions(); });
    }
    void TearDown() override { Reset(); }
    static void Reset() {
        Code_Function_Free();
        Error_Reset();
        g_CommandLine.errorDisplay = 0; // reports go to the console only
    }
};

// The same, with every data structure table empty before and after each test.
class DsBuiltinCall : public BuiltinCall {
protected:
    void SetUp() override {
        BuiltinCall::SetUp();
        DsPools_FreeAll();
    }
    void TearDown() override {
        DsPools_FreeAll();
        BuiltinCall::TearDown();
    }
};
