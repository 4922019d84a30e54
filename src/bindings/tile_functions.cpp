// The tile members of the graphics family: the running room's run-time tiles, created, found, read,
// changed and deleted. Depths are compared as the tiles keep them, in single precision.
#include <vector>

#include "bindings/graphics_routines.h"
#include "graphics/background.h"
#include "runtime/room.h"
#include "runtime/room_change.h"
#include "script/error.h"

namespace {

// Gives scripts access to the tiles of the current room, which is looked up afresh in each call.
// Reading or changing one tile goes from an id to an index to a RoomTile pointer, which is used at
// once and not kept. Setters write straight into the room's own tile, so no later step is needed
// to store the change. The layer members hand a depth to the room and leave the matching to it.
// Without a room, single-tile reads and setters report a missing tile, while searches answer -1
// and deletions do nothing.
int TileRound(int argc, const VMValue* args, int i) { return RoundToInt(ArgSingle(argc, args, i)); }

// The tile with the id of argument 0 (rounded), or null after "Tile does not exist.".
RoomTile* TileById(int id) {
    CRoom* room = Run_CurrentRoom();
    // A missing room is treated as an id that was not found, so both end in the same report.
    int index = room ? room->FindTile(id) : -1;
    if (index < 0) {
        ReportRuntimeError("Tile does not exist.", false);
        return nullptr;
    }
    return room->Tile(index);
}
RoomTile* TileArg(int argc, const VMValue* args) { return TileById(ArgRound(argc, args, 0)); }

// Shared by the readers: it finds the tile, lets the given function pick the field and returns
// that as a real. When the tile is missing the result is left unwritten. Being a template, it
// accepts fields of different number types.
template <typename Fn> void ReadTile(VMValue& result, int argc, const VMValue* args, Fn read) {
    if (RoomTile* t = TileArg(argc, args)) ReturnReal(result, read(*t));
}

void ReturnIds(VMValue& result, const std::vector<double>& ids) {
    if (ids.empty()) {
        // An empty list becomes an array of one element, 0, so a script can index the answer.
        // F_TileGetIdsAtDepth gets here when no tile matches; F_TileGetIds leaves earlier when
        // there are no tiles.
        const double zero = 0;
        MakeRealArrayValue(result, 1, &zero);
        return;
    }
    MakeRealArrayValue(result, static_cast<int>(ids.size()), ids.data());
}

} // namespace

QV_BUILTIN(F_TileGetX) {
    // The id passes through single precision here, which keeps whole numbers exact up to 16777216.
    if (RoomTile* t = TileById(TileRound(argc, args, 0))) ReturnReal(result, t->x);
}
QV_BUILTIN(F_TileGetY) {
    if (RoomTile* t = TileById(TileRound(argc, args, 0))) ReturnReal(result, t->y);
}
QV_BUILTIN(F_TileGetLeft) { ReadTile(result, argc, args, [](const RoomTile& t) { return t.left; }); }
QV_BUILTIN(F_TileGetTop) { ReadTile(result, argc, args, [](const RoomTile& t) { return t.top; }); }
QV_BUILTIN(F_TileGetWidth) { ReadTile(result, argc, args, [](const RoomTile& t) { return t.width; }); }
QV_BUILTIN(F_TileGetHeight) { ReadTile(result, argc, args, [](const RoomTile& t) { return t.height; }); }
QV_BUILTIN(F_TileGetDepth) { ReadTile(result, argc, args, [](const RoomTile& t) { return t.depth; }); }
QV_BUILTIN(F_TileGetVisible) {
    ReadTile(result, argc, args, [](const RoomTile& t) { return t.visible ? 1 : 0; });
}
QV_BUILTIN(F_TileGetXScale) { ReadTile(result, argc, args, [](const RoomTile& t) { return t.xscale; }); }
QV_BUILTIN(F_TileGetYScale) { ReadTile(result, argc, args, [](const RoomTile& t) { return t.yscale; }); }
QV_BUILTIN(F_TileGetBlend) { ReadTile(result, argc, args, [](const RoomTile& t) { return t.blend; }); }
QV_BUILTIN(F_TileGetAlpha) { ReadTile(result, argc, args, [](const RoomTile& t) { return t.alpha; }); }
QV_BUILTIN(F_TileGetBackground) {
    ReadTile(result, argc, args, [](const RoomTile& t) { return t.background; });
}

