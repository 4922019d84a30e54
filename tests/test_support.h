// Small helpers shared by the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// The known ASCII length a test may expect of a marked text: the mark of a block that starts its page is
// never read (the page before may be unmapped), so there the text answers -1 wherever the heap put it.
inline int ExpectedKnownLength(const char* text, int known) {
    return (reinterpret_cast<uintptr_t>(text) & 4095) < 16 ? -1 : known;
}

// Runs fn with standard output redirected and returns what it printed.
std::string CaptureStdout(const std::function<void()>& fn);
// The same for standard error.
std::string CaptureStderr(const std::function<void()>& fn);

// A fresh directory under the system temp folder, removed with everything in it on destruction by the
// process that made it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
    pid_t m_owner = 0;
};

// The hooks app/'s start-up fills for a run (the quit hook, the window's input sink, the device start
// and the rest listed in src/app/startup.cpp), for a test that starts subsystems without it; emptied
// again when it goes, as the engine's shutdown does.
class FilledHooks {
public:
    FilledHooks();
    ~FilledHooks();
    FilledHooks(const FilledHooks&) = delete;
    FilledHooks& operator=(const FilledHooks&) = delete;
};

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
// An executable stand-in for the desktop's opener: each call appends its arguments as a line of log.
void WriteRecordingOpener(const std::string& path, const std::string& log);

struct ProcessResult {
    int exitCode = -1; // the process's exit status, or 128 + signal
    std::string out;   // standard output
    std::string err;   // standard error
};

// A leak report in a program's standard error fails the test that ran it, whatever exit code the test
// expects: a refused load ends with 1, and a leak must not pass for one. The program runners call it.
void ExpectNoLeakReport(const std::string& program, const std::string& err);

// Runs the engine binary with the given arguments (and extra environment entries "K=V") in dir.
ProcessResult RunEngine(const std::vector<std::string>& args, const std::string& dir = "",
                        const std::vector<std::string>& env = {});

// Runs body in a forked child of this process, which then ends at once (no leak check, no handlers of
// the test program); what body wrote to the descriptor it is given.
std::string ForkedOutput(const std::function<void(int fd)>& body);

// Empty when the system has the locale; else why a test that needs it is skipped (scripts/setup generates
// the ones the tests use: de_DE.ISO-8859-1, tr_TR.UTF-8).
std::string MissingLocale(const std::string& name);

// The locale variables (LANG, LC_ALL, LC_CTYPE, LC_MESSAGES, LC_TIME, LANGUAGE), each put back as it was
// when the object goes.
class LocaleVariables {
public:
    LocaleVariables();
    ~LocaleVariables();
    LocaleVariables(const LocaleVariables&) = delete;
    LocaleVariables& operator=(const LocaleVariables&) = delete;
    // Only these (NAME=value) are set.
    void Set(const std::vector<std::string>& entries);

private:
    std::vector<std::pair<std::string, std::string>> m_saved;
};

// Processor time (user and system, of all its threads) a process of ours has used so far, in seconds;
// -1 once it cannot be read.
double ProcessCpuSeconds(pid_t pid);

// Judges a child that has said nothing for a while as hung by what it does, not by the wall clock of a
// machine that other work may keep busy several times over: it is hung once it has spent `busySeconds`
// of processor time since its last news (a loop that never ends), or once it has used next to none
// (below kIdleShare of a core) through `idleSeconds` of wall time (it waits for what never comes). A
// child that is only slowed by other work still gets its share of a core, so neither bound is reached
// by a call that would end in time on a quiet machine.
class HangJudge {
public:
    static constexpr double kIdleShare = 0.05;
    explicit HangJudge(pid_t pid);
    // The child said something: its time starts anew.
    void News();
    // Called every second or so: empty while the child is not hung, else why it is.
    std::string Hung(double busySeconds, double idleSeconds);

private:
    struct Sample {
        std::chrono::steady_clock::time_point when;
        double cpu;
    };
    pid_t m_pid;
    double m_newsCpu = 0;
    std::deque<Sample> m_samples; // since the news, oldest first
};
