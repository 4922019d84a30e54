/*
 * Checks the table of built-in functions against a list kept with the tests, then tries some of
 * the functions through their rows. Registration fills global tables, so the fixture empties them
 * around each test and Register fills them again while capturing the log. Scripts refer to
 * functions by row, so order and argument counts matter as much as names. The last test covers the
 * argument check that built-ins share, which needs no registration.
 */
#include <gtest/gtest.h>
#include "test_paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bindings/check_args.h"
#include "bindings/family.h"
#include "bindings/registry.h"
#include "builtin_table.h"
#include "foundation/command_line.h"
#include "script/builtins.h"
#include "script/error.h"
#include "test_support.h"

namespace {

std::vector<TableRow> ReadTable() { return ReadBuiltinTable(); }

// Reads the live registry back in the same form as the stored table, so that the two can be
// compared row by row.
std::vector<TableRow> Registered() {
    std::vector<TableRow> rows;
    for (int i = 0; i < Builtin_Count(); ++i)
        rows.push_back({Builtin_Row(i)->name, Builtin_Row(i)->argCount, i});
    return rows;
}

// Resets before and after each test, so that Steam mode or a recorded error does not carry over
// even when a test stops early.
class Registry : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        Code_Function_Free();
        Error_Reset();
        g_CommandLine.steamMode = false;
        g_CommandLine.errorDisplay = 0; // reports go to the console only
    }
    static std::string Register() {
        return CaptureStdout([] { InitQVLFunctions(); });
    }
};

TEST_F(Registry, EveryNameIsRegisteredInItsRowWithItsArgumentCount) {
    Register();
    std::vector<TableRow> registered = Registered();
    // QV_WRITE_BUILTIN_TABLE=<file> writes the registration in the table's form.
    if (const char* path = std::getenv("QV_WRITE_BUILTIN_TABLE")) {
        std::ofstream out(path);
        out << "# Every built-in function as registered outside Steam mode: name, declared argument count, "
               "row.\n";
        for (const TableRow& r : registered) out << r.name << ' ' << r.argCount << ' ' << r.row << '\n';
    }
    std::vector<TableRow> expected = ReadTable();
    // Guards against a table that was not found or only partly read: two empty lists would
    // otherwise compare as equal.
    ASSERT_EQ(expected.size(), 2008u);
    ASSERT_EQ(registered.size(), expected.size());
    // Stops at the first difference, because one row added or missing shifts all later rows and
    // would flood the output.
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(registered[i], expected[i]) << "row " << i;

    // The first of the two rows of a name registered twice is the one found.
    int id = -1;
    ASSERT_TRUE(FindFunction("device_mouse_x_to_gui", &id));
    // The argument count tells which of the two rows was found.
    EXPECT_EQ(Code_Function_GetArgCount(id), 1);

    // A second registration in the same process gives the same rows.
    Register();
    EXPECT_EQ(Registered(), registered);
}

TEST_F(Registry, SteamModeLeavesOutTheNativeCallNames) {
    g_CommandLine.steamMode = true;
    Register();
    std::vector<TableRow> expected;
    // Matches on the prefix alone. That takes out 21 names, which leaves 1,987 rows.
    for (const TableRow& r : ReadTable())
        if (r.name.rfind("external_", 0) != 0) expected.push_back(r);
    ASSERT_EQ(expected.size(), 2008u - 21u);
    std::vector<TableRow> registered = Registered();
    ASSERT_EQ(registered.size(), expected.size());
    // Only names and counts are compared, since the rows after a name left out move up and no
    // longer have the numbers in the table.
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(registered[i].name, expected[i].name);
        EXPECT_EQ(registered[i].argCount, expected[i].argCount);
    }
}

TEST_F(Registry, EachStepIsLoggedInOrder) {
    // The gamepad step creates the four pads, each logging where its values live.
    std::string log, all = Register();
    int pads = 0;
    // Splits the log into lines with their line ends kept. The pad lines contain addresses that
    // differ from run to run, so they are counted, and the rest can be compared word for word.
    for (size_t at = 0, end; at < all.size(); at = end + 1) {
        end = all.find('\n', at);
        // A last line without a line end is still taken, and the loop ends after it.
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(at, end - at + 1);
        if (line.rfind("GAMEPAD: 4 axis values (last) at 0x", 0) == 0) ++pads;
        else log += line;
    }
    EXPECT_EQ(pads, 4);
    EXPECT_EQ(log,
              "HighScore..\nGame..\nMath..\nGraphic..\nAction..\nFile..\nResource..\nInteraction..\n3D..\n"
              "Particle..\nMisc..\nDS..\nSound..\nPhysics..\nGamepad..\nBuffers..\nNetworking..\n"
              "Shaders..\nInitPushFunctions...\nNubo..\nFini\n");
}

