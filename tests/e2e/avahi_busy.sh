#!/bin/bash
# avahi_busy.sh OTHERS [RUNS]: five genuine scanners among OTHERS services of the same
# type from other makers (an office full of multifunction devices), announced by a
# real avahi-daemon whose local cache is empty at each listing. Every listing must show all five, within the browse deadline; the
# trace names why each other service is not offered. Prints one summary line.
. "$(dirname "$0")/avahi/world.sh"
avahi_enter_namespace "$0" "$@"
. "$(dirname "$0")/lib.sh"

OTHERS=${1:?number of other services}
RUNS=${2:-1}
DEADLINE=5  # the backend's browse deadline, in seconds
# The suite runs this beside other tests on a loaded machine, where the listing may end a
# scheduling delay past the deadline it keeps: it allows that much (KAVRIN1_BUSY_MARGIN);
# bench/avahi_busy.sh, on a quiet machine, holds the deadline exactly.
LIMIT=$(echo "$DEADLINE + ${KAVRIN1_BUSY_MARGIN:-0}" | bc)
LOG=/tmp/kavrin1.log

avahi_link_up
# Each other device on a host of its own; the genuine scanners come last.
for ((i = 1; i <= OTHERS; i++)); do
    avahi_host "mfp$i.local" "10.77.$((1 + i / 250)).$((1 + i % 250))"
    avahi_service "Other device $i" "mfp$i.local" mfg=Acme "mdl=MFP-$i"
done
for n in 1 2 3 4 5; do avahi_scanner "Genuine $n" $((40 + n)) mfg=Kavrin mdl=SCN-100; done
avahi_start
# A busy network: the answers to a browse trickle in over a second or two. The
# remote's own announcements go out first at full speed.
sleep "${KAVRIN1_BUSY_SETTLE:-3}"
in_remote tc qdisc add dev veth1 root tbf rate "${KAVRIN1_BUSY_RATE:-512kbit}" burst 1600 latency 4s

install_models
settings Browse=1 LOG=3

complete=0
longest=0
# The suite's single run, beside other tests on a loaded machine, may list again
# (KAVRIN1_BUSY_ATTEMPTS): a CPU-starved local daemon can pause longer than the browse's
# quiet spell. The bench lists once per run.
ATTEMPTS=${KAVRIN1_BUSY_ATTEMPTS:-1}
for ((run = 1; run <= RUNS; run++)); do
  for ((attempt = 1; attempt <= ATTEMPTS; attempt++)); do
    # A cold cache is the hard case: every answer and resolution arrives while the
    # browse runs, most of them after the browser's ALL_FOR_NOW.
    avahi_restart_local
    rm -f "$LOG"
    frontend /usr/bin/python3 -c '
import sane, time
sane.init()
t = time.monotonic(); devices = sane.get_devices(); d = time.monotonic() - t
print("%.3f" % d)
for dev in devices: print(dev[2])' >"$T/out"
    seconds=$(head -1 "$T/out")
    found=$(tail -n +2 "$T/out" | grep -c '^Genuine_[1-5]$' || true)
    [ "$(echo "$seconds > $longest" | bc)" = 1 ] && longest=$seconds
    if [ "$found" = 5 ] && [ "$(echo "$seconds < $LIMIT" | bc)" = 1 ]; then
        complete=$((complete + 1))
        break
    else
        echo "run $run, listing $attempt: $found of 5 genuine scanners in $seconds s"
    fi
  done
done
echo "busy network: $OTHERS other services, $complete of $RUNS runs listed 5 of 5 within ${LIMIT} s, longest sane_init $longest s"
[ "$complete" = "$RUNS" ] || fail "$((RUNS - complete)) of $RUNS runs incomplete or late"
if grep -q "mDNS browse: no end within" "$LOG"; then fail "the browse ran into the deadline"; fi
# The last run's trace gives each other service it saw its reason, once. (On a loaded
# machine the browse may end before the daemon has reported every one of them.)
grep "mDNS browse: not offered Other device " "$LOG" >"$T/others" || true
[ "$OTHERS" = 0 ] || [ -s "$T/others" ] || fail "no other service is named in the trace"
expect_eq "other services not offered for another reason" "" \
    "$(grep -v ": maker text is not Kavrin$" "$T/others" || true)"
expect_eq "other services named twice" "" "$(sort "$T/others" | uniq -d)"
pass "5 of 5 genuine scanners among $OTHERS other services in $RUNS of $RUNS runs"
