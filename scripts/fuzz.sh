#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, from the main project's own targets, with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each for a bounded time, starting from its seed corpus in
# the tree. Any crash, sanitizer report, leak, timeout or mismatch fails the run; the input that
# caused it is kept under the build directory's artifacts/ and printed.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]    SECONDS per target (default 60); all targets by default
#
# Environment: ZZ_FUZZ_BUILD (build directory, default build/fuzz), JOBS (build jobs).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(frame y4m photo)
build=${ZZ_FUZZ_BUILD:-build/fuzz}
case "$build" in /*) ;; *) build="$root/$build" ;; esac

# What building the targets needs, on top of a plain Debian 12 machine.
packages=(cmake ninja-build pkg-config clang libclang-rt-14-dev libspng-dev libjpeg62-turbo-dev libturbojpeg0-dev zlib1g-dev libcli11-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "fuzz: installing ${missing[*]}" >&2
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# A build directory that was configured from another source folder (fuzz/ once was a project of
# its own) is configured afresh; its corpus stays.
if [ -f "$build/CMakeCache.txt" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZZ_FUZZ=ON >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${targets[@]/%/_fuzzer}"

# Per target: the largest input worth trying and its dictionary, if any. Frame inputs are cycled
# to fill the picture, so a couple of kilobytes reach every sample pattern.
declare -A max_len=([frame]=2048 [y4m]=4096 [photo]=8192)
declare -A dict=([y4m]=fuzz/y4m.dict [photo]=fuzz/photo.dict)

summary=()
failed=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t/"
  log="$build/$t.log"
  mkdir -p "$corpus" "$artifacts"
  # The working corpus grows under the build directory; the tree's seeds are only read.
  args=(-max_total_time="$seconds" -max_len="${max_len[$t]}" -timeout=20 -rss_limit_mb=3072
        -print_final_stats=1 -artifact_prefix="$artifacts")
  [ -n "${dict[$t]:-}" ] && args+=(-dict="${dict[$t]}")
  printf '\n== %s: %s s\n' "$t" "$seconds"
  status=0
  "$build/${t}_fuzzer" "${args[@]}" "$corpus" "fuzz/corpus/$t" >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  size=$(find "$corpus" -type f | wc -l)
  if ((status)); then
    failed=1
    result="FAILED (exit $status)"
    grep -E 'ERROR|fuzzer:|SUMMARY|Test unit written' "$log" | head -20 >&2 || true
    echo "full log: $log" >&2
  else
    result=ok
  fi
  summary+=("$(printf '%-6s %10s %6s %8s  %s' "$t" "${execs:-?}" "$seconds" "$size" "$result")")
done

printf '\n%-6s %10s %6s %8s  %s\n' target executions secs corpus result
printf '%s\n' "${summary[@]}"
exit "$failed"
