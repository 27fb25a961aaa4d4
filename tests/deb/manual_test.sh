#!/usr/bin/env bash
# The manual page: man formats it without a warning, it has the sections a reader looks for, and
# every option the command's --help lists is in its OPTIONS with the help's value (the range).
#   manual_test.sh MANUAL COMMAND
set -uo pipefail
manual=$1
command=$2
fail=0
bad() {
    echo "FAIL: $*" >&2
    fail=1
}

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null)
[ -z "$warnings" ] || bad "man --warnings: $warnings"
text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E ascii -l "$manual" 2>/dev/null)

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" PROMISES EXAMPLES FILES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || bad "no section $section"
done
grep -qx '       zarididaz - [a-z].*' <<<"$text" || bad "NAME is not 'zarididaz - what it does'"

# The OPTIONS section as man shows it: each entry's first line.
shown=$(sed -n '/^OPTIONS$/,/^[A-Z]/p' <<<"$text")
while read -r names value _; do
    entry="${names//,/, }${value:+ $value}"
    grep -qxF "       $entry" <<<"$shown" || bad "OPTIONS has no entry '$entry'"
done < <("$command" --help | sed -n '/^Options:/,/^$/p' | grep -E '^  -' |
    sed -E 's/^  ([^ ]+)( ([^ ]+))?  .*/\1 \3/')
exit $fail
