#!/usr/bin/env bash
# The Debian package as dpkg sees it: exactly its files, with the owners and modes Debian wants,
# none of them another package's; its fields; and a prefix install of the same build laying out
# the same files.
#   check_contents.sh DEB VERSION ARCH BUILD MANUAL COMPLETION SOURCES
# BUILD is the build it was made from, MANUAL and COMPLETION what that build made of the manual
# page and the completion, SOURCES the source tree (LICENSE, the package's changelog).
set -uo pipefail
deb=$1
version=$2
arch=$3
build=$4
manual=$5
completion=$6
sources=$7
fail=0
bad() {
    echo "FAIL: $*" >&2
    fail=1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[ "$(basename "$deb")" = "zarididaz_${version}_${arch}.deb" ] || bad "$deb: not zarididaz_${version}_${arch}.deb"
# Every file the package installs, one a line, and nothing else.
mapfile -t files < <(sed 's|^/||' "$(dirname "$0")/package_files.txt")

# Exactly these files; every folder on the way to one of them and no other; all root's, folders
# and the command 0755 and the rest 0644 (the plugin too, as Debian wants shared objects).
listing=$(dpkg-deb --contents "$deb") || bad "dpkg-deb --contents $deb"
got_files=$(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' <<<"$listing" | sort)
want_files=$(printf '%s\n' "${files[@]}" | sort)
[ "$got_files" = "$want_files" ] || bad "the package's files are not the expected ones:
$(diff <(echo "$want_files") <(echo "$got_files"))"
got_dirs=$(awk '$1 ~ /^d/ { sub(/^\.\//, "", $6); sub(/\/$/, "", $6); print $6 }' <<<"$listing" | sort)
want_dirs=$(for f in "${files[@]}"; do
    d=$(dirname "$f")
    while [ "$d" != . ]; do
        echo "$d"
        d=$(dirname "$d")
    done
done | sort -u)
[ "$got_dirs" = "$want_dirs" ] || bad "the package's folders are not those of its files:
$(diff <(echo "$want_dirs") <(echo "$got_dirs"))"
while read -r mode owner _ _ _ path _; do
    path=${path#./}
    path=${path%/}
    want=-rw-r--r--
    [[ $mode == d* || $path == usr/bin/zarididaz ]] && want=${mode:0:1}rwxr-xr-x
    [ "$mode" = "$want" ] || bad "$path: mode $mode, not $want"
    [ "$owner" = root/root ] || bad "$path: owner $owner, not root/root"
done <<<"$listing"

# No other package has any of these files.
for f in "${files[@]}"; do
    owner=$(dpkg-query -S "/$f" 2>/dev/null | cut -d: -f1)
    [ -z "$owner" ] || [ "$owner" = zarididaz ] || bad "/$f belongs to the package $owner"
done

# The fields: Depends from the binaries, covering every library they load; the rest as set.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = zarididaz ] || bad "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || bad "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || bad "Architecture: $(field Architecture)"
[ "$(field Section)" = graphics ] || bad "Section: $(field Section)"
[ "$(field Recommends)" = ffmpeg ] || bad "Recommends: $(field Recommends)"
[ "$(field Suggests)" = "kdenlive, melt" ] || bad "Suggests: $(field Suggests)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || bad "Maintainer: $(field Maintainer)"
description=$(field Description)
[ "$(wc -l <<<"$description")" -gt 3 ] || bad "Description has no long description"
depends=$(field Depends)
depends_names=$(tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }')
dpkg-deb --extract "$deb" "$work/root"
for f in usr/bin/zarididaz usr/lib/frei0r-1/zarididaz.so; do
    [ -f "$work/root/$f" ] || continue
    for lib in $(objdump -p "$work/root/$f" | awk '$1 == "NEEDED" { print $2 }'); do
        path=$(ldconfig -p | awk -v lib="$lib" '$1 == lib && /x86-64/ { print $NF; exit }')
        package=
        for p in "$path" "$(realpath "$path")"; do
            [ -n "$package" ] || package=$(dpkg-query -S "$p" 2>/dev/null | head -1 | cut -d: -f1)
        done
        grep -qx "${package:-?}" <<<"$depends_names" ||
            bad "$f loads $lib (of the package '$package'), which Depends ($depends) does not name"
    done
done

# The files are what the build made of them.
root=$work/root
[ "$("$root/usr/bin/zarididaz" --version)" = "zarididaz $version" ] || bad "usr/bin/zarididaz --version"
gzip -dc "$root/usr/share/man/man1/zarididaz.1.gz" | cmp -s - "$manual" || bad "the manual page is not $manual"
cmp -s "$root/usr/share/bash-completion/completions/zarididaz" "$completion" ||
    bad "the completion is not $completion"
gzip -dc "$root/usr/share/doc/zarididaz/changelog.gz" | cmp -s - "$sources/packaging/debian/changelog" ||
    bad "changelog.gz is not packaging/debian/changelog"
[ "$(dpkg-parsechangelog -l "$sources/packaging/debian/changelog" -S Version)" = "$version" ] ||
    bad "the changelog's top entry is not $version"
# The licence in the copyright file is LICENSE's, word for word.
copyright=$root/usr/share/doc/zarididaz/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    bad "copyright is not in the machine-readable format"
words() { tr -s '[:space:]' '\n\n' | grep -v '^$'; }
license=$(awk '/^License: Expat$/ { n++; next } n == 2 && /^[^ ]/ { exit } n == 2' "$copyright" |
    grep -vx ' \.' | words)
upstream=$(sed -n '/^Copyright/,$p' "$sources/LICENSE" | tail -n +2 | words)
[ -n "$license" ] && [ "$license" = "$upstream" ] || bad "the Expat licence in copyright is not LICENSE's"

# A prefix install of the same build: the same files under the prefix (documentation under
# share/doc/zarididaz, the plugin in lib/frei0r-1, where the hosts look under /usr/local too).
cmake --install "$build" --prefix "$work/prefix" >/dev/null || bad "cmake --install --prefix"
prefix_files=$(cd "$work/prefix" && find . -type f | sed 's|^\./|usr/|' | sort)
[ "$prefix_files" = "$want_files" ] || bad "a prefix install lays out other files:
$(diff <(echo "$want_files") <(echo "$prefix_files"))"
exit $fail
