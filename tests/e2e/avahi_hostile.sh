#!/bin/bash
# Hostile and awkward announcements from a real avahi-daemon: escape sequences, a
# newline and a C1 control in names, an injected TXT line and bytes that are no UTF-8
# in models, a two-byte character at the 31-byte cut, and an unsupported service on a
# genuine scanner's address. scanimage -L and python3-sane list what may be listed,
# cleaned; the trace shows what was sent, escaped, one line per service.
. "$(dirname "$0")/avahi/world.sh"
avahi_enter_namespace "$0" "$@"
. "$(dirname "$0")/lib.sh"

LOG=/tmp/kavrin1.log
buero='Drucker und Scanner im 3. OG Büro'

avahi_link_up
avahi_scanner "$buero" 50 mfg=Kavrin mdl=SCN-100
# The genuine scanner and an unsupported service announce the same host.
avahi_scanner "Genuine" 55 mfg=Kavrin mdl=SCN-100
avahi_service "Unsupported" scn55.local mfg=Kavrin mdl=ABC-1
for n in 51 52 53 54 56; do avahi_host "scn$n.local" "10.77.0.$n"; done
avahi_start

# Names and TXT values XML cannot carry go through the remote daemon's D-Bus API.
published=0
publish() {
    local host=$1
    shift
    in_remote avahi-publish -s -H "$host" "$@" >>"$AW/publish.log" 2>&1 &
    avahi_pids+=($!)
    published=$((published + 1))
}
publish scn51.local $'Esc\e[2J\e]0;pwned\a' _scanner._tcp 80 mfg=Kavrin mdl=SCN-100
publish scn52.local $'Two\nLines\u0085' _scanner._tcp 80 mfg=Kavrin mdl=SCN-100
publish scn53.local Inject _scanner._tcp 80 mfg=Kavrin $'mdl=SCN-100\nmdl=SCN-200'
publish scn54.local Raw _scanner._tcp 80 mfg=Kavrin $'mdl=SCN-\xff\xfe'
publish scn56.local 'Back\slash' _scanner._tcp 80 mfg=Kavrin mdl=SCN-100
avahi_wait_log "$AW/publish.log" "^Established under name" "$published"

install_models
# Other=1 admits any model: the injected and the raw model must still be refused.
settings Browse=1 Other=1 LOG=3

# clean FILE: every character is text or a line break (no C0, DEL or C1), valid UTF-8.
clean() {
    python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
text = data.decode("utf-8")  # raises on bytes that are no UTF-8
bad = [hex(ord(c)) for c in text if c != "\n" and (ord(c) < 0x20 or 0x7f <= ord(c) <= 0x9f)]
if bad:
    sys.exit("control characters %s in %s" % (bad, sys.argv[1]))
PY
}

rm -f "$LOG"
frontend scanimage -L >"$T/L"
clean "$T/L" || fail "scanimage -L: $(cat -A "$T/L")"
clean "$LOG" || fail "trace: $(cat -A "$LOG")"
pass "nothing from the network reaches scanimage -L or the trace unescaped"

frontend scanimage -f '%v|%m|%t%n' | sort >"$T/listed"
expect_eq "listed scanners, byte for byte" "$(printf '%s\n' \
    'Kavrin|Back\slash|SCN-100' \
    'Kavrin|Drucker_und_Scanner_im_3._OG_B|SCN-100' \
    'Kavrin|Esc?[2J?]0;pwned?|SCN-100' \
    'Kavrin|Genuine|SCN-100' \
    'Kavrin|Two?Lines?|SCN-100' | sort)" "$(cat "$T/listed")"
pass "names cleaned and cut between characters, the genuine scanner beside an unsupported service"

# The trace, byte for byte: what each service sent, escaped; why the refused ones are refused.
lines=(
    "mDNS browse: name 'Esc\\x1b[2J\\x1b]0;pwned\\x07' is listed as 'Esc?[2J?]0;pwned?'"
    "mDNS browse: name 'Two\\x0aLines\\xc2\\x85' is listed as 'Two?Lines?'"
    "mDNS browse: found 'Esc?[2J?]0;pwned?' at 10.77.0.51"
    "mDNS browse: not offered Two\\x0aLines\\xc2\\x85: "
    "mDNS browse: not offered Inject: model text is not UTF-8 free of control characters"
    "mDNS browse: not offered Raw: model text is not UTF-8 free of control characters"
    "mDNS browse: not offered Unsupported: model ABC-1 is not in the model list"
    "mDNS browse: found 'Back\\\\slash' at 10.77.0.56"
)
for l in "${lines[@]}"; do
    case $l in
    *"not offered Two"*) ! grep -qF -- "$l" "$LOG" || fail "the newline name was refused: $(grep -F -- "$l" "$LOG")" ;;
    *) grep -qF -- "$l" "$LOG" || fail "no trace line '$l' in: $(cat -A "$LOG")" ;;
    esac
done
pass "the trace names each service escaped and each refusal with its reason"

frontend /usr/bin/python3 -c '
import sane
sane.init()
for d in sane.get_devices(): print(d[2])' | sort >"$T/python"
expect_eq "python3-sane" "$(cut -d'|' -f2 "$T/listed" | sort)" "$(cat "$T/python")"
grep -qx "Drucker_und_Scanner_im_3._OG_B" "$T/python" || fail "python3-sane does not list the Büro scanner"
pass "python3-sane lists every scanner, the Büro one among them"

# The unsupported service never hides the genuine one, whichever is resolved first.
for i in 1 2 3 4 5; do
    frontend scanimage -f '%m%n' | grep -qx Genuine || fail "listing $i lost the genuine scanner"
done
pass "an unsupported service on a genuine scanner's address: the scanner listed five times of five"
