/*
 * Packs small game folders with the gamepack program and checks what comes out: its exit code, its
 * messages on standard error, and the data file with its side files. Tests write a game.json and
 * assets into a fresh ScratchDir, run the packer as a separate process, then read the result in
 * one of three ways: as raw bytes, through the engine's loaders in this process, or by running the
 * engine on it. Sounds are judged by the mix the engine captures to a WAV. Loaders called
 * in-process fill shared engine state, so the tests that load rooms or extension packages free
 * them at their end. The last helpers and the big table of folders run on several threads, so
 * there a setting for the engine must go through the child's own environment.
 */
#include <gtest/gtest.h>
#include "test_paths.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "../games/scenario.h"
#include "../runtime/game_data_fixture.h"
#include "platform/audio_device.h"
#include "runtime/game_file.h"
#include "runtime/object.h"
#include "runtime/physics/world.h"
#include "runtime/room.h"
#include "runtime/room_table.h"
#include "script/code.h"
#include "services/extension.h"

namespace {

// Both the folder and data.win are relative to the scratch directory, which is the packer's
// working directory, so the result is read back as dir.file("data.win"), beside the game's folder
// and not inside it.
ScenarioRun Pack(const ScratchDir& dir, const std::string& folder) {
    return RunProgram(QV_GAMEPACK_BINARY, {folder, "-o", "data.win"}, dir.path());
}

} // namespace

TEST_F(GameData, GamepackPacksAFolderThatTheEngineLoads) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("src/scripts"));
    // The window size, the constant and the side file each have a matching check below, so a
    // change to this description needs the same change there.
    WriteFileText(dir.file("src/game.json"), R"({
        "name": "Packed", "display_name": "Packed Game", "window": [320, 200],
        "options": {"layout": "old", "constants": {"SPEED": "4"}}, "files": ["levels/one.txt"]
    })");
    std::filesystem::create_directories(dir.file("src/levels"));
    WriteFileText(dir.file("src/levels/one.txt"), "level one");
    // scr_b is written before scr_a on purpose: the checks below expect scr_a at index 0 and scr_b
    // at index 1, so script indices must follow the names and not the order in which the files
    // were made.
    WriteFileText(dir.file("src/scripts/scr_b.qvs"), "b = 2;");
    WriteFileText(dir.file("src/scripts/scr_a.qvs"), "a = 1;");
    ScenarioRun packed = Pack(dir, "src");
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_EQ(ReadFileText(dir.file("levels/one.txt")), "level one"); // beside the data file

    // In-process: the chunks and their contents.
    std::string bytes = ReadFileText(dir.file("data.win"));
    LoadResult r = LoadGameBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_STREQ(g_GameHeader.displayName, "Packed Game");
    EXPECT_EQ(g_GameHeader.windowWidth, 320u);
    EXPECT_STREQ(Option_ConstantName(0), "SPEED");
    // The count is asserted, not just expected, because the lines after it dereference scripts 0
    // and 1.
    ASSERT_EQ(Script_Count(), 2);
    EXPECT_STREQ(Script_GetName(0), "scr_a");
    EXPECT_STREQ(Script_Get(0)->m_pSource, "a = 1;");
    EXPECT_STREQ(Script_GetName(1), "scr_b");

    // The engine itself reads it through, compiles its scripts and stops: the game has no room to start.
    ScenarioRun run = RunGame(dir.file("data.win"));
    // The game has no rooms, so even a good pack ends with exit code 1. What shows success is the
    // rest: the script chunk was reached, no compilation error was printed, and the stop came from
    // the missing room.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.log.find("Process Chunk: SCPT"), std::string::npos) << run.log;
    EXPECT_EQ(run.out.find("COMPILATION ERROR"), std::string::npos) << run.out;
    // The three streams are joined so that the check holds whichever of them carries the message.
    EXPECT_NE((run.log + run.out + run.err).find("There is no room -1 to start."),
              std::string::npos)
        << run.err;
}

TEST(Gamepack, BadDescriptionsAreReported) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g"));
    struct Case {
        const char* json;
        const char* message;
    };
    // Text that ends too soon says where it was left open (before, json-c's "continue" said nothing).
    for (Case c :
         {Case{"{", "game.json: the text ends inside the object { opened at line 1, column 1, never closed"},
          Case{"", "game.json: the file is empty"},
          Case{" \n// nothing\n", "game.json: the file holds no description, only spaces or comments"},
          Case{"{\"name\": \"a\",\n \"rooms\": [{\"name\": \"r\"}, {}",
               "game.json: the text ends inside the list [ opened at line 2, column 11, never closed"},
          Case{"{\"name\": \"a\" // a comment", "the text ends inside the object { opened at line 1, column 1"},
          Case{"{\"name\": \"ab\\\"", "game.json: the text ends inside the string opened at line 1, column 10"},
          Case{"{\"name\": 1 /* a", "game.json: the text ends inside the comment opened at line 1, column 12"},
          Case{"12", "game.json: the description must be an object {...}"},
          Case{R"({"version": "x"})", "\"version\" must be a whole number"},
          Case{R"({"scripts": ["nope"]})", "cannot read scripts/nope.qvs"},
          Case{R"({"files": ["../outside"]})", "cannot read ../outside"},
          Case{R"({"options": {"new_audio": true}, "audio_groups": ["main"], "sounds": [{"name": "snd_a", "group": 1}]})",
               "sound snd_a: \"group\" is 1, which \"audio_groups\" does not list"}}) {
        // Every row overwrites the same game.json, so a run sees only its own description.
        WriteFileText(dir.file("g/game.json"), c.json);
        ScenarioRun r = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "out.win"}, dir.path());
        EXPECT_EQ(r.exitCode, 1) << c.json;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // With no such folder at all, the message still names the game.json that was looked for, path
    // included.
    ScenarioRun r = RunProgram(QV_GAMEPACK_BINARY, {"missing", "-o", "out.win"}, dir.path());
    EXPECT_NE(r.err.find("cannot read missing/game.json"), std::string::npos);
}

