# xsane under a virtual X server, driven with xdotool. xsane handles its window's
# events between calls into the backend, so it can cancel only if no call blocks
# for a page time: Cancel in the middle of a 14-sheet duplex batch stops it within
# 2 s, and a second scan takes the sheets the first left and ends, on the emptied
# feeder, without an error dialog. Its output, the simulated core's trace and a
# screenshot are left in the build directory (desktop-xsane.*).
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
. "$KAVRIN1_SOURCE_DIR/tests/e2e/desktop_lib.sh"
need Xvfb xdotool import xsane
cd "$T"
OUT=$B/desktop-xsane
start_xvfb
scratch_home
APP=
cleanup() {
    import -window root "$OUT.png" 2>/dev/null || true
    cp xsane.out "$OUT.log" 2>/dev/null || true
    cp "$KAVRIN1_SIMCORE_TRACE" "$OUT.core.log" 2>/dev/null || true
    if [ -n "$APP" ]; then
        # xsane may take its time to quit on a busy machine: a few seconds, then for good.
        local xs i
        xs=$(pgrep -P "$APP" || true)
        kill "$APP" 2>/dev/null || true
        for ((i = 0; i < 25; i++)); do kill -0 "$APP" 2>/dev/null || break; sleep 0.2; done
        for p in $xs "$APP"; do kill -KILL "$p" 2>/dev/null || true; done
    fi
    kill "$XVFB" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

# wait_until WHAT CONDITION...: polls for up to 30 s.
wait_until() {
    local what=$1 i
    shift
    for ((i = 0; i < 150; i++)); do
        "$@" && return 0
        kill -0 "$APP" 2>/dev/null || fail "xsane ended while waiting for $what"
        sleep 0.2
    done
    fail "no $what within 30 s (see $OUT.log, $OUT.png)"
}
# Error dialogs and warnings xsane shows (it logs nothing else of them).
error_windows() { xdotool search --onlyvisible --name '[Ee]rror|^Warning$' 2>/dev/null | wc -l; }
in_trace() { grep -c -- "$1" "$KAVRIN1_SIMCORE_TRACE" || true; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# Fourteen duplex sheets, a page every half second.
profile 'sheets = 14' 'delay.receiving = 500'
: >"$KAVRIN1_SIMCORE_TRACE"
NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory timeout 90 xsane --save "$DEV" >xsane.out 2>&1 &
APP=$!
# xsane warns when it runs as root, as it does in the test's namespace.
root_warning() { visible_window Warning; }
if [ "$(id -u)" = 0 ]; then
    wait_until "the warning about root" root_warning
    xdotool mousemove --window "$WIN" 165 132 click 1
fi
main_window() { visible_window "xsane [0-9.]* .*"; }
wait_until "xsane's main window" main_window
MAIN=$WIN
# The source, and a page count above the feeder's load (the batch ends on its own).
xdotool mousemove --window "$MAIN" 230 148 click 1
sleep 0.5
xdotool key Down Down Return
sleep 0.5
xdotool mousemove --window "$MAIN" 60 46 click 1 click 1 click 1
xdotool key ctrl+a
xdotool type 99
xdotool key Return
pages_read() { in_trace '^ReadImageData(page='; }
at_least() { [ "$(pages_read)" -ge "$1" ]; }

# 1. Cancel after a few pages: the batch stops within 2 s of the first click. xsane
# switches its Cancel button off while it saves a page, and a click in that moment
# does nothing (with any backend), so a click that has not reached the backend
# after a moment is repeated, as a user would.
xdotool mousemove --window "$MAIN" 352 420 click 1
wait_until "four pages of the batch" at_least 4
aborted() { [ "$(in_trace '^AbortScanning()')" -ge 1 ]; }
clicked=$(now)
clicks=0
while ! aborted && awk -v t="$(since "$clicked")" 'BEGIN { exit !(t < 2) }'; do
    xdotool mousemove --window "$MAIN" 352 454 click 1
    clicks=$((clicks + 1))
    sleep 0.3
done
took=$(since "$clicked")
aborted || fail "Cancel ($clicks clicks) did not stop the batch within 2 s"
stopped_job() { [ "$(in_trace '^# scan job 1 stopped after')" -ge 1 ]; }
wait_until "the end of the first job" stopped_job
first=$(pages_read)
left=$(sed -n 's/^# scan job 1 stopped after .* page(s); \([0-9]*\) sheet(s) left$/\1/p' "$KAVRIN1_SIMCORE_TRACE")
[ -n "$left" ] && [ "$left" -gt 0 ] || fail "no sheets left in the feeder after Cancel"
# The source menu is driven by keys, and on a loaded machine xsane has missed one and
# scanned one side only: the pages a sheet gives come from the job the core was given.
duplex=$(sed -n '0,/^StartScanning(/s/^StartScanning(.* duplextype=\([0-9]*\) .*/\1/p' "$KAVRIN1_SIMCORE_TRACE")
[ -n "$duplex" ] || fail "no duplex type in the core's record of the first job"
per_sheet=$((duplex != 0 ? 2 : 1))
[ "$per_sheet" = 2 ] || echo "NOTE: xsane's source menu missed a key; the batch ran on one side of each sheet"
pass "xsane: Cancel ($clicks click(s)) stopped the batch within $took s, $left of 14 sheets left"

# xsane tells the cancel in a dialog of its own ("Operation was canceled"): closed.
cancel_told() { visible_window Warning; }
wait_until "xsane's note of the cancel" cancel_told
xdotool mousemove --window "$WIN" 135 88 click 1
# 2. A second scan takes the rest and ends on the emptied feeder without an error.
saved() { find "$HOME" -maxdepth 1 -name 'out*.pnm' | wc -l; }
before=$(saved)
# One click on Scan, and another only when the first has not started a job within 5 s:
# on a loaded machine xsane may take seconds, and a second click while it scans would
# land on its Cancel.
started() { [ "$(in_trace '^StartScanning(')" -ge 2 ]; }
ready() {
    xdotool mousemove --window "$MAIN" 352 420 click 1
    local i
    for ((i = 0; i < 50; i++)); do
        started && return 0
        sleep 0.1
    done
    return 1
}
wait_until "a second scan" ready
rest() { [ "$(saved)" -ge $((before + per_sheet * left)) ]; }
wait_until "the pages of the second scan" rest
sleep 2  # an error dialog at the end of the batch, if there is one, shows by now
expect_eq "pages the core handed out in the second scan" $((per_sheet * left)) $(($(pages_read) - first))
expect_eq "pages saved by the second scan" $((per_sheet * left)) $(($(saved) - before))
xdotool search --onlyvisible --name '.' 2>/dev/null | while read -r w; do xdotool getwindowname "$w"; done >windows.txt
expect_eq "error dialogs (windows: $(grep . windows.txt | tr '\n' ',' ))" 0 "$(error_windows)"
pass "xsane: the second scan saved the $((per_sheet * left)) remaining pages and ended without an error"
