// The numeric, random, kind and array members through the built-in table.
#include <cmath>
#include <limits>

#include "builtin_call.h"

namespace {

// Calls the numeric, random, kind and array built-ins by name and compares their answers, mostly
// for exact equality. Functions without state run from tables, one row per call. The epsilon, the
// random sequence and the array error flag are state shared between calls, so in those tests the
// order of the lines matters. Array tests build one value, give a call its own reference to it,
// then inspect the array directly to see what was written.
struct RealCase {
    const char* name;
    std::vector<Arg> args;
    double expected;
};

class MathFunctions : public BuiltinCall {
protected:
    // A two-row array {1, 2, 3} / {4, 5}; the caller frees it.
    static VMValue MakeArray() {
        VMValue a{};
        a.kind = VALUE_ARRAY;
        // The last 0 only fills the rectangle: the loop stops after two columns in row 1, so that
        // row has length 2.
        double items[2][3] = {{1, 2, 3}, {4, 5, 0}};
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < (r == 0 ? 3 : 2); ++c) {
                VMValue v = MakeReal(items[r][c]);
                // The index packs row and column into one number, row * stride + column. The value
                // starts as an array without rows, and storing elements creates them.
                ScriptArray_SetElement(&a, &v, r * kArrayRowStride + c);
            }
        return a;
    }
    // Another reference to the same array, for a call to release.
    static VMValue Shared(const VMValue& a) {
        // The copy refers to the same rows, so what array_set writes through it can be read back
        // from the caller's value. The call uses up this reference and leaves the caller's own
        // intact.
        VMValue copy{};
        CopyValue(&copy, &a);
        return copy;
    }
};

TEST_F(MathFunctions, Numbers) {
    // This is pi rounded to single precision. Its true sine is about -0.00000009, yet the sin row
    // expects exactly 0.
    const double pi = 3.1415927410125732;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halves round to the even neighbour (2.5 to 2, 3.5 to 4), and 3e9, too large for 32 bits,
    // gives the lowest 32-bit integer. The abs result is 0.1 in single precision. For the same
    // reason arcsin accepts 1.00000001, which becomes 1. With y pointing down, (1, -1) lies at 45
    // degrees. angle_difference wraps: 10 - 350 = -340, plus 360 is 20. The median of an even
    // count is the upper of the middle two, here 3.
    std::vector<RealCase> cases = {
        {"round", {2.5}, 2},
        {"round", {3.5}, 4},
        {"round", {-2.5}, -2},
        {"round", {-0.5}, 0},
        {"round", {3e9}, -2147483648.0},
        {"floor", {-1.5}, -2},
        {"ceil", {-1.5}, -1},
        {"frac", {-1.25}, -0.25},
        {"sign", {-3}, -1},
        {"sign", {0}, 0},
        {"sign", {nan}, -1},
        {"abs", {-0.1}, 0.10000000149011612},
        {"clamp", {5, 0, 3}, 3},
        {"clamp", {-1, 0, 3}, 0},
        {"clamp", {1, 0, 3}, 1},
        {"lerp", {2, 4, 0.5}, 3},
        {"lerp", {2, 4}, 0},
        {"sin", {pi}, 0},
        {"dsin", {30}, 0.5},
        {"dcos", {90}, 0},
        {"darcsin", {1}, 90},
        {"arcsin", {1.00000001}, static_cast<float>(pi / 2)},
        {"point_direction", {0, 0, 1, -1}, 45},
        {"point_direction", {0, 0, 0, 5}, 270},
        {"point_direction", {3, 3, 3, 3}, 0},
        {"point_direction", {0, 0, -2, 0}, 180},
        {"point_distance", {0, 0, 3, 4}, 5},
        {"lengthdir_x", {10, 90}, 0},
        {"lengthdir_y", {10, 90}, -10},
        {"angle_difference", {10, 350}, 20},
        {"angle_difference", {350, 10}, -20},
        {"median", {3, 1, 2}, 2},
        {"median", {1, 2, 3, 4}, 3},
        {"mean", {}, 0},
        {"mean", {1, 2, 6}, 3},
        {"max", {1, 5, 3}, 5},
        {"min3", {4, 2, 3}, 2},
        {"logn", {2, 8}, 3},
        {"irandom", {0}, 0},
        {"irandom_range", {5, 5}, 5},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Real(cases[i].name, cases[i].args), cases[i].expected) << "case " << i;
    // Kept out of the table because NaN equals nothing, itself included, so the equality check
    // there could not pass.
    EXPECT_TRUE(std::isnan(Real("min", {nan, 1})));
}

