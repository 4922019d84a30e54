// The registered built-ins and variables as bytecode reaches them.
#include "bindings/builtin_variables.h"
#include "bindings/registry.h"
#include "foundation/command_line.h"
#include "runtime/run_state.h"
#include "script/vm_fixture.h"
#include "test_support.h"

namespace {

// Runs small bytecode programs against the real tables of built-in functions and variables, so
// that calls, reads and writes take the same path as a game's scripts. Each test writes its code
// with a BytecodeWriter, adds it to the image, loads the image and only then runs it by name. The
// fixture fills the tables on top of the VM's own and empties them afterwards.
constexpr uint32_t kRef = kInField | kNoIndex;

class BindingsVm : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        g_CommandLine.errorDisplay = 0;
        Run_GlobalsInit();
        CaptureStdout([] {
            InitVariables();
            InitQVLFunctions();
        });
    }
    void TearDown() override {
        VmTest::TearDown();
        Code_Function_Free();
        Variable_BuiltIn_Clear();
        Run_GlobalsFree();
    }
};

TEST_F(BindingsVm, ScriptsPrintAndWriteThroughTheTables) {
    CInstance* self = world.Add(100001, 0);
    BytecodeWriter w;
    w.PushString(image.String("hello"));
    w.Op(eOp_Conv, eVMT_String, eVMT_Variable);
    w.Call("show_debug_message", 1);
    w.Op(eOp_Popz, eVMT_Variable);
    w.PushDouble(2.5);
    // Score holds whole numbers, so 2.5 is stored and read back as 2, while the plain 1.5 further
    // down prints with two decimals.
    w.PopVar("score", -1, kRef, eVMT_Double);
    w.PushVar("score", -1, kRef);
    w.Call("show_debug_message", 1);
    w.Op(eOp_Popz, eVMT_Variable);
    w.PushDouble(1.5);
    w.Op(eOp_Conv, eVMT_Double, eVMT_Variable);
    w.Call("show_debug_message", 1);
    image.Add("main", w);
    BytecodeWriter readOnly;
    readOnly.PushInt(3);
    readOnly.PopVar("id", -1, kRef, eVMT_Int);
    image.Add("readonly", readOnly);
    image.Load();

    std::string out = CaptureStdout([&] {
        VMValue v = Run("main", self);
        FreeValue(&v);
    });
    EXPECT_EQ(out, "hello\n2\n1.50\n");
    EXPECT_EQ(g_Run.score, 2);
    g_CommandLine.errorDisplay = 1; // the report goes to standard error
    // The failed write ends the process, so it runs in the child process that EXPECT_EXIT starts.
    EXPECT_EXIT(Run("readonly", self), testing::ExitedWithCode(kFatalErrorExitCode),
                "Pop :: Execution Error - Variable set failed id - read only variable\\?");
}

// More arguments than the slots hold reach the routine whole, and the result takes their place on
// the stack, above what was there before.
TEST_F(BindingsVm, ABuiltInTakesMoreArgumentsThanTheSlotsHold) {
    CInstance* self = world.Add(100001, 0);
    BytecodeWriter w;
    w.PushDouble(1000);
    w.Op(eOp_Conv, eVMT_Double, eVMT_Variable);
    for (int i = 0; i < 20; ++i) {
        // The largest value is the eighteenth argument. If only the first sixteen arrived, the
        // maximum would be 15 and the sum 1015.
        w.PushDouble(i == 17 ? 99 : i);
        w.Op(eOp_Conv, eVMT_Double, eVMT_Variable);
    }
    w.Call("max", 20);
    w.Op(eOp_Add, eVMT_Variable, eVMT_Variable);
    image.Add("main", w);
    image.Load();
    VMValue v = Run("main", self);
    EXPECT_EQ(v.kind, VALUE_REAL);
    EXPECT_EQ(v.val, 1099);
}

} // namespace
