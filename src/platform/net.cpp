#include "platform/net.h"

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

#include <chrono>
#include <condition_variable>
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
constexpr auto kFailureKept = std::chrono::seconds(5);
constexpr size_t kNamesKept = 256;

// What is known of one name.
struct Name {
    bool running = false; // a lookup is under way
    bool answered = false;
    bool found = false;
    uint32_t address = 0;
    int error = 0;
    Clock::time_point at; // when the answer came
};

struct Names {
    std::mutex lock;
    std::condition_variable answered;
    std::unordered_map<std::string, Name> byName;
    unsigned generation = 0; // a lookup begun before the names were forgotten keeps no answer
    NetLookUp lookUp = SystemLookUp;
};

// Never destroyed: a lookup thread may still answer as the process ends.
Names& TheNames() {
    static Names* names = new Names;
    return *names;
}

// Keeps a lookup's answer (lock held). A failure leaves an address already known in place, to serve
// until the next try, as the name's servers may be away only for a while.
void Keep(Name& name, bool found, uint32_t address, int error) {
    name.running = false;
    name.answered = true;
    const Clock::time_point now = Clock::now();
    if (found) {
        name.found = true;
        name.address = address;
        name.error = 0;
        name.at = now;
    } else if (name.found) {
        name.at = now - kAddressKept + kFailureKept;
    } else {
        name.error = error;
        name.at = now;
    }
}

// Makes room among the kept names (lock held): the ones no lookup runs for, the stale first.
void Prune(Names& names) {
    if (names.byName.size() < kNamesKept) return;
    const Clock::time_point now = Clock::now();
    for (const bool staleOnly : {true, false}) {
        for (auto it = names.byName.begin(); it != names.byName.end();) {
            const Name& n = it->second;
            const bool stale = now - n.at >= (n.found ? kAddressKept : kFailureKept);
            if (!n.running && (stale || !staleOnly))
                it = names.byName.erase(it);
            else
                ++it;
        }
        if (names.byName.size() < kNamesKept) return;
    }
}

// Begins the lookup of a name on a thread of its own (lock held); false when no thread is to be had.
bool BeginLookUp(Names& names, const std::string& host) {
    names.byName[host].running = true;
    try {
        std::thread([host, lookUp = names.lookUp, generation = names.generation] {
            uint32_t address = 0;
            int error = 0;
            const bool found = lookUp(host.c_str(), &address, &error);
            Names& names = TheNames();
            std::lock_guard<std::mutex> hold(names.lock);
            if (generation != names.generation) return;
            Keep(names.byName[host], found, address, error);
            names.answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        names.byName[host].running = false;
        return false;
    }
    return true;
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
    *error = 0;
    if (!host) host = "";
    if (std::strcmp(host, "localhost") == 0) host = "127.0.0.1";
    in_addr direct{};
    if (inet_pton(AF_INET, host, &direct) == 1) {
        *address = direct.s_addr;
        return NetLookup::Found;
    }
    Names& names = TheNames();
    std::unique_lock<std::mutex> hold(names.lock);
    const std::string name = host;
    if (names.byName.find(name) == names.byName.end()) Prune(names);
    Name& known = names.byName[name];
    const bool fresh = known.answered && Clock::now() - known.at < (known.found ? kAddressKept : kFailureKept);
    if (!fresh && !known.running && !BeginLookUp(names, name)) {
        // No thread to be had: the lookup is waited for here, as the only way left to an answer.
        const NetLookUp lookUp = names.lookUp;
        const unsigned generation = names.generation;
        hold.unlock();
        uint32_t found = 0;
        int failed = 0;
        const bool ok = lookUp(host, &found, &failed);
        hold.lock();
        if (generation != names.generation) {
            *address = found;
            *error = failed;
            return ok ? NetLookup::Found : NetLookup::Failed;
        }
        Keep(names.byName[name], ok, found, failed);
    }
    const Name& now = names.byName[name];
    if (now.found) {
        *address = now.address;
        return NetLookup::Found;
    }
    if (now.running) {
        *error = kNetTryAgain;
        return NetLookup::Running;
    }
    *error = now.error;
    return NetLookup::Failed;
}

bool Net_Resolve(const char* host, uint32_t* address, int* error, bool (*give_up)(), int limitMs) {
    const Clock::time_point start = Clock::now();
    const std::string name = host ? host : "";
    for (;;) {
        const NetLookup result = Net_ResolveNow(host, address, error);
        if (result != NetLookup::Running) return result == NetLookup::Found;
        const Clock::duration left =
            limitMs > 0 ? start + std::chrono::milliseconds(limitMs) - Clock::now() : Clock::duration::max();
        if (left <= Clock::duration::zero() || (give_up && give_up())) return false;
        Names& names = TheNames();
        std::unique_lock<std::mutex> hold(names.lock);
        names.answered.wait_for(hold, std::min<Clock::duration>(left, std::chrono::milliseconds(50)), [&] {
            const auto it = names.byName.find(name);
            return it == names.byName.end() || !it->second.running;
        });
    }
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
    ++names.generation;
    names.answered.notify_all();
}

void Net_FailNextListen(int error) { g_failNextListen = error; }

bool Net_Pair(NetHandle* a, NetHandle* b) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    *a = fds[0];
    *b = fds[1];
    return true;
}
