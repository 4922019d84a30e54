// SIGTERM, SIGINT and SIGHUP end the engine even while game code loops without end: the machine (and
// the tree interpreter) pump messages as they run, and the run then ends through the normal shutdown,
// its end events whole. A request at any other moment of the run (loading, the start-up events, a room
// change, the engine's own waits, a debugger's breakpoint) ends it as well, with no event cut short.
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
#include <fstream>
#include <functional>
#include <thread>

#include "../services/free_port.h"
#include "games/ide_session.h"
#include "games/scenario.h"
#include "games/source_game.h"
#include "platform/signals.h"

extern char** environ;

namespace {

using namespace source_game;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Waits up to limit for done, looking every 10 ms; false when it did not come.
bool WaitFor(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    for (auto end = Clock::now() + limit; Clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The engine playing dir/data.win in a process of its own, with its logs in dir: "log" (-output: the
// game's messages and the debugger's) and "debug_log" (-debugoutput: the engine's). Its standard output
// is drained on a thread. A held engine starts with that pipe full: it stops at its first console line,
// before it reads the game file, until Release.
class EngineProcess {
public:
    EngineProcess(const ScratchDir& dir, const std::vector<std::string>& extra, bool held = false) : m_dir(dir) {
        std::vector<std::string> all{QV_ENGINE_BINARY, "-game", dir.file("data.win"), "-output", dir.file("log"),
                                     "-debugoutput", dir.file("debug_log")};
        all.insert(all.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (pipe2(m_out, O_CLOEXEC) != 0) return;
        if (held) {
            fcntl(m_out[1], F_SETFL, O_NONBLOCK);
            static const char block[4096] = {};
            while (write(m_out[1], block, sizeof block) > 0) {
            }
            fcntl(m_out[1], F_SETFL, 0); // the engine's writes block
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, m_out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(m_out[1]);
        if (!held) Release();
    }
    ~EngineProcess() {
        Stop();
        if (m_drain.joinable()) m_drain.join();
        close(m_out[0]);
    }
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Standard output flows from now on.
    void Release() {
        if (m_drain.joinable()) return;
        m_drain = std::thread([fd = m_out[0]] {
            char block[4096];
            while (read(fd, block, sizeof block) > 0) {
            }
        });
    }
    std::string GameLog() const { return ReadFileText(m_dir.file("log")); }
    std::string EngineLog() const { return ReadFileText(m_dir.file("debug_log")); }
    // The signal has the engine's handler (its default would end the process).
    bool Catches(int sig) const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1)) & 1;
        return false;
    }
    // Reaped (it looks without waiting).
    bool Ended() {
        if (!m_exited && m_pid > 0) m_exited = waitpid(m_pid, &m_status, WNOHANG) == m_pid;
        return m_exited;
    }
    bool WaitEnd(std::chrono::seconds limit) {
        return WaitFor(limit, [&] { return Ended(); });
    }
    // Kills a process still running.
    void Stop() {
        if (m_pid <= 0 || Ended()) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_exited = true;
    }
    int ExitCode() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status); }
    std::string Err() const { return ReadFileText(m_dir.file("err")); }

private:
    const ScratchDir& m_dir;
    int m_out[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = 0;
    std::thread m_drain;
};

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
    EngineProcess engine(dir, extra);
    Ended e;
    if (!engine.Started()) return e;
    e.started = WaitFor(std::chrono::seconds(60),
                        [&] { return engine.Ended() || engine.GameLog().find(marker) != std::string::npos; });
    if (e.started && !engine.Ended()) {
        std::this_thread::sleep_for(settle); // let the loop grow
        for (int i = 0; i < copies; i++) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            kill(engine.Pid(), sig);
        }
        // The shutdown after it may take long in a sanitizer build on a busy machine; the watchdog bounds it.
        e.acknowledged = WaitFor(std::chrono::seconds(3), [&] {
            return engine.Ended() || engine.EngineLog().find("Quit signal: the run ends") != std::string::npos;
        });
        e.ended = engine.WaitEnd(limit);
    }
    engine.Stop();
    e.exitCode = engine.ExitCode();
    e.err = engine.Err();
    ExpectNoLeakReport("the engine", e.err);
    return e;
}

