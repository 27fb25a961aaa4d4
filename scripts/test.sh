#!/usr/bin/env bash
# The whole test suite: the native build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, once more on emulated processors without SSSE3 and without AVX2, a bounded fuzzing
# run of every input path (ZZ_FUZZ_SECONDS a target, default 60), and the 32-bit Windows module
# loaded by its test host under wine and compared with the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$PWD/build/wineprefix}"

step() { printf '\n== %s\n' "$*"; }

step "build: native, sanitize, win32"
for preset in native sanitize win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

step "native suite on a processor without SSSE3 (qemu Opteron_G3)"
ZZ_SOAK_FRAMES=2000 qemu-x86_64 -cpu Opteron_G3,-misalignsse build/native/tests/zz_tests --gtest_brief=1

step "native suite on a processor with SSSE3 but without AVX2 (qemu Nehalem)"
ZZ_SOAK_FRAMES=500 qemu-x86_64 -cpu Nehalem build/native/tests/zz_tests --gtest_brief=1

step "fuzzing, ${ZZ_FUZZ_SECONDS:-60} s a target"
scripts/fuzz.sh "${ZZ_FUZZ_SECONDS:-60}"

step "sanitize suite"
ctest --preset sanitize -j "$jobs"

step "win32 suite (wine)"
ctest --preset win32

step "native suite"
ctest --preset native -j "$jobs"
