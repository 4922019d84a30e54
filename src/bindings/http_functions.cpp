// The HTTP members of the file family: requests whose results come back as asynchronous event 62.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "bindings/service_routines.h"
#include "data/buffer.h"
#include "data/ds_map.h"
#include "data/ds_pool.h"
#include "foundation/load_save.h"
#include "foundation/memory.h"
#include "services/http_client.h"

namespace {

constexpr int kEventHttp = 62;

bool IsHttpUrl(const VMValue& v) {
    if (VMValue_Kind(v) != VALUE_STRING || !v.str) return false;
    return std::strncmp(v.str, "http://", 7) == 0 || std::strncmp(v.str, "https://", 8) == 0;
}

int Rounded(const VMValue& v) {
    double d = std::nearbyint(ValueAsReal(v));
    return d >= -2147483648.0 && d <= 2147483647.0 ? static_cast<int>(d) : -1;
}

// A text argument as it is sent: strings as they are, anything else in its printed form.
std::string AsText(const VMValue& v) {
    if (VMValue_Kind(v) == VALUE_STRING) return v.str ? v.str : "";
    return ValueToString(v);
}

// -1 for an exchange that ended in an error, even with bytes received (a body cut short or ended by
// the time-out is not the answer), and for an empty body.
int HttpStatusField(const HttpRequest* r) {
    return r->EndedInError() || r->m_result.empty() ? -1 : 0;
}

// result: a tracked text the map takes over.
int ResultMap(HttpRequest* r, char* result, int status) {
    int map = CreateDsMap({
        {"id", static_cast<double>(r->m_id), nullptr},
        {"url", 0, r->m_pName ? r->m_pName : ""},
        {"http_status", static_cast<double>(r->m_httpStatus), nullptr},
        {"response_headers", static_cast<double>(r->m_headerMap.handle), nullptr},
        {"status", static_cast<double>(status), nullptr},
    });
    DsMapAdoptString(map, "result", result);
    return map;
}

// The received bytes as text (up to a zero byte), handed over as they lie: a large body is never
// copied on the main thread.
int HttpResultToAsyncMap(HTTP_REQ_CONTEXT* request, void*, int* asyncLoad) {
    auto* r = static_cast<HttpRequest*>(request);
    int status = HttpStatusField(r);
    *asyncLoad = ResultMap(r, r->m_result.TakeText(), status);
    return kEventHttp;
}

struct FileTarget {
    std::string path;
};

// The download's file, written by the worker as the body came and put in place once it came whole. A
// request that failed on the way leaves no file: a cut or empty file must not pass for the download.
int HttpFileResultToAsyncMap(HTTP_REQ_CONTEXT* request, void* userData, int* asyncLoad) {
    auto* r = static_cast<HttpRequest*>(request);
    auto* target = static_cast<FileTarget*>(userData);
    const bool written = r->m_fileWritten && !r->EndedInError();
    *asyncLoad = ResultMap(r, QV_STRDUP(target->path.c_str()), written ? 0 : -1);
    return kEventHttp;
}

void FreeFileTarget(HTTP_REQ_CONTEXT* request) {
    delete static_cast<FileTarget*>(request->m_pUserData);
    request->m_pUserData = nullptr;
}

// The body's block becomes the buffer's data, with no copy of the body on the main thread, when the
// body goes at its start (the buffer's position is 0 when the request is made, and the game has not
// moved it since) and the buffer holds fewer bytes past the body than the body has: those are copied
// after it, and the buffer is then as copying the body in would have left it. A buffer whose data is
// held elsewhere (a sound playing it) or that the block cannot align keeps its block.
bool AdoptBody(IBuffer* buffer, HttpRequest* r) {
    const size_t n = r->m_result.size();
    const size_t oldSize = static_cast<size_t>(std::max(buffer->m_Size, 0));
    const size_t newSize = std::max(oldSize, n);
    if (n == 0 || buffer->m_Position != 0 || !buffer->m_OwnsData || buffer->m_InUse > 0 ||
        reinterpret_cast<uintptr_t>(r->m_result.data()) % static_cast<uintptr_t>(buffer->m_Alignment) != 0 ||
        newSize > static_cast<size_t>(kBufferMaxSize) || newSize - n >= n)
        return false;
    uint8_t* block = r->m_result.TakeBlock(newSize, static_cast<size_t>(buffer->m_Alignment));
    if (!block) return false;
    if (oldSize > n) std::memcpy(block + n, buffer->m_pData + n, oldSize - n);
    MemoryManager::Free(buffer->m_pRawData);
    buffer->m_pRawData = buffer->m_pData = block;
    buffer->m_RawSize = buffer->m_Size = static_cast<int>(newSize);
    buffer->m_UsedSize = static_cast<int>(std::max<size_t>(static_cast<size_t>(buffer->m_UsedSize), n));
    return true;
}

// The received bytes into a buffer at its position, which then moves past them.
int HttpBufferResultToAsyncMap(HTTP_REQ_CONTEXT* request, void* userData, int* asyncLoad) {
    auto* r = static_cast<HttpRequest*>(request);
    int handle = static_cast<int>(reinterpret_cast<intptr_t>(userData));
    IBuffer* buffer = Buffer_Get(handle);
    int position = -1;
    const double received = static_cast<double>(r->m_result.size());
    if (buffer) {
        int end = -1;
        if (AdoptBody(buffer, r))
            end = buffer->m_Position + static_cast<int>(received);
        else if (!r->m_result.empty())
            end = IBuffer::CopyData(buffer, r->m_result.data(), static_cast<int>(r->m_result.size()), 0, -1,
                                    buffer->m_Position, true, false, false);
        if (end >= 0) buffer->m_Position = end;
        position = buffer->m_Position;
    }
    *asyncLoad = CreateDsMap({
        {"id", static_cast<double>(r->m_id), nullptr},
        {"url", 0, r->m_pName ? r->m_pName : ""},
        {"result", static_cast<double>(position), nullptr},
        {"http_status", static_cast<double>(r->m_httpStatus), nullptr},
        {"response_headers", static_cast<double>(r->m_headerMap.handle), nullptr},
        {"contentLength", received, nullptr},
        {"sizeDownloaded", received, nullptr},
        {"status", static_cast<double>(r->EndedInError() || received == 0 ? -1 : 0), nullptr},
    });
    return kEventHttp;
}

// "Name: value" CR LF for every entry of the map, in its iteration order.
std::string HeaderText(int map) {
    std::string text;
    CDS_Map* headers = g_DsMapPool.Get(map);
    if (!headers) return text;
    for (VMValue* key = headers->FindFirst(); key; key = headers->FindNext(key)) {
        DsMapEntry* entry = headers->FindValue(key);
        if (!entry) break;
        text += AsText(entry->key) + ": " + AsText(entry->value) + "\r\n";
    }
    return text;
}

} // namespace

