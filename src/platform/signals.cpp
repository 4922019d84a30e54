#include "platform/signals.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/os_time.h"

std::atomic<int> g_QuitSignal{0};
std::atomic<int> g_RunPhase{static_cast<int>(RunPhase::Loading)};

namespace {

int g_pipe[2] = {-1, -1};
// Written once by the handler and never read: readable from the first request on, it wakes every
// sleep that waits on it.
int g_wake[2] = {-1, -1};

// What the handler hands the watchdog: a write this small to a pipe is whole or not at all.
struct Arrival {
    int64_t ns; // CLOCK_MONOTONIC when the handler ran
    int32_t sig;
    int32_t unused;
};

// The process that installed the handlers: a process forked from it (a message box's) shares its
// handlers, pipes and descriptors but is not the engine.
pid_t g_enginePid = 0;

void OnSignal(int sig) {
    // A quit signal sent to a process forked from the engine ends that process alone (its handlers
    // are set back first thing in it, but one may come before).
    if (!Signals_InEngineProcess()) _exit(128 + sig);
    int none = 0;
    bool first = g_QuitSignal.compare_exchange_strong(none, sig);
    int saved = errno;
    if (first && g_wake[1] >= 0) {
        [[maybe_unused]] ssize_t n = write(g_wake[1], "q", 1);
    }
    errno = saved;
    if (g_pipe[1] >= 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        Arrival a{static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec, sig, 0};
        // A full pipe already holds a wake-up: losing this one changes nothing.
        [[maybe_unused]] ssize_t n = write(g_pipe[1], &a, sizeof a);
        errno = saved;
    }
}

// The signals the engine set to be ignored itself (not ignored at its start): its children get them back.
sigset_t g_ignoredHere;
// The quit signals the engine handles (those not ignored at its start).
sigset_t g_handledHere;

// SIGCONTs so far: a late wake-up of the watchdog counts as a stop only when one came with it. Only
// the watchdog takes SIGCONT (every other thread blocks it; a stop and its end happen all the same), so
// the handler breaks no wait of the game's.
std::atomic<unsigned> g_continues{0};
void OnContinue(int) { g_continues.fetch_add(1, std::memory_order_relaxed); }

// Saves the main thread is writing now (SaveWriteScope); the thread that installed the handlers is
// the main one.
std::atomic<int> g_saveWrites{0};
pthread_t g_mainThread;
std::atomic<bool> g_mainKnown{false};

int PollWait(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms);
}
std::atomic<WatchdogWait> g_wait{PollWait};

// 1: the output takes bytes now, 0: it has no room now, -1: it never will (a terminal that hung up, a
// pipe whose reader left): a write there fails, and waiting for room would wait for ever.
int Room(int fd) {
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1) return 0;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return -1;
    return (p.revents & POLLOUT) ? 1 : 0;
}

// A non-blocking description of the pipe that descriptor 1 or 2 writes to, opened anew through /proc
// and kept while the descriptor names that pipe. Each slot is used by one thread at a time (the
// console's lock holds standard output; only the watchdog writes standard error this way).
struct OwnPipe {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};
OwnPipe g_ownPipes[2];

// -1: no such description can be had (no /proc), -2: the pipe has no reader.
int OwnPipeFor(int fd, const struct stat& st) {
    OwnPipe& own = g_ownPipes[fd - 1];
    if (own.fd >= 0 && own.dev == st.st_dev && own.ino == st.st_ino) return own.fd;
    if (own.fd >= 0) close(own.fd);
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    own.fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    own.dev = st.st_dev;
    own.ino = st.st_ino;
    return own.fd >= 0 ? own.fd : errno == ENXIO ? -2 : -1;
}

// A line of the watchdog's. The main thread may be stuck in a write to a full pipe, holding the
// stream's lock: the line goes to the descriptor itself, and only as far as it takes it now.
void SayNow(const char* line) { Signals_WriteNow(2, line, std::strlen(line)); }

[[noreturn]] void EndNow(int sig, const char* why) {
    char line[160];
    std::snprintf(line, sizeof line, "Quit signal %d: %s, ending the process\n", sig, why);
    SayNow(line);
    Signals_FlushOutputWithoutWaiting(false);
    std::_Exit(128 + sig);
}

