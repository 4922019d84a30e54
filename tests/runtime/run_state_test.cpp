/*
 * Checks the run-state globals through one start, a game-start reset, a second start and the final
 * free, with the memory block count as a leak check.
 */
#include <gtest/gtest.h>

#include "foundation/memory.h"
#include "runtime/run_state.h"

TEST(RunState, StartValuesAndTheGameStartReset) {
    int64_t blocks = MemoryManager::BlockCount();
    Run_GlobalsInit();
    EXPECT_STREQ(g_Run.captionScore, "Score: '");
    EXPECT_STREQ(g_Run.captionLives, "Lives: ");
    EXPECT_STREQ(g_Run.captionHealth, "Health: ");
    EXPECT_EQ(g_Run.lives, -1);
    EXPECT_EQ(g_Run.health, 100.0);
    EXPECT_EQ(g_Run.asyncLoad, -1);
    EXPECT_EQ(g_Run.cursorSprite, -1);
    EXPECT_EQ(g_Run.applicationSurface, 0xfeeedeadu);
    EXPECT_EQ(Run_AutomaticDraw, 1);

    g_Run.score = 50;
    g_Run.lives = 3;
    g_Run.showScore = 0;
    // Comparing this pointer later shows that neither the reset nor a second start allocates a new
    // caption.
    char* caption = g_Run.captionScore;
    Run_ResetForGameStart();
    EXPECT_EQ(g_Run.score, 0);
    EXPECT_EQ(g_Run.lives, -1);
    // The reset restores score and lives but leaves the caption switches alone; only
    // Run_GlobalsInit turns this one on again.
    EXPECT_EQ(g_Run.showScore, 0);
    EXPECT_EQ(g_Run.captionScore, caption);

    // A second run starts from the same values and reuses the caption blocks.
    g_Run.pendingRoom = 4;
    Run_GlobalsInit();
    EXPECT_EQ(g_Run.captionScore, caption);
    EXPECT_EQ(g_Run.showScore, 1);
    EXPECT_EQ(g_Run.pendingRoom, 4); // left for the game to set
    Run_GlobalsFree();
    EXPECT_EQ(MemoryManager::BlockCount(), blocks);
}
