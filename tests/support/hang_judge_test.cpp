// The hang judge of the tests that watch a child (the built-in sweep): a child that loops or waits for
// ever is judged hung, one that is only slowed down by other work on its core is not.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "test_support.h"

namespace {

double OwnCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A child running body (which must not return), optionally pinned to one core.
pid_t Child(void (*body)(int), int fd = -1, int core = -1) {
    pid_t pid = fork();
    if (pid == 0) {
        if (core >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(core, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        body(fd);
        _exit(0);
    }
    return pid;
}

void Spin(int) {
    for (;;) asm volatile("" ::: "memory");
}
void Wait(int) {
    for (;;) pause();
}
// Works 0.2 s of its own processor time, saying so every 50 ms of it.
void Work(int fd) {
    for (int step = 1; step <= 4; ++step) {
        while (OwnCpuSeconds() < 0.05 * step) {
        }
        (void)!write(fd, "x", 1);
    }
    _exit(0);
}

void Stop(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Judges the child every 20 ms until it is hung or `limit` s have passed: the reason, and the child's
// processor time when it was judged.
std::string JudgeUntilHung(pid_t pid, double busy, double idle, double* cpu, double limit = 120) {
    HangJudge judge(pid);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (std::chrono::steady_clock::now() < end) {
        std::string why = judge.Hung(busy, idle);
        if (!why.empty()) {
            *cpu = ProcessCpuSeconds(pid);
            return why;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

} // namespace

TEST(HangJudge, ALoopIsHungByItsProcessorTimeAndAWaitByItsIdleness) {
    double cpu = 0;
    pid_t spinner = Child(Spin);
    std::string why = JudgeUntilHung(spinner, 0.3, 60, &cpu);
    Stop(spinner);
    EXPECT_NE(why.find("processor time (hung)"), std::string::npos) << why;
    EXPECT_GE(cpu, 0.3);

    pid_t waiter = Child(Wait);
    auto start = std::chrono::steady_clock::now();
    why = JudgeUntilHung(waiter, 60, 0.5, &cpu);
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Stop(waiter);
    EXPECT_NE(why.find("(blocked)"), std::string::npos) << why;
    EXPECT_GE(waited, 0.5);
}

// Two loops share the working child's core: each 50 ms of its work takes about three times that on the
// wall clock, which a wall-clock bound of 100 ms would call hung; the judge, bounding each step at 100 ms
// of processor time, does not.
TEST(HangJudge, AChildSlowedByOtherWorkIsNotHung) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int core = 0;
    while (!CPU_ISSET(core, &allowed)) ++core;
    pid_t spinners[2] = {Child(Spin, -1, core), Child(Spin, -1, core)};
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t worker = Child(Work, fds[1], core);
    close(fds[1]);
    HangJudge judge(worker);
    std::string why;
    double longestGap = 0;
    auto last = std::chrono::steady_clock::now();
    for (char byte; read(fds[0], &byte, 1) == 1;) {
        auto now = std::chrono::steady_clock::now();
        longestGap = std::max(longestGap, std::chrono::duration<double>(now - last).count());
        last = now;
        if (why.empty()) why = judge.Hung(0.1, 0.1);
        judge.News();
    }
    close(fds[0]);
    int status = 0;
    waitpid(worker, &status, 0);
    for (pid_t s : spinners) Stop(s);
    EXPECT_EQ(why, "");
    EXPECT_GT(longestGap, 0.1); // what a wall-clock bound would have called hung
    EXPECT_TRUE(WIFEXITED(status));
}