bool ReadArrival(Arrival* a) { return read(g_pipe[0], a, sizeof *a) == static_cast<ssize_t>(sizeof *a); }

bool Acknowledged(int phase) { return phase >= static_cast<int>(RunPhase::EndEvents); }

// What the watchdog takes for the phase: a save the main thread writes in the frame loop runs whole.
constexpr int kSaving = -1;
int WatchedPhase() {
    int phase = g_RunPhase.load();
    return phase == static_cast<int>(RunPhase::Playing) && g_saveWrites.load() > 0 ? kSaving : phase;
}

const char* WhyEnded(int phase) {
    if (phase == kSaving) return "the save did not finish";
    switch (static_cast<RunPhase>(phase)) {
    case RunPhase::Loading:
    case RunPhase::Starting:
        return "the start did not finish";
    case RunPhase::Changing:
        return "the room change did not finish";
    case RunPhase::EndEvents:
        return "the game end did not finish";
    case RunPhase::Shutdown:
        return "the shutdown did not finish";
    default:
        return "not acknowledged";
    }
}

// Events that run whole (the start-up events, a room change's, a restart's game end) get the end
// events' bound.
bool RunsWhole(int phase) {
    return phase == static_cast<int>(RunPhase::Changing) || phase == static_cast<int>(RunPhase::Starting) ||
           phase == kSaving;
}

// A request that comes while events run whole waits for them: the player is told at once what the
// process waits for, and how not to wait.
void SayWhatItWaitsFor(int sig, int phase) {
    const char* what = phase == static_cast<int>(RunPhase::Starting) ? "its start-up events"
                       : phase == static_cast<int>(RunPhase::Changing) ? "the room change or restart under way"
                       : phase == kSaving                              ? "the save under way"
                                                                       : nullptr;
    if (!what) return;
    char line[200];
    std::snprintf(line, sizeof line,
                  "Quit signal %d: the game finishes %s first (up to %d s); a second signal ends the "
                  "process now\n",
                  sig, what, kQuitShutdownMs / 1000);
    SayNow(line);
}

// A wake-up this much later than the wait asked for, with a SIGCONT after it, means the process was
// stopped (SIGSTOP, Ctrl+Z): that time is not the game's. Without a SIGCONT it was a busy machine (a
// CPU limit, a starved thread), and the time counts.
constexpr int64_t kStoppedGapMs = 250;

// Whether a SIGCONT came since the count was `before`. Its handler may run on another thread a moment
// after this one woke: it is given 50 ms.
bool ContinuedSince(unsigned before) {
    for (int i = 0; i < 10 && g_continues.load() == before; ++i) {
        timespec t{0, 5000000};
        nanosleep(&t, nullptr);
    }
    return g_continues.load() != before;
}

// The main thread is stopped now, as the system shows it: a tracer holds it, or a stop is under way.
bool MainThreadStopped() {
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    const char* end = std::strrchr(text, ')');
    return end && end[1] == ' ' && (end[2] == 'T' || end[2] == 't');
}

