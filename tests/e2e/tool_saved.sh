#!/bin/bash
# Saved configurations are byte copies of the registry under a label; labels
# cannot leave the directory. The log switch puts one line at the top and takes it out.
source "$(dirname "$0")/tool_lib.sh"

out=$T/out
# Only the registry lives in the directory at first; refusals must add nothing.
files() { (cd "$BIN" && ls -A); }

cp "$FX/saved.cfg" "$REG"
chmod 640 "$REG"
"$TOOL" -s:office >"$out"
[ -s "$out" ] && fail "-s:office printed something"
expect_file "saved copy" "$FX/saved.cfg" "$BIN/office.kvsaneconfig5"

"$TOOL" -r Office
cmp -s "$FX/saved.cfg" "$REG" && fail "-r did not change the registry"
"$TOOL" -l:office >"$out"
[ -s "$out" ] && fail "-l:office printed something"
expect_file "restored registry" "$FX/saved.cfg" "$REG"
expect_eq "restore keeps the permissions" 640 "$(stat -c %a "$REG")"
pass "save and load round trip"

"$TOOL" -s: >"$out"
[ -s "$out" ] && fail "-s: printed something"
expect_file "empty label" "$FX/saved.cfg" "$BIN/.kvsaneconfig5"
"$TOOL" -r Office
"$TOOL" -l:
expect_file "empty label restored" "$FX/saved.cfg" "$REG"
pass "empty label"

before=$(files)
long=$(printf 'L%.0s' $(seq 600))
for args in -l:nosuch -s:../../tmp/x -l:../../tmp/x -s:a/b "-s:$long" "-l:$long"; do
    cp "$REG" "$T/before"
    "$TOOL" "$args" >"$out"
    expect_eq "refused $args" "Invalid parameter" "$(cat "$out")"
    cmp -s "$T/before" "$REG" || fail "$args changed the registry"
    expect_eq "$args adds no file" "$before" "$(files)"
done
[ -e /tmp/x.kvsaneconfig5 ] && fail "a label left the directory"
pass "refused labels"

# Saving needs a registry; the saved file of that label stays as it was.
mv "$REG" "$T/registry"
"$TOOL" -s:office >"$out"
expect_eq "save without registry" "Invalid parameter" "$(cat "$out")"
expect_file "old saved file kept" "$FX/saved.cfg" "$BIN/office.kvsaneconfig5"
# Loading creates the registry when it is missing.
"$TOOL" -l:office >"$out"
expect_file "load into a missing registry" "$FX/saved.cfg" "$REG"
pass "save and load with a missing registry"

# The log line: -LI twice leaves one line at the top, -LO leaves an empty line.
cp "$FX/log_start.cfg" "$REG"
"$TOOL" -LI >"$out"
"$TOOL" -LI >>"$out"
[ -s "$out" ] && fail "-LI printed something"
expect_file "-LI twice" "$FX/log_on.cfg" "$REG"
"$TOOL" -q >"$out"
grep -q 'log=' "$out" && fail "the log line shows in the list"
"$TOOL" -LO >"$out"
[ -s "$out" ] && fail "-LO printed something"
expect_file "-LO" "$FX/log_off.cfg" "$REG"
rm "$REG"
"$TOOL" -LI
expect_eq "-LI on a missing registry" "$(printf 'log=/tmp/kv_sane.log , 1 , w\nX')" "$(cat "$REG"; printf X)"
rm "$REG"
"$TOOL" -LO
[ -f "$REG" ] && [ ! -s "$REG" ] || fail "-LO on a missing registry must write an empty file"
pass "log switch"
