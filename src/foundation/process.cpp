#include "foundation/process.h"

#include <chrono>
#include <string>

#include "foundation/command_line.h"
#include "foundation/file_system.h"
#include "foundation/memory.h"
#include "platform/os_process.h"
#include "platform/signals.h"

namespace {

char* g_gameFolder = nullptr; // tracked, for one run
std::string g_saveFolder;
bool g_saveFolderCached = false;
MessagePumpHook g_pump = nullptr;
void (*g_onQuit)() = nullptr;
bool g_quitAsked = false; // the engine asked itself to end (Process_RequestQuit)
bool g_windowClosed = false;
int g_exitCode = 0;
bool g_memoryLeft = false;
std::chrono::steady_clock::time_point g_codeDeadline{}; // the epoch: no limit

} // namespace

void Entry_SetExitCode(int code) { g_exitCode = code; }
int Entry_ExitCode() { return g_exitCode; }

void Entry_SetMemoryLeft() { g_memoryLeft = true; }
bool Entry_MemoryLeft() { return g_memoryLeft; }

const char* GetGameFolder() {
    if (g_gameFolder) return g_gameFolder;
    std::string path = g_GamePath ? g_GamePath : "";
    size_t sep = path.rfind('/');
    if (sep == std::string::npos) sep = path.rfind('\\');
    std::string folder =
        sep == std::string::npos ? std::string(1, kPathSeparator) : path.substr(0, sep) + kPathSeparator;
    g_gameFolder = QV_STRDUP(folder.c_str());
    return g_gameFolder;
}

void Entry_ForgetSaveFolder() {
    g_saveFolder.clear();
    g_saveFolderCached = false;
}

const char* GetSaveFolder() {
    if (g_saveFolderCached) return g_saveFolder.c_str();
    std::string root = Process_SaveRoot((Process_HeaderFlags() & kHeaderFlagRoamingSaves) != 0);
    if (root.empty()) return nullptr;
    // The name comes from the game file: it names one folder, never a way out of the base folder.
    std::string name = Process_ProjectName();
    for (char& c : name)
        if (c == '/') c = '_';
    if (name == "." || name == "..") name = "_";
    g_saveFolder = root + kPathSeparator;
    if (!name.empty()) g_saveFolder += name + kPathSeparator;
    // Before a game names itself (built-ins registered without a game) the answer is not kept, so the
    // game that loads next gets its own folder.
    g_saveFolderCached = !name.empty();
    return g_saveFolder.c_str();
}

void Entry_SetSaveFolder(const char* folder) {
    g_saveFolderCached = folder != nullptr;
    g_saveFolder = folder ? folder : "";
}

const char* GetExecutablePath() { return Process_ExecutablePath().c_str(); }

void Entry_FreeRunGlobals() {
    MemoryManager::Free(g_GamePath);
    g_GamePath = nullptr;
    MemoryManager::Free(g_gameFolder);
    g_gameFolder = nullptr;
}

void PumpMessages() {
    if (g_pump) g_pump();
    // A termination signal ends the run as closing the window does.
    if ((Signals_QuitRequested() || g_quitAsked) && g_onQuit) g_onQuit();
}

bool Entry_QuitRequested() { return Signals_QuitRequested() || g_quitAsked || Process_CodeTimeUp(); }

// A window close is a quit request as a signal is: the code that runs stops at its next jump.
bool Entry_StopRunningCode() {
    return Signals_QuitPending() || ((g_quitAsked || g_windowClosed) && Signals_Phase() == RunPhase::Playing) ||
           Process_CodeTimeUp();
}

void Process_RequestQuit() { g_quitAsked = true; }

void Process_WindowClosed() { g_windowClosed = true; }

bool Entry_RunEndsOnQuit() { return Signals_QuitRequested() || g_quitAsked || g_windowClosed; }

void Process_LimitCodeTime(int64_t microseconds) {
    g_codeDeadline = microseconds > 0
                         ? std::chrono::steady_clock::now() + std::chrono::microseconds(microseconds)
                         : std::chrono::steady_clock::time_point{};
}

bool Process_CodeTimeUp() {
    return g_codeDeadline != std::chrono::steady_clock::time_point{} &&
           std::chrono::steady_clock::now() >= g_codeDeadline;
}

void Entry_SetMessagePump(MessagePumpHook hook) { g_pump = hook; }

void Process_SetQuitHook(ProcessQuitHook hook) { g_onQuit = hook; }

ProcessQuitHook Process_QuitHook() { return g_onQuit; }

void Process_ClearState() {
    g_exitCode = 0;
    g_memoryLeft = false;
    Entry_FreeRunGlobals();
    Entry_ForgetSaveFolder();
    g_pump = nullptr;
    g_codeDeadline = {};
    g_quitAsked = false;
    g_windowClosed = false;
    Signals_SetPhase(RunPhase::Loading);
}
