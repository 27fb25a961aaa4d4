#!/usr/bin/env bash
# The packages editor users install: each archive listed and every file in it checked, and the
# module and the plugin in them byte for byte the files the Windows suites tested.
#   check_packages.sh DIR VERSION EDITOR_VERSION MODULE PLUGIN TEXTS
# DIR holds the packages, VERSION names them, EDITOR_VERSION is the version the editors show,
# TEXTS the folder of the texts as made (its translation file is the one the test host checked).
set -euo pipefail
dir=$(cd "$1" && pwd)
version=$2
shown=$3
module=$4
plugin=$5
texts=$6
fail=0
bad() {
    echo "FAIL: $*" >&2
    fail=1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The archive's files (its folder entries left out), sorted, one a line; it is unpacked into
# $work/NAME.
list() {
    mkdir -p "$work/$2"
    (cd "$work/$2" && cmake -E tar xf "$1")
    cmake -E tar tf "$1" | grep -v '/$' | sort
}

# A text as Windows programs read it: UTF-8, with the byte-order mark or without it as asked,
# every line ending in CR LF.
check_text() {
    local file=$1 bom=$2 label=$3 lf cr crlf
    if [ ! -s "$file" ]; then
        bad "$label is missing or empty"
        return
    fi
    if [ "$(head -c 3 "$file" | od -An -tx1 | tr -d ' ')" = efbbbf ]; then
        [ "$bom" = bom ] || bad "$label begins with a byte-order mark"
    else
        [ "$bom" != bom ] || bad "$label does not begin with the UTF-8 byte-order mark"
    fi
    iconv -f UTF-8 -t UTF-8 "$file" >/dev/null 2>&1 || bad "$label is not UTF-8"
    lf=$(tr -cd '\n' <"$file" | wc -c)
    cr=$(tr -cd '\r' <"$file" | wc -c)
    crlf=$(grep -c $'\r$' "$file" || true)
    [ "$lf" = "$crlf" ] && [ "$cr" = "$lf" ] && [ "$(tail -c 1 "$file" | od -An -tx1 | tr -d ' ')" = 0a ] ||
        bad "$label: not every line ends in CR LF"
}

# Each pattern (extended grep) must match a line of the text.
require() {
    local text=$1 label=$2 pattern
    shift 2
    for pattern in "$@"; do
        grep -Eq -- "$pattern" <<<"$text" || bad "$label lacks /$pattern/"
    done
}

aviutl=zarididaz-$version-aviutl.zip
aviutl2=zarididaz-$version.au2pkg.zip
present=$(cd "$dir" && ls)
[ "$present" = "$(printf '%s\n' "$aviutl" "$aviutl2" | sort)" ] ||
    bad "the packages folder holds $(echo $present), not $aviutl and $aviutl2"

# --- AviUtl ----------------------------------------------------------------------------------------
if [ -f "$dir/$aviutl" ]; then
    files=$(list "$dir/$aviutl" aviutl)
    echo "$aviutl:" $files
    [ "$files" = $'readme.txt\nzarididaz.auf' ] || bad "$aviutl holds $(echo $files)"
    cmp -s "$module" "$work/aviutl/zarididaz.auf" || bad "$aviutl: zarididaz.auf is not $module"
    readme=$work/aviutl/readme.txt
    check_text "$readme" bom "$aviutl: readme.txt"
    text=$(tr -d '\r' <"$readme")
    # Japanese first, then English, after a line of dashes.
    japanese=$(sed -n '1,/^-\{20,\}$/p' <<<"$text")
    english=$(sed -n '/^-\{20,\}$/,$p' <<<"$text")
    [ -n "$english" ] || bad "$aviutl: readme.txt has no English part after a line of dashes"
    require "$(head -n 1 <<<"$text")" "the readme's first line" "ZarididAZ version $shown"
    require "$japanese" "the readme's Japanese part" \
        シャープフィルタ 'AviUtl 0\.98 以降' 'plugins フォルダ' SSE2 \
        '^depth ' '^blur ' '^bump ' '^cubic ' '^上・下・左・右' '^範囲表示 ' \
        'MIT ライセンス' '■ 更新履歴'
    require "$(sed -n '/■ 更新履歴/,$p' <<<"$japanese")" "the readme's Japanese history" "^$shown "
    require "$english" "the readme's English part" \
        'sharpening filter' 'AviUtl 0\.98 or later' 'plugins folder' SSE2 \
        '^depth ' '^blur ' '^bump ' '^cubic ' '\(top, bottom, left, right\)' '\(range display\)' \
        '^MIT License$' 'Version history'
    require "$(sed -n '/Version history/,$p' <<<"$english")" "the readme's English history" "^$shown "
fi

# --- AviUtl2 ---------------------------------------------------------------------------------------
if [ -f "$dir/$aviutl2" ]; then
    files=$(list "$dir/$aviutl2" aviutl2)
    echo "$aviutl2:" $files
    expected='Language/English.zarididaz.aul2
Plugin/zarididaz/zarididaz.auf2
package.ini
package.txt'
    [ "$files" = "$expected" ] || bad "$aviutl2 holds $(echo $files)"
    cmp -s "$plugin" "$work/aviutl2/Plugin/zarididaz/zarididaz.auf2" ||
        bad "$aviutl2: zarididaz.auf2 is not $plugin"
    translation=$work/aviutl2/Language/English.zarididaz.aul2
    check_text "$translation" none "$aviutl2: the translation file"
    cmp -s "$texts/English.zarididaz.aul2" "$translation" ||
        bad "$aviutl2: the translation file is not the one the test host checked"

    ini=$work/aviutl2/package.ini
    check_text "$ini" none "$aviutl2: package.ini"
    text=$(tr -d '\r' <"$ini")
    [ "$(head -n 1 <<<"$text")" = "[package]" ] || bad "package.ini does not begin with [package]"
    require "$text" package.ini '^id=zarididaz$' '^name=ZarididAZ$' "^information=ZarididAZ .*$shown"

    description=$work/aviutl2/package.txt
    check_text "$description" none "$aviutl2: package.txt"
    text=$(tr -d '\r' <"$description")
    require "$text" package.txt "ZarididAZ version $shown" シャープフィルタ 'sharpening filter'
    first_japanese=$(grep -n シャープ <<<"$text" | head -n 1 | cut -d: -f1)
    first_english=$(grep -n sharpening <<<"$text" | head -n 1 | cut -d: -f1)
    [ "${first_japanese:-99}" -lt "${first_english:-0}" ] || bad "package.txt is not Japanese first"
fi

[ "$fail" = 0 ] || exit 1
echo "both packages checked: $(cd "$dir" && du -b "$aviutl" "$aviutl2" | awk '{ printf "%s%s (%s bytes)", (NR > 1 ? ", " : ""), $2, $1 }')"
