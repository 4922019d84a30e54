#include "services/async_pump.h"

#include "data/async_requests.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "runtime/run_state.h"
#include "runtime/step_events.h"
#include "services/buffer_async.h"
#include "services/http_client.h"

namespace {

AsyncPumpHooks g_hooks;
// A game whose save event asks for another save each time still ends.
constexpr int kFileRequestLimit = 4096;

void Raise(int eventNumber) {
    if (!AsyncEvent_IsRaised(eventNumber)) return;
    if (g_hooks.raise)
        g_hooks.raise(eventNumber);
    else
        Run_RaiseAsyncEvent(eventNumber);
}

// The event's map goes after the event; a game that destroyed it in the event may have made a map of its
// own in the same slot, so the map is known by its identity, taken before the event.
void RaiseWithMap(int eventNumber) {
    const DsRef map = g_DsMapPool.Ref(g_Run.asyncLoad);
    if (eventNumber >= 60) Raise(eventNumber);
    g_DsMapPool.Destroy(map);
    g_Run.asyncLoad = -1;
}

// A request that is done leaves the list; deliver: its event is raised first, as the pump does.
void Complete(HTTP_REQ_CONTEXT* request, bool deliver) {
    AsyncRequests_Unlink(request);
    if (deliver) {
        g_Run.asyncLoad = -1;
        int eventNumber = 0;
        if (request->m_completion) eventNumber = request->m_completion(request, request->m_pUserData, &g_Run.asyncLoad);
        RaiseWithMap(eventNumber);
    }
    if (request->m_cleanup) request->m_cleanup(request);
    delete request;
}

} // namespace

void AsyncPump_SetHooks(const AsyncPumpHooks& hooks) { g_hooks = hooks; }
const AsyncPumpHooks& AsyncPump_Hooks() { return g_hooks; }

bool AsyncEvent_IsRaised(int n) { return (n >= 60 && n <= 64) || n == 67 || (n >= 69 && n <= 75); }

int Run_ProgressMap(HTTP_REQ_CONTEXT* request, void*, int* asyncLoad) {
    *asyncLoad = CreateDsMap({
        {"id", static_cast<double>(request->m_id), nullptr},
        {"status", 1, nullptr},
        {"url", 0, request->m_pName ? request->m_pName : ""},
        {"contentLength", static_cast<double>(request->m_contentLength.load()), nullptr},
        {"sizeDownloaded", static_cast<double>(request->m_received.load()), nullptr},
    });
    return 62;
}

void Run_AsyncEvents() {
    if (g_hooks.iapProcess) g_hooks.iapProcess();
    if (g_hooks.pushProcess) g_hooks.pushProcess();
    if (g_hooks.scriptCallbacks) g_hooks.scriptCallbacks();
    HTTP_ReapThreads();

    // Records from this id on were made during the stage.
    const int firstNew = AsyncRequests_NextId();
    HTTP_REQ_CONTEXT* request = AsyncRequests_Head();
    while (request) {
        HTTP_REQ_CONTEXT* next = request->m_pNext;
        if (!request->m_active || request->m_id >= firstNew) {
            request = next;
            continue;
        }
        if (request->m_poll) request->m_poll(request);
        int state = request->m_state.load();
        if (state == eRequest_Receiving && request->m_completion) {
            g_Run.asyncLoad = -1;
            RaiseWithMap(Run_ProgressMap(request, request->m_pUserData, &g_Run.asyncLoad));
        } else if (state == eRequest_Done) {
            Complete(request, true);
            next = AsyncRequests_Head();
        }
        request = next;
    }
}

void Run_FinishFileRequests(bool deliver) {
    int handled = 0;
    for (HTTP_REQ_CONTEXT* request = AsyncRequests_Head(); request && handled < kFileRequestLimit;) {
        HTTP_REQ_CONTEXT* next = request->m_pNext;
        if (!request->m_active || !BufferAsync_IsRequest(request)) {
            request = next;
            continue;
        }
        ++handled;
        request->m_poll(request);
        Complete(request, deliver);
        // The event may have made requests of its own, or ended others.
        request = AsyncRequests_Head();
    }
}
