// What the system back ends answer: language and region from the locale settings, the version number.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os_info.h"

namespace {

TEST(OsInfo, LanguageAndRegionComeFromTheLocaleSetting) {
    struct Case {
        const char* locale;
        const char* language;
        const char* region;
    } cases[] = {
        {"da_DK.UTF-8", "da", "DK"}, {"en_US", "en", "US"},   {"fil_PH.UTF-8", "fil", "PH"},
        {"nb_NO.UTF-8", "no", "NO"}, {"C", "--", ""},         {"xx_YY", "--", "YY"},
        {"", "--", ""},              {"de", "de", ""},      {"km_KH.UTF-8", "kh", "KH"},
        {"sr_RS@latin", "hr", "RS"}, {"bs_BA", "hr", "BA"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OS_LanguageOf(c.locale), c.language) << c.locale;
        EXPECT_EQ(OS_RegionOf(c.locale), c.region) << c.locale;
    }
}

// LC_ALL wins over LC_MESSAGES, which wins over LANG; an empty one does not count.
TEST(OsInfo, TheFirstLocaleVariableSetDecides) {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(names[i]);
        had[i] = v != nullptr;
        if (v) saved[i] = v;
    }
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "da_DK.UTF-8", 1);
    setenv("LANG", "fr_FR.UTF-8", 1);
    EXPECT_EQ(OS_Language(), "da");
    EXPECT_EQ(OS_Region(), "DK");
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(OS_Language(), "fr");
    for (int i = 0; i < 3; ++i) {
        if (had[i])
            setenv(names[i], saved[i].c_str(), 1);
        else
            unsetenv(names[i]);
    }
}

TEST(OsInfo, VersionIsMajorTimesSixtyFiveThousandFiveHundredThirtySixPlusMinor) {
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    int major = std::atoi(u.release);
    EXPECT_EQ(OS_Version() / 65536, major);
    EXPECT_GE(OS_Version() % 65536, 0);
}

// The memory limit is looked up for the process's control group and each group above it, in either
// layout; the lowest limit that is set wins over the physical memory.
TEST(OsInfo, MemoryIsThePhysicalMemoryLoweredByTheControlGroupsAndLimits) {
    using Files = std::vector<std::string>;
    EXPECT_EQ(OS_CgroupLimitFiles("0::/user.slice/app.scope\n", "/cg"),
              (Files{"/cg/user.slice/app.scope/memory.max", "/cg/user.slice/memory.max", "/cg/memory.max"}));
    EXPECT_EQ(OS_CgroupLimitFiles("4:memory:/jobs/42/\n3:cpuset:/\n", "/cg"),
              (Files{"/cg/memory/jobs/42/memory.limit_in_bytes", "/cg/memory/jobs/memory.limit_in_bytes",
                     "/cg/memory/memory.limit_in_bytes"}));
    EXPECT_EQ(OS_CgroupLimitFiles("5:cpu,memory:/\n0::/\n", "/cg"),
              (Files{"/cg/memory/memory.limit_in_bytes", "/cg/memory.max"}));
    EXPECT_EQ(OS_CgroupLimitFiles("3:cpuset:/\nrubbish\n2:memory:relative\n", "/cg"), Files{});
    const int64_t gib = int64_t(1) << 30;
    EXPECT_EQ(OS_LowestMemory(16 * gib, {}), 16 * gib);
    EXPECT_EQ(OS_LowestMemory(16 * gib, {0, -1, 32 * gib, 8 * gib, 9223372036854771712}), 8 * gib);
    EXPECT_EQ(OS_LowestMemory(0, {4 * gib}), 4 * gib);
    // A resource limit leaves what the process does not map already; nothing left is still a limit.
    EXPECT_EQ(OS_Headroom(2 * gib, gib * 18 / 10), 2 * gib - gib * 18 / 10);
    EXPECT_EQ(OS_Headroom(2 * gib, 0), 2 * gib);
    EXPECT_EQ(OS_Headroom(2 * gib, 2 * gib), 1);
    EXPECT_EQ(OS_Headroom(2 * gib, 3 * gib), 1);
    // This machine's answer: above 0 and not above its physical memory.
    int64_t physical = int64_t(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
    EXPECT_GT(OS_MemoryBytes(), 0);
    EXPECT_LE(OS_MemoryBytes(), physical);
}

} // namespace
