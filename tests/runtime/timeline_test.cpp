/*
 * Drives timelines through Run_TimeLines and the table functions and checks which moments run, in
 * which step and in what order. The fixture sets up the timeline tables on top of the runtime
 * world, and AddMoment ties a C++ function to a moment through the event's code, so a test can
 * count runs or change the instance from inside one. An instance takes part once its timeline
 * index and running flag are set. The last test reads its timelines from built game data instead.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_data_fixture.h"
#include "instance_fixture.h"
#include "runtime/timeline.h"

using namespace instance_fixture;

namespace {

class Timelines : public RuntimeWorld {
protected:
    void SetUp() override {
        RuntimeWorld::SetUp();
        TimeLine_InitTables();
        TimeLine_Install();
    }
    void TearDown() override {
        TimeLine_FreeAll();
        Timeline_SetSource({});
        RuntimeWorld::TearDown();
    }
    // A moment whose action runs fn.
    static void AddMoment(CTimeLine* t, int time, Handler fn) {
        auto* e = new CEvent();
        // The code pointer is the key under which fn is stored, so each event needs a code object
        // of its own even though the source is empty.
        e->m_pCode = CCode::FromSource("", false);
        Handlers()[e->m_pCode] = std::move(fn);
        t->AppendMomentEvent(time, e);
    }
};

} // namespace

// Forwards, a step covers the position up to but not including position plus speed: at speed 2.5,
// step 1 covers 0 to 2.5 and runs 2, step 2 starts at 2.5 and runs 3. Backwards the starting
// position counts too, so 10 runs in step 1. A forward loop returns to 0 after the last moment; a
// backward loop goes on below the first moment until the position is under 0, hence 10 again in
// step 12.
TEST_F(Timelines, MomentsRunAsThePositionPassesThem) {
    struct Case {
        std::vector<int> moments;
        float position, speed;
        bool loop;
        int steps;
        std::vector<std::string> runs; // "step:time"
    } cases[] = {
        {{0, 10, 20}, 0, 1, false, 25, {"1:0", "11:10", "21:20"}},
        {{0, 10, 20}, 0, 1, true, 25, {"1:0", "11:10", "21:20", "22:0"}},
        {{2, 3}, 0, 2.5f, false, 3, {"1:2", "2:3"}},
        {{5, 10}, 10, -1, false, 8, {"1:10", "6:5"}},
        {{5, 10}, 10, -1, true, 13, {"1:10", "6:5", "12:10"}},
    };
    int obj = AddObject("obj");
    for (const Case& c : cases) {
        int index = TimeLine_Add();
        std::vector<std::string> runs;
        int step = 0;
        // The handler copies time, since the loop variable is gone when it runs, but refers to
        // runs and step to see their current values.
        for (int time : c.moments)
            AddMoment(TimeLine_Get(index), time, [&runs, &step, time](CInstance*, CInstance*) {
                runs.push_back(std::to_string(step) + ":" + std::to_string(time));
            });
        CInstance* inst = Room_AddInstance(0, 0, obj);
        inst->i_timelineindex = index;
        inst->i_timelinerunning = true;
        inst->i_timelineposition = c.position;
        inst->i_timelinespeed = c.speed;
        inst->i_timelineloop = c.loop;
        // This counts with the outer step, not a new variable, because the handlers read it.
        for (step = 1; step <= c.steps; ++step) Run_TimeLines();
        EXPECT_EQ(runs, c.runs) << c.speed << " " << c.loop;
        // The instance has to go before the next case, or its timeline would keep running and
        // record into a vector that no longer exists.
        Instance_Destroy(inst);
        Room_RemoveDeleted();
    }
}

TEST_F(Timelines, AMomentThatMovesThePositionKeepsIt) {
    int obj = AddObject("obj");
    int index = TimeLine_Add();
    int runs = 0;
    AddMoment(TimeLine_Get(index), 3, [&](CInstance* self, CInstance*) {
        ++runs;
        self->i_timelineposition = 0;
        self->SetPosition(self->i_x + 10, self->i_y);
    });
    CInstance* inst = Room_AddInstance(0, 0, obj);
    inst->i_timelineindex = index;
    inst->i_timelinerunning = true;
    for (int step = 0; step < 8; ++step) Run_TimeLines();
    // Moment 3 runs in steps 4 and 8: the restart skips the step's advance.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(inst->i_x, 20);
    EXPECT_EQ(inst->i_timelineposition, 0);
}

TEST_F(Timelines, ScriptMomentsKeepTheirOrderAndReplace) {
    int index = TimeLine_Add();
    CTimeLine* t = TimeLine_Get(index);
    AddMoment(t, 20, [](CInstance*, CInstance*) {});
    // Added out of order to show that entries are sorted by time; scripts 3, 1 and 2 end up at
    // indices 2, 0 and 1.
    for (int time : {30, 10, 20}) t->AddMomentScript(time, time / 10);
    ASSERT_EQ(t->GetMomentCount(), 3);
    for (int i = 0; i < 3; ++i) {
        int script = -1;
        CEvent* event = nullptr;
        ASSERT_TRUE(t->GetEntry(i, &script, &event));
        EXPECT_EQ(t->GetMomentTime(i), 10 * (i + 1));
        // The event at 20 was replaced by the script.
        EXPECT_EQ(script, i + 1);
        EXPECT_EQ(event, nullptr);
    }
    // No moment lies at exactly 15, so nothing is removed.
    t->DeleteMoment(15);
    EXPECT_EQ(t->GetMomentCount(), 3);
    t->DeleteMoment(20);
    EXPECT_EQ(t->GetMomentCount(), 2);
    // Moments 10 and 30 remain: the first at or after 11 is index 1, and -1 means that none lies
    // at or before 9.
    EXPECT_EQ(t->FirstMomentAtOrAfter(11), 1);
    EXPECT_EQ(t->LastMomentAtOrBefore(9), -1);

    EXPECT_STREQ(TimeLine_GetName(index), "__newtimeline0");
    EXPECT_STREQ(TimeLine_GetName(-1), "<undefined>");
    EXPECT_TRUE(TimeLine_Delete(index));
    EXPECT_FALSE(TimeLine_Exists(index));
    EXPECT_EQ(TimeLine_Add(), 1); // the table keeps its length
}

TEST_F(Timelines, AMomentMayDeleteItsOwnTimeline) {
    int obj = AddObject("obj");
    int index = TimeLine_Add();
    AddMoment(TimeLine_Get(index), 0, [&](CInstance*, CInstance*) { TimeLine_Delete(index); });
    CInstance* inst = Room_AddInstance(0, 0, obj);
    inst->i_timelineindex = index;
    inst->i_timelinerunning = true;
    Run_TimeLines();
    // The second run meets an instance that is still marked running but whose index names a
    // deleted timeline.
    Run_TimeLines();
    EXPECT_FALSE(TimeLine_Exists(index));
}

TEST_F(GameData, TimelinesComeFromTheGameData) {
    gamepack::GameWriter w;
    w.timelines = {{"tl_first", {{0, "a = 1;"}, {15, "b = 2;"}}}, {"tl_second", {}}};
    LoadResult r = LoadGameBytes(w.Build());
    ASSERT_TRUE(r.ok) << r.log;
    ASSERT_EQ(TimeLine_Count(), 2);
    EXPECT_EQ(TimeLine_Find("tl_second"), 1);
    CTimeLine* t = TimeLine_Get(0);
    ASSERT_EQ(t->GetMomentCount(), 2);
    EXPECT_EQ(t->GetMomentTime(1), 15);
    int script = 0;
    CEvent* event = nullptr;
    ASSERT_TRUE(t->GetEntry(1, &script, &event));
    ASSERT_NE(event, nullptr);
    EXPECT_STREQ(event->m_pSource, "b = 2;");
}
