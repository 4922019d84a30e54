// Data structures: priority queues and grids, and the release-mode binding of ds_grid_set and
// ds_grid_get.
#include <cstdint>

#include "bindings/ds_routines.h"
#include "data/ds_grid.h"
#include "data/ds_list.h"
#include "foundation/console.h"
#include "script/error.h"

using namespace ds_args;

namespace {

// A grid's cells are counted in int: larger sizes, and negative ones, are refused.
bool GridSizeFits(int width, int height) {
    // The product is taken in 64 bits, since 65536 x 65536 would overflow int before it could be
    // compared. 46340 x 46340 = 2147395600 cells pass, 46341 x 46341 = 2147488281 are refused. A
    // zero dimension passes here.
    return width >= 0 && height >= 0 && static_cast<int64_t>(width) * height <= INT32_MAX;
}

// ---- the argument layouts of the grid members ----

// (id, x, y, value): one cell, with the bounds line for a cell outside the grid.
void OnCell(int argc, const VMValue* args, int operation) {
    CDS_Grid* grid = Find(g_DsGridPool, argc, args);
    // A bad handle has already been reported by Find, while a call that is too short ends
    // silently. The count must be tested before the address of args[3] is handed on.
    if (!grid || argc < 4) return;
    grid->CellOperation(ArgRound(argc, args, 0), operation, ArgRound(argc, args, 1), ArgRound(argc, args, 2),
                        &args[3]);
}

// The corners stay in the order the script gave them: nothing here swaps them, so x1 may be
// greater than x2 when they reach the grid.
struct Rect {
    int x1, y1, x2, y2;
};
// Corners from argument `first` on.
Rect RectArgs(int argc, const VMValue* args, int first) {
    return {ArgRound(argc, args, first), ArgRound(argc, args, first + 1), ArgRound(argc, args, first + 2),
            ArgRound(argc, args, first + 3)};
}

// Unlike the corners of a Rect, these are not rounded: a centre of 2.5 reaches the grid as 2.5.
struct Disk {
    double x, y, r;
};
Disk DiskArgs(int argc, const VMValue* args) {
    return {ArgReal(argc, args, 1), ArgReal(argc, args, 2), ArgReal(argc, args, 3)};
}

// (id, x1, y1, x2, y2, value)
void OnRegion(int argc, const VMValue* args, int operation) {
    CDS_Grid* grid = Find(g_DsGridPool, argc, args);
    // The value is the sixth argument and is passed by address, so it has to be present; the
    // corners go through ArgRound, which is given argc.
    if (!grid || argc < 6) return;
    Rect r = RectArgs(argc, args, 1);
    grid->RegionOperation(operation, r.x1, r.y1, r.x2, r.y2, &args[5]);
}

// (id, xm, ym, r, value)
void OnDisk(int argc, const VMValue* args, int operation) {
    CDS_Grid* grid = Find(g_DsGridPool, argc, args);
    if (!grid || argc < 5) return;
    Disk d = DiskArgs(argc, args);
    grid->DiskOperation(operation, d.x, d.y, d.r, &args[4]);
}

// (id, source, x1, y1, x2, y2, xpos, ypos)
void OnGridRegion(int argc, const VMValue* args, int operation) {
    // The target is resolved before the source, and a missing target returns at once, so one call
    // reports at most one bad handle. No count is tested because no argument is passed on by
    // address. Nothing keeps the source from being the target itself.
    CDS_Grid* grid = Find(g_DsGridPool, argc, args);
    if (!grid) return;
    CDS_Grid* source = Find(g_DsGridPool, argc, args, 1);
    if (!source) return;
    Rect r = RectArgs(argc, args, 2);
    grid->GridRegionOperation(operation, source, r.x1, r.y1, r.x2, r.y2, ArgRound(argc, args, 6),
                              ArgRound(argc, args, 7));
}

// (id, x1, y1, x2, y2): a rectangle query answered into the result.
void QueryRect(VMValue& result, int argc, const VMValue* args,
               void (CDS_Grid::*query)(VMValue*, int, int, int, int)) {
    // The rectangle queries differ only in the member pointer they pass. With no grid the result
    // is left as the caller set it.
    CDS_Grid* grid = Find(g_DsGridPool, argc, args);
    if (!grid) return;
    Rect r = RectArgs(argc, args, 1);
    (grid->*query)(&result, r.x1, r.y1, r.x2, r.y2);
}

// (id, xm, ym, r)
void QueryDisk(VMValue& result, int argc, const VMValue* args,
               void (CDS_Grid::*query)(VMValue*, double, double, double)) {
    CDS_Grid* grid = Find(g_DsGridPool, argc, args);
    if (!grid) return;
    Disk d = DiskArgs(argc, args);
    (grid->*query)(&result, d.x, d.y, d.r);
}

// (id, x1, y1, x2, y2, value)
void SearchRect(VMValue& result, int argc, const VMValue* args,
                void (CDS_Grid::*search)(VMValue*, int, int, int, int, const VMValue*)) {
    CDS_Grid* grid = Find(g_DsGridPool, argc, args);
    // Same rule as in OnRegion: the searched value is handed over by address, so a call without it
    // stops before the search.
    if (!grid || argc < 6) return;
    Rect r = RectArgs(argc, args, 1);
    (grid->*search)(&result, r.x1, r.y1, r.x2, r.y2, &args[5]);
}

// (id, xm, ym, r, value)
void SearchDisk(VMValue& result, int argc, const VMValue* args,
                void (CDS_Grid::*search)(VMValue*, double, double, double, const VMValue*)) {
    CDS_Grid* grid = Find(g_DsGridPool, argc, args);
    if (!grid || argc < 5) return;
    Disk d = DiskArgs(argc, args);
    (grid->*search)(&result, d.x, d.y, d.r, &args[4]);
}

// The cell (x, y) of argument 1 and 2, or null outside the grid.
VMValue* CellArg(CDS_Grid* grid, int argc, const VMValue* args) {
    // The coordinates are rounded just as OnCell rounds them, so a caller that looks at the cell
    // first and then writes through OnCell means the same cell both times.
    return grid->GetCell(ArgRound(argc, args, 1), ArgRound(argc, args, 2));
}

// ds_grid_set and ds_grid_get as release mode binds them: no report and no bounds line, but a handle
// that names no grid or a cell outside it is still ignored (the write) or reads 0.
QV_BUILTIN(F_DsGridSetRelease) {
    // The pool is asked directly because Find would write the family's report.
    CDS_Grid* grid = g_DsGridPool.Get(ArgRound(argc, args, 0));
    if (!grid || argc < 4) return;
    // The operation is applied straight to the cell instead of through CellOperation, which is the
    // path with the bounds line. GetCell's null is what keeps a write outside the grid from
    // happening.
    if (VMValue* cell = CellArg(grid, argc, args)) DS_ValueOperation(kDsOpSet, cell, &args[3]);
}

QV_BUILTIN(F_DsGridGetRelease) {
    if (CDS_Grid* grid = g_DsGridPool.Get(ArgRound(argc, args, 0)))
        ReturnCellOrZero(result, CellArg(grid, argc, args));
}

// The value of least or greatest priority, removed (real 0 when empty) or looked at (undefined).
void TakeBest(VMValue& result, int argc, const VMValue* args, void (CDS_Priority::*take)(VMValue*)) {
    if (CDS_Priority* queue = Find(g_DsPriorityPool, argc, args)) {
        (queue->*take)(&result);
        // The queue writes straight into the result, so any nesting mark the stored value carried
        // is still in its kind. The mask removes it, as ReturnCell does for FindBest; without it
        // the script would receive a marked value.
        result.kind &= kValueKindMask;
    }
}
void FindBest(VMValue& result, int argc, const VMValue* args, VMValue* (CDS_Priority::*find)()) {
    // The pointer refers to a value that stays in the queue, so it is copied out; a null from an
    // empty queue becomes undefined in ReturnCell.
    if (CDS_Priority* queue = Find(g_DsPriorityPool, argc, args)) ReturnCell(result, (queue->*find)());
}

// Reporting does not replace leaving the function: both callers return on their own afterwards.
void ReportBadGridSize(const char* text) { ReportRuntimeError(text, false); }

} // namespace

