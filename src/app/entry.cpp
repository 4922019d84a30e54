#include "app/entry.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/startup.h"
#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/file_system.h"
#include "foundation/memory.h"
#include "platform/os_process.h"
#include "platform/signals.h"

namespace {

constexpr size_t kAtNameLimit = 2048;

RunHooks g_hooks = Entry_DefaultRunHooks();

bool Given(const char* text) { return text && *text; }

// The shutdown after the end events: input, the profiler's dump and sound end, the subsystems go.
void ShutDown() {
    Signals_SetPhase(RunPhase::Shutdown);
    if (g_hooks.endRun) g_hooks.endRun();
    if (g_hooks.postQuit) g_hooks.postQuit();
    if (g_hooks.shutdownSubsystems) g_hooks.shutdownSubsystems();
}

// The room end and game end events run to their end, then the shutdown.
void EndTheRun() {
    // From here a signal stops no code: the game end events may be saving the player's game.
    Signals_SetPhase(RunPhase::EndEvents);
    if (g_hooks.endGame) g_hooks.endGame();
    ShutDown();
}

std::string ExecutableFolder() {
    const std::string& exe = Process_ExecutablePath();
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

} // namespace

RunHooks Entry_DefaultRunHooks() { return StartUp_RunHooks(); }

RunHooks Entry_SetRunHooks(const RunHooks& hooks) {
    RunHooks previous = g_hooks;
    g_hooks = hooks;
    return previous;
}

int QuillvaneMain(int argc, char** argv) {
    CommandLine_SetFromArguments(argc, argv);
    ExpandAtFileNames();
    Entry_RunLoop();
    return Entry_ExitCode();
}

void Entry_EndProcess(int code) {
    File_TempDirDelete();
    Signals_FlushOutputWithoutWaiting(true); // a reader that stopped must not keep the process
    std::_Exit(code);
}

void Entry_RunLoop() {
    do {
        RestartFlag = false;

        std::string beside = ExecutableFolder() + "data.win";
        if (std::FILE* f = std::fopen(beside.c_str(), "rb")) {
            std::fclose(f);
            MemoryManager::Free(g_GamePath);
            g_GamePath = QV_STRDUP(beside.c_str());
        }
        ParseCommandLine(CommandLineBuffer);
        if (Given(g_GamePath)) {
            std::string full = Process_AbsolutePath(g_GamePath);
            MemoryManager::Free(g_GamePath);
            g_GamePath = QV_STRDUP(full.c_str());
        }

        // A request while the game loads stops the loading; one during its start-up events lets them end.
        Signals_SetPhase(RunPhase::Loading);
        if (g_hooks.initSubsystems && !g_hooks.initSubsystems()) break;
        if (g_hooks.startUp) g_hooks.startUp();
        if (g_hooks.focusMainWindow) g_hooks.focusMainWindow();
        Signals_SetPhase(RunPhase::Playing);
        while (g_hooks.running && g_hooks.running() && !Entry_QuitRequested()) {
            if (g_hooks.frame) g_hooks.frame();
            PumpMessages();
        }
        if (Entry_QuitRequested()) g_MainConsole->Output("Quit signal: the run ends\n");
        EndTheRun();
        PrepareRestart();
        if (g_hooks.globalsFree) g_hooks.globalsFree();
        Entry_FreeRunGlobals();
        FirstRunFlag = false;
    } while (RestartFlag && !Entry_QuitRequested());
}

void Entry_EndRunWithoutDisplay() {
    // Met deep inside whatever last asked the display, which never gets control back: the run ends on
    // this stack, as a hang-up's request ends it (with its bounds), and so does the process.
    const RunPhase phase = Signals_Phase();
    if (phase < RunPhase::EndEvents) Signals_SetPhase(RunPhase::EndEvents); // nothing under way goes on
    Signals_RequestQuit(SIGHUP);
    g_MainConsole->Output("Display lost: the run ends\n");
    if (phase < RunPhase::EndEvents) {
        if (ProcessQuitHook stop = Process_QuitHook()) stop();
        EndTheRun();
    } else if (phase == RunPhase::EndEvents) {
        // The end events that asked cannot go on: as when they overrun their bound, nothing is closed
        // for them (a file half written keeps its old self).
        static const char line[] = "Display lost: the game end did not finish, ending the process\n";
        Signals_WriteNow(2, line, sizeof line - 1);
        Entry_EndProcess(128 + SIGHUP);
    }
    Entry_EndProcess(Entry_ExitCode());
}

void ExpandAtFileNames() {
    std::string folder = ExecutableFolder();
    if (!folder.empty()) ExpandAtFileNamesIn(folder);
}

int ExpandAtFileNamesIn(const std::string& folderIn) {
    std::string folder = folderIn;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    int moved = 0;
    for (const std::string& name : Process_ListPlainFiles(folder)) {
        if (name.find('@') == std::string::npos) continue;
        std::vector<std::string> parts;
        size_t from = 0;
        while (true) {
            size_t at = name.find('@', from);
            std::string part = name.substr(from, at == std::string::npos ? std::string::npos : at - from);
            if (!part.empty() && part != "." && part != "..") parts.push_back(part);
            if (at == std::string::npos) break;
            from = at + 1;
        }
        if (parts.empty()) continue;
        std::string target;
        for (const std::string& part : parts) target += (target.empty() ? "" : "/") + part;
        if (target.size() > kAtNameLimit || target == name) continue;

        bool foldersMade = true;
        std::string dir = folder;
        for (size_t k = 0; k + 1 < parts.size() && foldersMade; ++k) {
            dir += "/" + parts[k];
            foldersMade = Process_MakeFolder(dir);
        }
        if (foldersMade && Process_MoveFileNoReplace(folder + "/" + name, folder + "/" + target)) ++moved;
    }
    return moved;
}

void Entry_ClearState() {
    GameSwitch_ClearState();
    Process_ClearState();
    g_hooks = Entry_DefaultRunHooks();
}
