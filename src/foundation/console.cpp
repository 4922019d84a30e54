#include "foundation/console.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "foundation/memory.h"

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
    if (length >= 0 && length < static_cast<int>(sizeof line))
        std::fwrite(line, 1, static_cast<size_t>(length), stdout);
    else
        std::vfprintf(stdout, format, copy);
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
    if (g_flushHolds.load(std::memory_order_relaxed) == 0 || g_holdsEnded.load(std::memory_order_relaxed))
        std::fflush(stdout);
}

ConsoleLock::ConsoleLock() { g_outputLock.lock(); }

ConsoleLock::~ConsoleLock() { g_outputLock.unlock(); }

ConsoleFlushHold::ConsoleFlushHold() { g_flushHolds.fetch_add(1, std::memory_order_relaxed); }

ConsoleFlushHold::~ConsoleFlushHold() {
    std::lock_guard<std::recursive_mutex> hold(g_outputLock);
    if (g_flushHolds.fetch_sub(1, std::memory_order_relaxed) == 1) g_holdsEnded.store(false, std::memory_order_relaxed);
    std::fflush(stdout);
}

void Console_EndHolds() {
    std::lock_guard<std::recursive_mutex> hold(g_outputLock);
    if (g_flushHolds.load(std::memory_order_relaxed) == 0) return;
    g_holdsEnded.store(true, std::memory_order_relaxed);
    std::fflush(stdout);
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
