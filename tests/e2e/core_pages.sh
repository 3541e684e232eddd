#!/bin/bash
# The simulated core's pages through the whole path: scanimage writes exactly the
# generated pattern, at the geometry the backend announced for the settings.
source "$(dirname "$0")/lib.sh"

install_models
registry 'DEVICE=office , "SCN-1000W" , Unknown , IP-ADDRESS=192.168.1.20 '
DEV='kavrin1:net1;dev0'
EXPECT=$B/tests/core_pattern_pnm
[ -x "$EXPECT" ] || fail "core_pattern_pnm not built"

# What the backend announces before the scan, through python-sane.
announced() {
    frontend /usr/bin/python3 - "$@" <<'PY'
import sys, sane
mode, dpi, l, t, x, y = sys.argv[1:]
labels = {"24bit": "24bit Color[Fast]", "true": "True Gray", "black": "Black & White",
          "gray[": "Gray[Error Diffusion]"}
sane.init()
d = sane.open("kavrin1:net1;dev0")
d.source = "FlatBed"
d.mode = labels[mode]
d.resolution = int(dpi)
d.tl_x, d.tl_y = float(l), float(t)
d.br_x, d.br_y = float(l) + float(x), float(t) + float(y)
p = d.get_parameters()
print(p[2][0], p[2][1])
d.close()
sane.exit()
PY
}

# MODE COLORTYPE DPI L T X Y WIDTH HEIGHT: one flatbed page.
while read -r mode ct dpi l t x y w h; do
    expect_eq "announced geometry, $mode at $dpi dpi" "$w $h" "$(announced "$mode" "$dpi" "$l" "$t" "$x" "$y")"
    frontend scanimage -d "$DEV" --source FlatBed --mode "$mode" --resolution "$dpi" \
        -l "$l" -t "$t" -x "$x" -y "$y" --format=pnm >"$T/got.pnm" 2>"$T/err" ||
        fail "scanimage $mode $dpi: $(cat "$T/err")"
    "$EXPECT" 1 "$ct" "$w" "$h" >"$T/want.pnm"
    cmp -s "$T/want.pnm" "$T/got.pnm" ||
        fail "$mode at $dpi dpi: $(head -c 20 "$T/got.pnm" | head -2 | tr '\n' ' ') instead of ${w}x${h} pattern"
done <<'CASES'
24bit 5 150 0 0 210 297 1248 1760
true 3 100 10 20 50 60 208 240
black 1 300 0 0 210 297 2480 3507
gray[ 2 200 5 5 100 100 800 787
CASES
pass "flatbed pages are the pattern at the announced geometry"

# A duplex feeder batch: every side is its own page, numbered in the pattern.
frontend scanimage -d "$DEV" --source 'Automatic Document Feeder(left aligned,Duplex)' --mode 24bit \
    --resolution 100 -l 0 -t 0 -x 210 -y 297 --format=pnm --batch="$T/p%d.pnm" >/dev/null 2>"$T/err" || true
for n in 1 2 3 4 5 6; do
    [ -f "$T/p$n.pnm" ] || fail "page $n missing: $(cat "$T/err")"
    "$EXPECT" "$n" 5 832 1168 >"$T/want.pnm"
    cmp -s "$T/want.pnm" "$T/p$n.pnm" || fail "feeder page $n differs from the pattern"
done
[ ! -f "$T/p7.pnm" ] || fail "a seventh page from three sheets"
pass "duplex feeder batch: six pages, each with its number"
