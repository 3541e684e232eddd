#!/bin/bash
# Record once, replay for ever: for every sample profile P and a few generated ones,
# kavrin1-record run against the simulated core driven by P writes P'; the backend
# then sees through P' exactly what it saw through P: the core's trace (capability
# record, selection, StartScanning records, page results and geometry), the option
# descriptors, scanimage's status and messages and every page's bytes. Recording
# P' again in-process gives P' back (timing within the poll interval; the largest
# drift of any delay is printed). The header says how each job ended, what was lost
# and what is private; several --scan make one profile whose jobs replay in order.
source "$(dirname "$0")/lib.sh"

install_models
registry 'DEVICE=Office , "SCN-100" , 0x3b19:0x0100 , IP-ADDRESS=127.0.0.1 '
DEV='kavrin1:net1;dev0'
REC=$B/tool/kavrin1-record
FLATBED='FlatBed'
ADF='Automatic Document Feeder(left aligned)'
ADF_DUPLEX='Automatic Document Feeder(left aligned,Duplex)'
CARD='Card Slot'
COLOR='24bit Color[Fast]'
FRONTEND_TIMEOUT=120
# The poll interval (ms) within which recorded delays may differ.
TOLERANCE_MS=200
# Small pages keep every run short: 100 dpi, 30 x 20 mm.
DPI=100
WIDTH_MM=30
HEIGHT_MM=20

profiles=0
fields=0
pages=0
: >"$T/drifts"

# What the backend asked and the core answered, without the status polls (their
# count depends on timing) and the simulator's notes (its plan of a job holds
# sheets that a jam keeps from the backend's sight). The frontend's thread frees
# pages while the reader reads the next: the frees are compared as a set.
core_calls() {
    grep -v -e '^GetScanStatus' -e '^#' -e '^FreeImageData' "$1" || true
    grep '^FreeImageData' "$1" | sort || true
}

# observe PROFILE DIR SOURCE MODE: the option descriptors and one scan with scanimage.
observe() {
    local profile=$1 dir=$2 src=$3 mode=$4
    mkdir -p "$dir"
    export KAVRIN1_SIMCORE_PROFILE=$profile KAVRIN1_SIMCORE_TRACE=$dir/trace
    frontend timeout "$FRONTEND_TIMEOUT" scanimage -d "$DEV" -A >"$dir/options" 2>&1 || fail "scanimage -A with $profile"
    if [ "$src" != - ]; then
        set +e
        frontend timeout "$FRONTEND_TIMEOUT" scanimage -d "$DEV" --source "$src" --mode "$mode" --resolution "$DPI" \
            -l 0 -t 0 -x "$WIDTH_MM" -y "$HEIGHT_MM" --batch="$dir/page-%d.pnm" >/dev/null 2>"$dir/stderr"
        echo "$?" >"$dir/status"
        set -e
        grep -q '^StartScanning' "$dir/trace" || fail "$profile: no scan reached the core: $(cat "$dir/stderr")"
    fi
    core_calls "$dir/trace" >"$dir/calls"
    unset KAVRIN1_SIMCORE_TRACE
}

# record PROFILE OUT SOURCE MODE: kavrin1-record against the core driven by PROFILE.
record() {
    local profile=$1 out=$2 src=$3 mode=$4
    local args=()
    [ "$src" = - ] || args+=(--scan --source="$src" --mode="$mode" --resolution="$DPI" --tl-x=0 --tl-y=0
                            --br-x="$WIDTH_MM" --br-y="$HEIGHT_MM" --images)
    record_with "$profile" "$out" "${args[@]}"
}

# record_with PROFILE OUT ARG...: kavrin1-record with these arguments.
record_with() {
    local profile=$1 out=$2
    shift 2
    KAVRIN1_SIMCORE_PROFILE=$profile KAVRIN1_SIMCORE_TRACE=$out.trace "$REC" --device='net1;dev0' --output="$out" \
        "$@" >"$out.stdout" 2>"$out.stderr" || fail "recording $profile: $(cat "$out.stderr")"
    [ -f "$out/device.profile" ] || fail "recording $profile: no profile"
    core_calls "$out.trace" >"$out.calls"
}

