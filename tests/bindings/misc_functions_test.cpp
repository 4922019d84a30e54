// Events run from script, the debug overlay switch and variables by name, on real objects and
// instances.
#include "../runtime/instance_fixture.h"
#include "bindings/builtin_variables.h"
#include "builtin_call.h"

using namespace instance_fixture;

namespace {

// Calls script built-ins by name and checks their effect on live instances and global state. SetUp
// fills the variable and function tables that the lookups by name depend on, and TearDown empties
// them again, since they outlive a single test. The tests go through Call, or through Real when a
// number is expected. Event handlers append to log, so its text shows which handlers ran and in
// what order, while printed holds the output of the latest call alone.
class MiscFunctions : public RuntimeWorld {
protected:
    void SetUp() override {
        RuntimeWorld::SetUp();
        g_CommandLine.errorDisplay = 0;
        CaptureStdout([] {
            InitVariables();
            InitQVLFunctions();
        });
        Variable_Global_Prepare();
    }
    // The unset-read switch is global and one test leaves it on, so it is put back here before the
    // next test reads a variable.
    void TearDown() override {
        Variable_Global_List()->Clear();
        Variable_SetUnsetReadError(false);
        Code_Function_Free();
        Variable_BuiltIn_Clear();
        RuntimeWorld::TearDown();
    }
    // The instance is passed as both self and other, and a null self stands for a call made
    // without an instance.
    VMValue Call(const char* name, std::vector<Arg> args, CInstance* self = nullptr) {
        return CallBuiltin(name, std::move(args), self, self, &printed);
    }
    // The number is copied out before the value is freed. A wrong kind fails the test but does not
    // stop it.
    double Real(const char* name, std::vector<Arg> args, CInstance* self = nullptr) {
        VMValue r = Call(name, std::move(args), self);
        EXPECT_EQ(r.kind, VALUE_REAL) << name;
        double d = r.val;
        FreeValue(&r);
        return d;
    }
    std::string printed;
    std::string log;
};

TEST_F(MiscFunctions, UserEventsPerformAndInherited) {
    int parent = AddObject("parent");
    int child = AddObject("child", parent);
    On(parent, ev_other, 10, [this](CInstance*, CInstance*) { log += "P10 "; });
    On(parent, ev_other, 25, [this](CInstance*, CInstance*) { log += "P25 "; });
    On(child, ev_other, 10, [this](CInstance* self, CInstance*) {
        log += "C10 ";
        CallBuiltin("event_inherited", {}, self, self);
    });
    On(parent, ev_other, 11, [this](CInstance* self, CInstance*) {
        log += "P11 ";
        CallBuiltin("event_inherited", {}, self, self); // no parent: nothing
    });
    Object_RebuildEventLists();
    CInstance* inst = Room_AddInstance(0, 0, child);

    // User event n is other-event 10 + n, so 15 gives 25. The child has no handler for it and the
    // parent's runs instead.
    Call("event_user", {15}, inst);
    EXPECT_EQ(log, "P25 ");
    log.clear();
    Call("event_user", {16}, inst); // other-event 26: no object has it
    EXPECT_EQ(log, "");
    Call("event_user", {0}, inst);
    EXPECT_EQ(log, "C10 P10 ");
    log.clear();
    // Rounding the half upwards would give 11 and log P11.
    Call("event_perform", {ev_other, 10.5}, inst); // 10.5 rounds to 10
    EXPECT_EQ(log, "C10 P10 ");
    log.clear();
    // Naming the parent starts the search there, so the child's own handler is passed over
    // although the instance is a child.
    Call("event_perform_object", {parent, ev_other, 10}, inst);
    EXPECT_EQ(log, "P10 ");
    log.clear();
    // The handler belongs to the parent, so event_inherited must continue from the parent.
    // Starting again from the instance's own object would find P11 a second time.
    Call("event_user", {1}, inst);
    EXPECT_EQ(log, "P11 ");
    // Outside any event, and without an instance, nothing runs.
    log.clear();
    Call("event_inherited", {}, inst);
    Call("event_user", {0}, nullptr);
    Call("event_perform_object", {parent, ev_other, 10}, nullptr);
    EXPECT_EQ(log, "");
}

TEST_F(MiscFunctions, DebugOverlaySwitch) {
    uint32_t saved = g_CommandLine.debugOverlayFlags;
    g_CommandLine.debugOverlayFlags = 0x10;
    Call("show_debug_overlay", {1});
    // The switch is bit 2 and the other flags must survive: 0x10 becomes 0x12, and 0x10 again once
    // it is off.
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 0x12u);
    Call("show_debug_overlay", {"0"}); // not a real: nothing
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 0x12u);
    // Exactly one half still counts as off.
    Call("show_debug_overlay", {0.5});
    EXPECT_EQ(g_CommandLine.debugOverlayFlags, 0x10u);
    g_CommandLine.debugOverlayFlags = saved;
}

