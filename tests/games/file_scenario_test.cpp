// A game reads a file shipped beside it, keeps its own copy in the save area, writes an INI and reads
// its command line and the clock; wrong arguments to ini_open and a date before 1970 end it.
#include <dirent.h>
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>

#include "scenario.h"
#include "source_game.h"
#include "test_paths.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

// Runs the game with its save area inside dir ("<dir>/data/Game/").
ScenarioRun RunWithSaveArea(const ScratchDir& dir, const GameWriter& game, const std::vector<std::string>& args = {}) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::string old = dataHome ? dataHome : "";
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    ScenarioRun run = RunGame(dir, game, args);
    dataHome ? setenv("XDG_DATA_HOME", old.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    return run;
}

GameWriter OneObject(const std::string& code) {
    GameWriter game;
    game.objects = {Obj("Files", {On(kCreate, 0, code)})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    return game;
}

} // namespace

TEST(FileScenario, ShippedFilesSaveAreaIniAndParameters) {
    GameWriter game = OneObject(
        "f = file_text_open_read(\"levels/one.txt\");" + Say("\"read \" + file_text_read_string(f)") +
        "file_text_close(f);"
        "f = file_text_open_append(\"levels/one.txt\"); file_text_write_string(f, \"more\"); file_text_close(f);"
        "ini_open(\"settings.ini\"); ini_write_real(\"audio\", \"volume\", 0.5); ini_close();"
        "ini_open(\"settings.ini\");" + Say("\"volume \" + string(ini_read_real(\"audio\", \"volume\", 0))") +
        "ini_close();" + Say("\"md5 \" + md5_file(\"levels/one.txt\")") +
        Say("\"param \" + parameter_string(parameter_count() - 1)") +
        Say("\"time \" + string(date_create_time(10, 30, 0))") +
        "date_create_datetime(1969, 12, 31, 0, 0, 0);" + Say("\"not reached\""));
    game.sideFiles = {{"levels/one.txt", {'f', 'i', 'r', 's', 't', '\r', '\n'}}};

    ScratchDir dir;
    ScenarioRun run = RunWithSaveArea(dir, game, {"extra-argument"});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 255) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"read ", "volume ", "md5 ", "param ", "time ", "not reached"}),
              (Lines{"read first", "volume 0.50", "md5 1e44231b98e0d061d108a84dc5092023",
                     "param extra-argument", "time 0.44"}));
    EXPECT_NE((run.out + run.err).find("invalid date conversion - dates earlier than 1 Jan 1970 will be incorrect"),
              std::string::npos)
        << run.out << run.err;
    EXPECT_EQ(ReadFileText(dir.file("levels/one.txt")), "first\r\n");
    EXPECT_EQ(ReadFileText(dir.file("data/Game/levels/one.txt")), "first\r\nmore");
    EXPECT_EQ(ReadFileText(dir.file("data/Game/settings.ini")), "[audio]\r\nvolume=\"0.500000\"\r\n");
}

