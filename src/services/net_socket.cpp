// One endpoint: connection with the handshake, framed and unframed sends, reassembly and delivery.
#include <algorithm>
#include <cstring>

#include "data/buffer.h"
#include "foundation/console.h"
#include "foundation/memory.h"
#include "foundation/memory_room.h"
#include "foundation/process.h"
#include "foundation/timing.h"
#include "services/net_handshake.h"
#include "services/network.h"

namespace {

uint32_t Word(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutWord(uint8_t* p, uint32_t w) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(w >> (8 * i));
}

void PutFrameHeader(uint8_t* header, size_t length) {
    PutWord(header, kNetFrameMagic);
    PutWord(header + 4, kNetFrameHeader);
    PutWord(header + 8, static_cast<uint32_t>(length));
}

std::vector<uint8_t> Framed(const void* data, size_t length) {
    std::vector<uint8_t> packet(kNetFrameHeader + length);
    PutFrameHeader(packet.data(), length);
    if (length) std::memcpy(packet.data() + kNetFrameHeader, data, length);
    return packet;
}

int SendOutcome(long sent, size_t length) {
    if (sent < 0) return -2;
    return static_cast<size_t>(sent) < length ? -3 : 0;
}

// The 16 bytes a client says after the greeting: the three checked words and four spare zeros.
void HelloBytes(uint8_t (&hello)[kNetHelloSize]) {
    std::memset(hello, 0, sizeof hello);
    for (int i = 0; i < 3; ++i) PutWord(hello + 4 * i, kNetHelloWords[i]);
}

bool WordsEqual(const uint8_t* p, const uint32_t (&words)[3]) {
    return Word(p) == words[0] && Word(p + 4) == words[1] && Word(p + 8) == words[2];
}

// The headers a stream may carry: the size word's range (beyond it the bytes are unframed data, so a
// size no real packet has is never waited for or allocated) and what it adds to make the whole size.
struct HeaderKind {
    uint32_t magic, header;
    uint64_t least, most, added;
};
constexpr HeaderKind kHeaderKinds[] = {
    {kNetFrameMagic, kNetFrameHeader, 0, kNetMaxPacket - kNetFrameHeader, kNetFrameHeader},
    {kNetDebugMagic, kNetDebugHeader, kNetDebugMinPacket, kNetMaxPacket, 0},
};

// Whether a little-endian word of which the low `known` bytes came can still lie in [least, most].
bool SizeMayFit(const uint8_t* p, size_t known, uint64_t least, uint64_t most) {
    uint64_t low = 0;
    for (size_t i = 0; i < known; ++i) low |= static_cast<uint64_t>(p[i]) << (8 * i);
    const uint64_t step = uint64_t(1) << (8 * known);
    uint64_t smallest = low; // the smallest word at or above least with these low bytes
    if (smallest < least) smallest += (least - low + step - 1) / step * step;
    return smallest <= most && smallest <= 0xFFFFFFFFu;
}

int g_headerHoldMs = kNetHeaderHoldMs;
int g_silenceMs = kNetSilenceMs;
size_t g_outgoingLimit = kNetMaxOutgoing;
// The receive block a connection keeps once a large packet it held has gone.
constexpr size_t kKeptBlock = 65536;

// The parts of packets being assembled: their bound, what they hold, and the connections that hold
// some (main thread only: the debugger's connection, read on its own thread at times, is not counted).
size_t g_partBound = kNetPartPacketBytes;
size_t g_partTotal = 0;
std::vector<nbSocket*> g_partHolders;

} // namespace

int64_t Network_HeaderSize(const uint8_t* p, size_t n) {
    bool prefix = false;
    for (const HeaderKind& kind : kHeaderKinds) {
        uint8_t fixed[8];
        PutWord(fixed, kind.magic);
        PutWord(fixed + 4, kind.header);
        if (std::memcmp(p, fixed, std::min<size_t>(n, sizeof fixed)) != 0) continue;
        if (n > sizeof fixed && !SizeMayFit(p + 8, std::min<size_t>(n - 8, 4), kind.least, kind.most)) continue;
        if (n < kNetFrameHeader) {
            prefix = true;
            continue;
        }
        return static_cast<int64_t>(Word(p + 8) + kind.added);
    }
    return prefix ? 0 : -1;
}

void Network_SetHeaderHold(int ms) { g_headerHoldMs = ms > 0 ? ms : kNetHeaderHoldMs; }

void Network_SetSilenceTime(int ms) { g_silenceMs = ms > 0 ? ms : kNetSilenceMs; }

