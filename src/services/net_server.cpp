// A listening endpoint with its clients: accept, greeting, hello, packets and departures.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "foundation/console.h"
#include "foundation/timing.h"
#include "services/net_handshake.h"
#include "services/network.h"

namespace {

constexpr size_t kClientSetCapacity = 1024;
// The debugger takes one client: one that never says hello must not keep the real IDE out.
constexpr uint64_t kDebugHelloWaitUs = 3000000;

bool IsHello(const uint8_t* data, size_t size) {
    if (size < 12) return false;
    for (int i = 0; i < 3; ++i) {
        uint32_t w = 0;
        std::memcpy(&w, data + 4 * i, 4); // little-endian machine, as the wire
        if (w != kNetHelloWords[i]) return false;
    }
    return true;
}

} // namespace

nbServer::nbServer() : m_block(65536, 0) { Network_InitWinsock(); }

nbServer::~nbServer() { Close(); }

int nbServer::Open(int kind, int port, int clientLimit, bool debugger) {
    m_clientLimit = clientLimit;
    m_kind = kind;
    if (kind != 0 && kind != 1) return -1;
    auto* listen = new nbSocket(kind);
    listen->m_debugger = debugger;
    listen->Create();
    if (listen->m_handle == kNoNetHandle) {
        Network_Say("Error: Can't open main server socket");
        delete listen;
        return -1;
    }
    if (int rc = Net_BindTo(listen->m_handle, m_bindAddress, port); rc != 0) {
        Network_Say("Error: Can't bind port");
        Network_Say("cannot bind port %d", port);
        delete listen;
        return rc;
    }
    if (kind == 0) {
        // Clients that come together (a lobby sending everyone, players back after a restart) must all
        // find room in the queue: the system drops a connection it has no room for.
        if (int rc = Net_Listen(listen->m_handle, Net_LargestBacklog()); rc != 0) {
            Network_Say("Error: Can't listen to socket");
            Network_Say("cannot listen on selected port");
            delete listen;
            return rc;
        }
    }
    m_listen = listen;
    m_listen->m_port = port;
    m_clients.clear();
    return 0;
}

void nbServer::SetSlot(int slot) {
    m_slot = slot;
    if (m_listen) m_listen->m_slot = slot;
}

void nbServer::Poll() {
    if (!m_listen || m_closing) return;
    NetworkPollScope scope;
    // Polled outside the pump (the debugger's server, whose connection is the IDE's), it reads within a
    // budget of its own.
    std::optional<NetworkStepBudget> own;
    if (!NetworkStepBudget::Running() || m_listen->m_debugger) own.emplace();
    // An event of this poll may poll again (a connect waits so): that poll is nested in this one.
    const bool nested = m_polling;
    m_polling = true;
    if (m_kind == 1) {
        // A datagram read there would be delivered inside the event; the rest wait for this poll.
        if (!nested) PollUdp();
    } else {
        PollTcp();
    }
    if (!nested) m_polling = false;
    if (own) own->TakeTurns();
}

bool nbServer::RemoveClient(nbSocket* client) {
    auto it = std::find(m_clients.begin(), m_clients.end(), client);
    if (it == m_clients.end()) return false;
    m_clients.erase(it);
    --m_clientCount;
    return true;
}

void nbServer::Close() {
    delete m_listen;
    m_listen = nullptr;
    m_clients.clear();
    m_block.clear();
}

void nbServer::DropSilentClients(const std::vector<nbSocket*>& clients, const std::vector<nbSocket*>& ready) {
    const uint64_t now = Timing_Time();
    for (nbSocket* c : clients) {
        // A client with bytes waiting is read first: a late poll must not drop a hello that came.
        if (c->m_state != 1 || now - c->m_acceptedAt <= kDebugHelloWaitUs || c->m_closing) continue;
        if (std::find(ready.begin(), ready.end(), c) != ready.end()) continue;
        Network_Say("Client(%d) dropped: no hello from %s", c->m_slot, c->m_address.c_str());
        DropClient(c);
    }
}