TEST(FileScenario, IniOpenWithANumberEndsTheGame) {
    ScratchDir dir;
    ScenarioRun run = RunWithSaveArea(dir, OneObject("ini_open(5);" + Say("\"not reached\"")));
    ASSERT_FALSE(run.timedOut);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE((run.out + run.err).find("invalid parameter"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(ChosenLines(run.out, {"not reached"}), Lines{});
}

// A run killed while it updates its save leaves the old save whole and a temporary file beside it;
// the next run neither lists that file nor keeps it. The killed game is no seed of the mutation runs
// (every mutant of it would end by the same signal); the next one is.
TEST(FileScenario, TheRunAfterAKilledOneRemovesWhatItLeft) {
    ScratchDir dir, seeds;
    const char* seedsBefore = std::getenv("QV_FUZZ_SEEDS");
    std::string oldSeeds = seedsBefore ? seedsBefore : "";
    setenv("QV_FUZZ_SEEDS", seeds.path().c_str(), 1);
    ASSERT_EQ(system(("mkdir -p '" + dir.file("data/Game") + "'").c_str()), 0);
    WriteFileText(dir.file("data/Game/save.bin"), "old!");
    auto left = [&] {
        int count = 0;
        if (DIR* d = opendir(dir.file("data/Game").c_str())) {
            while (dirent* e = readdir(d)) count += std::string(e->d_name).rfind(".qvpart~", 0) == 0;
            closedir(d);
        }
        return count;
    };
    ScenarioRun killed = RunWithSaveArea(
        dir, OneObject("f = file_bin_open(\"save.bin\", 2); file_bin_write_byte(f, 78); file_bin_rewrite(f);"
                       "file_bin_write_byte(f, 78); execute_program(\"sh\", \"-c 'kill -9 $PPID'\", 1);" +
                       Say("\"not reached\"")));
    ASSERT_FALSE(killed.timedOut);
    EXPECT_EQ(killed.exitCode, 128 + 9) << killed.out << killed.err;
    EXPECT_EQ(ReadFileText(dir.file("data/Game/save.bin")), "old!");
    EXPECT_EQ(left(), 1);

    ScenarioRun next = RunWithSaveArea(
        dir, OneObject("for (n = file_find_first(\"*\", 0); n != \"\"; n = file_find_next())" +
                       Say("\"found \" + n") + "f = file_bin_open(\"save.bin\", 0);" +
                       Say("\"size \" + string(file_bin_size(f))") + "game_end();"));
    ASSERT_FALSE(next.timedOut);
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    std::vector<std::string> found = ChosenLines(next.out, {"found ", "size "});
    EXPECT_NE(std::find(found.begin(), found.end(), "found save.bin"), found.end()) << next.out;
    EXPECT_NE(std::find(found.begin(), found.end(), "size 4"), found.end()) << next.out;
    for (const std::string& line : found) EXPECT_EQ(line.find('\\'), std::string::npos) << line;
    EXPECT_EQ(left(), 0);

    seedsBefore ? setenv("QV_FUZZ_SEEDS", oldSeeds.c_str(), 1) : unsetenv("QV_FUZZ_SEEDS");
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(seeds.path()))
        kept.push_back(ReadFileText(entry.path().string()));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(kept[0].find("file_find_first"), std::string::npos); // the second game's code
}

namespace {

// One file written by a game and the ways it reads it back.
struct Written {
    const char* kind;     // the writer and its reader
    std::string relative; // the name under the save area
    std::string prefix;   // written as prefix + relative
};

// The forms of a name: as it stands, in the save area, in the game's folder.
const char* const kPrefixes[] = {"", "game_save_id + ", "working_directory + "};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Code that writes the file (kind) under the name expression, and code that reads it into v.
std::string WriteCode(const std::string& kind, const std::string& name) {
    if (kind == "text")
        return "f = file_text_open_write(" + name + "); file_text_write_string(f, \"T\"); file_text_close(f);";
    if (kind == "ini") return "ini_open(" + name + "); ini_write_string(\"s\", \"k\", \"I\"); ini_close();";
    if (kind == "buffer")
        return "b = buffer_create(1, 1, 1); buffer_write(b, 11, \"B\"); buffer_save(b, " + name +
               "); buffer_delete(b);";
    return "f = file_bin_open(" + name + ", 1); file_bin_write_byte(f, 66); file_bin_close(f);";
}

std::string ReadCode(const std::string& kind, const std::string& name) {
    if (kind == "text" || kind == "unzip")
        return "v = \"none\"; f = file_text_open_read(" + name + "); if (f >= 0) { v = file_text_read_string(f); "
               "file_text_close(f); }";
    if (kind == "ini") return "ini_open(" + name + "); v = ini_read_string(\"s\", \"k\", \"none\"); ini_close();";
    if (kind == "buffer")
        return "v = \"none\"; b = buffer_load(" + name + "); if (b >= 0) { v = buffer_read(b, 11); buffer_delete(b); }";
    return "v = \"none\"; f = file_bin_open(" + name + ", 0); if (f >= 0) { v = string(file_bin_read_byte(f)); "
           "file_bin_close(f); }";
}

std::string Content(const std::string& kind) {
    if (kind == "text") return "T";
    if (kind == "ini") return "I";
    if (kind == "buffer") return "B";
    if (kind == "bin") return "66";
    return "L";
}

std::vector<std::string> FilesBelow(const std::string& root) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) files.push_back(it->path().string().substr(root.size()));
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

// Whatever folder the engine is started in (the game's, the home folder as from a terminal or most
// desktop launchers, the root, the save area itself or a folder in it, anywhere else), a file written
// under a plain name, as game_save_id + name or working_directory + name, in a subfolder or unpacked
// from an archive is found by each of those names, and lands in the save area once, under its own name.
TEST(FileScenario, EveryWriteIsFoundByEveryNameFromEveryWorkingFolder) {
    std::vector<Written> files;
    for (const char* kind : {"text", "ini", "buffer", "bin"})
        for (int form = 0; form < 3; ++form)
            for (const char* folder : {"", "sub/"})
                files.push_back({kind, std::string(folder) + kind + std::to_string(form) + ".txt", kPrefixes[form]});
    // Unpacked into a folder named each way; the entries are read each way.
    std::vector<std::pair<std::string, std::string>> unpacks;
    for (int form = 0; form < 3; ++form)
        for (const char* folder : {"", "sub/"})
            unpacks.push_back({folder + std::string("dlc") + std::to_string(form), kPrefixes[form]});
    for (const auto& [folder, prefix] : unpacks)
        for (const char* entry : {"/level.txt", "/deep/more.txt"}) files.push_back({"unzip", folder + entry, prefix});

    std::string code;
    std::vector<std::string> want;
    for (const auto& [folder, prefix] : unpacks) {
        code += Say("\"unzip " + folder + " \" + string(zip_unzip(\"pack.zip\", " + prefix + Quoted(folder) + "))");
        want.push_back("unzip " + folder + " 2");
    }
    for (const Written& w : files)
        if (std::string(w.kind) != "unzip") code += WriteCode(w.kind, w.prefix + Quoted(w.relative));
    for (const Written& w : files) {
        for (const char* prefix : kPrefixes) {
            std::string name = prefix + Quoted(w.relative);
            std::string label = std::string(w.kind) + " " + w.prefix + w.relative + " read as " + prefix + "name";
            code += ReadCode(w.kind, name) +
                    Say("\"found " + label + ": \" + string(file_exists(" + name + ")) + \" \" + v");
            want.push_back("found " + label + ": 1 " + Content(w.kind));
        }
    }
    code += "game_end();";
    GameWriter game = OneObject(code);

    struct Folder {
        const char* label;
        std::function<std::string(const std::string& root, const std::string& save)> path;
        // How the environment spells the home folder and the data folder (root stands before each).
        std::string home = "/home", dataHome = "";
    } folders[] = {
        {"the game's folder", [](const std::string& root, const std::string&) { return root + "/game"; }},
        {"the home folder", [](const std::string& root, const std::string&) { return root + "/home"; }},
        {"the root folder", [](const std::string&, const std::string&) { return std::string("/"); }},
        {"the save area", [](const std::string&, const std::string& save) { return save; }},
        {"a folder in the save area", [](const std::string&, const std::string& save) { return save + "sub"; }},
        {"another folder", [](const std::string& root, const std::string&) { return root + "/elsewhere"; }},
        // A terminal left in a folder that an update replaced: the system can no longer name it.
        {"a folder removed since", [](const std::string& root, const std::string&) { return root + "/gone"; }},
        // "$HOME/.local/share" with HOME ending in "/", and other spellings of the same folders.
        {"the root folder, the home folder spelt with doubled separators and a climb",
         [](const std::string&, const std::string&) { return std::string("/"); }, "/x/..//home/"},
        {"the game's folder, the data folder spelt with a doubled separator and a dot",
         [](const std::string& root, const std::string&) { return root + "/game"; }, "/home",
         "/home//./.local/share/"},
    };
    // The rows run side by side: each is an engine of its own, with a home folder of its own.
    struct Row {
        std::unique_ptr<ScratchDir> dir = std::make_unique<ScratchDir>();
        std::string save;
        std::future<ScenarioRun> run;
    };
    std::vector<Row> rows(std::size(folders));
    for (size_t i = 0; i < rows.size(); ++i) {
        Row& row = rows[i];
        std::string root = row.dir->path();
        row.save = root + "/home/.local/share/Game/";
        std::filesystem::create_directories(row.save + "sub");
        std::filesystem::create_directories(root + "/game");
        std::filesystem::create_directories(root + "/elsewhere");
        game.WriteFile(root + "/game/data.win");
        int error = 0;
        zip_t* za = zip_open((root + "/game/pack.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        ASSERT_NE(za, nullptr);
        static const char level[] = "L";
        ASSERT_GE(zip_file_add(za, "level.txt", zip_source_buffer(za, level, 1, 0), 0), 0);
        ASSERT_GE(zip_file_add(za, "deep/more.txt", zip_source_buffer(za, level, 1, 0), 0), 0);
        ASSERT_EQ(zip_close(za), 0);
        std::string cwd = folders[i].path(root, row.save);
        std::filesystem::create_directories(cwd);
        const Folder& f = folders[i];
        std::vector<std::string> env{"HOME=" + root + f.home,
                                     f.dataHome.empty() ? "XDG_DATA_HOME" : "XDG_DATA_HOME=" + root + f.dataHome,
                                     "XDG_CONFIG_HOME"};
        row.run = std::async(std::launch::async, [root, cwd, env, removed = cwd == root + "/gone"] {
            if (removed)
                return RunProgram("/bin/sh",
                                  {"-c", "cd \"$0\" && rmdir \"$0\" && exec \"$@\"", cwd, QV_ENGINE_BINARY, "-game",
                                   root + "/game/data.win"},
                                  root, 120000, env);
            return RunProgram(QV_ENGINE_BINARY, {"-game", root + "/game/data.win"}, cwd, 120000, env);
        });
    }
    std::vector<std::string> inSaveArea;
    for (const Written& w : files) inSaveArea.push_back(w.relative);
    std::sort(inSaveArea.begin(), inSaveArea.end());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(std::string("started in ") + folders[i].label);
        ScenarioRun run = rows[i].run.get();
        ASSERT_FALSE(run.timedOut);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        Lines got = ChosenLines(run.out, {"unzip ", "found "}), wrong;
        for (const std::string& line : want)
            if (std::find(got.begin(), got.end(), line) == got.end()) wrong.push_back("missing: " + line);
        for (const std::string& line : got)
            if (std::find(want.begin(), want.end(), line) == want.end()) wrong.push_back("got: " + line);
        EXPECT_EQ(wrong, Lines{});
        EXPECT_EQ(ChosenLines(run.out, {"Error! not allowing save"}), Lines{});
        // Nothing beside the game, nothing twice in the save area.
        EXPECT_EQ(FilesBelow(rows[i].dir->path() + "/game/"), (Lines{"data.win", "pack.zip"}));
        EXPECT_EQ(FilesBelow(rows[i].save), inSaveArea);
    }
}
