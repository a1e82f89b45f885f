#!/usr/bin/env python3
"""Draws the Quillory application icon at the sizes the program ships, as RGBA PNG files.

The icon is drawn from distance functions with 4 x 4 supersampling, so it needs nothing but the standard
library: a dark rounded square, a light ring and an amber nib-shaped tail that together read as a "Q".
Run it from anywhere; it writes into this folder and into ../launcher/icon.png.
"""
import math
import struct
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent

TOP = (0x3f, 0x3f, 0x46)
BOTTOM = (0x18, 0x18, 0x1b)
RING = (0xfa, 0xfa, 0xfa)
NIB = (0xf5, 0x9e, 0x0b)


def rounded_square(x, y, half, radius):
    qx = abs(x - 0.5) - (half - radius)
    qy = abs(y - 0.5) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def ring(x, y):
    return abs(math.hypot(x - 0.47, y - 0.46) - 0.215) - 0.062


def nib(x, y):
    # A segment from inside the ring out to the lower right that narrows to a point.
    ax, ay, bx, by = 0.56, 0.56, 0.80, 0.80
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    width = 0.072 * (1.0 - t) + 0.012 * t
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) - width


def pixel(px, py, size, samples=4):
    totals = [0.0, 0.0, 0.0, 0.0]
    for sy in range(samples):
        for sx in range(samples):
            x = (px + (sx + 0.5) / samples) / size
            y = (py + (sy + 0.5) / samples) / size
            if rounded_square(x, y, 0.46, 0.11) > 0:
                continue
            shade = min(max((y - 0.04) / 0.92, 0.0), 1.0)
            colour = tuple(TOP[i] + (BOTTOM[i] - TOP[i]) * shade for i in range(3))
            if nib(x, y) <= 0:
                colour = NIB
            elif ring(x, y) <= 0:
                colour = RING
            for i in range(3):
                totals[i] += colour[i]
            totals[3] += 1.0
    n = samples * samples
    coverage = totals[3] / n
    if coverage == 0:
        return (0, 0, 0, 0)
    return tuple(round(totals[i] / totals[3]) for i in range(3)) + (round(coverage * 255),)


def png(size):
    rows = bytearray()
    for py in range(size):
        rows.append(0)
        for px in range(size):
            rows.extend(pixel(px, py, size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def main():
    largest = png(256)
    (HERE / "32x32.png").write_bytes(png(32))
    (HERE / "128x128.png").write_bytes(png(128))
    (HERE / "128x128@2x.png").write_bytes(largest)
    (HERE.parent / "launcher" / "icon.png").write_bytes(largest)


if __name__ == "__main__":
    main()
