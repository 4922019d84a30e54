// A scripted Steam back end: every answer of an asynchronous call, and every callback, waits for the
// next RunCallbacks, as the vendor's pump delivers them.
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/steam_backend.h"

// Tests set the public fields to script behaviour and read the recorded lists and counters back
// afterwards. Plain calls answer at once from those fields. An asynchronous request settles its
// outcome when it is made, then Answer numbers it and queues it, while Post queues a callback
// under call 0. RunCallbacks hands the queue to the sink in the order the entries were made, so a
// test must pump before it expects a result.
class FakeSteam : public SteamBackend {
public:
    // Library and start-up.
    bool loads = true;
    // HasEntryPoint denies the names listed here; while the set is empty, every name is found.
    std::set<std::string> missingEntryPoints;
    bool initOk = true;
    int shutdowns = 0;

    // Account.
    bool loggedOn = true;
    bool noFriends = false; // SteamFriends gives no interface
    std::string persona = "Player One";
    std::map<uint64_t, std::string> friendNames;
    uint32_t appId = 480;
    uint64_t steamId = 76561197960287930ull;
    std::set<int> ownedDlc, installedDlc;
    std::vector<std::string> overlayPages;

    // Statistics: received when the test says (DeliverStats), stores refused while storeRefusals > 0.
    std::map<std::string, int32_t> intStats;
    std::map<std::string, float> floatStats;
    std::set<std::string> achieved;
    int storeRefusals = 0;
    int storeCalls = 0;
    int resets = 0;

    // Leaderboards: the boards that exist, by name; an IO failure for the next n answers of a kind.
    std::map<std::string, SteamLeaderboard> boards;
    std::map<SteamLeaderboard, int> boardEntries; // entries a download of the board gives
    int findCalls = 0, findOrCreateCalls = 0, downloadCalls = 0;
    // Each counter is used up when the request is made, not when its answer is delivered, so set
    // it before the call it should affect.
    int findIoFailures = 0, uploadIoFailures = 0, uploadRejections = 0, downloadIoFailures = 0;
    // Accepted scores only: an upload that meets an IO failure or a rejection leaves no entry.
    std::vector<std::pair<SteamLeaderboard, int32_t>> uploads;

    // Cloud.
    std::map<std::string, std::string> cloud;
    // Entries have the form name:platforms, with the platforms as a decimal number.
    std::vector<std::string> synced;
    std::vector<std::string> shares;
    std::set<std::string> failingShares; // their share answers result 2
    std::vector<std::string> publishes;
    int32_t quotaTotal = 1000000, quotaFree = 999000;
    bool hooked = false;
    std::vector<std::string> screenshots;

    // Queues a callback (call 0) for the next pump.
    void Post(const SteamResult& r) { m_pending.push_back({0, r}); }
    // Only queues the callback, so the receiver hears of it at the next pump. The game id is the
    // value of appId at this moment; a test that wants another id changes appId first.
    void DeliverStats(int result = 1) {
        SteamResult r;
        r.id = kSteamUserStatsReceived;
        r.gameId = appId;
        r.result = result;
        Post(r);
    }

    int Load() override { return loads ? 0 : 2; }
    bool HasEntryPoint(const char* name) override { return !missingEntryPoints.count(name); }
    bool Init() override { return initOk; }
    // Counts the call and nothing else; queued answers and stored values stay as they are.
    void Shutdown() override { ++shutdowns; }
    void RunCallbacks(SteamResultSink& sink) override {
        std::deque<std::pair<SteamAPICall, SteamResult>> now;
        now.swap(m_pending); // answers made while delivering wait for the next pump
        // The loop walks the local queue, so a sink that makes new requests can append to
        // m_pending without invalidating this iteration.
        for (auto& [call, r] : now) sink.Deliver(call, r);
    }
    bool HasInterface(const char* name) override {
        return !(noFriends && std::string(name) == "SteamFriends");
    }

