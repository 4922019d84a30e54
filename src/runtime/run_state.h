// The run state: the global values that describe the game being run, given their start values once
// per run of the restart loop.
#pragma once

#include <cstdint>
#include <vector>

#include "render/surface.h" // kApplicationSurfaceId

class CInstance;
class CRoom;

// Pending room codes: none, end the game, restart it, stop (after an error or for a game switch).
constexpr int kRoomNone = -1;
constexpr int kRoomEndGame = -100;
constexpr int kRoomRestartGame = -200;
constexpr int kRoomStop = -400;


extern uint8_t Run_Running;       // 1 while the main loop runs
extern uint8_t Run_Paused;        // the remote debugger holds the game
extern uint8_t Run_AutomaticDraw; // the step draws the room and the frame is presented

// Ends the run at the next turn of the main loop, as closing the window does (a quit signal, say).
void Run_Stop();
// The application surface's id and size live in the run state; the render layer keeps them there.
AppSurfaceRecord Run_AppSurfaceRecord();

struct RunState {
    int pendingRoom = 0; // not reset by Run_GlobalsInit: the first room start sets kRoomNone
    int currentRoomIndex = 0;
    CRoom* currentRoom = nullptr;

    int32_t gameId = 0;
    int32_t score = 0;
    int32_t lives = -1;
    double health = 100.0;
    uint8_t showScore = 1;
    uint8_t scoreDisplaySet = 0;
    uint8_t showLives = 0;
    uint8_t showHealth = 0;
    char* captionScore = nullptr; // tracked
    char* captionLives = nullptr;
    char* captionHealth = nullptr;
    int32_t cursorSprite = -1;
    int32_t transitionKind = 0;
    uint32_t stepCounter = 0;
    int32_t currentView = 0;

    uint32_t applicationSurface = kApplicationSurfaceId;
    int32_t applicationSurfaceWidth = -1, applicationSurfaceHeight = -1;
    bool applicationSurfaceDrawing = true;
    int32_t applicationSurfacePositions[3] = {-1, -1, -1};

    // Frame and step clocks, in microseconds of the engine clock.
    uint64_t frameNow = 0;
    uint64_t frameMark = 0; // scheduled time of the previous frame
    int64_t frameWait = 0;
    int64_t frameElapsed = 0;
    uint64_t fpsBase = 0;
    int32_t frameCounter = 0;
    int32_t fps = 0;
    float fpsReal = 0; // 1,000,000 / microseconds of work in the last frame (its wait left out)
    uint64_t stepStart = 0;
    int64_t deltaTime = 0;
    int64_t calendarTime = 0;
    uint8_t waitFlag = 1; // cleared by the remote debugger: frames run unpaced
    uint8_t graphicsResetPending = 0;
    uint8_t osPausePending = 0; // another program took the focus; the platform-service pump takes it

    int32_t asyncLoad = -1;
    void* queuedLoad = nullptr;
    int32_t queuedLoadHandle = -1;

    uint64_t creationStamp = 0; // every event pass takes one; new instances carry the current value
};
extern RunState g_Run;

// Changes made during a stage of the step, applied after it: instances whose object or depth
// changed, and the number of activation changes.
struct DeferredChanges {
    std::vector<CInstance*> objectChanges;
    std::vector<CInstance*> depthChanges;
    int activationChanges = 0;
};
extern DeferredChanges g_Deferred;
void Run_ClearDeferredChanges();

// The window lost the focus to another program: a pause event for the next step.
void PostOSPauseEvent();

void Run_GlobalsInit();
void Run_GlobalsFree();
void Run_SetCurrentRoom(CRoom* room);

// Reset at every game start and restart: score, lives, cursor sprite, step counter, transition kind.
void Run_ResetForGameStart();
