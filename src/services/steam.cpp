/*
 * Starts, pumps and stops Steam through a replaceable backend. Steam_Init loads the library,
 * checks its entry points and starts the stats and cloud parts; Steam_Update then lets the backend
 * hand its results to a Pump. A result that answers a call goes to the handler bound to it in
 * g_calls, and the others are routed by id to the overlay state, stats or cloud. Steam_Shutdown
 * takes it all down in order, and the remaining functions answer the game's questions from the
 * backend or the overlay state.
 */
#include "services/steam.h"

#include <cstdarg>
#include <cstdio>
#include <unordered_map>

#include "foundation/console.h"
#include "foundation/file_system.h"
#include "foundation/file_write.h"
#include "foundation/memory.h"
#include "foundation/process.h"
#include "runtime/game_file.h"
#include "services/steam_internal.h"

namespace {

bool g_started = false;
// Set when a start fails and cleared only by Steam_ResetForTests; until then Steam_Init just logs
// and returns.
bool g_failed = false;
bool g_inUse = false; // once a game asked for Steam, later start-ups of the process try again

// The overlay callback object: exists while started.
bool g_overlayObject = false;
bool g_overlayActive = false;

// Handlers waiting for an answer, by call. The map does not own them; a handler takes itself out
// when it is destroyed.
std::unordered_map<SteamAPICall, SteamCallResult*> g_calls;

// Looked up in this order, every missing one logged.
constexpr const char* kEntryPoints[] = {
    "SteamAPI_Init",
    "SteamAPI_RunCallbacks",
    "SteamAPI_Shutdown",
    "SteamApps",
    "SteamClient",
    "SteamFriends",
    "SteamRemoteStorage",
    "SteamScreenshots",
    "SteamUser",
    "SteamUserStats",
    "SteamUtils",
    "SteamAPI_RegisterCallback",
    "SteamAPI_UnregisterCallback",
    "SteamAPI_RegisterCallResult",
    "SteamAPI_UnregisterCallResult",
};

// Indexed by the page number given to Steam_ActivateOverlay, whose range check must match the
// length of this list.
constexpr const char* kOverlayPages[] = {"Friends",  "Community",         "Players",
                                         "Settings", "OfficialGameGroup", "Achievements"};

class Pump : public SteamResultSink {
public:
    void Deliver(SteamAPICall call, const SteamResult& result) override {
        if (call != 0) {
            auto it = g_calls.find(call);
            if (it == g_calls.end()) return; // unbound meanwhile: nobody waits for it
            SteamCallResult* handler = it->second;
            // Unbound before Run, so that Run can bind the handler to a new call without losing it
            // afterwards. This erases the map entry, which is why the pointer was copied out
            // first.
            handler->Unbind();
            handler->Run(result);
            return;
        }
        switch (result.id) {
        case kSteamOverlayActivated:
            if (!g_overlayObject) return;
            g_overlayActive = result.flag;
            Steam_Log(result.flag ? "Steam overlay now active\n" : "Steam overlay now inactive\n");
            break;
        case kSteamUserStatsReceived:
        case kSteamUserStatsStored:
        case kSteamUserAchievementStored:
            SteamStats_Callback(result);
            break;
        case kSteamScreenshotRequested:
            SteamCloud_ScreenshotRequested();
            break;
        default:
            break;
        }
    }
};

// Puts the id in a text file beside the executable. A failed write is logged and does not stop the
// start.
void WriteAppIdFile(int32_t appId) {
    char* dir = File_ExtractDir(GetExecutablePath());
    std::string path = std::string(dir) + "/steam_appid.txt";
    // The path already holds its own copy of the folder.
    MemoryManager::Free(dir);
    Steam_Log("steamfile:%s\n", path.c_str());
    // Replaced whole, as every file the engine writes: a full disk keeps the one there.
    std::string text = std::to_string(appId);
    if (!File_WriteWhole(path, text.data(), text.size(), false))
        Steam_Log("Failed to open %s\n", path.c_str());
}

// Goes on after a miss so that the log names every absent function at once.
bool BindSteamApiEntryPoints() {
    bool ok = true;
    for (const char* name : kEntryPoints) {
        if (SteamApi().HasEntryPoint(name)) continue;
        Steam_Log("ERROR: Failed to find function %s error %d\n", name, 127);
        ok = false;
    }
    return ok;
}

// The reason of a failure, or null.
bool LoadSteamApi(const char** reason) {
    int error = SteamApi().Load();
    if (error != 0) {
        Steam_Log("ERROR: Failed to load steam_api.dll error %d\n", error);
        *reason = "Error loading steam_api.dll";
        return false;
    }
    if (!BindSteamApiEntryPoints()) {
        *reason = "Failed to find steam api functions";
        return false;
    }
    return true;
}

} // namespace

// Keeps g_calls from pointing at a destroyed handler.
SteamCallResult::~SteamCallResult() { Unbind(); }

