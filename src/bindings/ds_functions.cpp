// Data structures: the family's registration, the shared handle rules, stacks, queues and lists. Maps
// are in ds_map_functions.cpp, priority queues and grids in ds_grid_functions.cpp.
#include "bindings/ds_routines.h"
#include "bindings/family.h"
#include "bindings/registry.h"
#include "bindings/service_routines.h"
#include "data/ds_list.h"
#include "data/ds_map.h"
#include "data/ds_nest.h"
#include "foundation/console.h"
#include "script/error.h"

using namespace ds_args;

namespace ds_args {

// One wording for each bad handle in the family. It only reports, so a caller must still return
// before it touches the null structure.
void ReportNoSuchStructure() { ReportRuntimeError(kNoSuchStructure, false); }

// Goes to the console and raises no runtime error, unlike a bad handle. The function argument is
// the script name to show, such as ds_list_write.
void ReportTooDeepToWrite(const char* function) {
    g_MainConsole->Output("%s: arrays nested deeper than %d levels could not be read back: nothing written\n",
                          function, kDsMaxNesting);
}

// Hands a stored cell to the script. A null cell, meaning there is nothing at that place, becomes
// undefined. The mask is applied to the copy, so the stored cell keeps its nesting marks and the
// script sees a plain kind.
void ReturnCell(VMValue& result, const VMValue* cell) {
    if (!cell) {
        result = MakeUndefined();
        return;
    }
    CopyValue(&result, cell);
    result.kind &= kValueKindMask; // nesting marks stay in the structure
}

// Writes nothing for a null cell: the zero of the name is whatever result held before the call.
// Use ReturnCell where a missing cell must read as undefined.
void ReturnCellOrZero(VMValue& result, const VMValue* cell) {
    if (cell) ReturnCell(result, cell);
}

} // namespace ds_args

namespace {

// Kind numbers of ds_exists (the ds_type_ constants).
enum DsKind { kDsMap = 1, kDsList = 2, kDsStack = 3, kDsQueue = 4, kDsGrid = 5, kDsPriority = 6 };

// Stores a nesting mark on a real cell of a list; the result is the cell without its marks.
void MarkListCell(VMValue& result, int argc, const VMValue* args, uint32_t mark) {
    // Without a list the result stays as it came in; a list without that cell gives undefined
    // instead, so the two failures differ for the script.
    CDS_List* list = Find(g_DsListPool, argc, args);
    if (!list) return;
    VMValue* cell = list->FindValue(ArgRound(argc, args, 1));
    if (!cell) {
        result = MakeUndefined();
        return;
    }
    // Only a real can be a handle: a marked string would lose its text in the written form. The mark
    // names the structure the handle names now, and holds it.
    DS_Mark(cell, mark, list->Holder());
    // Goes through ReturnCell so that the mark just set does not leak into the reply: a cell
    // holding 5 still answers as the plain real 5.
    ReturnCell(result, cell);
}

// What a list store answers: kPlain leaves the result alone, kPre answers with the value just
// stored, and kPost takes the answer that Set itself writes.
enum class ListStore { kPlain, kPre, kPost };

// Shared body of the three ds_list_set members. A missing list, fewer than three arguments or a
// negative position ends it early, with nothing stored and the result untouched.
void ListSet(VMValue& result, int argc, const VMValue* args, ListStore form) {
    CDS_List* list = Find(g_DsListPool, argc, args);
    // The count must be known before args[2] is used below, since the value to store is passed on
    // by address.
    if (!list || argc < 3) return;
    int pos = ArgRound(argc, args, 1);
    // Tested after rounding, so -0.4 counts as position 0 and is stored, while -1 is dropped
    // without a report.
    if (pos < 0) return;
    if (form == ListStore::kPost) {
        list->Set(pos, &args[2], &result);
        // Set filled the result directly, not through ReturnCell, so nesting marks from the list
        // have to be stripped here.
        result.kind &= kValueKindMask;
        return;
    }
    list->Set(pos, &args[2]);
    // The answer comes from the argument, not from a second look into the list.
    if (form == ListStore::kPre) ReturnCell(result, &args[2]);
}

} // namespace

