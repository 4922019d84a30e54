// The pending request list: everything the engine starts now and reports to the game later (HTTP
// requests, asynchronous dialogs, buffer saves and loads, audio-group loads, gamepad discovery, audio
// recording and queue events, leaderboard downloads) is one record here.
//
// Records are made, delivered and deleted on the main thread. Once per step the pump (async_pump.h)
// walks the list from the newest record: it calls each record's poll routine, raises a progress event
// for a record that is receiving a body, and delivers a record in the done state by calling its
// completion, which builds the event's map, then raising the event the completion names.
//
// Any subsystem may include this header to post an event: it needs only the data structures.
#pragma once

#include <atomic>
#include <cstdint>

#include "data/ds_pool.h"

// Request states. Only 3 and 7 mean something to the pump; the others say where an HTTP request is.
enum AsyncRequestState : int {
    eRequest_Created = 1,      // made, or handed to a worker
    eRequest_Receiving = 3,    // response headers read, body arriving: progress events every step
    eRequest_Sent = 5,         // request sent
    eRequest_PostOpened = 6,   // a general request with the method "POST" opened
    eRequest_Done = 7,         // the pump delivers it at its next run
    eRequest_WaitingPost = 8,  // a POST waiting for a free worker
    eRequest_Waiting = 9,      // any other HTTP request waiting for a free worker
};

class HTTP_REQ_CONTEXT;

// Builds the result map: stores its handle in *asyncLoad (or leaves -1) and answers the asynchronous
// event number to raise (below 60: none).
using AsyncCompletionFn = int (*)(HTTP_REQ_CONTEXT* request, void* userData, int* asyncLoad);
// Runs after the event, and for a record that is dropped undelivered.
using AsyncCleanupFn = void (*)(HTTP_REQ_CONTEXT* request);
// Runs every pump before the state is looked at.
using AsyncPollFn = void (*)(HTTP_REQ_CONTEXT* request);

class HTTP_REQ_CONTEXT {
public:
    // Takes the next request id and puts the record at the head of the list. The name (a URL or the
    // name of the operation) is copied; null stays null.
    HTTP_REQ_CONTEXT(const char* name, AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* userData);
    HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
    HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;
    // Frees the name and destroys the header map when there is one.
    virtual ~HTTP_REQ_CONTEXT();

    HTTP_REQ_CONTEXT* m_pNext = nullptr;
    bool m_active = true; // the pump and the waiting-request search skip inactive records
    // Workers move the state and the counts while the main thread reads them.
    std::atomic<int> m_state{eRequest_Created};
    AsyncCompletionFn m_completion;
    AsyncCleanupFn m_cleanup;
    AsyncPollFn m_poll = nullptr;
    void* m_pUserData;
    char* m_pName = nullptr; // tracked copy
    int m_id;
    int m_httpStatus = 200;
    DsRef m_headerMap; // map of the response headers, owned by the record (the game may destroy it)
    int m_flags = 0;      // 1 for dialog records
    std::atomic<int64_t> m_received{0};
    std::atomic<int64_t> m_contentLength{-1}; // announced body length, -1 unknown
};

// The newest record, or null.
HTTP_REQ_CONTEXT* AsyncRequests_Head();
// The id the next record will take: ids start at 0 and are shared by every kind of record.
int AsyncRequests_NextId();

// Unlinks a record from the list (without deleting it); false when it was not listed.
bool AsyncRequests_Unlink(HTTP_REQ_CONTEXT* request);
// Unlinks and deletes a record.
void HTTP_RemoveRequest(HTTP_REQ_CONTEXT* request);

// Turns an already built map into an event delivered at the next pump, with that map as async_load;
// the map is destroyed after the event. Answers the record's id.
int AsyncEvent_Post(int map, int eventNumber);
// The same, and the buffer is deleted after the event (audio recording).
int AsyncEvent_PostWithBuffer(int map, int buffer, int eventNumber);

// Drops every record undelivered (their cleanup routines run) and starts the ids again from 0. The
// HTTP workers must have been stopped first (HTTP_Shutdown).
void AsyncRequests_FreeAll();
