/*
 * Queues achievement and score posts and mirrors the queue in a save-area file. Adding an entry
 * rewrites the file at once, and loading fills the list only while it is empty. Update runs the
 * poster: it hands the oldest entry to a hook, then waits until SetState brings the answer.
 * Success removes the entry; failure moves it to the end and starts a pause. The list and the
 * poster's state live in g_cache under g_lock, and nothing is posted until SetEnabled turns
 * posting on.
 */
#include "bindings/achievement_cache.h"

#include <cstring>
#include <iterator>
#include <list>
#include <mutex>

#include "foundation/load_save.h"
#include "foundation/memory.h"

namespace {

// The poster goes from idle to posted, then to succeeded or failed; a failure passes through the
// back-off before idle. The numbers matter outside this enum, since SetState stores the caller's
// integer directly.
enum PosterState { kPosterIdle = 0, kPosted = 1, kSucceeded = 2, kFailed = 3, kBackOff = 4 };

struct Cache {
    std::list<AchievementEntry> entries; // head = oldest
    // Meaningful only while hasCurrent is set. A std::list iterator stays valid when Add appends
    // during the wait for an answer.
    std::list<AchievementEntry>::iterator current;
    bool hasCurrent = false;
    int state = kPosterIdle;
    int backOff = 0;
    bool enabled = false;
    bool dirty = false;
    bool played = false; // a step of the game ran
    // What the file holds, as read or last written; fileThere false while there is none.
    std::string onDisk;
    bool fileThere = false;
};
Cache g_cache;
// Recursive because Add and Update call Save with the lock already held, and a hook may answer
// through SetState from inside Post.
std::recursive_mutex g_lock; // "comsachievementcache": platforms answer from their own threads
AchievementPostHooks g_hooks;

// Writes the low byte first whatever the host's byte order, so 1 becomes 01 00 00 00; GetU32 is
// the inverse.
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Refused silently once the count exceeds the limit.
bool Append(int32_t type, const char* name, uint32_t value) {
    // The test comes before the insertion, so the list can reach 2049 entries: a count of 2048
    // still passes, 2049 is refused.
    if (static_cast<int>(g_cache.entries.size()) > kAchievementCacheLimit) return false;
    g_cache.entries.push_back({type, name ? name : "", value});
    g_cache.dirty = true;
    return true;
}

void Post(const AchievementEntry& e) {
    if (e.type == 1) {
        if (g_hooks.postAchievement) g_hooks.postAchievement(e.name.c_str(), static_cast<int32_t>(e.value));
    } else {
        // A score's value holds the bits of a float, so they are copied, not converted: 0x3F800000
        // arrives as 1.0.
        float value;
        std::memcpy(&value, &e.value, sizeof value);
        if (g_hooks.postScore) g_hooks.postScore(e.type, e.name.c_str(), value);
    }
}

void StartBackOff() {
    g_cache.backOff = kAchievementBackOffSteps;
    g_cache.state = kBackOff;
}

} // namespace

void AchievementCache_SetPostHooks(const AchievementPostHooks& hooks) { g_hooks = hooks; }

void AchievementCache_Reset() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    // Also clears the enabled and played flags and the remembered file contents. The hooks lie
    // outside Cache and stay set.
    g_cache = Cache{};
}

void AchievementCache_Load() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_cache.entries.empty()) return;
    int size = 0;
    auto* data = static_cast<uint8_t*>(LoadSave_ReadSaveFile(kAchievementCacheFile, &size));
    if (!data) return;
    g_cache.fileThere = true;
    // Keeps the raw bytes, including a damaged tail that the loop drops, so that SaveIfChanged
    // then sees a difference.
    g_cache.onDisk.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size > 0 ? size : 0));
    // Never past the data: a record without its terminator or its four value bytes is dropped.
    const uint8_t* p = data;
    const uint8_t* end = data + (size > 0 ? size : 0);
    // A record is type, name, zero byte and value: type 1, "Win", 5 takes 4 + 3 + 1 + 4 = 12
    // bytes. Stepping to nul + 5 skips the terminator and the value.
    while (end - p >= 4) {
        int32_t type = static_cast<int32_t>(GetU32(p));
        const uint8_t* name = p + 4;
        auto* nul = static_cast<const uint8_t*>(std::memchr(name, 0, end - name));
        if (!nul || end - (nul + 1) < 4) break;
        if (!Append(type, reinterpret_cast<const char*>(name), GetU32(nul + 1))) break;
        p = nul + 5;
    }
    MemoryManager::Free(data);
}

