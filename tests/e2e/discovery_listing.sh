#!/bin/bash
# What scanimage lists after discovery: USB scanners of our vendor admitted by
# scrambled model files, the registry's scanners after them, wildcard-only
# scanners only with Other=1, nothing without model files.
source "$(dirname "$0")/lib.sh"

FAKEUSB=$B/tests/fakeusb/kavrin1-fakeusb
SCRAMBLE=$B/netconfig/kavrin1-scramble
[ -x "$FAKEUSB" ] || { echo "SKIP: fake USB devices need umockdev"; exit 77; }

# The sample models, every line scrambled: the backend must decode them all.
mkdir -p /opt/kavrin/scanner/kavrin1/models
for f in "$S"/packaging/models/*.ini; do
    "$SCRAMBLE" -d "$f" | "$SCRAMBLE" -a >"/opt/kavrin/scanner/kavrin1/models/$(basename "$f")"
done
grep -q SCN /opt/kavrin/scanner/kavrin1/models/*.ini && fail "model files still readable"

cat >"$T/usb.txt" <<'DESC'
vendor=0x3b19 product=0x0100 manufacturer="Kavrin" name="SCN-100 Series" bus=1 port=1
vendor=0x3b19 product=0x0050 manufacturer="Kavrin" bus=1 port=2
vendor=0x3b19 product=0x0999 manufacturer="Kavrin" name="SCN-200" bus=1 port=3
vendor=0x3b19 product=0x0999 manufacturer="Kavrin" name="Stranger" bus=1 port=4
vendor=0x1234 product=0x0100 manufacturer="Other" name="SCN-100" bus=1 port=5
DESC
registry 'DEVICE=office , "SCN-1000W" , 0x3b19:0x1000 , IP-ADDRESS=192.168.1.20 ' \
         'DEVICE=other,"Stranger",Unknown,IP-ADDRESS=192.168.1.21'

listing() { frontend "$FAKEUSB" "$T/usb.txt" -- scanimage -f '%v|%m|%t%n' 2>/dev/null; }

out=$(listing)
expect_eq "USB scanners first, sorted" $'Kavrin|SCN-100|USB scanner\nKavrin|SCN-50F|USB scanner' \
    "$(head -n 2 <<<"$out" | sort)"
expect_eq "registry scanner after them" 'Kavrin|office|SCN-1000W' "$(tail -n +3 <<<"$out")"
pass "scrambled model files admit the USB and registry scanners"

# The wildcard entry admits unknown models only with Other=1.
printf '[Support Model]\n0x0001,1,1,"*",0,0\n' | "$SCRAMBLE" -a >/opt/kavrin/scanner/kavrin1/models/wildcard.ini
settings "Other=2"
expect_eq "Other=2 admits no stranger" 3 "$(listing | wc -l)"
settings "Other=1"
out=$(listing)
expect_eq "Other=1 admits the strangers" 5 "$(wc -l <<<"$out")"
grep -qx 'Kavrin|Stranger|USB scanner' <<<"$out" || fail "USB stranger: $out"
grep -qx 'Kavrin|other|\*Stranger' <<<"$out" || fail "registry stranger: $out"
pass "wildcard-only scanners need Other=1"

rm -rf /opt/kavrin/scanner/kavrin1/models
expect_eq "no model files, no scanners" "" "$(listing)"
pass "no model files"
