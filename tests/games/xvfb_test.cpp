// What needs a real X window: the error dialog over the game window, Alt+Enter, and the display's own
// view of the keyboard and the mouse, driven through XTest as the player's devices. The launcher runs
// this test binary again under xvfb-run for the UnderXvfb tests, which skip when run any other way;
// without xvfb-run, or when its server does not start, the launcher skips.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "in_process.h"
#include "platform/window.h"
#include "render/d3d_device.h"
#include "runtime/input.h"
#include "runtime/window_scaling.h"
#include "scenario.h"
#include "script/error.h"
#include "source_game.h"

// Last: Xlib's short macros would meet the engine's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace source_game;
using gamepack::GameWriter;

namespace {

constexpr const char* kXvfbRun = "/usr/bin/xvfb-run";

bool UnderXvfb() { return std::getenv("QV_UNDER_XVFB") != nullptr; }

void PushAltEnter() {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(Window_Handle()));
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_RETURN;
    e.key.keysym.mod = KMOD_LALT;
    SDL_PushEvent(&e);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
}

// The answers the dialog gets, and what it was shown.
struct Answers {
    std::vector<int> queue;
    std::vector<std::string> shown;
    std::string clipboard;
} g_answers;

int Answer(const char* text, bool) {
    g_answers.shown.push_back(text);
    if (g_answers.queue.empty()) return eErrorAbort;
    int a = g_answers.queue.front();
    g_answers.queue.erase(g_answers.queue.begin());
    return a;
}

} // namespace

