// What the system says about itself and its user: version, language and region, network state, screen
// density, and the prefix of the platform services' own files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Major version × 65536 + minor version of the running kernel; -1 when it cannot be read.
int OS_Version();
// The two or three letter code of the user's language, from LC_ALL, LC_MESSAGES or LANG (the first
// set and not empty), looked up in the language table; "--" for a language outside it or none.
std::string OS_Language();
// The user's region (the country part of the same setting, "da_DK.UTF-8" gives "DK"); "" for none.
std::string OS_Region();
// The language code of a locale name ("da_DK.UTF-8" gives "da"), "--" when the table lacks it.
std::string OS_LanguageOf(const char* locale);
std::string OS_RegionOf(const char* locale);
// True when an interface other than loopback is up.
bool OS_NetworkConnected();
// The screen density the engine reports: 96, as the original never asks.
constexpr int kScreenDpi = 96;
// Put in front of the names of the platform services' own files (the achievement cache).
constexpr const char* kSavePrefix = "player";

// The memory this process can count on, in bytes: the machine's physical memory, lowered by the memory
// limit of the process's control group (or of a group above it) and by what RLIMIT_AS and RLIMIT_DATA
// leave beside what the process maps already when one of those is lower. Read once, at first use; 0
// when not even the physical memory can be read.
int64_t OS_MemoryBytes();
// What a resource limit leaves beside what is used of it: at least 1 byte, which is still a limit.
int64_t OS_Headroom(int64_t limit, int64_t used);
// The files that may hold the memory limit of the group a /proc/self/cgroup text names, under the
// cgroup root folder given: the group's own first, then each group above it up to the root (cgroup v2
// memory.max, v1 memory/memory.limit_in_bytes).
std::vector<std::string> OS_CgroupLimitFiles(const std::string& procCgroup, const std::string& root);
// The smallest of physical and the limits that are above 0 (a limit of 0 or below means none).
int64_t OS_LowestMemory(int64_t physical, const std::vector<int64_t>& limits);
