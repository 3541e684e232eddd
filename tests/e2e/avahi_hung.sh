#!/bin/bash
# A hung avahi-daemon (stopped with SIGSTOP in its namespace) must not stall sane_init:
# stopped before scanimage starts (the client library's calls to it never return),
# 0.4 s after the start, and right after the first scanner was found. Each time the
# listing ends shortly after the browse deadline with the USB and registry scanners,
# plus what mDNS had found before the hang.
. "$(dirname "$0")/avahi/world.sh"
avahi_enter_namespace "$0" "$@"
. "$(dirname "$0")/lib.sh"

fakeusb=$B/tests/fakeusb/kavrin1-fakeusb
[ -x "$fakeusb" ] || { echo "SKIP: fake USB devices need umockdev"; exit $AVAHI_SKIP; }

# The backend's browse deadline is 5 s; a hang without it lasts 25 s or for ever.
# The stops come in this order because the daemon is sluggish for a while after
# each one; the case that needs it to answer first comes first.
RETURN_WITHIN=15
LOG=/tmp/kavrin1.log

avahi_link_up
avahi_scanner "Shown" 51 mfg=Kavrin mdl=SCN-100
avahi_scanner "Second" 52 mfg=Kavrin mdl=SCN-200
avahi_start
avahi_stoppable

install_models
registry 'DEVICE=Front , "SCN-100" , 0x3b19:0x100 , IP-ADDRESS=192.168.1.20 '
echo 'vendor=0x3b19 product=0x0100 manufacturer="Kavrin" name="SCN-100" bus=1 port=4' >"$T/usb.txt"
settings Browse=1 LOG=3
fixed='Kavrin|Front|SCN-100
Kavrin|SCN-100|USB scanner'

# list_with STOP_AFTER: scanimage in the background; STOP_AFTER is "now", a number of
# seconds, or "found" (the first scanner the browse reports); leaves the sorted
# listing in $out and the elapsed seconds in $elapsed.
list_with() {
    rm -f "$LOG"
    [ "$1" = now ] && kill -STOP "$daemon"
    local start=$EPOCHREALTIME
    frontend timeout 100 "$fakeusb" "$T/usb.txt" -- scanimage -f '%v|%m|%t%n' >"$T/out" 2>"$T/err" &
    local pid=$! i
    case $1 in
    now | never) ;;
    found)
        for ((i = 0; i < AVAHI_WAIT_STEPS; i++)); do
            grep -q "mDNS browse: found" "$LOG" 2>/dev/null && break
            sleep 0.05
        done
        kill -STOP "$daemon"
        ;;
    *) sleep "$1"; kill -STOP "$daemon" ;;
    esac
    local rc=0
    wait "$pid" || rc=$?
    elapsed=$(echo "$EPOCHREALTIME - $start" | bc)
    resume
    [ "$rc" = 0 ] || { cat "$T/err"; fail "scanimage exited $rc after ${elapsed} s (daemon stopped $1)"; }
    out=$(sort "$T/out")
}

within() {
    [ "$(echo "$elapsed < $RETURN_WITHIN" | bc)" = 1 ] || fail "$1: listing took $elapsed s"
    grep -q "<<< sane_init end >>>" "$LOG" || fail "$1: sane_init did not complete"
}

all=$(printf '%s\nKavrin|Second|SCN-200\nKavrin|Shown|SCN-100' "$fixed" | sort)
list_with never
expect_eq "healthy daemon" "$all" "$out"
echo "healthy daemon: ${elapsed} s"
pass "both announced scanners listed beside the USB and registry ones"

list_with found
first=$(sed -n "s/.*mDNS browse: found '\([^']*\)'.*/\1/p" "$LOG" | head -1)
[ -n "$first" ] || fail "no scanner found before the stop"
grep -q "|$first|" <<<"$out" || fail "scanner found before the hang ($first) is not listed: $out"
expect_eq "daemon stopped after the first find" "$fixed" "$(grep -v -e '|Shown|' -e '|Second|' <<<"$out")"
within "stopped after the first find"
echo "daemon stopped after the first find: ${elapsed} s"
pass "stopped mid-browse: what was found before the hang is listed"

list_with now
expect_eq "daemon stopped before the start" "$fixed" "$out"
within "stopped before the start"
grep -q "mDNS browse: no end within 5000 ms, using the 0 services found" "$LOG" || fail "no deadline line: $(cat "$LOG")"
echo "daemon stopped before the start: ${elapsed} s"
pass "stopped before the start: USB and registry scanners listed at the deadline"

list_with 0.4
# Whether the browse had found anything 0.4 s in depends on the machine's speed.
expect_eq "daemon stopped 0.4 s in" "$fixed" "$(grep -v -e '|Shown|' -e '|Second|' <<<"$out")"
within "stopped 0.4 s in"
stage="before the client was made"
grep -q "callbackfunc__client_new" "$LOG" && stage="after the client was made"
echo "daemon stopped 0.4 s after the start ($stage): ${elapsed} s"
pass "stopped 0.4 s in: the listing ends at the deadline"

# The daemon runs on normally once it has worked off what queued up while it was
# stopped (that takes it a moment).
for ((try = 0; try < 20; try++)); do
    list_with never
    [ "$out" = "$all" ] && break
    sleep 0.5
done
expect_eq "daemon resumed" "$all" "$out"
pass "after the daemon resumes, everything is listed again"