// ---- family-wide ----------------------------------------------------------------------------------

QV_BUILTIN(F_DsSetPrecision) { DS_SetPrecision(ArgReal(argc, args, 0)); }

// A handle number does not say which kind it belongs to, so the second argument picks the one pool
// that is asked. Handle 3 with kind 2 is looked up among the lists only, and a map with that
// number plays no part.
QV_BUILTIN(F_DsExists) {
    int handle = ArgRound(argc, args, 0);
    bool valid = false;
    switch (ArgRound(argc, args, 1)) {
    case kDsMap:
        valid = g_DsMapPool.Valid(handle);
        break;
    case kDsList:
        valid = g_DsListPool.Valid(handle);
        break;
    case kDsStack:
        valid = g_DsStackPool.Valid(handle);
        break;
    case kDsQueue:
        valid = g_DsQueuePool.Valid(handle);
        break;
    case kDsGrid:
        valid = g_DsGridPool.Valid(handle);
        break;
    case kDsPriority:
        valid = g_DsPriorityPool.Valid(handle);
        break;
    // An unknown kind is no error: valid stays false and the answer is 0.
    default:
        break;
    }
    ReturnReal(result, valid ? 1 : 0);
}

// ---- stacks ---------------------------------------------------------------------------------------

QV_BUILTIN(F_DsStackCreate) { ReturnReal(result, CreateDsStack()); }
// The one-line members here and below differ only in the pool they hand to the shared helpers, and
// that pool decides which kind of structure the handle names.
QV_BUILTIN(F_DsStackDestroy) { Destroy(g_DsStackPool, argc, args); }
QV_BUILTIN(F_DsStackClear) { Clear(g_DsStackPool, argc, args); }
// Only one pool is passed, so a copy stays within one kind: stack to stack, never stack to queue.
QV_BUILTIN(F_DsStackCopy) { Copy(g_DsStackPool, argc, args); }
QV_BUILTIN(F_DsStackSize) { Size(result, g_DsStackPool, argc, args); }
QV_BUILTIN(F_DsStackEmpty) { Empty(result, g_DsStackPool, argc, args); }

QV_BUILTIN(F_DsStackPush) {
    // The handle is truncated here, so 2.7 names stack 2. A call with fewer than two arguments
    // ends in the same report as a bad handle.
    CDS_Stack* stack = argc >= 2 ? g_DsStackPool.Get(ArgTrunc(argc, args, 0)) : nullptr;
    if (!stack) {
        ReportNoSuchStructure();
        return;
    }
    // Values go on in argument order, so pushing 1, 2, 3 in one call leaves 3 on top.
    for (int i = 1; i < argc; ++i) stack->Push(&args[i]);
}

// When there is no cell to give, the result is left as it was rather than set to undefined.
QV_BUILTIN(F_DsStackPop) {
    if (CDS_Stack* stack = Find(g_DsStackPool, argc, args)) ReturnCellOrZero(result, stack->Pop());
}
QV_BUILTIN(F_DsStackTop) {
    if (CDS_Stack* stack = Find(g_DsStackPool, argc, args)) ReturnCellOrZero(result, stack->Top());
}
// The name is passed along so that a message can say which member refused to write.
QV_BUILTIN(F_DsStackWrite) { Write(result, g_DsStackPool, argc, args, "ds_stack_write"); }
QV_BUILTIN(F_DsStackRead) { ReadText(g_DsStackPool, argc, args); }

// ---- queues ---------------------------------------------------------------------------------------