    void ActivateOverlay(const char* page) override { overlayPages.push_back(page); }
    std::string PersonaName() override { return persona; }
    // An id with no entry gives an empty name.
    std::string FriendPersonaName(uint64_t id) override { return friendNames[id]; }
    bool OverlayEnabled() override { return true; }
    uint32_t AppId() override { return appId; }
    bool LoggedOn() override { return loggedOn; }
    uint64_t SteamId() override { return steamId; }
    bool IsSubscribedApp(int id) override { return ownedDlc.count(id) > 0; }
    bool IsDlcInstalled(int id) override { return installedDlc.count(id) > 0; }

    bool RequestCurrentStats() override { return true; }
    // Refused stores are counted too: with storeRefusals at 2, two calls return false, the third
    // returns true and storeCalls is 3.
    bool StoreStats() override {
        ++storeCalls;
        if (storeRefusals > 0) {
            --storeRefusals;
            return false;
        }
        return true;
    }
    bool SetAchievement(const char* name) override { return achieved.insert(name), true; }
    bool ClearAchievement(const char* name) override { return achieved.erase(name), true; }
    // The return value reports that the query worked, so it is true for a name never achieved as
    // well; the answer itself is in out.
    bool GetAchievement(const char* name, bool* out) override {
        return *out = achieved.count(name) > 0, true;
    }
    bool SetStatInt(const char* name, int32_t v) override { return intStats[name] = v, true; }
    bool SetStatFloat(const char* name, float v) override { return floatStats[name] = v, true; }
    // Keeps the rate of this call alone, replacing the last one without averaging: count 10 over
    // length 4 stores 2.5.
    bool UpdateAvgRateStat(const char* name, float count, double length) override {
        return floatStats[name] = static_cast<float>(count / length), true;
    }
    // The comma expression makes a stored 0 count as found. For an unknown name the result is
    // false and v is left untouched.
    bool GetStatInt(const char* name, int32_t* v) override {
        auto it = intStats.find(name);
        return it != intStats.end() && (*v = it->second, true);
    }
    bool GetStatFloat(const char* name, float* v) override {
        auto it = floatStats.find(name);
        return it != floatStats.end() && (*v = it->second, true);
    }
    // Counts the request only; intStats, floatStats and achieved keep their contents.
    bool ResetAllStats(bool) override { return ++resets, true; }

    SteamAPICall FindLeaderboard(const char* name) override {
        ++findCalls;
        return AnswerFind(name, false);
    }
    SteamAPICall FindOrCreateLeaderboard(const char* name, int, int) override {
        ++findOrCreateCalls;
        return AnswerFind(name, true);
    }
    std::string LeaderboardName(SteamLeaderboard board) override {
        for (auto& [name, handle] : boards)
            if (handle == board) return name;
        return "";
    }
    SteamAPICall UploadScore(SteamLeaderboard board, int, int32_t score) override {
        SteamResult r;
        r.id = kSteamLeaderboardScoreUploaded;
        r.board = board;
        r.score = score;
        r.ioFailure = Take(uploadIoFailures);
        // An IO failure short-circuits this test and so uses up no rejection. With one of each
        // set, the first upload fails, the second is rejected and the third is recorded.
        r.flag = !r.ioFailure && !Take(uploadRejections);
        if (r.flag) uploads.push_back({board, score});
        return Answer(r);
    }
    SteamAPICall DownloadEntries(SteamLeaderboard board, int, int, int) override {
        ++downloadCalls;
        SteamResult r;
        r.id = kSteamLeaderboardScoresDownloaded;
        r.board = board;
        // The board's own handle doubles as the handle of its downloaded entries.
        r.entries = board;
        // A board without a set count gives 0 entries; the requested range plays no part.
        r.count = boardEntries[board];
        r.ioFailure = Take(downloadIoFailures);
        return Answer(r);
    }
    // Rows are computed from the index alone, whichever board was downloaded: index 2 gives steam
    // id 1002, rank 3 and score 498.
    bool DownloadedEntry(SteamLeaderboardEntries, int i, SteamLeaderboardEntry* e) override {
        e->steamId = 1000 + i;
        e->globalRank = i + 1;
        e->score = 500 - i;
        return true;
    }

