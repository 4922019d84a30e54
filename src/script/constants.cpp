/*
 * Builds the script language's constant table and answers name lookups from it. Built-in and
 * platform names go in as plain numbers, while the game's own constants arrive as texts that are
 * stored first and later compiled, run and added one by one. AddConstant is the one way into the
 * table, and it keeps two name indexes in step: one for exact spelling, one for lower case.
 * Positions in those indexes are positions in the table, so the table and both indexes are emptied
 * together. Steam mode has to be set before the built-ins are registered, and the instance factory
 * before game constants are prepared, or their texts come out as 0.
 */
#include "script/constants.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/command_line.h"
#include "foundation/common.h"
#include "foundation/memory.h"
#include "foundation/name_index.h"
#include "platform/leak_report.h"
#include "script/code.h"
#include "script/error.h"

namespace {

// Two parallel arrays: position i in names and in values is the same constant. Entries are
// appended and not removed one at a time, so a position stays good until Code_Constant_Free,
// though the arrays themselves can move when they grow.
struct ConstantTable {
    char** names = nullptr;
    VMValue* values = nullptr;
    int count = 0;
};
ConstantTable g_constants;

// Read only while RegisterBuiltinConstants runs, so a later change does not touch names already in
// the table.
bool g_steamMode = false;
// Indexed by ConstantAssetKind. ResolveConstantName walks it from 0 up, so the order of the enum
// decides which asset wins when two kinds share a name. A null entry is a kind without a lookup.
int (*g_assetLookups[ASSET_LOOKUP_KINDS])(const char*) = {};

// An empty optional stands for a null pointer from the loader, which is not the same as an empty
// text: a missing value is skipped by Code_Constant_Evaluate at once, while an empty one is still
// handed to the compiler.
struct GameConstant {
    std::optional<std::string> name;
    std::optional<std::string> value;
};
// Kept after Code_Constant_Prepare and Code_Constant_Free, so the same constants can be defined
// again for a new table.
std::vector<GameConstant> g_gameConstants;

// Null until installed. Without it no text can run, as running needs an instance for self and
// other.
CInstance* (*g_makeInstance)() = nullptr;
void (*g_disposeInstance)(CInstance*) = nullptr;
// Not reset by Code_Constant_Free, so a rebuilt table goes on with new numbers and does not reuse
// a code name.
int g_constantCodes = 0; // names "Constant.%d" given so far

// The name is a string literal; AddConstant stores its own duplicate, which is why the table can
// free every name in the same way.
struct BuiltinConstant {
    const char* name;
    double value;
};

// pi as the single-precision value, widened.
constexpr double kSinglePi = static_cast<double>(3.14159265358979323846f);

// Registered in this order; later definitions of a name hide these, as lookups run newest first.
const BuiltinConstant kBuiltinConstants[] = {
    // instance selectors
    {"self", -1},
    {"other", -2},
    {"all", -3},
    {"noone", -4},
    {"global", -5},
    {"local", -7},
    // logic and maths
    {"true", 1},
    {"false", 0},
    {"pi", kSinglePi},
    // primitives
    {"pr_pointlist", 1},
    {"pr_linelist", 2},
    {"pr_linestrip", 3},
    {"pr_trianglelist", 4},
    {"pr_trianglestrip", 5},
    {"pr_trianglefan", 6},
    // colours
    {"c_aqua", 0xFFFF00},
    {"c_black", 0},
    {"c_blue", 0xFF0000},
    {"c_dkgray", 0x404040},
    {"c_fuchsia", 0xFF00FF},
    {"c_gray", 0x808080},
    {"c_green", 0x008000},
    {"c_lime", 0x00FF00},
    {"c_ltgray", 0xC0C0C0},
    {"c_maroon", 0x000080},
    {"c_navy", 0x800000},
    {"c_olive", 0x008080},
    {"c_purple", 0x800080},
    {"c_red", 0x0000FF},
    {"c_silver", 0xC0C0C0},
    {"c_teal", 0x808000},
    {"c_white", 0xFFFFFF},
    {"c_yellow", 0x00FFFF},
    {"c_orange", 0x40A0FF},
    // blend modes
    {"bm_normal", 0},
    {"bm_add", 1},
    {"bm_max", 2},
    {"bm_subtract", 3},
    // blend factors
    {"bm_zero", 1},
    {"bm_one", 2},
    {"bm_src_color", 3},
    {"bm_src_colour", 3},
    {"bm_inv_src_color", 4},
    {"bm_inv_src_colour", 4},
    {"bm_src_alpha", 5},
    {"bm_inv_src_alpha", 6},
    {"bm_dest_alpha", 7},
    {"bm_inv_dest_alpha", 8},
    {"bm_dest_color", 9},
    {"bm_dest_colour", 9},
    {"bm_inv_dest_color", 10},
    {"bm_inv_dest_colour", 10},
    {"bm_src_alpha_sat", 11},
    // sound effects
    {"se_none", 0},
    {"se_chorus", 1},
    {"se_echo", 2},
    {"se_flanger", 4},
    {"se_gargle", 8},
    {"se_reverb", 16},
    {"se_compressor", 32},
    {"se_equalizer", 64},
    // text alignment
    {"fa_left", 0},
    {"fa_center", 1},
    {"fa_right", 2},
    {"fa_top", 0},
    {"fa_middle", 1},
    {"fa_bottom", 2},
    // mouse buttons
    {"mb_any", -1},
    {"mb_none", 0},
    {"mb_left", 1},
    {"mb_right", 2},
    {"mb_middle", 3},
    // keys
    {"vk_nokey", 0},
    {"vk_anykey", 1},
    {"vk_enter", 13},
    {"vk_return", 13},
    {"vk_shift", 16},
    {"vk_control", 17},
    {"vk_alt", 18},
    {"vk_escape", 27},
    {"vk_space", 32},
    {"vk_backspace", 8},
    {"vk_tab", 9},
    {"vk_pause", 19},
    {"vk_printscreen", 44},
    {"vk_left", 37},
    {"vk_right", 39},
    {"vk_up", 38},
    {"vk_down", 40},
    {"vk_home", 36},
    {"vk_end", 35},
    {"vk_delete", 46},
    {"vk_insert", 45},
    {"vk_pageup", 33},
    {"vk_pagedown", 34},
    {"vk_f1", 112},
    {"vk_f2", 113},
    {"vk_f3", 114},
    {"vk_f4", 115},
    {"vk_f5", 116},
    {"vk_f6", 117},
    {"vk_f7", 118},
    {"vk_f8", 119},
    {"vk_f9", 120},
    {"vk_f10", 121},
    {"vk_f11", 122},
    {"vk_f12", 123},
    {"vk_numpad0", 96},
    {"vk_numpad1", 97},
    {"vk_numpad2", 98},
    {"vk_numpad3", 99},
    {"vk_numpad4", 100},
    {"vk_numpad5", 101},
    {"vk_numpad6", 102},
    {"vk_numpad7", 103},
    {"vk_numpad8", 104},
    {"vk_numpad9", 105},
    {"vk_divide", 111},
    {"vk_multiply", 106},
    {"vk_subtract", 109},
    {"vk_add", 107},
    {"vk_decimal", 110},
    {"vk_lshift", 160},
    {"vk_lcontrol", 162},
    {"vk_lalt", 164},
    {"vk_rshift", 161},
    {"vk_rcontrol", 163},
    {"vk_ralt", 165},
    // gamepad
    {"gp_face1", 32769},
    {"gp_face2", 32770},
    {"gp_face3", 32771},
    {"gp_face4", 32772},
    {"gp_shoulderl", 32773},
    {"gp_shoulderr", 32774},
    {"gp_shoulderlb", 32775},
    {"gp_shoulderrb", 32776},
    {"gp_select", 32777},
    {"gp_start", 32778},
    {"gp_stickl", 32779},
    {"gp_stickr", 32780},
    {"gp_padu", 32781},
    {"gp_padd", 32782},
    {"gp_padl", 32783},
    {"gp_padr", 32784},
    {"gp_axislh", 32785},
    {"gp_axislv", 32786},
    {"gp_axisrh", 32787},
    {"gp_axisrv", 32788},
    // event types
    {"ev_create", 0},
    {"ev_destroy", 1},
    {"ev_step", 3},
    {"ev_alarm", 2},
    {"ev_keyboard", 5},
    {"ev_mouse", 6},
    {"ev_collision", 4},
    {"ev_other", 7},
    {"ev_draw", 8},
    {"ev_keypress", 9},
    {"ev_keyrelease", 10},
    // mouse events
    {"ev_left_button", 0},
    {"ev_right_button", 1},
    {"ev_middle_button", 2},
    {"ev_no_button", 3},
    {"ev_left_press", 4},
    {"ev_right_press", 5},
    {"ev_middle_press", 6},
    {"ev_left_release", 7},
    {"ev_right_release", 8},
    {"ev_middle_release", 9},
    {"ev_mouse_enter", 10},
    {"ev_mouse_leave", 11},
    {"ev_global_press", 12},
    {"ev_global_release", 13},
    {"ev_joystick1_left", 16},
    {"ev_joystick1_right", 17},
    {"ev_joystick1_up", 18},
    {"ev_joystick1_down", 19},
    {"ev_joystick1_button1", 21},
    {"ev_joystick1_button2", 22},
    {"ev_joystick1_button3", 23},
    {"ev_joystick1_button4", 24},
    {"ev_joystick1_button5", 25},
    {"ev_joystick1_button6", 26},
    {"ev_joystick1_button7", 27},
    {"ev_joystick1_button8", 28},
    {"ev_joystick2_left", 31},
    {"ev_joystick2_right", 32},
    {"ev_joystick2_up", 33},
    {"ev_joystick2_down", 34},
    {"ev_joystick2_button1", 36},
    {"ev_joystick2_button2", 37},
    {"ev_joystick2_button3", 38},
    {"ev_joystick2_button4", 39},
    {"ev_joystick2_button5", 40},
    {"ev_joystick2_button6", 41},
    {"ev_joystick2_button7", 42},
    {"ev_joystick2_button8", 43},
    {"ev_global_left_button", 50},
    {"ev_global_right_button", 51},
    {"ev_global_middle_button", 52},
    {"ev_global_left_press", 53},
    {"ev_global_right_press", 54},
    {"ev_global_middle_press", 55},
    {"ev_global_left_release", 56},
    {"ev_global_right_release", 57},
    {"ev_global_middle_release", 58},
    {"ev_mouse_wheel_up", 60},
    {"ev_mouse_wheel_down", 61},
    // other events
    {"ev_outside", 0},
    {"ev_boundary", 1},
    {"ev_game_start", 2},
    {"ev_game_end", 3},
    {"ev_room_start", 4},
    {"ev_room_end", 5},
    {"ev_no_more_lives", 6},
    {"ev_animation_end", 7},
    {"ev_end_of_path", 8},
    {"ev_no_more_health", 9},
    {"ev_user0", 10},
    {"ev_user1", 11},
    {"ev_user2", 12},
    {"ev_user3", 13},
    {"ev_user4", 14},
    {"ev_user5", 15},
    {"ev_user6", 16},
    {"ev_user7", 17},
    {"ev_user8", 18},
    {"ev_user9", 19},
    {"ev_user10", 20},
    {"ev_user11", 21},
    {"ev_user12", 22},
    {"ev_user13", 23},
    {"ev_user14", 24},
    {"ev_user15", 25},
    {"ev_close_button", 30},
    // step and draw events
    {"ev_step_normal", 0},
    {"ev_step_begin", 1},
    {"ev_step_end", 2},
    {"ev_gui", 64},
    // external calls
    {"ty_real", 0},
    {"ty_string", 1},
    {"dll_cdecl", 0},
    {"dll_stdcall", 1},
    // file attributes
    {"fa_readonly", 1},
    {"fa_hidden", 2},
    {"fa_sysfile", 4},
    {"fa_volumeid", 8},
    {"fa_directory", 16},
    {"fa_archive", 32},
    // cursors
    {"cr_default", 0},
    {"cr_none", -1},
    {"cr_arrow", -2},
    {"cr_cross", -3},
    {"cr_beam", -4},
    {"cr_size_nesw", -6},
    {"cr_size_ns", -7},
    {"cr_size_nwse", -8},
    {"cr_size_we", -9},
    {"cr_uparrow", -10},
    {"cr_hourglass", -11},
    {"cr_drag", -12},
    {"cr_nodrop", -13},
    {"cr_hsplit", -14},
    {"cr_vsplit", -15},
    {"cr_multidrag", -16},
    {"cr_sqlwait", -17},
    {"cr_no", -18},
    {"cr_appstart", -19},
    {"cr_help", -20},
    {"cr_handpoint", -21},
    {"cr_size_all", -22},
    // particle shapes
    {"pt_shape_pixel", 0},
    {"pt_shape_disk", 1},
    {"pt_shape_square", 2},
    {"pt_shape_line", 3},
    {"pt_shape_star", 4},
    {"pt_shape_circle", 5},
    {"pt_shape_ring", 6},
    {"pt_shape_sphere", 7},
    {"pt_shape_flare", 8},
    {"pt_shape_spark", 9},
    {"pt_shape_explosion", 10},
    {"pt_shape_cloud", 11},
    {"pt_shape_smoke", 12},
    {"pt_shape_snow", 13},
    // particle systems
    {"ps_distr_linear", 0},
    {"ps_distr_gaussian", 1},
    {"ps_distr_invgaussian", 2},
    {"ps_shape_rectangle", 0},
    {"ps_shape_ellipse", 1},
    {"ps_shape_diamond", 2},
    {"ps_shape_line", 3},
    {"ps_force_constant", 0},
    {"ps_force_linear", 1},
    {"ps_force_quadratic", 2},
    {"ps_deflect_vertical", 0},
    {"ps_deflect_horizontal", 1},
    {"ps_change_all", 0},
    {"ps_change_shape", 1},
    {"ps_change_motion", 2},
    // effects
    {"ef_explosion", 0},
    {"ef_ring", 1},
    {"ef_ellipse", 2},
    {"ef_firework", 3},
    {"ef_smoke", 4},
    {"ef_smokeup", 5},
    {"ef_star", 6},
    {"ef_spark", 7},
    {"ef_flare", 8},
    {"ef_cloud", 9},
    {"ef_rain", 10},
    {"ef_snow", 11},
    // display orientation
    {"display_landscape", 0},
    {"display_portrait", 1},
    {"display_landscape_flipped", 2},
    {"display_portrait_flipped", 3},
    // physics joints
    {"phy_joint_anchor_1_x", 0},
    {"phy_joint_anchor_1_y", 1},
    {"phy_joint_anchor_2_x", 2},
    {"phy_joint_anchor_2_y", 3},
    {"phy_joint_reaction_force_x", 4},
    {"phy_joint_reaction_force_y", 5},
    {"phy_joint_reaction_torque", 6},
    {"phy_joint_angle", 8},
    {"phy_joint_motor_speed", 7},
    {"phy_joint_motor_torque", 9},
    {"phy_joint_max_motor_torque", 10},
    {"phy_joint_translation", 11},
    {"phy_joint_speed", 12},
    {"phy_joint_motor_force", 13},
    {"phy_joint_max_motor_force", 14},
    {"phy_joint_length_1", 15},
    {"phy_joint_length_2", 16},
    {"phy_joint_damping_ratio", 17},
    {"phy_joint_frequency", 18},
    // physics debug drawing
    {"phy_debug_render_shapes", 1},
    {"phy_debug_render_joints", 2},
    {"phy_debug_render_coms", 4},
    {"phy_debug_render_aabb", 8},
    {"phy_debug_render_obb", 16},
    {"phy_debug_render_core_shapes", 32},
    {"phy_debug_render_collision_pairs", 64},
    // audio
    {"audio_falloff_none", 0},
    {"audio_falloff_inverse_distance", 1},
    {"audio_falloff_inverse_distance_clamped", 2},
    {"audio_falloff_linear_distance", 3},
    {"audio_falloff_linear_distance_clamped", 4},
    {"audio_falloff_exponent_distance", 5},
    {"audio_falloff_exponent_distance_clamped", 6},
    {"audio_old_system", 0},
    {"audio_new_system", 1},
    {"audio_mono", 0},
    {"audio_stereo", 1},
    {"audio_3D", 2},
    // overlay, leaderboards, time
    {"ov_friends", 0},
    {"ov_community", 1},
    {"ov_players", 2},
    {"ov_settings", 3},
    {"ov_gamegroup", 4},
    {"ov_achievements", 5},
    {"lb_sort_none", 0},
    {"lb_sort_ascending", 1},
    {"lb_sort_descending", 2},
    {"lb_disp_none", 0},
    {"lb_disp_numeric", 1},
    {"lb_disp_time_sec", 2},
    {"lb_disp_time_ms", 3},
    {"timezone_local", 0},
    {"timezone_utc", 1},
};

// Added after the built-in list, so a name present in both would resolve to the value given here.
// Two names may share a value, as os_win32 and os_windows do with 0.
const BuiltinConstant kPlatformConstants[] = {
    // operating systems
    {"os_unknown", -1},
    {"os_win32", 0},
    {"os_windows", 0},
    {"os_macosx", 1},
    {"os_psp", 2},
    {"os_ios", 3},
    {"os_android", 4},
    {"os_symbian", 5},
    {"os_linux", 6},
    {"os_winphone", 7},
    {"os_tizen", 8},
    {"os_win8native", 9},
    {"os_llvm_win32", 65536},
    {"os_llvm_macosx", 65537},
    {"os_llvm_psp", 65538},
    {"os_llvm_ios", 65539},
    {"os_llvm_android", 65540},
    {"os_llvm_symbian", 65541},
    {"os_llvm_linux", 65542},
    {"os_llvm_winphone", 65543},
    // devices
    {"device_ios_unknown", -1},
    {"device_ios_iphone", 0},
    {"device_ios_iphone_retina", 1},
    {"device_ios_ipad", 2},
    {"device_ios_ipad_retina", 3},
    {"device_ios_iphone5", 4},
    {"device_emulator", 256},
    {"device_tablet", 2},
    // browsers
    {"browser_not_a_browser", -1},
    {"browser_unknown", 0},
    {"browser_ie", 1},
    {"browser_firefox", 2},
    {"browser_chrome", 3},
    {"browser_safari", 4},
    {"browser_safari_mobile", 5},
    {"browser_opera", 6},
    {"browser_android_default", 7},
    {"browser_windows_store", 8},
    {"browser_tizen", 9},
    {"browser_ie_mobile", 10},
    // challenges and leaderboards
    {"of_challenge_win", 0},
    {"of_challenge_lose", 1},
    {"of_challenge_tie", 2},
    {"leaderboard_type_number", 0},
    {"leaderboard_type_time_mins_secs", 1},
    // achievement event kinds
    {"achievement_our_info", 1002},
    {"achievement_friends_info", 1003},
    {"achievement_leaderboard_info", 1004},
    {"achievement_achievement_info", 1005},
    {"achievement_pic_loaded", 1006},
    {"achievement_challenge_completed", 1007},
    {"achievement_challenge_completed_by_remote", 1008},
    {"achievement_challenge_received", 1009},
    {"achievement_challenge_list_received", 1010},
    {"achievement_challenge_launched", 1011},
    // achievement filters and types
    {"achievement_filter_all_players", 0},
    {"achievement_filter_friends_only", 1},
    {"achievement_filter_favorites_only", 2},
    {"achievement_type_achievement_challenge", 0},
    {"achievement_type_achievement_score", 1},
    // asset kinds
    {"asset_unknown", -1},
    {"asset_object", 0},
    {"asset_sprite", 1},
    {"asset_sound", 2},
    {"asset_room", 3},
    {"asset_background", 4},
    {"asset_path", 5},
    {"asset_script", 6},
    {"asset_font", 7},
    {"asset_timeline", 8},
    // data-structure kinds
    {"ds_type_map", 1},
    {"ds_type_list", 2},
    {"ds_type_stack", 3},
    {"ds_type_queue", 4},
    {"ds_type_grid", 5},
    {"ds_type_priority", 6},
    // social log-in modes
    {"fb_login_default", 0},
    {"fb_login_fallback_to_webview", 1},
    {"fb_login_no_fallback_to_webview", 2},
    {"fb_login_forcing_webview", 3},
    {"fb_login_use_system_account", 4},
    {"fb_login_forcing_safari", 5},
};

// Independent of the locale: 'Q' (81) becomes 81 - 65 + 97 = 113, 'q', and bytes from 0x80 up pass
// through unchanged, so accented letters are not folded.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Makes the key for g_foldedNames. Adding and finding must both go through it, or the keys would
// not match. The text must not be null; the callers test that first.
std::string LowerKey(const char* text) {
    std::string key(text);
    for (char& c : key) c = AsciiLower(c);
    return key;
}

// The newest entry of each name, as written and in lower case; kept with the table.
NameIndex& g_exactNames = *new NameIndex;
// Both indexes are allocated once and not deleted, so no destructor runs for them at exit;
// Code_Constant_Free just empties them.
NameIndex& g_foldedNames = *new NameIndex;

// Plain ranges work for negative char values too, which isalpha does not accept, and give the same
// answer in every locale.
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Drops leading and trailing bytes that read as signed 8-bit values of at most 32: controls, the space
// and every byte from 0x80 up.
std::string TrimName(const char* text) {
    // The cast matters where plain char is unsigned: 0xE9 must read as -23 and be dropped, not as
    // 233 and be kept.
    auto weak = [](char c) { return static_cast<signed char>(c) <= 32; };
    const char* begin = text;
    const char* end = text + std::strlen(text);
    while (begin < end && weak(*begin)) ++begin;
    while (end > begin && weak(end[-1])) --end;
    // Inner bytes stay: "  a b " becomes "a b", which Code_Constant_Define then rejects for its
    // space. If every byte is weak, begin meets end and the result is empty.
    return std::string(begin, end);
}

} // namespace

