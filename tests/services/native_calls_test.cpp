// Native library calls against our own helper library: every kind of signature, the decorated-name
// fallback, freeing and loading again, -ext, arguments of the wrong kind, and where libraries may be
// loaded from.
#include <gtest/gtest.h>
#include "test_paths.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "../bindings/builtin_call.h"
#include "app/entry.h"
#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "library_folder.h"
#include "script/value.h"
#include "services/native_calls.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
constexpr int R = kExternalReal, S = kExternalString;

class NativeCalls : public testing::Test {
protected:
    void TearDown() override { g_CommandLine.extensionCallsOff = false; }

    static int Define(const char* name, std::vector<int> types, int result, const char* library = "qvtest.dll") {
        int count = 0;
        for (int t : types)
            if (t >= 0) ++count;
        types.resize(kExternalMaxArgs);
        return DLL_Define(library, name, 0, count, types.data(), result);
    }
    static VMValue Call(int handle, std::vector<VMValue> args) {
        VMValue result = MakeString("preset");
        External_Call(handle, static_cast<int>(args.size()), args.data(), &result);
        for (VMValue& a : args) FreeValue(&a);
        return result;
    }
    static double Real(int handle, std::vector<VMValue> args) {
        VMValue r = Call(handle, std::move(args));
        EXPECT_EQ(VMValue_Kind(r), VALUE_REAL);
        return VMValue_Kind(r) == VALUE_REAL ? r.val : -12345;
    }
    static std::string Text(int handle, std::vector<VMValue> args) {
        VMValue r = Call(handle, std::move(args));
        EXPECT_EQ(VMValue_Kind(r), VALUE_STRING);
        std::string text = VMValue_Kind(r) == VALUE_STRING && r.str ? r.str : "<no text>";
        FreeValue(&r);
        return text;
    }
    // Calls counted by the library since it was loaded.
    static double Calls() { return Real(Define("qv_calls", {-1}, R), {}); }

    LibraryGameFolder m_game;
};

VMValue Str(const char* s) { return MakeString(s); }

TEST_F(NativeCalls, EverySignatureShapeAnswers) {
    int add = Define("add", {R, R}, R);
    int echo = Define("echo", {S}, S);
    int sum16 = Define("sum16", std::vector<int>(16, R), R);
    int mix4 = Define("mix4", {R, S, R, S}, S);
    int nothing = Define("nothing", {-1}, S);
    for (int h : {add, echo, sum16, mix4, nothing}) ASSERT_GE(h, 0);
    // One library for all of them.
    EXPECT_EQ(DLL_Function(add)->module, DLL_Function(nothing)->module);

    EXPECT_EQ(Real(add, {MakeReal(2), MakeReal(3)}), 5);
    std::vector<VMValue> sixteen;
    for (int i = 1; i <= 16; ++i) sixteen.push_back(MakeReal(i));
    EXPECT_EQ(Real(sum16, sixteen), 1496); // the sum of i * i: every argument in its place
    EXPECT_EQ(Text(mix4, {MakeReal(1.5), Str("a"), MakeReal(-2), Str("b")}), "1.5|a|-2|b");

    // String results are copies: the library's buffer changes with the next call.
    VMValue first = Call(echo, {Str("hi")});
    EXPECT_EQ(Text(echo, {Str("other")}), "other");
    ASSERT_EQ(VMValue_Kind(first), VALUE_STRING);
    EXPECT_STREQ(first.str, "hi");
    FreeValue(&first);

    VMValue none = Call(nothing, {});
    EXPECT_EQ(VMValue_Kind(none), VALUE_STRING);
    EXPECT_EQ(none.str, nullptr);
}