// A handler waits for one call at a time: binding again drops the earlier call, and call 0 leaves
// it unbound.
void SteamCallResult::Bind(SteamAPICall call) {
    Unbind();
    if (call == 0) return;
    m_call = call;
    g_calls[call] = this;
}

void SteamCallResult::Unbind() {
    if (m_call == 0) return;
    g_calls.erase(m_call);
    m_call = 0;
}

// Drops the waiting handlers without running them. Each round takes the first entry afresh, since
// Unbind erases it. Only handlers marked m_owned are deleted; the others stay with their holders,
// unbound.
void SteamCalls_FreeAll() {
    while (!g_calls.empty()) {
        SteamCallResult* handler = g_calls.begin()->second;
        handler->Unbind();
        if (handler->m_owned) delete handler;
    }
}

// Dereferenced unchecked, so a backend must be in place before anything here calls it.
SteamBackend& SteamApi() { return *Steam_Backend(); }

void Steam_Log(const char* format, ...) {
    va_list args, again;
    va_start(args, format);
    // The measuring pass uses up args, so the writing pass needs its own copy. "Steam_Init\n"
    // measures 11 and is written with room for 12, the terminator included.
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    std::vsnprintf(line.data(), line.size() + 1, format, again);
    va_end(again);
    // Passed as an argument, not as the format, so a percent sign in a path or name is printed as
    // it is.
    g_MainConsole->Output("%s", line.c_str());
}

void Steam_Init() {
    if (g_started || g_failed) {
        Steam_Log("Steam already initialised\n");
        return;
    }
    int32_t appId = static_cast<int32_t>(g_GameHeader.steamAppId);
    // Without an id and with no earlier game that had one, Steam is left alone; this is not
    // recorded as a failure.
    if (appId == 0 && !g_inUse) return;
    if (appId != 0) {
        g_inUse = true;
        // A negative id still starts Steam but writes no file.
        if (appId > 0) WriteAppIdFile(appId);
    }
    Steam_Log("Steam_Init\n");
    const char* reason = nullptr;
    // Init runs only once the library is loaded and complete. If Init itself refuses, reason stays
    // null and no reason is logged.
    if (LoadSteamApi(&reason) && SteamApi().Init()) {
        SteamStats_Start();
        SteamCloud_Start();
        g_overlayObject = true;
        g_overlayActive = false;
        g_started = true;
        return;
    }
    g_failed = true;
    if (reason) Steam_Log("SteamInit failed: %s\n", reason);
    SteamApi().Unload();
}

bool Steam_IsInitialised() { return g_started; }

void Steam_Update() {
    if (!g_started) return;
    Pump pump;
    SteamApi().RunCallbacks(pump);
    // Asked after the callbacks, so that stats they changed can be stored in the same update.
    // SteamStats_Stored is called only when the backend accepted the request.
    if (SteamStats_NeedStore()) {
        Steam_Log("StoreStats called\n");
        if (SteamApi().StoreStats()) SteamStats_Stored();
    }
}

// Does nothing unless started, so a second call is harmless. g_inUse stays set, which lets a later
// Steam_Init go ahead even for a game without an id.
void Steam_Shutdown() {
    if (!g_started) return;
    Steam_Log("Steam_Shutdown\n");
    SteamStats_Stop();
    SteamCloud_Stop();
    g_overlayObject = false;
    g_overlayActive = false;
    SteamCalls_FreeAll(); // answers nobody will wait for any more
    SteamApi().Shutdown();
    g_started = false;
    SteamApi().Unload();
}

void Steam_ResetForTests() {
    Steam_Shutdown();
    g_failed = false;
    g_inUse = false;
}

// Returns 1 once the request is passed on, whether or not the overlay then appears;
// Steam_IsOverlayActivated reports that later, from the callback.
double Steam_ActivateOverlay(int page) {
    if (!SteamApi().HasInterface("SteamFriends") || page < 0 || page > 5) return 0;
    SteamApi().ActivateOverlay(kOverlayPages[page]);
    return 1;
}

double Steam_IsOverlayEnabled() {
    return SteamApi().HasInterface("SteamUtils") && SteamApi().OverlayEnabled() ? 1 : 0;
}

double Steam_IsOverlayActivated() { return g_overlayObject && g_overlayActive ? 1 : 0; }

// The fallback name is given when the friends interface is not available.
std::string Steam_GetPersonaName() {
    if (!SteamApi().HasInterface("SteamFriends")) return "Unknown";
    return SteamApi().PersonaName();
}

double Steam_IsUserLoggedOn() { return SteamApi().LoggedOn() ? 1 : 0; }
double Steam_GetUserSteamId() { return static_cast<double>(SteamApi().SteamId()); }
double Steam_UserOwnsDlc(int appId) { return SteamApi().IsSubscribedApp(appId) ? 1 : 0; }
double Steam_UserInstalledDlc(int appId) { return SteamApi().IsDlcInstalled(appId) ? 1 : 0; }