    bool CloudEnabledForApp() override { return true; }
    bool CloudEnabledForAccount() override { return true; }
    bool FilePersisted(const char* name) override { return cloud.count(name) > 0; }
    bool Quota(int32_t* total, int32_t* available) override {
        *total = quotaTotal;
        *available = quotaFree;
        return true;
    }
    bool FileForget(const char*) override { return true; }
    bool FileWrite(const char* name, const void* data, int32_t size) override {
        // The explicit size keeps zero bytes inside the data, and a second write replaces the
        // whole file.
        cloud[name] = std::string(static_cast<const char*>(data), size);
        return true;
    }
    bool SetSyncPlatforms(const char* name, int platforms) override {
        synced.push_back(std::string(name) + ":" + std::to_string(platforms));
        return true;
    }
    int32_t FileRead(const char* name, void* out, int32_t size) override {
        const std::string& data = cloud[name];
        // Copies no more than either side holds: a 10-byte file read with size 4 gives 4 bytes and
        // returns 4.
        int32_t n = std::min<int32_t>(size, static_cast<int32_t>(data.size()));
        data.copy(static_cast<char*>(out), n);
        return n;
    }
    bool FileDelete(const char* name) override { return cloud.erase(name) > 0; }
    bool FileExists(const char* name) override { return cloud.count(name) > 0; }
    // A missing file and an empty one both give 0; FileExists tells them apart.
    int32_t FileSize(const char* name) override {
        auto it = cloud.find(name);
        return it == cloud.end() ? 0 : static_cast<int32_t>(it->second.size());
    }
    SteamAPICall FileShare(const char* name) override {
        // Recorded before the outcome is chosen, so failing shares are listed too.
        shares.push_back(name);
        SteamResult r;
        r.id = kSteamFileShareResult;
        r.result = failingShares.count(name) ? 2 : 1;
        return Answer(r);
    }
    SteamAPICall PublishWorkshopFile(const char* file, const char* preview, uint32_t, const char* title,
                                     const char*, int, int) override {
        // All three strings go into a std::string, so none may be null.
        publishes.push_back(std::string(file) + "|" + preview + "|" + title);
        SteamResult r;
        r.id = kSteamPublishFileResult;
        r.result = 1;
        return Answer(r);
    }
    void HookScreenshots(bool on) override { hooked = on; }
    uint32_t AddScreenshot(const char* path, const char*, int, int) override {
        screenshots.push_back(path);
        // The size after the append serves as the handle, so the first screenshot gets 1 and 0 is
        // never returned.
        return static_cast<uint32_t>(screenshots.size());
    }

private:
    // Uses up one scripted failure if any is left. The first test keeps the counter from going
    // below zero: a counter of 2 gives true, true, then false from there on.
    static bool Take(int& counter) { return counter > 0 && counter-- > 0; }
    SteamAPICall Answer(const SteamResult& r) {
        // Incrementing first makes the first call 1, which leaves 0 to mark callbacks queued by
        // Post.
        SteamAPICall call = ++m_lastCall;
        m_pending.push_back({call, r});
        return call;
    }
    SteamAPICall AnswerFind(const char* name, bool create) {
        SteamResult r;
        r.id = kSteamLeaderboardFindResult;
        r.ioFailure = Take(findIoFailures);
        // A failed request creates nothing. The size is taken before the new entry is inserted, so
        // an empty map gives handle 100 and the next board 101; boards a test adds itself need
        // handles that do not collide with these.
        if (!r.ioFailure && create && !boards.count(name)) boards[name] = 100 + boards.size();
        auto it = boards.find(name);
        // A board that does not exist is still answered, with flag false and ioFailure false,
        // which sets it apart from a failed request.
        r.flag = !r.ioFailure && it != boards.end();
        if (r.flag) r.board = it->second;
        return Answer(r);
    }

    std::deque<std::pair<SteamAPICall, SteamResult>> m_pending;
    SteamAPICall m_lastCall = 0;
};
