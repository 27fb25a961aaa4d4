#!/usr/bin/env bash
# The bash completion, loaded as bash-completion loads it and called as bash calls it (COMP_WORDS
# and COMP_CWORD set) on a table of command lines, in a folder of files of every kind.
#   completion_test.sh COMPLETION COMMAND PRINT_LEVELS
# COMMAND is the built zarididaz, whose --help names the options; PRINT_LEVELS prints the one list
# of CPU levels, which --cpu must offer whole.
set -uo pipefail
export LC_ALL=C
completion=$1
command=$2
print_levels=$3
fail=0
bad() {
    echo "FAIL: $*" >&2
    fail=1
}

# shellcheck source=/dev/null
source "$completion"
[ "$(complete -p zarididaz)" = "complete -F _zarididaz zarididaz" ] ||
    bad "complete -p zarididaz: $(complete -p zarididaz 2>&1)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir photos
touch a.png B.PNG c.jpg d.JPEG e.y4m f.txt g.png.txt noext photos/h.jpg

# The words of a command line as bash splits them ("=" breaks words), the last one under the
# cursor; prints what the completion offers, sorted, on one line.
offered() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _zarididaz
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

# The command's own lists, from its help and from the list of levels.
options=$("$command" --help | sed -n '/^Options:/,/^$/p' | awk '/^  -/ { print $1 }' | tr , '\n' |
    { cat; echo --; } | sort | tr '\n' ' ' | sed 's/ $//')
levels=$("$print_levels" | awk '$1 == "level" { print $2 }' | sort | tr '\n' ' ' | sed 's/ $//')
[ -n "$levels" ] && [ "${options/--cpu/}" != "$options" ] || bad "no levels or no --cpu to check"
inputs="- B.PNG a.png c.jpg d.JPEG e.y4m photos"
outputs="B.PNG a.png e.y4m photos"
pngs="B.PNG a.png photos"

#    what is typed                              what is offered
cases=(
    "zarididaz |"                               "$inputs"
    "zarididaz -|"                              "- $options"
    "zarididaz --d|"                            "--depth"
    "zarididaz a.png |"                         "$outputs"
    "zarididaz - |"                             "$outputs"
    "zarididaz a.png e.y4m |"                   ""
    "zarididaz ph|"                             "photos"
    "zarididaz photos/|"                        "photos/h.jpg"
    "zarididaz --depth 200 --cpu avx2 -q a.png |" "$outputs"
    "zarididaz --depth = 200 a.png |"           "$outputs"
    "zarididaz -- |"                            "$inputs"
    "zarididaz -- --depth |"                    "$outputs"
    "zarididaz --compare |"                     "$pngs"
    "zarididaz --compare = |"                   "$pngs"
    "zarididaz --cpu |"                         "$levels"
    "zarididaz --cpu = |"                       "$levels"
    "zarididaz --depth |"                       "0 128 255"
    "zarididaz --depth = |"                     "0 128 255"
    "zarididaz --blur |"                        "1 3 9"
    "zarididaz --cubic -|"                      "-50 -6"
    "zarididaz --top |"                         "0 256"
    "zarididaz --threads 1|"                    "1 1024"
    "zarididaz --range-display |"               "$inputs"
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    typed=${cases[i]}
    line=${typed%|}
    read -ra words <<<"$line"
    [ "${line: -1}" = " " ] && words+=("")
    got=$(offered "${words[@]}")
    [ "$got" = "${cases[i + 1]}" ] || bad "'$typed' offers '$got', not '${cases[i + 1]}'"
done
exit $fail
