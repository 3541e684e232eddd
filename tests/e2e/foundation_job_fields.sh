#!/bin/bash
# Every field of the scan job's record (ScanJob in backend/device/handle.h) is named in the
# field table of docs/HACKING.md, and the table names no field the record lacks, so
# the table stays true to the code.
source "$(dirname "$0")/lib.sh"

guide=$S/docs/HACKING.md
sed -n "/^### The job's fields/,/^##/p" "$guide" >"$T/table"
[ -s "$T/table" ] || fail "no \"### The job's fields\" section in docs/HACKING.md"
sed -n '/^struct ScanJob {/,/^};/p' "$S/backend/device/handle.h" >"$T/record"
[ -s "$T/record" ] || fail "no struct ScanJob in backend/device/handle.h"

# A member line: a type, then one or more names, maybe an initializer, then ';'.
sed -e 's://.*$::' "$T/record" | grep ';' |
    sed -E 's/=[^;]*//; s/;.*//; s/^ *[A-Za-z0-9_:]+(<[^>]*>)? *\**//' | tr ',' '\n' |
    sed -E 's/^[ *]+//; s/ +$//' | grep -E '^[a-z_]+$' | sort -u >"$T/fields"
[ -s "$T/fields" ] || fail "no fields read from struct ScanJob"

missing=""
while read -r f; do
    grep -qF "\`$f\`" "$T/table" || missing="$missing $f"
done <"$T/fields"
[ -z "$missing" ] || fail "fields of ScanJob not in the table of docs/HACKING.md:$missing"

# The table's first column names fields; each must be one of the record's or the handle's.
extra=""
for f in $(grep -E '^\| `' "$T/table" | cut -d'|' -f2 | grep -oE '`[a-z_]+`' | tr -d '`'); do
    grep -qx "$f" "$T/fields" || grep -qE "^[^/]*\b$f\b" <(sed -n '/^struct My_Scanner {/,/^};/p' "$S/backend/device/handle.h") ||
        extra="$extra $f"
done
[ -z "$extra" ] || fail "the table of docs/HACKING.md names fields no record has:$extra"
pass "every field of the job record is in the field table"
