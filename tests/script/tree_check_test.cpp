#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "foundation/memory.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/parser.h"
#include "script/tree_check.h"

namespace {

class TreeCheck : public ::testing::Test {
protected:
    void SetUp() override {
        Error_Reset();
        if (!FindConstant("self")) RegisterBuiltinConstants();
    }

    // The checked tree's text form, or "error <position>: <message>".
    std::string Compile(const char* source, bool expression = false) {
        Error_Reset();
        CCode* code = CCode::FromSource(source, expression);
        std::string out;
        if (Code_CompileFront(code)) {
            out = TreeNode_Dump(*code->m_pTree);
            lastKind = code->m_kind;
        } else {
            std::string text = Code_ErrorText ? Code_ErrorText : "";
            out = "error " + text.substr(text.rfind("position ") + 9);
        }
        Code_FreeTree(code->m_pTree, true);
        code->m_pTree = nullptr;
        delete code;
        return out;
    }

    int lastKind = 0;
};

} // namespace

TEST_F(TreeCheck, FoldsConstantOperators) {
    struct Case {
        const char* expression;
        const char* folded;
    } cases[] = {
        {"1 + 2 * 3", "7"},
        {"\"a\" + 'b'", "\"ab\""},
        {"3 * \"ab\"", "\"ababab\""},
        {"0 * \"ab\"", "\"\""},
        {"-2 * \"ab\"", "\"\""},
        {"2.5 * \"ab\"", "\"abab\""},
        {"7 div 2", "3"},
        {"-7 div 2", "-3"},
        {"7 mod -2", "1"},
        {"-7 mod 2", "-1"},
        {"5.5 mod 2", "1.5"},
        {"7 / 2", "3.5"},
        {"2.5 | 0", "2"},
        {"3.4 | 0", "3"},
        {"6 & 3", "2"},
        {"6 ^ 3", "5"},
        {"1 << 33", "2"},
        {"-8 >> 1", "-4"},
        {"~0", "-1"},
        {"~2.5", "-3"},
        {"!0.51", "0"},
        {"not 0.49", "1"},
        {"+-3", "-3"},
        {"0.51 and 0.6", "1"},
        {"0.49 or 0", "0"},
        {"1 xor 1", "0"},
        {"1 xor 0", "1"},
        {"\"b\" > \"a\"", "1"},
        {"\"a\" == \"a\"", "1"},
        {"\"\xff\" > \"a\"", "1"}, // bytes compare unsigned
        {"1 <> 2", "1"},
        {"1 <= 1", "1"},
        {"2 >= 3", "0"},
        {"1 < 2", "1"},
        {"2.5 > 3", "0"},
        {"2 = 2", "1"},
        {"0.5 and 0", "0"},
        // What the machine's tolerance decides is left to run time, and so is every answer the machine
        // gives otherwise than the folder (the tree interpreter): the truth of exactly 0.5 (true to the
        // tree interpreter, false to the machine), a real the bitwise operators round where the machine
        // truncates, a remainder the machine takes exactly or with a signed zero, a divisor too small
        // for the machine, operands past 32 bits and a repeat count the machine truncates.
        {"!0.5", "(! 0.5)"},
        {"0.5 and 1", "(&& 0.5 1)"},
        {"3.5 | 0", "(| 3.5 0)"},
        {"0.6 ^ 100000", "(^ 0.60000000000000009 100000)"},
        {"~0.6", "(~ 0.60000000000000009)"},
        {"0.4 mod 0.00001", "(mod 0.40000000000000002 1.0000000000000001e-05)"},
        {"-4 mod 2", "(mod -4 2)"},
        {"1 / 0.00000000001", "(/ 1 1.0000000000000003e-11)"},
        {"2147483648 div $100000000", "(div 2147483648 4294967296)"},
        {"-2147483648 div -1", "(div -2147483648 -1)"},
        {"2.6 * 'ab'", "(* 2.6000000000000001 \"ab\")"},
        {"1 == 1.000001", "(== 1 1.0000009999999999)"},
        {"0.000005 > 0", "(> 5.0000000000000013e-06 0)"},
        {"0.5 < 1", "(< 0.5 1)"},
        {"a + 1 * 2", "(+ a@-6 2)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Compile(c.expression, true), c.folded) << c.expression;

    Compile("1 + 2 * 3", true);
    EXPECT_EQ(lastKind, eCodeConstant);
    Compile("x + 1", true);
    EXPECT_EQ(lastKind, eCodeExpression);
}

TEST_F(TreeCheck, ConstantCodeTakesTheValue) {
    Error_Reset();
    CCode* code = CCode::FromSource("'a' + 'b'", true);
    ASSERT_TRUE(Code_CompileFront(code));
    EXPECT_EQ(code->m_kind, eCodeConstant);
    ASSERT_EQ(VMValue_Kind(code->m_value), VALUE_STRING);
    EXPECT_STREQ(code->m_value.str, "ab");
    Code_FreeTree(code->m_pTree, true);
    code->m_pTree = nullptr;
    delete code;
}

TEST_F(TreeCheck, OperatorErrors) {
    struct Case {
        const char* expression;
        const char* error;
    } cases[] = {
        {"\"ab\" * 3", "error 8: Wrong type of arguments to *."},
        {"\"ab\" * \"c\"", "error 9: Wrong type of arguments to *."},
        {"5 div 0.5", "error 7: Division by 0."},
        {"5 / 0", "error 5: Division by 0."},
        {"5 mod 0", "error 7: Modulo by 0."},
        {"1 = \"1\"", "error 6: Cannot compare arguments."},
        {"1 xor \"a\"", "error 8: Wrong type of arguments for ^^."},
        {"1 and 'a'", "error 8: Wrong type of arguments for &&."},
        {"1 or 'a'", "error 7: Wrong type of arguments for ||."},
        {"1 + 'a'", "error 6: Wrong type of arguments to +."},
        {"1 - 'a'", "error 6: Wrong type of arguments to -."},
        {"1 / 'a'", "error 6: Wrong type of arguments to /."},
        {"1 div 'a'", "error 8: Wrong type of arguments to div."},
        {"1 mod 'a'", "error 8: Wrong type of arguments to mod."},
        {"1 | 'a'", "error 6: Wrong type of arguments for |."},
        {"1 & 'a'", "error 6: Wrong type of arguments for &."},
        {"1 ^ 'a'", "error 6: Wrong type of arguments for ^."},
        {"1 << 'a'", "error 7: Wrong type of arguments for <<."},
        {"1 >> 'a'", "error 7: Wrong type of arguments for >>."},
        {"-'a'", "error 3: Wrong type of arguments to unary operator."},
    };
    for (const Case& c : cases) EXPECT_EQ(Compile(c.expression, true), c.error) << c.expression;

    // Direct calls: codes that are no binary or unary operator.
    VMValue a = MakeReal(1), b = MakeReal(2);
    Error_Reset();
    EXPECT_FALSE(Code_BinaryOperator(nullptr, 0, 102, &a, &b));
    EXPECT_NE(std::string(Code_ErrorText).find("Internal error: unknown binary operator."),
              std::string::npos);
    Error_Reset();
    EXPECT_FALSE(Code_UnaryOperator(nullptr, 0, 212, &a));
    EXPECT_NE(std::string(Code_ErrorText).find("Internal error: unknown unary operator."), std::string::npos);
    EXPECT_EQ(a.val, 1); // left as it was
}

TEST_F(TreeCheck, IntegerEdgesDoNotTrap) {
    struct Case {
        double left;
        int op;
        double right;
        double result;
    } cases[] = {
        {INT_MIN, 214, -1, INT_MIN}, // the quotient wraps
        {INT_MIN, 215, -1, 0},       {INT_MIN, 214, 1, INT_MIN},
        {1e10, 214, 1, INT_MIN}, // out-of-range operands truncate to the integer-indefinite value
        {1e10, 215, 3, 1},           {3e9, 217, 0, INT_MIN},
        {1, 221, -1, INT_MIN}, // count -1 is 31
    };
    for (const Case& c : cases) {
        Error_Reset();
        VMValue left = MakeReal(c.left), right = MakeReal(c.right);
        ASSERT_TRUE(Code_BinaryOperator(nullptr, 0, c.op, &left, &right)) << c.left << " " << c.op;
        EXPECT_EQ(left.val, c.result) << c.left << " " << c.op << " " << c.right;
    }
}

TEST_F(TreeCheck, StringRepetitionRefusesWhatCannotBeAllocated) {
    int64_t before = MemoryManager::BlockCount();
    EXPECT_EQ(Compile("2000000000 * 'ab'", true), "error 15: String is too long.");
    EXPECT_EQ(Compile("100000000000000000000000 * 'a'", true), "error 29: String is too long.");
    EXPECT_EQ(Compile("100000000000000000000000 * ''", true), "\"\"");
    Error_Reset();
    EXPECT_EQ(MemoryManager::BlockCount(), before);

    // A long one that can be made is left to run time, where each engine takes its count as it does for
    // a variable: a short source no longer takes hundreds of MB at load (a fuzzing finding). Short ones
    // still fold.
    EXPECT_EQ(Compile("700000.4 * 'ab'", true), "(* 700000.40000000002 \"ab\")");
    EXPECT_EQ(Compile("2 * 2 * 2 * 3222 * 3222 * 'abc'", true), "(* 83050272 \"abc\")");
    EXPECT_EQ(Compile("x = 2.5 * 'ab'"), "{(= x@-6 \"abab\")}");
}

TEST_F(TreeCheck, LocalsSimpleVariablesAndCaseLabels) {
    struct Case {
        const char* source;
        const char* tree;
    } cases[] = {
        {"var a; a = 1", "{(var a) (= a@-7 1)}"},
        {"a = 1; var a; a = 2", "{(= a@-6 1) (var a) (= a@-7 2)}"},
        {"if 1 { var a } a[1] = b", "{(if 1 {(var a)}) (= a{-7}[1] b@-6)}"},
        {"global.x = other.y + (1 + 1).z + 2.5.w", "{(= x@-5 (+ (+ y@-2 z@2) w@2))}"},
        {"switch a { case 1 + 1: case b: default: }", "{(switch a@-6 (case# 2) (case b@-6) (default))}"},
        {"x = -(1 + 2) * a", "{(= x@-6 (* -3 a@-6))}"},
    };
    for (const Case& c : cases) EXPECT_EQ(Compile(c.source), c.tree) << c.source;

    EXPECT_EQ(Compile("'a'.y = 1"), "error 2: Left hand side must be a real value.");
    EXPECT_EQ(Compile("x = 'ab' * 3"), "error 12: Wrong type of arguments to *.");
}

TEST_F(TreeCheck, ManyDeclaredLocals) {
    // More var names than the old fixed table of 10,000 held.
    std::string source = "var";
    for (int i = 0; i < 12000; ++i) source += " v" + std::to_string(i);
    source += "; v11999 = 1";
    std::string tree = Compile(source.c_str());
    EXPECT_NE(tree.find("(= v11999@-7 1)"), std::string::npos) << tree.substr(tree.size() - 40);
}

TEST_F(TreeCheck, ServesAsTheCodeCompiler) {
    Code_SetCompiler(Code_CompileFront);
    CCode* bad = CCode::FromSource("x = (1", false);
    EXPECT_FALSE(bad->Compile("Script.s"));
    EXPECT_STREQ(Code_ErrorText, "Error in code at line 1:\n   x = (1\n\nat position 7: Symbol ) expected.");
    EXPECT_EQ(bad->m_pTree, nullptr);
    delete bad;

    CCode* good = CCode::FromSource("3 * 4", true);
    EXPECT_TRUE(good->Compile("Constant.0"));
    EXPECT_EQ(good->m_kind, eCodeConstant);
    EXPECT_EQ(good->m_value.val, 12);
    Code_FreeTree(good->m_pTree, true);
    good->m_pTree = nullptr;
    delete good;
    Code_SetCompiler(nullptr);
}

TEST_F(TreeCheck, EachCompileReadsOnlyItsOwnText) {
    // The token storage is kept from one compile to the next: a compile that failed half way, a long
    // source and a string that runs off the end must leave nothing the next one reads.
    std::string quoted(100000, 'q');
    struct Step {
        std::string source;
        std::string tree;
    } steps[] = {
        {"a = 1; b = @", "error 12: Unexpected symbol."},
        {"c = 2", "{(= c@-6 2)}"},
        {"x = \"" + quoted + "\"", "{(= x@-6 \"" + quoted + "\")}"},
        {"d = 'unclosed", "{(= d@-6 \"unclosed  \")}"},
        {"e = 3", "{(= e@-6 3)}"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.source.substr(0, 20));
        EXPECT_EQ(Compile(step.source.c_str()), step.tree);
    }
}
