#!/bin/sh
# Compares the defined dynamic symbols of a shared library with its export
# list, so that nothing more and nothing less is visible to programs.
# usage: check_symbols.sh LIBRARY EXPECTED_LIST
set -eu
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' |
  grep -v -x -e '' -e 'QUILLET_1' -e 'VORLAN_1' -e 'DOVRIN_1' | sort -u)
want=$(grep -v '^#' "$expected" | sort -u)
if [ "$actual" != "$want" ]; then
  echo "exported symbols of $lib differ from $expected:"
  printf '%s\n' "$want" > "${TMPDIR:-/tmp}/want.$$"
  printf '%s\n' "$actual" > "${TMPDIR:-/tmp}/actual.$$"
  diff "${TMPDIR:-/tmp}/want.$$" "${TMPDIR:-/tmp}/actual.$$" || true
  rm -f "${TMPDIR:-/tmp}/want.$$" "${TMPDIR:-/tmp}/actual.$$"
  exit 1
fi
echo "exports of $(basename "$lib") match"
