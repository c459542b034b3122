#!/usr/bin/env python3
"""Packs PNG images (one per size) into a Windows .ico file:  png_to_ico.py OUT.ico IN.png..."""
import struct
import sys

out, images = sys.argv[1], [open(p, "rb").read() for p in sys.argv[2:]]
entries, offset = [], 6 + 16 * len(images)
for data in images:
    width, height = struct.unpack(">II", data[16:24])  # the PNG's IHDR
    entries.append(struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data), offset))
    offset += len(data)
with open(out, "wb") as f:
    f.write(struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(images))
