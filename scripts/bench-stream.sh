#!/usr/bin/env bash
# The standalone command as users run it, end to end, against ffmpeg's own sharpener and against
# plain pipes, on the four contents of scripts/bench-contents.sh (testsrc2, a pan over a large
# picture with grain, the sample photograph scaled up with noise, the pan as 10-bit 4:2:2). For
# each content, each pair runs in turn, RUNS times (A B A B ...), and the figures are medians, with
# the ratio of the medians; a drift of the machine's speed hits both sides alike.
#
#   1080p, default threads:  zarididaz -q in.y4m /dev/null    against  ffmpeg -vf unsharp=5:5:1.0
#   1080p, one thread:       the same with --threads 1         against  ffmpeg with one thread
#   2160p, default threads:  as the first
#   1080p through pipes:     cat in | zarididaz - - | cat      against  cat in | cat | cat
#   peak memory at 2160p:    the command's largest resident size (GNU time)
#   100 000 frames of 4 x 4: wall and CPU time (user + system) on one thread and on all of
#                            them, in turn: with nothing worth sharing, idle workers must sleep
#
#   scripts/bench-stream.sh [RUNS] [FRAMES] [CONTENT...]   defaults 7, 120 (60 at 2160p), all four
#
# and the frei0r plugin in ffmpeg at 1080p, in the graph users write (to RGBA and back):
#   format=rgba,frei0r=zarididaz,format=yuv420p  against  format=rgba,format=yuv420p
#                                                against  format=rgba,unsharp=5:5:1.0,format=yuv420p
#   with the plugin's own time for a frame (buffer to buffer, in-process), for the breakdown,
#   on the first content's 8-bit 4:2:0 stream
#
# ZZ_BENCH_BUILD picks the build directory of the command (default build/native).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
frames=${2:-120}
shift $(($# > 2 ? 2 : $#))
source scripts/bench-contents.sh
contents=("$@")
[ ${#contents[@]} -gt 0 ] || contents=("${bench_contents[@]}")
build=${ZZ_BENCH_BUILD:-build/native}
scripts/setup.sh
cmake --preset native -B "$build" >/dev/null
cmake --build "$build" --target zarididaz zarididaz_frei0r zz_frei0r_host -j "$(nproc)" >/dev/null
z="$PWD/$build/zarididaz"
export FREI0R_PATH="$PWD/$build/frei0r-1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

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

avx512=no
grep -qw avx512bw /proc/cpuinfo && grep -qw avx512_vnni /proc/cpuinfo && avx512=yes
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), AVX-512 (F, BW, VNNI): $avx512"
echo "$frames frames at 1080p and $((frames / 2)) at 2160p; $runs runs each, in turn; load average $(cut -d' ' -f1-3 /proc/loadavg)"
unsharp="ffmpeg -v error -nostdin -i"
unsharp1="ffmpeg -v error -nostdin -threads 1 -filter_threads 1 -i"
for content in "${contents[@]}"; do
    make_stream "$content" 1920 1080 "$frames" "$work/1080.y4m"
    make_stream "$content" 3840 2160 "$((frames / 2))" "$work/2160.y4m"
    echo
    echo "### $content"
    echo
    echo "| case | zarididaz frames/s | other frames/s | ratio |"
    echo "|---|---:|---:|---:|"
    pair "1080p, default threads, against ffmpeg unsharp" "$frames" \
        "$z -q $work/1080.y4m /dev/null" \
        "$unsharp $work/1080.y4m -vf unsharp=5:5:1.0 -f null -"
    pair "1080p, one thread, against ffmpeg unsharp on one thread" "$frames" \
        "$z -q --threads 1 $work/1080.y4m /dev/null" \
        "$unsharp1 $work/1080.y4m -vf unsharp=5:5:1.0 -f null -"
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
    echo "peak memory at 2160p: $(($(printf '%s\n' "${peaks[@]}" | median) / 1024)) MiB (median of 3)"
done

# 100 000 frames of 4 x 4 (a ramp of luma, grey chroma), written directly.
awk 'BEGIN { printf "YUV4MPEG2 W4 H4 F25:1 Ip C420jpeg\n";
             f = "FRAME\n"; for (i = 0; i < 16; ++i) f = f sprintf("%c", 16 + 12 * i);
             for (i = 0; i < 8; ++i) f = f sprintf("%c", 128);
             for (n = 0; n < 100000; ++n) printf "%s", f }' > "$work/tiny.y4m"
times() {  # THREADS: "wall cpu" of one run
    /usr/bin/time -f '%e %U %S' "$z" -q --threads "$1" "$work/tiny.y4m" /dev/null 2>&1 |
        tail -1 | awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }'
}
one=() all=()
for ((i = 0; i < runs; ++i)); do
    one+=("$(times 1)")
    all+=("$(times "$(nproc)")")
done
echo
echo "| 100 000 frames of 4 × 4 | wall s | CPU s |"
echo "|---|---:|---:|"
row() {  # LABEL "wall cpu"...
    local label=$1
    shift
    echo "| $label | $(printf '%s\n' "$@" | cut -d' ' -f1 | median) |" \
        "$(printf '%s\n' "$@" | cut -d' ' -f2 | median) |"
}
row "1 thread" "${one[@]}"
row "$(nproc) threads" "${all[@]}"

make_stream "${contents[0]}" 1920 1080 "$frames" "$work/1080.y4m"
graph() {  # FILTERS: ffmpeg on the 1080p stream through these filters, to nothing
    echo "ffmpeg -v error -nostdin -i $work/1080.y4m -vf $1 -f null -"
}
echo
echo "### the frei0r plugin in ffmpeg, ${contents[0]}"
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
