# The wiring of the list of levels to the objects (check_objects.sh levels). Input, tab-separated:
#   O  CLASS  NAME      a function an object defines: CLASS is its instruction set, or "plain"
#   S  ADDRESS  NAME    a function of the program printing the list, at ADDRESS (hexadecimal)
# and the program's own lines (print_levels.cpp), space-separated. isa holds the build's
# instruction sets. Prints what is wrong and exits 1, or prints a summary.

function hex(s,    i, n) {
    n = 0
    s = tolower(s)
    for (i = 1; i <= length(s); i++)
        n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    return n
}

# An address as an array key: awk's own conversion of numbers past 2^31 to text is inexact.
function key(n) {
    return sprintf("%.0f", n)
}

function fail(message) {
    print "FAIL: " message > "/dev/stderr"
    failed = 1
}

# The program's functions at a distance from FillKernels, by name ("?" and the distance where
# none is there).
function named(offset,    at) {
    at = key(anchor + offset)
    return (at in name_at) ? name_at[at] : "? (" offset " bytes from FillKernels)"
}

# The instruction set of the object that defines a function, "plain", or "" for none.
function class_of(names,    n, part, i) {
    n = split(names, part, " = ")
    for (i = 1; i <= n; i++)
        if (part[i] in defined_by) return defined_by[part[i]]
    return ""
}

BEGIN {
    FS = "\t"
    n_isa = split(isa, isa_list, " ")
    for (i = 1; i <= n_isa; i++)
        is_isa[isa_list[i]] = 1
}

$1 == "O" {
    defined_by[$3] = $2
    if ($2 != "plain") vector_kernels[$3] = $2
    next
}

$1 == "S" {
    address = key(hex($2))
    names = (address in name_at) ? name_at[address] " = " $3 : $3
    name_at[address] = names
    if (index($3, "zz::FillKernels(") == 1) anchor = hex($2)
    next
}

{
    split($0, word, " ")
    if (word[1] == "entries") {
        entries = word[2] + 0
    } else if (word[1] == "level") {
        order[++levels] = word[2]
        flags[word[2]] = word[3]
    } else if (word[1] == "own") {
        own[word[2], word[3]] = word[4]
    } else if (word[1] == "table") {
        table[word[2], word[3]] = word[4]
    }
}

END {
    if (anchor == "") fail("the program has no zz::FillKernels among its symbols")
    if (entries == 0 || levels == 0) fail("the program printed no list")
    if (failed) exit 1
    for (l = 1; l <= levels; l++) {
        level = order[l]
        plain = (l == 1)
        if (plain && level != "plain") fail("the list begins with " level ", not with the plain code")
        if (!plain && !(level in is_isa))
            fail("level " level " is no instruction set of the build (ZZ_ISA_RULES: " isa ")")
        want = plain ? "plain" : level
        for (e = 0; e < entries; e++) {
            if (!((level, e) in own)) {
                if (plain) fail("the plain line leaves entry " e " empty")
                continue
            }
            name = named(own[level, e])
            class = class_of(name)
            if (class == "")
                fail("level " level ", entry " e ": " name " is defined by none of the objects")
            else if (class != want)
                fail("level " level ", entry " e ": " name " is a kernel of the " class " objects")
            for (k in vector_kernels)
                if (vector_kernels[k] == level && index(" = " name " = ", " = " k " = "))
                    installed[k] = 1
            named_at[e] = name
        }
        # The table at this level: entry by entry, the kernel of the highest line up to here.
        for (e = 0; e < entries; e++) {
            got = (level, e) in table ? table[level, e] : "none"
            if (got == "none") {
                fail("the table at " level " leaves entry " e " empty")
                continue
            }
            if (named(got) != named_at[e])
                fail("the table at " level ", entry " e ": holds " named(got) " instead of " named_at[e])
        }
        n_own = 0
        for (e = 0; e < entries; e++)
            if ((level, e) in own) n_own++
        summary = summary " " level " " n_own
    }
    for (k in vector_kernels) {
        if (k in installed)
            n_vector++
        else
            fail(k " is compiled for " vector_kernels[k] " and not on its level's line")
    }
    if (failed) exit 1
    print "levels: " entries " entries; own kernels by level:" summary "; " n_vector " vector kernels, each on its level's line"
}
