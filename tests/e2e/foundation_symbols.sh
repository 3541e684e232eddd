#!/bin/bash
# The built backend exports exactly the names of backend/entry/libsane-kavrin1.map, every
# entry point among them under both names and sane_strstatus under its plain name
# only; its soname is what the dll meta-backend looks for.
source "$(dirname "$0")/lib.sh"

lib=$B/backend/libsane-kavrin1.so.1
[ -f "$lib" ] || fail "no $lib"
nm -D --defined-only "$lib" | awk '{print $2, $3}' >"$T/syms"

# The list: every "name;" line between "global:" and "local:".
sed -n '/global:/,/local:/p' "$S/backend/entry/libsane-kavrin1.map" |
    sed -n 's/^ *\([A-Za-z_][A-Za-z0-9_]*\);.*/\1/p' | sort >"$T/listed"
[ -s "$T/listed" ] || fail "no names read from backend/entry/libsane-kavrin1.map"
awk '{print $2}' "$T/syms" | sort >"$T/exported"
extra=$(comm -13 "$T/listed" "$T/exported" | tr '\n' ' ')
missing=$(comm -23 "$T/listed" "$T/exported" | tr '\n' ' ')
[ -z "$extra" ] || fail "exported but not listed in the map: $extra"
[ -z "$missing" ] || fail "listed in the map but not exported: $missing"

has() { # has TYPES NAME: NAME is defined with one of the nm TYPES
    grep -Eq "^[$1] $2\$" "$T/syms" || fail "$2 not exported (types $1): $(grep -w "$2" "$T/syms" || echo none)"
}
for op in init exit get_devices open close get_option_descriptor control_option get_parameters \
    start read cancel set_io_mode get_select_fd; do
    has T "sane_$op"
    has T "sane_kavrin1_$op"
done
has T sane_strstatus
grep -q ' sane_kavrin1_strstatus$' "$T/syms" && fail "sane_kavrin1_strstatus must not exist"
pass "exported names"

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
expect_eq "soname" libsane-kavrin1.so.1 "$soname"
# Our own calls of the plain sane_* names must bind inside the library: inside a
# frontend, libsane defines them too. No relocation may name one of them.
readelf -rW "$lib" | awk '$5 ~ /^sane_/ {print $5}' | sort -u >"$T/relocs"
[ -s "$T/relocs" ] && fail "calls of our own sane_* names go through the symbol table: $(tr '\n' ' ' <"$T/relocs")"
pass "soname and symbolic binding"
