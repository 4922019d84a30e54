/*
 * Keeps a two-dimensional grid of script values in one block, row after row, and runs edits,
 * queries, shuffling and sorting over it. Region work goes through two shared visitors, one for
 * rectangles and one for disks, which clip to the grid and hand the cells to a small function that
 * can stop the walk. Edits by cell or region meet in one value operation that decides how kinds
 * combine. Cells own their values, so these are freed before being overwritten, while shuffling
 * and sorting move them bitwise. Resizing and sorting replace the block, so cell pointers must not
 * be kept across them.
 */
#include "data/ds_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "data/ds_list.h"
#include "foundation/common.h"
#include "foundation/console.h"
#include "foundation/memory.h"

namespace {

void SetOut(VMValue* out, double d) {
    // Whatever out holds is released first, so callers must pass an initialised value.
    FreeValue(out);
    *out = MakeReal(d);
}

// Visits the clipped rectangle, x outer and y inner, both ascending, until fn answers true.
template <class F> void ForRect(const CDS_Grid& g, int x1, int y1, int x2, int y2, F fn) {
    // The corners may come in either order: in a grid 4 wide, 6 and 2 become columns 2 to 3. A
    // rectangle wholly outside, or an empty grid, gives a low bound above the high one, and
    // nothing is visited.
    int xa = std::max(0, std::min(x1, x2)), xb = std::min(g.m_width - 1, std::max(x1, x2));
    int ya = std::max(0, std::min(y1, y2)), yb = std::min(g.m_height - 1, std::max(y1, y2));
    for (int x = xa; x <= xb; ++x)
        for (int y = ya; y <= yb; ++y)
            if (fn(x, y)) return;
}

// Clamps floor/ceil bounds in double first: huge or NaN centres must not reach an int conversion.
int ClampLow(double v) { return v > 0 ? static_cast<int>(std::min(v, 2147483647.0)) : 0; }
// A NaN fails the comparison and yields the limit, as ClampLow yields 0. A NaN centre therefore
// scans the whole grid, but the distance test then rejects the cells.
int ClampHigh(double v, int limit) { return v < limit ? static_cast<int>(std::max(v, -1.0)) : limit; }

// Scans the bounding square and keeps cells whose indices lie within r of the centre, the edge
// included. Radius 1 around (2, 2) visits that cell and its four direct neighbours.
template <class F> void ForDisk(const CDS_Grid& g, double cx, double cy, double r, F fn) {
    int xa = ClampLow(std::floor(cx - r)), xb = ClampHigh(std::ceil(cx + r), g.m_width - 1);
    int ya = ClampLow(std::floor(cy - r)), yb = ClampHigh(std::ceil(cy + r), g.m_height - 1);
    for (int x = xa; x <= xb; ++x)
        for (int y = ya; y <= yb; ++y) {
            double dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy <= r * r && fn(x, y)) return;
        }
}

