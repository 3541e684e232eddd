#!/bin/bash
# Twelve supported scanners announced at once: mDNS adds eight of them, and fewer when
# the registry file leaves less room in the sixteen-entry table. Hostile announcements
# beside them (format directives, a TXT string of full length, non-ASCII names) are
# skipped without harm.
. "$(dirname "$0")/avahi/world.sh"
avahi_enter_namespace "$0" "$@"
. "$(dirname "$0")/lib.sh"

avahi_link_up
for i in $(seq 21 32); do
    avahi_scanner "Scanner $i" "$i" mfg=Kavrin mdl=SCN-100
done
huge=$(printf 'H%.0s' {1..251})
hostile=(
    "41|Evil %s%n%x|mfg=Kavrin|mdl=%s%n%s"
    "42|Huge|mfg=Kavrin|mdl=$huge"
    "43|Scanner ü 日本 ☃|mfg=KAVRIN|mdl=ÜBER-1 ü%n"
)
for h in "${hostile[@]}"; do
    IFS='|' read -r -a f <<<"$h"
    avahi_scanner "${f[1]}" "${f[0]}" "${f[@]:2}"
done
avahi_start
install_models

listing() { frontend scanimage -f '%m|%t%n'; }

settings Browse=1 LOG=3
out=$(listing)
expect_eq "announced scanners listed" 8 "$(grep -c '^Scanner_[23][0-9]|SCN-100$' <<<"$out")"
expect_eq "no scanner twice" 8 "$(sort -u <<<"$out" | wc -l)"
grep -q "register_avahi_device_list: ERROR Invalid model $huge" /tmp/kavrin1.log ||
    fail "the model of 251 characters is not logged as invalid"
pass "twelve announcements add eight, hostile ones skipped"

# Ten registered scanners leave six slots of the table.
lines=()
for i in $(seq 1 10); do lines+=("DEVICE=Reg$i , \"SCN-100\" , 0x3b19:0x100 , IP-ADDRESS=192.168.5.$i "); done
registry "${lines[@]}"
out=$(listing)
expect_eq "registered scanners" 10 "$(grep -c '^Reg' <<<"$out")"
expect_eq "announced scanners in the rest of the table" 6 "$(grep -c '^Scanner_' <<<"$out")"
pass "a full table stops the mDNS source"
