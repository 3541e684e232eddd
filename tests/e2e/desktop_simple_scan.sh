# The GNOME document scanner (simple-scan) under a virtual X server, driven with
# xdotool: it finds the simulated scanner through the dll meta-backend, scans one
# page, then every sheet of the feeder; its debug output shows the device and the
# pages received, and a screenshot of the window with the scanned document is left
# in the build directory (desktop-simple-scan.png, its debug output beside it).
# Then, in a second run on a slow feeder, Stop in the middle of a batch gives
# control back at once and the next scan takes the sheets the first one left.
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
. "$KAVRIN1_SOURCE_DIR/tests/e2e/desktop_lib.sh"
need Xvfb xdotool import simple-scan dbus-run-session
cd "$T"
SHOT=${KAVRIN1_SCREENSHOT:-$B/desktop-simple-scan.png}
# Every wait below is bounded; so is the whole run.
LIMIT=120

# The document pages, two sheets in the duplex feeder, refilled for every job.
printf '%s\n' 'sheets = 2' 'refill = 1' >doc.profile
export KAVRIN1_SIMCORE_PROFILE=$T/doc.profile

start_xvfb
cleanup() {
    [ -z "${APP:-}" ] || kill "$APP" 2>/dev/null || true
    cp first.log "${SHOT%.png}.log" 2>/dev/null || cp app.log "${SHOT%.png}.log" 2>/dev/null || true
    kill "$XVFB" 2>/dev/null || true
    wait 2>/dev/null || true
}
trap cleanup EXIT

# A scratch home and runtime directory for each run, and a private D-Bus session:
# nothing of the real user's ~/.config, ~/.cache or session bus is touched, and no
# run finds the state (the device chosen) of the one before.
start_app() {  # NAME
    export HOME=$T/$1 XDG_RUNTIME_DIR=$T/$1-run
    export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME/simple-scan/autosaves" "$XDG_DATA_HOME"
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory timeout "$LIMIT" dbus-run-session -- simple-scan -d >app.log 2>&1 &
    APP=$!
}
start_app home

# wait_for WHAT CONDITION...: polls the condition every 0.2 s for up to 60 s.
wait_for() {
    local what=$1 i
    shift
    for ((i = 0; i < 300; i++)); do
        "$@" && return 0
        kill -0 "$APP" 2>/dev/null || { tail -20 app.log >&2; fail "simple-scan ended while waiting for $what"; }
        sleep 0.2
    done
    tail -20 app.log >&2
    fail "no $what within 60 s"
}
count() { grep -c "$1" app.log || true; }
window() { WIN=$(xdotool search --name "Document Scanner" 2>/dev/null | head -1) && [ -n "$WIN" ]; }
found() { grep -q 'Device: name="kavrin1:net1;dev0"' app.log; }

wait_for "window" window
xdotool windowsize "$WIN" 1000 800 windowmove "$WIN" 0 0
wait_for "device in the debug output" found
pass "simple-scan finds kavrin1:net1;dev0 through dll"

# jobs_done N: N scans are over (simple-scan cancels at the end of each).
jobs_done() { [ "$(count 'sane_cancel ()')" -ge "$1" ]; }
# Pages received whole: every one ends with a read answering EOF.
received() { count 'sane_read (.*) -> (SANE_STATUS_EOF, 0)'; }

# request N ACTION...: does the action until simple-scan has asked for its Nth scan
# (the button stays insensitive for a moment after the device list arrives).
request() {
    local n=$1 try i
    shift
    for ((try = 0; try < 5; try++)); do
        "$@"
        for ((i = 0; i < 25; i++)); do
            [ "$(count 'Requesting scan')" -ge "$n" ] && return 0
            sleep 0.2
        done
    done
    tail -20 app.log >&2
    fail "simple-scan never started scan $n"
}
click_scan() { timeout 10 xdotool mousemove --window "$WIN" 60 26 click 1 mousemove 1270 890; }
# No window manager: give the window the keyboard focus, then type into it.
key_feeder() { timeout 10 xdotool windowfocus --sync "$WIN" key ctrl+f; }

