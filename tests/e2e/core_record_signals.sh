#!/bin/bash
# kavrin1-record stopped by a signal: SIGINT, SIGTERM and SIGHUP at random moments
# of a recording leave no directory (or, after the end, the complete profile), and
# the process ends by the signal; after SIGKILL a rerun with the same --output
# removes the unfinished directory the killed run left, and nothing else: not a
# directory it did not make, nor one a running recorder is writing. A stop while
# the core does not answer ends within the grace period, a second one at once.
source "$(dirname "$0")/lib.sh"

install_models
registry 'DEVICE=Office , "SCN-100" , 0x3b19:0x0100 , IP-ADDRESS=127.0.0.1 '
REC=$B/tool/kavrin1-record
ROUNDS=50
ARGS=(--device=Office --scan --images --source='Automatic Document Feeder(left aligned)' --resolution=100
      --br-x=30 --br-y=20)
printf '%s\n' 'content = pattern' 'sheets = 3' 'delay.receiving = 30' >"$T/quick.profile"
export KAVRIN1_SIMCORE_PROFILE=$T/quick.profile
MARKER=.kavrin1-record-unfinished

# How long one recording takes: the signals fall anywhere inside it.
start=$(date +%s%N)
"$REC" "${ARGS[@]}" --output="$T/timed" >/dev/null 2>&1 || fail "a plain recording fails"
span_ms=$((($(date +%s%N) - start) / 1000000 + 50))

signals=(INT TERM HUP KILL)
# one_round N: one recording stopped by a signal; its outcome in $T/outcome.N.
one_round() {
    local round=$1 sig=${signals[$(($1 % 4))]} out=$T/out$1 pid rc
    "$REC" "${ARGS[@]}" --output="$out" >/dev/null 2>"$out.stderr" &
    pid=$!
    sleep "$(printf '%d.%03d' $((RANDOM % span_ms / 1000)) $((RANDOM % span_ms % 1000)))"
    kill -"$sig" "$pid" 2>/dev/null || true
    set +e
    wait "$pid"
    rc=$?
    set -e
    if [ "$rc" = 0 ] || { [ -f "$out/device.profile" ] && [ ! -e "$out/$MARKER" ]; }; then
        # The signal came after the profile was complete (SIGKILL ends even the exit).
        [ -f "$out/device.profile" ] && [ ! -e "$out/$MARKER" ] || fail "round $round: exit 0 without a profile"
        echo complete >"$T/outcome.$round"
        return
    fi
    expect_eq "round $round: the recorder ends by SIG$sig" $((128 + $(kill -l "$sig"))) "$rc"
    if [ "$sig" != KILL ] || [ ! -e "$out" ]; then
        [ ! -e "$out" ] || fail "round $round: SIG$sig left $(find "$out")"
        echo gone >"$T/outcome.$round"
        return
    fi
    "$REC" "${ARGS[@]}" --output="$out" >/dev/null 2>"$out.stderr" ||
        fail "round $round: rerun: $(cat "$out.stderr"); the killed run left: $(ls -lA "$out")"
    grep -q "removed the unfinished recording" "$out.stderr" || fail "round $round: rerun: $(cat "$out.stderr")"
    expect_eq "round $round: the rerun's directory" "device.profile page-1.pnm page-2.pnm page-3.pnm" \
        "$(ls -A "$out" | xargs)"
    echo rerun >"$T/outcome.$round"
}
# Five rounds at a time keep the test short; each has its own directory.
in_parallel_rounds 5 "$ROUNDS" one_round
echo "rounds: $ROUNDS; complete before the signal: $(cat "$T"/outcome.* | grep -c complete || true);" \
    "SIGKILL left a directory a rerun removed: $(cat "$T"/outcome.* | grep -c rerun || true)"
expect_eq "rounds with an outcome" "$ROUNDS" "$(cat "$T"/outcome.* | wc -l)"
pass "a stop signal leaves no directory; a rerun removes what SIGKILL left"

