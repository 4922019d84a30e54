#!/usr/bin/env python3
"""Writes the sprite scene as a game folder for gamepack: N copies of a 32 x 32 alpha sprite drawn each
frame, at fixed or new pseudo-random places, timed in the game over FRAMES frames after WARM.
Usage: make_game.py FOLDER N fixed|moving FRAMES WARM"""
import json, os, struct, sys, zlib


def box_png():
    # A disc with a soft edge: the same texels the LOVE scene and the ceiling program use.
    rows = b""
    for y in range(32):
        row = b"\0"
        for x in range(32):
            dx, dy = x - 15.5, y - 15.5
            d = (dx * dx + dy * dy) ** 0.5
            a = 255 if d < 12 else max(0, int(255 * (16 - d) / 4)) if d < 16 else 0
            row += bytes((255, (x * 8) & 255, (y * 8) & 255, a))
        rows += row
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 32, 32, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def main():
    folder, n, mode, frames, warm = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
    os.makedirs(os.path.join(folder, "sprites"), exist_ok=True)
    with open(os.path.join(folder, "sprites", "box.png"), "wb") as f:
        f.write(box_png())
    create = "frame = 0; t0 = 0; random_set_seed(1);\n"
    create += "for (i = 0; i < %d; i += 1) { xs[i] = irandom(768); ys[i] = irandom(568); }\n" % n
    if mode == "moving":
        body = "for (i = 0; i < %d; i += 1) draw_sprite(spr_box, 0, irandom(768), irandom(568));\n" % n
    else:
        body = "for (i = 0; i < %d; i += 1) draw_sprite(spr_box, 0, xs[i], ys[i]);\n" % n
    draw = "if (frame == %d) t0 = current_time;\n" % warm + body + "frame += 1;\n"
    draw += ("if (frame == %d) { show_debug_message(\"ms_per_frame \" + string_format((current_time - t0) / %d, 1, 4));"
             " game_end(); }\n" % (warm + frames, frames))
    game = {
        "name": "sprites", "window": [800, 600],
        "sprites": [{"name": "spr_box", "frames": ["sprites/box.png"], "origin": [0, 0]}],
        "objects": [{"name": "obj_scene", "events": [
            {"type": 0, "number": 0, "code": create}, {"type": 8, "number": 0, "code": draw}]}],
        "rooms": [{"name": "rm_scene", "width": 800, "height": 600, "speed": 100000, "colour": 3355443,
                   "show_colour": True, "instances": [{"x": 0, "y": 0, "object": "obj_scene", "id": 100001}]}],
    }
    with open(os.path.join(folder, "game.json"), "w") as f:
        json.dump(game, f, indent=1)


main()