// Waits for a signal, then for the run to end: a later signal or a missed deadline ends the process.
// Deadlines and the repeat window count only the time the process ran.
void Watch() {
    sigset_t continued;
    sigemptyset(&continued);
    sigaddset(&continued, SIGCONT);
    pthread_sigmask(SIG_UNBLOCK, &continued, nullptr);
    Arrival first{};
    while (!ReadArrival(&first)) {
        if (errno != EINTR) return;
    }
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    int seen = WatchedPhase();
    SayWhatItWaitsFor(first.sig, seen);
    auto deadline = Clock::now() + milliseconds(RunsWhole(seen) ? kQuitShutdownMs : kQuitAckMs);
    Clock::duration stopped{}; // since the first signal
    bool acknowledged = Acknowledged(seen);
    if (acknowledged) deadline = Clock::now() + milliseconds(kQuitShutdownMs);
    for (;;) {
        int phase = WatchedPhase();
        if (!acknowledged && phase != seen) {
            // Each stage that runs whole gets the long bound afresh; back in the loop, the short one.
            if (Acknowledged(phase)) acknowledged = true;
            if (acknowledged || RunsWhole(phase))
                deadline = Clock::now() + milliseconds(kQuitShutdownMs);
            else if (RunsWhole(seen))
                deadline = Clock::now() + milliseconds(kQuitAckMs);
            // A save begun after the request: the player is told what the process waits for.
            if (phase == kSaving) SayWhatItWaitsFor(first.sig, phase);
            seen = phase;
        }
        auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) EndNow(first.sig, WhyEnded(phase));
        // Short waits: the acknowledgement is seen without a wake-up of its own.
        const int wait = static_cast<int>(left < 100 ? left : 100);
        const unsigned continues = g_continues.load();
        const auto before = Clock::now();
        const bool arrived = g_wait.load()(g_pipe[0], wait) == 1;
        // Measured before a signal that waited for the process to go on is read.
        const auto after = Clock::now();
        Clock::duration held{};
        if (MainThreadStopped()) {
            held = after - before;
        } else if (after - before - milliseconds(wait) > milliseconds(kStoppedGapMs) && ContinuedSince(continues)) {
            held = after - before - milliseconds(wait);
        }
        deadline += held;
        stopped += held;
        // A hang-up is never the player asking again: the terminal they pressed Ctrl+C in closes, or a
        // logout follows its SIGTERM with it, and the game end that saves must still finish.
        Arrival next{};
        if (arrived && ReadArrival(&next) && next.sig != SIGHUP &&
            next.ns - first.ns - std::chrono::duration_cast<std::chrono::nanoseconds>(stopped).count() >
                static_cast<int64_t>(kQuitRepeatMs) * 1000000)
            EndNow(next.sig, "second signal");
    }
}

} // namespace

void Signals_Install() {
    static bool installed = false;
    bool first = !installed;
    if (first) {
        g_mainThread = pthread_self();
        g_mainKnown = true;
        g_enginePid = getpid();
    }
    if (!installed && pipe2(g_pipe, O_CLOEXEC) == 0) {
        // Before any thread starts: they all inherit the block, and the watchdog lifts its own.
        sigset_t continued;
        sigemptyset(&continued);
        sigaddset(&continued, SIGCONT);
        pthread_sigmask(SIG_BLOCK, &continued, nullptr);
        fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
        if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
        std::thread(Watch).detach();
    }
    installed = true;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closing terminal sends SIGHUP, a logout SIGTERM and SIGHUP together: one request. A signal
    // ignored when the engine started (nohup, a background job of a script) stays ignored.
    // A signal blocked at the start is another matter: a launcher's thread that waits for signals
    // passes its mask on without meaning to, and a quit that is never delivered loses the save.
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
        sigaddset(&handled, sig);
    }
    pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
    g_handledHere = handled;
    // A stop's end, for the watchdog: SIGCONT continues the process whatever its handler.
    struct sigaction continued {};
    continued.sa_handler = OnContinue;
    sigemptyset(&continued.sa_mask);
    continued.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &continued, nullptr);
    // Dialog helpers answer through their exit status: with SIGCHLD ignored (inherited from a launcher
    // that did not want zombies) the system reaps them and the answer is lost.
    struct sigaction child {};
    if (sigaction(SIGCHLD, nullptr, &child) == 0 && child.sa_handler == SIG_IGN) signal(SIGCHLD, SIG_DFL);
    // A reader of the output that went away and a file-size limit fail the write, as a full disk
    // does, instead of ending the process.
    if (!first) return;
    sigemptyset(&g_ignoredHere);
    for (int sig : {SIGPIPE, SIGXFSZ}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        signal(sig, SIG_IGN);
        sigaddset(&g_ignoredHere, sig);
    }
}

