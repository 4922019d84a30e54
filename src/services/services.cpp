#include "services/services.h"

#include "runtime/frame.h"
#include "services/async_pump.h"
#include "services/async_requests.h"
#include "services/buffer_async.h"
#include "services/http_client.h"

void Services_Install() {
    StepHooks step = Frame_StepHooks();
    step.asyncEvents = Run_AsyncEvents;
    Frame_SetStepHooks(step);
}

void Services_Shutdown() {
    HTTP_Shutdown();
    AsyncRequests_FreeAll();
    BufferAsync_Reset();
}
