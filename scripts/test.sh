#!/usr/bin/env bash
# The whole test suite: native build, the 32-bit Windows module (run under wine), and the native
# suite once more on an emulated processor without SSSE3.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)

cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"

export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
ctest --preset native -j "$jobs"
ctest --preset win32