// Candidate replacement of the extremes: same kind word, strictly beyond.
int CompareSameKind(const VMValue* a, const VMValue* b) {
    if (a->kind == VALUE_REAL) return a->val < b->val ? -1 : (a->val > b->val ? 1 : 0);
    if (a->kind == VALUE_STRING) {
        int c = std::strcmp(a->str ? a->str : "", b->str ? b->str : "");
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Other kinds count as equal, so the first one visited is kept.
    return 0;
}

// Sign 1 looks for the maximum and -1 for the minimum. The first visited cell fixes the kind: if
// it is a text, numbers further on are passed over. Ties keep the earlier cell, and out stays
// untouched when no cell was visited.
template <class Visit> void Extreme(VMValue* out, int sign, Visit visit) {
    VMValue* best = nullptr;
    visit([&](VMValue* c) {
        if (!best)
            best = c;
        else if (c->kind == best->kind && CompareSameKind(c, best) * sign > 0)
            best = c;
    });
    if (best) {
        FreeValue(out);
        CopyValue(out, best);
    }
}

// Row order of SortColumn: strings by their bytes, then every other non-real kind, then reals. A total
// order, so the sort stays inside the grid whatever the cells hold.
int SortRank(const VMValue* c) {
    if (c->kind == VALUE_REAL) return 2;
    // A string without text ranks with the other kinds, which keeps null pointers away from the
    // strcmp in SortCompare.
    if (c->kind == VALUE_STRING && c->str) return 0;
    return 1;
}

int SortCompare(const VMValue* a, const VMValue* b) {
    int ra = SortRank(a), rb = SortRank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    if (ra == 0) {
        int c = std::strcmp(a->str, b->str);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (ra == 2) {
        // NaNs are equal to one another and come after the other reals. Plain comparisons would
        // make a NaN equal to every number and break the consistent order that the sort requires.
        double x = a->val, y = b->val;
        if (std::isnan(x) || std::isnan(y))
            return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? 1 : -1);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return 0;
}

} // namespace

// Adding sums two reals or joins two strings; with mixed or other kinds it turns into a set, so
// adding a text to a number replaces the number. Multiplying changes the cell when both are reals
// and otherwise does nothing.
void DS_ValueOperation(int operation, VMValue* cell, const VMValue* value) {
    if (operation == kDsOpAdd) {
        if (cell->kind == VALUE_REAL && value->kind == VALUE_REAL) {
            cell->val += value->val;
            return;
        }
        if (cell->kind == VALUE_STRING && value->kind == VALUE_STRING) {
            // Joined into a new block of the full length; the value may be the cell itself.
            size_t a = cell->str ? std::strlen(cell->str) : 0;
            size_t b = value->str ? std::strlen(value->str) : 0;
            auto* joined = static_cast<char*>(QV_TRY_ALLOC(a + b + 1, false));
            if (!joined) { // the cell keeps its text
                g_MainConsole->Output("ds_grid_add: out of memory joining strings of %zu bytes\n", a + b);
                return;
            }
            if (a) std::memcpy(joined, cell->str, a);
            if (b) std::memcpy(joined + a, value->str, b);
            joined[a + b] = '\0';
            // Released after both copies, because the second source is this same text when value
            // is the cell.
            MemoryManager::Free(cell->str);
            cell->str = joined;
            return;
        }
        operation = kDsOpSet;
    }
    if (operation == kDsOpMultiply) {
        if (cell->kind == VALUE_REAL && value->kind == VALUE_REAL) cell->val *= value->val;
        return;
    }
    // Setting a cell to itself is skipped, as freeing it would destroy the source before the copy.
    if (operation == kDsOpSet && cell != value) {
        FreeValue(cell);
        CopyValue(cell, value);
        DS_TakeIn(cell);
    }
}

// SetSize frees the old cells first, so the members must already describe an empty grid at this
// point.
CDS_Grid::CDS_Grid(int width, int height) { SetSize(width, height); }

CDS_Grid::~CDS_Grid() { FreeAll(); }

void CDS_Grid::FreeAll() {
    for (int i = 0; i < m_width * m_height; ++i) FreeValue(&m_cells[i]);
    MemoryManager::Free(m_cells);
    m_cells = nullptr;
    // With both dimensions at 0, a later call, such as the destructor's, has no cells to free.
    m_width = m_height = 0;
}

// The old cells go first, so a failed allocation leaves an empty grid. A size of 0 or less also
// empties the grid but counts as success.
bool CDS_Grid::SetSize(int width, int height) {
    FreeAll();
    if (width <= 0 || height <= 0) return true;
    m_cells = static_cast<VMValue*>(
        QV_TRY_ALLOC(sizeof(VMValue) * static_cast<size_t>(width) * static_cast<size_t>(height), true));
    if (!m_cells) return false;
    m_width = width;
    m_height = height;
    return true;
}

bool CDS_Grid::Resize(int width, int height) {
    if (width <= 0 || height <= 0) {
        FreeAll();
        return true;
    }
    // Allocated before anything is freed, so on failure the grid keeps its size and contents,
    // unlike in SetSize.
    auto* cells = static_cast<VMValue*>(
        QV_TRY_ALLOC(sizeof(VMValue) * static_cast<size_t>(width) * static_cast<size_t>(height), true));
    if (!cells) return false;
    // The common top-left part is carried over: going from 3 by 4 to 5 by 2 keeps 3 by 2 cells.
    // Indices are worked out with each block's own width.
    int w = std::min(width, m_width), h = std::min(height, m_height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) CopyValue(&cells[x + y * width], &m_cells[x + y * m_width]);
    FreeAll();
    m_cells = cells;
    m_width = width;
    m_height = height;
    return true;
}

void CDS_Grid::Copy(const CDS_Grid* other) {
    // Copying a grid onto itself must stop here, since SetSize would free the cells about to be
    // read.
    if (other == this || !other || !SetSize(other->m_width, other->m_height)) return;
    for (int i = 0; i < m_width * m_height; ++i) CopyValue(&m_cells[i], &other->m_cells[i]);
}

void CDS_Grid::Clear(const VMValue* value) {
    for (int i = 0; i < m_width * m_height; ++i) {
        // The cell is freed before value is read, so value must not be a cell of this grid.
        FreeValue(&m_cells[i]);
        CopyValue(&m_cells[i], value);
        DS_TakeIn(&m_cells[i]);
    }
}

// Answers null outside the grid. Cell (2, 1) in a grid 5 wide is at index 7.
VMValue* CDS_Grid::GetCell(int x, int y) {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return nullptr;
    return &m_cells[x + y * m_width];
}

void CDS_Grid::CellOperation(int handle, int operation, int x, int y, const VMValue* value) {
    VMValue* cell = GetCell(x, y);
    // A write outside the grid is reported and dropped; the handle serves just the message.
    if (!cell) {
        g_SecondConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", handle, x,
                                y, m_width, m_height);
        return;
    }
    DS_ValueOperation(operation, cell, value);
}

