/*
 * Keeps a table of cell grids addressed by index, searches them for routes, and steps instances
 * toward a goal around obstacles. A grid search numbers cells outward from the start, walks the
 * numbers back from the goal and writes the points into a path. The linear and potential planners
 * move an instance one step per call and ask Motion_IsFree before they move it. The two route
 * planners run those same steps on the real instance, record where it goes, then put it back, so
 * they see the collisions a live step would see. All potential steps share one set of settings,
 * and these stay until they are set again.
 */
#include "runtime/motion_planning.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "data/ds_grid.h"
#include "data/ds_pool.h"
#include "render/draw_state.h"
#include "runtime/game_commands.h"
#include "runtime/instance.h"
#include "runtime/instance_geometry.h"
#include "runtime/path.h"
#include "script/error.h"

namespace {

// The position in this table is the grid's index. A destroyed grid leaves a null slot behind, so
// the indexes of the others do not shift, and MotionGrid_Create fills such slots first.
std::vector<std::unique_ptr<CGrid>> g_grids;

// Angles are in degrees, and ahead is counted in steps. Motion_PotentialSettings keeps the three
// numbers at 1 or more, and the search over directions in Motion_PotentialStep relies on that to
// end.
struct PotentialSettings {
    float maxRotation = 30;
    float rotationStep = 10;
    float ahead = 3;
    bool onSpot = true;
};
PotentialSettings g_potential;

// The same -1 is stored in blocked cells and returned for cells outside a grid, so readers treat
// the outside as blocked.
constexpr int kBlocked = -1;

float PlanningRadians(float degrees) { return degrees * kGeometryPi / 180.0f; }

float Distance(float x1, float y1, float x2, float y2) {
    float dx = x2 - x1, dy = y2 - y1;
    return std::sqrt(dx * dx + dy * dy);
}

// Position and direction of an instance, put back after a route is planned.
struct Remembered {
    float x, y, direction;
    explicit Remembered(CInstance* inst) : x(inst->i_x), y(inst->i_y), direction(inst->i_direction) {}
    void Restore(CInstance* inst) const {
        inst->SetPosition(x, y);
        inst->SetDirection(direction);
    }
};

// Empties the path and makes it open and of kind 0 before points go in. The route planners call it
// before they can fail, so an old route does not survive a failed plan.
void StartRoute(CPath* path) {
    path->ClearPoints();
    path->SetKind(0);
    path->SetClosed(false);
}

bool FinitePlace(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

// The points of a route being found, put into the path once at the end: a path recomputes itself at
// every point added, which made a long route cost the square of its length. The length is summed as
// the path sums its straight segments, in the same order, so it is the length the path then has.
struct Route {
    std::vector<PathPoint> points;
    float length = 0;
    // The first point adds no length, and neither does a point equal to the last one.
    // Motion_PotentialPath uses the latter to notice an instance that turns without moving.
    void Add(float x, float y) {
        if (!points.empty()) {
            float dx = x - points.back().x, dy = y - points.back().y;
            length += std::sqrt(dx * dx + dy * dy);
        }
        points.push_back({x, y, 100});
    }
};

} // namespace

// --- the grid ------------------------------------------------------------------------------------------

CGrid::CGrid(int left, int top, int hcells, int vcells, int cellWidth, int cellHeight)
    : m_left(left), m_top(top), m_cellWidth(cellWidth), m_cellHeight(cellHeight), m_hcells(hcells),
      m_vcells(vcells), m_cells(static_cast<size_t>(hcells) * static_cast<size_t>(vcells), 0) {}

void CGrid::Clear() { std::fill(m_cells.begin(), m_cells.end(), 0); }

void CGrid::SetCell(int cx, int cy, int value) {
    if (Inside(cx, cy)) Cell(cx, cy) = value;
}

int CGrid::GetCell(int cx, int cy) const { return Inside(cx, cy) ? CellAt(cx, cy) : kBlocked; }

// Takes the two ends in either order and clips the result to the grid. With left 0 and width 32,
// the ends 100 and 40 give columns 1 to 3. With 10 columns, 400 to 500 gives from 12 and to 9, an
// empty range that the callers' loops skip. The 64-bit arguments keep the subtraction of m_left
// from overflowing.
void CGrid::ColumnRange(int64_t a, int64_t b, int* from, int* to) const {
    int64_t lo = (std::min(a, b) - m_left) / m_cellWidth, hi = (std::max(a, b) - m_left) / m_cellWidth;
    *from = static_cast<int>(std::max<int64_t>(lo, 0));
    *to = static_cast<int>(std::min<int64_t>(hi, m_hcells - 1));
}

void CGrid::RowRange(int64_t a, int64_t b, int* from, int* to) const {
    int64_t lo = (std::min(a, b) - m_top) / m_cellHeight, hi = (std::max(a, b) - m_top) / m_cellHeight;
    *from = static_cast<int>(std::max<int64_t>(lo, 0));
    *to = static_cast<int>(std::min<int64_t>(hi, m_vcells - 1));
}

// Both corners are included, and a cell that is partly covered counts in full. The ranges come
// back clipped, so Cell needs no Inside test here.
void CGrid::SetRectangle(int x1, int y1, int x2, int y2, int value) {
    int c0, c1, r0, r1;
    ColumnRange(x1, x2, &c0, &c1);
    RowRange(y1, y2, &r0, &r1);
    for (int cx = c0; cx <= c1; ++cx)
        for (int cy = r0; cy <= r1; ++cy) Cell(cx, cy) = value;
}

// Blocks the cells under the instance's bounding box. With precise set, a cell is blocked only if
// the instance also collides with that cell's own rectangle.
void CGrid::AddInstance(CInstance* inst, bool precise) {
    // The box has to be brought up to date before i_bbox is read, or the cells of an earlier place
    // could be blocked.
    inst->EnsureBoundingBox();
    int c0, c1, r0, r1;
    ColumnRange(inst->i_bbox[bbox_left], inst->i_bbox[bbox_right], &c0, &c1);
    RowRange(inst->i_bbox[bbox_top], inst->i_bbox[bbox_bottom], &r0, &r1);
    for (int cx = c0; cx <= c1; ++cx) {
        for (int cy = r0; cy <= r1; ++cy) {
            if (!precise) {
                Cell(cx, cy) = kBlocked;
                continue;
            }
            // A cell that is already blocked cannot change, so the collision test is spared.
            if (Cell(cx, cy) == kBlocked) continue;
            float x1 = static_cast<float>(CellX(cx));
            float y1 = static_cast<float>(CellY(cy));
            // The far edge is one less than the next cell's start: with width 32, cell 0 is tested
            // as 0 to 31 and cell 1 starts at 32, so neighbours share no edge.
            if (inst->CollisionRectangle(x1, y1, static_cast<float>(CellX(cx) + m_cellWidth - 1),
                                         static_cast<float>(CellY(cy) + m_cellHeight - 1), true))
                Cell(cx, cy) = kBlocked;
        }
    }
}

// Gives the cell that holds a point, or false when it lies outside. The far edges are outside: ten
// cells of 32 from 0 accept 319.9 as column 9 and refuse 320. Doubles hold the int bounds exactly,
// and the negated comparisons refuse NaN too.
bool CGrid::CellOf(float x, float y, int* cx, int* cy) const {
    double fx = x, fy = y;
    if (!(fx >= m_left && fx < m_left + double(m_cellWidth) * m_hcells)) return false;
    if (!(fy >= m_top && fy < m_top + double(m_cellHeight) * m_vcells)) return false;
    *cx = std::min(static_cast<int>((fx - m_left) / m_cellWidth), m_hcells - 1);
    *cy = std::min(static_cast<int>((fy - m_top) / m_cellHeight), m_vcells - 1);
    return true;
}

// Breadth-first search from the start cell, with the distance numbers stored in the cells
// themselves. If an end is outside or blocked, or the goal is not reached by the search, the path
// keeps its old points.
bool CGrid::FindPath(CPath* path, float xs, float ys, float xg, float yg, bool diagonal) {
    if (!path) return false;
    int sx, sy, gx, gy;
    if (!CellOf(xs, ys, &sx, &sy) || !CellOf(xg, yg, &gx, &gy)) return false;
    if (Cell(sx, sy) == kBlocked || Cell(gx, gy) == kBlocked) return false;

    std::vector<int> queue; // cell numbers column * rows + row, read from the front
    size_t read = 0;
    // Free cells hold 0, so the numbering starts at 1; that makes a visited start cell differ from
    // a free one.
    Cell(sx, sy) = 1;
    // With 10 rows, column 2 and row 3 become 23, which 23 / 10 and 23 % 10 take apart again. The
    // cell limit in MotionGrid_Create keeps these numbers within an int.
    queue.push_back(sx * m_vcells + sy);
    bool found = false;
    while (read < queue.size()) {
        int cell = queue[read++];
        int cx = cell / m_vcells, cy = cell % m_vcells;
        if (cx == gx && cy == gy) {
            found = true;
            break;
        }
        // A diagonal step costs the same as a straight one. A cell is numbered when it is queued,
        // so it enters the queue once and keeps its smallest number.
        const int v = Cell(cx, cy) + 1;
        auto freeNow = [&](int x, int y) { return Inside(x, y) && Cell(x, y) == 0; };
        // The four neighbours are read before any is marked. Marking makes them non-zero, and the
        // diagonal tests below would then find them taken.
        const bool left = freeNow(cx - 1, cy), right = freeNow(cx + 1, cy);
        const bool up = freeNow(cx, cy - 1), down = freeNow(cx, cy + 1);
        auto mark = [&](int x, int y) {
            Cell(x, y) = v;
            queue.push_back(x * m_vcells + y);
        };
        if (left) mark(cx - 1, cy);
        if (right) mark(cx + 1, cy);
        if (up) mark(cx, cy - 1);
        if (down) mark(cx, cy + 1);
        if (diagonal) {
            // A diagonal is taken only if both straight neighbours beside it were free a moment
            // ago, which keeps the route from cutting a corner.
            if (down && left && freeNow(cx - 1, cy + 1)) mark(cx - 1, cy + 1);
            if (up && left && freeNow(cx - 1, cy - 1)) mark(cx - 1, cy - 1);
            if (down && right && freeNow(cx + 1, cy + 1)) mark(cx + 1, cy + 1);
            if (up && right && freeNow(cx + 1, cy - 1)) mark(cx + 1, cy - 1);
        }
    }

    if (found) {
        StartRoute(path);
        // The route is built backwards from the goal. Its ends are the exact points asked for,
        // while the points between are cell centres.
        path->AddPoint(xg, yg, 100);
        int cx = gx, cy = gy;
        static const int kStraight[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        static const int kDiagonal[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
        // When both ends lie in one cell this loop does not run, and the path is just the two
        // given points.
        while (!(cx == sx && cy == sy)) {
            // The neighbour one number lower is a step nearer the start. This cell is not the
            // start, so its number is at least 2 and the wanted one at least 1, which matches
            // neither free nor blocked cells.
            const int want = Cell(cx, cy) - 1;
            bool moved = false;
            // Straight neighbours are tried first, so a diagonal is used only where no straight
            // step leads back.
            for (const auto& d : kStraight) {
                if (Inside(cx + d[0], cy + d[1]) && Cell(cx + d[0], cy + d[1]) == want) {
                    cx += d[0];
                    cy += d[1];
                    moved = true;
                    break;
                }
            }
            if (!moved && diagonal) {
                for (const auto& d : kDiagonal) {
                    int nx = cx + d[0], ny = cy + d[1];
                    // Never across the corner of a blocked cell.
                    if (Inside(nx, ny) && Cell(nx, ny) == want && Cell(nx, cy) != kBlocked &&
                        Cell(cx, ny) != kBlocked) {
                        cx = nx;
                        cy = ny;
                        moved = true;
                        break;
                    }
                }
            }
            // Without a neighbour of the wanted number the walk cannot go on, and the half-built
            // route is emptied below.
            if (!moved) {
                found = false;
                break;
            }
            // The start cell's centre is left out because the exact start point is added after the
            // loop.
            if (cx == sx && cy == sy) break;
            path->AddPoint(static_cast<float>(CellX(cx) + m_cellWidth / 2),
                           static_cast<float>(CellY(cy) + m_cellHeight / 2), 100);
        }
        if (found) {
            path->AddPoint(xs, ys, 100);
            // The points run from goal to start until here; the path has to run from start to
            // goal.
            path->Reverse();
        } else {
            StartRoute(path);
        }
    }
    // Takes the search numbers out again, on success and on failure, and leaves the blocked -1
    // cells. Any number left behind would look occupied to the next search.
    for (int& c : m_cells)
        if (c > 0) c = 0;
    return found;
}

// --- the table -----------------------------------------------------------------------------------------

int MotionGrid_Create(int left, int top, int hcells, int vcells, int cellWidth, int cellHeight) {
    // The product is taken in 64 bits, since 65536 by 65536 would overflow an int. The limit
    // admits 4096 by 4096 exactly.
    if (hcells < 1 || vcells < 1 || cellWidth < 1 || cellHeight < 1 ||
        int64_t(hcells) * int64_t(vcells) > kMaxGridCells) {
        ReportRuntimeError(
            "mp_grid_create: cell counts and sizes must be at least 1, and the grid not too large", false);
        return -1;
    }
    auto grid = std::make_unique<CGrid>(left, top, hcells, vcells, cellWidth, cellHeight);
    // The lowest empty slot is used again, so a new grid can receive the index of a destroyed one.
    for (size_t i = 0; i < g_grids.size(); ++i) {
        if (!g_grids[i]) {
            g_grids[i] = std::move(grid);
            return static_cast<int>(i);
        }
    }
    g_grids.push_back(std::move(grid));
    return static_cast<int>(g_grids.size()) - 1;
}

// The index check the other table functions go through. It gives null for a negative index, one
// past the end or a destroyed grid. The table still owns the grid, so the pointer lasts until that
// grid is destroyed.
CGrid* MotionGrid_Get(int index) {
    return index >= 0 && static_cast<size_t>(index) < g_grids.size()
               ? g_grids[static_cast<size_t>(index)].get()
               : nullptr;
}

void MotionGrid_Destroy(int index) {
    if (MotionGrid_Get(index)) g_grids[static_cast<size_t>(index)].reset();
}

void MotionGrid_Clear(int index) {
    if (CGrid* g = MotionGrid_Get(index)) g->Clear();
}

void MotionGrid_ClearCell(int index, int cx, int cy) {
    if (CGrid* g = MotionGrid_Get(index)) g->SetCell(cx, cy, 0);
}

void MotionGrid_AddCell(int index, int cx, int cy) {
    if (CGrid* g = MotionGrid_Get(index)) g->SetCell(cx, cy, kBlocked);
}

int MotionGrid_GetCell(int index, int cx, int cy) {
    CGrid* g = MotionGrid_Get(index);
    return g ? g->GetCell(cx, cy) : kBlocked;
}

void MotionGrid_ClearRectangle(int index, int x1, int y1, int x2, int y2) {
    if (CGrid* g = MotionGrid_Get(index)) g->SetRectangle(x1, y1, x2, y2, 0);
}

void MotionGrid_AddRectangle(int index, int x1, int y1, int x2, int y2) {
    if (CGrid* g = MotionGrid_Get(index)) g->SetRectangle(x1, y1, x2, y2, kBlocked);
}

void MotionGrid_AddInstances(int index, CInstance* inst, bool precise) {
    if (CGrid* g = MotionGrid_Get(index); g && inst) g->AddInstance(inst, precise);
}

bool MotionGrid_Path(int index, CPath* path, float xs, float ys, float xg, float yg, bool diagonal) {
    CGrid* g = MotionGrid_Get(index);
    return g && g->FindPath(path, xs, ys, xg, yg, diagonal);
}

void MotionGrid_Draw(int index) {
    CGrid* g = MotionGrid_Get(index);
    if (!g) return;
    for (int cx = 0; cx < g->Columns(); ++cx) {
        for (int cy = 0; cy < g->Rows(); ++cy) {
            auto x1 = static_cast<float>(g->CellX(cx));
            auto y1 = static_cast<float>(g->CellY(cy));
            // Outside a search the cells hold 0 or -1 when set through the table functions, so two
            // colours are enough.
            uint32_t colour = g->GetCell(cx, cy) == kBlocked ? 255u : 0x8000u; // red, green
            GR_Draw_RectangleColour(x1, y1, static_cast<float>(g->CellX(cx) + g->CellWidth()),
                                    static_cast<float>(g->CellY(cy) + g->CellHeight()), colour, colour, colour,
                                    colour, false);
        }
    }
}

// Copies 0 for free and -1 for blocked into a data grid that must have exactly the same size; on
// an error the destination is unchanged.
void MotionGrid_ToDsGrid(int index, int dsGrid) {
    CGrid* g = MotionGrid_Get(index);
    CDS_Grid* ds = g_DsGridPool.Get(dsGrid);
    if (!g || !ds) {
        ReportRuntimeError("Invalid source or destination grid", false);
        return;
    }
    if (ds->Width() != g->Columns() || ds->Height() != g->Rows()) {
        ReportRuntimeError("Error, grid sizes do not match (mp_grid_to_ds_grid) ", false);
        return;
    }
    for (int cy = 0; cy < g->Rows(); ++cy) {
        for (int cx = 0; cx < g->Columns(); ++cx) {
            VMValue* cell = ds->GetCell(cx, cy);
            // The old value is released before its slot is overwritten, as it may hold more than a
            // plain number.
            FreeValue(cell);
            *cell = MakeReal(g->GetCell(cx, cy));
        }
    }
}

void MotionGrid_FreeAll() {
    g_grids.clear();
    g_grids.shrink_to_fit();
}

// --- step planners ---------------------------------------------------------------------------------------

bool Motion_IsFree(CInstance* inst, float x, float y, int selector, bool checkAll) {
    // The selector for everything has two tests, and checkAll picks between them. For a narrower
    // selector checkAll has no effect.
    if (selector == kSelectAll)
        return checkAll ? Command_PlaceEmpty(inst, x, y) : Command_PlaceFree(inst, x, y);
    return !Command_PlaceMeeting(inst, selector, x, y);
}

// Degrees run counterclockwise from the right while y grows downward, so the sign of atan2 is
// turned round. From (0,0), the point (10,-10) gives -45 and so 45, and (10,10) gives 45 and so
// 315.
float Motion_PointDirection(float x1, float y1, float x2, float y2) {
    float dx = x2 - x1, dy = y2 - y1;
    // A vertical line gives exact answers without atan2, and two equal points give 0.
    if (dx == 0) return dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
    float d = std::atan2(dy, dx) * 180.0f / kGeometryPi;
    return d <= 0 ? -d : 360.0f - d;
}

// The result tells whether the goal lay within this step, not whether the instance moved. If the
// place is not free, position and direction stay as they were.
bool Motion_LinearStep(CInstance* inst, float x, float y, float stepSize, int selector, bool checkAll) {
    if (inst->i_x == x && inst->i_y == y) return true;
    float dist = Distance(inst->i_x, inst->i_y, x, y);
    bool reached = stepSize >= dist;
    float tx = x, ty = y;
    if (!reached) {
        // Scales the way to the goal down to one step: from (0,0) to (30,40) the distance is 50,
        // so a step of 5 ends at (3,4).
        tx = inst->i_x + (x - inst->i_x) * stepSize / dist;
        ty = inst->i_y + (y - inst->i_y) * stepSize / dist;
    }
    if (Motion_IsFree(inst, tx, ty, selector, checkAll)) {
        // The direction is taken first, because it needs the position the instance is about to
        // leave.
        inst->SetDirection(Motion_PointDirection(inst->i_x, inst->i_y, tx, ty));
        inst->SetPosition(tx, ty);
    }
    return reached;
}

bool Motion_PotentialStep(CInstance* inst, float x, float y, float stepSize, int selector, bool checkAll) {
    if (inst->i_x == x && inst->i_y == y) return true;
    // Within the last step the goal is taken directly, without the turning limit or the look
    // ahead.
    if (stepSize >= Distance(inst->i_x, inst->i_y, x, y)) {
        if (Motion_IsFree(inst, x, y, selector, checkAll)) {
            inst->SetDirection(Motion_PointDirection(inst->i_x, inst->i_y, x, y));
            inst->SetPosition(x, y);
        }
        return true;
    }
    const float d = Motion_PointDirection(inst->i_x, inst->i_y, x, y);
    // Tries one direction and moves the instance if it passes. Nothing is changed before the last
    // test has passed, so a refused angle leaves no trace for the next one.
    auto attempt = [&](float a) {
        // In one step, never a loop: no angle here is far out, but none may ever hang it.
        a = std::fmod(a, 360.0f);
        // Brings the angle into one turn: -20 becomes 340, while 0 becomes 360 and then 0 again on
        // the next line.
        if (a <= 0) a += 360;
        if (a >= 360) a -= 360;
        // The shorter way round counts: from 350 to 10 the difference is 340, so the turn is 20.
        float turn = std::fabs(a - inst->i_direction);
        if (turn > 180) turn = 360 - turn;
        if (turn > g_potential.maxRotation) return false;
        float c = std::cos(PlanningRadians(a)), s = std::sin(PlanningRadians(a));
        // With ahead 3 and a step of 4, the place 12 units on must be free as well as the place 4
        // units on. The places between them are not tested.
        float ahead = g_potential.ahead * stepSize;
        if (!Motion_IsFree(inst, inst->i_x + c * ahead, inst->i_y - s * ahead, selector, checkAll))
            return false;
        float nx = inst->i_x + c * stepSize, ny = inst->i_y - s * stepSize;
        if (!Motion_IsFree(inst, nx, ny, selector, checkAll)) return false;
        inst->SetDirection(a);
        inst->SetPosition(nx, ny);
        return true;
    };
    // Fans out from the direct line, d - m before d + m: with a rotation step of 10 the offsets
    // are 0, 10, 20 up to 170. The first angle that passes wins, and the result is false because
    // the goal is not reached yet.
    for (float m = 0; m < 180; m += g_potential.rotationStep)
        if (attempt(d - m) || attempt(d + m)) return false;
    // When no direction is open, turning brings others within the limit for the next call. Facing
    // 0 with a limit of 30 allows 330 to 30; after the turn it allows 0 to 60.
    if (g_potential.onSpot) inst->SetDirection(inst->i_direction + g_potential.maxRotation);
    return false;
}

bool Motion_LinearPath(CInstance* inst, CPath* path, float x, float y, float stepSize, int selector,
                       bool checkAll) {
    // Written as a negated comparison so that a NaN step is refused along with zero and negative
    // ones. The path is not touched in these cases.
    if (!path || !(stepSize > 0)) return false;
    Remembered start(inst);
    StartRoute(path);
    // No route leads from or to a place that is not a number: a NaN position never equals itself, so
    // the walk below would never see it stand still.
    if (!FinitePlace(inst->i_x, inst->i_y) || !FinitePlace(x, y)) return false;
    Route route;
    bool reached = false;
    for (;;) {
        // Kept to notice a step that changed nothing, either because the way is blocked or because
        // the step is lost in float rounding: 16777216 + 0.5 is still 16777216. Either would
        // repeat without end.
        float px = inst->i_x, py = inst->i_y;
        route.Add(px, py);
        if (Motion_LinearStep(inst, x, y, stepSize, selector, checkAll)) {
            route.Add(x, y);
            reached = true;
            break;
        }
        if ((inst->i_x == px && inst->i_y == py) || !FinitePlace(inst->i_x, inst->i_y)) break;
    }
    // A route that stopped short is stored too, so on false the path shows how far the instance
    // came.
    path->AddPoints(route.points);
    start.Restore(inst);
    return reached;
}

// Repeats the potential step until the goal is reached, the route grows too long or the instance
// stays in place too long. The path receives the points in each of these cases.
bool Motion_PotentialPath(CInstance* inst, CPath* path, float x, float y, float stepSize, float factor,
                          int selector, bool checkAll) {
    if (!path || !(factor >= 1) || !(stepSize > 0)) return false;
    Remembered start(inst);
    StartRoute(path);
    // As for the linear route; a NaN limit would never be passed, nor a NaN length stand still.
    if (!FinitePlace(inst->i_x, inst->i_y) || !FinitePlace(x, y)) return false;
    Route route;
    route.Add(inst->i_x, inst->i_y);
    // Bounds detours: for a goal 200 away, a factor of 3 gives up once the route is longer than
    // 600. An instance circling an obstacle would otherwise never end the loop.
    const float limit = Distance(inst->i_x, inst->i_y, x, y) * factor;
    bool result = false;
    int stalled = 0;
    float previous = route.length;
    for (;;) {
        if (Motion_PotentialStep(inst, x, y, stepSize, selector, checkAll)) {
            route.Add(x, y);
            result = true;
            break;
        }
        if (!FinitePlace(inst->i_x, inst->i_y)) break;
        route.Add(inst->i_x, inst->i_y);
        float length = route.length;
        if (length > limit) break;
        if (length == previous) {
            // An unchanged length means the step at most turned the instance. Up to 100 such steps
            // in a row are allowed so it can turn toward an opening; the next one ends the search.
            if (++stalled > 100) break;
        } else {
            stalled = 0;
        }
        previous = length;
    }
    path->AddPoints(route.points);
    start.Restore(inst);
    return result;
}

void Motion_PotentialSettings(float maxRotation, float rotationStep, float ahead, bool onSpot) {
    // Each comparison is false for NaN, so NaN becomes 1 like any value below 1. A rotation step
    // of 0 would keep the loop in Motion_PotentialStep at its first angle.
    g_potential.maxRotation = maxRotation >= 1 ? maxRotation : 1;
    g_potential.rotationStep = rotationStep >= 1 ? rotationStep : 1;
    g_potential.ahead = ahead >= 1 ? ahead : 1;
    g_potential.onSpot = onSpot;
}