TEST_F(MiscFunctions, GlobalVariablesByName) {
    Call("variable_global_set", {"score2", 5});
    VMValue v = Call("variable_global_get", {"score2"});
    EXPECT_EQ(v.kind, VALUE_REAL);
    EXPECT_EQ(v.val, 5);
    Call("variable_global_array_set", {"list", 2, "x"});
    VMValue x = Call("variable_global_array_get", {"list", 2});
    // A fatal check, because the next line reads the value as a string pointer.
    ASSERT_EQ(x.kind, VALUE_STRING);
    EXPECT_STREQ(x.str, "x");
    FreeValue(&x);
    Call("variable_global_array2_set", {"grid", 1, 3, 7});
    EXPECT_EQ(Real("variable_global_array2_get", {"grid", 1, 3}), 7);
    EXPECT_EQ(Real("variable_global_array2_get", {"grid", 2, -3}), 0); // negative: out of range
    EXPECT_EQ(Real("variable_global_array_get", {"list", 32000}), 0);
    EXPECT_NE(printed.find("Array index >= 32000"), std::string::npos) << printed;
    Call("variable_global_array2_set", {"grid", 0, 31999.5, 1}); // rounds to 32000
    // printed was replaced by the call above, so this is a second report and not the one from the
    // read.
    EXPECT_NE(printed.find("Array index >= 32000"), std::string::npos) << printed;

    EXPECT_EQ(Real("variable_global_exists", {"neverUsed"}), 1);
    Variable_SetUnsetReadError(true);
    // The first query answered 1 without creating the variable; otherwise this would be 1 as well.
    EXPECT_EQ(Real("variable_global_exists", {"neverUsed"}), 0);
    EXPECT_EQ(Real("variable_global_get", {"neverUsed"}), 12345678.9);
    EXPECT_EQ(Real("variable_global_exists", {"score2"}), 1);
}

TEST_F(MiscFunctions, LocalVariablesByName) {
    int obj = AddObject("thing");
    CInstance* inst = Room_AddInstance(16, 0, obj);
    Call("variable_local_set", {"hp", 3}, inst);
    EXPECT_EQ(Real("variable_local_get", {"hp"}, inst), 3);
    EXPECT_EQ(Real("variable_local_exists", {"hp"}, inst), 1);
    Call("variable_local_array_set", {"bag", 1, 9}, inst);
    EXPECT_EQ(Real("variable_local_array_get", {"bag", 1}, inst), 9);
    // Writing to row 2 turns the same variable into a larger array; it need not be declared with
    // two dimensions first.
    Call("variable_local_array2_set", {"bag", 2, 0, 4}, inst);
    EXPECT_EQ(Real("variable_local_array2_get", {"bag", 2, 0}, inst), 4);

    // Built-in variables go through their rows: x is writable, id refuses silently.
    EXPECT_EQ(Real("variable_local_get", {"x"}, inst), 16);
    Call("variable_local_set", {"x", 40}, inst);
    EXPECT_EQ(inst->i_x, 40);
    int id = inst->i_id;
    Call("variable_local_set", {"id", id + 5}, inst);
    EXPECT_EQ(inst->i_id, id);
    // Covers the refused write to id, the last call made.
    EXPECT_EQ(printed, "");
    // Without a calling instance there is nothing to read or write.
    EXPECT_EQ(Real("variable_local_get", {"hp"}), 0);
    EXPECT_EQ(Real("variable_local_exists", {"hp"}), 0);
}

} // namespace
