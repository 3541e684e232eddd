#!/bin/bash
# Browse=1 without an Avahi daemon: init completes, the failure is logged with Avahi's
# own text, and the USB and registry scanners are still listed. Once with no system bus
# at all, once with a bus on which no avahi-daemon runs.
. "$(dirname "$0")/avahi/world.sh"
avahi_enter_namespace "$0" "$@"
. "$(dirname "$0")/lib.sh"

fakeusb=$B/tests/fakeusb/kavrin1-fakeusb
[ -x "$fakeusb" ] || { echo "SKIP: fake USB devices need umockdev"; exit $AVAHI_SKIP; }

AW=$T/avahi
trap avahi_cleanup EXIT
avahi_private_dirs local lo
ip link set lo up
mount -t tmpfs avahi-run /run
mkdir -p /run/dbus
unset DBUS_SYSTEM_BUS_ADDRESS

install_models
registry 'DEVICE=Front , "SCN-100" , 0x3b19:0x100 , IP-ADDRESS=192.168.1.20 '
echo 'vendor=0x3b19 product=0x0100 manufacturer="Kavrin" name="SCN-100" bus=1 port=4' >"$T/usb.txt"
settings Browse=1 LOG=3

want='Kavrin|SCN-100|USB scanner
Kavrin|Front|SCN-100'
check() {
    rm -f /tmp/kavrin1.log
    expect_eq "scanners $1" "$want" "$(frontend "$fakeusb" "$T/usb.txt" -- scanimage -f '%v|%m|%t%n')"
    grep -q "call avahi_client_new Failed:Daemon not running" /tmp/kavrin1.log ||
        { cat /tmp/kavrin1.log; fail "no avahi_client_new failure logged $1"; }
    grep -q "<<< sane_init end >>>" /tmp/kavrin1.log || fail "sane_init did not complete $1"
    pass "USB and registry scanners listed $1"
}

check "without a system bus"

dbus-daemon --config-file="$AW/local/dbus.conf" --nofork --nopidfile &
avahi_pids+=($!)
for ((i = 0; i < AVAHI_WAIT_STEPS; i++)); do
    [ -S "$AVAHI_BUS" ] && break
    sleep 0.05
done
check "with a bus but no avahi-daemon"