// Appends even when the name exists already; the older entry keeps its position and still counts,
// but the indexes now lead to the new one. The value must not point into the table, because
// growing the array can move it before the copy is made.
void AddConstant(const char* name, const VMValue* value) {
    int n = g_constants.count + 1;
    // The count is raised only at the end, so until then g_constants.count is the position of the
    // new entry and n the new size.
    MemoryManager::SetLength(reinterpret_cast<void**>(&g_constants.names), sizeof(char*) * n, __FILE__,
                             __LINE__);
    MemoryManager::SetLength(reinterpret_cast<void**>(&g_constants.values), sizeof(VMValue) * n, __FILE__,
                             __LINE__);
    // A null name makes an entry that can be reached by position but by no lookup.
    g_constants.names[g_constants.count] = name ? QV_STRDUP(name) : nullptr;
    if (name) {
        // With 600 entries, adding "pi" again puts it at position 600 and points both indexes
        // there, which hides the built-in one.
        g_exactNames.Replace(name, g_constants.count);
        g_foldedNames.Replace(LowerKey(name), g_constants.count);
    }
    // Taken after the array has grown, as an earlier pointer could be stale. The slot is made a
    // real 0 first so that CopyValue starts from a defined value, whatever bytes the new cell
    // held.
    VMValue* slot = &g_constants.values[g_constants.count];
    *slot = MakeReal(0.0);
    CopyValue(slot, value);
    g_constants.count = n;
}

