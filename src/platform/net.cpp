#include "platform/net.h"

#include "foundation/console.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

static_assert(kNetTryAgain == EAI_AGAIN);

namespace {

int g_failNextAccept = 0;
int g_failAccepts = 0;

// The system's lookup of an IPv4 address by name.
bool SystemLookUp(const char* host, uint32_t* address, int* error) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || !found) {
        *error = rc != 0 ? rc : EAI_NONAME;
        if (found) freeaddrinfo(found);
        return false;
    }
    *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

using Clock = std::chrono::steady_clock;
constexpr auto kAddressKept = std::chrono::seconds(60);
constexpr auto kAddressGrace = std::chrono::milliseconds(kNetNameGraceMs);
constexpr auto kFailureKept = std::chrono::seconds(5);
constexpr size_t kNamesKept = 256;

std::atomic<bool> g_failThreadStarts{false};
std::atomic<int64_t> g_passedMs{0};

// The clock of kept answers (tests move it on).
Clock::time_point Now() { return Clock::now() + std::chrono::milliseconds(g_passedMs.load()); }

// What is known of one name.
struct Name {
    bool running = false; // a lookup is under way (queued or on a worker)
    bool queued = false;  // ... and waits for a worker
    bool waited = false;  // a caller waits for it: it goes before names only datagrams wait for
    bool gaveUp = false;  // a bounded wait for this lookup ran out
    Clock::time_point queuedAt;
    bool found = false; // an address came once
    uint32_t address = 0;
    Clock::time_point foundAt; // when it last came
    bool failed = false;       // the last lookup failed
    int error = 0;
    Clock::time_point failedAt;
};

// Lookups run on worker threads fed by two queues, and the game's thread never runs one. Names a caller
// waits for (a connect, network_resolve) go first and start a worker at once when none is free; names
// only datagrams wait for share the first few workers, and the pool grows for them, up to their share,
// once the oldest has waited the grow time (a burst a quick resolver answers costs no thread a name; a
// slow or silent one holds no name for long). Workers past the first few leave once idle a while.
struct Names {
    std::mutex lock;
    std::condition_variable answered;
    std::condition_variable work;
    std::condition_variable settled; // a worker is done with a lookup, or left
    std::unordered_map<std::string, Name> byName;
    std::deque<std::string> waitedQueue; // names a caller waits for
    std::deque<std::string> queue;       // names only datagrams wait for
    unsigned generation = 0;             // workers and lookups of an earlier generation keep no answer
    NetLookUp lookUp = SystemLookUp;
    int workers = 0; // of this generation
    int idle = 0;
    int forDatagrams = 0; // lookups on workers taken from the datagram queue
    int owed = 0;         // workers to start, each by the one started before it
    int growMs = kNetLookUpGrowMs;
    std::chrono::milliseconds idleLeaves{kNetLookUpIdleMs}; // a worker past the first few leaves so idle
    bool toldNoThread = false;
};

// Never destroyed: a worker may still answer as the process ends.
Names& TheNames() {
    static Names* names = new Names;
    return *names;
}

// Keeps a lookup's answer (lock held). A failure leaves the address that came before it in place: it
// is served on for the grace after its life, as the name's servers may be away only for a while.
void Keep(Name& name, bool found, uint32_t address, int error) {
    name.running = name.queued = name.waited = name.gaveUp = false;
    const Clock::time_point now = Now();
    if (found) {
        name.found = true;
        name.address = address;
        name.foundAt = now;
        name.failed = false;
    } else {
        name.failed = true;
        name.error = error;
        name.failedAt = now;
    }
}

bool AddressLives(const Name& n, Clock::time_point now) { return n.found && now - n.foundAt < kAddressKept; }
bool AddressServes(const Name& n, Clock::time_point now) {
    return n.found && now - n.foundAt < kAddressKept + kAddressGrace;
}
bool FailureKept(const Name& n, Clock::time_point now) { return n.failed && now - n.failedAt < kFailureKept; }

