# One flatbed page in every colour mode through scanimage: the frame announced
# during the scan, the image file's geometry and every byte of the pattern agree;
# the PNG writer gets a valid image of the same pixels.
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
settings MEMCHK=2
cd "$T"

for mode in '24bit Color[Fast]' 'True Gray' 'Black & White' 'Gray[Error Diffusion]'; do
    for res in 100 300; do
        : >"$KAVRIN1_SIMCORE_TRACE"
        scan -v --source "$FLATBED" --mode "$mode" --resolution $res -x 100 -y 150 \
            --format=pnm -o page.pnm 2>err.txt || { cat err.txt >&2; fail "scan in $mode at $res"; }
        # "scanning image of size WxH pixels" comes from sane_get_parameters after sane_start.
        announced=$(sed -n 's/.*scanning image of size \([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p' err.txt)
        [ -n "$announced" ] || { cat err.txt >&2; fail "no frame announced in $mode"; }
        got=$(check_page page.pnm 1 "$mode")
        expect_eq "geometry in $mode at $res" "$announced" "$got"
        check_clean err.txt
        pass "$mode at $res dpi: $got"
    done
done

scan --source "$FLATBED" --mode '24bit Color[Fast]' --resolution 100 --format=png -o page.png 2>/dev/null ||
    fail "png scan"
scan --source "$FLATBED" --mode '24bit Color[Fast]' --resolution 100 --format=pnm -o page.pnm 2>/dev/null
if command -v pngtopnm >/dev/null; then
    pngtopnm page.png >from-png.pnm || fail "not a valid PNG"
    check_page from-png.pnm 1 '24bit Color[Fast]' >/dev/null
    pass "PNG holds the same pixels"
else
    expect_eq "PNG signature" "89504e470d0a1a0a" "$(head -c 8 page.png | od -An -tx1 | tr -d ' \n')"
    pass "PNG signature"
fi
