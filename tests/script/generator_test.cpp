// The run-time compiler's generator: the code it writes, and one corpus of programs run in the
// virtual machine and in the tree interpreter.
#include <string>

#include "foundation/console.h"
#include "script/disassembly.h"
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
    EXPECT_EQ(listing, "push.e    32767\n"
                       "pop.v.i   $a$\n"
                       "push.i    100000\n"
                       "pop.v.i   $a$\n"
                       "push.l    3000000000\n"
                       "pop.v.l   $a$\n"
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

TEST_F(GeneratorTest, ASyntaxErrorFailsPreparation) {
    std::string err = CaptureStderr([&] {
        EXPECT_FALSE(LoadScripts({{"good", "return 1"}, {"broken", "x = (1"}}));
    });
    EXPECT_NE(err.find("COMPILATION ERROR in Script: broken"), std::string::npos) << err;
    EXPECT_NE(err.find("Symbol ) expected."), std::string::npos) << err;
}

// --- one corpus, two engines ------------------------------------------------------------------------

struct Program {
    const char* source;
    const char* vm;             // printed lines joined by "|"
    const char* tree = nullptr; // the tree interpreter's, when it differs
};

// Instances: self 100001 (tag 1, object 0), other 100002 (tag 2), 100003 and 100004 of object 2
// (tags 3, 4), 100005 of object 3, a child of 2 (tag 5).
const Program kCorpus[] = {
    {"x = 1 + 2 * 3; out(x, -x, x div 2, x mod 4, x / 2)", "7 -7 3 3 3.50"},
    {"a = 6; out(a & 3, a | 1, a ^ 5, a << 2, a >> 1, ~a)", "2 7 3 24 3 -7"},
    {"a = 0; b = 1; out(a || b, a && b, a ^^ b, !a, a < b, a == b, a != b, a >= b)", "1 0 1 1 1 0 1 0"},
    {"out(32767, 100000, 3000000000, 0.5, 'text')", "32767 100000 3000000000 0.50 text"},
    {"x = 0.5; if (x) out('t') else out('f'); if (x + 0.1) out('t')", "f|t"},
    {"n = 0; c = 0.5; while (c) { n += 1; if (n == 3) break } out(n)", "0", "3"},
    {"global.hits = 0; x = mark(0) && mark(1); y = mark(1) || mark(0); out(x, y, global.hits)", "0 1 4"},
    {"i = 0; s = 0; while (i < 5) { i += 1; if (i == 3) continue; s += i } out(s)", "12"},
    {"i = 0; s = 0; do { i += 1; if (i == 2) continue; s += i } until (i >= 4) out(s)", "8"},
    {"s = 0; for (i = 0; i < 10; i += 1) { if (i == 2) continue; if (i == 5) break; s += i } out(s)", "8"},
    {"n = 0; repeat (5) { n += 1; if (n == 2) continue; if (n == 4) break } out(n)", "4"},
    {"n = 0; repeat (3) { n += 1; continue } repeat (0) n += 10; repeat (-2) n += 10; out(n)", "3"},
    {"n = 0; repeat (2.5) n += 1; repeat (3.5) n += 10; out(n)", "32", "42"},
    {"c = 0; for (i = 0; i < 4; i += 1) { j = 0; while (true) { j += 1; if (j > i) break; c += 10 } } out(c)",
     "60"},
    {"x = 2; switch (x) { case 1: out('one'); case 2: out('two'); case 3: out('three'); break; case 4: "
     "out(4) }",
     "two|three"},
    {"x = 2; switch (x) { case 1: out(1); default: out('d'); case 2: out(2) }", "d|2"},
    {"x = 2; switch (x) { case 1: out('a'); case 2: } out('end')", "end"},
    {"s = 'b'; switch (s) { case 'a': out(1); break; case 'b': out(2); break; default: out(3) }", "2"},
    {"s = ''; switch (s) { case 'a': out(1); break; case '': out('empty') }", "empty"},
    // continue inside a switch leaves the switched value behind neither in a repeat nor in a with
    {"n = 0; repeat (4) { switch (n) { case 1: n += 10; continue; default: n += 1 } } out(n)", "13"},
    {"with (2) { switch (tag) { case 4: continue; } out(tag) } out(tag)", "5|3|1", "3|1"},
    {"i = 0; while (i < 3) { i += 1; switch (i) { case 2: continue; default: out(i) } } out('end')",
     "1|3|end"},
    {"with (100003) out(tag, other.tag); out(tag)", "3 1|1"},
    {"with (2) out(tag, other.tag)", "5 1|4 1|3 1", "3 1|4 1"},
    {"with (3) out(tag); with (0) out(tag)", "5|1"},
    {"with (all) n = tag * 10; out((100003).n, (100005).n)", "30 50"},
    {"with (other) out(tag, other.tag); with (self) out(tag, other.tag)", "2 1|1 1"},
    {"with (noone) out('x'); with (100099) out('y'); with (7) out('z'); out(tag)", "1"},
    {"with (2) { out(tag); break } out(tag, other.tag)", "5|1 2", "3|1 2"},
    {"with (100003) { with (100004) out(tag, other.tag); out(tag, other.tag) } out(tag)", "4 3|3 1|1"},
    {"with (2) with (other) out(tag)", "1|1|1", "1|1"},
    {"with (2) { out(tag); exit } out('after')", "5", "3"},
    {"with (2) { if (tag == 4) kill(100003); out(tag) }", "5|4|3", "3|4"},
    // The machine collects its instances when the with starts; the interpreter skips those gone since.
    {"with (2) { if (tag == 3) kill(100004); out(tag) }", "5|4|3", "3"},
    {"out(add2(2, 3), fact(5), twice(4))", "5 120 8"},
    {"out(colour('red'), colour('blue'), colour('x'))", "R B ?"},
    {"out(first4(), tag, other.tag)", "40 1 2"},
    {"a[1, 2] = 7; a[0, 5] = 3; a[3] = 1; out(a[1, 2] + a[0, 5] + a[3])", "11"},
    {"y = 2; x = 1; x += (y > 1); x *= 3; x -= 1; x /= 5; out(x)", "1"},
    {"b = 12; b |= 3; b &= 7; b ^= 1; out(b)", "6"},
    {"globalvar g; g = 5; out(global.g); var v; v = 3; out(v * 2)", "5|6"},
    {"s = 'ab'; s += 'cd'; out(s, s + 'e')", "abcd abcde"},
};

class CorpusTest : public SourceTest, public testing::WithParamInterface<bool> {};

TEST_P(CorpusTest, ProgramsPrintTheirGoldenLines) {
    bool vm = GetParam();
    UseMachine(vm);
    ASSERT_TRUE(LoadScripts(
        {{"add2", "return argument0 + argument1"},
         {"fact", "if (argument0 <= 1) return 1; return argument0 * fact(argument0 - 1)"},
         {"twice", "var t; t = argument0; return add2(t, t)"},
         {"mark", "global.hits += 1; return argument0"},
         // A return inside a string switch must take the switched string down with it.
         {"colour", "switch (argument0) { case 'red': return 'R'; case 'blue': repeat (2) return 'B' } return '?'"},
         {"first4", "with (2) { repeat (2) { switch (tag) { case 4: return tag * 10 } } } return 0"}}));
    for (const Program& p : kCorpus) {
        world.dead.clear();
        const char* expected = !vm && p.tree ? p.tree : p.vm;
        EXPECT_EQ(Run(p.source), expected) << (vm ? "vm: " : "tree: ") << p.source;
        EXPECT_TRUE(lastOk) << p.source;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, CorpusTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "VM" : "Tree"; });

} // namespace
