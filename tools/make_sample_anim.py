#!/usr/bin/env python3
"""Builds samples/lossy_alpha_moving_120x80.webp: an animation of lossy frames
with alpha, made from the ALPH and VP8 chunks of still test images that move
across a larger canvas, each frame cleared after it is shown.

usage: make_sample_anim.py OUT.webp STILL.webp [STILL.webp ...]
"""
import struct
import sys

CANVAS = (120, 80)
POSITIONS = [(0, 0), (18, 10), (36, 22), (54, 34), (74, 46)]
DURATION_MS = 100
LOOPS = 0  # forever


def chunks(data):
    """(code, payload) of every top-level chunk of a RIFF WebP file."""
    assert data[:4] == b"RIFF" and data[8:12] == b"WEBP"
    pos, out = 12, []
    while pos + 8 <= len(data):
        code = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        out.append((code, data[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return out


def chunk(code, payload):
    pad = b"\0" if len(payload) & 1 else b""
    return code + struct.pack("<I", len(payload)) + payload + pad


def le24(v):
    return struct.pack("<I", v)[:3]


def frame(still, x, y):
    parts = dict(chunks(still))
    vp8x = parts[b"VP8X"]
    w = int.from_bytes(vp8x[4:7], "little") + 1
    h = int.from_bytes(vp8x[7:10], "little") + 1
    header = le24(x // 2) + le24(y // 2) + le24(w - 1) + le24(h - 1) + le24(DURATION_MS)
    header += bytes([0x01])  # dispose to background, alpha blending
    body = chunk(b"ALPH", parts[b"ALPH"]) + chunk(b"VP8 ", parts[b"VP8 "])
    return chunk(b"ANMF", header + body)


def main():
    out, stills = sys.argv[1], sys.argv[2:]
    flags = 0x10 | 0x02  # alpha, animation
    body = chunk(b"VP8X", bytes([flags, 0, 0, 0]) + le24(CANVAS[0] - 1) + le24(CANVAS[1] - 1))
    body += chunk(b"ANIM", struct.pack("<IH", 0x00000000, LOOPS))
    for i, (x, y) in enumerate(POSITIONS):
        with open(stills[i % len(stills)], "rb") as f:
            body += frame(f.read(), x, y)
    data = b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
