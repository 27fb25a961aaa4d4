#!/usr/bin/env bash
# The standalone command against ffmpeg's own sharpener on the same 1080p stream: a 1920 x 1080
# 8-bit 4:2:0 y4m file made from the sample photograph (scaled up, with fresh noise in every
# frame), then, in turn and RUNS times each,
#   zarididaz -q stream.y4m /dev/null
#   ffmpeg -i stream.y4m -vf unsharp=5:5:1.0 -f null -
# both with their default threads. Prints every run's wall time, the medians, frames per second
# and the ratio of the medians (pairs run back to back, so a drift of the machine's speed hits
# both alike).
#
#   scripts/bench-stream.sh [RUNS] [FRAMES]     defaults 9 and 120
#
# ZZ_BENCH_BUILD picks the build directory of the command (default build/native).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-9}
frames=${2:-120}
build=${ZZ_BENCH_BUILD:-build/native}
scripts/setup.sh
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" --target zarididaz -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stream="$work/stream.y4m"
ffmpeg -v error -nostdin -loop 1 -i samples/coffee.png \
    -vf "scale=1920:1080:flags=bicubic,setsar=1,noise=alls=8:allf=t,format=yuv420p" \
    -frames:v "$frames" -f yuv4mpegpipe "$stream"

seconds() {  # wall time of the command, in seconds
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "stream: 1920x1080 8-bit 4:2:0, $frames frames; $runs runs each, in turn"
ours=()
theirs=()
"$build/zarididaz" -q "$stream" /dev/null  # warm-up: the file into the page cache
for ((i = 0; i < runs; ++i)); do
  ours+=("$(seconds "$build/zarididaz" -q "$stream" /dev/null)")
  theirs+=("$(seconds ffmpeg -v error -nostdin -i "$stream" -vf unsharp=5:5:1.0 -f null -)")
  echo "run $((i + 1)): zarididaz ${ours[-1]} s, ffmpeg unsharp ${theirs[-1]} s"
done
a=$(printf '%s\n' "${ours[@]}" | median)
b=$(printf '%s\n' "${theirs[@]}" | median)
awk -v a="$a" -v b="$b" -v n="$frames" 'BEGIN {
  printf "median: zarididaz %s s (%.0f frames/s), ffmpeg unsharp %s s (%.0f frames/s)\n", a, n / a, b, n / b
  printf "zarididaz frames/s over ffmpeg unsharp frames/s: %.2f\n", b / a
}'
