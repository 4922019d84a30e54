// The object, room and asset groups of the resource family: object and room definitions edited while
// the game runs, and assets looked up by name.
#include <algorithm>
#include <cstring>

#include "bindings/resource_routines.h"
#include "foundation/colour.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "graphics/background.h"
#include "runtime/event.h"
#include "runtime/object.h"
#include "runtime/room.h"
#include "runtime/room_table.h"
#include "script/code.h"
#include "script/constants.h"
#include "script/error.h"

namespace {

// Turns argument i into an object definition by rounding it to an index and looking that up. The
// pointer is null when no object has the index, so each caller tests it first. object_set_parent
// does not come through here, because it truncates its indices.
CObjectType* ObjectArg(int argc, const VMValue* args, int i) {
    return Object_FindByIndex(ArgRound(argc, args, i));
}
// Room counterpart of ObjectArg, with the same rounding and the same null result that callers must
// test.
CRoom* RoomArg(int argc, const VMValue* args, int i) { return Room_Get(ArgRound(argc, args, i)); }

// Shared body of the object getters: get picks one value from the definition, and a missing object
// gives -1. A stored value of -1, such as a depth of -1, reads the same as a missing object, so
// scripts that must tell them apart need object_exists.
template <typename Get> void ObjectField(VMValue& result, int argc, const VMValue* args, Get get) {
    CObjectType* o = ObjectArg(argc, args, 0);
    ReturnReal(result, o ? static_cast<double>(get(*o)) : -1.0);
}
// Shared body of the simple object setters. A missing object is skipped without a message, and the
// edit does not run, so the further arguments it reads are not looked at either. The result is
// left alone in both cases.
template <typename Edit> void ObjectEdit(int argc, const VMValue* args, Edit edit) {
    if (CObjectType* o = ObjectArg(argc, args, 0)) edit(*o);
}
// Does for rooms what ObjectEdit does for objects: no message, no result, and no edit when the
// room is missing.
template <typename Edit> void RoomEdit(int argc, const VMValue* args, Edit edit) {
    if (CRoom* r = RoomArg(argc, args, 0)) edit(*r);
}

// Common part of both tile routines, which differ only in scale and colour. The result is set to
// -1 first, so each early return leaves -1 behind. The background is checked before the room, so
// when both are missing the background message still appears.
void AddTile(VMValue& result, int argc, const VMValue* args, float xscale, float yscale, uint32_t colour) {
    ReturnReal(result, -1);
    int background = ArgRound(argc, args, 1);
    if (!Background_Exists(background)) return ReportRuntimeError("Background does not exist.", false);
    CRoom* r = RoomArg(argc, args, 0);
    // A missing room ends here with -1 and no message, unlike a missing background.
    if (!r) return;
    // Arguments 6 and 7 are rounded to whole numbers before they become floats, so 10.6 goes in as
    // 11.0. Only the scales handed in by the caller can keep a fraction.
    ReturnReal(result, r->AddTileToDefinition(background, ArgRound(argc, args, 2), ArgRound(argc, args, 3),
                                              ArgRound(argc, args, 4), ArgRound(argc, args, 5),
                                              static_cast<float>(ArgRound(argc, args, 6)),
                                              static_cast<float>(ArgRound(argc, args, 7)), ArgRound(argc, args, 8),
                                              xscale, yscale, colour));
}

// The name argument of the asset lookups: exactly one string with text.
const char* AssetName(int argc, const VMValue* args) {
    // The order of the tests matters: the count guards args[0], the kind test guards the str
    // member, and the null test guards the read of the first character. The returned pointer is
    // the argument's own string, so it must not be freed or kept past the argument.
    if (argc != 1 || VMValue_Kind(args[0]) != VALUE_STRING || !args[0].str || !*args[0].str) return nullptr;
    return args[0].str;
}

} // namespace

// --- objects ---------------------------------------------------------------------------------------