TEST(XvfbLauncher, WindowedTestsPassUnderXvfb) {
    if (UnderXvfb()) GTEST_SKIP() << "already under Xvfb";
    if (access(kXvfbRun, X_OK) != 0) GTEST_SKIP() << "no xvfb-run here";
    char self[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    ScratchDir dir;
    ScenarioRun run = RunProgram(kXvfbRun,
                                 {"-a", "-s", "-screen 0 1024x768x24", self, "--gtest_filter=UnderXvfb.*"},
                                 dir.path(), 120000,
                                 // No session bus: without one libdbus starts it through the X
                                 // display, and that path loses a read buffer of its own at exit.
                                 {"QV_UNDER_XVFB=1", "SDL_VIDEODRIVER=x11", "DBUS_SESSION_BUS_ADDRESS=disabled:",
                                  "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"});
    if (run.exitCode != 0 && run.err.find("Xvfb failed to start") != std::string::npos)
        GTEST_SKIP() << "the X server did not start";
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[  PASSED  ]"), std::string::npos) << run.out;
}

// A step with two errors the game can go on from: the window's dialog is asked; Copy puts the text on
// the clipboard and asks again, Ignore goes on and the frame draws; Abort stops with the fatal code.
TEST(UnderXvfb, ErrorDialogIgnoreGoesOnAbortStops) {
    if (!UnderXvfb()) GTEST_SKIP() << "run by XvfbLauncher";
    GameWriter game;
    game.objects = {Obj("Bad", {On(kStep, 0, "sqrt(-1); sqrt(-2);"),
                                On(kDraw, 0, "global.draws += 1;" + Say("\"draw \" + string(global.draws)"))})};
    game.rooms = {MakeRoom("rm", {Put(0, 0)}, "global.draws = 0;")};
    ScratchDir dir;
    static bool windowDialog = false;
    windowDialog = false;
    g_answers = Answers{};
    g_answers.queue = {eErrorCopy, eErrorIgnore, eErrorIgnore, eErrorAbort};
    InProcessRun run = PlayInProcess(dir, game, [](int frame) {
        if (frame == 0) {
            windowDialog = Window_Exists() && g_ErrorHooks.dialog == Window_ErrorDialog &&
                           std::string(SDL_GetCurrentVideoDriver()) == "x11";
            g_ErrorHooks.dialog = Answer;
        }
        if (frame == 1 && SDL_HasClipboardText()) {
            char* text = SDL_GetClipboardText();
            g_answers.clipboard = text;
            SDL_free(text);
        }
        return frame < 5;
    });
    EXPECT_TRUE(windowDialog);
    EXPECT_EQ(run.exitCode, 255) << run.out << run.err;
    ASSERT_EQ(g_answers.shown.size(), 4u);
    EXPECT_EQ(g_answers.shown[0], g_answers.shown[1]); // asked again after Copy
    EXPECT_EQ(g_answers.clipboard, g_answers.shown[0]);
    EXPECT_NE(g_answers.shown[0].find("Cannot apply sqrt to negative number."), std::string::npos);
    // The first frame went on past both errors and drew; the second stopped at its first.
    EXPECT_NE(run.out.find("draw 1\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("draw 2\n"), std::string::npos) << run.out;
}

// Alt+Enter switches to full screen at the desktop's size and back, unless the game turned it off.
TEST(UnderXvfb, AltEnterTogglesFullScreen) {
    if (!UnderXvfb()) GTEST_SKIP() << "run by XvfbLauncher";
    for (bool allowed : {true, false}) {
        GameWriter game;
        if (!allowed) game.options.flags &= ~gamepack::opt::kAltEnter;
        game.rooms = {MakeRoom("rm", {})};
        ScratchDir dir;
        static int widths[2], full[2];
        widths[0] = widths[1] = full[0] = full[1] = -1;
        InProcessRun run = PlayInProcess(dir, game, [](int frame) {
            if (frame == 2 || frame == 6) PushAltEnter();
            if (frame == 5 || frame == 9) {
                int k = frame == 5 ? 0 : 1;
                widths[k] = g_Display.backBufferWidth;
                full[k] = Window_GetFullscreen() ? 1 : 0;
            }
            return frame < 9;
        });
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(full[0], allowed ? 1 : 0);
        EXPECT_EQ(widths[0], allowed ? 1024 : 640);
        EXPECT_EQ(full[1], 0);
        EXPECT_EQ(widths[1], 640);
    }
}

namespace {

// The test's own connection to the server, as the player's keyboard and mouse.
class Devices {
public:
    Devices() : m_display(XOpenDisplay(nullptr)) {}
    ~Devices() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool Open() const { return m_display != nullptr; }
    void Key(KeySym key, bool down) { KeyCode(XKeysymToKeycode(m_display, key), down); }
    // A key by its place: the display's key code, whatever the layout puts on it.
    void KeyCode(int code, bool down) {
        XTestFakeKeyEvent(m_display, static_cast<unsigned>(code), down, CurrentTime);
        XSync(m_display, False);
    }
    // Switches the keyboard to the group-th of its layouts, as the player's switching keys do.
    void LockGroup(int group) {
        XkbLockGroup(m_display, XkbUseCoreKbd, static_cast<unsigned>(group));
        XSync(m_display, False);
    }
    Display* display() const { return m_display; }
    // The pointer to (x, y) in the game window, or on the root window without one.
    void MoveTo(int x, int y, bool inGameWindow) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        Window to = DefaultRootWindow(m_display);
        if (inGameWindow && SDL_GetWindowWMInfo(static_cast<SDL_Window*>(Window_Handle()), &info))
            to = info.info.x11.window;
        XWarpPointer(m_display, None, to, 0, 0, 0, 0, x, y);
        XSync(m_display, False);
    }
    void Button(int button, bool down) {
        XTestFakeButtonEvent(m_display, button, down, CurrentTime);
        XSync(m_display, False);
    }
    // The pointer is over the game window (shown).
    bool PointerInGameWindow() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(static_cast<SDL_Window*>(Window_Handle()), &info)) return false;
        Window root = 0, child = 0;
        int rx = 0, ry = 0, x = 0, y = 0;
        unsigned mask = 0;
        XWindowAttributes a{};
        return XGetWindowAttributes(m_display, info.info.x11.window, &a) && a.map_state == IsViewable &&
               XQueryPointer(m_display, DefaultRootWindow(m_display), &root, &child, &rx, &ry, &x, &y,
                             &mask) &&
               child == info.info.x11.window;
    }
    // No window has the keyboard's focus: its keys reach nobody.
    void FocusNowhere() {
        XSetInputFocus(m_display, None, RevertToNone, CurrentTime);
        XSync(m_display, False);
    }
    void FocusBack() {
        XSetInputFocus(m_display, PointerRoot, RevertToPointerRoot, CurrentTime);
        XSync(m_display, False);
    }

private:
    Display* m_display;
};

Devices* g_devices = nullptr;

// Keys held on the display and the codes keyboard_check_direct knows them by: a letter, a digit, a
// function key, the keypad, the right Shift (its own code and the generic one) and Enter.
const std::pair<KeySym, int> kDirectKeys[] = {{XK_a, 'A'},      {XK_1, '1'},        {XK_F5, 0x74},
                                              {XK_KP_1, 0x61},  {XK_Shift_R, 0xA1}, {XK_Shift_R, 0x10},
                                              {XK_Return, 0x0D}};

// Each step says keyboard_check_direct of each key above, and the left button as mouse_check_button
// and keyboard_check_direct(1) see it.
GameWriter DirectGame() {
    std::string keys;
    for (auto [sym, code] : kDirectKeys)
        keys += " + string(keyboard_check_direct(" + std::to_string(code) + "))";
    GameWriter game;
    game.objects = {Obj("Direct", {On(kStep, 0,
                                      Say("\"d \"" + keys +
                                          " + \" \" + string(mouse_check_button(mb_left)) + "
                                          "string(keyboard_check_direct(1))"))})};
    game.rooms = {MakeRoom("rm", {Put(0, 0)})};
    return game;
}

std::vector<std::string> DirectLines(const std::string& out) { return ChosenLines(out, {"d "}); }

} // namespace

