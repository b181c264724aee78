#!/bin/sh
# Installs the project into a scratch prefix and builds a small C program
# against the installation, as another project would.
#   packaging_test.sh install  BUILD_DIR WORK_DIR LIBDIR
#   packaging_test.sh pkgconfig WORK_DIR LIBDIR CC SOURCE_DIR SAMPLE
#   packaging_test.sh cmake     WORK_DIR LIBDIR CC SOURCE_DIR SAMPLE GENERATOR
set -eu
mode=$1
shift

fail() {
  echo "packaging: $*" >&2
  exit 1
}

case "$mode" in
install)
  build=$1 work=$2 libdir=$3
  prefix=$work/prefix
  rm -rf "$work"
  mkdir -p "$work"
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
  for lib in quillet vorlan dovrin; do
    real=$(ls "$prefix/$libdir/lib$lib.so".1.* 2>/dev/null | head -n 1)
    [ -n "$real" ] && [ -f "$real" ] || fail "lib$lib.so.1.x.y not installed"
    [ -L "$prefix/$libdir/lib$lib.so.1" ] || fail "lib$lib.so.1 is not a link"
    [ -L "$prefix/$libdir/lib$lib.so" ] || fail "lib$lib.so is not a link"
    readelf -d "$real" | grep -q "SONAME.*\[lib$lib.so.1\]" || fail "lib$lib: wrong SONAME"
    [ -f "$prefix/$libdir/pkgconfig/$lib.pc" ] || fail "$lib.pc not installed"
  done
  # libvorlan must find libdovrin beside itself, wherever the prefix is.
  readelf -d "$prefix/$libdir/libvorlan.so.1" | grep -q 'RUNPATH.*\[\$ORIGIN\]' ||
    fail "libvorlan has no \$ORIGIN run path"
  for h in gif_codec.h webp_container.h bitstream_decoder.h bitstream_encoder.h; do
    [ -f "$prefix/include/$h" ] || fail "$h not installed"
  done
  for pkg in quillet vorlan; do
    [ -f "$prefix/$libdir/cmake/$pkg/$pkg-config.cmake" ] || fail "$pkg-config.cmake not installed"
  done
  echo "installed into $prefix"
  ;;
pkgconfig)
  work=$1 libdir=$2 cc=$3 src=$4 sample=$5
  prefix=$work/prefix
  command -v pkg-config >/dev/null 2>&1 || { echo "pkg-config is not installed"; exit 77; }
  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  flags=$(pkg-config --cflags --libs quillet vorlan) || fail "pkg-config cannot resolve quillet vorlan"
  rpath=$(pkg-config --variable=libdir quillet)
  mkdir -p "$work/pc"
  # shellcheck disable=SC2086
  "$cc" -std=c99 -Wall -Wextra -Werror "$src/consumer.c" -o "$work/pc/consumer" \
    $flags "-Wl,-rpath,$rpath" -Wl,--as-needed || fail "compiling with pkg-config flags failed"
  "$work/pc/consumer" "$sample"
  ;;
cmake)
  work=$1 libdir=$2 cc=$3 src=$4 sample=$5 generator=$6
  prefix=$work/prefix
  rm -rf "$work/cm"
  cmake -S "$src" -B "$work/cm" -G "$generator" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/cm.log" ||
    { cat "$work/cm.log" >&2; fail "configuring with find_package failed"; }
  cmake --build "$work/cm" >>"$work/cm.log" ||
    { cat "$work/cm.log" >&2; fail "building with find_package failed"; }
  "$work/cm/consumer" "$sample"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
