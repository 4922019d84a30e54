#include "platform/dialogs.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "foundation/console.h"
#include "platform/child_locale.h"
#include "platform/message_box.h"
#include "platform/signals.h"
#include "platform/window.h"

extern char** environ;

struct DialogProcess {
    pid_t pid = -1;
    int out = -1;
    std::string text;
    DialogRequest request;
    int step = 0;         // a login asks the user name, then the password
    std::string username; // the login's first answer
};

namespace {

struct Script {
    bool loaded = false;
    std::vector<std::string> lines;
    size_t next = 0;
} g_script;

const char* KindName(DialogKind kind) {
    switch (kind) {
    case DialogKind::Input: return "input";
    case DialogKind::Question: return "question";
    case DialogKind::Message: return "message";
    case DialogKind::Login: return "login";
    case DialogKind::OpenFile: return "open file";
    case DialogKind::SaveFile: return "save file";
    }
    return "dialog";
}

const char* ScriptFile() {
    const char* file = std::getenv("QV_DIALOG_ANSWERS");
    return file && *file ? file : nullptr;
}

DialogBackend g_backend;

bool HasDisplay() {
    if (g_backend.display >= 0) return g_backend.display != 0;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0;
}

// What the player may have typed before (an input's default, a login's name and password) stays out
// of the log, as it stays off the helper's command line.
void LogDialog(const DialogRequest& r) {
    bool file = r.kind == DialogKind::SaveFile || r.kind == DialogKind::OpenFile;
    bool login = r.kind == DialogKind::Login;
    auto hide = [](const std::string& text) { return text.empty() ? text : std::string("(hidden)"); };
    std::string text = login ? hide(r.text) : r.text;
    std::string shown = file ? r.extension : (login || r.kind == DialogKind::Input) ? hide(r.value) : r.value;
    g_MainConsole->Output("Dialog: %s, caption \"%s\", text \"%s\", default \"%s\"\n", KindName(r.kind),
                          r.caption.c_str(), text.c_str(), shown.c_str());
}

DialogAnswer Interpret(DialogKind kind, bool ok, const std::string& line) {
    DialogAnswer a;
    a.ok = ok;
    if (!ok) return a;
    switch (kind) {
    case DialogKind::Question: a.ok = line == "yes" || line == "1"; break;
    case DialogKind::Message: a.ok = true; break;
    case DialogKind::Login: {
        size_t tab = line.find('\t');
        a.username = line.substr(0, tab);
        a.password = tab == std::string::npos ? "" : line.substr(tab + 1);
        break;
    }
    default: a.text = line; break;
    }
    return a;
}

// The fields that start empty rather than show a default (see Dialog_HelperArguments): left empty,
// they answer the default.
void KeepDefaults(const DialogRequest& r, DialogAnswer* a) {
    if (!a->ok) return;
    if (r.kind == DialogKind::Input && a->text.empty()) a->text = r.value;
    if (r.kind != DialogKind::Login) return;
    if (a->username.empty()) a->username = r.text;
    if (a->password.empty()) a->password = r.value;
}

DialogAnswer Scripted(const DialogRequest& r) {
    LogDialog(r);
    if (!g_script.loaded) {
        g_script.loaded = true;
        std::ifstream in(ScriptFile(), std::ios::binary);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            g_script.lines.push_back(line);
        }
    }
    if (g_script.next >= g_script.lines.size()) return Interpret(r.kind, false, "");
    const std::string& line = g_script.lines[g_script.next++];
    DialogAnswer a = Interpret(r.kind, line != "cancel", line);
    KeepDefaults(r, &a);
    return a;
}

int SdlMessageBox(const DialogRequest& r) {
    const bool question = r.kind == DialogKind::Question;
    SDL_MessageBoxButtonData buttons[2] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, question ? "Yes" : "OK"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "No"},
    };
    SDL_MessageBoxData data{};
    data.flags = SDL_MESSAGEBOX_INFORMATION;
    // Over the game window, and on its display's kind only: a box whose process was ended is not
    // shown again by another kind (zenity).
    data.window = static_cast<SDL_Window*>(Window_Handle());
    data.title = r.caption.c_str();
    data.message = r.text.c_str();
    data.numbuttons = question ? 2 : 1;
    data.buttons = buttons;
    int pressed = question ? 0 : 1;
    // SDL's box takes its locale from the environment in a child of its own, and draws (or passes to
    // its helper) only what that locale's character set holds.
    ChildLocaleScope utf8;
    BoxProcessScope child;
    if (SDL_ShowMessageBox(&data, &pressed) != 0) return question ? 0 : 1;
    return pressed < 0 ? 0 : pressed;
}

