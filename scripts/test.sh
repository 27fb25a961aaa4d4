#!/usr/bin/env bash
# The whole test suite: the native build, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the unit tests and the kernel harness once more on emulated
# processors without SSSE3 and without AVX2, a bounded fuzzing run of every input path
# (ZZ_FUZZ_SECONDS a target, default 60), the 32-bit Windows module
# loaded by its test host under wine and compared with the native build, the 64-bit AviUtl2
# plugin loaded by its own test host under wine and compared with the native command, and the
# two packages for editor users built from those very files and checked; last, the native suite,
# which also makes the Debian package from the native build, checks it with lintian and dpkg, and,
# as root, installs it, uses it and purges it again. One wine prefix serves both Windows builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${ZZ_JOBS:-$(nproc)}
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$PWD/build/wineprefix"
  # A prefix this script made before the 64-bit plugin existed runs 32-bit programs only; it is
  # ours, in the build tree, so it is made anew for both Windows builds.
  if grep -qs '^#arch=win32' "$WINEPREFIX/system.reg"; then rm -rf "$WINEPREFIX"; fi
fi
export WINEDEBUG=-all

step() { printf '\n== %s\n' "$*"; }

step "build: native, sanitize, win32, win64"
for preset in native sanitize win32 win64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

step "native suite and kernel harness on a processor without SSSE3 (qemu Opteron_G3)"
ZZ_SOAK_FRAMES=2000 qemu-x86_64 -cpu Opteron_G3,-misalignsse build/native/tests/zz_tests --gtest_brief=1
qemu-x86_64 -cpu Opteron_G3,-misalignsse build/native/tests/kernels/zz_kernel_check --gtest_brief=1

step "native suite and kernel harness on a processor with SSSE3 but without AVX2 (qemu Nehalem)"
ZZ_SOAK_FRAMES=500 qemu-x86_64 -cpu Nehalem build/native/tests/zz_tests --gtest_brief=1
qemu-x86_64 -cpu Nehalem build/native/tests/kernels/zz_kernel_check --gtest_brief=1

step "fuzzing, ${ZZ_FUZZ_SECONDS:-60} s a target"
scripts/fuzz.sh "${ZZ_FUZZ_SECONDS:-60}"

step "sanitize suite"
ctest --preset sanitize -j "$jobs"

step "win32 suite (wine)"
ctest --preset win32

step "win64 suite (wine), and the packages made from the tested files and checked"
ctest --preset win64

step "native suite, and the Debian package made, checked, installed and purged"
ctest --preset native -j "$jobs"
