// The remote debugger's connection: the server and its start-up rule, the announce, the per-frame tick,
// the paused loop, the service thread around modal dialogs and the console forwarding.
#include "services/debugger.h"

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/console.h"
#include "foundation/process.h"
#include "foundation/timing.h"
#include "platform/net.h"
#include "platform/signals.h"
#include "platform/window.h"
#include "runtime/debug_server.h"
#include "runtime/dialog_requests.h"
#include "runtime/input.h"
#include "runtime/instance.h"
#include "runtime/room.h"
#include "runtime/room_change.h"
#include "runtime/run_state.h"
#include "runtime/side_files.h"
#include "runtime/window_scaling.h"
#include "script/error.h"
#include "script/vm.h"
#include "services/debugger_internal.h"
#include "services/network.h"
#include "services/profiler.h"

DebuggerState g_Debugger;

namespace {

constexpr uint64_t kAnnounceIntervalUs = 500000;
constexpr size_t kConsoleLimit = 32766;
constexpr const char kAnnounce[] = "QVS:Ping";

nbServer* g_server = nullptr;
nbSocket* g_announce = nullptr;
std::string g_announceHost;
int g_announcePort = 0;
uint64_t g_lastAnnounce = 0;

std::thread g_serviceThread;
std::atomic<bool> g_serviceStop{false};
bool g_serviceRunning = false;
// Set while a poll hands packets on: code run by a packet (a watch) that reaches the debugger again
// must not receive, or the packet being handled would be handed on once more.
std::atomic<bool> g_polling{false};

// The console text waiting for the IDE: appended by whichever thread prints, taken by the one that
// answers the IDE, both under the consoles' lock.
struct ForwardedConsole {
    std::string text;
    bool used = false; // a line has come: its buffer counts as the debugger's own
};
ForwardedConsole g_forwarded;

// The console sink on (with nothing forwarded yet) or off.
void SetConsoleForward(bool on) {
    ConsoleLock hold;
    g_forwarded = ForwardedConsole{};
    if (on)
        g_ConsoleForward = Debug_ForwardConsole;
    else if (g_ConsoleForward == Debug_ForwardConsole)
        g_ConsoleForward = nullptr;
}

bool IsLoopback(const std::string& address) { return address.rfind("127.", 0) == 0; }

void CreateAnnounce() {
    if (!g_SideOptions.debugHost || !*g_SideOptions.debugHost) return;
    g_SecondConsole->Output("DebuggerCreateIPSocket\n");
    g_announceHost = g_SideOptions.debugHost;
    if (size_t colon = g_announceHost.find(':'); colon != std::string::npos) g_announceHost.resize(colon);
    g_announcePort = g_SideOptions.debugPort;
    auto* s = new nbSocket(1);
    if (!s->CreateHandle() || s->m_handle == kNoNetHandle) {
        delete s;
        return;
    }
    g_announce = s;
}

void DestroyAnnounce() {
    if (!g_announce) return;
    g_SecondConsole->Output("DebuggerDestroyIPSocket %d\n", static_cast<int>(g_announce->m_handle));
    delete g_announce;
    g_announce = nullptr;
}

void PingIP() {
    uint64_t now = Timing_Time();
    if (now - g_lastAnnounce <= kAnnounceIntervalUs) return;
    g_lastAnnounce = now;
    g_SecondConsole->Output("PingIP %s Port:%d\n", g_announceHost.c_str(), g_announcePort);
    int sent = g_announce->SendPacketTo(g_announceHost.c_str(), g_announcePort, kAnnounce, sizeof kAnnounce - 1);
    g_MainConsole->Output("---sent= %d\n", sent);
}

void SetConnected(bool on) {
    g_Debugger.connected = on;
    if (on) {
        g_SecondConsole->Output("Debugger connected\n");
        return;
    }
    g_SecondConsole->Output("Debugger disconnected\n");
    Debug_SetFramePacing(true);
    Debug_SetProfilerSampling(false);
}

void Hello() {
    DestroyAnnounce();
    SetConnected(true);
}

void Gone() {
    VM_ClearBreakpoints();
    g_VMStepMode = -1;
    Debug_SetPaused(false);
    SetConnected(false);
}

void PollServer() {
    if (!g_server || g_polling.exchange(true)) return;
    NetworkPollScope scope;
    g_server->Poll();
    g_polling = false;
}

bool StartServer(const char* host, int port) {
    g_SecondConsole->Output("Creating Debugger server port:%d\n", port);
    auto* server = new nbServer();
    uint32_t address = 0;
    int error = 0;
    if (!Net_Resolve(host, &address, &error)) {
        delete server;
        return false;
    }
    std::string text = Net_AddressText(address);
    if (IsLoopback(text)) {
        server->m_bindAddress = address;
    } else {
        // The IDE on another host: every interface listens, and only that host is let in.
        server->m_onlyPeer = text;
    }
    server->m_debugHooks.hello = Hello;
    server->m_debugHooks.packet = ProcessDebugPacket;
    server->m_debugHooks.gone = Gone;
    if (server->Open(0, port, 1, true) != 0) {
        delete server;
        return false;
    }
    g_server = server;
    g_Debugger = DebuggerState{};
    g_Debugger.paused = true; // the game waits for the IDE before its first room
    CreateAnnounce();
    SetConsoleForward(true);
    // The machine looks at the debugger only while a server runs: games without one keep its fast path.
    g_VMDebugger.isConnected = Debug_IsConnected;
    g_VMDebugger.lastUpdateTime = [] { return g_Debugger.lastService; };
    g_VMDebugger.update = Debug_Update;
    g_VMDebugger.pausedLoop = [](VMContext* ctx) { Debug_PausedLoop(ctx); };
    g_DebugWriteValue = Debug_WriteValue; // its writer is always this debugger's reply
    g_DebugCodeRef = DebugRef_Code;
    return true;
}

} // namespace

