/*
 * These are the stack machine's handlers for arithmetic, bitwise, negation, comparison and
 * conversion instructions. The stack grows downward: the right operand lies at sp, the left one
 * just above it, and a handler returns the new top. Pairs of reals take a short path; other
 * operands are read into a tagged form, combined by rules that depend on both types, and written
 * back to a slot whose width follows from the types in the instruction. Strings taken from the
 * stack belong to the handler until it frees them or moves them into the result. Errors found
 * before an operand is taken leave the stack as it was; later ones pop the operands.
 */
#include "script/operators.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/console.h"
#include "foundation/memory.h"
#include "script/ascii_text.h"

namespace {

// Resolved operand types, as the instruction type letters.
enum : int { kTD = 0, kTF = 1, kTI = 2, kTL = 3, kTB = 4, kTV = 5, kTS = 6 };

// A stack operand after its type is resolved. Only the field that matches t has meaning, and t is
// never kTV after a successful read, since a value slot is replaced by the type it holds.
struct Operand {
    int t = -1;
    double d = 0;
    float f = 0;
    int32_t i = 0; // also the boolean word
    int64_t l = 0;
    char* s = nullptr; // owned once resolved
};

// Compute's answer for a string operand in a handler that has no string rule.
const char kStringError[] = "string";

// The order is used twice: as the index into the two name tables below, and by OpOfOpcode, which
// maps opcodes by distance. A new operation must keep all of them in step.
enum BinOp { kMul, kDiv, kRem, kMod, kAdd, kSub, kAnd, kOr, kXor, kShl, kShr };
const char* const kOpName[] = {"DoMul", "DoDiv", "DoRem", "DoMod", "DoAdd", "DoSub",
                               "DoAnd", "DoOr",  "DoXor", "DoShl", "DoShr"};
const char* const kExecError[] = {
    "DoMul :: Execution Error", "DoDiv :: Execution Error", "DoRem :: Execution Error",
    "DoMod :: Execution Error", "DoAdd :: Execution Error", "DoSub:: Execution Error",
    "DoAnd :: Execution Error", "DoOr :: Execution Error",  "DoXor :: Execution Error",
    "DoShl :: Execution Error", "DoShr :: Execution Error"};

void FreeText(char* s) {
    if (s) MemoryManager::Free(s);
}

char* NewText(size_t length) { return static_cast<char*>(QV_ALLOC(length + 1, false)); }

char* FormattedText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text is cut to 63 characters by the buffer. The longest 64-bit integer takes 20, so the
// formats used here fit.
char* FormattedText(const char* format, ...) {
    char buffer[64];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return QV_STRDUP(buffer);
}

// Floats are left out on purpose of the rules below: a kTF operand gets no result slot and so has
// no binary arithmetic.
bool IsNumeric(int t) { return t == kTD || t == kTI || t == kTL; }

double AsDouble(const Operand& o) {
    switch (o.t) {
    case kTD:
        return o.d;
    case kTF:
        return o.f;
    case kTI:
    case kTB:
        return o.i;
    // Integers beyond 2^53 in size may be rounded here, so mixing a 64-bit integer with a real can
    // lose low digits.
    case kTL:
        return static_cast<double>(o.l);
    default:
        return 0;
    }
}

// Truncated toward zero to 64 bits (integers sign-extended).
int64_t AsInt64(const Operand& o) {
    switch (o.t) {
    case kTD:
        return Value_TruncInt64(o.d);
    case kTF:
        return Value_TruncInt64(o.f);
    case kTL:
        return o.l;
    default:
        return o.i;
    }
}

// Reads a slot of the written type. A value slot is resolved by its kind; the messages for kinds
// that cannot take part depend on the handler, so the caller names them.
struct KindMessages {
    const char* array;
    const char* undefinedValue; // null: undefined counts as a boolean (its payload's low word)
    const char* pointer;        // null: a pointer counts as a 32-bit integer
    const char* other;
};
const KindMessages kArithmeticKinds = {"illegal array use", "undefined value", "illegal pointer use",
                                       "Malformed variable"};

// Returns null on success, otherwise the error text. On an error nothing has been taken from the
// slot, so the caller still has to release it or leave it on the stack.
const char* ReadOperand(int type, const uint8_t* p, Operand* o, const KindMessages& kinds) {
    o->t = type;
    switch (type) {
    case kTD:
        o->d = VM_LoadF64(p);
        return nullptr;
    case kTF:
        std::memcpy(&o->f, p, 4);
        return nullptr;
    case kTI:
    case kTB:
        o->i = VM_LoadI32(p);
        return nullptr;
    case kTL:
        o->l = VM_LoadI64(p);
        return nullptr;
    case kTS:
        // Taking the string makes the operand its owner; the caller must free it or pass it on.
        o->s = VM_StringSlotTake(static_cast<uint32_t>(VM_LoadI32(p)));
        return nullptr;
    case kTV:
        break;
    default:
        // The message is empty but not null, so callers still see a failure.
        return "";
    }
    VMValue v = VM_LoadValue(p);
    switch (VMValue_Kind(v)) {
    case VALUE_REAL:
        o->t = kTD;
        o->d = v.val;
        return nullptr;
    case VALUE_STRING:
        o->t = kTS;
        // The pointer is taken over without a copy or a release of the slot, so after this the
        // slot's bytes must be treated as popped.
        o->s = v.str;
        return nullptr;
    case VALUE_INT64:
        o->t = kTL;
        o->l = v.v64;
        return nullptr;
    case VALUE_INT32:
        o->t = kTI;
        o->i = v.v32;
        return nullptr;
    case VALUE_ARRAY:
        return kinds.array;
    case VALUE_UNDEFINED:
        if (kinds.undefinedValue) return kinds.undefinedValue;
        // An undefined value becomes a boolean here, which lets comparisons and conversions accept
        // it.
        o->t = kTB;
        o->i = v.v32;
        return nullptr;
    case VALUE_PTR:
        if (kinds.pointer) return kinds.pointer;
        o->t = kTI;
        // Only the low 32 bits of the address are kept.
        o->i = static_cast<int32_t>(reinterpret_cast<intptr_t>(v.ptr));
        return nullptr;
    default:
        return kinds.other;
    }
}

// What Compute produces. The type decides which field counts, while the width of the slot it goes
// into comes separately from ResultSlot.
struct Result {
    int t = kTD; // kTD, kTI, kTL, kTS or kTB
    double d = 0;
    int32_t i = 0;
    int64_t l = 0;
    char* s = nullptr;
};

// Width of the result slot by the types as written; 0 when the pair has no rule.
int ResultSlot(BinOp op, int left, int right) {
    bool strings = (op == kAdd || op == kMul);
    // A value on either side makes the result a value, provided the other side may take part:
    // value + string gives 16, value - string gives 0.
    if (left == kTV || right == kTV) {
        auto fits = [&](int t) { return IsNumeric(t) || t == kTV || (strings && t == kTS); };
        return fits(left) && fits(right) ? 16 : 0;
    }
    // Two 32-bit integers stay 32-bit; any other numeric pair needs 8 bytes, for a real or a
    // 64-bit integer.
    if (IsNumeric(left) && IsNumeric(right)) return (left == kTI && right == kTI) ? 4 : 8;
    // A typed string result needs only 4 bytes because the stack holds a string slot number, not a
    // pointer.
    if (op == kAdd && left == kTS && right == kTS) return 4;
    // Repetition takes the count on the left and the text on the right; the reverse has no rule.
    if (op == kMul && right == kTS && (left == kTD || left == kTI)) return 4;
    if ((op == kAnd || op == kOr || op == kXor) && left == kTB && right == kTB) return 4;
    return 0;
}

void StoreResult(uint8_t* p, int slot, Result& r) {
    if (slot == 16) {
        VMValue v{};
        switch (r.t) {
        case kTI:
        // A value has no boolean result kind here, so a boolean is stored as the integer 0 or 1.
        case kTB:
            v.kind = VALUE_INT32;
            v.v32 = r.i;
            break;
        case kTL:
            v.kind = VALUE_INT64;
            v.v64 = r.l;
            break;
        case kTS:
            v.kind = VALUE_STRING;
            v.str = r.s;
            break;
        default:
            v.kind = VALUE_REAL;
            v.val = r.d;
            break;
        }
        VM_StoreValue(p, v);
    } else if (slot == 8) {
        if (r.t == kTL)
            VM_StoreI64(p, r.l);
        else if (r.t == kTD)
            VM_StoreF64(p, r.d);
        else
            VM_StoreI64(p, r.i);
    } else if (r.t == kTS) {
        // The result string passes to the string slot, so it must not be freed after this.
        VM_StoreI32(p, static_cast<int32_t>(VM_StringSlotPut(r.s)));
    } else {
        VM_StoreI32(p, r.i);
    }
}

// Arithmetic goes through unsigned types so that it wraps on overflow; signed overflow would be
// undefined in C++.
uint32_t U32(int32_t v) { return static_cast<uint32_t>(v); }
uint64_t U64(int64_t v) { return static_cast<uint64_t>(v); }

int64_t Shift64(BinOp op, int64_t a, int32_t count) {
    // Only the low 8 bits of the count matter: 256 shifts by 0, and -1 becomes 255. Counts of 64
    // to 255 are answered by hand, since C++ does not define such shifts; shifting right then
    // leaves 0 or, for a negative number, -1.
    uint32_t c = static_cast<uint32_t>(count) & 0xFF;
    if (op == kShl) return c >= 64 ? 0 : static_cast<int64_t>(U64(a) << c);
    return c >= 64 ? (a < 0 ? -1 : 0) : (a >> c);
}

int32_t Shift32(BinOp op, int32_t a, int32_t count) {
    // The count wraps at 32, unlike the 64-bit rule: shifting by 33 shifts by 1.
    uint32_t c = static_cast<uint32_t>(count) & 31;
    return op == kShl ? static_cast<int32_t>(U32(a) << c) : (a >> c);
}

// The rule for two resolved operands; an error text when there is none. Takes the strings.
const char* Compute(BinOp op, Operand& a, Operand& b, Result* r) {
    if (a.t == kTS || b.t == kTS) {
        if (op == kAdd && a.t == kTS && b.t == kTS) {
            // A known length saves a strlen; a negative answer means it is not known and the text
            // must be measured, with null counting as empty.
            int ka = String_KnownAsciiLength(a.s), kb = String_KnownAsciiLength(b.s);
            size_t la = ka >= 0 ? static_cast<size_t>(ka) : a.s ? std::strlen(a.s) : 0;
            size_t lb = kb >= 0 ? static_cast<size_t>(kb) : b.s ? std::strlen(b.s) : 0;
            size_t got = 0;
            char* text = Op_NewTextOrEmpty(la + lb, "joining strings", &got);
            // When the full block could not be had, text has room for the terminator alone, so
            // both copies must be skipped.
            if (!got) la = lb = 0;
            if (la) std::memcpy(text, a.s, la);
            if (lb) std::memcpy(text + la, b.s, lb);
            text[la + lb] = 0;
            // The mark is set only when both parts are known or found to be ASCII; one other byte
            // in either half rules it out.
            if ((ka >= 0 || String_IsAscii(a.s, la)) && (kb >= 0 || String_IsAscii(b.s, lb)))
                MemoryManager::SetMark(text);
            r->t = kTS;
            r->s = text;
            return nullptr;
        }
        if (op == kMul && b.t == kTS && (a.t == kTD || a.t == kTI)) {
            // A real count is truncated, so 2.7 * "ab" gives "abab".
            int64_t n = a.t == kTD ? Value_TruncInt64(a.d) : a.i;
            size_t len = b.s ? std::strlen(b.s) : 0;
            // Counts below 1 and empty texts give an empty string. With n at 0 the check below
            // also skips its division by len, which may be 0.
            if (n < 1 || len == 0) n = 0;
            // Dividing the limit, instead of multiplying n by len, keeps a huge count from
            // overflowing before it is refused.
            if (n > 0 && n > kMaxRepeatedStringBytes / static_cast<int64_t>(len))
                return "DoMul :: Execution Error - repeated string too long";
            size_t total = static_cast<size_t>(n) * len, got = 0;
            char* text = Op_NewTextOrEmpty(total, "repeating a string", &got);
            // A failed allocation leaves one byte, so nothing may be copied and the terminator
            // must land at index 0.
            if (got != total) n = total = 0;
            for (int64_t k = 0; k < n; ++k) std::memcpy(text + k * len, b.s, len);
            text[total] = 0;
            r->t = kTS;
            r->s = text;
            return nullptr;
        }
        // Add and mul do have string rules, so a wrong pairing gets their general error. The other
        // operations return the shared marker, from which BinaryGeneral makes a message with the
        // handler's name.
        if (op == kAdd || op == kMul) return kExecError[op];
        return kStringError;
    }
    if (a.t == kTB || b.t == kTB) {
        // Booleans do not mix with numbers: true + 1 is an error, even when both come from value
        // slots.
        if (a.t != kTB || b.t != kTB) return kExecError[op];
        r->t = kTB;
        // And and or count only the word 1 as true, while xor counts anything but 0: for the words
        // 2 and 1, and gives 0; for 2 and 0, xor gives 1.
        if (op == kAnd)
            r->i = (a.i == 1 && b.i == 1);
        else if (op == kOr)
            r->i = (a.i == 1 || b.i == 1);
        else if (op == kXor)
            r->i = ((a.i != 0) != (b.i != 0));
        else
            return kExecError[op];
        return nullptr;
    }
    if (!IsNumeric(a.t) || !IsNumeric(b.t)) return kExecError[op];

    // One real operand makes the result real, including for the bitwise operations and shifts.
    if (a.t == kTD || b.t == kTD) {
        double x = AsDouble(a), y = AsDouble(b);
        r->t = kTD;
        switch (op) {
        case kAdd:
            r->d = x + y;
            return nullptr;
        case kSub:
            r->d = x - y;
            return nullptr;
        case kMul:
            r->d = x * y;
            return nullptr;
        case kDiv:
        case kMod: {
            // A real divisor counts as zero when its size is below 1e-10; an integer divisor must
            // be exactly 0.
            bool zero = (b.t == kTD) ? std::fabs(b.d) < 1e-10 : AsInt64(b) == 0;
            if (zero) return op == kDiv ? "DoDiv :: Divide by zero" : "DoMod :: Divide by zero";
            r->d = op == kDiv ? x / y : Op_RealMod(x, y);
            return nullptr;
        }
        case kRem: {
            // An integer with a real divisor works in 32 bits, and the divisor is truncated before
            // the zero test: 7 rem 0.5 is a divide by zero, although 7 div 0.5 gives 14.
            if (a.t == kTI && b.t == kTD) {
                int32_t divisor = Value_TruncInt32(b.d);
                if (divisor == 0) return "DoRem :: Divide by zero";
                r->d = Op_DivI32(a.i, divisor);
                return nullptr;
            }
            // In the remaining pairs both sides are truncated to 64 bits, and the result is turned
            // back into a real.
            int64_t divisor = AsInt64(b);
            if (divisor == 0) return "DoRem :: Divide by zero";
            r->d = static_cast<double>(Op_DivI64(AsInt64(a), divisor));
            return nullptr;
        }
        case kAnd:
            // Both sides are truncated to 64-bit integers first: 6.9 and 3 gives 6 & 3 = 2, stored
            // as 2.0.
            r->d = static_cast<double>(AsInt64(a) & AsInt64(b));
            return nullptr;
        case kOr:
            r->d = static_cast<double>(AsInt64(a) | AsInt64(b));
            return nullptr;
        case kXor:
            r->d = static_cast<double>(AsInt64(a) ^ AsInt64(b));
            return nullptr;
        case kShl:
        case kShr:
            // The left type picks the width. Integer 1 shifted left by 33.0 uses the 32-bit rule
            // and gives 2.0, while real 1.0 shifted left by 33 uses the 64-bit rule and gives
            // 8589934592.0.
            if (a.t == kTI && b.t == kTD) {
                r->d = Shift32(op, a.i, Value_TruncInt32(b.d));
                return nullptr;
            }
            r->d = static_cast<double>(Shift64(
                op, AsInt64(a), b.t == kTD ? Value_TruncInt32(b.d) : static_cast<int32_t>(AsInt64(b))));
            return nullptr;
        }
        return kExecError[op];
    }

    // Two 32-bit integers keep a 32-bit result, so 2147483647 + 1 wraps to -2147483648 instead of
    // widening.
    if (a.t == kTI && b.t == kTI) {
        int32_t x = a.i, y = b.i;
        r->t = kTI;
        switch (op) {
        case kAdd:
            r->i = static_cast<int32_t>(U32(x) + U32(y));
            return nullptr;
        case kSub:
            r->i = static_cast<int32_t>(U32(x) - U32(y));
            return nullptr;
        case kMul:
            r->i = static_cast<int32_t>(U32(x) * U32(y));
            return nullptr;
        case kDiv:
        // Div and rem share one integer result here and differ only in the error text; the mixed
        // real case above is where they part.
        case kRem:
            if (y == 0) return op == kDiv ? "DoDiv :: Divide by zero" : "DoRem :: Divide by zero";
            r->i = Op_DivI32(x, y);
            return nullptr;
        case kMod:
            if (y == 0) return "DoMod :: Divide by zero";
            r->i = Op_ModI32(x, y);
            return nullptr;
        case kAnd:
            r->i = x & y;
            return nullptr;
        case kOr:
            r->i = x | y;
            return nullptr;
        case kXor:
            r->i = x ^ y;
            return nullptr;
        case kShl:
        case kShr:
            r->i = Shift32(op, x, y);
            return nullptr;
        }
        return kExecError[op];
    }

    // At least one side is a 64-bit integer by now and neither is a real, so a 32-bit partner is
    // sign-extended.
    int64_t x = AsInt64(a), y = AsInt64(b);
    r->t = kTL;
    switch (op) {
    case kAdd:
        r->l = static_cast<int64_t>(U64(x) + U64(y));
        return nullptr;
    case kSub:
        r->l = static_cast<int64_t>(U64(x) - U64(y));
        return nullptr;
    case kMul:
        r->l = static_cast<int64_t>(U64(x) * U64(y));
        return nullptr;
    case kDiv:
    case kRem:
        if (y == 0) return op == kDiv ? "DoDiv :: Divide by zero" : "DoRem :: Divide by zero";
        r->l = Op_DivI64(x, y);
        return nullptr;
    case kMod:
        if (y == 0) return "DoMod :: Divide by zero";
        r->l = Op_ModI64(x, y);
        return nullptr;
    case kAnd:
        r->l = x & y;
        return nullptr;
    case kOr:
        r->l = x | y;
        return nullptr;
    case kXor:
        r->l = x ^ y;
        return nullptr;
    case kShl:
    case kShr:
        // The count is narrowed to its low 32 bits, of which Shift64 uses the low 8.
        r->l = Shift64(op, x, static_cast<int32_t>(y));
        return nullptr;
    }
    return kExecError[op];
}

// The handler's operation of an arithmetic or bitwise opcode (mul to shr), or -1: the operations run in
// the opcodes' order, with neg and not left out.
int OpOfOpcode(uint8_t opcode) {
    // The mapping below is plain subtraction, so the build must stop if either run of opcodes ever
    // changes its length.
    static_assert(kXor - kMul == eOp_Xor - eOp_Mul && kShr - kShl == eOp_Shr - eOp_Shl, "opcode order");
    const int h = opcode & kOpHandlerMask;
    if (h >= eOp_Mul && h <= eOp_Xor) return kMul + (h - eOp_Mul);
    if (h == eOp_Shl || h == eOp_Shr) return kShl + (h - eOp_Shl);
    return -1;
}

uint8_t* BinaryGeneral(BinOp op, uint32_t word, uint8_t* sp, VMContext* ctx);

// Real pairs (and mod with a real) are done in the handler itself; everything else goes through the
// general rules.
inline uint8_t* Binary(BinOp op, uint32_t word, uint8_t* sp, VMContext* ctx) {
    // Type1 describes the right operand, on top of the stack, and Type2 the left one, wr bytes
    // higher.
    int tr = InstrType1(word), tl = InstrType2(word);
    int wr = VM_SlotSize(tr);
    double x, y, d;
    bool plain = false;
    if (op == kAdd || op == kSub || op == kMul) {
        // When the test fails the operands are still on the stack, and the general path reads them
        // again from there.
        plain = Op_RealPair(tl, sp + wr, tr, sp, &x, &y);
        if (plain) d = op == kAdd ? x + y : op == kSub ? x - y : x * y;
    } else if (op == kMod) {
        plain = Op_ModReal(tl, sp + wr, tr, sp, &d);
    }
    if (plain) {
        // Drops both operands before pushing the answer. For two typed reals that is sp + 16 - 8,
        // so the stack shrinks by one slot. A value on either side makes the answer a 16-byte
        // value, matching ResultSlot.
        uint8_t* top = sp + wr + VM_SlotSize(tl);
        if (tl == kTV || tr == kTV) {
            top -= 16;
            VM_StoreValue(top, MakeReal(d));
        } else {
            top -= 8;
            VM_StoreF64(top, d);
        }
        return top;
    }
    return BinaryGeneral(op, word, sp, ctx);
}

// Kept out of line so that the short path in each handler stays small.
__attribute__((noinline)) uint8_t* BinaryGeneral(BinOp op, uint32_t word, uint8_t* sp, VMContext* ctx) {
    int tr = InstrType1(word), tl = InstrType2(word);
    // The pair is judged by its written types before anything is read, so a refused pair leaves
    // the stack untouched.
    int slot = ResultSlot(op, tl, tr);
    if (!slot) {
        VM_ErrorBefore(ctx, word, kExecError[op]);
        return sp;
    }
    int wr = VM_SlotSize(tr), wl = VM_SlotSize(tl);
    uint8_t* top = sp + wr + wl; // both operands popped
    Operand right, left;
    // Mul has its own texts: an array on the left is reported as a malformed variable, one on the
    // right as illegal array use.
    static const KindMessages mulRight = {"illegal array use", "undefined value", "illegal pointer use",
                                          "Variable is malformed"};
    static const KindMessages mulLeft = {"Variable is malformed", "undefined value", "illegal pointer use",
                                         "Variable is malformed"};
    const char* error = ReadOperand(tr, sp, &right, op == kMul ? mulRight : kArithmeticKinds);
    if (error) {
        // Neither operand was taken: the stack still holds both.
        VM_ErrorBefore(ctx, word, error);
        return sp;
    }
    error = ReadOperand(tl, sp + wr, &left, op == kMul ? mulLeft : kArithmeticKinds);
    if (error) VM_ReleaseSlot(tl, sp + wr); // what could not be read is given back with the rest
    Result result;
    if (!error) error = Compute(op, left, right, &result);
    // Compute builds new text for its string results, so both operand strings are freed on success
    // and on error alike.
    FreeText(left.s);
    FreeText(right.s);
    // This compares addresses, not text: it works because Compute returns the one kStringError
    // array.
    if (error == kStringError) {
        VM_ErrorAt(ctx, "%s :: Execution Engine - Cannot operate on string type", kOpName[op]);
        return top;
    }
    if (error) {
        VM_ErrorAt(ctx, "%s", error);
        // The operands are gone and no result is pushed, so the returned top is two slots up.
        return top;
    }
    // The width chosen from the written types is used here, even if the computed type is narrower.
    top -= slot;
    StoreResult(top, slot, result);
    return top;
}

} // namespace

