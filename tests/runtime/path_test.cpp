/*
 * Checks paths by themselves, instances that follow them, and paths and timelines read from game
 * data. The first tests edit a CPath and compare its computed points, length and vertices with
 * values worked out by hand. The following tests start an instance on a straight path and call
 * Run_Motion once per step, checking the position and counting end-of-path events for each end
 * action. The path table is global, so tests that add to it empty it first and again when done.
 */
#include <gtest/gtest.h>
#include "test_paths.h"

#include <cmath>
#include <filesystem>

#include "../games/scenario.h"
#include "game_data_fixture.h"
#include "instance_fixture.h"
#include "runtime/instance_geometry.h"
#include "runtime/path.h"
#include "runtime/timeline.h"

using namespace instance_fixture;

namespace {

// The two speeds differ, so a speed read between the points shows whether it was interpolated.
CPath TwoPoints(bool closed) {
    CPath p;
    p.AddPoint(0, 0, 100);
    p.AddPoint(100, 0, 50);
    p.SetClosed(closed);
    return p;
}

} // namespace

TEST(PathRecords, StraightPathsClosedAndOpen) {
    CPath closed = TwoPoints(true);
    // Closing adds the first point again at the end: 100 pixels out and 100 back give the length
    // of 200.
    ASSERT_EQ(closed.Computed().size(), 3u);
    EXPECT_EQ(closed.Computed()[2].x, 0);
    EXPECT_EQ(closed.GetLength(), 200);

    CPath open = TwoPoints(false);
    EXPECT_EQ(open.GetLength(), 100);
    // Positions run from 0 to 1 as a share of the length, so 0.25 of 100 pixels is x 25. Halfway
    // between speeds 100 and 50 is 75, and positions outside 0 to 1 stay at the nearer end.
    EXPECT_EQ(open.GetX(0.25f), 25);
    EXPECT_EQ(open.GetSpeed(0.5f), 75);
    EXPECT_EQ(open.GetX(1.5f), 100);
    EXPECT_EQ(open.GetX(-1), 0);
    EXPECT_EQ(CPath().GetSpeed(0.5f), 100); // no points: the defaults
}

TEST(PathRecords, SmoothPathsFollowTheCurveBetweenMidpoints) {
    CPath p;
    p.SetClosed(false);
    p.SetKind(1);
    for (auto [x, y] : {std::pair{0.0f, 0.0f}, {100.0f, 0.0f}, {100.0f, 100.0f}}) p.AddPoint(x, y, 100);
    const auto& pts = p.Computed();
    ASSERT_GT(pts.size(), 3u);
    // An open smooth path still begins and ends on its own first and last point, although the
    // curve between them only starts and stops at midpoints.
    EXPECT_EQ(pts.front().x, 0);
    EXPECT_EQ(pts.back().y, 100);
    for (size_t i = 1; i + 1 < pts.size(); ++i) {
        // On the quadratic curve from (50,0) over (100,0) to (100,50): (1-t)^2 S + 2t(1-t) C + t^2 E.
        float t = pts[i].y / 50 > 0 ? std::sqrt(pts[i].y / 50) : 0;
        EXPECT_NEAR(pts[i].x, (1 - t) * (1 - t) * 50 + 2 * t * (1 - t) * 100 + t * t * 100, 1e-3) << i;
        // The midpoints where the curve begins and ends must not be among the computed points.
        EXPECT_FALSE(pts[i].x == 50 && pts[i].y == 0);
        EXPECT_FALSE(pts[i].x == 100 && pts[i].y == 50);
    }
    size_t atFour = pts.size();
    p.SetPrecision(1);
    EXPECT_LT(p.Computed().size(), atFour);
    p.SetPrecision(0);
    // Precision 0 leaves no curve points, only the two ends.
    EXPECT_EQ(p.Computed().size(), 2u);

    p.SetPrecision(20);
    // Precision is held between 0 and 8, and a kind that is not known falls back to 0.
    EXPECT_EQ(p.GetPrecision(), 8);
    p.SetPrecision(-3);
    EXPECT_EQ(p.GetPrecision(), 0);
    p.SetKind(2);
    EXPECT_EQ(p.GetKind(), 0);
}

