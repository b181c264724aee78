#!/bin/sh
# Builds everything and runs every test.
#   scripts/test.sh              plain build (build/)
#   scripts/test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   scripts/test.sh --threads    ThreadSanitizer, only the tests that start threads (build-tsan/)
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
if [ "${1:-}" = "--threads" ]; then
  # Only the executables of the tests labelled "threads" (and the tools one
  # of them runs) are built.
  extra="-DCODECS_SANITIZE_THREADS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCODECS_BUILD_TOOLS=ON -DCODECS_BUILD_BENCH=OFF"
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  # shellcheck disable=SC2086
  cmake -S . -B build-tsan -G Ninja -DCODECS_WERROR=ON $extra >/dev/null
  cmake --build build-tsan -j "$jobs" --target thread_tests
  ctest --test-dir build-tsan -L threads -j "$jobs" --output-on-failure --timeout 900
  exit 0
elif [ "${1:-}" = "--sanitize" ]; then
  dir=build-asan
  extra="-DCODECS_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  dir=build
  extra="-DCMAKE_BUILD_TYPE=Release"
fi
# shellcheck disable=SC2086
cmake -S . -B "$dir" -G Ninja -DCODECS_WERROR=ON $extra >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900
