// Routines of the data-structure family and what its three files share: handle resolution with the
// family's report, and values handed back without their nesting marks.
//
// F_DsMapAdd and F_DsMapFindValue are also called directly by other subsystems with argument arrays of
// their own ({handle, key, value} and {handle, key}); RebindDsGridFunctions is the release-mode switch.
#pragma once

#include "bindings/builtin_args.h"
#include "data/ds_pool.h"
#include "script/builtins.h"

namespace ds_args {

inline constexpr const char* kNoSuchStructure = "Data structure with index does not exist.";

void ReportNoSuchStructure();

// The structure argument i names (rounded, halves to even), or null after the family's report.
template <class T> T* Find(DsPool<T>& pool, int argc, const VMValue* args, int i = 0) {
    T* found = pool.Get(ArgRound(argc, args, i));
    if (!found) ReportNoSuchStructure();
    return found;
}

// The same for the members that truncate the handle toward zero.
template <class T> T* FindTruncated(DsPool<T>& pool, int argc, const VMValue* args, int i = 0) {
    T* found = pool.Get(ArgTrunc(argc, args, i));
    if (!found) ReportNoSuchStructure();
    return found;
}

// A copy of a stored cell as the result, its nesting marks cleared; undefined for none.
void ReturnCell(VMValue& result, const VMValue* cell);
// A copy of a cell or real 0 for none (pops and heads of empty containers).
void ReturnCellOrZero(VMValue& result, const VMValue* cell);
// The upper-case hex text of a structure's Write; the empty string, and a console line, for one that
// holds arrays nested deeper than its reader takes.
void ReportTooDeepToWrite(const char* function);
template <class T> void ReturnWritten(VMValue& result, const T* structure, const char* function) {
    char* text = nullptr;
    structure->Write(&text);
    if (!text) ReportTooDeepToWrite(function);
    ReturnBlock(result, text);
}

// ds_*_read: (id, text [, legacy]) through the strict readers (a non-number or non-string is their fatal
// error); a record of another kind leaves the structure as it was. The map's text form has no legacy
// layout: its third argument is read and has no effect.
template <class T> void ReadText(DsPool<T>& pool, int argc, VMValue* args) {
    if (argc < 2) return;
    int handle = Code_GetArgInt32(args, 0);
    const char* text = Code_GetArgString(args, 1);
    bool legacy = argc == 3 && Code_GetArgInt32(args, 2) > 0;
    T* structure = pool.Get(handle);
    if (!structure) {
        ReportNoSuchStructure();
        return;
    }
    if constexpr (requires { structure->Read(text, legacy); })
        structure->Read(text, legacy);
    else
        structure->Read(text);
}

// The members every kind shares.
template <class T> void Destroy(DsPool<T>& pool, int argc, const VMValue* args) {
    if (!pool.Destroy(ArgRound(argc, args, 0))) ReportNoSuchStructure();
}
// Lists and maps: a slot inside the count that is already empty is destroyed again silently.
template <class T> void DestroyNested(DsPool<T>& pool, int argc, const VMValue* args) {
    int handle = ArgRound(argc, args, 0);
    if (handle >= 0 && handle < pool.count)
        pool.Destroy(handle);
    else
        ReportNoSuchStructure();
}
template <class T> void Clear(DsPool<T>& pool, int argc, const VMValue* args) {
    if (T* s = Find(pool, argc, args)) s->Clear();
}
template <class T> void Copy(DsPool<T>& pool, int argc, const VMValue* args) {
    T* target = Find(pool, argc, args, 0);
    if (!target) return;
    if (T* source = Find(pool, argc, args, 1)) target->Copy(source);
}
template <class T> void Size(VMValue& result, DsPool<T>& pool, int argc, const VMValue* args) {
    if (T* s = Find(pool, argc, args)) ReturnReal(result, s->Size());
}
template <class T> void Empty(VMValue& result, DsPool<T>& pool, int argc, const VMValue* args) {
    if (T* s = Find(pool, argc, args)) ReturnReal(result, s->Empty() ? 1 : 0);
}
template <class T> void Write(VMValue& result, DsPool<T>& pool, int argc, const VMValue* args, const char* function) {
    if (T* s = Find(pool, argc, args)) ReturnWritten(result, s, function);
}

} // namespace ds_args