QV_BUILTIN(F_ObjectName) { ReturnText(result, Object_GetName(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_ObjectExists) { ReturnReal(result, Object_Exists(ArgRound(argc, args, 0)) ? 1 : 0); }
QV_BUILTIN(F_ObjectGetSprite) { ObjectField(result, argc, args, [](const CObjectType& o) { return o.m_spriteIndex; }); }
QV_BUILTIN(F_ObjectGetSolid) { ObjectField(result, argc, args, [](const CObjectType& o) { return o.IsSolid() ? 1 : 0; }); }
QV_BUILTIN(F_ObjectGetVisible) {
    ObjectField(result, argc, args, [](const CObjectType& o) { return o.IsVisible() ? 1 : 0; });
}
QV_BUILTIN(F_ObjectGetDepth) { ObjectField(result, argc, args, [](const CObjectType& o) { return o.m_depth; }); }
QV_BUILTIN(F_ObjectGetPersistent) {
    ObjectField(result, argc, args, [](const CObjectType& o) { return o.IsPersistent() ? 1 : 0; });
}
QV_BUILTIN(F_ObjectGetMask) { ObjectField(result, argc, args, [](const CObjectType& o) { return o.m_maskIndex; }); }
QV_BUILTIN(F_ObjectGetParent) { ObjectField(result, argc, args, [](const CObjectType& o) { return o.m_parentIndex; }); }
QV_BUILTIN(F_ObjectGetPhysics) {
    ObjectField(result, argc, args, [](const CObjectType& o) { return o.m_usesPhysics ? 1 : 0; });
}
// Returns -1 for a missing object, 1 when the second argument is found among its parents, and 0
// otherwise. The walk starts at the parent, so an object is not its own ancestor. With 5 under 3
// and 3 under 1, asking about 5 and 1 gives 1, while 5 and 5 gives 0.
QV_BUILTIN(F_ObjectIsAncestor) {
    CObjectType* o = ObjectArg(argc, args, 0);
    if (!o) return ReturnReal(result, -1);
    int ancestor = ArgRound(argc, args, 1);
    // Parent chains cannot loop (object_set_parent refuses that), but the walk is bounded anyway.
    int steps = Object_Count() + 1;
    // A parent index that matches no object yields null and ends the walk. The counter is the
    // second stop: with three objects steps starts at 4, so at most four parents are compared.
    for (CObjectType* p = Object_FindByIndex(o->m_parentIndex); p && steps-- > 0; p = Object_FindByIndex(p->m_parentIndex))
        if (p->m_index == ancestor) return ReturnReal(result, 1);
    ReturnReal(result, 0);
}
// The rounded index is stored as it comes, without looking up a sprite.
QV_BUILTIN(F_ObjectSetSprite) { ObjectEdit(argc, args, [&](CObjectType& o) { o.m_spriteIndex = ArgRound(argc, args, 1); }); }
QV_BUILTIN(F_ObjectSetSolid) {
    ObjectEdit(argc, args, [&](CObjectType& o) { o.SetSolid(ArgHalfOrMore(argc, args, 1)); });
}
QV_BUILTIN(F_ObjectSetVisible) {
    ObjectEdit(argc, args, [&](CObjectType& o) { o.SetVisible(ArgHalfOrMore(argc, args, 1)); });
}
// Depth is truncated where the sprite and mask indices are rounded, so 2.7 is stored as 2 here but
// as 3 for a sprite.
QV_BUILTIN(F_ObjectSetDepth) { ObjectEdit(argc, args, [&](CObjectType& o) { o.m_depth = ArgTrunc(argc, args, 1); }); }
QV_BUILTIN(F_ObjectSetPersistent) {
    ObjectEdit(argc, args, [&](CObjectType& o) { o.SetPersistent(ArgHalfOrMore(argc, args, 1)); });
}
QV_BUILTIN(F_ObjectSetMask) { ObjectEdit(argc, args, [&](CObjectType& o) { o.m_maskIndex = ArgRound(argc, args, 1); }); }
// Checks the whole request before changing anything, so a refused parent leaves the old one in
// place. Both indices are truncated, so 3.7 means object 3 here although the other object routines
// would take it as 4.
QV_BUILTIN(F_ObjectSetParent) {
    int index = ArgTrunc(argc, args, 0), parent = ArgTrunc(argc, args, 1);
    CObjectType* o = Object_FindByIndex(index);
    // A missing child is ignored silently, while a missing parent is reported below.
    if (!o) return;
    // A negative parent means no parent. It cannot close a loop, so it skips the lookup and the
    // cycle test.
    if (parent >= 0) {
        CObjectType* p = Object_FindByIndex(parent);
        if (!p) return ReportRuntimeError("Setting a non-existing parent.", false);
        // The equality test covers an object made its own parent, and the descendant test covers
        // longer loops. If 2 already has parent 1, giving 1 the parent 2 would make the chain 1,
        // 2, 1 and so on, and it is refused.
        if (parent == index || p->IsDescendantOf(index))
            return ReportRuntimeError("Creating a cycle in the parent relation.", false);
    }
    // All negative values are folded into -1, so a script passing -5 stores the same as one
    // passing -1.
    Object_SetParent(index, parent < 0 ? -1 : parent);
    // The rebuild has to follow the parent change, so that the event lists are made with the new
    // relation in place.
    Object_RebuildEventLists();
}
QV_BUILTIN(F_ObjectAdd) { ReturnReal(result, Object_Add()); }
// A missing object is reported and leaves the result untouched. Otherwise the result is 1 or 0, as
// Object_Delete reports.
QV_BUILTIN(F_ObjectDelete) {
    int index = ArgRound(argc, args, 0);
    if (!Object_Exists(index)) return ReportRuntimeError("Trying to delete non-existing object.", false);
    ReturnReal(result, Object_Delete(index) ? 1 : 0);
}
QV_BUILTIN(F_ObjectEventClear) {
    CObjectType* o = ObjectArg(argc, args, 0);
    // Arguments 1 and 2 together select the event. The conditional keeps GetEvent from being
    // called on a null object, so one test of e covers both a missing object and a missing event.
    CEvent* e = o ? o->GetEvent(ArgRound(argc, args, 1), ArgRound(argc, args, 2)) : nullptr;
    if (!e) return;
    e->Clear();
    // Runs only after an event was really emptied, so a call that finds nothing does not pay for a
    // rebuild.
    Object_RebuildEventLists();
}
// Keeps the script name callable, but only prints a notice: no argument is read, no event is added
// and the result is not set.
QV_BUILTIN(F_ObjectEventAdd) { g_MainConsole->Output("object_event_add :: deprecated function\n"); }

// --- rooms -----------------------------------------------------------------------------------------

QV_BUILTIN(F_RoomName) { ReturnText(result, Room_GetName(ArgRound(argc, args, 0))); }
QV_BUILTIN(F_RoomExists) { ReturnReal(result, Room_Exists(ArgRound(argc, args, 0)) ? 1 : 0); }
QV_BUILTIN(F_RoomSetWidth) { RoomEdit(argc, args, [&](CRoom& r) { r.m_width = ArgRound(argc, args, 1); }); }
QV_BUILTIN(F_RoomSetHeight) { RoomEdit(argc, args, [&](CRoom& r) { r.m_height = ArgRound(argc, args, 1); }); }
QV_BUILTIN(F_RoomSetCaption) { RoomEdit(argc, args, [&](CRoom& r) { r.SetCaption(ResourceText(argc, args, 1)); }); }
QV_BUILTIN(F_RoomSetPersistent) {
    RoomEdit(argc, args, [&](CRoom& r) { r.m_persistent = ArgHalfOrMore(argc, args, 1); });
}
QV_BUILTIN(F_RoomSetCode) {
    RoomEdit(argc, args, [&](CRoom& r) {
        // SetCode returns false when the text is not accepted. Code_ErrorText may be null at that
        // point, so a fixed message takes its place.
        if (!r.SetCode(ResourceText(argc, args, 1)))
            ReportRuntimeError(Code_ErrorText ? Code_ErrorText : "room_set_code: the code does not compile", false);
    });
}
// The colour and the flag that shows it are separate fields, and the colour is stored even when
// the flag is off. The cast wraps negative numbers, so -1 becomes 0xFFFFFFFF.
QV_BUILTIN(F_RoomSetBackgroundColour) {
    RoomEdit(argc, args, [&](CRoom& r) {
        r.m_colour = static_cast<uint32_t>(ArgRound(argc, args, 1));
        r.m_showColour = ArgHalfOrMore(argc, args, 2);
    });
}
QV_BUILTIN(F_RoomSetBackground) {
    RoomEdit(argc, args, [&](CRoom& r) {
        // Argument 1 selects one of the room's background slots. An index without a slot is
        // ignored without a message.
        RoomBackground* b = r.GetBackground(ArgRound(argc, args, 1));
        if (!b) return;
        b->visible = ArgHalfOrMore(argc, args, 2);
        b->foreground = ArgHalfOrMore(argc, args, 3);
        b->index = ArgRound(argc, args, 4);
        b->x = ArgSingle(argc, args, 5);
        b->y = ArgSingle(argc, args, 6);
        b->tileH = ArgHalfOrMore(argc, args, 7);
        b->tileV = ArgHalfOrMore(argc, args, 8);
        b->hspeed = ArgSingle(argc, args, 9);
        b->vspeed = ArgSingle(argc, args, 10);
        b->alpha = ArgSingle(argc, args, 11);
        // The script call has no arguments for scale, so both scales go back to 1 and any earlier
        // scale of this slot is lost.
        b->xscale = b->yscale = 1;
    });
}
// Rewrites a whole view slot at once, so a script must pass every value, including those it does
// not want to change. As with backgrounds, a slot that does not exist is ignored.
QV_BUILTIN(F_RoomSetView) {
    RoomEdit(argc, args, [&](CRoom& r) {
        RoomView* v = r.GetView(ArgRound(argc, args, 1));
        if (!v) return;
        v->visible = ArgHalfOrMore(argc, args, 2);
        // The view rectangle is kept in floats but set from whole numbers, so 100.4 is stored as
        // 100.0.
        v->xview = static_cast<float>(ArgRound(argc, args, 3));
        v->yview = static_cast<float>(ArgRound(argc, args, 4));
        v->wview = static_cast<float>(ArgRound(argc, args, 5));
        v->hview = static_cast<float>(ArgRound(argc, args, 6));
        v->xport = ArgRound(argc, args, 7);
        v->yport = ArgRound(argc, args, 8);
        v->wport = ArgRound(argc, args, 9);
        v->hport = ArgRound(argc, args, 10);
        v->hborder = ArgRound(argc, args, 11);
        v->vborder = ArgRound(argc, args, 12);
        v->hspeed = ArgRound(argc, args, 13);
        v->vspeed = ArgRound(argc, args, 14);
        // Only the index is stored; no object is looked up here.
        v->object = ArgRound(argc, args, 15);
    });
}
// Sets the room's own switch. It is separate from the visible flag of each view, and neither
// routine changes the other's flag.
QV_BUILTIN(F_RoomSetViewEnabled) {
    RoomEdit(argc, args, [&](CRoom& r) { r.m_viewsEnabled = ArgHalfOrMore(argc, args, 1); });
}
QV_BUILTIN(F_RoomAdd) { ReturnReal(result, Room_Add()); }
QV_BUILTIN(F_RoomDuplicate) {
    int index = ArgRound(argc, args, 0);
    if (!Room_Exists(index)) return ReportRuntimeError("Trying to duplicate non-existing room.", false);
    ReturnReal(result, Room_Duplicate(index));
}
// Makes no existence test of its own, unlike room_duplicate, and relies on Room_Assign returning
// false. The result is not set in either case.
QV_BUILTIN(F_RoomAssign) {
    if (!Room_Assign(ArgRound(argc, args, 0), ArgRound(argc, args, 1)))
        ReportRuntimeError("Error assigning a room.", false);
}
// The room and object indices are truncated here, so 2.9 means room 2, while room_tile_add would
// round it to room 3. A missing room gives -1.
QV_BUILTIN(F_RoomInstanceAdd) {
    CRoom* r = Room_Get(ArgTrunc(argc, args, 0));
    if (!r) return ReturnReal(result, -1);
    ReturnReal(result, r->AddInstanceToDefinition(static_cast<float>(ArgSingle(argc, args, 1)),
                                                  static_cast<float>(ArgSingle(argc, args, 2)),
                                                  ArgTrunc(argc, args, 3)));
}
// Equals the extended form with both scales 1 and an alpha byte of 255: the top byte and the 24
// colour bits are all ones.
QV_BUILTIN(F_RoomTileAdd) { AddTile(result, argc, args, 1, 1, 0xFFFFFFFFu); }
QV_BUILTIN(F_RoomTileAddExt) {
    uint32_t a = Colour_AlphaByte(ArgReal(argc, args, 11));
    // The alpha byte goes into the top 8 bits above a white colour, so a byte of 128 gives
    // 0x80FFFFFF. The byte is held unsigned, so shifting 255 up by 24 stays within range.
    AddTile(result, argc, args, ArgSingle(argc, args, 9), ArgSingle(argc, args, 10), (a << 24) | 0xFFFFFFu);
}
QV_BUILTIN(F_RoomTileClear) { RoomEdit(argc, args, [](CRoom& r) { r.ClearDefinitionTiles(); }); }

// --- assets ----------------------------------------------------------------------------------------

QV_BUILTIN(F_AssetGetIndex) {
    ReturnReal(result, -1);
    const char* name = AssetName(argc, args);
    // The lookup writes to a local value, so the -1 already in the result survives a failed lookup
    // whatever was written there.
    VMValue value = MakeReal(-1);
    if (!name || !ResolveConstantName(name, &value)) return;
    // The whole value is copied, so its kind is the one ResolveConstantName gave it.
    result = value;
}
QV_BUILTIN(F_AssetGetType) {
    ReturnReal(result, -1);
    const char* name = AssetName(argc, args);
    if (!name) return;
    // The list is both a translation table and a search order: the first kind holding the name
    // wins, so a name shared by an object and a sprite gives 0. The order is not numeric, with
    // room (3) tried last. Sounds and audio are two lookups that share type 2.
    static constexpr std::pair<ConstantAssetKind, int> kOrder[] = {
        {ASSET_LOOKUP_OBJECT, 0},     {ASSET_LOOKUP_SPRITE, 1}, {ASSET_LOOKUP_SOUND, 2},
        {ASSET_LOOKUP_AUDIO, 2},      {ASSET_LOOKUP_BACKGROUND, 4}, {ASSET_LOOKUP_PATH, 5},
        {ASSET_LOOKUP_FONT, 7},       {ASSET_LOOKUP_TIMELINE, 8}, {ASSET_LOOKUP_SCRIPT, 6},
        {ASSET_LOOKUP_ROOM, 3},
    };
    // Index 0 is a valid asset, hence the test against zero or more. When no kind matches, the -1
    // set at the top remains.
    for (auto [kind, type] : kOrder)
        if (Constant_FindAsset(kind, name) >= 0) return ReturnReal(result, type);
}
