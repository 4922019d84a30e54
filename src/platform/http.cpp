#include "platform/http.h"

#include "platform/lazy_library.h"

#include <curl/curl.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

const char* const kHttpUserAgent = "Quillvane HTTP";

namespace {

constexpr long kMaxRedirects = 10;

// The platform client's defaults: a server that accepts and never answers cannot hold a worker for the
// rest of the game.
constexpr long kDefaultConnectTimeoutMs = 60000;
constexpr long kDefaultReceiveTimeoutMs = 30000;
std::atomic<long> g_connectTimeoutMs{kDefaultConnectTimeoutMs};
std::atomic<long> g_receiveTimeoutMs{kDefaultReceiveTimeoutMs};

// One cookie store for the whole run, shared by every exchange (each runs on its own worker thread).
CURLSH* g_share = nullptr;
std::mutex g_shareLocks[CURL_LOCK_DATA_LAST];

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { g_shareLocks[data].lock(); }
void UnlockShare(CURL*, curl_lock_data data, void*) { g_shareLocks[data].unlock(); }

// libcurl is opened on the first exchange, not at start-up (see lazy_library.h).
struct CurlApi {
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_url) url;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_url_strerror) url_strerror;
    decltype(&curl_free) free;
    decltype(&curl_share_init) share_init;
    decltype(&curl_share_setopt) share_setopt;
} g_curl;

const LazyExport kCurlExports[] = {
    LazyFunction("curl_global_init", g_curl.global_init),     LazyFunction("curl_easy_strerror", g_curl.easy_strerror),
    LazyFunction("curl_easy_init", g_curl.easy_init),         LazyFunction("curl_easy_setopt", g_curl.easy_setopt),
    LazyFunction("curl_easy_perform", g_curl.easy_perform),   LazyFunction("curl_easy_getinfo", g_curl.easy_getinfo),
    LazyFunction("curl_easy_cleanup", g_curl.easy_cleanup),   LazyFunction("curl_slist_append", g_curl.slist_append),
    LazyFunction("curl_slist_free_all", g_curl.slist_free_all), LazyFunction("curl_url", g_curl.url),
    LazyFunction("curl_url_set", g_curl.url_set),             LazyFunction("curl_url_get", g_curl.url_get),
    LazyFunction("curl_url_cleanup", g_curl.url_cleanup),     LazyFunction("curl_url_strerror", g_curl.url_strerror),
    LazyFunction("curl_free", g_curl.free),
    LazyFunction("curl_share_init", g_curl.share_init),       LazyFunction("curl_share_setopt", g_curl.share_setopt),
};
LazyLibrary g_curlLibrary{"libcurl.so.4", "HTTP", kCurlExports};

struct Exchange {
    const HttpCall* call = nullptr;
    CURL* handle = nullptr;
    std::string block; // the response header block being read
    bool gotHeaders = false;
    bool stoppedByCaller = false;
    // The receive time-out counts the silence since the last byte either way (or since the connection
    // was made): a slow body that keeps coming is never cut, whatever its average speed.
    std::chrono::steady_clock::time_point lastByte = std::chrono::steady_clock::now();
    curl_off_t down = 0, up = 0;
    long receiveMs = 0;
    // A connection is being made (its name looked up, its socket connected, TLS agreed): the connect
    // time-out rules, not the receive one. Told by the library's callbacks, at every connection of the
    // exchange; without them (an older library) only the first connection is known.
    bool connecting = true;
    bool toldConnects = false;
    bool silent = false; // ended by the receive time-out
};

void Heard(Exchange* ex) { ex->lastByte = std::chrono::steady_clock::now(); }

std::string ErrorText(const char* operation, const char* reason) {
    return std::string(operation) + ": " + reason + "\n";
}

