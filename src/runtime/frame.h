// One frame of the main loop, paced at the room speed, and the step with its stages in fixed order.
//
// The stages that other parts of the engine run (input, event passes, motion, drawing, audio, the
// debugger ...) are hooks: a null hook is a stage with nothing to do.
#pragma once

#include <cstdint>

class CInstance;

struct FrameHooks {
    // The current room's speed field, null without a room (a speed of 0 or less is raised to 1 in
    // the room itself).
    int* (*roomSpeed)() = nullptr;
    void (*soundTick)() = nullptr;
    void (*displayReset)() = nullptr;
    void (*startFrame)() = nullptr;
    void (*drawVirtualButtons)() = nullptr;
    void (*finishFrame)(bool present) = nullptr;
    void (*endGame)() = nullptr; // with startGame: a restart (-200)
    void (*startGame)() = nullptr;
    void (*gotoRoom)(int room) = nullptr;
    void (*debugUpdate)() = nullptr;
    // The profiler's frame and step brackets; the step's are called only while sampling.
    void (*profilerFrameBegin)() = nullptr;
    void (*profilerFrameEnd)() = nullptr;
    void (*profilerStepBegin)() = nullptr;
    void (*profilerStepEnd)() = nullptr;
};

struct AnimationResult {
    bool anyTimeline = false; // an instance has a running timeline
    bool anyPath = false;     // an instance is on a path
};

struct StepHooks {
    void (*applyQueuedLoad)() = nullptr;
    void (*ioUpdate)() = nullptr;
    void (*platformUpdate)() = nullptr;
    bool (*otherWindowActive)() = nullptr; // with the freeze option the step ends after the pumps
    AnimationResult (*animation)() = nullptr;
    void (*stepEvents)(int kind) = nullptr; // 1 begin step, 0 step, 2 end step
    void (*networkUpdate)() = nullptr;
    void (*steamUpdate)() = nullptr;
    void (*timelines)() = nullptr;
    void (*alarms)() = nullptr;
    void (*keyboard)() = nullptr;
    void (*joystick)() = nullptr;
    void (*mouse)() = nullptr;
    bool (*motion)(bool anyPath) = nullptr; // true when a physics world stepped
    void (*otherEvents)() = nullptr;
    void (*asyncEvents)() = nullptr;
    void (*collisions)() = nullptr;
    void (*particles)() = nullptr;
    void (*removeDeleted)() = nullptr;
    void (*roomDraw)() = nullptr;
    void (*scrollBackgrounds)() = nullptr;

    // The after-stage pass: moves an instance to its new object's lists and re-sorts it by depth;
    // unlinks and re-inserts by depth; moves newly (de)activated instances between the room's lists.
    void (*applyObjectChange)(CInstance* inst) = nullptr;
    void (*unlinkForDepth)(CInstance* inst) = nullptr;
    void (*insertByDepth)(CInstance* inst) = nullptr;
    void (*applyActivation)() = nullptr;
};

void Frame_SetHooks(const FrameHooks& hooks);
const FrameHooks& Frame_Hooks();
void Frame_SetStepHooks(const StepHooks& hooks);
const StepHooks& Frame_StepHooks();

// The engine clock and the frame wait (which pumps window messages); tests inject their own.
struct FrameClock {
    uint64_t (*now)() = nullptr;
    void (*wait)(int64_t microseconds) = nullptr;
};
void Frame_SetClock(const FrameClock& clock); // null members restore the engine clock

// Returns the room speed used for pacing (60 without a room).
int Run_Frame();
void Run_Step();
void Run_AfterStage();
// The frame timing reset of the game start: the frame clocks start now and the banner is printed.
void Run_ResetFrameTiming();
// The wait before a frame, from the period of speed and the time since the previous frame's mark.
int64_t Frame_WaitFor(int speed, int64_t elapsed);

// Puts hooks and clock back to their process start.
void Frame_ClearState();
