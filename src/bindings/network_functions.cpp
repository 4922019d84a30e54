// Sockets, servers and packets.
#include <algorithm>
#include <string>

#include "bindings/builtin_args.h"
#include "bindings/check_args.h"
#include "bindings/family.h"
#include "bindings/registry.h"
#include "data/buffer.h"
#include "foundation/process.h"
#include "script/error.h"
#include "services/network.h"

namespace {

// Highest client limit a script may ask for, itself included: 1014 is accepted and 1015 is
// reported.
constexpr int kMaxClients = 1014;

// Checks the listed positions only, so a caller can leave out one that must be a string. A missing
// argument or a string fails; other kinds pass and are converted when they are read.
bool AllRealAt(int argc, const VMValue* args, std::initializer_list<int> which) {
    for (int i : which)
        if (i >= argc || VMValue_Kind(args[i]) == VALUE_STRING) {
            // Stops at the first bad position, so one call gives at most one report.
            ReportRuntimeError("Illegal argument type", false);
            return false;
        }
    return true;
}

bool StringOrReport(int argc, const VMValue* args, int i) {
    if (i < argc && VMValue_Kind(args[i]) == VALUE_STRING && args[i].str) return true;
    ReportRuntimeError("Illegal argument type", false);
    return false;
}

// The endpoint a send goes through: the slot's own, or its server's listening one. Null for an id that
// names no used slot.
nbSocket* SendingEndpoint(int id) {
    NetworkSlot* s = Network_Slot(id);
    if (!s || !s->used) return nullptr;
    // The slot's own endpoint wins; the listening one is used only for a slot that holds a server.
    // Callers must still expect null, since m_listen may be unset.
    if (s->endpoint) return s->endpoint;
    return s->server ? s->server->m_listen : nullptr;
}

// The buffer's first bytes, never more than it holds.
bool BufferRange(int handle, int size, const uint8_t** data, size_t* length) {
    // The bytes are not copied: data points into the buffer itself. For a buffer of 64 bytes a
    // size of 100 gives 64 and a size of -5 gives 0. The inner max keeps the upper bound from
    // falling below 0, which std::clamp does not allow. On false both outputs are untouched.
    IBuffer* b = Buffer_Get(handle);
    if (!b) return false;
    *data = b->m_pData;
    *length = static_cast<size_t>(std::clamp(size, 0, std::max(b->m_Size, 0)));
    return true;
}

void ReportBluetooth(int kind) {
    // Reports and returns; the create functions carry on with the same kind afterwards.
    if (kind == 2) ReportRuntimeError("Error: Bluetooth not yet implemented", false);
}

QV_BUILTIN(F_NetworkCreateSocket) {
    // Set first so that every early return below hands -1 to the script. It is replaced by the
    // slot number only at the end.
    ReturnReal(result, -1);
    Network_InitWinsock();
    if (!CheckArgCount(argc, 1) || !AllRealAt(argc, args, {0})) return;
    const int kind = ArgTrunc(argc, args, 0);
    ReportBluetooth(kind);
    const int slot = Network_AllocSlot();
    if (slot < 0) return;
    auto* endpoint = new nbSocket(kind);
    endpoint->m_slot = slot;
    endpoint->AllocReceiveBlock(65536);
    // Kind 1 gets its handle here; for other kinds this function makes none.
    if (kind == 1) endpoint->CreateHandle();
    // From here the slot holds the endpoint. No return lies between the new and this line, so the
    // endpoint cannot be lost on the way.
    Network_Slot(slot)->endpoint = endpoint;
    ReturnReal(result, slot);
}

QV_BUILTIN(F_NetworkCreateServer) {
    ReturnReal(result, -1);
    Network_InitWinsock();
    if (!CheckArgCount(argc, 3) || !AllRealAt(argc, args, {0, 1, 2})) return;
    const double limit = ArgReal(argc, args, 2);
    // Written as a negated range so that NaN is refused, since both comparisons are false for it.
    // The test is made on the untruncated number: 0.9 and 1014.5 are refused, while 2.7 passes and
    // becomes 2.
    if (!(limit >= 1 && limit <= kMaxClients)) {
        ReportRuntimeError("Illegal number of clients for server", false);
        return;
    }
    const int kind = ArgTrunc(argc, args, 0);
    ReportBluetooth(kind);
    const int slot = Network_AllocSlot();
    if (slot < 0) return;
    auto* server = new nbServer();
    // Any result but 0 is a failure. The server is not yet attached to the slot, so it is deleted
    // here, and the slot taken just before is given back by hand; otherwise it would stay
    // occupied.
    if (server->Open(kind, ArgTrunc(argc, args, 1), static_cast<int>(limit), false) != 0) {
        delete server;
        Network_Slot(slot)->used = false;
        return;
    }
    server->SetSlot(slot);
    Network_Slot(slot)->server = server;
    ReturnReal(result, slot);
}

// The slot's own endpoint for a connect: -1 (and nothing done) when the slot has none.
nbSocket* ConnectingEndpoint(int argc, VMValue* args) {
    // The checks stop at the first failure, so count, number and string errors are not reported
    // together. Passing them also guarantees the callers a usable args[1].str.
    if (!CheckArgCount(argc, 3) || !AllRealAt(argc, args, {0, 2}) || !StringOrReport(argc, args, 1))
        return nullptr;
    NetworkSlot* s = Network_Slot(ArgTrunc(argc, args, 0));
    // There is no fallback to a server's listening socket as in SendingEndpoint, so a slot made by
    // network_create_server cannot connect.
    return s && s->used ? s->endpoint : nullptr;
}

QV_BUILTIN(F_NetworkConnect) {
    ReturnReal(result, 0);
    Network_InitWinsock();
    nbSocket* endpoint = ConnectingEndpoint(argc, args);
    if (!endpoint) {
        // -1 means that no connect was tried; any other outcome is whatever the endpoint returns.
        ReturnReal(result, -1);
        return;
    }
    ReturnReal(result, endpoint->ConnectToServer(args[1].str, ArgTrunc(argc, args, 2)));
}

QV_BUILTIN(F_NetworkConnectRaw) {
    ReturnReal(result, 0);
    Network_InitWinsock();
    nbSocket* endpoint = ConnectingEndpoint(argc, args);
    if (!endpoint) {
        ReturnReal(result, -1);
        return;
    }
    // Differs from network_connect only in calling Connect where that one calls ConnectToServer.
    ReturnReal(result, endpoint->Connect(args[1].str, ArgTrunc(argc, args, 2)));
}

// Framed is fixed at compile time and picks SendPacket or SendRaw; everything before the send is
// common to both.
template <bool Framed> void SendFromBuffer(VMValue& result, int argc, VMValue* args) {
    ReturnReal(result, -1);
    if (!CheckArgCount(argc, 3) || !AllRealAt(argc, args, {0, 1, 2})) return;
    nbSocket* endpoint = SendingEndpoint(ArgTrunc(argc, args, 0));
    const uint8_t* data = nullptr;
    size_t length = 0;
    // An unknown socket or buffer gives -1 without a report.
    if (!endpoint || !BufferRange(ArgTrunc(argc, args, 1), ArgTrunc(argc, args, 2), &data, &length)) return;
    ReturnReal(result, static_cast<double>(Framed ? endpoint->SendPacket(data, length) : endpoint->SendRaw(data, length)));
}

QV_BUILTIN(F_NetworkSendPacket) { SendFromBuffer<true>(result, argc, args); }
QV_BUILTIN(F_NetworkSendRaw) { SendFromBuffer<false>(result, argc, args); }

QV_BUILTIN(F_NetworkSendBroadcast) {
    ReturnReal(result, 0);
    Network_InitWinsock();
    if (!CheckArgCount(argc, 4) || !AllRealAt(argc, args, {0, 1, 2, 3})) return;
    const uint8_t* data = nullptr;
    size_t length = 0;
    // Unlike the other sends, this one reports an unknown buffer, and it does so before the socket
    // is looked at. Its result on failure is 0, not -1.
    if (!BufferRange(ArgTrunc(argc, args, 2), ArgTrunc(argc, args, 3), &data, &length)) {
        ReportRuntimeError("Illegal Buffer ID", false);
        return;
    }
    nbSocket* endpoint = SendingEndpoint(ArgTrunc(argc, args, 0));
    if (!endpoint) return;
    ReturnReal(result, endpoint->SendBroadcast(ArgTrunc(argc, args, 1), data, length));
}

QV_BUILTIN(F_NetworkSendUdp) {
    ReturnReal(result, -1);
    if (!CheckArgCount(argc, 5) || !AllRealAt(argc, args, {0, 2, 3, 4}) || !StringOrReport(argc, args, 1))
        return;
    nbSocket* endpoint = SendingEndpoint(ArgTrunc(argc, args, 0));
    const uint8_t* data = nullptr;
    size_t length = 0;
    if (!endpoint || !BufferRange(ArgTrunc(argc, args, 3), ArgTrunc(argc, args, 4), &data, &length)) return;
    // Arguments 1 and 2 give the destination, and the buffer and size come after them, so the
    // buffer is argument 3 here and not 1.
    ReturnReal(result, endpoint->SendPacketTo(args[1].str, ArgTrunc(argc, args, 2), data, length));
}

QV_BUILTIN(F_NetworkResolve) {
    Network_InitWinsock();
    uint32_t address = 0;
    int error = 0;
    // The chain stops at the first failure, so the lookup runs only on a valid string. Every
    // failure ends as an empty text.
    const bool resolved =
        CheckArgCount(argc, 1) && StringOrReport(argc, args, 0) &&
        Net_ResolveOnce(args[0].str, &address, &error, &Entry_QuitRequested, Network_ResolveWait());
    ReturnText(result, resolved ? Net_AddressText(address) : std::string());
}

QV_BUILTIN(F_NetworkReceivePacket) {
    ReturnReal(result, 0);
    if (!CheckArgCount(argc, 3) || !AllRealAt(argc, args, {0, 1, 2})) return;
    if (!Buffer_Get(ArgTrunc(argc, args, 1))) ReportRuntimeError("Illegal Buffer ID", false);
}

QV_BUILTIN(F_NetworkDestroy) {
    ReturnReal(result, -1);
    if (!CheckArgCount(argc, 1) || !AllRealAt(argc, args, {0})) return;
    Network_DestroySlot(ArgTrunc(argc, args, 0));
}

QV_BUILTIN(F_NetworkSetTimeout) {
    ReturnReal(result, 0);
    if (!CheckArgCount(argc, 3) || !AllRealAt(argc, args, {0, 1, 2})) return;
    nbSocket* endpoint = SendingEndpoint(ArgTrunc(argc, args, 0));
    if (!endpoint) return;
    // Argument 2 is used twice: noted for the network code as a whole and set on this endpoint.
    // Neither happens when the slot has no endpoint.
    Network_NoteWriteTime(ArgTrunc(argc, args, 2));
    ReturnReal(result, endpoint->SetTimeouts(ArgTrunc(argc, args, 1), ArgTrunc(argc, args, 2)));
}

// The counts repeat those given to CheckArgCount in the functions, so a change to one has to be
// made in both.
constexpr BuiltinEntry kNetworkFunctions[] = {
    {"network_create_socket", 1, F_NetworkCreateSocket},
    {"network_create_server", 3, F_NetworkCreateServer},
    {"network_connect", 3, F_NetworkConnect},
    {"network_connect_raw", 3, F_NetworkConnectRaw},
    {"network_send_packet", 3, F_NetworkSendPacket},
    {"network_send_raw", 3, F_NetworkSendRaw},
    {"network_send_broadcast", 4, F_NetworkSendBroadcast},
    {"network_send_udp", 5, F_NetworkSendUdp},
    {"network_resolve", 1, F_NetworkResolve},
    {"network_receive_packet", 3, F_NetworkReceivePacket},
    {"network_destroy", 1, F_NetworkDestroy},
    {"network_set_timeout", 3, F_NetworkSetTimeout},
};

} // namespace

void RegisterNetworkFunctions() {
    // A new run starts with every slot free.
    Network_Shutdown();
    RegisterFamily<kNetworkFunctions>();
}
