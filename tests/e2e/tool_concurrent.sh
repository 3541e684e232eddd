#!/bin/bash
# Runs of the tool started together never lose each other's edits: three adds
# at once, and an add beside a remove, round after round.
#   KAVRIN1_TOOL_ROUNDS: rounds of each kind (default 20)
source "$(dirname "$0")/tool_lib.sh"

rounds=${KAVRIN1_TOOL_ROUNDS:-20}
# names: the friendly names of the registry, one a line.
names() { sed -n 's/^DEVICE=\([^ ]*\) .*/\1/p' "$REG"; }
has() { names | grep -qx "$1"; }

printf 'DEVICE=Keep , "SCN-100" , Unknown , IP-ADDRESS=10.0.0.1 \n' >"$REG"
lost=0
for r in $(seq "$rounds"); do
    for k in a b c; do "$TOOL" -a "name=X${r}$k" model=SCN-100 "ip=10.1.$((r % 250)).1" & done
    wait
    for k in a b c; do has "X${r}$k" || lost=$((lost + 1)); done
done
echo "three adds at once: $lost of $((3 * rounds)) entries lost"
[ "$lost" = 0 ] || fail "concurrent adds lost $lost entries"
has Keep || fail "concurrent adds lost the first entry"
pass "three adds at once, $rounds rounds"

lost=0
for r in $(seq "$rounds"); do
    "$TOOL" -a "name=Rm$r" model=SCN-100 ip=10.2.0.1
    "$TOOL" -a "name=Ad$r" model=SCN-100 ip=10.2.0.2 &
    "$TOOL" -r "Rm$r" &
    wait
    has "Ad$r" || lost=$((lost + 1))
    has "Rm$r" && lost=$((lost + 1))
done
echo "add beside remove: $lost of $((2 * rounds)) edits lost"
[ "$lost" = 0 ] || fail "an add beside a remove lost $lost edits"
pass "add beside remove, $rounds rounds"

# A restore beside a log switch and an add, on a registry large enough that
# they overlap: whatever order they take, the restored entry is there at the
# end, since the others only add lines.
printf 'DEVICE=Snap , "SCN-100" , Unknown , IP-ADDRESS=10.3.0.1 \n' >"$BIN/snap.kvsaneconfig5"
awk 'BEGIN { for (i = 0; i < 20000; i++) printf "DEVICE=Big%d , \"SCN-100\" , Unknown , IP-ADDRESS=10.4.0.1 \n", i }' >"$T/big"
lost=0
for r in $(seq "$rounds"); do
    cp "$T/big" "$REG"
    "$TOOL" -LI &
    "$TOOL" -a "name=L$r" model=SCN-100 ip=10.3.0.2 &
    "$TOOL" -l:snap &
    wait
    has Snap || lost=$((lost + 1))
done
echo "restore beside edits: $lost of $rounds restores lost"
[ "$lost" = 0 ] || fail "a restore beside edits was lost $lost times"
pass "restore beside edits, $rounds rounds"

# Nothing but the registry, the saved file and the lock is left in the directory.
expect_eq "files left beside the registry" "$(printf '%s\n' .kvsanenetdevice.cfg.lock kvsanenetdevice.cfg snap.kvsaneconfig5)" \
    "$(ls -A "$BIN")"
expect_eq "lock file mode" 600 "$(stat -c %a "$BIN/.kvsanenetdevice.cfg.lock")"
pass "no temporary files left"

# A link planted in place of the lock file is not followed: nothing is created
# through it, and the edit is abandoned like any write that cannot be done.
cp "$REG" "$T/before"
rm "$BIN/.kvsanenetdevice.cfg.lock"
ln -s "$T/victim" "$BIN/.kvsanenetdevice.cfg.lock"
rc=0
"$TOOL" -a name=Linked model=SCN-100 ip=10.5.0.1 >"$T/out" || rc=$?
expect_eq "exit status without the lock" 1 "$rc"
expect_eq "message without the lock" \
    "Cannot lock $BIN/.kvsanenetdevice.cfg.lock: $(errno_text ELOOP)" "$(sed 's#//#/#g' "$T/out")"
[ -e "$T/victim" ] && fail "the lock followed a link"
cmp -s "$T/before" "$REG" || fail "an edit went ahead without the lock"
pass "no link followed for the lock"
