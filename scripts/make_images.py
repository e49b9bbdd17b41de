#!/usr/bin/env python3
"""Draws the program's bitmaps and icons into res/images/.

Everything is drawn here from code, so the images can be regenerated and
reviewed as text: python3 scripts/make_images.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "res", "images")

# The standard 16-colour palette, so the images look right in 4 bits.
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_RED, DARK_GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GREY, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE = range(8, 16)


def bmp4(pixels):
    """A 16-colour BMP file from rows of palette indexes, top row first."""
    height = len(pixels)
    width = len(pixels[0])
    row_bytes = ((width + 1) // 2 + 3) & ~3
    data = b""
    for row in reversed(pixels):
        packed = bytearray(row_bytes)
        for x, index in enumerate(row):
            packed[x // 2] |= index << (4 if x % 2 == 0 else 0)
        data += bytes(packed)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, len(data), 2835, 2835, 16, 0)
    offset = 14 + len(info) + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    return header + info + palette + data


def colour_mark(colour):
    """A 12 x 12 mark: a rounded square of the account's colour, dark rim.

    The corner pixels take the menu's own background colour (silver is
    mapped to the 3-D face colour when loaded with LR_LOADMAP3DCOLORS).
    """
    size = 12
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            corner = (x in (0, size - 1)) and (y in (0, size - 1))
            rim = x in (0, size - 1) or y in (0, size - 1)
            if corner:
                row.append(SILVER)
            elif rim:
                row.append(GREY)
            else:
                row.append(colour)
        rows.append(row)
    return rows


def write(name, data):
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    for name, colour in (("red", RED), ("green", GREEN), ("blue", BLUE),
                         ("yellow", YELLOW), ("white", WHITE)):
        write(f"mark_{name}.bmp", bmp4(colour_mark(colour)))


if __name__ == "__main__":
    main()
