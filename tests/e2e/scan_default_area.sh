# The default scan area from the centre-aligned feeders of a 215.9 mm wide device:
# br-x reaches 216 whole millimetres, wider than the paper, and the page still
# scans, at every resolution and in a batch, starting at the paper's left edge.
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
cd "$T"
CENTRE='Automatic Document Feeder(center aligned)'
CENTRE_DUPLEX='Automatic Document Feeder(center aligned,Duplex)'

# check_record: the area the core was asked for starts at 0 and fits the feeder.
check_record() {
    local line
    line=$(grep '^StartScanning' "$KAVRIN1_SIMCORE_TRACE") || fail "$1: no StartScanning in the trace"
    for field in 'offsetX=0' 'width=21590' 'customSizeX=21590' '-> 0x00000000'; do
        grep -qF -- "$field" <<<"$line" || fail "$1: expected $field in: $line"
    done
}

for source in "$CENTRE" "$CENTRE_DUPLEX"; do
    profile 'sheets = 1' 'refill = 1'
    for dpi in 100 150 200 300 400 600; do
        : >"$KAVRIN1_SIMCORE_TRACE"
        rm -f p*.pnm
        scan --source "$source" --mode 'Black & White' --resolution $dpi --batch=p%d.pnm --format=pnm \
            2>err.txt || { cat err.txt >&2; fail "$source at $dpi dpi"; }
        check_record "$source at $dpi dpi"
        check_clean err.txt
        case $source in *Duplex*) want=2 ;; *) want=1 ;; esac
        expect_eq "pages from $source at $dpi dpi" "$want" "$(ls p*.pnm | wc -l)"
        for ((k = 1; k <= want; k++)); do check_page p$k.pnm $k 'Black & White' >/dev/null; done
    done
    pass "default area from $source at every resolution"

    # A colour page, checked byte by byte, as a single scan without --batch.
    : >"$KAVRIN1_SIMCORE_TRACE"
    scan --source "$source" --mode '24bit Color[Fast]' --resolution 100 --format=pnm -o page.pnm 2>err.txt ||
        { cat err.txt >&2; fail "$source in colour"; }
    check_record "$source in colour"
    size=$(check_page page.pnm 1 '24bit Color[Fast]')
    expect_eq "size of the colour page from $source" '848 1408' "$size"
    pass "default area from $source in colour"
done
