#!/usr/bin/env bash
# Makes the benchmarks' frames with ffmpeg (the first frame of each content of
# scripts/bench-contents.sh at 1080p and 2160p), builds the benchmarks (the bench preset) and runs
# them: Google Benchmark's own report, then a table of medians in which every figure is also given
# as a ratio to a plain copy of the frame on the same threads, measured interleaved with it.
#
#   scripts/bench.sh [benchmark flags...]     e.g. --benchmark_filter='frame/1080p'
#
# ZZ_BENCH_BUILD picks the build directory (default build/bench), ZZ_JOBS the build's parallelism.
# Medians of five repetitions unless the flags say otherwise; the machine is named first, since
# only ratios measured in one run compare across machines.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZZ_BENCH_BUILD:-build/bench}
scripts/setup.sh
source scripts/bench-contents.sh
export ZZ_BENCH_FRAMES=$PWD/$build/frames
mkdir -p "$ZZ_BENCH_FRAMES"
for content in "${bench_contents[@]}"; do
    for size in 1920x1080 3840x2160; do
        make_stream "$content" "${size%x*}" "${size#*x}" 1 "$ZZ_BENCH_FRAMES/$content-$size.y4m"
    done
done
cmake --preset bench -B "$build" -DZZ_TESTS=OFF >/dev/null
cmake --build "$build" -j "${ZZ_JOBS:-$(nproc)}" --target zz_bench >/dev/null
avx512=no
grep -qw avx512bw /proc/cpuinfo && grep -qw avx512_vnni /proc/cpuinfo && avx512=yes
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), AVX-512 (F, BW, VNNI): $avx512, load average $(cut -d' ' -f1-3 /proc/loadavg)"
exec "$build/bench/zz_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 "$@"
