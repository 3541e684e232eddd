#!/bin/bash
# Every source file of backend/, netconfig/, tool/ and simcore/ is named in the
# module map of docs/HACKING.md, so the map stays the one place that says what
# each file is for.
source "$(dirname "$0")/lib.sh"

guide=$S/docs/HACKING.md
# The map: from its heading to the next second-level heading.
sed -n '/^## Module map/,/^## /p' "$guide" >"$T/map"
[ -s "$T/map" ] || fail "no \"## Module map\" section in docs/HACKING.md"

missing=""
for dir in backend netconfig tool simcore; do
    for f in $(cd "$S" && find "$dir" -type f \( -name '*.cpp' -o -name '*.h' \) | sort); do
        grep -qwF "$(basename "$f")" "$T/map" || missing="$missing $f"
    done
done
[ -z "$missing" ] || fail "not named in the module map of docs/HACKING.md (add a line for each):$missing"
pass "every source file is in the module map"
