// A port that was free a moment ago, for servers that tests start on loopback.
#pragma once

#include "platform/net.h"

inline int FreePort(NetKind kind) {
    NetHandle h = Net_Open(kind);
    Net_Bind(h, 0);
    int port = Net_LocalPort(h);
    Net_Close(h);
    return port;
}