TEST(PathRecords, EditsAndTransformations) {
    CPath p = TwoPoints(false);
    p.ChangePoint(0, 0, 0, 100);
    p.ChangePoint(1, 10, 0, 100);
    p.Rotate(90);
    // The path turns about the middle of its box, (5, 0). A quarter turn counter-clockwise, with y
    // growing downwards, takes the left point to (5, 5) and the right one to (5, -5).
    EXPECT_NEAR(p.GetPoint(0).x, 5, 1e-4);
    EXPECT_NEAR(p.GetPoint(0).y, 5, 1e-4);
    EXPECT_NEAR(p.GetPoint(1).y, -5, 1e-4);

    CPath one;
    one.AddPoint(3, 4, 100);
    one.Reverse();
    EXPECT_EQ(one.GetPoint(0).x, 3);
    one.InsertPoint(5, 0, 0, 0); // out of range: ignored
    EXPECT_EQ(one.GetNumber(), 1);
    // Reading a point that does not exist gives zeros.
    EXPECT_EQ(one.GetPoint(7).x, 0);

    // Empties the shared table so that the new paths are sure to get indices 0, 1 and 2.
    Path_FreeAll();
    EXPECT_EQ(Path_Add(), 0);
    EXPECT_EQ(Path_Add(), 1);
    EXPECT_EQ(Path_Add(), 2);
    EXPECT_STREQ(Path_GetName(2), "__newpath2");
    std::string out = CaptureStdout([] { EXPECT_FALSE(Path_Assign(1, 1)); });
    EXPECT_NE(out.find("ERROR: Can not assign a path to itself!"), std::string::npos) << out;
    Path_Get(0)->AddPoint(1, 1, 100);
    EXPECT_EQ(Path_Duplicate(0), 3);
    // The copy brings the point along and takes the next index, 3.
    EXPECT_EQ(Path_Get(3)->GetNumber(), 1);
    EXPECT_TRUE(Path_Delete(0));
    EXPECT_STREQ(Path_GetName(0), "<undefined>");
    // A deleted index has nothing to copy, so the answer is -1 and no new path is made.
    EXPECT_EQ(Path_Duplicate(0), -1);
    Path_FreeAll();
    Error_Reset();
}

TEST(PathRecords, DrawnAsOneSegmentPerFourPixels) {
    CPath p;
    p.SetClosed(false);
    p.AddPoint(0, 0, 100);
    p.AddPoint(10, 0, 100);
    std::vector<PathPoint> v = p.DrawVertices(50, 60, false);
    // 10 pixels hold two whole stretches of 4, so there are two segments and three vertices, the
    // last at 50 + 10.
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].x, 50);
    EXPECT_EQ(v[2].x, 60);
    EXPECT_EQ(v[2].y, 60);
    p.ChangePoint(1, 2, 0, 100);
    // 2 pixels are less than one stretch, which gives no vertices at all.
    EXPECT_TRUE(p.DrawVertices(0, 0, true).empty());
}

namespace {
using PathFollowing = RuntimeWorld;

// A new open straight path from (x0, y) to (x1, y), the path table made anew.
int StraightPath(float x0, float x1, float y) {
    // Starts from an empty table, so the index returned is 0, which the cases below rely on.
    Path_FreeAll();
    Path_Install();
    int path = Path_Add();
    Path_Get(path)->SetClosed(false);
    Path_Get(path)->AddPoint(x0, y, 100);
    Path_Get(path)->AddPoint(x1, y, 100);
    return path;
}
}