# Delays may differ within the poll interval; everything else must be equal. Every
# delay's drift goes to $T/drifts.
check_same_profile() {
    local a=$1 b=$2 what=$3
    expect_eq "$what: recording the replay gives the same profile" \
        "$(grep -v '^[a-z.0-9]*delay' "$a")" "$(grep -v '^[a-z.0-9]*delay' "$b")"
    python3 - "$a" "$b" "$TOLERANCE_MS" "$what" >>"$T/drifts" <<'EOF' || fail "$what: delays differ by more than the poll interval"
import re, sys
def delays(p):
    return {m.group(1): int(m.group(2)) for m in (re.match(r'(\S*delay\S*) = (\d+)', l) for l in open(p)) if m}
a, b, tol = delays(sys.argv[1]), delays(sys.argv[2]), int(sys.argv[3])
# A page without a delay of its own has its job's.
def effective(d, k):
    if k in d:
        return d[k]
    m = re.match(r'((?:job\.\d+\.)?)page\.\d+\.(delay\.\w+)$', k)
    return d.get(m.group(1) + m.group(2), 0) if m else 0
drift = {k: abs(effective(a, k) - effective(b, k)) for k in set(a) | set(b)}
for k in sorted(drift):
    print(drift[k], sys.argv[4], k)
bad = [k for k in drift if drift[k] > tol]
if bad:
    print("delays:", {k: (effective(a, k), effective(b, k)) for k in bad}, file=sys.stderr)
    sys.exit(1)
EOF
}

# round_trip NAME SOURCE MODE [PROFILE LINE...]: the whole check for one profile.
round_trip() {
    local name=$1 src=$2 mode=$3
    shift 3
    local p=$T/$name.profile
    if [ -f "$S/tests/fixtures/core/$name.profile" ]; then
        cp "$S/tests/fixtures/core/$name.profile" "$p"
    else
        printf '%s\n' "$@" >"$p"
    fi
    record "$p" "$T/$name.rec" "$src" "$mode"
    local replay=$T/$name.rec/device.profile
    observe "$p" "$T/$name.orig" "$src" "$mode"
    observe "$replay" "$T/$name.replay" "$src" "$mode"

    expect_eq "$name: the core's calls and answers" "$(cat "$T/$name.orig/calls")" "$(cat "$T/$name.replay/calls")"
    expect_eq "$name: option descriptors" "$(cat "$T/$name.orig/options")" "$(cat "$T/$name.replay/options")"
    grep -q '^QueryDeviceCapabilities.* -> 0x00000000 category=' "$T/$name.orig/calls" ||
        fail "$name: no capability record in the trace"
    fields=$((fields + $(grep -o '[A-Za-z.0-9]*=[^ ]*' "$T/$name.orig/calls" | wc -l)))
    if [ "$src" != - ]; then
        expect_eq "$name: scanimage's status" "$(cat "$T/$name.orig/status")" "$(cat "$T/$name.replay/status")"
        expect_eq "$name: scanimage's messages" "$(cat "$T/$name.orig/stderr")" "$(cat "$T/$name.replay/stderr")"
        local f n=0
        for f in "$T/$name.orig"/page-*.pnm; do
            [ -e "$f" ] || continue
            cmp -s "$f" "$T/$name.replay/${f##*/}" || fail "$name: ${f##*/} differs in the replay"
            n=$((n + 1))
        done
        expect_eq "$name: pages of the replay" "$n" "$(find "$T/$name.replay" -name 'page-*.pnm' | wc -l)"
        pages=$((pages + n))
    fi
    # In-process through the backend (the recorder runs it): the same calls and
    # answers, and recording the replay gives the replay back.
    record "$replay" "$T/$name.rec2" "$src" "$mode"
    expect_eq "$name: the core's calls in-process" "$(cat "$T/$name.rec.calls")" "$(cat "$T/$name.rec2.calls")"
    fields=$((fields + $(grep -o '[A-Za-z.0-9]*=[^ ]*' "$T/$name.rec.calls" | wc -l)))
    check_same_profile "$replay" "$T/$name.rec2/device.profile" "$name"
    profiles=$((profiles + 1))
}

