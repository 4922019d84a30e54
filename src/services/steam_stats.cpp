// Statistics, achievements and leaderboards of the Steam layer.
#include <algorithm>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "data/async_requests.h"
#include "data/ds_map.h"
#include "services/steam.h"
#include "services/steam_internal.h"

namespace {

constexpr int kSteamAsyncEvent = 69;
// Upper limit on the entries one download keeps, whatever count the library reports.
constexpr int kMaxDownloaded = 100;
constexpr size_t kNameBytes = 128; // leaderboard names are kept and compared over their first 128 bytes

// Set when the current statistics have arrived. Until then the getters and setters answer 0
// without calling the library.
bool g_received = false;
// Set by a successful change and cleared by SteamStats_Stored, so several changes can share one
// store.
bool g_changed = false;
// True between SteamStats_Start and SteamStats_Stop; callbacks outside that span are ignored.
bool g_statsObject = false;

// Null gives the empty name. Two names that differ only after byte 128 become the same board, and
// every lookup relies on names having passed through here.
std::string BoardName(const char* name) {
    return std::string(name ? name : "", name ? strnlen(name, kNameBytes) : 0);
}

// What is known of one leaderboard. The handle counts only once found is true; an entry that is
// not found yet stands for a find still to be answered.
struct Board {
    SteamLeaderboard handle = 0;
    std::string name;
    bool found = false;
    // Set by Steam_CreateLeaderboard, so a second create does not send another find.
    bool inFlight = false;
};
std::vector<Board> g_boards;

// A download waiting for its leaderboard, or one sent: the pending record the scores go into.
class DownloadRecord : public HTTP_REQ_CONTEXT {
public:
    DownloadRecord();
    SteamLeaderboard m_board = 0;
    std::string m_boardName;
    std::vector<SteamLeaderboardEntry> m_entries;
};

// An upload or download held back until its leaderboard is found. An upload uses score and has no
// record; a download uses the range, the request kind and the record.
struct Queued {
    std::string name;
    bool post = false;
    int dataRequest = 0; // 0 global, 1 around the user, 2 friends
    int32_t score = 0;
    int first = 0, last = 0;
    DownloadRecord* record = nullptr; // listed in the pending requests, not owned here
};
std::list<Queued> g_queue; // newest first

// The pointer goes into g_boards, so it must not be kept across an added or removed board.
Board* FindBoard(const std::string& name) {
    for (Board& b : g_boards)
        if (b.name == name) return &b;
    return nullptr;
}

void RemoveBoard(const std::string& name) {
    for (size_t i = 0; i < g_boards.size(); ++i) {
        if (g_boards[i].name != name) continue;
        // Cheap, but the order of the boards is not kept. When the match is the last entry it is
        // moved onto itself and then popped, so its contents do not matter.
        g_boards[i] = std::move(g_boards.back()); // the last entry moves into the slot
        g_boards.pop_back();
        return;
    }
}

// Escapes double quotes and backslashes; everything else is copied.
void AppendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
}

// Turns a finished record into the map of the asynchronous event. On success the entries are a
// JSON text, one line per player, such as { "name":"Ann" , "score":50 , "rank":3 }. On failure the
// status is -1, the count 0 and both texts null.
int DownloadCompletion(HTTP_REQ_CONTEXT* request, void*, int* asyncLoad) {
    auto* record = static_cast<DownloadRecord*>(request);
    // FailDownload and DownloadHandler mark a failure with -1 and DownloadHandler a success with
    // 1, so the sign alone decides.
    bool ok = record->m_httpStatus >= 0;
    std::string json;
    if (ok) {
        // Built growing: a long escaped name must not overflow a block sized from the count.
        json = "{\n\"entries\": [\n";
        for (size_t i = 0; i < record->m_entries.size(); ++i) {
            const SteamLeaderboardEntry& e = record->m_entries[i];
            json += "{ \"name\":\"";
            AppendEscaped(json, SteamApi().FriendPersonaName(e.steamId));
            json += "\" , \"score\":" + std::to_string(e.score) +
                    " , \"rank\":" + std::to_string(e.globalRank) + " }";
            // The comma goes between entries and not after the last one, which JSON does not
            // allow.
            json += i + 1 < record->m_entries.size() ? ",\n" : "\n";
        }
        json += "]}";
    }
    *asyncLoad = CreateDsMap({
        {"id", static_cast<double>(record->m_id), nullptr},
        {"status", ok ? 0.0 : -1.0, nullptr},
        {"lb_name", 0, ok ? record->m_boardName.c_str() : nullptr},
        {"num_entries", ok ? static_cast<double>(record->m_entries.size()) : 0.0, nullptr},
        {"entries", 0, ok ? json.c_str() : nullptr},
    });
    return kSteamAsyncEvent;
}

