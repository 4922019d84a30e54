#include "runtime/frame.h"

#include <ctime>

#include "foundation/console.h"
#include "foundation/id_space.h"
#include "foundation/process.h"
#include "foundation/profile.h"
#include "foundation/timing.h"
#include "runtime/game_options.h"
#include "runtime/game_switch.h"
#include "runtime/run_state.h"

namespace {

constexpr int kSpeedWithoutRoom = 60;
constexpr int64_t kMaxWait = 1000000;

FrameHooks g_frame;
StepHooks g_step;
FrameClock g_clock;

uint64_t Now() { return g_clock.now ? g_clock.now() : Timing_Time(); }
void Wait(int64_t us) { g_clock.wait ? g_clock.wait(us) : Timing_Wait(us); }

int RoomSpeed() {
    int* speed = g_frame.roomSpeed ? g_frame.roomSpeed() : nullptr;
    if (!speed) return kSpeedWithoutRoom;
    if (*speed <= 0) *speed = 1;
    return *speed;
}

bool RoomChangeWaiting() { return g_Run.pendingRoom != kRoomNone; }

// One stage: run it, apply its deferred changes, and tell whether the step goes on (not after a room
// change was asked for, nor once a quit is taken: no further event of the frame starts then).
template <typename Fn> bool Stage(Fn&& fn) {
    fn();
    Run_AfterStage();
    return !RoomChangeWaiting() && !Entry_StopRunningCode();
}

void ProfilerFrameEnd() {
    if (g_frame.profilerFrameEnd) g_frame.profilerFrameEnd();
}

} // namespace

void Frame_SetHooks(const FrameHooks& hooks) { g_frame = hooks; }
const FrameHooks& Frame_Hooks() { return g_frame; }
void Frame_SetStepHooks(const StepHooks& hooks) { g_step = hooks; }
const StepHooks& Frame_StepHooks() { return g_step; }
void Frame_SetClock(const FrameClock& clock) { g_clock = clock; }

void Frame_ClearState() {
    g_frame = FrameHooks{};
    g_step = StepHooks{};
    g_clock = FrameClock{};
}

int64_t Frame_WaitFor(int speed, int64_t elapsed) {
    double wait = 1000000.0 / speed - static_cast<double>(elapsed);
    if (wait < 0) wait = 0;
    int64_t whole = static_cast<int64_t>(wait);
    return whole > kMaxWait ? kMaxWait : whole;
}

void Run_ResetFrameTiming() {
    uint64_t now = Now();
    g_Run.frameMark = now;
    g_Run.fpsBase = now;
    g_Run.fps = 0;
    g_Run.frameCounter = 0;
    PumpMessages();
    g_MainConsole->Output("**********************************.\n");
    g_MainConsole->Output("Entering main loop.\n");
    g_MainConsole->Output("**********************************.\n");
    g_Run.stepStart = Now();
}

int Run_Frame() {
    if (g_frame.profilerFrameBegin) g_frame.profilerFrameBegin();
    uint64_t now = Now();
    if (now < g_Run.frameMark) g_Run.frameMark = now;
    g_Run.frameNow = now;
    int speed = RoomSpeed();
    g_Run.calendarTime = static_cast<int64_t>(std::time(nullptr));
    g_Run.frameElapsed = static_cast<int64_t>(now - g_Run.frameMark);
    g_Run.frameWait = Frame_WaitFor(speed, g_Run.frameElapsed);
    if (g_Run.waitFlag) {
        ProfileScope sample(20);
        Wait(g_Run.frameWait);
    }
    if (!Run_Running) {
        ProfilerFrameEnd();
        return speed;
    }
    uint64_t workStart = Now();

    // The mark is the scheduled time, so a long frame shortens the next wait.
    g_Run.frameMark = now + static_cast<uint64_t>(g_Run.frameWait);
    if (g_Run.frameMark < g_Run.fpsBase) g_Run.fpsBase = g_Run.frameMark;
    if (g_Run.fpsBase / 1000000 < g_Run.frameMark / 1000000) {
        g_Run.fps = g_Run.frameCounter;
        g_Run.frameCounter = 0;
        g_Run.fpsBase = g_Run.frameMark;
    }
    ++g_Run.frameCounter;

    if (g_frame.soundTick) {
        ProfileScope sample(17);
        g_frame.soundTick();
    }
    if (!Run_Paused) {
        if (g_Run.graphicsResetPending) {
            if (g_frame.displayReset) g_frame.displayReset();
            g_Run.graphicsResetPending = 0;
        }
        if (g_frame.startFrame) g_frame.startFrame();
        bool stepSampled = g_ProfilerSampling && g_frame.profilerStepBegin && g_frame.profilerStepEnd;
        if (stepSampled) g_frame.profilerStepBegin();
        Run_Step();
        IdSpace_LookIfDue(); // between steps no code holds an id the look cannot see
        if (stepSampled && g_ProfilerSampling) g_frame.profilerStepEnd();
        if (g_frame.drawVirtualButtons) g_frame.drawVirtualButtons();
        // Without a device this is the real frame rate; the timing overlay measures its own while
        // the frame ends.
        uint64_t work = Now() - workStart;
        g_Run.fpsReal = static_cast<float>(1000000.0 / static_cast<double>(work ? work : 1));
        // A quit taken in this step ends the run here: a room change or restart it left pending is
        // dropped, and the end events run next, in this room, whole.
        bool quit = Entry_StopRunningCode();
        // A move to room n withholds the picture; no change, end, restart and stop show it.
        if (g_frame.finishFrame) g_frame.finishFrame(!quit && g_Run.pendingRoom < 0 && Run_AutomaticDraw);
        if (Entry_GameSwitchPending()) g_Run.pendingRoom = kRoomStop;

        int code = g_Run.pendingRoom;
        if (quit || code == kRoomEndGame || code == kRoomStop) {
            Run_Running = 0;
            return speed;
        }
        if (code == kRoomRestartGame) {
            if (!g_frame.endGame || !g_frame.startGame) {
                g_MainConsole->Output("Cannot restart the game: game start is not available yet.\n");
                Run_Running = 0;
                return speed;
            }
            g_frame.endGame();
            // A quit during that game end (which ran whole) starts no new game only to end it.
            if (Entry_QuitRequested()) {
                Run_Running = 0;
                return speed;
            }
            g_frame.startGame();
        } else if (code != kRoomNone) {
            if (!g_frame.gotoRoom) {
                g_MainConsole->Output("Cannot go to room %d: rooms are not available yet.\n", code);
                Run_Running = 0;
                return speed;
            }
            g_frame.gotoRoom(code);
        }
    }
    ProfilerFrameEnd();
    if (g_frame.debugUpdate) g_frame.debugUpdate();
    return RoomSpeed();
}

