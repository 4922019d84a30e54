/*
 * Runs HTTP requests on a limited set of background threads and hands the outcome back to the main
 * thread. Starting a request either gives it a worker at once or leaves it in a waiting state. The
 * worker fills the request through callbacks and raises its finished flag; HTTP_ReapThreads then
 * joins it, builds the header map, marks the request done and starts waiting ones. The worker
 * table has no lock, so starting, reaping and shutting down belong on one thread. HttpBody
 * collects the received bytes and can give its block away without a copy.
 */
#include "services/http_client.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/console.h"
#include "foundation/file_write.h"
#include "foundation/memory.h"
#include "foundation/memory_room.h"
#include "platform/http.h"
#include "script/ascii_text.h"

namespace {

// The request is borrowed: deleting a worker leaves it alone, and it must outlive the thread.
struct Worker {
    std::thread thread;
    HttpRequest* request = nullptr;
    std::atomic<bool> finished{false};
};

// Entries 0 .. g_workerCount-1 are live; heap-held so their atomics never move.
Worker* g_workers[kHttpMaxWorkers] = {};
int g_workerCount = 0;
std::atomic<bool> g_stopping{false};
bool g_failThreadStarts = false;

// Runs on the worker thread during Http_Perform. Status and headers are stored before the checks,
// so a refused body still leaves them for the script.
bool OnHeaders(void* context, int status, const std::string& raw, int64_t contentLength) {
    auto* r = static_cast<HttpRequest*>(context);
    r->m_httpStatus = status;
    r->m_rawHeaders = raw;
    r->m_gotHeaders = true;
    r->m_contentLength = contentLength;
    if (contentLength > kHttpMaxBody) {
        r->m_error = "InternetReadFile: the announced body of " + std::to_string(contentLength) +
                     " bytes is over the limit of " + std::to_string(kHttpMaxBody) + " bytes\n";
        r->m_failed = true;
        return false;
    }
    // Opened only once headers have arrived, so a connection that fails earlier does not touch the
    // file.
    if (r->m_file && !r->m_file->Open(r->m_filePath, false)) {
        r->m_error = "InternetReadFile: " + r->m_filePath + " cannot be written: " + std::strerror(errno) + "\n";
        r->m_failed = true;
        return false;
    }
    // Without the memory for the hint the body still starts: it may be smaller than announced.
    if (!r->m_file) r->m_result.Reserve(static_cast<size_t>(std::clamp<int64_t>(contentLength, 0, kHttpReserveHint)));
    r->m_state = eRequest_Receiving;
    return true;
}

bool OnData(void* context, const void* bytes, size_t count) {
    auto* r = static_cast<HttpRequest*>(context);
    const int64_t received = r->m_received.load();
    // Checked again on each piece, since the announced length may be absent or too small.
    if (received + static_cast<int64_t>(count) > kHttpMaxBody) {
        r->m_error = "InternetReadFile: the body is over the limit of " + std::to_string(kHttpMaxBody) + " bytes\n";
        r->m_failed = true;
        return false;
    }
    if (r->m_file) {
        if (!r->m_file->Write(bytes, count)) {
            r->m_error = "InternetReadFile: " + r->m_filePath + " could not be written: " + std::strerror(errno) + "\n";
            r->m_failed = true;
            return false;
        }
    } else if (!r->m_result.Append(bytes, count)) {
        r->m_error = "InternetReadFile: no memory for a body of " + std::to_string(r->m_result.size() + count) +
                     " bytes\n";
        r->m_failed = true;
        return false;
    }
    // Raised only after the bytes are stored, so a progress reader does not see more than has
    // arrived. The worker is the one thread that writes it during the transfer, so a separate load
    // and store are enough.
    r->m_received = received + static_cast<int64_t>(count);
    return true;
}

bool KeepGoing(void*) { return !g_stopping.load(); }

// The thread's whole life. The call borrows pointers into the request's strings, so these must
// stay unchanged until Http_Perform returns.
void Work(Worker* worker) {
    HttpRequest* r = worker->request;
    HttpCall call;
    call.url = r->m_pName;
    call.method = r->m_method.c_str();
    call.headerText = r->m_headerText.empty() ? nullptr : r->m_headerText.c_str();
    call.body = r->m_body.data();
    call.bodyLength = r->m_body.size();
    call.hasBody = r->m_hasBody;
    call.formBody = r->m_formBody;
    call.context = r;
    call.onHeaders = OnHeaders;
    call.onData = OnData;
    call.keepGoing = KeepGoing;
    if (r->m_general)
        r->m_state = r->m_method == "POST" ? eRequest_PostOpened : eRequest_Sent;
    else
        r->m_state = eRequest_Sent;
    // A download's file is written here as the body comes, and put in place only when it came whole:
    // neither the writing nor the sync holds the game's step.
    WholeFile file;
    file.SetQuiet(true); // the request's error line says what went wrong
    if (!r->m_filePath.empty()) r->m_file = &file;
    HttpOutcome outcome = Http_Perform(call);
    // An error left by a callback names the exact cause, so the general one from the outcome does
    // not replace it.
    if (r->m_error.empty()) r->m_error = outcome.error;
    if (outcome.status > 0) r->m_httpStatus = outcome.status;
    // A download stopped by the caller (the services shutting down) keeps the old file.
    if (r->m_file && r->m_error.empty() && r->m_gotHeaders && outcome.complete) {
        r->m_fileWritten = file.Commit();
        if (!r->m_fileWritten)
            r->m_error = "InternetReadFile: " + r->m_filePath + " could not be written: " + std::strerror(errno) + "\n";
    }
    // The file is a local of this function, so the pointer must not outlast it.
    r->m_file = nullptr;
    // A failed request is delivered without the part of the body that came.
    if (r->m_failed) {
        r->m_result.clear();
        r->m_received = 0;
    }
    // Has to be the last step: from here the main thread may join this worker and read the
    // request.
    worker->finished.store(true);
}

// A request that cannot run is delivered at the next pump as a failure.
void Fail(HttpRequest* r, const std::string& error) {
    g_MainConsole->Output("%s", error.c_str());
    r->m_failed = true;
    r->m_state = eRequest_Done;
}

// False when every worker is busy.
bool StartThread(HttpRequest* r) {
    if (g_workerCount >= kHttpMaxWorkers) return false;
    std::string error;
    if (!Http_Init(&error)) {
        Fail(r, error);
        return true;
    }
    auto* worker = new Worker;
    worker->request = r;
    // Set before the thread exists, because the worker writes this state itself and a later store
    // here could undo it.
    r->m_state = eRequest_Created;
    try {
        // Throws what a refused thread start would throw, so both take the same failure path.
        if (g_failThreadStarts) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        worker->thread = std::thread(Work, worker);
    } catch (const std::system_error& e) {
        delete worker;
        Fail(r, std::string("Create Http Thread: ") + e.what() + "\n");
        return true;
    }
    // The table changes only once the thread is running, so a failed start leaves no entry to
    // undo.
    g_workers[g_workerCount++] = worker;
    return true;
}

template <typename R> R* Start(R* r, int waitingState) {
    if (!StartThread(r)) r->m_state = waitingState;
    return r;
}

// The oldest waiting request, the one nearest the tail.
HttpRequest* OldestWaiting() {
    HttpRequest* found = nullptr;
    for (HTTP_REQ_CONTEXT* at = AsyncRequests_Head(); at; at = at->m_pNext) {
        int state = at->m_state.load();
        if (!at->m_active || (state != eRequest_Waiting && state != eRequest_WaitingPost)) continue;
        // The list can hold other kinds of request, which the cast filters out. Each match
        // replaces the one before, so the walk ends with the last.
        if (auto* r = dynamic_cast<HttpRequest*>(at)) found = r;
    }
    return found;
}

void Join(Worker* worker) {
    // The thread still writes to the worker at its end, and destroying a joinable std::thread ends
    // the program, so the join comes before the delete.
    if (worker->thread.joinable()) worker->thread.join();
    delete worker;
}

} // namespace

