#!/usr/bin/env python3
"""Draws the program's icon, or makes it from a game's picture, and writes it as a Windows .ico
file.

Usage: make_icon.py [--from PICTURE.png] OUTPUT.ico [PREVIEW.png]

Seven images, largest first: 256 px stored as PNG, then 128, 96, 48, 32, 24 and 16 px
stored as 32-bit bitmaps with an AND mask. The drawn artwork is a blue tile with a white arrow
coming down into a tray: an update being put in place. Shapes are bold so that the
arrow still reads at 16 px. A picture (a square PNG of at least 256 pixels, as the game file's
check makes sure) is scaled down to each size instead. Only the standard library is used.
"""

import struct
import sys

import png_image

SIZES = (256, 128, 96, 48, 32, 24, 16)
SUPERSAMPLE = 4

TOP = (0x3A, 0x8D, 0xE6)
BOTTOM = (0x17, 0x4A, 0x9C)
EDGE = (0x0F, 0x33, 0x70)
WHITE = (0xFF, 0xFF, 0xFF)


def inside_rounded_square(x, y, margin, radius):
    lo, hi = margin, 1.0 - margin
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_arrow(x, y):
    shaft = 0.40 <= x <= 0.60 and 0.16 <= y <= 0.50
    # Head: a triangle from the base at y 0.44 down to the tip at y 0.72.
    head = False
    if 0.44 <= y <= 0.72:
        half_width = 0.27 * (0.72 - y) / 0.28
        head = abs(x - 0.5) <= half_width
    tray = 0.20 <= x <= 0.80 and 0.78 <= y <= 0.86
    return shaft or head or tray


def pixel(x, y):
    """Colour and coverage of one point of the unit square, origin top left."""
    if not inside_rounded_square(x, y, 0.04, 0.18):
        return None
    if inside_arrow(x, y):
        return WHITE
    if not inside_rounded_square(x, y, 0.08, 0.15):
        return EDGE
    t = (y - 0.04) / 0.92
    return tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))


def render(size):
    """Rows of (r, g, b, a), top row first, anti-aliased by supersampling."""
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = hits = 0
            for sy in range(n):
                for sx in range(n):
                    colour = pixel((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if colour is not None:
                        r += colour[0]
                        g += colour[1]
                        b += colour[2]
                        hits += 1
            if hits == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((r // hits, g // hits, b // hits, round(255 * hits / (n * n))))
        rows.append(row)
    return rows


def dib(rows):
    """BITMAPINFOHEADER, bottom-up BGRA rows, then the AND mask (1 = transparent)."""
    size = len(rows)
    mask_stride = ((size + 31) // 32) * 4
    colour = b"".join(bytes(c for p in row for c in (p[2], p[1], p[0], p[3]))
                      for row in reversed(rows))
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + bytes(mask)


def main(argv):
    arguments = argv[1:]
    picture = None
    if arguments[:1] == ["--from"] and len(arguments) >= 2:
        with open(arguments[1], "rb") as source:
            picture = png_image.read(source.read())
        arguments = arguments[2:]
    if len(arguments) not in (1, 2):
        sys.stderr.write(__doc__)
        return 2
    images = []
    for size in SIZES:
        rows = png_image.scale_down(picture, size) if picture else render(size)
        images.append((size, png_image.write(rows) if size == 256 else dib(rows)))
        if size == 256 and len(arguments) == 2:
            with open(arguments[1], "wb") as preview:
                preview.write(images[-1][1])
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, data in images:
        side = 0 if size == 256 else size  # 256 is written as 0
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(arguments[0], "wb") as out:
        out.write(directory)
        for _, data in images:
            out.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
