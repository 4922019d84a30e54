// The reference for bench/net_stream: two threads stream 64 KiB writes to each other over a loopback
// TCP connection with plain blocking sockets, as fast as the system carries them. Prints
// "plain <bytes> bytes in <microseconds> us", timed like the engines' receiver: from the first bytes
// read to the last. Usage: net_pair PACKETS
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    const long packets = argc > 1 ? std::atol(argv[1]) : 4096;
    constexpr size_t kPacket = 65536;
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("listen");
        return 1;
    }
    std::thread sender([&] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::exit(1);
        std::vector<char> packet(kPacket, 7);
        for (long i = 0; i < packets; ++i)
            for (size_t sent = 0; sent < kPacket;) {
                const long n = send(s, packet.data() + sent, kPacket - sent, MSG_NOSIGNAL);
                if (n <= 0) std::exit(1);
                sent += static_cast<size_t>(n);
            }
        close(s);
    });
    int r = accept(listener, nullptr, nullptr);
    std::vector<char> chunk(kPacket);
    size_t total = 0;
    std::chrono::steady_clock::time_point first;
    for (long n; (n = recv(r, chunk.data(), chunk.size(), 0)) > 0;) {
        if (total == 0) first = std::chrono::steady_clock::now();
        total += static_cast<size_t>(n);
    }
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - first);
    sender.join();
    close(r);
    close(listener);
    std::printf("plain %zu bytes in %lld us\n", total, static_cast<long long>(us.count()));
    return total == packets * kPacket ? 0 : 1;
}
