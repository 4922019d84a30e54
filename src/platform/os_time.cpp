/*
 * Converts between timespec and plain microsecond or millisecond counts.
 */
#include "platform/os_time.h"

#include <cerrno>
#include <ctime>

int64_t OS_MonotonicMicros() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

void OS_SleepMillis(uint32_t milliseconds) {
    timespec t{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept remainder back into t for the retry.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}
