#!/bin/bash
# Recording a USB scanner: the recorder finds it by its USB id among the fake USB
# devices, refuses an id that two connected scanners share, and the profile answers
# exactly that id, so the replay opens the recorded scanner and no other.
source "$(dirname "$0")/lib.sh"

install_models
REC=$B/tool/kavrin1-record
FAKEUSB=$B/tests/fakeusb/kavrin1-fakeusb
USB=$S/tests/fixtures/core/usb.txt
SCN200='SelectDevice(kind=1 code=2 name="" address="" vendor_id=0x3b19 product_id=0x0200 reserved=0) -> 0x00000000'

set +e
"$FAKEUSB" "$USB" -- "$REC" --device=3b19:0100 --output="$T/twice" >/dev/null 2>"$T/err"
rc=$?
set -e
expect_eq "exit status for an id two scanners share" 4 "$rc"
grep -q "names 2 scanners" "$T/err" || fail "shared id: $(cat "$T/err")"
[ ! -e "$T/twice" ] || fail "a refused recording left its directory"
pass "an id that two scanners share is refused"

"$FAKEUSB" "$USB" -- "$REC" --device=3B19:0200 --output="$T/rec" >/dev/null 2>"$T/err" ||
    fail "recording 3b19:0200: $(cat "$T/err")"
grep -qx 'usb = 3b19:0200' "$T/rec/device.profile" || fail "USB selection: $(cat "$T/rec/device.profile")"
grep -qx 'net = none' "$T/rec/device.profile" || fail "a USB recording answers network names"
pass "a USB scanner is recorded by its id"

export KAVRIN1_SIMCORE_PROFILE=$T/rec/device.profile KAVRIN1_SIMCORE_TRACE=$T/trace
frontend "$FAKEUSB" "$USB" -- scanimage -d 'kavrin1:bus2;dev7' -A >"$T/out" 2>&1 || fail "replay: $(cat "$T/out")"
expect_eq "the replay's selection" "$SCN200" "$(grep '^SelectDevice' "$T/trace")"
if frontend "$FAKEUSB" "$USB" -- scanimage -d 'kavrin1:bus1;dev4' -A >"$T/out" 2>&1; then
    fail "the replay answers a scanner that was not recorded"
fi
pass "the replay answers the recorded scanner only"