// A message or question in a message box: the answer as the helper's would be.
DialogAnswer BoxAnswer(const DialogRequest& r) {
    Window_OwnDialog(true);
    int pressed = g_backend.messageBox ? g_backend.messageBox(r) : SdlMessageBox(r);
    Window_OwnDialog(false);
    return Interpret(r.kind, true, pressed == 1 ? "yes" : "no");
}

} // namespace

// Texts go as plain text (--no-markup where the dialog would read markup), each as one argument and
// glued to its option ("--text=..."), so that a text beginning with "--" is never an option of its
// own; no shell sees them. What the player may have typed before (an input's default, a login's name
// and password) never goes on the command line, which every local user can read: those fields start
// empty, and an empty answer keeps the default.
std::vector<std::string> Dialog_HelperArguments(const DialogRequest& r, int step) {
    std::vector<std::string> a = {g_backend.helper, "--title=" + r.caption};
    switch (r.kind) {
    case DialogKind::Input:
        a.insert(a.end(),
                 {"--entry",
                  "--text=" + r.text + (r.value.empty() ? "" : "\n(Leave empty to keep the text given.)")});
        break;
    case DialogKind::Question: a.insert(a.end(), {"--question", "--no-markup", "--text=" + r.text}); break;
    case DialogKind::Message: a.insert(a.end(), {"--info", "--no-markup", "--text=" + r.text}); break;
    case DialogKind::Login:
        // One field a step, so that no character of the name can be taken for a separator.
        if (step == 0)
            a.insert(a.end(),
                     {"--entry", r.text.empty() ? "--text=Username"
                                                : "--text=Username (leave empty to keep the one given)"});
        else
            a.insert(a.end(), {"--entry", "--hide-text",
                               r.value.empty() ? "--text=Password"
                                               : "--text=Password (leave empty to keep the one given)"});
        break;
    case DialogKind::OpenFile:
    case DialogKind::SaveFile: {
        a.push_back("--file-selection");
        if (r.kind == DialogKind::SaveFile) a.insert(a.end(), {"--save", "--confirm-overwrite"});
        std::string start = r.directory.empty() ? r.value : r.directory + "/" + r.value;
        if (!start.empty()) a.push_back("--filename=" + start);
        std::vector<std::string> parts;
        for (size_t at = 0;;) {
            size_t bar = r.filter.find('|', at);
            parts.push_back(r.filter.substr(at, bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
        for (size_t i = 0; i + 1 < parts.size(); i += 2) {
            std::string patterns = parts[i + 1];
            for (char& c : patterns)
                if (c == ';') c = ' ';
            a.push_back("--file-filter=" + parts[i] + " | " + patterns);
        }
        break;
    }
    }
    return a;
}

void Dialog_SetBackend(const DialogBackend& backend) { g_backend = backend; }

namespace {

// Starts the helper for p's request at p's step; false (with the console line) when it cannot run.
bool SpawnStep(DialogProcess* p) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    std::vector<std::string> args = Dialog_HelperArguments(p->request, p->step);
    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    Signals_ChildDefaults(&attr);
    // The texts go and come back as UTF-8 under every locale of the player's.
    std::vector<std::string> env = ChildLocale_Environment(environ);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, g_backend.helper.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        DialogKind kind = p->request.kind;
        bool boxed = kind == DialogKind::Message || kind == DialogKind::Question;
        g_MainConsole->Output("Dialog: zenity is not available; the %s dialog %s\n", KindName(kind),
                              boxed ? "shows in a message box" : "answers Cancel");
        return false;
    }
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    p->pid = pid;
    p->out = pipeFds[0];
    p->text.clear();
    return true;
}

DialogProcess* SpawnDialog(const DialogRequest& r) {
    auto* p = new DialogProcess;
    p->request = r;
    if (!SpawnStep(p)) {
        delete p;
        return nullptr;
    }
    Window_OwnDialog(true);
    return p;
}

void Release(DialogProcess* p) {
    Window_OwnDialog(false);
    delete p;
}

void Drain(DialogProcess* p) {
    char block[4096];
    for (;;) {
        ssize_t n = read(p->out, block, sizeof block);
        if (n > 0) {
            p->text.append(block, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

// The helper of p's step ended with status: true with *answer when the dialog is over (p is freed),
// false when the next step runs in p.
bool Finish(DialogProcess* p, int status, DialogAnswer* answer) {
    Drain(p);
    close(p->out);
    p->out = -1;
    std::string text = p->text;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // 1 is the helper's Cancel; anything else is its refusal (zenity's 255 for a text it cannot take).
    if (WIFEXITED(status) && WEXITSTATUS(status) > 1)
        g_MainConsole->Output("Dialog: the %s dialog failed (zenity ended with %d); it answers Cancel\n",
                              KindName(p->request.kind), WEXITSTATUS(status));
    *answer = DialogAnswer{};
    answer->ok = ok;
    if (ok && p->request.kind == DialogKind::Login) {
        if (p->step == 0) {
            p->username = text;
            p->step = 1;
            if (SpawnStep(p)) return false;
            answer->ok = false;
        } else {
            answer->username = p->username;
            answer->password = text;
        }
    } else if (ok) {
        answer->text = text;
    }
    KeepDefaults(p->request, answer);
    Release(p);
    return true;
}

bool UsesHelper(DialogKind kind) { return kind != DialogKind::Message && kind != DialogKind::Question; }

// A helper asked to end gets this long before it is killed: one that ignores SIGTERM must not hold
// the run past its bound.
constexpr int kHelperEndMs = 500;

// Ends p's helper and reaps it, with its status in *status.
void EndHelper(DialogProcess* p, int* status) {
    kill(p->pid, SIGTERM);
    for (int waited = 0; waited < kHelperEndMs; waited += 10) {
        pid_t done = waitpid(p->pid, status, WNOHANG);
        if (done == p->pid || (done < 0 && errno != EINTR)) return;
        pollfd none{-1, 0, 0};
        poll(&none, 1, 10);
    }
    kill(p->pid, SIGKILL);
    while (waitpid(p->pid, status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

DialogAnswer Dialog_Run(const DialogRequest& r) {
    if (ScriptFile()) return Scripted(r);
    if (!HasDisplay()) {
        LogDialog(r);
        g_MainConsole->Output("Dialog: no display; the %s dialog answers Cancel\n", KindName(r.kind));
        return Interpret(r.kind, r.kind == DialogKind::Message, "");
    }
    if (!UsesHelper(r.kind)) return BoxAnswer(r);
    DialogProcess* p = SpawnDialog(r);
    if (!p) return DialogAnswer{};
    DialogAnswer a;
    for (;;) {
        // A quit request closes the dialog as its Cancel does: the run goes on to its end events.
        if (Signals_QuitRequested()) {
            int status = 0;
            EndHelper(p, &status);
            if (Finish(p, status, &a)) return a;
            continue; // a login's next step started: it ends as well
        }
        pollfd fd{p->out, POLLIN, 0};
        poll(&fd, 1, 50);
        Drain(p);
        int status = 0;
        pid_t done = waitpid(p->pid, &status, WNOHANG);
        if (done == p->pid && Finish(p, status, &a)) return a;
        if (done < 0 && errno != EINTR && Finish(p, 1 << 8, &a)) return a;
        if (!Window_RunEnds()) SDL_PumpEvents();
    }
}

DialogProcess* Dialog_Start(const DialogRequest& r, DialogAnswer* answer, bool* done) {
    *done = true;
    if (ScriptFile()) {
        *answer = Scripted(r);
        return nullptr;
    }
    if (!HasDisplay()) {
        *answer = Dialog_Run(r);
        return nullptr;
    }
    DialogProcess* p = SpawnDialog(r);
    if (!p) {
        // Without the helper a message or a question still shows, in a message box.
        *answer = UsesHelper(r.kind) ? DialogAnswer{} : BoxAnswer(r);
        return nullptr;
    }
    *done = false;
    return p;
}

bool Dialog_Poll(DialogProcess* p, DialogAnswer* answer) {
    Drain(p);
    int status = 0;
    pid_t done = waitpid(p->pid, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR)) return false;
    return Finish(p, done == p->pid ? status : 1 << 8, answer);
}

void Dialog_Abandon(DialogProcess* p) {
    if (!p) return;
    int status = 0;
    EndHelper(p, &status);
    if (p->out >= 0) close(p->out);
    Release(p);
}

void Dialog_ResetScript() { g_script = Script{}; }
