#include "platform/os_info.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The language codes the original platform knew; a language outside them answers "--".
constexpr const char* kLanguages[] = {
    "ar",  "bg",  "ca",  "zh",  "cs",  "da",  "de",  "el",  "en",  "es",  "fi",  "fr",  "he",  "hu",  "is",
    "it",  "ja",  "ko",  "nl",  "no",  "pl",  "pt",  "rm",  "ro",  "ru",  "hr",  "sk",  "sq",  "sv",  "th",
    "tr",  "ur",  "id",  "uk",  "be",  "sl",  "et",  "lv",  "lt",  "tg",  "vi",  "hy",  "az",  "eu",  "dsb",
    "mk",  "tn",  "xh",  "zu",  "af",  "ka",  "fo",  "hi",  "mt",  "smn", "ga",  "ms",  "kk",  "ky",  "sw",
    "tk",  "uz",  "tt",  "bn",  "pa",  "gu",  "or",  "ta",  "te",  "kn",  "ml",  "as",  "mr",  "sa",  "mn",
    "bo",  "cy",  "kh",  "lo",  "gl",  "kok", "syr", "si",  "chr", "iu",  "am",  "tzm", "ne",  "fy",  "ps",
    "fil", "dv",  "ff",  "ha",  "yo",  "quz", "nso", "ba",  "lb",  "kl",  "ig",  "ti",  "haw", "ii",  "arn",
    "moh", "br",  "ug",  "mi",  "oc",  "co",  "gsw", "sah", "qut", "rw",  "wo",  "prs", "ku",
};

// The user's locale setting as the C library would choose it for messages.
const char* UserLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return value;
    }
    return "";
}

} // namespace

int OS_Version() {
    utsname u{};
    if (uname(&u) != 0) return -1;
    char* end = nullptr;
    long major = std::strtol(u.release, &end, 10);
    long minor = end && *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
    return static_cast<int>(major * 65536 + minor);
}

std::string OS_LanguageOf(const char* locale) {
    std::string code;
    for (const char* c = locale ? locale : ""; std::isalpha(static_cast<unsigned char>(*c)); ++c)
        code.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*c))));
    // Where the table's code is not the POSIX one: Norwegian Bokmål and Nynorsk are one language,
    // Serbian and Bosnian share Croatian's identifier, and Khmer is "kh".
    if (code == "nb" || code == "nn") code = "no";
    if (code == "sr" || code == "bs") code = "hr";
    if (code == "km") code = "kh";
    for (const char* known : kLanguages)
        if (code == known) return code;
    return "--";
}

std::string OS_RegionOf(const char* locale) {
    const char* underscore = locale ? std::strchr(locale, '_') : nullptr;
    std::string region;
    if (!underscore) return region;
    for (const char* c = underscore + 1; std::isalpha(static_cast<unsigned char>(*c)) && region.size() < 9; ++c)
        region.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
    return region;
}

std::string OS_Language() { return OS_LanguageOf(UserLocale()); }
std::string OS_Region() { return OS_RegionOf(UserLocale()); }

bool OS_NetworkConnected() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool up = false;
    for (ifaddrs* a = list; a && !up; a = a->ifa_next)
        up = a->ifa_addr && (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING) && !(a->ifa_flags & IFF_LOOPBACK);
    freeifaddrs(list);
    return up;
}

std::vector<std::string> OS_CgroupLimitFiles(const std::string& procCgroup, const std::string& root) {
    std::vector<std::string> files;
    std::istringstream lines(procCgroup);
    std::string line;
    while (std::getline(lines, line)) {
        // "<id>:<controllers>:<path>": v2 has id 0 and no controllers; v1 lists "memory" among them.
        size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        std::string base, file;
        if (controllers.empty()) {
            base = root;
            file = "memory.max";
        } else {
            bool memory = false;
            std::istringstream names(controllers);
            for (std::string name; std::getline(names, name, ',');) memory = memory || name == "memory";
            if (!memory) continue;
            base = root + "/memory";
            file = "memory.limit_in_bytes";
        }
        if (path.empty() || path[0] != '/') continue;
        for (;;) {
            while (path.size() > 1 && path.back() == '/') path.pop_back();
            files.push_back(base + (path == "/" ? "" : path) + "/" + file);
            if (path == "/") break;
            size_t slash = path.find_last_of('/');
            path = slash == 0 ? "/" : path.substr(0, slash);
        }
    }
    return files;
}

int64_t OS_LowestMemory(int64_t physical, const std::vector<int64_t>& limits) {
    int64_t lowest = physical;
    for (int64_t limit : limits)
        if (limit > 0 && (lowest <= 0 || limit < lowest)) lowest = limit;
    return lowest;
}

int64_t OS_Headroom(int64_t limit, int64_t used) {
    // Nothing left is still a limit: the least one.
    return used < limit ? limit - used : 1;
}

namespace {

// A "<name>: <number> kB" line of /proc/self/status, in bytes; 0 when missing.
int64_t StatusBytes(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t length = std::strlen(name);
    while (std::getline(status, line))
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
            return std::atoll(line.c_str() + length + 1) * 1024;
    return 0;
}

} // namespace

int64_t OS_MemoryBytes() {
    static const int64_t bytes = [] {
        long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
        int64_t physical = pages > 0 && pageSize > 0 ? int64_t(pages) * int64_t(pageSize) : 0;
        std::vector<int64_t> limits;
        std::ifstream self("/proc/self/cgroup");
        std::stringstream text;
        text << self.rdbuf();
        for (const std::string& name : OS_CgroupLimitFiles(text.str(), "/sys/fs/cgroup")) {
            // "max" (v2) reads as no number; v1's "no limit" is a number far above any machine.
            std::ifstream file(name);
            long long value = 0;
            if (file >> value) limits.push_back(value);
        }
        // A resource limit counts what the process maps already (libraries, thread stacks, the
        // drivers' reservations: gigabytes at idle): only what it leaves is there to be had.
        struct Resource {
            int which;
            const char* used;
        };
        for (Resource resource : {Resource{RLIMIT_AS, "VmSize"}, Resource{RLIMIT_DATA, "VmData"}}) {
            rlimit r{};
            if (getrlimit(resource.which, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur <= uint64_t(INT64_MAX))
                limits.push_back(OS_Headroom(int64_t(r.rlim_cur), StatusBytes(resource.used)));
        }
        return OS_LowestMemory(physical, limits);
    }();
    return bytes;
}
