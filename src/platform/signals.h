// SIGTERM, SIGINT and SIGHUP ask the engine to end: the handler only records the request, and the
// message pump turns it into the end of the run (also while game code loops: the machine looks at the
// request on every branch). Only code of the frame loop is stopped: the start-up events, a room change
// or restart under way, and the game's end events run to their end, and the engine's own waits end
// early. A stop must always work, so a watchdog ends the process itself, after flushing the consoles,
// on a later signal or when the run has not acknowledged the request, or not ended, in time.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <atomic>
#include <csignal>
#include <cstdint>

// The signal that asked to end, 0 none. Atomic, not volatile: the handler runs on whichever thread the
// kernel picks, and the main thread and the watchdog read it.
extern std::atomic<int> g_QuitSignal;
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores it");

// Where the run stands, for the stop of running code and for the watchdog's deadline and message.
enum class RunPhase : int {
    Loading,   // the game loads: a request stops the loading between its steps
    Starting,  // the start-up events run (game start, the first room's): they run to their end
    Playing,   // the frame loop runs: a signal stops running code, no further event starts, and the
               // loop ends
    Changing,  // a frame changes rooms or restarts the game: its events run to their end
    EndEvents, // the loop is left: the room end and game end events run to their end
    Shutdown,  // the subsystems are freed
};
extern std::atomic<int> g_RunPhase;

// Installs the handlers and starts the watchdog (once; SDL leaves handlers that are not the default
// ones in place). A quit signal ignored at the start is left ignored; SIGPIPE and SIGXFSZ are ignored,
// so a write to a reader that left or past a file-size limit fails instead of ending the process.
// SIGCONT is the watchdog's alone: the calling thread (the main one) blocks it, and so every thread
// started after it.
void Signals_Install();
// A child the engine starts gets the default action back for the signals the engine ignores itself,
// and SIGCONT unblocked.
void Signals_ChildDefaults(posix_spawnattr_t* attr);
// True in the process that installed the handlers (and before they are installed): not in a process
// forked from it. Safe in a signal handler.
bool Signals_InEngineProcess();
// For a child forked from the engine that runs on without exec (a message box's process), first thing
// in it: it gives up the engine's part. The signals the engine handles or ignores itself and SIGCONT
// get their default actions and are unblocked, it dies with the engine (at once when the engine is
// already gone), its standard streams read and write /dev/null and the engine's close-on-exec
// descriptors (files, sockets, pipes, the display connection) are closed. Async-signal-safe.
void Signals_LeaveEngine();
// Readable from the first quit request on (-1 before the handlers are installed).
int Signals_WakeFd();
// Writes what descriptor fd takes now, never waiting: the count taken, 0 when it has no room now, -1
// when the write failed (a reader that left, a terminal that hung up: it will not take bytes again,
// and a caller must not wait for room there). Descriptors 1 and 2 are each written from one thread at
// a time.
ssize_t Signals_WriteNow(int fd, const void* data, size_t size);
// Flushes standard output and error where that cannot wait: a stream another thread holds is left
// alone, and what a full pipe cannot take is dropped. allStreams: every other stream too, unless
// one of the two was held.
void Signals_FlushOutputWithoutWaiting(bool allStreams);
// The engine asks itself to end as though signal sig had arrived, with the same bounds (a lost
// display counts as a hang-up).
void Signals_RequestQuit(int sig);
// True once a termination signal arrived (it stays true).
inline bool Signals_QuitRequested() { return g_QuitSignal != 0; }
// A signal arrived while the frame loop runs: running code leaves at its next branch. The machine asks
// at every branch: always two plain loads there, never a call (a relaxed load is one on every target;
// the handler's store is seen at the next branch after it).
[[gnu::always_inline]] inline bool Signals_QuitPending() {
    return g_QuitSignal.load(std::memory_order_relaxed) != 0 &&
           g_RunPhase.load(std::memory_order_relaxed) == static_cast<int>(RunPhase::Playing);
}
// The run moves on (a new run starts Loading). Reaching the end events acknowledges a request, also
// one that comes later: the watchdog then gives the end events and the shutdown longer.
void Signals_SetPhase(RunPhase phase);
inline RunPhase Signals_Phase() { return static_cast<RunPhase>(g_RunPhase.load(std::memory_order_relaxed)); }
// The start-up events, or a room change or restart in the frame loop: its events run to their end,
// with the end events' bound (a no-op in the other phases).
class WholeEventsScope {
public:
    WholeEventsScope() : m_from(Signals_Phase()) {
        if (m_from == RunPhase::Playing) Signals_SetPhase(RunPhase::Changing);
        if (m_from == RunPhase::Loading) Signals_SetPhase(RunPhase::Starting);
    }
    ~WholeEventsScope() {
        if (m_from == RunPhase::Playing || m_from == RunPhase::Loading) Signals_SetPhase(m_from);
    }
    WholeEventsScope(const WholeEventsScope&) = delete;
    WholeEventsScope& operator=(const WholeEventsScope&) = delete;

private:
    RunPhase m_from;
};
// The main thread writes a save (a whole file, its commit, an append): a built-in blocked in a write
// or a sync on a slow disk has no next branch to stop at, so a request that comes meanwhile waits for
// the save with the end events' bound, and the player is told at once. Writes on other threads do not
// count. Scopes nest.
class SaveWriteScope {
public:
    SaveWriteScope();
    ~SaveWriteScope();
    SaveWriteScope(const SaveWriteScope&) = delete;
    SaveWriteScope& operator=(const SaveWriteScope&) = delete;

private:
    bool m_counted;
};
// Tests feed the watchdog late wake-ups through its wait: the call that waits up to ms milliseconds
// for fd to be readable and answers as poll does (null: poll itself).
using WatchdogWait = int (*)(int fd, int ms);
void Signals_SetWatchdogWait(WatchdogWait wait);
// Sleeps, waking at once when a quit request comes (or came before): the engine's waits sleep here.
// Before the handlers are installed it is a plain sleep.
void Signals_SleepMillis(uint32_t milliseconds);
// How long the watchdog waits, in milliseconds, for the acknowledgement and then for the end. The
// start-up events and a room change or a restart under way when the request comes (their events run
// whole) get the long bound, and the end events get it afresh.
constexpr int kQuitAckMs = 2000;
constexpr int kQuitShutdownMs = 30000; // a sanitizer build is slow to shut its GL stack down
// Copies of a signal that come this soon after the first are one request: a signal sent to the
// process group reaches the engine twice at once. Only a later one ends the process at once.
// The bounds and this window count only the time the process ran: a time it was stopped (SIGSTOP,
// Ctrl+Z: a SIGCONT came after it, or the system shows the main thread stopped) is left out; a late
// wake-up of a busy machine is not.
constexpr int kQuitRepeatMs = 1000;
