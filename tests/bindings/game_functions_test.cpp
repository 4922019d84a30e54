// The game family's routines: argument conversions, selectors and the members the runtime leaves to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../runtime/instance_fixture.h"
#include "bindings/family.h"
#include "bindings/game_routines.h"
#include "bindings/registry.h"
#include "foundation/timing.h"
#include "runtime/game_commands.h"
#include "runtime/motion_planning.h"
#include "runtime/path.h"
#include "runtime/room_table.h"
#include "test_support.h"

using namespace instance_fixture;

namespace {

// World shared by the tests. The names go in as a, b, c, and the tests rely on them having object
// indices 0, 1 and 2; every object uses sprite 0, whose 16 by 16 box spans offsets 0 to 15.
class GameFamily : public RuntimeWorld {
protected:
    void SetUp() override {
        RuntimeWorld::SetUp();
        Instance_SetLastId(100000); // ids as games have them, apart from object indices
        AddSprite(0, 16, 16, 0, 0);
        for (const char* name : {"a", "b", "c"}) {
            int index = AddObject(name);
            Object_FindByIndex(index)->m_spriteIndex = 0;
        }
    }
    void TearDown() override {
        Path_FreeAll();
        MotionGrid_FreeAll();
        Room_FreeAll();
        RuntimeWorld::TearDown();
    }
    // The routine's result as a real, with the arguments as reals.
    template <typename... Args> static double Call(BuiltinFn fn, CInstance* self, Args... args) {
        // Every argument passes through double, so ids and indices arrive as reals; a text
        // argument needs an array built by hand.
        std::vector<VMValue> values{MakeReal(static_cast<double>(args))...};
        // A routine that writes no result reads as 0 here. GeometryTests starts from -9 instead,
        // so that an untouched result cannot pass for an expected 0.
        VMValue result = MakeReal(0);
        fn(result, self, nullptr, static_cast<int>(values.size()), values.data());
        return result.val;
    }
};

} // namespace

TEST_F(GameFamily, InstanceCreateTruncatesTheObjectAndRefusesTexts) {
    // 2.9 must become object 2; rounding would give 3, which SetUp never adds.
    int id = static_cast<int>(Call(F_InstanceCreate, nullptr, 10, 20, 2.9));
    CInstance* inst = Instance_FindById(id);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->i_objindex, 2);
    EXPECT_EQ(inst->i_y, 20);

    // The text reads as a number, yet it is refused rather than converted: the result is -1 and
    // the error is printed.
    VMValue args[3] = {MakeReal(0), MakeString("0"), MakeReal(0)};
    VMValue result = MakeReal(0);
    std::string out = CaptureStdout([&] { F_InstanceCreate(result, nullptr, nullptr, 3, args); });
    EXPECT_EQ(result.val, -1);
    EXPECT_NE(out.find("instance_create( ) error: Illegal type"), std::string::npos) << out;
    FreeValue(&args[1]);
}

TEST_F(GameFamily, FindNumberAndSelfSelectors) {
    // Three instances of object 1 at x 0, 40 and 80, so their boxes are 0..15, 40..55 and 80..95
    // with gaps between them.
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(static_cast<int>(Call(F_InstanceCreate, nullptr, i * 40.0, 0, 1)));
    CInstance* first = Instance_FindById(ids[0]);
    EXPECT_EQ(Call(F_InstanceFind, nullptr, 1, 1), ids[1]);
    // Positions count from 0, so 3 is one past the last of three instances and yields -4.
    EXPECT_EQ(Call(F_InstanceFind, nullptr, 1, 3), -4);
    // An instance id works as a selector too and names just that instance.
    EXPECT_EQ(Call(F_InstanceFind, nullptr, ids[2], 0), ids[2]);
    EXPECT_EQ(Call(F_InstanceNumber, nullptr, 1), 3);
    EXPECT_EQ(Call(F_InstanceExists, first, -1), 1);

    // collision_point does not map -1, place_meeting does (and never meets itself).
    EXPECT_EQ(Call(F_CollisionPoint, first, 5, 5, -1, 0, 0), -4);
    EXPECT_EQ(Call(F_CollisionPoint, first, 5, 5, 1, 0, 0), ids[0]);
    // The last argument leaves out the caller, the only instance whose box covers (5,5).
    EXPECT_EQ(Call(F_CollisionPoint, first, 5, 5, 1, 0, 1), -4);
    EXPECT_EQ(Call(F_PlaceMeeting, first, 40, 0, -1), 0);
    // Tried at x 30, the caller's box would be 30..45, which overlaps the second instance's
    // 40..55.
    EXPECT_EQ(Call(F_PlaceMeeting, first, 30, 0, 1), 1);
    EXPECT_EQ(Call(F_InstancePlace, first, 30, 0, 1), ids[1]);
    // The only candidate is the caller itself, which is not measured, so the answer is the one for
    // nothing near: 1000000.
    EXPECT_EQ(Call(F_DistanceToObject, first, ids[0]), 1000000);
    EXPECT_EQ(Call(F_DistanceToObject, first, 1), 25); // box 0..15 to box 40..55

    // The destroyed instance drops out of the counts at once, with no Room_UpdateActive in
    // between: self finds 0 and object 1 falls from 3 to 2.
    Call(F_InstanceDestroy, first);
    EXPECT_EQ(Call(F_InstanceNumber, first, -1), 0);
    EXPECT_EQ(Call(F_InstanceNumber, nullptr, 1), 2);
}

