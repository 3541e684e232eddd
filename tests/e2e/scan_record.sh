# The scan-parameter record the backend hands to the core, as the simulated core's
# trace shows it, for the sources, area rules and the push-scan decision.
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
cd "$T"

# name | profile lines (";"-separated) | settings | scanimage options | expected fields of StartScanning
while IFS='|' read -r name prof sets opts want; do
    [ -n "$name" ] || continue
    IFS=';' read -r -a lines <<<"$prof"
    profile "${lines[@]}"
    # shellcheck disable=SC2086
    settings $sets
    : >"$KAVRIN1_SIMCORE_TRACE"
    eval "args=($opts)"
    scan "${args[@]}" --mode 'True Gray' --resolution 100 --format=pnm -o page.pnm 2>err.txt ||
        { cat err.txt >&2; fail "$name: scan"; }
    line=$(grep '^StartScanning' "$KAVRIN1_SIMCORE_TRACE") || fail "$name: no StartScanning in the trace"
    for field in $want; do
        grep -qE "(^|[ (])$field( |\))" <<<"$line" || fail "$name: expected $field in: $line"
    done
    pass "$name"
done <<'CASES'
flatbed area|sheets = 1||--source FlatBed -l 10 -t 20 -x 50 -y 60|paperSource=1 duplextype=0 papertype=26 areaSelected=1 customSizeX=21590 customSizeY=29700 offsetX=1000 offsetY=2000 width=5000 height=6000 colortype=3 resolutionX=100
centre duplex feeder|sheets = 1||--source 'Automatic Document Feeder(center aligned,Duplex)' -l 0 -t 0 -x 100 -y 150|paperSource=2 duplextype=1 customSizeX=21590 customSizeY=35560 offsetX=5795 width=10000 height=15000
left duplex feeder: size from the area|sheets = 1||--source 'Automatic Document Feeder(left aligned,Duplex)' -l 0 -t 0 -x 100 -y 150|paperSource=2 duplextype=1 customSizeX=10000 customSizeY=15000 offsetX=0
left margin shortens the area|sheets = 1;cap.margin.left = 300;cap.margin.unit = 1||--source FlatBed -l 0 -t 0 -x 100 -y 150|offsetX=0 width=9700 height=15000
card slot|cap.cardslot = 1||--source 'Card Slot' -l 0 -t 0 -x 86 -y 54|paperSource=3 areaSelected=0 customSizeX=8600 customSizeY=5400
size detection|sheets = 1||--source 'Automatic Document Feeder(left aligned)' --AutoDocumentSize=yes -l 0 -t 0 -x 100 -y 150|papertype=0 areaSelected=0 customSizeX=21590 customSizeY=29700
push scan takes duplex and centre alignment|sheets = 1;cap.category = 1;pushscan.set = 1;pushscan.duplex = 1||--source 'Automatic Document Feeder(left aligned)' -l 0 -t 0 -x 100 -y 150|paperSource=0 duplextype=1 offsetX=5795
document scanner enabled for push scan|sheets = 1|SKEYDSENABLE=1|--source 'Automatic Document Feeder(left aligned)' -l 0 -t 0 -x 100 -y 150|paperSource=0 duplextype=0
another program named|sheets = 1;cap.category = 1|SKEYAPP=/usr/bin/some-other-frontend|--source 'Automatic Document Feeder(left aligned)' -l 0 -t 0 -x 100 -y 150|paperSource=2
CASES
