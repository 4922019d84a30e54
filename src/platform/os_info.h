// What the system says about itself and its user: version, language and region, network state, screen
// density, and the prefix of the platform services' own files.
#pragma once

#include <string>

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