// Boxes more than 2^31 apart: their edges' differences need 33 bits.
TEST_F(GameFamily, DistanceToObjectAcrossTheWholeIntRange) {
    CInstance* self = Room_AddInstance(0, 0, 0);
    // Floats this large are at least 128 apart, so the literals become -2147483648 and 2147483008.
    // The gap between the boxes is about 4294966641, which 32-bit arithmetic would wrap to about
    // -655.
    self->SetPosition(-2147483649.0f, 0);
    CInstance* far = Room_AddInstance(0, 0, 1);
    far->SetPosition(2147483000.0f, 0);
    EXPECT_EQ(Call(F_DistanceToObject, self, far->i_id), 1000000); // the far answer, not a wrapped one
    CInstance* near = Room_AddInstance(0, 0, 2);
    near->SetPosition(-2147483649.0f, 2000);
    EXPECT_NEAR(Call(F_DistanceToObject, self, 2), 2000 - 15, 1e-3); // box bottom 15 to box top 2000
}

TEST_F(GameFamily, PlacementMembers) {
    CInstance* self = Room_AddInstance(32, 48.0005f, 0);
    // Snapping has a tolerance: 48.0005 still counts as 48, while 48.01 below does not.
    EXPECT_EQ(Call(F_PlaceSnapped, self, 16, 16), 1);
    self->SetPosition(32, 48.01f);
    EXPECT_EQ(Call(F_PlaceSnapped, self, 16, 16), 0);
    // A snap size of 0 sets no condition on its axis, so even 48.01 passes.
    EXPECT_EQ(Call(F_PlaceSnapped, self, 0, 0), 1);

    self->SetPosition(-1, 10);
    // Only the horizontal flag is set: x re-enters one room width further on, -1 + 640 = 639, and
    // y stays.
    Call(F_MoveWrap, self, 1, 0, 0);
    EXPECT_EQ(self->i_x, 639);
    EXPECT_EQ(self->i_y, 10);

    // The target is random, so only its being a multiple of 32 can be checked.
    Call(F_MoveRandom, self, 32, 0);
    EXPECT_EQ(static_cast<int>(self->i_x) % 32, 0);
    // A room no larger than the instance has one place to offer.
    InstanceRoom_SetDefaultSize(0, 0, 30);
    CInstance* bare = Room_AddInstance(5, 5, 3); // no such object: no sprite, no box
    Call(F_MoveRandom, bare, 0.4, 0);
    EXPECT_EQ(bare->i_x, 0);
    EXPECT_EQ(bare->i_y, 0);
}

