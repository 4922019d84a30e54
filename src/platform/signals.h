// SIGTERM and SIGINT ask the engine to end: the handler only records the request, and the message
// pump turns it into the end of the run (also while game code loops: the machine looks at the request
// on every branch). Once the run has left its frame loop, the game's end events run to their end: a
// signal no longer stops code then. A stop must always work, so a watchdog ends the process itself,
// after flushing the consoles, on a later signal or when the run has not acknowledged the request, or
// not ended, in time.
#pragma once

#include <atomic>
#include <csignal>

extern volatile std::sig_atomic_t g_QuitSignal; // the signal that asked to end, 0 none

// Where the run stands, for the stop of running code and for the watchdog's deadline and message.
enum class RunPhase : int {
    Playing,   // the frame loop runs: a signal stops running code and ends the loop
    EndEvents, // the loop is left: the room end and game end events run to their end
    Shutdown,  // the subsystems are freed
};
extern std::atomic<int> g_RunPhase;

// Installs the handlers and starts the watchdog (once; SDL leaves handlers that are not the default
// ones in place).
void Signals_Install();
// True once a termination signal arrived (it stays true).
inline bool Signals_QuitRequested() { return g_QuitSignal != 0; }
// A signal arrived while the frame loop runs: running code leaves at its next branch.
inline bool Signals_QuitPending() {
    return g_QuitSignal != 0 && g_RunPhase.load(std::memory_order_relaxed) == static_cast<int>(RunPhase::Playing);
}
// The run moves on (a new run starts Playing). Leaving Playing acknowledges a request, also one that
// comes later: the watchdog then gives the end events and the shutdown longer.
void Signals_SetPhase(RunPhase phase);
// How long the watchdog waits, in milliseconds, for the acknowledgement and then for the end.
constexpr int kQuitAckMs = 2000;
constexpr int kQuitShutdownMs = 30000; // a sanitizer build is slow to shut its GL stack down
// Copies of a signal that come this soon after the first are one request: a signal sent to the
// process group reaches the engine twice at once. Only a later one ends the process at once.
constexpr int kQuitRepeatMs = 1000;
