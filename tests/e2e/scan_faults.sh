# Feeder faults through scanimage --batch: the pages before the fault are kept and
# scanimage reports the fault in SANE's words.
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
settings MEMCHK=2
cd "$T"

# name | profile lines | pages kept | text
while IFS='|' read -r name lines kept text; do
    rm -f b*.pnm
    : >"$KAVRIN1_SIMCORE_TRACE"
    # shellcheck disable=SC2086
    profile $lines
    rc=0
    scan --source "$ADF_DUPLEX" --mode 'True Gray' --resolution 100 -x 60 -y 80 --batch=b%d.pnm --format=pnm \
        2>err.txt || rc=$?
    grep -qF "$text" err.txt || { cat err.txt >&2; fail "$name: no \"$text\""; }
    expect_eq "$name: pages kept" "$kept" "$(ls b*.pnm 2>/dev/null | wc -l)"
    for ((k = 1; k <= kept; k++)); do check_page b$k.pnm $k 'True Gray' >/dev/null; done
    check_clean err.txt
    pass "$name (exit $rc)"
done <<'CASES'
jam on page 3|sheets=3 page.3.result=0x01000091|2|Document feeder jammed
jam on page 1|sheets=3 page.1.result=0x01000091|0|Document feeder jammed
cover open on page 2|sheets=3 page.2.result=0x010000A0|1|Scanner cover is open
empty feeder|sheets=0|0|Document feeder out of documents
CASES