// Every list of the description given a text, a number and an object: a message naming the key and
// its owner, exit 1, never a crash.
TEST(Gamepack, ListsOfTheWrongKindAreRefusedByName) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g"));
    struct Case {
        std::string json; // with @ where the wrong value goes
        std::string message;
    };
    // Six templates with three wrong values each make 18 runs. For a list inside an item the
    // message names the item by its kind and name, as in sprite spr_a; for a list at the top level
    // it names game.json.
    const Case cases[] = {
        {R"({"sprites": [{"name": "spr_a", "frames": @}]})", "sprite spr_a: \"frames\" must be a list"},
        {R"({"sprites": @})", "game.json: \"sprites\" must be a list"},
        {R"({"objects": [{"name": "obj_a", "events": @}]})", "object obj_a: \"events\" must be a list"},
        {R"({"rooms": [{"name": "rm_a", "instances": @}]})", "room rm_a: \"instances\" must be a list"},
        {R"({"rooms": [{"name": "rm_a", "backgrounds": @}]})", "room rm_a: \"backgrounds\" must be a list"},
        {R"({"room_order": @})", "game.json: \"room_order\" must be a list"},
    };
    for (const Case& c : cases) {
        for (const char* wrong : {"\"x.png\"", "3", "{\"a\": 1}"}) {
            std::string json = c.json;
            // Only the first @ is replaced, so a template must hold exactly one, and one without
            // any would make replace() throw. With 3 as the wrong value, the template for
            // "sprites" becomes {"sprites": 3}.
            json.replace(json.find('@'), 1, wrong);
            WriteFileText(dir.file("g/game.json"), json);
            ScenarioRun r = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "out.win"}, dir.path());
            EXPECT_EQ(r.exitCode, 1) << json << "\n" << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << json << "\n" << r.err;
        }
    }
}

TEST(Gamepack, SyntaxErrorsSpriteReferencesAndUnknownKeys) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g/img"));
    // The sprite rows need a frame that really decodes, otherwise the pack that should succeed
    // would fail on the image and not on the reference under test.
    std::vector<uint8_t> png = gamepack::EncodePng(gamepack::Image::Filled(2, 2, 0xFF0000FF));
    WriteFileText(dir.file("g/img/a.png"), std::string(png.begin(), png.end()));
    // Rewrites game.json and packs again; the image stays in place between calls.
    auto pack = [&](const std::string& json) {
        WriteFileText(dir.file("g/game.json"), json);
        return RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "out.win"}, dir.path());
    };
    ScenarioRun r = pack("{\n  \"name\": \"x\",\n\n\n\n  \"window\": [1, 2],\n  \"flags\": ,\n}\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("game.json: line 7, column"), std::string::npos) << r.err;

    // The null keeps its place in the list, so spr_a has index 1 and not 0. The next pack refers
    // to it both ways, by name in "sprite" and by index in "mask".
    const std::string sprites = R"("sprites": [null, {"name": "spr_a", "frames": ["img/a.png"]}])";
    r = pack("{" + sprites + R"(, "objects": [{"name": "o", "sprite": "spr_a", "mask": 1}]})");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Three references that lead to no sprite: a name not in the list, index 0, which is the null
    // entry, and index 2, one past the end.
    for (const char* bad : {"\"spr_b\"", "0", "2"}) {
        r = pack("{" + sprites + R"(, "objects": [{"name": "o", "sprite": )" + bad + "}]}");
        EXPECT_EQ(r.exitCode, 1) << bad;
        EXPECT_NE(r.err.find("object o: \"sprite\""), std::string::npos) << r.err;
    }

    // A misspelt key is only warned about, so the pack still ends with 0. The warning names the
    // key's owner: game.json for a top-level key, the room for a key inside it.
    r = pack(R"({"colour": 3, "rooms": [{"name": "rm", "wdith": 5}]})");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("warning: game.json: unknown key \"colour\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: room rm: unknown key \"wdith\""), std::string::npos) << r.err;
}

TEST_F(GameData, GamepackWritesThePhysicsOfObjectsAndRooms) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g"));
    // Each kind gets one item with a "physics" key and one without, so the checks cover the values
    // carried over as well as the absence of physics where none was described.
    WriteFileText(dir.file("g/game.json"), R"({
        "objects": [{"name": "crate", "physics": {"shape": 2, "density": 0.5, "friction": 0.4, "kinematic": true,
                                                   "points": [[0, 0], [16, 0], [16, 16]]}}, {"name": "plain"}],
        "rooms": [{"name": "r", "physics": {"gravity": [1, 20], "scale": 0.05}}, {"name": "flat"}]
    })");
    ASSERT_EQ(Pack(dir, "g").exitCode, 0);
    // The room loader is put in place before the bytes are loaded, since the checks below read
    // rooms back. The first test packs no rooms and does without it.
    Room_InstallLoader();
    std::string bytes = ReadFileText(dir.file("data.win"));
    LoadResult r = LoadGameBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(r.ok) << r.log;
    CObjectType* crate = Object_FindByIndex(0);
    EXPECT_TRUE(crate->m_usesPhysics);
    EXPECT_EQ(crate->m_shape, 2);
    // 0.4 and 0.05 have no exact binary form, so they are compared as floats with a tolerance;
    // whole numbers such as 16 or 20 are exact and compared directly.
    EXPECT_FLOAT_EQ(crate->m_friction, 0.4f);
    EXPECT_TRUE(crate->m_kinematic);
    ASSERT_EQ(crate->m_points.size(), 3u);
    EXPECT_EQ(crate->m_points[1].x, 16);
    EXPECT_FALSE(Object_FindByIndex(1)->m_usesPhysics);
    // Room 1 is dereferenced further down to show that a room without "physics" has no world, so
    // it must exist first; otherwise a null room would crash the test.
    ASSERT_NE(Room_Get(1), nullptr);
    CPhysicsWorld* world = Room_Get(0)->PhysicsWorld();
    ASSERT_NE(world, nullptr);
    EXPECT_FLOAT_EQ(world->Scale(), 0.05f);
    EXPECT_EQ(world->Gravity().x, 1);
    EXPECT_EQ(world->Gravity().y, 20);
    EXPECT_EQ(Room_Get(1)->PhysicsWorld(), nullptr);
    // The world pointer taken from room 0 must not be used after this, so the freeing comes last.
    Room_FreeAll();
}