DownloadRecord::DownloadRecord() : HTTP_REQ_CONTEXT(nullptr, DownloadCompletion, nullptr, nullptr) {}

// Other kinds of request share this list. Checking the completion function as well as the id is
// what makes the cast to DownloadRecord valid.
DownloadRecord* PendingDownload(int id) {
    for (HTTP_REQ_CONTEXT* r = AsyncRequests_Head(); r; r = r->m_pNext)
        if (r->m_id == id && r->m_completion == DownloadCompletion) return static_cast<DownloadRecord*>(r);
    return nullptr;
}

// Marks the record done with a failed status, so the script still gets an event for its request
// id.
void FailDownload(DownloadRecord* record) {
    record->m_httpStatus = -1;
    record->m_state = eRequest_Done;
}

// Carries one find, or find-or-create, from the call to its answer. Run settles the board's entry
// and then everything that was queued for it.
class FindHandler : public SteamCallResult {
public:
    FindHandler(std::string name, bool create, int sort, int display)
        : m_name(std::move(name)), m_create(create), m_sort(sort), m_display(display) {}
    // Frees the handler when the library makes no call: nothing would answer it.
    void Call() {
        Bind(m_create ? SteamApi().FindOrCreateLeaderboard(m_name.c_str(), m_sort, m_display)
                      : SteamApi().FindLeaderboard(m_name.c_str()));
        // The object may be gone when Call returns, so a caller must not touch it afterwards.
        if (!Bound()) delete this;
    }
    void Run(const SteamResult& result) override;

private:
    std::string m_name;
    bool m_create;
    int m_sort, m_display;
};

// Sends one score and keeps sending it until the library accepts it. The score and board stay in
// the handler, so a retry needs nothing from outside.
class UploadHandler : public SteamCallResult {
public:
    UploadHandler(SteamLeaderboard board, int32_t score) : m_board(board), m_score(score) {}
    void Call() {
        Bind(SteamApi().UploadScore(m_board, 1, m_score));
        if (!Bound()) delete this;
    }
    void Run(const SteamResult& result) override {
        std::string name = SteamApi().LeaderboardName(m_board);
        if (result.flag && !result.ioFailure) {
            Steam_Log("uploaded score %d to lb %s\n", m_score, name.c_str());
            delete this;
            return;
        }
        if (result.ioFailure)
            Steam_Log("IO Error uploading score %d to \"%s\"\n", m_score, name.c_str());
        else
            Steam_Log("Failed to upload score %d to \"%s\"\n", m_score, name.c_str());
        Steam_Log("Retrying upload...\n");
        // Must stay the last step: Call deletes the handler when the library makes no call.
        Call();
    }

private:
    SteamLeaderboard m_board;
    int32_t m_score;
};

