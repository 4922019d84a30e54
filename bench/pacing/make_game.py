#!/usr/bin/env python3
"""Writes the pacing game for gamepack: one idle room at SPEED steps per second whose one object counts
the steps that start within SECONDS of the first, prints "frames <count> fps <fps>" and ends the game.
Usage: make_game.py FOLDER SPEED SECONDS"""
import json, os, sys

folder, speed, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
os.makedirs(folder, exist_ok=True)
step = ("if (t0 < 0) t0 = current_time;\n"
        "if (current_time - t0 >= %d) {\n"
        "    show_debug_message(\"frames \" + string(frames) + \" fps \" + string(fps));\n"
        "    game_end();\n"
        "} else frames += 1;\n" % int(seconds * 1000))
game = {
    "name": "pacing", "window": [320, 240],
    "objects": [{"name": "obj_count", "events": [
        {"type": 0, "number": 0, "code": "t0 = -1; frames = 0;"}, {"type": 3, "number": 0, "code": step}]}],
    "rooms": [{"name": "rm_idle", "width": 320, "height": 240, "speed": speed,
               "instances": [{"x": 0, "y": 0, "object": "obj_count", "id": 100001}]}],
}
with open(os.path.join(folder, "game.json"), "w") as f:
    json.dump(game, f, indent=1)
