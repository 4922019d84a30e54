// Value kinds, arrays, random numbers, arithmetic, trigonometry and strings.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "bindings/family.h"
#include "bindings/math_routines.h"
#include "bindings/registry.h"
#include "foundation/common.h"
#include "script/builtins.h"
#include "script/error.h"
#include "script/read_only_builtins.h"

namespace {

// The single-precision pi every angle conversion of the family uses.
constexpr double kPi = 3.1415927410125732;

// The narrowing is part of the results: 0.1 becomes 0.10000000149011612. Dropping one of these
// casts changes the last digits that scripts see.
float AsFloat(double x) { return static_cast<float>(x); }
// Single-precision arguments go through the double-precision C functions, as the engine always did.
double D(float x) { return static_cast<double>(x); }

// Trigonometric results this close to zero are zero (sin(pi) gives 0).
double Snap(float r) { return std::fabs(r) < 0.00001f ? 0.0 : static_cast<double>(r); }

// lengthdir_x and lengthdir_y drop a fractional part this small instead.
double SnapWhole(float r) {
    // Truncation goes towards zero, so only values just past a whole number snap: 3.00005 gives 3,
    // while 2.99995 is measured against 2 and stays as it is.
    float whole = std::trunc(r);
    return std::fabs(r - whole) < 0.0001f ? static_cast<double>(whole) : static_cast<double>(r);
}

void KindTest(VMValue& result, int argc, const VMValue* args, uint32_t kind) {
    ReturnReal(result, ArgKindIs(argc, args, 0, kind) ? 1 : 0);
}

// Tests the data pointer as well as the kind, so a caller that passes this may read arr's fields
// directly.
bool IsArrayWithData(const VMValue& v) { return v.kind == VALUE_ARRAY && v.arr; }

// row * 32000 + column, or false when it does not fit the packed form.
bool PackIndex(int32_t row, int32_t column, int* packed) {
    // Worked out in 64 bits, where no pair of 32-bit inputs can overflow. Row 2, column 5 gives
    // 64005; row 67109, column 0 gives 2147488000, which is past INT32_MAX and is refused.
    int64_t p = static_cast<int64_t>(row) * kArrayRowStride + column;
    // INT32_MIN itself is refused too. On refusal packed is not written, so callers must not read
    // it after a false.
    if (p < INT32_MIN + 1 || p > INT32_MAX) return false;
    *packed = static_cast<int>(p);
    return true;
}

// (R mod |n|) with R made of two draws; n = 0 has only one answer.
int64_t RandomModulo(int64_t n) {
    // Both draws happen before n is looked at, so each call moves the generator on by two steps,
    // even when n is 0. Returning earlier would shift every later random number.
    uint32_t r1 = Random_Next();
    uint32_t r2 = Random_Next();
    // The mask keeps r below 2 to the power 63, with r1 as the low 32 bits, so the remainder
    // always fits a signed 64-bit value.
    uint64_t r = (static_cast<uint64_t>(r2 & 0x7FFFFFFF) << 32) + r1;
    // The magnitude is taken in unsigned arithmetic because negating the smallest int64_t would
    // overflow.
    uint64_t m = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    if (m == 0) return 0;
    int64_t v = static_cast<int64_t>(r % m);
    // The sign follows n: with r = 13, n = 5 gives 3 and n = -5 gives -3.
    return n < 0 ? -v : v;
}

// Shared by the radian and degree forms of arcsine and arccosine. The degree forms report under
// the same arcsin and arccos names.
void ArcFunction(VMValue& result, int argc, const VMValue* args, bool sine, bool degrees) {
    float x = AsFloat(ArgReal(argc, args, 0));
    // Written as a negated range so that NaN is refused as well. The test sees the narrowed value:
    // 1.00000001 rounds to 1 as a float and is accepted.
    if (!(x >= -1.0f && x <= 1.0f)) {
        ReportRuntimeError(sine ? "Error in function arcsin()." : "Error in function arccos().", false);
        return;
    }
    float r = AsFloat(sine ? std::asin(D(x)) : std::acos(D(x)));
    // The radian result is already a float here; it is converted in double precision and narrowed
    // again. arcsin of 1 comes out as 90.
    if (degrees) r = AsFloat(r * 180.0 / kPi);
    ReturnReal(result, Snap(r));
}

// All arguments are checked before any is compared, so a single non-real one anywhere reports an
// error and leaves result untouched. With no arguments nothing happens at all.
void MinMax(VMValue& result, int argc, const VMValue* args, bool wantMax) {
    if (argc < 1) return;
    for (int i = 0; i < argc; ++i) {
        if (args[i].kind != VALUE_REAL) {
            ReportRuntimeError(wantMax ? "Error max(): illegal argument; strings not permitted"
                                       : "Error min(): illegal argument; strings not permitted",
                               false);
            return;
        }
    }
    // Both comparisons below are strict and false for NaN, so a NaN in first place stays the
    // answer while a later one is passed over.
    double best = args[0].val;
    for (int i = 1; i < argc; ++i)
        if (wantMax ? args[i].val > best : args[i].val < best) best = args[i].val;
    ReturnReal(result, best);
}

// array_set and its 2D form: the write goes into the array argument 0 refers to, in place.
bool WriteElement(VMValue* args, int packed, const VMValue* value) {
    ScriptArray_SetElement(&args[0], value, packed);
    return true;
}

} // namespace