// Answers an operation on two plain numbers without a stack or context, through the same Compute
// as the handlers, so both give equal results. False means that the opcode is not one of these
// operations or that the rule failed, such as a division by zero; out is then left alone.
bool Op_NumberAnswer(uint8_t opcode, int leftType, double left, int rightType, double right, double* out) {
    const int op = OpOfOpcode(opcode);
    auto operand = [](int type, double v) {
        Operand o;
        // Any type other than the 32-bit integer is taken as a real.
        o.t = type == eVMT_Int ? kTI : kTD;
        if (o.t == kTI)
            o.i = static_cast<int32_t>(v);
        else
            o.d = v;
        return o;
    };
    Operand a = operand(leftType, left), b = operand(rightType, right);
    Result r;
    // The opcode test comes first, since -1 is not a BinOp and must not reach Compute.
    if (op < 0 || Compute(static_cast<BinOp>(op), a, b, &r)) return false;
    *out = r.t == kTL ? static_cast<double>(r.l) : r.t == kTD ? r.d : r.i;
    return true;
}

// The eleven binary handlers differ only in the operation they pass on; the extra operand pointer
// is not used.
uint8_t* DoMul(uint32_t w, uint8_t* sp, const uint8_t*, VMContext* c) { return Binary(kMul, w, sp, c); }
uint8_t* DoDiv(uint32_t w, uint8_t* sp, const uint8_t*, VMContext* c) { return Binary(kDiv, w, sp, c); }
uint8_t* DoRem(uint32_t w, uint8_t* sp, const uint8_t*, VMContext* c) { return Binary(kRem, w, sp, c); }
uint8_t* DoMod(uint32_t w, uint8_t* sp, const uint8_t*, VMContext* c) { return Binary(kMod, w, sp, c); }
uint8_t* DoAdd(uint32_t w, uint8_t* sp, const uint8_t*, VMContext* c) { return Binary(kAdd, w, sp, c); }
uint8_t* DoSub(uint32_t w, uint8_t* sp, const uint8_t*, VMContext* c) { return Binary(kSub, w, sp, c); }
uint8_t* DoAnd(uint32_t w, uint8_t* sp, const uint8_t*, VMContext* c) { return Binary(kAnd, w, sp, c); }
uint8_t* DoOr(uint32_t w, uint8_t* sp, const uint8_t*, VMContext* c) { return Binary(kOr, w, sp, c); }
uint8_t* DoXor(uint32_t w, uint8_t* sp, const uint8_t*, VMContext* c) { return Binary(kXor, w, sp, c); }
uint8_t* DoShl(uint32_t w, uint8_t* sp, const uint8_t*, VMContext* c) { return Binary(kShl, w, sp, c); }
uint8_t* DoShr(uint32_t w, uint8_t* sp, const uint8_t*, VMContext* c) { return Binary(kShr, w, sp, c); }

