// The engine's time base: microseconds since Timing_Init, and the frame loop's wait, which sleeps for
// the coarse part and spins on the clock for the last millisecond or so while pumping messages.
#pragma once

#include <cstdint>

void Timing_Init();
uint64_t Timing_Time(); // any thread may call this
// Waits n microseconds (nothing for n <= 0, at most three seconds), pumping window messages (between
// slices of 50 ms of a long sleep too); ends at once when the clock steps back, a quit is requested
// (none is made after one) or the window is closed while the game plays.
void Timing_Wait(int64_t microseconds);
void Timing_Sleep(int64_t microseconds);

// The window layer's message pump, run while waiting; null when there is nothing to pump.
using TimingPump = void (*)();
void Timing_SetMessagePump(TimingPump pump);
TimingPump Timing_MessagePump();

// Test seams: a clock in microseconds and a millisecond sleep (null restores the real ones). Call
// Timing_Init after changing the clock.
void Timing_SetClockForTest(int64_t (*clock)());
void Timing_SetSleepForTest(void (*sleep)(uint32_t milliseconds));
