/*
 * Gives the tests their process-level tools: capturing output, scratch folders, running the engine
 * or a forked body, switching locale variables and judging a silent child. RunEngine ties several
 * of them together: a ScratchDir holds the child's two output files, ReadFileText reads them back
 * once the child has been waited for, and ExpectNoLeakReport checks its standard error. HangJudge
 * rests on ProcessCpuSeconds, comparing readings of a child's processor time taken at successive
 * calls. Descriptors 1 and 2 and the environment belong to the whole process, so captures and
 * LocaleVariables put back what they change.
 */
#include "test_support.h"
#include "test_paths.h"

#include "app/startup.h"
#include "foundation/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// Redirects the descriptor, not just the C stream, so direct writes to fd and output of children
// that inherit it are caught as well.
std::string CaptureFd(int fd, FILE* stream, const std::function<void()>& fn) {
    // Text buffered before the call has to leave now, or it would be flushed into the capture file
    // and returned as fn's output.
    std::fflush(stream);
    char name[] = "/tmp/qv_capture_XXXXXX";
    int tmp = mkstemp(name);
    int saved = dup(fd);
    dup2(tmp, fd);
    auto restore = [&] {
        // The flush comes while fd still leads to the temporary file; after the dup2 the last
        // buffered text of fn would go to the real output.
        std::fflush(stream);
        dup2(saved, fd);
        close(saved);
        close(tmp);
    };
    // An exception from fn must not leave the stream captured: the rest of the run's output would vanish.
    try {
        fn();
    } catch (...) {
        restore();
        unlink(name);
        throw;
    }
    restore();
    std::string text = ReadFileText(name);
    unlink(name);
    return text;
}

} // namespace

std::string CaptureStdout(const std::function<void()>& fn) { return CaptureFd(1, stdout, fn); }
std::string CaptureStderr(const std::function<void()>& fn) { return CaptureFd(2, stderr, fn); }

ScratchDir::ScratchDir() {
    std::string base = std::filesystem::temp_directory_path().string() + "/qv_test_XXXXXX";
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer with its
    // own terminating zero.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    m_path = buf.data();
    m_owner = getpid();
}

ScratchDir::~ScratchDir() {
    // A forked child that exits (a death test) runs the destructors of its parent's long-lived
    // folders: they are the parent's to remove.
    if (getpid() != m_owner) return;
    // The error-code overloads keep a failed cleanup from throwing out of the destructor.
    std::error_code ec;
    // Read-only entries need their owner's write bit back before removal.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Changing permissions follows a symbolic link, so without this check the target, perhaps
        // outside the folder, would be changed.
        if (!it->is_symlink())
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void WriteRecordingOpener(const std::string& path, const std::string& log) {
    // "$*" joins the arguments with spaces, so a call with a and b appends the line "a b". The log
    // path stands between single quotes in the script and so must not hold one itself.
    WriteFileText(path, "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log + "'\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

ProcessResult RunEngine(const std::vector<std::string>& args, const std::string& dir,
                        const std::vector<std::string>& env) {
    // Lives until the function returns, so both output files are still there when they are read at
    // the end.
    ScratchDir capture;
    std::string outPath = capture.file("out"), errPath = capture.file("err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // File actions run in the order they were added and before the program starts: the opens above
    // resolve in the caller's directory, while a relative program path would be looked up in dir.
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());

    std::vector<std::string> argStore{QV_ENGINE_BINARY};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of argStore, so argStore must be complete here and must not
    // change until the spawn is done.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) envStore.emplace_back(*e);
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    ProcessResult result;
    pid_t pid;
    // If the spawn fails, exitCode keeps its initial -1, which no finished child can give.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A child killed by SIGSEGV (11) is reported as 139, the way a shell does it.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = ReadFileText(outPath);
    result.err = ReadFileText(errPath);
    ExpectNoLeakReport(argStore[0], result.err);
    return result;
}

std::string ForkedOutput(const std::function<void(int fd)>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    // Empties every output stream before the fork; otherwise the child would hold a copy of the
    // pending text, and a flush in body would print it a second time.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        body(fds[1]);
        // _exit flushes no stdio buffers, so body must write to the descriptor directly or flush
        // what it buffers.
        _exit(0);
    }
    // read reports the end only once every write end is closed; with the parent's own copy open
    // the loop below would wait forever.
    close(fds[1]);
    std::string text;
    char block[65536];
    // Reads to the end before waiting: a child that writes more than the pipe holds would block,
    // and never exit, if the parent waited first. After a failed fork no writer is left, so the
    // text is empty.
    for (ssize_t n; (n = read(fds[0], block, sizeof block)) > 0;) text.append(block, static_cast<size_t>(n));
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return text;
}

std::string MissingLocale(const std::string& name) {
    // Creating a locale object tests for the locale without switching the one the process uses.
    locale_t locale = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0));
    if (!locale) return "the system has no " + name + " locale (scripts/setup generates it)";
    freelocale(locale);
    return "";
}

