#!/bin/sh
# Builds the libFuzzer targets with clang and runs each one for a fixed time
# (default 30 s) over a scratch copy of its seeds.
#   scripts/fuzz.sh [seconds] [target...]
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
seconds=${1:-30}
[ $# -gt 0 ] && shift
targets=${*:-"dgif_slurp dgif_records egif_roundtrip quantize_draw webp_demux anim_decoder vp8l vp8"}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCODECS_BUILD_FUZZERS=ON -DCODECS_BUILD_TESTS=OFF -DCODECS_BUILD_TOOLS=OFF >/dev/null
for t in $targets; do
  cmake --build build-fuzz --target "${t}_fuzzer" -j "$(nproc 2>/dev/null || echo 2)"
done
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in $targets; do
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  case $t in
    dgif_*|egif_*) cp tests/data/gif/*.gif tests/data/gif-damaged/*.gif "$corpus"/; dict=fuzz/gif.dict ;;
    quantize_draw) dict= ;;
    *) cp tests/data/webp/*.webp tests/data/webp-anim/*.webp tests/data/webp-damaged/*.webp "$corpus"/; dict=fuzz/webp.dict ;;
  esac
  [ -d "fuzz/corpus/$t" ] && cp "fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
  echo "== $t: ${seconds}s"
  set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
         -artifact_prefix="build-fuzz/$t-"
  [ -n "$dict" ] && set -- "$@" -dict="$dict"
  "build-fuzz/bin/${t}_fuzzer" "$@" "$corpus"
done
