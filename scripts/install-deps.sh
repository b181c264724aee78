#!/bin/sh
# Installs the packages the build and the tests need, when they are missing.
# Runs apt-get only when something is absent, so a prepared machine pays
# nothing.
set -eu
need=""
for pkg in cmake g++ ninja-build libgtest-dev libgmock-dev libbenchmark-dev \
           clang libclang-rt-14-dev pkg-config libstb-dev; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need="$need $pkg"
done
[ -z "$need" ] && exit 0
echo "installing:$need"
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
$SUDO apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need >/dev/null
