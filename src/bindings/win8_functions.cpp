// Windows 8 live tiles, charms and licensing.
#include "bindings/family.h"
#include "bindings/registry.h"
#include "foundation/console.h"

namespace {

// The one routine behind every name: this platform has none of these services. Not an error, so games
// written for that store run on.
void F_Win8LivetileTileNotification(VMValue& result, CInstance*, CInstance*, int, VMValue*) {
    // The arguments are unnamed because nothing reads them. The result is set to a real 0, so a
    // script that calls win8_device_touchscreen_available gets a plain number it can test, and the
    // 0 reads as "no".
    result = MakeReal(0.0);
    // The text goes to the console and not into the result, so a script cannot see it. A game that
    // calls one of these names every step prints the line every step.
    g_MainConsole->Output("Windows8 functionality not supported\n");
}

// The rows differ in name and number but share one routine, so giving a name behaviour of its own
// means changing the last field of its row. The array has to stay at namespace scope:
// InitWin8Functions passes it as a template argument, which needs an object with static storage.
constexpr BuiltinEntry kWin8Functions[] = {
    {"win8_livetile_tile_notification", 4, F_Win8LivetileTileNotification},
    {"win8_livetile_tile_clear", 0, F_Win8LivetileTileNotification},
    {"win8_livetile_badge_notification", 1, F_Win8LivetileTileNotification},
    {"win8_livetile_badge_clear", 0, F_Win8LivetileTileNotification},
    {"win8_livetile_queue_enable", 1, F_Win8LivetileTileNotification},
    {"win8_appbar_enable", 1, F_Win8LivetileTileNotification},
    {"win8_appbar_add_element", 6, F_Win8LivetileTileNotification},
    {"win8_appbar_remove_element", 1, F_Win8LivetileTileNotification},
    {"win8_share_image", 3, F_Win8LivetileTileNotification},
    {"win8_share_screenshot", 2, F_Win8LivetileTileNotification},
    {"win8_share_file", 3, F_Win8LivetileTileNotification},
    {"win8_share_url", 3, F_Win8LivetileTileNotification},
    {"win8_share_text", 3, F_Win8LivetileTileNotification},
    {"win8_settingscharm_add_entry", 2, F_Win8LivetileTileNotification},
    {"win8_settingscharm_add_html_entry", 3, F_Win8LivetileTileNotification},
    {"win8_settingscharm_add_xaml_entry", 4, F_Win8LivetileTileNotification},
    {"win8_settingscharm_set_xaml_property", 4, F_Win8LivetileTileNotification},
    {"win8_settingscharm_get_xaml_property", 3, F_Win8LivetileTileNotification},
    {"win8_settingscharm_remove_entry", 1, F_Win8LivetileTileNotification},
    {"win8_search_enable", 1, F_Win8LivetileTileNotification},
    {"win8_search_disable", 0, F_Win8LivetileTileNotification},
    {"win8_search_add_suggestions", 1, F_Win8LivetileTileNotification},
    {"win8_device_touchscreen_available", 0, F_Win8LivetileTileNotification},
    {"win8_secondarytile_pin", 8, F_Win8LivetileTileNotification},
    {"win8_secondarytile_delete", 1, F_Win8LivetileTileNotification},
    {"win8_secondarytile_badge_notification", 2, F_Win8LivetileTileNotification},
    {"win8_livetile_notification_begin", 1, F_Win8LivetileTileNotification},
    {"win8_livetile_notification_secondary_begin", 2, F_Win8LivetileTileNotification},
    {"win8_livetile_notification_expiry", 1, F_Win8LivetileTileNotification},
    {"win8_livetile_notification_tag", 1, F_Win8LivetileTileNotification},
    {"win8_livetile_notification_text_add", 1, F_Win8LivetileTileNotification},
    {"win8_livetile_notification_image_add", 1, F_Win8LivetileTileNotification},
    {"win8_livetile_notification_end", 0, F_Win8LivetileTileNotification},
};

} // namespace

// The table and the routine have internal linkage, so this call is how the names leave the file.
// Until it runs, nothing here has been handed to the registry.
void InitWin8Functions() { RegisterFamily<kWin8Functions>(); }
