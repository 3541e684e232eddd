#!/bin/bash
# Opening scanners through scanimage: listed names open, anything else is refused
# with nothing left allocated, and the core sees exactly the selection record it expects.
source "$(dirname "$0")/lib.sh"

install_models
registry 'DEVICE=office , "SCN-1000W" , 0x3b19:0x1000 , IP-ADDRESS=192.168.1.20 ' \
         'DEVICE=lab , "SCN-1000W" , Unknown , NODENAME=scan-lab '
settings "MEMCHK=2"
export KAVRIN1_SIMCORE_TRACE=$T/trace
FAKEUSB=$B/tests/fakeusb/kavrin1-fakeusb

# open DEVICE: runs scanimage -A on it; stdout+stderr in $T/out, status in $rc.
open_dev() {
    rm -f "$T/trace"
    set +e
    frontend "$@" >"$T/out" 2>&1
    rc=$?
    set -e
}
no_leak() {
    if grep -qi "memory leak" "$T/out"; then fail "$1: leak report: $(cat "$T/out")"; fi
}
selection() { grep '^SelectDevice(' "$T/trace" || true; }

NET0='SelectDevice(kind=2 code=3 name="net1;dev0" address="192.168.1.20" vendor_id=0x0000 product_id=0x0000 reserved=0) -> 0x00000000'
NET1='SelectDevice(kind=2 code=3 name="net1;dev1" address="scan-lab" vendor_id=0x0000 product_id=0x0000 reserved=0) -> 0x00000000'

open_dev scanimage -d 'kavrin1:net1;dev0' -A
[ "$rc" = 0 ] || fail "open of net1;dev0: $(cat "$T/out")"
grep -q -- '--mode' "$T/out" || fail "no options listed: $(cat "$T/out")"
expect_eq "selection of an IP scanner" "$NET0" "$(selection)"
expect_eq "connection checked once" 1 "$(grep -c '^CheckConnection() -> 1' "$T/trace")"
no_leak "open net1;dev0"
pass "a listed network scanner opens"

open_dev scanimage -d 'kavrin1:net1;dev1' -A
[ "$rc" = 0 ] || fail "open of net1;dev1: $(cat "$T/out")"
expect_eq "selection of a node-name scanner (the second entry)" "$NET1" "$(selection)"
no_leak "open net1;dev1"
pass "the second entry opens the second scanner"

# Names that are not listed: empty, wrong case, a prefix, a name of another scheme.
for name in '' 'NET1;DEV0' 'Net1;dev0' 'net1;dev' 'net1;dev00' 'net1:0' 'net1;dev0 '; do
    open_dev scanimage -d "kavrin1:$name" -A
    [ "$rc" != 0 ] || fail "open of '$name' succeeded"
    grep -q "Invalid argument" "$T/out" || fail "open of '$name': $(cat "$T/out")"
    expect_eq "no selection for '$name'" "" "$(selection)"
    no_leak "open '$name'"
done
pass "unlisted names are refused with SANE_STATUS_INVAL and no leak"

# The core refuses: no network device answers, or the connection check is not 1.
for profile in 'net = none' 'connection = 0' 'connection = 2' 'result.QueryDeviceCapabilities = 0x80000001' \
               'result.GetSelectedDevInfo = 0x80000001'; do
    printf '%s\n' "$profile" >"$T/profile"
    KAVRIN1_SIMCORE_PROFILE=$T/profile open_dev scanimage -d 'kavrin1:net1;dev0' -A
    [ "$rc" != 0 ] || fail "open succeeded with profile '$profile'"
    grep -q "Invalid argument" "$T/out" || fail "profile '$profile': $(cat "$T/out")"
    no_leak "profile '$profile'"
done
# After a failed connection check the capabilities are not asked for.
printf 'connection = 0\n' >"$T/profile"
KAVRIN1_SIMCORE_PROFILE=$T/profile open_dev scanimage -d 'kavrin1:net1;dev0' -A
if grep -q '^QueryDeviceCapabilities' "$T/trace"; then fail "capabilities queried without a connection"; fi
pass "refusals of the core fail the open"

if [ -x "$FAKEUSB" ]; then
    USB0='SelectDevice(kind=1 code=2 name="" address="" vendor_id=0x3b19 product_id=0x0100 reserved=0) -> 0x00000000'
    for dev in 'bus1;dev4' 'bus3;dev2'; do
        open_dev "$FAKEUSB" "$S/tests/fixtures/core/usb.txt" -- scanimage -d "kavrin1:$dev" -A
        [ "$rc" = 0 ] || fail "open of $dev: $(cat "$T/out")"
        # Two scanners of one model give the same record: the core knows only the ids.
        expect_eq "selection of USB $dev" "$USB0" "$(selection)"
        no_leak "open $dev"
    done
    open_dev "$FAKEUSB" "$S/tests/fixtures/core/usb.txt" -- scanimage -d 'kavrin1:bus2;dev7' -A
    expect_eq "selection of the SCN-200" \
        'SelectDevice(kind=1 code=2 name="" address="" vendor_id=0x3b19 product_id=0x0200 reserved=0) -> 0x00000000' \
        "$(selection)"
    pass "USB scanners are selected by their ids"
else
    echo "SKIP: no fake USB"
fi
