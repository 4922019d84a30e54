#include "platform/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

volatile std::sig_atomic_t g_QuitSignal = 0;

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_acknowledged{false};

void OnSignal(int sig) {
    if (!g_QuitSignal) g_QuitSignal = sig;
    if (g_pipe[1] >= 0) {
        int saved = errno;
        char byte = static_cast<char>(sig);
        // A full pipe already holds a wake-up: losing this byte changes nothing.
        [[maybe_unused]] ssize_t n = write(g_pipe[1], &byte, 1);
        errno = saved;
    }
}

[[noreturn]] void EndNow(int sig, const char* why) {
    std::fprintf(stderr, "Quit signal %d: %s, ending the process\n", sig, why);
    std::fflush(nullptr);
    std::_Exit(128 + sig);
}

// Waits for a signal, then for the run to end: a second signal or a missed deadline ends the process.
void Watch() {
    char byte;
    while (read(g_pipe[0], &byte, 1) != 1) {
        if (errno != EINTR) return;
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(kQuitAckMs);
    bool acknowledged = false;
    for (;;) {
        if (!acknowledged && g_acknowledged.load()) {
            acknowledged = true;
            deadline = Clock::now() + std::chrono::milliseconds(kQuitShutdownMs);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) EndNow(g_QuitSignal, acknowledged ? "the shutdown did not finish" : "not acknowledged");
        pollfd p{g_pipe[0], POLLIN, 0};
        // Short waits: the acknowledgement is seen without a wake-up of its own.
        if (poll(&p, 1, static_cast<int>(left < 100 ? left : 100)) == 1 && read(g_pipe[0], &byte, 1) == 1)
            EndNow(byte, "second signal");
    }
}

} // namespace

void Signals_Install() {
    static bool installed = false;
    if (!installed && pipe2(g_pipe, O_CLOEXEC) == 0) {
        fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
        std::thread(Watch).detach();
    }
    installed = true;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void Signals_Acknowledge() { g_acknowledged.store(true); }
