// gamepack --bytecode: games compiled by the engine's own compiler into the code chunks, with the
// debug-information file beside them.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "../games/scenario.h"
#include "../runtime/game_data_fixture.h"
#include "runtime/side_files.h"
#include "script/builtins.h"
#include "script/variables.h"

namespace {

// Pairs of script name and source. scr_sum covers a variable argument count (1, 2, 3 gives 6);
// scr_text joins a number made into text with the game constant WORD.
const char* const kScripts[][2] = {
    {"scr_sum", "var total, i;\ntotal = 0;\nfor (i = 0; i < argument_count; i += 1)\n    total += argument[i];\nreturn total;\n"},
    {"scr_text", "return string(argument0) + WORD;\n"},
};

// Each message starts with a word of its own, by which the test picks it out of the run's output.
// START comes from the constants in game.json, so counter becomes 42 only if "40 + 2" is worked
// out.
const char* const kCreate =
    "globalvar gv;\n"
    "gv = 7;\n"
    "counter = START;\n"
    "list = ds_list_create();\n"
    "ds_list_add(list, \"a\", \"b\");\n"
    "show_debug_message(\"sum \" + string(scr_sum(1, 2, 3)));\n"
    "show_debug_message(\"text \" + scr_text(counter));\n"
    "show_debug_message(\"obj \" + string(object_index == obj_main) + \" \" + string(room == rm_main));\n";

// tag is set by the placed instance's creation code, not by the create event. The list holds "a"
// and "b", so its size and the value at index 1 print as "2b". game_end closes the game from its
// first step, so the run ends by itself.
const char* const kStep =
    "show_debug_message(\"step \" + tag + \" \" + string(ds_list_size(list)) + ds_list_find_value(list, 1));\n"
    "show_debug_message(\"global \" + string(global.gv) + \" \" + string(gv));\n"
    "switch (counter) { case 42: show_debug_message(\"switch 42\"); break; default: show_debug_message(\"switch other\"); }\n"
    "with (obj_main) show_debug_message(\"with \" + string(counter));\n"
    "game_end();\n";

// A folder with two scripts, an object with a create and a step event, a room with creation code and
// one placed instance with creation code; extra keys go into game.json.
void WriteGame(const ScratchDir& dir, const std::string& extra = "", const std::string& create = kCreate) {
    // Makes g along with g/scripts; the file writes below create no folders.
    std::filesystem::create_directories(dir.file("g/scripts"));
    for (const auto& script : kScripts) WriteFileText(dir.file(std::string("g/scripts/") + script[0] + ".qvs"), script[1]);
    WriteFileText(dir.file("g/create.qvs"), create);
    WriteFileText(dir.file("g/step.qvs"), kStep);
    // extra is pasted in as raw JSON between two keys, so it must end with a comma, as in
    // "\"flags\": 4130,". The constants are source expressions: WORD carries its own quotes and a
    // leading space, which gives "42 words" after a counter of 42.
    WriteFileText(dir.file("g/game.json"), R"({
        "name": "Twin", "room_order": [0], )" + extra + R"(
        "options": {"constants": {"START": "40 + 2", "WORD": "\" words\""}},
        "objects": [{"name": "obj_main", "events": [{"type": 0, "number": 0, "file": "create.qvs"},
                                                    {"type": 3, "number": 0, "file": "step.qvs"}]}],
        "rooms": [{"name": "rm_main", "code": "show_debug_message(\"room \" + room_get_name(room));",
                   "instances": [{"object": "obj_main", "code": "tag = \"placed\";"}]}]
    })");
}

// The packer runs inside dir, so both "g" and the output name are relative to it.
ScenarioRun Pack(const ScratchDir& dir, const std::string& output, bool bytecode) {
    std::vector<std::string> args = {"g", "-o", output};
    if (bytecode) args.push_back("--bytecode");
    return RunProgram(QV_GAMEPACK_BINARY, args, dir.path());
}

} // namespace

