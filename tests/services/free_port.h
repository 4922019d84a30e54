// A port for a server that a test starts on loopback (in this process or in an engine it runs).
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/net.h"

// The port stays bound by this process for the rest of its life, with address reuse and never
// listening: no bind to port 0 and no outgoing connect, here or in another process, is given it, while
// a server that binds it with address reuse (as the engine does) listens and receives on it. A port
// found free and closed at once could be taken by any connect on the machine before the server binds.
// A UDP holder is connected to a port that sends nothing, so that it takes none of the server's datagrams.
inline int FreePort(NetKind kind) {
    NetHandle h = Net_Open(kind);
    if (h == kNoNetHandle || Net_Bind(h, 0) != 0) return -1;
    if (kind == NetKind::Udp) {
        sockaddr_in discard{};
        discard.sin_family = AF_INET;
        discard.sin_port = htons(9);
        discard.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(h, reinterpret_cast<sockaddr*>(&discard), sizeof discard);
    }
    return Net_LocalPort(h);
}