// Extension packages from the description; the library goes beside the packed game as a side file.
TEST(Gamepack, PacksExtensionPackages) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("src"));
    std::filesystem::create_directories(dir.file("out"));
    std::filesystem::copy_file(QV_TEST_LIBRARY, dir.file("src/libqvtest.so"));
    // The second extension is null and the third function leaves out "external" and "result", so
    // the checks below also cover an empty place in the list and the values filled in for omitted
    // keys.
    WriteFileText(dir.file("src/game.json"), R"({"files": ["libqvtest.so"], "extensions": [
        {"name": "Helpers", "folder": "Helpers", "files": [
            {"file": "qvtest.dll", "init": "qv_init", "final": "qv_final", "functions": [
                {"name": "ext_add", "external": "add", "id": 3, "args": ["real", "real"]},
                {"name": "ext_echo", "external": "echo", "id": 4, "args": ["string"], "result": "string",
                 "stdcall": true},
                {"name": "ext_any", "id": 5, "args": "any"}]}]},
        null]})");
    // The output goes to another folder than the source, so that finding libqvtest.so in out
    // proves it was copied and is not just the original.
    ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, {"src", "-o", "out/data.win"}, dir.path());
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_EQ(packed.err.find("warning"), std::string::npos) << packed.err;
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("out/libqvtest.so")));

    std::string text = ReadFileText(dir.file("out/data.win"));
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // Only the extension chunk is needed, so the chunks are walked and that one is handed to its
    // loader directly, without loading the whole game. The loader gets the whole file together
    // with the chunk's offset and length.
    GameFile_ForEachChunk(bytes.data(), static_cast<uint32_t>(bytes.size()), [&](const ChunkView& c) {
        if (c.tag == ChunkTag("EXTN"))
            Extension_Load(bytes.data(), static_cast<uint32_t>(bytes.size()), c.offset, c.length);
    });
    // The null entry counts as a package and keeps its index: two packages, the second of them a
    // null pointer. Packages listed after a null therefore keep their positions.
    ASSERT_EQ(Extension_PackageCount(), 2);
    EXPECT_EQ(Extension_Package(1), nullptr);
    CExtensionPackage* helpers = Extension_Package(0);
    ASSERT_NE(helpers, nullptr);
    ASSERT_EQ(helpers->files.size(), 1u);
    const CExtensionFile& file = *helpers->files[0];
    EXPECT_EQ(file.fileName, "qvtest.dll");
    // The description states no kind for the library; the packed entry carries 1.
    EXPECT_EQ(file.kind, 1);
    EXPECT_EQ(file.initName, "qv_init");
    EXPECT_EQ(file.finalName, "qv_final");
    ASSERT_EQ(file.functions.size(), 3u);
    EXPECT_EQ(file.functions[0]->externalName, "add");
    EXPECT_EQ(file.functions[0]->argCount, 2);
    EXPECT_EQ(file.functions[1]->callKind, kExtensionStdcall);
    EXPECT_EQ(file.functions[1]->resultType, eExtArgString);
    EXPECT_EQ(file.functions[1]->argTypes[0], eExtArgString);
    // Without "external", the function's own name serves as the external one.
    EXPECT_EQ(file.functions[2]->externalName, "ext_any");
    // "args": "any" is stored as -1, which keeps a function taking any number of arguments apart
    // from one that takes none.
    EXPECT_EQ(file.functions[2]->argCount, -1);
    Extension_Free();
}

// Functions are called by id: one without an id takes a free one, and two with one id are refused.
TEST(Gamepack, ExtensionFunctionIdsAreUnique) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("src"));
    // Splices a list of functions into a one-file extension. The brackets and braces after the
    // splice close what the raw string opened, so the two halves have to be changed together.
    auto pack = [&](const std::string& functions) {
        WriteFileText(dir.file("src/game.json"), R"({"extensions": [{"name": "A", "files": [{"file": "a.dll",
            "functions": [)" + functions + "]}]}]}");
        return RunProgram(QV_GAMEPACK_BINARY, {"src", "-o", "data.win"}, dir.path());
    };
    // The fixed id 1 stands on the second function, after one that has none. It must be set aside
    // before free ids are handed out, or f_one would take 1 and clash with it. Free ids then go
    // out in list order: f_one gets 2 and f_three gets 3.
    ScenarioRun packed = pack(R"({"name": "f_one"}, {"name": "f_two", "id": 1}, {"name": "f_three"})");
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    std::string text = ReadFileText(dir.file("data.win"));
    std::vector<uint8_t> bytes(text.begin(), text.end());
    GameFile_ForEachChunk(bytes.data(), static_cast<uint32_t>(bytes.size()), [&](const ChunkView& c) {
        if (c.tag == ChunkTag("EXTN"))
            Extension_Load(bytes.data(), static_cast<uint32_t>(bytes.size()), c.offset, c.length);
    });
    ASSERT_EQ(Extension_PackageCount(), 1);
    // A reference into the loaded package, so it may be used only until Extension_Free.
    const auto& functions = Extension_Package(0)->files.at(0)->functions;
    ASSERT_EQ(functions.size(), 3u);
    EXPECT_EQ(functions[0]->id, 2);
    EXPECT_EQ(functions[1]->id, 1);
    EXPECT_EQ(functions[2]->id, 3);
    Extension_Free();

    // The refusal has to name both functions and the id they share, so that either one can be
    // changed. f_two between them has no id and takes no part in the clash.
    ScenarioRun twice = pack(R"({"name": "f_one", "id": 7}, {"name": "f_two"}, {"name": "f_three", "id": 7})");
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_NE(twice.err.find("\"f_one\""), std::string::npos) << twice.err;
    EXPECT_NE(twice.err.find("\"f_three\""), std::string::npos) << twice.err;
    EXPECT_NE(twice.err.find("id 7"), std::string::npos) << twice.err;
}

