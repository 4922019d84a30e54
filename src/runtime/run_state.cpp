/*
 * Holds the global state of the running game and the changes put off during a step.
 * Run_GlobalsInit rebuilds the state from the defaults in RunState but carries a few fields over,
 * Run_ResetForGameStart resets a smaller set, and Run_GlobalsFree releases the captions.
 */
#include "runtime/run_state.h"

#include <cstring>

#include "foundation/memory.h"
#include "render/surface.h"

uint8_t Run_Running = 0;

uint8_t Run_Paused = 0;
uint8_t Run_AutomaticDraw = 1;
RunState g_Run;
DeferredChanges g_Deferred;

namespace {

// A tracked copy of text in *slot, reusing the block already there when it is large enough.
void SetCaption(char*& slot, const char* text) {
    size_t need = std::strlen(text) + 1;
    // A block that is big enough is reused, so setting the same captions on each run allocates
    // only once.
    if (!slot || MemoryManager::GetSize(slot) < static_cast<int>(need)) {
        MemoryManager::Free(slot);
        slot = static_cast<char*>(QV_ALLOC(need, false));
    }
    std::memcpy(slot, text, need);
}

void FreeCaption(char*& slot) {
    MemoryManager::Free(slot);
    // Nulling makes the next SetCaption allocate instead of writing into the freed block.
    slot = nullptr;
}

} // namespace

void Run_ClearDeferredChanges() {
    g_Deferred.objectChanges.clear();
    g_Deferred.depthChanges.clear();
    g_Deferred.activationChanges = 0;
    g_Deferred.objectChanges.reserve(32);
    g_Deferred.depthChanges.reserve(32);
}

void Run_Stop() { Run_Running = 0; }

AppSurfaceRecord Run_AppSurfaceRecord() {
    // Hands out addresses, not values, so writes through the record land in g_Run itself.
    return {&g_Run.applicationSurface, &g_Run.applicationSurfaceWidth, &g_Run.applicationSurfaceHeight};
}

void PostOSPauseEvent() { g_Run.osPausePending = 1; }

void Run_GlobalsInit() {
    RunState fresh;
    fresh.pendingRoom = g_Run.pendingRoom; // kept from the previous run until the game sets it
    // The caption pointers must survive the assignment below, or their blocks would leak;
    // SetCaption then reuses them.
    fresh.captionScore = g_Run.captionScore;
    fresh.captionLives = g_Run.captionLives;
    fresh.captionHealth = g_Run.captionHealth;
    fresh.creationStamp = g_Run.creationStamp;
    g_Run = fresh;
    // The stray quote in the score caption is what games have always shown.
    SetCaption(g_Run.captionScore, "Score: '");
    SetCaption(g_Run.captionLives, "Lives: ");
    SetCaption(g_Run.captionHealth, "Health: ");
    Run_Running = 0;
    Run_Paused = 0;
    Run_AutomaticDraw = 1;
}

void Run_GlobalsFree() {
    FreeCaption(g_Run.captionScore);
    FreeCaption(g_Run.captionLives);
    FreeCaption(g_Run.captionHealth);
    g_Run.gameId = 0;
    RunState fresh;
    g_Run.applicationSurface = fresh.applicationSurface;
    g_Run.applicationSurfaceWidth = fresh.applicationSurfaceWidth;
    g_Run.applicationSurfaceHeight = fresh.applicationSurfaceHeight;
    g_Run.applicationSurfaceDrawing = fresh.applicationSurfaceDrawing;
    for (int i = 0; i < 3; ++i) g_Run.applicationSurfacePositions[i] = -1;
}

void Run_SetCurrentRoom(CRoom* room) { g_Run.currentRoom = room; }

void Run_ResetForGameStart() {
    // Health is not touched here; Run_GlobalsInit is what puts it back to 100.
    g_Run.score = 0;
    g_Run.lives = -1;
    g_Run.cursorSprite = -1;
    g_Run.stepCounter = 0;
    g_Run.transitionKind = 0;
}
