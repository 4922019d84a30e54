#include "services/services.h"

#include "data/async_requests.h"
#include "graphics/image_download.h"
#include "runtime/frame.h"
#include "services/async_pump.h"
#include "services/buffer_async.h"
#include "services/debugger.h"
#include "services/http_client.h"
#include "services/network.h"
#include "services/overlay.h"
#include "services/profiler.h"
#include "services/steam.h"

namespace {

// What a picture request carries between its start and its cleanup.
struct PictureRequest {
    ImageDownloadDone done;
    ImageDownloadFree release;
    void* record;
};

int PictureArrived(HTTP_REQ_CONTEXT* request, void* userData, int* asyncLoad) {
    auto* r = static_cast<HttpRequest*>(request);
    auto* p = static_cast<PictureRequest*>(userData);
    // A request that failed as a whole hands on no bytes, whatever part of a body it read.
    bool whole = !r->m_failed;
    ImageDownload d{r->m_pName ? r->m_pName : "", r->m_httpStatus, whole ? r->m_result.data() : nullptr,
                    whole ? static_cast<int64_t>(r->m_result.size()) : 0};
    return p->done(d, p->record, asyncLoad);
}

void PictureCleanup(HTTP_REQ_CONTEXT* request) {
    auto* p = static_cast<PictureRequest*>(request->m_pUserData);
    if (!p) return;
    if (p->release) p->release(p->record);
    delete p;
    request->m_pUserData = nullptr;
}

} // namespace

bool Services_StartImageDownload(const char* url, ImageDownloadDone done, ImageDownloadFree release,
                                 void* record) {
    HTTP_Get(url, PictureArrived, PictureCleanup, new PictureRequest{done, release, record});
    return true;
}

void Services_Shutdown() {
    // Before the pending list is dropped: queued leaderboard downloads are freed with it.
    Steam_Shutdown();
    Network_Shutdown();
    HTTP_Shutdown();
    AsyncRequests_FreeAll();
    BufferAsync_Reset();
}
