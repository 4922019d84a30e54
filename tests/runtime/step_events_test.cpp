/*
 * Drives the per-step event passes by hand and records which handlers run. Position events depend
 * on the instance's box against the room, input events on sets of codes and a mouse point held in
 * globals, and timeline events on the moments each step passes. Input and timelines reach the
 * engine through replaceable sources, so no window or game file is needed.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "instance_fixture.h"

using namespace instance_fixture;

namespace {

using StepPasses = RuntimeWorld;

// Keys and mouse buttons share these sets. Buttons are stored with 1000 added, so button 1 is 1001
// and cannot collide with a key code.
std::set<int> g_down, g_pressed;
float g_mx = 0, g_my = 0;

} // namespace

TEST_F(StepPasses, PositionEventsAgainstTheRoom) {
    InstanceRoom_SetDefaultSize(100, 100, 30);
    AddSprite(0, 10, 10, 0, 0);
    int obj = AddObject("obj");
    // The 10 x 10 sprite gives the instance the box that is compared with the room.
    Object_FindByIndex(obj)->m_spriteIndex = 0;
    int outside = 0, boundary = 0;
    On(obj, ev_other, 0, [&](CInstance*, CInstance*) { ++outside; });
    On(obj, ev_other, 1, [&](CInstance*, CInstance*) { ++boundary; });
    Object_RebuildEventLists();
    CInstance* inst = Room_AddInstance(50, 50, obj);

    // Outside counts only the step in which the box leaves: 101 counts, 150 does not, and -20
    // counts again after the return to 50. Boundary counts every step in which the box is not
    // wholly inside, starting at 95, where it reaches past 100.
    struct Step {
        float x;
        int outside, boundary; // totals after the step
    } steps[] = {{50, 0, 0}, {95, 0, 1}, {101, 1, 2}, {150, 1, 3}, {50, 1, 3}, {-20, 2, 4}};
    for (const Step& s : steps) {
        inst->SetPosition(s.x, 50);
        Run_OtherEvents();
        EXPECT_EQ(outside, s.outside) << s.x;
        EXPECT_EQ(boundary, s.boundary) << s.x;
    }
}

TEST_F(StepPasses, KeysAndButtonsRaiseTheirEvents) {
    int obj = AddObject("obj");
    std::vector<std::string> heard;
    auto hear = [&](const char* what) {
        return [&heard, what](CInstance*, CInstance*) { heard.push_back(what); };
    };
    On(obj, ev_keyboard, 0, hear("no key"));
    On(obj, ev_keyboard, 1, hear("any key"));
    On(obj, ev_keyboard, 'A', hear("A"));
    On(obj, ev_keypress, 'A', hear("press A"));
    On(obj, ev_mouse, 0, hear("left over"));
    On(obj, ev_mouse, 4, hear("left pressed over"));
    On(obj, ev_mouse, 12, hear("global press"));
    On(obj, ev_mouse, 3, hear("no button"));
    On(obj, ev_mouse, 10, hear("enter"));
    Object_RebuildEventLists();
    AddSprite(0, 10, 10, 0, 0);
    Room_AddInstance(0, 0, obj)->SetSpriteIndex(0);

    StepInput input;
    input.keyDown = [](int k) { return g_down.count(k) > 0; };
    input.keyPressed = [](int k) { return g_pressed.count(k) > 0; };
    input.buttonDown = [](int b) { return g_down.count(1000 + b) > 0; };
    input.buttonPressed = [](int b) { return g_pressed.count(1000 + b) > 0; };
    input.mousePosition = [](float* x, float* y) {
        *x = g_mx;
        *y = g_my;
    };
    StepEvents_SetInput(input);

    g_down = {200}; // a code past the lists raises only the any-key event
    g_pressed = {};
    Run_KeyboardEvents();
    EXPECT_EQ(heard, (std::vector<std::string>{"any key"}));
    heard.clear();
    g_down = {'A'};
    g_pressed = {'A'};
    Run_KeyboardEvents();
    // The any-key event comes after the events of the specific keys.
    EXPECT_EQ(heard, (std::vector<std::string>{"A", "press A", "any key"}));
    heard.clear();
    g_down = {};
    g_pressed = {};
    Run_KeyboardEvents();
    EXPECT_EQ(heard, (std::vector<std::string>{"no key"}));

    heard.clear();
    g_mx = g_my = 50; // away from the instance
    Run_MouseEvents();
    // The no-button event stays silent too, since it needs the pointer over the instance.
    EXPECT_EQ(heard, (std::vector<std::string>{}));
    g_mx = g_my = 5;
    // Two buttons are pressed but none is marked as down. The press alone raises the left-button
    // event, the global press is heard once per button, and enter follows from the move from 50 to
    // 5.
    g_pressed = {1001, 1002};
    Run_MouseEvents();
    EXPECT_EQ(heard, (std::vector<std::string>{"left over", "left pressed over", "global press",
                                               "global press", "enter"}));
}

namespace {

std::vector<float> g_moments;
std::vector<CEvent*> g_momentEvents;

TimelineSource MomentTable() {
    TimelineSource tl;
    // Only timeline 0 has moments; other indices report none.
    tl.momentCount = [](int timeline) { return timeline == 0 ? static_cast<int>(g_moments.size()) : 0; };
    tl.momentTime = [](int, int i) { return g_moments[i]; };
    tl.momentEntry = [](int, int i, int* script, CEvent** event) {
        *script = -1;
        *event = g_momentEvents[i];
        return true;
    };
    return tl;
}

} // namespace

TEST_F(StepPasses, TimelinesRunTheMomentsTheyPass) {
    // Step 1 at speed 2.5 covers 0 up to 2.5 and runs moment 2; step 2 runs moment 3. Looping
    // forward wraps as soon as the last moment is passed, so {0, 2} starts again at step 4.
    // Looping backward wraps only below 0: from 10 the position drops to -1 after step 11, and
    // moment 10 runs again at step 12.
    struct Case {
        std::vector<float> moments;
        float position, speed;
        bool loop;
        std::vector<std::string> runs; // "step:time"
    } cases[] = {
        {{0, 1}, 0, 1, false, {"1:0", "2:1"}},
        {{2, 3}, 0, 2.5f, false, {"1:2", "2:3"}},
        {{5, 10}, 10, -1, false, {"1:10", "6:5"}},
        {{5, 10}, 10, -1, true, {"1:10", "6:5", "12:10"}},
        {{0, 2}, 0, 1, true, {"1:0", "3:2", "4:0", "6:2", "7:0", "9:2", "10:0", "12:2"}},
    };
    int obj = AddObject("obj");
    Timeline_SetSource(MomentTable());
    for (const Case& c : cases) {
        g_moments = c.moments;
        std::vector<std::string> runs;
        int step = 0;
        // The test owns these events and frees the previous case's before building new ones.
        for (CEvent* e : g_momentEvents) delete e;
        g_momentEvents.clear();
        for (size_t i = 0; i < c.moments.size(); ++i) {
            auto* e = new CEvent();
            e->m_pCode = CCode::FromSource("", false);
            Handlers()[e->m_pCode] = [&runs, &step](CInstance*, CInstance*) {
                EXPECT_EQ(g_EventContext.type, ev_timeline_moment);
                runs.push_back(std::to_string(step) + ":" + std::to_string(g_EventContext.number));
            };
            g_momentEvents.push_back(e);
        }
        CInstance* inst = Room_AddInstance(0, 0, obj);
        inst->i_timelineindex = 0;
        inst->i_timelinerunning = true;
        inst->i_timelineposition = c.position;
        inst->i_timelinespeed = c.speed;
        inst->i_timelineloop = c.loop;
        // Uses the outer step variable, because the handlers captured it by reference to label
        // their entries.
        for (step = 1; step <= 12; ++step) Run_TimeLines();
        EXPECT_EQ(runs, c.runs) << c.speed << " " << c.loop;
        Instance_Destroy(inst);
        // Removes the destroyed instance now, so that its timeline cannot run during the next
        // case.
        Room_RemoveDeleted();
    }
    for (CEvent* e : g_momentEvents) delete e;
    g_momentEvents.clear();
    Timeline_SetSource({});
}