// ---- kinds ----------------------------------------------------------------------------------------

QV_BUILTIN(F_IsReal) { KindTest(result, argc, args, VALUE_REAL); }
QV_BUILTIN(F_IsString) { KindTest(result, argc, args, VALUE_STRING); }
QV_BUILTIN(F_IsArray) { KindTest(result, argc, args, VALUE_ARRAY); }
QV_BUILTIN(F_IsUndefined) { KindTest(result, argc, args, VALUE_UNDEFINED); }
QV_BUILTIN(F_IsInt32) { KindTest(result, argc, args, VALUE_INT32); }
QV_BUILTIN(F_IsInt64) { KindTest(result, argc, args, VALUE_INT64); }
QV_BUILTIN(F_IsPtr) { KindTest(result, argc, args, VALUE_PTR); }
QV_BUILTIN(F_IsVec) { KindTest(result, argc, args, VALUE_VEC); }
QV_BUILTIN(F_IsMatrix) { KindTest(result, argc, args, VALUE_MATRIX); }

// ---- arrays ---------------------------------------------------------------------------------------

QV_BUILTIN(F_ArrayLength1D) {
    // The row count is tested before rows[0] is read; a value that is not an array, or an array
    // without rows, leaves result as the caller set it.
    if (argc < 1 || !IsArrayWithData(args[0]) || args[0].arr->rowCount < 1) return;
    ReturnReal(result, args[0].arr->rows[0].length);
}

QV_BUILTIN(F_ArrayLength2D) {
    if (argc != 2 || !IsArrayWithData(args[0]) || args[1].kind != VALUE_REAL) return;
    int32_t row = Value_TruncInt32(args[1].val);
    // Both ends are tested because the row comes from the script. A row outside the array leaves
    // result unchanged and reports nothing.
    if (row >= 0 && row < args[0].arr->rowCount) ReturnReal(result, args[0].arr->rows[row].length);
}

QV_BUILTIN(F_ArrayHeight2D) {
    if (argc != 1 || !IsArrayWithData(args[0])) return;
    ReturnReal(result, args[0].arr->rowCount);
}

QV_BUILTIN(F_ArrayGet) {
    if (argc != 2 || !IsArrayWithData(args[0])) return;
    int packed = Code_GetArgInt32(args, 1);
    // The reader's answer for NaN and huge values is the no-index marker: not the whole array.
    if (packed != kNoArrayIndex) GetValueIndexed(&result, &args[0], packed);
}

QV_BUILTIN(F_ArraySet) {
    if (argc != 3 || !IsArrayWithData(args[0])) return;
    WriteElement(args, Code_GetArgInt32(args, 1), &args[2]);
}

QV_BUILTIN(F_ArraySetPre) {
    if (argc != 3 || !IsArrayWithData(args[0])) return;
    WriteElement(args, Code_GetArgInt32(args, 1), &args[2]);
    // The pre form answers with the new value, taken from the argument rather than read back from
    // the array.
    CopyValue(&result, &args[2]);
}

QV_BUILTIN(F_ArraySetPost) {
    if (argc < 3) return;
    // The post form answers with the element's old value, so the index is worked out once and used
    // for the read and then for the write.
    int packed = Code_GetArgInt32(args, 1);
    if (packed == kNoArrayIndex) return;
    // Not an array: the engine's fatal indexing error, and nothing is written.
    if (!GetValueIndexed(&result, &args[0], packed) && VMValue_Kind(args[0]) != VALUE_ARRAY) return;
    // Still reached when the read failed on a real array, so an element that could not be read can
    // be assigned.
    WriteElement(args, packed, &args[2]);
}

