// The asynchronous stage of the step: what finished outside the step re-enters the game here, on the
// main thread, as asynchronous events (other-events 60 to 75) with a data-structure map in async_load.
#pragma once

// The services delivered before the list is walked; null members have nothing to deliver. raise is
// the event dispatch, null for the room's instances (Run_RaiseAsyncEvent).
struct AsyncPumpHooks {
    void (*iapProcess)() = nullptr;
    void (*pushProcess)() = nullptr;
    void (*scriptCallbacks)() = nullptr;
    void (*raise)(int eventNumber) = nullptr;
};
void AsyncPump_SetHooks(const AsyncPumpHooks& hooks);
const AsyncPumpHooks& AsyncPump_Hooks();

// Delivers the services' events, reaps the HTTP workers, then walks the pending list: a record that is
// receiving a body raises a progress event (62), a done record is unlinked, its completion builds the
// map, its event is raised, the map is destroyed and the record deleted. Records made while the stage
// runs wait for the next step, so a handler that posts an event cannot keep the stage going.
void Run_AsyncEvents();

// The progress map of a receiving request (id, status 1, url, contentLength, sizeDownloaded) into
// *asyncLoad; answers 62.
class HTTP_REQ_CONTEXT;
int Run_ProgressMap(HTTP_REQ_CONTEXT* request, void* userData, int* asyncLoad);

// The event numbers the pump raises: 60 to 64, 67 and 69 to 75.
bool AsyncEvent_IsRaised(int eventNumber);

// The end of a run: the asynchronous buffer saves and loads on the list are carried out now, since
// no step follows to do it. deliver: their events are raised as the pump does (before the end events,
// while the room is there); else they are only carried out (the requests the game end made).
void Run_FinishFileRequests(bool deliver);
