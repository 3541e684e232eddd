#!/bin/bash
# kavrin1-record run as root in a directory another user owns (0777, so no sticky
# bit helps): that user renames the new output directory away and puts a link to
# a root-owned directory in its place, again and again while the recorder runs.
# The recorder writes, renames and removes nothing outside the directory it made:
# the root-owned decoy hashes the same after every round; a recording that fails
# (every other round a page fails) leaves none of its files anywhere.
source "$(dirname "$0")/lib.sh"

[ "$(id -u)" = 0 ] || { echo "SKIP: needs root (the recorder as root, the attacker as nobody)"; exit 0; }
install_models
registry 'DEVICE=Office , "SCN-100" , 0x3b19:0x0100 , IP-ADDRESS=127.0.0.1 '
REC=$B/tool/kavrin1-record
ROUNDS=50

DECOY=$T/decoy
mkdir -m 755 "$DECOY" "$DECOY/sub"
echo 'a profile of another device' >"$DECOY/device.profile"
echo 'P5 1 1 255 x' >"$DECOY/page-1.pnm"
echo 'unfinished' >"$DECOY/device.profile.part"
echo 'keep' >"$DECOY/sub/page-2.pnm"
tree_hash() {
    (cd "$1" && find . -printf '%p %y %m %U %s\n' | sort && find . -type f -exec sha256sum {} + | sort) | sha256sum
}
before=$(tree_hash "$DECOY")

printf '%s\n' 'content = pattern' 'sheets = 2' 'delay.receiving = 30' >"$T/good.profile"
printf '%s\n' 'content = pattern' 'sheets = 2' 'delay.receiving = 30' 'page.2.file = /nonexistent/page.pnm' \
    >"$T/failing.profile"

# one_round N: one recording in a parent of its own, raced by an attacker loop;
# the outcome in $T/outcome.N.
one_round() {
    local round=$1 parent attacker profile=$T/good.profile rc
    [ $(($1 % 2)) = 0 ] || profile=$T/failing.profile
    parent=$(mktemp -d /tmp/swap.XXXXXX)
    chown nobody:nogroup "$parent"
    chmod 0777 "$parent"
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- bash -c '
        i=0
        while :; do
            if mv -T "$1/out" "$1/away.$i" 2>/dev/null; then
                ln -s "$2" "$1/out" 2>/dev/null || true
                i=$((i + 1))
            fi
        done' swap "$parent" "$DECOY" &
    attacker=$!
    # A failing round must not leave the loop spinning.
    trap 'kill "$attacker" 2>/dev/null || true' EXIT
    set +e
    KAVRIN1_SIMCORE_PROFILE=$profile timeout 60 "$REC" --device=Office --output="$parent/out" --scan --images \
        --source='Automatic Document Feeder(left aligned)' --resolution=100 --br-x=30 --br-y=20 \
        >/dev/null 2>"$T/stderr.$round"
    rc=$?
    set -e
    kill "$attacker"
    wait "$attacker" 2>/dev/null || true
    case $rc in
    0) echo clean >"$T/outcome.$round" ;;
    2) grep -q 'replaced' "$T/stderr.$round" || fail "round $round: $(cat "$T/stderr.$round")"
       echo replaced >"$T/outcome.$round" ;;
    3) grep -q 'failed on page 2' "$T/stderr.$round" || fail "round $round: $(cat "$T/stderr.$round")"
       echo failed >"$T/outcome.$round" ;;
    *) fail "round $round: exit status $rc: $(cat "$T/stderr.$round")" ;;
    esac
    if [ "$rc" != 0 ]; then
        local left
        left=$(find "$parent" -type f)
        [ -z "$left" ] || fail "round $round: a failed recording left $left"
    fi
}

# Five rounds at a time keep the test short.
decoy_unchanged() { expect_eq "rounds $1-$2: the decoy" "$before" "$(tree_hash "$DECOY")"; }
in_parallel_rounds 5 "$ROUNDS" one_round decoy_unchanged
expect_eq "rounds with an outcome" "$ROUNDS" "$(cat "$T"/outcome.* | wc -l)"
hits=$(cat "$T"/outcome.* | grep -c replaced || true)
[ "$hits" -gt 0 ] || fail "the attacker never replaced the directory in $ROUNDS rounds: the test proves nothing"
echo "rounds: $ROUNDS, directory replaced under the recorder: $hits"
pass "a directory swapped under the recorder: nothing outside its own directory touched"