# What a rerun must refuse: a directory it cannot tell for an unfinished recording.
mkdir -m 700 "$T/stale"
: >"$T/stale/$MARKER"
: >"$T/stale/page-1.pnm"
"$REC" "${ARGS[@]}" --output="$T/stale" >/dev/null 2>&1 || fail "the stale fixture is not removed"
# A killed recording of several jobs leaves its pages as job-<j>-page-<n>.pnm.
mkdir -m 700 "$T/stale_jobs"
: >"$T/stale_jobs/$MARKER"
: >"$T/stale_jobs/job-1-page-1.pnm"
: >"$T/stale_jobs/job-12-page-3.pnm"
: >"$T/stale_jobs/device.profile.part"
"$REC" "${ARGS[@]}" --output="$T/stale_jobs" >/dev/null 2>&1 || fail "the stale fixture of several jobs is not removed"
# refused WHAT SETUP: SETUP builds $T/d, which the recorder refuses and leaves as it was.
refused() {
    rm -rf "$T/d"
    mkdir -m 700 "$T/d"
    eval "$2"
    local before
    before=$(cd "$T/d" && find . -printf '%p %y %m %U %s\n' | sort)
    set +e
    "$REC" "${ARGS[@]}" --output="$T/d" >/dev/null 2>"$T/stderr"
    local rc=$?
    set -e
    expect_eq "exit status for $1" 2 "$rc"
    grep -q "already exists" "$T/stderr" || fail "$1: $(cat "$T/stderr")"
    expect_eq "$1 is left as it was" "$before" "$(cd "$T/d" && find . -printf '%p %y %m %U %s\n' | sort)"
}
refused "an empty directory" ':'
refused "no marker" ': >"$T/d/page-1.pnm"'
refused "a file the recorder does not write" ': >"$T/d/$MARKER"; echo mine >"$T/d/notes.txt"'
refused "a name like a job's page" ': >"$T/d/$MARKER"; : >"$T/d/job-x-page-1.pnm"'
refused "a job's page without a number" ': >"$T/d/$MARKER"; : >"$T/d/job--page-1.pnm"'
refused "a complete profile" ': >"$T/d/$MARKER"; : >"$T/d/device.profile"'
refused "a subdirectory" ': >"$T/d/$MARKER"; mkdir "$T/d/page-1.pnm"'
refused "a marker that is a link" 'ln -s /etc/passwd "$T/d/$MARKER"'
refused "a directory others may read" ': >"$T/d/$MARKER"; chmod 755 "$T/d"'
if [ "$(id -u)" = 0 ]; then
    refused "another user's directory" ': >"$T/d/$MARKER"; chown -R nobody "$T/d"'
fi
rm -rf "$T/d"
ln -s "$T/timed" "$T/d"
set +e
"$REC" "${ARGS[@]}" --output="$T/d" >/dev/null 2>"$T/stderr"
set -e
grep -q "already exists" "$T/stderr" || fail "a link to a directory: $(cat "$T/stderr")"
[ -f "$T/timed/device.profile" ] || fail "the link's target was touched"
pass "a rerun removes only an unfinished recording of its own"

# A run still recording holds the marker's lock: a second run with its --output is refused.
printf '%s\n' 'content = pattern' 'sheets = 2' 'delay.insert = 3000' >"$T/slow.profile"
KAVRIN1_SIMCORE_PROFILE=$T/slow.profile "$REC" "${ARGS[@]}" --output="$T/busy" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do [ -e "$T/busy/$MARKER" ] && break; sleep 0.05; done
set +e
"$REC" "${ARGS[@]}" --output="$T/busy" >/dev/null 2>"$T/stderr"
rc=$?
set -e
expect_eq "exit status beside a running recorder" 2 "$rc"
[ -e "$T/busy/$MARKER" ] || fail "the second run removed the first one's directory"
kill -TERM "$pid"
set +e
wait "$pid"
set -e
[ ! -e "$T/busy" ] || fail "SIGTERM left $(find "$T/busy")"
pass "a running recording is not taken for an unfinished one"

# The core hangs and its AbortScanning blocks: one SIGINT ends the run within the
# grace period (10 s), a second one at once.
printf '%s\n' 'content = pattern' 'sheets = 3' 'page.2.delay.waitnext = 600000' 'block.AbortScanning = 30000' \
    >"$T/stuck.profile"
for signals in "INT" "INT INT"; do
    KAVRIN1_SIMCORE_PROFILE=$T/stuck.profile "$REC" "${ARGS[@]}" --output="$T/stuck" >/dev/null 2>"$T/stderr" &
    pid=$!
    sleep 1
    start=$(date +%s%N)
    for s in $signals; do
        kill -"$s" "$pid"
        sleep 0.2
    done
    set +e
    wait "$pid"
    rc=$?
    set -e
    took=$((($(date +%s%N) - start) / 1000000))
    echo "SIG$signals with a stuck core: ended after $took ms"
    expect_eq "exit status after SIG$signals" 130 "$rc"
    [ ! -e "$T/stuck" ] || fail "SIG$signals with a stuck core left $(find "$T/stuck")"
    limit=12000
    [ "$signals" = INT ] || limit=2000
    [ "$took" -lt "$limit" ] || fail "SIG$signals with a stuck core took $took ms"
done
pass "a stop while the core does not answer ends within the grace period"
