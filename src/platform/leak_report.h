// What the leak checker of a sanitizer build needs to know about the system libraries the engine
// loads; nothing in other builds. Called once by the program's entry.
#pragma once

#include <cstddef>

void Platform_PrepareLeakReport();

// A fatal stop leaves the run's state in memory on purpose and exits from inside the run. The leak
// check runs here, while the tables still hold that state, and not again at exit: by then static
// destructors have emptied tables whose entries nothing frees, and those would be reported.
void Platform_LeakCheckBeforeFatalExit();
// Memory outside the heap that holds references the leak check at a fatal stop must follow: the part
// of the script machine's value stack the run in progress uses (a mapping of its own, which the
// checker does not read). Asked for just before that check; false when no run is in progress.
void Platform_SetLeakCheckRoots(bool (*liveRegion)(const void** begin, size_t* size));
// For a forked child that ends at once: its heap is its parent's copy, so the check at a fatal stop
// would only scan the parent's memory again (seconds in a large process) and is skipped.
void Platform_SkipLeakCheckBeforeFatalExit();

// The exit code of a process whose leak check found leaks (and of one ended by another sanitizer
// report): none of the engine's own codes, so that a leak never reads as a refused game's 1.
// scripts/test gives the same code to the programs that do not set it themselves.
constexpr int kLeakExitCode = 23;

// Whether this build checks for leaks at exit (an AddressSanitizer build).
bool Platform_LeakChecked();