// Used by other subsystems.
QV_BUILTIN(F_DsMapAdd);
QV_BUILTIN(F_DsMapFindValue);

// Binds ds_grid_set and ds_grid_get to their checked forms (the start-up binding, with the bounds line
// on the second console and the family's report) or to the release-mode forms, which skip both messages
// but still ignore a bad handle or a cell outside the grid.
void RebindDsGridFunctions(bool checked);

// ---- stacks, queues, lists and the family-wide members (ds_functions.cpp) ----
QV_BUILTIN(F_DsSetPrecision);
QV_BUILTIN(F_DsExists);
QV_BUILTIN(F_DsStackCreate);
QV_BUILTIN(F_DsStackDestroy);
QV_BUILTIN(F_DsStackClear);
QV_BUILTIN(F_DsStackCopy);
QV_BUILTIN(F_DsStackSize);
QV_BUILTIN(F_DsStackEmpty);
QV_BUILTIN(F_DsStackPush);
QV_BUILTIN(F_DsStackPop);
QV_BUILTIN(F_DsStackTop);
QV_BUILTIN(F_DsStackWrite);
QV_BUILTIN(F_DsStackRead);
QV_BUILTIN(F_DsQueueCreate);
QV_BUILTIN(F_DsQueueDestroy);
QV_BUILTIN(F_DsQueueClear);
QV_BUILTIN(F_DsQueueCopy);
QV_BUILTIN(F_DsQueueSize);
QV_BUILTIN(F_DsQueueEmpty);
QV_BUILTIN(F_DsQueueEnqueue);
QV_BUILTIN(F_DsQueueDequeue);
QV_BUILTIN(F_DsQueueHead);
QV_BUILTIN(F_DsQueueTail);
QV_BUILTIN(F_DsQueueWrite);
QV_BUILTIN(F_DsQueueRead);
QV_BUILTIN(F_DsListCreate);
QV_BUILTIN(F_DsListDestroy);
QV_BUILTIN(F_DsListClear);
QV_BUILTIN(F_DsListCopy);
QV_BUILTIN(F_DsListSize);
QV_BUILTIN(F_DsListEmpty);
QV_BUILTIN(F_DsListAdd);
QV_BUILTIN(F_DsListInsert);
QV_BUILTIN(F_DsListReplace);
QV_BUILTIN(F_DsListDelete);
QV_BUILTIN(F_DsListFindIndex);
QV_BUILTIN(F_DsListFindValue);
QV_BUILTIN(F_DsListMarkAsList);
QV_BUILTIN(F_DsListMarkAsMap);
QV_BUILTIN(F_DsListSort);
QV_BUILTIN(F_DsListShuffle);
QV_BUILTIN(F_DsListWrite);
QV_BUILTIN(F_DsListRead);
QV_BUILTIN(F_DsListSet);
QV_BUILTIN(F_DsListSetPost);
QV_BUILTIN(F_DsListSetPre);

// ---- maps (ds_map_functions.cpp) ----
QV_BUILTIN(F_DsMapCreate);
QV_BUILTIN(F_DsMapDestroy);
QV_BUILTIN(F_DsMapClear);
QV_BUILTIN(F_DsMapCopy);
QV_BUILTIN(F_DsMapSize);
QV_BUILTIN(F_DsMapEmpty);
QV_BUILTIN(F_DsMapSet);
QV_BUILTIN(F_DsMapSetPre);
QV_BUILTIN(F_DsMapSetPost);
QV_BUILTIN(F_DsMapAddList);
QV_BUILTIN(F_DsMapAddMap);
QV_BUILTIN(F_DsMapReplace);
QV_BUILTIN(F_DsMapReplaceList);
QV_BUILTIN(F_DsMapReplaceMap);
QV_BUILTIN(F_DsMapDelete);
QV_BUILTIN(F_DsMapExists);
QV_BUILTIN(F_DsMapFindPrevious);
QV_BUILTIN(F_DsMapFindNext);
QV_BUILTIN(F_DsMapFindFirst);
QV_BUILTIN(F_DsMapFindLast);
QV_BUILTIN(F_DsMapWrite);
QV_BUILTIN(F_DsMapRead);