TEST_F(GameFamily, GeometryTests) {
    // For the rectangle routines 1 means the first shape lies wholly inside the second, 2 a
    // partial overlap and 0 neither; a first rectangle that encloses the second also gives 0.
    // Borders count as inside for the point tests on rectangle and circle: (3,4) is exactly 5 from
    // the centre.
    struct Case {
        BuiltinFn fn;
        std::vector<double> args;
        double expected;
    } cases[] = {
        {F_RectangleInRectangle, {0, 0, 10, 10, 0, 0, 10, 10}, 1},
        {F_RectangleInRectangle, {5, 5, 15, 15, 0, 0, 10, 10}, 2},
        {F_RectangleInRectangle, {-5, -5, 15, 15, 0, 0, 10, 10}, 0},
        {F_PointInTriangle, {5, 5, 0, 0, 10, 0, 0, 10}, 0}, // on the edge from the second to the third vertex
        {F_PointInTriangle, {5, 0, 0, 0, 10, 0, 0, 10}, 1}, // on the edge from the first to the second
        {F_PointInRectangle, {10, 10, 0, 0, 10, 10}, 1},
        {F_PointInCircle, {3, 4, 0, 0, 5}, 1},
        {F_RectangleInCircle, {-1, -1, 1, 1, 0, 0, 5}, 1},
        {F_RectangleInCircle, {0, 0, 10, 10, 0, 0, 5}, 2},
        {F_RectangleInCircle, {10, 10, 20, 20, 0, 0, 5}, 0},
    };
    for (const Case& c : cases) {
        std::vector<VMValue> values;
        for (double a : c.args) values.push_back(MakeReal(a));
        VMValue result = MakeReal(-9);
        c.fn(result, nullptr, nullptr, static_cast<int>(values.size()), values.data());
        EXPECT_EQ(result.val, c.expected) << c.args[0] << "," << c.args[1];
    }
}

TEST_F(GameFamily, PathsAndPlannersReportMissingPaths) {
    CInstance* self = Room_AddInstance(0, 0, 0);
    // Starting a path that does not exist leaves the instance without one.
    Call(F_PathStart, self, 7, 4, 0, 1);
    EXPECT_EQ(self->i_pathindex, -1);
    std::string out = CaptureStdout([&] { EXPECT_EQ(Call(F_MpLinearPath, self, 3, 10, 10, 4, 0), 0); });
    EXPECT_NE(out.find("Trying to assign to a non-existing path."), std::string::npos) << out;
    Error_Reset();

    Path_Install();
    int path = Path_Add();
    Path_Get(path)->AddPoint(100, 50, 100);
    Path_Get(path)->AddPoint(200, 50, 100);
    Call(F_PathStart, self, path, 4, 0, 1);
    EXPECT_EQ(self->i_pathindex, path);
    EXPECT_EQ(self->i_x, 100); // absolute: at the first point
    Call(F_PathEnd, self);
    EXPECT_EQ(self->i_pathindex, -1);

    int grid = static_cast<int>(Call(F_MpGridCreate, nullptr, 0, 0, 10, 10, 32, 32));
    EXPECT_EQ(Call(F_MpGridGetCell, nullptr, grid + 1, 0, 0), -1);
    EXPECT_EQ(Call(F_MpGridPath, nullptr, grid, path, 16, 16, 80.4, 16, 0), 1);
    // From x 16 to 80.4 the route crosses cells 0, 1 and 2 of width 32, one point each. The count
    // is 3 and not 5, so the two points added earlier were replaced.
    EXPECT_EQ(Path_Get(path)->GetNumber(), 3);
    // Emptied while the path still exists, before TearDown frees it.
    Instance_SetPathSource({});
}

TEST_F(GameFamily, DeactivationByRegion) {
    CInstance* near = Room_AddInstance(99, 99, 0);  // box 99..114: one pixel inside (0,0)-(100,100)
    CInstance* far = Room_AddInstance(300, 300, 0); // wholly outside
    CInstance* self = Room_AddInstance(50, 50, 1);
    // The last two arguments are inside and notme. Touching the region is enough to be inside, and
    // with notme 0 the caller goes too.
    Call(F_InstanceDeactivateRegion, self, 0, 0, 100, 100, 1, 0);
    EXPECT_TRUE(near->i_deactivated);
    EXPECT_FALSE(far->i_deactivated);
    EXPECT_TRUE(self->i_deactivated);
    // Brings everyone back, so the next call's flags show its own effect alone.
    Call(F_InstanceActivateAll, self);
    Call(F_InstanceDeactivateRegion, self, 0, 0, 100, 100, 0, 1);
    EXPECT_FALSE(near->i_deactivated);
    EXPECT_TRUE(far->i_deactivated);
    EXPECT_FALSE(self->i_deactivated);
    Room_UpdateActive();
    EXPECT_EQ(Call(F_InstanceNumber, nullptr, 0), 1);
    // Lookup ignores a deactivated instance immediately, before any Room_UpdateActive.
    Call(F_InstanceDeactivateObject, self, 1);
    EXPECT_EQ(Call(F_InstanceExists, nullptr, 1), 0);
    Call(F_InstanceActivateAll, nullptr);
    Room_UpdateActive();
    Call(F_InstanceDeactivateAll, self, 1);
    EXPECT_FALSE(self->i_deactivated);
    EXPECT_TRUE(near->i_deactivated);
    Room_UpdateActive();
    EXPECT_EQ(Call(F_InstanceExists, nullptr, 0), 0);
    // Activated instances are found while they still wait on the deactivated list.
    Call(F_InstanceActivateObject, nullptr, 0);
    EXPECT_EQ(Call(F_InstanceExists, nullptr, 0), 1);
}

