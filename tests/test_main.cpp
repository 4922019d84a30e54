#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bindings/builtin_sweep.h"
#include "foundation/command_line.h"
#include "platform/leak_report.h"
#include "render/draw_state.h"
#include "render/surface.h"

namespace {

// Whether run-time errors open the (headless) dialog is process-wide: many fixtures turn it off so that
// reports go to the console only. Each test gets it back as it found it, so that no later test in the
// same shard (whichever the sharding puts there) inherits another's setting.
class ErrorDisplayKept : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { m_errorDisplay = g_CommandLine.errorDisplay; }
    void OnTestEnd(const testing::TestInfo&) override { g_CommandLine.errorDisplay = m_errorDisplay; }
    uint8_t m_errorDisplay = 1;
};

// The drawing state (colour, alpha, blend, font) and the surface table are process-wide too, and a
// game run in the test process starts with whatever the last test left there (a surface it kept moves
// the game's surface numbers on): each test leaves them as a fresh run has them.
class DrawingKept : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override {
        GR_DrawState_Reset();
        Surfaces_ClearState();
    }
};

} // namespace

int main(int argc, char** argv) {
    // Tests never need a display or a sound card.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    // Save areas and settings of every game a test starts go to a scratch home of this run, never
    // into the user's own folders. Death-test children re-run main and keep their parent's.
    char scratch[] = "/tmp/qv-tests-XXXXXX";
    const bool haveScratch = !std::getenv("QV_TEST_SCRATCH") && mkdtemp(scratch) != nullptr;
    if (haveScratch) {
        setenv("QV_TEST_SCRATCH", scratch, 1);
        setenv("XDG_DATA_HOME", (std::string(scratch) + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (std::string(scratch) + "/config").c_str(), 1);
    }
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    Platform_PrepareLeakReport();
#ifndef QV_WITHOUT_SWEEP // the thread program holds no sweep
    if (int sweep = BuiltinSweep_ChildMain(); sweep >= 0) return sweep;
#endif
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new ErrorDisplayKept);
    testing::UnitTest::GetInstance()->listeners().Append(new DrawingKept);
    const int result = RUN_ALL_TESTS();
    if (haveScratch) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
    return result;
}
