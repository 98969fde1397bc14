#!/usr/bin/env python3
"""Writes the about box's two 32 x 32 pictures (16 colours, uncompressed BMP)
and the test-only icon of its Windows tests. Run from anywhere; the files are
committed, so the build does not need Python for them.

The tests probe pixel (16, 27): maroon in the logo, blue in the portrait,
and pixel (16, 16) of the test icon: purple.
"""
import os
import struct

# The standard 16-colour palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER = range(8)
GREY, RED, LIME, YELLOW, BLUE, FUCHSIA, AQUA, WHITE = range(8, 16)


def portrait():
    """A head and shoulders on the teal ground (the transparent colour)."""
    px = [[TEAL] * 32 for _ in range(32)]
    for y in range(32):
        for x in range(32):
            if (x - 16) ** 2 + (y - 12) ** 2 <= 64:
                px[y][x] = YELLOW
            if y <= 7 and (x - 16) ** 2 + (y - 10) ** 2 <= 72:
                px[y][x] = MAROON  # hair
            if y >= 22 and abs(x - 16) <= 6 + (y - 22):
                px[y][x] = BLUE  # shoulders
    for x, y in ((13, 11), (19, 11)):
        px[y][x] = BLACK
    for x in range(13, 20):
        px[16][x] = RED
    return px


def logo():
    """A navy V over a maroon bar on the light grey ground (transparent)."""
    px = [[SILVER] * 32 for _ in range(32)]
    for y in range(3, 23):
        centre_offset = (22 - y) * 11 // 19  # the arms meet at the bottom
        for arm in (16 - centre_offset, 15 + centre_offset):
            for x in range(arm - 1, arm + 2):
                px[y][x] = NAVY
    for y in range(25, 30):
        for x in range(4, 28):
            px[y][x] = MAROON
    return px


def test_icon(size):
    """Lime with a purple square in the middle; test-only."""
    px = [[LIME] * size for _ in range(size)]
    q = size // 4
    for y in range(q, size - q):
        for x in range(q, size - q):
            px[y][x] = PURPLE
    return px


def palette_bytes():
    return b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in PALETTE)


def pixel_rows(px):
    """4-bit rows, bottom-up, each padded to 4 bytes."""
    out = b""
    for row in reversed(px):
        data = bytes((row[x] << 4) | row[x + 1] for x in range(0, len(row), 2))
        out += data + b"\0" * (-len(data) % 4)
    return out


def info_header(width, height):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 4, 0, 0, 0, 0, 16, 16)


def write_bmp(path, px):
    bits = pixel_rows(px)
    offset = 14 + 40 + 64
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset))
        f.write(info_header(32, 32) + palette_bytes() + bits)


def write_ico(path, images):
    entries, blobs = b"", b""
    offset = 6 + 16 * len(images)
    for px in images:
        size = len(px)
        mask_row = (size + 31) // 32 * 4
        blob = info_header(size, size * 2) + palette_bytes() + pixel_rows(px) + b"\0" * (mask_row * size)
        entries += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(blob), offset)
        blobs += blob
        offset += len(blob)
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + entries + blobs)


if __name__ == "__main__":
    gui = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    write_bmp(os.path.join(gui, "resources", "about-portrait.bmp"), portrait())
    write_bmp(os.path.join(gui, "resources", "about-logo.bmp"), logo())
    write_ico(os.path.join(gui, "tests", "about_test_icon.ico"), [test_icon(32), test_icon(16)])