// Works in place: the slot keeps its size and type, so sp is returned unchanged, also after an
// error.
uint8_t* DoNeg(uint32_t word, uint8_t* sp, const uint8_t*, VMContext* ctx) {
    switch (InstrType1(word)) {
    case kTD:
        // Flips the sign bit, which sits in the highest byte on a little-endian machine. Zero thus
        // becomes -0.0, which 0 - x would not give.
        sp[7] ^= 0x80;
        break;
    case kTF:
        sp[3] ^= 0x80;
        break;
    case kTL:
        // Subtracting as unsigned lets the smallest integer wrap to itself.
        VM_StoreI64(sp, static_cast<int64_t>(0 - U64(VM_LoadI64(sp))));
        break;
    case kTI:
    case kTB:
        VM_StoreI32(sp, static_cast<int32_t>(0 - U32(VM_LoadI32(sp))));
        break;
    case kTS:
        VM_ErrorBefore(ctx, word, "DoNeg :: Execution Engine - Cannot operate on string type");
        break;
    case kTV: {
        VMValue v = VM_LoadValue(sp);
        switch (VMValue_Kind(v)) {
        case VALUE_REAL:
            v.val = -v.val;
            break;
        case VALUE_INT64:
            v.v64 = static_cast<int64_t>(0 - U64(v.v64));
            break;
        case VALUE_INT32:
            v.v32 = static_cast<int32_t>(0 - U32(v.v32));
            break;
        case VALUE_STRING:
            // The error cases return before the store below, so the value and any string it owns
            // stay on the stack.
            VM_ErrorAt(ctx, "DoNeg :: Execution Engine - Cannot operate on string type");
            return sp;
        case VALUE_ARRAY:
            VM_ErrorAt(ctx, "illegal array use");
            return sp;
        case VALUE_UNDEFINED:
            VM_ErrorAt(ctx, "undefined value");
            return sp;
        case VALUE_PTR:
            VM_ErrorAt(ctx, "illegal pointer use");
            return sp;
        default:
            VM_ErrorAt(ctx, "Malformed variable");
            return sp;
        }
        VM_StoreValue(sp, v);
        break;
    }
    default:
        break;
    }
    return sp;
}