void Network_SetPartPacketBound(size_t bytes) { g_partBound = bytes > 0 ? bytes : kNetPartPacketBytes; }

size_t Network_PartPacketBytes() { return g_partTotal; }

void Network_SetOutgoingLimit(size_t bytes) { g_outgoingLimit = bytes > 0 ? bytes : kNetMaxOutgoing; }

nbSocket::nbSocket(int kind) : m_kind(kind) {}

nbSocket::nbSocket(NetHandle handle, int kind, bool withBlock) : m_handle(handle), m_kind(kind) {
    if (withBlock) AllocReceiveBlock(4096);
}

nbSocket::~nbSocket() {
    Close();
    if (m_broadcast != kNoNetHandle) Net_Close(m_broadcast);
}

void nbSocket::AllocReceiveBlock(size_t size) { m_block.assign(size, 0); }

bool nbSocket::CreateHandle() {
    m_handle = Net_Open(m_kind == 1 ? NetKind::Udp : NetKind::Tcp);
    return m_handle != kNoNetHandle;
}

int nbSocket::Close() {
    DropOutgoing();
    DropPartPacket();
    m_framed = false;
    m_letGo = false;
    if (m_datagramCount > 0)
        Network_Say("Network(%d): %zu datagrams that waited for their names' lookups were not sent", m_slot,
                    m_datagramCount);
    m_datagrams.clear();
    m_datagramCount = 0;
    m_datagramsRefused = false;
    if (m_handle == kNoNetHandle) return -1;
    int rc = Net_Close(m_handle);
    m_handle = kNoNetHandle;
    return rc;
}

int nbSocket::Create() {
    if (m_kind != 0 && m_kind != 1) return -1;
    if (!CreateHandle()) {
        Network_Say("Error: Can't create socket");
        return -1;
    }
    if (m_kind == 0) {
        if (int rc = Net_SetNoDelay(m_handle)) return rc;
        if (int rc = Net_SetNoLinger(m_handle)) return rc;
    }
    // Datagram listeners are read with non-blocking calls, so both kinds may be non-blocking.
    if (Net_SetNonBlocking(m_handle) != 0) Network_Say("Error: Can't put sopcket into ASYNC mode");
    return m_kind == 0 ? ApplyTimeouts() : 0;
}

int nbSocket::SetTimeouts(int receiveMs, int sendMs) {
    m_receiveTimeout = receiveMs;
    m_sendTimeout = sendMs;
    m_timeoutsSet = true;
    // Before a connection they are kept for it.
    return m_handle == kNoNetHandle ? 0 : ApplyTimeouts();
}

int nbSocket::ApplyTimeouts() {
    if (int rc = Net_SetReceiveTimeout(m_handle, m_receiveTimeout)) return rc;
    return Net_SetSendTimeout(m_handle, m_sendTimeout);
}

int nbSocket::Connect(const char* host, int port) {
    // A quit request ends the wait for a name or an address that does not answer, and so does the write
    // time the game set, as a system connect with a send time-out would: one bound for both.
    const int bound = m_timeoutsSet && m_sendTimeout > 0 ? m_sendTimeout : 0;
    const uint64_t start = Timing_Time();
    uint32_t address = 0;
    int error = 0;
    if (!Net_Resolve(host, &address, &error, &Entry_QuitRequested, bound)) return error;
    const int64_t spentMs = static_cast<int64_t>((Timing_Time() - start) / 1000);
    const int left = bound > 0 ? static_cast<int>(std::max<int64_t>(1, bound - spentMs)) : 0;
    m_address = Net_AddressText(address);
    m_port = port;
    Close();
    m_handle = Net_Open(NetKind::Tcp);
    if (m_handle == kNoNetHandle) return -1;
    Net_SetNoDelay(m_handle);
    int rc = Net_Connect(m_handle, address, port, &Entry_QuitRequested, left);
    if (rc != 0) {
        Close();
        return -1;
    }
    // Sends queue what the socket does not take and reads take what has come: the frame loop never
    // waits on this socket.
    Net_SetNonBlocking(m_handle);
    if (m_timeoutsSet) ApplyTimeouts();
    m_pending.clear();
    m_expected = 0;
    m_have = 0;
    m_holding = false;
    return 0;
}

