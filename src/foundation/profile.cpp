/*
 * Defines the shared profiler and timing hook state, initially switched off.
 */
#include "foundation/profile.h"

uint8_t g_ProfilerSampling = 0;
ProfilerHooks g_ProfilerHooks;
TimingMarkHooks g_TimingMarks;
