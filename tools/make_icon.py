#!/usr/bin/env python3
"""Draws the hub's application icon (a white cloud on a rounded blue tile) into an .ico file
with 16, 24, 32, 40, 48, 64 and 256 pixel images. Run once; the result is kept in the tree.

usage: make_icon.py OUT.ico
"""
import struct
import sys
import zlib

ACCENT = (11, 87, 208)
SAMPLES = 4  # supersampling per axis, for smooth edges


def inside(x, y):
    """x, y in 0..1. Returns the colour at that point or None (transparent)."""
    # Rounded tile with a corner radius of 22 %.
    r = 0.22
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    # The cloud: three circles over a flat base.
    cloud = ((x - 0.36) ** 2 + (y - 0.58) ** 2 < 0.16 ** 2 or
             (x - 0.53) ** 2 + (y - 0.46) ** 2 < 0.21 ** 2 or
             (x - 0.70) ** 2 + (y - 0.60) ** 2 < 0.14 ** 2 or
             (0.36 <= x <= 0.70 and 0.58 <= y <= 0.74))
    return (255, 255, 255) if cloud else ACCENT


def image(size):
    rows = []
    for py in range(size - 1, -1, -1):  # BMP rows go bottom-up
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = inside((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if c:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = SAMPLES * SAMPLES
            a = acc[3]
            if a:
                row += bytes((acc[2] // a, acc[1] // a, acc[0] // a, 255 * a // n))
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(bytes(row))
    return rows


def png(size, rows_bottom_up):
    lines = []
    for row in reversed(rows_bottom_up):
        line = bytearray(b"\x00")
        for i in range(0, len(row), 4):
            b, g, r, a = row[i:i + 4]
            line += bytes((r, g, b, a))
        lines.append(bytes(line))
    raw = b"".join(lines)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def bmp_entry(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask_row = b"\x00" * (((size + 31) // 32) * 4)
    return header + b"".join(rows) + mask_row * size


def main():
    sizes = [16, 24, 32, 40, 48, 64, 256]
    blobs = []
    for s in sizes:
        rows = image(s)
        blobs.append(png(s, rows) if s == 256 else bmp_entry(s, rows))
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, blob in zip(sizes, blobs):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
    out += b"".join(blobs)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