// A family of two rows without routines, of this test's own: real families fill their rows in.
constexpr BuiltinEntry kPlaceholderRows[] = {{"test_placeholder_first", 1}, {"test_placeholder_second", 0}};

TEST_F(Registry, APlaceholderSaysItIsNotAvailableAndKeepsThePresetResult) {
    Register();
    // The index sequence must be as long as the family, since one routine is made for each row.
    static constexpr auto placeholders = MakePlaceholders<kPlaceholderRows>(std::make_index_sequence<2>{});
    // The caller sets the result beforehand and a placeholder must not touch it; -1 makes a reset
    // to 0 visible.
    VMValue result = MakeReal(-1.0);
    std::string out = CaptureStdout([&] { placeholders[0](result, nullptr, nullptr, 0, nullptr); });
    EXPECT_NE(out.find("ERROR!!! :: "), std::string::npos);
    EXPECT_NE(out.find("\ntest_placeholder_first is not available yet\n"), std::string::npos) << out;
    EXPECT_EQ(VMValue_Kind(result), VALUE_REAL);
    EXPECT_EQ(result.val, -1.0);
    // The game goes on.
    EXPECT_FALSE(g_ErrorsStopped);
    EXPECT_EQ(Error_PendingRoomCode(), -1);

    // Each placeholder names itself, also where several share a family.
    out = CaptureStdout([&] { placeholders[1](result, nullptr, nullptr, 0, nullptr); });
    EXPECT_NE(out.find("\ntest_placeholder_second is not available yet\n"), std::string::npos) << out;
}

TEST_F(Registry, ShowDebugMessagePrintsTheValueText) {
    Register();
    int id = -1;
    ASSERT_TRUE(FindFunction("show_debug_message", &id));
    // The routine is called directly through its row, without a running script.
    BuiltinFn fn = Builtin_Row(id)->fn;
    struct Case {
        VMValue value;
        const char* printed;
    } cases[] = {
        {MakeString("hello"), "hello\n"}, {MakeString(""), "\n"},           {MakeReal(2), "2\n"},
        {MakeReal(1.5), "1.50\n"},        {MakeUndefined(), "undefined\n"},
    };
    for (Case& c : cases) {
        VMValue result = MakeReal(0);
        // Whole numbers print without decimals and others with two, so 2 gives "2" and 1.5 gives
        // "1.50". The result stays at its preset 0.
        EXPECT_EQ(CaptureStdout([&] { fn(result, nullptr, nullptr, 1, &c.value); }), c.printed);
        EXPECT_EQ(result.val, 0.0);
        FreeValue(&c.value);
    }
}

TEST(CheckArgs, CountThenKinds) {
    Error_Reset();
    g_CommandLine.errorDisplay = 0;
    VMValue mapHandle = MakeReal(3);
    // A handle is a real with an extra flag in its kind. The last case expects it to be refused
    // where a plain real is asked for, so kinds are compared with the flag included.
    mapHandle.kind |= DsMapFlag;
    VMValue args[3] = {MakeReal(1), MakeString("a"), mapHandle};
    struct Case {
        int argc;
        VMValue* args;
        std::initializer_list<uint32_t> kinds;
        const char* report; // null: passes
    } cases[] = {
        {0, nullptr, {}, nullptr},
        {2, args, {VALUE_REAL, VALUE_STRING}, nullptr},
        {3, args, {VALUE_REAL, VALUE_STRING}, "Illegal argument count"},
        {1, args, {VALUE_REAL, VALUE_STRING}, "Illegal argument count"},
        {2, args, {VALUE_REAL, VALUE_REAL}, "Illegal argument type"},
        {1, args + 2, {VALUE_REAL}, "Illegal argument type"},
    };
    // The count is checked before the kinds: three arguments for two kinds give the count message
    // although the first two fit. A call that passes must print nothing.
    for (const Case& c : cases) {
        bool ok = true;
        std::string out = CaptureStdout([&] { ok = CheckArgs(c.argc, c.args, c.kinds); });
        EXPECT_EQ(ok, c.report == nullptr);
        if (c.report)
            EXPECT_NE(out.find(std::string("\n") + c.report + "\n"), std::string::npos) << out;
        else
            EXPECT_EQ(out, "");
    }
    FreeValue(&args[1]);
    Error_Reset();
}

} // namespace
