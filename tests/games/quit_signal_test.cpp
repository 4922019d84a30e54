// SIGTERM, SIGINT and SIGHUP end the engine even while game code loops without end: the machine (and
// the tree interpreter) pump messages as they run, and the run then ends through the normal shutdown,
// its end events whole. A request at any other moment of the run (loading, the start-up events, a room
// change, the engine's own waits, a debugger's breakpoint) ends it as well, with no event cut short.
#include <gtest/gtest.h>
#include "test_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "../services/free_port.h"
#include "games/ide_session.h"
#include "games/scenario.h"
#include "games/source_game.h"
#include "foundation/console.h"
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

// How a launcher may start the engine: as `nohup` does (SIGHUP ignored), with no standard output
// or error at all, from a thread that blocks the quit signals and ignores SIGCHLD, or in a folder
// removed once the engine runs in it.
enum class Terminal {
    None,
    Controlling, // standard input and output on a pseudo-terminal it holds as its controlling one
    HungUp,      // standard output on a pseudo-terminal already hung up when it starts
    Detached,    // in a session of its own (`setsid`, `disown`), its output on a pseudo-terminal
};
struct Launch {
    bool hupIgnored = false;
    bool streamsClosed = false;
    bool signalsBlocked = false;
    bool folderRemoved = false;
    Terminal terminal = Terminal::None;
    bool noProc = false;   // in a mount namespace where /proc shows none of its descriptors (a sandbox)
    bool ownGroup = false; // a process group of its own (a shell's job): Ctrl+Z stops it
    int slowSyncMs = 0;    // on a slow disk: a sync of a file in its save area takes this long; the file
                           // "slow-sync" in its folder appears when the first one begins
    const char* slowCall = "fsync"; // or "mkdir": making a folder there is what takes that long
};

// Whether this process may start one in a mount namespace of its own (as root).
bool MountNamespacesAllowed() {
    static const bool allowed = std::system("unshare --mount true >/dev/null 2>&1") == 0;
    return allowed;
}