// Keys held while another window (here none) has the keyboard: keyboard_check_direct reads the
// display's keys, as the system-wide key state.
TEST(UnderXvfb, KeyboardCheckDirectSeesKeysHeldWhileUnfocused) {
    if (!UnderXvfb()) GTEST_SKIP() << "run by XvfbLauncher";
    Devices devices;
    ASSERT_TRUE(devices.Open());
    g_devices = &devices;
    ScratchDir dir;
    InProcessRun run = PlayInProcess(dir, DirectGame(), [](int frame) {
        if (frame == 2) g_devices->FocusNowhere();
        if (frame == 2 || frame == 4)
            for (auto [sym, code] : kDirectKeys) g_devices->Key(sym, frame == 2);
        return frame < 6;
    });
    devices.FocusBack();
    g_devices = nullptr;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<std::string> lines = DirectLines(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    EXPECT_EQ(lines[1], "d 0000000 00");
    EXPECT_EQ(lines[2], "d 1111111 00");
    EXPECT_EQ(lines[3], "d 1111111 00");
    EXPECT_EQ(lines[5], "d 0000000 00");
}

// The left button goes down in the window; the window goes away (as under the window manager's grab)
// and the button is let go where the window hears nothing of it: when the window and the pointer are
// back, the button is up for mouse_check_button and keyboard_check_direct(1). A button still held when
// the pointer comes back in (dragged out and back) stays held.
TEST(UnderXvfb, AButtonLetGoElsewhereIsUpWhenThePointerComesBack) {
    if (!UnderXvfb()) GTEST_SKIP() << "run by XvfbLauncher";
    Devices devices;
    ASSERT_TRUE(devices.Open());
    g_devices = &devices;
    // Each stage waits for the window to have taken in the last: the pointer in, the button held. (SDL
    // drops a click that comes within 10 ms of the focus, which follows the pointer here, unless told.)
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    for (bool letGo : {true, false}) {
        SCOPED_TRACE(letGo ? "let go elsewhere" : "held throughout");
        static bool away;
        static int stage, endAt;
        away = letGo;
        stage = 0;
        endAt = -1;
        ScratchDir dir;
        InProcessRun run = PlayInProcess(
            dir, DirectGame(),
            [](int frame) {
                SDL_Window* window = static_cast<SDL_Window*>(Window_Handle());
                if (stage == 0) {
                    // (A second game in one process never shows its window by itself.)
                    SDL_ShowWindow(window);
                    g_devices->MoveTo(20, 20, true);
                    if (g_devices->PointerInGameWindow()) {
                        g_devices->Button(1, true);
                        stage = 1;
                    }
                } else if (stage == 1 && IO_ButtonDown(0, 1)) {
                    if (away) SDL_HideWindow(window);
                    g_devices->MoveTo(5, 5, false);
                    if (away) g_devices->Button(1, false);
                    stage = 2;
                } else if (stage == 2) {
                    SDL_ShowWindow(window);
                    g_devices->MoveTo(20, 20, true);
                    stage = 3;
                    if (!away) endAt = frame + 4;
                } else if (stage == 3 && !IO_ButtonDown(0, 1)) {
                    // The next click is the player's again.
                    g_devices->Button(1, true);
                    stage = 4;
                } else if (stage == 4 && IO_ButtonDown(0, 1)) {
                    g_devices->Button(1, false);
                    stage = 5;
                    endAt = frame + 4;
                }
                if (endAt < 0) SDL_Delay(5); // the server and the window take their time under load
                return endAt < 0 || frame < endAt;
            },
            2000);
        g_devices->Button(1, false);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(stage, letGo ? 5 : 3);
        // The steps where both agree (keyboard_check_direct says what holds now, mouse_check_button what
        // held when the step began), each change once.
        std::vector<std::string> changes;
        for (const std::string& line : DirectLines(run.out))
            if ((line.ends_with(" 00") || line.ends_with(" 11")) &&
                (changes.empty() || changes.back() != line))
                changes.push_back(line);
        if (!changes.empty() && changes.front() == "d 0000000 00")
            changes.erase(changes.begin()); // before the press
        std::vector<std::string> expected = {"d 0000000 11"};
        if (letGo) expected.insert(expected.end(), {"d 0000000 00", "d 0000000 11", "d 0000000 00"});
        EXPECT_EQ(changes, expected) << run.out;
    }
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, nullptr);
    g_devices = nullptr;
}

