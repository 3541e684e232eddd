#!/bin/bash
# scanimage -A and a Python frontend list the option table of three devices:
# names, descriptions, units, constraints, defaults, active and inactive options.
source "$(dirname "$0")/options_lib.sh"

for p in duplex_feeder flatbed_only gray_blank_nolevels; do
    use_profile "$p"
    frontend scanimage -A -d "$DEV" >"$T/$p.options" 2>"$T/$p.err" || fail "$p: scanimage -A: $(cat "$T/$p.err")"
    expect_eq "$p: scanimage -A" "$(cat "$FIX/$p.options")" "$(cat "$T/$p.options")"
    descriptors >"$T/$p.descriptors" 2>"$T/$p.err" || fail "$p: python3-sane: $(cat "$T/$p.err")"
    expect_eq "$p: descriptors" "$(cat "$FIX/$p.descriptors")" "$(cat "$T/$p.descriptors")"
    pass "$p option table"
done
