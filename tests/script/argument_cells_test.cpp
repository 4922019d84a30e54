// Each script call has argument cells of its own, filled from the arguments given and clear past
// them: what a callee reads or writes never reaches its caller, at any depth, and every cell is
// given back when the call ends, normally or not.
#include <cstring>

#include "bindings/builtin_variables.h"
#include "foundation/memory.h"
#include "source_fixture.h"
#include "test_support.h"

namespace {

// Gives the code of script "outer" a new line table and frees the old one, as a debug-information
// file loaded while the script runs would.
void SwapOuterLines(VMValue&, CInstance*, CInstance*, int, VMValue*) {
    CCode* code = Script_Get(Script_Find("outer"))->GetCode();
    VMBuffer* old = code->m_pDebugInfo;
    auto* bytes = static_cast<uint8_t*>(QV_ALLOC(static_cast<size_t>(old->size), false));
    std::memcpy(bytes, old->data, static_cast<size_t>(old->size));
    code->m_pDebugInfo = new VMBuffer(bytes, old->size, true);
    delete old;
}

class ArgumentCellsTest : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        Variable_BuiltIn_Clear();
        InitGlobalVariables(); // argumentN, argument[n], argument_count as games have them
        UseMachine(true);
        g_ArgumentCount = 0; // as code outside scripts starts
        cellsBefore = Argument_ReserveCells();
    }
    void TearDown() override {
        EXPECT_EQ(g_ArgumentCellStack.top, cellsBefore) << "cells not given back";
        SourceTest::TearDown();
    }
    VMValue* cellsBefore = nullptr;
};

TEST_F(ArgumentCellsTest, NestedCallsSeeTheirOwnArgumentsAndCallersKeepTheirs) {
    ASSERT_TRUE(LoadScripts({
        {"inner", "out(argument_count, argument0, argument1, argument2);"
                  "argument1 = \"written\"; argument15 = \"also\"; return argument0 * 2"},
        {"outer", "argument5 = 50; var r; r = inner(argument1);"
                  "out(argument_count, argument0, argument1, argument5, r); return r"},
    }));
    for (bool vm : {true, false}) {
        SCOPED_TRACE(vm ? "machine" : "tree interpreter");
        UseMachine(vm);
        EXPECT_EQ(Run("out(outer(3, 4), argument_count)"), "1 4 0 0|2 3 4 50 8|8 0");
    }
}

TEST_F(ArgumentCellsTest, FewerThanSixteenArgumentsReadAsGivenAndClearPastThem) {
    ASSERT_TRUE(LoadScripts({
        {"few", "out(argument_count, argument[0], argument[1], argument2, argument15)"},
        {"none", "out(argument_count, argument0)"},
        {"all", "out(argument_count, argument[15], argument15, argument0)"},
    }));
    EXPECT_EQ(Run("few(7, \"b\"); none(); all(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, \"last\")"),
              "2 7 b 0 0|0 0|16 last last 0");
    // Numbers that go straight into the cells, with a text among them: the cells taken for them are
    // given back and the arguments go the general way.
    EXPECT_EQ(Run("var a, b; a = 7; b = \"b\"; few(a, b); few(b, a); few(a, a)"),
              "2 7 b 0 0|2 b 7 0 0|2 7 7 0 0");
    // A call with all sixteen leaves no cell behind for the next call with fewer.
    EXPECT_EQ(Run("all(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, \"x\"); none(9)"), "16 x x 0|1 9");
}

TEST_F(ArgumentCellsTest, DeepRecursionKeepsEveryLevelsArguments) {
    // Each level checks after its call that its own arguments are unchanged; the strings the levels
    // hold are freed as each returns (the leak check at exit sees any that are not).
    ASSERT_TRUE(LoadScripts({{"rec", "var n, t, r; n = argument0; t = argument1;"
                                     "if (n <= 0) return t;"
                                     "r = rec(n - 1, t + \"x\");"
                                     "if (argument0 != n || argument1 != t || argument_count != 2) out(\"lost\", n);"
                                     "return r"}}));
    EXPECT_EQ(Run("var e; e = \"\"; repeat (3000) e += \"x\"; out(rec(3000, \"\") == e)"), "1");
}

TEST_F(ArgumentCellsTest, ErrorReportInsideACallDumpsTheCalleesLocals) {
    ASSERT_TRUE(LoadScripts({
        {"inner", "var inside; inside = argument0 + 1; return argument[3]"},
        {"outer", "var around; around = 5; return inner(argument0)"},
    }));
    std::string out = CaptureStdout([&] { Run("outer(41)"); });
    size_t locals = out.find("Local Variables : ");
    ASSERT_NE(locals, std::string::npos) << out;
    std::string dump = out.substr(locals, out.find("Self Variables", locals) - locals);
    EXPECT_NE(dump.find(") = 42"), std::string::npos) << dump; // inside, the callee's
    EXPECT_EQ(dump.find(") = 5"), std::string::npos) << dump;  // not around, the caller's
    // Generated code carries its lines: each frame names the line it stands on.
    EXPECT_NE(out.find("stack frame is\nScript.inner (line 1)\n"
                       "called from - Script.outer (line 1) - var around; around = 5; return inner(argument0)\n"
                       "called from - Object.test.Step.0 (line 1) - outer(41)\n"),
              std::string::npos)
        << out;
}

// A caller's line table replaced while its callee runs: the report reads the caller's line from the
// table its code holds now, never from one that was freed.
TEST_F(ArgumentCellsTest, ErrorReportReadsCallersLinesFromTheirCodeAsItIsNow) {
    int id;
    if (!FindFunction("test_swap_outer_lines", &id)) RegisterBuiltinFunction("test_swap_outer_lines", SwapOuterLines, 0);
    ASSERT_TRUE(LoadScripts({
        {"inner", "test_swap_outer_lines(); return argument[3]"},
        {"outer", "var around; around = 5; return inner(argument0)"},
    }));
    std::string out = CaptureStdout([&] { Run("outer(41)"); });
    EXPECT_NE(out.find("stack frame is\nScript.inner (line 1)\n"
                       "called from - Script.outer (line 1) - var around; around = 5; return inner(argument0)\n"),
              std::string::npos)
        << out;
}

} // namespace