QV_BUILTIN(F_TileSetVisible) {
    if (RoomTile* t = TileArg(argc, args)) t->visible = ArgHalfOrMore(argc, args, 1);
}
QV_BUILTIN(F_TileSetBackground) {
    if (RoomTile* t = TileArg(argc, args)) t->background = TileRound(argc, args, 1);
}
QV_BUILTIN(F_TileSetRegion) {
    // Arguments 1 to 4 have the same order as in F_TileAdd: left, top, width, height.
    if (RoomTile* t = TileArg(argc, args)) {
        t->left = TileRound(argc, args, 1);
        t->top = TileRound(argc, args, 2);
        t->width = TileRound(argc, args, 3);
        t->height = TileRound(argc, args, 4);
    }
}
QV_BUILTIN(F_TileSetPosition) {
    if (RoomTile* t = TileArg(argc, args)) {
        t->x = ArgSingle(argc, args, 1);
        t->y = ArgSingle(argc, args, 2);
    }
}
// The array keeps its order: drawing orders tiles by depth when the room is drawn.
QV_BUILTIN(F_TileSetDepth) {
    if (RoomTile* t = TileArg(argc, args)) t->depth = ArgSingle(argc, args, 1);
}
QV_BUILTIN(F_TileSetScale) {
    if (RoomTile* t = TileArg(argc, args)) {
        t->xscale = ArgSingle(argc, args, 1);
        t->yscale = ArgSingle(argc, args, 2);
    }
}
QV_BUILTIN(F_TileSetBlend) {
    // Rounded as a signed number and then reinterpreted, so -1 is stored as 0xFFFFFFFF.
    if (RoomTile* t = TileArg(argc, args)) t->blend = static_cast<uint32_t>(ArgRound(argc, args, 1));
}
QV_BUILTIN(F_TileSetAlpha) {
    if (RoomTile* t = TileArg(argc, args)) t->alpha = ArgSingle(argc, args, 1);
}

QV_BUILTIN(F_TileGetCount) {
    CRoom* room = Run_CurrentRoom();
    ReturnReal(result, room ? room->TileCount() : 0);
}
QV_BUILTIN(F_TileGetId) {
    // The argument has to be a real; text is reported, not converted.
    if (argc != 1 || args[0].kind != VALUE_REAL) {
        ReportRuntimeError("Incorrect argument type", false);
        return;
    }
    CRoom* room = Run_CurrentRoom();
    // The argument is a position in the room's array, not an id, and is cut to a whole number: 1.9
    // means position 1. A null tile turns into -1 below.
    RoomTile* t = room ? room->Tile(ArgTrunc(argc, args, 0)) : nullptr;
    ReturnReal(result, t ? t->id : -1);
}
QV_BUILTIN(F_TileGetIds) {
    CRoom* room = Run_CurrentRoom();
    // Comes before the argument check, so in a room without tiles even a wrong call ends quietly,
    // with the result unwritten.
    if (!room || room->TileCount() == 0) return;
    if (argc != 0) {
        ReportRuntimeError("Incorrect argument count", false);
        return;
    }
    std::vector<double> ids;
    for (int i = 0; i < room->TileCount(); ++i) ids.push_back(room->Tile(i)->id);
    ReturnIds(result, ids);
}
QV_BUILTIN(F_TileGetIdsAtDepth) {
    CRoom* room = Run_CurrentRoom();
    if (!room || room->TileCount() == 0) return;
    if (argc != 1 || args[0].kind != VALUE_REAL) {
        ReportRuntimeError("Incorrect arguments", false);
        return;
    }
    // Narrowed before the comparison because tiles hold their depth as a float. A depth of 0.1 set
    // by a script is stored as the nearest float, which differs from the double 0.1; narrowing
    // both sides makes them equal again.
    float depth = ArgSingle(argc, args, 0);
    std::vector<double> ids;
    for (int i = 0; i < room->TileCount(); ++i)
        if (room->Tile(i)->depth == depth) ids.push_back(room->Tile(i)->id);
    ReturnIds(result, ids);
}

