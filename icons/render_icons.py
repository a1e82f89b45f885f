#!/usr/bin/env python3
"""Draws the Quillory application icon at the sizes the program ships, as RGBA PNG files and as SVG.

The icon is drawn from distance functions with 4 x 4 supersampling, so it needs nothing but the standard
library: a dark rounded square, a light ring and an amber nib-shaped tail that together read as a "Q".
The SVG draws the same shapes as paths, for icon themes that scale it to any size.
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


def svg():
    size = 256

    def point(x, y):
        return f"{x * size:.2f} {y * size:.2f}"

    # The nib as the hull of its two end circles: the wide one inside the ring, the narrow point outside.
    ax, ay, ar, bx, by, br = 0.56, 0.56, 0.072, 0.80, 0.80, 0.012
    d = math.hypot(bx - ax, by - ay)
    ux, uy = (bx - ax) / d, (by - ay) / d
    along = (ar - br) / d
    across = math.sqrt(1.0 - along * along)
    sides = [(ux * along - uy * across * sign, uy * along + ux * across * sign) for sign in (1, -1)]
    (m1x, m1y), (m2x, m2y) = sides
    nib_path = (f"M {point(ax + ar * m1x, ay + ar * m1y)} L {point(bx + br * m1x, by + br * m1y)} "
                f"A {br * size:.2f} {br * size:.2f} 0 0 0 {point(bx + br * m2x, by + br * m2y)} "
                f"L {point(ax + ar * m2x, ay + ar * m2y)} "
                f"A {ar * size:.2f} {ar * size:.2f} 0 1 0 {point(ax + ar * m1x, ay + ar * m1y)} Z")

    def hex_colour(rgb):
        return "#" + "".join(f"{c:02x}" for c in rgb)

    half, radius = 0.46, 0.11
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 {size} {size}">
  <defs>
    <linearGradient id="shade" x1="0" y1="{0.04 * size:.2f}" x2="0" y2="{0.96 * size:.2f}" gradientUnits="userSpaceOnUse">
      <stop offset="0" stop-color="{hex_colour(TOP)}"/>
      <stop offset="1" stop-color="{hex_colour(BOTTOM)}"/>
    </linearGradient>
  </defs>
  <rect x="{(0.5 - half) * size:.2f}" y="{(0.5 - half) * size:.2f}" width="{2 * half * size:.2f}" height="{2 * half * size:.2f}" rx="{radius * size:.2f}" fill="url(#shade)"/>
  <circle cx="{0.47 * size:.2f}" cy="{0.46 * size:.2f}" r="{0.215 * size:.2f}" fill="none" stroke="{hex_colour(RING)}" stroke-width="{0.124 * size:.2f}"/>
  <path d="{nib_path}" fill="{hex_colour(NIB)}"/>
</svg>
"""


def main():
    largest = png(256)
    (HERE / "32x32.png").write_bytes(png(32))
    (HERE / "48x48.png").write_bytes(png(48))
    (HERE / "128x128.png").write_bytes(png(128))
    (HERE / "128x128@2x.png").write_bytes(largest)
    (HERE.parent / "launcher" / "icon.png").write_bytes(largest)
    (HERE / "dev.quillory.desktop.svg").write_text(svg())


if __name__ == "__main__":
    main()
