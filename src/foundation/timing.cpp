#include "foundation/timing.h"

#include <atomic>

#include "foundation/process.h"
#include "platform/os_time.h"
#include "platform/signals.h"

namespace {

constexpr int64_t kMaxWait = 3000000;
constexpr int64_t kSleepThreshold = 2000;

std::atomic<int64_t (*)()> g_clock{&OS_MonotonicMicros};
// A quit signal wakes the sleep: a long wait ends at once.
std::atomic<void (*)(uint32_t)> g_sleep{&Signals_SleepMillis};
std::atomic<int64_t> g_start{0};
void (*g_timingPump)() = nullptr;

} // namespace

void Timing_Init() { g_start.store(g_clock.load()(), std::memory_order_relaxed); }

uint64_t Timing_Time() {
    return static_cast<uint64_t>(g_clock.load()() - g_start.load(std::memory_order_relaxed));
}

void Timing_Wait(int64_t n) {
    if (n <= 0 || Entry_QuitRequested()) return;
    if (n >= kMaxWait) n = kMaxWait;
    uint64_t start = Timing_Time();
    // Sleep whole milliseconds but leave about one for the spin, which keeps the period accurate.
    if (n >= kSleepThreshold) g_sleep.load()(static_cast<uint32_t>((n - 1000) / 1000));
    for (;;) {
        if (g_timingPump) g_timingPump();
        uint64_t now = Timing_Time();
        if (now < start || now >= start + static_cast<uint64_t>(n) || Entry_QuitRequested()) break;
    }
}

void Timing_Sleep(int64_t microseconds) { Timing_Wait(microseconds); }

void Timing_SetMessagePump(TimingPump pump) { g_timingPump = pump; }

TimingPump Timing_MessagePump() { return g_timingPump; }

void Timing_SetClockForTest(int64_t (*clock)()) { g_clock.store(clock ? clock : &OS_MonotonicMicros); }

void Timing_SetSleepForTest(void (*sleep)(uint32_t)) { g_sleep.store(sleep ? sleep : &Signals_SleepMillis); }