// ---- priority queues ------------------------------------------------------------------------------

QV_BUILTIN(F_DsPriorityCreate) { ReturnReal(result, g_DsPriorityPool.Insert(new CDS_Priority())); }
QV_BUILTIN(F_DsPriorityDestroy) { Destroy(g_DsPriorityPool, argc, args); }
QV_BUILTIN(F_DsPriorityClear) { Clear(g_DsPriorityPool, argc, args); }
// Argument 0 is the queue written to and argument 1 the one read from; both must exist before
// anything is copied.
QV_BUILTIN(F_DsPriorityCopy) { Copy(g_DsPriorityPool, argc, args); }
QV_BUILTIN(F_DsPrioritySize) { Size(result, g_DsPriorityPool, argc, args); }
QV_BUILTIN(F_DsPriorityEmpty) { Empty(result, g_DsPriorityPool, argc, args); }

QV_BUILTIN(F_DsPriorityAdd) {
    CDS_Priority* queue = Find(g_DsPriorityPool, argc, args);
    // Both operands go by address, hence the count of three. The result is not set, so a script
    // cannot tell from it whether the add took place.
    if (queue && argc >= 3) queue->Add(&args[1], &args[2]);
}

QV_BUILTIN(F_DsPriorityChangePriority) {
    CDS_Priority* queue = Find(g_DsPriorityPool, argc, args);
    if (queue && argc >= 3) queue->ChangePriority(&args[1], &args[2]);
}

