// IPv4 sockets over the POSIX calls: what the network layer needs, with poll(2) for readiness (an
// fd_set breaks on descriptors of 1024 and above) and no SIGPIPE on any send.
#pragma once

#include <cstdint>
#include <string>

using NetHandle = int;
constexpr NetHandle kNoNetHandle = -1;

enum class NetKind { Tcp, Udp };

// A new socket, or kNoNetHandle (errno kept).
NetHandle Net_Open(NetKind kind);
// Shuts both directions down and closes; answers close's result.
int Net_Close(NetHandle h);
int Net_SetNoDelay(NetHandle h);
int Net_SetNoLinger(NetHandle h);
int Net_SetNonBlocking(NetHandle h);
int Net_SetBroadcast(NetHandle h);
// Receive and send timeouts in milliseconds: 0 on success, else -1 for the first that failed.
int Net_SetReceiveTimeout(NetHandle h, int ms);
int Net_SetSendTimeout(NetHandle h, int ms);
// Binds to any local address at the port (0 picks one).
int Net_Bind(NetHandle h, int port);
// Binds to one local IPv4 address (network byte order) at the port.
int Net_BindTo(NetHandle h, uint32_t address, int port);
// The dotted local address the socket is bound to, or "".
std::string Net_LocalAddress(NetHandle h);
int Net_Listen(NetHandle h, int backlog);
// The longest queue of connections waiting to be accepted that the system grants.
int Net_LargestBacklog();
// The port the socket is bound to, or -1.
int Net_LocalPort(NetHandle h);
// A non-blocking accepted socket, or kNoNetHandle with *error set to the errno.
NetHandle Net_Accept(NetHandle listener, int* error);
// Connect to an IPv4 address (network byte order), returning when it is made or has failed: 0, or the
// errno. With give_up, the wait asks it every 50 ms and ends with ETIMEDOUT once it answers true; with
// limitMs above 0, it ends so once that time has passed.
int Net_Connect(NetHandle h, uint32_t address, int port, bool (*give_up)() = nullptr, int limitMs = 0);

long Net_Send(NetHandle h, const void* data, size_t length);
// One piece of bytes to send.
struct NetBytes {
    const void* data;
    size_t length;
};
// Sends what the socket takes of the pieces, in order, without ever waiting: the count taken, 0 when
// it has no room now, -1 when the connection failed.
long Net_SendNow(NetHandle h, const NetBytes* pieces, int count);
// Bytes the system holds that the peer has not yet acknowledged, 0 on failure (a reset connection
// still counts the bytes it had: ask Net_Failed).
size_t Net_Unsent(NetHandle h);
// True when a TCP connection is over (reset, or failed): none of its bytes will go out any more.
bool Net_Failed(NetHandle h);
// True when the socket has room to send (or has failed) within ms.
bool Net_WaitWritable(NetHandle h, int ms);
long Net_Receive(NetHandle h, void* data, size_t length);
long Net_SendTo(NetHandle h, const void* data, size_t length, uint32_t address, int port);
// One datagram; the sender's dotted address and port (host order).
long Net_ReceiveFrom(NetHandle h, void* data, size_t length, std::string* address, int* port);
// Bytes waiting to be read (the next datagram's size for UDP), 0 on failure.
size_t Net_Available(NetHandle h);
// True when the socket is readable (data, a pending connection, or the peer's end) within ms.
bool Net_WaitReadable(NetHandle h, int ms);
// True when a stream socket has nothing more to read, ever: the peer closed or reset it (or there is no
// socket). Never waits, and takes no byte.
bool Net_PeerClosed(NetHandle h);
// The peer's dotted address, or "" when unknown.
std::string Net_PeerAddress(NetHandle h);

