#include "platform/process_end.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <ctime>

namespace {

// The helper's stack lies in the memory it keeps, and nothing else uses it.
alignas(64) unsigned char g_helperStack[16 << 10];
std::atomic<int> g_helperReady{0};
long g_ending = 0; // the ending process's id

// Runs on the ending process's memory beside its last threads: raw system calls only, and nothing of
// the process's heap, threads or thread-local state. It waits for the whole process (every thread has
// let go of the memory by then), and its own end releases the memory.
__attribute__((no_sanitize("address", "thread", "undefined"))) int HoldMemory(void*) {
    if (syscall(SYS_close_range, 0u, ~0u, 0u) != 0)
        for (long fd = 0; fd < 4096; ++fd) syscall(SYS_close, fd);
    long process = syscall(SYS_pidfd_open, g_ending, 0L);
    g_helperReady.store(1, std::memory_order_release);
    // Still its child: the process has not been waited for, so the id still names it.
    if (process >= 0 && syscall(SYS_getppid) == g_ending) {
        pollfd ended{static_cast<int>(process), POLLIN, 0};
        while (syscall(SYS_poll, &ended, 1L, -1L) < 0) {
        }
    }
    syscall(SYS_exit, 0);
    return 0;
}

} // namespace

int Process_HoldMemoryPastEnd() {
    // The helper starts with this mask: no handler of the game's may run on its behalf.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    g_ending = getpid();
    g_helperReady.store(0, std::memory_order_relaxed);
    int helper = clone(HoldMemory, g_helperStack + sizeof g_helperStack, CLONE_VM | SIGCHLD, nullptr);
    if (helper <= 0) return -1;
    // Its copies of the open files go first, so that a reader of the output sees the end with the exit
    // and not after it. It runs at once; the bound is for a machine that starves it, where ending
    // without waiting longer changes nothing but when the reader's end of file comes.
    timespec start{}, now{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (!g_helperReady.load(std::memory_order_acquire)) {
        timespec pause{0, 20000};
        nanosleep(&pause, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= 2) break;
    }
    return helper;
}

void Process_EndNow(int code) {
    Process_HoldMemoryPastEnd();
    _exit(code);
}
