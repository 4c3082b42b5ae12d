#!/usr/bin/env python3
"""Draws the device icons of the MediaServer (data/http/icons/).

Our own artwork: a rounded tile with a blue gradient, a white play
triangle and an orange bar. PNG files (with transparent corners) are written
here; the JPEG files (no transparency: square tile) through ffmpeg from a
PPM. Run from the repository root: python3 scripts/make_icons.py
"""
import os
import struct
import subprocess
import tempfile
import zlib

SIZES = (48, 120)
OUT = os.path.join("data", "http", "icons")
SS = 4  # supersampling per axis


def inside_rounded(x, y, n, r):
    # x, y in [0, n); rounded square of radius r
    cx = min(max(x, r), n - r)
    cy = min(max(y, r), n - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_triangle(x, y, n):
    # play triangle pointing right, centred a little left of the middle
    ax, ay = 0.36 * n, 0.26 * n
    bx, by = 0.36 * n, 0.66 * n
    cx, cy = 0.72 * n, 0.46 * n

    def side(px, py, qx, qy, rx, ry):
        return (px - rx) * (qy - ry) - (qx - rx) * (py - ry)

    d1 = side(x, y, ax, ay, bx, by)
    d2 = side(x, y, bx, by, cx, cy)
    d3 = side(x, y, cx, cy, ax, ay)
    neg = d1 < 0 or d2 < 0 or d3 < 0
    pos = d1 > 0 or d2 > 0 or d3 > 0
    return not (neg and pos)


def inside_bar(x, y, n):
    return 0.22 * n <= x <= 0.78 * n and 0.76 * n <= y <= 0.84 * n


def pixel(x, y, n, rounded):
    """RGBA of one sample point."""
    if rounded and not inside_rounded(x, y, n, 0.2 * n):
        return (0, 0, 0, 0)
    t = y / n
    top, bottom = (0x1F, 0x4E, 0x79), (0x2E, 0x86, 0xC1)
    rgb = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
    if inside_triangle(x, y, n):
        rgb = (0xFF, 0xFF, 0xFF)
    elif inside_bar(x, y, n):
        rgb = (0xF3, 0x9C, 0x12)
    return rgb + (255,)


def supersample(n, sample, ss=SS):
    """An n x n picture of RGBA rows; each pixel is the alpha-weighted mean of
    ss x ss points of sample(x, y)."""
    rows = []
    for py in range(n):
        row = []
        for px in range(n):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = sample(px + (sx + 0.5) / ss, py + (sy + 0.5) / ss)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            a = acc[3]
            row.append((0, 0, 0, 0) if a == 0 else (acc[0] // a, acc[1] // a, acc[2] // a, a // (ss * ss)))
        rows.append(row)
    return rows


def render(n, rounded):
    return supersample(n, lambda x, y: pixel(x, y, n, rounded))


def write_png(path, rows):
    n = len(rows)
    raw = b"".join(b"\x00" + bytes(v for p in row for v in p) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_jpeg(path, rows):
    n = len(rows)
    with tempfile.NamedTemporaryFile(suffix=".ppm", delete=False) as f:
        f.write(b"P6\n%d %d\n255\n" % (n, n))
        f.write(bytes(v for row in rows for p in row for v in p[:3]))
        ppm = f.name
    try:
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", ppm, "-q:v", "2", path], check=True)
    finally:
        os.unlink(ppm)


def main():
    os.makedirs(OUT, exist_ok=True)
    for n in SIZES:
        write_png(os.path.join(OUT, "Korvelandine-%d.png" % n), render(n, True))
        write_jpeg(os.path.join(OUT, "Korvelandine-%d.jpg" % n), render(n, False))


if __name__ == "__main__":
    main()