TEST_F(PathFollowing, EndActionsAndTheEndOfPathEvent) {
    int path = StraightPath(0, 100, 0);
    int obj = AddObject("obj");
    int ends = 0;
    On(obj, ev_other, 8, [&](CInstance*, CInstance*) { ++ends; });
    struct Case {
        int action;
        float x2, x3; // after two and after three steps of 50 pixels
        int ends;     // end-of-path events after four steps
        int index;    // the path index after four steps
    } cases[] = {{0, 100, 100, 1, -1}, {1, 0, 50, 2, 0}, {2, 100, 150, 2, 0}, {3, 100, 50, 2, 0}};
    // The path is 100 pixels and the step 50, so the end is met at step 2. Action 0 stops there
    // and drops the path, 1 starts over at 0, 2 carries on from where it stands to 150, and 3
    // turns back to 50. The last three meet an end again at step 4, which makes two events.
    for (const Case& c : cases) {
        ends = 0;
        CInstance* inst = Room_AddInstance(0, 0, obj);
        inst->StartPath(path, 50, 1, 0, false, c.action);
        Run_Motion(true);
        Run_Motion(true);
        EXPECT_FLOAT_EQ(inst->i_x, c.x2) << c.action;
        Run_Motion(true);
        EXPECT_FLOAT_EQ(inst->i_x, c.x3) << c.action;
        Run_Motion(true);
        EXPECT_EQ(ends, c.ends) << c.action;
        EXPECT_EQ(inst->i_pathindex, c.index) << c.action;
        // The instance must go before the next case, or it would keep moving and add its own end
        // events to the count.
        Instance_Destroy(inst);
        Room_RemoveDeleted();
    }
    Path_FreeAll();
    // Removes the source through which instances reach the path table, now that the table is
    // empty.
    Instance_SetPathSource({});
}

// A 64-pixel lane followed at 4 pixels a step, backwards from its last point: position 0 is met
// exactly after 16 steps, which is the start, not the far end.
TEST_F(PathFollowing, BackwardsStartsStandOnThePathAndTurnAtTheStart) {
    int path = StraightPath(100, 164, 100);
    int obj = AddObject("obj");
    int ends = 0;
    On(obj, ev_other, 8, [&](CInstance*, CInstance*) { ++ends; });
    // Where the instance stands after n steps, from its start x0 (on the last point).
    auto along = [](int action, float x0, int n) -> float {
        switch (action) {
        case 0: return n < 16 ? x0 - 4 * n : x0; // stop: jumps to the end and stays
        // Every 16th step is back at the start of the run: n = 15 stands at x0 - 60 and n = 16 at
        // x0.
        case 1: return x0 - 4 * (n % 16);
        case 2: return x0 - 4 * n;
        // Back and forth in 32 steps: n = 8 gives x0 - 32, n = 16 the far end at x0 - 64, n = 24
        // is x0 - 32 again and n = 32 is x0.
        default: return x0 - 64 + std::abs(64 - 4 * (n % 32));
        }
    };
    for (bool relative : {false, true}) {
        for (int action : {0, 1, 2, 3}) {
            ends = 0;
            CInstance* inst = Room_AddInstance(300, 50, obj);
            inst->StartPath(path, -4, 1, 0, relative, action);
            // A relative path is shifted so that its last point, where a backwards run begins,
            // lies on the instance. Otherwise the instance jumps to the path.
            float x0 = relative ? 300 : 164, y0 = relative ? 50 : 100;
            EXPECT_FLOAT_EQ(inst->i_x, x0) << relative << action;
            for (int n = 1; n <= 40; ++n) {
                Run_Motion(true);
                ASSERT_FLOAT_EQ(inst->i_x, along(action, x0, n)) << "relative " << relative << " action " << action << " step " << n;
                ASSERT_FLOAT_EQ(inst->i_y, y0);
            }
            // 40 steps meet an end at steps 16 and 32. A stopped path meets only the first.
            EXPECT_EQ(ends, action == 0 ? 1 : 2) << relative << action;
            Instance_Destroy(inst);
            Room_RemoveDeleted();
        }
    }
    // Turned and scaled: the instance starts on the last point and the path runs from there.
    CInstance* inst = Room_AddInstance(0, 0, obj);
    // Backwards along the lane means towards smaller x, and a turn of 90 degrees makes that
    // downwards. The doubled scale makes the path 128 pixels long but the step stays 4 pixels, so
    // 16 steps cover just half of it.
    inst->StartPath(path, -4, 2, 90, false, 3);
    for (int n = 1; n <= 16; ++n) {
        Run_Motion(true);
        ASSERT_NEAR(inst->i_x, 164, 1e-3) << n;
        ASSERT_NEAR(inst->i_y, 100 + 4 * n, 1e-3) << n;
    }
    // Turning past either end keeps its overshoot, and a step of nothing resting on an end turns
    // nothing: no flicker between the ends and no end events.
    struct Turn {
        float from, speed;
        int action;
        float to;
    } turns[] = {{60.0f / 64, 5, 3, 0.984375f}, {1.0f / 64, -3, 3, 0.03125f}, {60.0f / 64, 5, 1, 0.015625f},
                 {0, 0, 3, 0}, {0, 0, 1, 0}, {1, 0, 1, 1}, {0, 0, 2, 0}};
    // From 60 pixels a step of 5 reaches 65, one past the end of 64. Turning back leaves 63 / 64 =
    // 0.984375, and starting over leaves 1 / 64 = 0.015625. From 1 a step of -3 reaches -2, which
    // turns into 2 / 64 = 0.03125.
    for (const Turn& t : turns) {
        ends = 0;
        inst->StartPath(path, t.speed, 1, 0, false, t.action);
        // Set after StartPath, which chooses a start position of its own.
        inst->SetPathPosition(t.from);
        // A path at rest is run three times, since a flicker between the ends could look right
        // after a single step.
        for (int n = 0; n < (t.speed == 0 ? 3 : 1); ++n) Run_Motion(true);
        EXPECT_FLOAT_EQ(inst->i_pathposition, t.to) << t.from << " " << t.speed << " " << t.action;
        EXPECT_EQ(ends, t.speed == 0 ? 0 : 1) << t.from << " " << t.speed << " " << t.action;
        if (t.speed == 0) EXPECT_FLOAT_EQ(inst->i_x, 100 + 64 * t.from) << t.action;
    }
    Path_FreeAll();
    Instance_SetPathSource({});
}