// Makes room among the kept names (lock held): the ones no lookup runs for, the stale first.
void Prune(Names& names) {
    if (names.byName.size() < kNamesKept) return;
    const Clock::time_point now = Now();
    for (const bool staleOnly : {true, false}) {
        for (auto it = names.byName.begin(); it != names.byName.end();) {
            const Name& n = it->second;
            const bool stale = !AddressServes(n, now) && !FailureKept(n, now);
            if (!n.running && (stale || !staleOnly))
                it = names.byName.erase(it);
            else
                ++it;
        }
        if (names.byName.size() < kNamesKept) return;
    }
}

bool StartWorker(Names& names);

void Serve(unsigned generation) {
    Names& names = TheNames();
    std::unique_lock<std::mutex> hold(names.lock);
    // The pool grows one thread from the next, away from the thread that asked for it.
    if (generation == names.generation && names.owed > 0) {
        --names.owed;
        if (!StartWorker(names)) names.owed = 0;
    }
    const auto ready = [&] {
        return generation != names.generation || !names.waitedQueue.empty() ||
               (!names.queue.empty() && names.forDatagrams < kNetDatagramLookUps);
    };
    for (;;) {
        if (names.workers <= kNetLookUpThreads) {
            names.work.wait(hold, ready);
        } else if (!names.work.wait_for(hold, names.idleLeaves, ready)) {
            // Idle workers time out together: only those past the first few leave.
            if (names.workers <= kNetLookUpThreads) continue;
            --names.workers;
            --names.idle;
            names.settled.notify_all();
            return;
        }
        if (generation != names.generation) return;
        const bool waited = !names.waitedQueue.empty();
        std::deque<std::string>& from = waited ? names.waitedQueue : names.queue;
        const std::string host = std::move(from.front());
        from.pop_front();
        names.byName[host].queued = false;
        if (!waited) ++names.forDatagrams;
        const NetLookUp lookUp = names.lookUp;
        --names.idle;
        hold.unlock();
        uint32_t address = 0;
        int error = 0;
        const bool found = lookUp(host.c_str(), &address, &error);
        hold.lock();
        if (generation != names.generation) return;
        ++names.idle;
        if (!waited) --names.forDatagrams;
        Keep(names.byName[host], found, address, error);
        names.answered.notify_all();
        names.settled.notify_all();
    }
}

bool StartWorker(Names& names) {
    try {
        if (g_failThreadStarts)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::thread(Serve, names.generation).detach();
    } catch (const std::system_error&) {
        return false; // those already running take the names in their turn
    }
    ++names.workers;
    ++names.idle;
    names.toldNoThread = false;
    return true;
}

// Starts the workers the queued names should have now (lock held): one for every name a caller waits
// for; for names only datagrams wait for, up to their share of the pool, the first few at once and the
// rest once they have waited the grow time.
void Staff(Names& names) {
    if (names.waitedQueue.empty() && names.queue.empty()) return;
    const Clock::time_point now = Now();
    const auto grow = std::chrono::milliseconds(names.growMs);
    size_t want = names.waitedQueue.size();
    const size_t busy = static_cast<size_t>(names.workers - names.idle);
    const size_t share = static_cast<size_t>(std::max(0, kNetDatagramLookUps - names.forDatagrams));
    size_t datagrams = 0;
    for (const std::string& host : names.queue) {
        if (datagrams >= share) break;
        const auto it = names.byName.find(host);
        const bool early = busy + want + datagrams < static_cast<size_t>(kNetLookUpThreads);
        if (!early && it != names.byName.end() && now - it->second.queuedAt < grow) break;
        ++datagrams;
    }
    want += datagrams;
    // The first worker the queues lack starts here, and each new one starts the next: starting many
    // threads is slow enough to cost the game's step.
    const size_t coming = static_cast<size_t>(names.idle + names.owed);
    const size_t room = static_cast<size_t>(std::max(0, kNetLookUpThreadsMost - names.workers - names.owed));
    if (const size_t more = std::min(want > coming ? want - coming : 0, room); more > 0 && StartWorker(names))
        names.owed += static_cast<int>(more) - 1;
    if (names.idle > 0) names.work.notify_all();
}

