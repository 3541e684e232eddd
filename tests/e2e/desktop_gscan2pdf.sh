# gscan2pdf under a virtual X server: with Auto Deskew and Skip Blank Page on, the
# switch of the source to FlatBed ends without its reload recursion error (the two
# options turn inactive); and after a jam, for which gscan2pdf calls no sane_cancel,
# a second scan sets up a new job and brings a page. Its logs and screenshots are
# left in the build directory (desktop-gscan2pdf-*).
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
. "$KAVRIN1_SOURCE_DIR/tests/e2e/desktop_lib.sh"
need Xvfb xdotool import gscan2pdf dbus-run-session
cd "$T"
OUT=$B/desktop-gscan2pdf
start_xvfb
scratch_home
APP=
cleanup() {
    [ -z "$APP" ] || stop_gscan2pdf failed
    kill "$XVFB" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

# start_gscan2pdf NAME OPTIONS: gscan2pdf with the scan dialog set up at start and
# OPTIONS (JSON list of {option: value}) applied to it in order; its log in $LOG.
start_gscan2pdf() {
    LOG=$T/$1.log NAME=$1
    printf '{"auto-open-scan-dialog":1,"adf-defaults-scan-all-pages":1,"OCR on scan":0,"device":"%s","default-scan-options":{"backend":%s}}\n' "$DEV" "$2" \
        >"$XDG_CONFIG_HOME/gscan2pdfrc"
    # A session directory of its own: a stopped run leaves one, which the next
    # would offer to restore.
    mkdir -p "$T/$1.tmp"
    TMPDIR=$T/$1.tmp NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory timeout 60 dbus-run-session -- \
        gscan2pdf --device "$DEV" --log="$LOG" >"$T/$1.out" 2>&1 &
    APP=$!
}
stop_gscan2pdf() {
    import -window root "$OUT-$1.png" 2>/dev/null || true
    kill "$APP" 2>/dev/null || true
    wait "$APP" 2>/dev/null || true
    APP=
    cp "$LOG" "$OUT-$1.log" 2>/dev/null || true
}
# in_log TEXT: how often gscan2pdf's log holds TEXT (fixed text).
in_log() { { grep -F -- "$1" "$LOG" 2>/dev/null || true; } | wc -l; }
# wait_until WHAT CONDITION...: polls for up to 40 s; the start-up note about
# missing optional packages is closed whenever it shows.
wait_until() {
    local what=$1 i
    shift
    for ((i = 0; i < 200; i++)); do
        "$@" && return 0
        kill -0 "$APP" 2>/dev/null || { tail -20 "$T/$NAME.out" >&2; fail "gscan2pdf ended while waiting for $what"; }
        if visible_window Messages; then click_at_corner 45 20; fi
        sleep 0.2
    done
    fail "no $what within 40 s (log: $OUT-*.log)"
}

# 1. The FlatBed switch with both switches on.
profile 'sheets = 3'
start_gscan2pdf flatbed '[{"resolution":200},{"AutoDeskew":1},{"SkipBlankPage":1},{"source":"FlatBed"}]'
done_or_looping() {
    [ "$(in_log "Ignoring inactive option 'SkipBlankPage'")" -gt 0 ] || [ "$(in_log 'reload-recursion-limit')" -gt 0 ]
}
wait_until "options applied" done_or_looping
sleep 1  # a loop, if there is one, shows at once
stop_gscan2pdf flatbed
expect_eq "reload recursion errors" 0 "$(in_log 'reload-recursion-limit')"
expect_eq "deskew and blank removal set on the feeder" 2 \
    "$(grep -cE 'sane_set_option (9|10) \((AutoDeskew|SkipBlankPage)\) to 1 returned status 0' "$LOG" || true)"
[ "$(in_log 'sane_set_option 4 (source) to FlatBed returned status 0')" -gt 0 ] || fail "FlatBed was not set"
for opt in AutoDeskew SkipBlankPage; do
    [ "$(in_log "Ignoring inactive option '$opt'")" -gt 0 ] || fail "$opt not inactive on FlatBed"
done
pass "gscan2pdf switches to FlatBed with Auto Deskew and Skip Blank Page on"

# 2. A jam on the second sheet, then a second scan without a cancel between them.
# Both sides of sheet 1, then a jam on sheet 2; sheet 3 stays for the second scan.
profile 'sheets = 3' 'page.3.result = 0x01000091'
rm -f "$KAVRIN1_SIMCORE_TRACE"
start_gscan2pdf jam "[{\"resolution\":200},{\"source\":\"$ADF_DUPLEX\"}]"
resolution_set() { [ "$(in_log 'sane_set_option 3 (resolution) to 200 returned status 0')" -gt 0 ]; }
wait_until "options applied" resolution_set
# The scan dialog: the toolbar's scan button opens it, its Scan button scans.
open_dialog() {
    if ! visible_window 'Scan Document'; then
        visible_window 'gscan2pdf v.*' && xdotool mousemove 110 50 click 1
        return 1
    fi
}
# Pages received whole (a read that ends the batch is logged as one with status 7).
scanned() { [ "$(in_log '(scanner status = 5)')" -ge "$1" ]; }
JAM='INFO - gscan2pdf: sane_start: Document feeder jammed'
jammed() { [ "$(in_log "$JAM")" -ge 1 ]; }
wait_until "scan dialog" open_dialog
click_at_corner 132 18
wait_until "the jam" jammed
expect_eq "pages before the jam" 2 "$(in_log '(scanner status = 5)')"
# The user clears the jam and scans again; gscan2pdf calls no sane_cancel between.
# (Its Scan button may not take a click at once after the dialog reopens.)
rescan() {
    scanned 3 && return 0
    if open_dialog; then
        click_at_corner 132 18
        sleep 1
    fi
    return 1
}
wait_until "a second scan" rescan
wait_until "pages of the second scan" scanned 4
stop_gscan2pdf jam
expect_eq "jobs the core saw" 2 "$(grep -c '^StartScanning' "$KAVRIN1_SIMCORE_TRACE" || true)"
expect_eq "jams" 1 "$(in_log "$JAM")"
expect_eq "pages received whole" 4 "$(in_log '(scanner status = 5)')"
pass "gscan2pdf scans again after a jam"
