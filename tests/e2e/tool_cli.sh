#!/bin/bash
# Option recognition: the usage text for everything the tool does not know,
# silence for -i, and option codes taken from the first two or three characters.
source "$(dirname "$0")/tool_lib.sh"

out=$T/out
for args in "" "-h" "-H" "-?" "-dx" "-ax" "-D" "-x" "-" "-LX" "-s" "--help"; do
    rc=0
    # shellcheck disable=SC2086
    if [ -z "$args" ]; then "$TOOL" >"$out" || rc=$?; else "$TOOL" "$args" extra >"$out" || rc=$?; fi
    [ "$rc" = 0 ] || fail "'$args' exited with $rc"
    expect_file "usage for '$args'" "$FX/usage.txt" "$out"
done
pass "usage text"

"$TOOL" -i >"$out"
[ -s "$out" ] && fail "-i printed something"
[ -e "$REG" ] && fail "-i touched the registry"
pass "-i is silent"

# -q lists the registered scanners, the same list -D3 prints.
"$TOOL" -q >"$out"
expect_eq "-q without a registry" "$(printf '\nDevices on network\nX')" "$(cat "$out"; printf X)"
cp "$FX/list.cfg" "$REG"
"$TOOL" -q >"$out"
expect_file "-q list" "$FX/list.txt" "$out"
pass "-q lists"

# The first three characters pick -LI and -D3; the rest is ignored.
rm -f "$REG"
"$TOOL" -LIfoo >"$out"
[ -s "$out" ] && fail "-LIfoo printed something"
expect_eq "-LIfoo acts as -LI" "log=/tmp/kv_sane.log , 1 , w" "$(cat "$REG")"
"$TOOL" -LOx >"$out"
expect_eq "-LOx acts as -LO" "" "$(cat "$REG")"
pass "three-character options"
