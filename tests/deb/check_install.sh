#!/usr/bin/env bash
# The package really installed, as a user installs it (apt-get install ./zarididaz_....deb, as
# root), used from where it installed everything, and purged, after which the machine is as it
# was: the same packages in the same states, and none of the package's files or folders left.
#   check_install.sh DEB COMMAND SAMPLE
# COMMAND is the build's zarididaz, whose pictures the installed command and plugin must give;
# SAMPLE an RGB photograph.
#
# The machine is shared: where the step cannot run without touching what is not its own (not
# root, a zarididaz package or one of its files there already), it says so and is skipped (77).
# Whatever happens once it has installed the package, it purges what it installed.
set -uo pipefail
deb=$1
command=$2
sample=$3
skip() {
    echo "SKIP: $* (the real install and purge are not checked)"
    exit 77
}
fail=0
bad() {
    echo "FAIL: $*" >&2
    fail=1
}

[ "$(id -u)" = 0 ] || skip "not root, and installing a package needs root"
command -v apt-get >/dev/null || skip "no apt-get on this machine"
# One of these checks at a time on this machine, from whichever build.
exec 9>/var/lock/zarididaz-install-check.lock
flock -w 600 9 || skip "another build's install check did not end in 10 minutes"
status=$(dpkg-query -W -f='${db:Status-Status}' zarididaz 2>/dev/null)
[ -z "$status" ] || [ "$status" = not-installed ] ||
    skip "a zarididaz package is on this machine already ($status), and it is not this check's to remove"
mapfile -t files <"$(dirname "$0")/package_files.txt"
# A plugin that ffmpeg and melt find before /usr/lib/frei0r-1 would stand in for the package's.
for f in "${files[@]}" /usr/local/lib/frei0r-1/zarididaz.so; do
    [ ! -e "$f" ] || skip "$f is there already, installed otherwise than by a package"
done

work=$(mktemp -d)
chmod 755 "$work"  # apt reads the package as its own user
packages() { dpkg-query -W -f='${binary:Package} ${Version} ${db:Status-Abbrev}\n' | sort; }
packages >"$work/before"
folders() {
    local f
    for f in "${files[@]}"; do
        f=$(dirname "$f")
        while [ "$f" != /usr ]; do
            [ -d "$f" ] && echo "$f"
            f=$(dirname "$f")
        done
    done | sort -u
}
folders >"$work/folders-before"
cp "$deb" "$work/"
deb=$work/$(basename "$deb")
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=300)

# What installing brings: the package, and any dependency this machine lacks, all purged at the
# end.
mapfile -t brought < <(apt-get install -s --no-install-recommends "$deb" 2>/dev/null |
    awk '$1 == "Inst" { print $2 }')
if ! printf '%s\n' "${brought[@]}" | grep -qx zarididaz; then
    bad "apt-get would not install $deb: $(apt-get install -s --no-install-recommends "$deb" 2>&1 | tail -3)"
    rm -rf "$work"
    exit 1
fi
purge() {
    trap - EXIT INT TERM HUP
    if ! "${apt[@]}" purge "${brought[@]}" >"$work/purge.log" 2>&1; then
        cat "$work/purge.log" >&2
        dpkg --purge "${brought[@]}" >&2 || true
        bad "apt-get purge ${brought[*]} failed"
    fi
}
cleanup() {
    purge
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
if ! "${apt[@]}" install --no-install-recommends "$deb" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    bad "apt-get install $deb failed"
    exit 1
fi
[ "${#brought[@]}" = 1 ] || echo "note: installing brought ${brought[*]}, which are purged again"

for f in "${files[@]}"; do
    [ -f "$f" ] || bad "$f is not installed"
done

# The hosts look in the user's own folder before the system's: an empty home, and no FREI0R_PATH,
# leaves them /usr/lib/frei0r-1 alone.
mkdir "$work/home"
run() { timeout 120 env -u FREI0R_PATH -u MANPATH HOME="$work/home" "$@"; }

# The installed command filters a photograph as the build's does.
run /usr/bin/zarididaz -q "$sample" "$work/installed.png" || bad "/usr/bin/zarididaz failed"
"$command" -q "$sample" "$work/built.png"
cmp -s "$work/installed.png" "$work/built.png" || bad "/usr/bin/zarididaz does not give the build's picture"

# ffmpeg loads the plugin by its name and gives the command's pixels, on an RGBA picture of a
# width ffmpeg 5.1 passes unpadded (a multiple of 16).
ffmpeg() { run /usr/bin/ffmpeg -nostdin -v error -y "$@"; }
ffmpeg -i "$sample" -vf crop=592:392:0:0,format=rgba "$work/rgba.png"
run /usr/bin/zarididaz -q "$work/rgba.png" "$work/rgba-command.png"
ffmpeg -i "$work/rgba-command.png" -f rawvideo -pix_fmt rgba "$work/command.rgba"
if ffmpeg -i "$work/rgba.png" -vf frei0r=zarididaz -f rawvideo -pix_fmt rgba "$work/plugin.rgba"; then
    cmp -s "$work/plugin.rgba" "$work/command.rgba" ||
        bad "ffmpeg -vf frei0r=zarididaz does not give the command's pixels"
else
    bad "ffmpeg -vf frei0r=zarididaz, without FREI0R_PATH, failed"
fi

# melt finds the plugin as the service frei0r.zarididaz.
run melt -query filter=frei0r.zarididaz 2>/dev/null | grep -qx 'identifier: frei0r.zarididaz' ||
    bad "melt -query filter=frei0r.zarididaz does not find the plugin"

# man finds the page, and bash the completion where bash-completion loads it from.
[ "$(run man -w zarididaz)" = /usr/share/man/man1/zarididaz.1.gz ] || bad "man -w zarididaz: $(run man -w zarididaz 2>&1)"
[ "$(run bash -c '. /usr/share/bash-completion/completions/zarididaz && complete -p zarididaz')" = \
    "complete -F _zarididaz zarididaz" ] || bad "the installed completion does not register itself"

# Purged, nothing of it is left and every package is as it was.
purge
trap 'rm -rf "$work"' EXIT
for f in "${files[@]}"; do
    [ ! -e "$f" ] || bad "$f is left after the purge"
done
folders >"$work/folders-after"
cmp -s "$work/folders-before" "$work/folders-after" || bad "folders differ after the purge:
$(diff "$work/folders-before" "$work/folders-after")"
packages >"$work/after"
cmp -s "$work/before" "$work/after" || bad "the packages differ after the purge:
$(diff "$work/before" "$work/after")"
exit $fail
