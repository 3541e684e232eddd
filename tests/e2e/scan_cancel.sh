# Cancelling a feeder batch: SIGINT to scanimage while it waits for a page, between
# pages and in the middle of a page, and sane_cancel from a client of its own and
# from another thread of python3-sane. A cancel asks the core to stop, once: the
# frontend gets control back within a few seconds whatever the core was doing
# (feeding a long batch, waiting for a document, stuck on a page), the sheets not
# yet scanned stay in the feeder for the next batch, every page the core handed out
# is freed and the tracker at level 2 finds no leak.
. "$KAVRIN1_SOURCE_DIR/tests/e2e/scan_lib.sh"
settings MEMCHK=2
cd "$T"
# A failed check must not leave a scanimage of ours running behind the test.
JOB=
trap 'if [ -n "$JOB" ]; then kill -KILL -- -"$JOB" 2>/dev/null || true; fi' EXIT

wait_for() {  # CONDITION-COMMAND...: polls for at most 30 s
    local i
    for ((i = 0; i < 300; i++)); do
        if "$@"; then return 0; fi
        sleep 0.1
    done
    fail "timed out waiting for: $*"
}
# The scanimage process of a background job (the job itself or its child).
scanimage_pid() {
    local p=$1 i
    for ((i = 0; i < 3; i++)); do
        [ "$(cat /proc/$p/comm 2>/dev/null)" = scanimage ] && { echo "$p"; return; }
        p=$(pgrep -P "$p" | head -1)
        [ -n "$p" ] || break
    done
    fail "no scanimage process under job $1"
}
in_trace() { grep -q "$1" "$KAVRIN1_SIMCORE_TRACE" 2>/dev/null; }
# Pages the core handed out in its first job since the trace was emptied.
pages_read() { awk '/^StartScanning/ && ++jobs > 1 { exit } /^ReadImageData\(page=/ { n++ } END { print n + 0 }' "$KAVRIN1_SIMCORE_TRACE"; }

# The core was asked to stop exactly once, and it handed out fewer than N pages.
stopped_early() {  # WHAT N
    expect_eq "$1: the core asked to stop" 1 "$(grep -c '^AbortScanning()' "$KAVRIN1_SIMCORE_TRACE" || true)"
    [ "$(pages_read)" -lt "$2" ] || fail "$1: the core still handed out $(pages_read) of $2 pages"
}
# A frontend must have control back this soon after a cancel, whatever the core does:
# the reader's bound after a cancel (3 s) and a margin for slow sanitizer builds.
CANCEL_RETURN_LIMIT=6
now() { date +%s.%N; }
within() { awk -v a="$2" -v b="$3" -v l="$CANCEL_RETURN_LIMIT" 'BEGIN { exit !(b - a < l) }' ||
    fail "$1: $(awk -v a="$2" -v b="$3" 'BEGIN { printf "%.1f", b - a }') s after the cancel"; }

# Sends SIGINT to a background scanimage once WHEN holds; the batch must then end
# within the limit, with fewer than PAGES pages handed out by the core.
interrupt_batch() {  # NAME PAGES WHEN... (scanimage output goes to OUT)
    local name=$1 pages=$2
    shift 2
    rm -f b*.pnm
    : >"$KAVRIN1_SIMCORE_TRACE"
    # Job control keeps SIGINT from being ignored in the background job, and the
    # signal goes to scanimage alone: a wrapper would hand it on a second time,
    # which scanimage takes as "abort at once".
    set -m
    frontend scanimage -d "$DEV" --source "${SOURCE:-$ADF_DUPLEX}" --mode '24bit Color[Fast]' --resolution "${RES:-100}" \
        ${BATCH---batch=b%d.pnm} --format=pnm 2>err.txt >"${OUT:-/dev/null}" &
    local job=$!
    JOB=$job
    set +m
    wait_for "$@"
    local pid t0 i
    pid=$(scanimage_pid $job)
    t0=$(now)
    if ! interrupt_and_wait "$pid"; then
        fail "$name: scanimage did not end after SIGINT"
    fi
    # Writing to a pipe nobody reads yet, scanimage waits for the pipe, not for us.
    [ -n "${OUT:-}" ] || within "$name: scanimage exited" "$t0" "$(now)"
    local rc=0
    wait $job || rc=$?
    JOB=
    grep -q 'received signal' err.txt || { cat err.txt >&2; fail "$name: the signal did not reach scanimage"; }
    stopped_early "$name" "$pages"
    check_clean err.txt
    pass "$name (exit $rc, $(ls b*.pnm 2>/dev/null | wc -l) files, $(pages_read) of $pages pages from the core)"
}

