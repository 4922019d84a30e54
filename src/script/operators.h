// The computing instructions: arithmetic, bitwise, unary, comparison and conversion handlers, and the
// integer rules they share. Integer results follow the x86 machine the bytecode was made for:
// sums wrap, the quotient of the most negative number by -1 wraps with remainder 0, out-of-range
// reals truncate to the "integer indefinite" value, 64-bit shifts take their count modulo 256.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "script/vm.h"

uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoAnd(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoOr(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoXor(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoShl(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoShr(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoNeg(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoNot(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);
uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint8_t* operand, VMContext* ctx);

// A tracked block for a text of length bytes and its terminator, built from a game's values: an empty
// text instead, with a console line naming what was built, when the memory cannot be had. A game's
// strings may be of any size, so a join past the memory is refused rather than the end of the engine.
char* Op_NewTextOrEmpty(size_t length, const char* what, size_t* got);

// What the machine's handler of an arithmetic or bitwise opcode (mul to shr) answers for two numbers,
// each written as the type given (eVMT_Double, or eVMT_Int for a value that is a 32-bit integer):
// false where the handler reports an error. The compiler's folding asks it what a line would answer.
bool Op_NumberAnswer(uint8_t opcode, int leftType, double left, int rightType, double right, double* out);

// Integer division as the machine does it, with no trap: the caller has ruled out a zero divisor.
inline int32_t Op_DivI32(int32_t a, int32_t b) {
    return (b == -1) ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a / b;
}
inline int32_t Op_ModI32(int32_t a, int32_t b) { return (b == -1) ? 0 : a % b; }
inline int64_t Op_DivI64(int64_t a, int64_t b) {
    return (b == -1) ? static_cast<int64_t>(0ull - static_cast<uint64_t>(a)) : a / b;
}
inline int64_t Op_ModI64(int64_t a, int64_t b) { return (b == -1) ? 0 : a % b; }

// fmod, with whole numbers (the usual case) taken as integers: the same result, the sign of x on a
// zero included.
inline double Op_RealMod(double x, double y) {
    constexpr double kWhole = 9007199254740992.0; // 2^53: every integer below is exact
    if (std::fabs(x) < kWhole && std::fabs(y) < kWhole && y != 0) {
        auto ix = static_cast<int64_t>(x), iy = static_cast<int64_t>(y);
        if (static_cast<double>(ix) == x && static_cast<double>(iy) == y) {
            double r = static_cast<double>(ix % iy);
            return r == 0 ? std::copysign(0.0, x) : r;
        }
    }
    return std::fmod(x, y);
}

// A slot that reads as a number without owning anything: reals (written or held in a value) and
// 32-bit integers. *real tells whether the general rules would see a real.
inline bool Op_PlainNumber(int type, const uint8_t* p, double* out, bool* real) {
    switch (type) {
    case eVMT_Double:
        *out = VM_LoadF64(p);
        *real = true;
        return true;
    case eVMT_Int:
        *out = VM_LoadI32(p);
        *real = false;
        return true;
    case eVMT_Variable: {
        uint32_t kind;
        std::memcpy(&kind, p + 12, 4);
        if ((kind & kValueKindMask) == VALUE_REAL) {
            *out = VM_LoadF64(p);
            *real = true;
            return true;
        }
        if ((kind & kValueKindMask) == VALUE_INT32) {
            *out = VM_LoadI32(p);
            *real = false;
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

// Both operands plain numbers and at least one a real: the general rules compute in doubles.
inline bool Op_RealPair(int tl, const uint8_t* pl, int tr, const uint8_t* pr, double* x, double* y) {
    bool realL, realR;
    return Op_PlainNumber(tl, pl, x, &realL) && Op_PlainNumber(tr, pr, y, &realR) && (realL || realR);
}

// mod of two plain numbers, one of them a real, where the general rules would not report a zero
// divisor; false otherwise.
inline bool Op_ModReal(int tl, const uint8_t* pl, int tr, const uint8_t* pr, double* out) {
    double x, y;
    bool realL, realR;
    if (!Op_PlainNumber(tl, pl, &x, &realL) || !Op_PlainNumber(tr, pr, &y, &realR) || !(realL || realR)) return false;
    if (realR ? std::fabs(y) < 1e-10 : y == 0) return false;
    *out = Op_RealMod(x, y);
    return true;
}

// The machine's answer to a comparison: sub names it (slt to sgt, the opcode's handler bits), x is the
// left operand minus the right one and e the tolerance. A NaN difference answers false, and a difference
// of exactly e is neither equal nor unequal, except no difference at all: with a tolerance of 0 a value
// still equals itself. Both halves of an equality are taken with no branch between them: an element
// compared with 0 in a fill goes either way at random.
[[gnu::always_inline]] inline bool Op_CompareAnswer(int sub, double x, double e) {
    switch (sub) {
    case eOp_Slt & kOpHandlerMask:
        return x < -e;
    case eOp_Sle & kOpHandlerMask:
        return x <= e;
    case eOp_Seq & kOpHandlerMask:
        return ((-e < x) & (x < e)) | (x == 0);
    case eOp_Sne & kOpHandlerMask:
        return ((x < -e) | (x > e)) & (x != 0);
    case eOp_Sge & kOpHandlerMask:
        return x >= -e;
    default:
        return x > e;
    }
}

// The answer to a comparison by the sign of an exact order (of two texts, say).
[[gnu::always_inline]] inline bool Op_OrderAnswer(int sub, int c) {
    switch (sub) {
    case eOp_Slt & kOpHandlerMask:
        return c < 0;
    case eOp_Sle & kOpHandlerMask:
        return c <= 0;
    case eOp_Seq & kOpHandlerMask:
        return c == 0;
    case eOp_Sne & kOpHandlerMask:
        return c != 0;
    case eOp_Sge & kOpHandlerMask:
        return c >= 0;
    default:
        return c > 0;
    }
}

// Texts compare as unsigned bytes, a null text as the empty one: -1, 0 or 1.
inline int Op_TextOrder(const char* a, const char* b) {
    int c = std::strcmp(a ? a : "", b ? b : "");
    return (c > 0) - (c < 0);
}

// Longest text the string repetition builds; longer requests are refused with an error.
constexpr int64_t kMaxRepeatedStringBytes = 0x7FFFFFF0;
