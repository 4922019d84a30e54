// What the network costs the game's step, in this process on loopback, in processor time of the game's
// thread (a busy machine's waits for a core left out). bench/net_steps/run runs it.
//
// "packet": a game's TCP server and a peer thread that says its hello and then writes, as fast as it
// can, one packet of the largest payload (16 MiB less the frame), then the same bytes as 256 packets of
// 64 KiB. The server's steps (the network pump) run back to back until every packet came; the longest
// step of each is printed, beside one copy of 16 MiB into memory the process never touched.
//
// "names": a game sends a datagram to each of 20 names it has not sent to before, at every step of 10,
// with a resolver that takes 30 ms a name (in place of the system's); against 20 datagrams to an
// address a step. Each step (the sends and the network pump) is timed; the most threads the process
// had is printed too.
//
// "flood": 1, 8 and then 32 greeted clients write empty packets as fast as they can while the game's
// server steps 300 times: the processor time of its steps (mean and longest) and the most packets a step
// handed on, beside one client's.
//
// "waits": names the game waits for beside names only its datagrams wait for. (1) Datagrams to 20 names
// whose resolver answers only after 10 s (a silent nameserver), then network_connect to the game's own TCP
// server by a name answered at once, without a write time and with one of 3 s: the connect's time and answer.
// (2) 300 names the resolver answers in 0.5 s each, 5 new ones a step from two sockets, with a connect to a
// name answered at once after the 150th: the connect's time, the time until every datagram came, the longest
// step, the most threads. (3) 256 new names in one step while none answers: the processor time of the step's
// sends (each send once walked every datagram waiting).
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bindings/registry.h"
#include "data/buffer.h"
#include "platform/net.h"
#include "platform/process_stats.h"
#include "script/builtins.h"
#include "services/net_handshake.h"
#include "services/network.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

// This thread's processor time in ms: on a busy machine the wall clock counts the waits for a core.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

double Call(const char* name, std::vector<VMValue> args) {
    int id = -1;
    if (!FindFunction(name, &id)) {
        std::fprintf(stderr, "no built-in %s\n", name);
        std::exit(1);
    }
    VMValue result = MakeReal(0);
    Builtin_Row(id)->fn(result, nullptr, nullptr, static_cast<int>(args.size()), args.data());
    for (VMValue& v : args) FreeValue(&v);
    const double d = result.kind == VALUE_REAL ? result.val : -1;
    FreeValue(&result);
    return d;
}

// The console's lines (registration, connections) would bury the figures.
template <typename F> void Quietly(F f) {
    std::fflush(stdout);
    int out = dup(1), quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    f();
    std::fflush(stdout);
    dup2(out, 1);
    close(quiet);
    close(out);
}

int Threads() { return ProcessStats_Read().threads; }

uint32_t Loopback() {
    uint32_t address = 0;
    int error = 0;
    Net_Resolve("127.0.0.1", &address, &error);
    return address;
}

std::atomic<int> g_packets{0};
std::atomic<int> g_data{0};

// Every network event: connects and data alike; g_data counts the data events alone.
void CountData(bool perInstance) {
    ++g_packets;
    if (!perInstance) ++g_data;
}

