// The timing overlay: markers and frame rates on an injected clock, the bar, ticks, text and panel
// read back from offscreen frames, and taps from injected SDL mouse events.
#include <gtest/gtest.h>

#include <SDL.h>

#include <climits>
#include <cmath>

#include "foundation/command_line.h"
#include "foundation/profile.h"
#include "foundation/timing.h"
#include "render/frame.h"
#include "render/render_fixture.h"
#include "runtime/input.h"
#include "runtime/run_state.h"
#include "services/overlay.h"
#include "test_support.h"

namespace {

int64_t g_now = 0;

void UseFakeClock() {
    g_now = 1000000;
    Timing_SetClockForTest([] { return g_now; });
    Timing_Init();
}

void UseRealClock() {
    Timing_SetClockForTest(nullptr);
    Timing_Init();
}

// One frame without a device: start, the given work, end.
void RunFrame(int64_t us) {
    DebugOverlay_FrameStart();
    g_now += us;
    DebugOverlay_FrameEnd();
}

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseFakeClock();
        DebugOverlay_ClearState();
        g_CommandLine.debugOverlayFlags = 0;
        g_LastPresentDuration = 0;
    }
    void TearDown() override {
        DebugOverlay_ClearState();
        g_CommandLine.debugOverlayFlags = 0;
        UseRealClock();
    }
};

class OverlayGLTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (IsSkipped()) return;
        UseFakeClock();
        DebugOverlay_ClearState(); // the fixture's FilledHooks put the overlay on the device
        DebugOverlay_Init();
        g_CommandLine.debugOverlayFlags = kOverlayFps;
        g_LastPresentDuration = 0;
        Run_Paused = 0; // a paused game hides the bar
        // The new window's own events first.
        Window_PumpMessages();
        IO_Clear();
        IO_Update(); // the cleared game side reaches the message side
    }
    void TearDown() override {
        DebugOverlay_ClearState();
        g_CommandLine.debugOverlayFlags = 0;
        IO_Clear();
        UseRealClock();
        GLTest::TearDown();
    }
    // One drawn frame over a clear background; work runs inside the scene.
    template <typename Work> void DrawnFrame(uint32_t background, Work work) {
        ASSERT_TRUE(GR_D3D_BeginScene());
        GR_D3D_Clear(background, 1, 0, 1);
        work();
        ASSERT_TRUE(GR_D3D_EndScene());
    }
    uint32_t Rgb(int x, int y) { return Pixel(x, y) & 0xFFFFFF; }
    bool AnyInRow(int x0, int x1, int y, uint32_t rgb) {
        for (int x = x0; x <= x1; ++x)
            if (Rgb(x, y) == rgb) return true;
        return false;
    }
    // A release of the left button at window (x, y), through the window's event pump and the step's
    // input update.
    void Tap(int x, int y) {
        SDL_Window* window = static_cast<SDL_Window*>(Window_Handle());
        for (uint32_t type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event e{};
            e.type = type;
            e.button.windowID = SDL_GetWindowID(window);
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            e.button.x = x;
            e.button.y = y;
            SDL_PushEvent(&e);
        }
        Window_PumpMessages();
        IO_Update();
        DebugOverlay_CheckTaps();
    }
    // The centre of a cell of the 10 x 10 grid over the 640 x 480 window.
    void TapCell(int column, int row) { Tap(column * 64 + 32, row * 48 + 24); }
    void OpenPanel() {
        for (auto [c, r] : {std::pair{0, 9}, {9, 9}, {0, 9}, {9, 9}, {5, 5}, {0, 0}, {5, 5}}) TapCell(c, r);
    }
    void ArmToggle() {
        for (auto [c, r] : {std::pair{2, 8}, {7, 8}, {2, 8}, {7, 8}, {2, 4}, {7, 4}, {2, 4}, {7, 4}}) TapCell(c, r);
    }
    uint32_t Flags() const { return g_CommandLine.debugOverlayFlags; }
};

} // namespace

// The overlay's text is measured by characters: one of several bytes (four-byte or malformed) has no
// glyph in the overlay font, and none of its bytes is taken for one.
TEST(OverlayText, CharactersOfSeveralBytesHaveNoGlyph) {
    const int ab = DebugOverlay_TextWidth("ab");
    ASSERT_GT(ab, 0);
    for (const char* text : {"a\xF0\x9F\x98\x80" "b", "a\xC3\xA9" "b", "a\x80\x81" "b", "a\xF0\x9F\x98" "b"})
        EXPECT_EQ(DebugOverlay_TextWidth(text), ab) << text;
}

