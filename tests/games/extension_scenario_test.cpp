// Games with extension packages and native calls, run headless: extension functions and the
// external_ built-ins against our helper library beside data.win, init and final functions, and the
// start refused for an unknown init function or a damaged extension chunk.
#include <gtest/gtest.h>
#include "test_paths.h"

#include "scenario.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

// The game calls the function as ext_ plus name, while name alone is the library's export, so
// Fn("add", 0, {2, 2}) makes ext_add stand for add. Among the type codes 1 is a string and 2 a
// real, as the calls ext_echo("hi") and ext_add(2, 3) show; a result left out is a real.
gamepack::ExtensionFunction Fn(const std::string& name, int id, std::vector<int32_t> types, int32_t result = 2) {
    gamepack::ExtensionFunction f;
    f.name = "ext_" + name;
    f.externalName = name;
    f.id = id;
    f.argTypes = std::move(types);
    f.resultType = result;
    return f;
}

// The helper library as a package, a script-code file whose init function is a game script, the
// maker's own package, and an object that runs code in its create event.
GameWriter ExtensionGame(const std::string& init, const std::string& code) {
    GameWriter game;
    gamepack::ExtensionFile native;
    native.fileName = "qvtest.dll";
    native.initName = init;
    native.finalName = "ext_qv_final";
    // Each id is used once within the file. The argument lists must match the calls in the test
    // code: mix4 alternates real and string, so a mix-up of the two kinds would show in its text.
    native.functions = {Fn("add", 0, {2, 2}),
                        Fn("echo", 1, {1}, 1),
                        Fn("sum16", 2, std::vector<int32_t>(16, 2)),
                        Fn("mix4", 3, {2, 1, 2, 1}, 1),
                        Fn("nothing", 4, {}, 1),
                        Fn("qv_init", 5, {}),
                        Fn("qv_final", 6, {})};
    gamepack::ExtensionFile scripted;
    scripted.kind = 2;
    scripted.fileName = "helpers.qvs";
    scripted.initName = "scr_init";
    gamepack::Extension helpers;
    helpers.folderName = helpers.name = "Helpers";
    helpers.files = {native, scripted};
    gamepack::Extension maker;
    maker.folderName = "NuboGames";
    maker.files = {native};
    // files holds its own copy of native, so this leaves the Helpers package alone. No function
    // has this name, yet the first test expects exit code 0, which holds only while the start
    // passes over this package's init function.
    maker.files[0].initName = "no_such_function";
    game.extensions = {helpers, maker};
    game.scripts = {{"scr_init", Say("\"script init\"")}};
    // game_end() is appended directly, so code must end with a complete statement.
    game.objects = {Obj("Runner", {On(kCreate, 0, code + "game_end();")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    return game;
}

// Our helper library beside data.win under the given name.
void AddLibrary(GameWriter& game, const std::string& name) {
    std::string bytes = ReadFileText(QV_TEST_LIBRARY);
    game.sideFiles.push_back({name, std::vector<uint8_t>(bytes.begin(), bytes.end())});
}

} // namespace

TEST(ExtensionScenario, ExtensionFunctionsAndExternalCalls) {
    // The order matters for h: it is called, its library is freed, the old handle then gives 0,
    // and a new definition gives 5 again. A string passed for a real counts as 0, so "x" and 4
    // make 4, and a number passed for a string arrives as text, 2.5 as 2.50.
    const std::string code =
        Say("\"add \" + string(ext_add(2, 3))") + Say("\"echo \" + ext_echo(\"hi\")") +
        Say("\"sum \" + string(ext_sum16(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16))") +
        Say("\"mix \" + ext_mix4(1.5, \"a\", 2, \"b\")") + Say("\"nothing [\" + ext_nothing() + \"]\"") +
        // The built-ins on a second copy, so that freeing it leaves the package's library loaded.
        "h = external_define(\"qvtwo.dll\", \"add\", dll_cdecl, ty_real, 2, ty_real, ty_real);" +
        Say("\"define add \" + string(external_call(h, 2, 3))") +
        "e = external_define(\"qvtwo.dll\", \"echo\", dll_cdecl, ty_string, 1, ty_string);" +
        Say("\"define echo \" + external_call(e, \"hi\") + \" \" + external_call(e, 2.5)") +
        Say("\"kinds \" + string(external_call(h, \"x\", 4))") +
        "d = external_define2(\"qvtwo.dll\", \"Add\", ty_real, ty_real, ty_real);" +
        Say("\"decorated \" + string(external_call2(d, 2, 3))") + "external_free(\"qvtwo.dll\");" +
        Say("\"freed \" + string(external_call(h, 2, 3))") +
        "h = external_define(\"qvtwo.dll\", \"add\", dll_cdecl, ty_real, 2, ty_real, ty_real);" +
        Say("\"again \" + string(external_call(h, 2, 3))");
    GameWriter game = ExtensionGame("ext_qv_init", code);
    AddLibrary(game, "libqvtest.so");
    AddLibrary(game, "libqvtwo.so");
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_NE(run.log.find("Extension_Prepare() \n"), std::string::npos) << run.log;
    // calls=5 matches the five ext_ calls: add, echo, sum16, mix4 and nothing. Calls through the
    // second copy are not in that count.
    EXPECT_EQ(ChosenLines(run.out, {"qvtest: ", "script init"}),
              (Lines{"qvtest: init", "script init", "qvtest: final calls=5"}));
    // 1496 is 1*1 + 2*2 and so on up to 16*16; a plain sum of the arguments would be 136.
    EXPECT_EQ(ChosenLines(run.out, {"add ", "echo ", "sum ", "mix ", "nothing "}),
              (Lines{"add 5", "echo hi", "sum 1496", "mix 1.5|a|2|b", "nothing []"}));
    // 1005 is 1000 more than add gives for 2 and 3, which tells the export reached as "Add" from
    // the plain one.
    EXPECT_EQ(ChosenLines(run.out, {"define ", "kinds ", "decorated ", "freed ", "again "}),
              (Lines{"define add 5", "define echo hi 2.50", "kinds 4", "decorated 1005", "freed 0", "again 5"}));
}

TEST(ExtensionScenario, UnknownInitFunctionStopsTheStart) {
    GameWriter game = ExtensionGame("no_such_init", Say("\"started\""));
    AddLibrary(game, "libqvtest.so");
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_NE(run.exitCode, 0);
    // The message may come on either stream, so both are searched together.
    EXPECT_NE((run.out + run.err).find("Could not locate initialization function no_such_init"), std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(ChosenLines(run.out, {"started"}), Lines{});
}

TEST(ExtensionScenario, DamagedExtensionChunkStopsThePreparation) {
    GameWriter game = ExtensionGame("", Say("\"started\""));
    // Only the Helpers copy of add is damaged; the maker's package keeps id 0.
    game.extensions[0].files[0].functions[0].id = -3;
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE((run.out + run.err).find("Failed to prepare extension packages."), std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(ChosenLines(run.out, {"started"}), Lines{});
}