QV_BUILTIN(F_ArrayGet2D) {
    if (argc != 3 || !IsArrayWithData(args[0])) return;
    int packed;
    // packed holds nothing usable when PackIndex refuses, so the return has to come before the
    // read.
    if (!PackIndex(Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), &packed)) return;
    GetValueIndexed(&result, &args[0], packed);
}

QV_BUILTIN(F_ArraySet2D) {
    if (argc != 4 || !IsArrayWithData(args[0])) return;
    int packed;
    if (PackIndex(Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), &packed))
        WriteElement(args, packed, &args[3]);
}

QV_BUILTIN(F_ArraySet2DPre) {
    if (argc != 4 || !IsArrayWithData(args[0])) return;
    int packed;
    if (PackIndex(Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), &packed))
        WriteElement(args, packed, &args[3]);
    // Outside the index test: the assigned value is the answer even when the index was refused and
    // nothing was written.
    CopyValue(&result, &args[3]);
}

QV_BUILTIN(F_ArraySet2DPost) {
    if (argc != 4 || !IsArrayWithData(args[0])) return;
    int packed;
    if (!PackIndex(Code_GetArgInt32(args, 1), Code_GetArgInt32(args, 2), &packed)) return;
    // Must come before the write, which would otherwise replace the old value that this form
    // answers with.
    GetValueIndexed(&result, &args[0], packed);
    WriteElement(args, packed, &args[3]);
}

// ---- random numbers -------------------------------------------------------------------------------

QV_BUILTIN(F_Random) { ReturnReal(result, Random_Real(1.0) * ArgReal(argc, args, 0)); }

QV_BUILTIN(F_RandomRange) {
    double a = ArgReal(argc, args, 0), b = ArgReal(argc, args, 1);
    // The bounds may come in either order: for 10 and 4 the draw is scaled by 6 and moved up by 4.
    ReturnReal(result, Random_Real(1.0) * std::fabs(b - a) + std::min(a, b));
}

QV_BUILTIN(F_IRandom) {
    double x = ArgReal(argc, args, 0);
    // The step of one away from zero makes the bound itself reachable: 5 becomes modulo 6 and
    // gives 0 to 5, while -5 becomes -6 and gives -5 to 0.
    ReturnReal(result, static_cast<double>(RandomModulo(Value_TruncInt64(x >= 0 ? x + 1 : x - 1))));
}

QV_BUILTIN(F_IRandomRange) {
    double a = ArgReal(argc, args, 0), b = ArgReal(argc, args, 1);
    double lo = std::min(a, b), hi = std::max(a, b);
    int64_t base = Value_TruncInt64(lo);
    // The one added makes the upper bound inclusive: 2 and 5 give four values from base 2. The
    // span is taken before truncation, so 1.5 and 4.2 give 3 values from base 1, that is 1 to 3.
    int64_t n = Value_TruncInt64(hi - lo + 1);
    // Wraps instead of overflowing at the far ends of the 64-bit range.
    uint64_t sum = static_cast<uint64_t>(base) + static_cast<uint64_t>(RandomModulo(n));
    ReturnReal(result, static_cast<double>(static_cast<int64_t>(sum)));
}

QV_BUILTIN(F_RandomSetSeed) {
    // Only the low 32 bits of the whole number become the seed, so -1 seeds 4294967295 and
    // 4294967297 seeds 1.
    Random_SetSeed(static_cast<uint32_t>(Value_TruncInt64(ArgReal(argc, args, 0))));
}

QV_BUILTIN(F_RandomGetSeed) { ReturnReal(result, static_cast<double>(Random_GetSeed())); }

QV_BUILTIN(F_Randomize) {
    // The high-resolution clock's absolute reading: the engine's time plus the moment it started.
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    uint64_t t = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now).count());
    uint32_t lo = static_cast<uint32_t>(t), hi = static_cast<uint32_t>(t >> 32);
    // The last two terms together are lo with its 16-bit halves swapped, which brings the
    // fast-changing low bits into the upper half too. With hi = 0 and lo = 0x12345678 the seed is
    // 0x12345678 ^ 0x56781234 = 0x444C444C.
    uint32_t seed = (hi + lo) ^ ((lo >> 16) & 0xFFFF) ^ (lo << 16);
    Random_SetSeed(seed);
    // Answered as a signed number, so a seed of 0xFFFFFFFF shows as -1. Passing that number to
    // F_RandomSetSeed gives the same 32 bits again.
    ReturnReal(result, static_cast<int32_t>(seed));
}

