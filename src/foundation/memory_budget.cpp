#include "foundation/memory_budget.h"

#include <cerrno>
#include <cstdlib>

#include "platform/os_info.h"

namespace {

int64_t g_limit = 0; // 0: the default, worked out on first use
int64_t g_used = 0;

} // namespace

int64_t ParticleMemory_DefaultLimit(int64_t machineBytes, const char* setting) {
    if (setting && *setting) {
        char* end = nullptr;
        errno = 0;
        double mib = std::strtod(setting, &end);
        // A setting past what 64 bits hold is no limit worth keeping apart from the machine's.
        if (errno == 0 && *end == 0 && mib >= 1 && mib < double(INT64_MAX / kMebibyte)) return int64_t(mib) * kMebibyte;
    }
    // Nothing known of the machine: a gigabyte, which any machine that runs a game has.
    return machineBytes > 0 ? machineBytes / kParticleMemoryShare : 1024 * kMebibyte;
}

int64_t ParticleMemory_Limit() {
    if (g_limit <= 0) g_limit = ParticleMemory_DefaultLimit(OS_MemoryBytes(), std::getenv("QV_PARTICLE_MEMORY_MB"));
    return g_limit;
}

void ParticleMemory_SetLimit(int64_t bytes) { g_limit = bytes > 0 ? bytes : 0; }

int64_t ParticleMemory_Used() { return g_used; }

bool ParticleMemory_Fits(int64_t bytes) { return bytes >= 0 && bytes <= ParticleMemory_Limit() - g_used; }

void ParticleMemory_Add(int64_t bytes) { g_used += bytes; }
