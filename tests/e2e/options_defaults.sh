#!/bin/bash
# A device scans with the defaults: each text and resolution default that
# scanimage -A shows lies inside its own list, also where the device lacks the
# usual 100 dpi, and scanimage with no options at all scans a page.
source "$(dirname "$0")/options_lib.sh"

# The page each device gives with its defaults: A4 paper on the feeder (left
# aligned), the flatbed's whole glass.
while read -r p header; do
    use_profile "$p"
    frontend scanimage -A -d "$DEV" >"$T/$p.options" 2>"$T/err" || fail "$p: scanimage -A: $(cat "$T/err")"
    for opt in mode resolution source; do
        line=$(grep -E "^ +--$opt " "$T/$p.options") || fail "$p: no --$opt in scanimage -A"
        list=$(sed -E "s/^ +--$opt (.*) \[.*\]$/\1/; s/dpi$//" <<<"$line")
        default=$(sed -E 's/.* \[(.*)\]$/\1/' <<<"$line")
        tr '|' '\n' <<<"$list" | grep -qxF -- "$default" || fail "$p: --$opt default [$default] is not in $list"
    done
    frontend scanimage -d "$DEV" --format=pnm >"$T/$p.pnm" 2>"$T/err" || fail "$p: scanimage with defaults: $(cat "$T/err")"
    expect_eq "$p: page scanned with the defaults" "$header" "$(head -c 64 "$T/$p.pnm" | sed -n '1p;3p' | paste -sd ' ')"
    pass "$p scans with its defaults"
done <<'CASES'
duplex_feeder P6 848 1408
flatbed_only P6 1696 2336
gray_blank_nolevels P4 1280 2102
CASES
