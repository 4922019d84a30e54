#include "services/services.h"

#include "runtime/frame.h"
#include "services/async_pump.h"
#include "services/async_requests.h"
#include "services/buffer_async.h"
#include "services/http_client.h"
#include "services/network.h"
#include "services/steam.h"

void Services_Install() {
    StepHooks step = Frame_StepHooks();
    step.asyncEvents = Run_AsyncEvents;
    step.networkUpdate = Network_Update;
    Frame_SetStepHooks(step);
    Steam_Install();
}

void Services_Shutdown() {
    // Before the pending list is dropped: queued leaderboard downloads are freed with it.
    Steam_Shutdown();
    Network_Shutdown();
    HTTP_Shutdown();
    AsyncRequests_FreeAll();
    BufferAsync_Reset();
}
