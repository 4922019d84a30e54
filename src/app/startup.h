// The sequences around each run of the restart loop: the subsystems started before anything is
// loaded, the start-up that loads the game, opens the window and the graphics and starts the game,
// one pass of the main loop, and the shutdown that frees every subsystem in a fixed order.
#pragma once

struct RunHooks;

// The hooks lower folders call up through, filled for a run and emptied after it (listed at the top of
// startup.cpp). InitSubsystems fills them and ShutdownSubsystems empties them.
void StartUp_FillHooks();
void StartUp_EmptyHooks();

bool InitSubsystems();
// Loads the game, opens the window and the graphics, starts input and the virtual machine and the
// remote debugger when asked for; false when the graphics did not start.
bool StartUp_OpenGame();
// StartUp_OpenGame, then the game's preparation and start.
bool StartUp();
// Raises the run flag and starts the game (held paused while the remote debugger holds the start).
void Run_Start();
// One turn of the main loop: the pointer-device block to the game side, then one frame.
void Run_MainLoopPass();
// Saves, files, the temporary folder and the end-of-run statistics, then the memory (below), which
// the process's last run leaves to the system.
void ShutdownSubsystems();
// What a run holds in memory: tables, code, textures, the device and the window.
void StartUp_FreeRunMemory();

// The entry's stages of a run.
RunHooks StartUp_RunHooks();