TEST_F(MathFunctions, DomainErrorsReportAndGiveZero) {
    // 1.0000001 is far enough from 1 to stay above it in single precision, unlike the 1.00000001
    // accepted in the number table. darccos reports under the name arccos.
    struct {
        const char* name;
        std::vector<Arg> args;
        const char* message;
    } cases[] = {
        {"sqrt", {-1}, "Cannot apply sqrt to negative number."},
        {"arcsin", {1.0000001}, "Error in function arcsin()."},
        {"darccos", {-2}, "Error in function arccos()."},
        {"min", {1, "a"}, "Error min(): illegal argument; strings not permitted"},
        {"max", {"a"}, "Error max(): illegal argument; strings not permitted"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Real(c.name, c.args), 0) << c.name;
        EXPECT_TRUE(Reported(c.message)) << c.name << ": " << printed;
    }
    // angle_difference with anything but two reals stops the game.
    EXPECT_EQ(Real("angle_difference", {10, "x"}), 0);
    EXPECT_TRUE(Reported("angle_difference: illegal argument or argument count")) << printed;
    EXPECT_TRUE(g_ErrorsStopped);
}

TEST_F(MathFunctions, EpsilonIsSetOnlyInRange) {
    // The epsilon is global, so it is put back at the end; otherwise later tests would run with
    // 0.25.
    double saved = g_ValueEpsilon;
    Call("math_set_epsilon", {0.25});
    EXPECT_EQ(g_ValueEpsilon, 0.25);
    Call("math_set_epsilon", {"0.5"}); // not a real: nothing
    EXPECT_EQ(g_ValueEpsilon, 0.25);
    // 1 itself is refused with a message, whereas the string before it was ignored; both leave
    // 0.25 in place.
    Call("math_set_epsilon", {1});
    EXPECT_TRUE(Reported("math_set_epsilon :: value should be between 0 and 1"));
    EXPECT_EQ(g_ValueEpsilon, 0.25);
    g_ValueEpsilon = saved;
}

// Golden values from an independent model of the generator, seeded with 42.
TEST_F(MathFunctions, SeededSequenceIsTheSameOnEveryRun) {
    // The second pass shows that seeding resets the generator completely. Every draw moves it on,
    // so adding, removing or reordering a call here changes the values expected after it.
    for (int run = 0; run < 2; ++run) {
        Call("random_set_seed", {42});
        EXPECT_EQ(Real("random_get_seed"), 42);
        for (double expected : {55, 52, 95, 26, 30}) EXPECT_EQ(Real("irandom", {100}), expected);
        // The bounds may come in reverse: 3 and 1 still give a number between 1 and 3.
        EXPECT_DOUBLE_EQ(Real("random_range", {3, 1}), 1.1870365208014846);
        for (double expected : {10, 40, 40}) EXPECT_EQ(Real("choose", {10, 20, 30, 40}), expected);
        EXPECT_EQ(Real("irandom", {-5}), -3);
        EXPECT_EQ(Real("irandom_range", {5, 10}), 8);
        EXPECT_DOUBLE_EQ(Real("random", {10}), 5.205089703667909);
    }
    Call("random_set_seed", {-1});
    // The seed is kept as 32 bits, so -1 reads back as 2^32 - 1.
    EXPECT_EQ(Real("random_get_seed"), 4294967295.0);
    // randomize answers its seed as a signed number; random_get_seed reads it unsigned.
    double seed = Real("randomize");
    // Adding 2^32 turns a negative answer into its unsigned reading; a seed of -1 would become
    // 4294967295.
    EXPECT_EQ(Real("random_get_seed"), seed < 0 ? seed + 4294967296.0 : seed);
    EXPECT_EQ(Text("choose", {"only"}), "only");
    EXPECT_EQ(Real("choose"), 0);
}

