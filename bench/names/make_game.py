#!/usr/bin/env python3
"""Writes a large game for gamepack: N objects, N / 2.5 scripts and N / 25 rooms, every script naming
objects, scripts and rooms by name, so that loading compiles many identifiers against many names. The
first room ends the game from its creation code. Usage: make_game.py FOLDER N"""
import json, os, sys

folder, n = sys.argv[1], int(sys.argv[2])
scripts, rooms = max(1, n * 2 // 5), max(1, n // 25)
os.makedirs(os.path.join(folder, "scripts"), exist_ok=True)
names = []
for s in range(scripts):
    name = "scr_%05d" % s
    names.append(name)
    a, b, c = (s * 7919) % n, (s * 104729) % n, (s * 31) % rooms
    body = "var total;\ntotal = obj_%05d + obj_%05d + rm_%04d;\n" % (a, b, c)
    body += "if (argument_count > 0) total += %s(total);\n" % ("scr_%05d" % ((s + 1) % scripts))
    body += "return total + obj_%05d;\n" % ((a + 1) % n)
    with open(os.path.join(folder, "scripts", name + ".qvs"), "w") as f:
        f.write(body)
objects = [{"name": "obj_%05d" % i, "events": [
    {"type": 0, "number": 0, "code": "v = obj_%05d + scr_%05d(); w = rm_%04d;" % ((i * 13) % n, i % scripts, i % rooms)}]}
    for i in range(n)]
room_list = [{"name": "rm_%04d" % r, "width": 320, "height": 240, "speed": 60,
              "code": "game_end();" if r == 0 else "x = obj_%05d;" % r} for r in range(rooms)]
game = {"name": "names", "window": [320, 240], "scripts": names, "objects": objects, "rooms": room_list}
with open(os.path.join(folder, "game.json"), "w") as f:
    json.dump(game, f)
