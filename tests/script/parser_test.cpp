/*
 * Checks the parser from source text to tree, comparing trees in their text form. Parse runs the
 * stages in order, tokens, symbols, then a program or an expression, and returns either the dump
 * or the tail of the error text, so tables of source and expected string cover both outcomes. The
 * fixture registers the names the sources use. The later tests look past the text form at node
 * positions, copies, nesting limits and the blocks behind child lists.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "script/builtins.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/error.h"
#include "script/lexer.h"
#include "script/parser.h"
#include "script/variables.h"

namespace {

// Gives bx a reader so that it counts as a built-in variable, which "var a, bx" must not
// redeclare.
bool ReadBuiltin(CInstance*, int, VMValue* out) {
    *out = MakeReal(0);
    return true;
}

// The tree's text form, or "error <position>: <message>".
std::string Parse(const char* source, bool expression = false) {
    Error_Reset();
    CCode* code = CCode::FromSource(source, expression);
    TokenList tokens;
    SymbolList symbols;
    TreeNode root;
    // The && keeps a failed stage from feeding the next, so the error text is that of the first
    // failure.
    bool ok = Code_Tokenise(code, &tokens) && Code_ClassifyTokens(code, &tokens, &symbols);
    if (ok)
        ok = expression ? Code_ParseExpression(code, &symbols, &root)
                        : Code_ParseProgram(code, &symbols, &root);
    std::string out;
    if (ok) {
        out = TreeNode_Dump(root);
    } else {
        std::string text = Code_ErrorText ? Code_ErrorText : "";
        out = "error " + text.substr(text.rfind("position ") + 9);
    }
    Code_FreeTokens(&tokens);
    Code_FreeSymbols(&symbols);
    delete code;
    return out;
}

class Parser : public ::testing::Test {
protected:
    void SetUp() override {
        if (!FindConstant("self")) RegisterBuiltinConstants();
        int id;
        // A count of -1 leaves the number of arguments open, up to a limit that 17 exceeds; two
        // takes exactly 2.
        if (!FindFunction("f", &id)) RegisterBuiltinFunction("f", nullptr, -1);
        if (!FindFunction("two", &id)) RegisterBuiltinFunction("two", nullptr, 2);
        if (Variable_BuiltIn_Find("bx") < 0) Variable_BuiltIn_Add("bx", ReadBuiltin, nullptr);
    }
};

} // namespace

TEST_F(Parser, StatementsAndExpressions) {
    // A variable prints as its name with the instance in braces: -6 when none is written, -5 after
    // global, -2 after other, or an expression as in b{a{-6}}. The long "a or b and c == d | e"
    // case shows that or and and share one level, read from the left, while == binds tighter and |
    // tighter still. A semicolon after a statement vanishes, but one at the start of a block makes
    // a node.
    struct Case {
        const char* source;
        const char* tree;
    } cases[] = {
        {"", "<empty>"},
        {"a = 1 b = 2", "{(= a{-6} 1) (= b{-6} 2)}"},
        {"{ a := 1; ; }", "{(= a{-6} 1)}"},
        {"{ ; a = 1 }", "{; (= a{-6} 1)}"},
        {"x = -a * b", "{(= x{-6} (* (- a{-6}) b{-6}))}"},
        {"x = a - b - c", "{(= x{-6} (- (- a{-6} b{-6}) c{-6}))}"},
        {"x = a < b = c", "{(= x{-6} (= (< a{-6} b{-6}) c{-6}))}"},
        {"x = a or b and c == d | e << f + g mod h",
         "{(= x{-6} (&& (|| a{-6} b{-6}) (== c{-6} (| d{-6} (<< e{-6} (+ f{-6} (mod g{-6} h{-6})))))))}"},
        {"x = !-~+a.b", "{(= x{-6} (! (- (~ (+ b{a{-6}})))))}"},
        {"x.y[1, 2] = a.b.c[i]", "{(= y{x{-6}}[1,2] c{b{a{-6}}}[i{-6}])}"},
        {"x[] = (a + b) * c", "{(= x{-6} (* (+ a{-6} b{-6}) c{-6}))}"},
        {"global.x += 1 other.y -= 2 z *= 3 w /= 4 u |= 5 v &= 6 t ^= 7",
         "{(+= x{-5} 1) (-= y{-2} 2) (*= z{-6} 3) (/= w{-6} 4) (|= u{-6} 5) (&= v{-6} 6) (^= t{-6} 7)}"},
        {"f(1,) f() two(a, \"s\")", "{f(1) f() two(a{-6},\"s\")}"},
        {"if a b = 1 else b = 2", "{(if a{-6} (= b{-6} 1) (= b{-6} 2))}"},
        {"if (a) then b = 1; else { b = 2 }", "{(if a{-6} (= b{-6} 1) {(= b{-6} 2)})}"},
        {"while a < 3 do a += 1", "{(while (< a{-6} 3) (+= a{-6} 1))}"},
        {"do a += 1 until a > 3", "{(do (+= a{-6} 1) (> a{-6} 3))}"},
        {"for (i = 0; i < 3; i += 1) { continue; break }",
         "{(for (= i{-6} 0) (< i{-6} 3) (+= i{-6} 1) {(continue) (break)})}"},
        {"repeat 3 exit", "{(repeat 3 (exit))}"},
        {"with (other) do x = 1 with a.b x = 2", "{(with -2 (= x{-6} 1)) (with b{a{-6}} (= x{-6} 2))}"},
        {"return a + 1", "{(return (+ a{-6} 1))}"},
        {"switch (a) { case 1: case \"s\": b = 1; break; default: b = 2 }",
         "{(switch a{-6} (case 1) (case \"s\") (= b{-6} 1) (break) (default) (= b{-6} 2))}"},
        {"switch a begin end", "{(switch a{-6})}"},
        {"var a b, c; globalvar g", "{(var a b c) (globalvar g)}"},
        {"begin a = 1 end;", "{(= a{-6} 1)}"},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.source), c.tree) << c.source;
}

TEST_F(Parser, ExpressionCode) {
    EXPECT_EQ(Parse("", true), "0");
    EXPECT_EQ(Parse("1 + a", true), "(+ 1 a{-6})");
    EXPECT_EQ(Parse("2 3", true), "2"); // what follows the expression is not looked at
}

TEST_F(Parser, ErrorsAndTheirPositions) {
    // Positions count from one. Where the text runs out, the position is one past it: "{ a = 1"
    // has 7 characters, so 8. A wrong argument count points at the function's name instead.
    // "f(1,)" is accepted elsewhere, but "f(1," lacks its closing bracket.
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {"{ a = 1", "8: Symbol  } expected."},
        {"switch a { case 1: b = 1", "25: Symbol  } expected."},
        {"switch a b = 1", "10: Symbol {  expected."},
        {"{ a = 1 } b = 2", "11: Program ends before end of the code."},
        {"x[1, 2, 3] = 0", "9: Only 1- and 2-dimensional arrays are supported."},
        {"x[1 2] = 0", "5: Symbol , or ] expected."},
        {"x[1, = 0", "6: Unexpected symbol in expression."},
        {"x[1,", "5: Symbol ] expected."},
        {"f(,1)", "3: Unexpected symbol in expression."},
        {"f(1 2)", "5: Symbol , or ) expected."},
        {"f(1,", "5: Symbol ) expected."},
        {"two(1)", "1: Wrong number of arguments to function or script."},
        {"f(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17)",
         "1: Wrong number of arguments to function or script."},
        {"var a, bx", "8: Cannot redeclare a builtin variable."},
        {"5 = 3", "1: Variable name expected."},
        {"-a = 3", "1: Variable name expected."},
        {"f() = 3", "5: Unexpected symbol in expression."},
        {"a b", "3: Assignment operator expected."},
        {"a == 1", "3: Assignment operator expected."},
        {"do a = 1 b = 2", "10: Keyword until expected."},
        {"for i = 0", "5: Symbol ( expected."},
        {"for (i = 0; i < 1; i += 1 x = 1", "27: Symbol ) expected."},
        {"x = (1 + 2", "11: Symbol ) expected."},
        {"case 1 x", "8: Symbol : expected."},
        {"default x", "9: Symbol : expected."},
        {"if a", "5: Unexpected end of code reached."},
        {"x = )", "5: Unexpected symbol in expression."},
    };
    for (const Case& c : cases) EXPECT_EQ(Parse(c.source), std::string("error ") + c.error) << c.source;
}

TEST_F(Parser, ErrorTextNamesLineAndPosition) {
    Parse("a = 1\n  b = (2");
    // The second line, "  b = (2", has 8 characters, so the missing bracket is reported at 9,
    // counted within that line.
    EXPECT_STREQ(Code_ErrorText,
                 "Error in code at line 2:\n     b = (2\n\nat position 9: Symbol ) expected.");
    Parse("1 +", true);
    EXPECT_STREQ(Code_ErrorText, "Error in expression: 1 +\n position 4: Unexpected symbol in expression.");
}

TEST_F(Parser, PositionsAndCopies) {
    const char* source = "if a b[1] = 2";
    CCode* code = CCode::FromSource(source, false);
    TokenList tokens;
    SymbolList symbols;
    TreeNode root;
    ASSERT_TRUE(Code_Tokenise(code, &tokens) && Code_ClassifyTokens(code, &tokens, &symbols));
    ASSERT_TRUE(Code_ParseProgram(code, &symbols, &root));
    // Node positions are offsets from zero, unlike those in error texts: in "if a b[1] = 2" a is
    // at 3, b at 5, [ at 6 and the 2 at 12.
    const TreeNode& ifNode = root.children[0];
    EXPECT_EQ(ifNode.position, 3); // the symbol after the keyword
    const TreeNode& assign = ifNode.children[1];
    EXPECT_EQ(assign.position, 5);
    EXPECT_EQ(assign.children[0].children[0].position, 6); // the implicit instance: the next symbol
    EXPECT_EQ(assign.children[1].position, 12);

    TreeNode copy;
    TreeNode_Copy(&copy, &root);
    // Clearing the source first shows that the copy does not depend on its child nodes.
    root.Reset(0);
    EXPECT_EQ(root.kind, NODE_EMPTY);
    EXPECT_EQ(TreeNode_Dump(copy), "{(if a{-6} (= b{-6}[1] 2))}");
    Code_FreeTokens(&tokens);
    Code_FreeSymbols(&symbols);
    delete code;
}

TEST_F(Parser, DeepNestingIsRefusedNotACrash) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int k = 0; k < n; ++k) out += s;
        return out;
    };
    std::string ok = "x = " + repeat("(", 400) + "1" + repeat(")", 400);
    // Searching backwards from 0 can match only at the start; the 400 brackets leave no nodes of
    // their own.
    EXPECT_EQ(Parse(ok.c_str()).rfind("{(= x{-6} 1)}", 0), 0u);

    // The sources nest in five ways: brackets, unary signs, statements, an operator chain that
    // grows to the left, and a member chain. The first also lacks its closing brackets, so the
    // depth error has to come before that one.
    std::string cases[] = {
        "x = " + repeat("(", 100000) + "1", "x = " + repeat("-", 100000) + "1",
        repeat("if 1 ", 100000) + "x = 1",  "x = 1" + repeat(" + 1", 100000),
        "x = a" + repeat(".a", 100000),
    };
    for (const std::string& source : cases) {
        std::string result = Parse(source.c_str());
        EXPECT_NE(result.find("Code is nested too deeply."), std::string::npos) << result.substr(0, 80);
    }
    // 1500 additions still parse, so the limit for a chain lies between that and the 100000 above.
    // Only the first 12 characters are compared.
    std::string longChain = "x = 1" + repeat(" + 1", 1500);
    EXPECT_EQ(Parse(longChain.c_str()).substr(0, 12), "{(= x{-6} (+");
}

TEST(TreeBlocks, EveryBlockHoldsWhatWasAskedWhetherNewOrReused) {
    // Child lists take their blocks from size classes kept per thread: a block handed out again must
    // hold the size asked for now, at every class edge, and the empty request must still give a block.
    const size_t sizes[] = {0, 1, 8, 63, 64, 65, 511, 512, 513, 4096};
    for (int round = 0; round < 2; ++round) { // the second round takes the blocks the first gave back
        // The blocks of a round are held together before going back, so none can be reused within
        // it.
        std::vector<std::pair<void*, size_t>> taken;
        for (size_t bytes : sizes) {
            void* block = TreeBlocks_Take(bytes);
            ASSERT_NE(block, nullptr);
            // Writing the full size lets a memory checker catch a block shorter than asked for.
            std::memset(block, 0xAB, bytes);
            taken.push_back({block, bytes});
        }
        // The size passed back must be the one asked for, as the blocks are kept by size class.
        for (auto [block, bytes] : taken) TreeBlocks_Give(block, bytes);
    }
    // A tree with wide and deep child lists copies, moves and frees through the same blocks.
    TreeNode root(NODE_BLOCK, 0);
    for (int i = 0; i < 40; ++i) {
        root.children.emplace_back(NODE_CONSTANT, i);
        // Child lists run from 0 to 8 nodes, so node 17 gets 17 % 9 = 8.
        root.children.back().children.resize(static_cast<size_t>(i % 9));
    }
    TreeNode copy(root);
    ASSERT_EQ(copy.childCount(), 40);
    EXPECT_EQ(copy.children[17].childCount(), 17 % 9);
    TreeNode moved(std::move(copy));
    EXPECT_EQ(moved.children[39].position, 39);
}
