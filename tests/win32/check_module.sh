#!/usr/bin/env bash
# Checks of the module file that a host relies on before it runs a single instruction of it.
#
#   check_module.sh imports OBJDUMP MODULE        only Windows system DLLs are imported
#   check_module.sh exports OBJDUMP MODULE [NAME...]
#                                                 exactly these exports (GetFilterTable alone by
#                                                 default), undecorated, from ordinal 1
#   check_module.sh realign OBJDUMP MODULE TWIN   every function the host or its threads call
#                                                 realigns the stack before it needs 16 bytes
#   check_module.sh x87 OBJDUMP MODULE TWIN       the weight table is computed in SSE2 doubles
#
# TWIN is the same link of the same objects without -s: the module itself carries no symbols.
set -euo pipefail
what=$1
objdump=$2
module=$3
twin=${4:-}
fail=0
bad() {
    echo "FAIL: $*" >&2
    fail=1
}

# The twin must carry exactly the module's code, or its disassembly proves nothing. The two are
# linked at different preferred addresses, so their code may differ only in the 4-byte absolute
# addresses that the relocation table lists, and both must list the same places.
same_code() {
    local objcopy=${objdump%objdump}objcopy dir base text
    dir=$(mktemp -d)
    "$objcopy" -O binary -j .text "$module" "$dir/module.text"
    "$objcopy" -O binary -j .text "$twin" "$dir/twin.text"
    relocations() { "$objdump" -p "$1" | awk '$1 == "reloc" && $6 == "HIGHLOW" { gsub(/[][]/, "", $5); print $5 }'; }
    relocations "$module" >"$dir/module.relocs"
    relocations "$twin" >"$dir/twin.relocs"
    base=$("$objdump" -p "$module" | awk '$1 == "ImageBase" { print $2 }')
    text=$("$objdump" -h "$module" | awk '$2 == ".text" { print $4 }')
    if ! cmp -s "$dir/module.relocs" "$dir/twin.relocs"; then
        bad "the unstripped twin's relocations differ from the module's"
    elif [ "$(stat -c %s "$dir/module.text")" != "$(stat -c %s "$dir/twin.text")" ]; then
        bad "the unstripped twin's code has another size than the module's"
    elif ! { cmp -l "$dir/module.text" "$dir/twin.text" || true; } | awk -v text=$((16#$text - 16#$base)) '
        function hex(s,    v, i) {
            v = 0
            for (i = 1; i <= length(s); ++i) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
            return v
        }
        FILENAME != "-" { r = hex($1); for (i = 0; i < 4; ++i) site[r + i] = 1; next }
        !((text + $1 - 1) in site) { bad = 1 }
        END { exit bad }
    ' "$dir/module.relocs" -; then
        bad "the unstripped twin's code differs from the module's"
    fi
    rm -rf "$dir"
}

# Prints the disassembly of the function whose (demangled) name starts with $1.
body() {
    awk -v name="$1" '
        /^[0-9a-f]+ <.*>:$/ {
            label = $0; sub(/^[0-9a-f]+ </, "", label); sub(/>:$/, "", label)
            inside = (index(label, name) == 1)
            next
        }
        /^$/ { inside = 0 }
        inside { print }
    ' "$disassembly"
}

# Mnemonics of a body, one a line (objdump: address, tab, bytes, tab, instruction).
mnemonics() { awk -F'\t' 'NF >= 3 { split($3, w, " "); print w[1] }'; }

case "$what" in
imports)
    dlls=$("$objdump" -p "$module" | awk '/DLL Name:/ { print $3 }')
    [ -n "$dlls" ] || bad "no import table found"
    for dll in $dlls; do
        case "${dll,,}" in
        kernel32.dll | user32.dll | msvcrt.dll | gdi32.dll | advapi32.dll | ntdll.dll) ;;
        *) bad "imports $dll, which a Windows system does not provide" ;;
        esac
    done
    echo "imports: $(echo $dlls)"
    ;;