bool StartsWithNoCase(const std::string& line, const char* prefix) {
    size_t n = std::strlen(prefix);
    if (line.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// The value of the block's one Content-Length line; -1 when absent, repeated or not a number, and the
// largest value when it overflows (the caller caps it).
int64_t ContentLength(const std::string& block) {
    int64_t length = -1;
    int found = 0;
    size_t at = 0;
    while (at < block.size()) {
        size_t end = block.find('\n', at);
        if (end == std::string::npos) end = block.size();
        std::string line = block.substr(at, end - at);
        at = end + 1;
        if (!StartsWithNoCase(line, "content-length:")) continue;
        const char* p = line.c_str() + 15;
        while (*p == ' ' || *p == '\t') ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
        errno = 0;
        long long v = std::strtoll(p, nullptr, 10);
        length = errno == ERANGE ? INT64_MAX : v;
        ++found;
    }
    return found == 1 ? length : -1;
}

bool HasLocation(const std::string& block) {
    size_t at = 0;
    while (at < block.size()) {
        size_t end = block.find('\n', at);
        if (end == std::string::npos) end = block.size();
        if (StartsWithNoCase(block.substr(at, end - at), "location:")) return true;
        at = end + 1;
    }
    return false;
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    Heard(ex);
    size_t n = size * count;
    std::string line(data, n);
    if (line.compare(0, 5, "HTTP/") == 0) ex->block.clear(); // a new response: an interim or redirect one ended
    if (line != "\r\n" && line != "\n") {
        ex->block += line;
        return n;
    }
    long status = 0;
    g_curl.easy_getinfo(ex->handle, CURLINFO_RESPONSE_CODE, &status);
    // Interim answers and redirects being followed are not the response the caller waits for.
    bool final = status >= 200 && !(status >= 300 && status < 400 && HasLocation(ex->block));
    if (final && !ex->gotHeaders) {
        ex->gotHeaders = true;
        if (ex->call->onHeaders &&
            !ex->call->onHeaders(ex->call->context, static_cast<int>(status), ex->block, ContentLength(ex->block))) {
            ex->stoppedByCaller = true;
            return 0;
        }
    }
    return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    Heard(ex);
    size_t n = size * count;
    if (ex->call->onData && !ex->call->onData(ex->call->context, data, n)) {
        ex->stoppedByCaller = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

// A name lookup or a socket for a new connection begins; the connection is made (or one kept is reused)
// once the request may go.
int OnResolverStart(void*, void*, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    ex->connecting = true;
    Heard(ex);
    return 0;
}

int OnSocket(void* user, curl_socket_t, curlsocktype) {
    auto* ex = static_cast<Exchange*>(user);
    ex->connecting = true;
    Heard(ex);
    return CURL_SOCKOPT_OK;
}

int OnConnected(void* user, char*, char*, int, int) {
    auto* ex = static_cast<Exchange*>(user);
    ex->connecting = false;
    Heard(ex);
    return CURL_PREREQFUNC_OK;
}

// Called about once a second while nothing moves, more often while bytes do.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* ex = static_cast<Exchange*>(user);
    if (ex->call->keepGoing && !ex->call->keepGoing(ex->call->context)) {
        ex->stoppedByCaller = true;
        return 1;
    }
    // Until a connection is made (again, after a redirect) the connect time-out rules.
    bool connecting = ex->connecting;
    if (!ex->toldConnects) {
        curl_off_t connected = 0;
        g_curl.easy_getinfo(ex->handle, CURLINFO_CONNECT_TIME_T, &connected);
        connecting = connected == 0;
    }
    if (down != ex->down || up != ex->up || connecting) {
        ex->down = down;
        ex->up = up;
        Heard(ex);
    }
    if (std::chrono::steady_clock::now() - ex->lastByte > std::chrono::milliseconds(ex->receiveMs)) {
        ex->silent = true;
        return 1;
    }
    return 0;
}

// Bytes a request line cannot carry as they are: controls, space, non-ASCII and the unsafe marks.
bool Unsafe(unsigned char ch) {
    return ch <= 0x20 || ch >= 0x7F || std::strchr("\"<>\\^`{|}", ch) != nullptr;
}

// Leading and trailing white space goes; past the host, every unsafe byte is percent-encoded (an
// existing escape is kept as it is). The scheme and host are left to the URL parser.
std::string Canonical(std::string_view url) {
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.front()))) url.remove_prefix(1);
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.remove_suffix(1);
    size_t scheme = url.find("://");
    size_t pathAt = scheme == std::string_view::npos ? 0 : url.find_first_of("/?#", scheme + 3);
    if (pathAt == std::string_view::npos) pathAt = url.size();
    std::string out(url.substr(0, pathAt));
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char ch : url.substr(pathAt)) {
        if (Unsafe(ch)) {
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

} // namespace

std::string Http_OutgoingUrl(const char* url, std::string* error) {
    if (!Http_Init(error)) return "";
    CURLU* u = g_curl.url();
    std::string out;
    CURLUcode rc = g_curl.url_set(u, CURLUPART_URL, Canonical(url ? url : "").c_str(), 0);
    if (rc != CURLUE_OK) {
        *error = ErrorText("InternetCanonicalizeUrl", g_curl.url_strerror(rc));
    } else {
        char* scheme = nullptr;
        char* port = nullptr;
        g_curl.url_get(u, CURLUPART_SCHEME, &scheme, 0);
        g_curl.url_get(u, CURLUPART_PORT, &port, 0);
        if (scheme && port && std::strcmp(scheme, "http") == 0 && std::strcmp(port, "443") == 0)
            g_curl.url_set(u, CURLUPART_SCHEME, "https", 0);
        char* full = nullptr;
        if (g_curl.url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) out = full;
        g_curl.free(full);
        g_curl.free(scheme);
        g_curl.free(port);
    }
    g_curl.url_cleanup(u);
    return out;
}

namespace {

bool HeaderGiven(const char* text, const char* name) {
    if (!text) return false;
    std::string all(text);
    size_t at = 0;
    while (at < all.size()) {
        size_t end = all.find_first_of("\r\n", at);
        if (end == std::string::npos) end = all.size();
        if (StartsWithNoCase(all.substr(at, end - at), name)) return true;
        at = end + 1;
    }
    return false;
}

curl_slist* HeaderList(const HttpCall& call) {
    curl_slist* list = nullptr;
    if (call.headerText) {
        std::string all(call.headerText);
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find_first_of("\r\n", at);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(at, end - at);
            if (!line.empty()) list = g_curl.slist_append(list, line.c_str());
            at = end + 1;
        }
    }
    if (call.formBody && !HeaderGiven(call.headerText, "content-type:"))
        list = g_curl.slist_append(list, "Content-Type: application/x-www-form-urlencoded");
    // A body sent without a type of its own goes without the library's form type.
    if (call.hasBody && !call.formBody && !HeaderGiven(call.headerText, "content-type:"))
        list = g_curl.slist_append(list, "Content-Type:");
    // No waiting for "100 Continue" before a large body: not every server answers it.
    list = g_curl.slist_append(list, "Expect:");
    return list;
}

const char* Operation(CURLcode code, bool gotHeaders) {
    if (gotHeaders) return "InternetReadFile";
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return "InternetConnect";
    default:
        return "HttpSendRequest";
    }
}

