// The remote debugger's server as the run sees it: started at the game's start when asked for,
// updated once a frame, and able to hold the game before its first room.
#pragma once

// The remote debugger's server, provided by the debugger; without one no server starts and the game
// is never held. The server listens on host (loopback unless the options file names a host).
struct DebugServerHooks {
    bool (*start)(const char* host, int port) = nullptr;
    void (*update)() = nullptr; // once per frame
    void (*destroy)() = nullptr;
};
void Debug_SetServerHooks(const DebugServerHooks& hooks);
bool Debug_HasServerHooks();
const DebugServerHooks& Debug_ServerHooks();
bool Debug_ServerRunning();
bool Debug_Enabled();
// The debugger lets a held game go: it leaves the pause and enters the first room.
void Debug_ReleaseStart();
// Back to the process start (tests): the server is forgotten.
void Debug_ClearServer();
// Starts the server when the game and the command line ask for it (once; it survives the run).
void Debug_StartServer();
// One frame of the server's work.
void Debug_UpdateServer();
