// Logging consoles: every diagnostic line of the engine goes through one of these.
#pragma once

#include <cstdarg>

struct tagIConsole {
    virtual ~tagIConsole() = default;
    virtual bool Query(int, int) { return true; }
    virtual void Output(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
};

// Writes to standard output and, when the command line named one, appends each line to a log file:
// the main console (log selector set) to the -debugoutput file, the second console to the -output file.
class TConsole : public tagIConsole {
public:
    explicit constexpr TConsole(bool debugLog) : m_debugLog(debugLog) {}
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    void OutputV(const char* format, va_list args);

private:
    bool m_debugLog;
};

// While one is alive, console lines are not flushed one by one: a long run of them (the objects a load
// prepares) leaves in a few writes instead of one each.
class ConsoleFlushHold {
public:
    ConsoleFlushHold();
    ~ConsoleFlushHold();
    ConsoleFlushHold(const ConsoleFlushHold&) = delete;
    ConsoleFlushHold& operator=(const ConsoleFlushHold&) = delete;
};
// Flushes what is held and flushes every line again until the last hold ends: an error report goes
// out as it always did, after the lines before it and in step with dialogs and standard error.
void Console_EndHolds();

// Collects its output in one growing string (error reports are built with it).
class TErrStreamConsole : public tagIConsole {
public:
    TErrStreamConsole();
    ~TErrStreamConsole() override;
    void Output(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    const char* Text() const { return m_text; }

    int m_capacity;
    char* m_text;
};

extern tagIConsole* g_MainConsole;   // nearly every message
extern tagIConsole* g_SecondConsole; // remote debugger, network, shown script errors

// Command-line state read by TConsole::Output; set by the command-line parser.
struct ConsoleLogOptions {
    bool output = false;        // -output given
    bool debugOutput = false;   // -debugoutput given
    char* outputFile = nullptr; // tracked copy
    char* debugOutputFile = nullptr;
};
extern ConsoleLogOptions g_ConsoleLog;

// Raised once the remote-debugger server is running; each line is then handed to this sink too, under
// the consoles' lock. Set and cleared under that lock.
extern void (*g_ConsoleForward)(const char* text);

// Holds the consoles' lock, which every line is written, logged and forwarded under (from any thread:
// audio-group loaders print too). Whoever reads what the forwarding sink collects holds it as well.
class ConsoleLock {
public:
    ConsoleLock();
    ~ConsoleLock();
    ConsoleLock(const ConsoleLock&) = delete;
    ConsoleLock& operator=(const ConsoleLock&) = delete;
};
