// SIGTERM and SIGINT ask the engine to end: the handler only records the request, and the message
// pump turns it into the end of the run (also while game code loops: the machine looks at the request
// on every branch). A stop must always work, so a watchdog ends the process itself, after flushing the
// consoles, on a second signal or when the run has not acknowledged the request in time.
#pragma once

#include <csignal>

extern volatile std::sig_atomic_t g_QuitSignal; // the signal that asked to end, 0 none

// Installs the handlers and starts the watchdog (once; SDL leaves handlers that are not the default
// ones in place).
void Signals_Install();
// True once a termination signal arrived (it stays true).
inline bool Signals_QuitRequested() { return g_QuitSignal != 0; }
// The run has seen the request and left its frame loop: the watchdog gives the shutdown longer.
void Signals_Acknowledge();
// How long the watchdog waits, in milliseconds, for the acknowledgement and then for the shutdown.
constexpr int kQuitAckMs = 2000;
constexpr int kQuitShutdownMs = 30000; // a sanitizer build is slow to shut its GL stack down
