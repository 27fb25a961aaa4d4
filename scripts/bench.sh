#!/usr/bin/env bash
# Builds the benchmarks (the bench preset) and runs them: Google Benchmark's own report, then a
# table of medians in which every figure is also given as a ratio to a plain copy of the frame on
# the same threads, measured interleaved with it.
#
#   scripts/bench.sh [benchmark flags...]     e.g. --benchmark_filter='frame/1080p'
#
# ZZ_BENCH_BUILD picks the build directory (default build/bench), ZZ_JOBS the build's parallelism.
# Medians of five repetitions unless the flags say otherwise; the machine is named first, since
# only ratios measured in one run compare across machines.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${ZZ_BENCH_BUILD:-build/bench}
cmake --preset bench -B "$build" -DZZ_TESTS=OFF >/dev/null
cmake --build "$build" -j "${ZZ_JOBS:-$(nproc)}" --target zz_bench >/dev/null
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
exec "$build/bench/zz_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 "$@"
