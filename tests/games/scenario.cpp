/*
 * Starts a child process with its own environment and working directory, waits for it under a time
 * limit and hands back its exit code and output. RunProgram does the process work; RunGame puts
 * the engine's command line and log file on top, and the writer overload first turns a GameWriter
 * into data.win. RunGameInSaveArea wraps that with a temporary XDG_DATA_HOME, which reaches the
 * child because RunProgram copies the environment of the test process. ChosenLines then cuts the
 * collected text down to the lines a test compares.
 */
#include "scenario.h"
#include "test_paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

ScenarioRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::string& dir, int timeLimitMs, const std::vector<std::string>& env) {
    // The child's environment is built in two passes: inherited entries whose key is named in env
    // are dropped, then the "K=V" changes are added. A bare "K" therefore only removes, and "K=V"
    // replaces instead of leaving two entries for K.
    std::vector<std::string> vars;
    auto key = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** e = environ; *e; ++e) {
        bool changed = false;
        for (const std::string& change : env) changed |= key(change) == key(*e);
        if (!changed) vars.push_back(*e);
    }
    for (const std::string& change : env)
        if (change.find('=') != std::string::npos) vars.push_back(change);
    // envp, like argv below, points into the strings of its vector, so that vector must not change
    // until the spawn is done.
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    // Output goes to files, not pipes: the parent only polls for the exit, and a child writing a
    // lot would block on a full pipe that nobody reads.
    ScratchDir capture;
    std::string outPath = capture.file("out"), errPath = capture.file("err");
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the child in the order added, before the program starts, so a relative
    // program path is looked up from dir.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    ScenarioRun run;
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeLimitMs);
        int status = 0;
        // WNOHANG gives 0 while the child still runs, so the loop ends at its exit or at the
        // deadline.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                // Collects the killed child, leaving no zombie, and fills status: SIGKILL is 9, so
                // exitCode becomes 137.
                waitpid(pid, &status, 0);
                run.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = ReadFileText(outPath);
    run.err = ReadFileText(errPath);
    ExpectNoLeakReport(program, run.err);
    return run;
}

namespace {

// With QV_FUZZ_SEEDS set, every game a scenario runs is also kept there: scripts/fuzz seeds its
// whole-game fuzzing with them. A game whose run ended by a signal (one that kills its engine on
// purpose, or one the time limit ended) is left out: every mutant of it would count as a finding.
void KeepAsSeed(const std::string& gameFile, const ScenarioRun& run) {
    if (run.timedOut || run.exitCode >= 128) return;
    const char* folder = std::getenv("QV_FUZZ_SEEDS");
    if (!folder || !*folder) return;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    static int counter = 0;
    // The counter keeps several runs within one test apart, as in Suite.Test.1.win and
    // Suite.Test.2.win.
    std::string name = std::string(folder) + "/" + (test ? std::string(test->test_suite_name()) + "." + test->name() : "game") +
                       "." + std::to_string(++counter) + ".win";
    std::ifstream in(gameFile, std::ios::binary);
    std::ofstream out(name, std::ios::binary);
    out << in.rdbuf();
}

} // namespace

ScenarioRun RunGame(const std::string& gameFile, const std::vector<std::string>& extraArgs, int timeLimitMs) {
    ScratchDir logDir;
    std::string logPath = logDir.file("log");
    size_t slash = gameFile.rfind('/');
    std::string dir = slash == std::string::npos ? "." : gameFile.substr(0, slash);
    std::vector<std::string> args{"-game", gameFile, "-debugoutput", logPath};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    ScenarioRun run = RunProgram(QV_ENGINE_BINARY, args, dir, timeLimitMs);
    run.log = ReadFileText(logPath);
    KeepAsSeed(gameFile, run);
    return run;
}

ScenarioRun RunGame(const ScratchDir& dir, const gamepack::GameWriter& game,
                    const std::vector<std::string>& extraArgs) {
    std::string path = dir.file("data.win");
    game.WriteFile(path);
    return RunGame(path, extraArgs);
}

ScenarioRun RunGameInSaveArea(const ScratchDir& dir, const gamepack::GameWriter& game,
                              const std::vector<std::string>& extraArgs) {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer getenv gave; dataHome itself is later only
    // tested for null, to tell an unset variable from an empty one.
    std::string old = dataHome ? dataHome : "";
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    ScenarioRun run = RunGame(dir, game, extraArgs);
    dataHome ? setenv("XDG_DATA_HOME", old.c_str(), 1) : unsetenv("XDG_DATA_HOME");
    return run;
}

std::vector<std::string> ChosenLines(const std::string& text, const std::vector<std::string>& prefixes) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // For "ab\ncd" the first pass takes "ab" and moves to 3; the second finds no newline and
        // takes "cd" to the end.
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        for (const std::string& p : prefixes)
            if (line.compare(0, p.size(), p) == 0) {
                lines.push_back(line);
                // A line that fits several prefixes is listed once.
                break;
            }
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}