# The sample profiles.
round_trip flatbed_only "$FLATBED" "$COLOR"
round_trip jam_on_page2 "$ADF" 'True Gray'
round_trip pushscan_duplex "$ADF" "$COLOR"
round_trip slow_feeder "$ADF" 'Black & White'
round_trip card_slot "$CARD" 'True Gray'
round_trip recorded_default "$ADF" 'Black & White'
round_trip untouched - -
pass "every sample profile replays as recorded"

# Generated ones: faults, feeder states and capabilities only raw bytes can carry.
round_trip cover_open "$ADF" 'Gray[Error Diffusion]' 'page.1.result = 0x010000A0'
round_trip duplex_jam "$ADF_DUPLEX" 'Black & White' 'sheets = 3' 'page.4.result = 0x01000091'
round_trip empty_feeder "$ADF" "$COLOR" 'sheets = 0'
round_trip nodeliver "$ADF" 'True Gray' 'sheets = 3' 'page.2.nodeliver = 1' 'page.3.data = 0'
round_trip push_simplex "$ADF" 'True Gray' 'pushscan.set = 1' 'pushscan.duplex = 0' 'refill = 1' 'sheets = 2'
round_trip card_duplex "Card Slot(Duplex)" "$COLOR" 'cap.cardslot = 1' 'cap.adf = 0'
round_trip odd_capabilities "$FLATBED" 'True Gray' \
    'cap.resolutions = 100 300' 'cap.paperids = 1 2' 'cap.paperids.count = 5' 'cap.blank.level.cap = fill' \
    'cap.raw32.600 = 0x12345678' 'cap.raw8.1001 = 7' 'cap.raw8.0 = 0' 'cap.raw32.1092 = -5' 'cap.color.truegray = 9'
round_trip late_pages "$ADF" "$COLOR" 'sheets = 3' 'delay.insert = 130' 'delay.receiving = 370' \
    'delay.waitnext = 50' 'page.2.delay.receiving = 700' 'page.3.delay.waitnext = 500'
pass "generated profiles replay as recorded"

# The raw bytes come back as raw keys, the short list as a short list.
rec=$T/odd_capabilities.rec/device.profile
grep -qx 'cap.raw32.600 = 0x12345678' "$rec" || fail "raw word not recorded: $(cat "$rec")"
grep -qx 'cap.raw8.1001 = 7' "$rec" || fail "raw byte not recorded"
grep -qx 'cap.resolutions = 100 300' "$rec" || fail "short resolution list not recorded as such"
grep -qx 'cap.paperids.count = 5' "$rec" || fail "paper-id count not recorded"
# Measured delays, within the poll interval of the profile's (each page's own key
# or the job's).
python3 - "$T/late_pages.rec/device.profile" "$TOLERANCE_MS" <<'EOF' || fail "late_pages: delays not recorded"
import re, sys
d = {m.group(1): int(m.group(2)) for m in (re.match(r'(\S+) = (\d+)$', l.strip()) for l in open(sys.argv[1])) if m}
tol = int(sys.argv[2])
def page(n, what):
    return d.get("page.%d.delay.%s" % (n, what), d.get("delay." + what))
got = {"insert": d.get("delay.insert"), "recv1": page(1, "receiving"), "recv2": page(2, "receiving"),
       "recv3": page(3, "receiving"), "next2": page(2, "waitnext"), "next3": page(3, "waitnext")}
want = {"insert": 130, "recv1": 370, "recv2": 700, "recv3": 370, "next2": 50, "next3": 500}
bad = {k: (got[k], v) for k, v in want.items() if got[k] is None or abs(got[k] - v) > tol}
if bad:
    print("recorded, wanted:", bad, file=sys.stderr)
sys.exit(1 if bad else 0)
EOF
pass "raw capability bytes and measured delays are recorded"

