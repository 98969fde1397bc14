#!/usr/bin/env python3
"""Draws vendrel.ico: one page of lines forking into a green page (records
that pass) and a red page (the others), 32 x 32 and 16 x 16 in the 16
standard colours, 4 bits per pixel, with a transparency mask.

    python3 gui/resources/make_icon.py    # rewrites gui/resources/vendrel.ico
"""
import os
import struct

PALETTE = [  # 0x00RRGGBB, the 16 colours every display has
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
]
BLACK, GREY, RED, LIME, BLUE, WHITE, SILVER = 0, 8, 9, 10, 12, 15, 7
CLEAR = None


def draw(size):
    s = size // 16
    img = [[CLEAR] * size for _ in range(size)]

    def fill(x0, y0, x1, y1, colour):  # inclusive, in 16-grid cells
        for y in range(y0 * s, (y1 + 1) * s):
            for x in range(x0 * s, (x1 + 1) * s):
                img[y][x] = colour

    def page(x0, y0, x1, y1, colour):
        fill(x0, y0, x1, y1, BLACK)
        for y in range(y0 * s + 1, (y1 + 1) * s - 1):
            for x in range(x0 * s + 1, (x1 + 1) * s - 1):
                img[y][x] = colour

    def lines(x0, y0, x1, y1, step):  # text lines, one pixel high
        for y in range(y0, y1 + 1, step):
            for x in range(x0, x1 + 1):
                img[y][x] = GREY

    page(0, 2, 6, 13, WHITE)
    page(10, 0, 15, 6, LIME)
    page(10, 9, 15, 15, RED)
    if s == 1:
        lines(2, 4, 4, 11, 2)
    else:
        lines(3, 7, 10, 24, 3)
        lines(23, 4, 28, 10, 3)
        lines(23, 22, 28, 28, 3)
    # the fork: a stem out of the source page, one arm up and one down
    fill(7, 7, 8, 8, BLUE)
    fill(8, 3, 8, 12, BLUE)
    fill(9, 3, 9, 3, BLUE)
    fill(9, 12, 9, 12, BLUE)
    return img


def image_bytes(img):
    size = len(img)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", c & 0xFF, (c >> 8) & 0xFF, c >> 16, 0) for c in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(img):  # bottom-up
        line = bytearray()
        for x in range(0, size, 2):
            a = row[x] if row[x] is not None else 0
            b = row[x + 1] if row[x + 1] is not None else 0
            line.append(a << 4 | b)
        xor += line + b"\0" * (-len(line) % 4)
        bits = bytearray((size + 7) // 8)
        for x, c in enumerate(row):
            if c is None:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits + b"\0" * (-len(bits) % 4)
    return header + palette + bytes(xor) + bytes(mask)


def main():
    images = [image_bytes(draw(32)), image_bytes(draw(16))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vendrel.ico")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