TEST_F(NativeCalls, DefinitionsThatAreRefused) {
    struct Case {
        const char* what;
        const char* name;
        std::vector<int> types;
        const char* library;
    } cases[] = {
        {"17 arguments", "sum16", std::vector<int>(17, R), "qvtest.dll"},
        {"a string among 5 arguments", "sum16", {R, R, R, R, S}, "qvtest.dll"},
        {"no such export", "missing", {R}, "qvtest.dll"},
        {"no name", "", {R}, "qvtest.dll"},
        {"no such library", "add", {R, R}, "nolib.dll"},
    };
    for (const Case& c : cases) {
        std::vector<int> types = c.types;
        int count = static_cast<int>(types.size());
        types.resize(std::max<size_t>(types.size(), kExternalMaxArgs + 1));
        EXPECT_EQ(DLL_Define(c.library, c.name, 0, count, types.data(), R), -1) << c.what;
    }
    // Up to four arguments may mix reals and strings.
    EXPECT_GE(Define("mix4", {R, S, R, S}, S), 0);
}

TEST_F(NativeCalls, ExportsFoundOnlyUnderTheDecoratedName) {
    EXPECT_EQ(DLL_StdcallArgBytes(3, std::vector<int>{R, R, S}.data()), 20);
    int plain = Define("add", {R, R}, R);
    int decorated = Define("Add", {R, R}, R);
    ASSERT_GE(decorated, 0);
    EXPECT_EQ(DLL_Function(plain)->decorated, 0);
    EXPECT_EQ(DLL_Function(decorated)->decorated, 1);
    EXPECT_EQ(Real(decorated, {MakeReal(2), MakeReal(3)}), 1005);
}

TEST_F(NativeCalls, CallsThatDoNothing) {
    int add = Define("add", {R, R}, R);
    double before = Calls();
    EXPECT_EQ(Real(add, {MakeReal(2)}), 0);  // the wrong count
    EXPECT_EQ(Real(99, {}), 0);              // no such entry
    EXPECT_EQ(Real(-1, {}), 0);
    EXPECT_EQ(Calls(), before);

    g_CommandLine.extensionCallsOff = true; // -ext: defined and bound, never entered
    int echo = Define("echo", {S}, S);
    ASSERT_GE(echo, 0);
    EXPECT_EQ(Real(add, {MakeReal(2), MakeReal(3)}), 0);
    EXPECT_EQ(Real(echo, {Str("hi")}), 0);
    g_CommandLine.extensionCallsOff = false;
    EXPECT_EQ(Calls(), before);
}

TEST_F(NativeCalls, FreeingByNameStopsCallsUntilDefinedAgain) {
    int add = Define("add", {R, R}, R);
    int echo = Define("echo", {S}, S);
    DLL_FreeByName("qvtest.dll");
    EXPECT_EQ(DLL_Function(add)->module, nullptr);
    EXPECT_EQ(Real(add, {MakeReal(2), MakeReal(3)}), 0);
    EXPECT_EQ(Real(echo, {Str("hi")}), 0);
    int again = Define("add", {R, R}, R);
    EXPECT_GT(again, echo);
    EXPECT_EQ(Real(again, {MakeReal(2), MakeReal(3)}), 5);
    // The resolved path frees it as well.
    DLL_FreeByName(DLL_Function(again)->dllPath.c_str());
    EXPECT_EQ(Real(again, {MakeReal(2), MakeReal(3)}), 0);
}

TEST_F(NativeCalls, ArgumentsArePassedAsTheirDeclaredKind) {
    int echo = Define("echo", {S}, S);
    int add = Define("add", {R, R}, R);
    VMValue real = MakeReal(3.5);
    EXPECT_EQ(Text(echo, {MakeReal(3.5)}), ValueToString(real));
    EXPECT_EQ(Text(echo, {MakeString(nullptr)}), "");
    EXPECT_EQ(Real(add, {Str("7"), MakeReal(2)}), 2);
}

