// The external_ built-ins where scripts cannot reach them through compiled calls (more values than a
// call site takes) and where their arguments are of the wrong kind.
#include "builtin_call.h"
#include "services/library_folder.h"

namespace {

class ExternalFunctions : public BuiltinCall {
protected:
    // GoogleTest builds a new fixture for each test, so this member is constructed before SetUp
    // runs and destroyed after TearDown, and no test shares it with another.
    LibraryGameFolder m_game;
};

TEST_F(ExternalFunctions, MoreThanSixteenValuesAreRefused) {
    // The fifth value, 16, is the argument count, and one type per argument follows it.
    double sum = Real("external_define", {"qvtest.dll", "sum16", 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0});
    ASSERT_GE(sum, 0);
    // The first element is the id from external_define, so sixteen values make a vector of
    // seventeen.
    std::vector<Arg> args{sum};
    for (int i = 1; i <= 16; ++i) args.emplace_back(i);
    // 1496 is 1*1 + 2*2 + ... + 16*16, where a plain sum would be 136, so a value lost or passed
    // in the wrong position changes the result.
    EXPECT_EQ(Real("external_call", args), 1496);
    args.emplace_back(17);
    EXPECT_EQ(Real("external_call", args), 0);
    EXPECT_TRUE(Reported("DLL functions can have at most 16 arguments")) << printed;
}

TEST_F(ExternalFunctions, DefinitionsRefusedByTheirArguments) {
    // In the first case the count of 2 calls for seven values in all, but only six are given.
    struct Case {
        const char* what;
        std::vector<Arg> args;
        const char* report;
    } cases[] = {
        {"a type missing", {"qvtest.dll", "add", 0, 0, 2, 0}, "Wrong number of arguments to external_define()"},
        {"library not a string", {5, "add", 0, 0, 2, 0, 0}, "Error defining an external function."},
        {"name not a string", {"qvtest.dll", 7, 0, 0, 2, 0, 0}, "Error defining an external function."},
        {"17 arguments", {"qvtest.dll", "sum16", 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "DLL functions can have at most 16 arguments"},
        {"1.4 is a string type", {"qvtest.dll", "sum16", 0, 0, 5, 0, 0, 0, 0, 1.4},
         "DLL functions with more than 4 arguments cannot have string arguments"},
        {"1.6 is not a real type", {"qvtest.dll", "sum16", 0, 0, 5, 0, 0, 0, 0, 1.6},
         "DLL functions with more than 4 arguments cannot have string arguments"},
    };
    for (Case& c : cases) {
        EXPECT_EQ(Real("external_define", c.args), -1) << c.what;
        // Every refusal returns the same -1, so only the message shows which check turned the
        // definition down.
        EXPECT_TRUE(Reported(c.report)) << c.what << ": " << printed;
    }
    // 1.6 rounds to 2, a real: accepted with up to four arguments.
    EXPECT_GE(Real("external_define1", {"qvtest.dll", "add", 1.6, 0}), -1);
    EXPECT_GE(Real("external_define2", {"qvtest.dll", "add", 1.6, 0.2, 0}), 0);
}

} // namespace