HttpBody::~HttpBody() { MemoryManager::Free(m_bytes); }

// Makes room for n bytes and a terminator, hence n < m_capacity: with a capacity of 11,
// Reserve(10) has enough, while Reserve(11) grows the block to 12. On failure the fields stay as
// they were.
bool HttpBody::Reserve(size_t n) {
    if (n < m_capacity) return true;
    // The new room is filled as the bytes come: nothing clears it first.
    auto* block = static_cast<char*>(QV_TRY_GROW_UNCLEARED(m_bytes, n + 1));
    if (!block) return false;
    m_bytes = block;
    m_capacity = n + 1;
    m_bytes[m_size] = 0;
    return true;
}

bool HttpBody::Append(const void* bytes, size_t n) {
    // Grows by at least half so that many small pieces do not each move the block. With a capacity
    // of 1000 and 990 bytes held, adding 100 needs 1090 but reserves 1500, giving a capacity of
    // 1501.
    if (m_size + n >= m_capacity && !Reserve(std::max(m_size + n, m_capacity / 2 * 3))) return false;
    char* end = m_bytes + m_size;
    std::memcpy(end, bytes, n);
    // The text ends at the first zero byte, and the two lengths are equal only while none has
    // come. Four bytes with a zero in third place give a text length of 2 and a size of 4, and
    // later pieces are no longer scanned.
    if (m_textLength == m_size) {
        const void* zero = std::memchr(bytes, 0, n);
        const size_t text = zero ? static_cast<size_t>(static_cast<const char*>(zero) - static_cast<const char*>(bytes)) : n;
        m_ascii = m_ascii && String_IsAscii(static_cast<const char*>(bytes), text);
        m_textLength += text;
    }
    m_size += n;
    end[n] = 0;
    return true;
}

