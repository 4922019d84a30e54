#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bindings/builtin_sweep.h"
#include "platform/leak_report.h"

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
    const int result = RUN_ALL_TESTS();
    if (haveScratch) {
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
    return result;
}
