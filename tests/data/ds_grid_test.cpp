/*
 * Checks the two-dimensional grid: region and disk updates, searches, extremes and means, copying
 * between regions, sorting and resizing. Cells are addressed by column x and row y and start as
 * real 0, which lets a test fill just a few and know the rest. Tests set single cells through
 * DS_ValueOperation, run a grid method and then inspect cells or an output value. Coordinates
 * outside the grid are used on purpose, since area calls clip them and single-cell calls turn them
 * down.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "data/ds_grid.h"
#include "ds_test_support.h"
#include "test_support.h"

namespace {

using DsGridTest = DsTest;

// The cells that hold 1 after operating with 1 on a grid of 0s, in scan order.
std::vector<std::pair<int, int>> Marked(CDS_Grid& g) {
    std::vector<std::pair<int, int>> out;
    for (int x = 0; x < g.Width(); ++x)
        for (int y = 0; y < g.Height(); ++y)
            if (g.GetCell(x, y)->val == 1) out.emplace_back(x, y);
    return out;
}

// GetCell answers null outside the grid, so x and y must lie inside it.
void Put(CDS_Grid& g, int x, int y, const VMValue& v) { DS_ValueOperation(kDsOpSet, g.GetCell(x, y), &v); }

TEST_F(DsGridTest, RegionCornersInAnyOrderAreClipped) {
    CDS_Grid g(4, 4);
    TestValue one(1.0);
    // The corners are put in order first, giving 2 to 5 on both axes, then cut to 2 to 3, which
    // leaves four cells.
    g.RegionOperation(kDsOpSet, 5, 5, 2, 2, &one);
    EXPECT_EQ(Marked(g), (std::vector<std::pair<int, int>>{{2, 2}, {2, 3}, {3, 2}, {3, 3}}));
    TestValue sum(0.0);
    g.GetSum(&sum, -10, -10, 10, 10);
    EXPECT_EQ(sum.val, 4);
}

TEST_F(DsGridTest, DiskCoverage) {
    // A cell belongs to the disk when its integer point is at most r from the centre. Around (1,1)
    // with radius 1, (0,1) counts but (0,0), at about 1.41, does not. Around (1.5,1.5) the nearest
    // points are about 0.71 away, so radius 0.5 covers none. The last case puts the centre far
    // beyond the range of an int.
    struct Case {
        double cx, cy, r;
        std::vector<std::pair<int, int>> cells;
    } cases[] = {
        {1, 1, 1, {{0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 1}}},
        {1, 1, 0, {{1, 1}}},
        {1.5, 1.5, 0.5, {}},
        {-100, 1e300, 5, {}},
    };
    TestValue one(1.0);
    for (const Case& c : cases) {
        CDS_Grid g(4, 4);
        g.DiskOperation(kDsOpSet, c.cx, c.cy, c.r, &one);
        EXPECT_EQ(Marked(g), c.cells) << c.cx << "," << c.cy << " r " << c.r;
    }
}

TEST_F(DsGridTest, SearchesScanXOuter) {
    CDS_Grid g(4, 3);
    TestValue v(5.0), none(6.0), out;
    Put(g, 3, 0, v);
    Put(g, 1, 2, v);
    // Both (3,0) and (1,2) match. With x as the outer loop (1,2) is met first; scanning row by row
    // would give (3,0).
    g.ValueX(&out, 0, 0, 3, 2, &v);
    EXPECT_EQ(out.val, 1);
    g.ValueY(&out, 0, 0, 3, 2, &v);
    EXPECT_EQ(out.val, 2);
    g.ValueExists(&out, 0, 0, 3, 2, &none);
    EXPECT_EQ(out.val, 0);
    // A failed search answers -1 here, since 0 is a valid coordinate.
    g.ValueX(&out, 0, 0, 3, 2, &none);
    EXPECT_EQ(out.val, -1);
    // Radius 0.5 around (3,0) takes in that cell alone, so the match at (1,2) does not count.
    g.ValueDiskY(&out, 3, 0, 0.5, &v);
    EXPECT_EQ(out.val, 0);
}

TEST_F(DsGridTest, ExtremesAndMeans) {
    CDS_Grid g(4, 1);
    TestValue b("b"), nine(9.0), c("c"), three(3.0), x("x"), two(2.0), four(4.0), out;
    Put(g, 0, 0, b);
    Put(g, 1, 0, nine);
    Put(g, 2, 0, c);
    g.GetMax(&out, 0, 0, 2, 0);
    EXPECT_EQ(Show(&out), "s:c"); // only cells of the first cell's kind compete
    // With a number in the first cell the text "c" is now the one left out, and 3 competes with 9.
    Put(g, 0, 0, three);
    g.GetMin(&out, 0, 0, 2, 0);
    EXPECT_EQ(Show(&out), "3");
    TestValue preset(-7.0);
    g.GetMax(&preset, 10, 10, 20, 20); // nothing in the area: the preset stays
    EXPECT_EQ(Show(&preset), "-7");

    Put(g, 0, 0, two);
    Put(g, 1, 0, x);
    Put(g, 2, 0, four);
    // Text counts neither in the sum nor in the divisor: (2 + 4) / 2 = 3. An area holding only
    // text gives 0 instead of dividing by zero.
    g.GetMean(&out, 0, 0, 2, 0);
    EXPECT_EQ(out.val, 3);
    g.GetMean(&out, 1, 0, 1, 0);
    EXPECT_EQ(out.val, 0);
}

TEST_F(DsGridTest, CellUpdatesByKind) {
    CDS_Grid g(1, 1);
    VMValue* cell = g.GetCell(0, 0);
    TestValue a("a"), two(2.0), bc("bc");
    // Adding text to a number replaces the number; only text added to text is joined.
    DS_ValueOperation(kDsOpAdd, cell, &a);
    EXPECT_EQ(Show(cell), "s:a");
    DS_ValueOperation(kDsOpMultiply, cell, &two);
    EXPECT_EQ(Show(cell), "s:a");
    DS_ValueOperation(kDsOpAdd, cell, &bc);
    EXPECT_EQ(Show(cell), "s:abc");
    // Source and target are the same cell, so its text must be read before the old string is
    // released.
    DS_ValueOperation(kDsOpAdd, cell, cell);
    EXPECT_EQ(Show(cell), "s:abcabc");
    std::string big(1000, 'z');
    TestValue bigValue(big.c_str());
    DS_ValueOperation(kDsOpAdd, cell, &bigValue);
    DS_ValueOperation(kDsOpAdd, cell, &bigValue);
    EXPECT_EQ(std::string(cell->str), "abcabc" + big + big); // joined whole, however long
    // Setting a number replaces the long text, and the steps then give 2 × 2 + 2 = 6. The unknown
    // operation 9 further down changes nothing.
    DS_ValueOperation(kDsOpSet, cell, &two);
    DS_ValueOperation(kDsOpMultiply, cell, &two);
    DS_ValueOperation(kDsOpAdd, cell, &two);
    EXPECT_EQ(Show(cell), "6");
    DS_ValueOperation(9, cell, &a);
    EXPECT_EQ(Show(cell), "6");
}

TEST_F(DsGridTest, GridRegionWithinOneGridReadsBeforeWriting) {
    CDS_Grid g(4, 1);
    const char* letters[] = {"a", "b", "c", "d"};
    for (int x = 0; x < 4; ++x) {
        TestValue v(letters[x]);
        Put(g, x, 0, v);
    }
    // Cells 0 to 2 move one place right within the same grid. Copying in place from the left would
    // spread the first letter and give "aaaa".
    g.GridRegionOperation(kDsOpSet, &g, 0, 0, 2, 0, 1, 0);
    std::string row;
    for (int x = 0; x < 4; ++x) row += g.GetCell(x, 0)->str;
    EXPECT_EQ(row, "aabc");

    // A negative position cuts the source; destinations off the grid are skipped.
    CDS_Grid src(3, 1), dst(2, 1);
    for (int x = 0; x < 3; ++x) {
        TestValue v(x + 1.0);
        Put(src, x, 0, v);
    }
    // Source cell 0 would land at -1 and is dropped; cells 1 and 2, holding 2 and 3, are added to
    // the zeros at 0 and 1.
    dst.GridRegionOperation(kDsOpAdd, &src, 0, 0, 2, 0, -1, 0);
    EXPECT_EQ(Show(dst.GetCell(0, 0)), "2");
    EXPECT_EQ(Show(dst.GetCell(1, 0)), "3");
}

TEST_F(DsGridTest, SortColumnMovesWholeRows) {
    CDS_Grid g(2, 3);
    TestValue two(2.0), s("s"), one(1.0), r0("row0"), r1("row1"), r2("row2");
    Put(g, 0, 0, two);
    Put(g, 0, 1, s);
    Put(g, 0, 2, one);
    Put(g, 1, 0, r0);
    Put(g, 1, 1, r1);
    Put(g, 1, 2, r2);
    // A direction of 1 sorts ascending, with text ahead of numbers, and -1 reverses that. Column 1
    // follows its row, so "row1" comes to the top together with "s".
    g.SortColumn(0, 1);
    EXPECT_EQ(Show(g.GetCell(0, 0)), "s:s");
    EXPECT_EQ(Show(g.GetCell(0, 1)), "1");
    EXPECT_EQ(Show(g.GetCell(0, 2)), "2");
    EXPECT_EQ(Show(g.GetCell(1, 0)), "s:row1");
    EXPECT_EQ(Show(g.GetCell(1, 2)), "s:row0");
    g.SortColumn(0, -1);
    EXPECT_EQ(Show(g.GetCell(0, 0)), "2");
    EXPECT_EQ(Show(g.GetCell(0, 2)), "s:s");
    g.SortColumn(2, 1); // beyond the width: nothing
    EXPECT_EQ(Show(g.GetCell(0, 0)), "2");
}

TEST_F(DsGridTest, OutOfBoundsCellUpdateLogsAndChangesNothing) {
    CDS_Grid g(4, 4);
    TestValue five(5.0);
    // 7 serves only to name the grid in the message. Column 4 is the first one outside a width of
    // 4, and (3,3) below is the last valid cell.
    std::string out = CaptureStdout([&] { g.CellOperation(7, kDsOpAdd, 4, 0, &five); });
    EXPECT_EQ(out, "Grid 7, index out of bounds writing [4,0] - size is [4,4]\n");
    TestValue sum(0.0);
    g.GetSum(&sum, 0, 0, 3, 3);
    EXPECT_EQ(sum.val, 0);
    g.CellOperation(7, kDsOpAdd, 3, 3, &five);
    EXPECT_EQ(g.GetCell(3, 3)->val, 5);
}

TEST_F(DsGridTest, ResizeKeepsOverlapAndCopyTakesSize) {
    CDS_Grid g(3, 2);
    TestValue s("keep"), v(4.0);
    Put(g, 1, 1, s);
    Put(g, 2, 0, v);
    // Going from 3 by 2 to 2 by 3 drops column 2 and adds row 2 as real 0, while cells present in
    // both sizes stay at their coordinates.
    g.Resize(2, 3);
    EXPECT_EQ(Show(g.GetCell(1, 1)), "s:keep");
    EXPECT_EQ(g.GetCell(2, 0), nullptr);
    EXPECT_EQ(Show(g.GetCell(1, 2)), "0");
    CDS_Grid copy(1, 1);
    copy.Copy(&g);
    // Copying a grid onto itself must not clear the cells before they are read.
    copy.Copy(&copy);
    EXPECT_EQ(copy.Width(), 2);
    EXPECT_EQ(Show(copy.GetCell(1, 1)), "s:keep");
    // A width of 0 sets the height to 0 as well.
    g.SetSize(0, 5);
    EXPECT_EQ(g.Width(), 0);
    EXPECT_EQ(g.Height(), 0);
    g.Shuffle(); // no cells: no draws, no crash
}

} // namespace
