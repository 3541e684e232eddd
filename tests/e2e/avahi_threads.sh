#!/bin/bash
# The browse inside a multi-threaded frontend (tests/e2e/avahi_threads.cpp): with
# eight threads loading libraries, allocating and writing while the main thread lists
# the scanners, every listing of KAVRIN1_AVAHI_CYCLES (100) finds all four announced
# scanners without running into the browse deadline, and neither Avahi nor D-Bus is
# ever loaded into the frontend. With the daemon stopped, each listing ends at the
# deadline with the registered scanner. Whether a browse met its deadline is read
# from the trace, not from the clock: under a sanitizer and a busy machine a whole
# cycle may take longer than the deadline with the browse done in a second.
. "$(dirname "$0")/avahi/world.sh"
avahi_enter_namespace "$0" "$@"
. "$(dirname "$0")/lib.sh"

CYCLES=${KAVRIN1_AVAHI_CYCLES:-100}
# The browse deadline is 5 s; a healthy browse takes about one. A stopped daemon's
# listing must still come back: this bound only catches a hang.
DEADLINE=5
RETURN_WITHIN=30
LOG=/tmp/kavrin1.log
# The backend's line for a browse it ended at the deadline.
MET_DEADLINE='mDNS browse: no end within'

avahi_link_up
names=()
for n in 1 2 3 4; do
    avahi_scanner "Threaded$n" $((30 + n)) mfg=Kavrin mdl=SCN-100
    names+=("Threaded$n")
done
avahi_start
avahi_stoppable

install_models
registry 'DEVICE=Front , "SCN-100" , 0x3b19:0x100 , IP-ADDRESS=192.168.1.20 '
settings Browse=1 LOG=3

frontend_cycles() {
    rm -f "$LOG"
    "$B/tests/avahi_threads" "$1" "$B/tests/libavahi_threads_plugin.so" "$T/trace" "${names[@]}" >"$T/cycles"
    grep -qx "maps 0" "$T/cycles" || fail "Avahi or D-Bus loaded into the frontend: $(tail -1 "$T/cycles")"
    sed -i '$d' "$T/cycles"
    [ "$(wc -l <"$T/cycles")" = "$1" ] || fail "$(wc -l <"$T/cycles") of $1 cycles ran"
}

frontend_cycles "$CYCLES"
read -r slow lost longest < <(awk -v d=$DEADLINE -v want=${#names[@]} \
    '{ if ($1 >= d) s++; if ($2 != want || $3 != want + 1) l++; if ($1 > m) m = $1 }
     END { print s + 0, l + 0, m }' "$T/cycles")
late=$(grep -c "$MET_DEADLINE" "$LOG" || true)
echo "healthy daemon: $CYCLES cycles, $late at the browse deadline, $lost incomplete; $slow of ${DEADLINE} s or more, longest $longest s"
[ "$late" = 0 ] && [ "$lost" = 0 ] || { cat "$T/cycles"; fail "$late browses at the deadline and $lost incomplete listings"; }
pass "every listing complete and in time; no Avahi in the frontend's process"

kill -STOP "$daemon"
frontend_cycles 2
while read -r seconds found all; do
    echo "stopped daemon: $seconds s, $all listed"
    [ "$(echo "$seconds < $RETURN_WITHIN" | bc)" = 1 ] || fail "listing took $seconds s with the daemon stopped"
    [ "$all" = 1 ] || fail "$all devices listed with the daemon stopped, not the registered one alone"
done <"$T/cycles"
expect_eq "browses ended at the deadline with the daemon stopped" 2 "$(grep -c "$MET_DEADLINE" "$LOG" || true)"
pass "stopped daemon: the listing ends at the deadline with the registered scanner"