QV_BUILTIN(F_Choose) {
    if (argc < 1) return;
    // The cap keeps the index inside args even if the draw should come out equal to argc.
    int i = std::min(static_cast<int>(Random_Int(argc)), argc - 1);
    CopyValue(&result, &args[i]);
}

// ---- rounding and elementary functions ------------------------------------------------------------

QV_BUILTIN(F_Abs) { ReturnReal(result, std::fabs(AsFloat(ArgReal(argc, args, 0)))); }
QV_BUILTIN(F_Round) { ReturnReal(result, ArgRound(argc, args, 0)); }
QV_BUILTIN(F_Floor) { ReturnReal(result, std::floor(ArgReal(argc, args, 0))); }
QV_BUILTIN(F_Ceil) { ReturnReal(result, std::ceil(ArgReal(argc, args, 0))); }

QV_BUILTIN(F_Sign) {
    double x = ArgReal(argc, args, 0);
    // NaN fails both comparisons and so answers -1.
    ReturnReal(result, x > 0 ? 1 : x == 0 ? 0 : -1);
}

QV_BUILTIN(F_Frac) {
    double x = ArgReal(argc, args, 0);
    // Truncation rather than floor keeps the sign of the argument: -2.25 gives -0.25.
    ReturnReal(result, x - std::trunc(x));
}

QV_BUILTIN(F_Sqrt) {
    double x = ArgReal(argc, args, 0);
    // The negated test catches NaN as well as negative numbers; result is left untouched in both
    // cases.
    if (!(x >= 0)) {
        ReportRuntimeError("Cannot apply sqrt to negative number.", false);
        return;
    }
    ReturnReal(result, std::sqrt(x));
}

QV_BUILTIN(F_Sqr) {
    double x = ArgReal(argc, args, 0);
    ReturnReal(result, x * x);
}

QV_BUILTIN(F_Exp) { ReturnReal(result, std::exp(ArgReal(argc, args, 0))); }
// The logarithms have no guard like that of F_Sqrt: zero gives minus infinity and a negative
// number gives NaN, with no error reported.
QV_BUILTIN(F_Ln) { ReturnReal(result, std::log(ArgReal(argc, args, 0))); }
QV_BUILTIN(F_Log2) { ReturnReal(result, std::log(ArgReal(argc, args, 0)) / std::log(2.0)); }
QV_BUILTIN(F_Log10) { ReturnReal(result, std::log10(ArgReal(argc, args, 0))); }
QV_BUILTIN(F_LogN) {
    // The base is argument 0 and the number is argument 1, so logn(2, 8) is log 8 / log 2, which
    // is 3.
    ReturnReal(result, std::log(ArgReal(argc, args, 1)) / std::log(ArgReal(argc, args, 0)));
}
QV_BUILTIN(F_Power) { ReturnReal(result, std::pow(ArgReal(argc, args, 0), ArgReal(argc, args, 1))); }
// Uses the family's single-precision kPi in double arithmetic, so the answer differs from a
// full-precision conversion after about seven digits.
QV_BUILTIN(F_DegToRad) { ReturnReal(result, ArgReal(argc, args, 0) * kPi / 180.0); }
QV_BUILTIN(F_RadToDeg) { ReturnReal(result, ArgReal(argc, args, 0) * 180.0 / kPi); }

// ---- trigonometry ---------------------------------------------------------------------------------

QV_BUILTIN(F_Sin) { ReturnReal(result, Snap(AsFloat(std::sin(D(AsFloat(ArgReal(argc, args, 0))))))); }
// Each function here narrows its argument, computes in double, narrows the result and only then
// snaps it. The order matters: snapping hides the residue that the rounded pi leaves, as in
// cos(pi/2).
QV_BUILTIN(F_Cos) { ReturnReal(result, Snap(AsFloat(std::cos(D(AsFloat(ArgReal(argc, args, 0))))))); }
QV_BUILTIN(F_Tan) { ReturnReal(result, Snap(AsFloat(std::tan(D(AsFloat(ArgReal(argc, args, 0))))))); }
QV_BUILTIN(F_ArcTan) { ReturnReal(result, Snap(AsFloat(std::atan(D(AsFloat(ArgReal(argc, args, 0))))))); }
// The vertical part is argument 0 and the horizontal part argument 1, the order of the C function.
QV_BUILTIN(F_ArcTan2) {
    ReturnReal(result, Snap(AsFloat(std::atan2(D(AsFloat(ArgReal(argc, args, 0))),
                                               D(AsFloat(ArgReal(argc, args, 1)))))));
}
QV_BUILTIN(F_ArcSin) { ArcFunction(result, argc, args, true, false); }
QV_BUILTIN(F_ArcCos) { ArcFunction(result, argc, args, false, false); }

