/*
 * Runs one game after another in the same process. Each turn of Entry_RunLoop settles the game
 * path, parses the command line and drives the run hooks from start-up through the frames to
 * shutdown. PrepareRestart then turns a waiting game switch or exit path into a new command line
 * and sets RestartFlag, which starts the next turn unless a quit was requested. The rest serves
 * the runs: the message pump, the game and save folders, the list of writable folders, and moving
 * files with '@' in their names into subfolders.
 */
#include "runtime/entry.h"

#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "bindings/registry.h"
#include "foundation/console.h"
#include "foundation/file_system.h"
#include "foundation/memory.h"
#include "foundation/timing.h"
#include "platform/os_process.h"
#include "platform/signals.h"
#include "runtime/command_line.h"
#include "runtime/frame.h"
#include "runtime/game_file.h"
#include "runtime/run_state.h"
#include "runtime/startup.h"
#include "script/error.h"
#include "script/generator.h"
#include "script/vm.h"

bool RestartFlag = false;
bool FirstRunFlag = true;
bool ChainedGameFlag = false;

namespace {

constexpr size_t kAtNameLimit = 2048;

// Three tracked strings set by player_run, consumed by PrepareRestart.
struct GameSwitch {
    // Not null means that a switch is waiting, even if the path is empty.
    char* newGamePath = nullptr;
    char* saveFolder = nullptr;
    char* returnPath = nullptr;
    bool gameFolderWritable = false;
};
GameSwitch g_switch;
bool g_gameFolderWritable = false; // of the running game
std::vector<std::string> g_writableFolders; // real paths, with a trailing '/'

char* g_gameFolder = nullptr; // tracked, for one run
std::string g_saveFolder;
bool g_saveFolderCached = false;
MessagePumpHook g_pump = nullptr;

int g_exitCode = 0;
bool g_processEndsWithRuns = false;
bool g_memoryLeft = false;

RunHooks g_hooks = Entry_DefaultRunHooks();

void FreeGameSwitch() {
    MemoryManager::Free(g_switch.newGamePath);
    MemoryManager::Free(g_switch.saveFolder);
    MemoryManager::Free(g_switch.returnPath);
    g_switch = GameSwitch{};
}

bool Given(const char* text) { return text && *text; }

// Remembers the real path of a folder (of path itself, or of the folder that holds it).
void MarkWritable(const std::string& path, bool holdingFolder) {
    std::string folder = path;
    if (holdingFolder) {
        // "/games/b/data.win" gives "/games/b/"; a bare file name stands for the current folder.
        size_t sep = folder.find_last_of("/\\");
        folder = sep == std::string::npos ? "." : folder.substr(0, sep + 1);
    }
    char real[PATH_MAX];
    // realpath fails for a folder that does not exist, so such a folder is not remembered.
    if (folder.empty() || !realpath(folder.c_str(), real)) return;
    std::string marked = real;
    // The closing '/' keeps a marked "/games/b/" from matching "/games/bar" in
    // Entry_InWritableFolder.
    if (marked.back() != '/') marked += '/';
    if (marked == "/") return; // never the whole file system
    for (const std::string& known : g_writableFolders)
        if (known == marked) return;
    g_writableFolders.push_back(marked);
}

// Writes the restart line into CommandLineBuffer. The token reader cannot carry a double quote inside
// a quoted path, and a cut line would name another file: both refuse the restart.
bool WriteRestartLine(const char* game, const char* exitPath) {
    for (const char* path : {game, exitPath}) {
        if (path && std::strchr(path, '"')) {
            g_MainConsole->Output("No restart: the path %s holds a double quote.\n", path);
            return false;
        }
    }
    char line[kCommandLineSize];
    int n = exitPath ? std::snprintf(line, sizeof line, "-game \"%s\" -exit \"%s\"", game, exitPath)
                     : std::snprintf(line, sizeof line, "-game \"%s\"", game);
    // snprintf returns the length the whole line needs, so a result of the buffer's size or more
    // means it was cut. The line is built apart, so a refusal leaves CommandLineBuffer as it was.
    if (n < 0 || n >= static_cast<int>(sizeof line)) {
        g_MainConsole->Output("No restart: the command line for %s is longer than %d bytes.\n", game,
                              kCommandLineSize - 1);
        return false;
    }
    std::memcpy(CommandLineBuffer, line, n + 1);
    return true;
}

// The result ends in '/', so a file name can be appended directly; it is empty when the path has
// no '/'.
std::string ExecutableFolder() {
    const std::string& exe = Process_ExecutablePath();
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

} // namespace

RunHooks Entry_DefaultRunHooks() { return StartUp_RunHooks(); }

// Returns the hooks used until now, so that a caller can put them back.
RunHooks Entry_SetRunHooks(const RunHooks& hooks) {
    RunHooks previous = g_hooks;
    g_hooks = hooks;
    return previous;
}

int QuillvaneMain(int argc, char** argv) {
    Timing_SetMessagePump(PumpMessages);
    CommandLine_SetFromArguments(argc, argv);
    // Comes before the loop, as the files it moves into place may be ones the run opens.
    ExpandAtFileNames();
    Entry_RunLoop();
    return g_exitCode;
}

void Entry_SetProcessEndsWithRuns(bool ends) { g_processEndsWithRuns = ends; }

// Another run may follow when a game switch or an exit game is waiting (PrepareRestart decides; when
// it refuses, the run freed its memory for nothing, which is harmless).
bool Entry_LastRun() {
    if (!g_processEndsWithRuns) return false;
    // A quit ends Entry_RunLoop even with a restart prepared, so it makes this run the last
    // whatever is waiting.
    return Entry_QuitRequested() || (!g_switch.newGamePath && !Given(g_CommandLine.exitPath));
}

void Entry_SetMemoryLeft() { g_memoryLeft = true; }
bool Entry_MemoryLeft() { return g_memoryLeft; }

// _Exit runs no exit handlers or static destructors and need not flush streams, so the temporary
// folder and the output buffers are dealt with by hand first.
void Entry_EndProcess(int code) {
    File_TempDirDelete();
    std::fflush(nullptr);
    std::_Exit(code);
}

void Entry_SetExitCode(int code) { g_exitCode = code; }
int Entry_ExitCode() { return g_exitCode; }

void Entry_RunLoop() {
    do {
        RestartFlag = false;

        std::string beside = ExecutableFolder() + "data.win";
        // Opened only to see whether the file exists. This comes before the command line is
        // parsed, so a game named there, as after a restart, can still replace this one.
        if (std::FILE* f = std::fopen(beside.c_str(), "rb")) {
            std::fclose(f);
            MemoryManager::Free(g_GamePath);
            g_GamePath = QV_STRDUP(beside.c_str());
        }
        // Parsed again on each turn, since PrepareRestart may have written a new line for the next
        // game.
        ParseCommandLine(CommandLineBuffer);
        if (Given(g_GamePath)) {
            // The absolute path is built before g_GamePath is freed, because it is made from it.
            std::string full = Process_AbsolutePath(g_GamePath);
            MemoryManager::Free(g_GamePath);
            g_GamePath = QV_STRDUP(full.c_str());
        }

        // If the subsystems do not start, the loop is left at once: the closing steps below are
        // skipped and no restart is prepared.
        if (g_hooks.initSubsystems && !g_hooks.initSubsystems()) break;
        if (g_hooks.startUp) g_hooks.startUp();
        if (g_hooks.focusMainWindow) g_hooks.focusMainWindow();
        while (g_hooks.running && g_hooks.running()) {
            if (g_hooks.frame) g_hooks.frame();
            // Pumping after each frame lets a quit signal clear Run_Running before running is
            // asked again.
            PumpMessages();
        }
        if (Entry_QuitRequested()) {
            g_MainConsole->Output("Quit signal: the run ends\n");
            Signals_Acknowledge();
        }

        if (g_hooks.endGame) g_hooks.endGame();
        if (g_hooks.endRun) g_hooks.endRun();
        if (g_hooks.postQuit) g_hooks.postQuit();
        if (g_hooks.shutdownSubsystems) g_hooks.shutdownSubsystems();
        // Writes the next game's command line once the run is shut down. The steps after it drop
        // the finished game's path and folder, so the next turn works out its own.
        PrepareRestart();
        if (g_hooks.globalsFree) g_hooks.globalsFree();
        Entry_FreeRunGlobals();
        FirstRunFlag = false;
    } while (RestartFlag && !Entry_QuitRequested());
}

void Entry_RequestGameSwitch(const char* newGamePath, const char* saveFolder, const char* returnPath,
                             bool gameFolderWritable) {
    // A new request replaces one still waiting. Nothing is switched here: the strings wait until
    // PrepareRestart reads them at the end of the run.
    FreeGameSwitch();
    g_switch.newGamePath = QV_STRDUP(newGamePath);
    g_switch.saveFolder = QV_STRDUP(saveFolder);
    g_switch.returnPath = QV_STRDUP(returnPath);
    g_switch.gameFolderWritable = gameFolderWritable;
}

bool Entry_GameFolderWritable() { return g_gameFolderWritable; }

// A plain prefix test, so the caller must pass a path already resolved: links and ".." are not
// followed here. "/games/b/save.ini" lies in a marked "/games/b/"; "/games/b" without the '/' does
// not match.
bool Entry_InWritableFolder(const std::string& realPath) {
    for (const std::string& folder : g_writableFolders)
        if (realPath.compare(0, folder.size(), folder) == 0) return true;
    return false;
}

void Entry_ForgetWritableFolders() { g_writableFolders.clear(); }

bool Entry_GameSwitchPending() { return g_switch.newGamePath != nullptr; }

// A waiting switch goes before the exit path. Switching from "/a/data.win" to "/b/data.win" with
// the first as return path writes -game "/b/data.win" -exit "/a/data.win"; when the second game
// ends, its exit path writes -game "/a/data.win" and the first one runs again.
void PrepareRestart() {
    if (g_switch.newGamePath) {
        const char* returnPath = Given(g_switch.returnPath) ? g_switch.returnPath : nullptr;
        if (Given(g_switch.newGamePath) && WriteRestartLine(g_switch.newGamePath, returnPath)) {
            if (returnPath) {
                std::printf("%s\n", CommandLineBuffer);
                std::fflush(stdout);
                ChainedGameFlag = true;
            }
            RestartFlag = true;
            g_gameFolderWritable = g_switch.gameFolderWritable;
            if (g_switch.gameFolderWritable) MarkWritable(g_switch.newGamePath, true);
            if (Given(g_switch.saveFolder)) MarkWritable(g_switch.saveFolder, false);
            // A save folder that came with the switch is stored as if already worked out, so
            // GetSaveFolder returns it unchanged. Without one, the next game gets a folder from
            // its own name.
            g_saveFolderCached = g_switch.saveFolder != nullptr;
            g_saveFolder = g_switch.saveFolder ? g_switch.saveFolder : "";
        }
        // Freed even when the line was refused, so that the switch does not stay pending.
        FreeGameSwitch();
        return;
    }
    // A reference, so that clearing it below clears the field in g_CommandLine itself.
    char*& exitPath = g_CommandLine.exitPath;
    if (exitPath) {
        if (Given(exitPath) && WriteRestartLine(exitPath, nullptr)) {
            ChainedGameFlag = false;
            RestartFlag = true;
            // The game returned to gets neither the writable game folder nor the save folder of
            // the one that ended.
            g_gameFolderWritable = false;
            g_saveFolderCached = false;
            g_saveFolder.clear();
        }
        MemoryManager::Free(exitPath);
        exitPath = nullptr;
    }
}

// Worked out on the first call and kept for the run; the pointer is good until
// Entry_FreeRunGlobals frees it. A '\\' is looked for only when the path has no '/'.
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

// Null when there is no save root. Otherwise the pointer leads into g_saveFolder, so it must not
// be kept past a change of that string, such as a restart or Entry_ForgetSaveFolder.
const char* GetSaveFolder() {
    if (g_saveFolderCached) return g_saveFolder.c_str();
    std::string root = Process_SaveRoot((Process_HeaderFlags() & kHeaderFlagRoamingSaves) != 0);
    if (root.empty()) return nullptr;
    // The name comes from the game file: it names one folder, never a way out of the base folder.
    std::string name = Process_ProjectName();
    // With each '/' replaced, a name like "a/../b" becomes the single folder "a_.._b".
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

const char* GetExecutablePath() { return Process_ExecutablePath().c_str(); }

// The pointers are set to null as well, so that GetGameFolder works out the folder anew and a
// second call has nothing left to free.
void Entry_FreeRunGlobals() {
    MemoryManager::Free(g_GamePath);
    g_GamePath = nullptr;
    MemoryManager::Free(g_gameFolder);
    g_gameFolder = nullptr;
}

void PumpMessages() {
    // The hook runs first, so a signal that arrives during it is still seen in this call.
    if (g_pump) g_pump();
    // A termination signal ends the run as closing the window does.
    if (Signals_QuitRequested()) Run_Running = 0;
}

bool Entry_QuitRequested() { return Signals_QuitRequested(); }

void Entry_SetMessagePump(MessagePumpHook hook) { g_pump = hook; }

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
            // Empty parts, "." and ".." are dropped, so the target stays below the folder:
            // "..@@a.txt" becomes "a.txt". A name with no parts left is skipped.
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
        // Makes the folders from the top down, leaving out the last part, which is the file. The
        // first failure stops this, and the file stays where it is.
        for (size_t k = 0; k + 1 < parts.size() && foldersMade; ++k) {
            dir += "/" + parts[k];
            foldersMade = Process_MakeFolder(dir);
        }
        if (foldersMade && Process_MoveFileNoReplace(folder + "/" + name, folder + "/" + target)) ++moved;
    }
    return moved;
}

// Sets the flags, hooks, pump and paths back to their values at process start. The writable
// folders are not among them; Entry_ForgetWritableFolders empties those.
void Entry_ClearState() {
    g_exitCode = 0;
    g_processEndsWithRuns = false;
    g_memoryLeft = false;
    RestartFlag = false;
    FirstRunFlag = true;
    ChainedGameFlag = false;
    g_gameFolderWritable = false;
    FreeGameSwitch();
    Entry_FreeRunGlobals();
    Entry_ForgetSaveFolder();
    g_hooks = Entry_DefaultRunHooks();
    g_pump = nullptr;
}
