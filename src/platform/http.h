// One HTTP or HTTPS exchange run to its end on the calling thread (libcurl underneath, opened on the
// first exchange).
//
// Only http and https are spoken, redirects included; certificates are always verified; a proxy is
// taken from the environment (http_proxy, https_proxy, no_proxy); an http URL that names port 443 goes
// out as https. Callbacks run on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HttpCall {
    const char* url = nullptr;
    const char* method = "GET"; // any token; "HEAD" expects no body
    const char* headerText = nullptr; // extra "Name: value" lines separated by CR LF, or null
    const void* body = nullptr;       // sent when hasBody
    size_t bodyLength = 0;
    bool hasBody = false;
    bool formBody = false; // the body is a form: "Content-Type: application/x-www-form-urlencoded"
    void* context = nullptr;
    // The final response's status and raw header block (status line first, CR LF line ends), with the
    // announced body length (-1 when none or unreadable). Answering false ends the exchange.
    bool (*onHeaders)(void* context, int status, const std::string& rawHeaders, int64_t contentLength) = nullptr;
    // Body bytes as they arrive; answering false ends the exchange.
    bool (*onData)(void* context, const void* bytes, size_t count) = nullptr;
    // Asked while waiting; answering false ends the exchange.
    bool (*keepGoing)(void* context) = nullptr;
};

struct HttpOutcome {
    std::string error; // empty on success, else "<operation>: <reason>\n"
    int status = 0;    // the last status code received, 0 when none
    bool gotHeaders = false;
    bool complete = false; // the exchange ran to its end (not cut, failed or stopped by the caller)
};

// Sets the library up; call once on the main thread before any exchange. False (with the error text)
// when it cannot be.
bool Http_Init(std::string* error);
HttpOutcome Http_Perform(const HttpCall& call);

// The URL as it goes out: white space at either end dropped, unsafe bytes past the host percent-encoded,
// and http on port 443 turned into https. Empty, with the reason, when it cannot be read.
std::string Http_OutgoingUrl(const char* url, std::string* error);

// The connect and receive time-outs of later exchanges; 0 restores the defaults (60 s and 30 s). The
// receive time-out ends an exchange once no byte has come (nor gone) for that long; it is looked at
// about once a second.
void Http_SetTimeouts(long connectMs, long receiveMs);

// The user agent every exchange sends.
extern const char* const kHttpUserAgent;
