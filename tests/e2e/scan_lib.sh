# Shared set-up of the scanning end-to-end tests: one registered network scanner
# (an SCN-100, duplex feeder and flatbed) behind the simulated core.
. "$KAVRIN1_SOURCE_DIR/tests/e2e/lib.sh"

install_models
registry 'DEVICE=Office , "SCN-100" , 0x3b19:0x0100 , IP-ADDRESS=127.0.0.1 '
DEV='kavrin1:net1;dev0'
TOOLS=$B/tests
export KAVRIN1_SIMCORE_TRACE=$T/trace
FLATBED='FlatBed'
ADF='Automatic Document Feeder(left aligned)'
ADF_DUPLEX='Automatic Document Feeder(left aligned,Duplex)'
# Every frontend run is bounded, so a hang fails the test instead of stalling it.
FRONTEND_TIMEOUT=120

# profile LINE...: the simulated core's device profile for the following runs,
# delivering the pattern that check_page compares with.
profile() {
    { base_profile; printf '%s\n' "$@" 'content = pattern'; } >"$T/profile"
    export KAVRIN1_SIMCORE_PROFILE=$T/profile
}

scan() { frontend timeout "$FRONTEND_TIMEOUT" scanimage -d "$DEV" "$@"; }

# colortype MODE: the core's colour type for a mode label.
colortype() {
    case $1 in
    '24bit Color[Fast]' | '24bit Color') echo 5 ;;
    'True Gray') echo 3 ;;
    'Black & White') echo 1 ;;
    'Gray[Error Diffusion]') echo 2 ;;
    *) fail "unknown mode $1" ;;
    esac
}

# check_page FILE PAGE MODE: the file holds exactly page PAGE of the pattern; prints "W H".
check_page() { "$TOOLS/scan_check_pnm" "$1" "$2" "$(colortype "$3")" || fail "$1 is not page $2 in $3"; }

# Every page the core handed out was freed again, and the tracker found no leak.
check_clean() {
    local log=$1
    grep -q "^UnInitialize" "$KAVRIN1_SIMCORE_TRACE" || { grep -v "rounded value" "$log" >&2; fail "the core was not shut down"; }
    if grep -q 'never freed' "$KAVRIN1_SIMCORE_TRACE"; then
        grep 'never freed' "$KAVRIN1_SIMCORE_TRACE" >&2
        fail "pages left in the core"
    fi
    if grep -qi 'memory leak' "$log"; then
        grep -i 'memory leak' "$log" >&2
        fail "the allocation tracker reports a leak"
    fi
    # Every page the core handed out, with or without pixel data, went back to it.
    local n
    for n in $(sed -n 's/^ReadImageData(page=\([0-9]*\) .*/\1/p' "$KAVRIN1_SIMCORE_TRACE" | sort -un); do
        grep -q "^FreeImageData(page=$n)" "$KAVRIN1_SIMCORE_TRACE" || fail "page $n was not freed"
    done
}
