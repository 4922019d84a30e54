// SIGTERM and SIGINT end the engine even while game code loops without end: the machine (and the
// tree interpreter) pump messages as they run, and the run then ends through the normal shutdown.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "games/scenario.h"
#include "games/source_game.h"
#include "platform/signals.h"

extern char** environ;

namespace {

using namespace source_game;

struct Ended {
    bool started = false; // the game said it loops
    bool ended = false;   // it ended after the signal, before the limit
    bool acknowledged = false; // the run said it ends, or ended, within 3 s of the signal
    int exitCode = -1;
    std::string err; // standard error
};

// Plays the game until its log holds the marker and then for `settle`, sends the signal, and waits for
// the end.
Ended SignalWhileLooping(const ScratchDir& dir, int sig, const std::vector<std::string>& extra,
                         std::chrono::seconds limit = std::chrono::seconds(20),
                         std::chrono::seconds settle = std::chrono::seconds(0), const std::string& marker = "looping") {
    std::string log = dir.file("log");
    std::string debugLog = dir.file("debug_log");
    std::vector<std::string> all{QV_ENGINE_BINARY, "-game", dir.file("data.win"), "-output", log, "-debugoutput",
                                 debugLog};
    all.insert(all.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string err = dir.file("err");
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    pid_t pid;
    Ended e;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return e;
    posix_spawn_file_actions_destroy(&actions);
    using Clock = std::chrono::steady_clock;
    auto wait = [&](std::chrono::seconds limit, const std::function<bool()>& done) {
        for (auto end = Clock::now() + limit; Clock::now() < end;) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    int status = 0;
    bool exited = false;
    auto reaped = [&] {
        if (!exited) exited = waitpid(pid, &status, WNOHANG) == pid;
        return exited;
    };
    e.started = wait(std::chrono::seconds(60), [&] { return reaped() || ReadFileText(log).find(marker) != std::string::npos; });
    if (e.started && !exited) {
        std::this_thread::sleep_for(settle); // let the loop grow
        kill(pid, sig);
        // The shutdown after it may take long in a sanitizer build on a busy machine; the watchdog bounds it.
        e.acknowledged = wait(std::chrono::seconds(3), [&] {
            return reaped() || ReadFileText(debugLog).find("Quit signal: the run ends") != std::string::npos;
        });
        e.ended = wait(limit, reaped);
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    e.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    e.err = ReadFileText(err);
    return e;
}

TEST(QuitSignal, EndsAGameWhoseCodeLoops) {
    gamepack::GameWriter game;
    game.objects = {Obj("spinner", {On(kCreate, 0, Say("'looping'") + " n = 0; while (true) { n += 1 }")})};
    game.rooms = {MakeRoom("only", {Put(0, 0)})};
    struct Case {
        int sig;
        std::vector<std::string> extra;
    } cases[] = {{SIGTERM, {}}, {SIGINT, {}}, {SIGTERM, {"-oldexec"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.sig << (c.extra.empty() ? "" : " -oldexec"));
        ScratchDir dir;
        game.WriteFile(dir.file("data.win"));
        Ended e = SignalWhileLooping(dir, c.sig, c.extra);
        ASSERT_TRUE(e.started);
        EXPECT_TRUE(e.ended);
        EXPECT_EQ(e.exitCode, 0) << e.err;
    }
}

// Every kept whole-game mutation finding plays as the mutation run played it (a few seconds, then
// SIGTERM) and ends with no sanitizer report.
TEST(QuitSignal, KeptMutationFindingsPlayAndEndCleanly) {
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QV_TESTS_DIR) + "/fuzz/mutate")) {
        if (entry.path().extension() != ".win") continue;
        ++kept;
        SCOPED_TRACE(entry.path().filename().string());
        ScratchDir dir;
        std::filesystem::copy_file(entry.path(), dir.file("data.win"));
        Ended e = SignalWhileLooping(dir, SIGTERM, {}, std::chrono::seconds(120), std::chrono::seconds(3), "");
        ASSERT_TRUE(e.started);
        for (int sig : {SIGKILL, SIGSEGV, SIGABRT, SIGBUS}) EXPECT_NE(e.exitCode, 128 + sig) << e.err;
        for (const char* report : {"runtime error:", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer"})
            EXPECT_EQ(e.err.find(report), std::string::npos) << e.err;
    }
    EXPECT_GE(kept, 2);
}

// Each branch of this loop takes longer as the room fills (the with loop holds no branch, so 4,096 of
// them take minutes): the request is seen at the next branch, and
// the run leaves its loop within 3 s (the process ends after its shutdown).
TEST(QuitSignal, EndsAGameCreatingInstancesInALoopWithinThreeSeconds) {
    gamepack::GameWriter game;
    std::string loop = " while (true) { instance_create(0, 0, 1); with (all) x += 1 }";
    game.objects = {Obj("maker", {On(kCreate, 0, Say("'looping'") + loop)}), Obj("dot", {On(kStep, 0, "x += 1")})};
    game.rooms = {MakeRoom("only", {Put(0, 0)})};
    ScratchDir dir;
    game.WriteFile(dir.file("data.win"));
    Ended e = SignalWhileLooping(dir, SIGTERM, {}, std::chrono::seconds(60), std::chrono::seconds(1));
    ASSERT_TRUE(e.started);
    EXPECT_TRUE(e.acknowledged) << "still looping 3 s after SIGTERM";
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.exitCode, 0) << e.err;
}

// The watchdog ends a process whose run does not end: a forked child installs the handlers and
// then neither acknowledges nor ends (or acknowledges and hangs in its shutdown).
TEST(QuitSignal, WatchdogEndsARunThatDoesNotEnd) {
    struct Case {
        int signals;
        bool acknowledged;
        const char* why;
    } cases[] = {{1, false, "not acknowledged"}, {2, true, "second signal"}, {1, true, "the shutdown did not finish"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(err[1], 2);
            Signals_Install();
            if (c.acknowledged) Signals_Acknowledge();
            for (int i = 0; i < c.signals; i++) raise(SIGTERM);
            for (;;) pause(); // the stuck run
        }
        close(err[1]);
        std::string text;
        char buf[256];
        for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
        close(err[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
    }
}

} // namespace
