#!/bin/sh
# Converts the bundled sample WebP files to GIF with webp2gif and a bundled
# GIF animation to WebP with webpify, and prints the structure of one result
# of each with gifdump and webpdump.
#   tools/demo.sh [BUILD_DIR]   (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
bin=$build/bin
out=$build/samples-gif
for tool in webp2gif webpify gifdump webpdump; do
  [ -x "$bin/$tool" ] || { echo "demo: $bin/$tool not found; build first" >&2; exit 1; }
done
mkdir -p "$out"
for webp in "$root"/samples/*.webp; do
  gif=$out/$(basename "$webp" .webp).gif
  "$bin/webp2gif" -f "$webp" "$gif"
  echo "$(basename "$webp") -> $gif ($(wc -c <"$gif") bytes)"
done
echo
"$bin/gifdump" "$out/lossy_alpha_moving_120x80.gif"
echo
# And the other way: a GIF animation, exactly, as a lossless WebP.
gif=$root/tests/data/gif/go-anim-sprite-80f.gif
webp=$build/samples-webp/go-anim-sprite-80f.webp
mkdir -p "$(dirname "$webp")"
"$bin/webpify" -f "$gif" "$webp"
echo "$(basename "$gif") ($(wc -c <"$gif") bytes) -> $webp ($(wc -c <"$webp") bytes)"
echo
"$bin/webpdump" "$webp" | head -n 20
