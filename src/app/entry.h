// The program's entry: the restart loop around each run of a game. The process services other
// parts ask for are in foundation/process.h, the game switch and restart decision in
// runtime/game_switch.h.
#pragma once

#include <string>

#include "foundation/process.h"
#include "runtime/game_switch.h"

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
// Ends the process after a last run that left its memory: the temporary folder goes and output is
// flushed, and then nothing more runs (no destructors of the libraries or of the tables left).
[[noreturn]] void Entry_EndProcess(int code);
// The display went away while the run used it, and nothing returns to what was using it: a start-up,
// frame loop or room change under way stops, the end events run whole (a lost display is a hang-up's
// quit request, with its bounds) and the shutdown follows; then the process ends with the run's exit
// code. End events that were running (they asked the display) stop there, and the process ends with
// 129 as past the bound; during the shutdown, the process ends at once. Does not return.
[[noreturn]] void Entry_EndRunWithoutDisplay();
// The restart loop over CommandLineBuffer: one run, then more while a restart is prepared.
void Entry_RunLoop();
// Files named with "@" become files in folders: "a@b@c.png" moves to "a/b/c.png". Only the
// executable's folder is looked at; a name part "", "." or ".." is left out, and no existing file
// is ever replaced.
void ExpandAtFileNames();
// The same pass over one folder; returns the number of files moved.
int ExpandAtFileNamesIn(const std::string& folder);

// Returns the entry's state (flags, game switch, folder caches, hooks, pump) to process start.
void Entry_ClearState();