QV_BUILTIN(F_DsPriorityFindPriority) {
    CDS_Priority* queue = Find(g_DsPriorityPool, argc, args);
    // A value that is not in the queue comes back as undefined if FindPriority gives null for it,
    // which is how ReturnCell answers a missing cell.
    if (queue && argc >= 2) ReturnCell(result, queue->FindPriority(&args[1]));
}

QV_BUILTIN(F_DsPriorityDeleteValue) {
    CDS_Priority* queue = Find(g_DsPriorityPool, argc, args);
    if (queue && argc >= 2) queue->DeleteValue(&args[1]);
}

QV_BUILTIN(F_DsPriorityDeleteMin) { TakeBest(result, argc, args, &CDS_Priority::DeleteMin); }
QV_BUILTIN(F_DsPriorityFindMin) { FindBest(result, argc, args, &CDS_Priority::FindMin); }
QV_BUILTIN(F_DsPriorityDeleteMax) { TakeBest(result, argc, args, &CDS_Priority::DeleteMax); }
QV_BUILTIN(F_DsPriorityFindMax) { FindBest(result, argc, args, &CDS_Priority::FindMax); }
QV_BUILTIN(F_DsPriorityWrite) { Write(result, g_DsPriorityPool, argc, args, "ds_priority_write"); }
// ReadText converts the handle and the text before it looks up the queue, so an argument of the
// wrong type fails before a bad handle is reported. The legacy flag counts only in a call of
// exactly three arguments.
QV_BUILTIN(F_DsPriorityRead) { ReadText(g_DsPriorityPool, argc, args); }

// ---- grids: whole grids ---------------------------------------------------------------------------

QV_BUILTIN(F_DsGridCreate) {
    int width = ArgRound(argc, args, 0), height = ArgRound(argc, args, 1);
    if (!GridSizeFits(width, height)) {
        ReportBadGridSize("ds_grid_create: a grid cannot have a negative size or more than 2147483647 cells");
        // The refusal answers -1 because 0 could be taken for the handle of a real grid.
        ReturnReal(result, -1);
        return;
    }
    auto* grid = new CDS_Grid(width, height);
    // Missing cells mean a failed allocation only when both dimensions are positive; a grid of 0x5
    // has no cells to hold and is accepted. The grid is not in the pool yet, so it must be deleted
    // here.
    if (width > 0 && height > 0 && !grid->m_cells) {
        delete grid;
        g_MainConsole->Output("ds_grid_create: not enough memory for a grid of %dx%d\n", width, height);
        ReturnReal(result, -1);
        return;
    }
    // From here on the grid is reached through its handle and is released through ds_grid_destroy.
    ReturnReal(result, g_DsGridPool.Insert(grid));
}