QV_BUILTIN(F_DsQueueCreate) { ReturnReal(result, DsQueue_Create()); }
QV_BUILTIN(F_DsQueueDestroy) { Destroy(g_DsQueuePool, argc, args); }
QV_BUILTIN(F_DsQueueClear) { Clear(g_DsQueuePool, argc, args); }
QV_BUILTIN(F_DsQueueCopy) { Copy(g_DsQueuePool, argc, args); }
QV_BUILTIN(F_DsQueueSize) { Size(result, g_DsQueuePool, argc, args); }
QV_BUILTIN(F_DsQueueEmpty) { Empty(result, g_DsQueuePool, argc, args); }

QV_BUILTIN(F_DsQueueEnqueue) {
    // Checked before the lookup, so a call without a value returns silently even when its handle
    // is bad; ds_stack_push reports that case.
    if (argc < 2) return;
    CDS_Queue* queue = Find(g_DsQueuePool, argc, args);
    if (!queue) return;
    // Argument order is queue order: with 1, 2 in one call, 1 is dequeued before 2.
    for (int i = 1; i < argc; ++i) queue->Enqueue(&args[i]);
}

QV_BUILTIN(F_DsQueueDequeue) {
    if (CDS_Queue* queue = Find(g_DsQueuePool, argc, args)) ReturnCellOrZero(result, queue->Dequeue());
}
// Head and tail only look, through the same return path as dequeue, so a null cell leaves the
// result untouched here too.
QV_BUILTIN(F_DsQueueHead) {
    if (CDS_Queue* queue = Find(g_DsQueuePool, argc, args)) ReturnCellOrZero(result, queue->Head());
}
QV_BUILTIN(F_DsQueueTail) {
    if (CDS_Queue* queue = Find(g_DsQueuePool, argc, args)) ReturnCellOrZero(result, queue->Tail());
}
QV_BUILTIN(F_DsQueueWrite) { Write(result, g_DsQueuePool, argc, args, "ds_queue_write"); }
QV_BUILTIN(F_DsQueueRead) { ReadText(g_DsQueuePool, argc, args); }

// ---- lists ----------------------------------------------------------------------------------------

QV_BUILTIN(F_DsListCreate) {
    // The pool takes over the new list: no other pointer to it is kept, and the script holds only
    // the handle number.
    ReturnReal(result, g_DsListPool.Insert(new CDS_List()));
}
// Lists can hold cells marked as other structures, so they go through DestroyNested, where stacks
// and queues use the plain Destroy.
QV_BUILTIN(F_DsListDestroy) { DestroyNested(g_DsListPool, argc, args); }
QV_BUILTIN(F_DsListClear) { Clear(g_DsListPool, argc, args); }
QV_BUILTIN(F_DsListCopy) { Copy(g_DsListPool, argc, args); }
QV_BUILTIN(F_DsListSize) { Size(result, g_DsListPool, argc, args); }
QV_BUILTIN(F_DsListEmpty) { Empty(result, g_DsListPool, argc, args); }

QV_BUILTIN(F_DsListAdd) {
    // The handle is rounded, not truncated as in ds_stack_push: 2.7 names list 3 here but stack 2
    // there. Too few arguments are reported as a missing structure.
    CDS_List* list = argc >= 2 ? g_DsListPool.Get(ArgRound(argc, args, 0)) : nullptr;
    if (!list) {
        ReportNoSuchStructure();
        return;
    }
    // Values are added one by one, so their order in the call is their order in the list.
    for (int i = 1; i < argc; ++i) list->Add(&args[i]);
}

QV_BUILTIN(F_DsListInsert) {
    CDS_List* list = Find(g_DsListPool, argc, args);
    // With fewer than three arguments there is no value to point at, so nothing happens and
    // nothing is reported for the count. Replace follows the same rule.
    if (list && argc >= 3) list->Insert(ArgRound(argc, args, 1), &args[2]);
}

QV_BUILTIN(F_DsListReplace) {
    CDS_List* list = Find(g_DsListPool, argc, args);
    if (list && argc >= 3) list->Replace(ArgRound(argc, args, 1), &args[2]);
}

