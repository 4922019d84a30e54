// The Steam layer: start-up from the game header's application id, the per-step pump, shutdown, and the
// operations behind the steam_ built-ins. Everything goes through the installed back end
// (steam_backend.h); without the vendor's library Steam stays unstarted and the built-ins answer -1.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

// Lifecycle.
void Steam_Init();
bool Steam_IsInitialised();
void Steam_Update();
void Steam_Shutdown();
// Forgets the process-long flags (in use, failed), so a test starts from a fresh process.
void Steam_ResetForTests();

// Overlay, user, friends and applications.
double Steam_ActivateOverlay(int page);
double Steam_IsOverlayEnabled();
double Steam_IsOverlayActivated();
std::string Steam_GetPersonaName();
double Steam_IsUserLoggedOn();
double Steam_GetUserSteamId();
double Steam_UserOwnsDlc(int appId);
double Steam_UserInstalledDlc(int appId);

// Statistics and achievements.
double Steam_SetAchievement(const char* name);
double Steam_GetAchievement(const char* name);
double Steam_ClearAchievement(const char* name);
double Steam_SetStatInt(const char* name, int32_t value);
double Steam_SetStatFloat(const char* name, double value);
double Steam_SetStatAvgRate(const char* name, double count, double length);
double Steam_GetStatInt(const char* name);
double Steam_GetStatFloat(const char* name);
double Steam_GetStatAvgRate(const char* name);
double Steam_ResetAllStats();
double Steam_ResetAllStatsAchievements();
double Steam_StatsReady();

// Leaderboards. Downloads answer a request id; their scores arrive as asynchronous event 69.
double Steam_CreateLeaderboard(const char* name, double sortMethod, double displayType);
double Steam_UploadScore(const char* name, int32_t score);
double Steam_DownloadScoresAroundUser(const char* name, double first, double last);
double Steam_DownloadScores(const char* name, double first, double last);
double Steam_DownloadFriendsScores(const char* name);

// Cloud files, workshop, screenshots.
double Steam_IsCloudEnabledForApp();
double Steam_IsCloudEnabledForAccount();
double Steam_FilePersisted(const char* name);
double Steam_GetQuotaTotal();
double Steam_GetQuotaFree();
// size is clamped to the data's length; a negative size writes nothing and answers 0.
double Steam_FileWrite(const char* name, const char* data, int32_t size);
double Steam_FileWriteFile(const char* name, const char* localFile);
// False (and no text) when the file is missing, empty or short.
bool Steam_FileRead(const char* name, std::string* text);
double Steam_FileDelete(const char* name);
double Steam_FileExists(const char* name);
double Steam_FileSize(const char* name);
double Steam_FileShare(const char* name);
double Steam_PublishWorkshopFile(const char* file, const char* preview, const char* title,
                                 const char* description);
double Steam_IsScreenshotRequested();
double Steam_SendScreenshot(const char* localFile, int width, int height);
