// Linked into every fuzz and replay program: the save areas and settings of the games an input loads
// (save files, the achievement cache, INI files) go to a scratch folder of this process, removed at its
// exit. Never the user's own folders, and never a folder another worker fuzzing beside it writes to.
// QV_FUZZ_HOME names the folder the scratch folders are made in (/tmp by default).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

char g_home[4096];

void RemoveScratchHome() {
    std::error_code ignored;
    std::filesystem::remove_all(g_home, ignored);
}

// Before any other initialiser of the program, so nothing reads the variables before they are set.
__attribute__((constructor(101))) void UseScratchHome() {
    const char* base = std::getenv("QV_FUZZ_HOME");
    if (!base || base[0] != '/') base = "/tmp";
    std::error_code ignored;
    std::filesystem::create_directories(base, ignored);
    std::snprintf(g_home, sizeof g_home, "%s/qv_fuzz_XXXXXX", base);
    if (!mkdtemp(g_home)) {
        std::perror("fuzz: no scratch folder for save areas");
        std::abort();
    }
    char path[sizeof g_home + 16];
    std::snprintf(path, sizeof path, "%s/data", g_home);
    setenv("XDG_DATA_HOME", path, 1);
    std::snprintf(path, sizeof path, "%s/config", g_home);
    setenv("XDG_CONFIG_HOME", path, 1);
    std::atexit(RemoveScratchHome);
}

} // namespace
