#!/usr/bin/env python3
"""Writes paper-noise.png, the 128x128 noise texture of the paper and CMYK shaders, next to this script.

Each of the red, green and blue channels holds independent white noise (one value a texel, from a
fixed-seed generator, so the file is the same on every run); alpha is opaque. The shaders read it
raw, wrap it every 128 pixels and interpolate it smoothly themselves, so the texture tiles by
construction. Run it again after changing it and look at the result before committing.
"""
import os
import struct
import zlib

SIZE = 128


def xorshift32(state):
    state ^= (state << 13) & 0xFFFFFFFF
    state ^= state >> 17
    state ^= (state << 5) & 0xFFFFFFFF
    return state & 0xFFFFFFFF


def channel(seed):
    state = seed
    values = []
    for _ in range(SIZE * SIZE):
        state = xorshift32(state)
        values.append(state >> 24)
    return values


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main():
    r, g, b = channel(0x9E3779B9), channel(0x85EBCA6B), channel(0xC2B2AE35)
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            i = y * SIZE + x
            row += [r[i], g[i], b[i], 255]
        rows.append(row)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "paper-noise.png")
    with open(path, "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
