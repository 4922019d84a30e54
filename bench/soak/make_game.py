#!/usr/bin/env python3
"""Writes the soak game's folder for tools/gamepack: make_game.py <folder> <http port> <tcp port> <udp port>.

The game is busy in every way a long play leaks if anything does: particles, a streamed Ogg sound and an
audio group loaded and unloaded, surfaces, ds structures and buffers made and freed each step, HTTP
requests, TCP and UDP peers, room changes every 3 s, buffer saves and async loads, and game_save and
game_load once a minute. It prints its tallies once a minute."""
import json
import math
import os
import struct
import subprocess
import sys
import wave

folder, http_port, tcp_port, udp_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
os.makedirs(folder, exist_ok=True)


def tone_wav(path, hz, seconds, rate=22050):
    frames = bytearray()
    for i in range(int(seconds * rate)):
        frames += struct.pack("<h", int(8000 * math.sin(2 * math.pi * hz * i / rate)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


tone_wav(os.path.join(folder, "blip.wav"), 880, 0.2)
tone_wav(os.path.join(folder, "grouped.wav"), 440, 0.5)
tone_wav(os.path.join(folder, "long.wav"), 330, 6)
subprocess.run(["oggenc", "-Q", "-q", "0", "-o", os.path.join(folder, "stream.ogg"),
                os.path.join(folder, "long.wav")], check=True)

control_create = """
global.http_ok = 0; global.http_failed = 0; global.tcp_echoes = 0; global.udp_echoes = 0;
global.buffer_loads = 0; global.group_loads = 0; global.saves = 0; global.rooms = 0; global.steps = 0;
ps = part_system_create();
pt = part_type_create();
part_type_shape(pt, pt_shape_disk);
part_type_size(pt, 0.1, 0.3, 0, 0);
part_type_life(pt, 30, 90);
part_type_speed(pt, 1, 4, 0, 0);
part_type_direction(pt, 0, 360, 0, 0);
part_type_colour2(pt, c_yellow, c_red);
em = part_emitter_create(ps);
part_emitter_region(ps, em, 100, 540, 100, 380, ps_shape_rectangle, ps_distr_linear);
part_emitter_stream(ps, em, pt, 20);
tcp = -1;
load_buffer = -1;
load_request = -1;
// A UDP socket of network_create_socket only sends: the echoes come back to a UDP server's port.
udp = -1;
var p; for (p = 40000; p < 40100 && udp < 0; p += 1) udp = network_create_server(1, p, 1);
stream_voice = -1;
change_room = false;
alarm[0] = room_speed / 2;
alarm[1] = room_speed * 4;
alarm[2] = room_speed * 3;
// Buffer loads 5 s off the ten-second marks, never on a save's step: the load put back the state from
// before the result arrived, which left the game waiting for a result that had come.
alarm[3] = room_speed * 5;
alarm[4] = room_speed * 60;
// The tallies a second before each save, so the load never lands on their step.
alarm[5] = room_speed * 59;
alarm[6] = room_speed * 30;
"""

control_step = """
global.steps += 1;
var l; l = ds_list_create(); ds_list_add(l, 1, 2, "three"); ds_list_destroy(l);
var m; m = ds_map_create(); ds_map_add(m, "k", "value"); ds_map_add(m, "n", 4); ds_map_destroy(m);
var g; g = ds_grid_create(8, 8); ds_grid_set(g, 1, 1, "x"); ds_grid_destroy(g);
var q; q = ds_queue_create(); ds_queue_enqueue(q, 1, "two"); ds_queue_destroy(q);
var s; s = ds_stack_create(); ds_stack_push(s, 1, "two"); ds_stack_destroy(s);
var p; p = ds_priority_create(); ds_priority_add(p, "a", 1); ds_priority_destroy(p);
var b; b = buffer_create(256, 1, 1);
var i;
for (i = 0; i < 100; i += 1) buffer_write(b, 5, i);
buffer_write(b, 11, "text in a buffer");
buffer_delete(b);
"""

control_draw = """
var surf; surf = surface_create(64, 64);
surface_set_target(surf);
draw_clear(c_blue);
draw_rectangle(4, 4, 40, 40, false);
surface_reset_target();
draw_surface(surf, 10 + (global.steps mod 100), 10);
surface_free(surf);
draw_text(10, 440, "steps " + string(global.steps));
"""

# Every half second: an HTTP request, a UDP datagram and a TCP message (the TCP socket is made anew
# every 30 s).
control_alarm0 = """
http_get("http://127.0.0.1:%d/soak?step=" + string(global.steps));
var b; b = buffer_create(64, 1, 1);
buffer_write(b, 11, "ping " + string(global.steps));
network_send_udp(udp, "127.0.0.1", %d, b, buffer_tell(b));
if (tcp < 0) {
    tcp = network_create_socket(0);
    if (network_connect_raw(tcp, "127.0.0.1", %d) < 0) { network_destroy(tcp); tcp = -1; }
}
if (tcp >= 0) network_send_raw(tcp, b, buffer_tell(b));
buffer_delete(b);
alarm[0] = room_speed / 2;
""" % (http_port, udp_port, tcp_port)

# Every 4 s: the streamed sound again, and the audio group loaded or unloaded in turn.
control_alarm1 = """
if (stream_voice >= 0) audio_stop_sound(stream_voice);
stream_voice = audio_play_sound(snd_stream, 1, false);
if (audio_group_is_loaded(1)) {
    audio_play_sound(snd_grouped, 1, false);
    audio_group_unload(1);
} else {
    audio_group_load(1);
}
audio_play_sound(snd_blip, 1, false);
alarm[1] = room_speed * 4;
"""

# Every 3 s a room change, made in the end step: a change asked for in an alarm would end that step
# at once, and the other alarms falling due on it would be lost (so the save, on the minute, never ran).
control_alarm2 = """
change_room = true;
alarm[2] = room_speed * 3;
"""

control_end_step = """
if (change_room) {
    change_room = false;
    global.rooms += 1;
    if (room == rm_a) room_goto(rm_b); else room_goto(rm_a);
}
"""

# Every 10 s: a buffer saved and loaded back asynchronously.
control_alarm3 = """
if (load_buffer < 0) {
    var b; b = buffer_create(4096, 1, 1);
    var i;
    for (i = 0; i < 512; i += 1) buffer_write(b, 5, i);
    buffer_save(b, "soak_buffer.bin");
    buffer_delete(b);
    load_buffer = buffer_create(1, 1, 1);
    load_request = buffer_load_async(load_buffer, "soak_buffer.bin", 0, -1);
}
alarm[3] = room_speed * 10;
"""

control_alarm4 = """
global.saves += 1;
alarm[4] = room_speed * 60;
game_save("soak.sav");
game_load("soak.sav");
"""

control_alarm5 = """
show_debug_message("soak: steps " + string(global.steps) + " http " + string(global.http_ok) + " failed "
    + string(global.http_failed) + " tcp " + string(global.tcp_echoes) + " udp " + string(global.udp_echoes)
    + " buffer_loads " + string(global.buffer_loads) + " group_loads " + string(global.group_loads)
    + " saves " + string(global.saves) + " rooms " + string(global.rooms));
alarm[5] = room_speed * 60;
"""

control_alarm6 = """
if (tcp >= 0) network_destroy(tcp);
tcp = -1;
alarm[6] = room_speed * 30;
"""

control_http = """
if (ds_map_find_value(async_load, "status") == 0) { if (ds_map_find_value(async_load, "http_status") == 200) global.http_ok += 1; else global.http_failed += 1; }
else if (ds_map_find_value(async_load, "status") < 0) global.http_failed += 1;
"""

control_network = """
if (ds_map_find_value(async_load, "type") == 3) {
    if (ds_map_find_value(async_load, "id") == udp) global.udp_echoes += 1; else global.tcp_echoes += 1;
}
"""

control_save_load = """
var t; t = ds_map_find_value(async_load, "type");
if (is_string(t)) {
    if (t == "audiogroup_load") global.group_loads += 1;
} else if (load_buffer >= 0 && ds_map_find_value(async_load, "id") == load_request) {
    global.buffer_loads += 1;
    buffer_delete(load_buffer);
    load_buffer = -1;
}
"""

alarms = [control_alarm0, control_alarm1, control_alarm2, control_alarm3, control_alarm4, control_alarm5,
          control_alarm6]

ball_create = "hspeed = random_range(-3, 3); vspeed = random_range(-3, 3);"
ball_step = "if (x < 0 || x > room_width) hspeed = -hspeed; if (y < 0 || y > room_height) vspeed = -vspeed;"

def room(name, width, height, colour, instances):
    room.next_id = getattr(room, "next_id", 100001)
    placed = []
    for obj, x, y in instances:
        placed.append({"x": x, "y": y, "object": obj, "id": room.next_id})
        room.next_id += 1
    return {"name": name, "width": width, "height": height, "speed": 60, "colour": colour, "show_colour": True,
            "instances": placed}


game = {
    "name": "soak",
    "window": [640, 480],
    "options": {"new_audio": True},
    "sounds": [
        {"name": "snd_blip", "file": "blip.wav"},
        {"name": "snd_stream", "file": "stream.ogg", "kind": 1},
        {"name": "snd_grouped", "file": "grouped.wav", "group": 1},
    ],
    "audio_groups": ["audiogroup_default", "audiogroup_soak"],
    "files": ["stream.ogg"],
    "objects": [
        {"name": "obj_control", "persistent": True, "events": [
            {"type": 0, "number": 0, "code": control_create},
            {"type": 3, "number": 0, "code": control_step},
            {"type": 3, "number": 2, "code": control_end_step},
            {"type": 8, "number": 0, "code": control_draw},
        ] + [{"type": 2, "number": n, "code": code} for n, code in enumerate(alarms)] + [
            {"type": 7, "number": 62, "code": control_http},
            {"type": 7, "number": 68, "code": control_network},
            {"type": 7, "number": 72, "code": control_save_load},
        ]},
        {"name": "obj_ball", "events": [
            {"type": 0, "number": 0, "code": ball_create},
            {"type": 3, "number": 0, "code": ball_step},
            {"type": 8, "number": 0, "code": "draw_circle(x, y, 6, false);"},
        ]},
    ],
    "rooms": [room("rm_a", 640, 480, 3158064, [("obj_control", 0, 0)] + [("obj_ball", 40 + 40 * i, 200) for i in range(12)]),
              room("rm_b", 800, 600, 6316128, [("obj_ball", 40 + 30 * i, 300) for i in range(20)])],
}
with open(os.path.join(folder, "game.json"), "w") as f:
    json.dump(game, f, indent=1)
