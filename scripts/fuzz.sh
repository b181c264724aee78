#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/ and
# runs each one in turn, one process at a time, for a fixed time (default
# 30 s) over a working corpus: the seed samples, fuzz/corpus/<target>/ and
# tests/data/regress/<target>/ copied into build-fuzz/corpus/<target>/, which
# is kept between runs so that longer campaigns build on earlier ones.
#   scripts/fuzz.sh [seconds] [target...]   run the targets
#   scripts/fuzz.sh --merge [target...]     minimise the working corpus of each
#                                           target into fuzz/corpus/<target>/
#                                           (inputs below FUZZ_MERGE_MAX_BYTES,
#                                           default 4096)
# Every target runs even when an earlier one fails; the script exits non-zero
# when any of them found something (artifacts: build-fuzz/<target>-*).
# FUZZ_ARGS adds libFuzzer flags (e.g. FUZZ_ARGS=-max_len=65536).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
merge=0
if [ "${1:-}" = "--merge" ]; then
  merge=1
  shift
  seconds=0
else
  seconds=${1:-30}
  [ $# -gt 0 ] && shift
fi
all="dgif_slurp dgif_records egif_roundtrip gif_anim quantize_draw webp_demux anim_decoder vp8l vp8 vp8l_encode anim_writer"
targets=${*:-$all}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCODECS_BUILD_FUZZERS=ON -DCODECS_BUILD_TESTS=OFF -DCODECS_BUILD_TOOLS=OFF \
  -DCODECS_BUILD_BENCH=OFF >/dev/null
for t in $targets; do
  cmake --build build-fuzz --target "${t}_fuzzer" -j 2
done
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

samples() {  # samples <target> <dir>: copies the sample files and regression inputs
  case $1 in
    dgif_* | egif_* | gif_*)
      cp tests/data/gif/*.gif tests/data/gif-damaged/*.gif "$2"/ ;;
    quantize_draw | vp8l_encode | anim_writer) ;;
    *)
      cp tests/data/webp/*.webp tests/data/webp-anim/*.webp \
        tests/data/webp-damaged/*.webp "$2"/ ;;
  esac
  d=tests/data/regress/$1
  if [ -d "$d" ] && [ -n "$(ls -A "$d")" ]; then cp "$d"/* "$2"/; fi
}

seed() {  # seed <target> <dir>: copies the target's seeds into <dir>
  samples "$1" "$2"
  d=fuzz/corpus/$1
  if [ -d "$d" ] && [ -n "$(ls -A "$d")" ]; then cp "$d"/* "$2"/; fi
  # libFuzzer needs one input to start from.
  [ -n "$(ls -A "$2")" ] || printf '\0' >"$2/empty"
}

dict_of() {
  case $1 in
    dgif_* | egif_* | gif_*) echo fuzz/gif.dict ;;
    quantize_draw | vp8l_encode | anim_writer) ;;
    *) echo fuzz/webp.dict ;;
  esac
}

failed=""
for t in $targets; do
  corpus=build-fuzz/corpus/$t
  mkdir -p "$corpus"
  seed "$t" "$corpus"
  dict=$(dict_of "$t")
  set -- -timeout=10 -rss_limit_mb=2048 -artifact_prefix="build-fuzz/$t-"
  [ -n "$dict" ] && set -- "$@" -dict="$dict"
  # shellcheck disable=SC2086
  set -- "$@" ${FUZZ_ARGS:-}
  if [ "$merge" = 1 ]; then
    # Merged into a folder that already holds the samples and regression
    # inputs, which CTest replays anyway: only inputs that add coverage
    # beyond them are kept, and the samples are then taken out again.
    fresh=build-fuzz/merge-$t
    rm -rf "$fresh"
    mkdir -p "$fresh"
    samples "$t" "$fresh"
    ls "$fresh" >"build-fuzz/$t-samples.txt"
    # Small inputs only, so that the committed corpus stays small; the large
    # paths are reached by the samples.
    small=build-fuzz/small-$t
    rm -rf "$small"
    mkdir -p "$small"
    find "$corpus" -type f -size -"${FUZZ_MERGE_MAX_BYTES:-4096}"c -exec cp {} "$small"/ \;
    echo "== $t: merging"
    "build-fuzz/bin/${t}_fuzzer" "$@" -merge=1 "$fresh" "$small" >"build-fuzz/$t-merge.log" 2>&1 ||
      failed="$failed $t"
    while read -r f; do rm -f "$fresh/$f"; done <"build-fuzz/$t-samples.txt"
    rm -rf "fuzz/corpus/$t"
    mkdir -p "fuzz/corpus/$t"
    cp "$fresh"/* "fuzz/corpus/$t"/ 2>/dev/null || true
    echo "   $(ls "fuzz/corpus/$t" | wc -l) files, $(du -sk "fuzz/corpus/$t" | cut -f1) KB"
    continue
  fi
  echo "== $t: ${seconds}s"
  if ! "build-fuzz/bin/${t}_fuzzer" "$@" -max_total_time="$seconds" -print_final_stats=1 \
      "$corpus" >"build-fuzz/$t.log" 2>&1; then
    failed="$failed $t"
    tail -n 40 "build-fuzz/$t.log"
  fi
  grep -E '^#[0-9]+.*(INITED|DONE)' "build-fuzz/$t.log" | tail -n 2 || true
done
if [ -n "$failed" ]; then
  echo "fuzz: findings in:$failed (see build-fuzz/<target>.log and build-fuzz/<target>-*)"
  exit 1
fi
echo "fuzz: no findings"