void CDS_Grid::RegionOperation(int operation, int x1, int y1, int x2, int y2, const VMValue* value) {
    ForRect(*this, x1, y1, x2, y2, [&](int x, int y) {
        DS_ValueOperation(operation, GetCell(x, y), value);
        return false;
    });
}

void CDS_Grid::DiskOperation(int operation, double cx, double cy, double r, const VMValue* value) {
    ForDisk(*this, cx, cy, r, [&](int x, int y) {
        DS_ValueOperation(operation, GetCell(x, y), value);
        return false;
    });
}

void CDS_Grid::GridRegionOperation(int operation, CDS_Grid* source, int x1, int y1, int x2, int y2, int xpos,
                                   int ypos) {
    if (!source) return;
    // Worked in 64 bits, so that shifting by a large negative target position cannot overflow.
    int64_t xa = std::max(0, std::min(x1, x2)), xb = std::min(source->m_width - 1, std::max(x1, x2));
    int64_t ya = std::max(0, std::min(y1, y2)), yb = std::min(source->m_height - 1, std::max(y1, y2));
    int64_t dx = xpos, dy = ypos;
    // A negative target cuts the columns that would fall off the left: with xpos -2 and a first
    // column of 1, copying starts from source column 3 into target column 0.
    if (dx < 0) {
        xa -= dx;
        dx = 0;
    }
    if (dy < 0) {
        ya -= dy;
        dy = 0;
    }
    if (xa > xb || ya > yb) return;
    // Walk away from the destination so a region moved within one grid is read before it is overwritten.
    bool xDown = xa < dx, yDown = ya < dy;
    for (int64_t xi = 0; xi <= xb - xa; ++xi) {
        // Moving columns 0 to 2 one step right handles them as 2, 1, 0. The target is derived from
        // the same index, so the direction does not change where a cell lands.
        int64_t i = xDown ? xb - xi : xa + xi;
        int64_t tx = dx + i - xa;
        // Skips instead of ending the loop, because in a descending walk the later columns may
        // still fall inside.
        if (tx >= m_width) continue;
        for (int64_t yi = 0; yi <= yb - ya; ++yi) {
            int64_t j = yDown ? yb - yi : ya + yi;
            int64_t ty = dy + j - ya;
            if (ty >= m_height) continue;
            DS_ValueOperation(operation, &m_cells[tx + ty * m_width],
                              &source->m_cells[i + j * source->m_width]);
        }
    }
}