// A sound of group 1 goes into audiogroup1.dat beside the data file, not into the data file: the game
// loads the group, hears of it in the group-loaded event and plays the sound, which the mix carries.
TEST(Gamepack, ASoundOfGroupOneIsWrittenToItsGroupFileAndPlaysOnceLoaded) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g"));
    std::vector<int16_t> tone;
    // 22050 samples at 22050 Hz are one second of tone. That length matters: the game ends about
    // half a second after the sound starts, so the tone is still playing in the last stretch of
    // the mix measured below.
    for (int i = 0; i < 22050; ++i) tone.push_back(static_cast<int16_t>(16000 * std::sin(2 * M_PI * 440 * i / 22050.0)));
    const std::vector<uint8_t> wav = gamepack::MakeWav(tone, 1, 22050);
    WriteFileText(dir.file("g/tone.wav"), std::string(wav.begin(), wav.end()));
    // The first event prints that the group is not loaded and asks for it. The async event notes
    // the step, prints the group's id and starts the sound. The step event ends the game more than
    // 30 steps later, about half a second at 60 steps a second; should the group never load, it
    // gives up after 600 steps, so the engine does not run on without end.
    WriteFileText(dir.file("g/game.json"), R"({
        "name": "Groups", "options": {"new_audio": true},
        "sounds": [{"name": "snd_tone", "file": "tone.wav", "group": 1}],
        "audio_groups": ["audiogroup_default", "music"],
        "objects": [{"name": "obj_ear", "events": [
            {"type": 0, "number": 0, "code": "steps = 0; loaded = -1; show_debug_message(\"before \" + string(audio_group_is_loaded(1)) + \" \" + string(audio_group_load(1)));"},
            {"type": 7, "number": 72, "code": "if (ds_map_find_value(async_load, \"type\") == \"audiogroup_load\") { loaded = steps; show_debug_message(\"loaded \" + string(ds_map_find_value(async_load, \"group_id\")) + \" \" + string(audio_play_sound(snd_tone, 1, false) > 0)); }"},
            {"type": 3, "number": 0, "code": "steps += 1; if ((loaded >= 0 && steps > loaded + 30) || steps > 600) game_end();"}]}],
        "rooms": [{"name": "room0", "speed": 60, "instances": [{"x": 0, "y": 0, "object": "obj_ear"}]}]
    })");
    ScenarioRun packed = Pack(dir, "g");
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const std::string group = ReadFileText(dir.file("audiogroup1.dat"));
    // The group file wraps the WAV in a container, so it must be larger than the WAV alone. Its
    // first chunk's tag is at byte 8.
    ASSERT_GT(group.size(), wav.size());
    EXPECT_EQ(group.substr(8, 4), "AUDO");
    // The WAV is stored byte for byte, which is why a plain search finds it here and can also
    // prove that it is absent from the data file.
    EXPECT_NE(group.find(std::string(wav.begin(), wav.end())), std::string::npos);
    EXPECT_EQ(ReadFileText(dir.file("data.win")).find(std::string(wav.begin(), wav.end())), std::string::npos);

    const std::string capture = dir.file("mix.wav");
    // The variable is set in this process for the engine to inherit, and removed right after the
    // run so that later tests do not capture over the same path. This only works while no other
    // thread starts a program; PeakOfTheMix passes the variable to its child instead.
    setenv(kAudioCaptureVariable, capture.c_str(), 1);
    ScenarioRun run = RunGame(dir.file("data.win"));
    unsetenv(kAudioCaptureVariable);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // "before 0 1" means not loaded yet, but the request was accepted. "loaded 1 1" means the
    // event named group 1 and playing the sound returned a handle above 0.
    EXPECT_EQ(ChosenLines(run.out, {"before ", "loaded "}), (std::vector<std::string>{"before 0 1", "loaded 1 1"}))
        << run.out;
    // 16-bit stereo: the tone's loudness over the last tenth of a second before the game ended.
    const std::string mix = ReadFileText(capture);
    // The loop below reads backwards from the end, so the file must hold the 44-byte header and
    // 4410 frames of 4 bytes, more than 17684 bytes in all. Otherwise the offset would reach into
    // the header or wrap below zero.
    ASSERT_GT(mix.size(), 44u + 4 * 4410);
    double sum = 0;
    for (size_t i = 0; i < 4410; ++i) {
        int16_t v;
        // Frame i lies 4 * (4410 - i) bytes before the end: the first is 17640 bytes back, the
        // last 4. Two bytes are copied from each 4-byte frame, so only the first channel is
        // measured; memcpy avoids an unaligned read.
        std::memcpy(&v, mix.data() + mix.size() - 4 * (4410 - i), 2);
        sum += double(v) * v;
    }
    // A sine with a peak of 16000 has a root mean square of about 11300. The bound of 2000 lies
    // far below that, so a lower volume in the mix still passes while silence does not.
    EXPECT_GT(std::sqrt(sum / 4410), 2000);
}

