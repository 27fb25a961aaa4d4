#!/usr/bin/env bash
# Makes the manual page and the bash completion of the command from its own --help, so that
# neither can name an option, a range, a default or a --cpu level that the command does not have.
#   docs_from_help.sh COMMAND DATE MANUAL_TEMPLATE MANUAL COMPLETION_TEMPLATE COMPLETION
# DATE is the release date the page shows. The templates' lines @ARGUMENTS@ and @OPTIONS@ (manual)
# and @TABLES@ (completion) become what --help says; @VERSION@ becomes the command's version.
set -euo pipefail
command=$1 date=$2 manual_template=$3 manual=$4 completion_template=$5 completion=$6

help=$("$command" --help)
version=$("$command" --version)
version=${version#zarididaz }

# The help as records, one an entry: KIND, NAMES, VALUE and DESCRIPTION after one another, each
# ended by the unit separator (octal 037), KIND being
# "argument" (Positionals:) or "option" (Options:). A name longer than the first column puts its
# description on the next line; a line of another shape in those sections is an error, so that a
# change in the help's form cannot drop an entry unseen.
records=$(awk '
  function flush() { if (names != "") print kind "\037" names "\037" value "\037" text; names = "" }
  /^Positionals:$/ { flush(); kind = "argument"; next }
  /^Options:$/ { flush(); kind = "option"; next }
  /^$/ { flush(); kind = ""; next }
  kind == "" { next }
  /^  [^ ]/ {
    flush()
    line = substr($0, 3)
    split_at = match(line, /  +/)
    head = split_at ? substr(line, 1, split_at - 1) : line
    text = split_at ? substr(line, split_at + RLENGTH) : ""
    n = split(head, word, " ")
    names = word[1]
    value = (kind == "option" && n > 1) ? word[2] : ""
    if (kind == "option" && n > 2) {
      print "an option and its value fill the first column of the help (widen it): " $0 > "/dev/stderr"
      exit 1
    }
    next
  }
  /^   +[^ ]/ && names != "" {
    sub(/^ +/, "")
    text = (text == "" ? "" : text " ") $0
    next
  }
  { print "unexpected help line: " $0 > "/dev/stderr"; exit 1 }
  END { flush() }
' <<<"$help")
grep -q $'^option\037[^\037]*--cpu\037' <<<"$records" || { echo "$0: no --cpu in the help" >&2; exit 1; }

# Roff: backslashes escaped, and minus signs, not hyphens, in a word that begins with a dash (an
# option, "-" for standard input, a negative number), so that what a reader copies from the page
# works; the first letter of a description capitalised and a full stop at its end.
roff() {
    awk '{
      gsub(/\\/, "\\e")
      for (i = 1; i <= NF; ++i) if ($i ~ /^[(]?-/) gsub(/-/, "\\-", $i)
      print
    }'
}
sentence() {
    local text=$1
    text="${text^}"
    [[ $text =~ [.!?]$ ]] || text+=.
    printf '%s\n' "$text" | roff
}

arguments= options=
while IFS=$'\037' read -r kind names value text; do
    if [ "$kind" = argument ]; then
        arguments+=$'.TP\n'".B $names"$'\n'"$(sentence "$text")"$'\n'
        continue
    fi
    tag=
    IFS=, read -ra each <<<"$names"
    for name in "${each[@]}"; do
        tag+="${tag:+, }\\fB$(roff <<<"$name")\\fR"
    done
    [ -z "$value" ] || tag+=" \\fI$(roff <<<"$value")\\fR"
    options+=$'.TP\n'"$tag"$'\n'"$(sentence "$text")"$'\n'
done <<<"$records"

# The completion's tables: every option name, those that take a value, a numeric option's
# candidates (its least value, its default, its greatest), and the --cpu levels.
tables=$(awk -F'\037' '
  $1 != "option" { next }
  {
    n = split($2, name, ",")
    for (i = 1; i <= n; ++i) all = all " " name[i]
    if ($3 == "") next
    for (i = 1; i <= n; ++i) valued = valued " " name[i]
    if (match($3, /^-?[0-9]+\.\.-?[0-9]+$/)) {
      split($3, bound, /\.\./)
      hint = bound[1]
      if (match($4, /\(default -?[0-9]+\)/)) {
        d = substr($4, RSTART + 9, RLENGTH - 10)
        if (d != bound[1] && d != bound[2]) hint = hint " " d
      }
      hint = hint " " bound[2]
      for (i = 1; i <= n; ++i) hints = hints sprintf("\n    [%s]=\"%s\"", name[i], hint)
    }
    if (name[n] == "--cpu") {
      if (!match($4, /\([a-z0-9]+(, [a-z0-9]+)*;/)) { print "no levels in --cpu" > "/dev/stderr"; exit 1 }
      levels = substr($4, RSTART + 1, RLENGTH - 2)
      gsub(/,/, "", levels)
    }
  }
  END {
    printf "_zarididaz_options=(%s)\n", substr(all, 2)
    printf "_zarididaz_valued=(%s)\n", substr(valued, 2)
    printf "declare -A _zarididaz_hints=(%s\n)\n", hints
    printf "_zarididaz_levels=(%s)\n", levels
  }
' <<<"$records")

# Each template line that is a marker alone becomes its text; @VERSION@ and @DATE@ anywhere.
fill() {
    local line
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in
        @ARGUMENTS@) printf '%s' "$arguments" ;;
        @OPTIONS@) printf '%s' "$options" ;;
        @TABLES@) printf '%s\n' "$tables" ;;
        *)
            line=${line//@VERSION@/$version}
            printf '%s\n' "${line//@DATE@/$date}"
            ;;
        esac
    done <"$1"
}
fill "$manual_template" >"$manual.tmp"
mv "$manual.tmp" "$manual"
fill "$completion_template" >"$completion.tmp"
mv "$completion.tmp" "$completion"
