#include "foundation/timing.h"

#include <algorithm>
#include <atomic>

#include "foundation/process.h"
#include "platform/os_time.h"
#include "platform/signals.h"

namespace {

constexpr int64_t kMaxWait = 3000000;
constexpr int64_t kSleepThreshold = 2000;
constexpr int64_t kSleepSliceMs = 50;

std::atomic<int64_t (*)()> g_clock{&OS_MonotonicMicros};
// A quit signal wakes the sleep: a long wait ends at once.
std::atomic<void (*)(uint32_t)> g_sleep{&Signals_SleepMillis};
std::atomic<int64_t> g_start{0};
void (*g_timingPump)() = nullptr;

// A quit request, or a window close while the game plays, ends a wait.
bool WaitEnds() { return Entry_QuitRequested() || Entry_StopRunningCode(); }

} // namespace

void Timing_Init() { g_start.store(g_clock.load()(), std::memory_order_relaxed); }

uint64_t Timing_Time() {
    return static_cast<uint64_t>(g_clock.load()() - g_start.load(std::memory_order_relaxed));
}

void Timing_Wait(int64_t n) {
    if (n <= 0 || WaitEnds()) return;
    if (n >= kMaxWait) n = kMaxWait;
    uint64_t start = Timing_Time();
    // Sleep whole milliseconds but leave about one for the spin, which keeps the period accurate. A
    // signal wakes the sleep; the window is heard between slices of a long one.
    if (n >= kSleepThreshold) {
        const int64_t sleepMs = (n - 1000) / 1000;
        for (int64_t slept = 0; slept < sleepMs;) {
            const int64_t slice =
                g_timingPump ? std::min<int64_t>(sleepMs - slept, kSleepSliceMs) : sleepMs - slept;
            g_sleep.load()(static_cast<uint32_t>(slice));
            slept += slice;
            if (slept >= sleepMs || !g_timingPump) break;
            g_timingPump();
            const uint64_t now = Timing_Time();
            if (now < start || WaitEnds()) return;
        }
    }
    for (;;) {
        if (g_timingPump) g_timingPump();
        uint64_t now = Timing_Time();
        if (now < start || now >= start + static_cast<uint64_t>(n) || WaitEnds()) break;
    }
}

void Timing_Sleep(int64_t microseconds) { Timing_Wait(microseconds); }

void Timing_SetMessagePump(TimingPump pump) { g_timingPump = pump; }

TimingPump Timing_MessagePump() { return g_timingPump; }

void Timing_SetClockForTest(int64_t (*clock)()) { g_clock.store(clock ? clock : &OS_MonotonicMicros); }

void Timing_SetSleepForTest(void (*sleep)(uint32_t)) { g_sleep.store(sleep ? sleep : &Signals_SleepMillis); }
