#include "platform/os_info.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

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
