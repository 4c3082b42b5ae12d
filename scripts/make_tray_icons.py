#!/usr/bin/env python3
"""Draws the tray controller's three icons (data/icons/).

Our own artwork, the device icon's motif at panel size: a rounded tile with
a white play triangle; blue with a green dot while the server runs and its
scan has finished, blue with an amber dot while it scans, plain grey while
it is stopped. Run from the repository root: python3 scripts/make_tray_icons.py
"""
import os

from make_icons import inside_rounded, inside_triangle, supersample, write_png

SIZE = 24
OUT = os.path.join("data", "icons")
BLUE = ((0x1F, 0x4E, 0x79), (0x2E, 0x86, 0xC1))
GREY = ((0x5F, 0x63, 0x68), (0x8A, 0x8E, 0x93))
GREEN = (0x2E, 0xCC, 0x40)
AMBER = (0xF3, 0x9C, 0x12)
ICONS = (
    ("tray_running.png", BLUE, GREEN),
    ("tray_scanning.png", BLUE, AMBER),
    ("tray_stopped.png", GREY, None),
)


def pixel(x, y, n, tile, dot):
    # the status dot sits over the bottom-right corner, ringed in white
    if dot is not None:
        d2 = (x - 0.78 * n) ** 2 + (y - 0.78 * n) ** 2
        if d2 <= (0.17 * n) ** 2:
            return dot + (255,)
        if d2 <= (0.23 * n) ** 2:
            return (0xFF, 0xFF, 0xFF, 255)
    if not inside_rounded(x, y, n, 0.2 * n):
        return (0, 0, 0, 0)
    t = y / n
    top, bottom = tile
    rgb = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
    if inside_triangle(x + 0.06 * n, y + 0.05 * n, n):
        rgb = (0xFF, 0xFF, 0xFF) if dot is not None else (0xD8, 0xDA, 0xDC)
    return rgb + (255,)


def render(n, tile, dot):
    return supersample(n, lambda x, y: pixel(x, y, n, tile, dot))


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, tile, dot in ICONS:
        write_png(os.path.join(OUT, name), render(SIZE, tile, dot))


if __name__ == "__main__":
    main()