void nbServer::PollTcp() {
    // Clients that join during this poll wait for the next one. A poll nested in an event of another
    // poll of this server takes only the clients no running poll holds: the held ones are that poll's,
    // whose bytes must not be read from under it nor their absence taken for a departure.
    std::vector<nbSocket*> clients;
    for (nbSocket* c : m_clients) {
        if (c->m_held) continue;
        c->m_held = true;
        clients.push_back(c);
    }
    // Held clients are only retired, never freed, while a poll runs.
    struct Release {
        const std::vector<nbSocket*>& clients;
        ~Release() {
            for (nbSocket* c : clients) c->m_held = false;
        }
    } release{clients};
    for (nbSocket* c : clients) c->FlushOutgoing();
    std::vector<nbSocket*> ready;
    if (Net_WaitReadable(m_listen->m_handle, 0)) ready.push_back(m_listen);
    // A client that has not said its hello in time is closed as if it had left, so silent
    // connections cannot keep every slot. (Greeted clients speak the framed protocol: a header's start
    // they hold waits for its rest however long, within the silence a connection may keep.)
    const uint64_t now = Timing_Time();
    const uint64_t helloTime = static_cast<uint64_t>(Network_HelloTimeout()) * 1000;
    std::vector<nbSocket*> silent;
    for (nbSocket* c : clients) {
        if (Net_WaitReadable(c->m_handle, 0))
            ready.push_back(c);
        else if (c->m_state == 1 && now - c->m_acceptedAt > helloTime)
            silent.push_back(c);
    }
    for (nbSocket* c : silent) {
        if (m_closing) return;
        if (c->m_closing || std::find(m_clients.begin(), m_clients.end(), c) == m_clients.end()) continue;
        ClientGone(c);
    }
    // One turn each; a client whose turn ended on its share has more once every other has had one.
    NetworkStepBudget* budget = NetworkStepBudget::Running();
    auto member = [this](nbSocket* c) { return std::find(m_clients.begin(), m_clients.end(), c) != m_clients.end(); };
    for (nbSocket* s : ready) {
        if (m_closing) return;
        if (s == m_listen) {
            AcceptWaiting();
            continue;
        }
        // Destroyed or dropped by an earlier event of this poll.
        if (s->m_closing || !member(s)) continue;
        if (budget && budget->Spent()) continue; // its bytes wait for the next step
        const bool any = s->Receive(this);
        if (s->m_closing || m_closing || !member(s)) continue;
        if (!any)
            ClientGone(s); // readable with nothing to read: it left (or was let go)
        else if (s->m_more && budget)
            budget->MoreWaiting(this, s);
    }
    // A connection silent inside a packet, or let go to keep part-packets within their bound, goes with
    // the memory it held.
    for (nbSocket* c : clients) {
        if (m_closing) return;
        if (c->m_closing || !member(c)) continue;
        if (c->LetGo()) ClientGone(c);
    }
    if (m_listen && m_listen->m_debugger && !m_closing) DropSilentClients(clients, ready);
}

void nbServer::AcceptWaiting() {
    for (size_t i = 0; i < kClientSetCapacity && !m_closing && m_listen; ++i)
        if (!Accept()) break;
}

bool nbServer::Accept() {
    int error = 0;
    NetHandle h = Net_Accept(m_listen->m_handle, &error);
    if (h == kNoNetHandle) {
        // None waiting (a poll nested in an event may have taken them), or one that left while it waited.
        if (error == EAGAIN || error == EWOULDBLOCK) return false;
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) return true;
        AcceptFailed(error);
        return false;
    }
    if (m_failedAccepts > 0) Network_Say("Network(%d): accepting again after %d failed accepts", m_slot, m_failedAccepts);
    m_failedAccepts = 0;
    auto* client = new nbSocket(h, m_kind, true);
    if (!m_onlyPeer.empty() && Net_PeerAddress(h) != m_onlyPeer) {
        Network_Say("Client Refused: %s", Net_PeerAddress(h).c_str());
        delete client;
        return true;
    }
    // One line each, so that a run of them (a flood of connections) is said once with its count.
    if (m_clientCount >= m_clientLimit) {
        client->m_address = Net_PeerAddress(h);
        if (client->Write(kNetRefusal, sizeof kNetRefusal) < static_cast<long>(sizeof kNetRefusal))
            Network_Say("Client Refused: %s; send error: the refusal did not go out", client->m_address.c_str());
        else
            Network_Say("Client Refused: %s", client->m_address.c_str());
        delete client;
        return true;
    }
    int slot = -1;
    if (m_listen->m_debugger) {
        client->m_debugger = true;
    } else {
        slot = Network_AllocSlot();
        if (slot < 0 || m_clients.size() >= kClientSetCapacity) {
            if (slot >= 0) Network_Slot(slot)->used = false;
            delete client;
            return true;
        }
        NetworkSlot* s = Network_Slot(slot);
        s->serverOwned = true;
        s->endpoint = client;
    }
    ++m_clientCount;
    m_clients.push_back(client);
    client->m_address = Net_PeerAddress(h);
    client->m_port = m_listen->m_port;
    client->m_state = 1;
    client->m_acceptedAt = Timing_Time();
    client->m_slot = slot;
    if (client->Write(kNetGreeting, sizeof kNetGreeting) < static_cast<long>(sizeof kNetGreeting)) {
        Network_Say("send error: the greeting to %s did not go out; the connection is dropped",
                    client->m_address.c_str());
        DropClient(client);
        return true;
    }
    Network_Say("Client(%d) Connected: %s", slot, client->m_address.c_str());
    return true;
}

