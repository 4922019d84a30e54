// What the engine needs of the store's client library, as one interface. The engine never links the
// vendor's library: a player's machine has the absent back end (the load fails and Steam stays
// unstarted), and tests install a scripted one. Every operation has a harmless default, so a back end
// overrides only what it serves.
//
// Callbacks and call results are delivered only inside RunCallbacks, as the vendor's pump does: an
// asynchronous operation answers a call handle at once and its result arrives at a later pump.
#pragma once

#include <cstdint>
#include <string>

using SteamAPICall = uint64_t; // 0: no call was made
using SteamLeaderboard = uint64_t;
using SteamLeaderboardEntries = uint64_t;

// Callback ids of the result structures the engine handles.
enum SteamCallbackId : int {
    kSteamOverlayActivated = 331,
    kSteamUserStatsReceived = 1101,
    kSteamUserStatsStored = 1102,
    kSteamUserAchievementStored = 1103,
    kSteamLeaderboardFindResult = 1104,
    kSteamLeaderboardScoresDownloaded = 1105,
    kSteamLeaderboardScoreUploaded = 1106,
    kSteamFileShareResult = 1307,
    kSteamPublishFileResult = 1309,
    kSteamScreenshotRequested = 2302,
};

// One entry of a downloaded leaderboard, as the library fills it.
struct SteamLeaderboardEntry {
    uint64_t steamId = 0;
    int32_t globalRank = 0;
    int32_t score = 0;
    int32_t details = 0;
    uint64_t ugc = 0;
};

// The fields of every result structure the engine reads; each callback id uses its own.
struct SteamResult {
    int id = 0;
    bool ioFailure = false;     // call results only
    uint64_t gameId = 0;        // statistics callbacks
    int result = 0;             // statistics, share and publish results (1: OK)
    bool flag = false;          // overlay active, leaderboard found, upload succeeded
    SteamLeaderboard board = 0; // find, download and upload results
    SteamLeaderboardEntries entries = 0;
    int count = 0;     // downloaded entries
    int32_t score = 0; // upload result
};

// The engine's side of the pump: callbacks (call 0) and call results (the call's handle).
class SteamResultSink {
public:
    virtual ~SteamResultSink() = default;
    virtual void Deliver(SteamAPICall call, const SteamResult& result) = 0;
};

class SteamBackend {
public:
    virtual ~SteamBackend() = default;

    // The library: 0 when loaded, else the system error code. Entry points are looked up by their
    // vendor names (the order and names are the engine's, see steam.cpp).
    virtual int Load() { return 2; }
    virtual bool HasEntryPoint(const char*) { return false; }
    virtual void Unload() {}
    virtual bool Init() { return false; }
    virtual void RunCallbacks(SteamResultSink&) {}
    virtual void Shutdown() {}

    // Interface accessors that may give nothing: "SteamFriends", "SteamUtils", "SteamUserStats".
    virtual bool HasInterface(const char*) { return false; }

    // Friends, utilities, user, applications.
    virtual void ActivateOverlay(const char*) {}
    virtual std::string PersonaName() { return ""; }
    virtual std::string FriendPersonaName(uint64_t) { return ""; }
    virtual bool OverlayEnabled() { return false; }
    virtual uint32_t AppId() { return 0; }
    virtual bool LoggedOn() { return false; }
    virtual uint64_t SteamId() { return 0; }
    virtual bool IsSubscribedApp(int) { return false; }
    virtual bool IsDlcInstalled(int) { return false; }

    // User statistics.
    virtual bool RequestCurrentStats() { return false; }
    virtual bool StoreStats() { return false; }
    virtual bool SetAchievement(const char*) { return false; }
    virtual bool ClearAchievement(const char*) { return false; }
    virtual bool GetAchievement(const char*, bool*) { return false; }
    virtual bool SetStatInt(const char*, int32_t) { return false; }
    virtual bool SetStatFloat(const char*, float) { return false; }
    virtual bool UpdateAvgRateStat(const char*, float, double) { return false; }
    virtual bool GetStatInt(const char*, int32_t*) { return false; }
    virtual bool GetStatFloat(const char*, float*) { return false; }
    virtual bool ResetAllStats(bool) { return false; }

    // Leaderboards.
    virtual SteamAPICall FindLeaderboard(const char*) { return 0; }
    virtual SteamAPICall FindOrCreateLeaderboard(const char*, int, int) { return 0; }
    virtual std::string LeaderboardName(SteamLeaderboard) { return ""; }
    virtual SteamAPICall UploadScore(SteamLeaderboard, int, int32_t) { return 0; }
    virtual SteamAPICall DownloadEntries(SteamLeaderboard, int, int, int) { return 0; }
    virtual bool DownloadedEntry(SteamLeaderboardEntries, int, SteamLeaderboardEntry*) { return false; }

    // Remote storage.
    virtual bool CloudEnabledForApp() { return false; }
    virtual bool CloudEnabledForAccount() { return false; }
    virtual bool FilePersisted(const char*) { return false; }
    virtual bool Quota(int32_t* total, int32_t* available) {
        *total = *available = 0;
        return false;
    }
    virtual bool FileForget(const char*) { return false; }
    virtual bool FileWrite(const char*, const void*, int32_t) { return false; }
    virtual bool SetSyncPlatforms(const char*, int) { return false; }
    virtual int32_t FileRead(const char*, void*, int32_t) { return 0; }
    virtual bool FileDelete(const char*) { return false; }
    virtual bool FileExists(const char*) { return false; }
    virtual int32_t FileSize(const char*) { return 0; }
    virtual SteamAPICall FileShare(const char*) { return 0; }
    virtual SteamAPICall PublishWorkshopFile(const char*, const char*, uint32_t, const char*, const char*,
                                             int, int) {
        return 0;
    }

    // Screenshots.
    virtual void HookScreenshots(bool) {}
    virtual uint32_t AddScreenshot(const char*, const char*, int, int) { return 0; }
};

// The back end in use: the absent one unless a test installed another. Null restores the absent one.
SteamBackend* Steam_Backend();
void Steam_SetBackend(SteamBackend* backend);