// A name the engine does not know and that no code assigns reads as 0 without a word: gamepack warns
// once for each such name, at its first reading, in both pack forms, and packs the game all the same.
TEST(Gamepack, NamesThatNothingDefinesAreWarnedAndTheGamePacks) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g/scripts"));
    WriteFileText(dir.file("g/scripts/scr_buf.qvs"), "var b;\n"
                                                     "b = buffer_create(16, buffer_grow, 1);\n"
                                                     "buffer_write(b, buffer_u8, level + SPEED + x);\n"
                                                     "return b + buffer_grow + count + obj_a;\n");
    WriteFileText(dir.file("g/game.json"), R"({
        "options": {"constants": {"SPEED": "4"}},
        "objects": [{"name": "obj_a", "events": [
            {"type": 0, "number": 0, "code": "level = scr_buf();\nglobalvar count;\nspeed = speed_bonuss;"}]}]
    })");
    const std::vector<std::string> warned = {
        "scripts/scr_buf.qvs line 2: buffer_grow is not a name the engine knows",
        "scripts/scr_buf.qvs line 3: buffer_u8 is not a name the engine knows",
        "game.json (object obj_a: event 0) line 3: speed_bonuss is not a name the engine knows"};
    for (const bool bytecode : {false, true}) {
        SCOPED_TRACE(bytecode ? "--bytecode" : "source");
        // Both rounds write the same path, so the file from the first is removed; otherwise the
        // existence check would pass in the second round even if nothing had been written.
        std::filesystem::remove(dir.file("data.win"));
        std::vector<std::string> args = {"g", "-o", "data.win"};
        if (bytecode) args.push_back("--bytecode");
        ScenarioRun r = RunProgram(QV_GAMEPACK_BINARY, args, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(std::filesystem::exists(dir.file("data.win")));
        for (const std::string& line : warned) EXPECT_NE(r.err.find("gamepack: warning: " + line), std::string::npos) << r.err;
        size_t count = 0;
        // Each hit moves the search one character on, so every warning is counted once. Comparing
        // the total with the expected list catches what the searches above cannot: a warning for a
        // known name, or a second one for the same name.
        for (size_t at = 0; (at = r.err.find("is not a name", at)) != std::string::npos; ++at) ++count;
        EXPECT_EQ(count, warned.size()) << r.err;
    }
}

namespace {

// A WAV of a 440 Hz tone at half scale, a tenth of a second at 22050 Hz mono, in a sample format:
// PCM (format 1) of 16, 24 or 32 bits, or float (format 3) of 32 or 64 bits.
std::string ToneWav(uint16_t format, int bits) {
    std::string data;
    for (int i = 0; i < 2205; ++i) {
        const double v = 0.5 * std::sin(2 * M_PI * 440 * i / 22050.0);
        if (format == 3 && bits == 32) {
            const float f = static_cast<float>(v);
            // The float's bytes are taken as they lie in memory, which matches the little-endian
            // order of a WAV only on a little-endian machine. The integer branch below builds its
            // bytes by shifting and does not depend on that.
            data.append(reinterpret_cast<const char*>(&f), 4);
        } else if (format == 3) {
            data.append(reinterpret_cast<const char*>(&v), 8);
        } else {
            // Scales to the largest value of the width: for 16 bits that is 32767, so the
            // half-scale tone peaks at about 16384. The shift is done in 64 bits because 1 << 31,
            // needed for 32-bit samples, does not fit an int.
            const int64_t n = std::llround(v * double((int64_t(1) << (bits - 1)) - 1));
            // The low byte goes first, and exactly bits / 8 bytes are written, so 24-bit samples
            // take three bytes without padding.
            for (int b = 0; b < bits / 8; ++b) data += static_cast<char>(n >> (8 * b));
        }
    }
    auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
    auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
    // The 36 covers what follows the size field apart from the samples: 4 bytes for "WAVE", 24 for
    // the format chunk and 8 for the data chunk's header. For 16 bits there are 4410 bytes of
    // samples, so the field holds 4446. The layout puts the data chunk's size at byte 40, which
    // the test below overwrites.
    return "RIFF" + u32(36 + static_cast<uint32_t>(data.size())) + "WAVEfmt " + u32(16) + u16(format) +
           u16(1) + u32(22050) + u32(22050 * bits / 8) + u16(static_cast<uint16_t>(bits / 8)) +
           u16(static_cast<uint16_t>(bits)) + "data" + u32(static_cast<uint32_t>(data.size())) + data;
}

// A game that plays the sound in s.wav once and ends a third of a second later.
const char* const kSoundGame =
    R"({"options": {"new_audio": true}, "sounds": [{"name": "snd", "file": "s.wav"}],
    "objects": [{"name": "o", "events": [{"type": 0, "number": 0, "code": "t = 0; audio_play_sound(snd, 1, false);"},
                                         {"type": 3, "number": 0, "code": "t += 1; if (t > 20) game_end();"}]}],
    "rooms": [{"name": "r", "speed": 60, "instances": [{"object": "o"}]}]})";

// The loudest sample of the packed game's mix while it runs (rows run side by side: the capture goes
// through the engine's own environment).
int PeakOfTheMix(const ScratchDir& dir) {
    const std::string capture = dir.file("mix.wav");
    ScenarioRun run = RunProgram(QV_ENGINE_BINARY, {"-game", "data.win"}, dir.path(), 120000,
                                 {std::string(kAudioCaptureVariable) + "=" + capture});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find("got no data"), std::string::npos) << run.out;
    const std::string mix = ReadFileText(capture);
    int peak = 0;
    // Starts after the 44-byte header and takes every 16-bit sample of both channels. An odd byte
    // at the end is skipped, and a missing or empty capture gives a peak of 0, which fails the
    // callers' threshold.
    for (size_t at = 44; at + 2 <= mix.size(); at += 2) {
        int16_t v;
        std::memcpy(&v, mix.data() + at, 2);
        // Widened to int before abs, so that -32768 becomes 32768, which an int16_t could not
        // hold.
        peak = std::max(peak, std::abs(int(v)));
    }
    return peak;
}