TEST(GamepackBytecode, PlaysLikeItsSourceForm) {
    ScratchDir dir;
    WriteGame(dir);
    // One folder is packed twice, so any difference between the two runs can come only from the
    // form of the code.
    ScenarioRun packed = Pack(dir, "source.win", false);
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    packed = Pack(dir, "compiled.win", true);
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    // The debug file takes the data file's name with another extension, and only the compiled
    // packing writes one.
    EXPECT_TRUE(std::filesystem::exists(dir.file("compiled.nbdebug")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("source.nbdebug")));

    const std::vector<std::string> prefixes = {"sum ", "text ", "obj ", "room ", "step ", "global ", "switch ", "with "};
    // The order counts too: the create event's three lines, then the room's creation code, then
    // the step. "obj 1 1" shows that the names obj_main and rm_main match the ids the running game
    // uses.
    const std::vector<std::string> expected = {"sum 6",       "text 42 words",   "obj 1 1",   "room rm_main",
                                               "step placed 2b", "global 7 7", "switch 42", "with 42"};
    ScenarioRun source = RunGame(dir.file("source.win"));
    ScenarioRun compiled = RunGame(dir.file("compiled.win"));
    EXPECT_EQ(source.exitCode, 0) << source.out << source.err;
    EXPECT_EQ(compiled.exitCode, 0) << compiled.out << compiled.err;
    EXPECT_EQ(ChosenLines(source.out, prefixes), expected) << source.out;
    EXPECT_EQ(ChosenLines(compiled.out, prefixes), expected) << compiled.out << compiled.err;
    // Shows that the two runs really took different forms; without it, equal output would prove
    // nothing if the option were ignored.
    EXPECT_NE(compiled.log.find("Process Chunk: CODE"), std::string::npos);
    EXPECT_EQ(source.log.find("Process Chunk: CODE"), std::string::npos);

    // The key in game.json does the same as the option.
    ScratchDir keyed;
    WriteGame(keyed, "\"bytecode\": true,");
    // The option is left out here, so the debug file can only come from the key.
    ASSERT_EQ(Pack(keyed, "data.win", false).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(keyed.file("data.nbdebug")));
}

TEST(GamepackBytecode, RunTimeErrorsNameTheirLine) {
    ScratchDir dir;
    WriteGame(dir, "", "a = 1;\nb = 0;\nc = a div b;\n");
    ASSERT_EQ(Pack(dir, "data.win", true).exitCode, 0);
    ScenarioRun run = RunGame(dir.file("data.win"));
    const std::string all = run.out + run.err;
    // The report must quote the source text of the line as well as its number, although the game
    // was packed as compiled code.
    EXPECT_NE(all.find("(line 3) - c = a div b;"), std::string::npos) << all;
    EXPECT_EQ(all.find("line -1"), std::string::npos) << all;
}

// A code that does not compile, and a game constant the compiler cannot fold, stop the packing by
// name; no data file is left behind.
TEST(GamepackBytecode, CompileErrorsStopThePacking) {
    struct Case {
        std::string create, constant, message;
    };
    // The first two cases break the create event, one by syntax and one by an unknown name, and
    // keep a valid constant. The third keeps the working create code and breaks only START.
    const Case cases[] = {
        {"a = 1;\nb = ;\n", "40 + 2", "Object.obj_main.Create.0: Error in code at line 2"},
        {"a = 1;\nb = nope(2);\n", "40 + 2", "Unknown function or script: nope"},
        {kCreate, "irandom(3)", "constant START: \"irandom(3)\" is not a constant expression"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteGame(dir, "", c.create);
        std::string json = ReadFileText(dir.file("g/game.json"));
        // The sought text is six characters long and occurs once in game.json, as the value of
        // START. The first two cases replace it with itself. If WriteGame's constant changes, this
        // must change with it, since replace throws when find comes back empty-handed.
        json.replace(json.find("40 + 2"), 6, c.constant);
        WriteFileText(dir.file("g/game.json"), json);
        ScenarioRun r = Pack(dir, "data.win", true);
        EXPECT_EQ(r.exitCode, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("data.win")));
    }
}