TEST(OverlayRate, ConvertsLikeTheX86AndCellsCoverTheGrid) {
    EXPECT_EQ(DebugOverlay_RateOf(INFINITY), INT_MIN);
    EXPECT_EQ(DebugOverlay_RateOf(NAN), INT_MIN);
    EXPECT_EQ(DebugOverlay_RateOf(3e9f), INT_MIN);
    EXPECT_EQ(DebugOverlay_RateOf(59.9f), 59);
    int c = -1, r = -1;
    EXPECT_TRUE(DebugOverlay_Cell(639, 0, 640, 480, &c, &r));
    EXPECT_EQ(c, 9);
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(DebugOverlay_Cell(640, 10, 640, 480, &c, &r));
    EXPECT_FALSE(DebugOverlay_Cell(-1, 10, 640, 480, &c, &r));
    EXPECT_FALSE(DebugOverlay_Cell(10, 10, 0, 0, &c, &r)); // a minimised window
}

// 1,100 marks: 1,024 records; 25 nested marks and their ends leave "Total" (record 0) open, and the
// marks that found no place do not close an outer one.
TEST_F(OverlayTest, MarkersStopAtTheirCapsAndUnpushedEndsPassBy) {
    DebugOverlay_FrameStart();
    for (int i = 0; i < 1100; ++i) {
        DebugOverlay_Mark(0xFF00FF00, "m");
        DebugOverlay_EndMark();
    }
    EXPECT_EQ(DebugOverlay_Stats().markerCount, 1024);
    EXPECT_EQ(DebugOverlay_Stats().openCount, 1);
    DebugOverlay_FrameEnd();

    DebugOverlay_FrameStart();
    g_now += 5;
    for (int i = 0; i < 25; ++i) DebugOverlay_Mark(0xFF0000FF, "Update");
    OverlayStats s = DebugOverlay_Stats();
    EXPECT_EQ(s.openCount, 20);
    EXPECT_EQ(s.unpushedOpens, 6);
    for (int i = 0; i < 25; ++i) DebugOverlay_EndMark();
    s = DebugOverlay_Stats();
    ASSERT_EQ(s.openCount, 1);
    EXPECT_STREQ(s.markers[0].name, "Total");
    EXPECT_EQ(s.markers[0].end, s.markers[0].start); // still open
    g_now += 1000;
    DebugOverlay_FrameEnd();
    s = DebugOverlay_Stats();
    EXPECT_EQ(s.markers[0].end - s.markers[0].start, 1005u);
    EXPECT_FLOAT_EQ(s.fpsReal, 1000000.0f / 1005.0f);
}

// The statistics keep their start values for 100 frames, and a summary printed before then gives the
// figures of the frames that ran; fps_real follows every frame, with the overlay switched off too; a
// zero frame time gives an infinite rate, counted as -2147483648.
TEST_F(OverlayTest, FrameRatesAndTheirStatistics) {
    const char* dashes = "---------------------------------------------------------------\n";
    EXPECT_EQ(CaptureStdout([] { DebugOverlay_PrintFpsStats(); }),
              std::string(dashes) + "minFPS, maxFPS, avgFPS\n0, 0, 0\n" + dashes);
    std::string out = CaptureStdout([] {
        for (int i = 0; i < 99; ++i) RunFrame(20000);
        RunFrame(10000);
        DebugOverlay_PrintFpsStats();
    });
    EXPECT_EQ(out, std::string(dashes) + "minFPS, maxFPS, avgFPS\n50, 100, 50\n" + dashes);
    EXPECT_EQ(g_Run.fpsReal, 100.0f);
    RunFrame(40000);
    EXPECT_EQ(g_Run.fpsReal, 25.0f);
    OverlayStats s = DebugOverlay_Stats();
    EXPECT_EQ(s.minFps, 25);
    EXPECT_EQ(s.maxFps, 25);
    EXPECT_EQ(s.avgFps, 27); // (30 + 25) / 2
    g_LastPresentDuration = 10000; // the presentation counts into the frame
    RunFrame(10000);
    EXPECT_EQ(g_Run.fpsReal, 50.0f);
    g_LastPresentDuration = 0;
    RunFrame(0);
    EXPECT_TRUE(std::isinf(g_Run.fpsReal));
    s = DebugOverlay_Stats();
    EXPECT_EQ(s.minFps, INT_MIN);
    EXPECT_EQ(s.maxFps, 50);
}

