# A duplex batch read back by OCR: scanimage scans three sheets at 300 dpi in true
# gray, tesseract reads every page, and the headers come in the order of the
# sheets' sides (front 1, back 1, front 2, ...), none missing, none twice, none
# upside down; then each page is compared byte for byte with the generator. A jam
# on sheet 2 keeps the two sides of sheet 1 and only those.
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
command -v tesseract >/dev/null || { echo "SKIP: tesseract is not installed (scripts/bootstrap installs it)"; exit 77; }
command -v convert >/dev/null || { echo "SKIP: imagemagick is not installed (scripts/bootstrap installs it)"; exit 77; }
cd "$T"
EXPECT=$B/tests/core_pattern_pnm
DPI=300

# The simulated scanner with its default content, the document pages.
doc_profile() { printf '%s\n' "$@" >"$T/doc.profile"; export KAVRIN1_SIMCORE_PROFILE=$T/doc.profile; }

# ocr FILE...: each page's text into FILE.txt, all pages at once.
ocr() {
    local f
    for f in "$@"; do
        OMP_THREAD_LIMIT=1 timeout 120 tesseract "$f" "${f%.*}" --psm 4 >/dev/null 2>&1 &
    done
    wait
    for f in "$@"; do [ -s "${f%.*}.txt" ] || fail "tesseract read nothing from $f"; done
}

# headers TEXT...: the page headers OCR found, one line per page ("none" where a
# page shows none, several joined by "+"); a run of dashes of any width reads "-".
headers() {
    local t h
    for t in "$@"; do
        h=$(sed -E 's/(—|–|-)+/-/g' "$t" | grep -oE 'SHEET [0-9]+ OF [0-9]+ - (FRONT|BACK)' | paste -sd+ -)
        echo "${h:-none}"
    done
}

# expected_headers SHEETS SIDES: the headers of a batch in scanning order.
expected_headers() {
    local s
    for ((s = 1; s <= $1; s++)); do
        echo "SHEET $s OF 3 - FRONT"
        [ "$2" = 2 ] && echo "SHEET $s OF 3 - BACK"
    done
    return 0
}

# check_batch WHAT SHEETS TEXT...: the OCR of a batch shows exactly the expected
# headers in order, and every page names the settings it was scanned with.
check_batch() {
    local what=$1 sheets=$2
    shift 2
    expect_eq "$what: page headers read by OCR" "$(expected_headers "$sheets" 2)" "$(headers "$@")"
    local t
    for t in "$@"; do
        grep -q 'TRUE GRAY - 300 DPI - DUPLEX FEEDER' "$t" || { cat "$t" >&2; fail "$what: $t names no settings"; }
    done
}

# check_bytes PAGE SHEET SIDE FILE: the file is exactly that side of that sheet.
check_bytes() {
    local w h
    read -r w h < <(sed -n 3p "$4")
    "$EXPECT" --document "$1" "$2" 3 "$3" 2 1 "$DPI" 3 "$w" "$h" >want.pnm
    cmp -s want.pnm "$4" || fail "$4 is not page $1 (sheet $2, $3) of the generator"
}

scan_batch() {
    rm -f d*.pnm d*.txt
    local rc=0
    scan --source "$ADF_DUPLEX" --mode 'True Gray' --resolution "$DPI" -l 0 -t 0 -x 210 -y 297 \
        --format=pnm --batch=d%d.pnm 2>err.txt || rc=$?
    echo "$rc"
}

# Three sheets, both sides.
doc_profile 'sheets = 3'
rc=$(scan_batch)
expect_eq "exit status of the batch" 0 "$rc"
pages=(d1.pnm d2.pnm d3.pnm d4.pnm d5.pnm d6.pnm)
for f in "${pages[@]}"; do [ -f "$f" ] || fail "$f missing: $(cat err.txt)"; done
[ ! -f d7.pnm ] || fail "a seventh page from three sheets"
ocr "${pages[@]}"
texts=(d1.txt d2.txt d3.txt d4.txt d5.txt d6.txt)
check_batch "three duplex sheets" 3 "${texts[@]}"
pass "OCR reads front 1, back 1, front 2, back 2, front 3, back 3"

# The check itself tells a wrong batch from the right one: two pages swapped, one
# missing, one twice, one turned upside down.
convert d3.pnm -rotate 180 flipped3.pnm
ocr flipped3.pnm
for bad in "swapped:d2.txt d1.txt d3.txt d4.txt d5.txt d6.txt" \
    "missing:d1.txt d2.txt d4.txt d5.txt d6.txt" \
    "doubled:d1.txt d2.txt d2.txt d3.txt d4.txt d5.txt d6.txt" \
    "flipped:d1.txt d2.txt flipped3.txt d4.txt d5.txt d6.txt"; do
    # shellcheck disable=SC2086
    if (check_batch "${bad%%:*}" 3 ${bad#*:}) 2>/dev/null; then fail "a ${bad%%:*} page passes the OCR check"; fi
done
pass "the OCR check rejects a swapped, missing, doubled and flipped page"

n=0
for s in 1 2 3; do
    for side in front back; do
        n=$((n + 1))
        check_bytes "$n" "$s" "$side" "d$n.pnm"
    done
done
check_clean err.txt
pass "every page is byte for byte the generator's"

# A jam on sheet 2 (its front is page 3): the sides of sheet 1, nothing after.
: >"$KAVRIN1_SIMCORE_TRACE"
doc_profile 'sheets = 3' 'page.3.result = 0x01000091'
rc=$(scan_batch)
[ "$rc" != 0 ] || fail "a jammed batch ends with exit status 0"
grep -qF 'Document feeder jammed' err.txt || { cat err.txt >&2; fail "no jam reported"; }
expect_eq "pages before the jam" "d1.pnm d2.pnm" "$(echo d*.pnm)"
ocr d1.pnm d2.pnm
expect_eq "jam on sheet 2: headers read by OCR" "$(expected_headers 1 2)" "$(headers d1.txt d2.txt)"
check_bytes 1 1 front d1.pnm
check_bytes 2 1 back d2.pnm
check_clean err.txt
pass "a jam on sheet 2 keeps front 1 and back 1 only"