TEST_F(GameData, PathsComeFromTheGameData) {
    gamepack::GameWriter w;
    w.paths = {{"pth_line", 0, false, 4, {{0, 0, 100}, {30, 40, 50}}},
               {"pth_round", 1, true, 99, {{0, 0, 100}}}};
    LoadResult r = LoadGameBytes(w.Build());
    ASSERT_TRUE(r.ok) << r.log;
    EXPECT_EQ(Path_Find("pth_round"), 1);
    CPath* line = Path_Get(0);
    ASSERT_NE(line, nullptr);
    // The points are 30 across and 40 down apart, so the straight line between them is 50.
    EXPECT_EQ(line->GetLength(), 50);
    EXPECT_EQ(line->GetPoint(1).speed, 50);
    EXPECT_TRUE(Path_Get(1)->GetClosed());
    EXPECT_EQ(Path_Get(1)->GetPrecision(), 8); // a stored precision past 8 is not taken
}

TEST_F(GameData, GamepackWritesThePathsAndTimelinesOfAFolder) {
    ScratchDir dir;
    std::filesystem::create_directories(dir.file("g"));
    // The moments are listed out of time order, and only one point states a speed, so both the
    // sorting and the default are put to the test.
    WriteFileText(dir.file("g/game.json"), R"({
        "paths": [{"name": "pth", "kind": 1, "closed": true, "precision": 2, "points": [[0, 0], [10, 0, 50]]}],
        "timelines": [{"name": "tl", "moments": [{"time": 9, "code": "b = 1;"}, {"time": 3, "file": "m.qvs"}]}]
    })");
    WriteFileText(dir.file("g/m.qvs"), "a = 1;");
    // Runs in the scratch folder, so the folder g and the output file can be given as relative
    // names.
    ScenarioRun packed = RunProgram(QV_GAMEPACK_BINARY, {"g", "-o", "data.win"}, dir.path());
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    std::string bytes = ReadFileText(dir.file("data.win"));
    LoadResult r = LoadGameBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(r.ok) << r.log;
    CPath* p = Path_Get(Path_Find("pth"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetKind(), 1);
    EXPECT_EQ(p->GetPrecision(), 2);
    // A point written with only x and y gets speed 100.
    EXPECT_EQ(p->GetPoint(0).speed, 100);
    EXPECT_EQ(p->GetPoint(1).speed, 50);
    CTimeLine* t = TimeLine_Get(TimeLine_Find("tl"));
    ASSERT_NE(t, nullptr);
    int script = 0;
    CEvent* first = nullptr;
    ASSERT_TRUE(t->GetEntry(0, &script, &first));
    // Time 3 comes first although it was listed second, and its code was taken from the file
    // m.qvs.
    EXPECT_EQ(t->GetMomentTime(0), 3);
    EXPECT_STREQ(first->m_pSource, "a = 1;");
}