// Reads n bytes from a blocking socket; false when they did not come.
bool ReadWhole(NetHandle h, char* out, size_t n) {
    for (size_t got = 0; got < n;) {
        if (!Net_WaitReadable(h, 5000)) return false;
        const long r = Net_Receive(h, out + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The peer: hello, then the given packets (payload sizes) as fast as the socket takes them.
void Peer(int port, std::vector<size_t> sizes, std::atomic<bool>* go) {
    NetHandle h = Net_Open(NetKind::Tcp);
    Net_SetNoDelay(h);
    if (Net_Connect(h, Loopback(), port) != 0) return;
    char greeting[sizeof kNetGreeting];
    if (!ReadWhole(h, greeting, sizeof greeting)) return;
    uint8_t hello[kNetHelloSize] = {};
    std::memcpy(hello, kNetHelloWords, sizeof kNetHelloWords);
    Net_Send(h, hello, sizeof hello);
    char answer[kNetAnswerSize];
    if (!ReadWhole(h, answer, sizeof answer)) return;
    while (!*go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<uint8_t> bytes;
    for (size_t size : sizes) {
        const uint32_t header[3] = {kNetFrameMagic, kNetFrameHeader, static_cast<uint32_t>(size)};
        const size_t at = bytes.size();
        bytes.resize(at + 12 + size, 'p');
        std::memcpy(bytes.data() + at, header, 12);
    }
    for (size_t at = 0; at < bytes.size();) {
        const long n = Net_Send(h, bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
    }
    // Until the server closes: closed sooner, the connection would be reset under bytes not yet read.
    char scrap[256];
    while (Net_WaitReadable(h, 10000) && Net_Receive(h, scrap, sizeof scrap) > 0) {
    }
    Net_Close(h);
}

// The longest step of the server until every packet came, in ms.
double LongestStep(int port, const std::vector<size_t>& sizes) {
    std::atomic<bool> go{false};
    g_packets = 0;
    std::thread peer(Peer, port, sizes, &go);
    for (int i = 0; i < 5000 && g_packets == 0; ++i) {
        Quietly([] { Network_Update(); }); // accepts, greets, takes the hello (a connect event)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    g_packets = 0;
    go = true;
    double longest = 0;
    const auto start = Clock::now();
    while (g_packets < static_cast<int>(sizes.size()) && Ms(start) < 60000) {
        const double t0 = CpuMs();
        Network_Update();
        longest = std::max(longest, CpuMs() - t0);
    }
    const bool whole = g_packets == static_cast<int>(sizes.size());
    Quietly([] { Network_Shutdown(); });
    peer.join();
    return whole ? longest : -1;
}

// A server of the game on a port the system finds free; answers the port, 0 when none.
int Server(int kind, int clients = 4) {
    int port = 0;
    Quietly([&] {
        for (int tries = 0; tries < 20 && port == 0; ++tries) {
            NetHandle probe = Net_Open(kind == 0 ? NetKind::Tcp : NetKind::Udp);
            Net_Bind(probe, 0);
            const int p = Net_LocalPort(probe);
            Net_Close(probe);
            if (Call("network_create_server", {MakeReal(kind), MakeReal(p), MakeReal(clients)}) >= 0) port = p;
        }
    });
    return port;
}

int PacketBench() {
    constexpr size_t kLargest = kNetMaxPayload;
    std::vector<uint8_t> source(kLargest, 'c');
    double copyMs = 1e9;
    for (int i = 0; i < 3; ++i) {
        // Memory the process never touched, as a packet's own block is.
        const double t0 = CpuMs();
        void* fresh = mmap(nullptr, kLargest, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED) return 1;
        std::memcpy(fresh, source.data(), kLargest);
        const bool same = static_cast<uint8_t*>(fresh)[kLargest - 1] == 'c';
        munmap(fresh, kLargest);
        copyMs = std::min(copyMs, CpuMs() - t0);
        if (!same) return 1;
    }
    Network_SetRaise(CountData);
    const std::vector<size_t> one(1, kLargest);
    const std::vector<size_t> many(256, 65536);
    double oneMs = 0, manyMs = 0;
    for (int round = 0; round < 3; ++round) {
        const int port = Server(0);
        const double first = port ? LongestStep(port, one) : -1;
        const int again = Server(0);
        const double second = again ? LongestStep(again, many) : -1;
        if (first < 0 || second < 0) {
            std::fprintf(stderr, "packet: the packets did not all come\n");
            return 1;
        }
        oneMs = std::max(oneMs, first);
        manyMs = std::max(manyMs, second);
    }
    std::printf("packet: the longest step took %.1f ms of processor time for one packet of %zu bytes, %.1f ms for 256 packets of "
                "65536 bytes; one copy of the large packet's bytes into fresh memory takes %.1f ms\n",
                oneMs, kLargest, manyMs, copyMs);
    return 0;
}

bool SlowLookUp(const char*, uint32_t* address, int*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    *address = Loopback();
    return true;
}

int NamesBench() {
    const int port = Server(1);
    if (!port) return 1;
    const int sender = static_cast<int>(Call("network_create_socket", {MakeReal(1)}));
    const int buffer = CreateBuffer(16, eBuffer_Fixed, 1);
    Net_SetLookUp(SlowLookUp);
    Network_SetRaise(CountData);
    g_packets = 0;
    int most = Threads();
    auto steps = [&](bool names, int first) {
        double longest = 0;
        for (int step = 0; step < 10; ++step) {
            const double t0 = CpuMs();
            for (int i = 0; i < 20; ++i) {
                const std::string host =
                    names ? "name" + std::to_string(first + step * 20 + i) + ".bench" : std::string("127.0.0.1");
                Call("network_send_udp",
                     {MakeReal(sender), MakeString(host.c_str()), MakeReal(port), MakeReal(buffer), MakeReal(16)});
            }
            Quietly([] { Network_Update(); });
            longest = std::max(longest, CpuMs() - t0);
            most = std::max(most, Threads());
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
        return longest;
    };
    const double addressMs = steps(false, 0);
    const double namesMs = steps(true, 0);
    // Every datagram arrives in the end.
    for (int i = 0; i < 3000 && g_packets < 400; ++i) {
        Quietly([] { Network_Update(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::printf("names: the longest step of 20 datagrams to new names took %.2f ms of processor time, to an address %.2f ms; the "
                "process had at most %d threads; %d of 400 datagrams arrived\n",
                namesMs, addressMs, most, g_packets.load());
    Net_SetLookUp(nullptr);
    Quietly([] { Network_Shutdown(); });
    return g_packets == 400 ? 0 : 1;
}

// A greeted client that writes empty packets until the server goes.
void Flooder(int port, std::atomic<int>* ready) {
    NetHandle h = Net_Open(NetKind::Tcp);
    if (Net_Connect(h, Loopback(), port) != 0) return;
    char greeting[sizeof kNetGreeting], answer[kNetAnswerSize];
    uint8_t hello[kNetHelloSize] = {};
    std::memcpy(hello, kNetHelloWords, sizeof kNetHelloWords);
    if (!ReadWhole(h, greeting, sizeof greeting) || Net_Send(h, hello, sizeof hello) != kNetHelloSize ||
        !ReadWhole(h, answer, sizeof answer))
        return;
    ++*ready;
    std::vector<uint8_t> bytes(12 * 4096);
    const uint32_t header[3] = {kNetFrameMagic, kNetFrameHeader, 0};
    for (size_t at = 0; at < bytes.size(); at += 12) std::memcpy(bytes.data() + at, header, 12);
    while (Net_Send(h, bytes.data(), bytes.size()) > 0) {
    }
    Net_Close(h);
}

int FloodBench() {
    Network_SetRaise(CountData);
    double mean[3] = {}, longest[3] = {};
    int most[3] = {};
    const int counts[3] = {1, 8, 32};
    for (int k = 0; k < 3; ++k) {
        const int port = Server(0, 40);
        if (!port) return 1;
        std::atomic<int> ready{0};
        std::vector<std::thread> flooders;
        for (int i = 0; i < counts[k]; ++i) flooders.emplace_back(Flooder, port, &ready);
        for (int i = 0; i < 5000 && ready < counts[k]; ++i) {
            Quietly([] { Network_Update(); }); // accepts, greets, takes the hellos
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        double total = 0;
        for (int step = 0; step < 300; ++step) {
            g_packets = 0;
            const double t0 = CpuMs();
            Network_Update();
            const double took = CpuMs() - t0;
            total += took;
            longest[k] = std::max(longest[k], took);
            most[k] = std::max(most[k], g_packets.load());
        }
        mean[k] = total / 300;
        Quietly([] { Network_Shutdown(); });
        for (std::thread& t : flooders) t.join();
    }
    std::printf("flood: a step of the server took %.2f / %.2f / %.2f ms of processor time on average (longest %.2f / %.2f / "
                "%.2f) with 1 / 8 / 32 clients writing empty packets flat out, and handed on at most %d / %d / %d "
                "packets; 32 clients cost a step %.2f times what one does\n",
                mean[0], mean[1], mean[2], longest[0], longest[1], longest[2], most[0], most[1], most[2],
                mean[0] > 0 ? mean[2] / mean[0] : 0.0);
    return 0;
}

std::atomic<bool> g_deadGone{false};

// "live..." at once; "dead..." after 10 s, as a resolver whose one nameserver is silent (or once told
// to end); any other name in 500 ms.
bool WaitsLookUp(const char* host, uint32_t* address, int* error) {
    if (std::strncmp(host, "dead", 4) == 0) {
        const auto start = Clock::now();
        while (!g_deadGone && Ms(start) < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        *error = kNetTryAgain;
        return false;
    }
    if (std::strncmp(host, "live", 4) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    *address = Loopback();
    return true;
}

int WaitsBench() {
    Net_SetLookUp(WaitsLookUp);
    Network_SetRaise(CountData);
    const int udpPort = Server(1);
    const int tcpPort = Server(0);
    if (!udpPort || !tcpPort) return 1;
    const int buffer = CreateBuffer(16, eBuffer_Fixed, 1);
    int sender = static_cast<int>(Call("network_create_socket", {MakeReal(1)}));
    auto send = [&](const std::string& host) {
        Call("network_send_udp",
             {MakeReal(sender), MakeString(host.c_str()), MakeReal(udpPort), MakeReal(buffer), MakeReal(16)});
    };
    // The connect's answer and its time in ms.
    auto connect = [&](const char* host, int writeMs) {
        const int client = static_cast<int>(Call("network_create_socket", {MakeReal(0)}));
        if (writeMs) Call("network_set_timeout", {MakeReal(client), MakeReal(1000), MakeReal(writeMs)});
        const auto start = Clock::now();
        double answer = 0;
        Quietly([&] {
            answer = Call("network_connect", {MakeReal(client), MakeString(host), MakeReal(tcpPort)});
        });
        const double ms = Ms(start);
        Call("network_destroy", {MakeReal(client)});
        std::printf("  connect to %s (write time %d ms): answered %g in %.1f ms\n", host, writeMs, answer,
                    ms);
    };
    std::printf("waits: datagrams to 20 names answered in 10 s, then connects\n");
    for (int i = 0; i < 20; ++i) send("dead" + std::to_string(i) + ".bench");
    Quietly([] { Network_Update(); });
    connect("live-b.bench", 3000);
    connect("live-a.bench", 0);
    g_deadGone = true; // the dead names' lookups end
    Net_AwaitLookUps();
    Quietly([] { Network_Update(); });
    g_deadGone = false;

    std::printf("waits: 300 names answered in 0.5 s each, 5 new a step from two sockets, a connect after the "
                "150th\n");
    g_data = 0;
    Call("network_destroy", {MakeReal(sender)});
    int senders[2];
    for (int& s : senders) s = static_cast<int>(Call("network_create_socket", {MakeReal(1)}));
    int accepted = 0;
    int most = Threads();
    double longest = 0;
    const auto start = Clock::now();
    for (int step = 0; step < 60; ++step) {
        const double t0 = CpuMs();
        for (int i = 0; i < 5; ++i) {
            const int n = step * 5 + i;
            const std::string host = "slow" + std::to_string(n) + ".bench";
            accepted += Call("network_send_udp", {MakeReal(senders[n % 2]), MakeString(host.c_str()),
                                                  MakeReal(udpPort), MakeReal(buffer), MakeReal(16)}) == 0;
        }
        Quietly([] { Network_Update(); });
        longest = std::max(longest, CpuMs() - t0);
        if (step == 29) connect("live-c.bench", 0);
        most = std::max(most, Threads());
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    while (g_data < accepted && Ms(start) < 120000) {
        Quietly([] { Network_Update(); });
        most = std::max(most, Threads());
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    std::printf("  %d sends of 300 were taken; %d datagrams came, the last %.1f s after the first send; the "
                "longest step took %.2f ms of processor time; the process had at most %d threads\n",
                accepted, g_data.load(), Ms(start) / 1000, longest, most);
    for (int s : senders) Call("network_destroy", {MakeReal(s)});

    std::printf("waits: 256 new names in one step while none answers\n");
    sender = static_cast<int>(Call("network_create_socket", {MakeReal(1)}));
    const double t0 = CpuMs();
    for (int i = 0; i < 256; ++i) send("dead-more" + std::to_string(i) + ".bench");
    std::printf("  the sends took %.2f ms of processor time\n", CpuMs() - t0);
    g_deadGone = true;
    Net_SetLookUp(nullptr);
    Quietly([] { Network_Shutdown(); });
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "packet";
    Quietly([] { InitQVLFunctions(); });
    if (mode == "packet") return PacketBench();
    if (mode == "names") return NamesBench();
    if (mode == "flood") return FloodBench();
    if (mode == "waits") return WaitsBench();
    std::fprintf(stderr, "usage: net_steps packet|names|flood|waits\n");
    return 2;
}