// "localhost" and dotted texts go straight to the address; a name goes to the system's lookup
// (getaddrinfo: /etc/hosts, mDNS and whatever else the system is set to ask), on worker threads fed by
// two queues (the calling thread never runs one). A name a caller waits for (Net_Resolve) goes before
// every name only Net_ResolveNow asked for, and starts a worker at once when none is free, up to
// kNetLookUpThreadsMost. Names only Net_ResolveNow asked for share the first kNetLookUpThreads workers;
// once the oldest of them has waited kNetLookUpGrowMs the pool grows for them, up to kNetDatagramLookUps
// of their lookups at once. Workers past the first few leave once idle a while. When no worker can be
// started at all, the name fails at once with kNetTryAgain, kept as any failure. A name's answer is kept:
// an address for a minute, served on while a later lookup renews it and, when that fails, for
// kNetNameGraceMs after its minute at most; a failure for a few seconds. A name whose lookup runs is not
// asked again.
enum class NetLookup { Found, Failed, Running };
constexpr int kNetLookUpThreads = 4;
constexpr int kNetLookUpIdleMs = 5000; // a worker past the first kNetLookUpThreads leaves so idle
constexpr int kNetLookUpThreadsMost = 32;
constexpr int kNetDatagramLookUps = 24;
constexpr int kNetLookUpGrowMs = 200;
constexpr int kNetNameGraceMs = 10000;
// Names that may wait for a worker in each queue; past them a new name fails at once, as with no worker.
constexpr size_t kNetNamesWaiting = 256;
// The resolver's code for an answer that has not come in time (EAI_AGAIN).
constexpr int kNetTryAgain = -3;
// Never waits: Running, with *error kNetTryAgain, while the name's lookup goes on (this call may have
// begun it).
NetLookup Net_ResolveNow(const char* host, uint32_t* address, int* error);
// Waits for a name's lookup: as long as it takes with limitMs 0, else limitMs at most; with give_up,
// asked every 50 ms, until it answers true. False with *error the resolver's code when the host does not
// resolve, kNetTryAgain when the wait ended first (the lookup goes on, and its answer is kept).
bool Net_Resolve(const char* host, uint32_t* address, int* error, bool (*give_up)() = nullptr, int limitMs = 0);
// The same, but a name whose lookup is still the one a wait bounded by limitMs ran out on answers at once
// with kNetTryAgain: a caller that asks again and again waits once for each lookup.
bool Net_ResolveOnce(const char* host, uint32_t* address, int* error, bool (*give_up)(), int limitMs);
std::string Net_AddressText(uint32_t address);

// The WinSock code, name and text games expect for an errno; false for errors that have no line.
bool Net_ErrorText(int error, int* code, const char** name, const char** text);

// Two connected stream sockets in this process (a stand-in peer for tests and fuzzing).
bool Net_Pair(NetHandle* a, NetHandle* b);

// Tests: the next count accepts fail with this errno, leaving the connection waiting (0: none).
void Net_FailNextAccept(int error, int count = 1);
// Tests: the lookup of names (null: the system's). Every kept answer is forgotten, and the answers of
// lookups still running are not kept.
using NetLookUp = bool (*)(const char* host, uint32_t* address, int* error);
void Net_SetLookUp(NetLookUp lookUp);
// Tests: the next listen fails with this errno (0: none).
void Net_FailNextListen(int error);
// Tests: lookup threads fail to start while set, as at a process thread limit.
void Net_FailThreadStarts(bool fail);
// Tests: kept answers age by ms, as if that time had passed.
void Net_PassTime(int ms);
// Tests: waits until every lookup begun has ended and its answer is kept.
void Net_AwaitLookUps();
// Tests: how long a name only Net_ResolveNow asked for waits before the pool grows for it; 0 restores
// kNetLookUpGrowMs. The wait counts Net_PassTime's time too.
void Net_SetLookUpGrowth(int ms);
// Tests: how long a worker past the first kNetLookUpThreads waits idle before it leaves; 0 restores
// kNetLookUpIdleMs. And how many workers the pool has.
void Net_SetLookUpIdleLeave(int ms);
int Net_LookUpWorkers();
