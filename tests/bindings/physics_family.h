// The physics built-ins called by name over a room with a world at 0.1 metres per pixel, with the
// phy_ variables' getters and setters at hand.
#pragma once

#include <string>
#include <vector>

#include "../runtime/physics_test_support.h"
#include "bindings/physics_variables.h"
#include "builtin_call.h"

namespace physics_test {

class PhysicsFamily : public PhysicsRoom {
protected:
    void SetUp() override {
        PhysicsRoom::SetUp();
        Instance_SetLastId(100000);
        CaptureStdout([] { InitQVLFunctions(); });
        thing = Object("thing");
    }
    void TearDown() override {
        Code_Function_Free();
        PhysicsRoom::TearDown();
    }
    double Real(const char* name, std::vector<Arg> args = {}, CInstance* self = nullptr) {
        VMValue r = CallBuiltin(name, std::move(args), self, nullptr, &printed);
        said += printed;
        double v = r.val;
        FreeValue(&r);
        return v;
    }
    bool Printed(const std::string& text) const { return printed.find(text) != std::string::npos; }
    // An instance with a box body of half size 8, density 1.
    CInstance* Crate(float x = 100, float y = 100) {
        CInstance* inst = Make(thing, x, y);
        BindBox(inst, 8, 8, 1);
        return inst;
    }
    using Getter = bool (*)(CInstance*, int, VMValue*);
    using Setter = bool (*)(CInstance*, int, VMValue*);
    static double Get(Getter get, CInstance* self, int index = kNoArrayIndex) {
        VMValue out = MakeReal(-999);
        EXPECT_TRUE(get(self, index, &out));
        return out.val;
    }
    static bool Put(Setter set, CInstance* self, double value) {
        VMValue v = MakeReal(value);
        return set(self, kNoArrayIndex, &v);
    }

    int thing = -1;
    std::string printed; // by the last call
    std::string said;    // by every call since it was last cleared
};

} // namespace physics_test
