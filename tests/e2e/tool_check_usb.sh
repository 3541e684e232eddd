#!/bin/bash
# kavrin1-check's USB rows, with fake devices (umockdev): a supported scanner whose
# node the user may not open, and one of the maker's devices not in the model list.
source "$(dirname "$0")/lib.sh"
source "$S/tests/e2e/check_lib.sh"

FAKEUSB=$B/tests/fakeusb/kavrin1-fakeusb
[ -x "$FAKEUSB" ] || { echo "SKIP: fake USB devices need umockdev"; exit 77; }

# Each alone: a user may not reach another's node either.
healthy
: >"$REG"
echo 'vendor=0x3b19 product=0x0100 manufacturer="Kavrin" name="SCN-100 Series" port=3 fault=node-private' >"$T/usb.txt"
chmod -R o+rX "$T"
run "$FAKEUSB" "$T/usb.txt" -- setpriv --reuid=nobody --regid=nogroup --clear-groups
expect "a USB scanner whose node the user may not open" 1 \
    "usb: 3b19:0100 on bus 1 port 3: you (nobody) may not open /dev/bus/usb/001/002 (root:root, mode 600): no udev rule or hwdb entry marks it as a scanner (libsane_matched is not set)" \
    "sudo systemd-hwdb update && sudo udevadm trigger --subsystem-match=usb --action=change, then plug the scanner in again"

healthy
echo 'vendor=0x3b19 product=0x0999 manufacturer="Kavrin" name="SCN-999" port=4' >"$T/usb.txt"
run "$FAKEUSB" "$T/usb.txt" --
expect "a USB scanner of the maker not in the model list" 0 \
    "usb: 3b19:0999 \"SCN-999\" on bus 1 port 4: not listed: its model is not in the model list" \
    "install the maker's model file that lists SCN-999 into $MODELS"
