#!/bin/bash
# The built backend exports every entry point under both names, sane_strstatus
# under its plain name only, and every support routine and global under its own
# name; its soname is what the dll meta-backend looks for.
source "$(dirname "$0")/lib.sh"

lib=$B/backend/libsane-kavrin1.so.1
[ -f "$lib" ] || fail "no $lib"
nm -D --defined-only "$lib" | awk '{print $2, $3}' >"$T/syms"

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

for f in get_inifile_string get_inifile_int loging_start writelog error_detect sanei_debug_msg \
    sanei_init_debug backend_debug bugchk_start bugchk_malloc bugchk_calloc bugchk_strdup bugchk_free \
    bugchk_end sanei_constrain_value sanei_config_open sanei_config_read sanei_config_get_string \
    sanei_config_skip_whitespace; do
    has T "$f"
done
for v in nLogFile debug_margin sanei_debug_kavrin1 sanei_debug_sanei_config sanei_debug_sanei_debug \
    memchk nMallocCnt nFreeCnt malloc_tbl malloc_tbl_count; do
    has BDG "$v"
done
has DRB KAVRIN1_INI_PATH
pass "exported names"

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
expect_eq "soname" libsane-kavrin1.so.1 "$soname"
# Our own calls of the plain sane_* names must bind inside the library: inside a
# frontend, libsane defines them too. No relocation may name one of them.
readelf -rW "$lib" | awk '$5 ~ /^sane_/ {print $5}' | sort -u >"$T/relocs"
[ -s "$T/relocs" ] && fail "calls of our own sane_* names go through the symbol table: $(tr '\n' ' ' <"$T/relocs")"
pass "soname and symbolic binding"