QV_BUILTIN(F_DsListDelete) {
    // The position is rounded and passed on unchecked; a position outside the list is for Delete
    // to deal with.
    if (CDS_List* list = Find(g_DsListPool, argc, args)) list->Delete(ArgRound(argc, args, 1));
}

QV_BUILTIN(F_DsListFindIndex) {
    // Uses the truncating lookup, where the neighbouring list members use Find. Keep the
    // difference in mind when merging them: a fractional handle may name another list.
    CDS_List* list = FindTruncated(g_DsListPool, argc, args);
    if (list && argc >= 2) ReturnReal(result, list->FindIndex(&args[1]));
}

// A position without a cell gives undefined, not the untouched result of the stack and queue
// members.
QV_BUILTIN(F_DsListFindValue) {
    if (CDS_List* list = Find(g_DsListPool, argc, args))
        ReturnCell(result, list->FindValue(ArgRound(argc, args, 1)));
}

// Both marking members share MarkListCell, and the flag alone says whether the cell's number is to
// be taken as a list or as a map.
QV_BUILTIN(F_DsListMarkAsList) { MarkListCell(result, argc, args, DsListFlag); }
QV_BUILTIN(F_DsListMarkAsMap) { MarkListCell(result, argc, args, DsMapFlag); }

QV_BUILTIN(F_DsListSort) {
    // Any number from 0.5 up counts as true for the sort flag, so 0.4 passes false and 1 passes
    // true.
    if (CDS_List* list = Find(g_DsListPool, argc, args)) list->Sort(ArgReal(argc, args, 1) >= 0.5);
}
QV_BUILTIN(F_DsListShuffle) {
    if (CDS_List* list = Find(g_DsListPool, argc, args)) list->Shuffle();
}
QV_BUILTIN(F_DsListWrite) { Write(result, g_DsListPool, argc, args, "ds_list_write"); }
QV_BUILTIN(F_DsListRead) { ReadText(g_DsListPool, argc, args); }
// The three setters store alike and differ only in what they answer, as ListStore describes.
QV_BUILTIN(F_DsListSet) { ListSet(result, argc, args, ListStore::kPlain); }
QV_BUILTIN(F_DsListSetPost) { ListSet(result, argc, args, ListStore::kPost); }
QV_BUILTIN(F_DsListSetPre) { ListSet(result, argc, args, ListStore::kPre); }

// ---- registration ---------------------------------------------------------------------------------

