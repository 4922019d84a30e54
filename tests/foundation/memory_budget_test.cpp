// The particle memory's limit: a quarter of what the machine gives the process, or the setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/memory_budget.h"
#include "platform/os_info.h"
#include "test_support.h"

namespace {

TEST(ParticleMemory, TheDefaultIsAQuarterOfTheMachineUnlessTheSettingNamesMebibytes) {
    const int64_t gib = 1024 * kMebibyte;
    // note: the start of the console line, "" for none.
    struct Case {
        int64_t machine;
        const char* setting;
        int64_t limit;
        const char* note;
    } cases[] = {
        {16 * gib, nullptr, 4 * gib, ""},
        {16 * gib, "", 4 * gib, ""},
        {16 * gib, "64", 64 * kMebibyte, ""},
        {16 * gib, "1.5", 3 * kMebibyte / 2, ""},
        {16 * gib, "16384", 16 * gib, ""},
        {6 * gib + 3, nullptr, (6 * gib + 3) / 4, ""},
        {0, nullptr, gib, ""}, // nothing known of the machine
        {0, "100000", 100000 * kMebibyte, ""},
        // Refused for the default, with a line.
        {16 * gib, "0", 4 * gib, "QV_PARTICLE_MEMORY_MB=0 is not a number of mebibytes from 1 up; the particle memory stays at 4096 MiB"},
        {16 * gib, "-5", 4 * gib, "QV_PARTICLE_MEMORY_MB=-5 is not"},
        {16 * gib, "0.5", 4 * gib, "QV_PARTICLE_MEMORY_MB=0.5 is not"},
        {16 * gib, "abc", 4 * gib, "QV_PARTICLE_MEMORY_MB=abc is not"},
        {16 * gib, "64 MB", 4 * gib, "QV_PARTICLE_MEMORY_MB=64 MB is not"},
        {16 * gib, "nan", 4 * gib, "QV_PARTICLE_MEMORY_MB=nan is not"},
        {16 * gib, "inf", 4 * gib, "QV_PARTICLE_MEMORY_MB=inf is not"},
        {0, "-1", gib, "QV_PARTICLE_MEMORY_MB=-1 is not a number of mebibytes from 1 up; the particle memory stays at 1024 MiB"},
        // More than the machine gives: the machine's, with a line.
        {16 * gib, "16385", 16 * gib, "QV_PARTICLE_MEMORY_MB=16385 is more than the 16384 MiB this process can count on; the particle memory is 16384 MiB"},
        {16 * gib, "100000", 16 * gib, "QV_PARTICLE_MEMORY_MB=100000 is more"},
        {16 * gib, "99999999999", 16 * gib, "QV_PARTICLE_MEMORY_MB=99999999999 is more"},
        {16 * gib, "1e30", 16 * gib, "QV_PARTICLE_MEMORY_MB=1e30 is more"},
        {16 * gib, "1e300", 16 * gib, "QV_PARTICLE_MEMORY_MB=1e300 is more"},
    };
    for (const Case& c : cases) {
        std::string note = "unset";
        std::string what = std::to_string(c.machine) + " " + (c.setting ? c.setting : "unset");
        EXPECT_EQ(ParticleMemory_DefaultLimit(c.machine, c.setting, &note), c.limit) << what;
        EXPECT_EQ(note.substr(0, std::string(c.note).size()), c.note) << what;
        EXPECT_EQ(note.empty(), *c.note == 0) << what << ": " << note;
    }
    // The running engine's default is that of this machine and its setting.
    ParticleMemory_SetLimit(0);
    const char* setting = std::getenv("QV_PARTICLE_MEMORY_MB");
    EXPECT_EQ(ParticleMemory_Limit(), ParticleMemory_DefaultLimit(OS_MemoryBytes(), setting));
    if (!setting) {
        EXPECT_EQ(ParticleMemory_Limit(), OS_MemoryBytes() / 4);
    }
}

// The engine says on the console, once, when it refuses or lowers the setting.
TEST(ParticleMemory, ARefusedOrLoweredSettingIsSaidOnTheConsole) {
    const char* before = std::getenv("QV_PARTICLE_MEMORY_MB");
    std::string kept = before ? before : "";
    const int64_t machine = OS_MemoryBytes();
    struct Case {
        const char* setting;
        int64_t limit;
        const char* said;
    } cases[] = {
        {"abc", machine / 4, "QV_PARTICLE_MEMORY_MB=abc is not a number of mebibytes from 1 up"},
        {"99999999999", machine, "QV_PARTICLE_MEMORY_MB=99999999999 is more than the"},
        {"64", 64 * kMebibyte, ""},
    };
    for (const Case& c : cases) {
        setenv("QV_PARTICLE_MEMORY_MB", c.setting, 1);
        ParticleMemory_SetLimit(0);
        std::string out = CaptureStdout([&] {
            EXPECT_EQ(ParticleMemory_Limit(), c.limit) << c.setting;
            EXPECT_EQ(ParticleMemory_Limit(), c.limit) << c.setting;
        });
        EXPECT_EQ(out.substr(0, std::string(c.said).size()), c.said) << out;
        EXPECT_EQ(out.find('\n'), *c.said ? out.size() - 1 : std::string::npos) << out; // one line or none
    }
    if (before)
        setenv("QV_PARTICLE_MEMORY_MB", kept.c_str(), 1);
    else
        unsetenv("QV_PARTICLE_MEMORY_MB");
    ParticleMemory_SetLimit(0);
}

} // namespace
