// Steam overlay, cloud files, workshop, screenshots, statistics, achievements and leaderboards.
#include "bindings/family.h"
#include "bindings/registry.h"

namespace {

constexpr BuiltinEntry kFunctions[] = {
    {"steam_activate_overlay", 1},
    {"steam_is_overlay_enabled", 0},
    {"steam_is_overlay_activated", 0},
    {"steam_get_persona_name", 0},
    {"steam_initialised", 0},
    {"steam_is_cloud_enabled_for_app", 0},
    {"steam_is_cloud_enabled_for_account", 0},
    {"steam_file_persisted", 1},
    {"steam_get_quota_total", 0},
    {"steam_get_quota_free", 0},
    {"steam_file_write", 3},
    {"steam_file_write_file", 2},
    {"steam_file_read", 1},
    {"steam_file_delete", 1},
    {"steam_file_exists", 1},
    {"steam_file_size", 1},
    {"steam_file_share", 1},
    {"steam_publish_workshop_file", 4},
    {"steam_is_screenshot_requested", 0},
    {"steam_send_screenshot", 3},
    {"steam_is_user_logged_on", 0},
    {"steam_get_user_steam_id", 0},
    {"steam_user_owns_dlc", 1},
    {"steam_user_installed_dlc", 1},
    {"steam_set_achievement", 1},
    {"steam_get_achievement", 1},
    {"steam_clear_achievement", 1},
    {"steam_set_stat_int", 2},
    {"steam_set_stat_float", 2},
    {"steam_set_stat_avg_rate", 3},
    {"steam_get_stat_int", 1},
    {"steam_get_stat_float", 1},
    {"steam_get_stat_avg_rate", 1},
    {"steam_reset_all_stats", 0},
    {"steam_reset_all_stats_achievements", 0},
    {"steam_stats_ready", 0},
    {"steam_create_leaderboard", 3},
    {"steam_upload_score", 2},
    {"steam_download_scores_around_user", 3},
    {"steam_download_scores", 3},
    {"steam_download_friends_scores", 1},
};

} // namespace

void InitSteamFunctions() { RegisterFamily<kFunctions>(); }