namespace {

constexpr BuiltinEntry kDsFunctions[] = {
    {"ds_set_precision", 1, F_DsSetPrecision},
    {"ds_exists", 2, F_DsExists},
    {"ds_stack_create", 0, F_DsStackCreate},
    {"ds_stack_destroy", 1, F_DsStackDestroy},
    {"ds_stack_clear", 1, F_DsStackClear},
    {"ds_stack_copy", 2, F_DsStackCopy},
    {"ds_stack_size", 1, F_DsStackSize},
    {"ds_stack_empty", 1, F_DsStackEmpty},
    {"ds_stack_push", -1, F_DsStackPush},
    {"ds_stack_pop", 1, F_DsStackPop},
    {"ds_stack_top", 1, F_DsStackTop},
    {"ds_stack_write", 1, WholeSave<F_DsStackWrite>},
    {"ds_stack_read", 2, F_DsStackRead},
    {"ds_queue_create", 0, F_DsQueueCreate},
    {"ds_queue_destroy", 1, F_DsQueueDestroy},
    {"ds_queue_clear", 1, F_DsQueueClear},
    {"ds_queue_copy", 2, F_DsQueueCopy},
    {"ds_queue_size", 1, F_DsQueueSize},
    {"ds_queue_empty", 1, F_DsQueueEmpty},
    {"ds_queue_enqueue", -1, F_DsQueueEnqueue},
    {"ds_queue_dequeue", 1, F_DsQueueDequeue},
    {"ds_queue_head", 1, F_DsQueueHead},
    {"ds_queue_tail", 1, F_DsQueueTail},
    {"ds_queue_write", 1, WholeSave<F_DsQueueWrite>},
    {"ds_queue_read", 2, F_DsQueueRead},
    {"ds_list_create", 0, F_DsListCreate},
    {"ds_list_destroy", 1, F_DsListDestroy},
    {"ds_list_clear", 1, F_DsListClear},
    {"ds_list_copy", 2, F_DsListCopy},
    {"ds_list_size", 1, F_DsListSize},
    {"ds_list_empty", 1, F_DsListEmpty},
    {"ds_list_add", -1, F_DsListAdd},
    {"ds_list_insert", 3, F_DsListInsert},
    {"ds_list_replace", 3, F_DsListReplace},
    {"ds_list_delete", 2, F_DsListDelete},
    {"ds_list_find_index", 2, F_DsListFindIndex},
    {"ds_list_find_value", 2, F_DsListFindValue},
    {"ds_list_mark_as_list", 2, F_DsListMarkAsList},
    {"ds_list_mark_as_map", 2, F_DsListMarkAsMap},
    {"ds_list_sort", 2, F_DsListSort},
    {"ds_list_shuffle", 1, F_DsListShuffle},
    {"ds_list_write", 1, WholeSave<F_DsListWrite>},
    {"ds_list_read", 2, F_DsListRead},
    {"ds_list_set", 3, F_DsListSet},
    {"ds_list_set_post", 3, F_DsListSetPost},
    {"ds_list_set_pre", 3, F_DsListSetPre},
    {"ds_map_create", 0, F_DsMapCreate},
    {"ds_map_destroy", 1, F_DsMapDestroy},
    {"ds_map_clear", 1, F_DsMapClear},
    {"ds_map_copy", 2, F_DsMapCopy},
    {"ds_map_size", 1, F_DsMapSize},
    {"ds_map_empty", 1, F_DsMapEmpty},
    {"ds_map_add", 3, F_DsMapAdd},
    {"ds_map_set", 3, F_DsMapSet},
    {"ds_map_set_pre", 3, F_DsMapSetPre},
    {"ds_map_set_post", 3, F_DsMapSetPost},
    {"ds_map_add_list", 3, F_DsMapAddList},
    {"ds_map_add_map", 3, F_DsMapAddMap},
    {"ds_map_replace", 3, F_DsMapReplace},
    {"ds_map_replace_list", 3, F_DsMapReplaceList},
    {"ds_map_replace_map", 3, F_DsMapReplaceMap},
    {"ds_map_delete", 2, F_DsMapDelete},
    {"ds_map_exists", 2, F_DsMapExists},
    {"ds_map_find_value", 2, F_DsMapFindValue},
    {"ds_map_find_previous", 2, F_DsMapFindPrevious},
    {"ds_map_find_next", 2, F_DsMapFindNext},
    {"ds_map_find_first", 1, F_DsMapFindFirst},
    {"ds_map_find_last", 1, F_DsMapFindLast},
    {"ds_map_write", 1, WholeSave<F_DsMapWrite>},
    {"ds_map_read", 2, F_DsMapRead},
    {"ds_map_secure_save", 2, WholeSave<F_DsMapSecureSave>},
    {"ds_map_secure_load", 1, F_DsMapSecureLoad},
    {"ds_priority_create", 0, F_DsPriorityCreate},
    {"ds_priority_destroy", 1, F_DsPriorityDestroy},
    {"ds_priority_clear", 1, F_DsPriorityClear},
    {"ds_priority_copy", 2, F_DsPriorityCopy},
    {"ds_priority_size", 1, F_DsPrioritySize},
    {"ds_priority_empty", 1, F_DsPriorityEmpty},
    {"ds_priority_add", 3, F_DsPriorityAdd},
    {"ds_priority_change_priority", 3, F_DsPriorityChangePriority},
    {"ds_priority_find_priority", 2, F_DsPriorityFindPriority},
    {"ds_priority_delete_value", 2, F_DsPriorityDeleteValue},
    {"ds_priority_delete_min", 1, F_DsPriorityDeleteMin},
    {"ds_priority_find_min", 1, F_DsPriorityFindMin},
    {"ds_priority_delete_max", 1, F_DsPriorityDeleteMax},
    {"ds_priority_find_max", 1, F_DsPriorityFindMax},
    {"ds_priority_write", 1, WholeSave<F_DsPriorityWrite>},
    {"ds_priority_read", 2, F_DsPriorityRead},
    {"ds_grid_create", 2, F_DsGridCreate},
    {"ds_grid_destroy", 1, F_DsGridDestroy},
    {"ds_grid_copy", 2, F_DsGridCopy},
    {"ds_grid_resize", 3, F_DsGridResize},
    {"ds_grid_width", 1, F_DsGridWidth},
    {"ds_grid_height", 1, F_DsGridHeight},
    {"ds_grid_clear", 2, F_DsGridClear},
    {"ds_grid_set", 4, F_DsGridSet},
    {"ds_grid_set_pre", 4, F_DsGridSetPre},
    {"ds_grid_set_post", 4, F_DsGridSetPost},
    {"ds_grid_add", 4, F_DsGridAdd},
    {"ds_grid_multiply", 4, F_DsGridMultiply},
    {"ds_grid_set_region", 6, F_DsGridSetRegion},
    {"ds_grid_add_region", 6, F_DsGridAddRegion},
    {"ds_grid_multiply_region", 6, F_DsGridMultiplyRegion},
    {"ds_grid_set_disk", 5, F_DsGridSetDisk},
    {"ds_grid_add_disk", 5, F_DsGridAddDisk},
    {"ds_grid_multiply_disk", 5, F_DsGridMultiplyDisk},
    {"ds_grid_set_grid_region", 8, F_DsGridSetGridRegion},
    {"ds_grid_add_grid_region", 8, F_DsGridAddGridRegion},
    {"ds_grid_multiply_grid_region", 8, F_DsGridMultiplyGridRegion},
    {"ds_grid_get", 3, F_DsGridGet},
    {"ds_grid_get_sum", 5, F_DsGridGetSum},
    {"ds_grid_get_max", 5, F_DsGridGetMax},
    {"ds_grid_get_min", 5, F_DsGridGetMin},
    {"ds_grid_get_mean", 5, F_DsGridGetMean},
    {"ds_grid_get_disk_sum", 4, F_DsGridGetDiskSum},
    {"ds_grid_get_disk_max", 4, F_DsGridGetDiskMax},
    {"ds_grid_get_disk_min", 4, F_DsGridGetDiskMin},
    {"ds_grid_get_disk_mean", 4, F_DsGridGetDiskMean},
    {"ds_grid_value_exists", 6, F_DsGridValueExists},
    {"ds_grid_value_x", 6, F_DsGridValueX},
    {"ds_grid_value_y", 6, F_DsGridValueY},
    {"ds_grid_value_disk_exists", 5, F_DsGridValueDiskExists},
    {"ds_grid_value_disk_x", 5, F_DsGridValueDiskX},
    {"ds_grid_value_disk_y", 5, F_DsGridValueDiskY},
    {"ds_grid_shuffle", 1, F_DsGridShuffle},
    {"ds_grid_write", 1, WholeSave<F_DsGridWrite>},
    {"ds_grid_read", 2, F_DsGridRead},
    {"ds_grid_sort", 3, F_DsGridSort},
};

} // namespace

// The table is a template argument, so it must remain a constant with static storage; a table
// built at run time could not be passed this way.
void InitDSFunctions() { RegisterFamily<kDsFunctions>(); }