// Inverts all bits of a number, but a typed boolean gets a logical not. Like DoNeg it works in
// place and leaves the slot as it was on an error.
uint8_t* DoNot(uint32_t word, uint8_t* sp, const uint8_t*, VMContext* ctx) {
    int type = InstrType1(word);
    VMValue v{};
    if (type == kTV) {
        v = VM_LoadValue(sp);
        switch (VMValue_Kind(v)) {
        case VALUE_REAL:
            // The real is truncated first: 5.7 becomes 5, whose complement is -6, stored as -6.0.
            v.val = static_cast<double>(~Value_TruncInt64(v.val));
            break;
        case VALUE_INT32:
            v.v32 = ~v.v32;
            break;
        case VALUE_INT64:
            v.v64 = ~v.v64;
            break;
        case VALUE_STRING:
            VM_ErrorAt(ctx, "DoNot :: Execution Engine - Cannot operate on string type");
            return sp;
        case VALUE_ARRAY:
            VM_ErrorAt(ctx, "illegal array use");
            return sp;
        // Undefined values and pointers end here too; DoNeg has separate messages for them.
        default:
            VM_ErrorAt(ctx, "Malformed variable");
            return sp;
        }
        VM_StoreValue(sp, v);
        return sp;
    }
    switch (type) {
    case kTD:
        VM_StoreF64(sp, static_cast<double>(~Value_TruncInt64(VM_LoadF64(sp))));
        break;
    case kTF: {
        float f;
        std::memcpy(&f, sp, 4);
        // A float goes through 32 bits, where a real uses 64.
        f = static_cast<float>(~Value_TruncInt32(f));
        std::memcpy(sp, &f, 4);
        break;
    }
    case kTI:
        VM_StoreI32(sp, ~VM_LoadI32(sp));
        break;
    case kTL:
        VM_StoreI64(sp, ~VM_LoadI64(sp));
        break;
    case kTB:
        // Any word other than 0 counts as true, so the result is 0 or 1.
        VM_StoreI32(sp, VM_LoadI32(sp) == 0 ? 1 : 0);
        break;
    case kTS:
        VM_ErrorBefore(ctx, word, "DoNot :: Execution Engine - Cannot operate on string type");
        break;
    default:
        break;
    }
    return sp;
}