// Returns the PNG in a std::string because the table's files are kept as strings. Building it from
// iterators keeps the zero bytes that a C string would end at.
std::string Png(int width, int height) {
    const std::vector<uint8_t> png = gamepack::EncodePng(gamepack::Image::Filled(width, height, 0xFF0000FF));
    return std::string(png.begin(), png.end());
}

// A small PNG whose header claims 100000 x 100000 pixels (its header's checksum made to match).
std::string LyingPng() {
    std::string png = Png(1, 1);
    // The width is at byte 16 and the height at byte 20, after the 8-byte signature and the header
    // chunk's 4-byte length and 4-byte type. PNG stores numbers with the high byte first, so
    // 100000 is written as 00 01 86 A0.
    for (size_t at : {16, 20}) {
        const uint32_t side = 100000;
        for (int b = 0; b < 4; ++b) png[at + b] = static_cast<char>(side >> (24 - 8 * b));
    }
    // A PNG checksum covers the chunk's type and data but not its length: 4 + 13 = 17 bytes from
    // byte 12, so the checksum itself stands at byte 29. If it were left as it was, a reader could
    // refuse the file for a bad checksum and never come to the claimed size.
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    for (int b = 0; b < 4; ++b) png[29 + b] = static_cast<char>(crc >> (24 - 8 * b));
    return png;
}

} // namespace

