// Number-only operands and locals take short cuts in the machine; these cases pin what they must
// leave bit for bit: NaN and signed zero, mixed slot widths, and locals that held other kinds.
#include <cmath>
#include <cstring>
#include <limits>

#include "bindings/registry.h"
#include "foundation/maths.h"
#include "script/operators.h"
#include "script/prepared.h"
#include "vm_fixture.h"

namespace {

struct RealCase {
    char left; // 'd' a real slot, 'i' an integer slot, 'v' a value holding the real
    double l;
    char right;
    double r;
    uint8_t op;
};

int PushNumber(BytecodeWriter& w, char type, double x) {
    if (type == 'i') {
        w.PushInt(static_cast<int32_t>(x));
        return eVMT_Int;
    }
    w.PushDouble(x);
    if (type == 'd') return eVMT_Double;
    w.Op(eOp_Conv, eVMT_Double, eVMT_Variable);
    return eVMT_Variable;
}

double Expected(const RealCase& c) {
    double x = c.l, y = c.r, d = x - y, e = g_ValueEpsilon;
    switch (c.op) {
    case eOp_Add:
        return x + y;
    case eOp_Sub:
        return d;
    case eOp_Mul:
        return x * y;
    case eOp_Slt:
        return d < -e;
    case eOp_Sle:
        return d <= e;
    case eOp_Seq:
        return -e < d && d < e;
    case eOp_Sne:
        return d < -e || d > e;
    case eOp_Sge:
        return d >= -e;
    default:
        return d > e;
    }
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class VmFastPathTest : public VmTest {};

TEST_F(VmFastPathTest, RealOperandsKeepTheGeneralResults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const RealCase cases[] = {
        {'d', -0.0, 'd', 0.0, eOp_Add},    {'v', -0.0, 'v', -0.0, eOp_Add}, {'v', 0.0, 'i', 0, eOp_Sub},
        {'i', 3, 'v', 0.5, eOp_Mul},       {'v', inf, 'v', inf, eOp_Sub},   {'d', nan, 'i', 1, eOp_Add},
        {'v', nan, 'v', nan, eOp_Seq},     {'v', nan, 'd', 1, eOp_Sne},     {'d', nan, 'd', 1, eOp_Slt},
        {'i', 1, 'v', 1.000009, eOp_Seq},  {'v', 1, 'i', 1, eOp_Sge},       {'d', 0, 'v', 0.00002, eOp_Slt},
        {'v', 0.00001, 'd', 0, eOp_Sgt},   {'v', inf, 'v', inf, eOp_Seq},   {'i', -2, 'd', 1e300, eOp_Sle},
        {'d', 1e308, 'v', 1e308, eOp_Add},
    };
    for (size_t n = 0; n < std::size(cases); ++n) {
        const RealCase& c = cases[n];
        BytecodeWriter w;
        int tl = PushNumber(w, c.left, c.l);
        int tr = PushNumber(w, c.right, c.r);
        w.Op(c.op, tr, tl);
        bool compare = c.op >= eOp_Slt && c.op <= eOp_Sgt;
        bool value = tl == eVMT_Variable || tr == eVMT_Variable;
        if (compare)
            w.Op(eOp_Conv, eVMT_Bool, eVMT_Variable);
        else if (!value)
            w.Op(eOp_Conv, eVMT_Double, eVMT_Variable);
        image.Add("case" + std::to_string(n), w);
    }
    image.Load();
    for (size_t n = 0; n < std::size(cases); ++n) {
        VMValue v = Run("case" + std::to_string(n));
        SCOPED_TRACE("case " + std::to_string(n));
        EXPECT_EQ(v.kind, static_cast<uint32_t>(VALUE_REAL));
        EXPECT_EQ(v.flags, 0u);
        double want = Expected(cases[n]);
        EXPECT_TRUE(SameBits(v.val, want) || (std::isnan(v.val) && std::isnan(want))) << v.val << " " << want;
    }
}

// The conversions the generator writes for truth and for integers taken as reals answer in the prepared
// loop as in the reference one: a real's truth is above 0.5, an integer's is "not 0" (bytecode made
// elsewhere keeps that rule), and a boolean word other than 0 or 1 counts as 1.
TEST_F(VmFastPathTest, ConversionsAnswerAlikeInBothLoops) {
    struct Case {
        int from;
        uint64_t bits; // the pushed operand: a double's bits, or a 32-bit word
        int to;
        double want;
    };
    auto real = [](double d) {
        uint64_t b;
        std::memcpy(&b, &d, 8);
        return b;
    };
    const Case cases[] = {
        {eVMT_Int, uint32_t(-1), eVMT_Bool, 1},
        {eVMT_Int, 0, eVMT_Bool, 0},
        {eVMT_Int, uint32_t(-1), eVMT_Double, -1},
        {eVMT_Int, 0x80000000u, eVMT_Double, -2147483648.0},
        {eVMT_Double, real(-1), eVMT_Bool, 0},
        {eVMT_Double, real(0.5), eVMT_Bool, 0},
        {eVMT_Double, real(0.6), eVMT_Bool, 1},
        {eVMT_Double, real(2147483648.5), eVMT_Int, -2147483648.0},
        {eVMT_Bool, 5, eVMT_Double, 1},
        {eVMT_Bool, 5, eVMT_Int, 1},
        {eVMT_Bool, 0, eVMT_Double, 0},
        {eVMT_Bool, 5, eVMT_Variable, 1},
    };
    for (size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        BytecodeWriter w;
        w.Op(eOp_Push, c.from);
        if (c.from == eVMT_Double)
            w.Operand64(c.bits);
        else
            w.Word(static_cast<uint32_t>(c.bits));
        w.Op(eOp_Conv, c.from, c.to);
        if (c.to != eVMT_Variable) w.Op(eOp_Conv, c.to, eVMT_Variable);
        image.Add("conv" + std::to_string(n), w);
    }
    image.Load();
    for (bool prepared : {false, true}) {
        g_VMPreparedCode = prepared;
        for (size_t n = 0; n < std::size(cases); ++n) {
            VMValue v = Run("conv" + std::to_string(n));
            EXPECT_EQ(v.kind, static_cast<uint32_t>(VALUE_REAL)) << n << " prepared " << prepared;
            EXPECT_EQ(v.val, cases[n].want) << n << " prepared " << prepared;
        }
    }
    g_VMPreparedCode = true;
}

// Numbers stored into locals and read back, over locals that held strings; -8 finds the local.
TEST_F(VmFastPathTest, LocalsStoreAndReadNumbersOverOtherKinds) {
    constexpr uint32_t kRef = kInField | kNoIndex;
    BytecodeWriter w;
    w.PushString(image.String("text"));
    w.PopVar("a", -7, kRef, eVMT_String);
    w.PushInt(7);
    w.PopVar("a", -7, kRef, eVMT_Int); // the string is released
    w.PushString(image.String("more"));
    w.Op(eOp_Conv, eVMT_String, eVMT_Variable);
    w.PopVar("b", -7, kRef);
    w.PushDouble(4);
    w.PopVar("b", -8, kRef, eVMT_Double); // the locals hold b
    w.PushDouble(2.5);
    w.PopVar("c", -8, kRef, eVMT_Double); // they do not hold c: self
    w.PushVar("a", -7, kRef);
    w.PushVar("b", -8, kRef);
    w.Op(eOp_Add, eVMT_Variable, eVMT_Variable);
    w.PushVar("c", -8, kRef);
    w.Op(eOp_Add, eVMT_Variable, eVMT_Variable);
    image.Add("main", w);
    image.Load();
    CInstance* self = world.Add(100001, 0);
    VMValue v = Run("main", self);
    EXPECT_EQ(v.kind, static_cast<uint32_t>(VALUE_REAL));
    EXPECT_EQ(v.val, 13.5);
    EXPECT_EQ(world.Real(self, Code_Variable_GetId("c")), 2.5);
    EXPECT_EQ(world.Real(self, Code_Variable_GetId("b")), 0);
    EXPECT_EQ(VM_StringSlotsInUse(), 0);
}

// A string of the table pushed straight before a call (no conversion between) fills a string slot,
// not a value: the call finds no argument there, even where a routine that only reads its arguments
// could be lent a local string instead.
TEST_F(VmFastPathTest, ATableStringSlotIsNoArgumentOfACall) {
    int id;
    if (!FindFunction("string_length", &id)) InitMathFunctions();
    constexpr uint32_t kRef = kInField | kNoIndex;
    BytecodeWriter w;
    w.PushString(image.String("a local of nine"));
    w.PopVar("a", -7, kRef, eVMT_String);
    w.PushString(image.String("ab"));
    w.Call("string_length", 1);
    image.Add("main", w);
    image.Load();
    for (bool prepared : {false, true}) {
        g_VMPreparedCode = prepared;
        EXPECT_EXIT(Run("main"), testing::ExitedWithCode(kFatalErrorExitCode), "1 arguments are not on the stack")
            << prepared;
    }
    g_VMPreparedCode = true;
}

} // namespace

namespace {

// Positions round through one conversion instruction: it must answer as nearbyint does, halves to
// even, with INT32_MIN for NaN and for everything that leaves 32 bits, at both edges.
TEST(RoundToInt, MatchesNearbyintInsideAndAtTheEdgesOf32Bits) {
    const double values[] = {0.5, 1.5, -0.5, -1.5, 2.4999999, -0.4, 2147483646.5, 2147483647.0, 2147483647.4,
                             2147483647.5, 2147483648.0, -2147483647.5, -2147483648.0, -2147483648.5,
                             -2147483648.6, -2147483649.0, 1e300, -1e300, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    for (double v : values) {
        double r = std::nearbyint(v);
        int32_t want = r >= -2147483648.0 && r <= 2147483647.0 ? static_cast<int32_t>(r) : INT32_MIN;
        EXPECT_EQ(RoundToInt(v), want) << v;
    }
}

// The whole-number short cut of mod gives fmod's result bit for bit, signed zeros included.
TEST(RealMod, MatchesFmod) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0,   -0.0,  1.0,   -1.0,  7.0,     -7.0,     11.0,   -22.0, 2.5,
                             -2.5,  0.5,   1e15,  -1e15, 9.1e15,  -9.1e15,  1e300,  3e9,   -3e9,
                             nan,   inf,   -inf,  9007199254740991.0, -9007199254740993.0};
    for (double x : values)
        for (double y : values) {
            if (y == 0) continue;
            double want = std::fmod(x, y), got = Op_RealMod(x, y);
            EXPECT_TRUE(SameBits(want, got) || (std::isnan(want) && std::isnan(got))) << x << " mod " << y;
        }
}

} // namespace