TEST_F(GameFamily, RoomNeighbours) {
    for (int i = 0; i < 3; ++i) Room_Add();
    // Neighbours follow this order, not the room indices: 2 comes first, 1 last, and 0.4 is taken
    // as room 0, whose predecessor is 2. Room 5 is not in the order and gives -1.
    Room_LoadOrder({2, 0, 1});
    EXPECT_EQ(Call(F_RoomPrevious, nullptr, 2), -1);
    EXPECT_EQ(Call(F_RoomPrevious, nullptr, 0.4), 2);
    EXPECT_EQ(Call(F_RoomNext, nullptr, 0), 1);
    EXPECT_EQ(Call(F_RoomNext, nullptr, 1), -1);
    EXPECT_EQ(Call(F_RoomNext, nullptr, 5), -1);
    EXPECT_EQ(Call(F_TransitionExists, nullptr, 21), 1);
    std::string out = CaptureStdout([] { EXPECT_EQ(Call(F_TransitionExists, nullptr, 22), 0); });
    EXPECT_EQ(out, "TransFunctionExists()\n");
}

namespace {
// At namespace scope because the clock and sleep lambdas capture nothing and can reach only static
// storage.
int64_t g_fakeNow = 0;
}

TEST_F(GameFamily, SleepWaitsThreeSecondsAtMost) {
    // Each reading moves the clock on by 10 microseconds, so a loop that polls it until a deadline
    // does end.
    Timing_SetClockForTest([] { return g_fakeNow += 10; });
    Timing_SetSleepForTest([](uint32_t ms) { g_fakeNow += int64_t(ms) * 1000; });
    Timing_Init();
    // 5000 ms is cut to 3000 ms, 2.5 ms keeps its fraction as 2500 microseconds, and a negative
    // time does not wait.
    for (auto [ms, waited] : {std::pair{5000.0, 3000000}, {2.5, 2500}, {-1.0, 0}}) {
        int64_t before = g_fakeNow;
        Call(F_Sleep, nullptr, ms);
        // The slack of 100 allows for the readings themselves, each of which costs 10.
        EXPECT_NEAR(static_cast<double>(g_fakeNow - before), waited, 100) << ms;
    }
    Timing_SetClockForTest(nullptr);
    Timing_SetSleepForTest(nullptr);
    Timing_Init();
}

TEST(GameFamilyRows, NamesReachTheirRoutines) {
    // Starts from an empty table, so the names found below come from this InitQVLFunctions call.
    Code_Function_Free();
    CaptureStdout([] { InitQVLFunctions(); });
    struct Row {
        const char* name;
        BuiltinFn fn;
    } rows[] = {{"move_bounce", F_MoveBounce},  {"move_bounce_solid", F_MoveBounce},
                {"mp_grid_path", F_MpGridPath}, {"instance_create", F_InstanceCreate},
                {"zip_unzip", WholeSave<F_ZipUnzip>}, {"draw_path", F_DrawPath}};
    for (const Row& row : rows) {
        int id = -1;
        // Asserted, since without a match id stays -1 and must not be used to fetch a row.
        ASSERT_TRUE(FindFunction(row.name, &id)) << row.name;
        EXPECT_EQ(Builtin_Row(id)->fn, row.fn) << row.name;
    }
    Code_Function_Free();
}
