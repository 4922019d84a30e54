// The dialogs through a scripted dialog layer: the display, the helper program and the message box
// stand in for the desktop's, and the answers come back through the dialog event.
#include "../services/async_fixture.h"

#include <langinfo.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/child_locale.h"
#include "platform/dialogs.h"
#include "platform/gfx_recorder.h"
#include "platform/signals.h"
#include "render/d3d_device.h"
#include "runtime/dialog_requests.h"
#include "runtime/window_scaling.h"

namespace {

class DialogLayer : public AsyncFixture {
protected:
    void SetUp() override {
        AsyncFixture::SetUp();
        unsetenv("QV_DIALOG_ANSWERS");
        s_boxes.clear();
        DialogBackend b;
        b.display = 1;
        b.helper = "qv-no-such-dialog-helper";
        b.messageBox = [](const DialogRequest& r) {
            s_boxes.push_back(r.caption + ": " + r.text + (g_Display.fullscreenWanted ? " (full screen)" : ""));
            return r.text == "no?" ? 0 : 1;
        };
        Dialog_SetBackend(b);
    }
    void TearDown() override {
        Dialogs_CloseAll();
        Dialog_SetBackend(DialogBackend{});
        GR_D3D_ClearState();
        gfx::SetBackend(gfx::OpenGLBackend());
        g_Run.graphicsResetPending = 0;
        AsyncFixture::TearDown();
    }
    // A helper that answers the login's name from name.txt and its password from pass.txt.
    std::string FakeLoginHelper(const ScratchDir& dir, const std::string& name, const std::string& password) {
        WriteFileText(dir.file("name.txt"), name + "\n");
        WriteFileText(dir.file("pass.txt"), password + "\n");
        std::string helper = dir.file("helper");
        WriteFileText(helper, "#!/bin/sh\ncase \"$*\" in *--hide-text*) cat '" + dir.file("pass.txt") +
                                  "' ;; *) cat '" + dir.file("name.txt") + "' ;; esac\n");
        chmod(helper.c_str(), 0755);
        return helper;
    }
    // The dialog helper is this shell script.
    static void UseHelper(const ScratchDir& dir, const std::string& script) {
        DialogBackend b;
        b.display = 1;
        b.helper = dir.file("helper");
        WriteFileText(b.helper, "#!/bin/sh\n" + script);
        chmod(b.helper.c_str(), 0755);
        Dialog_SetBackend(b);
    }
    static std::vector<std::string> s_boxes;
};
std::vector<std::string> DialogLayer::s_boxes;

TEST_F(DialogLayer, WithoutTheHelperAsynchronousMessagesAndQuestionsStillShow) {
    std::string log = CaptureStdout([] {
        EXPECT_EQ(ShowMessageAsync("Game", "hello"), 0);
        EXPECT_EQ(ShowQuestionAsync("Game", "yes?"), 1);
        EXPECT_EQ(ShowQuestionAsync("Game", "no?"), 2);
        EXPECT_EQ(GetStringAsync("Game", "name", "x"), 3);
    });
    log += CaptureStdout([&] { ASSERT_TRUE(PumpForEvents(4, kDialogEvent)); }); // later ones open meanwhile
    EXPECT_EQ(s_boxes, (std::vector<std::string>{"Game: hello", "Game: yes?", "Game: no?"}));
    ASSERT_EQ(events.size(), 4u);
    auto has = [&](int i, const std::string& part) {
        return events[static_cast<size_t>(i)].json.find(part) != std::string::npos;
    };
    for (int i = 0; i < 4; i++) EXPECT_TRUE(has(i, "\"id\": " + std::to_string(i))) << events[i].json;
    EXPECT_TRUE(has(0, R"("status": 1)")) << events[0].json;
    EXPECT_TRUE(has(1, R"("status": 1)")) << events[1].json;
    EXPECT_TRUE(has(1, R"("result": "1")")) << events[1].json;
    EXPECT_TRUE(has(2, R"("status": 0)")) << events[2].json;
    EXPECT_TRUE(has(3, R"("status": 0)")) << events[3].json; // cancelled
    EXPECT_NE(log.find("zenity is not available; the input dialog answers Cancel"), std::string::npos) << log;
}

TEST_F(DialogLayer, TextsReachTheHelperAsTyped) {
    DialogRequest r;
    r.kind = DialogKind::Message;
    r.caption = "Tom & Jerry";
    r.text = "a & b <i>c</i>";
    std::vector<std::string> args = Dialog_HelperArguments(r, 0);
    EXPECT_NE(std::find(args.begin(), args.end(), "--no-markup"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--text=a & b <i>c</i>"), args.end());
    EXPECT_NE(std::find(args.begin(), args.end(), "--title=Tom & Jerry"), args.end());
    r.kind = DialogKind::Question;
    args = Dialog_HelperArguments(r, 0);
    EXPECT_NE(std::find(args.begin(), args.end(), "--no-markup"), args.end());

    // The login asks one field a step. What the player may have typed before (the login's name and
    // password, an input's default) never reaches the command line, which every local user can read.
    r.kind = DialogKind::Login;
    r.text = "bob";
    r.value = "secret";
    args = Dialog_HelperArguments(r, 1);
    EXPECT_NE(std::find(args.begin(), args.end(), "--hide-text"), args.end());
    for (DialogKind kind : {DialogKind::Login, DialogKind::Input}) {
        r.kind = kind;
        for (int step : {0, 1})
            for (const std::string& a : Dialog_HelperArguments(r, step)) {
                EXPECT_EQ(a.find("secret"), std::string::npos) << a;
                if (kind == DialogKind::Login) {
                    EXPECT_EQ(a.find("bob"), std::string::npos) << a;
                }
            }
    }

    // A text that looks like an option stays the value of the engine's own option, in every field.
    const std::string option = "--display=:9";
    for (DialogKind kind : {DialogKind::Input, DialogKind::Question, DialogKind::Message, DialogKind::Login,
                            DialogKind::OpenFile, DialogKind::SaveFile}) {
        DialogRequest evil{kind, option, option, option, option + "|" + option, option, option};
        for (int step : {0, 1})
            for (const std::string& a : Dialog_HelperArguments(evil, step))
                EXPECT_NE(a.rfind(option, 0), 0u) << static_cast<int>(kind) << ": " << a;
    }
}

// An empty answer keeps the game's default, which the field could not show: the login's name and
// password, an input's text.
TEST_F(DialogLayer, LoginKeepsSeparatorsAndAnEmptyNameIsStatusZero) {
    ScratchDir dir;
    const struct {
        std::string defaultName, typedName, typedPassword, name, status, password;
    } cases[] = {{"u", "na|me", "pa|ss", "na|me", "6", "pa|ss"},
                 {"", "", "pa|ss", "", "0", "pa|ss"},
                 {"u", "", "pa|ss", "u", "2", "pa|ss"},
                 {"u", "bob", "", "bob", "4", "p"}};
    for (const auto& c : cases) {
        events.clear();
        DialogBackend b;
        b.display = 1;
        b.helper = FakeLoginHelper(dir, c.typedName, c.typedPassword);
        Dialog_SetBackend(b);
        CaptureStdout([&] { GetLoginAsync(c.defaultName.c_str(), "p"); });
        ASSERT_TRUE(PumpForEvents(1, kDialogEvent));
        const std::string& json = events[0].json;
        EXPECT_NE(json.find("\"username\": \"" + c.name + "\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"password\": \"" + c.password + "\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"status\": " + c.status), std::string::npos) << json;
    }
    for (const char* typed : {"", "typed"}) {
        events.clear();
        DialogBackend b;
        b.display = 1;
        b.helper = FakeLoginHelper(dir, typed, "");
        Dialog_SetBackend(b);
        CaptureStdout([] { GetStringAsync("Game", "code?", "1234"); });
        ASSERT_TRUE(PumpForEvents(1, kDialogEvent));
        std::string result = *typed ? typed : "1234";
        EXPECT_NE(events[0].json.find("\"result\": \"" + result + "\""), std::string::npos) << events[0].json;
    }
}

TEST_F(DialogLayer, FullScreenIsLeftForAModalDialogAndTakenAgain) {
    gfx::Recorder() = gfx::RecorderLog{};
    gfx::SetBackend(gfx::RecorderBackend());
    CaptureStdout([] { ASSERT_TRUE(GR_D3D_Init(nullptr, 640, 480, kDisplayFullscreen)); });
    ASSERT_TRUE(Window_GetFullscreen());
    g_Run.graphicsResetPending = 0;
    bool yes = false;
    std::string log = CaptureStdout([&] { yes = ShowQuestion_Modal("Game", "sure?"); });
    EXPECT_TRUE(yes);
    EXPECT_EQ(s_boxes, std::vector<std::string>{"Game: sure?"}); // shown while windowed
    EXPECT_TRUE(Window_GetFullscreen());
    EXPECT_EQ(g_Run.graphicsResetPending, 1); // back to full screen at the next frame
    EXPECT_NE(log.find("Finished dialog - IDOK\n"), std::string::npos) << log;

    // An asynchronous one keeps the game windowed until its answer arrived.
    s_boxes.clear();
    CaptureStdout([] { ShowQuestionAsync("Game", "no?"); });
    EXPECT_FALSE(Window_GetFullscreen());
    log = CaptureStdout([&] { ASSERT_TRUE(PumpForEvents(1, kDialogEvent)); });
    EXPECT_EQ(s_boxes, std::vector<std::string>{"Game: no?"});
    EXPECT_TRUE(Window_GetFullscreen());
    EXPECT_NE(log.find("Finished dialog - IDCANCEL\n"), std::string::npos) << log;
}

} // namespace

namespace {

// A helper that ignores SIGTERM does not hold a quit: it is killed after a short wait, whether the
// dialog is waited for or abandoned, and the dialog answers Cancel.
TEST_F(DialogLayer, AHelperThatIgnoresTheQuitIsKilled) {
    ScratchDir dir;
    UseHelper(dir, "trap '' TERM\nexec sleep 60\n");
    DialogRequest r;
    r.kind = DialogKind::Input;
    for (bool abandoned : {false, true}) {
        SCOPED_TRACE(abandoned ? "abandoned" : "waited for");
        auto start = std::chrono::steady_clock::now();
        if (abandoned) {
            DialogAnswer answer;
            bool done = false;
            DialogProcess* p = nullptr;
            CaptureStdout([&] { p = Dialog_Start(r, &answer, &done); });
            ASSERT_FALSE(done);
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the helper set its trap
            Dialog_Abandon(p);
        } else {
            std::thread quit([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                g_QuitSignal = SIGTERM;
            });
            DialogAnswer answer;
            CaptureStdout([&] { answer = Dialog_Run(r); });
            quit.join();
            g_QuitSignal = 0;
            EXPECT_FALSE(answer.ok);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

} // namespace

namespace {

// A launcher that ignores SIGCHLD passes that on to the engine; the helper's answer (its exit status)
// still comes back. The quit handlers go in only in a child process of the test.
TEST_F(DialogLayer, AnswersComeBackWhenStartedWithChildSignalsIgnored) {
    ScratchDir dir;
    UseHelper(dir, "echo Ann\n");
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGCHLD, SIG_IGN);
        Signals_Install();
        DialogRequest r;
        r.kind = DialogKind::Input;
        DialogAnswer a = Dialog_Run(r);
        _exit(a.ok && a.text == "Ann" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the helper's answer was lost";
}

} // namespace

namespace {

// What a child that takes its locale from the environment (as SDL's message box does in its forked
// child) has for its character set and messages.
std::string ForkedChildLocale() {
    return ForkedOutput([](int fd) {
        std::string seen = setlocale(LC_ALL, "")
                               ? std::string(nl_langinfo(CODESET)) + "|" + setlocale(LC_MESSAGES, nullptr)
                               : std::string("setlocale failed");
        [[maybe_unused]] ssize_t n = write(fd, seen.data(), seen.size());
    });
}

} // namespace

// Under every locale of the player's (none, "C", one never generated, a Latin-1 one, LC_ALL over the rest)
// the helper gets the texts and gives its answer in UTF-8: it runs with a UTF-8 character type and the
// player's language for its buttons. The stand-in reads and writes in its locale's character set as
// zenity does, refusing (255) a text that set cannot hold. So does a child that SDL's message box starts.
TEST_F(DialogLayer, TextsGoAndComeAsUtf8UnderEveryLocale) {
    if (std::string missing = MissingLocale("de_DE.ISO-8859-1"); !missing.empty()) GTEST_SKIP() << missing;
    ScratchDir dir;
    UseHelper(
        dir,
        "charmap=$(locale charmap 2>/dev/null)\n"
        "messages=$(locale 2>/dev/null | sed -n 's/^LC_MESSAGES=//p' | tr -d '\"' | sed 's/^POSIX$/C/')\n"
        "printf '%s|%s|%s' \"$charmap\" \"$messages\" \"$LANGUAGE\" > '" +
            dir.file("seen") +
            "'\n"
            "printf '%s' \"$*\" | iconv -f \"$charmap\" -t UTF-8 >/dev/null 2>&1 || exit 255\n"
            "case \"$*\" in *--question*) exit 0 ;; esac\n"
            "printf 'Zo\\303\\253 \\303\\274nal\\n' | iconv -f UTF-8 -t \"$charmap//TRANSLIT\"\n");
    const struct {
        std::vector<std::string> environment;
        std::string messages, language;
    } rows[] = {{{}, "C", ""},
                {{"LANG=C"}, "C", ""},
                {{"LANG=C.UTF-8"}, "C.UTF-8", ""},
                {{"LANG=qv_QV.UTF-8"}, "C.UTF-8", ""}, // never generated
                {{"LANG=de_DE.ISO-8859-1"}, "de_DE.ISO-8859-1", ""},
                {{"LANG=C", "LC_ALL=de_DE.ISO-8859-1", "LC_CTYPE=C"}, "de_DE.ISO-8859-1", ""},
                {{"LANG=de_DE.ISO-8859-1", "LC_MESSAGES=C", "LANGUAGE=de:fr"}, "C", "de:fr"}};
    LocaleVariables environment;
    for (const auto& row : rows) {
        std::string name;
        for (const std::string& e : row.environment) name += e + " ";
        SCOPED_TRACE(name);
        environment.Set(row.environment);
        std::string answer;
        std::string log =
            CaptureStdout([&] { EXPECT_TRUE(InputQuery_Modal("Jeu", "Prénom de Zoë :", "", &answer)); });
        EXPECT_EQ(answer, "Zoë ünal");
        EXPECT_EQ(ReadFileText(dir.file("seen")), "UTF-8|" + row.messages + "|" + row.language);
        events.clear();
        log += CaptureStdout([] { ShowQuestionAsync("Jeu", "Prêt ?"); });
        log += CaptureStdout([&] { ASSERT_TRUE(PumpForEvents(1, kDialogEvent)); });
        EXPECT_NE(events[0].json.find(R"("status": 1)"), std::string::npos) << events[0].json;
        EXPECT_EQ(log.find("failed"), std::string::npos) << log;
        {
            ChildLocaleScope utf8;
            EXPECT_EQ(ForkedChildLocale(), "UTF-8|" + row.messages);
        }
    }
}

// A helper that refuses the dialog says so on the console; the dialog answers Cancel.
TEST_F(DialogLayer, AHelperThatRefusesSaysWhy) {
    ScratchDir dir;
    UseHelper(dir, "exit 255\n");
    std::string answer;
    std::string log = CaptureStdout([&] { EXPECT_FALSE(InputQuery_Modal("Game", "name?", "", &answer)); });
    EXPECT_NE(log.find("Dialog: the input dialog failed (zenity ended with 255); it answers Cancel"),
              std::string::npos)
        << log;
}