// Queues the lookup of a name (lock held) and staffs it. False, with the lookup not begun, when its queue
// is full or no worker is to be had at all (a process at its thread limit).
bool BeginLookUp(Names& names, const std::string& host, bool waited) {
    // A game that names thousands of hosts at once waits for none of them: past a bound, new names fail
    // as names no worker can be had for.
    std::deque<std::string>& queue = waited ? names.waitedQueue : names.queue;
    if (queue.size() >= kNetNamesWaiting) return false;
    queue.push_back(host);
    Name& name = names.byName[host];
    name.running = name.queued = true;
    name.waited = waited;
    name.gaveUp = false;
    name.queuedAt = Now();
    Staff(names);
    if (names.workers > 0) return true;
    queue.pop_back();
    name.running = name.queued = name.waited = false;
    if (!names.toldNoThread)
        g_MainConsole->Output("Network: no thread could be started to look up %s; it fails as a name that "
                              "does not resolve\n",
                              host.c_str());
    names.toldNoThread = true;
    return false;
}

// A name only datagrams waited for that a caller now waits for moves to the callers' queue (lock held).
void Promote(Names& names, const std::string& host, Name& name) {
    if (name.waited) return;
    name.waited = true;
    if (!name.queued) return; // already on a worker
    const auto at = std::find(names.queue.begin(), names.queue.end(), host);
    if (at != names.queue.end()) names.queue.erase(at);
    names.waitedQueue.push_back(host);
    Staff(names);
}

// What Net_ResolveNow answers; a caller that waits (waited) puts the name before those only datagrams
// wait for. *gaveUp: a bounded wait for the lookup still running ran out before.
NetLookup Ask(const char* host, uint32_t* address, int* error, bool waited, bool* gaveUp = nullptr) {
    *error = 0;
    if (!host) host = "";
    if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
    in_addr direct{};
    if (inet_pton(AF_INET, host, &direct) == 1) {
        *address = direct.s_addr;
        return NetLookup::Found;
    }
    Names& names = TheNames();
    std::lock_guard<std::mutex> hold(names.lock);
    const std::string name = host;
    if (names.byName.find(name) == names.byName.end()) Prune(names);
    Name& known = names.byName[name];
    const Clock::time_point now = Now();
    // An address within its life, or a failure still kept, is the answer; else the name is looked up
    // again, and an address past its life serves on through the grace while that runs or after it fails.
    if (known.running) {
        if (waited) Promote(names, name, known);
        if (gaveUp) *gaveUp = known.gaveUp;
    } else if (!AddressLives(known, now) && !FailureKept(known, now) && !BeginLookUp(names, name, waited)) {
        Keep(known, false, 0, kNetTryAgain);
    }
    // Every question is a moment to grow the pool for names that have waited.
    Staff(names);
    if (AddressServes(known, now)) {
        *address = known.address;
        return NetLookup::Found;
    }
    if (known.running) {
        *error = kNetTryAgain;
        return NetLookup::Running;
    }
    *error = known.error;
    return NetLookup::Failed;
}

// Net_Resolve's wait; with once, a name whose running lookup an earlier bounded wait gave up on answers
// at once.
bool Wait(const char* host, uint32_t* address, int* error, bool (*give_up)(), int limitMs, bool once) {
    const Clock::time_point start = Clock::now();
    const std::string name = host ? host : "";
    Names& names = TheNames();
    for (bool first = true;; first = false) {
        bool gaveUp = false;
        const NetLookup result = Ask(host, address, error, true, &gaveUp);
        if (result != NetLookup::Running) return result == NetLookup::Found;
        if (first && once && gaveUp) return false;
        const Clock::duration left =
            limitMs > 0 ? start + std::chrono::milliseconds(limitMs) - Clock::now() : Clock::duration::max();
        if (left <= Clock::duration::zero()) {
            std::lock_guard<std::mutex> hold(names.lock);
            if (const auto it = names.byName.find(name); it != names.byName.end() && it->second.running)
                it->second.gaveUp = true;
            return false;
        }
        if (give_up && give_up()) return false;
        std::unique_lock<std::mutex> hold(names.lock);
        names.answered.wait_for(hold, std::min<Clock::duration>(left, std::chrono::milliseconds(50)), [&] {
            const auto it = names.byName.find(name);
            return it == names.byName.end() || !it->second.running;
        });
    }
}

