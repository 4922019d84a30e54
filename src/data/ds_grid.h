// Contents of a script grid: width x height VMValue cells, cell (x, y) at x + y * width.
#pragma once

#include "script/value.h"

// Cell update shared by the cell, region, disk and grid-region operations.
enum DsValueOperationKind { kDsOpSet = 1, kDsOpAdd = 2, kDsOpMultiply = 3 };
void DS_ValueOperation(int operation, VMValue* cell, const VMValue* value);

class CDS_Grid {
public:
    CDS_Grid(int width, int height);
    ~CDS_Grid();
    CDS_Grid(const CDS_Grid&) = delete;
    CDS_Grid& operator=(const CDS_Grid&) = delete;

    // The sizes are a game's: false without the memory for them, SetSize leaving the grid empty and
    // Resize leaving it as it was.
    bool SetSize(int width, int height);
    bool Resize(int width, int height);
    void Copy(const CDS_Grid* other);
    void Clear(const VMValue* value);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Null outside the grid.
    VMValue* GetCell(int x, int y);

    void CellOperation(int handle, int operation, int x, int y, const VMValue* value);
    void RegionOperation(int operation, int x1, int y1, int x2, int y2, const VMValue* value);
    void DiskOperation(int operation, double cx, double cy, double r, const VMValue* value);
    void GridRegionOperation(int operation, CDS_Grid* source, int x1, int y1, int x2, int y2, int xpos,
                             int ypos);

    void GetSum(VMValue* out, int x1, int y1, int x2, int y2);
    void GetMean(VMValue* out, int x1, int y1, int x2, int y2);
    void GetMax(VMValue* out, int x1, int y1, int x2, int y2);
    void GetMin(VMValue* out, int x1, int y1, int x2, int y2);
    void GetDiskSum(VMValue* out, double cx, double cy, double r);
    void GetDiskMean(VMValue* out, double cx, double cy, double r);
    void GetDiskMax(VMValue* out, double cx, double cy, double r);
    void GetDiskMin(VMValue* out, double cx, double cy, double r);

    void ValueExists(VMValue* out, int x1, int y1, int x2, int y2, const VMValue* value);
    void ValueX(VMValue* out, int x1, int y1, int x2, int y2, const VMValue* value);
    void ValueY(VMValue* out, int x1, int y1, int x2, int y2, const VMValue* value);
    void ValueDiskExists(VMValue* out, double cx, double cy, double r, const VMValue* value);
    void ValueDiskX(VMValue* out, double cx, double cy, double r, const VMValue* value);
    void ValueDiskY(VMValue* out, double cx, double cy, double r, const VMValue* value);

    void Shuffle();
    void SortColumn(int column, int direction);

    void Write(char** out) const;
    bool Read(const char* text, bool legacy);

    VMValue* m_cells = nullptr;
    int m_width = 0;
    int m_height = 0;

private:
    void FreeAll();
};