void HttpBody::clear() {
    MemoryManager::Free(m_bytes);
    m_bytes = nullptr;
    m_size = m_capacity = m_textLength = 0;
    m_ascii = true;
}

// Without a zero byte the block itself becomes the string and the body is left empty. Otherwise
// the text before the zero is copied and the body keeps its bytes. A body that received nothing
// yields an empty string.
char* HttpBody::TakeText() {
    if (m_bytes && m_textLength == m_size) {
        // The block is the text: only its bytes count as the string's size, the room stays unused.
        MemoryManager::Resize(m_bytes, m_size + 1);
        if (m_ascii) MemoryManager::SetMark(m_bytes);
        char* text = m_bytes;
        m_bytes = nullptr;
        m_size = m_capacity = m_textLength = 0;
        m_ascii = true;
        return text;
    }
    auto* text = static_cast<char*>(QV_ALLOC(m_textLength + 1, false));
    if (m_textLength) std::memcpy(text, m_bytes, m_textLength);
    text[m_textLength] = 0;
    return text;
}

// Hands over the block at the given length, which must cover the bytes received; what lies past
// them is not cleared. On null the body still owns its bytes, so the caller can copy them instead.
uint8_t* HttpBody::TakeBlock(size_t length, size_t alignment) {
    if (!m_bytes || length < m_size) return nullptr;
    if (length > m_capacity) {
        auto* block = static_cast<char*>(QV_TRY_GROW_UNCLEARED(m_bytes, length));
        if (!block) return nullptr;
        m_bytes = block;
        m_capacity = length;
    }
    // A block that moved as it grew may have lost the alignment it had.
    if (alignment > 1 && reinterpret_cast<uintptr_t>(m_bytes) % alignment != 0) return nullptr;
    if (length < m_capacity) MemoryManager::Resize(m_bytes, length); // the room past it is not counted
    auto* block = reinterpret_cast<uint8_t*>(m_bytes);
    m_bytes = nullptr;
    m_size = m_capacity = m_textLength = 0;
    m_ascii = true;
    return block;
}

HttpRequest* HTTP_Get(const char* url, AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* userData) {
    return Start(new HttpRequest(url, completion, cleanup, userData), eRequest_Waiting);
}