# One page: the Scan button of the header bar.
request 1 click_scan
wait_for "end of the first scan" jobs_done 1
grep -q 'source="FlatBed") -> (SANE_STATUS_GOOD' app.log || fail "the single page did not come from the flatbed"
expect_eq "pages received from one scan" 1 "$(received)"
pass "one page scanned from the flatbed"

# Every page of the feeder: All Pages From Feeder (Ctrl+F).
request 2 key_feeder
wait_for "end of the feeder batch" jobs_done 2
grep -q 'source="Automatic Document Feeder(left aligned,Duplex)") -> (SANE_STATUS_GOOD' app.log ||
    fail "the batch did not come from the duplex feeder"
# Two sheets, both sides; then the empty feeder ends the batch, told by the start
# after the last page as the SANE standard has it.
expect_eq "pages received in all" 5 "$(received)"
batch_ended() { grep -qE 'sane_start \(.*\) -> \(?SANE_STATUS_NO_DOCS' app.log; }
batch_ended || fail "the batch did not end on the empty feeder"
expect_eq "reads that ended the batch" 0 "$(grep -c 'sane_read (.*) -> (SANE_STATUS_NO_DOCS' app.log || true)"
pass "feeder batch: both sides of two sheets"

# The window draws the pages well after they came in: wait until the last of the
# five is in its book and the window has settled (its log quiet for 2 s).
wait_for "five pages in the window" grep -q 'Autosaving page page-4' app.log
quiet() {
    local before
    before=$(stat -c %s app.log)
    sleep 2
    [ "$(stat -c %s app.log)" = "$before" ]
}
wait_for "the window to settle" quiet
import -window "$WIN" "$SHOT"
[ -s "$SHOT" ] || fail "no screenshot"
pass "screenshot in $SHOT"

# Stop in the middle of a feeder batch. A new run of simple-scan, whose core brings
# a page every half second from six duplex sheets, not refilled.
kill "$APP" 2>/dev/null || true
wait "$APP" 2>/dev/null || true
for ((i = 0; i < 100; i++)); do
    xdotool search --name "Document Scanner" >/dev/null 2>&1 || break
    sleep 0.1
done
mv app.log first.log
printf '%s\n' 'sheets = 6' 'delay.receiving = 500' >doc.profile
: >"$KAVRIN1_SIMCORE_TRACE"
start_app stop-home
wait_for "window" window
xdotool windowsize "$WIN" 1000 800 windowmove "$WIN" 0 0
wait_for "device in the debug output" found
request 1 key_feeder
two_pages() { [ "$(received)" -ge 2 ]; }
wait_for "two pages of the batch" two_pages
key_stop() { timeout 10 xdotool windowfocus --sync "$WIN" key Escape; }
stopped_at=$(date +%s.%N)
key_stop
# Control is back when the scan thread has closed the device and opened it again for
# the next scan, asked for right after Stop.
request 2 key_feeder
reopened() { [ "$(count 'sane_open (')" -ge 2 ]; }
wait_for "the device opened again after Stop" reopened
back=$(awk -v a="$stopped_at" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
# A behaviour bound with a margin: simple-scan itself ends the page it is reading
# first (at most half a second here) before it closes the device.
awk -v t="$back" 'BEGIN { exit !(t < 3) }' || fail "Stop took $back s to give control back"
grep -q '^AbortScanning()' "$KAVRIN1_SIMCORE_TRACE" || fail "Stop did not stop the core"
first_pages=$(received)
pass "Stop in a feeder batch: control back after $back s, $first_pages page(s) kept"

# The second scan takes the sheets the first left in the feeder, both sides, and
# ends on the empty feeder.
left=$(sed -n 's/^# scan job 1 stopped after .* page(s); \([0-9]*\) sheet(s) left$/\1/p' "$KAVRIN1_SIMCORE_TRACE")
[ -n "$left" ] && [ "$left" -gt 0 ] || fail "no sheets left in the feeder after Stop"
wait_for "end of the second batch" batch_ended
expect_eq "pages of the second batch" $((2 * left)) $(($(received) - first_pages))
pass "the scan after Stop: both sides of the $left sheet(s) left in the feeder"