namespace {

// The step's update passes, each an engine stage of the profiler; false when a room change ends the
// step.
bool UpdatePasses() {
    AnimationResult seen = g_step.animation ? g_step.animation() : AnimationResult{};
    auto events = [](int kind) {
        return [kind] {
            ProfileScope sample(4);
            if (g_step.stepEvents) g_step.stepEvents(kind);
        };
    };
    auto call = [](void (*fn)(), int stage) {
        return [fn, stage] {
            ProfileScope sample(stage);
            if (fn) fn();
        };
    };
    if (!Stage(events(1))) return false;
    if (!Stage([] {
            if (g_step.networkUpdate) g_step.networkUpdate();
            if (g_step.steamUpdate) g_step.steamUpdate();
        }))
        return false;
    if (!Stage([&] {
            if (seen.anyTimeline && g_step.timelines) g_step.timelines();
        }))
        return false;
    if (!Stage(call(g_step.alarms, 8))) return false;
    if (!Stage([] {
            if (g_step.keyboard) g_step.keyboard();
        }))
        return false;
    if (!Stage([] {
            if (g_step.joystick) g_step.joystick();
        }))
        return false;
    if (!Stage(call(g_step.mouse, 9))) return false;
    if (!Stage(events(0))) return false;
    bool physicsStepped = false;
    if (!Stage([&] {
            ProfileScope sample(5);
            physicsStepped = g_step.motion && g_step.motion(seen.anyPath);
        }))
        return false;
    if (!Stage(call(g_step.otherEvents, 10))) return false;
    if (!Stage([] {
            if (g_step.asyncEvents) g_step.asyncEvents();
        }))
        return false;
    if (!physicsStepped && !Stage(call(g_step.collisions, 0))) return false;
    return Stage(events(2));
}

} // namespace

void Run_Step() {
    uint64_t now = Now();
    g_Run.deltaTime = static_cast<int64_t>(now - g_Run.stepStart);
    g_Run.stepStart = now;

    {
        TimingMarkScope mark(kMarkIOColour, "IO&Nubo");
        if (g_step.applyQueuedLoad) g_step.applyQueuedLoad();
        if (g_step.ioUpdate) g_step.ioUpdate();
        if (g_step.platformUpdate) g_step.platformUpdate();
    }
    if (Option_Get().freezeWhenInactive && g_step.otherWindowActive && g_step.otherWindowActive()) return;

    {
        TimingMarkScope mark(kMarkUpdateColour, "Update");
        if (!UpdatePasses()) return;
        if (g_step.particles) g_step.particles();
        if (g_step.removeDeleted) g_step.removeDeleted();
    }
    if (Run_AutomaticDraw && !Entry_StopRunningCode()) {
        TimingMarkScope mark(kMarkDrawColour, "Draw");
        if (g_step.roomDraw) g_step.roomDraw();
        Run_AfterStage();
    }
    {
        TimingMarkScope mark(kMarkScrollColour, "Scroll");
        if (g_step.scrollBackgrounds) g_step.scrollBackgrounds();
        Run_AfterStage();
    }
    ++g_Run.stepCounter;
}

void Run_AfterStage() {
    ProfileScope sample(7);
    if (!g_Deferred.objectChanges.empty()) {
        for (CInstance* inst : g_Deferred.objectChanges)
            if (g_step.applyObjectChange) g_step.applyObjectChange(inst);
        g_Deferred.objectChanges.clear();
    }
    if (!g_Deferred.depthChanges.empty()) {
        // All listed instances leave the list before any returns, so their new places are found
        // among the others.
        // Null entries are instances that left the list (destroyed) before the stage ended.
        for (CInstance* inst : g_Deferred.depthChanges)
            if (inst && g_step.unlinkForDepth) g_step.unlinkForDepth(inst);
        for (CInstance* inst : g_Deferred.depthChanges)
            if (inst && g_step.insertByDepth) g_step.insertByDepth(inst);
        g_Deferred.depthChanges.clear();
    }
    if (g_Deferred.activationChanges != 0) {
        if (g_step.applyActivation) g_step.applyActivation();
        g_Deferred.activationChanges = 0;
    }
}
