/*
 * Checks how the engine chooses, chains and ends games, and which folders it works out for them.
 * Most tests set the process-wide entry state, call one step such as PrepareRestart and compare
 * the command line and flags it leaves. The run loop is tested with hooks that only record what
 * was called, in g_runs and g_calls. The last tests start real processes, because exit codes, leak
 * reports and log files show only there. The state is shared, so the Entry fixture clears it
 * around each test.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/entry.h"
#include "foundation/command_line.h"
#include "games/scenario.h"
#include "platform/leak_report.h"
#include "platform/os_process.h"
#include "test_support.h"

namespace {

// Sets an environment variable for one scope and puts the old value back.
class EnvVar {
public:
    // A null value removes the variable for the scope, which the save folder cases use to reach
    // their fallbacks.
    EnvVar(const char* name, const char* value) : m_name(name) {
        // Copied into a string, because the pointer from getenv may stop being valid once setenv
        // runs.
        if (const char* old = std::getenv(name)) m_old = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // A variable that did not exist before is removed again, not left empty.
    ~EnvVar() { m_old ? setenv(m_name, m_old->c_str(), 1) : unsetenv(m_name); }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

// Clears the entry state before and after each test, so neither an earlier test nor this one leaks
// a command line, flag or project name into the next.
class Entry : public testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        CommandLine_Clear();
        Entry_ClearState();
        Process_SetProjectName("");
        Process_SetHeaderFlags(0);
    }
};

} // namespace

// A switch with a return path must write both games into the next command line, and PrepareRestart
// must use the request up.
TEST_F(Entry, GameSwitchWithAReturnPathChainsTheGames) {
    Entry_RequestGameSwitch("/games/B.win", "/saves/B/", "/games/A.win");
    EXPECT_TRUE(Entry_GameSwitchPending());
    std::string printed = CaptureStdout([] { PrepareRestart(); });
    EXPECT_EQ(printed, "-game \"/games/B.win\" -exit \"/games/A.win\"\n");
    EXPECT_STREQ(CommandLineBuffer, "-game \"/games/B.win\" -exit \"/games/A.win\"");
    EXPECT_TRUE(RestartFlag);
    EXPECT_TRUE(ChainedGameFlag);
    EXPECT_FALSE(Entry_GameSwitchPending());
    EXPECT_STREQ(GetSaveFolder(), "/saves/B/");
}

TEST_F(Entry, GameSwitchWithoutAReturnPathAndTheExitPath) {
    Entry_RequestGameSwitch("/games/B.win", "/saves/B/", nullptr);
    // Without a return path the line is built but not printed, and no -exit is added, so the new
    // game does not count as chained.
    EXPECT_EQ(CaptureStdout([] { PrepareRestart(); }), "");
    EXPECT_STREQ(CommandLineBuffer, "-game \"/games/B.win\"");
    EXPECT_TRUE(RestartFlag);
    EXPECT_FALSE(ChainedGameFlag);

    // The chained game ends: back to the first game, with its save folder worked out again.
    ScratchDir xdg;
    // Fixes the data folder, so the save folder expected below is known.
    EnvVar data("XDG_DATA_HOME", xdg.path().c_str());
    Process_SetProjectName("First");
    RestartFlag = false;
    ChainedGameFlag = true;
    // The p stands where the program's name would be. The quotes keep the space in the path from
    // splitting it in two.
    ParseCommandLine("p -exit \"/games/My A.win\"");
    // Parsing alone leaves the second game's save folder in place; it is PrepareRestart that goes
    // back to the first game's.
    EXPECT_STREQ(GetSaveFolder(), "/saves/B/");
    PrepareRestart();
    EXPECT_STREQ(CommandLineBuffer, "-game \"/games/My A.win\"");
    EXPECT_TRUE(RestartFlag);
    EXPECT_FALSE(ChainedGameFlag);
    // The exit path is used up, so the first game does not return to itself for ever.
    EXPECT_EQ(g_CommandLine.exitPath, nullptr);
    EXPECT_EQ(std::string(GetSaveFolder()), xdg.path() + "/First/");

    // Nothing pending: the process ends after this run.
    RestartFlag = false;
    // The flag was set by the step above and is lowered first, so this shows that PrepareRestart
    // does not raise it again.
    PrepareRestart();
    EXPECT_FALSE(RestartFlag);
}

TEST_F(Entry, RestartRefusedWhenTheLineCannotHoldThePaths) {
    // One half is 4101 characters, so two make 8202 before the switches are added: the paths must
    // be refused for their total length.
    std::string half = "/" + std::string(4100, 'p');
    struct Case {
        std::string game, returnPath;
    };
    // Two cases are too long, one by a single path and one by the sum of both. The other two hold
    // a double quote, which would end the quoted path early on the line.
    const Case cases[] = {{"/" + std::string(8200, 'g'), ""},
                          {half, half},
                          {"/games/a\"b.win", ""},
                          {"/games/B.win", "/games/quote\".win"}};
    for (const Case& c : cases) {
        // A known text, so the check below can tell that a refusal leaves the old line whole
        // instead of half written.
        CommandLine_Set("untouched");
        RestartFlag = false;
        Entry_RequestGameSwitch(c.game.c_str(), "/saves/",
                                c.returnPath.empty() ? nullptr : c.returnPath.c_str());
        std::string printed = CaptureStdout([] { PrepareRestart(); });
        EXPECT_FALSE(RestartFlag) << c.game.substr(0, 20);
        EXPECT_NE(printed.find("No restart:"), std::string::npos);
        EXPECT_STREQ(CommandLineBuffer, "untouched");
        // A refused request is dropped, so it cannot be tried again at the next restart.
        EXPECT_FALSE(Entry_GameSwitchPending());
    }
}

// Only the program's process ends with its runs, and only a run that no game switch or exit game
// follows is its last: that one may leave its memory to the system.
TEST_F(Entry, TheLastRunIsOneThatNothingFollowsInAProcessThatEndsWithIt) {
    // Each row changes one condition of the plain last run: a process that goes on, an exit game,
    // or a pending switch makes it not the last. An empty -exit names no game, so that run is
    // still the last.
    struct Case {
        bool processEnds;
        const char* commandLine;
        bool gameSwitch;
        bool last;
    } cases[] = {
        {false, "p -game \"/games/A.win\"", false, false},
        {true, "p -game \"/games/A.win\"", false, true},
        {true, "p -game \"/games/A.win\" -exit \"/games/B.win\"", false, false},
        {true, "p -game \"/games/A.win\" -exit \"\"", false, true},
        {true, "p -game \"/games/A.win\"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        Reset();
        Entry_SetProcessEndsWithRuns(c.processEnds);
        ParseCommandLine(c.commandLine);
        if (c.gameSwitch) Entry_RequestGameSwitch("/games/C.win", "/saves/", nullptr);
        EXPECT_EQ(Entry_LastRun(), c.last);
        // Asking whether this is the last run must not itself mark the memory as left.
        EXPECT_FALSE(Entry_MemoryLeft());
    }
    Reset();
    Entry_SetMemoryLeft();
    EXPECT_TRUE(Entry_MemoryLeft());
    Reset();
    EXPECT_FALSE(Entry_MemoryLeft()); // a fresh process state
}

TEST_F(Entry, FoldersOfTheGameAndItsSaves) {
    struct GameCase {
        const char* path;
        const char* folder;
    };
    // The folder ends at the last forward slash. Without one the last backslash is used and
    // written as a slash, so C:\games\g.win gives C:\games/. A bare file name gives "/".
    for (const GameCase& c : {GameCase{"/a/b/g.win", "/a/b/"}, GameCase{"C:\\games\\g.win", "C:\\games/"},
                              GameCase{"/a\\b/g.win", "/a\\b/"}, GameCase{"g.win", "/"}}) {
        Entry_FreeRunGlobals();
        ParseCommandLine((std::string("p -game \"") + c.path + "\"").c_str());
        EXPECT_STREQ(GetGameFolder(), c.folder) << c.path;
    }

    ScratchDir home;
    // Points HOME at an empty scratch folder, so the fallbacks below it can be predicted and the
    // user's own folders stay out of the test.
    EnvVar homeVar("HOME", home.path().c_str());
    struct SaveCase {
        const char* dataHome;
        const char* configHome;
        uint32_t flags;
        const char* project;
        std::string folder;
    };
    // The header flag picks the configuration folder over the data folder, and an unset variable
    // falls back to the usual place under HOME. A trailing slash is not doubled. The project name
    // must stay one folder: "../up" becomes ".._up" and ".." becomes "_".
    const SaveCase cases[] = {
        {"/xdg/data", "/xdg/config", 0, "Proj", "/xdg/data/Proj/"},
        {"/xdg/data/", "/xdg/config", kHeaderFlagRoamingSaves, "Proj", "/xdg/config/Proj/"},
        {nullptr, nullptr, 0, "Proj", home.path() + "/.local/share/Proj/"},
        {"relative/ignored", nullptr, kHeaderFlagRoamingSaves, "Proj", home.path() + "/.config/Proj/"},
        {"/xdg/data", nullptr, 0, "", "/xdg/data/"},
        {"/xdg/data", nullptr, 0, "../up", "/xdg/data/.._up/"},
        {"/xdg/data", nullptr, 0, "..", "/xdg/data/_/"},
    };
    for (const SaveCase& c : cases) {
        EnvVar data("XDG_DATA_HOME", c.dataHome);
        EnvVar config("XDG_CONFIG_HOME", c.configHome);
        // Drops the save folder of the previous case, so each row is worked out from its own
        // variables.
        Entry_ClearState();
        Process_SetProjectName(c.project);
        Process_SetHeaderFlags(c.flags);
        EXPECT_EQ(GetSaveFolder(), c.folder) << c.project;
    }
}

TEST(EntryProcess, PathsBesideTheExecutable) {
    std::string exe = GetExecutablePath();
    EXPECT_EQ(exe.front(), '/');
    // The running program is this test binary, so its own name is expected.
    EXPECT_EQ(std::filesystem::path(exe).filename(), "engine_tests");
}

// Each file holds its own original name, so a moved file can be recognised by its text. Besides
// names that should be expanded, the folder holds one example of each kind that must be left
// alone.
TEST_F(Entry, AtFileNamesBecomeFoldersInsideTheGivenFolder) {
    ScratchDir dir, outside;
    for (const char* name :
         {"a@b@c.txt", "@@x.txt", "b@..@y.txt", "d@e.txt", ".hidden@h", "r@o.txt", "plain.txt"})
        WriteFileText(dir.file(name), name);
    std::filesystem::create_directory(dir.file("d"));
    WriteFileText(dir.file("d/e.txt"), "kept");
    chmod(dir.file("r@o.txt").c_str(), 0444);
    std::filesystem::create_directory(dir.file("folder@f"));
    WriteFileText(outside.file("target"), "t");
    std::filesystem::create_symlink(outside.file("target"), dir.file("link@l"));
    std::filesystem::create_directory_symlink(outside.path(), dir.file("out"));
    WriteFileText(dir.file("out@escape.txt"), "e");

    EXPECT_EQ(ExpandAtFileNamesIn(dir.path() + "/"), 3);
    EXPECT_EQ(ReadFileText(dir.file("a/b/c.txt")), "a@b@c.txt");
    EXPECT_EQ(ReadFileText(dir.file("x.txt")), "@@x.txt");
    EXPECT_EQ(ReadFileText(dir.file("b/y.txt")), "b@..@y.txt");
    // Never replaced, never moved through a link, and left alone: hidden, read-only, folders, links.
    EXPECT_EQ(ReadFileText(dir.file("d/e.txt")), "kept");
    for (const char* name :
         {"d@e.txt", ".hidden@h", "r@o.txt", "plain.txt", "folder@f", "link@l", "out@escape.txt"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.file(name)))) << name;
    // Neither the link nor the ".." may have taken a file out of the folder.
    EXPECT_FALSE(std::filesystem::exists(outside.file("escape.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("../y.txt")));
}

namespace {

// What the engine's state looked like when a run started. The values are copied, because the
// globals are cleared between runs.
struct RunRecord {
    std::string game;
    bool firstRun, chained;
    std::vector<std::string> params;
};
std::vector<RunRecord> g_runs;
std::vector<std::string> g_calls;
// Set to 2 at each start and counted down by the frame hook; the running hook ends the run at 0.
int g_framesLeft = 0;

// Hooks that stand in for the engine. startUp records the run, and the other hooks, apart from
// running and frame, add a word to g_calls, so a whole run leaves four words.
RunHooks SpyHooks() {
    RunHooks h;
    h.initSubsystems = [] {
        g_calls.push_back("init");
        return true;
    };
    h.startUp = [] {
        RunRecord r{g_GamePath ? g_GamePath : "", FirstRunFlag, ChainedGameFlag, {}};
        for (int i = 0; i < Parameter_Count(); ++i) r.params.emplace_back(Parameter_String(i));
        g_runs.push_back(r);
        g_framesLeft = 2;
        return true;
    };
    // A pending switch ends the run early: the first game stops after one of its two frames.
    h.running = [] { return g_framesLeft > 0 && !Entry_GameSwitchPending(); };
    h.frame = [] {
        --g_framesLeft;
        // The first game launches another one, as player_run does.
        if (g_runs.size() == 1) Entry_RequestGameSwitch("/games/B.win", "/saves/B/", g_runs[0].game.c_str());
    };
    h.endGame = [] { g_calls.push_back("end"); };
    h.shutdownSubsystems = [] { g_calls.push_back("shutdown"); };
    h.globalsFree = [] { g_calls.push_back("free"); };
    return h;
}

} // namespace

// Expects three runs: A.win, then B.win with A.win as its exit game, then A.win again. Only the
// first of them asks for a switch, so the loop ends after the third.
TEST_F(Entry, RestartLoopRunsTheSwitchedGameThenReturns) {
    g_runs.clear();
    g_calls.clear();
    Entry_SetRunHooks(SpyHooks());
    CommandLine_Set("/bin/qv -game A.win");
    std::string printed = CaptureStdout([] { Entry_RunLoop(); });

    // The relative name on the command line must have become absolute, or the return from the
    // second game could not rely on it.
    std::string first = std::filesystem::current_path().string() + "/A.win";
    ASSERT_EQ(g_runs.size(), 3u);
    EXPECT_EQ(g_runs[0].game, first);
    EXPECT_TRUE(g_runs[0].firstRun);
    EXPECT_EQ(g_runs[1].game, "/games/B.win");
    EXPECT_FALSE(g_runs[1].firstRun);
    EXPECT_TRUE(g_runs[1].chained);
    EXPECT_EQ(g_runs[1].params, (std::vector<std::string>{"-game", "/games/B.win", "-exit", first}));
    EXPECT_EQ(g_runs[2].game, first);
    EXPECT_FALSE(g_runs[2].chained);
    // Printed once, for the switch; the return to the first game prints nothing.
    EXPECT_EQ(printed, "-game \"/games/B.win\" -exit \"" + first + "\"\n");
    EXPECT_FALSE(RestartFlag);
    EXPECT_EQ(g_GamePath, nullptr);
    // Three runs with four recorded calls each.
    EXPECT_EQ(g_calls.size(), 12u);
    EXPECT_EQ(std::vector<std::string>(g_calls.begin(), g_calls.begin() + 4),
              (std::vector<std::string>{"init", "end", "shutdown", "free"}));
}

// Loses a few blocks: nothing points at them once this returns.
[[gnu::noinline]] void LoseBlocks() {
    // Volatile, so the compiler must perform each store and cannot drop the allocations. Each
    // store overwrites the previous address and the null removes the last one.
    static void* volatile last = nullptr;
    for (int i = 0; i < 4; ++i) last = std::malloc(64);
    last = nullptr;
}

// A leak in a run that ends in a refusal fails the test that expected the refusal: the runners look for
// the leak report, and a leak ends the process with a code of its own, never the refusal's 1. The test
// program stands in for a leaking engine: run again with QV_PLANT_LEAK, it loses blocks and runs the
// engine on a game that is not there.
TEST(EntryProcess, ALeakInARefusedRunFailsItsTest) {
    // True only in the child that this same test starts below. It loses the blocks, runs the
    // engine and exits, so the checks further down belong to the parent.
    if (std::getenv("QV_PLANT_LEAK")) {
        LoseBlocks();
        std::string game = testing::TempDir() + "/qv-no-such-game.win";
        std::vector<std::string> args = {"quillvane", "-game", game};
        // Points into the strings of args, so args must not change until the engine has returned.
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        std::exit(QuillvaneMain(static_cast<int>(argv.size()), argv.data()));
    }
    if (!Platform_LeakChecked()) GTEST_SKIP() << "this build has no leak checker";
    static ScenarioRun run;
    // The child runs this one test whole, whichever shard of the suite this is.
    EXPECT_NONFATAL_FAILURE(run = RunProgram("/proc/self/exe",
                                             {"--gtest_filter=EntryProcess.ALeakInARefusedRunFailsItsTest"},
                                             testing::TempDir(), 120000,
                                             {"QV_PLANT_LEAK=1", "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0"}),
                            "reported a leak");
    EXPECT_NE(run.err.find("Unable to find game"), std::string::npos) << run.err; // the engine did refuse
    // The leak's code must replace the 1 of the refusal, or a test expecting that 1 would pass in
    // spite of the leak.
    EXPECT_EQ(run.exitCode, kLeakExitCode) << run.err;
}

// Runs the engine twice on a missing game with both log switches, and expects the text that was in
// the debug log beforehand to survive at its start.
TEST(EntryProcess, ConsoleLogFilesAreAppendedRunAfterRun) {
    ScratchDir dir;
    WriteFileText(dir.file("debug.log"), "earlier\n");
    for (int run = 0; run < 2; ++run) {
        // The log and game names are relative, so they are meant for the scratch folder passed as
        // the working folder.
        ProcessResult r = RunEngine(
            {"-output", "out.log", "-debugoutput", "debug.log", "-game", "my game.win"}, dir.path());
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("Unable to find game!!: "), std::string::npos) << r.err;
    }
    // The scratch folder may be reached through a link; compare from the file name on.
    std::string debug = ReadFileText(dir.file("debug.log"));
    // "earlier" and its line break are 8 characters.
    EXPECT_EQ(debug.substr(0, 8), "earlier\n");
    size_t at = debug.find("/my game.win\n");
    ASSERT_NE(at, std::string::npos) << debug;
    // The searches are nested to check the order: the path, then the failure to load, then the
    // loader's message. If the inner text is absent, the outer search starts past the end and
    // fails too.
    EXPECT_NE(debug.find("VelmorLoadGame: ", debug.find("FAILED to load File", at)), std::string::npos)
        << debug;

    // With no arguments the engine also ends with 1, but its message goes to standard output.
    ProcessResult none = RunEngine({}, dir.path());
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.out.find("No game to run:"), std::string::npos) << none.out;
}
