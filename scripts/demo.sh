#!/bin/sh
# Builds everything, then converts the bundled sample WebP animations to GIF
# with the project's own tools and prints the structure of one result.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"
exec tools/demo.sh build
