/*
 * Settles how many bytes particles may hold, counts what they hold now, and can make a chosen
 * growth fail for tests. The limit is worked out on first use and cached, and a request fits when
 * it is no larger than the limit less the running count. That state sits in plain variables
 * without locks.
 */
#include "foundation/memory_budget.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "foundation/console.h"
#include "platform/os_info.h"

namespace {

constexpr const char* kSetting = "QV_PARTICLE_MEMORY_MB";
// Nothing known of the machine: a gigabyte, which any machine that runs a game has.
constexpr int64_t kUnknownMachine = 1024 * kMebibyte;

bool g_limitKnown = false;
int64_t g_limit = 0;
int64_t g_used = 0;
int g_growthsToFailure = -1; // growths until one fails for a test; -1: none

} // namespace

int64_t ParticleMemory_DefaultLimit(int64_t machineBytes, const char* setting, std::string* note) {
    // On an 8192 MiB machine the default is 2048 MiB; a setting of 4096 is taken as given, and
    // 16384 is lowered to 8192.
    int64_t fallback = machineBytes > 0 ? machineBytes / kParticleMemoryShare : kUnknownMachine;
    char line[256] = "";
    int64_t limit = fallback;
    if (setting && *setting) {
        char* end = nullptr;
        double mib = std::strtod(setting, &end);
        // The whole text must be a number: "512MB" stops at the M and is refused. The negated
        // comparison also turns away NaN.
        if (end == setting || *end != 0 || !(mib >= 1) || std::isinf(mib)) {
            std::snprintf(line, sizeof line,
                          "%s=%s is not a number of mebibytes from 1 up; the particle memory stays at %lld MiB",
                          kSetting, setting, static_cast<long long>(fallback / kMebibyte));
        } else if (machineBytes > 0 && mib * double(kMebibyte) > double(machineBytes)) {
            // More than the process can count on would let an allocation end the engine.
            limit = machineBytes;
            std::snprintf(line, sizeof line,
                          "%s=%s is more than the %lld MiB this process can count on; the particle memory is %lld MiB",
                          kSetting, setting, static_cast<long long>(machineBytes / kMebibyte),
                          static_cast<long long>(machineBytes / kMebibyte));
        } else {
            // Below what 64 bits hold whenever the machine is known; a gigabyte of them otherwise.
            limit = mib * double(kMebibyte) < double(INT64_MAX / 2) ? int64_t(mib * double(kMebibyte)) : INT64_MAX / 2;
        }
    }
    // Written even when empty, so old text in the caller's string does not linger.
    if (note) *note = line;
    return limit;
}

int64_t ParticleMemory_Limit() {
    if (!g_limitKnown) {
        std::string note;
        g_limit = ParticleMemory_DefaultLimit(OS_MemoryBytes(), std::getenv(kSetting), &note);
        g_limitKnown = true;
        if (!note.empty()) g_MainConsole->Output("%s\n", note.c_str());
    }
    return g_limit;
}

void ParticleMemory_SetLimit(int64_t bytes) {
    // Negative values count as 0, and a positive one is not capped at the machine's memory.
    g_limitKnown = bytes > 0;
    g_limit = bytes > 0 ? bytes : 0;
}

int64_t ParticleMemory_Used() { return g_used; }

// Subtracting from the limit avoids the overflow that adding a huge request to g_used could cause.
// With more held than a lowered limit allows, even 0 bytes do not fit.
bool ParticleMemory_Fits(int64_t bytes) { return bytes >= 0 && bytes <= ParticleMemory_Limit() - g_used; }

void ParticleMemory_Add(int64_t bytes) { g_used += bytes; }

void ParticleMemory_FailGrowthForTest(int after) { g_growthsToFailure = after; }

bool ParticleMemory_TestFailurePending() { return g_growthsToFailure >= 0; }

// Starting from 2, two calls answer false, the third answers true and leaves -1, which the first
// test then keeps from counting further down.
bool ParticleMemory_TakeTestFailure() { return g_growthsToFailure >= 0 && g_growthsToFailure-- == 0; }