// The bar: "Total" (0xFF000080, red 0x80 after the swap) over 50 of the 66.67 ms across, "Update"
// (0xFF0000FF, red) over its first 33.3 ms, drawn later so on top; white quarter ticks from y 8;
// the outlined frame-rate line at the top left.
TEST_F(OverlayGLTest, TheBarTicksAndFrameRateLineAreDrawn) {
    DrawnFrame(0, [] {
        Timing_Mark(kMarkUpdateColour, "Update");
        g_now += 33333;
        Timing_EndMark();
        g_now += 16667;
    });
    EXPECT_EQ(g_Run.fpsReal, 20.0f);
    EXPECT_EQ(Rgb(100, 15), 0xFF0000u);
    EXPECT_EQ(Rgb(100, 19), 0xFF0000u);
    EXPECT_EQ(Rgb(400, 15), 0x800000u);
    EXPECT_EQ(Rgb(560, 15), 0u);
    EXPECT_EQ(Rgb(400, 21), 0u); // below the bar
    EXPECT_EQ(Rgb(400, 8), 0u);  // above it
    for (int tick : {320, 480}) EXPECT_TRUE(AnyInRow(tick - 1, tick + 1, 9, 0xFFFFFF)) << tick;
    EXPECT_FALSE(AnyInRow(530, 620, 9, 0xFFFFFF));
    // "20fps" in white outlined in black over the black clear: white pixels at the left only.
    bool white = false;
    for (int y = 0; y < 8 && !white; ++y) white = AnyInRow(3, 40, y, 0xFFFFFF); // above the ticks
    EXPECT_TRUE(white);

    // Held by the debugger: the bar goes, the frame-rate line stays.
    Run_Paused = 1;
    DrawnFrame(0, [] { g_now += 50000; });
    Run_Paused = 0;
    EXPECT_EQ(Rgb(100, 15), 0u);
    white = false;
    for (int y = 0; y < 8 && !white; ++y) white = AnyInRow(3, 40, y, 0xFFFFFF);
    EXPECT_TRUE(white);

    // Switched off: nothing is drawn, the rate still follows the frames.
    g_CommandLine.debugOverlayFlags = 0;
    DrawnFrame(0, [] { g_now += 40000; });
    EXPECT_EQ(g_Run.fpsReal, 25.0f);
    EXPECT_EQ(Rgb(400, 15), 0u);
    for (int y = 0; y < 8; ++y) EXPECT_FALSE(AnyInRow(3, 40, y, 0xFFFFFF)) << y;
}

// The 7-tap sequence opens the panel (a black band at alpha 0xC0 over y 0 to 100 with the version
// line), CLOSE shuts it; the 8-tap sequence arms the toggle, whose spot flips the frame-rate bit.
TEST_F(OverlayGLTest, TapSequencesOpenThePanelAndArmTheToggle) {
    g_CommandLine.debugOverlayFlags = 0;
    TapCell(0, 9);
    TapCell(9, 9);
    EXPECT_EQ(DebugOverlay_Stats().tapPosition, 2);
    Tap(700, 460); // outside the grid: nothing changes
    EXPECT_EQ(DebugOverlay_Stats().tapPosition, 2);
    TapCell(5, 0); // a wrong cell starts again
    EXPECT_EQ(DebugOverlay_Stats().tapPosition, 0);
    OpenPanel();
    EXPECT_EQ(Flags(), kOverlayPanelOpen);

    DrawnFrame(0xFFFFFF, [] { g_now += 16000; });
    uint32_t band = Rgb(200, 90);
    for (int shift : {0, 8, 16}) EXPECT_NEAR(static_cast<int>((band >> shift) & 0xFF), 0x3F, 1) << std::hex << band;
    EXPECT_EQ(Rgb(200, 101), 0xFFFFFFu);
    bool version = false;
    for (int y = 40; y < 54 && !version; ++y) version = AnyInRow(200, 440, y, 0xFFFFFF);
    EXPECT_TRUE(version);
    EXPECT_FALSE(AnyInRow(0, 100, 12, 0xFFFFFF)); // no toggle line yet

    Tap(600, 88); // CLOSE
    EXPECT_EQ(Flags(), 0u);
    OpenPanel();
    ArmToggle();
    EXPECT_EQ(Flags(), kOverlayPanelOpen | kOverlayToggleArmed);
    Tap(40, 18); // the toggle spot
    EXPECT_EQ(Flags(), kOverlayPanelOpen | kOverlayToggleArmed | kOverlayFps);
    Tap(40, 18);
    EXPECT_EQ(Flags(), kOverlayPanelOpen | kOverlayToggleArmed);
    Tap(600, 88);
    EXPECT_EQ(Flags(), 0u);
}