# While sane_start waits for the first page: the start ends cancelled, no page is kept.
profile 'sheets = 2' 'delay.receiving = 600'
interrupt_batch "SIGINT while waiting for page 1" 4 in_trace '^StartScanning'
expect_eq "no file from a batch cancelled before its first page" 0 "$(ls b*.pnm 2>/dev/null | wc -l)"

# Between pages: the pages before stay complete files.
profile 'sheets = 3' 'delay.receiving = 300'
interrupt_batch "SIGINT between pages" 6 test -s b2.pnm
for f in b1 b2; do check_page $f.pnm ${f#b} '24bit Color[Fast]' >/dev/null; done

# In the middle of a page: scanimage writes the page to a pipe nobody reads yet.
mkfifo slow
(sleep 3; cat >/dev/null) <slow &
reader=$!
profile 'sheets = 3' 'delay.receiving = 200'
BATCH= OUT=slow RES=300 interrupt_batch "SIGINT in the middle of a page" 6 in_trace '^ReadImageData(page=1'
wait $reader || true

# What a user meets at the scanner, SIGINT 2 s into the batch: a long feeder batch,
# a core waiting for a document to be inserted, and a page that stays in receiving.
started_2s_ago() { in_trace '^StartScanning' && sleep 2; }
profile 'sheets = 30' 'delay.receiving = 500'
SOURCE=$ADF interrupt_batch "SIGINT in a batch of 30 sheets" 30 started_2s_ago
profile 'delay.insert = 60000'
SOURCE=$ADF interrupt_batch "SIGINT while the core waits for a document" 3 started_2s_ago
profile 'page.1.delay.receiving = 60000'
SOURCE=$ADF interrupt_batch "SIGINT while a page stays in receiving" 3 started_2s_ago

# sane_cancel from a client of our own, part-way into the second page.
profile 'sheets = 3' 'delay.receiving = 200'
: >"$KAVRIN1_SIMCORE_TRACE"
out=$(frontend timeout "$FRONTEND_TIMEOUT" "$TOOLS/scan_client" "$DEV" "$ADF_DUPLEX" 1500000 2>err.txt) ||
    { cat err.txt >&2; fail "client cancel: $out"; }
grep -q 'after cancel: Operation was cancel' <<<"$out" || fail "client cancel: $out"
stopped_early "client cancel" 6
check_clean err.txt
pass "sane_cancel from a client: $out"

# sane_close in the middle of a batch ends the job as a cancel does, and so does
# sane_exit with the handle still open (it closes what the frontend left open).
for how in close exit; do
    : >"$KAVRIN1_SIMCORE_TRACE"
    out=$(frontend timeout "$FRONTEND_TIMEOUT" "$TOOLS/scan_client" "$DEV" "$ADF_DUPLEX" 1500000 $how 2>err.txt) ||
        { cat err.txt >&2; fail "$how during the job: $out"; }
    stopped_early "$how during the job" 6
    check_clean err.txt
    pass "sane_$how during a batch"
done

# python3-sane, as a GUI does it: the frontend's worker thread scans, another thread
# (the Stop button) calls cancel and tells the worker. The scanning call returns and
# close follows within the limit; after a cancelled feeder batch a second batch on the
# same core scans the sheets the first left in the feeder. Prints: seconds from the
# cancel to the call's return and to close's, pages of the first batch, pages of the
# second.
cat >thread_cancel.py <<'PY'
import sys, threading, time
import sane
dev_name, source, after, second_batch = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4] == "1"
def open_device():
    d = sane.open(dev_name)
    d.source = source
    d.mode = '24bit Color[Fast]'
    d.resolution = 100
    d.br_x = 60
    d.br_y = 90
    return d