exports)
    # The export directory names the file itself, and exports exactly the given functions (the
    # 32-bit module's one by default), undecorated, numbered from 1.
    expected=("${@:4}")
    ((${#expected[@]})) || expected=(GetFilterTable)
    headers=$("$objdump" -p "$module")
    file=$(basename "$module")
    grep -Eq "^Name[[:space:]]+[0-9a-f]+ ${file//./\\.}\$" <<<"$headers" ||
        bad "export directory does not name $file"
    grep -Eq '^Ordinal Base[[:space:]]+1$' <<<"$headers" || bad "ordinal base is not 1"
    addresses=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$headers" | grep -E '^[[:space:]]+\[' || true)
    [ "$(wc -l <<<"$addresses")" = "${#expected[@]}" ] ||
        bad "not ${#expected[@]} exported addresses: $addresses"
    grep -Eq '^[[:space:]]+\[[[:space:]]*0\] \+base\[[[:space:]]*1\]' <<<"$addresses" ||
        bad "the first export is not ordinal 1: $addresses"
    names=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | grep -E '^[[:space:]]+\[' |
        sed -E 's/^[[:space:]]+\[[[:space:]]*[0-9]+\] //' || true)
    [ "$names" = "$(printf '%s\n' "${expected[@]}" | sort)" ] ||
        bad "the named exports are not ${expected[*]}, undecorated: $(echo $names)"
    [ "$fail" = 1 ] || echo "exports: ${expected[*]}, from ordinal 1"
    ;;
realign)
    same_code
    disassembly=$(mktemp)
    trap 'rm -f "$disassembly"' EXIT
    "$objdump" -d -C "$twin" >"$disassembly"
    for f in GetFilterTable 'zz::ProcessFrame(' 'zz::UpdateFilter(' 'zz::FilterWindowProc(' \
        'zz::ExtractLuma(' 'zz::BuildBumpMap(' 'zz::BlurRows(' 'zz::BlurColumns(' \
        'zz::WarpLuma(' 'zz::InvertRange('; do
        code=$(body "$f")
        if [ -z "$code" ]; then
            code=$(body "_$f")
        fi
        if [ -z "$code" ]; then
            bad "$f not found in the disassembly"
            continue
        fi
        # Realigned in the prologue: esp rounded down to 16 within the first instructions.
        if head -n 12 <<<"$code" | grep -Eq 'and[lw]?[[:space:]]+\$0xfffffff0,%esp'; then
            echo "$f: realigns"
            continue
        fi
        # Otherwise it must need no alignment at all: no call or jump into other code (whose
        # spills assume 16) and no aligned vector access to its own stack.
        calls=$(grep -E $'\t(call|jmp)' <<<"$code" | grep -vF "<$f" | grep -vF "<_$f" || true)
        spills=$(grep -E $'\t(movaps|movapd|movdqa|movntdq|movntps|p[a-z]+|[a-z]+p[sd])[[:space:]].*\\((%esp|%ebp)' <<<"$code" || true)
        if [ -n "$calls" ]; then
            bad "$f does not realign the stack but calls other code: $(head -n 1 <<<"$calls")"
        elif [ -n "$spills" ]; then
            bad "$f does not realign the stack but makes aligned stack accesses: $(head -n 1 <<<"$spills")"
        else
            echo "$f: needs no alignment (a leaf without 16-byte stack accesses)"
        fi
    done
    ;;
x87)
    same_code
    disassembly=$(mktemp)
    trap 'rm -f "$disassembly"' EXIT
    "$objdump" -d -C "$twin" >"$disassembly"
    f='zz::ComputeCubicTable('
    code=$(body "$f")
    [ -n "$code" ] || bad "$f not found in the disassembly"
    # The function and whatever it calls in the module (floor, for example).
    callees=$(grep -oE $'\tcall +[0-9a-f]+ <[^>+]+>' <<<"$code" | sed -E 's/.*<([^>+]+)>/\1/' | sort -u || true)
    all=$code
    while IFS= read -r callee; do
        [ -n "$callee" ] && all+=$'\n'"$(body "$callee")"
    done <<<"$callees"
    x87=$(mnemonics <<<"$all" | grep -E '^f' | sort | uniq -c | tr -s ' ' | tr '\n' ';' || true)
    [ -z "$x87" ] || bad "x87 instructions in the weight-table code ($f and its callees $(echo $callees)): $x87"
    mnemonics <<<"$code" | grep -qE '^(mulsd|addsd|subsd)$' || bad "no SSE2 double arithmetic in $f"
    [ "$fail" = 1 ] || echo "$f: SSE2 doubles only"
    ;;
*)
    echo "usage: check_module.sh imports|exports|realign|x87 OBJDUMP MODULE [TWIN]" >&2
    exit 2
    ;;
esac
exit "$fail"
