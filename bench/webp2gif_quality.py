#!/usr/bin/env python3
"""How webp2gif's output looks next to its source, file by file and in total.

Converts every WebP sample given (folders or files) with webp2gif, measures
each result with webp2gif_quality (seen PSNR: both canvases blurred by a 3x3
box first; plain PSNR; pixels whose transparency differs; over the frames
not reproduced exactly), and reports output bytes and conversion speed in
megapixels of canvas per second. Totals pool the squared errors of all
files. --json keeps the figures for comparing two builds.

usage: bench/webp2gif_quality.py --build BUILD [--webp2gif PATH] [--json OUT]
                                 [--dump DIR] [--speed FILE] SAMPLES...
"""
import argparse
import json
import math
import os
import resource
import subprocess
import sys
import tempfile
import time


def psnr(sse, samples):
    if samples == 0:
        return float("nan")
    if sse <= 0:
        return 99.0
    return 10 * math.log10(255 * 255 * samples / sse)


def samples_of(paths):
    for path in paths:
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                if name.endswith(".webp"):
                    yield os.path.join(path, name)
        else:
            yield path


def child_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def convert(tool, source, target, runs=1):
    """Best wall and best CPU seconds of `runs` conversions, or None. On a
    shared machine the wall time also counts the waits for a core; the CPU
    time of the converter is the steadier figure."""
    best = None
    for _ in range(runs):
        cpu = child_cpu()
        start = time.perf_counter()
        result = subprocess.run([tool, "-f", source, target], capture_output=True)
        elapsed = time.perf_counter() - start
        cpu = child_cpu() - cpu
        if result.returncode != 0:
            return None
        best = (elapsed, cpu) if best is None else (min(best[0], elapsed), min(best[1], cpu))
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", required=True, help="build folder with bin/webp2gif_quality")
    parser.add_argument("--webp2gif", help="converter to measure (default: the build's)")
    parser.add_argument("--json", help="write the figures here")
    parser.add_argument("--dump", help="write each file's worst frame pair here (PPM)")
    parser.add_argument("--speed", help="a file to time over five conversions")
    parser.add_argument("samples", nargs="+")
    args = parser.parse_args()
    measure = os.path.join(args.build, "bin", "webp2gif_quality")
    tool = args.webp2gif or os.path.join(args.build, "bin", "webp2gif")

    rows = []
    totals = {"seen_sse": 0.0, "plain_sse": 0.0, "samples": 0, "transparency": 0,
              "bytes": 0, "frames": 0, "differing": 0}
    with tempfile.TemporaryDirectory() as scratch:
        target = os.path.join(scratch, "out.gif")
        print(f"{'file':58} {'frames':>6} {'diff':>5} {'seen':>6} {'plain':>6} "
              f"{'alpha':>6} {'bytes':>8}")
        for source in samples_of(args.samples):
            if convert(tool, source, target) is None:
                print(f"{os.path.basename(source):58} conversion refused")
                continue
            command = [measure, source, target]
            if args.dump:
                os.makedirs(args.dump, exist_ok=True)
                base = os.path.splitext(os.path.basename(source))[0]
                command += ["--dump-worst", os.path.join(args.dump, base + ".ppm")]
            result = subprocess.run(command, capture_output=True, text=True)
            if result.returncode != 0:
                print(f"{os.path.basename(source):58} not measurable: {result.stderr.strip()}")
                continue
            fields = result.stdout.split()
            frames, differing = int(fields[0]), int(fields[1])
            seen_sse, plain_sse = float(fields[2]), float(fields[3])
            samples, transparency = int(fields[4]), int(fields[5])
            size = os.path.getsize(target)
            row = {"file": os.path.basename(source), "frames": frames, "differing": differing,
                   "seen_sse": seen_sse, "plain_sse": plain_sse, "samples": samples,
                   "transparency": transparency, "bytes": size,
                   "worst_frame": int(fields[6]), "worst_seen_psnr": float(fields[7])}
            rows.append(row)
            for key in totals:
                totals[key] += row[key]
            print(f"{row['file'][:58]:58} {frames:6d} {differing:5d} "
                  f"{psnr(seen_sse, samples):6.2f} {psnr(plain_sse, samples):6.2f} "
                  f"{transparency:6d} {size:8d}")
        summary = {"seen_psnr": psnr(totals["seen_sse"], totals["samples"]),
                   "plain_psnr": psnr(totals["plain_sse"], totals["samples"]),
                   "transparency": totals["transparency"], "bytes": totals["bytes"],
                   "files": len(rows), "frames": totals["frames"],
                   "differing": totals["differing"]}
        print(f"total: {summary['files']} files, {summary['frames']} frames, "
              f"{summary['differing']} not exact; seen PSNR {summary['seen_psnr']:.2f} dB, "
              f"plain PSNR {summary['plain_psnr']:.2f} dB, {summary['transparency']} "
              f"transparency differences, {summary['bytes']} bytes")
        if args.speed:
            times = convert(tool, args.speed, target, runs=5)
            probe = subprocess.run([measure, args.speed, target], capture_output=True, text=True)
            if times is None or probe.returncode != 0:
                print("speed: the file does not convert", file=sys.stderr)
            else:
                fields = probe.stdout.split()
                frames, width, height = int(fields[0]), int(fields[8]), int(fields[9])
                pixels = width * height * frames
                summary["speed_mpixels"] = pixels / times[0] / 1e6
                summary["speed_cpu_mpixels"] = pixels / max(times[1], 1e-6) / 1e6
                print(f"speed: {os.path.basename(args.speed)}: {frames} frames of "
                      f"{width}x{height}, {summary['speed_mpixels']:.1f} Mpixels of canvas "
                      f"per second ({summary['speed_cpu_mpixels']:.1f} per CPU second)")
    if args.json:
        with open(args.json, "w") as out:
            json.dump({"summary": summary, "files": rows}, out, indent=1)


if __name__ == "__main__":
    main()
