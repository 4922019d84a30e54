// libFuzzer entry for what an HTTP server answers: http_get, http_post_string or http_request to a
// loopback listener that answers the request with the input and closes, then the asynchronous stage
// until the request is delivered (the status line, the header lines and their map, the body and its
// length). The proxies of every scheme name a loopback port that nothing listens on and only the
// listener's own address bypasses them, so a redirect the input asks for never leaves the machine, nor
// is its host looked up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/ds_pool.h"
#include "fuzz_support.h"
#include "platform/http.h"
#include "platform/net.h"
#include "services/async_pump.h"
#include "services/http_client.h"

namespace {

struct Listener {
    NetHandle handle = kNoNetHandle;
    NetHandle closed = kNoNetHandle; // bound, never listening: the proxies' port
    std::string url;
};

const Listener* Ready() {
    static Listener listener;
    static const bool ready = [] {
        static_cast<void>(fuzz::Prepare());
        uint32_t loopback = 0;
        int error = 0;
        if (!Net_Resolve("127.0.0.1", &loopback, &error)) return false;
        listener.handle = Net_Open(NetKind::Tcp);
        listener.closed = Net_Open(NetKind::Tcp);
        if (listener.handle == kNoNetHandle || Net_BindTo(listener.handle, loopback, 0) != 0 ||
            Net_Listen(listener.handle, 4) != 0 || listener.closed == kNoNetHandle ||
            Net_BindTo(listener.closed, loopback, 0) != 0)
            return false;
        const std::string proxy = "http://127.0.0.1:" + std::to_string(Net_LocalPort(listener.closed));
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
            setenv(name, proxy.c_str(), 1);
        unsetenv("NO_PROXY");
        setenv("no_proxy", "127.0.0.1", 1);
        Http_SetTimeouts(2000, 2000);
        AsyncPumpHooks hooks;
        hooks.raise = [](int) {};
        AsyncPump_SetHooks(hooks);
        listener.url = "http://127.0.0.1:" + std::to_string(Net_LocalPort(listener.handle)) + "/fuzz";
        return true;
    }();
    return ready ? &listener : nullptr;
}

// Takes the request's connection, reads its header block and answers with the input.
void Answer(NetHandle listening, const uint8_t* data, size_t size) {
    if (!Net_WaitReadable(listening, 10000)) return;
    int error = 0;
    NetHandle c = Net_Accept(listening, &error);
    if (c == kNoNetHandle) return;
    std::string request;
    char chunk[1024];
    while (request.find("\r\n\r\n") == std::string::npos && Net_WaitReadable(c, 5000)) {
        long n = Net_Receive(c, chunk, sizeof chunk);
        if (n <= 0) break;
        request.append(chunk, static_cast<size_t>(n));
    }
    for (size_t sent = 0; sent < size;) {
        long n = Net_Send(c, data + sent, size - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    Net_Close(c);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Listener* listener = Ready();
    if (!listener || size > (1u << 16)) return 0;
    // The three kinds of request read their answers alike; which one asks follows the input's length.
    double id = -1;
    switch (size % 3) {
    case 0: id = fuzz::Real("http_get", {fuzz::Str(listener->url)}); break;
    case 1: id = fuzz::Real("http_post_string", {fuzz::Str(listener->url), fuzz::Str("a=1&b=2")}); break;
    default: {
        const double headers = fuzz::Real("ds_map_create", {});
        fuzz::Real("ds_map_add", {fuzz::Num(headers), fuzz::Str("Accept"), fuzz::Str("*/*")});
        id = fuzz::Real("http_request", {fuzz::Str(listener->url), fuzz::Str("PUT"), fuzz::Num(headers), fuzz::Str("body")});
        fuzz::Real("ds_map_destroy", {fuzz::Num(headers)});
        break;
    }
    }
    if (id < 0) return 0;
    Answer(listener->handle, data, size);
    // The worker ends when the connection does; a few steps deliver it.
    for (int step = 0; step < 2000 && AsyncRequests_Head(); ++step) {
        Run_AsyncEvents();
        if (AsyncRequests_Head()) Net_WaitReadable(listener->handle, 5);
    }
    DsPools_FreeAll();
    return 0;
}