// A peer that closes while we write raises SIGPIPE, which would end the process: the exchange's thread
// holds it back, and one that arrived meanwhile is taken off before the thread's mask is restored.
class SigPipeHeld {
public:
    SigPipeHeld() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~SigPipeHeld() {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE)) {
            timespec none{};
            sigtimedwait(&m_pipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    SigPipeHeld(const SigPipeHeld&) = delete;
    SigPipeHeld& operator=(const SigPipeHeld&) = delete;

private:
    sigset_t m_pipe, m_old;
};

} // namespace

bool Http_Init(std::string* error) {
    std::string why;
    if (!LazyLibrary_Load(g_curlLibrary, &why)) {
        if (error) *error = ErrorText("InternetOpen", why.c_str());
        return false;
    }
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] {
        result = g_curl.global_init(CURL_GLOBAL_DEFAULT);
        if (result != CURLE_OK) return;
        g_share = g_curl.share_init();
        if (!g_share) return;
        g_curl.share_setopt(g_share, CURLSHOPT_LOCKFUNC, LockShare);
        g_curl.share_setopt(g_share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
        g_curl.share_setopt(g_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    });
    if (result != CURLE_OK && error) *error = ErrorText("InternetOpen", g_curl.easy_strerror(result));
    return result == CURLE_OK;
}

