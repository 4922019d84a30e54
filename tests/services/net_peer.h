// Peers that tests put beside the engine's sockets.
#pragma once

#include <cerrno>
#include <cstddef>
#include <vector>

#include "platform/net.h"

// Reads what comes on a socket (blocking or not) until its other side closes, or nothing has come for
// quietMs; each chunk goes to take.
template <typename Take> void ReadUntilClosed(NetHandle h, int quietMs, Take take) {
    std::vector<char> chunk(1 << 16);
    while (Net_WaitReadable(h, quietMs)) {
        const long r = Net_Receive(h, chunk.data(), chunk.size());
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (r <= 0) break;
        take(chunk.data(), static_cast<size_t>(r));
    }
}