bool AchievementCache_Add(int32_t type, const char* name, uint32_t value) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!Append(type, name, value)) return false;
    AchievementCache_Save();
    return true;
}

namespace {

std::vector<uint8_t> FileBytes() {
    std::vector<uint8_t> bytes;
    for (const AchievementEntry& e : g_cache.entries) {
        PutU32(&bytes, static_cast<uint32_t>(e.type));
        bytes.insert(bytes.end(), e.name.begin(), e.name.end());
        bytes.push_back(0);
        PutU32(&bytes, e.value);
    }
    return bytes;
}

} // namespace

void AchievementCache_Save() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    std::vector<uint8_t> bytes = FileBytes();
    // onDisk changes only after a successful write, so a failed one still looks different to
    // SaveIfChanged.
    if (LoadSave_WriteSaveFile(kAchievementCacheFile, bytes.data(), static_cast<int>(bytes.size()))) {
        g_cache.onDisk.assign(bytes.begin(), bytes.end());
        g_cache.fileThere = true;
    }
    g_cache.dirty = false;
}

void AchievementCache_SaveIfChanged() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    if (!g_cache.played) return;
    std::vector<uint8_t> bytes = FileBytes();
    // On a slow disk every write at the end counts: the file is left as it is when it holds the list.
    if (g_cache.fileThere ? std::string(bytes.begin(), bytes.end()) == g_cache.onDisk : bytes.empty()) return;
    AchievementCache_Save();
}

void AchievementCache_Update() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    g_cache.played = true;
    if (!g_cache.enabled || g_cache.entries.empty()) return;
    switch (g_cache.state) {
    case kPosterIdle: {
        g_cache.current = g_cache.entries.begin();
        g_cache.hasCurrent = true;
        // Set before Post, since a hook that answers during the call would otherwise have its
        // state overwritten.
        g_cache.state = kPosted;
        const AchievementEntry& e = *g_cache.current;
        if (e.type == 1 || e.type == 2 || e.type == 3) {
            Post(e);
        } else {
            g_cache.entries.erase(g_cache.current);
            g_cache.hasCurrent = false;
            AchievementCache_Save();
            StartBackOff();
        }
        break;
    }
    case kSucceeded:
        if (g_cache.hasCurrent) g_cache.entries.erase(g_cache.current);
        g_cache.hasCurrent = false;
        AchievementCache_Save();
        g_cache.state = kPosterIdle;
        break;
    case kFailed:
        StartBackOff();
        // Splicing moves the failed entry behind the others, so [A, B, C] becomes [B, C, A] and
        // one bad post does not hold up the rest.
        if (g_cache.hasCurrent)
            g_cache.entries.splice(g_cache.entries.end(), g_cache.entries, g_cache.current);
        g_cache.hasCurrent = false;
        AchievementCache_Save();
        break;
    case kBackOff:
        // After a failure, 600 updates count down to 0, the next returns to idle, and the one
        // after that posts.
        if (g_cache.backOff < 1)
            g_cache.state = kPosterIdle;
        else
            --g_cache.backOff;
        break;
    default: // posted: the platform answers through AchievementCache_SetState
        break;
    }
}

void AchievementCache_SetEnabled(bool enabled) {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    g_cache.enabled = enabled;
}

bool AchievementCache_IsEnabled() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    return g_cache.enabled;
}

void AchievementCache_SetState(int state) {
    // Only stores the answer; the list and file change in a later Update, on the thread that runs
    // it.
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    g_cache.state = state;
}

int AchievementCache_State() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    return g_cache.state;
}

std::vector<AchievementEntry> AchievementCache_Entries() {
    std::lock_guard<std::recursive_mutex> hold(g_lock);
    return {g_cache.entries.begin(), g_cache.entries.end()};
}
