#!/bin/sh
# Converts the bundled sample WebP files to GIF with webp2gif and prints the
# structure of one result with gifdump.
#   tools/demo.sh [BUILD_DIR]   (default: build)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
bin=$build/bin
out=$build/samples-gif
for tool in webp2gif gifdump; do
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
