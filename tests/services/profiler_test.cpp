// The profiler on an injected clock that moves one microsecond at every read (the profiler's own
// time) plus what the test adds (the measured work).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "data/buffer.h"
#include "foundation/profile.h"
#include "script/vm.h"
#include "services/profiler.h"
#include "test_support.h"

namespace {

uint64_t g_time = 0;
uint64_t Clock() { return g_time++; }

class ProfilerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_time = 1000;
        Profiler_SetClockForTest(Clock);
    }
    void TearDown() override {
        Profiler_Shutdown();
        Profiler_SetClockForTest(nullptr);
    }

    // One frame: the step, inside it a built-in (100 µs of work) and then a script (50 µs).
    static void Frame() {
        Profiler_FrameBegin();
        Profiler_StepBegin();
        Profile_Enter(0, 7);
        g_time += 100;
        Profile_Leave();
        Profile_Enter(1, 3);
        g_time += 50;
        Profile_Leave();
        Profiler_StepEnd();
        Profiler_FrameEnd();
    }
};

// Reads the buffer's bytes as 32-bit words.
struct Words {
    std::vector<uint32_t> w;
    size_t at = 0;
    explicit Words(const IBuffer& b) {
        w.resize(static_cast<size_t>(b.m_UsedSize) / 4);
        std::memcpy(w.data(), b.m_pData, w.size() * 4);
    }
    uint32_t U() { return w.at(at++); }
    int32_t S() { return static_cast<int32_t>(U()); }
    float F() {
        uint32_t u = U();
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
};

} // namespace

TEST_F(ProfilerTest, WriteToBufferGivesTotalsNodesAndTheStreamThenResets) {
    Profiler_Init(nullptr, 0);
    Profiler_SetEnabled(true);
    uint64_t firstStart = g_time;
    Frame();
    uint64_t secondStart = g_time;
    Frame();

    Buffer_Standard out;
    Profiler_WriteToBuffer(&out);
    Words r(out);
    EXPECT_EQ(r.S(), 2);
    // Each frame: 159 µs of which 150 of work; the step 157; the profiler's reads inside Enter are
    // left out of every measurement.
    EXPECT_FLOAT_EQ(r.F(), 0.318f);
    EXPECT_FLOAT_EQ(r.F(), 0.314f);
    EXPECT_FLOAT_EQ(r.F(), static_cast<float>(secondStart - firstStart) / 1000.0f);
    ASSERT_EQ(r.S(), 4);
    // Root, the step stage (6, 21), the built-in under it, the script as the built-in's sibling.
    const uint32_t nodes[4][5] = {{0, 0, 0, 1, 0xFFFFFFFF},
                                  {600021, 2, 310, 2, 0xFFFFFFFF},
                                  {7, 2, 202, 0xFFFFFFFF, 3},
                                  {100003, 2, 102, 0xFFFFFFFF, 0xFFFFFFFF}};
    for (const auto& n : nodes)
        for (uint32_t v : n) EXPECT_EQ(r.U(), v);
    EXPECT_EQ(r.U(), 1u); // the stream follows
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        EXPECT_EQ(r.U(), 159u);
        EXPECT_EQ(r.U(), 157u);
        EXPECT_EQ(r.U(), 4u);
        const uint32_t words[4][3] = {{0, 0, 0xFFFF0001},
                                      {600021, 155, 0xFFFF0002},
                                      {7, 101, 0x0003FFFF},
                                      {100003, 51, 0xFFFFFFFF}};
        for (const auto& n : words)
            for (uint32_t v : n) EXPECT_EQ(r.U(), v);
    }
    EXPECT_EQ(r.at, r.w.size());

    ProfilerView v = Profiler_View();
    EXPECT_EQ(v.frameCount, 0u);
    EXPECT_EQ(v.nodes->size(), 1u);
    EXPECT_TRUE(v.streamWords->empty());
    Buffer_Standard again;
    Profiler_WriteToBuffer(&again); // nothing counted since
    EXPECT_EQ(Words(again).w, std::vector<uint32_t>{0});
}

// Paused or disabled, no frame is sampled or counted; an unpaired leave is ignored.
TEST_F(ProfilerTest, PausedDisabledAndUnpairedLeavesCountNothing) {
    Profiler_Init(nullptr, 0);
    Profiler_FrameBegin(); // stream mode starts disabled: the debugger enables it
    EXPECT_EQ(g_ProfilerSampling, 0);
    Profiler_SetEnabled(true);
    Profiler_FrameBegin();
    EXPECT_EQ(g_ProfilerSampling, 1);
    Buffer_Standard open;
    Profiler_WriteToBuffer(&open); // a frame is open
    EXPECT_EQ(Words(open).w, std::vector<uint32_t>{0});
    Profile_Leave(); // nothing open
    Profiler_SetPaused(true);
    EXPECT_EQ(g_ProfilerSampling, 0);
    Profiler_FrameEnd();
    Profiler_FrameBegin();
    Profiler_FrameEnd();
    EXPECT_EQ(Profiler_View().frameCount, 0u);
    EXPECT_EQ(Profiler_View().nodes->size(), 1u);
    Profiler_SetPaused(false);
    Frame();
    EXPECT_EQ(Profiler_View().frameCount, 1u);
    Profiler_SetEnabled(false);
    EXPECT_EQ(g_ProfilerSampling, 0);
    // The VM reaches the profiler through its own table, set by the profiler.
    EXPECT_EQ(g_VMProfiler.enter, &Profiler_Enter);
}

// Dump mode: the same piece reached along two paths is one line; the report comes every interval.
TEST_F(ProfilerTest, DumpMergesPathsSortsAndWritesEveryInterval) {
    ScratchDir dir;
    std::string file = dir.file("prof.txt");
    Profiler_Init(file.c_str(), 1);
    EXPECT_TRUE(Profiler_View().enabled);
    EXPECT_EQ(*Profiler_View().dumpFile, file);
    std::string log = CaptureStdout([] {
        for (int i = 0; i < 3; ++i) {
            Profiler_FrameBegin();
            for (int stage : {4, 8}) {
                Profile_Enter(6, stage);
                Profile_Enter(1, 7777777); // no code has this index: "<?>"
                g_time += 400;
                Profile_Leave();
                Profile_Leave();
            }
            Profiler_FrameEnd();
        }
    });
    EXPECT_EQ(log, "");
    g_time += 1000001;
    log = CaptureStdout([] {
        Profiler_FrameBegin();
        Profiler_FrameEnd();
    });
    EXPECT_EQ(log, "Dumping profile data to " + file + "\n");
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 10u) << text.str();
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Frame Count:                   4");
    EXPECT_EQ(lines[7], "CALL                                               MS/FRAME     MS/CALL      CALLS/FRAME");
    // Unnamed code (no code list here) is "<?>": one line for both paths, largest first.
    ASSERT_EQ(lines.size(), 11u) << text.str();
    EXPECT_EQ(lines[8].substr(0, 4), "<?> ");
    // 401 µs a call (the profiler's own reads left out), 6 calls in 4 frames.
    EXPECT_EQ(lines[8].substr(64), "0.401        1.500") << lines[8];
    // Equal totals keep the order they were first reached in.
    EXPECT_EQ(lines[9].substr(0, 13), "[HandleStep] ");
    EXPECT_EQ(lines[10].substr(0, 14), "[HandleAlarm] ");
}