namespace {
// Rounds twice, once for the degrees and once for the radians. F_LengthDirX and F_LengthDirY
// narrow only the radians, so the two ways can differ in the last digit.
float DegreesToRadians(double degrees) { return AsFloat(AsFloat(degrees) * kPi / 180.0); }
} // namespace

// For 180 the radians round to the float nearest pi, whose sine is about -0.00000009; Snap turns
// that into 0.
QV_BUILTIN(F_DSin) {
    ReturnReal(result, Snap(AsFloat(std::sin(D(DegreesToRadians(ArgReal(argc, args, 0)))))));
}
QV_BUILTIN(F_DCos) {
    ReturnReal(result, Snap(AsFloat(std::cos(D(DegreesToRadians(ArgReal(argc, args, 0)))))));
}
QV_BUILTIN(F_DTan) {
    ReturnReal(result, Snap(AsFloat(std::tan(D(DegreesToRadians(ArgReal(argc, args, 0)))))));
}
QV_BUILTIN(F_DArcSin) { ArcFunction(result, argc, args, true, true); }
QV_BUILTIN(F_DArcCos) { ArcFunction(result, argc, args, false, true); }
QV_BUILTIN(F_DArcTan) {
    // The arctangent is narrowed before the conversion to degrees and again after it, the same
    // steps as in F_DArcTan2.
    ReturnReal(result, Snap(AsFloat(AsFloat(std::atan(D(AsFloat(ArgReal(argc, args, 0))))) * 180.0 / kPi)));
}
QV_BUILTIN(F_DArcTan2) {
    float r = AsFloat(std::atan2(D(AsFloat(ArgReal(argc, args, 0))), D(AsFloat(ArgReal(argc, args, 1)))));
    ReturnReal(result, Snap(AsFloat(r * 180.0 / kPi)));
}

// ---- statistics -----------------------------------------------------------------------------------

QV_BUILTIN(F_Min) { MinMax(result, argc, args, false); }
QV_BUILTIN(F_Max) { MinMax(result, argc, args, true); }

QV_BUILTIN(F_Mean) {
    if (argc < 1) return;
    double sum = 0;
    // Arguments pass through ValueAsReal with no check of their kind, unlike in MinMax.
    for (int i = 0; i < argc; ++i) sum += ValueAsReal(args[i]);
    ReturnReal(result, sum / argc);
}

QV_BUILTIN(F_Median) {
    if (argc < 1) return;
    std::vector<double> values;
    for (int i = 0; i < argc; ++i) values.push_back(ValueAsReal(args[i]));
    // NaN has no place in an ordering: it sorts after every number so the sort stays well defined.
    std::sort(values.begin(), values.end(), [](double a, double b) {
        if (std::isnan(a)) return false;
        return std::isnan(b) || a < b;
    });
    // With an even count this takes the upper of the two middle values and does not average them:
    // 1, 2, 3, 4 reads index 2 and gives 3.
    ReturnReal(result, values[static_cast<size_t>(argc) / 2]);
}

QV_BUILTIN(F_Clamp) {
    if (argc < 3) return;
    double x = ValueAsReal(args[0]), lo = ValueAsReal(args[1]), hi = ValueAsReal(args[2]);
    // The lower bound is applied first, so the upper one wins when they are crossed: clamp(5, 10,
    // 3) goes from 5 to 10 and then to 3. NaN passes through unchanged.
    if (x < lo) x = lo;
    if (hi < x) x = hi;
    ReturnReal(result, x);
}

QV_BUILTIN(F_Lerp) {
    if (argc != 3) return;
    double a = ValueAsReal(args[0]), b = ValueAsReal(args[1]), t = ValueAsReal(args[2]);
    // t is not limited to 0 to 1, so it also extrapolates: lerp(10, 20, 1.5) gives 25.
    ReturnReal(result, (b - a) * t + a);
}

// ---- geometry -------------------------------------------------------------------------------------