QV_BUILTIN(F_DsGridDestroy) { Destroy(g_DsGridPool, argc, args); }
QV_BUILTIN(F_DsGridCopy) { Copy(g_DsGridPool, argc, args); }

QV_BUILTIN(F_DsGridResize) {
    CDS_Grid* grid = Find(g_DsGridPool, argc, args);
    if (!grid) return;
    // Written as a negated test so that a NaN is refused too: each comparison with it is false,
    // which makes the whole condition true.
    if (!(ArgReal(argc, args, 1) > 0 && ArgReal(argc, args, 2) > 0)) {
        ReportRuntimeError("Error: Can not resize a grid with a dimension of 0\n", true);
        return;
    }
    int width = ArgRound(argc, args, 1), height = ArgRound(argc, args, 2);
    if (!GridSizeFits(width, height)) {
        ReportBadGridSize("ds_grid_resize: a grid cannot have more than 2147483647 cells");
        // Both refusals leave before Resize is called, so the grid keeps its size and its cells.
        return;
    }
    if (!grid->Resize(width, height))
        g_MainConsole->Output("ds_grid_resize: not enough memory for a grid of %dx%d\n", width, height);
}

QV_BUILTIN(F_DsGridWidth) {
    if (CDS_Grid* grid = Find(g_DsGridPool, argc, args)) ReturnReal(result, grid->Width());
}
QV_BUILTIN(F_DsGridHeight) {
    if (CDS_Grid* grid = Find(g_DsGridPool, argc, args)) ReturnReal(result, grid->Height());
}

QV_BUILTIN(F_DsGridClear) {
    CDS_Grid* grid = Find(g_DsGridPool, argc, args);
    if (grid && argc >= 2) grid->Clear(&args[1]);
}

QV_BUILTIN(F_DsGridShuffle) {
    if (CDS_Grid* grid = Find(g_DsGridPool, argc, args)) grid->Shuffle();
}
QV_BUILTIN(F_DsGridWrite) { Write(result, g_DsGridPool, argc, args, "ds_grid_write"); }
QV_BUILTIN(F_DsGridRead) { ReadText(g_DsGridPool, argc, args); }

// Only a call of exactly three plain reals sorts; anything else does nothing and says nothing.
QV_BUILTIN(F_DsGridSort) {
    if (argc != 3 || args[0].kind != VALUE_REAL || args[1].kind != VALUE_REAL || args[2].kind != VALUE_REAL)
        return;
    // The handle and the column are truncated here, while the other grid members round: 2.9 names
    // grid 2 in a sort but grid 3 in ds_grid_set.
    CDS_Grid* grid = FindTruncated(g_DsGridPool, argc, args);
    // The direction is split at 0.5: 1 and 0.6 give 1, while 0.5, 0 and negative numbers give -1.
    if (grid) grid->SortColumn(ArgTrunc(argc, args, 1), args[2].val > 0.5 ? 1 : -1);
}

// ---- grids: cells ---------------------------------------------------------------------------------

QV_BUILTIN(F_DsGridSet) { OnCell(argc, args, kDsOpSet); }
QV_BUILTIN(F_DsGridAdd) { OnCell(argc, args, kDsOpAdd); }
QV_BUILTIN(F_DsGridMultiply) { OnCell(argc, args, kDsOpMultiply); }

QV_BUILTIN(F_DsGridSetPre) {
    CDS_Grid* grid = Find(g_DsGridPool, argc, args);
    if (!grid || argc < 4) return;
    // The cell is looked up only to learn whether it exists. The answer is the new value: writing
    // 8 over 5 returns 8. Outside the grid the result is left alone, and OnCell still runs to give
    // the bounds line.
    if (CellArg(grid, argc, args)) ReturnCell(result, &args[3]);
    OnCell(argc, args, kDsOpSet);
}

QV_BUILTIN(F_DsGridSetPost) {
    CDS_Grid* grid = Find(g_DsGridPool, argc, args);
    if (!grid || argc < 4) return;
    // The old value has to be copied out before OnCell overwrites it: writing 8 over 5 returns 5.
    if (VMValue* cell = CellArg(grid, argc, args)) ReturnCell(result, cell);
    OnCell(argc, args, kDsOpSet);
}

