#!/bin/bash
# scanimage's device list through the dll meta-backend under each naming scheme:
# names, vendors, models and types of registered network scanners and of USB
# scanners on fake USB.
source "$(dirname "$0")/lib.sh"

install_models
registry 'DEVICE=office , "SCN-1000W" , 0x3b19:0x1000 , IP-ADDRESS=192.168.1.20 ' \
         'DEVICE=lab , "SCN-1000W" , Unknown , NODENAME=scan-lab '
FAKEUSB=$B/tests/fakeusb/kavrin1-fakeusb
USB=$S/tests/fixtures/core/usb.txt

# The formatted list, one device a line, in the backend's order.
devices() { frontend scanimage -f '%d|%v|%m|%t%n' 2>/dev/null; }
usb_devices() { frontend "$FAKEUSB" "$USB" -- scanimage -f '%d|%v|%m|%t%n' 2>/dev/null; }

declare -A NET=(
    [0]=$'kavrin1:net1;dev0|Kavrin|office|SCN-1000W\nkavrin1:net1;dev1|Kavrin|lab|SCN-1000W'
    [1]=$'kavrin1:net1:0|Kavrin|SCN-1000W|NET scanner\nkavrin1:net1:1|Kavrin|SCN-1000W|NET scanner'
    [2]=$'kavrin1:net00:office|Kavrin|SCN-1000W|NET scanner\nkavrin1:net01:lab|Kavrin|SCN-1000W|NET scanner'
    [7]=$'kavrin1:net1;dev0|Kavrin|office|SCN-1000W\nkavrin1:net1;dev1|Kavrin|lab|SCN-1000W'
)
# USB names by scheme, sorted (libusb decides the order of the devices).
declare -A USBNAMES=(
    [0]=$'kavrin1:bus1;dev4|Kavrin|SCN-100|USB scanner\nkavrin1:bus2;dev7|Kavrin|SCN-200|USB scanner\nkavrin1:bus3;dev2|Kavrin|SCN-100|USB scanner'
    [1]=$'kavrin1:bus1:4|Kavrin|SCN-100|USB scanner\nkavrin1:bus2:7|Kavrin|SCN-200|USB scanner\nkavrin1:bus3:2|Kavrin|SCN-100|USB scanner'
    [7]=$'kavrin1:bus1;dev4|Kavrin|SCN-100|USB scanner\nkavrin1:bus2;dev7|Kavrin|SCN-200|USB scanner\nkavrin1:bus3;dev2|Kavrin|SCN-100|USB scanner'
)

for nt in 0 1 2 7; do
    settings "name_type=$nt"
    expect_eq "network scanners, name_type=$nt" "${NET[$nt]}" "$(devices)"

    [ -x "$FAKEUSB" ] || continue
    out=$(usb_devices)
    # USB scanners come first, the registry's after them.
    expect_eq "network part after USB, name_type=$nt" "${NET[$nt]}" "$(printf '%s\n' "$out" | tail -n 2)"
    usb=$(printf '%s\n' "$out" | head -n 3)
    if [ "$nt" = 2 ]; then
        # The counter follows the list order: 00, 01, 02 with the models in that order.
        expect_eq "USB counters" $'kavrin1:usb00\nkavrin1:usb01\nkavrin1:usb02' \
            "$(printf '%s\n' "$usb" | cut -d: -f1-2)"
        while IFS='|' read -r name vendor model type; do
            expect_eq "scheme 2 name carries the model ($name)" "${name#kavrin1:usb??:}" "$model"
            expect_eq "scheme 2 vendor/type ($name)" "Kavrin|USB scanner" "$vendor|$type"
        done <<<"$usb"
        expect_eq "USB models" $'SCN-100\nSCN-100\nSCN-200' "$(printf '%s\n' "$usb" | cut -d'|' -f3 | sort)"
    else
        expect_eq "USB scanners, name_type=$nt" "${USBNAMES[$nt]}" "$(printf '%s\n' "$usb" | sort)"
    fi
    expect_eq "no stranger listed, name_type=$nt" 5 "$(printf '%s\n' "$out" | wc -l)"
done
[ -x "$FAKEUSB" ] && pass "USB scanners named by every scheme" || echo "SKIP: no fake USB"
pass "network scanners named by every scheme"

# The demo's registry: a single SCN-100 registered as a network scanner.
registry 'DEVICE=Office , "SCN-100" , 0x3b19:0x0100 , IP-ADDRESS=127.0.0.1 '
declare -A DEMO=(
    [0]='kavrin1:net1;dev0|Kavrin|Office|SCN-100'
    [1]='kavrin1:net1:0|Kavrin|SCN-100|NET scanner'
    [2]='kavrin1:net00:Office|Kavrin|SCN-100|NET scanner'
)
for nt in 0 1 2; do
    settings "name_type=$nt"
    expect_eq "demo registry, name_type=$nt" "${DEMO[$nt]}" "$(devices)"
done
pass "the demo's scanner under every scheme"

# A long model name becomes a type of 31 characters in the default scheme.
cp "$S/tests/fixtures/core/wildcard.ini" /opt/kavrin/scanner/kavrin1/models/
registry 'DEVICE=far , "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd" , Unknown , IP-ADDRESS=10.0.0.9 '
settings "Other=1"
expect_eq "type cut to 31 characters" 'kavrin1:net1;dev0|Kavrin|far|*ABCDEFGHIJKLMNOPQRSTUVWXYZ0123' "$(devices)"
pass "long model names are cut"

# No scanners at all: an empty list, and the backend still loads.
registry '# nothing registered'
settings "name_type=0"
out=$(frontend scanimage -L 2>&1)
case "$out" in *"No scanners were identified"*) ;; *) fail "empty list expected, got: $out" ;; esac
pass "empty device list"
