/*
 * Keeps the pending records in a singly linked list, newest first, with a running id. A record
 * links itself in its constructor, but its destructor leaves the list alone, so it must be
 * unlinked before it is deleted. Posting an event makes a record that is already done: its
 * completion hands over the handle of the stored map, and its cleanup releases the map, the buffer
 * and the user data.
 */
#include "data/async_requests.h"

#include "data/buffer.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/console.h"
#include "foundation/memory.h"

namespace {

HTTP_REQ_CONTEXT* g_head = nullptr;
int g_nextId = 0;

struct PostedEvent {
    DsRef map; // by identity: until delivery the game could destroy it by a stale handle of its own
    int eventNumber;
    int buffer; // -1: none
};

int PostCompletion(HTTP_REQ_CONTEXT*, void* userData, int* asyncLoad) {
    auto* posted = static_cast<PostedEvent*>(userData);
    if (!g_DsMapPool.Get(posted->map)) {
        // Whatever took the slot since is not this event's map.
        g_MainConsole->Output("WARNING: asynchronous event %d dropped: its map was destroyed before delivery\n",
                              posted->eventNumber);
        return 0;
    }
    *asyncLoad = posted->map.handle;
    return posted->eventNumber;
}

void PostCleanup(HTTP_REQ_CONTEXT* request) {
    auto* posted = static_cast<PostedEvent*>(request->m_pUserData);
    // The pump has destroyed the map of a delivered event already; this catches undelivered ones.
    g_DsMapPool.Destroy(posted->map);
    // Handle 0 is a valid buffer, so the test is for negative numbers.
    if (posted->buffer >= 0) Buffer_Delete(posted->buffer);
    delete posted;
    request->m_pUserData = nullptr;
}

} // namespace

HTTP_REQ_CONTEXT::HTTP_REQ_CONTEXT(const char* name, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                                   void* userData)
    : m_completion(completion), m_cleanup(cleanup), m_pUserData(userData), m_id(g_nextId++) {
    if (name) m_pName = QV_STRDUP(name);
    m_pNext = g_head;
    g_head = this;
}

HTTP_REQ_CONTEXT::~HTTP_REQ_CONTEXT() {
    MemoryManager::Free(m_pName);
    g_DsMapPool.Destroy(m_headerMap);
}

HTTP_REQ_CONTEXT* AsyncRequests_Head() { return g_head; }

int AsyncRequests_NextId() { return g_nextId; }

// Walks the addresses of the links, not the records, so removing the first record, whose link is
// g_head itself, needs no separate case.
bool AsyncRequests_Unlink(HTTP_REQ_CONTEXT* request) {
    for (HTTP_REQ_CONTEXT** link = &g_head; *link; link = &(*link)->m_pNext) {
        if (*link == request) {
            *link = request->m_pNext;
            request->m_pNext = nullptr;
            return true;
        }
    }
    return false;
}

// Does not run m_cleanup, so whatever m_pUserData holds is left to the caller.
void HTTP_RemoveRequest(HTTP_REQ_CONTEXT* request) {
    AsyncRequests_Unlink(request);
    delete request;
}

int AsyncEvent_PostWithBuffer(int map, int buffer, int eventNumber) {
    auto* record = new HTTP_REQ_CONTEXT(nullptr, PostCompletion, PostCleanup,
                                        new PostedEvent{g_DsMapPool.Ref(map), eventNumber, buffer});
    record->m_state = eRequest_Done;
    return record->m_id;
}

int AsyncEvent_Post(int map, int eventNumber) { return AsyncEvent_PostWithBuffer(map, -1, eventNumber); }

void AsyncRequests_FreeAll() {
    while (HTTP_REQ_CONTEXT* request = g_head) {
        // The head moves on before the cleanup runs, so a cleanup no longer finds this record in
        // the list. A record added by a cleanup is dropped by a later round.
        g_head = request->m_pNext;
        if (request->m_cleanup) request->m_cleanup(request);
        delete request;
    }
    g_nextId = 0;
}