void CDS_Grid::GetSum(VMValue* out, int x1, int y1, int x2, int y2) {
    double sum = 0;
    ForRect(*this, x1, y1, x2, y2, [&](int x, int y) {
        const VMValue* c = GetCell(x, y);
        // Cells of other kinds are passed over, so a region without reals sums to 0.
        if (VMValue_Kind(*c) == VALUE_REAL) sum += c->val;
        return false;
    });
    SetOut(out, sum);
}

void CDS_Grid::GetMean(VMValue* out, int x1, int y1, int x2, int y2) {
    double sum = 0;
    int n = 0;
    ForRect(*this, x1, y1, x2, y2, [&](int x, int y) {
        const VMValue* c = GetCell(x, y);
        if (VMValue_Kind(*c) == VALUE_REAL) sum += c->val, ++n;
        return false;
    });
    // Divides by the number of reals, not by the area: cells 2, "a" and 4 give 3. Without reals
    // the answer is 0 and no division takes place.
    SetOut(out, n ? sum / n : 0);
}

void CDS_Grid::GetDiskSum(VMValue* out, double cx, double cy, double r) {
    double sum = 0;
    ForDisk(*this, cx, cy, r, [&](int x, int y) {
        const VMValue* c = GetCell(x, y);
        if (VMValue_Kind(*c) == VALUE_REAL) sum += c->val;
        return false;
    });
    SetOut(out, sum);
}

void CDS_Grid::GetDiskMean(VMValue* out, double cx, double cy, double r) {
    double sum = 0;
    int n = 0;
    ForDisk(*this, cx, cy, r, [&](int x, int y) {
        const VMValue* c = GetCell(x, y);
        if (VMValue_Kind(*c) == VALUE_REAL) sum += c->val, ++n;
        return false;
    });
    SetOut(out, n ? sum / n : 0);
}

void CDS_Grid::GetMax(VMValue* out, int x1, int y1, int x2, int y2) {
    Extreme(out, 1, [&](auto take) {
        // The comma expression drops the result of take and answers false, so the walk covers the
        // whole region.
        ForRect(*this, x1, y1, x2, y2, [&](int x, int y) { return take(GetCell(x, y)), false; });
    });
}

void CDS_Grid::GetMin(VMValue* out, int x1, int y1, int x2, int y2) {
    Extreme(out, -1, [&](auto take) {
        ForRect(*this, x1, y1, x2, y2, [&](int x, int y) { return take(GetCell(x, y)), false; });
    });
}

void CDS_Grid::GetDiskMax(VMValue* out, double cx, double cy, double r) {
    Extreme(out, 1, [&](auto take) {
        ForDisk(*this, cx, cy, r, [&](int x, int y) { return take(GetCell(x, y)), false; });
    });
}

void CDS_Grid::GetDiskMin(VMValue* out, double cx, double cy, double r) {
    Extreme(out, -1, [&](auto take) {
        ForDisk(*this, cx, cy, r, [&](int x, int y) { return take(GetCell(x, y)), false; });
    });
}

void CDS_Grid::ValueExists(VMValue* out, int x1, int y1, int x2, int y2, const VMValue* value) {
    bool found = false;
    ForRect(*this, x1, y1, x2, y2,
            [&](int x, int y) { return found = DS_CompareValues(GetCell(x, y), value) == 0; });
    SetOut(out, found ? 1 : 0);
}

// ValueX and ValueY walk in the same order, so together they name one cell. With matches at (0, 3)
// and (2, 0), the column walk meets (0, 3) first and they answer 0 and 3. Without a match both
// answer -1.
void CDS_Grid::ValueX(VMValue* out, int x1, int y1, int x2, int y2, const VMValue* value) {
    int at = -1;
    ForRect(*this, x1, y1, x2, y2, [&](int x, int y) {
        if (DS_CompareValues(GetCell(x, y), value) != 0) return false;
        at = x;
        return true;
    });
    SetOut(out, at);
}