int nbSocket::ConnectToServer(const char* host, int port) {
    // The wait polls this process's servers, whose events may destroy this endpoint: it is then only
    // retired, and freed after this call.
    NetworkPollScope scope;
    if (int rc = Connect(host, port)) return rc;
    if (m_block.size() < 4096) AllocReceiveBlock(4096);
    // Either message may come in pieces: each wait reads on until the whole of it has come (or what
    // came cannot be it).
    size_t got = WaitForMessage(reinterpret_cast<const uint8_t*>(kNetGreeting), sizeof kNetGreeting, 5000);
    if (got == sizeof kNetGreeting && std::memcmp(m_block.data(), kNetGreeting, sizeof kNetGreeting) == 0) {
        uint8_t hello[kNetHelloSize];
        HelloBytes(hello);
        const NetBytes piece{hello, sizeof hello};
        Send(&piece, 1, false);
        uint8_t answer[kNetAnswerSize];
        for (int i = 0; i < 3; ++i) PutWord(answer + 4 * i, kNetAnswerWords[i]);
        got = WaitForMessage(answer, sizeof answer, 5000);
        if (m_closing) return -1;
        if (got >= kNetAnswerSize && WordsEqual(m_block.data(), kNetAnswerWords)) {
            // A server may send packets as soon as it answers: keep what came with the answer.
            m_pending.assign(m_block.begin() + kNetAnswerSize, m_block.begin() + static_cast<long>(got));
            Network_Say("Socket Connected.");
            m_framed = true;
            return 0;
        }
    }
    Close();
    return -1;
}

size_t nbSocket::WaitForData(int ms) { return WaitForMessage(nullptr, 1, ms); }

size_t nbSocket::WaitForMessage(const uint8_t* message, size_t size, int ms) {
    const uint64_t start = Timing_Time();
    size_t got = 0;
    for (;;) {
        FlushOutgoing();
        got += ReadAvailable(got);
        if (got >= size || (message && std::memcmp(m_block.data(), message, got) != 0)) break;
        // The server has gone (a full one drops a new client so): nothing more can come.
        if (Net_PeerClosed(m_handle)) break;
        Network_PollServers();
        if (m_closing) return 0; // destroyed by an event of that poll
        // A quit request ends the wait: a silent peer must not hold the run past the quit's bound.
        if (Timing_Time() - start > static_cast<uint64_t>(ms) * 1000 || Entry_QuitRequested()) break;
        Net_WaitReadable(m_handle, 1);
    }
    return got;
}

