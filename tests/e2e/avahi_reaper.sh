#!/bin/bash
# A frontend that reaps all its children and hands the browse program's PID to a child
# of its own (tests/e2e/avahi_reaper.cpp, in a PID namespace, so the reuse happens every
# time): sane_init waits for the program alone, not for that child, and leaves it be.
. "$(dirname "$0")/avahi/world.sh"
avahi_enter_namespace "$0" "$@"
. "$(dirname "$0")/lib.sh"

command -v unshare >/dev/null || { echo "SKIP: unshare is not installed"; exit $AVAHI_SKIP; }
CHILD_SECONDS=8
RETURN_WITHIN=3  # the program ends at once without a daemon

# No system bus: the program finds no daemon and ends at once.
AW=$T/avahi
trap avahi_cleanup EXIT
mount -t tmpfs avahi-run /run
unset DBUS_SYSTEM_BUS_ADDRESS

install_models
registry 'DEVICE=Front , "SCN-100" , 0x3b19:0x100 , IP-ADDRESS=192.168.1.20 '
settings Browse=1 LOG=3

for i in 1 2 3; do
    rm -f /tmp/kavrin1.log
    read -r seconds devices reused alive < <(frontend unshare --pid --fork --mount-proc -- \
        "$B/tests/avahi_reaper" "$CHILD_SECONDS")
    echo "listing $i: $seconds s, $devices devices, PID reused $reused, the frontend's child alive $alive"
    [ "$reused" = 1 ] || fail "the frontend's child did not get the browse program's PID"
    [ "$(echo "$seconds < $RETURN_WITHIN" | bc)" = 1 ] || fail "sane_init waited $seconds s for the frontend's child"
    [ "$alive" = 1 ] || fail "the frontend's child was killed"
    expect_eq "devices listed" 1 "$devices"
    if grep -q "ended with wait status" /tmp/kavrin1.log; then
        fail "a wait status that is not the program's: $(grep "wait status" /tmp/kavrin1.log)"
    fi
done
pass "a frontend that reaps every child and reuses the PID: sane_init in time, its child untouched"
