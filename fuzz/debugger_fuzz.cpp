// libFuzzer entry for the remote debugger's command packets: every IDE command (status, instances,
// watches compiled by the IDE, the machine's state, arrays, data structure pages, buffers, writes into a
// structure, textures, breakpoints, stepping, batches) against a started game that holds instances,
// arrays, a structure of every kind and a buffer. Replies go to an IDE end that a thread keeps reading.
// Input: repeated [n: two bytes, little-endian][n bytes], each group one packet after its header (the
// magic, the header word and the length are written by the target, so every input is a packet).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/gfx_recorder.h"
#include "platform/net.h"
#include "runtime/run_state.h"
#include "render/d3d_device.h"
#include "script/breakpoints.h"
#include "script/vm.h"
#include "services/debugger_internal.h"
#include "services/network.h"
#include "source_game.h"
#include "started_game.h"

namespace {

using namespace source_game;

std::vector<uint8_t> Game() {
    gamepack::GameWriter game;
    const char* holder = "hp = 3; name = \"holder\"; row[0] = 1; row[1] = \"two\"; row[2] = undefined;"
                         "grid2[1, 2] = 0.5; nested[0] = row;"
                         "list = ds_list_create(); ds_list_add(list, 1, \"a\", 2.5);"
                         "map = ds_map_create(); ds_map_add(map, \"k\", 7); ds_map_add(map, 3, \"v\");"
                         "grid = ds_grid_create(3, 2); ds_grid_set(grid, 1, 1, \"g\");"
                         "stack = ds_stack_create(); ds_stack_push(stack, 1, 2);"
                         "queue = ds_queue_create(); ds_queue_enqueue(queue, \"q\", 4);"
                         "prio = ds_priority_create(); ds_priority_add(prio, \"p\", 9);"
                         "buf = buffer_create(64, 1, 1); buffer_write(buf, 5, 77); global.level = 2;";
    game.objects = {Obj("Holder", {On(kCreate, 0, holder), On(kStep, 0, "x += 1;")}),
                    Obj("Wall", {On(kCreate, 0, "solid = true; tag[0] = 1; tag[1] = 2;")})};
    game.rooms = {MakeRoom("room0", {Put(0, 10, "", 20), Put(1, 40), Put(1, 60, "visible = false;")})};
    return game.Build();
}

struct Ide {
    NetHandle ours = kNoNetHandle, peer = kNoNetHandle;
    nbSocket* client = nullptr;
};

// The game, started once, and the debugger's end of a connection whose IDE end is drained by a thread
// (a reply larger than the socket's buffer would otherwise wait for a reader).
Ide* Started() {
    static Ide ide;
    static const bool ready = [] {
        if (!fuzz::StartGame(Game())) return false;
        // The recording device, as a game has one: a watch may draw.
        gfx::SetBackend(gfx::RecorderBackend());
        if (!GR_D3D_Init(nullptr, 64, 64, 0)) return false;
        // A watch that loops spends its whole budget: a short one keeps inputs of many such watches
        // within the fuzzer's time per input.
        g_DebugWatchBudgetUs = 10000;
        if (!Net_Pair(&ide.ours, &ide.peer)) return false;
        ide.client = new nbSocket(ide.ours, 0, true);
        ide.client->m_debugger = true;
        ide.client->m_state = 2;
        std::thread([peer = ide.peer] {
            static uint8_t sink[65536];
            for (;;)
                if (Net_WaitReadable(peer, 100)) Net_Receive(peer, sink, sizeof sink);
        }).detach();
        return true;
    }();
    return ready ? &ide : nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Ide* ide = Started();
    if (!ide || size > (1u << 16)) return 0;
    const int pendingRoom = g_Run.pendingRoom;
    std::vector<uint8_t> packet;
    for (size_t at = 0; at < size;) {
        size_t n = data[at++];
        if (at < size) n |= size_t(data[at++]) << 8;
        if (n > size - at) n = size - at;
        const uint32_t header[3] = {kDebugMagic, kDebugIdeHeader, static_cast<uint32_t>(12 + n)};
        packet.assign(reinterpret_cast<const uint8_t*>(header),
                      reinterpret_cast<const uint8_t*>(header) + 12);
        packet.insert(packet.end(), data + at, data + at + n);
        at += n;
        ProcessDebugPacket(ide->client, packet.data(), packet.size());
    }
    gfx::Recorder().Clear(); // the device's log of calls, which would grow with every input
    // What the IDE's departure undoes, so each input starts from a running game.
    VM_ClearBreakpoints();
    g_VMStepMode = -1;
    Debug_SetPaused(false);
    g_Run.pendingRoom = pendingRoom;
    return 0;
}
