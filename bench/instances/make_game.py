#!/usr/bin/env python3
"""Writes the instance benchmark game for gamepack: a controller creates N instances of one object at
one depth in a loop of instance_create, lets them take one step, destroys them, and prints the
milliseconds of each phase (from get_timer) as "instances N create C step S destroy D". The room runs
without pacing so no sleep falls inside a phase. Usage: make_game.py FOLDER N"""
import json, os, sys

folder, n = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
# Frame 1: create. Frame 2: the new instances step (the controller's begin and end step bracket it).
# Frame 3: destroy, and the removal after the end step; frame 4's begin step closes it and reports.
begin = ("frame += 1;\n"
         "if (frame == 1) {\n"
         "    t0 = get_timer();\n"
         "    repeat (%d) instance_create(0, 0, obj_thing);\n"
         "    create_us = get_timer() - t0;\n"
         "} else if (frame == 2) t0 = get_timer();\n"
         "else if (frame == 3) {\n"
         "    t0 = get_timer();\n"
         "    with (obj_thing) instance_destroy();\n"
         "} else if (frame == 4) {\n"
         "    destroy_us = get_timer() - t0;\n"
         "    if (instance_number(obj_thing) != 0) show_debug_message(\"instances left over\");\n"
         "    show_debug_message(\"instances %d create \" + string(create_us / 1000) + \" step \"\n"
         "        + string(step_us / 1000) + \" destroy \" + string(destroy_us / 1000));\n"
         "    game_end();\n"
         "}\n" % (n, n))
end = "if (frame == 2) step_us = get_timer() - t0;\n"
game = {
    "name": "instances", "window": [64, 64],
    "objects": [
        {"name": "obj_control", "visible": False, "events": [
            {"type": 0, "number": 0, "code": "frame = 0; create_us = 0; step_us = 0; destroy_us = 0;"},
            {"type": 3, "number": 1, "code": begin}, {"type": 3, "number": 2, "code": end}]},
        {"name": "obj_thing", "visible": False, "events": [
            {"type": 0, "number": 0, "code": "count = 0;"}, {"type": 3, "number": 0, "code": "count += 1; x += 1;"}]}],
    "rooms": [{"name": "rm_bench", "width": 64, "height": 64, "speed": 100000,
               "instances": [{"x": 0, "y": 0, "object": "obj_control", "id": 100001}]}],
}
with open(os.path.join(folder, "game.json"), "w") as f:
    json.dump(game, f, indent=1)