void Signals_ChildDefaults(posix_spawnattr_t* attr) {
    posix_spawnattr_setsigdefault(attr, &g_ignoredHere);
    // The SIGCONT the engine's threads block for the watchdog is not the child's to block.
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigdelset(&mask, SIGCONT);
    posix_spawnattr_setsigmask(attr, &mask);
    short flags = 0;
    posix_spawnattr_getflags(attr, &flags);
    posix_spawnattr_setflags(attr, static_cast<short>(flags | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
}

bool Signals_InEngineProcess() { return g_enginePid == 0 || getpid() == g_enginePid; }

namespace {

// Closes each descriptor from 3 up that is marked close-on-exec, listed from /proc without a memory
// allocation (or tried one by one up to the descriptor limit without /proc).
void CloseCloseOnExecDescriptors() {
    auto closeIfMarked = [](int fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC)) close(fd);
    };
    int list = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list < 0) {
        rlimit limit{};
        int last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? static_cast<int>(limit.rlim_cur)
                                                                                     : 65536;
        for (int fd = 3; fd < last; ++fd) closeIfMarked(fd);
        return;
    }
    struct Entry {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char block[4096];
    for (;;) {
        long n = syscall(SYS_getdents64, list, block, sizeof block);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const Entry*>(block + at);
            at += entry->reclen;
            int fd = 0;
            const char* c = entry->name;
            for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
            // (Closing as the listing goes on is safe: /proc lists by number.)
            if (!*c && c != entry->name && fd > 2 && fd != list) closeIfMarked(fd);
        }
    }
    close(list);
}

} // namespace

void Signals_LeaveEngine() {
    // Dies with the engine. (The death signal follows the thread that forked: it waits for the box,
    // so it ends before the box only with the engine.)
    if (g_enginePid != 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != g_enginePid) _exit(1);
    }
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGXFSZ, SIGCONT}) {
        if (sig != SIGCONT && sigismember(&g_handledHere, sig) != 1 && sigismember(&g_ignoredHere, sig) != 1)
            continue;
        sigaction(sig, &standard, nullptr);
        sigaddset(&unblock, sig);
    }
    pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    // A launcher reads the game's output until every writer is gone: the box holds none of it.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd)
            if (fd != null) dup2(null, fd);
        if (null > 2) close(null);
    }
    CloseCloseOnExecDescriptors();
}

int Signals_WakeFd() { return g_wake[0]; }

void Signals_RequestQuit(int sig) { OnSignal(sig); }

ssize_t Signals_WriteNow(int fd, const void* data, size_t size) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    ssize_t n = -1;
    if (S_ISSOCK(st.st_mode)) {
        n = send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
        // A poll and a write are two steps, and another writer of the same pipe (the errors of a
        // `2>&1`) may fill it between them: a pipe is written through a description that cannot block.
        int own = S_ISFIFO(st.st_mode) && (fd == 1 || fd == 2) ? OwnPipeFor(fd, st) : -1;
        if (own == -2) return -1;
        int room = own >= 0 ? 1 : Room(fd);
        if (room < 0) {
            errno = S_ISFIFO(st.st_mode) ? EPIPE : EIO;
            return -1;
        }
        if (room == 0) return 0;
        n = own >= 0 ? write(own, data, size) : write(fd, data, size < PIPE_BUF ? size : PIPE_BUF);
    }
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

void Signals_FlushOutputWithoutWaiting(bool allStreams) {
    bool free = true;
    for (FILE* f : {stdout, stderr}) {
        if (ftrylockfile(f) != 0) {
            free = false;
            continue;
        }
        // What a full pipe cannot take is dropped, not waited for.
        if (Room(fileno(f)) > 0)
            fflush_unlocked(f);
        else
            __fpurge(f);
        funlockfile(f);
    }
    if (allStreams && free) std::fflush(nullptr);
}

void Signals_SetPhase(RunPhase phase) { g_RunPhase.store(static_cast<int>(phase)); }

SaveWriteScope::SaveWriteScope() : m_counted(g_mainKnown.load() && pthread_equal(pthread_self(), g_mainThread)) {
    if (m_counted) g_saveWrites.fetch_add(1);
}

SaveWriteScope::~SaveWriteScope() {
    if (m_counted) g_saveWrites.fetch_sub(1);
}

void Signals_SetWatchdogWait(WatchdogWait wait) { g_wait.store(wait ? wait : PollWait); }

void Signals_SleepMillis(uint32_t milliseconds) {
    if (g_wake[0] < 0) {
        OS_SleepMillis(milliseconds);
        return;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{g_wake[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) > 0) return;
    }
}
