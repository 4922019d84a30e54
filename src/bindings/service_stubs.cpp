// The platform-service members that reach services this platform does not have (achievements, cloud,
// advertising, social, analytics, live tiles, haptics, sharing): they keep their argument checks and
// fixed answers so that games written for those platforms run unchanged. Also opening web pages.
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bindings/achievement_cache.h"
#include "bindings/check_args.h"
#include "bindings/service_stubs.h"
#include "data/async_requests.h"
#include "foundation/console.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "platform/os_shell.h"
#include "script/error.h"

namespace {

bool Is(const VMValue& v, int kind) { return VMValue_Kind(v) == kind; }

// Every argument of the given kind, else "Illegal argument type".
bool AllAre(int argc, const VMValue* args, int kind) {
    for (int i = 0; i < argc; ++i)
        if (!Is(args[i], kind)) {
            ReportRuntimeError("Illegal argument type", false);
            return false;
        }
    return true;
}

bool CountAndKinds(int argc, const VMValue* args, int wanted, int kind) {
    return CheckArgCount(argc, wanted) && AllAre(argc, args, kind);
}

bool SlotOk(double slot) {
    int s = Value_TruncInt32(slot);
    if (s >= 0 && s <= 4) return true;
    ReportRuntimeError("Illegal advertising slot number", false);
    return false;
}

bool StartsWith(const char* text, const char* prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

void OpenUrl(VMValue& result, int argc, VMValue* args) {
    ReturnReal(result, 0);
    if (!CountAndKinds(argc, args, 1, VALUE_STRING)) return;
    Url_Open(args[0].str ? args[0].str : "");
}

} // namespace

bool Url_Open(const char* url) {
    // Only web and mail addresses go to the desktop's opener: a path or another scheme (perhaps from
    // a server's reply) would open or run a local file.
    if (!url || (!StartsWith(url, "http://") && !StartsWith(url, "https://") && !StartsWith(url, "mailto:")))
        return false;
    char cwd[4096];
    return Shell_Execute(url, "", getcwd(cwd, sizeof cwd) ? cwd : nullptr);
}

// Achievements.
QV_BUILTIN(F_AchievementAvailable) {
    if (CheckArgCount(argc, 0)) ReturnReal(result, AchievementCache_IsEnabled() ? 1 : 0);
}
// post, increment and post_score: the platform's service gets them only while it is enabled, and
// this platform has none.
QV_BUILTIN(F_AchievementPost) {
    if (!CheckArgCount(argc, 2)) return;
    if (!Is(args[0], VALUE_STRING) || !Is(args[1], VALUE_REAL)) ReportRuntimeError("Illegal argument type", false);
}
QV_BUILTIN(F_AchievementEvent) { g_SecondConsole->Output("Calling F_Nubo_AchievementEvent\n"); }
QV_BUILTIN(F_AchievementMapLeaderboard) {
    if (argc != 2 && argc != 3) ReportRuntimeError("Illegal argument count", false);
}
QV_BUILTIN(F_OpenFeintAcceptChallenge) {
    if (CheckArgCount(argc, 0)) ReturnText(result, "");
}

// Cloud saves: the id the next request would take; no request is made, so no event follows.
QV_BUILTIN(F_CloudFileSave) {
    if (!CountAndKinds(argc, args, 2, VALUE_STRING)) return;
    const char* name = args[0].str ? args[0].str : "";
    int size = 0;
    void* data = LoadSave_ReadSaveFile(name, &size);
    if (!data) data = LoadSave_ReadBundleFile(name, &size);
    if (!data) {
        g_MainConsole->Output("ERROR!!! :: Failed to open file: %s\n", name);
        return;
    }
    MemoryManager::Free(data);
    ReturnReal(result, AsyncRequests_NextId());
}
QV_BUILTIN(F_CloudStringSave) {
    if (CountAndKinds(argc, args, 2, VALUE_STRING)) ReturnReal(result, AsyncRequests_NextId());
}
QV_BUILTIN(F_CloudSynchronise) { ReturnReal(result, AsyncRequests_NextId()); }

// Web pages: the longer forms use only the address.
QV_BUILTIN(F_UrlOpen) { OpenUrl(result, argc, args); }
QV_BUILTIN(F_UrlOpenExt) { OpenUrl(result, argc > 0 ? 1 : 0, args); }
QV_BUILTIN(F_UrlGetDomain) { ReturnText(result, "localhost"); }

// Advertising.
QV_BUILTIN(F_NuboEnableAds) { CountAndKinds(argc, args, 5, VALUE_REAL); }
QV_BUILTIN(F_AdsEnable) { CountAndKinds(argc, args, 3, VALUE_REAL); }
QV_BUILTIN(F_AdsDisable) {
    if (CountAndKinds(argc, args, 1, VALUE_REAL)) SlotOk(args[0].val);
}
QV_BUILTIN(F_AdsMove) {
    if (CountAndKinds(argc, args, 3, VALUE_REAL)) SlotOk(args[2].val);
}
QV_BUILTIN(F_AdsGetDisplaySize) {
    if (CountAndKinds(argc, args, 1, VALUE_REAL)) SlotOk(args[0].val);
}
QV_BUILTIN(F_LeaveRating) { CountAndKinds(argc, args, 4, VALUE_STRING); }

// Social network.
QV_BUILTIN(F_FacebookStatus) { ReturnText(result, "IDLE"); }
QV_BUILTIN(F_FacebookEmptyText) {
    if (CheckArgCount(argc, 0)) ReturnText(result, "");
}
QV_BUILTIN(F_FacebookRequestPermissions) {
    if (CheckArgCount(argc, 1)) ReturnReal(result, -1);
}
QV_BUILTIN(F_NoPicture) {
    if (CheckArgCount(argc, 0)) ReturnReal(result, -1);
}

// Analytics.
QV_BUILTIN(F_AnalyticsEvent) { ReturnText(result, ""); }
QV_BUILTIN(F_AnalyticsEventExt) {
    ReturnText(result, "");
    if (argc < 1 || !Is(args[0], VALUE_STRING)) return;
    // Pairs after the name; an unpaired last argument is not read.
    for (int i = 1; i + 1 < argc; i += 2)
        if (argc >= 3 && (!Is(args[i], VALUE_STRING) || !Is(args[i + 1], VALUE_REAL))) {
            ShowError("malformed analytics parameter must be string, number pair", false);
            return;
        }
}

// Live tiles: one console line either way, and a report for the two with stricter calls.
void WinphoneTile(int argc, const VMValue* args, int kind, const char* signature) {
    if (argc == 1 && Is(args[0], kind))
        g_MainConsole->Output("Windows Phone functionality not supported on this platform\n");
    else
        g_MainConsole->Output("incorrect arguments to %s", signature);
}
QV_BUILTIN(F_WinphoneTileWideContent) {
    if (argc == 2 && (Is(args[0], VALUE_STRING) || Is(args[1], VALUE_REAL))) {
        g_MainConsole->Output("Windows Phone functionality not supported on this platform\n");
        return;
    }
    g_MainConsole->Output("incorrect arguments to winphone_tile_wide_content( content, index )\n");
    ReportRuntimeError(argc == 2 ? "Illegal argument type" : "Illegal argument count", false);
}
QV_BUILTIN(F_WinphoneTileCycleImages) {
    if (argc >= 1 && argc <= 9 && Is(args[0], VALUE_STRING)) {
        g_MainConsole->Output("Windows Phone functionality not supported on this platform\n");
        return;
    }
    g_MainConsole->Output(
        "incorrect arguments to winphone_tile_cycle_images( filename1, filename2, ... up to filename9 )\n");
    ReportRuntimeError("Illegal argument count", false);
}

// Haptics and console sharing.
QV_BUILTIN(F_ImmersionPlayEffect) {
    if (argc < 1) ShowError("Too few arguments to immersion_play()", false);
}
QV_BUILTIN(F_MinusOne) { ReturnReal(result, -1); }

void ReportServiceCount() { ReportRuntimeError("Illegal argument count", false); }