// Steam mode's constant table has no external-call conventions when packing either: the names are
// plain variables there.
TEST(GamepackBytecode, SteamModeDropsTheCallConventionConstants) {
    // Assigning to the name is the probe: it compiles only where the name is a variable. The
    // create event ends the game itself, after printing the value.
    const std::string create = "dll_cdecl = 3;\nshow_debug_message(\"cdecl \" + string(dll_cdecl));\ngame_end();\n";
    ScratchDir steam;
    WriteGame(steam, "\"flags\": 4130,", create);
    ScenarioRun packed = Pack(steam, "data.win", true);
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    ScenarioRun run = RunGame(steam.file("data.win"));
    EXPECT_EQ(ChosenLines(run.out, {"cdecl "}), std::vector<std::string>{"cdecl 3"}) << run.out << run.err;

    ScratchDir plain;
    WriteGame(plain, "", create);
    // Same code without the flags key: the name is still a constant there, so the assignment stops
    // the packing.
    EXPECT_EQ(Pack(plain, "data.win", true).exitCode, 1);
}

// The debug-information file names the variables and functions the code uses; once the game data is
// read each name has the id the code was bound with.
TEST_F(GameData, GamepackBytecodeNamesGetTheirIds) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g/scripts"));
    WriteFileText(dir.file("g/scripts/scr_a.qvs"), "return speed_bonus + 1;\n");
    // A small game with one script and one event whose code stands in the JSON itself. It uses two
    // variables, total and speed_bonus, and one function, scr_a, which are the counts checked
    // below.
    WriteFileText(dir.file("g/game.json"), R"({"bytecode": true,
        "objects": [{"name": "o", "events": [{"type": 0, "number": 0, "code": "total = scr_a();"}]}]})");
    ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "data.win"}, dir.path());
    ASSERT_EQ(packed.exitCode, 0) << packed.err;

    std::string debug = ReadFileText(dir.file("data.nbdebug"));
    auto* image = static_cast<uint8_t*>(QV_ALLOC(debug.size(), false));
    std::memcpy(image, debug.data(), debug.size());
    // The capture only keeps the loader's messages out of the test output; its result is dropped.
    CaptureStdout([&] { DebugFile_Load(image, static_cast<uint32_t>(debug.size())); });
    // The flag chooses the table: false for variables, true for functions. The counts are asserted
    // because the loop and the index 0 below rely on them.
    ASSERT_EQ(DebugFile_NameCount(false), 2);
    ASSERT_EQ(DebugFile_NameCount(true), 1);
    EXPECT_EQ(DebugFile_NameId(true, 0), -1); // before the game data is read

    std::string bytes = ReadFileText(dir.file("data.win"));
    // Must follow the checks above: reading the game data is what turns the ids from -1 into real
    // ones.
    LoadResult r = LoadGameBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(r.ok) << r.log;
    std::vector<std::string> names;
    for (int i = 0; i < 2; ++i) {
        names.push_back(DebugFile_Name(false, i));
        // The id in the debug file must be the one the engine's own lookup by name gives, or a
        // name would lead to another variable's value.
        EXPECT_EQ(DebugFile_NameId(false, i), Code_Variable_FindName(names.back().c_str())) << names.back();
        // An id from this base upwards marks a variable of the game's own, not a built-in one.
        EXPECT_GE(DebugFile_NameId(false, i), kUserVariableIdBase);
    }
    // The test does not fix the order of names in the file, so it sorts them before comparing.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"speed_bonus", "total"}));
    EXPECT_STREQ(DebugFile_Name(true, 0), "scr_a");
    // scr_a is the game's only script, so its id is the script base itself, with nothing added.
    EXPECT_EQ(DebugFile_NameId(true, 0), kScriptIdBase);
}
