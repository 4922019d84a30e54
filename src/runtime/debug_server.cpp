#include "runtime/debug_server.h"

#include "foundation/command_line.h"
#include "foundation/console.h"
#include "foundation/process.h"
#include "runtime/game_file.h"
#include "runtime/room.h"
#include "runtime/room_change.h"
#include "runtime/room_table.h"
#include "runtime/run_state.h"
#include "runtime/side_files.h"

namespace {

constexpr const char* kLoopback = "127.0.0.1";

DebugServerHooks g_server;
bool g_serverRunning = false; // survives the end of a run, like the server itself
// The running server's own end: the hooks are the run's (emptied at its shutdown), the server is not.
void (*g_runningDestroy)() = nullptr;
bool g_debuggerEnabled = false;
bool g_newDebugger = false;

} // namespace

void Debug_StartServer() {
    if (g_GameHeader.debugServerDisable != 0) return;
    if (!g_CommandLine.debugMode)
        g_newDebugger = true;
    else if (!(g_newDebugger || g_SideOptions.newDebugger))
        return;
    if (g_serverRunning) return;
    g_SecondConsole->Output("Start debug server\n");
    // Only a host named in the options file lets the debugger in from elsewhere.
    const char* host =
        g_SideOptions.debugHost && *g_SideOptions.debugHost ? g_SideOptions.debugHost : kLoopback;
    if (g_server.start && g_server.start(host, static_cast<int>(g_GameHeader.debuggerPort))) {
        g_serverRunning = true;
        g_runningDestroy = g_server.destroy;
        g_debuggerEnabled = true;
        g_DebuggerHoldsStart = true;
    } else {
        g_SecondConsole->Output("Failed to create debug server\n");
    }
}

void Debug_UpdateServer() {
    if (g_serverRunning && g_server.update) g_server.update();
}

void Debug_SetServerHooks(const DebugServerHooks& hooks) { g_server = hooks; }
bool Debug_HasServerHooks() { return g_server.start != nullptr; }
const DebugServerHooks& Debug_ServerHooks() { return g_server; }
bool Debug_ServerRunning() { return g_serverRunning; }
bool Debug_Enabled() { return g_debuggerEnabled; }

void Debug_ReleaseStart() {
    // After a quit the held game is not started only to be ended.
    if (!g_DebuggerHoldsStart || Entry_QuitRequested()) return;
    g_DebuggerHoldsStart = false;
    Run_Paused = 0;
    if (!Run_CurrentRoom()) Run_StartRoom(Room_First(), true);
}

void Debug_ClearServer() {
    if (g_serverRunning && g_runningDestroy) g_runningDestroy();
    g_runningDestroy = nullptr;
    g_server = DebugServerHooks{};
    g_serverRunning = g_debuggerEnabled = g_newDebugger = false;
    g_DebuggerHoldsStart = false;
}
