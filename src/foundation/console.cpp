#include "foundation/console.h"

#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "foundation/memory.h"
#include "platform/signals.h"

namespace {
TConsole g_mainConsoleObject(true);
TConsole g_secondConsoleObject(false);
constexpr int kLineBuffer = 4096;
constexpr int kErrStreamInitial = 102400;
char g_errStreamScratch[16384];
// Group loaders and decoders write lines from their own threads: one line at a time, whole.
std::recursive_mutex g_outputLock;
std::atomic<int> g_flushHolds{0};
std::atomic<bool> g_holdsEnded{false};
std::string g_held; // lines a flush hold keeps back
constexpr size_t kHeldLimit = 65536;
constexpr int kQuitGraceMs = 100;
bool g_stalled = false; // standard output found no room since the quit request

// Standard output is written past stdio: a reader that stopped (a full pipe) holds the writer in
// the kernel, and a blocked stdio write would keep the stream's lock and the quit with it. The bytes go
// as far as the output takes them without waiting; before a quit request a line then waits for room as
// long as it takes (waking at the request); after it, a line that finds no room is dropped (the first
// waits a moment). A reader that left or a terminal that hung up fails the write at once (SIGPIPE is
// ignored; a poll there reports the end, never room): the line is dropped and the run goes on.
void WriteStdout(const char* data, size_t size) {
    // The few lines written through stdio go first; after a quit request only when they fit.
    if (__fpending(stdout) > 0) {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        if (Signals_QuitRequested() && poll(&out, 1, 0) != 1)
            __fpurge(stdout);
        else
            std::fflush(stdout);
    }
    while (size > 0) {
        const ssize_t n = Signals_WriteNow(STDOUT_FILENO, data, size);
        if (n < 0) return;
        if (n > 0) {
            g_stalled = false;
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        bool quitting = Signals_QuitRequested();
        pollfd fds[2] = {{STDOUT_FILENO, POLLOUT, 0}, {Signals_WakeFd(), POLLIN, 0}};
        int count = quitting || fds[1].fd < 0 ? 1 : 2;
        int ready = poll(fds, count, quitting ? (g_stalled ? 0 : kQuitGraceMs) : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) g_stalled = true;
        if (ready <= 0) return;
    }
}

void WriteHeld() {
    WriteStdout(g_held.data(), g_held.size());
    g_held.clear();
}
} // namespace

tagIConsole* g_MainConsole = &g_mainConsoleObject;
tagIConsole* g_SecondConsole = &g_secondConsoleObject;
ConsoleLogOptions g_ConsoleLog;
void (*g_ConsoleForward)(const char* text) = nullptr;

void TConsole::Output(const char* format, ...) {
    va_list args;
    va_start(args, format);
    OutputV(format, args);
    va_end(args);
}

void TConsole::OutputV(const char* format, va_list args) {
    if (!format) return;
    std::lock_guard<std::recursive_mutex> hold(g_outputLock);
    va_list copy;
    va_copy(copy, args);
    // Formatted once: a line that fits goes out from the buffer, a longer one is formatted again whole.
    char line[kLineBuffer];
    int length = std::vsnprintf(line, sizeof line, format, args);
    if (length >= 0 && length < static_cast<int>(sizeof line)) {
        g_held.append(line, static_cast<size_t>(length));
    } else if (length > 0) {
        std::string whole(static_cast<size_t>(length) + 1, '\0');
        std::vsnprintf(whole.data(), whole.size(), format, copy);
        g_held.append(whole.data(), static_cast<size_t>(length));
    }
    va_end(copy);

    if (g_ConsoleForward) g_ConsoleForward(line);

    const char* logFile = nullptr;
    if (m_debugLog && g_ConsoleLog.debugOutput) logFile = g_ConsoleLog.debugOutputFile;
    if (!m_debugLog && g_ConsoleLog.output) logFile = g_ConsoleLog.outputFile;
    if (logFile) {
        // Opened per line so each line is on disk when Output returns.
        if (FILE* f = std::fopen(logFile, "a+")) {
            std::fputs(line, f);
            std::fclose(f);
        }
    }
    if (g_flushHolds.load(std::memory_order_relaxed) == 0 || g_holdsEnded.load(std::memory_order_relaxed) ||
        g_held.size() >= kHeldLimit)
        WriteHeld();
}

ConsoleLock::ConsoleLock() { g_outputLock.lock(); }

ConsoleLock::~ConsoleLock() { g_outputLock.unlock(); }

ConsoleFlushHold::ConsoleFlushHold() { g_flushHolds.fetch_add(1, std::memory_order_relaxed); }

ConsoleFlushHold::~ConsoleFlushHold() {
    std::lock_guard<std::recursive_mutex> hold(g_outputLock);
    if (g_flushHolds.fetch_sub(1, std::memory_order_relaxed) == 1) g_holdsEnded.store(false, std::memory_order_relaxed);
    WriteHeld();
}

void Console_EndHolds() {
    std::lock_guard<std::recursive_mutex> hold(g_outputLock);
    if (g_flushHolds.load(std::memory_order_relaxed) == 0) return;
    g_holdsEnded.store(true, std::memory_order_relaxed);
    WriteHeld();
}

TErrStreamConsole::TErrStreamConsole() : m_capacity(kErrStreamInitial) {
    m_text = static_cast<char*>(QV_ALLOC(m_capacity, true));
}

TErrStreamConsole::~TErrStreamConsole() { MemoryManager::Free(m_text); }

void TErrStreamConsole::Output(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_errStreamScratch, sizeof g_errStreamScratch, format, args);
    va_end(args);
    int added = static_cast<int>(std::strlen(g_errStreamScratch));
    int have = static_cast<int>(std::strlen(m_text));
    if (added + have + 2 >= m_capacity) {
        m_capacity += added + 1024;
        m_text = static_cast<char*>(QV_REALLOC(m_text, m_capacity));
    }
    std::memcpy(m_text + have, g_errStreamScratch, added + 1);
}