namespace {
constexpr const char* kLocaleVariables[] = {"LANG",        "LC_ALL",  "LC_CTYPE",
                                            "LC_MESSAGES", "LC_TIME", "LANGUAGE"};
}

LocaleVariables::LocaleVariables() {
    for (const char* name : kLocaleVariables)
        if (const char* v = std::getenv(name)) m_saved.emplace_back(name, v);
}

LocaleVariables::~LocaleVariables() {
    // m_saved holds only variables that were set at construction, so the rest must be cleared here
    // to end up unset again.
    Set({});
    for (const auto& [name, value] : m_saved) setenv(name.c_str(), value.c_str(), 1);
}

void LocaleVariables::Set(const std::vector<std::string>& entries) {
    for (const char* name : kLocaleVariables) unsetenv(name);
    for (const std::string& e : entries) {
        // Splits at the first '=', so a value may contain more of them. A name outside
        // kLocaleVariables would be neither cleared by the next call nor restored at the end.
        size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
}

void ExpectNoLeakReport(const std::string& program, const std::string& err) {
    EXPECT_EQ(err.find("ERROR: LeakSanitizer"), std::string::npos) << program << " reported a leak:\n" << err;
}

FilledHooks::FilledHooks() { StartUp_FillHooks(); }

// An error a test reports under the hooks may have set the process's exit code (a fatal one stops the
// game with 255): a run's end clears it, and so does this, or the next game played here ends with it.
FilledHooks::~FilledHooks() {
    StartUp_EmptyHooks();
    Entry_SetExitCode(0);
}

double ProcessCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The name in parentheses may hold anything; the fields after it are plain. utime and stime are the
    // 12th and 13th after the state.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long user = 0, system = 0;
    // Skips eleven words, the state itself being the first, so the next two read are utime and
    // stime.
    for (int i = 0; i < 11 && fields >> field; ++i) {
    }
    if (!(fields >> user >> system)) return -1;
    // The kernel counts in clock ticks: at 100 ticks a second, 150 user and 100 system ticks give
    // 2.5 s.
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

HangJudge::HangJudge(pid_t pid) : m_pid(pid) { News(); }

void HangJudge::News() {
    // The same reading serves as the base for the busy bound and as the first sample of the idle
    // window.
    m_newsCpu = ProcessCpuSeconds(m_pid);
    m_samples.clear();
    m_samples.push_back({std::chrono::steady_clock::now(), m_newsCpu});
}

std::string HangJudge::Hung(double busySeconds, double idleSeconds) {
    const auto now = std::chrono::steady_clock::now();
    const double cpu = ProcessCpuSeconds(m_pid);
    if (cpu < 0) return ""; // gone: its end is read by whoever waits for it
    m_samples.push_back({now, cpu});
    char why[160];
    // Measured from the last news, not from the window's start, so a busy loop is found however
    // the calls are spaced.
    if (cpu - m_newsCpu >= busySeconds) {
        std::snprintf(why, sizeof why, "no news through %.0f s of processor time (hung)", cpu - m_newsCpu);
        return why;
    }
    auto age = [&](const Sample& s) { return std::chrono::duration<double>(now - s.when).count(); };
    // The oldest sample that is still at least idleSeconds old stands for the window's start.
    while (m_samples.size() > 1 && age(m_samples[1]) >= idleSeconds) m_samples.pop_front();
    // With idleSeconds 60 and samples aged 70, 61 and 50 s, the 70 goes because 61 is still old
    // enough, and 61 stays because 50 is not.
    const Sample& start = m_samples.front();
    // Until a sample is idleSeconds old no verdict of idleness is possible. Over a window of 60 s
    // the limit is 0.05 * 60 = 3 s of processor time.
    if (age(start) >= idleSeconds && cpu - start.cpu < kIdleShare * age(start)) {
        std::snprintf(why, sizeof why,
                      "no news through %.0f s in which it used %.2f s of processor time (blocked)",
                      age(start), cpu - start.cpu);
        return why;
    }
    return "";
}