// The engine playing dir/data.win in a process of its own, with its logs in dir: "log" (-output: the
// game's messages and the debugger's) and "debug_log" (-debugoutput: the engine's). Its standard output
// is drained on a thread. A held engine starts with that pipe full: it stops at its first console line,
// before it reads the game file, until Release.
class EngineProcess {
public:
    EngineProcess(const ScratchDir& dir, const std::vector<std::string>& extra, bool held = false,
                  Launch launch = {})
        : m_dir(dir) {
        std::vector<std::string> all{QV_ENGINE_BINARY, "-game", dir.file("data.win"), "-output", dir.file("log"),
                                     "-debugoutput", dir.file("debug_log")};
        if (launch.hupIgnored) all.insert(all.begin(), {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""});
        if (launch.signalsBlocked)
            all.insert(all.begin(), {"/usr/bin/env", "--ignore-signal=CHLD", "--block-signal=TERM",
                                     "--block-signal=INT", "--block-signal=HUP"});
        // Its own descriptors out of /proc's view, as in a sandbox without /proc (the leak checker needs the
        // rest of /proc). The shell's process is the engine's.
        if (launch.noProc)
            all.insert(all.begin(), {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                     "mount -t tmpfs none /proc/$$/fd && exec \"$0\" \"$@\""});
        all.insert(all.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string terminal;
        if (launch.terminal != Terminal::None) {
            // The test holds the terminal's master side (read as the pipe's reader is) and the engine
            // its slave side.
            m_out[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (m_out[0] < 0 || grantpt(m_out[0]) != 0 || unlockpt(m_out[0]) != 0) return;
            terminal = ptsname(m_out[0]);
            m_out[1] = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (m_out[1] < 0) return;
            if (launch.terminal == Terminal::HungUp) CloseOutput();
        } else if (pipe2(m_out, O_CLOEXEC) != 0) {
            return;
        }
        if (held) {
            fcntl(m_out[1], F_SETFL, O_NONBLOCK);
            static const char block[4096] = {};
            while (write(m_out[1], block, sizeof block) > 0) {
            }
            fcntl(m_out[1], F_SETFL, 0); // the engine's writes block
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (launch.streamsClosed) {
            posix_spawn_file_actions_addclose(&actions, 1);
            posix_spawn_file_actions_addclose(&actions, 2);
        } else {
            if (launch.terminal == Terminal::Controlling) {
                // Opened by the leader of a new session: its controlling terminal, whose end sends it SIGHUP.
                posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDWR, 0);
                posix_spawn_file_actions_adddup2(&actions, 0, 1);
            } else {
                if (launch.terminal != Terminal::None) posix_spawn_file_actions_adddup2(&actions, m_out[1], 0);
                posix_spawn_file_actions_adddup2(&actions, m_out[1], 1);
            }
            posix_spawn_file_actions_addopen(&actions, 2, dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        std::string folder = launch.folderRemoved ? dir.file("gone") : dir.path();
        if (launch.folderRemoved) std::filesystem::create_directories(folder);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        // Whatever this process was started with, the engine starts with the default actions.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ, SIGCHLD}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        short flags = POSIX_SPAWN_SETSIGDEF;
        if (launch.terminal != Terminal::None) flags |= POSIX_SPAWN_SETSID;
        if (launch.ownGroup) {
            flags |= POSIX_SPAWN_SETPGROUP;
            posix_spawnattr_setpgroup(&attr, 0);
        }
        posix_spawnattr_setflags(&attr, flags);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        if (launch.slowSyncMs) {
            // (The sanitizer's runtime then no longer comes first among the libraries: it is told that
            // this is meant.)
            for (std::string& e : env)
                if (e.rfind("ASAN_OPTIONS=", 0) == 0) e += ":verify_asan_link_order=0";
            env.push_back(std::string("LD_PRELOAD=") + QV_SLOW_DISK_LIBRARY);
            env.push_back("QVTEST_SLOW_FOLDER=" + dir.file("data"));
            env.push_back("QVTEST_SLOW_MS=" + std::to_string(launch.slowSyncMs));
            env.push_back("QVTEST_SLOW_MARK=" + dir.file("slow-sync"));
            env.push_back(std::string("QVTEST_SLOW_CALL=") + launch.slowCall);
        }
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, &attr, argv.data(), envp.data()) != 0) m_pid = -1;
        if (launch.folderRemoved) std::filesystem::remove(folder); // the engine runs in it by now
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        close(m_out[1]);
        if (!held && m_out[0] >= 0) Release();
    }
    ~EngineProcess() {
        Stop();
        StopContending();
        StopReading();
        if (m_out[0] >= 0) close(m_out[0]);
    }
    EngineProcess(const EngineProcess&) = delete;
    EngineProcess& operator=(const EngineProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Standard output flows from now on.
    void Release() {
        if (m_drain.joinable()) return;
        m_drain = std::thread([this, fd = m_out[0]] {
            char block[4096];
            for (pollfd p{fd, POLLIN, 0}; !m_stopReading.load();) {
                if (poll(&p, 1, 20) == 1 && read(fd, block, sizeof block) <= 0) return;
            }
        });
    }
    // The reader stops reading (a hung launcher); the output pipe stays open.
    void StopReading() {
        m_stopReading = true;
        if (m_drain.joinable()) m_drain.join();
    }
    // The reader stops, and fills what the pipe still takes, through a writer of its own.
    void FillOutput() {
        StopReading();
        int fd = open(("/proc/self/fd/" + std::to_string(m_out[0])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        static const char block[4096] = {};
        while (fd >= 0 && write(fd, block, sizeof block) > 0) {
        }
        if (fd >= 0) close(fd);
    }
    // The reader stops reading but now and then takes a block, and another writer of the same pipe (the
    // errors of a launcher's `2>&1`) takes the room that makes as soon as it can: room the engine saw
    // may be gone when it writes. Then the reader stops for good (a launcher that hangs).
    void ContendForOutput() {
        StopReading();
        m_contend = std::thread([this, in = m_out[0]] {
            char scrap[4096];
            while (!m_stopContending.load() && !m_readerHangs.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                pollfd p{in, POLLIN, 0};
                if (poll(&p, 1, 0) == 1 && read(in, scrap, sizeof scrap) <= 0) break;
            }
        });
        m_compete = std::thread([this, in = m_out[0]] {
            int out = open(("/proc/self/fd/" + std::to_string(in)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            static const char block[4096] = {};
            for (pollfd p{out, POLLOUT, 0}; out >= 0 && !m_stopContending.load();)
                if (poll(&p, 1, 20) == 1) [[maybe_unused]] ssize_t n = write(out, block, sizeof block);
            if (out >= 0) close(out);
        });
    }
    void ReaderHangs() { m_readerHangs = true; }
    void StopContending() {
        m_stopContending = true;
        if (m_contend.joinable()) m_contend.join();
        if (m_compete.joinable()) m_compete.join();
    }
    // The reader goes away: a write to the pipe fails (or raises SIGPIPE); a terminal's window closes:
    // the terminal hangs up, and the leader of its session gets SIGHUP.
    void CloseOutput() {
        StopReading();
        close(m_out[0]);
        m_out[0] = -1;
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
    // Stopped (SIGSTOP, SIGTSTP), as the process table says.
    bool Stopped() const {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = all.rfind(')');
        return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'T';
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
    std::atomic<bool> m_stopReading{false};
    std::thread m_contend, m_compete;
    std::atomic<bool> m_stopContending{false}, m_readerHangs{false};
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
// over a game that never loaded), so the watchdog ends it past its bound (the end events' bound: the
// start-up events run whole).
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
        Ended e = SignalWhileLooping(dir, c.sig, c.extra,
                                     std::chrono::seconds(c.event == kCreate ? kQuitShutdownMs / 1000 + 60 : 20));
        ASSERT_TRUE(e.started);
        EXPECT_TRUE(e.ended);
        if (c.event == kCreate) {
            EXPECT_EQ(e.exitCode, 128 + c.sig);
            EXPECT_NE(e.err.find("the start did not finish"), std::string::npos) << e.err;
            EXPECT_LT(e.err.find("the game finishes its start-up events first (up to 30 s)"),
                      e.err.find("the start did not finish"))
                << e.err;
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
        if (m.when == When::Loading) {
            EXPECT_EQ(save, seed);
            for (const char* where : {"data/", "data/Game/"})
                EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(where) + "playerachievementcache.dat"))) << where;
        } else
            EXPECT_NE(save.find(m.played ? "best=\"101" : "best=\"100"), std::string::npos) << save;
        EXPECT_EQ(ReadFileText(dir.file("data/Game/ckpt.ini")).find("room=\"0") != std::string::npos,
                  m.when != When::Loading);
        if (m.when == When::Breakpoint) EXPECT_NE(log.find("Debugger disconnected"), std::string::npos) << log;
    }
    Net_Close(silent);
}

// Where the engine was started and what its game leaves pending at the end never lose the save: each
// row plays a game whose game end writes its best (101 once the step ran, over a seed of 100) and
// quits it at a set moment. The rows play side by side.
TEST(QuitSignal, EveryLaunchContextKeepsTheSave) {
    const std::string seed = "[s]\r\nbest=\"100\"\r\n";
    const std::string kOldSave = "the old save\r\n";
    const std::string saveIni =
        Say("'game end start'") + "ini_open(\"save.ini\"); ini_write_real(\"s\", \"best\", global.best); ini_close();" +
        Say("'game end done'");
    const std::string step = "global.best = 101; " + Say("'step start'") + " while (true) {}";
    const std::string threeSeconds = Say("'slow start'") + "t = current_time; while (current_time - t < 3000) {}";
    enum class Output { Read, Closed, Full, Contended };
    struct Row {
        const char* name;
        std::string step, gameEnd, create = "", roomStart = "", asyncSave = "";
        Output output = Output::Read;
        Launch launch = {};
        rlim_t fileLimit = 0;      // RLIMIT_FSIZE, 0 none
        const char* when = "step start"; // the line after which SIGTERM comes; "" none (the game ends)
        std::vector<std::string> expected = {"best=\"101"}; // in save.ini, or the files named "file:text"
        std::string kept = "";      // save.ini stays this
        // In place of SIGTERM and the file "go" once the moment came: false when the moment it makes did
        // not come as the row says.
        std::function<bool(EngineProcess&, const ScratchDir&)> act = nullptr;
        bool library = false; // our helper library beside the game, for external calls
        std::string said = "";  // in standard error
        int sig = SIGTERM;      // the request when the row has no act of its own
        // Saves seeded before the run that must stay as they were, each named by a line of the engine's.
        std::vector<std::string> untouched = {};
        std::string logged = ""; // in the game's log
    };
    // Native code of the game's that keeps the main thread busy until the file "go" appears.
    // (The engine runs in the game's folder: "go" is the file there.)
    const std::string busyUntilGo =
        "global.best = 101; " + Say("'step start'") +
        "w = external_define(\"qvtest.dll\", \"qv_wait_for_file\", dll_cdecl, ty_real, 1, ty_string);"
        "external_call(w, \"go\"); while (true) {}";
    // A step that prints lines as a game on a terminal does.
    const std::string printing = "global.best = 101; " + Say("'step start'") +
                                 "repeat (20) show_debug_message(\"a line for the terminal\");";
    // Stops the engine with sig once the request came, and lets it go on after the given time.
    const auto stopFor = [](int sig, std::chrono::milliseconds howLong, bool gameEnd) {
        return [=](EngineProcess& engine, const ScratchDir& dir) {
            kill(engine.Pid(), SIGTERM);
            if (gameEnd && !WaitFor(std::chrono::seconds(60), [&] {
                    return engine.GameLog().find("game end start") != std::string::npos;
                }))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(engine.Pid(), sig);
            bool stopped = WaitFor(std::chrono::seconds(2), [&] { return engine.Stopped(); });
            if (stopped) std::this_thread::sleep_for(howLong);
            kill(engine.Pid(), SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            WriteFileText(dir.file("go"), "");
            return stopped;
        };
    };
    // A terminal's window closes: its hang-up is the request.
    const auto hangUp = [](EngineProcess& engine, const ScratchDir& dir) {
        engine.CloseOutput();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        WriteFileText(dir.file("go"), "");
        return true;
    };
    // The terminal closes and the game goes on (it holds no terminal); SIGTERM comes later.
    const auto closeThenTerm = [](EngineProcess& engine, const ScratchDir&) {
        engine.CloseOutput();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(engine.Pid(), SIGTERM);
        return true;
    };
    // A SIGTERM while the slow disk holds the first slowed call (the save under way).
    const auto termDuringSlowCall = [](EngineProcess& engine, const ScratchDir& dir) {
        bool writing = WaitFor(std::chrono::seconds(60), [&] {
            return engine.Ended() || std::filesystem::exists(dir.file("slow-sync"));
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(engine.Pid(), SIGTERM);
        return writing && !engine.Ended();
    };
    // A step writing its save in the usual loop, which the request cuts.
    const std::string textSaveLoop = "global.best = 101; f = file_text_open_write(\"big.txt\");" + Say("'step start'") +
                                     " while (true) { file_text_write_string(f, \"a line of the save\"); "
                                     "file_text_writeln(f); }";
    // A step writing one line of its save each step (the file opened in the first), doing `third` in the
    // third.
    const auto spreadSave = [](const std::string& third) {
        return "global.best = 101; if (global.n == 0) global.f = file_text_open_write(\"big.txt\");"
               "file_text_write_string(global.f, \"a line of the save\"); file_text_writeln(global.f);"
               "global.n += 1; if (global.n == 3) { " + third + " }";
    };
    const std::string asyncSaves =
        Say("'game end start'") +
        "b = buffer_create(16, 1, 1); buffer_write(b, 11, string(global.best));"
        "buffer_save_async(b, \"alone.sav\", 0, buffer_tell(b));"
        "buffer_async_group_begin(\"grp\"); buffer_save_async(b, \"ingroup.sav\", 0, buffer_tell(b));"
        "buffer_async_group_end(); buffer_delete(b);";
    std::vector<Row> rows = {
        {"the reader of the output closed", step, saveIni, "", "", "", Output::Closed},
        {"the output pipe full, its reader stopped", "global.best = 101; " + Say("'step start'") +
             " repeat (200) show_debug_message(\"a line of the step that fills the pipe\");",
         saveIni, "", "", "", Output::Full},
        {"the output pipe nearly full, another writer taking the room its reader makes",
         "global.best = 101; " + Say("'step start'") +
             " repeat (200) show_debug_message(\"a line of the step that meets another writer\");",
         saveIni, "", "", "", Output::Contended},
        {"started with SIGHUP ignored, then sent SIGHUP", step, saveIni, "", "", "", Output::Read, {.hupIgnored = true}},
        {"started without standard output and error", step, saveIni, "", "", "", Output::Read, {.streamsClosed = true}},
        {"started with the quit signals blocked and SIGCHLD ignored", step, saveIni, "", "", "", Output::Read,
         {.signalsBlocked = true}},
        {"started in a folder removed since", step, saveIni, "", "", "", Output::Read, {.folderRemoved = true}},
        {"a file-size limit below the save", step,
         "ini_open(\"save.ini\"); ini_write_string(\"s\", \"big\", string_repeat(\"x\", 400000));"
         "ini_write_real(\"s\", \"best\", global.best); ini_close();" + Say("'game end done'"),
         "", "", "", Output::Read, {}, 256 * 1024, "step start", {}, seed},
        {"asynchronous saves in the game end", step, asyncSaves, "", "", "", Output::Read, {}, 0, "step start",
         {"file:default/alone.sav:101", "file:grp/ingroup.sav:101"}},
        {"asynchronous saves in the game end, game_end()", "global.best = 101; game_end();", asyncSaves, "", "", "",
         Output::Read, {}, 0, "", {"file:default/alone.sav:101", "file:grp/ingroup.sav:101"}},
        {"an asynchronous load in the create event, a signal during the start", step, saveIni,
         "global.best = 0; global.buf = buffer_create(1, 1, 1);"
         "buffer_load_async(global.buf, \"best.sav\", 0, -1);" + Say("'create start'") +
             "while (!file_exists(\"go\")) {}",
         "", "buffer_seek(global.buf, 0, 0); global.best = real(buffer_read(global.buf, 11));",
         Output::Read, {}, 0, "create start", {"best=\"100"}},
        {"a create event that takes 3 s at the start", step, saveIni, "global.best = 101; " + threeSeconds, "", "",
         Output::Read, {}, 0, "slow start"},
        {"a room start that takes 3 s in a room change", "global.best = 101; room_goto_next();", saveIni, "",
         "if (room != 0) {" + threeSeconds + "}", "", Output::Read, {}, 0, "slow start"},
        {"a game end that takes 3 s in a game_restart",
         "global.best = 101; global.restarting = true; game_restart();",
         "if (global.restarting) { global.restarting = false; " + threeSeconds + "}" + saveIni,
         "if (!variable_global_exists(\"restarting\")) global.restarting = false;", "", "", Output::Read, {}, 0,
         "slow start"},
        {.name = "a terminal closed while the game plays", .step = printing, .gameEnd = saveIni,
         .launch = {.terminal = Terminal::Controlling}, .act = hangUp},
        {.name = "a terminal closed while the game end prints lines",
         .step = "global.best = 101; game_end();",
         .gameEnd = Say("'game end start'") +
                    "while (!file_exists(\"go\")) show_debug_message(\"a line of the game end\");" + saveIni,
         .launch = {.terminal = Terminal::Controlling},
         .when = "game end start",
         .act = hangUp},
        {.name = "Ctrl+C, then the terminal closes while the game end saves",
         .step = printing,
         .gameEnd = Say("'game end start'") +
                    "while (!file_exists(\"go\")) show_debug_message(\"a line of the game end\");" + saveIni,
         .launch = {.terminal = Terminal::Controlling},
         .act = [](EngineProcess& engine, const ScratchDir& dir) {
             kill(engine.Pid(), SIGINT);
             bool saving = WaitFor(std::chrono::seconds(60), [&] {
                 return engine.GameLog().find("game end start") != std::string::npos;
             });
             std::this_thread::sleep_for(std::chrono::milliseconds(kQuitRepeatMs + 500));
             engine.CloseOutput();
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             WriteFileText(dir.file("go"), "");
             return saving;
         }},
        {.name = "started on a terminal already hung up, then SIGTERM", .step = printing, .gameEnd = saveIni,
         .launch = {.terminal = Terminal::HungUp}},
        {.name = "left running in a session of its own after its terminal closed, then SIGTERM", .step = printing,
         .gameEnd = saveIni, .launch = {.terminal = Terminal::Detached}, .act = closeThenTerm},
        {.name = "stopped with Ctrl+Z just after the quit request, continued 3 s later", .step = busyUntilGo,
         .gameEnd = saveIni, .launch = {.ownGroup = true},
         .act = stopFor(SIGTSTP, std::chrono::milliseconds(3000), false), .library = true},
        {.name = "stopped with SIGSTOP just after the quit request, continued 3 s later", .step = busyUntilGo,
         .gameEnd = saveIni, .act = stopFor(SIGSTOP, std::chrono::milliseconds(3000), false), .library = true},
        {.name = "the game end stopped for 31 s, then continued", .step = step,
         .gameEnd = Say("'game end start'") + "while (!file_exists(\"go\")) {}" + saveIni,
         .act = stopFor(SIGSTOP, std::chrono::milliseconds(kQuitShutdownMs + 1000), true)},
        // A save in the step on a disk that takes 3 s a sync: the request waits for it (and says so),
        // then the game end saves again, on the same slow disk.
        {.name = "a save in the step that takes 3 s to write, SIGTERM during it",
         .step = "global.best = 101; " + Say("'step start'") +
                 "ini_open(\"save.ini\"); ini_write_real(\"s\", \"best\", global.best); ini_close();"
                 "while (true) {}",
         .gameEnd = saveIni,
         .launch = {.slowSyncMs = 3000},
         .act = termDuringSlowCall,
         .said = "Quit signal 15: the game finishes the save under way first (up to 30 s)"},
        // A save the request cuts keeps the old file: the handles left open are not committed.
        {.name = "the save loop cut by SIGTERM", .step = textSaveLoop, .gameEnd = saveIni, .untouched = {"big.txt"}},
        {.name = "the save loop cut by SIGINT", .step = textSaveLoop, .gameEnd = saveIni, .sig = SIGINT,
         .untouched = {"big.txt"}},
        {.name = "a binary save loop cut by SIGHUP",
         .step = "global.best = 101; f = file_bin_open(\"big.bin\", 1);" + Say("'step start'") +
                 " while (true) file_bin_write_byte(f, 66);",
         .gameEnd = saveIni, .sig = SIGHUP, .untouched = {"big.bin"}},
        {.name = "a save spread over steps, SIGTERM between them",
         .step = spreadSave(Say("'step start'")),
         .gameEnd = saveIni, .create = "global.n = 0;", .untouched = {"big.txt"}},
        // What the end events do with such a file is theirs: closed, it is written as it stands; opened
        // again and written whole, it holds what they wrote. A game that ends itself with a file open has it
        // written as it stands.
        {.name = "a save spread over steps that the game end closes, SIGTERM between the steps",
         .step = spreadSave(Say("'step start'")),
         .gameEnd = "file_text_close(global.f);" + saveIni, .create = "global.n = 0;",
         .expected = {"best=\"101", "file:big.txt:a line of the save\r\n"}},
        {.name = "the save loop cut by SIGTERM, the game end writing the file anew through a second handle",
         .step = textSaveLoop,
         .gameEnd = "g = file_text_open_write(\"big.txt\"); file_text_write_string(g, \"the game end's save\");"
                    "file_text_close(g);" + saveIni,
         .expected = {"best=\"101", "file:big.txt:the game end's save"}},
        {.name = "a save spread over steps, game_end between them",
         .step = spreadSave("game_end();"),
         .gameEnd = saveIni, .create = "global.n = 0;", .when = "",
         .expected = {"best=\"101", "file:big.txt:a line of the save\r\na line of the save\r\na line of the save\r\n"}},
        // A saving built-in that the request finds preparing its save (here: making its folder on a slow
        // disk) finishes it; the code stops after it, and the game end reads the save back whole.
        {.name = "buffer_save of a large buffer, SIGTERM while it prepares",
         .step = "global.best = 101; b = buffer_create(4194304, 0, 1); buffer_fill(b, 0, 1, 120, 4194304);" +
                 Say("'step start'") +
                 " buffer_save(b, \"sub/big.sav\"); while (true) {}",
         .gameEnd = saveIni + "b = buffer_load(\"sub/big.sav\"); show_debug_message(\"saved \" + "
                              "string(buffer_get_size(b)) + \" \" + string(buffer_peek(b, 4194303, 1)));",
         .launch = {.slowSyncMs = 3000, .slowCall = "mkdir"},
         .act = termDuringSlowCall,
         .said = "Quit signal 15: the game finishes the save under way first (up to 30 s)",
         .logged = "saved 4194304 120"},
        {.name = "ds_map_secure_save of a large map, SIGTERM while it prepares",
         .step = "global.best = 101; m = ds_map_create(); for (i = 0; i < 20000; i += 1) ds_map_add(m, string(i), i);" +
                 Say("'step start'") + " ds_map_secure_save(m, \"sub/map.sav\"); while (true) {}",
         .gameEnd = saveIni + "m = ds_map_secure_load(\"sub/map.sav\"); show_debug_message(\"loaded \" + "
                              "string(ds_map_size(m)) + \" \" + string(ds_map_find_value(m, \"19999\")));",
         .launch = {.slowSyncMs = 3000, .slowCall = "mkdir"},
         .act = termDuringSlowCall,
         .said = "Quit signal 15: the game finishes the save under way first (up to 30 s)",
         .logged = "loaded 20000 19999"},
    };
    // Without /proc the engine cannot open its output pipe anew: the case is reached where the system lets
    // this process make a mount namespace.
    if (MountNamespacesAllowed())
        rows.push_back({.name = "the reader of the output closed, no /proc view", .step = printing, .gameEnd = saveIni,
                        .output = Output::Closed, .launch = {.noProc = true}});
    else
        std::printf("not run here (no mount namespaces): the reader of the output closed, no /proc view\n");
    struct Result {
        bool reached = false, wentOn = true, acted = true, ended = false;
        int exitCode = -1;
        std::string err, log, save;
        std::vector<std::string> missing;
    };
    const size_t count = rows.size();
    std::vector<Result> results(count);
    std::vector<std::unique_ptr<ScratchDir>> dirs;
    std::vector<std::thread> players;
    for (size_t k = 0; k < count; ++k) dirs.push_back(std::make_unique<ScratchDir>());
    for (size_t k = 0; k < count; ++k) {
        const Row& r = rows[k];
        const ScratchDir& dir = *dirs[k];
        gamepack::GameWriter game;
        std::vector<gamepack::ObjectEvent> events = {On(kStep, 0, r.step), On(kOther, kGameEnd, r.gameEnd)};
        if (!r.create.empty()) events.push_back(On(kCreate, 0, r.create));
        if (!r.roomStart.empty()) events.push_back(On(kOther, kRoomStart, r.roomStart));
        if (!r.asyncSave.empty()) events.push_back(On(kOther, 72, r.asyncSave));
        if (r.library) {
            std::string bytes = ReadFileText(QV_TEST_LIBRARY);
            game.sideFiles.push_back({"libqvtest.so", std::vector<uint8_t>(bytes.begin(), bytes.end())});
        }
        game.objects = {Obj("Saver", events)};
        game.rooms = {MakeRoom("first", {Put(0, 0)}), MakeRoom("second", {Put(0, 0)})};
        game.WriteFile(dir.file("data.win"));
        std::filesystem::create_directories(dir.file("data/Game/default"));
        WriteFileText(dir.file("data/Game/save.ini"), seed);
        WriteFileText(dir.file("data/Game/default/best.sav"), std::string("100\0", 4));
        for (const std::string& file : r.untouched) WriteFileText(dir.file("data/Game/" + file), kOldSave);
    }
    // Started one after another, each with its own save area; then played side by side.
    std::vector<std::unique_ptr<EngineProcess>> engines;
    for (size_t k = 0; k < count; ++k) {
        SaveAreaIn home(*dirs[k]);
        engines.push_back(std::make_unique<EngineProcess>(*dirs[k], std::vector<std::string>{}, false,
                                                          rows[k].launch));
        if (rows[k].fileLimit && engines[k]->Started()) {
            rlimit limit{rows[k].fileLimit, rows[k].fileLimit};
            prlimit(engines[k]->Pid(), RLIMIT_FSIZE, &limit, nullptr);
        }
    }
    for (size_t k = 0; k < count; ++k) {
        players.emplace_back([&, k] {
            const Row& r = rows[k];
            const ScratchDir& dir = *dirs[k];
            Result& out = results[k];
            EngineProcess& engine = *engines[k];
            if (!engine.Started()) return;
            if (*r.when) {
                out.reached = WaitFor(std::chrono::seconds(120), [&] {
                    return engine.Ended() || engine.GameLog().find(r.when) != std::string::npos;
                }) && !engine.Ended();
                if (!out.reached) {
                    out.log = engine.GameLog();
                    out.err = engine.Err();
                    return;
                }
                if (r.output == Output::Closed) engine.CloseOutput();
                if (r.output == Output::Full) engine.FillOutput();
                if (r.output == Output::Contended) engine.ContendForOutput();
                if (r.output == Output::Full || r.output == Output::Contended)
                    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the step blocks in a write
                if (r.launch.hupIgnored) {
                    kill(engine.Pid(), SIGHUP);
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    out.wentOn = !engine.Catches(SIGHUP) && !engine.Ended() &&
                                 engine.EngineLog().find("Quit signal") == std::string::npos;
                }
                if (r.output == Output::Contended) engine.ReaderHangs();
                if (r.act) {
                    out.acted = r.act(engine, dir);
                } else {
                    kill(engine.Pid(), r.sig);
                    WriteFileText(dir.file("go"), "");
                }
            } else {
                out.reached = true;
            }
            out.ended = engine.WaitEnd(std::chrono::seconds(120));
            engine.Stop();
            out.exitCode = engine.ExitCode();
            out.err = engine.Err();
            out.log = engine.GameLog();
            out.save = ReadFileText(dir.file("data/Game/save.ini"));
            for (const std::string& file : r.untouched) {
                if (ReadFileText(dir.file("data/Game/" + file)) != kOldSave) out.missing.push_back(file + " as it was");
                if (engine.EngineLog().find(file + " was being written") == std::string::npos)
                    out.missing.push_back("a line naming " + file);
            }
            if (!r.logged.empty() && out.log.find(r.logged) == std::string::npos) out.missing.push_back(r.logged);
            for (const std::string& e : r.expected) {
                if (e.rfind("file:", 0) == 0) {
                    size_t colon = e.rfind(':');
                    std::string file = e.substr(5, colon - 5), text = e.substr(colon + 1);
                    if (ReadFileText(dir.file("data/Game/" + file)).rfind(text, 0) != 0) out.missing.push_back(e);
                } else if (out.save.find(e) == std::string::npos) {
                    out.missing.push_back(e);
                }
            }
        });
    }
    for (std::thread& t : players) t.join();
    for (size_t k = 0; k < count; ++k) {
        const Row& r = rows[k];
        const Result& out = results[k];
        SCOPED_TRACE(r.name);
        if (!out.reached) {
            ADD_FAILURE() << "the moment never came\n" << out.log << out.err;
            continue;
        }
        EXPECT_TRUE(out.wentOn) << "ended by the SIGHUP it was started ignoring";
        EXPECT_TRUE(out.acted) << "the moment the row makes did not come";
        EXPECT_TRUE(out.ended);
        EXPECT_EQ(out.exitCode, 0) << out.err;
        EXPECT_TRUE(out.missing.empty()) << testing::PrintToString(out.missing) << "\nsave.ini:\n"
                                         << out.save << out.log;
        if (!r.kept.empty()) {
            EXPECT_EQ(out.save, r.kept);
        }
        if (!r.said.empty()) {
            EXPECT_NE(out.err.find(r.said), std::string::npos) << out.err;
        }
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
// then neither acknowledges nor ends (or acknowledges and hangs in its shutdown), also while its main
// thread is stuck writing to an output pipe whose reader stopped.
TEST(QuitSignal, WatchdogEndsARunThatDoesNotEnd) {
    enum class Stuck {
        Waiting, // pause()
        Stdio,   // a stdio write to standard output blocks, holding the stream's lock
        Console, // a console line finds standard output full (it is dropped once the request comes)
    };
    // Two signals at once are one request, of either kind; one later than kQuitRepeatMs ends the
    // process at once. A start or a room change that does not end within the first bound is ended too.
    struct Case {
        int signals;
        int gapMs; // between the signals
        RunPhase phase;
        const char* why;
        int second = SIGTERM; // the kind of the second signal
        Stuck stuck = Stuck::Waiting;
        int changeMs = 0; // the phase goes back to Playing after this long (a room change that ends)
        bool late = false; // a busy machine: every wake-up of the watchdog comes 300 ms late, no stop
        int saveMs = 0;    // the main thread writes a save this long from before the request on
    } cases[] = {{1, 0, RunPhase::Playing, "not acknowledged"},
                 {2, 0, RunPhase::Playing, "not acknowledged"},
                 {2, 10, RunPhase::Playing, "not acknowledged", SIGHUP},
                 {2, kQuitRepeatMs + 500, RunPhase::EndEvents, "second signal"},
                 // A hang-up after the request (the terminal closes) only waits with it.
                 {2, kQuitRepeatMs + 500, RunPhase::EndEvents, "the game end did not finish", SIGHUP},
                 {1, 0, RunPhase::Loading, "the start did not finish"},
                 // The start-up events and a room change get more than the first bound; back in the
                 // loop, the first bound again.
                 {1, 0, RunPhase::Starting, "not acknowledged", SIGTERM, Stuck::Waiting, kQuitAckMs + 1000},
                 {1, 0, RunPhase::Changing, "not acknowledged", SIGTERM, Stuck::Waiting, kQuitAckMs + 1000},
                 {1, 0, RunPhase::Shutdown, "the shutdown did not finish"},
                 {1, 0, RunPhase::Playing, "not acknowledged", SIGTERM, Stuck::Stdio},
                 {2, kQuitRepeatMs + 500, RunPhase::EndEvents, "second signal", SIGTERM, Stuck::Stdio},
                 {1, 0, RunPhase::Playing, "not acknowledged", SIGTERM, Stuck::Console},
                 // Late wake-ups without a stop are no stop: the bounds and the second's window hold.
                 {1, 0, RunPhase::EndEvents, "the game end did not finish", SIGTERM, Stuck::Waiting, 0, true},
                 {2, 1500, RunPhase::EndEvents, "second signal", SIGTERM, Stuck::Waiting, 0, true},
                 {2, 4000, RunPhase::EndEvents, "second signal", SIGTERM, Stuck::Waiting, 0, true},
                 {2, 1500, RunPhase::Playing, "second signal", SIGTERM, Stuck::Waiting, 0, true, kQuitAckMs + 1000},
                 // A save under way gets the long bound; back in the loop, the first bound again.
                 {1, 0, RunPhase::Playing, "not acknowledged", SIGTERM, Stuck::Waiting, 0, false, kQuitAckMs + 1000}};
    // The stuck runs wait side by side: the test takes the longest bound, not their sum.
    struct Child {
        pid_t pid;
        int err; // its standard error
    };
    std::vector<Child> children;
    const auto start = Clock::now();
    for (const Case& c : cases) {
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            dup2(err[1], 2);
            if (c.stuck != Stuck::Waiting) {
                // Standard output: a full pipe whose reader (this process) never reads.
                int out[2];
                if (pipe(out) != 0) _exit(2);
                fcntl(out[1], F_SETFL, O_NONBLOCK);
                static const char block[4096] = {};
                while (write(out[1], block, sizeof block) > 0) {
                }
                fcntl(out[1], F_SETFL, 0);
                __fpurge(stdout); // the test program's own output is not the child's to write
                dup2(out[1], 1);
            }
            if (c.late)
                Signals_SetWatchdogWait([](int fd, int ms) {
                    pollfd p{fd, POLLIN, 0};
                    int answer = poll(&p, 1, ms);
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    return answer;
                });
            Signals_Install();
            Signals_SetPhase(c.phase);
            std::optional<SaveWriteScope> saving;
            if (c.saveMs) saving.emplace();
            std::thread([c] {
                if (c.stuck != Stuck::Waiting) std::this_thread::sleep_for(std::chrono::milliseconds(200));
                for (int i = 0; i < c.signals; i++) {
                    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
                    raise(i ? c.second : SIGTERM);
                }
            }).detach();
            if (c.stuck == Stuck::Stdio) {
                static const char line[8192] = {'x'};
                std::fwrite(line, 1, sizeof line, stdout);
                std::fflush(stdout);
            }
            if (c.stuck == Stuck::Console) {
                g_MainConsole->Output("a line for a full pipe\n");
                const char said[] = "the console line was dropped\n";
                [[maybe_unused]] ssize_t n = write(2, said, sizeof said - 1);
            }
            if (c.changeMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.changeMs));
                Signals_SetPhase(RunPhase::Playing);
            }
            if (c.saveMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.saveMs));
                saving.reset();
                const char said[] = "the save was written\n";
                [[maybe_unused]] ssize_t n = write(2, said, sizeof said - 1);
            }
            for (;;) pause(); // the stuck run
        }
        close(err[1]);
        children.push_back({pid, err[0]});
    }
    // Past every bound with room to spare: a child still there is killed, and fails its case.
    const auto limit = start + std::chrono::milliseconds(kQuitShutdownMs + 15000);
    for (size_t k = 0; k < children.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(testing::Message() << c.signals << " " << c.why << " stuck " << static_cast<int>(c.stuck));
        std::string text;
        char buf[256];
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
            pollfd p{children[k].err, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) break;
            ssize_t n = read(children[k].err, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, size_t(n));
        }
        close(children[k].err);
        int status = 0;
        // Its standard error closes as it ends: it is reaped a moment later.
        bool ended = WaitFor(std::chrono::seconds(2),
                             [&] { return waitpid(children[k].pid, &status, WNOHANG) == children[k].pid; });
        if (!ended) {
            kill(children[k].pid, SIGKILL);
            waitpid(children[k].pid, &status, 0);
        }
        if (!ended) {
            ADD_FAILURE() << "still running past its bound: " << text;
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
        // Events that run whole when the request comes: the player is told at once what the game waits for.
        const bool whole = c.phase == RunPhase::Starting || c.phase == RunPhase::Changing || c.saveMs;
        EXPECT_EQ(text.find("Quit signal 15: the game finishes ") != std::string::npos, whole) << text;
        if (whole) {
            EXPECT_NE(text.find("a second signal ends the process now"), std::string::npos) << text;
        }
        if (c.stuck == Stuck::Console) {
            EXPECT_NE(text.find("the console line was dropped"), std::string::npos) << text;
        }
        if (c.saveMs && c.signals == 1) {
            EXPECT_NE(text.find("the game finishes the save under way first"), std::string::npos) << text;
            EXPECT_LT(text.find("the save was written"), text.find(c.why)) << text;
        }
    }
}

} // namespace
