#include "runtime/game_switch.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "foundation/process.h"

bool RestartFlag = false;
bool FirstRunFlag = true;
bool ChainedGameFlag = false;

namespace {

// Three tracked strings set by player_run, consumed by PrepareRestart.
struct GameSwitch {
    char* newGamePath = nullptr;
    char* saveFolder = nullptr;
    char* returnPath = nullptr;
    bool gameFolderWritable = false;
};
GameSwitch g_switch;
bool g_gameFolderWritable = false; // of the running game
std::vector<std::string> g_writableFolders; // real paths, with a trailing '/'
bool g_processEndsWithRuns = false;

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
        size_t sep = folder.find_last_of("/\\");
        folder = sep == std::string::npos ? "." : folder.substr(0, sep + 1);
    }
    char real[PATH_MAX];
    if (folder.empty() || !realpath(folder.c_str(), real)) return;
    std::string marked = real;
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
    if (n < 0 || n >= static_cast<int>(sizeof line)) {
        g_MainConsole->Output("No restart: the command line for %s is longer than %d bytes.\n", game,
                              kCommandLineSize - 1);
        return false;
    }
    std::memcpy(CommandLineBuffer, line, n + 1);
    return true;
}

} // namespace

void Entry_SetProcessEndsWithRuns(bool ends) { g_processEndsWithRuns = ends; }

// Another run may follow when a game switch or an exit game is waiting (PrepareRestart decides; when
// it refuses, the run freed its memory for nothing, which is harmless).
bool Entry_LastRun() {
    if (!g_processEndsWithRuns) return false;
    return Entry_QuitRequested() || (!g_switch.newGamePath && !Given(g_CommandLine.exitPath));
}

void Entry_RequestGameSwitch(const char* newGamePath, const char* saveFolder, const char* returnPath,
                             bool gameFolderWritable) {
    FreeGameSwitch();
    g_switch.newGamePath = QV_STRDUP(newGamePath);
    g_switch.saveFolder = QV_STRDUP(saveFolder);
    g_switch.returnPath = QV_STRDUP(returnPath);
    g_switch.gameFolderWritable = gameFolderWritable;
}

bool Entry_GameFolderWritable() { return g_gameFolderWritable; }

bool Entry_InWritableFolder(const std::string& realPath) {
    for (const std::string& folder : g_writableFolders)
        if (realPath.compare(0, folder.size(), folder) == 0) return true;
    return false;
}

void Entry_ForgetWritableFolders() { g_writableFolders.clear(); }

bool Entry_GameSwitchPending() { return g_switch.newGamePath != nullptr; }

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
            Entry_SetSaveFolder(g_switch.saveFolder);
        }
        FreeGameSwitch();
        return;
    }
    char*& exitPath = g_CommandLine.exitPath;
    if (exitPath) {
        if (Given(exitPath) && WriteRestartLine(exitPath, nullptr)) {
            ChainedGameFlag = false;
            RestartFlag = true;
            g_gameFolderWritable = false;
            Entry_ForgetSaveFolder();
        }
        MemoryManager::Free(exitPath);
        exitPath = nullptr;
    }
}

void GameSwitch_ClearState() {
    g_processEndsWithRuns = false;
    RestartFlag = false;
    FirstRunFlag = true;
    ChainedGameFlag = false;
    g_gameFolderWritable = false;
    FreeGameSwitch();
}
