// SIGTERM and SIGINT end the engine even while game code loops without end: the machine (and the
// tree interpreter) pump messages as they run, and the run then ends through the normal shutdown.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "games/scenario.h"
#include "games/source_game.h"

extern char** environ;

namespace {

using namespace source_game;

struct Ended {
    bool started = false; // the game said it loops
    bool ended = false;   // it ended after the signal, before the limit
    int exitCode = -1;
};

// Plays the game until its log says it loops, sends the signal, and waits for the end.
Ended SignalWhileLooping(const ScratchDir& dir, int sig, const std::vector<std::string>& extra) {
    std::string log = dir.file("log");
    std::vector<std::string> all{QV_ENGINE_BINARY, "-game", dir.file("data.win"), "-output", log};
    all.insert(all.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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
    e.started = wait(std::chrono::seconds(60), [&] { return reaped() || ReadFileText(log).find("looping") != std::string::npos; });
    if (e.started && !exited) {
        kill(pid, sig);
        e.ended = wait(std::chrono::seconds(20), reaped);
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    e.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
        EXPECT_EQ(e.exitCode, 0);
    }
}

} // namespace
