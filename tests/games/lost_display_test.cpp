// The display going away under a game that plays in a window: its X server ends (a logout, a
// shutdown), its client is killed (xkill, a force-quit) or another client destroys its window. The
// game ends as a quit request ends it: its game end runs and saves, and the engine exits with 0. A
// message box's process is the engine's child and nothing more. Each row starts an X server of its
// own, on a display number the server picks.
#include "test_paths.h"
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "games/source_game.h"
#include "test_support.h"

extern char** environ;

namespace {

using namespace source_game;
using Clock = std::chrono::steady_clock;

constexpr const char* kXvfb = "/usr/bin/Xvfb";

bool WaitFor(std::chrono::seconds limit, const std::function<bool()>& done) {
    for (auto end = Clock::now() + limit; Clock::now() < end;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            posix_spawn_file_actions_t* actions) {
    std::vector<char*> argv, envp;
    // The variables given replace the inherited ones of the same names.
    std::vector<std::string> all(args), vars(env);
    for (char** e = environ; *e; ++e) {
        std::string var = *e;
        bool replaced = false;
        for (const std::string& given : env)
            replaced = replaced || var.compare(0, var.find('=') + 1, given, 0, given.find('=') + 1) == 0;
        if (!replaced) vars.push_back(var);
    }
    for (auto& a : all) argv.push_back(a.data());
    for (auto& v : vars) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// An X server of the test's own. It writes the display number it took on a pipe once it takes
// connections.
class XServer {
public:
    XServer() {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        m_pid =
            Spawn({kXvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        std::string number;
        char c = 0;
        for (pollfd p{ready[0], POLLIN, 0};
             m_pid > 0 && poll(&p, 1, 60000) == 1 && read(ready[0], &c, 1) == 1 && c != '\n';)
            number += c;
        close(ready[0]);
        if (!number.empty()) m_display = ":" + number;
    }
    ~XServer() { Stop(); }
    bool Started() const { return !m_display.empty(); }
    const std::string& Name() const { return m_display; }
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

// Another client of the same server: finds the engine's window by its process id.
class Client {
public:
    explicit Client(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
    ~Client() {
        if (m_display) XCloseDisplay(m_display);
    }
    Display* Get() const { return m_display; }
    Window WindowOf(pid_t pid) {
        if (!m_display) return 0;
        Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr, found = 0;
        unsigned count = 0;
        if (!XQueryTree(m_display, root, &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count && !found; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                   &items, &after, &data) == Success &&
                data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
                found = children[i];
            if (data) XFree(data);
        }
        if (children) XFree(children);
        return found;
    }
    // The engine's window once shown, as a player's window is by the time anything acts on it.
    Window ShownWindowOf(pid_t pid) {
        Window window = 0;
        WaitFor(std::chrono::seconds(30), [&] { return (window = WindowOf(pid)) != 0 && Viewable(window); });
        return Viewable(window) ? window : 0;
    }
    // A shown top-level window that is not the engine's own: its message box.
    Window BoxBeside(pid_t enginePid) {
        if (!m_display) return 0;
        Window game = WindowOf(enginePid), root = DefaultRootWindow(m_display), parent = 0, *children = nullptr,
               found = 0;
        unsigned count = 0;
        if (!XQueryTree(m_display, root, &root, &parent, &children, &count)) return 0;
        for (unsigned i = 0; i < count && !found; ++i)
            if (children[i] != game && Viewable(children[i])) found = children[i];
        if (children) XFree(children);
        return found;
    }

private:
    bool Viewable(Window window) {
        XWindowAttributes a{};
        return window && XGetWindowAttributes(m_display, window, &a) && a.map_state == IsViewable;
    }
    Display* m_display;
};

// The live child processes of parent (a message box's), from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = ReadFileText("/proc/" + name + "/stat");
        size_t close = stat.rfind(')');
        char state = 0;
        int ppid = 0;
        if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == parent && state != 'Z')
            found.push_back(std::stoi(name));
    }
    return found;
}

// The process's state letter, 0 once it is gone.
char State(pid_t pid) {
    std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The process has ended (its parent may not have reaped it yet).
bool Gone(pid_t pid) { return State(pid) == 0 || State(pid) == 'Z'; }
bool Stopped(pid_t pid) { return State(pid) == 'T'; }

std::string Target(const std::string& link) { return std::filesystem::read_symlink(link).string(); }

// The engine playing dir/data.win on the display, its save area under dir/data.
class Engine {
public:
    Engine(const ScratchDir& dir, const std::string& display) : m_dir(dir) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, dir.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
        m_pid = Spawn({QV_ENGINE_BINARY, "-game", dir.file("data.win"), "-output", dir.file("log")},
                      {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "XDG_DATA_HOME=" + dir.file("data"),
                       // No session bus: libdbus would start one through the display.
                       "DBUS_SESSION_BUS_ADDRESS=disabled:"},
                      &actions);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Engine() {
        if (m_pid > 0 && !Ended()) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
        }
    }
    pid_t Pid() const { return m_pid; }
    bool Ended() {
        if (!m_ended && m_pid > 0) m_ended = waitpid(m_pid, &m_status, WNOHANG) == m_pid;
        return m_ended;
    }
    bool Said(const std::string& line) const {
        return ReadFileText(m_dir.file("log")).find(line) != std::string::npos;
    }
    int ExitCode() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status); }
    std::string Output() const {
        return "log:\n" + ReadFileText(m_dir.file("log")) + "stderr:\n" + ReadFileText(m_dir.file("err"));
    }

private:
    const ScratchDir& m_dir;
    pid_t m_pid = -1;
    bool m_ended = false;
    int m_status = 0;
};

// How the game's create event and game end wait, so that the display can go at that moment.
enum class Wait {
    NotAtAll,
    ForGo,           // until the file "go" appears (the engine runs in the game's folder)
    ForGoAskingKeys, // the same, asking the display for its keys meanwhile
};

std::string WaitCode(Wait wait) {
    switch (wait) {
    case Wait::ForGo:
        return "n = 0; while (!file_exists(\"go\")) n += 1;";
    case Wait::ForGoAskingKeys:
        return "while (!file_exists(\"go\")) keyboard_check_direct(vk_space);";
    default:
        return "";
    }
}

// How the game writes big.txt while it plays: not at all, in its first step in a loop without end,
// or a line a step.
enum class Writes { Nothing, InALoop, OverSteps };

// The game reads its best score (100 in the seed) in its create event and plays (101); its game end
// draws and writes the score back. Each says when it starts and ends. Its first step (before the
// window is first shown) says 'playing' (before it writes), can wait and open a message box; a step
// after the file "end" appears calls game_end.
gamepack::GameWriter SavingGame(Wait create, Wait gameEnd, Wait firstStep = Wait::NotAtAll, bool box = false,
                                Writes writes = Writes::Nothing) {
    const std::string boxCode = box ? "show_message(\"box\");" + Say("'box closed'") : "";
    gamepack::GameWriter game;
    const std::string line = "file_text_write_string(global.f, \"a line\"); file_text_writeln(global.f);";
    const std::string open = writes == Writes::Nothing ? "" : "global.f = file_text_open_write(\"big.txt\");";
    const std::string write = open + Say("'playing'") + (writes == Writes::InALoop ? "while (true) {" + line + "}" : "");
    game.objects = {
        Obj("Saver", {On(kCreate, 0,
                         "ini_open(\"save.ini\"); global.best = ini_read_real(\"s\", \"best\", 0); "
                         "ini_close(); global.best += 1; global.said = false;" +
                             Say("'creating'") + WaitCode(create)),
                      On(kStep, 0,
                         "if (!global.said) { global.said = true; " + write + WaitCode(firstStep) + boxCode +
                             " } if (file_exists(\"end\")) game_end();" +
                             (writes == Writes::OverSteps ? line : "")),
                      On(kDraw, 0, "draw_rectangle(0, 0, 20, 20, false);"),
                      On(kOther, kGameEnd,
                         Say("'game end start'") + WaitCode(gameEnd) +
                             "draw_text(0, 0, \"bye\"); ini_open(\"save.ini\"); "
                             "ini_write_real(\"s\", \"best\", global.best); ini_close();" +
                             Say("'game end done'"))})};
    game.rooms = {MakeRoom("only", {Put(0, 0)})};
    return game;
}

enum class Cut {
    Stays,           // the display stays
    ServerEnds,      // the X server ends under the game
    ClientKilled,    // another client kills the engine's connection, as xkill does
    WindowDestroyed, // another client destroys the game window
    // ... before the window was first shown, while the engine is stopped: it hears nothing of it
    // before it shows the window
    UnshownWindowDestroyed,
};

// What ends the run before the cut, which then waits for the game end to start.
enum class First {
    Nothing,
    Signal,      // a SIGTERM (a logout that signals first)
    WindowClose, // the window manager closes the window (a logout that closes windows first)
    GameEnd,     // the game calls game_end
};

// Cuts the display at the moment the engine's log says `when`, or in the game end after `first`.
struct Row {
    const char* name;
    Cut cut;
    Wait create = Wait::NotAtAll, gameEnd = Wait::NotAtAll;
    const char* when = "playing";
    First first = First::Nothing;
    int exitCode = 0;
    bool saved = true; // the game end ran whole and the save holds 101
    Wait firstStep = Wait::NotAtAll;
    Writes writes = Writes::Nothing; // big.txt is being written when the display goes: it stays as it was
};

// The window manager's close: WM_DELETE_WINDOW.
void CloseAsTheWindowManager(Display* display, Window window) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &e);
    XSync(display, False);
}

