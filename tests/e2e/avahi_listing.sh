#!/bin/bash
# Scanners announced by a real avahi-daemon over a veth link, listed by scanimage -L:
# maker record, model reduction, entry name, address, registry overlap, wildcard models,
# over-long model, and Browse switching the search.
. "$(dirname "$0")/avahi/world.sh"
avahi_enter_namespace "$0" "$@"
. "$(dirname "$0")/lib.sh"

avahi_link_up
long_model=$(printf 'M%.0s' {1..64})
# Each service gets its own static host, so each resolves to its own address.
services=(
    "Office Scanner Number One With Long Name|11|mfg=KAVRIN|mdl=SCN-100"
    "Inc|12|mfg=Kavrin Inc|mdl=SCN-100"
    "NoMaker|13|mdl=SCN-100"
    "Series|14|mfg=Kavrin|mdl=Kavrin SCN-100 series"
    "Underscore|15|mfg=kavrin|mdl=KAVRIN_SCN-100_series"
    "Wireless|16|mfg=Kavrin|mdl=Kavrin SCN-1000W Wireless"
    "Long|17|mfg=Kavrin|mdl=$long_model"
    "Wild|18|mfg=Kavrin|mdl=XYZ-9"
    "Duplicate|19|mfg=Kavrin|mdl=SCN-100"
)
for s in "${services[@]}"; do
    IFS='|' read -r -a f <<<"$s"
    avahi_scanner "${f[0]}" "${f[1]}" "${f[@]:2}"
done
avahi_start

install_models
cp "$S/tests/fixtures/avahi/wildcard.ini" /opt/kavrin/scanner/kavrin1/models/
# One registered under the address mDNS also finds, one under the node name of another.
registry 'DEVICE=Front , "SCN-100" , 0x3b19:0x100 , IP-ADDRESS=10.77.0.19 ' \
    'DEVICE=Node , "SCN-1000W" , 0x3b19:0x1000 , NODENAME=scn16.local '

# name field|model field of every listed scanner, sorted: the order of mDNS entries
# follows the order in which the resolvers answer.
listing() { frontend scanimage -f '%d|%m|%t%n' | sort -t'|' -k2; }
names() { listing | cut -d'|' -f2- | sort; }

registered='Front|SCN-100
Node|SCN-1000W'
announced='Office_Scanner_Number_One_With_|SCN-100
Series|SCN-100
Underscore|SCN-100
Wireless|SCN-1000W'

for other in 1 2; do
    settings Browse=1 "Other=$other" LOG=3
    rm -f /tmp/kavrin1.log
    expect_eq "Browse=1 Other=$other" "$(printf '%s\n%s\nWild|XYZ-9' "$registered" "$announced" | sort)" "$(names)"
done
pass "maker records, model forms, cut names, registry overlap, wildcard model with Other 1 and 2"

grep -q "register_avahi_device_list: ERROR Invalid model $long_model" /tmp/kavrin1.log ||
    fail "the 64-character model is not logged as invalid"
grep -q "avahi_device_list = [0-9a-f]" /tmp/kavrin1.log || fail "no avahi_device_list line"
pass "64-character model logged and skipped, the others kept"

# The mDNS list and everything else the browse allocated is released by sane_exit.
settings Browse=1 Other=1 MEMCHK=2
frontend scanimage -L >/dev/null 2>"$T/memchk"
if grep -q -i "leak" "$T/memchk"; then cat "$T/memchk"; fail "blocks left after the browse"; fi
pass "no tracked block left after a browse"

settings Browse=1 Other=0
expect_eq "Browse=1 Other=0" "$(printf '%s\n%s' "$registered" "$announced" | sort)" "$(names)"
pass "wildcard-only model skipped with Other 0"

# Each announced scanner is opened at the address it announced.
declare -A want_address=([Office_Scanner_Number_One_With_]=10.77.0.11 [Series]=10.77.0.14
    [Underscore]=10.77.0.15 [Wireless]=10.77.0.16 [Front]=10.77.0.19 [Node]=scn16.local)
export KAVRIN1_SIMCORE_TRACE=$T/trace
while IFS='|' read -r dev name _; do
    : >"$KAVRIN1_SIMCORE_TRACE"
    frontend scanimage -d "$dev" -A >/dev/null 2>&1 || true
    got=$(sed -n 's/.*SelectDevice(.*address="\([^"]*\)".*/\1/p' "$KAVRIN1_SIMCORE_TRACE" | head -1)
    expect_eq "address of $name ($dev)" "${want_address[$name]}" "$got"
done < <(listing)
unset KAVRIN1_SIMCORE_TRACE
pass "every scanner opened at its own address"

for browse in "Browse=0" ""; do
    settings $browse LOG=3 Other=1
    rm -f /tmp/kavrin1.log
    expect_eq "settings '$browse'" "$registered" "$(names)"
    if grep -q -e callbackfunc__client_new -e avahi_device_list /tmp/kavrin1.log; then
        fail "an Avahi client was created with '$browse'"
    fi
done
pass "Browse absent or 0: no Avahi client, no mDNS scanner"

# How long the backend's sane_init takes with and without the browse (printed, not
# judged). The dll meta-backend initialises a backend at the first device query.
for browse in 1 0; do
    settings "Browse=$browse"
    frontend /usr/bin/python3 -c '
import sane, sys, time
sane.init()
t = time.monotonic(); n = len(sane.get_devices()); d = time.monotonic() - t
print("backend sane_init with Browse=%s: %.3f s, %d scanners" % (sys.argv[1], d, n))' "$browse"
done