// Holds the request id and not the record's address, because the record may have left the pending
// list before the answer comes. In that case the result is only logged.
class DownloadHandler : public SteamCallResult {
public:
    explicit DownloadHandler(int id) : m_id(id) {}
    void Run(const SteamResult& result) override {
        DownloadRecord* record = PendingDownload(m_id);
        if (!record) {
            Steam_Log("ERROR: failed to identify context for leaderboard download result\n");
        } else if (result.ioFailure) {
            record->m_httpStatus = -1;
            Steam_Log("Download leaderboard scores: IO Failure\n");
            record->m_state = eRequest_Done;
        } else {
            record->m_httpStatus = 1;
            // Keeps the count in 0 to 100: a reported 250 becomes 100 and -1 becomes 0. The vector
            // is sized from this number.
            int count = std::clamp(result.count, 0, kMaxDownloaded);
            record->m_board = result.board;
            record->m_boardName = SteamApi().LeaderboardName(result.board);
            Steam_Log("got scores for lb:%s %d entries\n", record->m_boardName.c_str(), count);
            record->m_entries.assign(count, SteamLeaderboardEntry{});
            for (int i = 0; i < count; ++i)
                SteamApi().DownloadedEntry(result.entries, i, &record->m_entries[i]);
            // The state is set last, when the entries, name and status that the completion reads
            // are all filled in.
            record->m_state = eRequest_Done;
        }
        delete this;
    }

private:
    int m_id;
};

void Upload(SteamLeaderboard board, int32_t score) { (new UploadHandler(board, score))->Call(); }

void Download(SteamLeaderboard board, int dataRequest, int first, int last, int id) {
    auto* handler = new DownloadHandler(id);
    handler->Bind(SteamApi().DownloadEntries(board, dataRequest, first, last));
    if (!handler->Bound()) delete handler; // the library refused the call: nothing will answer
}

// Sends one held-back request to a board that is now found. It reads q.record for a download, so a
// queued download must always carry one.
void SendQueued(const Queued& q, SteamLeaderboard board) {
    std::string name = SteamApi().LeaderboardName(board);
    if (q.post) {
        Steam_Log("Sending queued LB post: %s, %d \n", name.c_str(), q.score);
        Upload(board, q.score);
    } else {
        Steam_Log("Sending queued LB get: %s, %d, %d, %d, %d \n", name.c_str(), q.record->m_id, q.dataRequest,
                  q.first, q.last);
        Download(board, q.dataRequest, q.first, q.last, q.record->m_id);
    }
}

void FindHandler::Run(const SteamResult& result) {
    Board* board = FindBoard(m_name);
    // The board list may have been cleared since the call, and then there is no entry to settle.
    if (!board) {
        Steam_Log("ERROR: failed to find entry for leaderboard: %s\n", m_name.c_str());
        delete this;
        return;
    }
    if (result.ioFailure) {
        // Retried at once and without limit, as the library expects of a lost answer.
        Steam_Log("IO Error finding leaderboard \"%s\" - retrying\n", m_name.c_str());
        Call();
        // Returns at once, because Call may have deleted the handler.
        return;
    }
    if (result.flag) {
        Steam_Log("found leaderboard: %s\n", m_name.c_str());
        board->handle = result.board;
        board->found = true;
        board->inFlight = false;
        // Goes through the whole queue, not only this board's requests, and sends each one whose
        // board is found. New requests enter at the front, so the newest is sent first.
        for (auto it = g_queue.begin(); it != g_queue.end();) {
            Board* b = FindBoard(it->name);
            if (!b || !b->found) {
                ++it;
                continue;
            }
            // Taken out of the list before sending, so a request cannot be sent twice. Erasing
            // from a list leaves the other iterators valid.
            Queued q = std::move(*it);
            it = g_queue.erase(it);
            SendQueued(q, b->handle);
        }
    } else {
        Steam_Log("Failed to find leaderboard \"%s\"\n", m_name.c_str());
        for (auto it = g_queue.begin(); it != g_queue.end();) {
            if (it->name != m_name) {
                ++it;
                continue;
            }
            // Waiting downloads end with a failed event; waiting uploads have no record and are
            // dropped.
            if (it->record) FailDownload(it->record);
            it = g_queue.erase(it);
        }
        // With the entry gone, the next use or create of this name starts a new find.
        RemoveBoard(m_name);
    }
    delete this;
}

