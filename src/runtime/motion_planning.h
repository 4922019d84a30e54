// Motion planning: grids of free and blocked cells with a breadth-first route search written into a
// path, and the linear and potential-field planners that step an instance around obstacles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CInstance;
class CPath;

class CGrid {
public:
    CGrid(int left, int top, int hcells, int vcells, int cellWidth, int cellHeight);

    int Left() const { return m_left; }
    int Top() const { return m_top; }
    int Columns() const { return m_hcells; }
    int Rows() const { return m_vcells; }
    int CellWidth() const { return m_cellWidth; }
    int CellHeight() const { return m_cellHeight; }
    // The room position of a cell's left or top edge, in 64 bits: a grid may lie at any int position.
    int64_t CellX(int cx) const { return int64_t(m_left) + int64_t(cx) * m_cellWidth; }
    int64_t CellY(int cy) const { return int64_t(m_top) + int64_t(cy) * m_cellHeight; }

    void Clear();
    void SetCell(int cx, int cy, int value); // ignored outside
    int GetCell(int cx, int cy) const;       // -1 outside
    void SetRectangle(int x1, int y1, int x2, int y2, int value);
    void AddInstance(CInstance* inst, bool precise);
    bool FindPath(CPath* path, float xs, float ys, float xg, float yg, bool diagonal);

private:
    bool Inside(int cx, int cy) const { return cx >= 0 && cx < m_hcells && cy >= 0 && cy < m_vcells; }
    int& Cell(int cx, int cy) { return m_cells[static_cast<size_t>(cx) * m_vcells + cy]; }
    int CellAt(int cx, int cy) const { return m_cells[static_cast<size_t>(cx) * m_vcells + cy]; }
    bool CellOf(float x, float y, int* cx, int* cy) const;
    void ColumnRange(int64_t a, int64_t b, int* from, int* to) const;
    void RowRange(int64_t a, int64_t b, int* from, int* to) const;

    int m_left, m_top, m_cellWidth, m_cellHeight, m_hcells, m_vcells;
    std::vector<int> m_cells; // column by column: 0 free, -1 blocked, > 0 during a search
};

// Largest number of cells a grid may have.
constexpr int64_t kMaxGridCells = 1 << 24;

// The grid table; a bad index is ignored (cell reads give -1).
// Reports a non-fatal error and gives -1 for sizes below 1 or too many cells.
int MotionGrid_Create(int left, int top, int hcells, int vcells, int cellWidth, int cellHeight);
CGrid* MotionGrid_Get(int index);
void MotionGrid_Destroy(int index);
void MotionGrid_Clear(int index);
void MotionGrid_ClearCell(int index, int cx, int cy);
void MotionGrid_AddCell(int index, int cx, int cy);
int MotionGrid_GetCell(int index, int cx, int cy);
void MotionGrid_ClearRectangle(int index, int x1, int y1, int x2, int y2);
void MotionGrid_AddRectangle(int index, int x1, int y1, int x2, int y2);
void MotionGrid_AddInstances(int index, CInstance* inst, bool precise);
bool MotionGrid_Path(int index, CPath* path, float xs, float ys, float xg, float yg, bool diagonal);
void MotionGrid_Draw(int index);
void MotionGrid_ToDsGrid(int index, int dsGrid);
void MotionGrid_FreeAll();

// Step planners; the instance moves (or turns) by at most one step.
bool Motion_IsFree(CInstance* inst, float x, float y, int selector, bool checkAll);
float Motion_PointDirection(float x1, float y1, float x2, float y2);
bool Motion_LinearStep(CInstance* inst, float x, float y, float stepSize, int selector, bool checkAll);
bool Motion_PotentialStep(CInstance* inst, float x, float y, float stepSize, int selector, bool checkAll);
bool Motion_LinearPath(CInstance* inst, CPath* path, float x, float y, float stepSize, int selector,
                       bool checkAll);
bool Motion_PotentialPath(CInstance* inst, CPath* path, float x, float y, float stepSize, float factor,
                          int selector, bool checkAll);
void Motion_PotentialSettings(float maxRotation, float rotationStep, float ahead, bool onSpot);
