// What the process holds, from /proc, beside the engine's own live-object counts: a long run prints
// these every QV_STATS seconds so growth shows (bench/soak reads the lines).
#pragma once

#include <cstdint>
#include <cstdio>

struct ProcessStats {
    int64_t rssKiB = -1;  // resident memory
    int fds = -1;         // open file descriptors
    int threads = -1;
    int64_t glObjects = 0;
    int64_t alSources = 0;
};

ProcessStats ProcessStats_Read();
// "stats: t=<seconds> rss_kib=... fds=... threads=... gl=... al=..."
void ProcessStats_Print(std::FILE* to, double seconds, const ProcessStats& s);
// Called once a frame: prints a line each time another QV_STATS seconds have passed since the first
// call (nothing when QV_STATS is unset or not a positive number).
void ProcessStats_Tick();
