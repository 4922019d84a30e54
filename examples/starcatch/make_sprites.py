#!/usr/bin/env python3
"""Draws the example's sprites and background as RGBA PNG files (standard library only).

Run it from anywhere: the images are written to sprites/ beside this script.
"""
import math
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sprites")


def write_png(name, width, height, pixels):
    """pixels: a list of rows, each a list of (r, g, b, a)."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


def canvas(w, h):
    return [[(0, 0, 0, 0) for _ in range(w)] for _ in range(h)]


def inside_polygon(px, py, points):
    hit = False
    j = len(points) - 1
    for i in range(len(points)):
        xi, yi = points[i]
        xj, yj = points[j]
        if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


def ship():
    # A small craft pointing up; its middle is a solid cyan the tests look for.
    w = h = 24
    img = canvas(w, h)
    hull = [(12, 1), (22, 21), (12, 16), (2, 21)]
    for y in range(h):
        for x in range(w):
            if inside_polygon(x + 0.5, y + 0.5, hull):
                img[y][x] = (0, 200, 255, 255)
    for y in range(9, 15):
        for x in range(10, 14):
            img[y][x] = (0, 255, 255, 255)
    for y in range(6, 9):
        for x in range(11, 13):
            img[y][x] = (255, 255, 255, 255)
    return w, h, img


def star(scale):
    w = h = 20
    img = canvas(w, h)
    points = []
    for k in range(10):
        radius = (9.5 if k % 2 == 0 else 4.0) * scale
        angle = -math.pi / 2 + k * math.pi / 5
        points.append((10 + radius * math.cos(angle), 10 + radius * math.sin(angle)))
    for y in range(h):
        for x in range(w):
            if inside_polygon(x + 0.5, y + 0.5, points):
                d = math.hypot(x + 0.5 - 10, y + 0.5 - 10)
                shade = max(0, 255 - int(d * 10))
                img[y][x] = (255, 200 + shade // 5, 40, 255)
    return w, h, img


def rock():
    w = h = 24
    img = canvas(w, h)
    for y in range(h):
        for x in range(w):
            dx, dy = x + 0.5 - 12, y + 0.5 - 12
            angle = math.atan2(dy, dx)
            edge = 10 + 1.5 * math.sin(angle * 5) + math.cos(angle * 3)
            d = math.hypot(dx, dy)
            if d <= edge:
                light = int(40 * (1 - (dx + dy) / 24))
                pit = (x - 8) ** 2 + (y - 9) ** 2 < 5 or (x - 15) ** 2 + (y - 15) ** 2 < 4
                base = 90 if pit else 130
                img[y][x] = (base + light, base - 20 + light, base - 45 + light, 255)
    return w, h, img


def comet():
    w = h = 16
    img = canvas(w, h)
    for y in range(h):
        for x in range(w):
            d = math.hypot(x + 0.5 - 8, y + 0.5 - 8)
            if d <= 7.5:
                glow = int(255 * max(0.0, 1 - d / 7.5))
                img[y][x] = (255, 60 + glow // 2, 30, 255 if d <= 5 else 160)
    return w, h, img


def sky():
    # A tile of night sky with a few fixed stars.
    w = h = 64
    img = [[(12, 14, 40, 255) for _ in range(w)] for _ in range(h)]
    for x, y, b in [(5, 7, 200), (40, 12, 150), (22, 30, 230), (55, 44, 170), (12, 52, 140), (33, 58, 190)]:
        img[y][x] = (b, b, 255, 255)
    return w, h, img


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, (w, h, img) in [("ship.png", ship()), ("star0.png", star(1.0)), ("star1.png", star(0.8)),
                              ("rock.png", rock()), ("comet.png", comet()), ("sky.png", sky())]:
        write_png(name, w, h, img)


if __name__ == "__main__":
    main()