QV_BUILTIN(F_PointDistance) {
    // Coordinates are narrowed to float first, but the subtraction is done in double. The
    // arguments run x1, y1, x2, y2.
    double dx = static_cast<double>(AsFloat(ArgReal(argc, args, 2))) - AsFloat(ArgReal(argc, args, 0));
    double dy = static_cast<double>(AsFloat(ArgReal(argc, args, 3))) - AsFloat(ArgReal(argc, args, 1));
    // The sum of squares is narrowed before the root, which then runs in single precision.
    // Differences of 3 and 4 give 25 and then 5.
    ReturnReal(result, AsFloat(std::sqrt(AsFloat(dx * dx + dy * dy))));
}

QV_BUILTIN(F_PointDistance3D) {
    double dx = static_cast<double>(AsFloat(ArgReal(argc, args, 3))) - AsFloat(ArgReal(argc, args, 0));
    double dy = static_cast<double>(AsFloat(ArgReal(argc, args, 4))) - AsFloat(ArgReal(argc, args, 1));
    double dz = static_cast<double>(AsFloat(ArgReal(argc, args, 5))) - AsFloat(ArgReal(argc, args, 2));
    ReturnReal(result, AsFloat(std::sqrt(AsFloat(dx * dx + dy * dy + dz * dz))));
}

QV_BUILTIN(F_DotProduct) {
    // Stays in double throughout, unlike the normalised form. Arguments 1, 2, 3, 4 are the vectors
    // (1, 2) and (3, 4) and give 1 * 3 + 2 * 4 = 11.
    double r =
        ArgReal(argc, args, 0) * ArgReal(argc, args, 2) + ArgReal(argc, args, 1) * ArgReal(argc, args, 3);
    ReturnReal(result, r);
}

QV_BUILTIN(F_DotProduct3D) {
    // The first vector is arguments 0 to 2 and the second is arguments 3 to 5.
    double r = ArgReal(argc, args, 0) * ArgReal(argc, args, 3) +
               ArgReal(argc, args, 1) * ArgReal(argc, args, 4) +
               ArgReal(argc, args, 2) * ArgReal(argc, args, 5);
    ReturnReal(result, r);
}

namespace {
// Zero-length vectors give the IEEE infinity or NaN of the division, as the unguarded form does.
double NormalisedDot(int argc, const VMValue* args, int dims) {
    float a[3] = {}, b[3] = {};
    for (int i = 0; i < dims; ++i) {
        a[i] = AsFloat(ArgReal(argc, args, i));
        // The second vector starts right after the first, so its offset is the number of
        // dimensions: 2 or 3.
        b[i] = AsFloat(ArgReal(argc, args, dims + i));
    }
    // The sums are kept as floats, so the rounding happens at each step and not only at the end.
    float dot = 0, la = 0, lb = 0;
    for (int i = 0; i < dims; ++i) {
        dot += a[i] * b[i];
        la += a[i] * a[i];
        lb += b[i] * b[i];
    }
    // Divides by the product of the lengths: (3, 4) with itself gives 25 / (5 * 5) = 1.
    return AsFloat(dot / (std::sqrt(la) * std::sqrt(lb)));
}
} // namespace

QV_BUILTIN(F_DotProductNormalised) { ReturnReal(result, NormalisedDot(argc, args, 2)); }
QV_BUILTIN(F_DotProduct3DNormalised) { ReturnReal(result, NormalisedDot(argc, args, 3)); }

QV_BUILTIN(F_PointDirection) {
    float dx =
        AsFloat(static_cast<double>(AsFloat(ArgReal(argc, args, 2))) - AsFloat(ArgReal(argc, args, 0)));
    float dy =
        AsFloat(static_cast<double>(AsFloat(ArgReal(argc, args, 3))) - AsFloat(ArgReal(argc, args, 1)));
    // Vertical directions are answered exactly, without going through the rounded pi. Y grows
    // downwards, so a target below is 270 and one above is 90; two equal points give 0.
    if (dx == 0) {
        ReturnReal(result, dy > 0 ? 270 : dy < 0 ? 90 : 0);
        return;
    }
    float a = AsFloat(std::atan2(D(dy), D(dx)) * 180.0 / kPi);
    // The angle is turned round because y grows downwards: dx = 1, dy = -1 makes a = -45 and
    // answers 45, while dx = 1, dy = 1 makes a = 45 and answers 315.
    ReturnReal(result, a <= 0 ? -a : AsFloat(360.0 - a));
}

