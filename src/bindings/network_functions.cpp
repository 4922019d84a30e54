// Sockets, servers and packets.
#include "bindings/family.h"
#include "bindings/registry.h"

namespace {

constexpr BuiltinEntry kFunctions[] = {
    {"network_create_socket", 1},  {"network_create_server", 3}, {"network_connect", 3},
    {"network_connect_raw", 3},    {"network_send_packet", 3},   {"network_send_raw", 3},
    {"network_send_broadcast", 4}, {"network_send_udp", 5},      {"network_resolve", 1},
    {"network_receive_packet", 3}, {"network_destroy", 1},       {"network_set_timeout", 3},
};

} // namespace

void RegisterNetworkFunctions() { RegisterFamily<kFunctions>(); }
