# Cancelling a feeder batch: SIGINT to scanimage while it waits for a page, between
# pages and in the middle of a page, and sane_cancel from a client of its own. Each
# ends once the core has delivered the remaining pages and the backend has freed
# them all; the tracker at level 2 finds no leak.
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
pages_read() { grep -c '^ReadImageData(' "$KAVRIN1_SIMCORE_TRACE" || true; }

# Sends SIGINT to a background scanimage once WHEN holds; the batch must then end.
interrupt_batch() {  # NAME SHEETS WHEN... (scanimage output goes to OUT)
    local name=$1 sheets=$2
    shift 2
    rm -f b*.pnm
    : >"$KAVRIN1_SIMCORE_TRACE"
    # Job control keeps SIGINT from being ignored in the background job, and the
    # signal goes to scanimage alone: a wrapper would hand it on a second time,
    # which scanimage takes as "abort at once".
    set -m
    frontend scanimage -d "$DEV" --source "$ADF_DUPLEX" --mode '24bit Color[Fast]' --resolution "${RES:-100}" \
        ${BATCH---batch=b%d.pnm} --format=pnm 2>err.txt >"${OUT:-/dev/null}" &
    local job=$!
    JOB=$job
    set +m
    wait_for "$@"
    local pid
    pid=$(scanimage_pid $job)
    kill -INT "$pid"
    local i
    for ((i = 0; i < 300; i++)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid"
        fail "$name: scanimage did not end after SIGINT"
    fi
    local rc=0
    wait $job || rc=$?
    JOB=
    grep -q 'received signal' err.txt || { cat err.txt >&2; fail "$name: the signal did not reach scanimage"; }
    expect_eq "$name: every page delivered by the core" $((2 * sheets)) "$(pages_read)"
    check_clean err.txt
    pass "$name (exit $rc, $(ls b*.pnm 2>/dev/null | wc -l) files)"
}

# While sane_start waits for the first page: the start ends cancelled, no page is kept.
profile 'sheets = 2' 'delay.receiving = 600'
interrupt_batch "SIGINT while waiting for page 1" 2 in_trace '^StartScanning'
expect_eq "no file from a batch cancelled before its first page" 0 "$(ls b*.pnm 2>/dev/null | wc -l)"

# Between pages: the pages before stay complete files.
profile 'sheets = 3' 'delay.receiving = 300'
interrupt_batch "SIGINT between pages" 3 test -s b2.pnm
for f in b1 b2; do check_page $f.pnm ${f#b} '24bit Color[Fast]' >/dev/null; done

# In the middle of a page: scanimage writes the page to a pipe nobody reads yet.
mkfifo slow
(sleep 3; cat >/dev/null) <slow &
reader=$!
profile 'sheets = 2' 'delay.receiving = 200'
BATCH= OUT=slow RES=300 interrupt_batch "SIGINT in the middle of a page" 2 in_trace '^ReadImageData(page=1'
wait $reader || true

# sane_cancel from a client of our own, part-way into the second page.
profile 'sheets = 3' 'delay.receiving = 200'
: >"$KAVRIN1_SIMCORE_TRACE"
out=$(frontend timeout "$FRONTEND_TIMEOUT" "$TOOLS/scan_client" "$DEV" "$ADF_DUPLEX" 1500000 2>err.txt) ||
    { cat err.txt >&2; fail "client cancel: $out"; }
grep -q 'after cancel: Operation was cancel' <<<"$out" || fail "client cancel: $out"
expect_eq "client cancel: every page delivered by the core" 6 "$(pages_read)"
check_clean err.txt
pass "sane_cancel from a client: $out"

# sane_close in the middle of a batch ends the job as a cancel does, and so does
# sane_exit with the handle still open (it closes what the frontend left open).
for how in close exit; do
    : >"$KAVRIN1_SIMCORE_TRACE"
    out=$(frontend timeout "$FRONTEND_TIMEOUT" "$TOOLS/scan_client" "$DEV" "$ADF_DUPLEX" 1500000 $how 2>err.txt) ||
        { cat err.txt >&2; fail "$how during the job: $out"; }
    expect_eq "$how during the job: every page delivered by the core" 6 "$(pages_read)"
    check_clean err.txt
    pass "sane_$how during a batch"
done
