// Operators and conversions, run as assembled snippets: each pushes its operands, applies one
// instruction and converts what it left to a value.
#include <cstring>

#include "foundation/memory.h"
#include "script/operators.h"
#include "vm_fixture.h"

namespace {

// Maps a row's result letter to the machine type used in the conversions. The letters are the ones
// Push reads before the colon, and any letter not listed, 's' included, gives the string type.
int TypeOf(char letter) {
    switch (letter) {
    case 'd':
        return eVMT_Double;
    case 'i':
        return eVMT_Int;
    case 'l':
        return eVMT_Long;
    case 'b':
        return eVMT_Bool;
    case 'v':
        return eVMT_Variable;
    default:
        return eVMT_String;
    }
}

// "i:5", "d:0.5", "l:-9", "b:1", "s:text" or "v:<literal>" (the literal converted to a value).
int Push(BytecodeWriter& w, TestImage& image, const std::string& operandText) {
    // Drops the letter and the colon. "v:s:" therefore leaves "s:", which the nested call reads as
    // a string operand with no characters.
    std::string text = operandText.substr(2);
    switch (operandText[0]) {
    case 'i':
        w.PushInt(static_cast<int32_t>(std::stoll(text)));
        return eVMT_Int;
    case 'd':
        w.PushDouble(std::stod(text));
        return eVMT_Double;
    case 'l':
        w.PushLong(std::stoll(text));
        return eVMT_Long;
    case 'b':
        w.PushBool(text == "1");
        return eVMT_Bool;
    case 's':
        w.PushString(image.String(text));
        return eVMT_String;
    default: {
        // The nested call pushes the literal in its own type and answers that type, which is the
        // source of the conversion: "v:i:5" pushes the int 5, then converts int to variable.
        int t = Push(w, image, text);
        w.Op(eOp_Conv, t, eVMT_Variable);
        return eVMT_Variable;
    }
    }
}

// One row of a table. The left operand is pushed first and so lies beneath the right one: "i:7",
// "i:2" with eOp_Div gives 3.
struct OpCase {
    const char* left; // null for conv
    const char* right;
    uint8_t op;
    char result; // type of the slot the instruction leaves (conv: the target)
    // In GoldenSnippets this is the exact text of the result; in the error test it is a pattern
    // searched for in what the dying process prints.
    const char* expect;
};

// Builds one snippet per case in one image.
void Assemble(TestImage& image, const std::vector<OpCase>& cases) {
    // The row's position names its code entry ("case0", "case1", ...), and the tests run a row by
    // the same number, so both loops must walk the same table.
    for (size_t n = 0; n < cases.size(); ++n) {
        const OpCase& c = cases[n];
        BytecodeWriter w;
        int tl = c.left ? Push(w, image, c.left) : 0;
        int tr = Push(w, image, c.right);
        // A conversion names its source type first and its target second. A binary instruction
        // names the type on top of the stack first, which is the right operand's, then the type
        // beneath.
        if (c.op == eOp_Conv)
            w.Op(eOp_Conv, tr, TypeOf(c.result));
        else
            w.Op(c.op, tr, tl);
        // Run hands back a value, so a typed slot needs one more conversion. The declared letter
        // must match what the instruction really leaves, because the slot is read as that type.
        if (c.result != 'v') w.Op(eOp_Conv, TypeOf(c.result), eVMT_Variable);
        image.Add("case" + std::to_string(n), w);
    }
}

class VmOperatorsTest : public VmTest {};

TEST_F(VmOperatorsTest, GoldenSnippets) {
    // eOp_Rem gives the whole quotient and eOp_Mod the remainder: -7 with 2 gives -3 under Rem,
    // and -7 with 3 gives -1 under Mod. At a difference of exactly 0.00001 neither Seq nor Sne
    // holds, so one is not the plain negation of the other.
    const std::vector<OpCase> cases = {
        // integer kinds: wrapping, truncating quotients, remainders with the left side's sign
        {"i:2147483647", "i:1", eOp_Add, 'i', "-2147483648"},
        {"i:7", "i:2", eOp_Div, 'i', "3"},
        {"d:7", "i:2", eOp_Div, 'd', "3.50"},
        {"i:-7", "i:2", eOp_Rem, 'i', "-3"},
        {"d:7.9", "d:2", eOp_Rem, 'd', "3"},
        {"i:-7", "i:3", eOp_Mod, 'i', "-1"},
        {"d:-7.5", "d:2", eOp_Mod, 'd', "-1.50"},
        {"i:-2147483648", "i:-1", eOp_Div, 'i', "-2147483648"},
        {"i:-2147483648", "i:-1", eOp_Rem, 'i', "-2147483648"},
        {"i:-2147483648", "i:-1", eOp_Mod, 'i', "0"},
        {"l:-9223372036854775808", "l:-1", eOp_Rem, 'l', "-9223372036854775808"},
        {"l:-9223372036854775808", "l:-1", eOp_Mod, 'l', "0"},
        {"v:i:5", "d:0.5", eOp_Add, 'v', "5.50"},
        {"i:1", "i:33", eOp_Shl, 'i', "2"},
        {"l:1", "i:64", eOp_Shl, 'l', "0"},
        {"l:-8", "i:70", eOp_Shr, 'l', "-1"},
        {"d:6", "i:3", eOp_Xor, 'd', "5"},
        {"b:1", "b:1", eOp_And, 'b', "1"},
        // strings
        {"i:3", "s:ab", eOp_Mul, 's', "ababab"},
        {"i:0", "s:ab", eOp_Mul, 's', ""},
        {"d:2.9", "v:s:xy", eOp_Mul, 'v', "xyxy"},
        {"s:ab", "s:cd", eOp_Add, 's', "abcd"},
        // comparisons against the epsilon
        {"d:1", "d:1.000005", eOp_Seq, 'b', "1"},
        {"d:0", "d:0.00001", eOp_Seq, 'b', "0"},
        {"d:0", "d:0.00001", eOp_Sne, 'b', "0"},
        {"d:0", "d:0.00002", eOp_Slt, 'b', "1"},
        {"d:0.7", "b:1", eOp_Seq, 'b', "1"},
        {"s:a", "s:B", eOp_Sgt, 'b', "1"},
        {"s:", "v:s:", eOp_Seq, 'b', "1"},
        {"i:3", "l:3", eOp_Sge, 'b', "1"},
        // conversions
        {nullptr, "d:0.5", eOp_Conv, 's', "0.5"},
        {nullptr, "d:1e20", eOp_Conv, 's', "1e+20"},
        {nullptr, "b:1", eOp_Conv, 's', "true"},
        {nullptr, "b:0", eOp_Conv, 's', "false"},
        {nullptr, "i:-12", eOp_Conv, 's', "-12"},
        {nullptr, "s:3.7", eOp_Conv, 'i', "3"},
        {nullptr, "s:3.7", eOp_Conv, 'd', "3.70"},
        {nullptr, "s:True", eOp_Conv, 'b', "0"},
        {nullptr, "s:true", eOp_Conv, 'b', "1"},
        {nullptr, "d:3e9", eOp_Conv, 'i', "-2147483648"},
        {nullptr, "d:0.6", eOp_Conv, 'b', "1"},
        {nullptr, "l:4294967301", eOp_Conv, 'i', "5"},
    };
    Assemble(image, cases);
    // Load builds the image from what has been added so far, so every snippet and its strings must
    // be in place first.
    image.Load();
    for (size_t n = 0; n < cases.size(); ++n) {
        VMValue v = Run("case" + std::to_string(n));
        EXPECT_EQ(ValueToString(v), cases[n].expect)
            << "case " << n << ": " << (cases[n].left ? cases[n].left : "") << " " << OpcodeName(cases[n].op)
            << " " << cases[n].right;
        FreeValue(&v);
    }
    // One check covers all the rows: a string slot still held by any of them shows here, though
    // not which row held it.
    EXPECT_EQ(VM_StringSlotsInUse(), 0);
}

TEST_F(VmOperatorsTest, UnaryInPlace) {
    BytecodeWriter neg, nots;
    neg.PushInt(INT32_MIN);
    neg.Op(eOp_Neg, eVMT_Int);
    neg.Op(eOp_Conv, eVMT_Int, eVMT_Variable);
    // 5.7 is cut to 5 before its bits are inverted, giving -6; rounding to 6 would give -7. The
    // answer stays a double, hence the source type of the conversion below.
    nots.PushDouble(5.7);
    nots.Op(eOp_Not, eVMT_Double);
    nots.Op(eOp_Conv, eVMT_Double, eVMT_Variable);
    image.Add("neg", neg);
    image.Add("not", nots);
    image.Load();
    EXPECT_EQ(ValueToString(Run("neg")), "-2147483648");
    EXPECT_EQ(ValueToString(Run("not")), "-6");
}

TEST_F(VmOperatorsTest, ErrorsAreFatalWithTheirTexts) {
    // The divisor 0.5 counts as zero for eOp_Rem because the operands are cut to whole numbers
    // first. Each run ends its process, so EXPECT_EXIT runs it in a child and the loop goes on.
    const std::vector<OpCase> cases = {
        {"d:7.5", "d:0.5", eOp_Rem, 'd', "DoRem :: Divide by zero"},
        {"i:1", "i:0", eOp_Mod, 'i', "DoMod :: Divide by zero"},
        {"v:s:a", "i:1", eOp_Sub, 'v', "DoSub :: Execution Engine - Cannot operate on string type"},
        {"l:1", "s:a", eOp_Add, 'v', "DoAdd :: Execution Error"},
        {"d:1e12", "s:ab", eOp_Mul, 's', "DoMul :: Execution Error - repeated string too long"},
    };
    Assemble(image, cases);
    image.Load();
    for (size_t n = 0; n < cases.size(); ++n)
        EXPECT_EXIT(Run("case" + std::to_string(n)), testing::ExitedWithCode(kFatalErrorExitCode),
                    cases[n].expect);
}

TEST_F(VmOperatorsTest, MillionStringConcatenationsReleaseEverything) {
    uint32_t ab = image.String("ab"), cd = image.String("cd");
    BytecodeWriter w;
    // The first local is the counter, the second holds the latest text; selector -7 addresses
    // locals.
    w.PushInt(0);
    w.Op(eOp_Pop, eVMT_Variable, eVMT_Int, uint16_t(-7));
    w.Word(VarRef(kUserVariableIdBase, kInField | kNoIndex));
    w.Label("loop");
    w.PushString(ab);
    w.PushString(cd);
    w.Op(eOp_Add, eVMT_String, eVMT_String);
    // Duplicating the joined text and dropping the duplicate exercises sharing and release, while
    // the original must survive to be stored. From the second pass on, that store also replaces
    // the previous text.
    w.Op(eOp_Dup, eVMT_String);
    w.Op(eOp_Popz, eVMT_String);
    w.Op(eOp_Conv, eVMT_String, eVMT_Variable);
    w.Op(eOp_Pop, eVMT_Variable, eVMT_Variable, uint16_t(-7));
    w.Word(VarRef(kUserVariableIdBase + 1, kInField | kNoIndex));
    w.PushVarId(VarRef(kUserVariableIdBase, kInField | kNoIndex), -7);
    w.PushInt(1);
    w.Op(eOp_Add, eVMT_Int, eVMT_Variable);
    // One copy of the new count is stored, the other is left for the comparison, so each pass ends
    // with the stack as it began.
    w.Op(eOp_Dup, eVMT_Variable);
    w.Op(eOp_Pop, eVMT_Variable, eVMT_Variable, uint16_t(-7));
    w.Word(VarRef(kUserVariableIdBase, kInField | kNoIndex));
    w.PushInt(1000000);
    // Tests count < 1000000 after the increment: the body runs for counts 0 to 999999 and falls
    // through when the count reaches 1000000.
    w.Op(eOp_Slt, eVMT_Int, eVMT_Variable);
    w.Branch(eOp_Bt, "loop");
    // leave the last text as the result
    w.PushVarId(VarRef(kUserVariableIdBase + 1, kInField | kNoIndex), -7);
    image.Add("strings", w);
    image.Load();
    // Variable nodes stay on their free list: count them with the live blocks.
    auto blocks = [] { return MemoryManager::BlockCount() - Variable_FreeNodeCount(); };
    // Taken after loading, so the image's own memory is part of the baseline.
    int64_t before = blocks();
    VMValue v = Run("strings");
    EXPECT_EQ(ValueToString(v), "abcd");
    // The result's text must go before the counts are compared, or it would itself appear as a
    // block left over.
    FreeValue(&v);
    EXPECT_EQ(VM_StringSlotsInUse(), 0);
    EXPECT_EQ(blocks(), before);
}

} // namespace