QV_BUILTIN(F_LengthDirX) {
    double length = ArgReal(argc, args, 0);
    float c = AsFloat(std::cos(D(AsFloat(ArgReal(argc, args, 1) * kPi / 180.0))));
    // The cosine is a float but the length stays a double until the product is narrowed; SnapWhole
    // then removes the small residue left by angles such as 90.
    ReturnReal(result, SnapWhole(AsFloat(c * length)));
}

QV_BUILTIN(F_LengthDirY) {
    double length = ArgReal(argc, args, 0);
    float s = AsFloat(std::sin(D(AsFloat(ArgReal(argc, args, 1) * kPi / 180.0))));
    // Negated because y grows downwards: length 10 at 90 degrees gives -10.
    ReturnReal(result, SnapWhole(-AsFloat(s * length)));
}

QV_BUILTIN(F_MathSetEpsilon) {
    if (argc != 1 || args[0].kind != VALUE_REAL) return;
    double e = args[0].val;
    // Zero is accepted and 1 is not; the negated form refuses NaN too. After the error the old
    // epsilon stays in force.
    if (!(e >= 0 && e < 1)) {
        ReportRuntimeError("math_set_epsilon :: value should be between 0 and 1", true);
        return;
    }
    // This is a global, so the new value holds for later users of it until another call changes
    // it.
    g_ValueEpsilon = e;
}

QV_BUILTIN(F_AngleDifference) {
    if (argc != 2 || args[0].kind != VALUE_REAL || args[1].kind != VALUE_REAL) {
        ReportRuntimeError("angle_difference: illegal argument or argument count", true);
        return;
    }
    // Yields the signed shortest turn from the second angle to the first. For 350 and 10 the
    // difference 340 plus 540 is 880, modulo 360 is 160, and less 180 is -20.
    float d = AsFloat(std::fmod(AsFloat(AsFloat(args[0].val) - AsFloat(args[1].val)), 360.0f));
    // The first remainder lies between -360 and 360, so adding 540 makes it positive and this
    // remainder cannot be negative. The answer runs from -180 up to but not including 180: a
    // difference of exactly 180 gives -180.
    d = AsFloat(std::fmod(AsFloat(d + 540.0f), 360.0f));
    ReturnReal(result, AsFloat(d - 180.0f));
}