HttpRequest* HTTP_Post(const char* url, const char* body, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                       void* userData) {
    auto* r = new HttpRequest(url, completion, cleanup, userData);
    r->m_method = "POST";
    r->m_body = body ? body : "";
    r->m_hasBody = true;
    r->m_formBody = true;
    return Start(r, eRequest_WaitingPost);
}

HttpRequest* HTTP_GetFile(const char* url, const char* path, AsyncCompletionFn completion, AsyncCleanupFn cleanup,
                          void* userData) {
    auto* r = new HttpRequest(url, completion, cleanup, userData);
    // An empty path makes Work collect the body in memory like a plain get.
    r->m_filePath = path ? path : "";
    return Start(r, eRequest_Waiting);
}

HttpRequest* HTTP_Request(const char* url, const char* method, const char* headerText, const char* body,
                          size_t bodyLength, AsyncCompletionFn completion, AsyncCleanupFn cleanup, void* userData) {
    auto* r = new HttpRequest(url, completion, cleanup, userData);
    r->m_general = true;
    r->m_method = method ? method : "GET";
    r->m_headerText = headerText ? headerText : "";
    // A null body means none, while an empty one that is not null counts as a body. The explicit
    // length lets it contain zero bytes.
    if (body) {
        r->m_body.assign(body, bodyLength);
        r->m_hasBody = true;
    }
    return Start(r, eRequest_Waiting);
}

int HTTP_ParseHeaders(const std::string& raw) {
    auto* map = new CDS_Map();
    size_t at = 0;
    while (at < raw.size()) {
        size_t end = raw.find_first_of("\r\n", at);
        if (end == std::string::npos) end = raw.size();
        std::string line = raw.substr(at, end - at);
        // Skips one character of the line end. After a carriage return the next line starts at the
        // line feed, comes out empty and is dropped for having no colon, as is the status line.
        at = end + 1;
        // Splits at the first separator, so "X: a: b" gives the key X and the value "a: b".
        size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        VMValue key = MakeString(line.substr(0, colon).c_str());
        VMValue value = MakeString(line.substr(colon + 2).c_str());
        map->Add(&key, &value); // a repeated name keeps its first value
        FreeValue(&key);
        FreeValue(&value);
    }
    return g_DsMapPool.Insert(map);
}

void HTTP_ReapThreads() {
    int i = 0;
    while (i < g_workerCount) {
        Worker* worker = g_workers[i];
        if (!worker->finished.load()) {
            ++i;
            continue;
        }
        HttpRequest* r = worker->request;
        Join(worker);
        // The last worker fills the gap and i stays put, so the moved one is looked at next. With
        // A, B, C and A finished, the table becomes C, B and index 0 is checked again.
        g_workers[i] = g_workers[--g_workerCount];
        g_workers[g_workerCount] = nullptr;
        if (!r->m_error.empty()) g_MainConsole->Output("HttpError:%s\n", r->m_error.c_str());
        // The map pool belongs to the main thread: the worker only kept the text.
        if (r->m_gotHeaders) r->m_headerMap = g_DsMapPool.Ref(HTTP_ParseHeaders(r->m_rawHeaders));
        r->m_state = eRequest_Done;
    }
    // Ends because StartThread takes each request out of the waiting states, whether it starts or
    // fails.
    while (g_workerCount < kHttpMaxWorkers) {
        HttpRequest* waiting = OldestWaiting();
        if (!waiting) break;
        StartThread(waiting);
    }
}

// Includes workers that have finished but are not yet reaped.
int HTTP_RunningWorkers() { return g_workerCount; }

void HTTP_FailThreadStarts(bool fail) { g_failThreadStarts = fail; }

void HTTP_Shutdown() {
    // Raised before the joins so that running transfers can stop early; otherwise each join could
    // last a whole download.
    g_stopping = true;
    for (int i = 0; i < g_workerCount; ++i) {
        HttpRequest* r = g_workers[i]->request;
        Join(g_workers[i]);
        g_workers[i] = nullptr;
        r->m_state = eRequest_Done;
    }
    g_workerCount = 0;
    // Lowered only after the last join, so no old worker misses it and later requests can run.
    // Requests still waiting are not touched here.
    g_stopping = false;
}
