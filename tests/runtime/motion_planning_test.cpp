/*
 * Checks route finding over a grid of blocked cells and the planners that walk an instance towards
 * a goal. The grid tests create a grid, mark cells as blocked (-1), then compare the points
 * written to a CPath with routes worked out by hand. The walking tests place sprites of known size
 * in the room and check the return value, the path and where the instance stands afterwards. Grids
 * sit in a table that outlives a test, so the fixture empties it each time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "data/ds_grid.h"
#include "data/ds_pool.h"
#include "instance_fixture.h"
#include "runtime/game_commands.h"
#include "runtime/motion_planning.h"
#include "runtime/path.h"
#include "test_support.h"

using namespace instance_fixture;

namespace {

class Planning : public RuntimeWorld {
protected:
    void TearDown() override {
        // Frees the grids of the finished test, so the next can count on its first grid getting
        // index 0.
        MotionGrid_FreeAll();
        Motion_PotentialSettings(30, 10, 3, true);
        RuntimeWorld::TearDown();
    }
    // Drops the speed of each point, so a whole route can be compared with a list of pairs.
    static std::vector<std::pair<float, float>> Points(const CPath& p) {
        std::vector<std::pair<float, float>> out;
        for (int i = 0; i < p.GetNumber(); ++i) out.emplace_back(p.GetPoint(i).x, p.GetPoint(i).y);
        return out;
    }
    using Pts = std::vector<std::pair<float, float>>;
};

} // namespace

TEST_F(Planning, GridRoutesThroughCellCentres) {
    int g = MotionGrid_Create(0, 0, 10, 10, 32, 32);
    CPath path;
    // With cells of 32 pixels, x 16 is in column 0 and x 80 in column 2, so the route passes
    // column 1 at its centre, 32 + 16 = 48.
    ASSERT_TRUE(MotionGrid_Path(g, &path, 16, 16, 80, 16, false));
    EXPECT_EQ(Points(path), (Pts{{16, 16}, {48, 16}, {80, 16}}));
    EXPECT_FALSE(path.GetClosed());
    // Start and goal in one cell still give two points, and these replace the three of the route
    // before.
    ASSERT_TRUE(MotionGrid_Path(g, &path, 16, 16, 16, 16, false));
    EXPECT_EQ(Points(path), (Pts{{16, 16}, {16, 16}}));

    // Outside the grid, or on a blocked cell: false and the path as it was.
    MotionGrid_AddCell(g, 5, 5);
    EXPECT_FALSE(MotionGrid_Path(g, &path, -1, 16, 80, 16, false));
    // 170 / 32 is 5 in whole cells, so this goal is in the blocked cell (5, 5). The path keeps the
    // two points it had.
    EXPECT_FALSE(MotionGrid_Path(g, &path, 16, 16, 170, 170, false));
    EXPECT_EQ(path.GetNumber(), 2);

    // Walled in: no route, and every free cell reads 0 again.
    MotionGrid_AddRectangle(g, 64, 0, 64, 319);
    EXPECT_FALSE(MotionGrid_Path(g, &path, 16, 16, 300, 16, true));
    ASSERT_TRUE(MotionGrid_Path(g, &path, 16, 16, 16, 300, true));
    // Runs after one failed and one successful search, so marks left behind by either would show
    // up as a value other than 0 or -1.
    for (int cx = 0; cx < 10; ++cx)
        for (int cy = 0; cy < 10; ++cy)
            EXPECT_EQ(MotionGrid_GetCell(g, cx, cy), cx == 2 || (cx == 5 && cy == 5) ? -1 : 0)
                << cx << "," << cy;
    // An unknown grid and a column past the last both read -1, the same as a blocked cell.
    EXPECT_EQ(MotionGrid_GetCell(g + 1, 0, 0), -1);
    EXPECT_EQ(MotionGrid_GetCell(g, 10, 0), -1);
}

TEST_F(Planning, DiagonalsNeverCutACorner) {
    int g = MotionGrid_Create(0, 0, 3, 3, 32, 32);
    CPath path;
    ASSERT_TRUE(MotionGrid_Path(g, &path, 16, 16, 48, 48, true));
    EXPECT_EQ(Points(path), (Pts{{16, 16}, {48, 48}}));
    MotionGrid_AddCell(g, 1, 0);
    // The step from cell (0, 0) to (1, 1) would brush the blocked (1, 0), so the route goes down
    // first and then right, through the centre of (0, 1).
    ASSERT_TRUE(MotionGrid_Path(g, &path, 16, 16, 48, 48, true));
    EXPECT_EQ(Points(path), (Pts{{16, 16}, {16, 48}, {48, 48}}));
    MotionGrid_AddCell(g, 0, 1);
    // With both neighbours of the diagonal blocked there is no way round, though the goal cell
    // itself is free.
    EXPECT_FALSE(MotionGrid_Path(g, &path, 16, 16, 48, 48, true));
}

TEST_F(Planning, GridTableAndRectangles) {
    // The four numbers are columns, rows, cell width and cell height. The last case has sound
    // values one by one, but 100000 * 100000 is 10000000000 cells, more than a 32-bit int can
    // count.
    for (auto bad :
         {std::vector<int>{10, 10, 0, 32}, {0, 10, 32, 32}, {-4, 10, 32, 32}, {100000, 100000, 1, 1}}) {
        std::string out = CaptureStdout(
            [&] { EXPECT_EQ(MotionGrid_Create(0, 0, bad[0], bad[1], bad[2], bad[3]), -1) << bad[0]; });
        EXPECT_NE(out.find("mp_grid_create"), std::string::npos) << out;
        Error_Reset();
    }
    int a = MotionGrid_Create(10, 10, 4, 3, 10, 10);
    int b = MotionGrid_Create(10, 10, 4, 3, 10, 10);
    EXPECT_EQ(a, 0);
    // The same two corners in opposite order must mark the same cells. From the grid origin at 10,
    // x 15 to 35 gives columns 0 to 2 and y 15 to 25 gives rows 0 to 1, so (2, 1) is the far
    // corner.
    MotionGrid_AddRectangle(a, 35, 25, 15, 15);
    MotionGrid_AddRectangle(b, 15, 15, 35, 25);
    for (int cx = 0; cx < 4; ++cx)
        for (int cy = 0; cy < 3; ++cy)
            EXPECT_EQ(MotionGrid_GetCell(a, cx, cy), MotionGrid_GetCell(b, cx, cy));
    EXPECT_EQ(MotionGrid_GetCell(a, 2, 1), -1);
    MotionGrid_Destroy(a);
    EXPECT_EQ(MotionGrid_Create(0, 0, 1, 1, 1, 1), a); // the first empty slot

    int ds = g_DsGridPool.Insert(new CDS_Grid(4, 3));
    MotionGrid_ToDsGrid(b, ds);
    // Blocked and free cells arrive in the ds grid with their own values, -1 and 0.
    EXPECT_EQ(g_DsGridPool.Get(ds)->GetCell(2, 1)->val, -1);
    EXPECT_EQ(g_DsGridPool.Get(ds)->GetCell(3, 2)->val, 0);
    // Slot a now holds the new grid of 1 by 1, which does not fit the ds grid of 4 by 3.
    std::string out = CaptureStdout([&] { MotionGrid_ToDsGrid(a, ds); });
    EXPECT_NE(out.find("Error, grid sizes do not match (mp_grid_to_ds_grid) "), std::string::npos) << out;
    g_DsGridPool.Destroy(ds);
}

// A grid near the end of the int range: cell edges past it are worked out in 64 bits, not wrapped.
TEST_F(Planning, GridsAtTheEdgeOfTheIntRange) {
    // The left edge is 647 below the largest int, 2147483647, so even the first column of 1000
    // pixels ends past the range.
    int g = MotionGrid_Create(2147483000, -2147483000, 3, 2, 1000, 1000);
    ASSERT_GE(g, 0);
    CPath path;
    ASSERT_TRUE(MotionGrid_Path(g, &path, 2147483100.0f, -2147482900.0f, 2147485900.0f, -2147482900.0f, false));
    Pts points = Points(path);
    std::string shown;
    for (auto [x, y] : points) shown += std::to_string(x) + "," + std::to_string(y) + " ";
    ASSERT_EQ(points.size(), 3u) << shown;
    // The start, the middle cell's centre, the goal: all to the right of the grid's left edge.
    EXPECT_EQ(points[1].first, static_cast<float>(2147483000.0 + 1500)) << shown;
    EXPECT_EQ(points[1].second, static_cast<float>(-2147483000.0 + 500)) << shown;
    EXPECT_GT(points[2].first, points[1].first) << shown;
}

TEST_F(Planning, GridMarksInstancesByBoxOrMask) {
    AddSprite(0, 20, 20, 0, 0);
    int obj = AddObject("block");
    Object_FindByIndex(obj)->m_spriteIndex = 0;
    CInstance* inst = Room_AddInstance(25, 5, obj);
    int g = MotionGrid_Create(0, 0, 6, 3, 10, 10);
    MotionGrid_AddInstances(g, inst, false);
    std::vector<int> row0;
    for (int cx = 0; cx < 6; ++cx) row0.push_back(MotionGrid_GetCell(g, cx, 0));
    // The sprite of 20 by 20 at (25, 5) covers x 25 to 44 and y 5 to 24, which touches columns 2
    // to 4 and rows 0 to 2. A cell that is only partly covered is marked too.
    EXPECT_EQ(row0, (std::vector<int>{0, 0, -1, -1, -1, 0}));
    EXPECT_EQ(MotionGrid_GetCell(g, 3, 2), -1);
}

TEST_F(Planning, StepPlanners) {
    AddSprite(0, 4, 4, 2, 2);
    int obj = AddObject("walker");
    int solid = AddObject("solid");
    Object_FindByIndex(obj)->m_spriteIndex = 0;
    Object_FindByIndex(solid)->m_spriteIndex = 0;
    Object_FindByIndex(solid)->SetSolid(true);
    CInstance* self = Room_AddInstance(0, 0, obj);
    // The goal is 3 pixels away and the step is 4, so self lands on the goal without overshooting,
    // and the call reports that it arrived.
    EXPECT_TRUE(Motion_LinearStep(self, 3, 0, 4, kSelectAll, false));
    EXPECT_EQ(self->i_x, 3);
    // One step of 4 takes self from 3 to 7, still short of 20, hence false.
    EXPECT_FALSE(Motion_LinearStep(self, 20, 0, 4, kSelectAll, false));
    EXPECT_EQ(self->i_x, 7);

    Room_AddInstance(10, 0, solid);
    // The goal is within one step but taken by the solid. The call returns true all the same and
    // self stays at 7, so true alone does not prove that the goal was reached.
    EXPECT_TRUE(Motion_LinearStep(self, 10, 0, 4, kSelectAll, false));
    EXPECT_EQ(self->i_x, 7);

    CPath path;
    // With 0.9 here, where the calls that succeed pass 1 or 2, the planner gives up and leaves the
    // path empty.
    EXPECT_FALSE(Motion_PotentialPath(self, &path, 100, 100, 4, 0.9f, kSelectAll, false));
    EXPECT_EQ(path.GetNumber(), 0);
    self->SetPosition(0, 40);
    self->SetDirection(0);
    ASSERT_TRUE(Motion_PotentialPath(self, &path, 60, 40, 4, 2, kSelectAll, false));
    EXPECT_EQ(self->i_x, 0); // put back
    // The last point is the goal itself, not merely a place within a step of it.
    EXPECT_EQ(path.GetPoint(path.GetNumber() - 1).x, 60);
    ASSERT_TRUE(Motion_LinearPath(self, &path, 20, 40, 8, kSelectAll, false));
    // Steps of 8 give 8 and 16, and the last one is cut to 4 so that the path ends exactly on 20.
    EXPECT_EQ(Points(path), (Pts{{0, 40}, {8, 40}, {16, 40}, {20, 40}}));
    self->SetPosition(-20, 0);
    EXPECT_FALSE(Motion_LinearPath(self, &path, 20, 0, 4, kSelectAll, false)); // the solid blocks
    // Self is put back after a blocked route as well.
    EXPECT_EQ(self->i_x, -20);
}

TEST_F(Planning, RoutesFromOrToNoPlaceEndAtOnce) {
    AddSprite(0, 4, 4, 2, 2);
    int obj = AddObject("walker");
    Object_FindByIndex(obj)->m_spriteIndex = 0;
    CInstance* self = Room_AddInstance(0, 0, obj);
    CPath path;
    // A NaN position never equals itself, so a walk from it never stood still and added points for
    // ever; an infinite goal made the steps NaN.
    struct Case {
        float x, y, goalX, goalY;
    };
    // Covers NaN in either start coordinate, then a NaN goal, an infinite goal and an infinite
    // start.
    for (Case c : {Case{NAN, 0, 10, 10}, Case{0, NAN, 10, 10}, Case{0, 0, NAN, 0}, Case{0, 0, INFINITY, 0},
                   Case{-INFINITY, 0, 0, 0}}) {
        self->SetPosition(c.x, c.y);
        // A point is added before each call, so a count of 0 shows that the planner emptied the
        // path and did not just leave it alone.
        path.AddPoint(1, 1, 100);
        EXPECT_FALSE(Motion_LinearPath(self, &path, c.goalX, c.goalY, 4, kSelectAll, false));
        EXPECT_EQ(path.GetNumber(), 0);
        path.AddPoint(1, 1, 100);
        EXPECT_FALSE(Motion_PotentialPath(self, &path, c.goalX, c.goalY, 4, 2, kSelectAll, false));
        EXPECT_EQ(path.GetNumber(), 0);
    }
    // A long route is the same path as before it was put together at the end.
    self->SetPosition(0, 0);
    ASSERT_TRUE(Motion_LinearPath(self, &path, 20000, 0, 1, kSelectAll, false));
    // 20000 steps of one pixel and the start point make 20001. The length of 20000 also shows that
    // the path is left open, since a closed one would count the way back.
    EXPECT_EQ(path.GetNumber(), 20001);
    EXPECT_EQ(path.GetLength(), 20000);
    // Faces the goal, so that the potential planner has no turn to make and its path is as
    // straight as the linear one.
    self->SetDirection(0);
    ASSERT_TRUE(Motion_PotentialPath(self, &path, 3000, 0, 1, 1, kSelectAll, false));
    EXPECT_EQ(path.GetNumber(), 3001);
    EXPECT_EQ(path.GetLength(), 3000);
}
