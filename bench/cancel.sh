#!/bin/bash
# How long a user's Ctrl-C takes: scanimage runs a feeder batch at 100 dpi from the
# simulated core and gets SIGINT after 2 s; prints, for each core state, the time
# from the signal until scanimage has exited and the pages the core handed out; then
# the same for a cancel from another thread of python3-sane, with the pages a second
# batch on the same core still finds.
#   bench/cancel.sh [BUILD_DIR]     (default build/default)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd -P)
B=$(cd "${1:-$here/build/default}" && pwd -P)
if [ "${KAVRIN1_IN_SANDBOX:-}" != 1 ]; then
    export KAVRIN1_BUILD_DIR=$B KAVRIN1_SOURCE_DIR=$here
    exec "$here/tests/sandbox" bash "$here/bench/cancel.sh" "$B"
fi
. "$here/tests/e2e/scan_lib.sh"
cd "$T"
SIGINT_AFTER=2  # seconds into the batch, as a user who changes their mind

# run NAME PROFILE-LINE...: one interrupted batch; prints its row.
run() {
    local name=$1
    shift
    profile "$@"
    : >"$KAVRIN1_SIMCORE_TRACE"
    rm -f b*.pnm
    set -m
    scanimage -d "$DEV" --source "$ADF" --mode '24bit Color[Fast]' --resolution 100 \
        --batch=b%d.pnm --format=pnm 2>/dev/null >/dev/null &
    local pid=$!
    set +m
    sleep "$SIGINT_AFTER"
    local t0 t1
    t0=$(date +%s.%N)
    kill -INT "$pid"
    wait "$pid" || true
    t1=$(date +%s.%N)
    printf '%-44s %7.2f s %5d page(s) handed out\n' "$name" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
        "$(grep -c '^ReadImageData(page=' "$KAVRIN1_SIMCORE_TRACE" || true)"
}

run "30 sheets, 0.5 s per page" 'sheets = 30' 'delay.receiving = 500'
run "waiting 60 s for a document to be inserted" 'delay.insert = 60000'
run "one page in \"receiving\" for 60 s" 'page.1.delay.receiving = 60000'

# In-process, as a GUI does it: a cancel from another thread 2 s into a 20-sheet
# batch, then sane_close, a new handle and a second batch on the same core.
profile 'sheets = 20' 'delay.receiving = 500'
: >"$KAVRIN1_SIMCORE_TRACE"
cat >batch.py <<'PY'
import sys, threading, time
import sane
sane.init()
dev = sane.open(sys.argv[1])
dev.source = sys.argv[2]
dev.resolution = 100
stamp = {}
def stop():
    time.sleep(float(sys.argv[3]))
    stamp["cancel"] = time.monotonic()
    dev.cancel()
threading.Thread(target=stop, daemon=True).start()
first = 0
try:
    for image in dev.multi_scan():
        first += 1
except Exception:
    pass
stamp["returned"] = time.monotonic()
dev.close()
stamp["closed"] = time.monotonic()
dev = sane.open(sys.argv[1])
dev.source = sys.argv[2]
dev.resolution = 100
second = 0
try:
    for image in dev.multi_scan():
        second += 1
except Exception:
    pass
dev.close()
sane.exit()
print("%.2f %.2f %d %d" % (stamp["returned"] - stamp["cancel"], stamp["closed"] - stamp["cancel"], first, second))
PY
read -r ret closed first second < <(/usr/bin/python3 batch.py "$DEV" "$ADF" "$SIGINT_AFTER" 2>/dev/null)
printf '%-44s %7.2f s to the call, %.2f s to close; %d page(s), then %d in a second batch\n' \
    "python3-sane, 20 sheets, cancel from a thread" "$ret" "$closed" "$first" "$second"
