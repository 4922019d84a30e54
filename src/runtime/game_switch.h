// A game switch (player_run) and the restart decision: whether another run of the restart loop
// follows this one, and with which command line.
#pragma once

#include <string>

// Flags kept between runs of the restart loop.
extern bool RestartFlag;     // another run follows this one
extern bool FirstRunFlag;    // true until the first run has ended
extern bool ChainedGameFlag; // the running game was started by a game switch that will return

// The program (not a test) says that the process ends when the runs do.
void Entry_SetProcessEndsWithRuns(bool ends);
// True while the run ending now is the process's last: no game switch or exit game waits.
bool Entry_LastRun();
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
// Returns the flags and the pending switch to process start (the writable folders are kept).
void GameSwitch_ClearState();