size_t Debug_OwnHeapBytes() {
    size_t n = Debug_ReplyBytes();
    {
        ConsoleLock hold;
        if (g_forwarded.used) n += g_forwarded.text.capacity();
    }
    if (g_server) {
        n += g_server->m_block.capacity();
        for (nbSocket* client : g_server->m_clients) n += client->m_block.capacity();
    }
    return n;
}

namespace {

void DestroyServer() {
    Debug_StopServiceThread();
    DestroyAnnounce();
    if (g_server) {
        // The IDE's connection holds no network slot: the debugger owns it.
        for (nbSocket* client : g_server->m_clients) delete client;
        g_server->m_clients.clear();
    }
    delete g_server;
    g_server = nullptr;
    SetConsoleForward(false);
    if (g_VMDebugger.isConnected == Debug_IsConnected) g_VMDebugger = VMDebuggerHooks{};
    if (g_DebugWriteValue == Debug_WriteValue) g_DebugWriteValue = nullptr;
    if (g_DebugCodeRef == DebugRef_Code) g_DebugCodeRef = nullptr;
    VM_DisarmBreakpoints(); // no break word may stay in the code
    VM_ClearBreakpoints();
    g_VMStepMode = -1; // nor a step the IDE asked for before it went
    g_VMBreakPending = false;
    DebugRef_Reset();
    g_Debugger = DebuggerState{};
}

} // namespace

void Debugger_ShowError(const char* text) {
    g_Debugger.error = text ? text : "";
    g_Debugger.errorWaiting = true;
    Debug_PausedLoop(g_CurrentContext);
}