void F_HttpGet(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args) {
    result = MakeReal(-1);
    if (argc < 1 || !IsHttpUrl(args[0])) return;
    result = MakeReal(HTTP_Get(args[0].str, HttpResultToAsyncMap, nullptr, nullptr)->m_id);
}

void F_HttpPostString(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args) {
    result = MakeReal(-1);
    if (argc < 2 || !IsHttpUrl(args[0])) return;
    std::string body = AsText(args[1]);
    result = MakeReal(HTTP_Post(args[0].str, body.c_str(), HttpResultToAsyncMap, nullptr, nullptr)->m_id);
}

void F_HttpGetFile(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args) {
    result = MakeReal(-1);
    if (argc < 2 || !IsHttpUrl(args[0])) return;
    char path[1024];
    LoadSave_MapWritePath(path, sizeof path, AsText(args[1]).c_str());
    if (!*path) return;
    LoadSave_CreateParentFolders(path);
    auto* target = new FileTarget{path};
    result = MakeReal(
        HTTP_GetFile(args[0].str, LoadSave_ResolveCase(path).c_str(), HttpFileResultToAsyncMap, FreeFileTarget, target)
            ->m_id);
}

void F_HttpRequest(VMValue& result, CInstance*, CInstance*, int argc, VMValue* args) {
    result = MakeReal(-1);
    if (argc < 4 || !IsHttpUrl(args[0]) || VMValue_Kind(args[1]) != VALUE_STRING || !args[1].str) return;
    const char* url = args[0].str;
    const char* method = args[1].str;
    std::string headers = HeaderText(Rounded(args[2]));
    const VMValue& body = args[3];
    HttpRequest* r = nullptr;
    if (VMValue_Kind(body) == VALUE_STRING) {
        const char* text = body.str ? body.str : "";
        r = HTTP_Request(url, method, headers.c_str(), text, std::strlen(text), HttpResultToAsyncMap, nullptr, nullptr);
    } else if (VMValue_Kind(body) == VALUE_REAL) {
        int handle = Rounded(body);
        IBuffer* buffer = Buffer_Get(handle);
        if (buffer && buffer->m_Position > 0) {
            // The data up to its first zero byte, never past the buffer's end.
            const char* data = reinterpret_cast<const char*>(buffer->m_pData);
            size_t length = data ? strnlen(data, static_cast<size_t>(buffer->m_Size)) : 0;
            r = HTTP_Request(url, method, headers.c_str(), data ? data : "", length, HttpResultToAsyncMap, nullptr,
                             nullptr);
        } else if (buffer) {
            r = HTTP_Request(url, method, headers.c_str(), nullptr, 0, HttpBufferResultToAsyncMap, nullptr,
                             reinterpret_cast<void*>(static_cast<intptr_t>(handle)));
        } else {
            r = HTTP_Request(url, method, headers.c_str(), nullptr, 0, HttpResultToAsyncMap, nullptr, nullptr);
        }
    }
    if (r) result = MakeReal(r->m_id);
}