// The engine's save area holds the seed, best 100.
void SeedSave(const ScratchDir& dir) {
    std::filesystem::create_directories(dir.file("data/Game"));
    WriteFileText(dir.file("data/Game/save.ini"), "[s]\r\nbest=\"100\"\r\n");
}

// How often the log has the line.
int Count(const std::string& log, const std::string& line) {
    int n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
}

} // namespace

// The display goes while the game plays, while its create event runs, or while its game end runs
// after a quit signal, a window close or the game's own game_end (a logout that signals or closes
// windows first): the end events run whole, the save holds the played score and the engine exits
// with 0. A game end that asks the display itself as it goes stops there (129). (A game end that
// never ends meets the quit bound as on a signal: the display's loss is handed to the same watchdog.)
TEST(LostDisplay, TheGameEndRunsAndSavesAsOnAQuitRequest) {
    if (access(kXvfb, X_OK) != 0) GTEST_SKIP() << "no Xvfb here";
    const Row rows[] = {
        {"the server ends", Cut::ServerEnds},
        {"the client is killed", Cut::ClientKilled},
        {"the window is destroyed", Cut::WindowDestroyed},
        {"the server ends in the create event", Cut::ServerEnds, Wait::ForGo, Wait::NotAtAll, "creating"},
        {"SIGTERM, then the server ends in the game end", Cut::ServerEnds, Wait::NotAtAll, Wait::ForGo,
         "playing", First::Signal},
        {"a window close, then the server ends in the game end", Cut::ServerEnds, Wait::NotAtAll, Wait::ForGo,
         "playing", First::WindowClose},
        {"game_end, then the server ends in the game end", Cut::ServerEnds, Wait::NotAtAll, Wait::ForGo,
         "playing", First::GameEnd},
        {"SIGTERM, then the server ends under a game end asking for keys", Cut::ServerEnds, Wait::NotAtAll,
         Wait::ForGoAskingKeys, "playing", First::Signal, 128 + SIGHUP, false},
        {"the window is destroyed before it is first shown", Cut::UnshownWindowDestroyed, Wait::NotAtAll,
         Wait::NotAtAll, "playing", First::Nothing, 0, true, Wait::ForGo},
        {"the server ends while the step writes a save", Cut::ServerEnds, Wait::NotAtAll, Wait::NotAtAll, "playing",
         First::Nothing, 0, true, Wait::NotAtAll, Writes::InALoop},
        {"the window is destroyed while a save is written over steps", Cut::WindowDestroyed, Wait::NotAtAll,
         Wait::NotAtAll, "playing", First::Nothing, 0, true, Wait::NotAtAll, Writes::OverSteps},
        // The close is taken in the loop's pump (the window is not shown yet): the loop stops at its next
        // jump, as on a quit signal.
        {"a window close while the step writes a save in a loop without end", Cut::Stays, Wait::NotAtAll,
         Wait::NotAtAll, "playing", First::WindowClose, 0, true, Wait::NotAtAll, Writes::InALoop},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XServer server;
        ASSERT_TRUE(server.Started());
        ScratchDir dir;
        SavingGame(row.create, row.gameEnd, row.firstStep, false, row.writes).WriteFile(dir.file("data.win"));
        SeedSave(dir);
        WriteFileText(dir.file("data/Game/big.txt"), "the old save\r\n");

        Engine engine(dir, server.Name());
        ASSERT_GT(engine.Pid(), 0);
        ASSERT_TRUE(
            WaitFor(std::chrono::seconds(90), [&] { return engine.Ended() || engine.Said(row.when); }) &&
            !engine.Ended())
            << engine.Output();
        if (row.first == First::Signal) kill(engine.Pid(), SIGTERM);
        if (row.first == First::GameEnd) WriteFileText(dir.file("end"), "");
        if (row.first == First::WindowClose) {
            Client other(server.Name());
            Window window = row.writes == Writes::InALoop ? other.WindowOf(engine.Pid())
                                                          : other.ShownWindowOf(engine.Pid());
            ASSERT_TRUE(window);
            CloseAsTheWindowManager(other.Get(), window);
        }
        if (row.first != First::Nothing)
            ASSERT_TRUE(WaitFor(std::chrono::seconds(30), [&] { return engine.Said("game end start"); }))
                << engine.Output();
        switch (row.cut) {
        case Cut::Stays:
            break;
        case Cut::ServerEnds:
            server.Stop();
            break;
        case Cut::ClientKilled:
        case Cut::WindowDestroyed: {
            Client other(server.Name());
            ASSERT_TRUE(other.Get());
            Window window = other.ShownWindowOf(engine.Pid());
            ASSERT_TRUE(window);
            if (row.cut == Cut::ClientKilled)
                XKillClient(other.Get(), window);
            else
                XDestroyWindow(other.Get(), window);
            XSync(other.Get(), False);
            break;
        }
        case Cut::UnshownWindowDestroyed: {
            kill(engine.Pid(), SIGSTOP);
            ASSERT_TRUE(WaitFor(std::chrono::seconds(30), [&] { return Stopped(engine.Pid()); }));
            {
                Client other(server.Name());
                Window window = other.WindowOf(engine.Pid());
                EXPECT_TRUE(window);
                XDestroyWindow(other.Get(), window);
                XSync(other.Get(), False);
            }
            // The wait ends at once, and the first frame shows the window.
            WriteFileText(dir.file("go"), "");
            kill(engine.Pid(), SIGCONT);
            break;
        }
        }
        // What waits for "go" goes on past the cut (the display is met in between).
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        WriteFileText(dir.file("go"), "");
        ASSERT_TRUE(WaitFor(std::chrono::seconds(60), [&] { return engine.Ended(); })) << engine.Output();
        EXPECT_EQ(engine.ExitCode(), row.exitCode) << engine.Output();
        EXPECT_TRUE(engine.Said("game end start")) << engine.Output();
        EXPECT_EQ(engine.Said("game end done"), row.saved) << engine.Output();
        std::string save = ReadFileText(dir.file("data/Game/save.ini"));
        EXPECT_NE(save.find(row.saved ? "best=\"101" : "best=\"100"), std::string::npos)
            << save << engine.Output();
        if (row.writes != Writes::Nothing) {
            const std::string big = ReadFileText(dir.file("data/Game/big.txt"));
            EXPECT_TRUE(big == "the old save\r\n") << big.size() << " bytes";
            EXPECT_NE(ReadFileText(dir.file("out")).find("big.txt was being written"), std::string::npos)
                << ReadFileText(dir.file("out"));
        }
    }
}