// The local value is a real, which owns nothing, so there is nothing to free afterwards.
void AddRealConstant(const char* name, double value) {
    VMValue v = MakeReal(value);
    AddConstant(name, &v);
}

// The local string value owns its text, so it is freed once the table has taken its copy.
void AddStringConstant(const char* name, const char* text) {
    VMValue v = MakeString(text);
    AddConstant(name, &v);
    FreeValue(&v);
}

// The pointer leads into the values array: use it before the next AddConstant, which may move the
// array, and before Code_Constant_Free. "C_Red" is looked up as "c_red" and gives 255.
VMValue* FindConstant(const char* name) {
    if (!name) return nullptr;
    int i = g_foldedNames.Find(LowerKey(name));
    return i >= 0 ? &g_constants.values[i] : nullptr;
}

// Asset names hide constants: if an object named "pi" has index 3, the answer is the real 3 and
// the table is not asked. When nothing matches, out is left alone.
bool ResolveConstantName(const char* name, VMValue* out) {
    if (!name) return false;
    for (auto* lookup : g_assetLookups) {
        if (!lookup) continue;
        int index = lookup(name);
        // Index 0 is a real asset, so only negative answers count as absent and let the next kind
        // try.
        if (index >= 0) {
            VMValue real = MakeReal(index);
            CopyValue(out, &real);
            return true;
        }
    }
    // Uses the exact index, so "PI" does not find "pi" here, although FindConstant would.
    int i = g_exactNames.Find(name);
    if (i < 0) return false;
    CopyValue(out, &g_constants.values[i]);
    return true;
}

