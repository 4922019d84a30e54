// Platform services: virtual keys, achievements, cloud, URLs, ads, social, device queries, GUI size, digests
// and the player switch.
#include "bindings/achievement_cache.h"
#include "bindings/builtin_args.h"
#include "bindings/device_routines.h"
#include "bindings/digest_routines.h"
#include "bindings/family.h"
#include "bindings/registry.h"
#include "bindings/service_stubs.h"
#include "runtime/virtual_buttons.h"
#include "script/error.h"

namespace {

// Virtual keys: every argument a real, checked before the table is touched.
bool VirtualKeyArgs(int argc, const VMValue* args, int needed, const char* typeMessage) {
    // The count must match exactly: for a function that needs five, both four and six are refused.
    // It is tested first so that the loop below looks at just the arguments the caller is going to
    // read.
    if (argc != needed) {
        ShowError("Illegal argument count", false);
        return false;
    }
    // Stops at the first argument of another kind, so a call with several wrong ones shows a
    // single error.
    for (int i = 0; i < argc; ++i) {
        // Only VALUE_REAL passes. This is stricter than a test that merely keeps strings out: a
        // pointer, for one, is refused as well.
        if (VMValue_Kind(args[i]) != VALUE_REAL) {
            // The text comes from the caller because the two kinds of caller word it differently:
            // "Illegal argument type" when adding a key, "Illegal argument" for the functions that
            // take a handle.
            ShowError(typeMessage, false);
            return false;
        }
    }
    // From here the caller may read arguments 0 to needed - 1 as numbers with no further checks.
    return true;
}

// Returns to the script the number that VirtualButton_Add gives, the handle by which the key is
// later shown, hidden or deleted. After a refused call no result is set and no key is added.
QV_BUILTIN(F_VirtualKeyAdd) {
    if (!VirtualKeyArgs(argc, args, 5, "Illegal argument type")) return;
    // All five arguments are passed on as integers and in script order, so a fraction in a
    // position or size is lost before the table sees it.
    ReturnReal(result, VirtualButton_Add(ArgTrunc(argc, args, 0), ArgTrunc(argc, args, 1), ArgTrunc(argc, args, 2),
                                         ArgTrunc(argc, args, 3), ArgTrunc(argc, args, 4)));
}

// One body for delete, show and hide, which differ only in the table function they call. That
// function is a template argument, so each version is an ordinary function with the built-in
// signature and fits into the table below without any wrapper or stored state.
template <bool (*Apply)(int)> QV_BUILTIN(F_VirtualKeyHandle) {
    // The argument check comes before Apply, so a call with a wrong count or kind cannot change a
    // key.
    if (!VirtualKeyArgs(argc, args, 1, "Illegal argument")) return;
    // Apply answers false for a handle it does not accept, and that is the only failure shown
    // here. No result is set in either case, so a script learns of a bad handle through the error
    // and not through a return value.
    if (!Apply(ArgTrunc(argc, args, 0))) ShowError("Illegal virtual key handle", false);
}
// Gives the template versions plain names for the table. They are constexpr because the table that
// uses them is constexpr too. A further operation on a handle needs only a bool function taking an
// int and one more line like these.
constexpr BuiltinFn F_VirtualKeyDelete = F_VirtualKeyHandle<VirtualButton_Delete>;
constexpr BuiltinFn F_VirtualKeyShow = F_VirtualKeyHandle<VirtualButton_Show>;
constexpr BuiltinFn F_VirtualKeyHide = F_VirtualKeyHandle<VirtualButton_Hide>;

// The signature texts the live-tile members log on a wrong call.
constexpr char kTileTitle[] = "winphone_tile_title( title )\n";
// These are named arrays because they serve as template arguments of F_WinphoneTile, and a string
// literal cannot be used there directly. The line break at the end belongs to each text.
constexpr char kTileBackTitle[] = "winphone_tile_back_title( title )\n";
// This text and the colour one are paired with VALUE_REAL in the table; the other texts here go
// with VALUE_STRING. The kind stands in the table entry and not in the text, so a new member needs
// both to agree.
constexpr char kTileCount[] = "winphone_tile_count( count )\n";
constexpr char kTileBackContent[] = "winphone_tile_back_content( content )\n";
constexpr char kTileBackContentWide[] = "winphone_tile_back_content_wide( content )\n";
// Shared by the two spellings of the script function, so a wrong call through
// winphone_tile_background_colour is also answered with the "color" spelling.
constexpr char kTileColour[] = "winphone_tile_background_color( color )\n";
constexpr char kTileFrontImage[] = "winphone_tile_front_image( filename )\n";
constexpr char kTileFrontImageSmall[] = "winphone_tile_front_image_small( filename )\n";
constexpr char kTileFrontImageWide[] = "winphone_tile_front_image_wide( filename )\n";
constexpr char kTileBackImage[] = "winphone_tile_back_image( filename )\n";
constexpr char kTileBackImageWide[] = "winphone_tile_back_image_wide( filename )\n";
constexpr char kTileIconImage[] = "winphone_tile_icon_image( filename )\n";
constexpr char kTileSmallIconImage[] = "winphone_tile_small_icon_image( filename )\n";
// The wide content and cycle images members have no text in this list, because they are served by
// functions of their own and not by F_WinphoneTile.
constexpr char kTileSmallBackgroundImage[] = "winphone_tile_small_background_image( filename )\n";

// Many functions are listed under two names, one with the Nubo_ prefix and one without, so
// changing a shared function changes both. In F_CountOnly<n> the n repeats the argument count of
// its row and has to follow it. Some functions serve names with different counts, such as
// F_UrlOpenExt with 2 and 3 or F_AdsDisable with 0 and 1, and so must not rely on one fixed count.
// A count of -1 marks the rows whose number of arguments is not fixed.
constexpr BuiltinEntry kNuboFunctions[] = {
    {"Nubo_AddVirtualKey", 5, F_VirtualKeyAdd},
    {"Nubo_DeleteVirtualKey", 1, F_VirtualKeyDelete},
    {"Nubo_ShowVirtualKey", 1, F_VirtualKeyShow},
    {"Nubo_HideVirtualKey", 1, F_VirtualKeyHide},
    {"virtual_key_add", 5, F_VirtualKeyAdd},
    {"virtual_key_delete", 1, F_VirtualKeyDelete},
    {"virtual_key_show", 1, F_VirtualKeyShow},
    {"virtual_key_hide", 1, F_VirtualKeyHide},
    {"Nubo_LoginAchievements", 0, F_CountOnly<0>},
    {"Nubo_LogoutAchievements", 0, F_CountOnly<0>},
    {"Nubo_PostAchievement", 2, F_AchievementPost},
    {"Nubo_PostScore", 2, F_AchievementPost},
    {"Nubo_AchievementsAvailable", 0, F_AchievementAvailable},
    {"achievement_available", 0, F_AchievementAvailable},
    {"achievement_post_score", 2, F_AchievementPost},
    {"achievement_post", 2, F_AchievementPost},
    {"achievement_increment", 2, F_AchievementPost},
    {"achievement_event", 1, F_AchievementEvent},
    {"achievement_login", 0, F_CountOnly<0>},
    {"achievement_logout", 0, F_CountOnly<0>},
    {"achievement_reset", 0, F_Zero},
    {"achievement_show_achievements", 0, F_Zero},
    {"achievement_show", 2, F_Zero},
    {"achievement_show_leaderboards", 0, F_Zero},
    {"achievement_load_friends", 0, F_Zero},
    {"achievement_load_leaderboard", 4, F_Zero},
    {"achievement_get_pic", 1, F_Zero},
    {"achievement_get_info", 1, F_Zero},
    {"achievement_load_progress", 0, F_Zero},
    {"achievement_send_challenge", 5, F_Zero},
    {"achievement_get_challenges", 0, F_Zero},
    {"achievement_show_challenge_notifications", 3, F_Zero},
    {"cloud_file_save", 2, F_CloudFileSave},
    {"cloud_string_save", 2, F_CloudStringSave},
    {"cloud_synchronise", 0, F_CloudSynchronise},
    {"Nubo_OpenURL", 1, F_UrlOpen},
    {"Nubo_OpenURL_ext", 2, F_UrlOpenExt},
    {"Nubo_OpenURL_full", 3, F_UrlOpenExt},
    {"url_open", 1, F_UrlOpen},
    {"url_open_ext", 2, F_UrlOpenExt},
    {"url_open_full", 3, F_UrlOpenExt},
    {"url_get_domain", 1, F_UrlGetDomain},
    {"Nubo_EnableAds", 5, F_NuboEnableAds},
    {"Nubo_DisableAds", 0, F_AdsDisable},
    {"Nubo_LeaveRating", 4, F_LeaveRating},
    {"ads_enable", 3, F_AdsEnable},
    {"ads_disable", 1, F_AdsDisable},
    {"ads_event", 1, F_CountOnly<1>},
    {"ads_event_preload", 1, F_CountOnly<1>},
    {"ads_get_display_width", 1, F_AdsGetDisplaySize},
    {"ads_get_display_height", 1, F_AdsGetDisplaySize},
    {"ads_move", 3, F_AdsMove},
    {"ads_interstitial_available", 0, F_Zero},
    {"ads_interstitial_display", 0, F_Zero},
    {"ads_engagement_available", 1, F_Zero},
    {"ads_engagement_launch", 1, F_Zero},
    {"ads_engagement_active", 1, F_Zero},
    {"ads_setup", 2, F_Zero},
    {"ads_set_reward_callback", 1, F_Zero},
    {"playhaven_add_notification_badge", 5, F_Zero},
    {"playhaven_hide_notification_badge", 0, F_Zero},
    {"playhaven_update_notification_badge", 0, F_Zero},
    {"playhaven_position_notification_badge", 4, F_Zero},
    {"pocketchange_display_reward", 0, F_Zero},
    {"pocketchange_display_shop", 0, F_Zero},
    {"clickable_add", 6, F_Zero},
    {"clickable_add_ext", 8, F_Zero},
    {"clickable_change", 4, F_Zero},
    {"clickable_change_ext", 5, F_Zero},
    {"clickable_delete", 1, F_Zero},
    {"clickable_exists", 1, F_Zero},
    {"clickable_set_style", 2, F_Zero},
    {"shop_leave_rating", 4, F_LeaveRating},
    {"Nubo_GetTimer", 0, F_GetTimer},
    {"Nubo_GetPlatform", 0, F_ZeroChecked},
    {"Nubo_GetDevice", 0, F_NuboGetDevice},
    {"Nubo_GetCPUDetails", 0, F_ZeroChecked},
    {"Nubo_GetConfig", 0, F_OsGetConfig},
    {"get_timer", 0, F_GetTimer},
    {"os_get_config", 0, F_OsGetConfig},
    {"os_get_info", 0, F_OsGetInfo},
    {"os_get_language", 0, F_OsGetLanguage},
    {"os_get_region", 0, F_OsGetRegion},
    {"code_is_compiled", 0, F_ZeroChecked},
    {"display_get_dpi_x", 0, F_DisplayGetDpi},
    {"display_get_dpi_y", 0, F_DisplayGetDpi},
    {"display_set_gui_size", 2, F_DisplaySetGuiSize},
    {"display_get_gui_width", 0, F_DisplayGetGuiWidth},
    {"display_get_gui_height", 0, F_DisplayGetGuiHeight},
    {"display_set_gui_maximise", 2, F_DisplaySetGuiMaximise},
    {"device_mouse_x_to_gui", 1, F_DeviceMouseXToGui},
    {"device_mouse_y_to_gui", 1, F_DeviceMouseYToGui},
    {"Nubo_SelectPicture", 0, F_NoPicture},
    {"Nubo_GetPictureSprite", 0, F_NoPicture},
    {"device_ios_get_imagename", 0, F_NoPicture},
    {"device_ios_get_image", 0, F_NoPicture},
    {"Nubo_OF_StartDashboard", 0, F_CountOnly<0>},
    {"Nubo_OF_AddAchievement", 2, F_CountOnly<2>},
    {"Nubo_OF_AddLeaderboard", 3, F_AchievementMapLeaderboard},
    {"Nubo_OF_SendChallenge", 3, F_CountOnly<3>},
    {"Nubo_OF_SendInvite", 1, F_CountOnly<1>},
    {"Nubo_OF_SendSocial", 3, F_CountOnly<3>},
    {"Nubo_OF_SetURL", 1, F_CountOnly<1>},
    {"Nubo_OF_AcceptChallenge", 0, F_OpenFeintAcceptChallenge},
    {"Nubo_OF_IsOnline", 0, F_CountOnly<0>},
    {"Nubo_OF_SendChallengeResult", 2, F_CountOnly<2>},
    {"openfeint_start", 0, F_CountOnly<0>},
    {"achievement_map_achievement", 2, F_CountOnly<2>},
    {"achievement_map_leaderboard", 3, F_AchievementMapLeaderboard},
    {"openfeint_send_challenge", 3, F_CountOnly<3>},
    {"openfeint_send_invite", 1, F_CountOnly<1>},
    {"openfeint_send_social", 3, F_CountOnly<3>},
    {"openfeint_set_url", 1, F_CountOnly<1>},
    {"openfeint_accept_challenge", 0, F_OpenFeintAcceptChallenge},
    {"achievement_login_status", 0, F_CountOnly<0>},
    {"openfeint_send_result", 2, F_CountOnly<2>},
    {"Nubo_MouseCheckButton", 2, F_DeviceMouseCheckButton},
    {"Nubo_MouseCheckButtonPressed", 2, F_DeviceMouseCheckButtonPressed},
    {"Nubo_MouseCheckButtonReleased", 2, F_DeviceMouseCheckButtonReleased},
    {"Nubo_MouseX", 1, F_DeviceMouseX},
    {"Nubo_MouseY", 1, F_DeviceMouseY},
    {"Nubo_MouseXRaw", 1, F_DeviceMouseRawX},
    {"Nubo_MouseYRaw", 1, F_DeviceMouseRawY},
    {"Nubo_GetTiltX", 0, F_ZeroChecked},
    {"Nubo_GetTiltY", 0, F_ZeroChecked},
    {"Nubo_GetTiltZ", 0, F_ZeroChecked},
    {"Nubo_IsKeypadOpen", 0, F_Zero},
    {"device_mouse_check_button", 2, F_DeviceMouseCheckButton},
    {"device_mouse_check_button_pressed", 2, F_DeviceMouseCheckButtonPressed},
    {"device_mouse_check_button_released", 2, F_DeviceMouseCheckButtonReleased},
    {"device_mouse_x", 1, F_DeviceMouseX},
    {"device_mouse_y", 1, F_DeviceMouseY},
    {"device_mouse_raw_x", 1, F_DeviceMouseRawX},
    {"device_mouse_raw_y", 1, F_DeviceMouseRawY},
    {"device_mouse_x_to_gui", 1, F_DeviceMouseXToGui},
    {"device_mouse_y_to_gui", 1, F_DeviceMouseYToGui},
    {"device_get_tilt_x", 0, F_ZeroChecked},
    {"device_get_tilt_y", 0, F_ZeroChecked},
    {"device_get_tilt_z", 0, F_ZeroChecked},
    {"device_is_keypad_open", 0, F_Zero},
    {"facebook_init", 0, F_Zero},
    {"facebook_login", 2, F_CountOnly<2>},
    {"facebook_status", 0, F_FacebookStatus},
    {"facebook_graph_request", 4, F_CountOnly<4>},
    {"facebook_dialog", 3, F_CountOnly<3>},
    {"facebook_logout", 0, F_CountOnly<0>},
    {"facebook_user_id", 0, F_FacebookEmptyText},
    {"facebook_accesstoken", 0, F_FacebookEmptyText},
    {"facebook_launch_offerwall", 1, F_Zero},
    {"facebook_post_message", 7, F_CountOnly<7>},
    {"facebook_send_invite", 5, F_CountOnly<5>},
    {"facebook_check_permission", 1, F_CountOnly<1>},
    {"facebook_request_read_permissions", 1, F_FacebookRequestPermissions},
    {"facebook_request_publish_permissions", 1, F_FacebookRequestPermissions},
    {"Nubo_OSPauseEvent", 0, F_OsIsPaused},
    {"os_is_paused", 0, F_OsIsPaused},
    {"window_has_focus", 0, F_WindowHasFocus},
    {"base64_encode", 1, F_Base64Encode},
    {"base64_decode", 1, F_Base64Decode},
    {"md5_string_unicode", 1, F_Md5StringUnicode},
    {"md5_string_utf8", 1, F_Md5StringUtf8},
    {"md5_file", 1, F_Md5File},
    {"sha1_string_unicode", 1, F_Sha1StringUnicode},
    {"sha1_string_utf8", 1, F_Sha1StringUtf8},
    {"sha1_file", 1, F_Sha1File},
    {"os_is_network_connected", 0, F_OsIsNetworkConnected},
    {"os_powersave_enable", 1, F_OsPowerSaveEnable},
    {"os_lock_orientation", 1, F_OsLockOrientation},
    {"analytics_event", 1, F_AnalyticsEvent},
    {"analytics_event_ext", -1, F_AnalyticsEventExt},
    {"winphone_tile_title", 1, F_WinphoneTile<kTileTitle, VALUE_STRING>},
    {"winphone_tile_count", 1, F_WinphoneTile<kTileCount, VALUE_REAL>},
    {"winphone_tile_back_title", 1, F_WinphoneTile<kTileBackTitle, VALUE_STRING>},
    {"winphone_tile_back_content", 1, F_WinphoneTile<kTileBackContent, VALUE_STRING>},
    {"winphone_tile_back_content_wide", 1, F_WinphoneTile<kTileBackContentWide, VALUE_STRING>},
    {"winphone_tile_front_image", 1, F_WinphoneTile<kTileFrontImage, VALUE_STRING>},
    {"winphone_tile_front_image_small", 1, F_WinphoneTile<kTileFrontImageSmall, VALUE_STRING>},
    {"winphone_tile_front_image_wide", 1, F_WinphoneTile<kTileFrontImageWide, VALUE_STRING>},
    {"winphone_tile_back_image", 1, F_WinphoneTile<kTileBackImage, VALUE_STRING>},
    {"winphone_tile_back_image_wide", 1, F_WinphoneTile<kTileBackImageWide, VALUE_STRING>},
    {"winphone_tile_background_color", 1, F_WinphoneTile<kTileColour, VALUE_REAL>},
    {"winphone_tile_background_colour", 1, F_WinphoneTile<kTileColour, VALUE_REAL>},
    {"winphone_tile_icon_image", 1, F_WinphoneTile<kTileIconImage, VALUE_STRING>},
    {"winphone_tile_small_icon_image", 1, F_WinphoneTile<kTileSmallIconImage, VALUE_STRING>},
    {"winphone_tile_wide_content", 2, F_WinphoneTileWideContent},
    {"winphone_tile_cycle_images", -1, F_WinphoneTileCycleImages},
    {"winphone_tile_small_background_image", 1, F_WinphoneTile<kTileSmallBackgroundImage, VALUE_STRING>},
    {"immersion_play_effect", 1, F_ImmersionPlayEffect},
    {"immersion_stop", 0, F_Zero},
    {"qvl_release_mode", 1, F_ReleaseMode},
    {"application_surface_draw_enable", 1, F_ApplicationSurfaceDrawEnable},
    {"application_get_position", 0, F_ApplicationGetPosition},
    {"application_surface_enable", 1, F_ApplicationSurfaceEnable},
    {"application_surface_is_enabled", 0, F_ApplicationSurfaceIsEnabled},
    {"player_run", 4, F_PlayerRun},
    {"player_restarted", 0, F_PlayerRestarted},
    {"player_launch_args", 0, F_PlayerLaunchArgs},
    {"extension_stubfunc_real", 0, F_Zero},
    {"extension_stubfunc_string", 0, F_EmptyText},
    {"ps4_share_screenshot_enable", 1, F_MinusOne},
    {"ps4_share_video_enable", 1, F_MinusOne},
};

} // namespace

// Prepares the achievement cache before the functions that post to it are registered, so that no
// script name of this table is available while the cache is still being set up.
void InitNuboFunctions() {
    // Emptied before the load, so that entries left from an earlier run do not mix with the ones
    // loaded next. In the other order the loaded entries would be thrown away.
    AchievementCache_Reset();
    AchievementCache_Load();
    // The in-app purchase functions have a set-up of their own, run here so that a caller needs
    // just this one call for both groups.
    InitIAPFunctions();
    // Comes after the reset and the load, so this is the last setting of the switch made during
    // set-up. The stored entries are still loaded even though the service is off.
    AchievementCache_SetEnabled(false); // this platform has no achievement service
    // As the table is a template argument, it has to stay a constexpr array with static storage; a
    // table built at run time could not be passed this way.
    RegisterFamily<kNuboFunctions>();
}
