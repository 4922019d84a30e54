// The tree interpreter's own behaviour (the shared corpus runs in generator_test.cpp): its truth
// tests, failures in the compile-error form, "ERROR" from a failing script, and statements that
// only fail when they run.
#include "script/parser.h"
#include "source_fixture.h"
#include "test_support.h"

namespace {

// Each test starts with two scripts loaded: "five", which succeeds, and "bad", which assigns x and
// then fails on an unset variable of noone.
class TreeInterpreterTest : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        // Chosen before LoadScripts, so the scripts are compiled with the machine already off.
        UseMachine(false);
        ASSERT_TRUE(LoadScripts({{"five", "a = 5"}, {"bad", "x = 1; y = noone.z"}}));
    }
    // Code_ErrorText may be null, and a std::string must not be built from a null pointer.
    std::string Error() { return Code_ErrorText ? Code_ErrorText : ""; }
};

TEST_F(TreeInterpreterTest, ScriptsAnswerTheirLastValueOrError) {
    EXPECT_EQ(Run("out(five())"), "5");
    VMValue result = MakeReal(0);
    // The failing call still writes its result, the text "ERROR", so the value has to be freed
    // below. Position 18 counts from 1 and lands on the z of noone.z.
    EXPECT_FALSE(Script_Execute(Script_Find("bad"), self, other, 0, &result, nullptr));
    EXPECT_EQ(ValueToString(result), "ERROR");
    EXPECT_EQ(Error(), "In script bad:\nError in code at line 1:\n   x = 1; y = noone.z\n\nat position 18: "
                       "Unknown variable z");
    FreeValue(&result);
    // A failing call fails the caller in turn; nothing after it runs.
    EXPECT_EQ(Run("out(1); out(bad()); out(2)"), "1");
    EXPECT_FALSE(lastOk);
}

TEST_F(TreeInterpreterTest, UnboundedRecursionReportsStackOverflowAsTheMachineDoes) {
    // Counted in nested calls and nesting depth, long before the native stack runs out.
    ASSERT_TRUE(LoadScripts({{"forever", "return forever()"}, {"deep", "return 1 + (2 * (3 + deep()))"}}));
    // "forever" nests calls only, while each call of "deep" also sits inside three pending
    // operators, so both kinds of depth are tried.
    for (const char* program : {"forever()", "x = deep()"}) {
        SCOPED_TRACE(program);
        // The run ends the process, so it happens in a child. WIFEXITED demands an ordinary exit
        // with a nonzero code; a crash of the native stack would end in a signal and fail the
        // test.
        EXPECT_EXIT(Run(program), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
                    "Stack overflow\\.\\.\\.: Script\\.(forever|deep)(.|\n)*FATAL ERROR(.|\n)*Stack overflow");
    }
}

TEST_F(TreeInterpreterTest, CompoundAssignmentsReadFirstAsTheMachineDoes) {
    // The unset q reads as 0, so += gives 2, whereas a plain read of noone.z fails and stops the
    // code before 'on'.
    EXPECT_EQ(Run("q += 2; out(q); out(noone.z); out('on')"), "2");
    EXPECT_FALSE(lastOk);
    EXPECT_EQ(Run("noone.z += 1; out('on')"), "");
    EXPECT_FALSE(lastOk);
    Variable_SetUnsetReadError(true);
    // Uses r because q was assigned above; with the setting on, the read inside += fails too.
    EXPECT_EQ(Run("r += 2; out('on')"), "");
    EXPECT_FALSE(lastOk);
    EXPECT_NE(Error().find("Unknown variable r"), std::string::npos) << Error();
}

TEST_F(TreeInterpreterTest, ErrorsAreReportedWithoutStopping) {
    delete code;
    kept = "a = 1; b = a[-1]";
    code = CCode::FromSource(kept.c_str(), false);
    ASSERT_TRUE(code->Compile("Object.test.Step.0"));
    VMValue result = MakeUndefined();
    std::string err = CaptureStderr([&] { EXPECT_FALSE(ExecuteCodeAndReport(self, other, code, &result)); });
    FreeValue(&result);
    // Position 14 is the minus sign. The index is refused first, although a holds a real and no
    // array.
    EXPECT_NE(err.find("at position 14: Negative array index"), std::string::npos) << err;
    EXPECT_EQ(err.find("FATAL"), std::string::npos) << err;
    EXPECT_EQ(Run("out('still running')"), "still running");
}

TEST_F(TreeInterpreterTest, StatementsThatFailWhenRun) {
    // All of these compile and fail only when reached. A constant case label becomes a different
    // tree node from a variable one, hence the two messages for case.
    const std::pair<const char*, const char*> cases[] = {
        {"; out(1)", "Statement expected."},
        {"case 1: out(1)", "Statement expected."},
        {"case x: out(1)", "Case statement only allowed inside switch statement."},
        {"default: out(1)", "Default statement only allowed inside switch statement."},
        {"if ('a') out(1)", "Expression expected"},
        {"repeat ('a') out(1)", "Repeat count must be a number"},
        {"with ('a') out(1)", "Object id expected"},
        {"with (-7) out(1)", "Cannot use local in with statement."},
        {"noone.a = 1", "Cannot assign to the variable"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Run(c.first), "") << c.first;
        EXPECT_FALSE(lastOk) << c.first;
        EXPECT_NE(Error().find(c.second), std::string::npos) << c.first << " -> " << Error();
    }
}

TEST_F(TreeInterpreterTest, BuiltinCallsAreCounted) {
    int id = -1;
    ASSERT_TRUE(FindFunction("out", &id));
    // The count lives in the builtin's shared row and may already be above zero, so only the
    // difference is checked.
    int before = Builtin_Row(id)->callCount;
    Run("out(1); out(2)");
    EXPECT_EQ(Builtin_Row(id)->callCount, before + 2);
}

TEST_F(TreeInterpreterTest, CodeWithOnlyBytecodeRunsInTheMachine) {
    // The machine must be on while compiling so that bytecode is made; the tree is then dropped
    // and the machine switched off before the run.
    UseMachine(true);
    delete code;
    kept = "out('from bytecode')";
    code = CCode::FromSource(kept.c_str(), false);
    ASSERT_TRUE(code->Compile("Object.test.Step.0"));
    Code_FreeTree(code->m_pTree, true);
    code->m_pTree = nullptr;
    UseMachine(false);
    // ExecuteCode is called directly here, so lines left from earlier output would break the exact
    // comparison below.
    OutLines().clear();
    VMValue result = MakeUndefined();
    EXPECT_TRUE(ExecuteCode(self, other, code, &result));
    FreeValue(&result);
    EXPECT_EQ(OutLines(), std::vector<std::string>{"from bytecode"});
}

} // namespace