// ---- priority queues and grids (ds_grid_functions.cpp) ----
QV_BUILTIN(F_DsPriorityCreate);
QV_BUILTIN(F_DsPriorityDestroy);
QV_BUILTIN(F_DsPriorityClear);
QV_BUILTIN(F_DsPriorityCopy);
QV_BUILTIN(F_DsPrioritySize);
QV_BUILTIN(F_DsPriorityEmpty);
QV_BUILTIN(F_DsPriorityAdd);
QV_BUILTIN(F_DsPriorityChangePriority);
QV_BUILTIN(F_DsPriorityFindPriority);
QV_BUILTIN(F_DsPriorityDeleteValue);
QV_BUILTIN(F_DsPriorityDeleteMin);
QV_BUILTIN(F_DsPriorityFindMin);
QV_BUILTIN(F_DsPriorityDeleteMax);
QV_BUILTIN(F_DsPriorityFindMax);
QV_BUILTIN(F_DsPriorityWrite);
QV_BUILTIN(F_DsPriorityRead);
QV_BUILTIN(F_DsGridCreate);
QV_BUILTIN(F_DsGridDestroy);
QV_BUILTIN(F_DsGridCopy);
QV_BUILTIN(F_DsGridResize);
QV_BUILTIN(F_DsGridWidth);
QV_BUILTIN(F_DsGridHeight);
QV_BUILTIN(F_DsGridClear);
QV_BUILTIN(F_DsGridSet);
QV_BUILTIN(F_DsGridSetPre);
QV_BUILTIN(F_DsGridSetPost);
QV_BUILTIN(F_DsGridAdd);
QV_BUILTIN(F_DsGridMultiply);
QV_BUILTIN(F_DsGridSetRegion);
QV_BUILTIN(F_DsGridAddRegion);
QV_BUILTIN(F_DsGridMultiplyRegion);
QV_BUILTIN(F_DsGridSetDisk);
QV_BUILTIN(F_DsGridAddDisk);
QV_BUILTIN(F_DsGridMultiplyDisk);
QV_BUILTIN(F_DsGridSetGridRegion);
QV_BUILTIN(F_DsGridAddGridRegion);
QV_BUILTIN(F_DsGridMultiplyGridRegion);
QV_BUILTIN(F_DsGridGet);
QV_BUILTIN(F_DsGridGetSum);
QV_BUILTIN(F_DsGridGetMax);
QV_BUILTIN(F_DsGridGetMin);
QV_BUILTIN(F_DsGridGetMean);
QV_BUILTIN(F_DsGridGetDiskSum);
QV_BUILTIN(F_DsGridGetDiskMax);
QV_BUILTIN(F_DsGridGetDiskMin);
QV_BUILTIN(F_DsGridGetDiskMean);
QV_BUILTIN(F_DsGridValueExists);
QV_BUILTIN(F_DsGridValueX);
QV_BUILTIN(F_DsGridValueY);
QV_BUILTIN(F_DsGridValueDiskExists);
QV_BUILTIN(F_DsGridValueDiskX);
QV_BUILTIN(F_DsGridValueDiskY);
QV_BUILTIN(F_DsGridShuffle);
QV_BUILTIN(F_DsGridWrite);
QV_BUILTIN(F_DsGridRead);
QV_BUILTIN(F_DsGridSort);