namespace {
uint8_t* DoSetGeneral(uint32_t word, uint8_t* sp, VMContext* ctx);
}

// Compares the two top operands and pushes a 32-bit answer. The masked opcode says which
// comparison is asked for; the operands are reduced to a difference that is judged against
// g_ValueEpsilon.
uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint8_t*, VMContext* ctx) {
    int tr = InstrType1(word), tl = InstrType2(word);
    int wr = VM_SlotSize(tr), wl = VM_SlotSize(tl);
    uint8_t* top = sp + wr + wl;
    double fx, fy;
    if (Op_RealPair(tl, sp + wr, tr, sp, &fx, &fy)) {
        int32_t answer = Op_CompareAnswer(InstrOpcode(word) & kOpHandlerMask, fx - fy, g_ValueEpsilon);
        top -= 4;
        VM_StoreI32(top, answer);
        return top;
    }
    return DoSetGeneral(word, sp, ctx);
}

namespace {

__attribute__((noinline)) uint8_t* DoSetGeneral(uint32_t word, uint8_t* sp, VMContext* ctx) {
    // The two nulls let undefined values compare as booleans and pointers as 32-bit integers,
    // where arithmetic refuses both.
    static const KindMessages kinds = {"illegal array use", nullptr, nullptr, "Malformed variable"};
    int tr = InstrType1(word), tl = InstrType2(word);
    int wr = VM_SlotSize(tr), wl = VM_SlotSize(tl);
    uint8_t* top = sp + wr + wl;
    Operand right, left;
    // Checked before any read, so that a float or an unknown type leaves both operands in place.
    if (tr == kTF || tr > kTS || tl == kTF || tl > kTS) {
        VM_ErrorBefore(ctx, word, "DoSet :: Invalid comparison type");
        return sp;
    }
    const char* error = ReadOperand(tr, sp, &right, kinds);
    if (error) {
        VM_ErrorBefore(ctx, word, error); // neither operand was taken
        return sp;
    }
    error = ReadOperand(tl, sp + wr, &left, kinds);
    if (error) VM_ReleaseSlot(tl, sp + wr); // what could not be read is given back with the rest
    int lt = left.t, rt = right.t;
    double x = 0;
    bool textCompare = false;
    int c = 0;
    if (!error) {
        auto dil = [](int t) { return t == kTD || t == kTI || t == kTL; };
        // The order of these cases matters little to each pair but the difference does: a real
        // with any number is subtracted as reals.
        if ((lt == kTD && dil(rt)) || (rt == kTD && dil(lt))) {
            x = AsDouble(left) - AsDouble(right);
        } else if ((lt == kTI || lt == kTB) && (rt == kTI || rt == kTB)) {
            // Widening to 64 bits first keeps the sign right: -2147483648 against 1 gives
            // -2147483649 instead of wrapping to a positive number.
            x = static_cast<double>(static_cast<int64_t>(left.i) - right.i);
        } else if ((lt == kTI || lt == kTL) && (rt == kTI || rt == kTL)) {
            x = static_cast<double>(static_cast<int64_t>(U64(AsInt64(left)) - U64(AsInt64(right))));
        } else if ((lt == kTD && rt == kTB) || (lt == kTB && rt == kTD)) {
            // The difference is truncated, so a real less than 1 away from the boolean compares as
            // equal: 1.5 against true gives 0.5, then 0.
            x = Value_TruncInt32(AsDouble(left) - AsDouble(right));
        } else if ((lt == kTB && rt == kTS) || (lt == kTS && rt == kTB)) {
            // Against a boolean a string counts as 1 when its pointer is set, whatever its text
            // says, and as 0 when it is null.
            int sl = lt == kTS ? (left.s != nullptr) : left.i;
            int sr = rt == kTS ? (right.s != nullptr) : right.i;
            x = static_cast<double>(static_cast<int64_t>(sl) - sr);
        } else if (lt == kTS && rt == kTS) {
            textCompare = true;
            c = Op_TextOrder(left.s, right.s);
        } else {
            error = "DoSet :: Invalid comparison type";
        }
    }
    // Both operands may hold the same pointer, which must be freed once only.
    if (left.s != right.s) FreeText(left.s);
    FreeText(right.s);
    // Unlike the arithmetic handlers, a comparison that fails after popping still pushes an
    // answer, 0, so the stack keeps the depth the following code expects.
    int32_t answer = 0;
    const int sub = InstrOpcode(word) & kOpHandlerMask;
    if (error)
        VM_ErrorAt(ctx, "%s", error);
    else
        answer = textCompare ? Op_OrderAnswer(sub, c) : Op_CompareAnswer(sub, x, g_ValueEpsilon);
    top -= 4;
    VM_StoreI32(top, answer);
    return top;
}

// Machine-style text-to-integer: saturates where the platform's 32-bit conversion does.
int32_t TextToInt32(const char* s) {
    // Reading stops at the first character that does not fit: "12abc" gives 12 and "abc" gives 0.
    // "3000000000" is cut to 2147483647.
    long long v = std::strtoll(s, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace

// Converts the top slot from Type1 to Type2. The source is first expressed as a real, an integer
// and a boolean, and the target type then picks the one it needs.
uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint8_t*, VMContext* ctx) {
    static const KindMessages kinds = {"illegal array use", nullptr, "illegal pointer use",
                                       "Malformed variable"};
    int ts = InstrType1(word), td = InstrType2(word);
    // Converting a type to itself is refused except for booleans, which are normalised to 0 or 1,
    // and values, whose numbers become reals.
    if (ts > kTS || td > kTS || (ts == td && ts != kTB && ts != kTV)) {
        VM_ErrorBefore(ctx, word, "DoConv :: Execution Error");
        return sp;
    }
    Operand src;
    if (const char* error = ReadOperand(ts, sp, &src, kinds)) {
        VM_ErrorBefore(ctx, word, error);
        return sp;
    }
    uint8_t* top = sp + VM_SlotSize(ts);
    // A null string reads as empty text, so the C functions below never receive null.
    const char* text = (src.t == kTS) ? (src.s ? src.s : "") : nullptr;

    double d = 0;
    int64_t l = 0;
    bool b = false;
    switch (src.t) {
    case kTD:
        d = src.d;
        l = Value_TruncInt64(src.d);
        b = Value_RealTruth(src.d);
        break;
    case kTF:
        d = src.f;
        l = Value_TruncInt64(src.f);
        b = src.f > 0.5f;
        break;
    case kTI:
        d = src.i;
        l = src.i;
        b = src.i != 0;
        break;
    case kTL:
        d = static_cast<double>(src.l);
        l = src.l;
        b = src.l != 0;
        break;
    case kTB:
        b = src.i != 0;
        d = b ? 1.0 : 0.0;
        l = b;
        break;
    case kTS:
        // The three readings are independent: "1.9" is 1.9 as a real, 1 as an integer and false as
        // a boolean.
        d = std::atof(text);
        l = TextToInt32(text);
        // Only the exact lower-case text "true" is true; "True" and "1" are not.
        b = std::strcmp(text, "true") == 0;
        break;
    }

    // The new slot may overlap the old one, which is fine as the source has been read already.
    // From a 32-bit integer to a real, top ends at sp + 4 - 8, four bytes below the old sp.
    top -= VM_SlotSize(td);
    switch (td) {
    case kTD:
        VM_StoreF64(top, d);
        break;
    case kTF: {
        float f = static_cast<float>(d);
        std::memcpy(top, &f, 4);
        break;
    }
    case kTI: {
        int32_t i;
        // Reals and floats get their own 32-bit truncation instead of the low half of the 64-bit
        // result; other sources keep the low 32 bits, so 4294967297 becomes 1.
        if (src.t == kTD)
            i = Value_TruncInt32(src.d);
        else if (src.t == kTF)
            i = Value_TruncInt32(src.f);
        else
            i = static_cast<int32_t>(l); // low 32 bits
        VM_StoreI32(top, i);
        break;
    }
    case kTL:
        VM_StoreI64(top, l);
        break;
    case kTB:
        VM_StoreI32(top, src.t == kTB ? src.i != 0 : b);
        break;
    case kTV: {
        VMValue v{};
        if (src.t == kTS) {
            v.kind = VALUE_STRING;
            v.str = src.s; // the popped string moves into the value
            // Ownership has moved to the value; without this the free at the end would leave the
            // stack with a dangling pointer.
            src.s = nullptr;
        } else {
            // Every source but a string becomes a real, so a 64-bit integer beyond 2^53 may lose
            // its last digits and a boolean becomes 1.0 or 0.0.
            v.kind = VALUE_REAL;
            v.val = d;
        }
        VM_StoreValue(top, v);
        break;
    }
    case kTS: {
        char* out = nullptr;
        switch (src.t) {
        case kTD:
            // The format keeps six significant digits: 1234567.0 gives "1.23457e+06".
            out = FormattedText("%g", src.d);
            break;
        case kTF:
            out = FormattedText("%g", static_cast<double>(src.f));
            break;
        case kTI:
            out = FormattedText("%d", src.i);
            break;
        case kTL:
            out = FormattedText("%lld", static_cast<long long>(src.l));
            break;
        case kTB:
            out = QV_STRDUP(src.i != 0 ? "true" : "false");
            break;
        case kTS:
            out = src.s; // a value holding a string passes it through
            src.s = nullptr;
            break;
        }
        // The slot now owns the text; the stack gets only its number.
        VM_StoreI32(top, static_cast<int32_t>(VM_StringSlotPut(out)));
        break;
    }
    }
    // A value holding a 32-bit integer converted to i, or a real to d, passed through above.
    FreeText(src.s);
    return top;
}

// Allocates room for length bytes and a terminator, which the caller must write. On failure got is
// 0 and the block holds just the terminator, so callers must check got before copying.
char* Op_NewTextOrEmpty(size_t length, const char* what, size_t* got) {
    *got = length;
    if (auto* text = static_cast<char*>(QV_TRY_ALLOC(length + 1, false))) return text;
    g_MainConsole->Output("Out of memory %s of %zu bytes: the result is empty\n", what, length);
    *got = 0;
    // Even the fallback returns a block of its own, so callers can terminate and free it like any
    // other.
    return NewText(0);
}
