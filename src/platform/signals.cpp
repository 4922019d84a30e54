#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/os_time.h"

volatile std::sig_atomic_t g_QuitSignal = 0;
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

void OnSignal(int sig) {
    bool first = !g_QuitSignal;
    if (first) g_QuitSignal = sig;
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

[[noreturn]] void EndNow(int sig, const char* why) {
    std::fprintf(stderr, "Quit signal %d: %s, ending the process\n", sig, why);
    std::fflush(nullptr);
    std::_Exit(128 + sig);
}

bool ReadArrival(Arrival* a) { return read(g_pipe[0], a, sizeof *a) == static_cast<ssize_t>(sizeof *a); }

bool Acknowledged(int phase) { return phase >= static_cast<int>(RunPhase::EndEvents); }

const char* WhyEnded(int phase) {
    switch (static_cast<RunPhase>(phase)) {
    case RunPhase::Loading:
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

// Waits for a signal, then for the run to end: a later signal or a missed deadline ends the process.
void Watch() {
    Arrival first{};
    while (!ReadArrival(&first)) {
        if (errno != EINTR) return;
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(kQuitAckMs);
    bool acknowledged = false;
    for (;;) {
        int phase = g_RunPhase.load();
        if (!acknowledged && Acknowledged(phase)) {
            acknowledged = true;
            deadline = Clock::now() + std::chrono::milliseconds(kQuitShutdownMs);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) EndNow(first.sig, WhyEnded(phase));
        pollfd p{g_pipe[0], POLLIN, 0};
        // Short waits: the acknowledgement is seen without a wake-up of its own.
        Arrival next{};
        if (poll(&p, 1, static_cast<int>(left < 100 ? left : 100)) == 1 && ReadArrival(&next) &&
            next.ns - first.ns > static_cast<int64_t>(kQuitRepeatMs) * 1000000)
            EndNow(next.sig, "second signal");
    }
}

} // namespace

void Signals_Install() {
    static bool installed = false;
    if (!installed && pipe2(g_pipe, O_CLOEXEC) == 0) {
        fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
        if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
        std::thread(Watch).detach();
    }
    installed = true;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closing terminal sends SIGHUP, a logout SIGTERM and SIGHUP together: one request.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

void Signals_SetPhase(RunPhase phase) { g_RunPhase.store(static_cast<int>(phase)); }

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
