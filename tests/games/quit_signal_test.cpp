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
#include <cstdlib>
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

// Plays the game until its log holds the marker and then for `settle`, sends the signal (`copies`
// times, 50 ms apart, as a signal to the process group arrives), and waits for the end.
Ended SignalWhileLooping(const ScratchDir& dir, int sig, const std::vector<std::string>& extra,
                         std::chrono::seconds limit = std::chrono::seconds(20),
                         std::chrono::seconds settle = std::chrono::seconds(0), const std::string& marker = "looping",
                         int copies = 1) {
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
        for (int i = 0; i < copies; i++) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(pid, sig);
        }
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

// Sets the save area of the games started in this scope to dir/data/<project name>/.
class SaveAreaIn {
public:
    explicit SaveAreaIn(const ScratchDir& dir) {
        if (const char* home = std::getenv("XDG_DATA_HOME")) m_old = home;
        setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    }
    ~SaveAreaIn() { m_old.empty() ? unsetenv("XDG_DATA_HOME") : setenv("XDG_DATA_HOME", m_old.c_str(), 1); }

private:
    std::string m_old;
};

// The step loops without end; the signal ends the frame loop, and the room end and game end then run
// to their end, loops included: the game end's INI holds every key. Two copies of one signal at once
// (as `timeout` or a session manager sends them to the process group) are one request.
TEST(QuitSignal, EndEventsRunToTheirEndAfterTheSignal) {
    gamepack::GameWriter game;
    std::string save = "ini_open(\"save.ini\"); ini_write_real(\"s\", \"first\", 1);"
                       "for (i = 0; i < 3; i += 1) ini_write_real(\"s\", \"k\" + string(i), i);"
                       "ini_write_real(\"s\", \"rooms\", global.rooms); ini_write_real(\"s\", \"last\", 5); ini_close();";
    game.objects = {Obj("spinner", {On(kStep, 0, Say("'looping'") + " n = 0; while (true) { n += 1 }"),
                                    On(kOther, kRoomEnd, "global.rooms = 0; repeat (2) global.rooms += 1;"),
                                    On(kOther, kGameEnd, save)})};
    game.rooms = {MakeRoom("only", {Put(0, 0)})};
    struct Case {
        int sig;
        int copies;
        std::vector<std::string> extra; // -oldexec: the tree interpreter; -trace: the reference loop
    } cases[] = {{SIGTERM, 1, {}}, {SIGINT, 1, {}}, {SIGTERM, 2, {}}, {SIGTERM, 1, {"-oldexec"}},
                 {SIGINT, 2, {"-oldexec"}}, {SIGTERM, 1, {"-trace"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.sig << " x" << c.copies << " "
                                        << (c.extra.empty() ? "" : c.extra[0]));
        ScratchDir dir;
        game.WriteFile(dir.file("data.win"));
        SaveAreaIn home(dir);
        Ended e = SignalWhileLooping(dir, c.sig, c.extra, std::chrono::seconds(60), std::chrono::seconds(0),
                                     "looping", c.copies);
        ASSERT_TRUE(e.started);
        EXPECT_TRUE(e.ended);
        EXPECT_EQ(e.exitCode, 0) << e.err;
        std::string ini = ReadFileText(dir.file("data/Game/save.ini")), missing;
        for (const char* key : {"first=", "k0=", "k1=", "k2=", "rooms=\"2", "last=\"5"})
            if (ini.find(key) == std::string::npos) missing += std::string(key) + " ";
        EXPECT_EQ(missing, "") << "in:\n" << ini << e.err;
    }
}

// A game end that never ends is ended by the watchdog's bound, which says so.
TEST(QuitSignal, AGameEndThatNeverEndsIsBounded) {
    gamepack::GameWriter game;
    game.objects = {Obj("spinner", {On(kStep, 0, Say("'looping'") + " while (true) {}"),
                                    On(kOther, kGameEnd, "while (true) {}")})};
    game.rooms = {MakeRoom("only", {Put(0, 0)})};
    ScratchDir dir;
    game.WriteFile(dir.file("data.win"));
    Ended e = SignalWhileLooping(dir, SIGTERM, {}, std::chrono::seconds(kQuitShutdownMs / 1000 + 60));
    ASSERT_TRUE(e.started);
    EXPECT_TRUE(e.acknowledged);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.exitCode, 128 + SIGTERM);
    EXPECT_NE(e.err.find("Quit signal 15: the game end did not finish, ending the process"), std::string::npos)
        << e.err;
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
    // Two signals at once are one request; one later than kQuitRepeatMs ends the process at once.
    struct Case {
        int signals;
        int gapMs; // between the signals
        RunPhase phase;
        const char* why;
    } cases[] = {{1, 0, RunPhase::Playing, "not acknowledged"},
                 {2, 0, RunPhase::Playing, "not acknowledged"},
                 {2, kQuitRepeatMs + 500, RunPhase::EndEvents, "second signal"},
                 {1, 0, RunPhase::Shutdown, "the shutdown did not finish"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.signals << " " << c.why);
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(err[1], 2);
            Signals_Install();
            Signals_SetPhase(c.phase);
            for (int i = 0; i < c.signals; i++) {
                if (i) std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
                raise(SIGTERM);
            }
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
