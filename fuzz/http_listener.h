// Shared by the fuzz targets that answer the engine's HTTP requests: a loopback listener whose
// connections are answered with the input and closed. The proxies of every scheme name a loopback port
// that nothing listens on and only the listener's own address bypasses them, so a redirect the input
// asks for never leaves the machine, nor is its host looked up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/async_requests.h"
#include "data/ds_pool.h"
#include "fuzz_support.h"
#include "platform/http.h"
#include "platform/net.h"
#include "services/async_pump.h"
#include "services/http_client.h"

namespace fuzz {

struct Listener {
    NetHandle handle = kNoNetHandle;
    NetHandle closed = kNoNetHandle; // bound, never listening: the proxies' port
    std::string url;
};

// The listener, made once per process; raise is the asynchronous events' dispatch (null: none).
inline const Listener* HttpListener(void (*raise)(int) = nullptr) {
    static Listener listener;
    static const bool ready = [raise] {
        static_cast<void>(Prepare());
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
        hooks.raise = raise ? raise : +[](int) {};
        AsyncPump_SetHooks(hooks);
        listener.url = "http://127.0.0.1:" + std::to_string(Net_LocalPort(listener.handle)) + "/fuzz";
        // A request still under way when the process ends is stopped and freed before the leak check.
        std::atexit([] {
            HTTP_Shutdown();
            AsyncRequests_FreeAll();
            DsPools_FreeAll();
        });
        return true;
    }();
    return ready ? &listener : nullptr;
}

// Takes a connection of the listener, reads its header block and answers with the bytes.
inline void AnswerConnection(const Listener& listener, const uint8_t* data, size_t size) {
    int error = 0;
    NetHandle c = Net_Accept(listener.handle, &error);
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

// Answers the request with the bytes, then runs the asynchronous stage until it is delivered (the
// worker ends when the connection does). A redirect to the listener connects again: every connection
// made while the request waits gets the same answer, so no request is left for the next input to answer.
inline void AnswerHttp(const Listener& listener, const uint8_t* data, size_t size) {
    if (Net_WaitReadable(listener.handle, 10000)) AnswerConnection(listener, data, size);
    for (int step = 0; step < 2000 && AsyncRequests_Head(); ++step) {
        Run_AsyncEvents();
        if (AsyncRequests_Head() && Net_WaitReadable(listener.handle, 5)) AnswerConnection(listener, data, size);
    }
}

} // namespace fuzz
