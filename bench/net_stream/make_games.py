#!/usr/bin/env python3
"""Writes the two games of the stream benchmark for gamepack: a receiver that serves one client and
counts the packets that reach it, and a sender that connects and sends 64 KiB packets, as many a step as
its connection's queue takes, until it has sent PACKETS. The receiver prints
"received <bytes> bytes in <microseconds> us" (from its first packet to its last) and ends; the sender
ends once every packet is answered as sent (the run's end sends what still waits).
Usage: make_games.py FOLDER PORT PACKETS SPEED"""
import json, os, sys

folder, port, packets, speed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])


def write(name, events):
    path = os.path.join(folder, name)
    os.makedirs(path, exist_ok=True)
    game = {
        "name": name, "window": [64, 64],
        "objects": [{"name": "obj_" + name, "events": [
            {"type": t, "number": n, "code": code} for (t, n, code) in events]}],
        "rooms": [{"name": "rm", "width": 64, "height": 64, "speed": speed,
                   "instances": [{"x": 0, "y": 0, "object": "obj_" + name, "id": 100001}]}],
    }
    with open(os.path.join(path, "game.json"), "w") as f:
        json.dump(game, f, indent=1)


# Create, step and the networking event (other 68).
write("receiver", [
    (0, 0, "server = network_create_server(0, %d, 1); got = 0; bytes = 0; t0 = -1; start = current_time;" % port),
    (3, 0, "if (current_time - start > 120000) { show_debug_message(\"received only \" + string(got)); game_end(); }"),
    (7, 68, "if (ds_map_find_value(async_load, \"type\") == 3) {\n"
            "    if (t0 < 0) t0 = get_timer();\n"
            "    got += 1; bytes += ds_map_find_value(async_load, \"size\");\n"
            "    if (got == %d) {\n"
            "        show_debug_message(\"received \" + string(bytes) + \" bytes in \" + string(get_timer() - t0) + \" us\");\n"
            "        game_end();\n"
            "    }\n"
            "}" % packets),
])
write("sender", [
    (0, 0, "sock = network_create_socket(0); joined = false; sent = 0; start = current_time;"
           "b = buffer_create(65536, 0, 1); buffer_fill(b, 0, 1, 7, 65536);"),
    (3, 0, "if (!joined) joined = network_connect(sock, \"127.0.0.1\", %d) == 0;\n"
           "if (joined) {\n"
           "    var i; for (i = 0; i < 1024 && sent < %d; i += 1) { if (network_send_packet(sock, b, 65536) < 0) break; sent += 1; }\n"
           "    if (sent == %d) game_end();\n"
           "}\n"
           "if (current_time - start > 120000) game_end();" % (port, packets, packets)),
])
