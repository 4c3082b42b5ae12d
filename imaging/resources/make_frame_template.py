#!/usr/bin/env python3
"""Draws 101.PNG, the photo-frame template of folder thumbnails: 128 x 128
RGBA, transparent at its edges, a soft shadow (heaviest below the frame), a
one-pixel gray outline 5 pixels in from each edge, a white band 2 pixels wide
inside it, and the 112 x 112 opening at (8, 8) holding a sample photo that a
pasted picture always covers. Run it from this folder to redraw the file."""
import struct
import zlib

SIZE = 128


def pixel(x, y):
    if 8 <= x <= 119 and 8 <= y <= 119:
        # Sample photo: sky above green ground.
        if y < 80:
            t = (y - 8) / 72
            return (int(90 + 80 * t), int(150 + 60 * t), 230, 255)
        return (70, int(140 - (y - 80)), 60, 255)
    if 6 <= x <= 121 and 6 <= y <= 121:
        return (255, 255, 255, 255)
    if 5 <= x <= 122 and 5 <= y <= 122:
        return (150, 150, 150, 255)
    # Shadow: distance outside the frame moved one pixel down.
    dx = max(5 - x, x - 122, 0)
    dy = max(6 - y, y - 123, 0)
    d = (dx * dx + dy * dy) ** 0.5
    alpha = int(round(110 * (1 - d / 4))) if d < 4 else 0
    return (0, 0, 0, max(alpha, 0))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


rows = b"".join(b"\0" + bytes(v for x in range(SIZE) for v in pixel(x, y)) for y in range(SIZE))
png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
with open("101.PNG", "wb") as f:
    f.write(png)
