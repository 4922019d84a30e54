// The profiler around a modal dialog and at the end of a run, on an injected clock that moves one
// microsecond at every read plus what the test adds.
#include <gtest/gtest.h>

#include <string>

#include "foundation/profile.h"
#include "services/profiler.h"
#include "test_support.h"

namespace {

uint64_t g_dialogNow = 0;
uint64_t Tick() { return g_dialogNow++; }

class ProfilerAroundDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        g_dialogNow = 1000;
        Profiler_SetClockForTest(Tick);
    }
    void TearDown() override {
        Profiler_Shutdown();
        Profiler_SetClockForTest(nullptr);
    }
};

} // namespace

TEST_F(ProfilerAroundDialogs, TheTimeADialogIsOpenIsNotTheFramesNorTheSteps) {
    Profiler_Init(nullptr, 0);
    Profiler_SetEnabled(true);
    Profiler_FrameBegin();
    Profiler_StepBegin();
    Profile_Enter(0, 7);
    g_dialogNow += 100;
    Profiler_DialogOpened();
    g_dialogNow += 5000000; // five seconds waiting for the player
    Profiler_DialogClosed();
    Profile_Leave();
    Profiler_StepEnd();
    Profiler_FrameEnd();
    const std::vector<uint32_t>& words = *Profiler_View().streamWords;
    ASSERT_GE(words.size(), 2u);
    EXPECT_GE(words[0], 100u); // the frame
    EXPECT_LT(words[0], 200u);
    EXPECT_GE(words[1], 100u); // its step
    EXPECT_LT(words[1], 200u);
    for (const ProfileNode& n : *Profiler_View().nodes) EXPECT_LT(n.total, 200u) << n.key;
}

TEST_F(ProfilerAroundDialogs, ARunEndingInsideAFrameHasThatFrameInTheReport) {
    ScratchDir dir;
    std::string file = dir.file("profile.txt");
    CaptureStdout([&] { Profiler_Init(file.c_str(), 0); });
    Profiler_SetEnabled(true);
    Profiler_FrameBegin();
    Profiler_StepBegin();
    Profile_Enter(0, 7);
    g_dialogNow += 100; // game_end() here: the run stops before the step and the frame end
    CaptureStdout([] { Profiler_DumpAtExit(); });
    EXPECT_EQ(Profiler_View().frameCount, 1u);
    EXPECT_FALSE(ReadFileText(file).empty());
}