// A step that loops without end stops at its next branch and the run ends. A create event that loops
// without end is a start that never finishes: start-up events are not cut (the game end would run
// over a game that never loaded), so the watchdog ends it past its bound.
TEST(QuitSignal, EndsAGameWhoseCodeLoops) {
    const std::string spin = Say("'looping'") + " n = 0; while (true) { n += 1 }";
    struct Case {
        int sig;
        std::vector<std::string> extra;
        int event = kStep;
    } cases[] = {{SIGTERM, {}}, {SIGINT, {}}, {SIGHUP, {}}, {SIGTERM, {"-oldexec"}}, {SIGTERM, {}, kCreate}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "signal " << c.sig << (c.extra.empty() ? "" : " -oldexec")
                                        << (c.event == kCreate ? " create" : " step"));
        gamepack::GameWriter game;
        game.objects = {Obj("spinner", {On(c.event, 0, spin)})};
        game.rooms = {MakeRoom("only", {Put(0, 0)})};
        ScratchDir dir;
        game.WriteFile(dir.file("data.win"));
        Ended e = SignalWhileLooping(dir, c.sig, c.extra);
        ASSERT_TRUE(e.started);
        EXPECT_TRUE(e.ended);
        if (c.event == kCreate) {
            EXPECT_EQ(e.exitCode, 128 + c.sig);
            EXPECT_NE(e.err.find("the start did not finish"), std::string::npos) << e.err;
        } else {
            EXPECT_EQ(e.exitCode, 0) << e.err;
        }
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

// A quit request at each moment of a run. The game reads its best score from its save in its create
// event and writes it back in its game end; every event prints a line after its loop, and the room end
// writes a checkpoint. Whenever the request comes, the save holds the game's last state or the untouched
// seed, never a default, and no event is cut: only the step that was running when the request came may
// stop at its next branch, and a room change or restart it left pending is dropped.
TEST(QuitSignal, NoMomentOfTheRunCutsAnEventOrLosesTheSave) {
    const std::string seed = "[s]\r\nbest=\"100\"\r\n";
    const std::string loop = "repeat (50) n += 1;";
    // A peer that accepts and says nothing: the engine's handshake waits on it.
    NetHandle silent = Net_Open(NetKind::Tcp);
    ASSERT_EQ(Net_Bind(silent, 0), 0);
    ASSERT_EQ(Net_Listen(silent, 8), 0);
    const std::string silentPort = std::to_string(Net_LocalPort(silent));

    enum class When {
        Loading,    // the engine held at its first console line, before it reads the game file: the
                    // request waits there, and the loading goes on when the line is let through
        Creating,   // the create event loops until the file "go" appears, made after the signals
        Stepping,   // the step printed "step start"
        Breakpoint, // the step stands at a debugger's breakpoint on its first instruction
    };
    struct Moment {
        const char* name;
        When when;
        std::string step;       // the step event's code: it prints "step start" and loops or waits
        std::vector<int> signals; // 10 ms apart
        bool played;            // the step ran (its best, 101, is the last state); else the seed's 100
    };
    const std::string looping = "global.best = 101; " + Say("'step start'") + " while (true) {}";
    const std::string roomChange = "global.best = 101; room_goto_next(); " + Say("'step start'") + " while (true) {}";
    const Moment moments[] = {
        {"loading", When::Loading, looping, {SIGTERM}, false},
        {"a create event that loops", When::Creating, looping, {SIGTERM}, false},
        {"room_goto_next pending", When::Stepping, roomChange, {SIGTERM}, true},
        {"room_goto_next pending, hang-up", When::Stepping, roomChange, {SIGHUP}, true},
        {"room_goto_next pending, logout", When::Stepping, roomChange, {SIGTERM, SIGHUP}, true},
        {"game_restart pending", When::Stepping,
         "global.best = 101; game_restart(); " + Say("'step start'") + " while (true) {}", {SIGTERM}, true},
        {"sleep", When::Stepping, "global.best = 101; " + Say("'step start'") + " while (true) sleep(3000);",
         {SIGTERM}, true},
        {"the handshake of a silent peer", When::Stepping,
         "global.best = 101; s = network_create_socket(network_socket_tcp); " + Say("'step start'") +
             " while (true) network_connect(s, \"127.0.0.1\", " + silentPort + ");",
         {SIGTERM}, true},
        {"a debugger's breakpoint", When::Breakpoint, looping, {SIGTERM}, true},
    };
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.name);
        const int port = FreePort(NetKind::Tcp);
        gamepack::GameWriter game;
        if (m.when == When::Breakpoint) {
            game.header.debugDisable = 0;
            game.header.debuggerPort = static_cast<uint32_t>(port);
        }
        std::string wait = m.when == When::Creating ? "while (!file_exists(\"go\")) n += 1;" : "";
        game.objects = {Obj("Saver", {On(kCreate, 0,
                                         Say("'create start'") + " global.best = 0; n = 0; " + wait + loop +
                                             "ini_open(\"save.ini\"); global.best = ini_read_real(\"s\", \"best\", 0);"
                                             "ini_close();" +
                                             Say("'create done'")),
                                      On(kStep, 0, m.step),
                                      On(kOther, kRoomEnd,
                                         Say("'room end start'") + loop +
                                             "ini_open(\"ckpt.ini\"); ini_write_real(\"c\", \"room\", room); ini_close();" +
                                             Say("'room end done'")),
                                      On(kOther, kGameEnd,
                                         Say("'game end start'") + loop +
                                             "ini_open(\"save.ini\"); ini_write_real(\"s\", \"best\", global.best);"
                                             "ini_close();" +
                                             Say("'game end done'"))})};
        game.rooms = {MakeRoom("first", {Put(0, 0)}), MakeRoom("second", {Put(0, 0)})};
        ScratchDir dir;
        game.WriteFile(dir.file("data.win"));
        std::filesystem::create_directories(dir.file("data/Game"));
        WriteFileText(dir.file("data/Game/save.ini"), seed);
        SaveAreaIn home(dir);

        EngineProcess engine(dir, {}, m.when == When::Loading);
        ASSERT_TRUE(engine.Started());
        FakeIde ide;
        bool reached = false;
        switch (m.when) {
        case When::Loading:
            // The console writes a line to its log before it flushes standard output, where it stops.
            reached = WaitFor(std::chrono::seconds(60), [&] {
                return engine.Catches(SIGTERM) && engine.EngineLog().find("VelmorLoadGame") != std::string::npos;
            });
            break;
        case When::Creating:
        case When::Stepping: {
            std::string line = m.when == When::Creating ? "create start" : "step start";
            reached = WaitFor(std::chrono::seconds(120), [&] {
                return engine.Ended() || engine.GameLog().find(line) != std::string::npos;
            }) && !engine.Ended();
            break;
        }
        case When::Breakpoint: {
            ide_session::Structure s = ide_session::ConnectForStructure(ide, port);
            ASSERT_EQ(s.stepHandler.count("Saver"), 1u);
            ide.Send(8, IdeFields().U32(1).U64(s.stepHandler["Saver"]).U32(1));
            ide.Send(4);
            reached = ide_session::WaitForStop(ide).ref == s.stepHandler["Saver"];
            break;
        }
        }
        ASSERT_TRUE(reached) << engine.GameLog() << engine.Err();
        for (size_t i = 0; i < m.signals.size(); ++i) {
            if (i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(engine.Pid(), m.signals[i]);
        }
        engine.Release();
        if (m.when == When::Creating) WriteFileText(dir.file("go"), "");
        if (m.when == When::Breakpoint) {
            IdeReader reply;
            ide.SetTimeout(60000);
            EXPECT_FALSE(ide.Reply(&reply)) << "the debugger's connection stays open";
        }
        ASSERT_TRUE(engine.WaitEnd(std::chrono::seconds(120)));
        EXPECT_EQ(engine.ExitCode(), 0) << engine.Err();

        const std::string log = engine.GameLog();
        Lines lines = {"create start", "create done", "room end start", "room end done", "game end start",
                       "game end done"};
        if (m.played) lines.insert(lines.begin() + 2, "step start");
        if (m.when == When::Loading) lines.clear();
        EXPECT_EQ(ChosenLines(log, {"create ", "step ", "room end ", "game end "}), lines) << log << engine.Err();
        const std::string save = ReadFileText(dir.file("data/Game/save.ini"));
        if (m.when == When::Loading)
            EXPECT_EQ(save, seed);
        else
            EXPECT_NE(save.find(m.played ? "best=\"101" : "best=\"100"), std::string::npos) << save;
        EXPECT_EQ(ReadFileText(dir.file("data/Game/ckpt.ini")).find("room=\"0") != std::string::npos,
                  m.when != When::Loading);
        if (m.when == When::Breakpoint) EXPECT_NE(log.find("Debugger disconnected"), std::string::npos) << log;
    }
    Net_Close(silent);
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
    game.objects = {Obj("maker", {On(kStep, 0, Say("'looping'") + loop)}), Obj("dot", {On(kStep, 0, "x += 1")})};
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
    // Two signals at once are one request, of either kind; one later than kQuitRepeatMs ends the
    // process at once. A start or a room change that does not end within the first bound is ended too.
    struct Case {
        int signals;
        int gapMs; // between the signals
        RunPhase phase;
        const char* why;
        int second = SIGTERM; // the kind of the second signal
    } cases[] = {{1, 0, RunPhase::Playing, "not acknowledged"},
                 {2, 0, RunPhase::Playing, "not acknowledged"},
                 {2, 10, RunPhase::Playing, "not acknowledged", SIGHUP},
                 {2, kQuitRepeatMs + 500, RunPhase::EndEvents, "second signal"},
                 {1, 0, RunPhase::Loading, "the start did not finish"},
                 {1, 0, RunPhase::Changing, "the room change did not finish"},
                 {1, 0, RunPhase::Shutdown, "the shutdown did not finish"}};
    // The stuck runs wait side by side: the test takes the longest bound, not their sum.
    struct Child {
        pid_t pid;
        int err; // its standard error
    };
    std::vector<Child> children;
    for (const Case& c : cases) {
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
                raise(i ? c.second : SIGTERM);
            }
            for (;;) pause(); // the stuck run
        }
        close(err[1]);
        children.push_back({pid, err[0]});
    }
    for (size_t k = 0; k < children.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(testing::Message() << c.signals << " " << c.why);
        std::string text;
        char buf[256];
        for (ssize_t n; (n = read(children[k].err, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
        close(children[k].err);
        int status = 0;
        waitpid(children[k].pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
    }
}

} // namespace
