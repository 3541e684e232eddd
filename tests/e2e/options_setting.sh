#!/bin/bash
# Options set the way a user types them on the scanimage command line: texts
# completed or refused, off-list resolutions refused, the area in millimetres,
# and the document-handling switches kept consistent.
source "$(dirname "$0")/options_lib.sh"

use_profile duplex_feeder

# shown OPTION ARGS...: the value scanimage -A reports for OPTION after ARGS.
shown() {
    local opt=$1
    shift
    frontend scanimage -d "$DEV" "$@" -A 2>"$T/err" | grep -E "^ +$opt[ =[]" | sed 's/ \[advanced\]$//; s/.* \[\(.*\)\]$/\1/' ||
        fail "scanimage $* -A: $(cat "$T/err")"
}

# 1. Completion of what the user typed.
while IFS='|' read -r typed want; do
    expect_eq "--mode \"$typed\"" "$want" "$(shown --mode --mode "$typed")"
done <<'CASES'
true gray|True Gray
24bit|24bit Color[Fast]
BLACK|Black & White
gray[|Gray[Error Diffusion]
CASES
expect_eq "--source flatbed" FlatBed "$(shown --source --source flatbed)"
expect_eq "--source duplex prefix" "Automatic Document Feeder(center aligned,Duplex)" \
    "$(shown --source --source 'automatic document feeder(center aligned,')"
pass "typed texts completed"

# 2. Refused with SANE's "Invalid argument", and scanimage gives up.
refused() {
    local opt=$1
    shift
    set +e
    frontend scanimage -d "$DEV" "$@" -n >"$T/out" 2>"$T/err"
    local rc=$?
    set -e
    [ "$rc" != 0 ] || fail "scanimage $* was accepted"
    grep -q "setting of option $opt failed (Invalid argument)" "$T/err" || fail "scanimage $*: $(cat "$T/err")"
}
refused --mode --mode lineart
refused --mode --mode ""                                   # every label begins with it
refused --source --source "automatic document feeder(center"  # single and duplex begin with it
refused --resolution --resolution 250
refused --resolution --resolution 1200
pass "unknown, ambiguous and off-list values refused"

# 3. The area in millimetres: the frame scanimage writes and the area the core is given.
scan() {
    export KAVRIN1_SIMCORE_TRACE=$T/trace
    rm -f "$T/trace"
    frontend scanimage -d "$DEV" --format=pnm "$@" >"$T/out.pnm" 2>"$T/err" || fail "scanimage $*: $(cat "$T/err")"
    unset KAVRIN1_SIMCORE_TRACE
}
header() { head -c 64 "$T/out.pnm" | sed -n '1p;3p' | tr '\n' ' '; }
started() { grep -o 'offsetX=[0-9]* offsetY=[0-9]* width=[0-9]* height=[0-9]*' "$T/trace"; }

scan --mode "true gray" --resolution 150 -l 10 -t 20 -x 100 -y 200
expect_eq "gray 150 dpi, 100 x 200 mm at 10,20" "P5 592 1184 " "$(header)"
expect_eq "area given to the core" "offsetX=1000 offsetY=2000 width=10000 height=20000" "$(started)"
scan --mode 24bit --resolution 100 -l 0 -t 0 -x 210 -y 297
expect_eq "colour 100 dpi A4" "P6 832 1168 " "$(header)"
expect_eq "A4 given to the core" "offsetX=0 offsetY=0 width=21000 height=29700" "$(started)"
scan --mode black --resolution 300 -l 0 -t 0 -x 210 -y 297
expect_eq "line art 300 dpi A4: lines not rounded" "P4 2480 3507 " "$(header)"
pass "area set in millimetres"

# 4. The switches follow size detection and the source.
expect_eq "deskew set first after open, on the default feeder" yes "$(shown --AutoDeskew --AutoDeskew=yes)"
expect_eq "deskew on a feeder" yes \
    "$(shown --AutoDeskew --source "Automatic Document Feeder(left aligned)" --AutoDeskew=yes)"
expect_eq "deskew switches size detection on" yes "$(shown --AutoDocumentSize --AutoDeskew=yes)"
expect_eq "size detection off switches deskew off" no \
    "$(shown --AutoDeskew --AutoDeskew=yes --AutoDocumentSize=no)"
# On the flatbed they cannot be on: inactive, so scanimage does not even try.
for opt in --AutoDeskew --SkipBlankPage --SkipBlankPageSensitivity; do
    expect_eq "$opt on the flatbed" inactive "$(shown $opt --source FlatBed)"
done
frontend scanimage -d "$DEV" --source FlatBed --AutoDeskew=yes -n 2>"$T/err" && fail "deskew set on the flatbed"
grep -q "inactive option AutoDeskew" "$T/err" || fail "deskew on the flatbed: $(cat "$T/err")"
expect_eq "flatbed clears blank removal" no \
    "$(shown --SkipBlankPage --SkipBlankPage=yes --source FlatBed --source "Automatic Document Feeder(left aligned)")"
pass "document-handling switches coupled"