namespace {

// On a new press of the first mouse button: the first live instance of the room under the pointer.
void PickInstanceUnderMouse() {
    bool down = IO_ButtonDown(0, 1);
    if (down == g_Debugger.lastMouse) return;
    g_Debugger.lastMouse = down;
    if (!down) return;
    g_Debugger.mouseInstance = -1;
    CRoom* room = Run_CurrentRoom();
    if (!room) return;
    auto x = static_cast<float>(Window_ViewsMouseGetX(0));
    auto y = static_cast<float>(Window_ViewsMouseGetY(0));
    for (CInstance* i = room->Active()->first; i; i = i->next)
        if (!i->i_marked && !i->i_deactivated && i->CollisionPoint(x, y, true)) {
            g_Debugger.mouseInstance = i->i_id;
            return;
        }
}

// A quit request ends a pause: the IDE is let go as when it leaves (its connection closes, the
// breakpoints go), and the code that stood at the breakpoint goes on towards the end events.
void LetTheIdeGo() {
    if (!g_server) return;
    g_SecondConsole->Output("Quit signal: the debugger is let go\n");
    // The IDE's connection holds no network slot: the debugger owns it.
    std::vector<nbSocket*> clients = g_server->m_clients;
    for (nbSocket* client : clients) {
        g_server->RemoveClient(client);
        delete client;
    }
    if (g_Debugger.connected) Gone();
}

void ServiceLoop() {
    while (!g_serviceStop.load()) {
        PollServer();
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
}

} // namespace

bool Debug_IsConnected() { return g_Debugger.connected; }
bool Debug_IsPaused() { return g_Debugger.paused; }

void Debug_SetPaused(bool paused) {
    Profiler_SetPaused(paused);
    g_Debugger.paused = paused;
    Run_Paused = paused ? 1 : 0;
    g_VMPausedLine = -1;
    g_VMPausedSource = nullptr;
    if (!paused && Window_Exists()) Window_BringToFront();
}

void Debug_SetFramePacing(bool on) { g_Run.waitFlag = on ? 1 : 0; }

void Debug_SetProfilerSampling(bool on) { Profiler_SetEnabled(on); }

void Debug_Update() {
    // Reached from a watch's code while a packet is handled: the breakpoints stay out of the code.
    if (!g_server || g_polling) return;
    g_Debugger.lastService = Timing_Time();
    VM_DisarmBreakpoints();
    PollServer();
    VM_ArmBreakpoints();
    // A held start: the game was paused from the beginning and the IDE has now let it go.
    if (!g_Debugger.paused) Debug_ReleaseStart();
    if (g_announce) PingIP();
    if (g_Debugger.paused) {
        PickInstanceUnderMouse();
        return;
    }
    g_Debugger.fpsSum += g_Run.fpsReal;
    ++g_Debugger.fpsCount;
}

int Debug_PausedLoop(VMContext* ctx) {
    // Inside a packet's handling (a watch's code at a breakpoint) nothing could resume the game.
    if (g_polling || g_WatchEvaluation) return 0;
    if (Entry_QuitRequested()) {
        LetTheIdeGo();
        return 0;
    }
    VMContext* previous = g_Debugger.frame;
    g_Debugger.frame = ctx;
    g_Debugger.paused = true;
    Run_Paused = 1;
    Profiler_SetPaused(true);
    int stepped = 0;
    while (g_Debugger.paused && g_server && g_Debugger.connected) {
        if (Entry_QuitRequested()) {
            LetTheIdeGo();
            break;
        }
        PickInstanceUnderMouse();
        g_Debugger.lastService = Timing_Time();
        if (Window_Exists()) Window_PumpMessages();
        PollServer();
        if (g_VMStepMode >= 0) {
            stepped = 1;
            break;
        }
        if (g_Debugger.paused) Signals_SleepMillis(1);
    }
    g_Debugger.frame = previous;
    return stepped;
}

void Debug_StartServiceThread() {
    Profiler_SetPaused(true);
    if (g_serviceRunning || !g_server || !g_Debugger.connected) return;
    g_serviceStop = false;
    g_serviceThread = std::thread(ServiceLoop);
    g_serviceRunning = true;
}

void Debug_StopServiceThread() {
    Profiler_SetPaused(g_Debugger.paused);
    if (!g_serviceRunning) return;
    g_serviceStop = true;
    g_serviceThread.join();
    g_serviceRunning = false;
}

void Debug_ForwardConsole(const char* text) {
    if (!text) return;
    size_t n = std::strlen(text);
    ConsoleLock hold; // the console holds it already; a direct caller needs it too
    if (g_forwarded.text.size() + n > kConsoleLimit) return; // a line that does not fit is dropped whole
    g_forwarded.text.append(text, n);
    g_forwarded.used = true;
}

std::string Debug_TakeConsoleText() {
    ConsoleLock hold;
    std::string text = g_forwarded.text; // a copy: the buffer stays for the next lines
    g_forwarded.text.clear();
    return text;
}

std::string Debug_ServerAddress() {
    return g_server && g_server->m_listen ? Net_LocalAddress(g_server->m_listen->m_handle) : "";
}

int Debug_ServerPort() {
    return g_server && g_server->m_listen ? Net_LocalPort(g_server->m_listen->m_handle) : -1;
}

DebugServerHooks Debugger_ServerHooks() { return {StartServer, Debug_Update, DestroyServer}; }

void Debugger_DialogOpened() {
    Profiler_DialogOpened();
    if (Debug_IsConnected()) Debug_StartServiceThread();
}

void Debugger_DialogClosed() {
    if (Debug_IsConnected()) Debug_StopServiceThread();
    Profiler_DialogClosed();
}
