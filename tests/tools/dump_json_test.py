#!/usr/bin/env python3
"""Checks the command-line behaviour of the tools and the JSON of gifdump and
webpdump against the sample descriptions (the .expect files).

usage: dump_json_test.py TOOLS_BIN_DIR TEST_DATA_DIR SAMPLES_DIR
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

BIN, DATA, SAMPLES = sys.argv[1:4]
failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


def run(tool, *args):
    p = subprocess.run([os.path.join(BIN, tool), *args], capture_output=True, timeout=120)
    if p.returncode < 0:
        fail(f"{tool} {' '.join(args)}: killed by signal {-p.returncode}")
    return p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1")


def dump_json(tool, path):
    """Runs TOOL --json PATH; returns (status, parsed document or None)."""
    status, out, err = run(tool, "--json", path)
    try:
        return status, json.loads(out)
    except ValueError as e:
        fail(f"{tool} --json {path}: not JSON ({e}); stderr {err!r}")
        return status, None


def expect_lines(path):
    with open(path) as f:
        return [l.rstrip("\n") for l in f if not l.startswith("#")]


# ---- Command line: help, version, usage errors, unreadable files ----------

def check_command_lines(scratch):
    missing = os.path.join(scratch, "missing.file")
    damaged_webp = os.path.join(DATA, "webp-damaged", "simple_lossy__cut000405.webp")
    damaged_gif = os.path.join(DATA, "gif-damaged", "bad-codesize0-comment-appext.gif")
    sample = os.path.join(SAMPLES, "lossy_alpha_moving_120x80.webp")
    out = os.path.join(scratch, "out.gif")
    gif = os.path.join(DATA, "gif", "gs-assembled-12f-96x72.gif")
    webp_out = os.path.join(scratch, "out.webp")
    empty_gif = os.path.join(DATA, "gif-damaged", "bad-empty.gif")
    cut_gif = os.path.join(DATA, "gif-damaged", "bad-earlyterm-assembled-12f-96x72.gif")
    defective_gif = os.path.join(DATA, "gif-damaged", "bad-codesize3-comment-appext.gif")
    wide_gif = os.path.join(DATA, "gif", "go-odd-65535x1-256.gif")
    cases = [
        # tool, args, status, text expected on stdout (0) or stderr (1/2)
        ("webp2gif", ["--help"], 0, "Usage: webp2gif"),
        ("gifdump", ["--help"], 0, "Usage: gifdump"),
        ("webpdump", ["--help"], 0, "Usage: webpdump"),
        ("webp2gif", ["--version"], 0, "webp2gif 1."),
        ("gifdump", ["--version"], 0, "gifdump 1."),
        ("webpdump", ["--version"], 0, "webpdump 1."),
        ("webp2gif", [], 2, "Usage"),
        ("webp2gif", [sample], 2, "need an input and an output"),
        ("webp2gif", [sample, out, "extra"], 2, "too many"),
        ("webp2gif", ["--colors", "1", sample, out], 2, "--colors"),
        ("webp2gif", ["--colors=257", sample, out], 2, "--colors"),
        ("webp2gif", ["--colors", sample, out], 2, "--colors"),
        ("webp2gif", ["--loop", "65536", sample, out], 2, "--loop"),
        ("webp2gif", ["--loop", "-1", sample, out], 2, "--loop"),
        ("webp2gif", ["-x", sample, out], 2, "unknown option"),
        ("gifdump", [], 2, "no file"),
        ("gifdump", ["--bogus", "x.gif"], 2, "unknown option"),
        ("gifdump", ["a.gif", "b.gif"], 2, "more than one"),
        ("webpdump", [], 2, "no file"),
        ("webpdump", ["--bogus", "x.webp"], 2, "unknown option"),
        # Bad input: one line naming the file and the reason.
        ("webp2gif", [missing, out], 1, f"webp2gif: {missing}: No such file"),
        ("webp2gif", [damaged_webp, out], 1, f"webp2gif: {damaged_webp}: file is truncated"),
        ("webp2gif", [damaged_gif, out], 1, f"webp2gif: {damaged_gif}: not a WebP file"),
        ("gifdump", [missing], 1, f"gifdump: {missing}: Failed to open given file"),
        ("gifdump", [damaged_gif], 1, f"gifdump: {damaged_gif}: "),
        ("gifdump", [sample], 1, f"gifdump: {sample}: Data is not in GIF format"),
        ("webpdump", [missing], 1, f"webpdump: {missing}: No such file"),
        ("webpdump", [damaged_webp], 1, f"webpdump: {damaged_webp}: file is truncated"),
        ("webpify", ["--help"], 0, "Usage: webpify"),
        ("webpify", ["--version"], 0, "webpify 1."),
        ("webpify", [], 2, "Usage"),
        ("webpify", [gif], 2, "need an input and an output"),
        ("webpify", [gif, webp_out, "extra"], 2, "too many"),
        ("webpify", ["--effort", "10", gif, webp_out], 2, "--effort needs a number from 0 to 9"),
        ("webpify", ["--effort=-1", gif, webp_out], 2, "--effort"),
        ("webpify", ["--effort", gif, webp_out], 2, "--effort"),
        ("webpify", ["--loop", "65536", gif, webp_out], 2, "--loop"),
        ("webpify", ["-fx", gif, webp_out], 2, "unknown option -x"),
        ("webpify", ["--colors", "8", gif, webp_out], 2, "unknown option --colors"),
        ("webpify", [missing, webp_out], 1, f"webpify: {missing}: No such file"),
        ("webpify", [empty_gif, webp_out], 1, f"webpify: {empty_gif}: empty file"),
        ("webpify", [sample, webp_out], 1, f"webpify: {sample}: Data is not in GIF format"),
        ("webpify", [cut_gif, webp_out], 1, f"webpify: {cut_gif}: Wrong record type"),
        ("webpify", [defective_gif, webp_out], 1,
         f"webpify: {defective_gif}: frame 1 cannot be decoded: Image is defective"),
        ("webpify", [wide_gif, webp_out], 1,
         f"webpify: {wide_gif}: cannot write a canvas of 65535x1"),
        ("webpify", [gif, os.path.join(scratch, "no", "such", "dir.webp")], 1,
         "No such file or directory"),
    ]
    for tool, args, status, text in cases:
        got, out_text, err_text = run(tool, *args)
        where = out_text if status == 0 else err_text
        if got != status or text not in where:
            fail(f"{tool} {args}: status {got} (want {status}), output {where[:200]!r} "
                 f"lacks {text!r}")
        if status == 1 and err_text.count("\n") != 1:
            fail(f"{tool} {args}: want one error line, got {err_text!r}")
    # A failed conversion leaves nothing behind.
    if os.listdir(scratch):
        fail(f"failed conversions left files: {os.listdir(scratch)}")


def check_overwrite(scratch):
    conversions = [
        ("webp2gif", os.path.join(SAMPLES, "lossless_corners_300x200.webp"), "exists.gif",
         b"GIF89a"),
        ("webpify", os.path.join(DATA, "gif", "go-anim-tiny-120f.gif"), "exists.webp", b"RIFF"),
    ]
    for tool, sample, name, magic in conversions:
        out = os.path.join(scratch, name)
        with open(out, "wb") as f:
            f.write(b"keep me")
        status, _, err = run(tool, sample, out)
        if status != 1 or "exists" not in err or open(out, "rb").read() != b"keep me":
            fail(f"{tool} overwrote an existing file without -f (status {status}, {err!r})")
        status, _, err = run(tool, "-f", sample, out)
        if status != 0 or open(out, "rb").read(len(magic)) != magic:
            fail(f"{tool} -f did not replace the file (status {status}, {err!r})")
        if sorted(os.listdir(scratch)) != [name]:
            fail(f"{tool} left temporary files: {os.listdir(scratch)}")
        os.remove(out)


def check_options(scratch):
    """--colors bounds every map (its own or the shared one), --loop replaces the loop count, -v prints a
    line per frame, and a still image has no loop extension."""
    sample = os.path.join(SAMPLES, "mixed_lossy_lossless_alpha_96x64.webp")
    out = os.path.join(scratch, "opt.gif")
    status, text, err = run("webp2gif", "-f", "-v", "--colors", "16", "--loop=9", sample, out)
    if status != 0:
        fail(f"webp2gif with options: status {status} {err!r}")
        return
    if sum(1 for l in text.splitlines() if l.startswith("frame ")) != 7:
        fail(f"webp2gif -v: want one line per frame (7), got {text!r}")
    _, doc = dump_json("gifdump", out)
    if doc is None:
        return
    # Frames that share the animation's palette have no map of their own.
    maps = [(r["local_map"] or doc["global_map"])["entries"]
            for r in doc["records"] if r["type"] == "image"]
    if not maps or max(maps) > 16:
        fail(f"--colors 16: map sizes {maps}")
    loops = [r.get("loop_count") for r in doc["records"] if r.get("kind") == "application"]
    if loops != [9]:
        fail(f"--loop 9: loop extensions {loops}")

    still = os.path.join(DATA, "webp", "lossless__palette_16_alpha_57x33.webp")
    status, _, err = run("webp2gif", "-f", "--colors", "2", still, out)
    _, doc = dump_json("gifdump", out)
    if status != 0 or doc is None:
        fail(f"still image: status {status} {err!r}")
        return
    kinds = [r.get("kind", r["type"]) for r in doc["records"]]
    if kinds != ["graphic_control", "image"]:
        fail(f"still image: want one graphic control and one image, got {kinds}")
    image = [r for r in doc["records"] if r["type"] == "image"][0]
    if image["local_map"]["entries"] != 2 or (image["width"], image["height"]) != (57, 33):
        fail(f"still image with --colors 2: {image}")


def check_max_pixels(scratch):
    """--max-pixels refuses what breaks it with exit 1 and a message naming
    the limit, accepts a file exactly at it, and a bad value is a usage error."""
    webp = os.path.join(SAMPLES, "mixed_lossy_lossless_alpha_96x64.webp")  # canvas 6144
    gif = os.path.join(DATA, "gif", "go-anim-sprite-80f.gif")  # images of 320x240
    out = os.path.join(scratch, "limited.gif")
    out_webp = os.path.join(scratch, "limited.webp")
    cases = [
        (("webp2gif", "-f", "--max-pixels", "6143", webp, out), 1, "canvas of 96x64"),
        (("webp2gif", "-f", "--max-pixels=6144", webp, out), 0, None),
        (("webpdump", "--max-pixels", "100", webp), 1, "above the limit of 100"),
        (("gifdump", "--max-pixels", "76799", gif), 1, "320x240 is 76800 pixels"),
        (("gifdump", "--max-pixels", "76800", gif), 0, None),
        (("webpify", "-f", "--max-pixels", "76799", gif, out_webp), 1, "above 76799 pixels"),
        (("webpify", "-f", "--max-pixels=76800", gif, out_webp), 0, None),
        (("webp2gif", "--max-pixels", "-3", webp, out), 2, "--max-pixels"),
    ]
    for args, want, text in cases:
        status, _, err = run(*args)
        if status != want or (text is not None and text not in err):
            fail(f"{' '.join(args[:-1])}: status {status}, stderr {err!r}")


def build_animation(still_path, frames, canvas, damaged=None):
    """A WebP animation whose frames all reuse the image chunk of a simple
    lossless still: frames = [(x, y, duration_ms), ...]; the image of frame
    `damaged` (0-based), if any, keeps its header and loses its codes."""
    def chunk(code, payload):
        return code + struct.pack("<I", len(payload)) + payload + (b"\0" if len(payload) & 1 else b"")

    def le24(v):
        return struct.pack("<I", v)[:3]

    # The still is read by webpdump, the project's own reader: where its
    # VP8L chunk lies and the size its header gives.
    still = open(still_path, "rb").read()
    _, doc = dump_json("webpdump", still_path)
    vp8l = [c for c in doc["chunks"] if c["fourcc"] == "VP8L"][0]
    image = chunk(b"VP8L", still[vp8l["offset"] + 8:vp8l["offset"] + 8 + vp8l["size"]])
    w, h = doc["frames"][0]["width"], doc["frames"][0]["height"]
    body = chunk(b"VP8X", bytes([0x12, 0, 0, 0]) + le24(canvas[0] - 1) + le24(canvas[1] - 1))
    body += chunk(b"ANIM", struct.pack("<IH", 0, 0))
    payload = image[8:8 + vp8l["size"]]
    broken = chunk(b"VP8L", payload[:5] + b"\xff" * (len(payload) - 5))
    for k, (x, y, ms) in enumerate(frames):
        # No blending: a frame drawn over itself leaves the canvas as it was.
        header = le24(x // 2) + le24(y // 2) + le24(w - 1) + le24(h - 1) + le24(ms) + b"\2"
        body += chunk(b"ANMF", header + (broken if k == damaged else image))
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body, (w, h)


def check_unchanged_and_long_frames(scratch):
    """A repeated frame is one unchanged pixel carrying its delay, a delay
    beyond 65535 centiseconds continues in a second image, and the first
    image leaves out the transparent margin around the frame."""
    still = os.path.join(DATA, "webp", "lossless__palette_16_alpha_57x33.webp")
    data, (w, h) = build_animation(still, [(0, 0, 30), (0, 0, 44), (0, 0, 700000)], (60, 40))
    src = os.path.join(scratch, "repeat.webp")
    out = os.path.join(scratch, "repeat.gif")
    with open(src, "wb") as f:
        f.write(data)
    status, _, err = run("webp2gif", src, out)
    _, doc = dump_json("gifdump", out) if status == 0 else (status, None)
    if doc is None:
        fail(f"webp2gif repeated frames: status {status} {err!r}")
        return
    images = [(r["left"], r["top"], r["width"], r["height"])
              for r in doc["records"] if r["type"] == "image"]
    delays = [r["delay_cs"] for r in doc["records"] if r.get("kind") == "graphic_control"]
    # End times 30, 74, 700074 ms round to 3, 7, 70007 cs.
    if images != [(0, 0, 57, 33), (0, 0, 1, 1), (0, 0, 1, 1), (0, 0, 1, 1)] or \
            delays != [3, 4, 65535, 70000 - 65535]:
        fail(f"repeated and long frames: images {images}, delays {delays}")


def check_frame_that_fails(scratch):
    """A frame that cannot be decoded stops the conversion with its number,
    whether the frames decode on a thread of their own or not, and leaves no
    output behind."""
    still = os.path.join(DATA, "webp", "lossless__palette_16_alpha_57x33.webp")
    frames = [(2 * (k % 2), 0, 40) for k in range(12)]
    data, _ = build_animation(still, frames, (60, 40), damaged=7)
    src = os.path.join(scratch, "fails.webp")
    out = os.path.join(scratch, "fails.gif")
    with open(src, "wb") as f:
        f.write(data)
    for threads in ("1", "2"):
        status, _, err = run("webp2gif", "--threads", threads, src, out)
        if status != 1 or "frame 8 cannot be decoded" not in err or os.path.exists(out):
            fail(f"webp2gif --threads {threads}, frame 8 damaged: status {status}, {err!r}")


# ---- gifdump --json against gif/*.expect ----------------------------------

def gif_expectation(path):
    """The .expect model as a dict: version, screen, global map, images."""
    exp = {"images": [], "trailing": 0}
    image = None
    for line in expect_lines(path):
        key, _, rest = line.partition(" ")
        v = rest.split()
        if key == "version":
            exp["version"] = rest
        elif key == "screen":
            exp["screen"] = (int(v[0]), int(v[1]))
        elif key == "global-map":
            exp["global"] = None if rest == "none" else (int(v[0]), v[2] == "1")
        elif key == "global-colors":
            exp["global_colors"] = v
        elif key == "image":
            image = {"blocks": 0}
            exp["images"].append(image)
        elif key == "rect":
            image["rect"] = tuple(int(x) for x in v)
        elif key == "interlaced":
            image["interlaced"] = rest == "1"
        elif key == "local-map":
            image["local"] = None if rest == "none" else int(v[0])
        elif key == "gcb":
            image["gcb"] = None if rest == "none" else (int(v[1]), int(v[3]), int(v[5]), int(v[7]))
        elif key == "extensions":
            image["blocks"] = int(v[0])
        elif key == "trailing":
            exp["trailing"] = int(v[0])
            image = None
    return exp


def check_gif_sample(path):
    exp = gif_expectation(path + ".expect")
    status, doc = dump_json("gifdump", path)
    name = os.path.basename(path)
    if doc is None:
        return
    if status != 0 or doc["error"] is not None:
        fail(f"gifdump {name}: status {status}, error {doc['error']}")
        return
    got_global = doc["global_map"] and (doc["global_map"]["entries"], doc["global_map"]["sorted"])
    if (doc["version"], (doc["screen"]["width"], doc["screen"]["height"]), got_global or None) != \
            (exp["version"], exp["screen"], exp["global"]):
        fail(f"gifdump {name}: header {doc['version']} {doc['screen']} {got_global}")
    if exp["global"] and doc["global_map"]["colors"] != exp["global_colors"]:
        fail(f"gifdump {name}: global colours differ")
    # Walk the records: extensions gather until the image that follows them.
    images, pending = [], []
    for r in doc["records"]:
        if r["type"] == "extension":
            pending.append(r)
            continue
        images.append((r, pending))
        pending = []
    if len(images) != len(exp["images"]) or doc["images"] != len(exp["images"]):
        fail(f"gifdump {name}: {len(images)} images, want {len(exp['images'])}")
        return
    if sum(r["sub_blocks"] for r in pending) != exp["trailing"] or not doc["trailer"]:
        fail(f"gifdump {name}: trailing extensions or trailer differ")
    for i, ((r, exts), e) in enumerate(zip(images, exp["images"])):
        where = f"gifdump {name} image {i}"
        rect = (r["left"], r["top"], r["width"], r["height"])
        local = r["local_map"] and r["local_map"]["entries"]
        if (rect, r["interlaced"], local or None) != (e["rect"], e["interlaced"], e["local"]):
            fail(f"{where}: {rect} {r['interlaced']} {local}, want {e}")
        if not r["complete"] or r["decoded_pixels"] != e["rect"][2] * e["rect"][3]:
            fail(f"{where}: decoded {r['decoded_pixels']} pixels")
        if sum(x["sub_blocks"] for x in exts) != e["blocks"]:
            fail(f"{where}: {sum(x['sub_blocks'] for x in exts)} extension blocks, "
                 f"want {e['blocks']}")
        gcbs = [x for x in exts if x["label"] == 0xF9 and x["sub_blocks"] > 0]
        got = None
        if gcbs and gcbs[0]["valid"]:
            g = gcbs[0]
            got = (g["disposal"], int(g["user_input"]), g["delay_cs"], g["transparent_index"])
        if got != e["gcb"]:
            fail(f"{where}: graphic control {got}, want {e['gcb']}")


def check_damaged_gifs():
    with open(os.path.join(DATA, "gif-damaged", "EXPECT.tsv")) as f:
        rows = [l.rstrip("\n").split("\t") for l in f][1:]
    for name, expect, _ in rows:
        status, doc = dump_json("gifdump", os.path.join(DATA, "gif-damaged", name))
        if doc is None:
            continue
        if expect == "fail" and (status != 1 or doc["error"] is None):
            fail(f"gifdump {name}: damaged file not reported (status {status})")
        if status not in (0, 1):
            fail(f"gifdump {name}: status {status}")


# ---- webpdump --json against webp*/*.expect ---------------------------------

def escape_code(code):
    return "".join(c if c.isalnum() else "%%%02X" % ord(c) for c in code)


def check_webp_sample(path):
    lines = expect_lines(path + ".expect")
    section = lines[lines.index("demux") + 1:]
    status, doc = dump_json("webpdump", path)
    name = os.path.basename(path)
    if doc is None:
        return
    if status != 0 or doc["error"] is not None:
        fail(f"webpdump {name}: status {status}, error {doc['error']}")
        return
    got = [f"progress {doc['parse']['progress']}",
           "flags 0x%02x" % doc["flags"]["value"],
           f"canvas {doc['canvas']['width']} {doc['canvas']['height']}",
           f"loops {doc['loop_count']}",
           f"background {doc['background']}",
           f"frames {len(doc['frames'])}"]
    for f in doc["frames"]:
        got.append(
            f"frame {f['index']} left {f['left']} top {f['top']} width {f['width']} "
            f"height {f['height']} duration {f['duration']} "
            f"dispose {int(f['dispose'] == 'background')} blend {int(f['blend'] == 'none')} "
            f"alpha {int(f['alpha'])} complete {int(f['complete'])} "
            f"payload {f['payload_offset']} {f['payload_size']}")
    # The chunk cursor finds ICCP, EXIF and XMP only when their flag is set.
    flag_of = {"ICCP": "icc", "EXIF": "exif", "XMP ": "xmp"}
    meta = [m for m in doc["metadata"]
            if m["fourcc"] not in flag_of or doc["flags"][flag_of[m["fourcc"]]]]
    got.append(f"chunks {len(meta)}")
    for m in meta:
        got.append(f"chunk {escape_code(m['fourcc'])} {m['offset'] + 8} {m['size']}")
    want = [l for l in section if not l.startswith(("outputs", "output ", "end"))]
    if got != want:
        diff = next((f"{g!r} != {w!r}" for g, w in zip(got, want) if g != w), "length")
        fail(f"webpdump {name}: {diff}")


def check_damaged_webps():
    with open(os.path.join(DATA, "webp-damaged", "EXPECT.tsv")) as f:
        rows = [l.rstrip("\n").split("\t") for l in f][1:]
    for name, expect, _ in rows:
        status, doc = dump_json("webpdump", os.path.join(DATA, "webp-damaged", name))
        if doc is None:
            continue
        want = {"refuse": 1, "parse": 0}.get(expect)
        if want is not None and status != want:
            fail(f"webpdump {name} ({expect}): status {status}")
        if status not in (0, 1):
            fail(f"webpdump {name}: status {status}")


def main():
    scratch = tempfile.mkdtemp(prefix="tools-test-")
    try:
        check_command_lines(scratch)
        check_overwrite(scratch)
        check_options(scratch)
        check_max_pixels(scratch)
        check_unchanged_and_long_frames(scratch)
        check_frame_that_fails(scratch)
    finally:
        shutil.rmtree(scratch)
    gif_dir = os.path.join(DATA, "gif")
    for name in sorted(os.listdir(gif_dir)):
        if name.endswith(".gif"):
            check_gif_sample(os.path.join(gif_dir, name))
    check_damaged_gifs()
    for folder in ("webp", "webp-anim"):
        d = os.path.join(DATA, folder)
        for name in sorted(os.listdir(d)):
            if name.endswith((".webp", ".bin")) and os.path.exists(os.path.join(d, name + ".expect")):
                check_webp_sample(os.path.join(d, name))
    check_damaged_webps()
    for name in sorted(os.listdir(SAMPLES)):
        if name.endswith(".webp"):
            status, doc = dump_json("webpdump", os.path.join(SAMPLES, name))
            if status != 0 or doc is None or not doc["frames"]:
                fail(f"webpdump {name}: status {status}")
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
