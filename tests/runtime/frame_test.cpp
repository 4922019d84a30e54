/*
 * Drives Run_Frame and Run_Step with a scripted clock and with hooks that log their names, so
 * waits and stage order are checked exactly and no test really sleeps. The hooks share the
 * variables at the top: the clock, the waits asked for, the calls made, the room's speed, and a
 * stage at which a room code is to be raised. SetUp resets all of these and installs the clock and
 * hooks before each test; a test then moves the clock, runs frames and compares the logs. Times
 * are in microseconds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/entry.h"
#include "runtime/frame.h"
#include "runtime/game_options.h"
#include "runtime/run_state.h"
#include "test_support.h"

namespace {

uint64_t g_now = 0;
std::vector<int64_t> g_waits;
std::vector<std::string> g_calls;
int g_roomSpeed = 30;
bool g_hasRoom = true;
std::string g_stopIn; // the stage that sets g_stopCode
int g_stopCode = kRoomNone;

uint64_t Clock() { return g_now; }
// Moves the clock by exactly the time asked for, so a frame that waits resumes right on its
// scheduled mark.
void Wait(int64_t us) {
    g_waits.push_back(us);
    g_now += us;
}
// Gives the address of the speed, not a copy, because the frame corrects a speed of 0 in place;
// null stands for having no room.
int* RoomSpeed() { return g_hasRoom ? &g_roomSpeed : nullptr; }

void Call(const std::string& name) {
    g_calls.push_back(name);
    // Raises the room code from inside the named stage, as game code would. With g_stopIn empty no
    // stage matches.
    if (name == g_stopIn) g_Run.pendingRoom = g_stopCode;
}

// Each name needs a function of its own, since the hook gets no argument to tell it which stage it
// is.
template <const char* Name> void Spy() { Call(Name); }
// A string literal cannot be a template argument, so every name first becomes a constexpr array,
// whose address can be.
#define SPY(name)                                                                                            \
    constexpr char k_##name[] = #name;                                                                       \
    void (*const spy_##name)() = Spy<k_##name>;
SPY(queuedLoad)
SPY(io)
SPY(platform)
SPY(network)
SPY(steam)
SPY(timelines)
SPY(alarms)
SPY(keyboard)
SPY(joystick)
SPY(mouse)
SPY(other)
SPY(async)
SPY(collisions)
SPY(particles)
SPY(removeDeleted)
SPY(draw)
SPY(scroll)
SPY(activation)
SPY(startFrame)
SPY(buttons)

class FrameStep : public testing::Test {
protected:
    void SetUp() override {
        g_now = 1000000;
        g_waits.clear();
        g_calls.clear();
        g_roomSpeed = 30;
        g_hasRoom = true;
        g_stopIn.clear();
        g_Run = RunState{};
        g_Run.pendingRoom = kRoomNone;
        Run_Running = 1;
        Run_Paused = 0;
        Run_AutomaticDraw = 1;
        // The clock goes in before Run_ResetFrameTiming below, so that the first mark is taken
        // from g_now and not from real time.
        Frame_SetClock({Clock, Wait});
        FrameHooks f;
        f.roomSpeed = RoomSpeed;
        f.startFrame = spy_startFrame;
        f.drawVirtualButtons = spy_buttons;
        f.finishFrame = [](bool present) { Call(present ? "present" : "withhold"); };
        f.gotoRoom = [](int room) { Call("goto " + std::to_string(room)); };
        Frame_SetHooks(f);
        StepHooks s;
        s.applyQueuedLoad = spy_queuedLoad;
        s.ioUpdate = spy_io;
        s.platformUpdate = spy_platform;
        s.animation = [] {
            Call("animation");
            // The flags travel on to a later stage: they are why the motion hook is expected to
            // log "motion on paths".
            return AnimationResult{true, true};
        };
        s.stepEvents = [](int kind) { Call(kind == 1 ? "begin step" : kind == 0 ? "step" : "end step"); };
        s.networkUpdate = spy_network;
        s.steamUpdate = spy_steam;
        s.timelines = spy_timelines;
        s.alarms = spy_alarms;
        s.keyboard = spy_keyboard;
        s.joystick = spy_joystick;
        s.mouse = spy_mouse;
        s.motion = [](bool anyPath) {
            Call(anyPath ? "motion on paths" : "motion");
            return false;
        };
        s.otherEvents = spy_other;
        s.asyncEvents = spy_async;
        s.collisions = spy_collisions;
        s.particles = spy_particles;
        s.removeDeleted = spy_removeDeleted;
        s.roomDraw = spy_draw;
        s.scrollBackgrounds = spy_scroll;
        s.applyActivation = spy_activation;
        Frame_SetStepHooks(s);
        CaptureStdout([] { Run_ResetFrameTiming(); });
    }
    void TearDown() override {
        Frame_ClearState();
        Run_Running = 0;
        g_Run = RunState{};
    }
};

} // namespace

TEST_F(FrameStep, WaitIsThePeriodLessTheTimeSinceTheLastMark) {
    struct Case {
        int speed;
        int64_t elapsed, wait;
    };
    // The period is 1,000,000 / speed in whole microseconds: at 30 it is 33,333, less 5,000 leaves
    // 28,333. A late frame waits 0, never less, and a clock that went backwards (-5,000,000) still
    // waits no more than one period.
    for (Case c : {Case{30, 5000, 28333}, Case{30, 40000, 0}, Case{60, 0, 16666}, Case{1, 0, 1000000},
                   Case{1, -5000000, 1000000}})
        EXPECT_EQ(Frame_WaitFor(c.speed, c.elapsed), c.wait) << c.speed << " " << c.elapsed;

    // Through the frame: a step of 5,000 us at speed 30 waits 28,333 us; the next frame is measured
    // from the scheduled mark, so a long frame shortens the following wait.
    g_now += 5000;
    // The mark was 1,000,000 and the clock is at 1,005,000; the wait brings it to 1,033,333, which
    // becomes the next mark.
    Run_Frame();
    ASSERT_EQ(g_waits.size(), 1u);
    EXPECT_EQ(g_waits[0], 28333);
    g_now += 40000;
    Run_Frame();
    EXPECT_EQ(g_waits[1], 0);
    g_now += 10000;
    // The late frame began at 1,073,333, so 10,000 have passed and 23,333 remain. Had the mark
    // stayed on schedule at 1,066,666, the wait would be 16,666.
    Run_Frame();
    EXPECT_EQ(g_waits[2], 23333); // the late frame set its mark at its own start
}

TEST_F(FrameStep, FramesOfFiveMillisecondsAtSixtyStartOnePeriodApartAndCountSixty) {
    g_roomSpeed = 60;
    FrameHooks f = Frame_Hooks();
    static std::vector<uint64_t> starts;
    starts.clear();
    f.startFrame = [] {
        starts.push_back(g_now);
        g_now += 5000; // the frame's work
    };
    Frame_SetHooks(f);
    // Sixty periods of 16,666 make 999,960, just short of a second, so a 61st frame is needed to
    // carry the clock past it and have the count published.
    for (int i = 0; i < 61; ++i) Run_Frame();
    ASSERT_EQ(starts.size(), 61u);
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_EQ(starts[i] - starts[i - 1], 16666u) << i;
    EXPECT_EQ(g_Run.fps, 60);
}

TEST_F(FrameStep, RoomSpeedZeroBecomesOneAndNoRoomMeansSixty) {
    g_roomSpeed = 0;
    EXPECT_EQ(Run_Frame(), 1);
    // The correction is written to the room's own speed, not just used for this frame.
    EXPECT_EQ(g_roomSpeed, 1);
    EXPECT_EQ(g_waits.back(), 1000000);
    g_hasRoom = false;
    EXPECT_EQ(Run_Frame(), 60);
    EXPECT_EQ(g_waits.back(), 16666);
}

TEST_F(FrameStep, StagesRunInOrderWithTheirAfterStagePass) {
    g_Deferred.activationChanges = 1; // applied after the first stage, once
    Run_Frame();
    std::vector<std::string> expected = {
        "startFrame", "queuedLoad", "io",        "platform",        "animation", "begin step",
        "activation", "network",    "steam",     "timelines",       "alarms",    "keyboard",
        "joystick",   "mouse",      "step",      "motion on paths", "other",     "async",
        "collisions", "end step",   "particles", "removeDeleted",   "draw",      "scroll",
        "buttons",    "present"};
    EXPECT_EQ(g_calls, expected);
    EXPECT_EQ(g_Run.stepCounter, 1u);
    // Only the wait moves the clock here, so the frame's time is one whole period at speed 30.
    EXPECT_EQ(g_Run.deltaTime, 33333);
}

TEST_F(FrameStep, ARoomCodeEndsTheStepAtOnce) {
    // A move to room 2 in begin step: nothing later runs, the picture is withheld, the room changes.
    g_stopIn = "begin step";
    g_stopCode = 2;
    Run_Frame();
    // The buttons hook still runs and finishFrame is still called, with false, before the room
    // changes; the step counter stays 0 because the step was cut short.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"startFrame", "queuedLoad", "io", "platform", "animation",
                                                 "begin step", "buttons", "withhold", "goto 2"}));
    EXPECT_EQ(g_Run.stepCounter, 0u);
    EXPECT_TRUE(Run_Running);

    // Ending the game in the step: the frame is still shown, then the run stops.
    g_calls.clear();
    // The goto hook only logs, so the test clears the pending code itself.
    g_Run.pendingRoom = kRoomNone;
    g_stopIn = "keyboard";
    g_stopCode = kRoomEndGame;
    Run_Frame();
    EXPECT_EQ(g_calls.back(), "present");
    // "keyboard" comes before "step" in the stage order, so a step cut off there never reaches it.
    EXPECT_EQ(std::count(g_calls.begin(), g_calls.end(), "step"), 0);
    EXPECT_FALSE(Run_Running);
}

TEST_F(FrameStep, PausedFramesCountButDoNotStep) {
    Run_Paused = 1;
    // Forty periods of 33,333 are 1,333,320: past one second, so a count is published, but short
    // of a second one.
    for (int i = 0; i < 40; ++i) Run_Frame();
    EXPECT_EQ(g_Run.stepCounter, 0u);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(g_Run.fps, 30); // one full second of frames at speed 30 counted
    Run_Paused = 0; // process-wide: later tests draw and step unpaused
}

TEST_F(FrameStep, FreezeWhileAnotherWindowIsActive) {
    StepHooks s = Frame_StepHooks();
    s.otherWindowActive = [] { return true; };
    Frame_SetStepHooks(s);
    Option_Edit().freezeWhenInactive = true;
    // Calls the step without the frame around it, so neither startFrame nor the buttons are
    // logged. The first three stages still run while frozen.
    Run_Step();
    Option_Edit().freezeWhenInactive = false;
    EXPECT_EQ(g_calls, (std::vector<std::string>{"queuedLoad", "io", "platform"}));
}

#undef SPY