namespace {

// What happens while the game's first step has a message box open.
enum class WhileBoxOpen {
    ServerEnds,    // the X server ends: the box's process goes, the game end runs once
    EngineKilled,  // SIGKILL to the engine: the box's process goes with it
    BoxTerminated, // SIGTERM to the box's process alone: the box goes, the engine plays on
};

} // namespace

// A message box (show_message) is shown by a process of its own, forked from the engine: it is the
// engine's child and nothing more. It never runs the game's end events nor answers the engine's
// signals, keeps none of the engine's output open, and ends with the engine.
TEST(LostDisplay, AMessageBoxProcessIsTheEnginesChildAlone) {
    if (access(kXvfb, X_OK) != 0) GTEST_SKIP() << "no Xvfb here";
    const std::pair<const char*, WhileBoxOpen> rows[] = {
        {"the server ends", WhileBoxOpen::ServerEnds},
        {"the engine is killed", WhileBoxOpen::EngineKilled},
        {"the box alone gets SIGTERM", WhileBoxOpen::BoxTerminated},
    };
    for (auto [name, what] : rows) {
        SCOPED_TRACE(name);
        XServer server;
        ASSERT_TRUE(server.Started());
        ScratchDir dir;
        SavingGame(Wait::NotAtAll, Wait::NotAtAll, Wait::NotAtAll, true).WriteFile(dir.file("data.win"));
        SeedSave(dir);

        Engine engine(dir, server.Name());
        ASSERT_GT(engine.Pid(), 0);
        // (The test's own connection goes before its server: Xlib would end the test.)
        auto other = std::make_unique<Client>(server.Name());
        ASSERT_TRUE(other->Get());
        std::vector<pid_t> children;
        ASSERT_TRUE(WaitFor(std::chrono::seconds(90), [&] {
            children = ChildrenOf(engine.Pid());
            return engine.Ended() || (children.size() == 1 && other->BoxBeside(engine.Pid()));
        }) && !engine.Ended()) << engine.Output();
        const pid_t box = children[0];
        // Its standard output and error are not the engine's.
        for (int fd : {1, 2}) {
            std::string link = "/proc/" + std::to_string(box) + "/fd/" + std::to_string(fd);
            EXPECT_NE(Target(link), dir.file(fd == 1 ? "out" : "err")) << link;
        }
        switch (what) {
        case WhileBoxOpen::ServerEnds:
            other.reset();
            server.Stop();
            break;
        case WhileBoxOpen::EngineKilled:
            kill(engine.Pid(), SIGKILL);
            break;
        case WhileBoxOpen::BoxTerminated:
            kill(box, SIGTERM);
            break;
        }
        EXPECT_TRUE(WaitFor(std::chrono::seconds(30), [&] { return Gone(box); })) << engine.Output();
        if (what == WhileBoxOpen::EngineKilled) {
            EXPECT_TRUE(WaitFor(std::chrono::seconds(30), [&] { return !other->BoxBeside(engine.Pid()); }));
            continue;
        }
        if (what == WhileBoxOpen::BoxTerminated) {
            // The game goes on past its box, and a quit ends it as usual.
            ASSERT_TRUE(WaitFor(std::chrono::seconds(30), [&] { return engine.Ended() || engine.Said("box closed"); }) &&
                        !engine.Ended())
                << engine.Output();
            kill(engine.Pid(), SIGTERM);
        }
        ASSERT_TRUE(WaitFor(std::chrono::seconds(60), [&] { return engine.Ended(); })) << engine.Output();
        EXPECT_EQ(engine.ExitCode(), 0) << engine.Output();
        const std::string log = ReadFileText(dir.file("log"));
        EXPECT_EQ(Count(log, "game end start"), 1) << engine.Output();
        EXPECT_EQ(Count(log, "game end done"), 1) << engine.Output();
        std::string save = ReadFileText(dir.file("data/Game/save.ini"));
        EXPECT_NE(save.find("best=\"101"), std::string::npos) << save << engine.Output();
    }
}
