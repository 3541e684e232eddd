#!/bin/bash
# kavrin1-check's mDNS section against real avahi-daemons: Browse=1 with no daemon,
# then a scanner of the maker (offered) and another maker's service (not offered, in
# the words of the browse's own trace).
. "$(dirname "$0")/avahi/world.sh"
avahi_enter_namespace "$0" "$@"
. "$(dirname "$0")/lib.sh"

CHECK=$B/tool/kavrin1-check

avahi_link_up
avahi_scanner "Kavrin One" 61 mfg=Kavrin mdl=SCN-1000W
avahi_scanner "Acme Scan" 62 mfg=Acme mdl=X-200
install_models
registry 'DEVICE=office , "SCN-1000W" , Unknown , IP-ADDRESS=192.168.1.20 '
settings Browse=1

# run: the checker's output in $T/out, its status in $rc, its first problem in $first.
run() {
    set +e
    timeout 10 "$CHECK" >"$T/out" 2>"$T/err"
    rc=$?
    set -e
    [ "$rc" != 124 ] || fail "the checker did not end within 10 s"
    [ ! -s "$T/err" ] || fail "the checker wrote to standard error: $(cat "$T/err")"
    first=$(grep -m1 -A1 '^PROBLEM ' "$T/out" || true)
}

run
expect_eq "no daemon: first problem and its fix" \
    "PROBLEM mdns: Browse=1, but avahi-daemon does not answer: no scanner is found by mDNS
        fix: sudo systemctl enable --now avahi-daemon" "$first"
expect_eq "no daemon: the registered scanner is usable" 0 "$rc"
pass "Browse=1 with no daemon running"

avahi_start
run
expect_eq "another maker: first problem and its fix" \
    "PROBLEM mdns: \"Acme Scan\": not offered: maker text is not Kavrin
        fix: if it is a Kavrin scanner, register it by its address: sudo kavrinscan1config -a name=NAME model=MODEL ip=ADDRESS" \
    "$first"
grep -qx 'OK      mdns: "Kavrin One" (SCN-1000W) at 10.77.0.61: offered: answers the core'"'"'s connection check' "$T/out" ||
    fail "the maker's scanner is not offered: $(cat "$T/out")"
expect_eq "another maker: exit status" 0 "$rc"
expect_eq "the devices scanimage -L lists" "$(frontend scanimage -L)" \
    "$(sed -n 's/^OK      result: \(device `.*\)$/\1/p' "$T/out")"
kvscan5_debuglog=1 frontend scanimage -L 2>"$T/trace" >/dev/null
grep -qF "mDNS browse: not offered Acme Scan: maker text is not Kavrin" "$T/trace" ||
    fail "the trace gives another reason: $(grep 'not offered' "$T/trace")"
pass "an mDNS service with another maker's text"
