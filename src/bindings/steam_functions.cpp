// Steam overlay, cloud files, workshop, screenshots, statistics, achievements and leaderboards: thin
// routines over the Steam layer. Before Steam has started each answers -1 (or a string without text)
// without a message, so games made for the store run without it.
#include "bindings/builtin_args.h"
#include "bindings/check_args.h"
#include "bindings/family.h"
#include "bindings/registry.h"
#include "services/steam.h"

namespace {

// Connects script built-ins to the Steam layer. A call first has its arguments checked against a
// list of kinds, then needs Steam to be running, and only then are its values converted and passed
// on, with the layer's answer becoming the result. Plain routines with no argument or a single
// name are generated by two macros, and the others are written out. The table near the end ties
// script names and argument counts to the routines, and registration hands it over once the Steam
// layer has been started.
constexpr uint32_t kText = VALUE_STRING;
constexpr uint32_t kReal = VALUE_REAL;

// Presets -1; true when the arguments are right and Steam has started.
bool Ready(VMValue& result, int argc, const VMValue* args, std::initializer_list<uint32_t> kinds) {
    // Set before the checks, so a caller that gets false can simply return and the script sees -1.
    ReturnReal(result, -1);
    // Arguments are checked first, so a wrong call is caught whether or not Steam is running.
    return CheckArgs(argc, args, kinds) && Steam_IsInitialised();
}

// The same for the string built-ins, which answer a string without text otherwise: the caller makes
// its result once, so no preset string is overwritten.
bool ReadyText(int argc, const VMValue* args, std::initializer_list<uint32_t> kinds) {
    return CheckArgs(argc, args, kinds) && Steam_IsInitialised();
}

// Turns a null string into an empty one, so the Steam layer receives a real pointer. It tests
// neither the count nor the kind, so it may be used only after Ready or ReadyText has accepted a
// list with kText at that position.
const char* TextAt(const VMValue* args, int i) { return args[i].str ? args[i].str : ""; }

// A built-in of no arguments answering op().
#define STEAM_QUERY(fn, op)                                                                                  \
    QV_BUILTIN(fn) {                                                                                         \
        if (Ready(result, argc, args, {})) ReturnReal(result, op());                                         \
    }
// A built-in of one name answering op(name).
#define STEAM_NAMED(fn, op)                                                                                  \
    QV_BUILTIN(fn) {                                                                                         \
        if (Ready(result, argc, args, {kText})) ReturnReal(result, op(TextAt(args, 0)));                     \
    }

QV_BUILTIN(F_SteamActivateOverlay) {
    // The page is truncated, not rounded: 2.9 opens page 2.
    if (Ready(result, argc, args, {kReal}))
        ReturnReal(result, Steam_ActivateOverlay(ArgTrunc(argc, args, 0)));
}
// Each macro line defines a complete built-in under the name the table uses. For a yes-or-no
// question a script has to tell -1, meaning not ready, from the layer's own answer.
STEAM_QUERY(F_SteamIsOverlayEnabled, Steam_IsOverlayEnabled)
STEAM_QUERY(F_SteamIsOverlayActivated, Steam_IsOverlayActivated)
QV_BUILTIN(F_SteamGetPersonaName) {
    // Both outcomes meet in one ReturnText call, which keeps the result from being made twice.
    ReturnText(result, ReadyText(argc, args, {}) ? Steam_GetPersonaName() : std::string());
}
// Skips Ready on purpose of its answer: before Steam has started it gives 0 and not -1, so a
// script can use it as a plain condition. Its arguments are not checked here.
QV_BUILTIN(F_SteamInitialised) { ReturnReal(result, Steam_IsInitialised() ? 1 : 0); }
STEAM_QUERY(F_SteamIsCloudEnabledForApp, Steam_IsCloudEnabledForApp)
STEAM_QUERY(F_SteamIsCloudEnabledForAccount, Steam_IsCloudEnabledForAccount)
STEAM_NAMED(F_SteamFilePersisted, Steam_FilePersisted)
STEAM_QUERY(F_SteamGetQuotaTotal, Steam_GetQuotaTotal)
STEAM_QUERY(F_SteamGetQuotaFree, Steam_GetQuotaFree)
QV_BUILTIN(F_SteamFileWrite) {
    // The table registers this routine and the next one through the WholeSave wrapper, so a script
    // call reaches them by way of it and not directly.
    if (Ready(result, argc, args, {kText, kText, kReal}))
        ReturnReal(result, Steam_FileWrite(TextAt(args, 0), TextAt(args, 1), ArgRound(argc, args, 2)));
}
QV_BUILTIN(F_SteamFileWriteFile) {
    if (Ready(result, argc, args, {kText, kText}))
        ReturnReal(result, Steam_FileWriteFile(TextAt(args, 0), TextAt(args, 1)));
}
QV_BUILTIN(F_SteamFileRead) {
    // Starts empty and stays so when the checks fail. The return value of Steam_FileRead is not
    // consulted, so the script gets whatever the read left in this string.
    std::string text;
    if (ReadyText(argc, args, {kText})) Steam_FileRead(TextAt(args, 0), &text);
    ReturnText(result, text);
}
// The four cloud file routines from here on take one name each. A null name reaches the layer as
// an empty string.
STEAM_NAMED(F_SteamFileDelete, Steam_FileDelete)
STEAM_NAMED(F_SteamFileExists, Steam_FileExists)
STEAM_NAMED(F_SteamFileSize, Steam_FileSize)
STEAM_NAMED(F_SteamFileShare, Steam_FileShare)
QV_BUILTIN(F_SteamPublishWorkshopFile) {
    // All four arguments must be strings, and they are passed on in script order.
    if (Ready(result, argc, args, {kText, kText, kText, kText}))
        ReturnReal(result, Steam_PublishWorkshopFile(TextAt(args, 0), TextAt(args, 1), TextAt(args, 2),
                                                     TextAt(args, 3)));
}
STEAM_QUERY(F_SteamIsScreenshotRequested, Steam_IsScreenshotRequested)
QV_BUILTIN(F_SteamSendScreenshot) {
    // The file name is followed by two numbers, both rounded to integers before the call.
    if (Ready(result, argc, args, {kText, kReal, kReal}))
        ReturnReal(result,
                   Steam_SendScreenshot(TextAt(args, 0), ArgRound(argc, args, 1), ArgRound(argc, args, 2)));
}
STEAM_QUERY(F_SteamIsUserLoggedOn, Steam_IsUserLoggedOn)
STEAM_QUERY(F_SteamGetUserSteamId, Steam_GetUserSteamId)
QV_BUILTIN(F_SteamUserOwnsDlc) {
    // The number is rounded, unlike the overlay page above, which is truncated: 2.9 asks about 3
    // here.
    if (Ready(result, argc, args, {kReal})) ReturnReal(result, Steam_UserOwnsDlc(ArgRound(argc, args, 0)));
}
QV_BUILTIN(F_SteamUserInstalledDlc) {
    if (Ready(result, argc, args, {kReal}))
        ReturnReal(result, Steam_UserInstalledDlc(ArgRound(argc, args, 0)));
}
STEAM_NAMED(F_SteamSetAchievement, Steam_SetAchievement)
STEAM_NAMED(F_SteamGetAchievement, Steam_GetAchievement)
STEAM_NAMED(F_SteamClearAchievement, Steam_ClearAchievement)
QV_BUILTIN(F_SteamSetStatInt) {
    // An integer statistic takes the rounded value, so 2.7 is stored as 3.
    if (Ready(result, argc, args, {kText, kReal}))
        ReturnReal(result, Steam_SetStatInt(TextAt(args, 0), ArgRound(argc, args, 1)));
}
QV_BUILTIN(F_SteamSetStatFloat) {
    // The value is read straight from the argument to keep its fraction, so 2.7 is passed as 2.7.
    // Touching args[1].val is sound only because Ready has already confirmed a real at that
    // position.
    if (Ready(result, argc, args, {kText, kReal}))
        ReturnReal(result, Steam_SetStatFloat(TextAt(args, 0), args[1].val));
}
QV_BUILTIN(F_SteamSetStatAvgRate) {
    // Both numbers keep their fractions, as in the float setter, and go to the layer as separate
    // values.
    if (Ready(result, argc, args, {kText, kReal, kReal}))
        ReturnReal(result, Steam_SetStatAvgRate(TextAt(args, 0), args[1].val, args[2].val));
}
// Reading a statistic needs only its name, but the script must pick the reader that matches the
// setter, since integer, float and average rate each go to a different layer call.
STEAM_NAMED(F_SteamGetStatInt, Steam_GetStatInt)
STEAM_NAMED(F_SteamGetStatFloat, Steam_GetStatFloat)
STEAM_NAMED(F_SteamGetStatAvgRate, Steam_GetStatAvgRate)
STEAM_QUERY(F_SteamResetAllStats, Steam_ResetAllStats)
STEAM_QUERY(F_SteamResetAllStatsAchievements, Steam_ResetAllStatsAchievements)
STEAM_QUERY(F_SteamStatsReady, Steam_StatsReady)
QV_BUILTIN(F_SteamCreateLeaderboard) {
    // Creating a leaderboard takes its name and two numbers, each rounded to an integer.
    if (Ready(result, argc, args, {kText, kReal, kReal}))
        ReturnReal(result, Steam_CreateLeaderboard(TextAt(args, 0), ArgRound(argc, args, 1),
                                                   ArgRound(argc, args, 2)));
}
QV_BUILTIN(F_SteamUploadScore) {
    // Scores are whole numbers: 99.6 is uploaded as 100.
    if (Ready(result, argc, args, {kText, kReal}))
        ReturnReal(result, Steam_UploadScore(TextAt(args, 0), ArgRound(argc, args, 1)));
}
QV_BUILTIN(F_SteamDownloadScoresAroundUser) {
    // Shares its argument shape with F_SteamDownloadScores below, a name and two rounded numbers,
    // but calls a different layer function, so the two must not be swapped in the table.
    if (Ready(result, argc, args, {kText, kReal, kReal}))
        ReturnReal(result, Steam_DownloadScoresAroundUser(TextAt(args, 0), ArgRound(argc, args, 1),
                                                          ArgRound(argc, args, 2)));
}
QV_BUILTIN(F_SteamDownloadScores) {
    if (Ready(result, argc, args, {kText, kReal, kReal}))
        ReturnReal(result,
                   Steam_DownloadScores(TextAt(args, 0), ArgRound(argc, args, 1), ArgRound(argc, args, 2)));
}
// Takes the leaderboard name alone, with no pair of numbers as in the two downloads above.
STEAM_NAMED(F_SteamDownloadFriendsScores, Steam_DownloadFriendsScores)

constexpr BuiltinEntry kSteamFunctions[] = {
    {"steam_activate_overlay", 1, F_SteamActivateOverlay},
    {"steam_is_overlay_enabled", 0, F_SteamIsOverlayEnabled},
    {"steam_is_overlay_activated", 0, F_SteamIsOverlayActivated},
    {"steam_get_persona_name", 0, F_SteamGetPersonaName},
    {"steam_initialised", 0, F_SteamInitialised},
    {"steam_is_cloud_enabled_for_app", 0, F_SteamIsCloudEnabledForApp},
    {"steam_is_cloud_enabled_for_account", 0, F_SteamIsCloudEnabledForAccount},
    {"steam_file_persisted", 1, F_SteamFilePersisted},
    {"steam_get_quota_total", 0, F_SteamGetQuotaTotal},
    {"steam_get_quota_free", 0, F_SteamGetQuotaFree},
    {"steam_file_write", 3, WholeSave<F_SteamFileWrite>},
    {"steam_file_write_file", 2, WholeSave<F_SteamFileWriteFile>},
    {"steam_file_read", 1, F_SteamFileRead},
    {"steam_file_delete", 1, F_SteamFileDelete},
    {"steam_file_exists", 1, F_SteamFileExists},
    {"steam_file_size", 1, F_SteamFileSize},
    {"steam_file_share", 1, F_SteamFileShare},
    {"steam_publish_workshop_file", 4, F_SteamPublishWorkshopFile},
    {"steam_is_screenshot_requested", 0, F_SteamIsScreenshotRequested},
    {"steam_send_screenshot", 3, F_SteamSendScreenshot},
    {"steam_is_user_logged_on", 0, F_SteamIsUserLoggedOn},
    {"steam_get_user_steam_id", 0, F_SteamGetUserSteamId},
    {"steam_user_owns_dlc", 1, F_SteamUserOwnsDlc},
    {"steam_user_installed_dlc", 1, F_SteamUserInstalledDlc},
    {"steam_set_achievement", 1, F_SteamSetAchievement},
    {"steam_get_achievement", 1, F_SteamGetAchievement},
    {"steam_clear_achievement", 1, F_SteamClearAchievement},
    {"steam_set_stat_int", 2, F_SteamSetStatInt},
    {"steam_set_stat_float", 2, F_SteamSetStatFloat},
    {"steam_set_stat_avg_rate", 3, F_SteamSetStatAvgRate},
    {"steam_get_stat_int", 1, F_SteamGetStatInt},
    {"steam_get_stat_float", 1, F_SteamGetStatFloat},
    {"steam_get_stat_avg_rate", 1, F_SteamGetStatAvgRate},
    {"steam_reset_all_stats", 0, F_SteamResetAllStats},
    {"steam_reset_all_stats_achievements", 0, F_SteamResetAllStatsAchievements},
    {"steam_stats_ready", 0, F_SteamStatsReady},
    {"steam_create_leaderboard", 3, F_SteamCreateLeaderboard},
    {"steam_upload_score", 2, F_SteamUploadScore},
    {"steam_download_scores_around_user", 3, F_SteamDownloadScoresAroundUser},
    {"steam_download_scores", 3, F_SteamDownloadScores},
    {"steam_download_friends_scores", 1, F_SteamDownloadFriendsScores},
};

} // namespace

// Starts the Steam layer first: registration runs right after the header, whose application id it reads.
void InitSteamFunctions() {
    // The outcome is not tested here. The built-ins are registered either way, and each call asks
    // again whether Steam is running.
    Steam_Init();
    // The table is a template argument, which is why it is a constexpr array at namespace scope. A
    // new built-in needs a row whose count agrees with its list of kinds, as
    // steam_set_stat_avg_rate has 3 for one text and two reals.
    RegisterFamily<kSteamFunctions>();
}

#undef STEAM_QUERY
#undef STEAM_NAMED