sane.init()
dev = open_device()
t = {}
stop = threading.Event()
def cancel():
    time.sleep(after)
    t["cancel"] = time.monotonic()
    stop.set()
    dev.cancel()
canceller = threading.Thread(target=cancel)
canceller.start()
first = 0
try:
    for image in dev.multi_scan():
        first += 1
        image.save("t1_%d.pnm" % first, format="PPM")
        # A cancel that lands while the worker is busy with a page, between two calls,
        # ends the job, and the next start would begin a new one: like any GUI, the
        # worker stops at the button, not only at a cancelled call.
        if stop.is_set():
            break
except Exception:
    pass
t["returned"] = time.monotonic()
# The button's cancel is over before the handle goes.
canceller.join()
dev.close()
t["closed"] = time.monotonic()
second = 0
if second_batch:
    dev = open_device()
    for image in dev.multi_scan():
        second += 1
        image.save("t2_%d.pnm" % second, format="PPM")
    dev.close()
sane.exit()
print("%.3f %.3f %d %d" % (t["returned"] - t["cancel"], t["closed"] - t["cancel"], first, second))
PY
thread_cancel() {  # NAME PAGES SECOND-BATCH PROFILE-LINE...
    local name=$1 pages=$2 second=$3
    shift 3
    profile "$@"
    : >"$KAVRIN1_SIMCORE_TRACE"
    rm -f t1_*.pnm t2_*.pnm
    # 1.0 s: in a batch, half-way through the third page (one each 0.4 s, the first
    # done after about 0.55 s), well away from the moments between two pages.
    out=$(frontend timeout "$FRONTEND_TIMEOUT" /usr/bin/python3 thread_cancel.py "$DEV" "$ADF" 1.0 "$second" 2>err.txt) ||
        { cat err.txt >&2; fail "python3-sane, $name"; }
    read -r returned closed first got <<<"$out"
    within "python3-sane, $name: the scanning call returned" 0 "$returned"
    within "python3-sane, $name: close returned" 0 "$closed"
    stopped_early "python3-sane, $name" "$pages"
    check_clean err.txt
    pass "python3-sane, $name: back after ${returned} s, closed after ${closed} s, $first page(s)"
}
thread_cancel "cancel in a batch of 8 sheets" 8 1 'sheets = 8' 'delay.receiving = 400'
# The second job brings one page per sheet the first one left in the feeder.
left=$(sed -n 's/^# scan job 1 stopped after .* page(s); \([0-9]*\) sheet(s) left$/\1/p' "$KAVRIN1_SIMCORE_TRACE")
[ -n "$left" ] && [ "$left" -gt 0 ] || fail "python3-sane: no sheets left in the feeder after the cancel"
# No job began behind the cancel (it would feed the rest of the batch and leave the
# second one an empty feeder).
expect_eq "python3-sane: jobs in the core, the cancelled batch and the second" 2 "$(grep -c '^StartScanning' "$KAVRIN1_SIMCORE_TRACE")"
expect_eq "python3-sane: the second batch scans the sheets left in the feeder" "$left" "$got"
expect_eq "python3-sane: sheets left after the cancel" $((8 - $(pages_read))) "$left"
for ((k = 1; k <= got; k++)); do check_page t2_$k.pnm $k '24bit Color[Fast]' >/dev/null; done
pass "python3-sane: the second batch scans the $got sheets the cancel left in the feeder"
thread_cancel "cancel while the core waits for a document" 3 0 'delay.insert = 60000'
thread_cancel "cancel while a page stays in receiving" 3 0 'page.1.delay.receiving = 60000'