namespace {

// Each row holds the script name, the argument count and the routine; -1 marks routines that go by
// argc and take a varying number. One routine may serve several names, as F_Min does for min and
// min3, so a change to it reaches all of them.
constexpr BuiltinEntry kMathFunctions[] = {
    {"is_real", 1, F_IsReal},
    {"is_string", 1, F_IsString},
    {"is_array", 1, F_IsArray},
    {"is_undefined", 1, F_IsUndefined},
    {"is_int32", 1, F_IsInt32},
    {"is_int64", 1, F_IsInt64},
    {"is_ptr", 1, F_IsPtr},
    {"is_vec3", 1, F_IsVec},
    {"is_vec4", 1, F_IsVec},
    {"is_matrix", 1, F_IsMatrix},
    {"array_length_1d", 1, F_ArrayLength1D},
    {"array_length_2d", 2, F_ArrayLength2D},
    {"array_height_2d", 1, F_ArrayHeight2D},
    {"array_get", 2, F_ArrayGet},
    {"array_set", 3, F_ArraySet},
    {"array_set_pre", 3, F_ArraySetPre},
    {"array_set_post", 3, F_ArraySetPost},
    {"array_get_2D", 3, F_ArrayGet2D},
    {"array_set_2D", 4, F_ArraySet2D},
    {"array_set_2D_pre", 4, F_ArraySet2DPre},
    {"array_set_2D_post", 4, F_ArraySet2DPost},
    {"random", 1, F_Random},
    {"random_range", 2, F_RandomRange},
    {"irandom", 1, F_IRandom},
    {"irandom_range", 2, F_IRandomRange},
    {"random_set_seed", 1, F_RandomSetSeed},
    {"random_get_seed", 0, F_RandomGetSeed},
    {"randomize", 0, F_Randomize},
    {"abs", 1, F_Abs},
    {"round", 1, F_Round},
    {"floor", 1, F_Floor},
    {"ceil", 1, F_Ceil},
    {"sign", 1, F_Sign},
    {"frac", 1, F_Frac},
    {"sqrt", 1, F_Sqrt},
    {"sqr", 1, F_Sqr},
    {"exp", 1, F_Exp},
    {"ln", 1, F_Ln},
    {"log2", 1, F_Log2},
    {"log10", 1, F_Log10},
    {"sin", 1, F_Sin},
    {"cos", 1, F_Cos},
    {"tan", 1, F_Tan},
    {"arcsin", 1, F_ArcSin},
    {"arccos", 1, F_ArcCos},
    {"arctan", 1, F_ArcTan},
    {"arctan2", 2, F_ArcTan2},
    {"dsin", 1, F_DSin},
    {"dcos", 1, F_DCos},
    {"dtan", 1, F_DTan},
    {"darcsin", 1, F_DArcSin},
    {"darccos", 1, F_DArcCos},
    {"darctan", 1, F_DArcTan},
    {"darctan2", 2, F_DArcTan2},
    {"degtorad", 1, F_DegToRad},
    {"radtodeg", 1, F_RadToDeg},
    {"power", 2, F_Power},
    {"logn", 2, F_LogN},
    {"min", -1, F_Min},
    {"max", -1, F_Max},
    {"min3", 3, F_Min},
    {"max3", 3, F_Max},
    {"mean", -1, F_Mean},
    {"median", -1, F_Median},
    {"choose", -1, F_Choose},
    {"clamp", 3, F_Clamp},
    {"lerp", 3, F_Lerp},
    {"real", 1, F_Real},
    {"string", 1, F_String},
    {"string_format", 3, F_StringFormat},
    {"chr", 1, F_Chr},
    {"ansi_char", 1, F_AnsiChar},
    {"ord", 1, F_Ord},
    {"string_length", 1, F_StringLength},
    {"string_pos", 2, F_StringPos},
    {"string_copy", 3, F_StringCopy},
    {"string_char_at", 2, F_StringCharAt},
    {"string_ord_at", 2, F_StringOrdAt},
    {"string_byte_length", 1, F_StringByteLength},
    {"string_byte_at", 2, F_StringByteAt},
    {"string_set_byte_at", 3, F_StringSetByteAt},
    {"string_delete", 3, F_StringDelete},
    {"string_insert", 3, F_StringInsert},
    {"string_lower", 1, F_StringLower},
    {"string_upper", 1, F_StringUpper},
    {"string_repeat", 2, F_StringRepeat},
    {"string_letters", 1, F_StringLetters},
    {"string_digits", 1, F_StringDigits},
    {"string_lettersdigits", 1, F_StringLettersDigits},
    {"string_replace", 3, F_StringReplace},
    {"string_replace_all", 3, F_StringReplaceAll},
    {"string_count", 2, F_StringCount},
    {"point_distance", 4, F_PointDistance},
    {"point_direction", 4, F_PointDirection},
    {"lengthdir_x", 2, F_LengthDirX},
    {"lengthdir_y", 2, F_LengthDirY},
    {"point_distance_3d", 6, F_PointDistance3D},
    {"dot_product", 4, F_DotProduct},
    {"dot_product_normalised", 4, F_DotProductNormalised},
    {"dot_product_3d", 6, F_DotProduct3D},
    {"dot_product_3d_normalised", 6, F_DotProduct3DNormalised},
    {"math_set_epsilon", 1, F_MathSetEpsilon},
    {"angle_difference", 2, F_AngleDifference},
};

} // namespace

// Registers the whole table, then attaches extra properties to single routines. These go by
// function pointer and not by name, so they cover every name bound to the same routine. A routine
// added to the read-only list must change nothing and report nothing.
void InitMathFunctions() {
    RegisterFamily<kMathFunctions>();
    // The measuring and reading members look at their arguments and nothing else; so do the members
    // that make a new text from theirs and never report.
    for (BuiltinFn fn : {F_StringLength, F_StringByteLength, F_StringCharAt, F_StringOrdAt, F_StringByteAt,
                         F_StringPos, F_StringCount, F_Ord, F_StringInsert, F_StringDelete, F_StringLower,
                         F_StringUpper, F_StringLetters, F_StringDigits, F_StringLettersDigits,
                         F_StringReplace, F_StringReplaceAll})
        Builtin_MarkReadOnly(fn);
    // Pairs the built-in with a function that makes the same text in the caller's scratch buffer,
    // so the two must keep giving the same answer.
    Builtin_SetTextView(F_StringCharAt, StringCharAtText);
    // The number view covers string arguments only; for other kinds it returns false and
    // F_StringLength has to do the work.
    Builtin_SetNumberView(F_StringLength, StringLengthNumber);
}