// Saves the error display setting, compiles and runs the text, then puts the setting back and
// deletes the code. The out value is replaced only after a run without any error.
bool Code_Constant_Evaluate(const char* text, VMValue* out) {
    if (!text) return false;
    // Large enough for every counter value: "Constant." is 9 characters, an int takes at most 11,
    // and the closing zero makes 21.
    char name[32];
    // The number is used up even if the text then fails to compile.
    std::snprintf(name, sizeof name, kCodeNameConstant, g_constantCodes++);
    // The code borrows the text and does not own it, so the text has to last until the delete
    // below.
    CCode* code = CCode::FromSource(text, true);
    // A text that does not compile leaves 0 behind. Reports while it runs are logged without a
    // dialog; a fatal one ends the game as anywhere else, and is never swallowed.
    uint8_t savedDisplay = g_CommandLine.errorDisplay;
    g_CommandLine.errorDisplay = 0;
    // Cleared so that an error left from earlier work does not make this evaluation fail.
    g_ErrorRaised = false;
    // A snapshot: comparing with it later shows whether a stop was reported during this evaluation
    // and not before it.
    const unsigned stops = g_CodeStopReports;
    bool ok = code->Compile(name);
    if (ok) {
        // With no factory self stays null, the run is skipped and the result is false even though
        // the text compiled.
        CInstance* self = g_makeInstance ? g_makeInstance() : nullptr;
        VMValue result = MakeReal(0.0);
        // The same instance serves as self and other. The flag is tested as well as the return
        // value, so an error that was reported during a run that still answered true also counts
        // as a failure.
        ok = self && ExecuteCodeErrorResult(code, self, self, &result) && !g_ErrorRaised;
        if (ok) {
            FreeValue(out);
            CopyValue(out, &result);
        }
        // Freed on failure too, as a run may have left a string or an array in it. On success out
        // already has its copy.
        FreeValue(&result);
        // The instance lives for this one evaluation, so variables set by one text are not carried
        // to the next through it.
        if (self && g_disposeInstance) g_disposeInstance(self);
    }
    // Constants are defined while the game is prepared: a fatal report leaves no game to start.
    if (g_CodeStopReports != stops && g_ErrorsStopped) {
        // Has to come before the exit, which does not return: the clean-up below is not reached on
        // this path.
        Platform_LeakCheckBeforeFatalExit();
        std::exit(kFatalErrorExitCode);
    }
    // Cleared, not restored, so a failed constant does not look like an error to the code that
    // runs next.
    g_ErrorRaised = false;
    g_CommandLine.errorDisplay = savedDisplay;
    delete code;
    return ok;
}