// Folders a new user packs: each either packs into a game that plays as packed, or is refused with a
// message that names the file or key and says why (exit 1). Rows note what gamepack did before.
TEST(Gamepack, BadFoldersAreRefusedOrPackedAsTheyPlay) {
    // Rows are filled in by position, so the order of these fields matters. A row that gives only
    // a name and files is expected to be refused with exit code 1.
    struct Row {
        std::string name;
        std::map<std::string, std::string> files; // in the game's folder; a name ending in / is a folder
        // Relative to the scratch directory that holds the game's folder g, so a data.win listed
        // among a row's files is a different file from the output.
        std::string output = "data.win";
        int exitCode = 1;
        // Each is searched for as a part of the error output, so a row may give just the beginning
        // of a message.
        std::vector<std::string> messages = {}; // on standard error
        std::function<void(const ScratchDir&)> check = nullptr;
    };
    // The tone peaks at about 16384 in its file; 4000 leaves room for the mix to lower it, yet
    // silence stays clearly below.
    auto audible = [](const ScratchDir& dir) { EXPECT_GT(PeakOfTheMix(dir), 4000); };
    std::string hugeData = ToneWav(1, 16);
    // Overwrites the data chunk's size with 0x7FFFFFF0, low byte first. That is the 2147483632
    // quoted in the row's expected warning, while the file holds only 4410 bytes of samples.
    hugeData.replace(40, 4, std::string{'\xF0', '\xFF', '\xFF', '\x7F'});
    const std::string wide = R"({"backgrounds": [{"name": "bg_sky", "image": "sky.png"}]})";
    // One object, one background and one room, so 0 is the only index that names anything and the
    // rows can use any larger number as a bad reference.
    const std::string game =
        R"({"objects": [{"name": "o"}], "backgrounds": [{"name": "bg"}], "rooms": [{"name": "r", @}]})";
    auto room = [&](const std::string& inside) {
        std::string json = game;
        // replace() returns a reference to the local string, but the lambda's deduced return type
        // is a plain std::string, so the caller gets a copy and not a dangling reference.
        return json.replace(json.find('@'), 1, inside);
    };
    // The sound is in group 1, which makes gamepack write audiogroup1.dat on its own. That gives
    // the "files" rows an output name to collide with.
    const std::string grouped = R"({"options": {"new_audio": true}, "audio_groups": ["main", "music"],
        "sounds": [{"name": "snd", "file": "s.wav", "group": 1}], "files": [@]})";
    auto listing = [&](const std::string& files) {
        std::string json = grouped;
        return json.replace(json.find('@'), 1, files);
    };
    // Several rows come in pairs around a limit: an image 8192 pixels wide packs and one of 12000
    // is refused, and -1 is accepted as no object for an instance or a view while 3 or 4 is
    // refused. The clashes with gamepack's own output are also tried with a leading ./ and through
    // sub/.., so comparing the listed text alone would not find them.
    const Row rows[] = {
        // Sounds: before, every one packed with exit 0 and only the 16-bit one was heard.
        {"16-bit PCM", {{"s.wav", ToneWav(1, 16)}, {"game.json", kSoundGame}}, "data.win", 0, {}, audible},
        {"24-bit PCM", {{"s.wav", ToneWav(1, 24)}, {"game.json", kSoundGame}}, "data.win", 0, {}, audible},
        {"32-bit float", {{"s.wav", ToneWav(3, 32)}, {"game.json", kSoundGame}}, "data.win", 0, {}, audible},
        // A size past the end of the file, as a writer to a pipe leaves it: the samples to the end play.
        {"data size 0x7FFFFFF0",
         {{"s.wav", hugeData}, {"game.json", kSoundGame}},
         "data.win",
         0,
         {"gamepack: warning: sound snd: s.wav: its \"data\" chunk claims 2147483632 bytes, past the end of the file"},
         audible},
        {"text named .wav",
         {{"s.wav", "not a sound\n"}, {"game.json", kSoundGame}},
         "data.win",
         1,
         {"sound snd: s.wav holds text, not a sound the engine plays"}},
        // Images: before, the wide one packed (and drew as a white box), the lying one ended gamepack
        // with an out-of-memory message naming no file.
        {"image past the limit",
         {{"sky.png", Png(12000, 4)}, {"game.json", wide}},
         "data.win",
         1,
         {"background bg_sky: sky.png is 12000x4 pixels, past the engine's texture limit of 8192"}},
        {"image at the limit", {{"sky.png", Png(8192, 1)}, {"game.json", wide}}, "data.win", 0},
        {"small PNG claiming 100000x100000",
         {{"sky.png", LyingPng()}, {"game.json", wide}},
         "data.win",
         1,
         {"background bg_sky: sky.png is 100000x100000 pixels, past the engine's texture limit of 8192"}},
        // Code: before, packed with exit 0 (the engine refused the game at load, or missed the script).
        {"script that does not compile",
         {{"scripts/scr_lives.qvs", "globalvar lives;\nhp_max2 = 5;\n"},
          {"game.json",
           R"({"objects": [{"name": "o", "events": [{"type": 0, "number": 0, "code": "a = 1;\nb = ;"}]}]})"}},
         "data.win",
         1,
         {"gamepack: scripts/scr_lives.qvs line 1: Cannot redeclare a builtin variable.",
          "gamepack: game.json (object o: event 0) line 2: "}},
        {"script with another extension",
         {{"scripts/scr_a.qvs", "a = 1;"}, {"scripts/scr_old.txt", "b = 1;"}, {"game.json", "{}"}},
         "data.win",
         0,
         {"gamepack: warning: scripts/scr_old.txt is not packed: script files end in .qvs"}},
        {"script path that is a folder",
         {{"scripts/scr_a.qvs/", ""}, {"game.json", R"({"scripts": ["scr_a"]})"}},
         "data.win",
         1,
         {"cannot read scripts/scr_a.qvs"}},
        // "files": before, each replaced gamepack's own output, or was refused or packed wrongly.
        {"files: ./audiogroup1.dat",
         {{"s.wav", ToneWav(1, 16)},
          {"audiogroup1.dat", "mine"},
          {"game.json", listing(R"("./audiogroup1.dat")")}},
         "data.win",
         1,
         {"\"files\" lists ./audiogroup1.dat, which would replace audiogroup1.dat, a file gamepack writes "
          "itself"}},
        {"files: the data file",
         {{"s.wav", ToneWav(1, 16)}, {"data.win", "mine"}, {"game.json", listing(R"("data.win")")}},
         "data.win",
         1,
         {"\"files\" lists data.win, which would replace data.win"}},
        {"files: the debug file by another spelling",
         {{"s.wav", ToneWav(1, 16)},
          {"data.nbdebug", "mine"},
          {"sub/", ""},
          {"game.json", listing(R"("sub/../data.nbdebug")")}},
         "out/data.win",
         1,
         {"\"files\" lists sub/../data.nbdebug, which would replace data.nbdebug"}},
        {"files: a climb",
         {{"s.wav", ToneWav(1, 16)}, {"game.json", listing(R"("levels/../../x.txt")")}},
         "data.win",
         1,
         {"cannot read levels/../../x.txt for \"files\": it is not a path inside the game's folder"}},
        {"files: two dots inside a name and a listed folder",
         {{"s.wav", ToneWav(1, 16)},
          {"notes..txt", "notes"},
          {"levels/one.txt", "level one"},
          {"levels/deep/two.txt", "level two"},
          {"game.json", listing(R"("notes..txt", "levels")")}},
         "out/data.win",
         0,
         {},
         [](const ScratchDir& dir) {
             // Two dots inside a name are no climb to a parent folder, so this file must be copied
             // like any other, beside the data file in out.
             EXPECT_EQ(ReadFileText(dir.file("out/notes..txt")), "notes");
             EXPECT_EQ(ReadFileText(dir.file("out/levels/one.txt")), "level one");
             // "files" lists just the folder levels; this file lies one folder deeper and shows
             // that the copy goes all the way down and keeps the layout.
             EXPECT_EQ(ReadFileText(dir.file("out/levels/deep/two.txt")), "level two");
             EXPECT_GT(ReadFileText(dir.file("out/audiogroup1.dat")).size(), 100u);
         }},
        // Indices: before, each packed with exit 0.
        {"object's parent",
         {{"game.json", R"({"objects": [{"name": "o", "parent": 5}]})"}},
         "data.win",
         1,
         {"object o: \"parent\" is 5, which names no object"}},
        {"instance's object",
         {{"game.json", room(R"("instances": [{"object": 3}])")}},
         "data.win",
         1,
         {"room r: instance 0: \"object\" is 3, which names no object"}},
        {"background slot's index",
         {{"game.json", room(R"("backgrounds": [{"index": 2}])")}},
         "data.win",
         1,
         {"room r: background slot 0: \"index\" is 2, which names no background"}},
        {"tile's background",
         {{"game.json", room(R"("tiles": [{"background": 1}])")}},
         "data.win",
         1,
         {"room r: tile 0: \"background\" is 1, which names no background"}},
        {"view's object",
         {{"game.json", room(R"("views": [{"object": 4}])")}},
         "data.win",
         1,
         {"room r: view 0: \"object\" is 4, which names no object"}},
        {"room_order",
         {{"game.json", R"({"rooms": [{"name": "r"}], "room_order": [0, 1]})"}},
         "data.win",
         1,
         {"game.json: \"room_order\" entry 1 is 1, which names no room"}},
        {"none where none is allowed",
         {{"game.json",
           room(
               R"("instances": [{"object": -1}], "views": [{"object": -1}], "tiles": [{"background": 0}])")}},
         "data.win",
         0},
        // Output: before, "cannot write <path>" with no reason, and no folder made.
        {"missing output folder",
         {{"game.json", "{}"}},
         "made/here/data.win",
         0,
         {},
         [](const ScratchDir& dir) {
             EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("made/here/data.win")));
         }},
        {"output that is a folder",
         {{"game.json", "{}"}, {"taken/", ""}},
         "g/taken",
         1,
         {"gamepack: cannot write g/taken: Is a directory\n"}},
    };
    // Four rows at a time, each in its own processes and folder.
    std::atomic<size_t> next{0};
    // Each worker takes the next row until none is left, so a slow row that runs the engine does
    // not hold up the others. Failures are only expected, never asserted, in this lambda, so a bad
    // row does not end its worker early.
    auto runRows = [&] {
        // The atomic increment gives each index to exactly one worker. A worker stops at the first
        // index past the table, so the counter ends above the table's size, which does no harm.
        for (size_t k; (k = next++) < std::size(rows);) {
            const Row& row = rows[k];
            // GoogleTest keeps traces per thread, so a failure names the row of the worker it
            // happened on, even with four running at once.
            SCOPED_TRACE(row.name);
            ScratchDir dir;
            for (const auto& [name, bytes] : row.files) {
                const std::filesystem::path path = dir.file("g/" + name);
                // A name ending in / is created as a folder itself; for any other, only the
                // folders above it are made and the file is written next. That is how a row can
                // put a folder where a script file is expected.
                std::filesystem::create_directories(name.back() == '/' ? path : path.parent_path());
                if (name.back() != '/') WriteFileText(path.string(), bytes);
            }
            ScenarioRun r = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", row.output}, dir.path());
            EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
            for (const std::string& message : row.messages)
                EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
            // A refused pack must leave no data file. The test is for a regular file and not for
            // mere existence, because in the row whose output is a folder that path does exist.
            if (row.exitCode != 0) EXPECT_FALSE(std::filesystem::is_regular_file(dir.file(row.output)));
            // Also asks for the actual exit code, so that after an unexpected refusal the check
            // does not go looking for files that were never written.
            if (row.check && r.exitCode == 0) row.check(dir);
        }
    };
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) workers.emplace_back(runRows);
    // The workers use the table and the counter by reference, so they have to finish before this
    // function returns.
    for (std::thread& worker : workers) worker.join();
}

