#!/usr/bin/env bash
# Makes the packages from programs that have just passed their checks: the Debian package of the
# native build (the command, its manual page and completion, the frei0r plugin), made and checked
# by that build's package tests, and the two packages for editor users: the 32-bit module and the
# 64-bit plugin are built and both Windows suites run under wine, whose last tests make the
# packages and check them. The Debian package is left in build/native/packages/, the editors' in
# build/win64/packages/. (The real install and purge of the Debian package is left to
# scripts/test.sh, which runs it as root.)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${ZZ_JOBS:-$(nproc)}
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
for preset in native win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
ctest --preset native -R '^(manual|completion|deb)\.' -E '^deb\.install$'
ctest --preset win32
ctest --preset win64
ls -l build/native/packages/ build/win64/packages/