// The handle of a leaderboard known to be found, or 0 after starting (or waiting for) its find.
SteamLeaderboard BoardForUse(const std::string& name) {
    // A board listed but not found is already being looked for, so it answers 0 without a second
    // find.
    if (Board* b = FindBoard(name)) return b->found ? b->handle : 0;
    g_boards.push_back(Board{0, name, false, false});
    (new FindHandler(name, false, 0, 0))->Call();
    return 0;
}

// Looks the board up again after BoardForUse, since that call may have added an entry. The found
// flag decides, not the value of the handle.
bool KnownBoard(const std::string& name, SteamLeaderboard* handle) {
    *handle = BoardForUse(name);
    Board* b = FindBoard(name);
    return b && b->found;
}

// Common path of the three downloads. The record is made first, so the script gets an id at once
// whether the request is sent now or queued, and the scores are matched to that id later.
double StartDownload(const char* boardName, int dataRequest, int first, int last) {
    if (!SteamApi().LoggedOn()) {
        Steam_Log("Download scores failed: must be logged on\n");
        return -1;
    }
    std::string name = BoardName(boardName);
    auto* record = new DownloadRecord();
    int id = record->m_id;
    SteamLeaderboard handle = 0;
    if (KnownBoard(name, &handle))
        Download(handle, dataRequest, first, last, id);
    else
        g_queue.push_front(Queued{name, false, dataRequest, 0, first, last, record});
    return id;
}

bool StatsUsable() { return g_statsObject && g_received; }

// Passes the library's answer on as 1 or 0, and marks the statistics for storing only after a
// change that succeeded.
double Changed(bool ok) {
    if (!ok) return 0;
    g_changed = true;
    return 1;
}

} // namespace

// Starts with no boards and no statistics, then asks for the current ones. The setters stay
// inactive until SteamStats_Callback sees the answer.
void SteamStats_Start() {
    g_statsObject = true;
    g_boards.clear();
    // Room for 64 boards before the vector has to move its entries.
    g_boards.reserve(64);
    g_received = false;
    g_changed = false;
    SteamApi().RequestCurrentStats();
}

void SteamStats_Stop() {
    // Queued downloads stay in the pending list undelivered; the list frees them.
    g_queue.clear();
    g_boards.clear();
    g_boards.shrink_to_fit();
    g_statsObject = false;
    g_received = false;
    g_changed = false;
}

void SteamStats_Callback(const SteamResult& result) {
    // Callbacks that carry another application's id are ignored.
    if (!g_statsObject || result.gameId != static_cast<uint64_t>(SteamApi().AppId())) return;
    switch (result.id) {
    case kSteamUserStatsReceived:
        if (result.result == 1) {
            Steam_Log("Received stats and achievements from Steam\n");
            g_received = true;
        } else {
            // The received flag is left as it was, so a failed request does not close statistics
            // that had already arrived.
            Steam_Log("RequestStats - failed: %d\n", result.result);
        }
        break;
    case kSteamUserStatsStored:
        if (result.result == 1)
            Steam_Log("StoreStats - success\n");
        else if (result.result == 8)
            Steam_Log("StoreStats - some failed to validate\n");
        else
            Steam_Log("Error storing stats\n");
        break;
    case kSteamUserAchievementStored:
        Steam_Log("achievement store SUCCESS\n");
        break;
    default:
        break;
    }
}

// A change is stored only once the statistics have arrived. The pump calls SteamStats_Stored to
// clear the flag.
bool SteamStats_NeedStore() { return g_received && g_changed; }
void SteamStats_Stored() { g_changed = false; }

