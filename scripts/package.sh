#!/usr/bin/env bash
# Makes the two packages for editor users from plugins that have just passed their suites: builds
# the native preset (the reference the Windows builds are compared with), the 32-bit module and
# the 64-bit plugin, and runs both Windows suites under wine, whose last tests make the packages
# and check them. They are left in build/win64/packages/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${ZZ_JOBS:-$(nproc)}
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"
for preset in native win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
ctest --preset win32
ctest --preset win64
ls -l build/win64/packages/