// Install both functions before Code_Constant_Prepare. Until then each valid game constant is
// still defined, but with 0.
void Constant_SetInstanceFactory(CInstance* (*make)(), void (*dispose)(CInstance*)) {
    g_makeInstance = make;
    g_disposeInstance = dispose;
}
// True only with both halves: a make without a dispose would leave an instance behind after each
// evaluation.
bool Constant_HasInstanceFactory() { return g_makeInstance && g_disposeInstance; }

// Does not test whether the name is taken, so a game constant called "c_red" hides the built-in
// one. The return value tells about the name alone, not about the text.
bool Code_Constant_Define(const char* name, const char* valueText) {
    std::string trimmed = TrimName(name ? name : "");
    // The first character may not be a digit: "_x2" passes and "2x" fails. A null name has become
    // an empty one by now and fails here as well.
    bool valid = !trimmed.empty() && (IsAsciiLetter(trimmed[0]) || trimmed[0] == '_');
    // Starts at 1, as the first character has been tested, and ends at the first bad one because
    // valid is part of the condition.
    for (size_t i = 1; valid && i < trimmed.size(); ++i) {
        char c = trimmed[i];
        valid = IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_';
    }
    if (!valid) {
        std::string message = "Constant name " + trimmed + "  is not valid.";
        ShowMessage(message.c_str());
        return false;
    }
    // The value used if the evaluation fails. Its answer can be ignored below because out is then
    // untouched and still 0.
    VMValue value = MakeReal(0.0);
    Code_Constant_Evaluate(valueText, &value);
    AddConstant(trimmed.c_str(), &value);
    // The table has its own copy by now; a text such as one giving a string would otherwise leave
    // the local one allocated.
    FreeValue(&value);
    return true;
}

