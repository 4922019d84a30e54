// The HTTP client: GET, form POST and general requests, each a record of the pending list served by a
// worker thread of its own, at most kHttpMaxWorkers at a time; a request that finds every worker busy
// waits in the list until one ends. Once per step the reaper (run by the pump on the main thread) joins
// the workers that ended, builds each one's response-header map and marks the request done, so the
// pump delivers it through its completion.
#pragma once

#include <cstdint>
#include <string>

#include "data/async_requests.h"

class WholeFile;

constexpr int kHttpMaxWorkers = 8;
// A response body larger than this ends its request with status -1 and an "HttpError:" line. The
// announced length is only a hint: it never reserves more than kHttpReserveHint at once.
constexpr int64_t kHttpMaxBody = int64_t{512} << 20;
constexpr int64_t kHttpReserveHint = int64_t{16} << 20;

// A response body as it arrives: one tracked block, kept zero-terminated and grown by half when full (a
// large block grows where it lies), so that its text reaches the game as it lies instead of being
// copied on the main thread.
class HttpBody {
public:
    HttpBody() = default;
    ~HttpBody();
    HttpBody(const HttpBody&) = delete;
    HttpBody& operator=(const HttpBody&) = delete;

    // Room for n bytes in all. False when the memory cannot be had: nothing changes.
    bool Reserve(size_t n);
    // False when the memory cannot be had: nothing is appended.
    bool Append(const void* bytes, size_t n);
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(m_bytes); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void clear();
    // The bytes up to the first zero byte as a tracked, zero-terminated text the caller then owns: the
    // block itself when it holds no zero byte (the body is then empty), else a copy of the text.
    char* TakeText();
    // The block itself, made length bytes long (at least the body's) and starting at a multiple of
    // alignment, for the caller to own: any bytes past the body are left for the caller to fill. Null,
    // and the body kept, when that memory cannot be had or the block is not so aligned.
    uint8_t* TakeBlock(size_t length, size_t alignment = 1);

private:
    char* m_bytes = nullptr;
    size_t m_size = 0;
    size_t m_capacity = 0; // bytes of the block, the terminating zero's included
    // Bytes before the first zero byte, found as the bytes arrive (on the worker, not the main thread);
    // m_size while there is none.
    size_t m_textLength = 0;
    // Whether those bytes are all plain ASCII, found so too: the text is then handed over marked as such,
    // and the game's first read of it need not walk it for its length.
    bool m_ascii = true;
};

class HttpRequest : public HTTP_REQ_CONTEXT {
public:
    HttpRequest(const char* url, AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* userData)
        : HTTP_REQ_CONTEXT(url, completion, cleanup, userData) {
        // No HTTP status until a server answers: a request that got no answer must not read as 200.
        m_httpStatus = 0;
    }

    // What to send; fixed once the request is made.
    std::string m_method = "GET";
    std::string m_headerText;
    std::string m_body;
    bool m_hasBody = false;
    bool m_formBody = false;
    bool m_general = false;
    // A download into a file: its path (resolved), written by the worker as the body arrives and put in
    // place once the body is whole; m_result then stays empty.
    std::string m_filePath;

    // Filled by the worker; the main thread reads them once the worker has been joined.
    HttpBody m_result;
    std::string m_rawHeaders;
    bool m_gotHeaders = false;
    std::string m_error; // "<operation>: <reason>\n", empty when none
    bool m_fileWritten = false; // the file of a download is in place
    WholeFile* m_file = nullptr; // the worker's, while it runs
    // The request failed as a whole (no worker, no session, body over the limit): its result map says
    // status -1 whatever arrived.
    bool m_failed = false;

    // The exchange ended in an error (no answer, refused, cut short, timed out, over the limit): every
    // result of the request says so, whatever bytes came.
    bool EndedInError() const { return m_failed || !m_error.empty(); }
};

// Start a request, or leave it waiting for a worker. Never null; the record's id is the request id.
HttpRequest* HTTP_Get(const char* url, AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* userData);
HttpRequest* HTTP_Post(const char* url, const char* body, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                       void* userData);
// A GET whose body goes to the file at path (resolved, its folder made) as it arrives, off the main thread.
HttpRequest* HTTP_GetFile(const char* url, const char* path, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                          void* userData);
// body may be null (nothing sent); bodyLength counts its bytes.
HttpRequest* HTTP_Request(const char* url, const char* method, const char* headerText, const char* body,
                          size_t bodyLength, AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* userData);

// Per step, main thread: joins ended workers, prints "HttpError:" lines, builds header maps, marks the
// requests done and starts waiting ones.
void HTTP_ReapThreads();
// The header map of a raw header block: "Name: value" lines, the first of a repeated name kept, the
// status line left out. Answers the map's handle.
int HTTP_ParseHeaders(const std::string& rawHeaders);
int HTTP_RunningWorkers();
// Fault injection for tests: worker threads fail to start while set.
void HTTP_FailThreadStarts(bool fail);

// Ends every running exchange, joins the workers, and leaves the requests in the list for
// AsyncRequests_FreeAll.
void HTTP_Shutdown();
