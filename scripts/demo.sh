#!/usr/bin/env bash
# The README's first command: installs what is missing, builds the zarididaz command, sharpens the
# sample photograph and writes a before-and-after comparison, then says where both are.
# ZZ_BUILD_DIR picks another build directory (default build/native).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build="${ZZ_BUILD_DIR:-build/native}"
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" --target zarididaz -j "$(nproc)"
mkdir -p out
"$build/zarididaz" --compare out/coffee-compare.png samples/coffee.png out/coffee-sharpened.png
echo "sharpened photograph: $PWD/out/coffee-sharpened.png"
echo "before and after:     $PWD/out/coffee-compare.png (the enlarged crop below shows where it changed most)"
