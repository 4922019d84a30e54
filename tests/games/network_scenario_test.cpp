// A game that is its own server: the connect event runs inside network_connect, and packets come back
// through the step's network pump as event 68.
#include <gtest/gtest.h>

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

} // namespace