// Goes in list order, each constant being in the table before the next text is evaluated. An
// invalid name ends the loop, and those defined before it stay; a text that fails does not end it.
bool Code_Constant_Prepare() {
    for (const GameConstant& c : g_gameConstants) {
        if (!Code_Constant_Define(c.name ? c.name->c_str() : nullptr, c.value ? c.value->c_str() : nullptr))
            return false;
    }
    return true;
}

// Replaces the whole earlier list and evaluates nothing; the table changes only in
// Code_Constant_Prepare. Either array, or an entry in it, may be null.
void Code_Constant_SetGameConstants(int count, const char* const* names, const char* const* valueTexts) {
    g_gameConstants.clear();
    for (int i = 0; i < count; ++i) {
        GameConstant c;
        if (names && names[i]) c.name = names[i];
        if (valueTexts && valueTexts[i]) c.value = valueTexts[i];
        g_gameConstants.push_back(std::move(c));
    }
}

// Only adds, so a second call without Code_Constant_Free in between would append a second full
// set.
void RegisterBuiltinConstants() {
    for (const BuiltinConstant& c : kBuiltinConstants) {
        // The names are compared as text since the table has no other mark for these two entries.
        if (g_steamMode && (std::strcmp(c.name, "dll_cdecl") == 0 || std::strcmp(c.name, "dll_stdcall") == 0))
            continue;
        AddRealConstant(c.name, c.value);
    }
    InitNuboConstants();
}

