// The particle memory's limit: a quarter of what the machine gives the process, or the setting.
#include <gtest/gtest.h>

#include <cstdlib>

#include "foundation/memory_budget.h"
#include "platform/os_info.h"

namespace {

TEST(ParticleMemory, TheDefaultIsAQuarterOfTheMachineUnlessTheSettingNamesMebibytes) {
    const int64_t gib = 1024 * kMebibyte;
    struct Case {
        int64_t machine;
        const char* setting;
        int64_t limit;
    } cases[] = {
        {16 * gib, nullptr, 4 * gib},  {16 * gib, "64", 64 * kMebibyte}, {16 * gib, "100000", 100000 * kMebibyte},
        {16 * gib, "", 4 * gib},       {16 * gib, "0", 4 * gib},         {16 * gib, "-8", 4 * gib},
        {16 * gib, "64 MB", 4 * gib},  {16 * gib, "1e300", 4 * gib},     {16 * gib, "nan", 4 * gib},
        {6 * gib + 3, nullptr, (6 * gib + 3) / 4},
        {0, nullptr, gib}, // nothing known of the machine
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParticleMemory_DefaultLimit(c.machine, c.setting), c.limit) << c.machine << " " << (c.setting ? c.setting : "unset");
    // The running engine's default is that of this machine and its setting.
    ParticleMemory_SetLimit(0);
    const char* setting = std::getenv("QV_PARTICLE_MEMORY_MB");
    EXPECT_EQ(ParticleMemory_Limit(), ParticleMemory_DefaultLimit(OS_MemoryBytes(), setting));
    if (!setting) EXPECT_EQ(ParticleMemory_Limit(), OS_MemoryBytes() / 4);
}

} // namespace
