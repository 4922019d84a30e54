// The program's entry: the restart loop around each run of a game, the restart decision and the
// small process services (folders, executable path, message pump) other parts ask for.
#pragma once

#include <string>

// Flags kept between runs of the restart loop.
extern bool RestartFlag;     // another run follows this one
extern bool FirstRunFlag;    // true until the first run has ended
extern bool ChainedGameFlag; // the running game was started by a game switch that will return

// The stages of one run that other parts of the engine provide. A null entry does nothing (and a
// null `running` means the main loop does not run).
struct RunHooks {
    bool (*initSubsystems)() = nullptr; // false leaves the restart loop
    bool (*startUp)() = nullptr; // its result is not looked at: a failed start leaves the run flag clear
    void (*focusMainWindow)() = nullptr;
    bool (*running)() = nullptr; // the run flag
    void (*frame)() = nullptr;   // one turn of the main loop (input block copy, frame)
    void (*endGame)() = nullptr;
    void (*endRun)() = nullptr;   // input shut-down and the profiler's end-of-run dump
    void (*postQuit)() = nullptr; // tells the main window to go
    void (*shutdownSubsystems)() = nullptr;
    void (*globalsFree)() = nullptr; // the run state's own values; the entry frees the game path itself
};
// The engine's own stages: start-up, the main loop pass, the game end and the shutdown.
RunHooks Entry_DefaultRunHooks();
// Replaces the hooks; returns the previous ones.
RunHooks Entry_SetRunHooks(const RunHooks& hooks);

// The process entry: runs the engine with the process arguments; returns the exit code.
int QuillvaneMain(int argc, char** argv);
// The program (not a test) says that the process ends when the runs do.
void Entry_SetProcessEndsWithRuns(bool ends);
// True while the run ending now is the process's last: no game switch or exit game waits.
bool Entry_LastRun();
// The last run left its memory, device and window to the system instead of freeing them one by one.
void Entry_SetMemoryLeft();
bool Entry_MemoryLeft();
// Ends the process after a last run that left its memory: the temporary folder goes and output is
// flushed, and then nothing more runs (no destructors of the libraries or of the tables left).
[[noreturn]] void Entry_EndProcess(int code);
// The process's exit code (0 unless a run could not start its game).
void Entry_SetExitCode(int code);
int Entry_ExitCode();
// The restart loop over CommandLineBuffer: one run, then more while a restart is prepared.
void Entry_RunLoop();

// Records a game switch (player_run): the next frame stops the game and PrepareRestart starts the new
// game with its own save folder, naming returnPath (when given) as the game to come back to. A game
// that lies where games write (the save area) is marked so for its run.
void Entry_RequestGameSwitch(const char* newGamePath, const char* saveFolder, const char* returnPath,
                             bool gameFolderWritable = false);
bool Entry_GameSwitchPending();
// The running game was started from a folder games write to: no native library loads from it.
bool Entry_GameFolderWritable();
// Whether a real path lies in a folder games have written to and launched from in this process (a game
// started from a save area, or a save folder handed to a launched game). Kept for the whole process:
// a relaunch or a return does not clear it.
bool Entry_InWritableFolder(const std::string& realPath);
// Tests: forgets those folders.
void Entry_ForgetWritableFolders();

// After a run's shutdown: decides whether another run follows and writes its command line.
void PrepareRestart();

// Folder of the game data file with a trailing "/" (cached until Entry_FreeRunGlobals).
const char* GetGameFolder();
// The game's save folder with a trailing "/", cached; null when no base folder can be found.
const char* GetSaveFolder();
// Forgets the folder resolved so far: the next GetSaveFolder resolves it again.
void Entry_ForgetSaveFolder();
// Full path of the running executable (cached).
const char* GetExecutablePath();
// Frees what a run owns here: the game path and the game-folder cache.
void Entry_FreeRunGlobals();

// Drains pending window messages through the hook the window layer sets (nothing without one).
void PumpMessages();
using MessagePumpHook = void (*)();
void Entry_SetMessagePump(MessagePumpHook hook);
// SIGTERM or SIGINT arrived: the run ends, game code that runs stops at its next pump, and no
// restart follows.
bool Entry_QuitRequested();

// Files named with "@" become files in folders: "a@b@c.png" moves to "a/b/c.png". Only the
// executable's folder is looked at; a name part "", "." or ".." is left out, and no existing file
// is ever replaced.
void ExpandAtFileNames();
// The same pass over one folder; returns the number of files moved.
int ExpandAtFileNamesIn(const std::string& folder);

// Returns the entry's state (flags, game switch, folder caches, hooks, pump) to process start.
void Entry_ClearState();
