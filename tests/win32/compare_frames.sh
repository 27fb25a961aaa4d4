#!/usr/bin/env bash
# The frame cases through the real 32-bit module under wine, line for line against the native
# build's zz_cases. Without MODULE, PROGRAM is a 32-bit program that runs the cases itself.
#   compare_frames.sh NATIVE_ZZ_CASES TESTHOST MODULE
#   compare_frames.sh NATIVE_ZZ_CASES PROGRAM
set -euo pipefail
native=$1
testhost=$2
module=${3:-}
here=$(dirname "$0")

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$native" >"$out/native.txt"
if [ -n "$module" ]; then
    bash "$here/wine.sh" run "$testhost" "$module" frames >"$out/module.txt"
else
    bash "$here/wine.sh" run "$testhost" >"$out/module.txt"
fi
if ! diff -u --label native --label zarididaz.auf "$out/native.txt" "$out/module.txt"; then
    echo "the 32-bit module's results differ from the native build's (lines above)" >&2
    exit 1
fi
echo "$(wc -l <"$out/native.txt") lines agree"
