// The operating system's clock and sleep.
#pragma once

#include <cstdint>

// Microseconds on a clock that never steps back (CLOCK_MONOTONIC).
int64_t OS_MonotonicMicros();
// Suspends the calling thread; interrupted sleeps resume for the remainder.
void OS_SleepMillis(uint32_t milliseconds);
