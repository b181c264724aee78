#!/usr/bin/env python3
"""Builds samples/lossy_alpha_moving_120x80.webp: an animation of lossy frames
with alpha, made from the ALPH and VP8 chunks of still test images that move
across a larger canvas, each frame cleared after it is shown.

usage: make_sample_anim.py OUT.webp STILL.webp [STILL.webp ...]

The stills are read by webpdump (build/bin/webpdump, or the one named by
$WEBPDUMP), the project's own reader of the container.
"""
import json
import os
import struct
import subprocess
import sys

CANVAS = (120, 80)
POSITIONS = [(0, 0), (18, 10), (36, 22), (54, 34), (74, 46)]
DURATION_MS = 100
LOOPS = 0  # forever


WEBPDUMP = os.environ.get(
    "WEBPDUMP", os.path.join(os.path.dirname(__file__), "..", "build", "bin", "webpdump"))


def read_still(path):
    """The still's canvas size and the payloads of its top-level chunks."""
    data = open(path, "rb").read()
    doc = json.loads(subprocess.run([WEBPDUMP, "--json", path], capture_output=True,
                                    check=True).stdout)
    payloads = {c["fourcc"].encode(): data[c["offset"] + 8:c["offset"] + 8 + c["size"]]
                for c in doc["chunks"] if not c["in_frame"]}
    return (doc["canvas"]["width"], doc["canvas"]["height"]), payloads


def chunk(code, payload):
    pad = b"\0" if len(payload) & 1 else b""
    return code + struct.pack("<I", len(payload)) + payload + pad


def le24(v):
    return struct.pack("<I", v)[:3]


def frame(still_path, x, y):
    (w, h), parts = read_still(still_path)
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
        body += frame(stills[i % len(stills)], x, y)
    data = b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