TEST_F(MathFunctions, KindTestsCompareTheWholeKindWord) {
    VMValue handle = MakeReal(3);
    // The value is still the number 3, but the extra flag makes its kind word differ from that of
    // a plain real, so is_real answers 0.
    handle.kind |= DsListFlag;
    EXPECT_EQ(Real("is_real", {1.5}), 1);
    EXPECT_EQ(Real("is_real", {handle}), 0);
    EXPECT_EQ(Real("is_string", {"a"}), 1);
    EXPECT_EQ(Real("is_undefined", {MakeUndefined()}), 1);
    EXPECT_EQ(Real("is_vec3", {1}), 0);
}

TEST_F(MathFunctions, ArrayLengthsOnEveryKind) {
    VMValue a = MakeArray();
    VMValue empty{};
    empty.kind = VALUE_ARRAY; // an array value without rows
    EXPECT_EQ(Real("array_length_1d", {Shared(a)}), 3);
    EXPECT_EQ(Real("array_length_1d", {empty}), 0);
    EXPECT_EQ(Real("array_length_1d", {4}), 0);
    EXPECT_EQ(Real("array_length_1d", {"abc"}), 0);
    EXPECT_EQ(Real("array_length_1d", {MakeUndefined()}), 0);
    EXPECT_EQ(Real("array_length_2d", {Shared(a), 1}), 2);
    EXPECT_EQ(Real("array_length_2d", {Shared(a), 1.9}), 2); // the row truncates
    EXPECT_EQ(Real("array_length_2d", {Shared(a), -1}), 0);
    EXPECT_EQ(Real("array_length_2d", {Shared(a), 2}), 0);
    EXPECT_EQ(Real("array_length_2d", {Shared(a), "1"}), 0);
    EXPECT_EQ(Real("array_height_2d", {Shared(a)}), 2);
    EXPECT_EQ(Real("array_height_2d", {7}), 0);
    FreeValue(&a);
}

TEST_F(MathFunctions, ArrayAccessWritesInPlace) {
    VMValue a = MakeArray();
    EXPECT_EQ(Real("array_get", {Shared(a), 2}), 3);
    EXPECT_EQ(Real("array_get", {Shared(a), 32001}), 5); // packed: row 1, column 1
    // Row 0 has three elements, so index 9 is outside it: the answer is 0 and the error flag is
    // raised.
    EXPECT_EQ(Real("array_get", {Shared(a), 9}), 0);
    EXPECT_TRUE(g_ArrayError.raised);
    // Cleared by hand so that the error just provoked does not stay pending for the calls below.
    g_ArrayError = {};
    EXPECT_EQ(Real("array_set", {Shared(a), 1, 20}), 0);
    EXPECT_EQ(a.arr->rows[0].items[1].val, 20);
    // The pre form answers the value just stored, the post form the one it replaced: the next call
    // stores 7 and still gives back "x".
    EXPECT_EQ(Text("array_set_pre", {Shared(a), 0, "x"}), "x");
    EXPECT_EQ(Text("array_set_post", {Shared(a), 0, 7}), "x");
    EXPECT_EQ(a.arr->rows[0].items[0].val, 7);
    EXPECT_EQ(Real("array_get_2D", {Shared(a), 1, 0}), 4);
    // Row 1 holds two elements, so writing column 2 extends it to three.
    EXPECT_EQ(Real("array_set_2D", {Shared(a), 1, 2, 6}), 0);
    EXPECT_EQ(a.arr->rows[1].length, 3);
    EXPECT_EQ(Real("array_set_2D_post", {Shared(a), 1, 2, 8}), 6);
    EXPECT_EQ(Real("array_get_2D", {Shared(a), 1, 2}), 8);
    // Rows beyond the packed range are out of range, not a wrapped index.
    EXPECT_EQ(Real("array_get_2D", {Shared(a), 70000, 0}), 0);
    // With 32000 places per row, row 70000 would start at 2,240,000,000, beyond a signed 32-bit
    // index. The write is dropped and no row is added.
    EXPECT_EQ(Real("array_set_2D", {Shared(a), 70000, 0, 1}), 0);
    EXPECT_EQ(a.arr->rowCount, 2);
    // Wrong counts do nothing.
    EXPECT_EQ(Real("array_get", {Shared(a)}), 0);
    EXPECT_EQ(Real("array_set", {Shared(a), 0}), 0);
    // Still the 7 stored by the post form: the array_set call without a value wrote nothing.
    EXPECT_EQ(a.arr->rows[0].items[0].val, 7);
    // Releases the test's own reference; the shared ones went with their calls.
    FreeValue(&a);
}

} // namespace
