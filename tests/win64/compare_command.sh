#!/usr/bin/env bash
# For every picture case of the 64-bit test host, the plugin's result is byte for byte the
# command's on the same picture written as an 8-bit RGBA PNG, with the same settings; where the
# margins do not fit, the command refuses the picture and the plugin leaves it as it was.
#   compare_command.sh ZARIDIDAZ TESTHOST PLUGIN
set -euo pipefail
command=$1
testhost=$2
plugin=$3
here=$(dirname "$0")

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
bash "$here/../win32/wine.sh" run "$testhost" "$plugin" frames "$dir"

# Bit depth and colour type from a PNG's header: "8 6" is 8-bit RGBA.
png_format() { od -An -tu1 -j24 -N2 "$1" | tr -s ' ' | sed 's/^ //'; }

fail=0
cases=0
while read -r index width height expect rest; do
    options=${rest%% # *}
    name=${rest#* # }
    read -ra opts <<<"$options"
    stem=$dir/$index
    cases=$((cases + 1))
    ffmpeg -nostdin -v error -f rawvideo -pix_fmt rgba -s "${width}x$height" -i "$stem.in.rgba" \
        -frames:v 1 -pix_fmt rgba -compression_level 0 "$stem.in.png"
    if [ "$(png_format "$stem.in.png")" != "8 6" ]; then
        echo "FAIL: $name: the picture did not become an 8-bit RGBA PNG" >&2
        fail=1
        continue
    fi
    status=0
    "$command" -q "${opts[@]}" "$stem.in.png" "$stem.command.png" 2>"$stem.err" || status=$?
    if [ "$expect" = unchanged ]; then
        if [ "$status" != 2 ]; then
            echo "FAIL: $name: the command did not refuse the margins (status $status)" >&2
            fail=1
        elif ! cmp -s "$stem.in.rgba" "$stem.out.rgba"; then
            echo "FAIL: $name: the plugin changed a picture whose margins do not fit" >&2
            fail=1
        fi
        continue
    fi
    if [ "$status" != 0 ]; then
        echo "FAIL: $name: zarididaz ${opts[*]} failed (status $status): $(cat "$stem.err")" >&2
        fail=1
    elif [ "$(png_format "$stem.command.png")" != "8 6" ]; then
        echo "FAIL: $name: the command did not write an 8-bit RGBA PNG" >&2
        fail=1
    else
        ffmpeg -nostdin -v error -i "$stem.command.png" -f rawvideo -pix_fmt rgba "$stem.command.rgba"
        if ! cmp "$stem.command.rgba" "$stem.out.rgba"; then
            echo "FAIL: $name ($width x $height, ${opts[*]}): the plugin's result differs from the" \
                "command's (byte offsets above count from 1, 4 bytes a pixel)" >&2
            fail=1
        fi
    fi
done <"$dir/manifest.txt"
[ "$cases" -gt 0 ] || { echo "FAIL: the test host wrote no cases" >&2; exit 1; }
[ "$fail" = 0 ] || exit 1
echo "$cases cases: the plugin's pictures are the command's"