QV_BUILTIN(F_DsGridGet) {
    if (CDS_Grid* grid = Find(g_DsGridPool, argc, args)) ReturnCellOrZero(result, CellArg(grid, argc, args));
}

// ---- grids: regions, disks and regions of grids ---------------------------------------------------

QV_BUILTIN(F_DsGridSetRegion) { OnRegion(argc, args, kDsOpSet); }
QV_BUILTIN(F_DsGridAddRegion) { OnRegion(argc, args, kDsOpAdd); }
QV_BUILTIN(F_DsGridMultiplyRegion) { OnRegion(argc, args, kDsOpMultiply); }
QV_BUILTIN(F_DsGridSetDisk) { OnDisk(argc, args, kDsOpSet); }
QV_BUILTIN(F_DsGridAddDisk) { OnDisk(argc, args, kDsOpAdd); }
QV_BUILTIN(F_DsGridMultiplyDisk) { OnDisk(argc, args, kDsOpMultiply); }
QV_BUILTIN(F_DsGridSetGridRegion) { OnGridRegion(argc, args, kDsOpSet); }
QV_BUILTIN(F_DsGridAddGridRegion) { OnGridRegion(argc, args, kDsOpAdd); }
QV_BUILTIN(F_DsGridMultiplyGridRegion) { OnGridRegion(argc, args, kDsOpMultiply); }

// ---- grids: queries -------------------------------------------------------------------------------

QV_BUILTIN(F_DsGridGetSum) { QueryRect(result, argc, args, &CDS_Grid::GetSum); }
QV_BUILTIN(F_DsGridGetMax) { QueryRect(result, argc, args, &CDS_Grid::GetMax); }
QV_BUILTIN(F_DsGridGetMin) { QueryRect(result, argc, args, &CDS_Grid::GetMin); }
QV_BUILTIN(F_DsGridGetMean) { QueryRect(result, argc, args, &CDS_Grid::GetMean); }
QV_BUILTIN(F_DsGridGetDiskSum) { QueryDisk(result, argc, args, &CDS_Grid::GetDiskSum); }
QV_BUILTIN(F_DsGridGetDiskMax) { QueryDisk(result, argc, args, &CDS_Grid::GetDiskMax); }
QV_BUILTIN(F_DsGridGetDiskMin) { QueryDisk(result, argc, args, &CDS_Grid::GetDiskMin); }
QV_BUILTIN(F_DsGridGetDiskMean) { QueryDisk(result, argc, args, &CDS_Grid::GetDiskMean); }
// The exists, x and y members each start a search of their own; no found position is carried from
// one call to the next here.
QV_BUILTIN(F_DsGridValueExists) { SearchRect(result, argc, args, &CDS_Grid::ValueExists); }
QV_BUILTIN(F_DsGridValueX) { SearchRect(result, argc, args, &CDS_Grid::ValueX); }
QV_BUILTIN(F_DsGridValueY) { SearchRect(result, argc, args, &CDS_Grid::ValueY); }
QV_BUILTIN(F_DsGridValueDiskExists) { SearchDisk(result, argc, args, &CDS_Grid::ValueDiskExists); }
QV_BUILTIN(F_DsGridValueDiskX) { SearchDisk(result, argc, args, &CDS_Grid::ValueDiskX); }
QV_BUILTIN(F_DsGridValueDiskY) { SearchDisk(result, argc, args, &CDS_Grid::ValueDiskY); }

// ---- release mode ---------------------------------------------------------------------------------

void RebindDsGridFunctions(bool checked) {
    // Only these two names are switched. The other writers, such as ds_grid_add and the pre and
    // post forms, keep their reports in both modes. Calling this again with the other value
    // switches back.
    RebindBuiltinFunction("ds_grid_set", checked ? F_DsGridSet : F_DsGridSetRelease);
    RebindBuiltinFunction("ds_grid_get", checked ? F_DsGridGet : F_DsGridGetRelease);
}
