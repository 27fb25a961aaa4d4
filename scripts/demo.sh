#!/usr/bin/env bash
# The main job on a bundled sample: build, then sharpen the sample photograph.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" >/dev/null
mkdir -p out
echo "demo: the standalone command is not built yet" >&2
exit 1