int g_failNextListen = 0;

sockaddr_in MakeAddress(uint32_t address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = address;
    return a;
}

int SetInt(NetHandle h, int level, int option, int value) {
    return setsockopt(h, level, option, &value, sizeof value);
}

int SetTimeout(NetHandle h, int option, int ms) {
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
    }
    return setsockopt(h, SOL_SOCKET, option, &tv, sizeof tv) == 0 ? 0 : -1;
}

struct ErrorRow {
    int error;
    int code;
    const char* name;
    const char* text;
};

constexpr ErrorRow kErrors[] = {
    {EINTR, 10004, "WSAEINTR", "interrupted system call"},
    {EBADF, 10009, "WSAEBADF", "bad file number"},
    {EACCES, 10013, "WSAEACCES", "permission denied"},
    {EFAULT, 10014, "WSAEFAULT", "bad address"},
    {EINVAL, 10022, "WSAEINVAL", "invalid argument"},
    {EMFILE, 10024, "WSAEMFILE", "too many open files"},
    {ENFILE, 10024, "WSAEMFILE", "too many open files"},
    {EWOULDBLOCK, 10035, "WSAEWOULDBLOCK", "operation would block"},
    {EINPROGRESS, 10036, "WSAEINPROGRESS", "operation now in progress"},
    {EALREADY, 10037, "WSAEALREADY", "operation already in progress"},
    {ENOTSOCK, 10038, "WSAENOTSOCK", "socket operation on non-socket"},
    {EDESTADDRREQ, 10039, "WSAEDESTADDRREQ", "destination address required"},
    {EMSGSIZE, 10040, "WSAEMSGSIZE", "message too long"},
    {EPROTOTYPE, 10041, "WSAEPROTOTYPE", "protocol wrong type for socket"},
    {ENOPROTOOPT, 10042, "WSAENOPROTOOPT", "bad protocol option / protocol not available"},
    {EPROTONOSUPPORT, 10043, "WSAEPROTONOSUPPORT", "protocol not suppported"},
    {EOPNOTSUPP, 10045, "WSAEOPNOTSUPP", "operation not supported on socket"},
    {ETIMEDOUT, 10060, "WSAETIMEDOUT", "Connection timed out."},
    {ECONNREFUSED, 10061, "WSAECONNREFUSED", "Connection refused."},
};

} // namespace

NetHandle Net_Open(NetKind kind) {
    int h = kind == NetKind::Udp ? socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)
                                 : socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return h < 0 ? kNoNetHandle : h;
}

int Net_Close(NetHandle h) {
    if (h < 0) return -1;
    shutdown(h, SHUT_RDWR);
    return close(h);
}

int Net_SetNoDelay(NetHandle h) { return SetInt(h, IPPROTO_TCP, TCP_NODELAY, 1); }

