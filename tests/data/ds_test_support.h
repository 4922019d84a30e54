// Values and clean-up shared by the data-structure tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "data/ds_list.h"
#include "data/ds_pool.h"
#include "script/value.h"

// A value that releases what it owns when the test is done with it; it is a VMValue itself.
struct TestValue : VMValue {
    explicit TestValue(double d) : VMValue(MakeReal(d)) {}
    explicit TestValue(const char* s) : VMValue(MakeString(s)) {}
    TestValue() : VMValue(MakeUndefined()) {}
    ~TestValue() { FreeValue(this); }
    TestValue(const TestValue&) = delete;
    TestValue& operator=(const TestValue&) = delete;
};

// "1.5", "s:abc", "undefined", or the kind number for anything else.
inline std::string Show(const VMValue* v) {
    if (!v) return "null";
    if (v->kind == VALUE_REAL) {
        char b[64];
        snprintf(b, sizeof b, "%.17g", v->val);
        return b;
    }
    if (v->kind == VALUE_STRING) return std::string("s:") + (v->str ? v->str : "(null)");
    if (v->kind == VALUE_UNDEFINED) return "undefined";
    return "kind " + std::to_string(v->kind);
}

class DsTest : public ::testing::Test {
protected:
    void TearDown() override {
        DsPools_FreeAll();
        DS_SetPrecision(1e-8);
    }
};
