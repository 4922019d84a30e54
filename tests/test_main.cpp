#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/leak_report.h"

int main(int argc, char** argv) {
    // Tests never need a display or a sound card.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("ALSOFT_DRIVERS", "null", 0);
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    Platform_PrepareLeakReport();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
