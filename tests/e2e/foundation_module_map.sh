#!/bin/bash
# Every source file of backend/, netconfig/, tool/ and simcore/ is named in the
# module map of docs/HACKING.md under the heading of its own folder, so the map stays
# the one place that says what each file is for and which room holds it. backend/
# and tool/ keep their sources in rooms (one subfolder each), none loose beside them;
# an entry of the map names no file that its room does not hold.
source "$(dirname "$0")/lib.sh"

guide=$S/docs/HACKING.md
# The map: from its heading to the next second-level heading.
sed -n '/^## Module map/,/^## /p' "$guide" >"$T/map"
[ -s "$T/map" ] || fail "no \"## Module map\" section in docs/HACKING.md"

# section DIR: the map's text from the heading "### DIR/" to the next heading.
section() {
    awk -v h="### $1/" '
        /^##/ { inside = ($0 == h || index($0, h " ") == 1); next }
        inside' "$T/map"
}

loose=""
for top in backend tool; do
    for f in $(cd "$S" && find "$top" -maxdepth 1 -type f \( -name '*.cpp' -o -name '*.h' \) | sort); do
        loose="$loose $f"
    done
done
[ -z "$loose" ] || fail "not in a room (move each into a subfolder of its folder):$loose"

missing=""
stale=""
rooms=0
for dir in $(cd "$S" && find backend tool -mindepth 1 -maxdepth 1 -type d | sort) netconfig simcore; do
    section "$dir" >"$T/section"
    [ -s "$T/section" ] || fail "no heading \"### $dir/\" in the module map of docs/HACKING.md"
    rooms=$((rooms + 1))
    for f in $(cd "$S" && find "$dir" -type f \( -name '*.cpp' -o -name '*.h' \) | sort); do
        grep -qwF "$(basename "$f")" "$T/section" || missing="$missing $f"
    done
    (cd "$S" && find "$dir" -type f \( -name '*.cpp' -o -name '*.h' \) -printf '%f\n') >"$T/files"
    # And the other way: an entry (a paragraph or item that opens with its files in
    # bold) names only files the room holds, so a file split off or moved away
    # leaves no entry that still says it is here.
    for f in $(grep -E '^(- )?\*\*' "$T/section" | sed -E 's/^(- )?\*\*([^*]*)\*\*.*/\2/' |
        grep -oE '[A-Za-z0-9_.-]+\.(cpp|h)'); do
        grep -qxF "$f" "$T/files" || stale="$stale $dir/$f"
    done
done
[ -z "$missing" ] || fail "not named under its folder's heading in the module map of docs/HACKING.md:$missing"
[ -z "$stale" ] || fail "named in an entry of the module map of docs/HACKING.md, but not in that folder:$stale"
pass "every source file is in the module map, under its room's heading, and every entry names files of its room ($rooms rooms)"
