// What the leak checker of a sanitizer build needs to know about the system libraries the engine
// loads; nothing in other builds. Called once by the program's entry.
#pragma once

void Platform_PrepareLeakReport();

// A fatal stop leaves the run's state in memory on purpose: nothing is reported at its exit.
void Platform_SkipLeakReport();
