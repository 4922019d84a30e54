// The routines of the resource family (sprites, backgrounds, fonts, scripts, paths, timelines,
// objects, rooms, assets), one file per group, and the rows they bind by name in the family's table.
#pragma once

#include <cstring>
#include <iterator>

#include "bindings/builtin_args.h"
#include "bindings/family.h"
#include "bindings/legacy_sound_routines.h"

// A text argument of the family: a string's text; anything else, or nothing, counts as empty (a real is
// never read as a pointer).
const char* ResourceText(int argc, const VMValue* args, int i);

// The F_ routines share one signature, the one BuiltinFn stands for, so their addresses fit side
// by side in the table below. The first parameter receives the result, the int is the argument
// count and the last pointer is the argument array. A declaration alone binds nothing: the routine
// needs a row in kResourceRoutines whose name also appears in the family's table, or a direct
// mention in that table. F_BackgroundName serves two rows, background_name and
// background_get_name; the other groups with a _name row pair it with a _get_name row in the same
// way.
void F_BackgroundName(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundExists(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundGetWidth(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundGetHeight(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundGetTransparent(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundGetSmooth(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundGetPreload(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundSetAlphaFromBackground(VMValue&, CInstance*, CInstance*, int, VMValue*);
// Bound to both background_create_color and background_create_colour, so a change here reaches
// games that use either spelling. F_RoomSetBackgroundColour serves its two spellings the same way.
void F_BackgroundCreateColour(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundCreateGradient(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundReplace(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundCreateFromScreen(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundCreateFromSurface(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundAdd(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundDelete(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundDuplicate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_BackgroundAssign(VMValue&, CInstance*, CInstance*, int, VMValue*);
// Reaches the table wrapped: its row holds WholeSave<F_BackgroundSave>, and the rows of
// F_SpriteSave and F_SpriteSaveStrip are wrapped likewise. Putting the bare routine in the row
// would compile just as well, since both fit the fn member, but calls would then bypass the
// wrapper.
void F_BackgroundSave(VMValue&, CInstance*, CInstance*, int, VMValue*);
// font_add, font_add_sprite and font_add_sprite_ext run three separate routines, and the
// font_replace names follow the same split. A row pairs one name with one address, so a variant
// either gets a routine of its own, as here, or shares one that can tell the calls apart only by
// their arguments.
void F_FontName(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontExists(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontGetFontname(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontGetSize(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontGetBold(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontGetItalic(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontGetFirst(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontGetLast(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontAdd(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontAddSprite(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontAddSpriteExt(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontReplace(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontReplaceSprite(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontReplaceSpriteExt(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_FontDelete(VMValue&, CInstance*, CInstance*, int, VMValue*);
// Sprite, solid, visible, depth, persistent, mask and parent each have a getter and a setter in
// this group. Physics has a getter only.
void F_ObjectName(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectExists(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectGetSprite(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectGetSolid(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectGetVisible(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectGetDepth(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectGetPersistent(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectGetMask(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectGetParent(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectGetPhysics(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectIsAncestor(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectSetSprite(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectSetSolid(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectSetVisible(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectSetDepth(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectSetPersistent(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectSetMask(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectSetParent(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectAdd(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectDelete(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectEventClear(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ObjectEventAdd(VMValue&, CInstance*, CInstance*, int, VMValue*);
// The table has no room_get_ row besides room_get_name: width, height, caption and the rest can be
// set through these routines but not read back through them.
void F_RoomName(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomExists(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomSetWidth(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomSetHeight(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomSetCaption(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomSetPersistent(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomSetCode(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomSetBackgroundColour(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomSetBackground(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomSetView(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomSetViewEnabled(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomAdd(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomDuplicate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomAssign(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomInstanceAdd(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomTileAdd(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomTileAddExt(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_RoomTileClear(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_AssetGetIndex(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_AssetGetType(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ScriptName(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ScriptExists(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ScriptGetText(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_ScriptExecute(VMValue&, CInstance*, CInstance*, int, VMValue*);
// Kind, closed and precision come as getter and setter pairs. Length and number have getters only;
// the points are changed through the add, insert, change, delete and clear routines further down.
void F_PathName(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathExists(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathGetLength(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathGetKind(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathGetClosed(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathGetPrecision(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathGetNumber(VMValue&, CInstance*, CInstance*, int, VMValue*);
// path_get_point_x and path_get_x are different rows with different routines, and so are the y and
// speed pairs. As the signatures are identical, the compiler cannot notice two of them swapped in
// the table; the name beside each routine is the only thing to check against.
void F_PathGetPointX(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathGetPointY(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathGetPointSpeed(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathGetX(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathGetY(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathGetSpeed(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathSetKind(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathSetClosed(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathSetPrecision(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathAdd(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathDuplicate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathAssign(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathAppend(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathDelete(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathAddPoint(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathInsertPoint(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathChangePoint(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathDeletePoint(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathClearPoints(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathReverse(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathMirror(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathFlip(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathRotate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathRescale(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_PathShift(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_TimeLineName(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_TimeLineExists(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_TimeLineAdd(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_TimeLineDelete(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_TimeLineMomentClear(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_TimeLineClear(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_TimeLineMomentAdd(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_TimeLineMomentAddScript(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_TimeLineSize(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_TimeLineMaxMoment(VMValue&, CInstance*, CInstance*, int, VMValue*);
// The order of these declarations has no effect on ids or on binding. The one constraint is that
// each routine is declared before kResourceRoutines takes its address.
void F_SpriteName(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteExists(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetNumber(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetWidth(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetHeight(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetTransparent(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetSmooth(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetPreload(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetXOffset(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetYOffset(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetBboxMode(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetBboxLeft(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetBboxRight(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetBboxTop(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetBboxBottom(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteGetPrecise(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteCollisionMask(VMValue&, CInstance*, CInstance*, int, VMValue*);
// One routine stands behind five rows: sprite_set_cache_size, sprite_set_cache_size_ext,
// font_set_cache_size, sprite_get_tpe and room_instance_clear. It is not told which name was
// called, so behaviour added here would reach all five. To give one of them real work, write a new
// routine and change that row alone.
void F_ResourceNothing(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteSetOffset(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteSetBboxMode(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteSetBbox(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteSetPrecise(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteSetAlphaFromSprite(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteAdd(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteCreateFromScreen(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteCreateFromSurface(VMValue&, CInstance*, CInstance*, int, VMValue*);
// The add_from_screen and create_from_screen rows are not aliases like the colour spellings: each
// has its own routine, and the surface rows are split the same way. A change meant for both forms
// has to be made in both.
void F_SpriteAddFromScreen(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteAddFromSurface(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteReplace(VMValue&, CInstance*, CInstance*, int, VMValue*);
// Shared by sprite_add_sprite, sprite_replace_sprite, background_add_background and
// background_replace_background. As with F_ResourceNothing, the parameters do not carry the called
// name, so whatever it does is the same for the sprite and the background rows.
void F_ResourceUnsupported(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteSaveStrip(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteSave(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteDelete(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteDuplicate(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteAssign(VMValue&, CInstance*, CInstance*, int, VMValue*);
void F_SpriteMerge(VMValue&, CInstance*, CInstance*, int, VMValue*);

// Pairs a built-in's name with the routine that runs it. The argument count is left out on purpose
// of the lookup: it stays in the family's BuiltinEntry rows, and binding copies only fn from here,
// so a changed count is edited there and not in this list.
struct ResourceRoutine {
    // The lookup key. It has to equal the name in the family's table character for character, case
    // included: "Sprite_add" would not find "sprite_add".
    const char* name;
    // Either a routine itself or an instance of a wrapper template such as WholeSave, which is an
    // ordinary function address too. A null here would leave the matching row unbound, just as if
    // the name were absent.
    BuiltinFn fn;
};

// The lookup list that BindResourceRoutines searches by name. Its order carries no meaning: ids
// follow the rows of the family's table, so entries may be added or moved here without renumbering
// anything, while that table must keep its order. Each name should appear once, since a later
// duplicate would replace the earlier one. An entry whose name matches no row there binds nothing
// and gives no compile error, so a misspelt name shows up only as a row left without a routine.
// Being constexpr, the list can be read while the bound table is computed at compile time.
inline constexpr ResourceRoutine kResourceRoutines[] = {
    {"sprite_name", F_SpriteName},
    {"sprite_exists", F_SpriteExists},
    {"sprite_get_name", F_SpriteName},
    {"sprite_get_number", F_SpriteGetNumber},
    {"sprite_get_width", F_SpriteGetWidth},
    {"sprite_get_height", F_SpriteGetHeight},
    {"sprite_get_transparent", F_SpriteGetTransparent},
    {"sprite_get_smooth", F_SpriteGetSmooth},
    {"sprite_get_preload", F_SpriteGetPreload},
    {"sprite_get_xoffset", F_SpriteGetXOffset},
    {"sprite_get_yoffset", F_SpriteGetYOffset},
    {"sprite_get_bbox_mode", F_SpriteGetBboxMode},
    {"sprite_get_bbox_left", F_SpriteGetBboxLeft},
    {"sprite_get_bbox_right", F_SpriteGetBboxRight},
    {"sprite_get_bbox_top", F_SpriteGetBboxTop},
    {"sprite_get_bbox_bottom", F_SpriteGetBboxBottom},
    {"sprite_get_precise", F_SpriteGetPrecise},
    {"sprite_collision_mask", F_SpriteCollisionMask},
    {"sprite_set_cache_size", F_ResourceNothing},
    {"sprite_set_cache_size_ext", F_ResourceNothing},
    {"font_set_cache_size", F_ResourceNothing},
    {"sprite_get_tpe", F_ResourceNothing},
    {"sprite_set_offset", F_SpriteSetOffset},
    {"sprite_set_bbox_mode", F_SpriteSetBboxMode},
    {"sprite_set_bbox", F_SpriteSetBbox},
    {"sprite_set_precise", F_SpriteSetPrecise},
    {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite},
    {"sprite_add", F_SpriteAdd},
    {"sprite_create_from_screen", F_SpriteCreateFromScreen},
    {"sprite_add_from_screen", F_SpriteAddFromScreen},
    {"sprite_create_from_surface", F_SpriteCreateFromSurface},
    {"sprite_add_from_surface", F_SpriteAddFromSurface},
    {"sprite_replace", F_SpriteReplace},
    {"sprite_add_sprite", F_ResourceUnsupported},
    {"sprite_replace_sprite", F_ResourceUnsupported},
    {"sprite_save_strip", WholeSave<F_SpriteSaveStrip>},
    {"sprite_delete", F_SpriteDelete},
    {"sprite_duplicate", F_SpriteDuplicate},
    {"sprite_assign", F_SpriteAssign},
    {"sprite_merge", F_SpriteMerge},
    {"sprite_save", WholeSave<F_SpriteSave>},
    {"background_name", F_BackgroundName},
    {"background_exists", F_BackgroundExists},
    {"background_get_name", F_BackgroundName},
    {"background_get_width", F_BackgroundGetWidth},
    {"background_get_height", F_BackgroundGetHeight},
    {"background_get_transparent", F_BackgroundGetTransparent},
    {"background_get_smooth", F_BackgroundGetSmooth},
    {"background_get_preload", F_BackgroundGetPreload},
    {"background_set_alpha_from_background", F_BackgroundSetAlphaFromBackground},
    {"background_create_color", F_BackgroundCreateColour},
    {"background_create_colour", F_BackgroundCreateColour},
    {"background_replace", F_BackgroundReplace},
    {"background_create_from_screen", F_BackgroundCreateFromScreen},
    {"background_create_from_surface", F_BackgroundCreateFromSurface},
    {"background_create_gradient", F_BackgroundCreateGradient},
    {"background_add", F_BackgroundAdd},
    {"background_add_background", F_ResourceUnsupported},
    {"background_replace_background", F_ResourceUnsupported},
    {"background_delete", F_BackgroundDelete},
    {"background_duplicate", F_BackgroundDuplicate},
    {"background_assign", F_BackgroundAssign},
    {"background_save", WholeSave<F_BackgroundSave>},
    {"font_name", F_FontName},
    {"font_exists", F_FontExists},
    {"font_get_name", F_FontName},
    {"font_get_fontname", F_FontGetFontname},
    {"font_get_size", F_FontGetSize},
    {"font_get_bold", F_FontGetBold},
    {"font_get_italic", F_FontGetItalic},
    {"font_get_first", F_FontGetFirst},
    {"font_get_last", F_FontGetLast},
    {"font_add", F_FontAdd},
    {"font_replace", F_FontReplace},
    {"font_add_sprite", F_FontAddSprite},
    {"font_add_sprite_ext", F_FontAddSpriteExt},
    {"font_replace_sprite", F_FontReplaceSprite},
    {"font_replace_sprite_ext", F_FontReplaceSpriteExt},
    {"font_delete", F_FontDelete},
    {"script_name", F_ScriptName},
    {"script_exists", F_ScriptExists},
    {"script_get_name", F_ScriptName},
    {"script_get_text", F_ScriptGetText},
    {"script_execute", F_ScriptExecute},
    {"path_name", F_PathName},
    {"path_exists", F_PathExists},
    {"path_get_name", F_PathName},
    {"path_get_length", F_PathGetLength},
    {"path_get_kind", F_PathGetKind},
    {"path_get_closed", F_PathGetClosed},
    {"path_get_precision", F_PathGetPrecision},
    {"path_get_number", F_PathGetNumber},
    {"path_get_point_x", F_PathGetPointX},
    {"path_get_point_y", F_PathGetPointY},
    {"path_get_point_speed", F_PathGetPointSpeed},
    {"path_get_x", F_PathGetX},
    {"path_get_y", F_PathGetY},
    {"path_get_speed", F_PathGetSpeed},
    {"path_set_kind", F_PathSetKind},
    {"path_set_closed", F_PathSetClosed},
    {"path_set_precision", F_PathSetPrecision},
    {"path_add", F_PathAdd},
    {"path_duplicate", F_PathDuplicate},
    {"path_assign", F_PathAssign},
    {"path_append", F_PathAppend},
    {"path_delete", F_PathDelete},
    {"path_add_point", F_PathAddPoint},
    {"path_insert_point", F_PathInsertPoint},
    {"path_change_point", F_PathChangePoint},
    {"path_delete_point", F_PathDeletePoint},
    {"path_clear_points", F_PathClearPoints},
    {"path_reverse", F_PathReverse},
    {"path_mirror", F_PathMirror},
    {"path_flip", F_PathFlip},
    {"path_rotate", F_PathRotate},
    {"path_rescale", F_PathRescale},
    {"path_shift", F_PathShift},
    {"timeline_name", F_TimeLineName},
    {"timeline_exists", F_TimeLineExists},
    {"timeline_get_name", F_TimeLineName},
    {"timeline_add", F_TimeLineAdd},
    {"timeline_delete", F_TimeLineDelete},
    {"timeline_moment_clear", F_TimeLineMomentClear},
    {"timeline_clear", F_TimeLineClear},
    {"timeline_moment_add", F_TimeLineMomentAdd},
    {"timeline_moment_add_script", F_TimeLineMomentAddScript},
    {"timeline_size", F_TimeLineSize},
    {"timeline_max_moment", F_TimeLineMaxMoment},
    {"object_name", F_ObjectName},
    {"object_exists", F_ObjectExists},
    {"object_get_name", F_ObjectName},
    {"object_get_sprite", F_ObjectGetSprite},
    {"object_get_solid", F_ObjectGetSolid},
    {"object_get_visible", F_ObjectGetVisible},
    {"object_get_depth", F_ObjectGetDepth},
    {"object_get_persistent", F_ObjectGetPersistent},
    {"object_get_mask", F_ObjectGetMask},
    {"object_get_parent", F_ObjectGetParent},
    {"object_get_physics", F_ObjectGetPhysics},
    {"object_is_ancestor", F_ObjectIsAncestor},
    {"object_set_sprite", F_ObjectSetSprite},
    {"object_set_solid", F_ObjectSetSolid},
    {"object_set_visible", F_ObjectSetVisible},
    {"object_set_depth", F_ObjectSetDepth},
    {"object_set_persistent", F_ObjectSetPersistent},
    {"object_set_mask", F_ObjectSetMask},
    {"object_set_parent", F_ObjectSetParent},
    {"object_add", F_ObjectAdd},
    {"object_delete", F_ObjectDelete},
    {"object_event_clear", F_ObjectEventClear},
    {"object_event_add", F_ObjectEventAdd},
    {"room_name", F_RoomName},
    {"room_exists", F_RoomExists},
    {"room_get_name", F_RoomName},
    {"room_set_width", F_RoomSetWidth},
    {"room_set_height", F_RoomSetHeight},
    {"room_set_caption", F_RoomSetCaption},
    {"room_set_persistent", F_RoomSetPersistent},
    {"room_set_code", F_RoomSetCode},
    {"room_set_background_color", F_RoomSetBackgroundColour},
    {"room_set_background_colour", F_RoomSetBackgroundColour},
    {"room_set_background", F_RoomSetBackground},
    {"room_set_view", F_RoomSetView},
    {"room_set_view_enabled", F_RoomSetViewEnabled},
    {"room_add", F_RoomAdd},
    {"room_duplicate", F_RoomDuplicate},
    {"room_assign", F_RoomAssign},
    {"room_instance_add", F_RoomInstanceAdd},
    {"room_instance_clear", F_ResourceNothing},
    {"room_tile_add", F_RoomTileAdd},
    {"room_tile_add_ext", F_RoomTileAddExt},
    {"room_tile_clear", F_RoomTileClear},
    {"asset_get_index", F_AssetGetIndex},
    {"asset_get_type", F_AssetGetType},
    {"sound_name", F_SoundName},
    {"sound_exists", F_SoundExists},
    {"sound_get_name", F_SoundName},
    {"sound_get_kind", F_SoundGetKind},
    {"sound_get_preload", F_SoundGetPreload},
    {"sound_discard", F_SoundDiscard},
    {"sound_restore", F_SoundRestore},
    {"sound_add", F_SoundAdd},
    {"sound_replace", F_SoundReplace},
    {"sound_delete", F_SoundDelete},
};

namespace resource_detail {
// Compares two zero-terminated names in a form the compiler can evaluate; std::strcmp is not
// constexpr and could not be used for a table built at compile time. The loop moves both pointers
// together while the characters agree and stops at the first difference or at the end of a. It
// cannot run past the end of b, because b's terminator differs from any character a still has.
// Neither pointer may be null.
constexpr bool SameName(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    // Equal here only when both names ended together. "path_get_x" and "path_get_y" agree for nine
    // characters, then stop at x against y: false. "sprite_add" and "sprite_add_sprite" stop with
    // the terminator against an underscore: also false, so a name that is a prefix of another
    // never matches it.
    return *a == *b;
}
} // namespace resource_detail

// The table with every row that has no routine yet given the routine of its name here, when there is
// one; rows bound in the table itself keep theirs.
template <std::size_t N> constexpr auto BindResourceRoutines(const BuiltinEntry (&rows)[N]) {
    // The braces matter: before C++20 a constexpr function may not declare a variable without
    // initialising it. The array has exactly as many entries as the input, so no row is added or
    // lost.
    std::array<BuiltinEntry, N> bound{};
    for (std::size_t i = 0; i < N; ++i) {
        // The whole row is copied to the same index first, so its name, argument count and
        // position survive whether or not a routine is found. Position matters most, because
        // registration turns rows into ids.
        bound[i] = rows[i];
        // Tested before the search, so when a name has a routine in both places the family's table
        // wins, and editing its entry in kResourceRoutines has no effect.
        if (bound[i].fn) continue;
        // Searches the full list without stopping at a hit, which is why the last of several equal
        // names would win. For a row "sprite_get_name" with no routine, "sprite_name" and
        // "sprite_exists" fail to match, the third entry matches and sets fn to F_SpriteName, and
        // the remaining entries leave it alone. A row that matches nothing keeps its null fn and
        // is still returned. The cost is one comparison per open row and list entry, paid by the
        // compiler when the result initialises a constexpr table.
        for (const ResourceRoutine& r : kResourceRoutines)
            if (resource_detail::SameName(r.name, rows[i].name)) bound[i].fn = r.fn;
    }
    // Returned as std::array because a built-in array cannot be returned by value. The caller gets
    // a new table and the input rows stay unchanged, so it is this result, not the array passed
    // in, that has to be registered for the bindings to count.
    return bound;
}
