// Data structures: the map members, with lists and maps nested in maps.
#include "bindings/ds_routines.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "script/error.h"

using namespace ds_args;

namespace {

// A key's neighbour or end in iteration order, as a copy; undefined for none.
template <class Finder> void ReturnKey(VMValue& result, int argc, const VMValue* args, Finder finder) {
    if (CDS_Map* map = Find(g_DsMapPool, argc, args)) ReturnCell(result, finder(map));
}

enum class NestedStore { kAdd, kReplace };

// Stores a live list or map handle as a marked value. The value must be a plain real; its number is
// kept as given (3.7 names list 3 and reads back as 3.7).
template <class T>
void StoreNested(VMValue& result, int argc, const VMValue* args, DsPool<T>& pool, uint32_t mark,
                 const char* invalid, NestedStore how) {
    CDS_Map* map = Find(g_DsMapPool, argc, args);
    if (!map || argc < 3) return;
    if (args[2].kind != VALUE_REAL || !pool.Valid(Value_TruncInt32(args[2].val))) {
        ReportRuntimeError(invalid, false);
        return;
    }
    // Stored plain, then marked in the map: the mark holds the structure (ds_nest.h).
    bool done = how == NestedStore::kAdd ? map->Add(&args[1], &args[2]) : map->Replace(&args[1], &args[2]);
    if (how == NestedStore::kReplace || done)
        if (DsMapEntry* e = map->FindValue(&args[1])) DS_Mark(&e->value, mark, map->Holder());
    ReturnReal(result, done ? 1 : 0);
}

} // namespace

QV_BUILTIN(F_DsMapCreate) {
    auto* map = new CDS_Map();
    if (argc == 1) map->InitSized(ArgTrunc(argc, args, 0));
    ReturnReal(result, g_DsMapPool.Insert(map));
}

QV_BUILTIN(F_DsMapDestroy) { DestroyNested(g_DsMapPool, argc, args); }
QV_BUILTIN(F_DsMapClear) { Clear(g_DsMapPool, argc, args); }
QV_BUILTIN(F_DsMapCopy) { Copy(g_DsMapPool, argc, args); }
QV_BUILTIN(F_DsMapSize) { Size(result, g_DsMapPool, argc, args); }
QV_BUILTIN(F_DsMapEmpty) { Empty(result, g_DsMapPool, argc, args); }

QV_BUILTIN(F_DsMapAdd) {
    CDS_Map* map = Find(g_DsMapPool, argc, args);
    if (map && argc >= 3) ReturnReal(result, map->Add(&args[1], &args[2]) ? 1 : 0);
}

QV_BUILTIN(F_DsMapSet) {
    CDS_Map* map = Find(g_DsMapPool, argc, args);
    if (map && argc >= 3) map->Set(&args[1], &args[2]);
}

QV_BUILTIN(F_DsMapSetPre) {
    if (argc < 3) return;
    // The value is the answer even when the handle turns out not to name a map.
    ReturnCell(result, &args[2]);
    if (CDS_Map* map = Find(g_DsMapPool, argc, args)) map->Set(&args[1], &args[2]);
}

QV_BUILTIN(F_DsMapSetPost) {
    CDS_Map* map = Find(g_DsMapPool, argc, args);
    if (!map || argc < 3) return;
    map->Set(&args[1], &args[2], &result);
    result.kind &= kValueKindMask;
}

QV_BUILTIN(F_DsMapAddList) {
    StoreNested(result, argc, args, g_DsListPool, DsListFlag, "Invalid list index for value", NestedStore::kAdd);
}
QV_BUILTIN(F_DsMapAddMap) {
    StoreNested(result, argc, args, g_DsMapPool, DsMapFlag, "Invalid map index for value", NestedStore::kAdd);
}

QV_BUILTIN(F_DsMapReplace) {
    CDS_Map* map = Find(g_DsMapPool, argc, args);
    if (map && argc >= 3) ReturnReal(result, map->Replace(&args[1], &args[2]) ? 1 : 0);
}
QV_BUILTIN(F_DsMapReplaceList) {
    StoreNested(result, argc, args, g_DsListPool, DsListFlag, "Invalid list index for value",
                NestedStore::kReplace);
}
QV_BUILTIN(F_DsMapReplaceMap) {
    StoreNested(result, argc, args, g_DsMapPool, DsMapFlag, "Invalid map index for value",
                NestedStore::kReplace);
}

QV_BUILTIN(F_DsMapDelete) {
    CDS_Map* map = Find(g_DsMapPool, argc, args);
    if (map && argc >= 2) map->Delete(&args[1]);
}

QV_BUILTIN(F_DsMapExists) {
    CDS_Map* map = Find(g_DsMapPool, argc, args);
    if (map && argc >= 2) ReturnReal(result, map->Exists(&args[1]) ? 1 : 0);
}

QV_BUILTIN(F_DsMapFindValue) {
    CDS_Map* map = Find(g_DsMapPool, argc, args);
    if (!map || argc < 2) return;
    DsMapEntry* entry = map->FindValue(&args[1]);
    ReturnCell(result, entry ? &entry->value : nullptr);
}

QV_BUILTIN(F_DsMapFindPrevious) {
    if (argc < 2) return;
    ReturnKey(result, argc, args, [&](CDS_Map* map) { return map->FindPrevious(&args[1]); });
}
QV_BUILTIN(F_DsMapFindNext) {
    if (argc < 2) return;
    ReturnKey(result, argc, args, [&](CDS_Map* map) { return map->FindNext(&args[1]); });
}
QV_BUILTIN(F_DsMapFindFirst) {
    ReturnKey(result, argc, args, [](CDS_Map* map) { return map->FindFirst(); });
}
QV_BUILTIN(F_DsMapFindLast) {
    ReturnKey(result, argc, args, [](CDS_Map* map) { return map->FindLast(); });
}

QV_BUILTIN(F_DsMapWrite) { Write(result, g_DsMapPool, argc, args, "ds_map_write"); }

QV_BUILTIN(F_DsMapRead) { ReadText(g_DsMapPool, argc, args); }
