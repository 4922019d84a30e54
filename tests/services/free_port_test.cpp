// The ports tests give their servers stay theirs: on a machine busy with other network work, another
// program's bind or connect never takes one between the test choosing it and the server binding it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "free_port.h"

namespace {

// A bind to the port as another program would make it (no address reuse), closed again.
bool OthersCanBind(NetKind kind, int port) {
    int s = socket(AF_INET, kind == NetKind::Udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bool bound = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    return bound;
}

TEST(FreePort, NobodyElseTakesThePortButTheServerItIsFor) {
    for (NetKind kind : {NetKind::Tcp, NetKind::Udp}) {
        SCOPED_TRACE(kind == NetKind::Tcp ? "tcp" : "udp");
        const int port = FreePort(kind);
        ASSERT_GT(port, 0);
        EXPECT_FALSE(OthersCanBind(kind, port));
        // The engine's server binds it (with address reuse), listens, and gets what is sent to it.
        NetHandle server = Net_Open(kind);
        ASSERT_EQ(Net_BindTo(server, htonl(INADDR_LOOPBACK), port), 0);
        NetHandle client = Net_Open(kind);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (kind == NetKind::Tcp) {
            ASSERT_EQ(Net_Listen(server, 4), 0);
            ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
            int accepted = accept(server, nullptr, nullptr);
            EXPECT_GE(accepted, 0);
            if (accepted >= 0) close(accepted);
        } else {
            for (int i = 0; i < 20; ++i)
                sendto(client, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            int got = 0;
            char byte;
            timeval wait{0, 200000};
            setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
            while (recv(server, &byte, 1, 0) == 1) ++got;
            EXPECT_EQ(got, 20);
        }
        Net_Close(client);
        Net_Close(server);
        EXPECT_FALSE(OthersCanBind(kind, port)); // still held for the next server of the test
    }
}

} // namespace
