/*
 * Samples the process's resource use and prints it as one line to stderr at a set interval. The
 * per-frame call returns early until a line is due, keeping the /proc reads off the other frames.
 */
#include "platform/process_stats.h"

#include "platform/live_objects.h"

#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

int CountEntries(const char* folder) {
    DIR* d = opendir(folder);
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n - 1; // the descriptor of the listing itself
}

} // namespace

ProcessStats ProcessStats_Read() {
    ProcessStats s;
    // Without the file or a matching line, rssKiB and threads keep their -1.
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            long long v = 0;
            if (std::sscanf(line, "VmRSS: %lld", &v) == 1) s.rssKiB = v;
            else if (std::sscanf(line, "Threads: %lld", &v) == 1) s.threads = static_cast<int>(v);
        }
        std::fclose(f);
    }
    s.fds = CountEntries("/proc/self/fd");
    s.glObjects = live_objects::GLCount();
    s.alSources = live_objects::ALSourceCount();
    return s;
}

void ProcessStats_Print(std::FILE* to, double seconds, const ProcessStats& s) {
    std::fprintf(to, "stats: t=%.0f rss_kib=%lld fds=%d threads=%d gl=%lld al=%lld\n", seconds,
                 static_cast<long long>(s.rssKiB), s.fds, s.threads, static_cast<long long>(s.glObjects),
                 static_cast<long long>(s.alSources));
    std::fflush(to);
}

void ProcessStats_Tick() {
    using Clock = std::chrono::steady_clock;
    // Read once, on the first call; text that is not a number gives 0, which turns the printing
    // off.
    static const double every = [] {
        const char* setting = std::getenv("QV_STATS");
        return setting ? std::atof(setting) : 0.0;
    }();
    if (every <= 0) return;
    static const Clock::time_point start = Clock::now();
    // Due times stay on multiples of the interval: at 10, a first line delayed until 34 s prints
    // once and moves next from 10 to 40.
    static double next = every;
    double now = std::chrono::duration<double>(Clock::now() - start).count();
    if (now < next) return;
    while (next <= now) next += every;
    ProcessStats_Print(stderr, now, ProcessStats_Read());
}
