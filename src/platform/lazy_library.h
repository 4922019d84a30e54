// A system library opened the first time a feature needs it instead of at start-up: a game that never
// uses the feature does not pay for loading the library and everything it pulls in (libcurl alone
// brings about two dozen). The first use opens the library and fills every export's slot; later uses
// get the first answer.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

struct LazyExport {
    const char* name;
    void** slot;
};

// Names a function pointer of the library's own type as an export to fill.
template <typename F> LazyExport LazyFunction(const char* name, F*& slot) {
    return {name, reinterpret_cast<void**>(&slot)};
}

struct LazyLibrary {
    template <size_t N>
    LazyLibrary(const char* soname, const char* purpose, const LazyExport (&exports)[N])
        : soname(soname), purpose(purpose), exports(exports), exportCount(N) {}

    const char* soname;  // found through the system's library path
    const char* purpose; // what needs it, for the error text
    const LazyExport* exports;
    size_t exportCount;
    std::once_flag once{};
    bool loaded = false;
    std::string error;
};

// True when the library is open and every export found; otherwise false with why set to a text that
// names the library, what it is needed for and what failed. Safe to call from any thread.
bool LazyLibrary_Load(LazyLibrary& library, std::string* why);
