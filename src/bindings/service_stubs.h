// Routines of the platform-service members whose services this platform does not have, and of
// opening web pages (rows of the platform-service family; older names share them).
#pragma once

#include "bindings/builtin_args.h"

void ReportServiceCount();
// Hands a web or mail address (http, https, mailto) to the desktop's opener; false for any other text
// and when the opener did not start.
bool Url_Open(const char* url);
// Members whose only check is their argument count; the result is 0.
template <int N> QV_BUILTIN(F_CountOnly) {
    if (argc != N) ReportServiceCount();
}

QV_BUILTIN(F_AchievementAvailable);
QV_BUILTIN(F_AchievementPost);
QV_BUILTIN(F_AchievementEvent);
QV_BUILTIN(F_AchievementMapLeaderboard);
QV_BUILTIN(F_OpenFeintAcceptChallenge);
QV_BUILTIN(F_CloudFileSave);
QV_BUILTIN(F_CloudStringSave);
QV_BUILTIN(F_CloudSynchronise);
QV_BUILTIN(F_UrlOpen);
QV_BUILTIN(F_UrlOpenExt);
QV_BUILTIN(F_UrlGetDomain);
QV_BUILTIN(F_NuboEnableAds);
QV_BUILTIN(F_AdsEnable);
QV_BUILTIN(F_AdsDisable);
QV_BUILTIN(F_AdsMove);
QV_BUILTIN(F_AdsGetDisplaySize);
QV_BUILTIN(F_LeaveRating);
QV_BUILTIN(F_FacebookStatus);
QV_BUILTIN(F_FacebookEmptyText);
QV_BUILTIN(F_FacebookRequestPermissions);
QV_BUILTIN(F_NoPicture);
QV_BUILTIN(F_AnalyticsEvent);
QV_BUILTIN(F_AnalyticsEventExt);
void WinphoneTile(int argc, const VMValue* args, int kind, const char* signature);
template <const char* Signature, int Kind> QV_BUILTIN(F_WinphoneTile) {
    WinphoneTile(argc, args, Kind, Signature);
}
QV_BUILTIN(F_WinphoneTileWideContent);
QV_BUILTIN(F_WinphoneTileCycleImages);
QV_BUILTIN(F_ImmersionPlayEffect);
QV_BUILTIN(F_MinusOne);
QV_BUILTIN(F_PlayerRun);
QV_BUILTIN(F_PlayerRestarted);
QV_BUILTIN(F_PlayerLaunchArgs);
