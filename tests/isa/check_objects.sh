#!/usr/bin/env bash
# What keeps each instruction set inside its own files, checked on the objects of a build.
#
#   check_objects.sh baseline OBJDUMP SUFFIXES OBJECT...
#       no object but the vector files holds an instruction beyond the baseline: no VEX or EVEX
#       encoding (AVX and later, ymm and zmm registers, the v-forms of SSE) and no SSSE3
#   check_objects.sh evex OBJDUMP SUFFIXES OBJECT...
#       no vector file but those of AVX-512 (NAME_avx512.cpp) holds an EVEX-encoded instruction:
#       the 0x62 prefix, a zmm or mask register, a register beyond the sixteenth, or masking
#   check_objects.sh exports NM SUFFIXES OBJECT...
#       the vector files (NAME_SUFFIX.cpp) define no outside symbol but their kernels, whose names
#       end in the suffix (WarpRowAvx2): an inline function of a header compiled in one of them
#       would leave a copy with its instruction set that the linker may pick for every caller
#   check_objects.sh levels NM SUFFIXES PROGRAM OBJECT...
#       the list of levels is wired to the objects: PROGRAM (print_levels.cpp, run through the
#       command in ZZ_RUN_PROGRAM if set, wine for a Windows build) prints every line of the list
#       and the table FillKernels makes at each level, and with the program's and the objects'
#       symbols each kernel is named and traced to the object that defines it. The plain line
#       names every entry, and only functions of the baseline objects; every other level is an
#       instruction set of the build, and its line names only kernels of its own vector objects;
#       every function a vector object defines is on its level's line (a kernel compiled but left
#       out of the list fails here); and the table at each level holds, entry by entry, the kernel
#       of the highest level up to it whose line names one.
#
# SUFFIXES is the build's list of instruction-set suffixes (ZZ_ISA_RULES), separated by spaces.
# Objects of other files are skipped by `exports`, and vector files by `baseline`.
set -euo pipefail
what=$1
tool=$2
read -r -a suffixes <<<"$3"
shift 3
fail=0
if [ "$what" = levels ]; then
    program=$1
    shift
fi

# The suffix of a vector file's object, or nothing.
suffix_of() {
    local s
    for s in "${suffixes[@]}"; do
        case "$1" in *_"$s".cpp.o | *_"$s".cpp.obj) echo "$s" && return ;; esac
    done
}

# The first five instructions of OBJECT for which the awk CONDITION holds (on the variables
# bytes, the encoding in hex less any address-size prefix, mnemonic and instruction), as
# "OBJECT: FUNCTION: INSTRUCTION" lines. awk reads to the end, so that the pipe closes as
# pipefail wants.
findings() {  # OBJDUMP OBJECT CONDITION
    "$1" -d -C "$2" | awk -v object="$2" '
        /^[0-9a-f]+ <.*>:$/ { function_name = substr($0, index($0, "<") + 1); sub(/>:$/, "", function_name); next }
        /^ *[0-9a-f]+:\t/ {
            split($0, part, "\t")
            bytes = part[2]
            instruction = part[3]
            if (instruction == "") next  # the rest of a long encoding
            sub(/^(67 )+/, "", bytes)
            split(instruction, word, " ")
            mnemonic = word[1]
            if ('"$3"') {
                if (++shown <= 5) print object ": " function_name ": " instruction
            }
        }'
}

checked=0
if [ "$what" = levels ]; then
    listing=$(mktemp)
    trap 'rm -f "$listing"' EXIT
fi
for object in "$@"; do
    suffix=$(suffix_of "$object")
    case "$what" in
    baseline)
        [ -z "$suffix" ] || continue
        checked=$((checked + 1))
        found=$(findings "$tool" "$object" '(mnemonic ~ /^v/ && mnemonic !~ /^ver[rw]$/) ||
            instruction ~ /%[yz]mm|%k[0-7]/ ||
            mnemonic ~ /^(pshufb|palignr|pabs[bwd]|psign[bwd]|ph(add|sub)(s?w|d)|pmaddubsw|pmulhrsw)$/')
        if [ -n "$found" ]; then
            echo "FAIL: beyond the baseline outside the vector files:" >&2
            echo "$found" >&2
            fail=1
        fi
        ;;
    evex)
        [ -n "$suffix" ] && [ "$suffix" != avx512 ] || continue
        checked=$((checked + 1))
        found=$(findings "$tool" "$object" 'bytes ~ /^62 / ||
            instruction ~ /%zmm|%k[0-7]|%[xy]mm(1[6-9]|2[0-9]|3[01])|\{/')
        if [ -n "$found" ]; then
            echo "FAIL: EVEX encoding outside the AVX-512 files:" >&2
            echo "$found" >&2
            fail=1
        fi
        ;;
    exports)
        [ -n "$suffix" ] || continue
        checked=$((checked + 1))
        kernel="${suffix^}"
        while read -r type name; do
            if [ "$type" != T ] || [[ ! "$name" =~ ^zz::[A-Za-z0-9]+${kernel}\( ]]; then
                echo "FAIL: $object defines $type $name, which is not one of its ${suffix} kernels" >&2
                fail=1
            fi
        done < <("$tool" --defined-only -g -C "$object" | sed -E 's/^[0-9a-f]* *//')
        ;;
    levels)
        checked=$((checked + 1))
        # Every function an object defines, with the object's instruction set, or "plain".
        "$tool" --defined-only -g -C "$object" | sed -E 's/^[0-9a-f]* *//' |
            awk -v class="${suffix:-plain}" '$1 == "T" { sub(/^T /, ""); print "O\t" class "\t" $0 }' \
                >>"$listing"
        ;;
    *)
        echo "usage: check_objects.sh baseline|evex|exports|levels TOOL SUFFIXES [PROGRAM] OBJECT..." >&2
        exit 2
        ;;
    esac
done
if [ "$what" = levels ] && [ "$checked" != 0 ]; then
    # The program's own symbols (where each function landed), then what it prints.
    "$tool" --defined-only -C "$program" |
        awk '$2 ~ /^[TtWw]$/ && $3 !~ /^\./ { address = $1; sub(/^[0-9a-fA-F]+ [TtWw] /, ""); print "S\t" address "\t" $0 }' \
            >>"$listing"
    # shellcheck disable=SC2086 # the runner is a command line of several words
    if ! ${ZZ_RUN_PROGRAM:-} "$program" | tr -d '\r' >>"$listing"; then
        echo "FAIL: $program did not run" >&2
        fail=1
    fi
    awk -v isa="${suffixes[*]}" -f "$(dirname "$0")/check_levels.awk" "$listing" || fail=1
fi
if [ "$checked" = 0 ]; then
    echo "FAIL: no object to check" >&2
    fail=1
fi
[ "$fail" = 0 ] && echo "$what: $checked objects checked"
exit "$fail"