namespace {

// The display's key codes (Linux's plus 8) of the keys labelled Q, W, Y, A, S, D and Z on a US keyboard.
constexpr int kKeyQ = 24, kKeyW = 25, kKeyY = 29, kKeyA = 38, kKeyS = 39, kKeyD = 40;

// The game window shown and holding the keyboard, its key codes read step by step.
class KeysWindow {
public:
    explicit KeysWindow(Devices& devices) : m_devices(devices) {
        IO_End();
        IO_Init();
        IO_Update();
        CaptureStdout([&] { m_open = CreateMainWindow(320, 240, 0, "keys"); });
        if (!m_open) return;
        Window_SetHooks(WindowHooks{});
        SDL_Window* window = static_cast<SDL_Window*>(Window_Handle());
        SDL_ShowWindow(window);
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        m_open = SDL_GetWindowWMInfo(window, &info) != 0;
        if (!m_open) return;
        for (int i = 0; i < 400; ++i) { // mapped once the server and the window took their time
            XWindowAttributes a{};
            if (XGetWindowAttributes(devices.display(), info.info.x11.window, &a) &&
                a.map_state == IsViewable)
                break;
            Window_PumpMessages();
            SDL_Delay(5);
        }
        XSetInputFocus(devices.display(), info.info.x11.window, RevertToPointerRoot, CurrentTime);
        XSync(devices.display(), False);
        Step();
    }
    ~KeysWindow() {
        Window_SetHooks(WindowHooks{});
        Window_Destroy();
        IO_End();
    }
    bool Open() const { return m_open; }
    void Step() {
        Window_PumpMessages();
        IO_Update();
    }
    // Steps until the key held last reads a code (or 2 seconds pass); that code.
    int Press(int keyCode) {
        IO_SetLastKey(0);
        m_devices.KeyCode(keyCode, true);
        for (int i = 0; i < 400 && IO_GetLastKey() == 0; ++i) {
            SDL_Delay(5);
            Step();
        }
        return IO_GetLastKey();
    }
    // Lets go of the key and steps until no key is held.
    void Release(int keyCode) {
        m_devices.KeyCode(keyCode, false);
        for (int i = 0; i < 400 && AnyHeld(); ++i) {
            SDL_Delay(5);
            Step();
        }
    }
    int Tap(int keyCode) {
        int code = Press(keyCode);
        Release(keyCode);
        return code;
    }
    static bool AnyHeld() {
        for (int k = 1; k < 256; ++k)
            if (IO_KeyDown(k)) return true;
        return false;
    }

private:
    Devices& m_devices;
    bool m_open = false;
};

// The keyboard's layouts, as the player sets them; back to the US layout at the end.
bool SetLayouts(const std::string& layouts) {
    ScenarioRun run = RunProgram("/usr/bin/setxkbmap", {"-layout", layouts}, ".", 30000);
    return run.exitCode == 0;
}

} // namespace