QV_BUILTIN(F_TileAdd) {
    // Written first so that every early return below already answers -1.
    ReturnReal(result, -1);
    int background = ArgRound(argc, args, 0);
    if (!Background_Exists(background)) {
        ReportRuntimeError("Background does not exist.", false);
        return;
    }
    CRoom* room = Run_CurrentRoom();
    if (!room) return;
    // Starts with all fields zero. The id is not filled in here, which is why it is read back from
    // the room's tile after AddTile.
    RoomTile t{};
    // The position comes after the region in the argument list: 1 to 4 are the region, 5 and 6 the
    // position, 7 the depth.
    t.x = ArgSingle(argc, args, 5);
    t.y = ArgSingle(argc, args, 6);
    t.background = background;
    t.left = ArgRound(argc, args, 1);
    t.top = ArgRound(argc, args, 2);
    t.width = ArgRound(argc, args, 3);
    t.height = ArgRound(argc, args, 4);
    t.depth = ArgSingle(argc, args, 7);
    // Scale, blend, alpha and visibility have no arguments here. They get neutral values, since
    // zeros would leave a tile with no size, black and hidden; the setters change them later.
    t.xscale = t.yscale = 1.0f;
    t.blend = 0xFFFFFF;
    t.alpha = 1.0f;
    t.visible = true;
    int index = room->AddTile(t);
    ReturnReal(result, room->Tile(index)->id);
}
QV_BUILTIN(F_TileFind) {
    CRoom* room = Run_CurrentRoom();
    // The point is rounded to whole numbers first, so 10.6 searches at 11. F_TileLayerFind passes
    // its numbers on unrounded.
    int index =
        room ? room->FindTileAt(static_cast<float>(ArgRound(argc, args, 0)),
                                static_cast<float>(ArgRound(argc, args, 1)), ArgHalfOrMore(argc, args, 2))
             : -1;
    // An index of 0 or more can only come from a room, so the pointer needs no second test.
    ReturnReal(result, index >= 0 ? room->Tile(index)->id : -1);
}
QV_BUILTIN(F_TileExists) {
    CRoom* room = Run_CurrentRoom();
    // Meant for asking, so an unknown id gives 0 without the report that TileById would make.
    ReturnReal(result, room && room->FindTile(ArgRound(argc, args, 0)) >= 0 ? 1 : 0);
}
QV_BUILTIN(F_TileDelete) {
    CRoom* room = Run_CurrentRoom();
    int index = room ? room->FindTile(ArgRound(argc, args, 0)) : -1;
    // An unknown id is passed over in silence, so deleting the same tile twice is harmless to the
    // script.
    if (index >= 0) room->DeleteTile(index);
}
QV_BUILTIN(F_TileDeleteAt) {
    if (CRoom* room = Run_CurrentRoom())
        room->DeleteTilesAt(static_cast<float>(ArgRound(argc, args, 0)),
                            static_cast<float>(ArgRound(argc, args, 1)), ArgHalfOrMore(argc, args, 2));
}
QV_BUILTIN(F_TileLayerHide) {
    // The depth stays a float all the way to the room, matching how tiles store it. The other
    // layer members do the same.
    if (CRoom* room = Run_CurrentRoom()) room->HideTileLayer(ArgSingle(argc, args, 0));
}
QV_BUILTIN(F_TileLayerShow) {
    if (CRoom* room = Run_CurrentRoom()) room->ShowTileLayer(ArgSingle(argc, args, 0));
}
QV_BUILTIN(F_TileLayerDelete) {
    if (CRoom* room = Run_CurrentRoom()) room->DeleteTileLayer(ArgSingle(argc, args, 0));
}
QV_BUILTIN(F_TileLayerShift) {
    // The depth comes first and the two shift amounts follow, unrounded.
    if (CRoom* room = Run_CurrentRoom())
        room->ShiftTileLayer(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2));
}
QV_BUILTIN(F_TileLayerFind) {
    CRoom* room = Run_CurrentRoom();
    int index = room ? room->FindTileInLayer(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1),
                                             ArgSingle(argc, args, 2))
                     : -1;
    ReturnReal(result, index >= 0 ? room->Tile(index)->id : -1);
}
QV_BUILTIN(F_TileLayerDeleteAt) {
    if (CRoom* room = Run_CurrentRoom())
        room->DeleteTileLayerAt(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1), ArgSingle(argc, args, 2));
}
QV_BUILTIN(F_TileLayerDepth) {
    // Argument 0 picks the layer and argument 1 is the depth it gets; swapping them would move a
    // different layer.
    if (CRoom* room = Run_CurrentRoom())
        room->SetTileLayerDepth(ArgSingle(argc, args, 0), ArgSingle(argc, args, 1));
}