void InitNuboConstants() {
    for (const BuiltinConstant& c : kPlatformConstants) AddRealConstant(c.name, c.value);
}

// Frees what each entry holds before the arrays that hold them. Pointers from FindConstant,
// Constant_Name and Constant_Value are dead afterwards. The game's list, the asset lookups and the
// instance factory stay installed.
void Code_Constant_Free() {
    for (int i = 0; i < g_constants.count; ++i) {
        MemoryManager::Free(g_constants.names[i]);
        FreeValue(&g_constants.values[i]);
    }
    MemoryManager::Free(g_constants.names);
    MemoryManager::Free(g_constants.values);
    // Null arrays and a count of 0 let the next AddConstant start a new table.
    g_constants = ConstantTable{};
    // The indexes must go too: an old position would lead into an array that has been freed.
    g_exactNames.Clear();
    g_foldedNames.Clear();
}

// Counts hidden entries as well, so a walk by position can meet the same name more than once; the
// later one is the one lookups give.
int Constant_Count() { return g_constants.count; }
const char* Constant_Name(int index) {
    return (index >= 0 && index < g_constants.count) ? g_constants.names[index] : nullptr;
}
// The pointer is good only until the table grows or is freed.
const VMValue* Constant_Value(int index) {
    return (index >= 0 && index < g_constants.count) ? &g_constants.values[index] : nullptr;
}

void Code_Constant_SetSteamMode(bool on) { g_steamMode = on; }

// A kind outside the enum's real entries, ASSET_LOOKUP_KINDS included, is ignored. Passing null
// takes a lookup out again.
void Constant_SetAssetLookup(ConstantAssetKind kind, int (*lookup)(const char* name)) {
    if (kind >= 0 && kind < ASSET_LOOKUP_KINDS) g_assetLookups[kind] = lookup;
}
ConstantAssetLookup Constant_AssetLookup(ConstantAssetKind kind) {
    return kind >= 0 && kind < ASSET_LOOKUP_KINDS ? g_assetLookups[kind] : nullptr;
}

// Asks one kind only, where ResolveConstantName tries them in turn. The kind is tested before it
// is used as an index, and a null name does not reach the lookup.
int Constant_FindAsset(ConstantAssetKind kind, const char* name) {
    if (kind < 0 || kind >= ASSET_LOOKUP_KINDS || !g_assetLookups[kind] || !name) return -1;
    return g_assetLookups[kind](name);
}