HttpOutcome Http_Perform(const HttpCall& call) {
    SigPipeHeld held;
    HttpOutcome outcome;
    if (!Http_Init(&outcome.error)) return outcome;
    std::string url = Http_OutgoingUrl(call.url, &outcome.error);
    if (url.empty()) return outcome;
    CURL* h = g_curl.easy_init();
    if (!h) {
        outcome.error = ErrorText("InternetOpen", "the HTTP library could not start");
        return outcome;
    }
    Exchange ex;
    ex.call = &call;
    ex.handle = h;
    curl_slist* headers = HeaderList(call);
    g_curl.easy_setopt(h, CURLOPT_URL, url.c_str());
    g_curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    g_curl.easy_setopt(h, CURLOPT_USERAGENT, kHttpUserAgent);
    // Over HTTP/2 every header name arrives in lower case, and scripts look headers up by their case.
    g_curl.easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    g_curl.easy_setopt(h, CURLOPT_COOKIEFILE, ""); // the cookie engine on, nothing read from disk
    if (g_share) g_curl.easy_setopt(h, CURLOPT_SHARE, g_share);
    g_curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, g_connectTimeoutMs.load());
    // No byte for the receive time-out ends the exchange, whether waiting for the answer or its body
    // (OnProgress; the library's own speed limit averages, and would cut a body that keeps coming).
    ex.receiveMs = g_receiveTimeoutMs.load();
    g_curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    g_curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    g_curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    g_curl.easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    g_curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    g_curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    g_curl.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    g_curl.easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    g_curl.easy_setopt(h, CURLOPT_HEADERDATA, &ex);
    g_curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    g_curl.easy_setopt(h, CURLOPT_WRITEDATA, &ex);
    g_curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    g_curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    g_curl.easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    // The library keeps the first connection's connect time through a redirect: the connections it makes
    // are told apart by these.
    ex.toldConnects = g_curl.easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, OnResolverStart) == CURLE_OK &&
                      g_curl.easy_setopt(h, CURLOPT_RESOLVER_START_DATA, &ex) == CURLE_OK &&
                      g_curl.easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, OnSocket) == CURLE_OK &&
                      g_curl.easy_setopt(h, CURLOPT_SOCKOPTDATA, &ex) == CURLE_OK &&
                      g_curl.easy_setopt(h, CURLOPT_PREREQFUNCTION, OnConnected) == CURLE_OK &&
                      g_curl.easy_setopt(h, CURLOPT_PREREQDATA, &ex) == CURLE_OK;
    const char* method = call.method ? call.method : "GET";
    if (call.hasBody) {
        g_curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.bodyLength));
        g_curl.easy_setopt(h, CURLOPT_POSTFIELDS, call.body ? call.body : "");
    }
    if (std::strcmp(method, "HEAD") == 0)
        g_curl.easy_setopt(h, CURLOPT_NOBODY, 1L);
    else if (std::strcmp(method, call.hasBody ? "POST" : "GET") != 0)
        g_curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);

    CURLcode rc = g_curl.easy_perform(h);
    long status = 0;
    g_curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    outcome.status = static_cast<int>(status);
    outcome.gotHeaders = ex.gotHeaders;
    if (ex.silent) rc = CURLE_OPERATION_TIMEDOUT;
    outcome.complete = rc == CURLE_OK;
    if (rc != CURLE_OK && !ex.stoppedByCaller) outcome.error = ErrorText(Operation(rc, ex.gotHeaders), g_curl.easy_strerror(rc));
    g_curl.slist_free_all(headers);
    g_curl.easy_cleanup(h);
    return outcome;
}

void Http_SetTimeouts(long connectMs, long receiveMs) {
    g_connectTimeoutMs = connectMs > 0 ? connectMs : kDefaultConnectTimeoutMs;
    g_receiveTimeoutMs = receiveMs > 0 ? receiveMs : kDefaultReceiveTimeoutMs;
}