// Only the game's own folder: not the save area (which the game writes), not a way out of the folder.
TEST_F(NativeCalls, LibrariesLoadOnlyFromTheGameFolder) {
    ScratchDir outside;
    fs::copy_file(QV_TEST_LIBRARY, outside.file("libother.so"));
    ASSERT_EQ(symlink(outside.file("libother.so").c_str(), m_game.file("linked.so").c_str()), 0);
    std::string up = "../" + fs::path(outside.path()).filename().string() + "/libother.so";
    std::string output = CaptureStdout([&] {
        for (const std::string& path : {up, outside.file("libother.so"), std::string("linked.so")})
            EXPECT_EQ(DLL_Define(path.c_str(), "add", 0, 0, nullptr, R), -1) << path;
    });
    EXPECT_NE(output.find("lies outside the game folder"), std::string::npos) << output;

    // Different case and a path through a subfolder still find the game's copy.
    fs::create_directory(m_game.file("Bin"));
    fs::copy_file(QV_TEST_LIBRARY, m_game.file("Bin/libhelper.so"));
    EXPECT_GE(DLL_Define("bin\\HELPER.DLL", "qv_calls", 0, 0, nullptr, R), 0);
    EXPECT_GE(DLL_Define("Bin/helper.dll", "qv_calls", 0, 0, nullptr, R), 0);

    // A copy planted in the save area is never loaded, even where the save area lies in the game folder.
    const char* oldData = std::getenv("XDG_DATA_HOME");
    std::string saved = oldData ? oldData : "";
    setenv("XDG_DATA_HOME", m_game.file("share").c_str(), 1);
    Entry_ClearState();
    g_GamePath = QV_STRDUP(m_game.file("data.win").c_str());
    const char* save = GetSaveFolder();
    ASSERT_NE(save, nullptr);
    fs::create_directories(save);
    fs::copy_file(QV_TEST_LIBRARY, std::string(save) + "libplanted.so");
    std::string planted = fs::relative(std::string(save) + "planted.dll", m_game.path()).string();
    EXPECT_EQ(Define("add", {R, R}, R, planted.c_str()), -1) << planted;
    EXPECT_EQ(Define("add", {R, R}, R, "planted.dll"), -1);
    int fromGame = Define("add", {R, R}, R, "qvtest.dll");
    ASSERT_GE(fromGame, 0);
    EXPECT_EQ(fs::path(DLL_Function(fromGame)->dllPath).parent_path(), fs::canonical(m_game.path()));
    if (oldData)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    Entry_ClearState();
    g_GamePath = QV_STRDUP(m_game.file("data.win").c_str());
}

// A game another game launched from its save area runs from a folder games write to: nothing loads,
// also after the game relaunches itself with player_run (which sees its file as an ordinary bundle file).
TEST_F(NativeCalls, NothingLoadsForAGameLaunchedFromASaveArea) {
    std::string game = m_game.file("data.win");
    WriteFileText(game, "game");
    Entry_RequestGameSwitch(game.c_str(), m_game.file("save/").c_str(), "", true);
    CaptureStdout([] { PrepareRestart(); });
    ASSERT_TRUE(Entry_GameFolderWritable());
    std::string output = CaptureStdout([&] { EXPECT_EQ(Define("add", {R, R}, R, "qvtest.dll"), -1); });
    EXPECT_NE(output.find("the game folder is one games write to"), std::string::npos) << output;

    CaptureStdout([] { InitQVLFunctions(); });
    CallBuiltin("player_run", {"data.win", "again/", "", ""});
    ASSERT_TRUE(Entry_GameSwitchPending());
    CaptureStdout([] { PrepareRestart(); });
    EXPECT_FALSE(Entry_GameFolderWritable()); // the relaunch itself no longer says so
    output = CaptureStdout([&] { EXPECT_EQ(Define("add", {R, R}, R, "qvtest.dll"), -1); });
    EXPECT_NE(output.find("the game folder is one games write to"), std::string::npos) << output;
    Code_Function_Free();

    Entry_ForgetWritableFolders();
    Entry_ClearState();
    g_GamePath = QV_STRDUP(game.c_str());
    EXPECT_GE(Define("add", {R, R}, R, "qvtest.dll"), 0);
}

} // namespace
