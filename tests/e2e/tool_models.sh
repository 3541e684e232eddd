#!/bin/bash
# The model listing of -D3 and the lookup of -a: the tool's own reading rules,
# and the same listing whether the model files are stored plain or scrambled.
source "$(dirname "$0")/tool_lib.sh"

SCRAMBLE=$B/netconfig/kavrin1-scramble
UNSCRAMBLE=$B/tests/tool_unscramble
stubs=$T/stubs
mkdir -p "$stubs"
for cmd in cat ls sane-find-scanner scanimage ping; do stub "$stubs/$cmd" ":"; done

# The model lines of -D3: between the sixth and the seventh separator.
listing() {
    PATH=$stubs:$PATH "$TOOL" -D3 | awk '/^-----------------------------$/ { n++; next } n == 6'
}
# models_from DIR [KVSANE]: the tool's model directory holds copies of DIR's files.
models_from() {
    rm -rf "$BIN/models" "$BIN/Kvsane.ini"
    mkdir -p "$BIN/models"
    cp -r "$1"/. "$BIN/models/"
    if [ -n "${2:-}" ]; then cp "$2" "$BIN/Kvsane.ini"; fi
}

listing >"$T/none.txt"
[ -s "$T/none.txt" ] && fail "no model files: the listing is not empty"

"$SCRAMBLE" -a "$FX/kvsane_plain.ini" "$T/kvsane_scrambled.ini"
grep -q Extra "$T/kvsane_scrambled.ini" && fail "the scrambled file is still readable"
models_from "$FX/models" "$T/kvsane_scrambled.ini"
listing >"$T/listing.txt"
expect_file "model listing" "$FX/models_listing.txt" "$T/listing.txt"
models_from "$FX/models" "$FX/kvsane_plain.ini"
listing >"$T/listing.txt"
expect_file "model listing, plain additional file" "$FX/models_listing.txt" "$T/listing.txt"
pass "model listing"

# -a finds a model written with blanks either way, and the first of two with one name.
"$TOOL" -a name=P1 "model=SCN 500 Plus" ip=10.0.0.1
"$TOOL" -a name=P2 model=SCN500Plus ip=10.0.0.2
"$TOOL" -a name=S1 model=SCN-100 ip=10.0.0.3
"$TOOL" -a name=E1 model=Extra ip=10.0.0.4
"$TOOL" -a name=N1 model=NoSuch ip=10.0.0.5
expect_eq "identifiers from the model list" "$(printf '%s\n' \
    'DEVICE=N1 , "NoSuch" , Unknown , IP-ADDRESS=10.0.0.5 ' \
    'DEVICE=E1 , "Extra" , 0x3b19:0x800 , IP-ADDRESS=10.0.0.4 ' \
    'DEVICE=S1 , "SCN-100" , 0x3b19:0x100 , IP-ADDRESS=10.0.0.3 ' \
    'DEVICE=P2 , "SCN500Plus" , 0x3b19:0x500 , IP-ADDRESS=10.0.0.2 ' \
    'DEVICE=P1 , "SCN500Plus" , 0x3b19:0x500 , IP-ADDRESS=10.0.0.1 ')" "$(cat "$REG")"
pass "model lookup"

# The sample model files as shipped (scrambled and plain lines mixed), wholly
# plain, and wholly scrambled, list alike.
mkdir -p "$T/shipped" "$T/plain" "$T/scrambled"
for f in "$S"/packaging/models/*.ini; do
    n=$(basename "$f")
    cp "$f" "$T/shipped/$n"
    "$UNSCRAMBLE" <"$f" >"$T/plain/$n"
    "$SCRAMBLE" -a "$T/plain/$n" "$T/scrambled/$n"
done
grep -q '^?#' "$T"/plain/*.ini && fail "the plain copies still hold scrambled lines"
grep -q SCN- "$T"/scrambled/*.ini && fail "the scrambled copies still hold plain model lines"
for form in shipped plain scrambled; do
    models_from "$T/$form"
    listing >"$T/$form.txt"
done
expect_file "plain and shipped model files list alike" "$T/shipped.txt" "$T/plain.txt"
expect_file "scrambled and shipped model files list alike" "$T/shipped.txt" "$T/scrambled.txt"
for m in SCN-100 SCN-200 SCN-1000W SCN-50F; do
    grep -q "^MODEL:\"$m\",ID:0x3b19:0x" "$T/shipped.txt" || fail "sample model $m not listed"
done
pass "sample models list alike plain and scrambled"
