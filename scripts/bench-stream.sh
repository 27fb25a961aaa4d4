#!/usr/bin/env bash
# The standalone command as users run it, end to end, against ffmpeg's own sharpener and against
# plain pipes, on y4m streams made from the sample photograph (scaled up, 8-bit 4:2:0, fresh noise
# in every frame). Each pair runs in turn, RUNS times (A B A B ...), and the figures are medians,
# with the ratio of the medians; a drift of the machine's speed hits both sides alike.
#
#   1080p, default threads:  zarididaz -q in.y4m /dev/null    against  ffmpeg -vf unsharp=5:5:1.0
#   1080p, one thread:       the same with --threads 1         against  ffmpeg with one thread
#   2160p, default threads:  as the first
#   1080p through pipes:     cat in | zarididaz - - | cat      against  cat in | cat | cat
#   peak memory at 2160p:    the command's largest resident size (GNU time)
#
# and the frei0r plugin in ffmpeg at 1080p, in the graph users write (to RGBA and back):
#   format=rgba,frei0r=zarididaz,format=yuv420p  against  format=rgba,format=yuv420p
#                                                against  format=rgba,unsharp=5:5:1.0,format=yuv420p
#   with the plugin's own time for a frame (buffer to buffer, in-process), for the breakdown
#
#   scripts/bench-stream.sh [RUNS] [FRAMES]     defaults 7 and 120 (60 at 2160p)
#
# ZZ_BENCH_BUILD picks the build directory of the command (default build/native).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
frames=${2:-120}
build=${ZZ_BENCH_BUILD:-build/native}
scripts/setup.sh
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" --target zarididaz zarididaz_frei0r zz_frei0r_host -j "$(nproc)" >/dev/null
z="$PWD/$build/zarididaz"
export FREI0R_PATH="$PWD/$build/frei0r-1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_stream() {  # WIDTH HEIGHT FRAMES FILE
    ffmpeg -v error -nostdin -loop 1 -i samples/coffee.png \
        -vf "scale=$1:$2:flags=bicubic,setsar=1,noise=alls=8:allf=t,format=yuv420p" \
        -frames:v "$3" -f yuv4mpegpipe "$4"
}
seconds() {  # wall time of a shell command line, in seconds
    local start end
    start=$(date +%s%N)
    bash -c "$1" >/dev/null
    end=$(date +%s%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Runs A and B in turn; prints both medians in frames per second and the ratio A/B of the rates.
pair() {  # LABEL FRAMES A B
    local label=$1 n=$2 a=() b=() i
    bash -c "$3" >/dev/null  # warm-up: the input into the page cache
    for ((i = 0; i < runs; ++i)); do
        a+=("$(seconds "$3")")
        b+=("$(seconds "$4")")
    done
    local ma mb
    ma=$(printf '%s\n' "${a[@]}" | median)
    mb=$(printf '%s\n' "${b[@]}" | median)
    awk -v l="$label" -v a="$ma" -v b="$mb" -v n="$n" 'BEGIN {
      printf "| %s | %.0f | %.0f | %.2f |\n", l, n / a, n / b, b / a }'
}

echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "streams: 8-bit 4:2:0, $frames frames at 1080p and $((frames / 2)) at 2160p; $runs runs each, in turn"
make_stream 1920 1080 "$frames" "$work/1080.y4m"
make_stream 3840 2160 "$((frames / 2))" "$work/2160.y4m"
unsharp="ffmpeg -v error -nostdin -i"
echo
echo "| case | zarididaz frames/s | other frames/s | ratio |"
echo "|---|---:|---:|---:|"
pair "1080p, default threads, against ffmpeg unsharp" "$frames" \
    "$z -q $work/1080.y4m /dev/null" \
    "$unsharp $work/1080.y4m -vf unsharp=5:5:1.0 -f null -"
pair "1080p, one thread, against ffmpeg unsharp on one thread" "$frames" \
    "$z -q --threads 1 $work/1080.y4m /dev/null" \
    "ffmpeg -v error -nostdin -threads 1 -filter_threads 1 -i $work/1080.y4m -vf unsharp=5:5:1.0 -f null -"
pair "2160p, default threads, against ffmpeg unsharp" "$((frames / 2))" \
    "$z -q $work/2160.y4m /dev/null" \
    "$unsharp $work/2160.y4m -vf unsharp=5:5:1.0 -f null -"
pair "1080p through pipes (cat, zarididaz, cat), against cat, cat, cat" "$frames" \
    "cat $work/1080.y4m | $z -q - - | cat >/dev/null" \
    "cat $work/1080.y4m | cat | cat >/dev/null"
peaks=()
for ((i = 0; i < 3; ++i)); do
    peaks+=("$(/usr/bin/time -f %M "$z" -q "$work/2160.y4m" /dev/null 2>&1 >/dev/null | tail -1)")
done
echo
echo "peak memory at 2160p: $(( $(printf '%s\n' "${peaks[@]}" | median) / 1024 )) MiB (median of 3)"

graph() {  # FILTERS: ffmpeg on the 1080p stream through these filters, to nothing
    echo "ffmpeg -v error -nostdin -i $work/1080.y4m -vf $1 -f null -"
}
echo
echo "| ffmpeg at 1080p | with frei0r=zarididaz frames/s | other frames/s | ratio |"
echo "|---|---:|---:|---:|"
frei0r_graph=$(graph format=rgba,frei0r=zarididaz,format=yuv420p)
pair "against the same graph without it (format=rgba,format=yuv420p)" "$frames" \
    "$frei0r_graph" "$(graph format=rgba,format=yuv420p)"
pair "against ffmpeg's unsharp in its place (format=rgba,unsharp=5:5:1.0,format=yuv420p)" \
    "$frames" "$frei0r_graph" "$(graph format=rgba,unsharp=5:5:1.0,format=yuv420p)"
echo
echo "the plugin alone, buffer to buffer:"
"$PWD/$build/tests/frei0r/zz_frei0r_host" "$FREI0R_PATH/zarididaz.so" speed 1920 1080 "$frames"