// A failure that lasts (out of descriptors, say) is told once, not at every poll while it lasts: the
// clients wait in the queue until accepting works again.
void nbServer::AcceptFailed(int error) {
    if (m_failedAccepts++ == 0) Network_PrintSocketError(error);
}

// Out of the set, the count and the slot table, with no event. With sendOff, what the game queued for it
// goes on being sent as after network_destroy, until its peer has it all or takes none for a while.
void nbServer::DropClient(nbSocket* client, bool sendOff) {
    if (!sendOff) client->Close();
    client->m_state = 3;
    RemoveClient(client);
    if (Network_FreeSlotOfSocket(client) < 0) Network_RetireSocket(client);
}

void nbServer::ClientGone(nbSocket* client) {
    client->DropCutPacket();
    Network_Say("Client(%d) Disconnected: %s", client->m_slot, client->m_address.c_str());
    const std::string address = client->m_address;
    const int port = client->m_port;
    const bool debugger = client->m_debugger;
    const int slot = client->m_slot;
    const bool greeted = client->m_state == 2;
    // A peer that shut only its sending side reads on: it gets what the game was told went out, and the
    // stream ends on a packet's end. The debugger's replies are never queued.
    DropClient(client, !debugger);
    if (!debugger) PostNetworkConnectEvent(m_slot, slot, port, address.c_str(), false);
    else if (greeted && m_debugHooks.gone) m_debugHooks.gone();
}

void nbServer::PollUdp() {
    if (!Net_WaitReadable(m_listen->m_handle, 0)) return;
    NetworkStepBudget* budget = NetworkStepBudget::Running();
    if (budget && budget->Spent()) return; // the datagrams wait for the next step
    if (ReadDatagrams() && budget) budget->MoreWaiting(this, m_listen);
}

bool nbServer::ReadDatagrams() {
    NetworkStepBudget* budget = NetworkStepBudget::Running();
    const int packets = budget ? budget->TurnPackets() : kNetPacketsPerStep;
    const size_t bytes = budget ? budget->TurnBytes() : kNetBytesPerStep;
    int taken = 0;
    size_t read = 0;
    bool shareSpent = false;
    std::string address;
    int port = 0;
    while (!m_closing && m_listen) {
        // A datagram is read whole or not at all: one that would pass the turn's bytes waits for the next.
        const size_t next = Net_Available(m_listen->m_handle);
        if (taken >= packets || read + next > bytes) {
            shareSpent = true;
            break;
        }
        long n = Net_ReceiveFrom(m_listen->m_handle, m_block.data(), m_block.size(), &address, &port);
        if (n < 0) break;
        ++taken;
        read += static_cast<size_t>(n);
        // An empty datagram carries nothing to deliver; it is consumed so the ones behind it arrive.
        if (n == 0) continue;
        m_listen->m_address = address;
        m_listen->m_port = port;
        HandlePacket(m_listen, m_block.data(), static_cast<size_t>(n));
    }
    if (budget) budget->Spend(taken, read);
    // Nothing taken: the next datagram is larger than what the step has left, and waits for the next.
    return shareSpent && taken > 0 && !m_closing;
}

void nbServer::HandlePacket(nbSocket* client, const uint8_t* data, size_t size) {
    if (client->m_state == 1) {
        if (IsHello(data, size)) {
            // Behind anything the game already queued for this client.
            const NetBytes answer{kNetAnswerWords, kNetAnswerSize};
            client->Send(&answer, 1, false);
            client->m_state = 2;
            client->m_framed = true;
            if (!client->m_debugger)
                PostNetworkConnectEvent(m_slot, client->m_slot, client->m_port, client->m_address.c_str(), true);
            else if (m_debugHooks.hello)
                m_debugHooks.hello();
            return;
        }
        Network_Say("ERROR: login failed");
        // The client is still being read: it is marked closed here and freed after the poll.
        DropClient(client);
        return;
    }
    if (client->m_debugger) {
        if (m_debugHooks.packet) m_debugHooks.packet(client, data, size);
        return;
    }
    client->DeliverPacket(data, size);
}
