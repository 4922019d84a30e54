// Shared by the network targets: the engine's client end of a connection, as network_connect makes
// it, to a loopback listener of the target's own that says what the input gives. The client reads the
// greeting, says its hello, reads the answer (and whatever came with it), then each later write
// followed by one poll, and last the listener's departure.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "net_framing_model.h"
#include "net_payload.h"
#include "platform/net.h"
#include "services/net_handshake.h"
#include "services/network.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

// The listener, opened once for the whole run; 0 when none could be opened.
inline int ListenerPort(NetHandle* listener) {
    static NetHandle handle = kNoNetHandle;
    static const int port = [] {
        uint32_t loopback = 0;
        int error = 0;
        handle = Net_Open(NetKind::Tcp);
        if (handle == kNoNetHandle || !Net_Resolve("127.0.0.1", &loopback, &error) ||
            Net_BindTo(handle, loopback, 0) != 0 || Net_Listen(handle, 16) != 0)
            return 0;
        return Net_LocalPort(handle);
    }();
    *listener = handle;
    return port;
}

// The server's side of one connection, on its own thread while the client waits in its connect: the
// greeting, and once a whole hello has come, the answer. Neither may be empty (the client would wait
// out its five seconds for bytes that never come): an empty one is sent as one zero byte.
inline NetHandle Serve(NetHandle listener, const Bytes& greeting, const Bytes& answer) {
    static const uint8_t zero = 0;
    if (!Net_WaitReadable(listener, 5000)) return kNoNetHandle;
    int error = 0;
    NetHandle h = Net_Accept(listener, &error);
    if (h == kNoNetHandle) return h;
    Net_SetNoLinger(h); // closed with a reset: thousands of connections leave no ports waiting
    Net_SetNoDelay(h);  // each write leaves at once, not after the client's delayed acknowledgement
    Net_Send(h, greeting.empty() ? &zero : greeting.data(), greeting.empty() ? 1 : greeting.size());
    if (greeting.size() != sizeof kNetGreeting || std::memcmp(greeting.data(), kNetGreeting, sizeof kNetGreeting))
        return h; // the client leaves without a hello
    uint8_t hello[kNetHelloSize];
    size_t have = 0;
    while (have < sizeof hello && Net_WaitReadable(h, 5000)) {
        long n = Net_Receive(h, hello + have, sizeof hello - have);
        if (n <= 0) return h;
        have += static_cast<size_t>(n);
    }
    Net_Send(h, answer.empty() ? &zero : answer.data(), answer.empty() ? 1 : answer.size());
    return h;
}

// One thread for the whole run serves each connection in turn (a thread per input costs more than
// the input under the sanitizers).
class ServerThread {
public:
    ServerThread() {
        std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            for (;;) {
                m_changed.wait(lock, [this] { return m_job; });
                lock.unlock();
                NetHandle h = Serve(m_listener, *m_greeting, *m_answer);
                lock.lock();
                m_result = h;
                m_job = false;
                m_changed.notify_all();
            }
        }).detach();
    }
    void Start(NetHandle listener, const Bytes& greeting, const Bytes& answer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listener = listener;
        m_greeting = &greeting;
        m_answer = &answer;
        m_job = true;
        m_changed.notify_all();
    }
    NetHandle Finish() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_job; });
        return m_result;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_job = false;
    NetHandle m_listener = kNoNetHandle, m_result = kNoNetHandle;
    const Bytes* m_greeting = nullptr;
    const Bytes* m_answer = nullptr;
};
inline ServerThread& Server() {
    static ServerThread* thread = new ServerThread(); // never destroyed: its thread runs to the end
    return *thread;
}

// Returns the size the client's receive block reached. The data events must be those the README's
// framing gives (FramingModel), each write read whole by the step after it: a finding otherwise.
inline size_t ConnectAndReceive(const Bytes& greeting, const Bytes& answer, const std::vector<Bytes>& writes) {
    NetHandle listener = kNoNetHandle;
    const int port = ListenerPort(&listener);
    if (port <= 0) return 0;
    size_t block = 0;
    NetHandle server = kNoNetHandle;
    std::vector<Bytes> got, want;
    bool whole = true; // every write went out whole
    Server().Start(listener, greeting, answer);
    {
        nbSocket client(0);
        const int rc = client.ConnectToServer("127.0.0.1", port);
        server = Server().Finish();
        if (rc == 0 && server != kNoNetHandle) {
            // What came with the answer is read by the first step, before the first write's bytes.
            Bytes first(answer.begin() + std::min<size_t>(answer.size(), kNetAnswerSize), answer.end());
            FramingModel model;
            g_payloads = &got;
            Network_SetRaise(ReadPayload);
            for (const Bytes& w : writes) {
                if (!w.empty()) {
                    const long sent = Net_Send(server, w.data(), w.size());
                    whole = whole && sent == static_cast<long>(w.size());
                    if (sent > 0) Net_WaitReadable(client.m_handle, 100);
                }
                NetworkPollScope scope;
                client.Receive(nullptr);
                block = std::max(block, client.HeldBytes());
                first.insert(first.end(), w.begin(), w.end());
                model.Step(first, &want);
                first.clear();
            }
            Net_Close(server);
            server = kNoNetHandle;
            Net_WaitReadable(client.m_handle, 100);
            NetworkPollScope scope;
            client.Receive(nullptr);
            model.Step(first, &want);
            model.End();
            g_payloads = nullptr;
        }
        block = std::max(block, client.HeldBytes());
    }
    if (server != kNoNetHandle) Net_Close(server);
    if (whole && got != want) __builtin_trap();
    return block;
}

} // namespace fuzz
