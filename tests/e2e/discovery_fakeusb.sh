#!/bin/bash
# The fake-USB command that end-to-end tests use: devices as described, faults as
# documented, the command's exit status passed on, bad descriptions refused.
source "$(dirname "$0")/lib.sh"

FAKEUSB=$B/tests/fakeusb/kavrin1-fakeusb
USBLIST=$B/tests/fakeusb/kavrin1-usblist
[ -x "$FAKEUSB" ] || { echo "SKIP: fake USB devices need umockdev"; exit 77; }

cat >"$T/usb.txt" <<'DESC'
# ours, a stranger, one behind a hub, and every fault
vendor=0x3b19 product=0x0100 manufacturer="Kavrin" name="SCN-100 Series" port=3
vendor=0x1234 product=0x0001 manufacturer="Other Inc" name="Mouse"   # a stranger
vendor=0x3b19 product=0x0200 name="SCN-200" bus=2 sysname=2-4.2
vendor=0x3b19 product=0x0050 manufacturer="" name="" bus=3 port=1

vendor=0x3b19 product=0x0050 bus=4 port=1 fault=stall manufacturer=K name=X
vendor=0x3b19 product=0x0050 bus=4 port=2 fault=node-missing
vendor=0x3b19 product=0x0050 bus=4 port=3 fault=node-dir
vendor=0x3b19 product=0x0050 bus=4 port=4 fault=bad-config
vendor=0x3b19 product=0x0050 bus=4 port=5 fault=no-config
DESC
out=$(frontend "$FAKEUSB" "$T/usb.txt" -- "$USBLIST" | sed 's/ dev [0-9]*//; s| / LIBUSB_TRANSFER_COMPLETED||g' | sort)
expect_eq "devices as libusb sees them" \
"bus 1 port 1 1234:0001 open=LIBUSB_SUCCESS config=LIBUSB_SUCCESS man=Other Inc prod=Mouse
bus 1 port 3 3b19:0100 open=LIBUSB_SUCCESS config=LIBUSB_SUCCESS man=Kavrin prod=SCN-100 Series
bus 2 port 2 3b19:0200 open=LIBUSB_SUCCESS config=LIBUSB_SUCCESS man=<LIBUSB_ERROR_INVALID_PARAM> prod=SCN-200
bus 3 port 1 3b19:0050 open=LIBUSB_SUCCESS config=LIBUSB_SUCCESS man= prod=
bus 4 port 1 3b19:0050 open=LIBUSB_SUCCESS config=LIBUSB_SUCCESS man=<LIBUSB_ERROR_PIPE> prod=<LIBUSB_ERROR_PIPE>
bus 4 port 2 3b19:0050 open=LIBUSB_ERROR_NO_DEVICE config=LIBUSB_SUCCESS man=- prod=-
bus 4 port 3 3b19:0050 open=LIBUSB_ERROR_IO config=LIBUSB_SUCCESS man=- prod=-
bus 4 port 4 3b19:0050 open=LIBUSB_SUCCESS config=LIBUSB_ERROR_IO man=<LIBUSB_ERROR_INVALID_PARAM> prod=<LIBUSB_ERROR_INVALID_PARAM>
bus 4 port 5 3b19:0050 open=LIBUSB_SUCCESS config=LIBUSB_ERROR_NOT_FOUND man=<LIBUSB_ERROR_INVALID_PARAM> prod=<LIBUSB_ERROR_INVALID_PARAM>" \
    "$out"
pass "described devices and faults"

# Only the command sees the devices; the environment outside stays as it was.
[ -z "${UMOCKDEV_DIR:-}" ] || fail "UMOCKDEV_DIR leaked"
expect_eq "nothing without the command" "" "$(frontend "$USBLIST")"

set +e
"$FAKEUSB" "$T/usb.txt" -- sh -c 'exit 7'
rc=$?
"$FAKEUSB" "$T/usb.txt" -- sh -c 'kill -TERM $$'
sig=$?
printf 'vendor=0x3b19 colour=blue\n' >"$T/bad1.txt"
"$FAKEUSB" "$T/bad1.txt" -- true 2>"$T/err1"
bad1=$?
printf 'vendor=0x3b19 name="open\n' >"$T/bad2.txt"
"$FAKEUSB" "$T/bad2.txt" -- true 2>"$T/err2"
bad2=$?
printf 'vendor=0x3b19 port=1\nvendor=0x3b19 port=1\n' >"$T/bad3.txt"
"$FAKEUSB" "$T/bad3.txt" -- true 2>"$T/err3"
bad3=$?
"$FAKEUSB" "$T/missing.txt" -- true 2>/dev/null
missing=$?
"$FAKEUSB" "$T/usb.txt" true 2>/dev/null
usage=$?
set -e
expect_eq "exit status passed on" 7 "$rc"
expect_eq "signal as 128 + number" 143 "$sig"
expect_eq "unknown key refused" 125 "$bad1"
grep -q 'line 1: unknown key colour' "$T/err1" || fail "unknown key: $(cat "$T/err1")"
expect_eq "unterminated quote refused" 125 "$bad2"
expect_eq "same port twice refused" 125 "$bad3"
expect_eq "missing description" 125 "$missing"
expect_eq "usage" 2 "$usage"
pass "exit statuses and refused descriptions"