// WASD where the letter keys type another script and Latin letters stand nowhere (Hebrew, where W types
// an apostrophe and Q a slash; Bulgarian, where Q types a comma); a switch between layouts set together
// (US and German; US, Hebrew and French) is followed as a change of layout is, a key held across it lets
// go of the code it went down with, and the text typed follows the layout.
TEST(UnderXvfb, EveryLetterOnEveryLayoutAndAfterAGroupSwitch) {
    if (!UnderXvfb()) GTEST_SKIP() << "run by XvfbLauncher";
    if (access("/usr/bin/setxkbmap", X_OK) != 0) GTEST_SKIP() << "no setxkbmap here";
    Devices devices;
    ASSERT_TRUE(devices.Open());
    FilledHooks hooks;
    {
        // SDL sets the player's locale while it opens the input method: the engine's stays "C" (and
        // with it every comparison without regard to case), a Turkish one's included.
        LocaleVariables variables;
        variables.Set({"LC_ALL=tr_TR.UTF-8"});
        KeysWindow keys(devices);
        ASSERT_TRUE(keys.Open());
        EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
        variables.Set({});
        ASSERT_TRUE(SetLayouts("il"));
        for (auto [key, code] :
             {std::pair{kKeyW, 'W'}, {kKeyA, 'A'}, {kKeyS, 'S'}, {kKeyD, 'D'}, {kKeyQ, 'Q'}})
            EXPECT_EQ(keys.Tap(key), code) << "Hebrew " << char(code);
        ASSERT_TRUE(SetLayouts("bg"));
        for (auto [key, code] : {std::pair{kKeyQ, 'Q'}, {kKeyW, 'W'}, {kKeyA, 'A'}})
            EXPECT_EQ(keys.Tap(key), code) << "Bulgarian " << char(code);

        ASSERT_TRUE(SetLayouts("us,de"));
        EXPECT_EQ(keys.Tap(kKeyY), 'Y');
        EXPECT_EQ(IO_GetLastChar(), 'y');
        devices.LockGroup(1);
        EXPECT_EQ(keys.Tap(kKeyY), 'Z') << "German, by a switch of group";
        EXPECT_EQ(IO_GetLastChar(), 'z');
        // Held across the switch back: let go as the code it went down with.
        EXPECT_EQ(keys.Press(kKeyY), 'Z');
        devices.LockGroup(0);
        keys.Step();
        keys.Release(kKeyY);
        EXPECT_FALSE(KeysWindow::AnyHeld());
        EXPECT_EQ(keys.Tap(kKeyY), 'Y') << "US again";
        // A third layout, and a group whose letter keys type another script.
        ASSERT_TRUE(SetLayouts("us,il,fr"));
        devices.LockGroup(2);
        EXPECT_EQ(keys.Tap(kKeyQ), 'A') << "French, the third group";
        devices.LockGroup(1);
        EXPECT_EQ(keys.Tap(kKeyW), 'W') << "Hebrew, the second group";
        devices.LockGroup(0);
    }
    EXPECT_TRUE(SetLayouts("us"));
}
