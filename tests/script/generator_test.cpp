// The run-time compiler's generator: the code it writes, and one corpus of programs run in the
// virtual machine and in the tree interpreter.
#include <string>

#include "bindings/registry.h"
#include "foundation/console.h"
#include "script/disassembly.h"
#include "script/parser.h"
#include "corpus.h"
#include "source_fixture.h"
#include "test_support.h"

namespace {

// Mnemonic and operand of each listed instruction, one per line.
std::string Listing(const VMBuffer* code) {
    TErrStreamConsole out;
    DisassembleCode(code, &out);
    std::string text = out.Text() ? out.Text() : "", lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        size_t from = line.find_first_not_of(' ', line.find(' ', line.find(" : ") + 3));
        size_t last = line.find_last_not_of(' ');
        lines += line.substr(from, last + 1 - from) + "\n";
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

class GeneratorTest : public SourceTest {
protected:
    void SetUp() override {
        SourceTest::SetUp();
        UseMachine(true);
    }
    const VMBuffer* Compile(const char* source, bool expression = false) {
        delete code;
        kept = source;
        code = CCode::FromSource(kept.c_str(), expression);
        EXPECT_TRUE(code->Compile("Object.test.Step.0")) << (Code_ErrorText ? Code_ErrorText : "");
        return code->m_pVM;
    }
};

TEST_F(GeneratorTest, PushFormsAndTheTwoIndexRead) {
    std::string listing = Listing(Compile("a = 32767; a = 100000; a = 3000000000; a = 0.5; b = a[i, j]"));
    // A whole number past 32 bits stays a real: as a 64-bit integer it would convert, complement and
    // divide otherwise than a variable holding it.
    EXPECT_EQ(listing, "push.e    32767\n"
                       "pop.v.i   $a$\n"
                       "push.i    100000\n"
                       "pop.v.i   $a$\n"
                       "push.d    3000000000.000000\n"
                       "pop.v.d   $a$\n"
                       "push.d    0.500000\n"
                       "pop.v.d   $a$\n"
                       "push.e    -6\n"
                       "push.v    $i$\n"
                       "conv.v.i\n"
                       "push.i    32000\n"
                       "mul.i.i\n"
                       "push.v    $j$\n"
                       "conv.v.i\n"
                       "add.i.i\n"
                       "push.v    $a$\n"
                       "pop.v.v   $b$\n");
}

TEST_F(GeneratorTest, TheMachineKeepsNoTreeAndTheTreeInterpreterKeepsIts) {
    // The machine never reads a tree once its code is made; the tree interpreter runs nothing else.
    EXPECT_EQ(Run("b = 2; out(1 + b)"), "3");
    EXPECT_EQ(code->m_pTree, nullptr);
    UseMachine(false);
    EXPECT_EQ(Run("b = 2; out(1 + b)"), "3");
    ASSERT_NE(code->m_pTree, nullptr);
    EXPECT_EQ(TreeNode_Dump(*code->m_pTree), "{(= b@-6 2) out((+ 1 b@-6))}");
}

TEST_F(GeneratorTest, ConversionsAndEmptyCode) {
    // x += a boolean adds it as an integer; a string constant is pushed as a string.
    EXPECT_EQ(Listing(Compile("x += y > 1")), "push.v    $x$\n"
                                              "push.v    $y$\n"
                                              "push.e    1\n"
                                              "sgt.i.v\n"
                                              "conv.b.i\n"
                                              "add.i.v\n"
                                              "pop.v.v   $x$\n");
    EXPECT_EQ(Listing(Compile("s = 'hi'")), "push.s    \"hi\"\n"
                                            "pop.v.s   $s$\n");
    // An instance id too wide for the instruction's 16-bit field travels on the stack.
    EXPECT_EQ(Listing(Compile("a = (200001).v")), "push.i    200001\n"
                                                  "push.v    $v$\n"
                                                  "pop.v.v   $a$\n");
    EXPECT_EQ(Compile(""), nullptr);
    EXPECT_EQ(Compile("var a; globalvar g;"), nullptr);
    EXPECT_EQ(Listing(Compile("x + 1", true)), "push.v    $x$\n"
                                               "push.e    1\n"
                                               "add.i.v\n");
}

TEST_F(GeneratorTest, DeepExpressionsKeepTheirTypes) {
    // As deep as the front end allows: every level keeps a type on the generator's stack.
    std::string source = "x = 1";
    for (int i = 0; i < 480; ++i) source += " + (y";
    for (int i = 0; i < 480; ++i) source += ")";
    source += "; out(x)";
    EXPECT_EQ(Run(source), "1");
}

TEST_F(GeneratorTest, ALongRepeatedTextIsMadeWhenTheLineRuns) {
    // Too long to fold at load; each engine makes the text it makes for a count held in a variable
    // (the machine truncates the count, the tree interpreter rounds it).
    for (bool vm : {true, false}) {
        UseMachine(vm);
        const std::string out = Run("s = 700000.6 * 'ab'; out(s)");
        EXPECT_EQ(out.size(), vm ? 1400000u : 1400002u) << vm;
        EXPECT_EQ(out.substr(0, 6), "ababab") << vm;
        EXPECT_EQ(out, Run("n = 700000.6; s = n * 'ab'; out(s)")) << vm;
    }
}

// What the machine holds as an integer (a bitwise operator's or a comparison's answer, a whole constant)
// answers in arithmetic, negation, complement and truth as the same real held in a variable does.
TEST_F(GeneratorTest, IntegerOperandsAnswerAsTheirReals) {
    struct Case {
        const char* value;      // of a
        const char* expression; // E(a), with integer parts
        const char* stored;     // t = the integer part, then the same through t
    } cases[] = {
        {"7", "(a & 7) / 2", "t = a & 7; out(t / 2)"},
        {"65536", "(a | 0) * 65536", "t = a | 0; out(t * 65536)"},
        {"1", "(a | 0) + 2147483647", "t = a | 0; out(t + 2147483647)"},
        {"1", "-(a << 31)", "t = a << 31; out(-t)"},
        {"1", "(a << 31) div -1", "t = a << 31; out(t div -1)"},
        {"2147483647", "(a | 0) div 4294967296.5", "t = a | 0; out(t div 4294967296.5)"},
        {"2", "~(a > 1)", "t = a > 1; out(~t)"},
        {"0", "3000000000 | a", "t = 3000000000; out(t | a)"},
        {"0", "~3000000000 + a", "t = 3000000000; out(~t + a)"},
        {"5", "3000000000 div a", "t = 3000000000; out(t div a)"},
        {"0", "(~a) || 0", "t = ~a; out(t || 0)"},
        {"0", "!(a | -1)", "t = a | -1; out(!t)"},
        {"1", "(a - 2 < 0) * -1 && 1", "t = (a - 2 < 0) * -1; out(t && 1)"},
        // A comparison's answer negated, and compared with a real: as a number, not a boolean word.
        {"1", "-(a > 0)", "t = a > 0; out(-t)"},
        {"1", "-((a > 0) ^^ (a > 2))", "t = (a > 0) ^^ (a > 2); out(-t)"},
        {"1", "(a > 2) == 0.1", "t = a > 2; out(t == 0.1)"},
        {"1", "0.7 == (a > 0)", "t = a > 0; out(0.7 == t)"},
        {"-4294967297", "(a < 0) > a", "t = a < 0; out(t > a)"},
        {"1", "(a > 0) == (a < 2)", "t = a > 0; out(t == (a < 2))"},
    };
    for (const Case& c : cases) {
        const std::string setup = "var t; a = " + std::string(c.value) + "; ";
        EXPECT_EQ(Run(setup + "out(" + c.expression + ")"), Run(setup + c.stored)) << c.expression;
    }
    // A zero's sign shows in arctan2: an integer remainder's zero, and a constant folded to -0.
    int id;
    if (!FindFunction("arctan2", &id)) InitMathFunctions();
    EXPECT_EQ(Run("a = -4; out(arctan2((a | 0) mod 2, -1))"),
              Run("a = -4; t = a | 0; out(arctan2(t mod 2, -1))"));
    EXPECT_EQ(Run("out(arctan2((-0.5) * 0, -1))"), Run("t = -0.5; out(arctan2(t * 0, -1))"));
    EXPECT_EQ(Run("out(arctan2((-0.5) * 0, -1))"), "-3.14");
    // A switch on a comparison's answer, and a case label that is one, test it as the number.
    EXPECT_EQ(Run("a = 1; switch (a > 2) { case 0.5: out(1); break; default: out(0); }"),
              Run("a = 1; t = a > 2; switch (t) { case 0.5: out(1); break; default: out(0); }"));
    EXPECT_EQ(Run("a = 1; switch (0.7) { case (a > 0): out(1); break; default: out(0); }"),
              Run("a = 1; t = a > 0; switch (0.7) { case t: out(1); break; default: out(0); }"));
    // A compound operator takes a wide constant as it takes the same value in a variable.
    EXPECT_EQ(Run("x = 1; x |= 3000000000; out(x)"), Run("x = 1; y = 3000000000; x |= y; out(x)"));
}

// A comparison written with two constants answers what the same comparison of two variables answers,
// in each engine and under whatever tolerance the game set before the line runs.
// A comparison's answer is a number however it is held: against a text, written or in a variable, it
// stops the line as the same number in a variable does, in either engine.
TEST_F(GeneratorTest, AComparisonsAnswerMeetsATextAsANumberDoes) {
    struct Case {
        const char* written;
        const char* held;
    };
    const Case cases[] = {
        {"out((a > 0) == 'x')", "t = a > 0; out(t == 'x')"},
        {"out('x' != (a > 2))", "t = a > 2; out('x' != t)"},
        {"out((a > 0) < '')", "t = a > 0; out(t < '')"},
        {"out((a > 0) == s)", "t = a > 0; out(t == s)"},
        {"out(s >= (a > 2))", "t = a > 2; out(s >= t)"},
        {"out(!(a > 2) == 'x')", "t = !(a > 2); out(t == 'x')"},
        {"out(((a > 0) && (a < 2)) != 'x')", "t = (a > 0) && (a < 2); out(t != 'x')"},
        {"out('' == (a == a))", "t = a == a; out('' == t)"},
        {"switch (a > 0) { case 'x': out('text'); break; default: out(0); }",
         "t = a > 0; switch (t) { case 'x': out('text'); break; default: out(0); }"},
        {"switch ('x') { case (a > 0): out(1); break; default: out(0); }",
         "t = a > 0; switch ('x') { case t: out(1); break; default: out(0); }"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string setup = "a = 1; s = 'x'; out('on'); ";
        // The machine stops the game at the comparison.
        UseMachine(true);
        for (const char* form : {c.held, c.written})
            EXPECT_EXIT(Run(setup + form), testing::ExitedWithCode(kFatalErrorExitCode), "Invalid comparison type")
                << form;
        // The tree interpreter has rules of its own for a number and a text; held or not, the same.
        UseMachine(false);
        const std::string held = Run(setup + c.held);
        const bool heldOk = lastOk;
        EXPECT_EQ(Run(setup + c.written), held);
        EXPECT_EQ(lastOk, heldOk);
    }
}

TEST_F(GeneratorTest, ConstantsCompareAsVariablesDo) {
    const std::pair<const char*, const char*> operands[] = {
        {"0.000005", "0"},
        {"0", "0.000005"},
        {"1", "1.000001"},
        {"0", "0.00001"},
        {"2", "2"},
        {"1", "2"},
        {"3", "2.5"},
        {"-1", "0"},
        {"0.1 + 0.2", "0.3"},
        {"0.7", "1"},
        {"9000000000000000000", "-9000000000000000000"},
        {"'a'", "'b'"},
        {"'B'", "'a'"},
        {"''", "''"},
        {"'ab'", "'abc'"},
        {"'\xff'", "'a'"},
    };
    const double saved = g_ValueEpsilon;
    for (bool vm : {true, false}) {
        UseMachine(vm);
        for (double epsilon : {1e-5, 0.0, 0.5}) {
            g_ValueEpsilon = epsilon;
            for (const auto& [left, right] : operands)
                for (const char* op : {"<", "<=", "==", "=", "!=", "<>", ">=", ">"}) {
                    const std::string literals =
                        Run("out(" + std::string(left) + " " + op + " " + right + ")");
                    const std::string variables = Run("var a, b; a = " + std::string(left) +
                                                      "; b = " + right + "; out(a " + op + " b)");
                    EXPECT_EQ(literals, variables) << left << " " << op << " " << right
                                                   << (vm ? " machine" : " tree") << " epsilon " << epsilon;
                }
        }
    }
    // Logical operators take a real's truth as each engine does, 0.5 included.
    for (bool vm : {true, false}) {
        UseMachine(vm);
        for (const char* value : {"0.5", "0.49", "0.51", "0", "1"}) {
            for (const char* op : {"&&", "||", "^^"}) {
                EXPECT_EQ(Run("out(" + std::string(value) + " " + op + " 1, 0 " + op + " " + value + ")"),
                          Run("var a, b, z; a = " + std::string(value) + "; b = 1; z = 0; out(a " + op +
                              " b, z " + op + " a)"))
                    << value << " " << op << (vm ? " machine" : " tree");
            }
            EXPECT_EQ(Run("out(!" + std::string(value) + ")"),
                      Run("var a; a = " + std::string(value) + "; out(!a)"))
                << "!" << value << (vm ? " machine" : " tree");
        }
    }
    // With no tolerance a value still equals itself.
    UseMachine(true);
    g_ValueEpsilon = 0;
    EXPECT_EQ(Run("var a; a = 2.5; out(a == a, a != a, 2 == 2, a == 2.5000001)"), "1 0 1 0");
    g_ValueEpsilon = saved;
    EXPECT_EQ(Run("out(0.000005 > 0, 0.000005 >= 0, 1 == 1.000001)"), "0 1 1");
}

TEST_F(GeneratorTest, ASyntaxErrorFailsPreparation) {
    std::string err = CaptureStderr([&] {
        EXPECT_FALSE(LoadScripts({{"good", "return 1"}, {"broken", "x = (1"}}));
    });
    EXPECT_NE(err.find("COMPILATION ERROR in Script: broken"), std::string::npos) << err;
    EXPECT_NE(err.find("Symbol ) expected."), std::string::npos) << err;
}

// --- one corpus, two engines ------------------------------------------------------------------------

class CorpusTest : public SourceTest, public testing::WithParamInterface<bool> {};

TEST_P(CorpusTest, ProgramsPrintTheirGoldenLines) {
    bool vm = GetParam();
    UseMachine(vm);
    ASSERT_TRUE(LoadScripts(CorpusScripts()));
    for (const CorpusProgram& p : kCorpus) {
        world.dead.clear();
        const char* expected = !vm && p.tree ? p.tree : p.vm;
        EXPECT_EQ(Run(p.source), expected) << (vm ? "vm: " : "tree: ") << p.source;
        EXPECT_TRUE(lastOk) << p.source;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, CorpusTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "VM" : "Tree"; });

} // namespace
