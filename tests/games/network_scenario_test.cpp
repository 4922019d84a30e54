// A game that is its own server: the connect event runs inside network_connect, and packets come back
// through the step's network pump as event 68.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "../services/net_peer.h"
#include "platform/net.h"
#include "scenario.h"
#include "services/net_handshake.h"
#include "source_game.h"

using namespace source_game;
using gamepack::GameWriter;
using Lines = std::vector<std::string>;

namespace {

constexpr uint32_t kEventNetwork = 68;

int FreeTcpPort() {
    NetHandle h = Net_Open(NetKind::Tcp);
    Net_Bind(h, 0);
    int port = Net_LocalPort(h);
    Net_Close(h);
    return port;
}

TEST(NetworkScenario, AGameTalksToItsOwnServer) {
    const std::string port = std::to_string(FreeTcpPort());
    GameWriter game;
    game.objects = {Obj("Net", {On(kCreate, 0,
                                   "server = network_create_server(0, " + port + ", 4);"
                                   "sock = network_create_socket(0);" +
                                       Say("\"connect \" + string(network_connect(sock, \"localhost\", " + port +
                                           "))") +
                                       "b = buffer_create(16, 1, 1); buffer_write(b, 11, \"ping\");" +
                                       Say("\"sent \" + string(network_send_packet(sock, b, buffer_tell(b)))")),
                                On(kOther, kEventNetwork,
                                   "var t; t = ds_map_find_value(async_load, \"type\");"
                                   "if (t == 1) {" +
                                       Say("\"joined \" + string(ds_map_find_value(async_load, \"id\")) + \" \" + "
                                           "string(ds_map_find_value(async_load, \"port\")) + \" \" + "
                                           "ds_map_find_value(async_load, \"ip\")") +
                                       "} else if (t == 3) {" +
                                       Say("\"data \" + buffer_read(ds_map_find_value(async_load, \"buffer\"), 11) + "
                                           "\" \" + string(ds_map_find_value(async_load, \"size\"))") +
                                       "game_end(); }")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"joined ", "connect ", "sent ", "data "}),
              (Lines{"joined 0 " + port + " 127.0.0.1", "connect 0", "sent 17", "data ping 5"}))
        << run.out;
}

// A game that destroys async_load in a data event and makes a map of its own, which takes the freed
// slot: the next data event brings a map of its own, and the game's map keeps what the game put in it.
TEST(NetworkScenario, AMapTheGameMakesInTheEventMapsSlotIsNeverTheNextEventMap) {
    const std::string port = std::to_string(FreeTcpPort());
    GameWriter game;
    game.objects = {Obj("Net", {On(kCreate, 0,
                                   "server = network_create_server(0, " + port + ", 4);"
                                   "sock = network_create_socket(0); network_connect(sock, \"localhost\", " + port + ");"
                                   "b = buffer_create(16, 1, 1); buffer_write(b, 11, \"one\");"
                                   "network_send_packet(sock, b, buffer_tell(b)); seen = 0;"),
                                On(kOther, kEventNetwork,
                                   "if (ds_map_find_value(async_load, \"type\") == 3) { seen += 1;"
                                   "if (seen == 1) { old = async_load; ds_map_destroy(async_load);"
                                   "  mine = ds_map_create(); ds_map_add(mine, \"gold\", 5);" +
                                       Say("\"slot \" + string(mine == old)") +
                                       "  buffer_seek(b, 0, 0); buffer_write(b, 11, \"two\");"
                                       "  network_send_packet(sock, b, buffer_tell(b));"
                                       "} else {" +
                                       Say("\"gold \" + string(ds_map_find_value(mine, \"gold\")) + \" \" + "
                                           "string(ds_map_size(mine)) + \" \" + string(async_load != mine) + \" \" + "
                                           "buffer_read(ds_map_find_value(async_load, \"buffer\"), 11)") +
                                       "game_end(); } }")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"slot ", "gold "}), (Lines{"slot 1", "gold 5 1 1 two"})) << run.out;
}

// Two engine processes: a server game answers the client game's packet. The client tries again every
// step until the server's process is up.
TEST(NetworkScenario, TwoEnginesExchangePackets) {
    const std::string port = std::to_string(FreeTcpPort());
    GameWriter server;
    server.objects = {Obj("Server", {On(kCreate, 0, Say("\"server \" + string(network_create_server(0, " + port + ", 2))")),
                                     On(kOther, kEventNetwork,
                                        "if (ds_map_find_value(async_load, \"type\") == 3) {" +
                                            Say("\"got \" + buffer_read(ds_map_find_value(async_load, \"buffer\"), 11)") +
                                            "var b; b = buffer_create(8, 1, 1); buffer_write(b, 11, \"pong\");"
                                            "network_send_packet(ds_map_find_value(async_load, \"id\"), b, 5);"
                                            "game_end(); }")})};
    server.rooms = {MakeRoom("room", {Put(0, 0)})};
    GameWriter client;
    client.objects = {Obj("Client", {On(kCreate, 0, "sock = network_create_socket(0); joined = false; tries = 0;"),
                                     On(kStep, 0,
                                        "if (!joined) { tries += 1;"
                                        "if (network_connect(sock, \"127.0.0.1\", " + port + ") == 0) { joined = true;"
                                        "var b; b = buffer_create(8, 1, 1); buffer_write(b, 11, \"ping\");"
                                        "network_send_packet(sock, b, 5); } else if (tries > 3000) game_end(); }"),
                                     On(kOther, kEventNetwork,
                                        "if (ds_map_find_value(async_load, \"type\") == 3) {" +
                                            Say("\"reply \" + buffer_read(ds_map_find_value(async_load, \"buffer\"), 11)") +
                                            "game_end(); }")})};
    client.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir serverDir, clientDir;
    ScenarioRun serverRun, clientRun;
    std::thread first([&] { serverRun = RunGame(serverDir, server); });
    clientRun = RunGame(clientDir, client);
    first.join();
    ASSERT_FALSE(serverRun.timedOut || clientRun.timedOut);
    EXPECT_EQ(ChosenLines(serverRun.out, {"server ", "got "}), (Lines{"server 0", "got ping"})) << serverRun.out;
    EXPECT_EQ(ChosenLines(clientRun.out, {"reply "}), (Lines{"reply pong"})) << clientRun.out;
}

// Reads n bytes from a socket that may be non-blocking; false when they did not come in time.
bool ReadExactly(NetHandle h, void* into, size_t n, int ms) {
    auto* p = static_cast<char*>(into);
    for (size_t got = 0; got < n;) {
        if (!Net_WaitReadable(h, ms)) return false;
        const long r = Net_Receive(h, p + got, n - got);
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// The game is the client of a server (here the test's) that says its part of the handshake and then
// reads nothing for three seconds: the game sends 32 packets of 64 KiB a step all the while, and its
// steps go on. Once the server reads, it finds every packet the game was answered for, whole and in
// order, the last of them sent out as the game ended.
TEST(NetworkScenario, TheFrameLoopStepsOnWhileItsServerStopsReading) {
    NetHandle listener = Net_Open(NetKind::Tcp);
    const int window = 4096;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    ASSERT_EQ(Net_Bind(listener, 0), 0);
    ASSERT_EQ(Net_Listen(listener, 1), 0);
    const std::string port = std::to_string(Net_LocalPort(listener));
    std::string stream;
    bool greeted = false;
    std::thread server([&] {
        if (!Net_WaitReadable(listener, 100000)) return;
        int error = 0;
        NetHandle h = Net_Accept(listener, &error);
        char hello[kNetHelloSize];
        Net_Send(h, kNetGreeting, sizeof kNetGreeting);
        greeted = ReadExactly(h, hello, sizeof hello, 20000);
        Net_Send(h, kNetAnswerWords, kNetAnswerSize);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        // A wider window once reading: the stream need not crawl through the small one.
        const int wide = 1 << 20;
        setsockopt(h, SOL_SOCKET, SO_RCVBUF, &wide, sizeof wide);
        // Room for all of it first: growing the text past 16 MiB stopped the reading for seconds on a
        // busy machine, and the engine rightly gives up on a peer that takes nothing for 2 s.
        stream.reserve(64 << 20);
        ReadUntilClosed(h, 20000, [&](const char* bytes, size_t n) { stream.append(bytes, n); });
        Net_Close(h);
    });
    GameWriter game;
    game.objects = {
        Obj("Client",
            {On(kCreate, 0,
                "sock = network_create_socket(0);" +
                    Say("\"connect \" + string(network_connect(sock, \"127.0.0.1\", " + port + "))") +
                    "t0 = current_time; steps = 0; sent = 0; refused = 0; told = false;"
                    "b = buffer_create(65536, 0, 1);"),
             On(kStep, 0,
                "steps += 1;"
                "repeat (32) { buffer_seek(b, 0, 0); buffer_write(b, 5, sent);"
                "  if (network_send_packet(sock, b, 65536) == 65548) sent += 1; else refused += 1; }"
                "if (!told && current_time - t0 >= 1500) { told = true;" +
                    Say("\"stalled steps \" + string(steps)") +
                    "}"
                    "if (current_time - t0 >= 4500) {" +
                    Say("\"sent \" + string(sent) + \" refused \" + string(refused)") + "game_end(); }")})};
    gamepack::Room room = MakeRoom("room", {Put(0, 0)});
    room.speed = 60;
    game.rooms = {room};
    ScratchDir dir;
    ScenarioRun run = RunGame(dir, game);
    server.join();
    Net_Close(listener);
    ASSERT_FALSE(run.timedOut);
    EXPECT_TRUE(greeted);
    const Lines told = ChosenLines(run.out, {"connect ", "stalled steps ", "sent "});
    ASSERT_EQ(told.size(), 3u) << run.out;
    EXPECT_EQ(told[0], "connect 0");
    // Ninety at 60 steps a second, a few on a machine other work keeps busy several times over; a
    // waiting send would have held the first step until the server read, at 3 s.
    EXPECT_GE(std::stoi(told[1].substr(14)), 2) << run.out;
    const int sent = std::stoi(told[2].substr(5));
    EXPECT_GT(sent, 0);
    size_t at = 0;
    for (int i = 0; i < sent; ++i, at += 12 + 65536) {
        ASSERT_GE(stream.size(), at + 12 + 65536) << "packet " << i << " of " << sent << " missing\n" << run.out;
        uint32_t words[4];
        std::memcpy(words, stream.data() + at, sizeof words);
        ASSERT_EQ(words[0], kNetFrameMagic) << "packet " << i;
        ASSERT_EQ(words[2], 65536u) << "packet " << i;
        ASSERT_EQ(words[3], static_cast<uint32_t>(i)) << "packet out of order";
    }
    EXPECT_EQ(stream.size(), at);
}

// A listen server: the game sends its own server an 8 MiB packet, and the server sends it back. The
// socket takes only part of it at once and the server reads in the game's own steps, so the rest goes
// out at the following steps' pumps: the game goes on and each side gets the packet whole.
TEST(NetworkScenario, AListenServerSendingItself8MiBGoesOn) {
    const std::string port = std::to_string(FreeTcpPort());
    GameWriter game;
    game.objects = {
        Obj("Net", {On(kCreate, 0,
                       "server = network_create_server(0, " + port +
                           ", 4);"
                           "sock = network_create_socket(0); network_connect(sock, \"localhost\", " +
                           port +
                           ");"
                           "steps = 0; b = buffer_create(8388608, 0, 1); buffer_poke(b, 8388607, 1, 77);" +
                           Say("\"sent \" + string(network_send_packet(sock, b, 8388608))")),
                    On(kStep, 0, "steps += 1; if (steps > 900) game_end();"),
                    On(kOther, kEventNetwork,
                       "if (ds_map_find_value(async_load, \"type\") == 3) {"
                       "  var d; d = ds_map_find_value(async_load, \"buffer\");" +
                           Say("\"got \" + string(ds_map_find_value(async_load, \"size\")) + \" \" + "
                               "string(buffer_peek(d, 8388607, 1))") +
                           "  if (ds_map_find_value(async_load, \"id\") == sock) game_end();"
                           "  else " +
                           Say("\"back \" + string(network_send_packet(ds_map_find_value(async_load, "
                               "\"id\"), d, 8388608))") +
                           "}")})};
    game.rooms = {MakeRoom("room", {Put(0, 0)})};
    ScratchDir dir;
    const std::string file = dir.file("data.win");
    game.WriteFile(file);
    ScenarioRun run = RunGame(file, {}, 60000);
    ASSERT_FALSE(run.timedOut) << run.out;
    EXPECT_EQ(ChosenLines(run.out, {"sent ", "got ", "back "}),
              (Lines{"sent 8388620", "got 8388608 77", "back 8388620", "got 8388608 77"}))
        << run.out;
}

} // namespace