int Net_SetNoLinger(NetHandle h) {
    linger l{};
    return setsockopt(h, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

int Net_SetNonBlocking(NetHandle h) {
    int flags = fcntl(h, F_GETFL, 0);
    return flags < 0 ? -1 : fcntl(h, F_SETFL, flags | O_NONBLOCK);
}

int Net_SetBroadcast(NetHandle h) { return SetInt(h, SOL_SOCKET, SO_BROADCAST, 1); }
int Net_SetReceiveTimeout(NetHandle h, int ms) { return SetTimeout(h, SO_RCVTIMEO, ms); }
int Net_SetSendTimeout(NetHandle h, int ms) { return SetTimeout(h, SO_SNDTIMEO, ms); }

int Net_Bind(NetHandle h, int port) { return Net_BindTo(h, htonl(INADDR_ANY), port); }

int Net_BindTo(NetHandle h, uint32_t address, int port) {
    SetInt(h, SOL_SOCKET, SO_REUSEADDR, 1);
    sockaddr_in a = MakeAddress(address, port);
    return bind(h, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

std::string Net_LocalAddress(NetHandle h) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(h, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "";
    return Net_AddressText(a.sin_addr.s_addr);
}

int Net_Listen(NetHandle h, int backlog) {
    if (g_failNextListen) {
        errno = g_failNextListen;
        g_failNextListen = 0;
        return -1;
    }
    return listen(h, backlog);
}

int Net_LargestBacklog() {
    // The system cuts a longer queue to its own largest without a word: ask for that.
    static const int largest = [] {
        int n = SOMAXCONN;
        if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
            int granted = 0;
            if (std::fscanf(f, "%d", &granted) == 1 && granted > n) n = granted;
            std::fclose(f);
        }
        return n;
    }();
    return largest;
}

int Net_LocalPort(NetHandle h) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(h, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
    return ntohs(a.sin_port);
}

NetHandle Net_Accept(NetHandle listener, int* error) {
    *error = 0;
    if (g_failAccepts > 0) {
        *error = g_failNextAccept;
        --g_failAccepts;
        return kNoNetHandle;
    }
    // Accepted sockets do not inherit the listener's non-blocking mode here: ask for it.
    int h = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (h < 0) {
        *error = errno;
        return kNoNetHandle;
    }
    return h;
}

int Net_Connect(NetHandle h, uint32_t address, int port, bool (*give_up)(), int limitMs) {
    sockaddr_in a = MakeAddress(address, port);
    if (!give_up && limitMs <= 0) return connect(h, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    // An address that never answers holds a blocking connect for minutes: connect without blocking
    // and look at give_up and the limit between short waits, then give the socket its own mode back.
    const auto start = std::chrono::steady_clock::now();
    int flags = fcntl(h, F_GETFL, 0);
    if (flags < 0 || fcntl(h, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    int error = connect(h, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    while (error == EINPROGRESS || error == EINTR) {
        const bool late = limitMs > 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(limitMs);
        if (late || (give_up && give_up())) {
            error = ETIMEDOUT;
            break;
        }
        pollfd p{h, POLLOUT, 0};
        int ready = poll(&p, 1, 50);
        if (ready < 0 && errno != EINTR) {
            error = errno;
        } else if (ready > 0) {
            socklen_t size = sizeof error;
            if (getsockopt(h, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
        }
    }
    fcntl(h, F_SETFL, flags);
    return error;
}

long Net_Send(NetHandle h, const void* data, size_t length) { return send(h, data, length, MSG_NOSIGNAL); }

long Net_SendNow(NetHandle h, const NetBytes* pieces, int count) {
    iovec parts[64];
    msghdr message{};
    message.msg_iov = parts;
    for (int i = 0; i < count && message.msg_iovlen < std::size(parts); ++i) {
        if (pieces[i].length == 0) continue;
        parts[message.msg_iovlen].iov_base = const_cast<void*>(pieces[i].data);
        parts[message.msg_iovlen].iov_len = pieces[i].length;
        ++message.msg_iovlen;
    }
    if (message.msg_iovlen == 0) return 0;
    for (;;) {
        const long n = sendmsg(h, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? 0 : -1;
    }
}

size_t Net_Unsent(NetHandle h) {
    int n = 0;
    if (h < 0 || ioctl(h, TIOCOUTQ, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

bool Net_Failed(NetHandle h) {
    tcp_info info{};
    socklen_t size = sizeof info;
    return h >= 0 && getsockopt(h, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 && info.tcpi_state == TCP_CLOSE;
}

bool Net_WaitWritable(NetHandle h, int ms) {
    if (h < 0) return false;
    pollfd p{h, POLLOUT, 0};
    return poll(&p, 1, ms) > 0 && (p.revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
}

long Net_Receive(NetHandle h, void* data, size_t length) { return recv(h, data, length, 0); }

long Net_SendTo(NetHandle h, const void* data, size_t length, uint32_t address, int port) {
    sockaddr_in a = MakeAddress(address, port);
    long n = sendto(h, data, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return n;
}

long Net_ReceiveFrom(NetHandle h, void* data, size_t length, std::string* address, int* port) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    long n = recvfrom(h, data, length, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), &len);
    if (n >= 0) {
        *address = Net_AddressText(a.sin_addr.s_addr);
        *port = ntohs(a.sin_port);
    }
    return n;
}

size_t Net_Available(NetHandle h) {
    int n = 0;
    if (h < 0 || ioctl(h, FIONREAD, &n) != 0 || n < 0) return 0;
    return static_cast<size_t>(n);
}

bool Net_WaitReadable(NetHandle h, int ms) {
    if (h < 0) return false;
    pollfd p{h, POLLIN, 0};
    return poll(&p, 1, ms) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool Net_PeerClosed(NetHandle h) {
    if (h < 0) return true;
    for (;;) {
        char next;
        const long n = recv(h, &next, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) return n == 0;
        if (errno == EINTR) continue;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
}

std::string Net_PeerAddress(NetHandle h) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getpeername(h, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "";
    return Net_AddressText(a.sin_addr.s_addr);
}

NetLookup Net_ResolveNow(const char* host, uint32_t* address, int* error) {
    return Ask(host, address, error, false);
}

bool Net_Resolve(const char* host, uint32_t* address, int* error, bool (*give_up)(), int limitMs) {
    return Wait(host, address, error, give_up, limitMs, false);
}

bool Net_ResolveOnce(const char* host, uint32_t* address, int* error, bool (*give_up)(), int limitMs) {
    return Wait(host, address, error, give_up, limitMs, true);
}

std::string Net_AddressText(uint32_t address) {
    const auto* b = reinterpret_cast<const uint8_t*>(&address);
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

bool Net_ErrorText(int error, int* code, const char** name, const char** text) {
    for (const ErrorRow& row : kErrors) {
        if (row.error != error) continue;
        *code = row.code;
        *name = row.name;
        *text = row.text;
        return true;
    }
    return false;
}

void Net_FailNextAccept(int error, int count) {
    g_failNextAccept = error;
    g_failAccepts = error ? count : 0;
}

void Net_SetLookUp(NetLookUp lookUp) {
    Names& names = TheNames();
    std::lock_guard<std::mutex> hold(names.lock);
    names.lookUp = lookUp ? lookUp : SystemLookUp;
    names.byName.clear();
    names.queue.clear();
    names.waitedQueue.clear();
    names.forDatagrams = 0;
    names.owed = 0;
    // The workers leave once their lookups end: a new pool starts with the new lookup.
    ++names.generation;
    names.workers = 0;
    names.idle = 0;
    names.toldNoThread = false;
    names.answered.notify_all();
    names.work.notify_all();
    names.settled.notify_all();
}

void Net_FailNextListen(int error) { g_failNextListen = error; }

bool Net_Pair(NetHandle* a, NetHandle* b) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    *a = fds[0];
    *b = fds[1];
    return true;
}

void Net_FailThreadStarts(bool fail) { g_failThreadStarts = fail; }

void Net_AwaitLookUps() {
    Names& names = TheNames();
    std::unique_lock<std::mutex> hold(names.lock);
    names.settled.wait(hold, [&] {
        return names.queue.empty() && names.waitedQueue.empty() && names.idle == names.workers;
    });
}

void Net_SetLookUpGrowth(int ms) {
    Names& names = TheNames();
    std::lock_guard<std::mutex> hold(names.lock);
    names.growMs = ms > 0 ? ms : kNetLookUpGrowMs;
}
void Net_SetLookUpIdleLeave(int ms) {
    Names& names = TheNames();
    std::lock_guard<std::mutex> hold(names.lock);
    names.idleLeaves = std::chrono::milliseconds(ms > 0 ? ms : kNetLookUpIdleMs);
}

int Net_LookUpWorkers() {
    Names& names = TheNames();
    std::lock_guard<std::mutex> hold(names.lock);
    return names.workers;
}

void Net_PassTime(int ms) { g_passedMs += ms; }