double Steam_SetAchievement(const char* name) {
    return StatsUsable() ? Changed(SteamApi().SetAchievement(name)) : 0;
}
double Steam_ClearAchievement(const char* name) {
    return StatsUsable() ? Changed(SteamApi().ClearAchievement(name)) : 0;
}
double Steam_GetAchievement(const char* name) {
    bool achieved = false;
    // Answers 1 only when the library knows the achievement and it is unlocked. Not ready, unknown
    // and locked all give 0.
    return StatsUsable() && SteamApi().GetAchievement(name, &achieved) && achieved ? 1 : 0;
}
double Steam_SetStatInt(const char* name, int32_t value) {
    return StatsUsable() ? Changed(SteamApi().SetStatInt(name, value)) : 0;
}
double Steam_SetStatFloat(const char* name, double value) {
    return StatsUsable() ? Changed(SteamApi().SetStatFloat(name, static_cast<float>(value))) : 0;
}
double Steam_SetStatAvgRate(const char* name, double count, double length) {
    return StatsUsable() ? Changed(SteamApi().UpdateAvgRateStat(name, static_cast<float>(count), length)) : 0;
}
// A 0 can be the real value, an unknown name or statistics that have not arrived; Steam_StatsReady
// rules out the last.
double Steam_GetStatInt(const char* name) {
    int32_t value = 0;
    return StatsUsable() && SteamApi().GetStatInt(name, &value) ? value : 0;
}
double Steam_GetStatFloat(const char* name) {
    float value = 0;
    return StatsUsable() && SteamApi().GetStatFloat(name, &value) ? value : 0;
}
// The library keeps the average as a float statistic, so it is read like one.
double Steam_GetStatAvgRate(const char* name) { return Steam_GetStatFloat(name); }

static double ResetAll(bool achievementsToo) {
    if (!StatsUsable() || !SteamApi().HasInterface("SteamUserStats")) return 0;
    SteamApi().ResetAllStats(achievementsToo); // its answer does not matter: the flag is set anyway
    return Changed(true);
}
double Steam_ResetAllStats() { return ResetAll(false); }
double Steam_ResetAllStatsAchievements() { return ResetAll(true); }
double Steam_StatsReady() { return StatsUsable() ? 1 : 0; }

// Answers 1 when the board is found or a find is under way, so repeated calls do no harm. An entry
// that is listed but neither found nor in flight is reused for the new find.
double Steam_CreateLeaderboard(const char* boardName, double sortMethod, double displayType) {
    if (!SteamApi().LoggedOn()) {
        Steam_Log("Create leaderboard failed: must be logged on\n");
        return 0;
    }
    std::string name = BoardName(boardName);
    Board* b = FindBoard(name);
    if (b && (b->found || b->inFlight)) return 1;
    if (!b) {
        g_boards.push_back(Board{0, name, false, false});
        b = &g_boards.back();
    }
    b->inFlight = true;
    (new FindHandler(name, true, static_cast<int>(sortMethod), static_cast<int>(displayType)))->Call();
    return 1;
}

// The 1 means the score was sent or queued; the outcome is only logged. A board not seen before is
// looked up first, and the score waits in g_queue for it.
double Steam_UploadScore(const char* boardName, int32_t score) {
    if (!SteamApi().LoggedOn()) {
        Steam_Log("Upload score failed: must be logged on\n");
        return 0;
    }
    std::string name = BoardName(boardName);
    SteamLeaderboard handle = 0;
    if (KnownBoard(name, &handle))
        Upload(handle, score);
    else
        g_queue.push_front(Queued{name, true, 0, score, 0, 0, nullptr});
    return 1;
}

// The request kind passed on is 1, around the user. The script's doubles lose their fraction, so
// 2.9 becomes 2.
double Steam_DownloadScoresAroundUser(const char* name, double first, double last) {
    return StartDownload(name, 1, static_cast<int>(first), static_cast<int>(last));
}
double Steam_DownloadScores(const char* name, double first, double last) {
    return StartDownload(name, 0, static_cast<int>(first), static_cast<int>(last));
}
// The range is given as 0 to 0 for the friends request.
double Steam_DownloadFriendsScores(const char* name) { return StartDownload(name, 2, 0, 0); }
