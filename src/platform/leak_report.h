// What the leak checker of a sanitizer build needs to know about the system libraries the engine
// loads; nothing in other builds. Called once by the program's entry.
#pragma once

void Platform_PrepareLeakReport();

// A fatal stop leaves the run's state in memory on purpose and exits from inside the run. The leak
// check runs here, while the tables still hold that state, and not again at exit: by then static
// destructors have emptied tables whose entries nothing frees, and those would be reported.
void Platform_LeakCheckBeforeFatalExit();
// For a forked child that ends at once: its heap is its parent's copy, so the check at a fatal stop
// would only scan the parent's memory again (seconds in a large process) and is skipped.
void Platform_SkipLeakCheckBeforeFatalExit();

// Whether this build checks for leaks at exit (an AddressSanitizer build).
bool Platform_LeakChecked();
