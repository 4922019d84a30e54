// A game that is its own server: the connect event runs inside network_connect, and packets come back
// through the step's network pump as event 68.
#include <gtest/gtest.h>

#include <thread>

#include "platform/net.h"
#include "scenario.h"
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

} // namespace
