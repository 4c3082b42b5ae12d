#!/usr/bin/env python3
"""Draws the type icons of the web interface (data/http/icons/).

The contents routes fall back to them when a picture, track or video has no
thumbnail: image_big.png, audio_big.png and video_big.png fill the whole
square; the *_padded.png forms keep a transparent margin around a smaller
tile. Our own artwork: a rounded tile with a gradient and a white symbol (a
landscape with a sun, a note, a film frame with a play triangle). Run from
the repository root: python3 scripts/make_type_icons.py
"""
import os

from make_icons import supersample, write_png

N = 256
SS = 3  # supersampling per axis
OUT = os.path.join("data", "http", "icons")

COLOURS = {
    "image": ((0x1E, 0x84, 0x49), (0x52, 0xBE, 0x80)),
    "audio": ((0x6C, 0x34, 0x83), (0xA5, 0x69, 0xBD)),
    "video": ((0xA0, 0x40, 0x00), (0xE6, 0x7E, 0x22)),
}


def inside_rounded(x, y, lo, hi, r):
    cx = min(max(x, lo + r), hi - r)
    cy = min(max(y, lo + r), hi - r)
    return lo <= x <= hi and lo <= y <= hi and (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_triangle(x, y, a, b, c):
    def side(p, q, r):
        return (p[0] - r[0]) * (q[1] - r[1]) - (q[0] - r[0]) * (p[1] - r[1])

    d1, d2, d3 = side((x, y), a, b), side((x, y), b, c), side((x, y), c, a)
    return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))


def symbol(kind, u, v):
    """Whether the point (u, v) in tile units [0, 1) is white."""
    if kind == "image":
        if (u - 0.68) ** 2 + (v - 0.32) ** 2 <= 0.085 ** 2:
            return True
        if inside_triangle(u, v, (0.18, 0.76), (0.42, 0.40), (0.64, 0.76)):
            return True
        return inside_triangle(u, v, (0.46, 0.76), (0.64, 0.52), (0.84, 0.76))
    if kind == "audio":
        if ((u - 0.38) / 1.25) ** 2 + (v - 0.70) ** 2 <= 0.095 ** 2:
            return True
        if 0.46 <= u <= 0.52 and 0.22 <= v <= 0.70:
            return True
        return inside_triangle(u, v, (0.52, 0.22), (0.52, 0.40), (0.74, 0.40)) and u <= 0.52 + (v - 0.22) * 1.3
    # video: a frame with holes along both edges and a play triangle
    if 0.16 <= u <= 0.84 and 0.22 <= v <= 0.78:
        if u < 0.26 or u > 0.74:
            hole = (v - 0.22) % 0.112
            return not (0.03 <= hole <= 0.08 and (0.185 <= u <= 0.235 or 0.765 <= u <= 0.815))
        if 0.28 <= u <= 0.72 and 0.26 <= v <= 0.74:
            return inside_triangle(u, v, (0.42, 0.36), (0.42, 0.64), (0.62, 0.50))
        return False
    return False


def pixel(kind, x, y, padded):
    lo, hi = (0.12 * N, 0.88 * N) if padded else (0.0, float(N))
    if not inside_rounded(x, y, lo, hi, 0.18 * (hi - lo)):
        return (0, 0, 0, 0)
    u, v = (x - lo) / (hi - lo), (y - lo) / (hi - lo)
    if symbol(kind, u, v):
        return (0xFF, 0xFF, 0xFF, 255)
    top, bottom = COLOURS[kind]
    return tuple(int(a + (b - a) * v) for a, b in zip(top, bottom)) + (255,)


def render(kind, padded):
    return supersample(N, lambda x, y: pixel(kind, x, y, padded), SS)


def main():
    os.makedirs(OUT, exist_ok=True)
    for kind in ("image", "audio", "video"):
        write_png(os.path.join(OUT, "%s_big.png" % kind), render(kind, False))
        write_png(os.path.join(OUT, "%s_padded.png" % kind), render(kind, True))


if __name__ == "__main__":
    main()
