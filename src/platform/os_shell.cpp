/*
 * Starts other programs for the engine: either a document handed to the opener program, or a
 * program run with its own argument text. Both paths cut their texts to a fixed length, build an
 * argument vector and go through one spawn helper, so no command shell interprets the text. Each
 * started child is then reaped, by a detached thread or by a polling loop that keeps messages
 * pumped.
 */
#include "platform/os_shell.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/process.h"
#include "platform/signals.h"

extern char** environ;

namespace {

constexpr size_t kMaxText = 1024;

std::string g_opener = "xdg-open";

// Null becomes an empty string; longer text is cut to its first 1024 bytes.
std::string Limited(const char* text) {
    std::string s = text ? text : "";
    if (s.size() > kMaxText) s.resize(kMaxText);
    return s;
}

// Collects the child when it ends, so programs started without waiting leave no zombie behind.
void ReapLater(pid_t pid) {
    // The thread is detached and outlives the caller, so it holds its own copy of pid.
    std::thread([pid] {
        int status;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

bool Spawn(const std::vector<std::string>& args, const std::string& directory, pid_t* pid) {
    std::vector<char*> argv;
    // The pointers borrow the strings in args, which must stay unchanged until the spawn call
    // returns.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    // Searches PATH only for a bare name; a name with "/" is taken as a path.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    Signals_ChildDefaults(&attr);
    int rc = posix_spawnp(pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself; pid names a child only when this is true.
    return rc == 0;
}

} // namespace

// Quotes group text without ending an argument: x"y z" "" gives two, xy z and an empty one. An
// unclosed quote runs to the end of the text.
std::vector<std::string> Shell_SplitArguments(const char* text) {
    std::vector<std::string> args;
    if (!text) return args;
    std::string current;
    bool inArgument = false;
    char quote = '\0';
    for (const char* p = text; *p; ++p) {
        char c = *p;
        // Tested before the quote state, so \" is a plain quote inside quotes too. Any other
        // backslash is kept: C:\dir stays whole.
        if (c == '\\' && (p[1] == '"' || p[1] == '\'')) {
            current += *++p;
            inArgument = true;
        } else if (quote) {
            if (c == quote)
                quote = '\0';
            else
                current += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inArgument = true; // "" is an empty argument
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inArgument) args.push_back(current);
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) args.push_back(current);
    return args;
}

bool Shell_Execute(const char* file, const char* /*parameters*/, const char* directory) {
    if (!file || !*file) return false;
    // A name that begins with "-" would reach the opener as one of its options: it goes as a path.
    std::string document = Limited(file);
    if (document[0] == '-') document = "./" + document;
    pid_t pid;
    if (!Spawn({g_opener, document}, Limited(directory), &pid)) return false;
    ReapLater(pid);
    return true;
}

bool Shell_ExecuteProgram(const char* program, const char* arguments, const char* directory, bool wait) {
    if (!program || !*program) return false;
    std::string path = Limited(program);
    for (char& c : path)
        if (c == '\\') c = '/';
    // The program path doubles as argv[0]; only it has its backslashes turned, not the arguments.
    std::vector<std::string> args{path};
    for (auto& a : Shell_SplitArguments(Limited(arguments).c_str())) args.push_back(std::move(a));
    pid_t pid;
    if (!Spawn(args, Limited(directory), &pid)) return false;
    if (!wait) {
        ReapLater(pid);
        return true;
    }
    int status;
    for (;;) {
        // WNOHANG answers 0 while the child runs, which leaves room to pump messages about every
        // 50 ms. The exit status is not reported: true means only that the program started.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        PumpMessages();
        // After a quit request the game no longer waits: the program runs on by itself.
        if (Entry_QuitRequested()) {
            ReapLater(pid);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

void Shell_SetOpener(const char* program) { g_opener = program && *program ? program : "xdg-open"; }