# The header: how each job ended, what the recording lost, what it reveals.
header() { sed -n '/^[^#]/q;p' "$T/$1.rec/device.profile"; }
while IFS='|' read -r name ending; do
    header "$name" | grep -qxF "#   $ending." || fail "$name: no '$ending' in: $(header "$name")"
done <<'CASES'
flatbed_only|1 page from the flatbed
card_slot|1 page from the card slot
slow_feeder|2 pages, the feeder is empty
duplex_jam|3 pages, then "Document feeder jammed" on page 4
cover_open|no page, then "Scanner cover is open" on page 1
empty_feeder|no page, the feeder was empty
CASES
header jam_on_page2 | grep -q '^#   - any sheets left in the feeder behind page 2 (Document feeder jammed): the replay.s feeder holds only the 2 sheets recorded' ||
    fail "the jam's lost sheets are not named: $(header jam_on_page2)"
if header slow_feeder | grep -q 'behind page'; then fail "a feeder that ran empty lost no sheets: $(header slow_feeder)"; fi
header jam_on_page2 | grep -q '^#   - how the paper sensor follows the feeder: IsAdfInserted answered 2; the replay answers 2' ||
    fail "the sensor fixed at one answer is not named: $(header jam_on_page2)"
for key in source= mode= resolution= tl-x= tl-y= br-x= br-y=; do
    header flatbed_only | grep -q "^# Job 1: .*$key" || fail "setting $key missing: $(header flatbed_only)"
done
for private in 'registered network name and address (net = net1;dev0 127.0.0.1)' 'device-information record' \
    'page images beside this profile'; do
    header jam_on_page2 | grep -qF "$private" || fail "private data '$private' not listed: $(header jam_on_page2)"
done
# Without settings, the defaults are the job's settings.
record_with "$T/pattern.profile" "$T/bare.rec" --scan
for key in source= mode= resolution=; do
    header bare | grep -q "^# Job 1: .*$key" || fail "default setting $key missing: $(header bare)"
done
pass "the header says how each job ended, every setting, what was lost and what is private"

# Several jobs in one recording: the jam, the sheet behind it after the jam was
# cleared, then the flatbed. The replay runs them in order, so recording it again
# asks the core the same and gets the same answers, job by job.
JOBS=(--scan --source="$ADF" --mode='True Gray' --resolution="$DPI" --tl-x=0 --tl-y=0 --br-x="$WIDTH_MM"
      --br-y="$HEIGHT_MM" --images --scan --scan --source="$FLATBED")
record_with "$S/tests/fixtures/core/jam_on_page2.profile" "$T/jobs.rec" "${JOBS[@]}"
record_with "$T/jobs.rec/device.profile" "$T/jobs.rec2" "${JOBS[@]}"
expect_eq "three jobs: the core's calls" "$(cat "$T/jobs.rec.calls")" "$(cat "$T/jobs.rec2.calls")"
expect_eq "three jobs: pages read" 4 "$(grep -c '^ReadImageData' "$T/jobs.rec.calls")"
check_same_profile "$T/jobs.rec/device.profile" "$T/jobs.rec2/device.profile" "three jobs"
expect_eq "three jobs: the images" "device.profile job-1-page-1.pnm job-2-page-1.pnm job-3-page-1.pnm" \
    "$(ls "$T/jobs.rec" | xargs)"
if header jobs | grep -q 'behind page'; then fail "the second job took the sheet behind the jam: $(header jobs)"; fi
header jobs | grep -qxF '#   1 page, the feeder is empty.' || fail "job 2's end: $(header jobs)"
grep -qx 'job.2.page.1.file = job-2-page-1.pnm' "$T/jobs.rec/device.profile" || fail "job 2's page"
pass "a recording of several jobs replays them in order"

largest=$(sort -n "$T/drifts" | tail -1)
echo "largest drift of $(wc -l <"$T/drifts") recorded delays: ${largest%% *} ms (${largest#* }); poll interval $TOLERANCE_MS ms"
echo "compared: $profiles profiles, $fields fields of the core's calls, $pages pages"
pass "round trip of $profiles profiles"