// A var local defines its name for its own code only, and global.x = ... defines only global reads:
// reads that rely on them elsewhere read 0 and are warned. The ways a game defines a name for other
// code stay silent. Both pack forms warn alike.
TEST(Gamepack, NameWarningsSeeScopes) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g/scripts"));
    // These set the traps: speedx is a var local of scr_move, highscore is assigned only as
    // global.highscore, and hp is assigned only without global. scr_set gives the names that must
    // stay silent: level by plain assignment, fi in a for header, and acc by += alone.
    const std::map<std::string, std::string> scripts = {
        {"scr_move", "var speedx;\nspeedx = 3;\nx += speedx;\n"},
        {"scr_score", "global.highscore = 10;\nhp = 3;\n"},
        {"scr_set", "level = 1;\nfor (fi = 0; fi < 3; fi += 1) acc += fi;\nreturn argument0;\n"},
        {"scr_own", "var t;\nt = 1;\nreturn t + argument0;\n"},
    };
    for (const auto& [name, text] : scripts) WriteFileText(dir.file("g/scripts/" + name + ".qvs"), text);
    // obj_a's first event reads the three trapped names, one on each line. obj_b reads names
    // defined in every other way tried here: inside with, through self, other or an object, as an
    // array element, by globalvar, by global on both sides, and in the code of a room, an instance
    // and a timeline. It also reads a constant, an object's name and the results of two scripts.
    WriteFileText(dir.file("g/game.json"), R"({
        "options": {"constants": {"LIMIT": "4"}},
        "objects": [{"name": "obj_a", "events": [
            {"type": 0, "number": 0, "code": "score = highscore;\nhealth = global.hp;\nhspeed = speedx;"},
            {"type": 3, "number": 0, "code": "with (obj_b) wvar = 1;\nself.svar = 1;\narr[2] = 1;\nother.ovar = 1;\nobj_b.pvar = 2;\nglobalvar gv;\ngv = 1;\nglobal.best = 1;"}]},
                    {"name": "obj_b", "events": [
            {"type": 0, "number": 0, "code": "a = level + wvar + svar + arr[0] + acc + fi + ovar + pvar + obj_b.pvar;\nb = rvar + ivar + tvar + gv + global.gv + global.best + LIMIT + obj_a + scr_set(1) + scr_own(2);"}]}],
        "rooms": [{"name": "r", "code": "rvar = 1;", "instances": [{"object": "obj_b", "code": "ivar = 2;"}]}],
        "timelines": [{"name": "tl", "moments": [{"time": 0, "code": "tvar = 3;"}]}]
    })");
    const std::vector<std::string> warned = {
        "game.json (object obj_a: event 0) line 1: highscore is not a name",
        "game.json (object obj_a: event 0) line 2: global.hp is not a name",
        "game.json (object obj_a: event 0) line 3: speedx is not a name"};
    for (const bool bytecode : {false, true}) {
        SCOPED_TRACE(bytecode ? "--bytecode" : "source");
        std::vector<std::string> args = {"g", "-o", "data.win"};
        if (bytecode) args.push_back("--bytecode");
        ScenarioRun r = RunProgram(QV_GAMEPACK_BINARY, args, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (const std::string& line : warned)
            EXPECT_NE(r.err.find("gamepack: warning: " + line), std::string::npos) << r.err;
        // The count must equal the three expected warnings, and this is what proves that every
        // name read by obj_b stayed silent.
        size_t count = 0;
        for (size_t at = 0; (at = r.err.find("is not a name", at)) != std::string::npos; ++at) ++count;
        EXPECT_EQ(count, warned.size()) << r.err;
    }
}
