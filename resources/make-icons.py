#!/usr/bin/env python3
"""Draws the application icon (a chip on a circuit board) and writes icon.ico, icon.icns and icon.png.

Standard library only. The pictures are rendered from simple shapes with 4x4 supersampling, encoded
as PNG and wrapped in the Windows (PNG-in-ICO) and macOS (PNG entries) icon containers. The output is
deterministic; run it from anywhere, it writes next to itself:

    python3 resources/make-icons.py
"""

import os
import struct
import zlib

BOARD = (22, 110, 60, 255)
TRACE = (214, 172, 64, 255)
PIN = (205, 205, 212, 255)
BODY = (34, 34, 40, 255)
MARK = (150, 150, 162, 255)

PIN_CENTRES = (0.335, 0.445, 0.555, 0.665)
PIN_HALF_WIDTH = 0.028
BODY_LOW, BODY_HIGH = 0.28, 0.72


def in_rounded_rect(x, y, low, high, radius):
    if not (low <= x <= high and low <= y <= high):
        return False
    cx = min(max(x, low + radius), high - radius)
    cy = min(max(y, low + radius), high - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def near_pin_row(t):
    return any(abs(t - c) <= PIN_HALF_WIDTH for c in PIN_CENTRES)


def colour_at(x, y):
    """Colour of the point (x, y) of the unit square, painted back to front; None is transparent."""
    if not in_rounded_rect(x, y, 0.04, 0.96, 0.12):
        return None
    if in_rounded_rect(x, y, BODY_LOW, BODY_HIGH, 0.03):
        if (x - 0.355) ** 2 + (y - 0.355) ** 2 <= 0.03 ** 2:
            return MARK
        return BODY
    # Pins on all four sides, then the traces that lead from them to the board's edge.
    for along, across in ((x, y), (y, x)):
        if near_pin_row(along):
            if 0.18 <= across < BODY_LOW or BODY_HIGH < across <= 0.82:
                return PIN
            if abs(along - min(PIN_CENTRES, key=lambda c: abs(c - along))) <= 0.012:
                if 0.09 <= across < 0.18 or 0.82 < across <= 0.91:
                    return TRACE
    return BOARD


def render(size, samples=4):
    rows = []
    step = 1.0 / (size * samples)
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(samples):
                y = (py * samples + sy + 0.5) * step
                for sx in range(samples):
                    x = (px * samples + sx + 0.5) * step
                    c = colour_at(x, y)
                    if c is not None:
                        r += c[0] * c[3]
                        g += c[1] * c[3]
                        b += c[2] * c[3]
                        a += c[3]
            if a:
                row += bytes((round(r / a), round(g / a), round(b / a), round(a / (samples * samples))))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(size):
    rows = render(size)
    raw = b"".join(b"\x00" + row for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """images: list of (size, png bytes)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        side = 0 if size >= 256 else size  # 0 means 256 in the directory entry
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        body += data
    return out + body


def icns(entries):
    """entries: list of (four-character type, png bytes)."""
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    pngs = {size: png(size) for size in (16, 32, 48, 128, 256)}
    with open(os.path.join(here, "icon.ico"), "wb") as f:
        f.write(ico([(s, pngs[s]) for s in (16, 32, 48, 256)]))
    # The window's icon and the desktop entry's (Linux).
    with open(os.path.join(here, "icon.png"), "wb") as f:
        f.write(pngs[256])
    with open(os.path.join(here, "icon.icns"), "wb") as f:
        f.write(icns([(b"icp4", pngs[16]), (b"icp5", pngs[32]), (b"ic07", pngs[128]), (b"ic08", pngs[256])]))


if __name__ == "__main__":
    main()
