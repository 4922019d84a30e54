#include "platform/leak_report.h"

#include <dlfcn.h>

// GCC names an AddressSanitizer build with a macro, clang (the fuzz build) with a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(QV_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

// The system's GL stack (SDL's video start, EGL, the Mesa driver and LLVM) stays loaded under the leak
// checker, so that a report of an allocation made through it can name its modules.
#if defined(QV_ADDRESS_SANITIZER)

void Platform_PrepareLeakReport() {
    const char* modules[] = {"libEGL_mesa.so.0",
                             "libglapi.so.0",
                             "libgbm.so.1",
                             "libLLVM-15.so.1",
                             "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                             "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so"};
    for (const char* m : modules) dlopen(m, RTLD_LAZY | RTLD_NODELETE);
}

namespace {
bool g_skipFatalLeakCheck = false;
bool (*g_liveRegion)(const void** begin, size_t* size) = nullptr;
}

void Platform_SetLeakCheckRoots(bool (*liveRegion)(const void** begin, size_t* size)) { g_liveRegion = liveRegion; }

void Platform_LeakCheckBeforeFatalExit() {
    if (g_skipFatalLeakCheck) return;
    // Only the part in use: what lies below it are values already given back, and their stale
    // references would hide leaks.
    const void* begin = nullptr;
    size_t size = 0;
    if (g_liveRegion && g_liveRegion(&begin, &size) && size > 0) __lsan_register_root_region(begin, size);
    __lsan_do_leak_check();
}

void Platform_SkipLeakCheckBeforeFatalExit() { g_skipFatalLeakCheck = true; }

bool Platform_LeakChecked() { return true; }

// Leaks the checker does not report: none. A line naming a library ("leak:libSDL2") hides every leak
// whose allocation passes through it, ours included (an SDL_free left out of the clipboard read went
// unreported). A line may only name a library's own allocating function, one that code of ours never
// calls with memory we free, and say which run needs it; scripts/test prints the lines a run used.
extern "C" const char* __lsan_default_suppressions() { return ""; }

// Settings from the environment come after these and win.
extern "C" const char* __lsan_default_options() {
    static_assert(kLeakExitCode == 23, "the text below names the code");
    return "exitcode=23";
}

#else

void Platform_PrepareLeakReport() {}
void Platform_SetLeakCheckRoots(bool (*)(const void**, size_t*)) {}
void Platform_LeakCheckBeforeFatalExit() {}
void Platform_SkipLeakCheckBeforeFatalExit() {}
bool Platform_LeakChecked() { return false; }

#endif

#undef QV_ADDRESS_SANITIZER
