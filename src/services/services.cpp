#include "services/services.h"

#include "runtime/frame.h"
#include "services/async_pump.h"
#include "services/async_requests.h"
#include "services/buffer_async.h"
#include "services/http_client.h"
#include "services/network.h"
#include "services/overlay.h"
#include "services/profiler.h"

void Services_Install() {
    StepHooks step = Frame_StepHooks();
    step.asyncEvents = Run_AsyncEvents;
    step.networkUpdate = Network_Update;
    Frame_SetStepHooks(step);
    FrameHooks frame = Frame_Hooks();
    frame.profilerFrameBegin = Profiler_FrameBegin;
    frame.profilerFrameEnd = Profiler_FrameEnd;
    frame.profilerStepBegin = Profiler_StepBegin;
    frame.profilerStepEnd = Profiler_StepEnd;
    Frame_SetHooks(frame);
    DebugOverlay_Install();
}

void Services_Shutdown() {
    Network_Shutdown();
    HTTP_Shutdown();
    AsyncRequests_FreeAll();
    BufferAsync_Reset();
}
