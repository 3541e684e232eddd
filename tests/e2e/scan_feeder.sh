# Feeder batches through scanimage --batch: one file per page side, each the right
# page of the pattern, the batch ending cleanly on the end-of-batch status.
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
settings MEMCHK=2
cd "$T"

run_batch() {  # SHEETS SOURCE MODE -> expected files
    local sheets=$1 source=$2 mode=$3 rc=0
    rm -f b*.pnm
    : >"$KAVRIN1_SIMCORE_TRACE"
    profile "sheets = $sheets"
    scan --source "$source" --mode "$mode" --resolution 100 -x 80 -y 120 --batch=b%d.pnm --format=pnm \
        2>err.txt || rc=$?
    expect_eq "exit status of the batch ($sheets sheets, $source)" 0 "$rc"
    check_clean err.txt
}

for sheets in 1 3; do
    run_batch $sheets "$ADF_DUPLEX" '24bit Color[Fast]'
    expect_eq "files from $sheets duplex sheets" "$((2 * sheets))" "$(ls b*.pnm | wc -l)"
    # The start after the last page ends the batch: scanimage counts no extra page
    # and notes the end as it does with SANE's test backend, with no read error.
    expect_eq "scanimage's count of $sheets duplex sheets" "Batch terminated, $((2 * sheets)) pages scanned" \
        "$(grep -o 'Batch terminated, .*' err.txt)"
    expect_eq "scanimage's notes" "scanimage: sane_start: Document feeder out of documents" \
        "$(grep '^scanimage: ' err.txt | grep -v 'rounded value' || true)"
    for ((k = 1; k <= 2 * sheets; k++)); do check_page b$k.pnm $k '24bit Color[Fast]' >/dev/null; done
    pass "$sheets duplex sheets give $((2 * sheets)) pages"
done

run_batch 2 "$ADF" 'Black & White'
expect_eq "files from 2 single-sided sheets" 2 "$(ls b*.pnm | wc -l)"
check_page b1.pnm 1 'Black & White' >/dev/null
check_page b2.pnm 2 'Black & White' >/dev/null
pass "single-sided feeder"