void CDS_Grid::ValueY(VMValue* out, int x1, int y1, int x2, int y2, const VMValue* value) {
    int at = -1;
    ForRect(*this, x1, y1, x2, y2, [&](int x, int y) {
        if (DS_CompareValues(GetCell(x, y), value) != 0) return false;
        at = y;
        return true;
    });
    SetOut(out, at);
}

void CDS_Grid::ValueDiskExists(VMValue* out, double cx, double cy, double r, const VMValue* value) {
    bool found = false;
    ForDisk(*this, cx, cy, r,
            [&](int x, int y) { return found = DS_CompareValues(GetCell(x, y), value) == 0; });
    SetOut(out, found ? 1 : 0);
}

// Pairs with ValueDiskY as ValueX does with ValueY: same walk, same first match, -1 when there is
// none.
void CDS_Grid::ValueDiskX(VMValue* out, double cx, double cy, double r, const VMValue* value) {
    int at = -1;
    ForDisk(*this, cx, cy, r, [&](int x, int y) {
        if (DS_CompareValues(GetCell(x, y), value) != 0) return false;
        at = x;
        return true;
    });
    SetOut(out, at);
}

void CDS_Grid::ValueDiskY(VMValue* out, double cx, double cy, double r, const VMValue* value) {
    int at = -1;
    ForDisk(*this, cx, cy, r, [&](int x, int y) {
        if (DS_CompareValues(GetCell(x, y), value) != 0) return false;
        at = y;
        return true;
    });
    SetOut(out, at);
}

void CDS_Grid::Shuffle() {
    if (m_width <= 0 || m_height <= 0) return;
    // Eight random swaps per cell, so a 3 by 2 grid makes 48. The count is 64-bit because the
    // product can exceed an int.
    int64_t steps = static_cast<int64_t>(m_width) * m_height * 8;
    for (int64_t s = 0; s < steps; ++s) {
        int x1 = static_cast<int>(Random_Int(m_width));
        int x2 = static_cast<int>(Random_Int(m_width));
        int y1 = static_cast<int>(Random_Int(m_height));
        int y2 = static_cast<int>(Random_Int(m_height));
        // Swapping a cell with itself would hand memcpy overlapping blocks.
        if (x1 == x2 && y1 == y2) continue;
        VMValue t;
        // The swap moves raw bytes, so owned texts change cells without being copied or freed.
        std::memcpy(&t, GetCell(x1, y1), sizeof t);
        std::memcpy(GetCell(x1, y1), GetCell(x2, y2), sizeof t);
        std::memcpy(GetCell(x2, y2), &t, sizeof t);
    }
}

void CDS_Grid::SortColumn(int column, int direction) {
    if (column < 0 || column >= m_width || m_height <= 1) return;
    std::vector<int> order(m_height);
    for (int y = 0; y < m_height; ++y) order[y] = y;
    // Row numbers are sorted, not the rows, so comparisons read an unchanged block. Direction 1
    // ascends and -1 reverses the ranking of kinds too: 3, "a", 1 becomes "a", 1, 3 or 3, 1, "a".
    // Rows with equal cells keep their order either way.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return SortCompare(&m_cells[column + a * m_width], &m_cells[column + b * m_width]) * direction < 0;
    });
    // Whole rows move bitwise into a new block in their sorted order.
    size_t rowBytes = sizeof(VMValue) * static_cast<size_t>(m_width);
    auto* cells = static_cast<VMValue*>(QV_ALLOC(rowBytes * static_cast<size_t>(m_height), false));
    for (int k = 0; k < m_height; ++k)
        std::memcpy(&cells[static_cast<size_t>(k) * m_width],
                    &m_cells[static_cast<size_t>(order[k]) * m_width], rowBytes);
    // Just the block is freed. The values now belong to the new block, and freeing them cell by
    // cell would leave it with dangling texts.
    MemoryManager::Free(m_cells);
    m_cells = cells;
}
