#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "foundation/process.h"
#include "foundation/timing.h"
#include "platform/signals.h"

namespace {

// A clock that moves 10 microseconds per reading and jumps by whatever is slept.
int64_t g_now = 0;
int64_t g_tick = 10;
std::vector<uint32_t> g_sleeps;
int g_pumps = 0;

int64_t FakeClock() {
    int64_t t = g_now;
    g_now += g_tick;
    return t;
}
void FakeSleep(uint32_t ms) {
    g_sleeps.push_back(ms);
    g_now += static_cast<int64_t>(ms) * 1000;
}
void CountPump() { ++g_pumps; }
// The window is closed while the game plays, at the n-th pump.
int g_closeAt = 0;
void ClosingPump() {
    if (++g_pumps == g_closeAt) Process_WindowClosed();
}

class FakeTiming : public testing::Test {
protected:
    void SetUp() override {
        g_now = 1000000;
        g_tick = 10;
        g_sleeps.clear();
        g_pumps = 0;
        Timing_SetClockForTest(&FakeClock);
        Timing_SetSleepForTest(&FakeSleep);
        Timing_SetMessagePump(&CountPump);
        Timing_Init();
    }
    void TearDown() override {
        Timing_SetMessagePump(nullptr);
        Timing_SetSleepForTest(nullptr);
        Timing_SetClockForTest(nullptr);
        Timing_Init();
    }
};

double Seconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// 2,999 ms slept in slices of 50 ms, the window pumped between them.
std::vector<uint32_t> ThreeSeconds() {
    std::vector<uint32_t> slices(59, 50);
    slices.push_back(49);
    return slices;
}

} // namespace

TEST_F(FakeTiming, SleepsAllButAboutAMillisecondThenSpinsPumping) {
    struct Case {
        int64_t request;
        std::vector<uint32_t> sleeps;
        int64_t waited; // at least this long, and less than one tick more
    };
    const Case cases[] = {
        {16667, {15}, 16667}, {1999, {}, 1999},
        {2000, {1}, 2000},    {5000000, ThreeSeconds(), 3000000}, // capped at three seconds, in slices
        {0, {}, 0},           {-5, {}, 0},
    };
    for (const Case& c : cases) {
        g_sleeps.clear();
        g_pumps = 0;
        uint64_t before = Timing_Time();
        Timing_Wait(c.request);
        int64_t waited = static_cast<int64_t>(Timing_Time() - before);
        EXPECT_EQ(g_sleeps, c.sleeps) << c.request;
        EXPECT_GE(waited, c.waited) << c.request;
        EXPECT_LE(waited, c.waited + 3 * g_tick) << c.request;
        EXPECT_EQ(g_pumps > 0, c.request > 0) << c.request;
    }
}

TEST_F(FakeTiming, AClockSteppingBackEndsTheWait) {
    g_tick = -50;
    Timing_Wait(1500);
    EXPECT_EQ(g_pumps, 1);
}

// A window close is a quit request: a long wait (the sleep built-in) pumps the window as it sleeps
// and ends once the close comes, as a signal's wake ends it.
TEST_F(FakeTiming, AWindowCloseEndsALongWait) {
    Timing_SetMessagePump(&ClosingPump);
    for (int closeAt : {1, 2, 10}) {
        g_pumps = 0;
        g_closeAt = closeAt;
        g_sleeps.clear();
        Process_ClearState();
        Signals_SetPhase(RunPhase::Playing);
        const uint64_t before = Timing_Time();
        Timing_Wait(3000000);
        const uint64_t waited = Timing_Time() - before;
        EXPECT_EQ(g_pumps, closeAt) << closeAt;
        EXPECT_LE(waited, static_cast<uint64_t>(closeAt) * 50000 + 1000) << closeAt;
        // While the game ends, a wait is whole again.
        Signals_SetPhase(RunPhase::EndEvents);
        const uint64_t ending = Timing_Time();
        Timing_Wait(200000);
        EXPECT_GE(Timing_Time() - ending, 200000u) << closeAt;
    }
    Process_ClearState();
}

TEST_F(FakeTiming, SleepIsTheFrameWait) {
    Timing_Sleep(16667);
    EXPECT_EQ(g_sleeps, std::vector<uint32_t>{15});
}

TEST(Timing, AFrameWaitMostlySleeps) {
    Timing_Init();
    uint64_t t0 = Timing_Time();
    double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
    Timing_Wait(16667);
    double wall = Seconds(CLOCK_MONOTONIC) - wall0, cpu = Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    EXPECT_GE(Timing_Time() - t0, 16667u);
    EXPECT_GE(wall, 0.0166);
    EXPECT_LT(wall, 0.5);
    EXPECT_LT(cpu, 0.008); // about 1.7 ms of spinning; the rest is asleep
}