size_t nbSocket::ReadAvailable(size_t at) {
    if (m_block.empty() || m_handle == kNoNetHandle) return 0;
    size_t total = 0;
    for (size_t waiting; (waiting = Net_Available(m_handle)) > 0;) {
        if (at + total + waiting > m_block.size()) m_block.resize(at + total + waiting + 16384);
        long n = Net_Receive(m_handle, m_block.data() + at + total, m_block.size() - at - total);
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    return total;
}

long nbSocket::Write(const void* data, size_t length) {
    if (m_handle == kNoNetHandle) return -1;
    return Net_Send(m_handle, data, length);
}

long nbSocket::SendRaw(const void* data, size_t length) {
    if (m_kind != 0) return Write(data, length);
    const NetBytes piece{data, length};
    return Send(&piece, 1, true);
}

long nbSocket::SendPacket(const void* data, size_t length) {
    if (length > kNetMaxPayload) {
        Network_Say("Network(%d): a packet of %zu bytes is past the largest a peer takes (%zu bytes); not sent", m_slot,
                    length, kNetMaxPayload);
        return -1;
    }
    if (Network_DebugDump()) Network_HexDump("WRI : ", static_cast<const uint8_t*>(data), length);
    if (m_kind != 0) {
        std::vector<uint8_t> packet = Framed(data, length);
        return Write(packet.data(), packet.size());
    }
    uint8_t header[kNetFrameHeader];
    PutFrameHeader(header, length);
    const NetBytes pieces[2] = {{header, sizeof header}, {data, length}};
    return Send(pieces, 2, true);
}

long nbSocket::Send(const NetBytes* pieces, int count, bool bounded) {
    size_t whole = 0;
    for (int i = 0; i < count; ++i) whole += pieces[i].length;
    if (m_handle == kNoNetHandle || !FlushOutgoing()) return -1;
    if (bounded && m_outgoingBytes + whole > g_outgoingLimit) {
        Refuse(whole);
        return -1;
    }
    size_t taken = 0;
    if (m_outgoingBytes == 0) {
        const long n = Net_SendNow(m_handle, pieces, count);
        if (n < 0) return -1;
        taken = static_cast<size_t>(n);
    }
    // The rest waits, in pieces of about 64 KiB, so that many small sends cost few allocations.
    constexpr size_t kPiece = 65536;
    for (int i = 0; i < count; ++i) {
        const auto* p = static_cast<const uint8_t*>(pieces[i].data);
        size_t length = pieces[i].length;
        const size_t skip = std::min(taken, length);
        taken -= skip;
        p += skip;
        length -= skip;
        if (length == 0) continue;
        if (m_outgoing.empty() || m_outgoing.back().size() + length > kPiece) m_outgoing.emplace_back();
        m_outgoing.back().insert(m_outgoing.back().end(), p, p + length);
        m_outgoingBytes += length;
    }
    return static_cast<long>(whole);
}

bool nbSocket::FlushOutgoing() {
    if (m_outgoingBytes == 0) return true;
    if (m_handle == kNoNetHandle) {
        DropOutgoing();
        return false;
    }
    while (m_outgoingBytes > 0) {
        NetBytes pieces[64];
        int count = 0;
        size_t skip = m_outgoingFront;
        for (auto it = m_outgoing.begin(); it != m_outgoing.end() && count < 64; ++it, skip = 0)
            pieces[count++] = {it->data() + skip, it->size() - skip};
        long n = Net_SendNow(m_handle, pieces, count);
        if (n < 0) {
            DropOutgoing();
            return false;
        }
        if (n == 0) return true;
        m_outgoingBytes -= static_cast<size_t>(n);
        while (n > 0) {
            const size_t left = m_outgoing.front().size() - m_outgoingFront;
            if (static_cast<size_t>(n) < left) {
                m_outgoingFront += static_cast<size_t>(n);
                break;
            }
            n -= static_cast<long>(left);
            m_outgoing.pop_front();
            m_outgoingFront = 0;
        }
    }
    if (m_refused > 0)
        Network_Say("Network(%d): what waited for %s has gone; %d sends were refused meanwhile", m_slot,
                    m_address.c_str(), m_refused);
    m_refused = 0;
    return true;
}

// Once a stall: later refusals of the same stall are counted and told when it ends.
void nbSocket::Refuse(size_t size) {
    if (size > g_outgoingLimit) {
        Network_Say("Network(%d): a send of %zu bytes is past the most a connection keeps waiting (%zu bytes); refused",
                    m_slot, size, g_outgoingLimit);
        return;
    }
    if (m_refused++ > 0) return;
    Network_Say("Network(%d): %s takes no more for now and %zu bytes wait for it; a send of %zu bytes is refused, as "
                "is every send that would pass %zu bytes waiting",
                m_slot, m_address.c_str(), m_outgoingBytes, size, g_outgoingLimit);
}

void nbSocket::DropOutgoing() {
    m_outgoing.clear();
    m_outgoingFront = 0;
    m_outgoingBytes = 0;
    m_refused = 0;
}

int nbSocket::SendPacketTo(const char* host, int port, const void* data, size_t length) {
    if (length + kNetFrameHeader > kNetMaxDatagram) {
        Network_Say("Network(%d): a datagram of %zu bytes is past the most UDP carries with the frame (%zu bytes); "
                    "not sent",
                    m_slot, length, kNetMaxDatagram - kNetFrameHeader);
        return -1;
    }
    std::vector<uint8_t> packet = Framed(data, length);
    return SendTo(host, port, packet.data(), packet.size());
}

int nbSocket::SendTo(const char* host, int port, const void* data, size_t length) {
    if (!host) host = "";
    uint32_t address = 0;
    int error = 0;
    const NetLookup lookup = Net_ResolveNow(host, &address, &error);
    // Datagrams still waiting for this name go first (its lookup may have ended since the last pump).
    if (lookup != NetLookup::Running)
        if (const auto waiting = m_datagrams.find(host); waiting != m_datagrams.end())
            SendWaiting(waiting, lookup == NetLookup::Found, address);
    if (lookup == NetLookup::Failed) return error;
    if (m_handle == kNoNetHandle) return -2;
    if (lookup == NetLookup::Found)
        return SendOutcome(Net_SendTo(m_handle, data, length, address, port), length);
    // The step goes on; the datagram goes once the address has come.
    if (m_datagramCount >= kNetDatagramsWaiting) {
        if (!m_datagramsRefused)
            Network_Say("Network(%d): %zu datagrams wait for the lookup of %s; more are refused until it ends", m_slot,
                        m_datagramCount, host);
        m_datagramsRefused = true;
        return kNetTryAgain;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_datagrams[host].push_back({port, std::vector<uint8_t>(bytes, bytes + length)});
    ++m_datagramCount;
    return 0;
}

nbSocket::DatagramsByName::iterator nbSocket::SendWaiting(DatagramsByName::iterator name, bool found,
                                                          uint32_t address) {
    const std::deque<WaitingDatagram>& datagrams = name->second;
    if (!found) {
        Network_Say("Network(%d): %s did not resolve; %zu datagrams to it were not sent", m_slot,
                    name->first.c_str(), datagrams.size());
    } else {
        int failed = 0;
        for (const WaitingDatagram& d : datagrams)
            if (SendOutcome(Net_SendTo(m_handle, d.bytes.data(), d.bytes.size(), address, d.port),
                            d.bytes.size()) != 0)
                ++failed;
        if (failed)
            Network_Say("Network(%d): %d datagrams to %s, sent once its address came, failed", m_slot, failed,
                        name->first.c_str());
    }
    m_datagramCount -= datagrams.size();
    if (m_datagramCount == 0) m_datagramsRefused = false;
    return m_datagrams.erase(name);
}

void nbSocket::SendWaitingDatagrams() {
    // Each name is asked once: its datagrams go, in the order sent, once its lookup has ended.
    for (auto name = m_datagrams.begin(); name != m_datagrams.end();) {
        uint32_t address = 0;
        int error = 0;
        const NetLookup lookup = Net_ResolveNow(name->first.c_str(), &address, &error);
        name = lookup == NetLookup::Running ? std::next(name)
                                            : SendWaiting(name, lookup == NetLookup::Found, address);
    }
}

int nbSocket::SendBroadcast(int port, const void* data, size_t length) {
    if (m_broadcast == kNoNetHandle) {
        m_broadcast = Net_Open(NetKind::Udp);
        if (m_broadcast == kNoNetHandle) return -1;
        Net_SetBroadcast(m_broadcast);
    }
    uint32_t address = 0;
    int error = 0;
    if (!Net_Resolve(Network_BroadcastAddress().c_str(), &address, &error)) return -2;
    return SendOutcome(Net_SendTo(m_broadcast, data, length, address, port), length);
}

size_t nbSocket::Waiting() { return m_pending.size() + Net_Available(m_handle); }

long nbSocket::ReadSome(void* data, size_t length) {
    if (!m_pending.empty()) {
        size_t n = std::min(length, m_pending.size());
        std::memcpy(data, m_pending.data(), n);
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(n));
        m_turnBytes -= std::min(m_turnBytes, n);
        return static_cast<long>(n);
    }
    const long n = Net_Receive(m_handle, data, length);
    if (n > 0) m_turnBytes -= std::min(m_turnBytes, static_cast<size_t>(n));
    return n;
}

// Reads what is missing of a packet's first 12 bytes. TCP may cut a stream anywhere: bytes that may
// still begin a header are held for the next read, and count as unframed data once they cannot.
bool nbSocket::ReadHeader() {
    if (Waiting() == 0) return false;
    if (m_block.size() < kNetFrameHeader) m_block.resize(kNetFrameHeader);
    long n = ReadSome(m_block.data() + m_have, std::min(kNetFrameHeader - m_have, m_turnBytes));
    if (n <= 0) return false;
    m_have += static_cast<size_t>(n);
    // The block grows as the bytes come, not to what the header merely announces.
    m_expected = Network_HeaderSize(m_block.data(), m_have);
    // The hold, and the silence a connection may keep inside a packet, count from the last byte that came.
    m_holding = m_expected == 0;
    m_lastByte = Timing_Time();
    CountPart();
    return true;
}

// A raw peer's held bytes of a header go on as unframed data once no more can come (the peer closed) or
// once the connection has been silent for the hold time: its message may begin like a header and end
// there. A framed peer's are the start of a packet, whatever the wait.
void nbSocket::ReleaseHeldHeader(nbServer* server) {
    if (!m_holding || m_closing || m_framed || m_turnPackets <= 0) return;
    const uint64_t silent = Timing_Time() - m_lastByte;
    if (silent > static_cast<uint64_t>(g_headerHoldMs) * 1000) {
        Network_Say("Network(%d): %d bytes from %s began a packet header, then the connection was silent for %d ms; "
                    "handed on as data",
                    m_slot, static_cast<int>(m_have), m_address.c_str(), static_cast<int>(silent / 1000));
    } else {
        // Readable with nothing to read: the peer has gone (asked in this order, so that bytes coming
        // between the two calls are never taken for a departure).
        const bool closed = m_handle == kNoNetHandle ||
                            (m_pending.empty() && Net_WaitReadable(m_handle, 0) && Net_Available(m_handle) == 0);
        if (!closed) return;
    }
    HandOn(server, m_have);
}

void nbSocket::HandOn(nbServer* server, size_t size) {
    // Done with before the event runs: what the event does to this socket (a new connection, say) is
    // not undone after it.
    m_expected = 0;
    m_have = 0;
    m_holding = false;
    --m_turnPackets;
    CountPart();
    if (server)
        server->HandlePacket(this, m_block.data(), size);
    else
        DeliverPacket(m_block.data(), size);
}

// A client's hello may come in pieces: its bytes are collected until the whole hello is there, or
// judged at once when one of them already differs. What follows it is read as packets.
bool nbSocket::ReadHello(nbServer* server) {
    if (Waiting() == 0) return false;
    long n = ReadSome(m_block.data() + m_have, std::min(kNetHelloSize - m_have, m_turnBytes));
    if (n <= 0) return false;
    m_have += static_cast<size_t>(n);
    uint8_t hello[kNetHelloSize];
    HelloBytes(hello);
    const bool partial = m_have < static_cast<size_t>(kNetHelloSize) &&
                         std::memcmp(m_block.data(), hello, std::min(m_have, sizeof kNetHelloWords)) == 0;
    if (!partial) HandOn(server, m_have);
    return true;
}

bool nbSocket::Receive(nbServer* server) {
    m_more = false;
    if (m_block.empty() || m_handle == kNoNetHandle || m_letGo || m_closing) return false;
    // A block grown for a large packet or a long run of unframed bytes is given back once it holds none.
    if (m_expected == 0 && m_have == 0 && m_block.size() > kKeptBlock) std::vector<uint8_t>(kKeptBlock).swap(m_block);
    // A peer streaming small packets, or one large one, cannot hold the step: its turn ends on its share,
    // and the rest waits in the socket.
    NetworkStepBudget* budget = NetworkStepBudget::Running();
    const int packets = budget ? budget->TurnPackets() : kNetPacketsPerStep;
    const size_t bytes = budget ? budget->TurnBytes() : kNetBytesPerStep;
    m_turnPackets = packets;
    m_turnBytes = bytes;
    bool any = false;
    while (!m_closing && !m_letGo && m_turnPackets > 0 && m_turnBytes > 0) {
        if (server && m_state == 1) {
            if (!ReadHello(server)) break;
            any = true;
            if (m_state != 2) break; // more of the hello to come, or the login failed
            continue;
        }
        if (m_expected == 0) {
            if (!ReadHeader()) break;
            any = true;
            if (m_expected == 0) continue; // the start of a header: the rest now, or at a later poll
        }
        const bool known = m_expected > 0;
        if (known && PayloadOwnBlock()) {
            if (m_have < static_cast<size_t>(m_expected)) {
                if (!ReadPayload()) break;
                any = true;
            }
            if (m_have >= static_cast<size_t>(m_expected)) HandOnPayload();
            continue;
        }
        const bool complete = known && m_have >= static_cast<size_t>(m_expected);
        if (!complete) {
            size_t want = std::min(m_block.size() - m_have, m_turnBytes);
            if (known) want = std::min(want, static_cast<size_t>(m_expected) - m_have);
            if (Waiting() == 0) break;
            long n = ReadSome(m_block.data() + m_have, want);
            if (n <= 0) break;
            m_have += static_cast<size_t>(n);
            if (known) m_lastByte = Timing_Time();
            any = true;
        }
        if (known && m_have >= static_cast<size_t>(m_expected)) {
            HandOn(server, m_have);
        } else if (m_have >= m_block.size()) {
            if (known) {
                const size_t grown = std::min(m_block.size() * 2, static_cast<size_t>(m_expected));
                if (!MakeRoom(grown - m_block.size())) break;
                m_block.resize(grown);
                CountPart();
            } else if (m_block.size() >= kNetMaxPacket) {
                HandOn(server, m_have);
            } else {
                m_block.resize(m_block.size() * 2);
            }
        }
    }
    const bool inHello = server && m_state == 1;
    if (!m_closing && !m_letGo && !inHello && m_expected < 0 && m_have > 0 && m_turnPackets > 0) HandOn(server, m_have);
    if (!m_letGo) ReleaseHeldHeader(server);
    m_more = !m_closing && !m_letGo && (m_turnPackets <= 0 || m_turnBytes == 0);
    if (budget) budget->Spend(packets - m_turnPackets, bytes - m_turnBytes);
    return any;
}

// The game's packets, never the debugger's (its hook takes them whole, header included).
bool nbSocket::PayloadOwnBlock() const {
    return !m_debugger && m_expected >= static_cast<int64_t>(kNetFrameHeader) && m_have >= kNetFrameHeader &&
           Word(m_block.data()) == kNetFrameMagic;
}

bool nbSocket::ReadPayload() {
    const size_t length = static_cast<size_t>(m_expected) - kNetFrameHeader;
    const size_t at = m_have - kNetFrameHeader;
    const size_t waiting = Waiting();
    if (waiting == 0) return false;
    const size_t want = std::min({length - at, waiting, m_turnBytes});
    if (want == 0) return false;
    if (at + want > m_payloadRoom) {
        // The block takes the bytes that came, never what the header merely announces: its room for the
        // rest is address space that holds no memory until the bytes come, and they come into it where
        // it lies, with no copy as it grows. Without that room it grows by half. Each growth first finds
        // room within the bound of all part-packets.
        if (!m_payload) {
            if (!MakeRoom(at + want)) return false;
            m_payload = static_cast<uint8_t*>(MemoryManager::TryAllocWithRoom(at + want, length, __FILE__, __LINE__));
            if (!m_payload) return false; // the bytes wait; the silence time lets the connection go if it lasts
            m_payloadRoom = at + want;
        } else if (!MakeRoom(at + want - m_payloadRoom)) {
            return false;
        } else if (MemoryManager::Resize(m_payload, at + want)) {
            m_payloadRoom = at + want;
        } else {
            const size_t room = std::min(length, std::max(at + want, m_payloadRoom + m_payloadRoom / 2));
            if (!MakeRoom(room - m_payloadRoom)) return false;
            auto* block = static_cast<uint8_t*>(QV_TRY_GROW_UNCLEARED(m_payload, room));
            if (!block) return false;
            m_payload = block;
            m_payloadRoom = room;
        }
        CountPart();
    }
    const long n = ReadSome(m_payload + at, want);
    if (n <= 0) return false;
    m_have += static_cast<size_t>(n);
    m_lastByte = Timing_Time();
    return true;
}

void nbSocket::HandOnPayload() {
    const size_t length = static_cast<size_t>(m_expected) - kNetFrameHeader;
    uint8_t* block = m_payload;
    m_payload = nullptr;
    m_payloadRoom = 0;
    // Done with before the event runs, as in HandOn.
    m_expected = 0;
    m_have = 0;
    m_holding = false;
    --m_turnPackets;
    CountPart();
    if (Network_DebugDump()) {
        std::vector<uint8_t> whole(m_block.begin(), m_block.begin() + kNetFrameHeader);
        if (length) whole.insert(whole.end(), block, block + length);
        Network_HexDump("RCV : ", whole.data(), whole.size());
    }
    // An empty payload still arrives: a one-byte buffer with the size 0.
    if (!block) {
        block = static_cast<uint8_t*>(QV_TRY_ALLOC(1, true));
        if (!block) return;
    } else {
        MemoryManager::Resize(block, length); // the room left over is not counted
    }
    const int buffer = Buffer_CreateFromData(block, static_cast<int>(std::max<size_t>(length, 1)), true);
    PostNetworkDataEvent(m_slot, buffer, static_cast<int>(length));
    Buffer_Delete(buffer);
}

void nbSocket::DropPartPacket() {
    MemoryManager::Free(m_payload);
    m_payload = nullptr;
    m_payloadRoom = 0;
    m_expected = 0;
    m_have = 0;
    m_holding = false;
    if (m_block.size() > kKeptBlock) std::vector<uint8_t>(kKeptBlock).swap(m_block);
    CountPart();
}

void nbSocket::CountPart() {
    // A frame's payload is in its own block; any other packet is assembled in the receive block, of which
    // what it grew by counts (the block every connection keeps does not).
    size_t held = 0;
    if (m_expected > 0 && !m_debugger)
        held = m_payloadRoom + (PayloadOwnBlock() ? 0 : m_block.size() - std::min(m_block.size(), kKeptBlock));
    if (held == m_partCounted) return;
    g_partTotal = g_partTotal - m_partCounted + held;
    if (m_partCounted == 0)
        g_partHolders.push_back(this);
    else if (held == 0)
        g_partHolders.erase(std::find(g_partHolders.begin(), g_partHolders.end(), this));
    m_partCounted = held;
}

bool nbSocket::MakeRoom(size_t more) {
    if (m_debugger) return true; // the IDE's connection, not the game's
    while (g_partTotal + more > g_partBound) {
        nbSocket* largest = nullptr;
        for (nbSocket* s : g_partHolders)
            if (s != this && (!largest || s->m_partCounted > largest->m_partCounted)) largest = s;
        const size_t total = g_partTotal + more;
        if (!largest || largest->m_partCounted <= m_partCounted + more) {
            LetGoForRoom(total);
            return false;
        }
        largest->LetGoForRoom(total);
    }
    return true;
}

void nbSocket::LetGoForRoom(size_t total) {
    Network_Say("Network(%d): part-packets would hold %zu bytes, past the %zu bytes all connections may hold; %s, "
                "which holds the most (%zu of a packet's %lld bytes), is let go",
                m_slot, total, g_partBound, m_address.c_str(), m_have, static_cast<long long>(m_expected));
    DropPartPacket();
    m_letGo = true;
}

bool nbSocket::LetGo() {
    if (m_letGo) return true;
    if (m_closing) return false;
    const bool midBody = m_expected > 0 && m_have < static_cast<size_t>(m_expected);
    const bool midHeader = m_holding && m_framed;
    if (!midBody && !midHeader) return false;
    const uint64_t silent = Timing_Time() - m_lastByte;
    // Bytes that came but wait unread (the step's share was spent) are no silence.
    if (silent <= static_cast<uint64_t>(g_silenceMs) * 1000 || Waiting() > 0) return false;
    if (midBody)
        Network_Say("Network(%d): %s sent %zu of a packet's %lld bytes, then nothing for %d ms; let go", m_slot,
                    m_address.c_str(), m_have, static_cast<long long>(m_expected), static_cast<int>(silent / 1000));
    else
        Network_Say("Network(%d): %s sent %zu bytes of a packet header, then nothing for %d ms; let go", m_slot,
                    m_address.c_str(), m_have, static_cast<int>(silent / 1000));
    DropPartPacket();
    m_letGo = true;
    return true;
}

bool nbSocket::PeerEnded() {
    if (m_handle == kNoNetHandle) return true;
    // Readable with nothing to read: the peer closed or reset the connection.
    return m_pending.empty() && Net_WaitReadable(m_handle, 0) && Net_PeerClosed(m_handle);
}

void nbSocket::DropCutPacket() {
    if (m_expected > 0 && m_have < static_cast<size_t>(m_expected))
        Network_Say("Network(%d): the connection with %s ended %zu bytes into a packet of %lld bytes; the part is "
                    "dropped",
                    m_slot, m_address.c_str(), m_have, static_cast<long long>(m_expected));
    else if (m_holding)
        Network_Say("Network(%d): the connection with %s ended %zu bytes into a packet header; they are dropped",
                    m_slot, m_address.c_str(), m_have);
    DropPartPacket();
}

void nbSocket::MoveConnectionTo(nbSocket& to) {
    to.m_handle = m_handle;
    to.m_kind = m_kind;
    to.m_slot = m_slot;
    to.m_address = m_address;
    to.m_port = m_port;
    to.m_outgoing.swap(m_outgoing);
    to.m_outgoingFront = m_outgoingFront;
    to.m_outgoingBytes = m_outgoingBytes;
    to.m_refused = m_refused;
    m_handle = kNoNetHandle;
    DropOutgoing();
}

void nbSocket::DeliverPacket(const uint8_t* data, size_t size) {
    if (Network_DebugDump()) Network_HexDump("RCV : ", data, size);
    if (m_delivery.size() < size) m_delivery.resize(size);
    if (size) std::memcpy(m_delivery.data(), data, size);
    const uint8_t* payload = m_delivery.data();
    size_t length = size;
    if (size >= kNetFrameHeader && Word(payload) == kNetFrameMagic && Word(payload + 4) == kNetFrameHeader) {
        // Never more than came, whatever the header says.
        length = std::min<size_t>(Word(payload + 8), size - kNetFrameHeader);
        payload += kNetFrameHeader;
    }
    // An empty payload still arrives: a one-byte buffer with the size 0.
    int buffer = CreateBuffer(static_cast<int>(std::max<size_t>(length, 1)), eBuffer_Fixed, 1);
    IBuffer* b = Buffer_Get(buffer);
    if (!b) return;
    if (length) std::memcpy(b->m_pData, payload, length);
    PostNetworkDataEvent(m_slot, buffer, static_cast<int>(length));
    Buffer_Delete(buffer);
}
