// Achievement and score posts waiting for the platform's achievement service: kept in the save area so
// that they survive the program, and handed to the platform one at a time with a pause after a failure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct AchievementEntry {
    int32_t type;  // 1 achievement (value an integer), 2 and 3 scores (value the bits of a float)
    std::string name;
    uint32_t value;
};

// The platform's post routines; their answers are not looked at (the platform reports the outcome
// through AchievementCache_SetState). Null members post nothing and answer false, as here.
struct AchievementPostHooks {
    bool (*postAchievement)(const char* name, int value) = nullptr;
    bool (*postScore)(int type, const char* name, float value) = nullptr;
};
void AchievementCache_SetPostHooks(const AchievementPostHooks& hooks);

constexpr int kAchievementCacheLimit = 2048; // an insertion is refused once the count exceeds it
constexpr int kAchievementBackOffSteps = 600;
constexpr const char* kAchievementCacheFile = "playerachievementcache.dat";

// Empties the list and resets the poster (family registration).
void AchievementCache_Reset();
// Reads the save-area file into an empty list. A record cut short at the end is dropped.
void AchievementCache_Load();
// Appends an entry and rewrites the file; false when refused for the limit.
bool AchievementCache_Add(int32_t type, const char* name, uint32_t value);
void AchievementCache_Save();
// The save at the end of a run: only after the game played (a run stopped while it loaded has no save
// folder of its own yet, and leaves every file as it was), and only when the list is not what the
// file holds (no file stands for an empty list).
void AchievementCache_SaveIfChanged();
// The poster's step.
void AchievementCache_Update();
void AchievementCache_SetEnabled(bool enabled);
bool AchievementCache_IsEnabled();
// The platform's answer to the current post: 2 success, 3 failure.
void AchievementCache_SetState(int state);
int AchievementCache_State();
std::vector<AchievementEntry> AchievementCache_Entries();
