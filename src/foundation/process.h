// The small process services every layer asks for: the game and save folders, the executable path,
// the message pump, the quit request and the process's exit code.
#pragma once

#include <cstdint>
#include <string>

// The process's exit code (0 unless a run could not start its game).
void Entry_SetExitCode(int code);
int Entry_ExitCode();
// The last run left its memory, device and window to the system instead of freeing them one by one.
void Entry_SetMemoryLeft();
bool Entry_MemoryLeft();
// Folder of the game data file with a trailing "/" (cached until Entry_FreeRunGlobals).
const char* GetGameFolder();
// The game's save folder with a trailing "/", cached; null when no base folder can be found.
const char* GetSaveFolder();
// Forgets the folder resolved so far: the next GetSaveFolder resolves it again.
void Entry_ForgetSaveFolder();
// The save folder a game switch hands to the next run (null: resolve it again).
void Entry_SetSaveFolder(const char* folder);
// Full path of the running executable (cached).
const char* GetExecutablePath();
// Frees what a run owns here: the game path and the game-folder cache.
void Entry_FreeRunGlobals();
// Drains pending window messages through the hook the window layer sets (nothing without one).
void PumpMessages();
using MessagePumpHook = void (*)();
void Entry_SetMessagePump(MessagePumpHook hook);
// SIGTERM, SIGINT or SIGHUP arrived: the run ends and no restart follows, and the engine's own waits
// end early. Also true while a time limit set below has passed (only code runs then).
bool Entry_QuitRequested();
// The engine ends the run itself as a quit signal does (running code stops at its next pump, the end
// events run whole, the process ends with 0), for a state the game cannot go on from.
void Process_RequestQuit();
// The player closed the game window, or another program destroyed it: the run ends after its step.
void Process_WindowClosed();
// The run ends on a quit request (a quit signal, a lost display, the engine's own request, the window
// closed), not by the game's own end, restart or switch.
bool Entry_RunEndsOnQuit();
// Running code stops at its next pump and no further event starts: a quit signal came while the frame
// loop runs (the start-up events, a room change and the end events run to their end), or the time
// limit below has passed.
bool Entry_StopRunningCode();
// Limits the code run from now on to the given microseconds (0: no limit): once they have passed,
// running code stops at its next pump as on a quit request, so a debugger's watch that loops cannot
// freeze the game. The caller removes the limit when its run is over.
void Process_LimitCodeTime(int64_t microseconds);
bool Process_CodeTimeUp(); // the limit has passed
// What a pump does once a quit signal has arrived (the run state stops its main loop; app/'s start-up
// fills it, null does nothing).
using ProcessQuitHook = void (*)();
void Process_SetQuitHook(ProcessQuitHook hook);
ProcessQuitHook Process_QuitHook();
// Returns exit code, memory flag, folders, pump and run phase to process start.
void Process_ClearState();
