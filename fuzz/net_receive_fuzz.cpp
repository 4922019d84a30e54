// libFuzzer entry for what a peer sends over TCP, to either end the engine keeps.
// As a client: the engine's client connects to a loopback listener that greets and answers it as a
// server does, then sends byte streams cut into writes at points the input chooses; they go through
// reassembly and delivery of the script socket.
// As a server: a server as network_create_server opens it (bound to the loopback address here) accepts
// a caller whose writes the input gives, and reads them through the hello, the packet frames (or the
// debugger's header, for a debugger server), delivery and the caller's departure. A second caller past
// the client limit is refused; with a hello time of a millisecond, a caller that sends nothing is shut.
// Nothing may crash, read outside what came, or allocate what a length word merely announces; as a
// client, the data events must be those the README's framing gives (fuzz/net_framing_model.h).
// Input: [flags][n: one byte][n bytes] repeated. Flags bit 0 picks the server; then bit 1 makes it the
// debugger's, bit 2 sets the limit to one client and sends a second caller, bit 3 sets the hello time
// to 1 ms. As a client, the first group comes with the server's answer (the client keeps it from the
// connect); each later group (as a server, every group) is one write followed by one poll.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "net_connect.h"
#include "net_payload.h"

namespace {

// A caller of the server, closed with a reset: thousands of connections leave no ports waiting.
NetHandle Caller(uint32_t loopback, int port) {
    NetHandle h = Net_Open(NetKind::Tcp);
    if (h == kNoNetHandle) return h;
    Net_SetNoLinger(h);
    Net_SetNoDelay(h); // each write leaves at once
    if (Net_Connect(h, loopback, port) != 0) {
        Net_Close(h);
        return kNoNetHandle;
    }
    return h;
}

// One poll of the servers once bytes wait on the handle; the wait only guards against a hang, the
// poll runs either way.
void PollWhenReadable(NetHandle h) {
    if (h != kNoNetHandle) Net_WaitReadable(h, 100);
    Network_PollServers();
}

// The server's end of the first caller, none once it has gone. Its block grown past what came is a
// length word trusted.
NetHandle AcceptedEnd(const nbServer* server, size_t size) {
    if (server->m_clients.empty()) return kNoNetHandle;
    const nbSocket* end = server->m_clients.front();
    if (end->HeldBytes() > 2 * size + 32768) __builtin_trap();
    return end->m_handle;
}

void ServeCaller(uint8_t flags, const std::vector<fuzz::Bytes>& writes, size_t size) {
    static const uint32_t loopback = fuzz::Loopback();
    const bool debugger = (flags & 2) != 0, full = (flags & 4) != 0;
    const int slot = Network_AllocSlot();
    auto* server = new nbServer();
    server->m_bindAddress = loopback;
    if (slot < 0 || server->Open(0, 0, full ? 1 : 4, debugger) != 0) {
        delete server;
        if (slot >= 0) Network_Slot(slot)->used = false;
        return;
    }
    server->SetSlot(slot);
    Network_Slot(slot)->server = server;
    if (flags & 8) Network_SetHelloTimeout(1);
    const NetHandle listener = server->m_listen->m_handle;
    const int port = Net_LocalPort(listener);
    NetHandle caller = Caller(loopback, port), second = kNoNetHandle;
    PollWhenReadable(listener);
    if (full) {
        second = Caller(loopback, port);
        PollWhenReadable(listener);
    }
    for (const fuzz::Bytes& w : writes) {
        if (!w.empty() && caller != kNoNetHandle && Net_Send(caller, w.data(), w.size()) > 0)
            PollWhenReadable(AcceptedEnd(server, size));
        else
            Network_PollServers();
    }
    if (caller != kNoNetHandle) Net_Close(caller);
    PollWhenReadable(AcceptedEnd(server, size)); // the departure
    if (second != kNoNetHandle) Net_Close(second);
    Network_SetHelloTimeout(0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0; // stays within the socket's own buffer
    const uint8_t flags = data[0];
    static const fuzz::Bytes greeting(kNetGreeting, kNetGreeting + sizeof kNetGreeting);
    fuzz::Bytes answer(reinterpret_cast<const uint8_t*>(kNetAnswerWords),
                       reinterpret_cast<const uint8_t*>(kNetAnswerWords) + kNetAnswerSize);
    const bool asServer = (flags & 1) != 0;
    std::vector<fuzz::Bytes> writes;
    for (size_t at = 1; at < size;) {
        size_t n = data[at++];
        if (n > size - at) n = size - at;
        if (at == 2 && !asServer)
            answer.insert(answer.end(), data + at, data + at + n);
        else
            writes.emplace_back(data + at, data + at + n);
        at += n;
    }
    Network_SetRaise(fuzz::ReadPayload);
    if (asServer) {
        ServeCaller(flags, writes, size);
    } else {
        const size_t block = fuzz::ConnectAndReceive(greeting, answer, writes);
        // Grown past what came (the connect reads into the block with room to spare): a length word
        // was trusted.
        if (block > 2 * size + 32768) __builtin_trap();
    }
    fuzz::EndInput();
    return 0;
}
