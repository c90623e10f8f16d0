#!/usr/bin/env python3
"""Draws Orlavin's PNG icons into this folder (8-bit RGBA, no dependencies).

Each picture is a set of shapes given as signed distance functions; a pixel's coverage comes
from its distance to the shape's edge, which gives smooth edges without supersampling.
Run it again after changing a picture: python3 assets/icons/draw_icons.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


# ---- signed distances (negative inside) ------------------------------------------------


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def rounded_box(x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0), max(qy, 0))
        return outside + min(max(qx, qy), 0) - r

    return d


def segment(ax, ay, bx, by, width):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy)))
        return math.hypot(px - vx * t, py - vy * t) - width / 2

    return d


def polyline(points, width):
    parts = [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]
    return union(*parts)


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(shape, cut):
    return lambda x, y: max(shape(x, y), -cut(x, y))


def outline(shape, width):
    return lambda x, y: abs(shape(x, y)) - width / 2


# ---- painting -------------------------------------------------------------------------


def hex_colour(text, alpha=255):
    text = text.lstrip("#")
    return (int(text[0:2], 16), int(text[2:4], 16), int(text[4:6], 16), alpha)


def paint(size, layers):
    """layers: (shape, colour) pairs, drawn in order with source-over blending."""
    pixels = []
    for j in range(size):
        row = []
        for i in range(size):
            x, y = i + 0.5, j + 0.5
            r = g = b = a = 0.0
            for shape, colour in layers:
                colour = colour(x, y) if callable(colour) else colour
                cover = max(0.0, min(1.0, 0.5 - shape(x, y)))
                if cover <= 0.0:
                    continue
                sa = colour[3] / 255.0 * cover
                out_a = sa + a * (1 - sa)
                if out_a > 0:
                    r = (colour[0] * sa + r * a * (1 - sa)) / out_a
                    g = (colour[1] * sa + g * a * (1 - sa)) / out_a
                    b = (colour[2] * sa + b * a * (1 - sa)) / out_a
                a = out_a
            row.append((round(r), round(g), round(b), round(a * 255)))
        pixels.append(row)
    return pixels


def write_png(path, pixels):
    height, width = len(pixels), len(pixels[0])
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# ---- the pictures ---------------------------------------------------------------------


def cloud(scale=1.0, dx=0.0, dy=0.0):
    s = scale
    return union(
        circle(dx + 11 * s, dy + 18 * s, 5.5 * s),
        circle(dx + 17 * s, dy + 13 * s, 7.5 * s),
        circle(dx + 23 * s, dy + 18 * s, 5.5 * s),
        rounded_box(dx + 6 * s, dy + 16 * s, dx + 28 * s, dy + 24 * s, 4 * s),
    )


def remote_offline():
    grey = hex_colour("#a0a0a0")
    slash = segment(6, 5, 27, 27, 2.4)
    gap = segment(6, 5, 27, 27, 6.0)
    body = subtract(outline(cloud(), 2.2), gap)
    return paint(32, [(body, grey), (slash, grey)])


def device(colour):
    box = outline(rounded_box(4, 6, 28, 21, 3), 2.2)
    legs = union(segment(10, 21.5, 10, 25, 2.2), segment(22, 21.5, 22, 25, 2.2))
    base = segment(7, 26, 25, 26, 2.2)
    return [(union(box, legs, base), colour)]


def capture_driver_present():
    green = hex_colour("#3fb950")
    check = polyline([(10, 13.5), (14.5, 17.5), (22, 9.5)], 2.6)
    return paint(32, device(green) + [(check, green)])


def capture_driver_missing():
    amber = hex_colour("#d29922")
    shaft = segment(16, 9, 16, 16.5, 2.4)
    head = polyline([(11.5, 13), (16, 17.5), (20.5, 13)], 2.4)
    return paint(32, device(amber) + [(union(shaft, head), amber)])


def graph_toggle():
    blue = hex_colour("#58a6ff")
    axes = polyline([(10, 8), (10, 54), (56, 54)], 4)
    line = polyline([(16, 44), (26, 30), (35, 37), (45, 19), (54, 24)], 4)
    dots = union(*(circle(px, py, 3.6) for px, py in [(26, 30), (35, 37), (45, 19)]))
    return paint(64, [(axes, hex_colour("#8a9bb0")), (line, blue), (dots, blue)])


def app_logo():
    def backdrop(x, y):
        t = (x + y) / 512
        top, bottom = (22, 40, 58), (14, 92, 104)
        return tuple(round(top[i] + (bottom[i] - top[i]) * t) for i in range(3)) + (255,)

    tile = rounded_box(8, 8, 248, 248, 52)
    ring = outline(circle(128, 128, 78), 20)
    route_points = [(62, 170), (104, 118), (146, 146), (196, 80)]
    route = polyline(route_points, 11)
    nodes = union(*(circle(px, py, 15) for px, py in route_points))
    node_cores = union(*(circle(px, py, 7) for px, py in route_points))
    return paint(
        256,
        [
            (tile, backdrop),
            (ring, hex_colour("#6adadd")),
            (route, hex_colour("#90ee90")),
            (nodes, hex_colour("#90ee90")),
            (node_cores, hex_colour("#16324a")),
        ],
    )


PICTURES = {
    "remote_offline.png": remote_offline,
    "capture_driver_present.png": capture_driver_present,
    "capture_driver_missing.png": capture_driver_missing,
    "graph_toggle.png": graph_toggle,
    "orlavin.png": app_logo,
}

if __name__ == "__main__":
    for name, draw in PICTURES.items():
        write_png(os.path.join(HERE, name), draw())
        print(name)
